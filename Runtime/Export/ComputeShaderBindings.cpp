/*
 * Connects script compute shaders and compute buffers to their native objects. Names from scripts
 * become property names through ShaderBindings before they reach the shader, and lookups that fail
 * are reported through the exception record. A compute buffer belongs to its script object's
 * pointer field, which InitBuffer fills and DestroyBuffer empties by exchange. SetData and GetData
 * copy raw bytes between that buffer and a script array, so both first pass the array through
 * CheckedData, which settles the address and the byte count or refuses the array.
 */
#include "Runtime/Export/ComputeShaderBindings.h"
#include <cstdint>
#include <limits>
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace
{
    // True when a value of the class holds no reference the collector
    // follows: bytes from the device may then be written over it.
    bool HoldsNoReferences(MonoClass* klass)
    {
        // A reference type is refused outright, because an array of it holds pointers rather than
        // values.
        if (klass == nullptr || !mono_class_is_valuetype(klass))
            return false;
        void* iterator = nullptr;
        // Mono keeps its place in iterator, which must start as null; a null field ends the walk.
        while (MonoClassField* field = mono_class_get_fields(klass, &iterator))
        {
            // Static fields are not part of each value, so a reference held in one does not matter
            // here.
            if ((mono_field_get_flags(field) & 0x10) != 0)   // static
                continue;
            MonoType* type = mono_field_get_type(field);
            if (mono_type_is_reference(type))
                return false;
            // The comparison with klass ends the recursion: a primitive such as Single declares a
            // field of its own type, and would otherwise be entered forever. A structure of a
            // float and an inner structure with a string is refused when the inner one is visited.
            MonoClass* fieldClass = mono_class_from_mono_type(type);
            // A nested structure (not a primitive or enum, which hold none).
            if (fieldClass != klass && mono_class_is_valuetype(fieldClass) && !mono_class_is_enum(fieldClass) && !HoldsNoReferences(fieldClass))
                return false;
        }
        return true;
    }

    // The first element of the array and the bytes it holds, in 64 bits;
    // null (nothing to move) for a null or empty array. An element size that
    // is not the runtime's for the array, or elements holding references,
    // record ArgumentException.
    void* CheckedData(ScriptingObjectPtr data, int elementSize, uint64_t& bytes, ScriptingExceptionRecord& exception)
    {
        // Cleared first, so every early return leaves a count of 0 beside the null pointer.
        bytes = 0;
        if (data == nullptr)
            return nullptr;
        MonoArray* array = reinterpret_cast<MonoArray*>(data);
        MonoClass* arrayClass = mono_object_get_class(reinterpret_cast<MonoObject*>(data));
        const int actual = mono_array_element_size(arrayClass);
        // The size given by the caller must equal the runtime's: a float array has 4-byte
        // elements, so 8 is refused. This and the reference check come before the length test, so
        // an empty array of an unsuitable type still records an exception.
        if (elementSize != actual)
        {
            exception.Argument("The array's elements are %d bytes each, not %d.", actual, elementSize);
            return nullptr;
        }
        if (!HoldsNoReferences(mono_class_get_element_class(arrayClass)))
        {
            exception.Argument("The array's elements hold references.");
            return nullptr;
        }
        const uint64_t length = mono_array_length(array);
        if (length == 0)
            return nullptr;
        // Multiplied in 64 bits because the product can pass 32: 300,000,000 elements of 16 bytes
        // are 4,800,000,000 bytes.
        bytes = uint64_t(unsigned(actual)) * length;
        return mono_array_addr_with_size(array, actual, 0);
    }

    // The bytes a transfer may ask for: the buffer keeps it to whole
    // elements within itself, and the array holds at least this many.
    unsigned int TransferBytes(uint64_t bytes)
    {
        // Too large a count is held at the maximum instead of wrapping: 4,800,000,000 becomes
        // 4,294,967,295, where a plain cast would leave 505,032,704.
        return bytes > std::numeric_limits<unsigned int>::max() ? std::numeric_limits<unsigned int>::max() : unsigned(bytes);
    }
}

namespace ComputeShaderBindings
{
    int FindKernel(ComputeShader& self, ICallString name, ScriptingExceptionRecord& exception)
    {
        const int kernel = self.FindKernel(ShaderBindings::PropertyOf(name));
        // The negative index is still returned along with the recorded exception.
        if (kernel < 0)
            exception.Korvi("FindKernel failed");
        return kernel;
    }

    void GetKernelThreadGroupSizes(ComputeShader& self, int kernel, uint32_t& x, uint32_t& y, uint32_t& z, ScriptingExceptionRecord& exception)
    {
        unsigned int sizes[3] = {0, 0, 0};
        const bool found = self.GetKernelThreadGroupSizes(unsigned(kernel), sizes);
        // All three outputs are written even on failure, as zeros, so the caller does not read
        // unset values.
        x = found ? sizes[0] : 0;
        y = found ? sizes[1] : 0;
        z = found ? sizes[2] : 0;
        if (!found)
            exception.Korvi("Invalid kernel index passed.");
    }

