#pragma once
// The hand-written bodies of KorviEngine.ComputeShader's and
// KorviEngine.ComputeBuffer's native calls (rows of
// artifacts/generated/common/runtime/KorviEngineComputeShaderBindings.table).
//
// A script compute buffer owns its native ComputeBuffer through its pointer
// field: InitBuffer makes it, DestroyBuffer empties the field in one atomic
// exchange and releases what it held, so of a Dispose and a finalizer (or
// two Disposes) only the first frees anything and later calls meet null.
// DestroyBuffer runs on any thread (finalizers call it); a buffer released
// off the main thread is destroyed by the main thread before its next frame
// (ComputeBuffer::Release). The other bodies run on the main thread.
//
// Data transfers refuse an element size other than the one the runtime
// gives the array's elements, and arrays whose elements hold managed
// references, so a transfer never reaches past the script array nor writes
// over a reference the collector follows.
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/ComputeShader.h"

class Texture;

namespace ComputeShaderBindings
{
    // The kernel's index; a missing kernel (the shader logs it) raises
    // KorviException "FindKernel failed".
    int FindKernel(ComputeShader& self, ICallString name, ScriptingExceptionRecord& exception);
    // The outs are zeroed first; a bad index raises KorviException "Invalid kernel index passed.".
    void GetKernelThreadGroupSizes(ComputeShader& self, int kernel, uint32_t& x, uint32_t& y, uint32_t& z, ScriptingExceptionRecord& exception);
    // 4 bytes per element from the array's first (a null array: 0 bytes).
    void SetValues(ComputeShader& self, ICallString name, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    // A null or destroyed texture raises NullReferenceException; a refusal KorviException "SetTexture failed".
    void SetTexture(ComputeShader& self, int kernel, ICallString name, ScriptingObjectOfType<Texture> texture, ScriptingExceptionRecord& exception);
    // The global texture of that name, always as a 2D texture; a name never
    // set globally raises KorviException "SetTexture failed".
    void SetTextureFromGlobal(ComputeShader& self, int kernel, ICallString name, ICallString globalTextureName, ScriptingExceptionRecord& exception);
    // A null or released buffer raises NullReferenceException "GetRef".
    void SetBuffer(ComputeShader& self, int kernel, ICallString name, ScriptingObjectWithIntPtrField<ComputeBuffer> buffer,
                   ScriptingExceptionRecord& exception);
    void DispatchIndirect(ComputeShader& self, int kernel, ScriptingObjectWithIntPtrField<ComputeBuffer> argsBuffer, uint32_t argsOffset,
                          ScriptingExceptionRecord& exception);

    void InitBuffer(ScriptingObjectWithIntPtrField<ComputeBuffer> buffer, int count, int stride, int type, ScriptingExceptionRecord& exception);
    void DestroyBuffer(ScriptingObjectWithIntPtrField<ComputeBuffer> buffer, ScriptingExceptionRecord& exception);
    // elementSize must be the array's element size (else ArgumentException,
    // nothing moved); a null array moves nothing.
    void SetData(ComputeBuffer& self, ScriptingObjectPtr data, int elementSize, ScriptingExceptionRecord& exception);
    void GetData(ComputeBuffer& self, ScriptingObjectPtr data, int elementSize, ScriptingExceptionRecord& exception);

    // The device identifier of a script buffer; 0 for null or released.
    inline ComputeBufferID IDOf(ScriptingObjectWithIntPtrField<ComputeBuffer> buffer)
    {
        const ComputeBuffer* native = buffer.GetPtr();
        return native != nullptr ? native->GetBufferID() : ComputeBufferID();
    }
}
