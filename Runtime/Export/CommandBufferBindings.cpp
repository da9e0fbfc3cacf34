/*
 * Carries out script command-buffer calls on the native buffer held in a script object's pointer
 * field. InitBuffer fills that field and ReleaseBuffer empties it, both by exchanging the pointer,
 * so whoever takes the old pointer out is the one who releases it. The recording bodies turn
 * script arguments into native pointers, IDs and array addresses, and append a command only once
 * the arguments they require are present. A refusal either goes into the exception record or is
 * logged as an error, and in both cases the body returns before anything is appended.
 */
#include "Runtime/Export/CommandBufferBindings.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kCommandBufferBindingsSource[] = "artifacts/generated/common/runtime/RenderingCommandBufferBindings.gen";
}

namespace
{
    // The result points into the script array, with no copy made, and sizeof(T) is the stride, so
    // T must match the script's element layout. Callers rule out a null array first. The length is
    // tested because an empty array has no element 0 to address.
    template<class T>
    const T* ArrayData(ScriptingArrayPtr values)
    {
        return scripting_array_length(values) > 0 ? static_cast<const T*>(scripting_array_element_ptr(values, 0, sizeof(T))) : nullptr;
    }
}

namespace CommandBufferBindings
{
    DepthBufferFormat DepthFormatFromBits(int bits)
    {
        // This test has to come first: the comparison below would turn 0 or -3 into kDepth16.
        // After it, 1 and 16 give kDepth16 and 17 gives kDepth24.
        if (bits <= 0)
            return RenderTexture::kDepthNone;
        return bits <= 16 ? RenderTexture::kDepth16 : RenderTexture::kDepth24;
    }

    // Depth and stencil go together, so depth alone gives 6, colour alone 1, and both 7.
    uint32_t ClearFlags(bool clearDepth, bool clearColor) { return (clearColor ? 1u : 0u) | (clearDepth ? 6u : 0u); }

    void InitBuffer(ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception)
    {
        ScriptingObjectPtr wrapper = buffer.GetScriptingObject();
        if (wrapper == nullptr)
        {
            exception.NullObject();
            return;
        }
        // A second initialisation must not lose the first buffer's reference.
        void* previous = ExchangeScriptHandlePointer(wrapper, static_cast<void*>(new RenderingCommandBuffer()));
        // The old buffer is released only after the field holds the new one. Only the field's own
        // reference is dropped, so a buffer referenced elsewhere lives on.
        if (previous != nullptr)
            static_cast<RenderingCommandBuffer*>(previous)->Release();
    }

    void ReleaseBuffer(ScriptingObjectPtr self, ScriptingExceptionRecord&)
    {
        // A missing wrapper is passed over quietly, where InitBuffer records an exception.
        if (self == nullptr)
            return;
        void* native = ExchangeScriptHandlePointer(self, nullptr);
        if (native != nullptr)
            static_cast<RenderingCommandBuffer*>(native)->Release();
    }

    ScriptingStringPtr GetName(RenderingCommandBuffer& self, ScriptingExceptionRecord&)
    {
        return scripting_string_new(self.GetName().c_str(), static_cast<unsigned>(self.GetName().size()));
    }

    void SetName(RenderingCommandBuffer& self, ICallString value, ScriptingExceptionRecord&)
    {
        // A null name is stored as an empty one. The conversion stays inside the call, so the
        // string behind c_str() lasts until SetName returns.
        self.SetName(value.IsNull() ? "" : value.AsUTF8().c_str());
    }

    void DrawMesh(RenderingCommandBuffer& self, ScriptingObjectOfType<Mesh> mesh, Matrix4x4f& matrix, ScriptingObjectOfType<Material> material, int submeshIndex,
                  int shaderPass, ScriptingObjectWithIntPtrField<ShaderPropertySheet> properties, ScriptingExceptionRecord& exception)
    {
        // Only the mesh is required; the material and the property sheet are passed on as GetPtr
        // gives them, null included.
        Mesh* native = mesh.GetPtr();
        if (native == nullptr)
        {
            exception.Null("mesh is null");
            return;
        }
        self.AddDrawMesh(matrix, native, material.GetPtr(), submeshIndex, shaderPass, properties.GetPtr());
    }

