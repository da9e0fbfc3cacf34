#pragma once
// The hand-written bodies of KorviEngine.Camera's native calls (rows of
// artifacts/generated/common/runtime/KorviEngineCameraBindings.table): the
// camera lists, arrays, target buffers, renders on request, command buffers
// of the render events, the casts through the physics modules and the
// oblique projection. Each records its exception and returns; the thunk
// raises it. Main thread only (the thunks check).
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingRenderBuffer.h"
#include "Runtime/Shaders/Shader.h"

class GameObject;

namespace CameraBindings
{
    // The highest stereo eye the camera keeps matrices for.
    enum { kStereoEyeCount = 2 };

    ScriptingArrayPtr GetHDRWarnings(Camera& self, ScriptingExceptionRecord& exception);
    void SetTargetTexture(Camera& self, ScriptingObjectOfType<RenderTexture> value, ScriptingExceptionRecord& exception);
    void SetTargetBuffersImpl(Camera& self, ScriptingRenderBuffer& color, ScriptingRenderBuffer& depth, ScriptingExceptionRecord& exception);
    void SetTargetBuffersMRTImpl(Camera& self, ScriptingArrayPtr colors, ScriptingRenderBuffer& depth, ScriptingExceptionRecord& exception);

    void GetStereoViewMatrix(Camera& self, int eye, Matrix4x4f& value, ScriptingExceptionRecord& exception);
    void SetStereoViewMatrix(Camera& self, int eye, Matrix4x4f& matrix, ScriptingExceptionRecord& exception);
    void GetStereoProjectionMatrix(Camera& self, int eye, Matrix4x4f& value, ScriptingExceptionRecord& exception);
    void SetStereoProjectionMatrix(Camera& self, int eye, Matrix4x4f& matrix, ScriptingExceptionRecord& exception);

    // Only x and y of the point are used.
    void ViewportPointToRay(Camera& self, Vector3f& position, Ray& value, ScriptingExceptionRecord& exception);
    void ScreenPointToRay(Camera& self, Vector3f& position, Ray& value, ScriptingExceptionRecord& exception);

    // The render manager's on-screen and off-screen cameras.
    int AllCamerasCount();
    ScriptingArrayPtr GetAllCamerasArray(ScriptingExceptionRecord& exception);
    int GetAllCameras(ScriptingArrayPtr cameras, ScriptingExceptionRecord& exception);

    void RenderDontRestore(Camera& self);
    void RenderWithShader(Camera& self, ScriptingObjectOfType<Shader> shader, ICallString replacementTag, ScriptingExceptionRecord& exception);
    void SetReplacementShader(Camera& self, ScriptingObjectOfType<Shader> shader, ICallString replacementTag, ScriptingExceptionRecord& exception);
    void SetupCurrent(ScriptingObjectOfType<Camera> camera, ScriptingExceptionRecord& exception);
    bool RenderToCubemapRT(ScriptingObjectPtr self, ScriptingObjectOfType<RenderTexture> cubemap, int faceMask, ScriptingExceptionRecord& exception);
    bool RenderToCubemapTexture(ScriptingObjectPtr self, ScriptingObjectOfType<Cubemap> cubemap, int faceMask, ScriptingExceptionRecord& exception);

    ScriptingArrayPtr GetLayerCullDistances(Camera& self, ScriptingExceptionRecord& exception);
    void SetLayerCullDistances(Camera& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    void CopyFrom(ScriptingObjectPtr self, ScriptingObjectOfType<Camera> other, ScriptingExceptionRecord& exception);

    void AddCommandBuffer(Camera& self, int evt, ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception);
    void RemoveCommandBuffer(Camera& self, int evt, ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception);
    void RemoveCommandBuffers(Camera& self, int evt, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetCommandBuffers(Camera& self, int evt, ScriptingExceptionRecord& exception);

    ScriptingObjectPtr RaycastTry(Camera& self, Ray& ray, float distance, int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr RaycastTry2D(Camera& self, Ray& ray, float distance, ScriptingExceptionRecord& exception);
    void CalculateObliqueMatrix(Camera& self, Vector4f& clipPlane, Matrix4x4f& value, ScriptingExceptionRecord& exception);

    // Calls the script class's static FireOnPreCull, FireOnPreRender or
    // FireOnPostRender with the camera; nothing before the engine assembly
    // is loaded or off the main thread. The camera's script-event hook,
    // installed at start-up.
    void FireCameraScriptEvent(Camera& camera, CameraScriptEvent event);

    // Shared with the light's rows: the event checked against count ("Index
    // out of bounds." outside it), the buffer unwrapped (a null or released
    // one raises NullReferenceException "GetRef"); null when either fails.
    bool CheckRenderEvent(int evt, int count, ScriptingExceptionRecord& exception);
    RenderingCommandBuffer* UnwrapCommandBuffer(ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception);
    // A new CommandBuffer array, one new script object per buffer, each holding its own reference.
    ScriptingArrayPtr WrapCommandBuffers(const dynamic_array<RenderingCommandBuffer*>& buffers);
}
