#pragma once
// The hand-written bodies of KorviEngine.Graphics' and
// KorviEngine.RenderBufferHelper's native calls (rows of
// artifacts/generated/common/runtime/GraphicsBindings.table): meshes drawn
// through the render loop or at once, procedural and texture draws, blits,
// texture copies, render targets and random-write targets, command-buffer
// execution and vertex-light set-up.
//
// A RenderBuffer lives in script memory, so the surface address inside it
// can hold anything: every body looks the address up among the surfaces the
// device has alive (LiveRenderSurfaces.h) before anything reads through it.
// Each body records its exception and returns; the thunk raises it. Main
// thread only (the thunks check).
#include <cstdint>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingRenderBuffer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

// The managed argument records of the render-loop draws, in their field order.
struct MonoInternal_DrawMeshMatrixArguments
{
    int32_t layer;
    int32_t submeshIndex;
    Matrix4x4f matrix;
    int32_t castShadows;
    int32_t receiveShadows;
    int32_t reflectionProbeAnchorInstanceID;
    bool useLightProbes;
};

struct MonoInternal_DrawMeshTRArguments
{
    int32_t layer;
    int32_t submeshIndex;
    Quaternionf rotation;
    Vector3f position;
    int32_t castShadows;
    int32_t receiveShadows;
    int32_t reflectionProbeAnchorInstanceID;
    bool useLightProbes;
};

// The managed DrawTexture record holds references, so its fields are read at
// the offsets the runtime gives; this stands for its first byte.
struct MonoInternalDrawTextureArguments
{
    uint8_t firstByte;
};

namespace GraphicsBindings
{
    // The renderer usages a render-loop draw sets: probes from the anchor,
    // light probes when asked.
    enum { kReflectionProbeUsageFromAnchor = 3, kLightProbeUsageBlend = 1 };

    void DrawMeshMatrix(MonoInternal_DrawMeshMatrixArguments& args, ScriptingObjectWithIntPtrField<ShaderPropertySheet> properties,
                        ScriptingObjectOfType<Material> material, ScriptingObjectOfType<Mesh> mesh, ScriptingObjectOfType<Camera> camera,
                        ScriptingExceptionRecord& exception);
    void DrawMeshTR(MonoInternal_DrawMeshTRArguments& args, ScriptingObjectWithIntPtrField<ShaderPropertySheet> properties,
                    ScriptingObjectOfType<Material> material, ScriptingObjectOfType<Mesh> mesh, ScriptingObjectOfType<Camera> camera,
                    ScriptingExceptionRecord& exception);
    // Refused with "DrawMesh requires material.SetPass before!" until a
    // script pass set-up names a live shader.
    void DrawMeshNow1(ScriptingObjectOfType<Mesh> mesh, Vector3f& position, Quaternionf& rotation, int materialIndex, ScriptingExceptionRecord& exception);
    void DrawMeshNow2(ScriptingObjectOfType<Mesh> mesh, Matrix4x4f& matrix, int materialIndex, ScriptingExceptionRecord& exception);
    void DrawProceduralIndirect(GfxPrimitiveType topology, ScriptingObjectWithIntPtrField<ComputeBuffer> bufferWithArgs, int argsOffset, ScriptingExceptionRecord& exception);
    void DrawTexture(MonoInternalDrawTextureArguments& args, ScriptingExceptionRecord& exception);
    void ExecuteCommandBuffer(ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception);

    void BlitMaterial(ScriptingObjectOfType<Texture> source, ScriptingObjectOfType<RenderTexture> dest, ScriptingObjectOfType<Material> material,
                      int pass, bool setRT, ScriptingExceptionRecord& exception);
    void BlitMultiTap(ScriptingObjectOfType<Texture> source, ScriptingObjectOfType<RenderTexture> dest, ScriptingObjectOfType<Material> material,
                      ScriptingArrayPtr offsets, ScriptingExceptionRecord& exception);

    void SetRTSimple(ScriptingRenderBuffer& color, ScriptingRenderBuffer& depth, int mip, int face, int depthSlice, ScriptingExceptionRecord& exception);
    void SetMRTSimple(ScriptingArrayPtr colors, ScriptingRenderBuffer& depth, int mip, int face, int depthSlice, ScriptingExceptionRecord& exception);
    void SetMRTFullSetup(ScriptingArrayPtr colors, ScriptingRenderBuffer& depth, int mip, int face, int depthSlice, ScriptingArrayPtr colorLoadActions,
                         ScriptingArrayPtr colorStoreActions, int depthLoadAction, int depthStoreAction, ScriptingExceptionRecord& exception);
    void GetActiveColorBuffer(ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception);
    void GetActiveDepthBuffer(ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception);
    void SetRandomWriteTargetBuffer(int index, ScriptingObjectWithIntPtrField<ComputeBuffer> buffer, bool preserveCounterValue, ScriptingExceptionRecord& exception);
    void SetupVertexLights(ScriptingArrayPtr lights, ScriptingExceptionRecord& exception);

    // The render buffer's surface after the lookup; null (with
    // NullReferenceException recorded) for null or an address no device has alive.
    RenderSurfaceBase* LiveSurface(const ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception);
    int GetLoadAction(ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception);
    void SetLoadAction(ScriptingRenderBuffer& buffer, int action, ScriptingExceptionRecord& exception);
    int GetStoreAction(ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception);
    void SetStoreAction(ScriptingRenderBuffer& buffer, int action, ScriptingExceptionRecord& exception);
    void GetNativeRenderBufferPtr(void* surface, void*& value, ScriptingExceptionRecord& exception);
}