    void DrawRenderer(RenderingCommandBuffer& self, ScriptingObjectOfType<Renderer> renderer, ScriptingObjectOfType<Material> material, int submeshIndex,
                      int shaderPass, ScriptingExceptionRecord& exception)
    {
        Renderer* native = renderer.GetPtr();
        if (native == nullptr)
        {
            exception.Null("renderer is null");
            return;
        }
        self.AddDrawRenderer(native, material.GetPtr(), submeshIndex, shaderPass);
    }

    void DrawProceduralIndirect(RenderingCommandBuffer& self, Matrix4x4f& matrix, ScriptingObjectOfType<Material> material, int shaderPass,
                                GfxPrimitiveType topology, ScriptingObjectWithIntPtrField<ComputeBuffer> bufferWithArgs, int argsOffset,
                                ScriptingObjectWithIntPtrField<ShaderPropertySheet> properties, ScriptingExceptionRecord&)
    {
        const ComputeBuffer* buffer = bufferWithArgs.GetPtr();
        // A missing argument buffer is logged rather than raised, so the script call returns
        // normally with nothing drawn.
        if (buffer == nullptr)
        {
            KORVI_BINDING_ERROR(kCommandBufferBindingsSource, "%s", "CommandBuffer.DrawProceduralIndirect with null buffer");
            return;
        }
        self.AddDrawProceduralIndirect(matrix, material.GetPtr(), shaderPass, topology, buffer->GetBufferID(), uint32_t(argsOffset), properties.GetPtr());
    }

    void SetRenderTargetMultiple(RenderingCommandBuffer& self, ScriptingArrayPtr colors, RenderTextureParam& depth, ScriptingExceptionRecord& exception)
    {
        if (colors == nullptr)
        {
            exception.NullObject();
            return;
        }
        const int count = scripting_array_length(colors);
        // One unsigned comparison refuses both ends: a count of 0 wraps to 4294967295 and 9 gives
        // 8, both above 7, while 1 to 8 give 0 to 7 and pass. This keeps the copy below inside the
        // eight slots.
        if (static_cast<unsigned>(count - 1) > 7u)
        {
            KORVI_BINDING_ERROR(kCommandBufferBindingsSource, "%s", "Invalid color buffer count for SetRenderTarget");
            return;
        }
        RenderTextureParam targets[8];
        // Every slot is filled before the copy, so those past count hold a known empty identifier.
        for (RenderTextureParam& target : targets)
            target = RenderTextureParam(kBuiltinRTBindableTexture, -1, 0);
        for (int i = 0; i < count; i++)
            targets[i] = *static_cast<const RenderTextureParam*>(scripting_array_element_ptr(colors, i, sizeof(RenderTextureParam)));
        // The fixed arguments record mip level 0 and cubemap face -1.
        self.AddSetRenderTarget(count, targets, depth, 0, -1, 0);
    }

    void SetGlobalFloatArray(RenderingCommandBuffer& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        // Null raises, but an empty array goes on as a null pointer with length 0.
        if (values == nullptr)
        {
            exception.NullObject();
            return;
        }
        self.AddSetGlobalFloatArray(nameID, ArrayData<float>(values), scripting_array_length(values));
    }

    void SetGlobalVectorArray(RenderingCommandBuffer& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        if (values == nullptr)
        {
            exception.NullObject();
            return;
        }
        // The length counts vectors, not floats: two vectors pass 2, not 8.
        self.AddSetGlobalVectorArray(nameID, ArrayData<Vector4f>(values), scripting_array_length(values));
    }

    void SetGlobalMatrixArray(RenderingCommandBuffer& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        if (values == nullptr)
        {
            exception.NullObject();
            return;
        }
        self.AddSetGlobalMatrixArray(nameID, ArrayData<Matrix4x4f>(values), scripting_array_length(values));
    }
}