    void SetValues(ComputeShader& self, ICallString name, ScriptingArrayPtr values, ScriptingExceptionRecord&)
    {
        // A null array counts as length 0 and goes on as zero bytes with a null pointer, without
        // an exception. Elements are taken to be 4 bytes wide.
        const int length = values != nullptr ? scripting_array_length(values) : 0;
        const void* first = length > 0 ? scripting_array_element_ptr(values, 0, 4) : nullptr;
        // Lengths from scripts: the byte count is held to what an int takes.
        const int64_t bytes = int64_t(length) * 4;
        // The limit is 2147483644, the largest multiple of 4 an int holds, so only whole elements
        // are passed. A length of 536,870,912 would need 2,147,483,648 bytes, one more than an int
        // can hold.
        self.SetValueParam(ShaderBindings::PropertyOf(name), bytes > INT32_MAX ? INT32_MAX / 4 * 4 : int(bytes), first);
    }

    void SetTexture(ComputeShader& self, int kernel, ICallString name, ScriptingObjectOfType<Texture> texture, ScriptingExceptionRecord& exception)
    {
        const Prismel::FastPropertyName property = ShaderBindings::PropertyOf(name);
        const Texture* native = texture.GetPtr();
        if (native == nullptr)
        {
            exception.NullObject();
            return;
        }
        // The texture's own dimension goes with its ID, unlike in SetTextureFromGlobal.
        if (!self.SetTextureParam(unsigned(kernel), property, native->GetTextureID(), native->GetDimension()))
            exception.Korvi("SetTexture failed");
    }

    void SetTextureFromGlobal(ComputeShader& self, int kernel, ICallString name, ICallString globalTextureName, ScriptingExceptionRecord& exception)
    {
        const ShaderPropertySheet& globals = ShaderBindings::GlobalProperties();
        const int offset = globals.FindPropertyOffset(ShaderBindings::PropertyOf(globalTextureName), ShaderPropertySheet::kPropertyTexture);
        // A negative offset means there is no global texture of that name, and it must be caught
        // before GetTextureAt uses it as a position.
        if (offset < 0)
        {
            exception.Korvi("SetTexture failed");
            return;
        }
        // The ID is read at the time of the call, so a global texture set later needs another call
        // to reach the kernel.
        const TextureID texture = globals.GetTextureAt(offset).texEnv.textureID;
        // Whatever the global texture is, it is handed on as a 2D one.
        if (!self.SetTextureParam(unsigned(kernel), ShaderBindings::PropertyOf(name), texture, kTexDim2D))
            exception.Korvi("SetTexture failed");
    }

    void SetBuffer(ComputeShader& self, int kernel, ICallString name, ScriptingObjectWithIntPtrField<ComputeBuffer> buffer,
                   ScriptingExceptionRecord& exception)
    {
        const ComputeBuffer* native = buffer.GetPtr();
        // A missing or already destroyed buffer has no native pointer and raises here, before its
        // ID is asked for.
        if (native == nullptr)
        {
            exception.Null("GetRef");
            return;
        }
        self.SetBufferParam(unsigned(kernel), ShaderBindings::PropertyOf(name), native->GetBufferID());
    }

    void DispatchIndirect(ComputeShader& self, int kernel, ScriptingObjectWithIntPtrField<ComputeBuffer> argsBuffer, uint32_t argsOffset,
                          ScriptingExceptionRecord& exception)
    {
        const ComputeBuffer* native = argsBuffer.GetPtr();
        if (native == nullptr)
        {
            exception.Null("GetRef");
            return;
        }
        // The shader is given the buffer's ID and the offset unchanged; no pointer to the buffer
        // is passed.
        self.DispatchComputeShader(unsigned(kernel), native->GetBufferID(), argsOffset);
    }

    void InitBuffer(ScriptingObjectWithIntPtrField<ComputeBuffer> buffer, int count, int stride, int type, ScriptingExceptionRecord& exception)
    {
        ScriptingObjectPtr object = buffer.GetScriptingObject();
        // Checked before Create, so that no buffer is made without a field to own it.
        if (object == nullptr)
        {
            exception.NullObject();
            return;
        }
        ComputeBuffer* made = ComputeBuffer::Create(unsigned(count), unsigned(stride), unsigned(type));
        // A buffer an earlier InitBuffer left is released, not lost.
        ComputeBuffer::Release(static_cast<ComputeBuffer*>(ExchangeScriptHandlePointer(object, made)));
    }

    void DestroyBuffer(ScriptingObjectWithIntPtrField<ComputeBuffer> buffer, ScriptingExceptionRecord&)
    {
        ScriptingObjectPtr object = buffer.GetScriptingObject();
        if (object == nullptr)
            return;
        // The field is emptied in the same step that takes the pointer, so a second call gets null
        // and does not release the buffer twice. Release must accept null for this, as it must on
        // a first InitBuffer.
        ComputeBuffer::Release(static_cast<ComputeBuffer*>(ExchangeScriptHandlePointer(object, nullptr)));
    }

    void SetData(ComputeBuffer& self, ScriptingObjectPtr data, int elementSize, ScriptingExceptionRecord& exception)
    {
        uint64_t bytes = 0;
        // A null, empty or refused array gives a null pointer, and no transfer is made; only the
        // refused one records an exception.
        if (const void* first = CheckedData(data, elementSize, bytes, exception))
            self.SetData(first, TransferBytes(bytes));
    }

    void GetData(ComputeBuffer& self, ScriptingObjectPtr data, int elementSize, ScriptingExceptionRecord& exception)
    {
        uint64_t bytes = 0;
        // Device bytes are written straight into the script array. This is the direction that
        // makes the reference check necessary, since overwriting a reference would leave the
        // collector following a meaningless pointer.
        if (void* first = CheckedData(data, elementSize, bytes, exception))
            self.GetData(first, TransferBytes(bytes));
    }
}
