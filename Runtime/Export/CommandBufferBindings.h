#pragma once
// The hand-written bodies of KorviEngine.Rendering.CommandBuffer's native
// calls (rows of artifacts/generated/common/runtime/
// RenderingCommandBufferBindings.table): the buffer's creation and release,
// its name, the draws that need a live object, the multiple-target form and
// the global arrays. Each records its exception and returns; the thunk
// raises it. All but ReleaseBuffer run on the main thread (the thunks check).
#include <cstdint>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace CommandBufferBindings
{
    // The depth format of a temporary texture: none for 0 bits or less, 16-bit up to 16, else 24-bit.
    DepthBufferFormat DepthFormatFromBits(int bits);
    // Bit 0 the colour; bits 1 and 2 depth and stencil.
    uint32_t ClearFlags(bool clearDepth, bool clearColor);

    void InitBuffer(ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception);
    // Any thread (the finalizer's): the field is emptied in one atomic
    // exchange, so of two releases only one finds the buffer.
    void ReleaseBuffer(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetName(RenderingCommandBuffer& self, ScriptingExceptionRecord& exception);
    void SetName(RenderingCommandBuffer& self, ICallString value, ScriptingExceptionRecord& exception);

    void DrawMesh(RenderingCommandBuffer& self, ScriptingObjectOfType<Mesh> mesh, Matrix4x4f& matrix, ScriptingObjectOfType<Material> material, int submeshIndex,
                  int shaderPass, ScriptingObjectWithIntPtrField<ShaderPropertySheet> properties, ScriptingExceptionRecord& exception);
    void DrawRenderer(RenderingCommandBuffer& self, ScriptingObjectOfType<Renderer> renderer, ScriptingObjectOfType<Material> material, int submeshIndex,
                      int shaderPass, ScriptingExceptionRecord& exception);
    void DrawProceduralIndirect(RenderingCommandBuffer& self, Matrix4x4f& matrix, ScriptingObjectOfType<Material> material, int shaderPass,
                                GfxPrimitiveType topology, ScriptingObjectWithIntPtrField<ComputeBuffer> bufferWithArgs, int argsOffset,
                                ScriptingObjectWithIntPtrField<ShaderPropertySheet> properties, ScriptingExceptionRecord& exception);
    void SetRenderTargetMultiple(RenderingCommandBuffer& self, ScriptingArrayPtr colors, RenderTextureParam& depth, ScriptingExceptionRecord& exception);

    void SetGlobalFloatArray(RenderingCommandBuffer& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    void SetGlobalVectorArray(RenderingCommandBuffer& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    void SetGlobalMatrixArray(RenderingCommandBuffer& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
}
