/*
 * Connects script calls on cameras to the native camera, the render manager and the physics
 * interfaces, and sends camera events back to scripts. Arguments from scripts are checked or
 * resolved first, and a failed check is reported through the exception record or the log before
 * the native camera is changed. Results go back as wrappers, managed arrays or values written
 * through references. Camera lists, render buffers, eye indices, event indices and rays each go
 * through shared helpers, so related calls follow the same rules. The event hook is set and
 * cleared through a static registration object.
 */
#include "Runtime/Export/CameraBindings.h"
#include <cmath>
#include <vector>
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kCameraBindingsSource[] = "artifacts/generated/common/runtime/KorviEngineCameraBindings.gen";
}

namespace
{
    // Resolves a script's render buffer: the render texture behind its
    // instance ID (only a RenderTexture counts), and its surface. The
    // surface address comes from script memory, so it is trusted only when
    // it is the texture's own colour or depth surface, or, without a
    // texture, the screen's; a null surface stands for the back buffer's.
    bool ResolveRenderBuffer(const ScriptingRenderBuffer& buffer, Camera::ScriptRenderBuffer& out, ScriptingExceptionRecord& exception)
    {
        // An unknown ID and an ID of some other kind of object both end as a null texture, and the
        // surface is then compared with the screen's.
        Object* object = Object::IDToPointer(buffer.m_RenderTextureInstanceID);
        RenderTexture* texture = object != nullptr && object->IsDerivedFrom(RenderTexture::GetClassIDStatic()) ? static_cast<RenderTexture*>(object) : nullptr;
        RenderSurfaceBase* surface = static_cast<RenderSurfaceBase*>(buffer.m_BufferPtr);
        // Both outputs are filled before the surface is checked, so a caller may use them only
        // when the result is true.
        out.texture = texture;
        out.surface = surface;
        if (surface == nullptr)
            return true;
        // Once a texture is found, only its own two surfaces count. A screen surface paired with a
        // texture is refused.
        if (texture != nullptr)
        {
            if (surface == texture->GetColorSurfaceHandle().object || surface == texture->GetDepthSurfaceHandle().object)
                return true;
        }
        else if (IsGfxDevice())
        {
            // This is reached only when a graphics device exists. Without one there is no screen
            // surface to compare with, and a non-null surface falls through to the error.
            GfxDevice& device = GetGfxDevice();
            if (surface == device.GetBackBufferColorSurface().object || surface == device.GetBackBufferDepthSurface().object)
                return true;
        }
        return exception.Argument("The render buffer belongs neither to its render texture nor to the screen.");
    }

    // Goes through the reference's own conversion, so the wrapper lookup is handed a plain camera
    // pointer.
    Camera* CameraAt(const PPtr<Camera>& reference) { return reference; }

    // Writes the on-screen cameras from index 0, then the off-screen ones,
    // then nulls to the end of the array; the count written.
    int FillCameras(ScriptingArrayPtr array)
    {
        // With two on-screen cameras, one off-screen camera and an array of five, slots 0 and 1
        // get the on-screen ones, slot 2 the off-screen one, slots 3 and 4 null, and the result is
        // 3. Cameras beyond the array's end are skipped.
        const RenderManager& manager = GetRenderManager();
        const int length = scripting_array_length_safe(array);
        int index = 0;
        for (const RenderManager::CameraContainer* list : {&manager.GetOnscreenCameras(), &manager.GetOffscreenCameras()})
            for (const PPtr<Camera>& camera : *list)
                if (index < length)
                    SetScriptingArrayObjectElement(array, index++, Scripting::ScriptingWrapperFor(CameraAt(camera)));
        // The count is saved here because the padding loop moves index on to the array's length.
        const int written = index;
        for (; index < length; index++)
            SetScriptingArrayObjectElement(array, index, nullptr);
        return written;
    }

    // The camera's one view or projection matrix per eye: other eyes are refused.
    bool CheckEye(int eye, ScriptingExceptionRecord& exception)
    {
        if (eye >= 0 && eye < CameraBindings::kStereoEyeCount)
            return true;
        return exception.OutOfRange("Index out of bounds.");
    }

    ScriptingObjectPtr WrapHitObject(GameObject* gameObject) { return gameObject != nullptr ? Scripting::ScriptingWrapperFor(gameObject) : nullptr; }

    // Steps 2 and 3 of a camera cast: degenerate rays hit nothing; the direction is normalised.
    bool PrepareCameraRay(Ray& ray, float distance)
    {
        // Written as a negated comparison so that a NaN distance is turned away too. The length
        // test below does the same for a NaN direction.
        if (!(distance >= 1.1920929e-07f))
            return false;
        const float length = Magnitude(ray.m_Direction);
        if (!(length > Vector3f::epsilon))
            return false;
        // A direction of (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The distance is not
        // rescaled, so it is measured along a unit direction however long the script's vector was.
        ray.m_Direction /= length;
        return true;
    }

    // A layer is hit only if it is in both the culling mask and the event mask, and layer 2 is
    // left out in every case. Culling bits 1111 and event bits 0110 share 0110, and clearing bit 2
    // leaves 0010.
    uint32_t CameraRaycastMask(const Camera& camera) { return camera.GetCullingMask() & camera.GetEventMask() & ~(1u << 2); }

    // Zero gives 0 rather than 1, which CalculateObliqueMatrix relies on for a plane that does not
    // lean along x or y.
    float Sign(float value) { return value > 0.0f ? 1.0f : (value < 0.0f ? -1.0f : 0.0f); }

    void InstallCameraScriptEvents(void*) { SetCameraScriptEventHook(&CameraBindings::FireCameraScriptEvent); }
    // Clearing the hook stops the native camera from calling FireCameraScriptEvent after cleanup.
    void RemoveCameraScriptEvents(void*) { SetCameraScriptEventHook(nullptr); }
    RegisterRuntimeInitializeAndCleanup s_CameraScriptEvents(&InstallCameraScriptEvents, &RemoveCameraScriptEvents);
}

namespace CameraBindings
{
    // Calls the managed method for one camera event, passing the camera's wrapper as the only
    // argument. Each missing piece (main thread, scripting manager, domain, method or wrapper)
    // makes it return quietly, so rendering can go on without scripts.
    void FireCameraScriptEvent(Camera& camera, CameraScriptEvent event)
    {
        // These tests come before the class table is read and before any managed object is
        // touched.
        if (!Thread::CurrentThreadIsMainThread() || GetScriptingManagerPtr() == nullptr || scripting_domain_get() == nullptr)
            return;
        const CoreScriptingClasses& classes = GetCoreScriptingClasses();
        // Any event other than pre-cull and pre-render is sent as post-render, so a new event
        // value needs its own case here.
        const ScriptingMethodMono method = event == kCameraScriptPreCull     ? classes.cameraFireOnPreCull
                                           : event == kCameraScriptPreRender ? classes.cameraFireOnPreRender
                                                                             : classes.cameraFireOnPostRender;
        if (method.IsNull())
            return;
        ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(&camera);
        if (wrapper == nullptr)
            return;
        ScriptingInvocation invocation(method);
        invocation.AddObject(wrapper);
        invocation.Invoke();
    }

    ScriptingArrayPtr GetHDRWarnings(Camera& self, ScriptingExceptionRecord&)
    {
        const std::vector<const char*> warnings = self.GetHDRWarnings();
        ScriptingArrayPtr array = NewScriptingStringArray(warnings.size());
        for (size_t i = 0; i < warnings.size(); i++)
            SetScriptingStringArrayElement(array, static_cast<int>(i), warnings[i]);
        return array;
    }

    void SetTargetTexture(Camera& self, ScriptingObjectOfType<RenderTexture> value, ScriptingExceptionRecord&)
    {
        self.SetTargetTexture(PPtr<RenderTexture>(value.GetPtr()));
    }

    void SetTargetBuffersImpl(Camera& self, ScriptingRenderBuffer& color, ScriptingRenderBuffer& depth, ScriptingExceptionRecord& exception)
    {
        Camera::ScriptRenderBuffer colors[1], depthBuffer;
        // Both buffers are resolved before the camera is touched, so a refused one leaves the old
        // targets in place. The depth buffer is not looked at once the colour buffer has failed,
        // so one exception is raised at most.
        if (!ResolveRenderBuffer(color, colors[0], exception) || !ResolveRenderBuffer(depth, depthBuffer, exception))
            return;
        self.SetTargetBuffersScript(1, colors, depthBuffer);
    }

    void SetTargetBuffersMRTImpl(Camera& self, ScriptingArrayPtr colors, ScriptingRenderBuffer& depth, ScriptingExceptionRecord& exception)
    {
        const int count = scripting_array_length_safe(colors);
        // The limit must be tested before the loop, since resolved has room for only
        // kMaxColorBuffers entries. A bad count is logged and does not raise an exception.
        if (count == 0 || count > Camera::kMaxColorBuffers)
        {
            KORVI_BINDING_ERROR(kCameraBindingsSource, "%s", "Invalid color buffer count for SetTargetBuffers");
            return;
        }
        Camera::ScriptRenderBuffer resolved[Camera::kMaxColorBuffers], depthBuffer;
        for (int i = 0; i < count; i++)
        {
            // The element is read in place inside the managed array, so the native structure must
            // keep the size and layout of the managed one.
            const ScriptingRenderBuffer& element = *static_cast<const ScriptingRenderBuffer*>(scripting_array_element_ptr(colors, i, sizeof(ScriptingRenderBuffer)));
            if (!ResolveRenderBuffer(element, resolved[i], exception))
                return;
        }
        if (!ResolveRenderBuffer(depth, depthBuffer, exception))
            return;
        self.SetTargetBuffersScript(count, resolved, depthBuffer);
    }

    void GetStereoViewMatrix(Camera& self, int eye, Matrix4x4f& value, ScriptingExceptionRecord& exception)
    {
        // A refused eye leaves value unwritten; the exception is the only result.
        if (CheckEye(eye, exception))
            value = self.GetStereoViewMatrix(eye);
    }

    void SetStereoViewMatrix(Camera& self, int eye, Matrix4x4f& matrix, ScriptingExceptionRecord& exception)
    {
        if (CheckEye(eye, exception))
            self.SetStereoViewMatrix(eye, matrix);
    }

    void GetStereoProjectionMatrix(Camera& self, int eye, Matrix4x4f& value, ScriptingExceptionRecord& exception)
    {
        if (CheckEye(eye, exception))
            value = self.GetStereoProjectionMatrix(eye);
    }

    void SetStereoProjectionMatrix(Camera& self, int eye, Matrix4x4f& matrix, ScriptingExceptionRecord& exception)
    {
        if (CheckEye(eye, exception))
            self.SetStereoProjectionMatrix(eye, matrix);
    }

    void ViewportPointToRay(Camera& self, Vector3f& position, Ray& value, ScriptingExceptionRecord&)
    {
        // Only x and y of the position are used; its z has no effect on the ray.
        self.ViewportPointToRay(Vector2f(position.x, position.y), value.m_Origin, value.m_Direction);
    }

    void ScreenPointToRay(Camera& self, Vector3f& position, Ray& value, ScriptingExceptionRecord&)
    {
        self.ScreenPointToRay(Vector2f(position.x, position.y), value.m_Origin, value.m_Direction);
    }

    int AllCamerasCount()
    {
        // Counts the same two lists that FillCameras walks, so an array of this length has a slot
        // for each entry.
        const RenderManager& manager = GetRenderManager();
        return static_cast<int>(manager.GetOnscreenCameras().size() + manager.GetOffscreenCameras().size());
    }

    ScriptingArrayPtr GetAllCamerasArray(ScriptingExceptionRecord&)
    {
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().camera, sizeof(ScriptingObjectPtr), AllCamerasCount());
        FillCameras(array);
        return array;
    }

    int GetAllCameras(ScriptingArrayPtr cameras, ScriptingExceptionRecord& exception)
    {
        // The comma records the exception and then gives 0 as the result.
        if (cameras == nullptr)
            return exception.NullObject(), 0;
        // A short array is refused rather than partly filled: with three cameras, a length of two
        // raises the exception and writes nothing. A longer array is accepted and its spare slots
        // are set to null.
        if (scripting_array_length(cameras) < AllCamerasCount())
            return exception.Argument("Passed in array to fill with cameras is to small to hold the number of cameras. Use Camera.allCamerasCount to get the needed size."), 0;
        return FillCameras(cameras);
    }

    void RenderDontRestore(Camera& self)
    {
        // Adds the flag that RenderWithShader leaves out, and passes a null shader and an empty
        // tag because nothing is replaced.
        self.StandaloneRender(Camera::kRenderFlagSetRenderTarget | Camera::kRenderFlagDontRestoreRenderState, nullptr, KorviStr());
    }

    void RenderWithShader(Camera& self, ScriptingObjectOfType<Shader> shader, ICallString replacementTag, ScriptingExceptionRecord&)
    {
        // A null tag is passed on as empty text, so that the conversion is not attempted on a null
        // string.
        const KorviStr tag(replacementTag.IsNull() ? "" : replacementTag.AsUTF8().c_str());
        self.StandaloneRender(Camera::kRenderFlagSetRenderTarget, shader.GetPtr(), tag);
    }

    void SetReplacementShader(Camera& self, ScriptingObjectOfType<Shader> shader, ICallString replacementTag, ScriptingExceptionRecord&)
    {
        const KorviStr tag(replacementTag.IsNull() ? "" : replacementTag.AsUTF8().c_str());
        self.SetReplacementShader(PPtr<Shader>(shader.GetPtr()), tag);
    }

    void SetupCurrent(ScriptingObjectOfType<Camera> camera, ScriptingExceptionRecord&)
    {
        // A live camera is set up as the current one using the shared pass context. A null camera
        // instead clears both the current camera and the active render texture, so neither is left
        // over from an earlier call.
        if (Camera* live = camera.GetPtr())
        {
            live->StandaloneSetup(*g_SharedPassContext);
            return;
        }
        GetRenderManager().SetCurrentCamera(nullptr);
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
    }

    bool RenderToCubemapRT(ScriptingObjectPtr self, ScriptingObjectOfType<RenderTexture> cubemap, int faceMask, ScriptingExceptionRecord& exception)
    {
        // The cubemap is checked before the camera, so if both are missing the error is logged and
        // no exception is raised. Taking self as a raw object lets this method choose that order.
        RenderTexture* texture = cubemap.GetPtr();
        if (texture == nullptr)
        {
            KORVI_BINDING_ERROR(kCameraBindingsSource, "%s", "Cubemap must not be null");
            return false;
        }
        Camera* camera = ScriptingObjectOfType<Camera>(self).GetPtr();
        if (camera == nullptr)
            return exception.NullObject();
        return camera->StandaloneRenderToCubemap(texture, faceMask, nullptr, nullptr);
    }

    bool RenderToCubemapTexture(ScriptingObjectPtr self, ScriptingObjectOfType<Cubemap> cubemap, int faceMask, ScriptingExceptionRecord& exception)
    {
        // The order is that of RenderToCubemapRT: a missing cubemap logs an error and gives false,
        // and only then does a missing camera raise the exception.
        Cubemap* texture = cubemap.GetPtr();
        if (texture == nullptr)
        {
            KORVI_BINDING_ERROR(kCameraBindingsSource, "%s", "Cubemap must not be null");
            return false;
        }
        Camera* camera = ScriptingObjectOfType<Camera>(self).GetPtr();
        if (camera == nullptr)
            return exception.NullObject();
        return camera->StandaloneRenderToCubemap(texture, faceMask, nullptr, nullptr);
    }

    ScriptingArrayPtr GetLayerCullDistances(Camera& self, ScriptingExceptionRecord&)
    {
        ScriptingArrayPtr array = scripting_array_new(mono_get_single_class(), sizeof(float), Camera::kNumLayers);
        const float* distances = self.GetLayerCullDistances();
        // Copies the distances one by one into a new managed array, so a script that changes the
        // result does not change the camera. Changes must come back through SetLayerCullDistances.
        for (int i = 0; i < Camera::kNumLayers; i++)
            *static_cast<float*>(scripting_array_element_ptr(array, i, sizeof(float))) = distances[i];
        return array;
    }

    void SetLayerCullDistances(Camera& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
    {
        if (value == nullptr)
        {
            exception.NullObject();
            return;
        }
        // The native setter gets only a pointer to the first float and no length, so this exact
        // test is what keeps it from reading past a shorter array.
        if (scripting_array_length(value) != Camera::kNumLayers)
        {
            exception.Korvi(" Array needs to contain exactly 32 floats for layerCullDistances.");
            return;
        }
        self.SetLayerCullDistances(static_cast<const float*>(scripting_array_element_ptr(value, 0, sizeof(float))));
    }

    void CopyFrom(ScriptingObjectPtr self, ScriptingObjectOfType<Camera> other, ScriptingExceptionRecord& exception)
    {
        // The source is checked first, so a missing source is logged even when the target camera
        // is gone too. Only a missing target raises an exception.
        Camera* source = other.GetPtr();
        if (source == nullptr)
        {
            KORVI_BINDING_ERROR(kCameraBindingsSource, "%s", "Camera to copy from must not be null");
            return;
        }
        Camera* camera = ScriptingObjectOfType<Camera>(self).GetPtr();
        if (camera == nullptr)
        {
            exception.NullObject();
            return;
        }
        camera->CopyFrom(*source);
    }

    bool CheckRenderEvent(int evt, int count, ScriptingExceptionRecord& exception)
    {
        // Valid indices run from 0 to count - 1. The command buffer calls use this before passing
        // evt to the events context.
        if (evt >= 0 && evt < count)
            return true;
        return exception.OutOfRange("Index out of bounds.");
    }

    RenderingCommandBuffer* UnwrapCommandBuffer(ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception)
    {
        // On null this records the exception and still returns null, so callers must test the
        // result before using it.
        RenderingCommandBuffer* native = buffer.GetPtr();
        if (native == nullptr)
            exception.Null("GetRef");
        return native;
    }

    void AddCommandBuffer(Camera& self, int evt, ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception)
    {
        // The event is checked before the buffer, so a call with both wrong reports the index and
        // never unwraps the buffer.
        if (!CheckRenderEvent(evt, kRenderCameraEventCount, exception))
            return;
        if (RenderingCommandBuffer* native = UnwrapCommandBuffer(buffer, exception))
            self.GetRenderEventsContext().AddCommandBuffer(evt, native);
    }

    void RemoveCommandBuffer(Camera& self, int evt, ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception)
    {
        if (!CheckRenderEvent(evt, kRenderCameraEventCount, exception))
            return;
        if (RenderingCommandBuffer* native = UnwrapCommandBuffer(buffer, exception))
            self.GetRenderEventsContext().RemoveCommandBuffer(evt, native);
    }

    void RemoveCommandBuffers(Camera& self, int evt, ScriptingExceptionRecord& exception)
    {
        if (CheckRenderEvent(evt, kRenderCameraEventCount, exception))
            self.GetRenderEventsContext().RemoveCommandBuffers(evt);
    }

    // Makes one new wrapper per buffer, in the list's order. Two calls therefore give different
    // managed objects for the same native buffer.
    ScriptingArrayPtr WrapCommandBuffers(const dynamic_array<RenderingCommandBuffer*>& buffers)
    {
        ScriptingClassPtr klass = GetCoreScriptingClasses().commandBuffer;
        ScriptingArrayPtr array = scripting_array_new(klass, sizeof(ScriptingObjectPtr), buffers.size());
        for (size_t i = 0; i < buffers.size(); i++)
        {
            // The object is made without its constructor, which would make a buffer of its own.
            ScriptingObjectPtr wrapper = scripting_object_new(klass);
            Scripting::SetCachedPtrOnScriptingWrapper(wrapper, buffers[i]);
            // Each wrapper takes a reference of its own, so removing the buffer from the camera
            // does not leave the script's object pointing at a freed one. A null entry keeps its
            // wrapper but has nothing to count.
            if (buffers[i] != nullptr)
                buffers[i]->AddRef();
            SetScriptingArrayObjectElement(array, static_cast<int>(i), wrapper);
        }
        return array;
    }

    ScriptingArrayPtr GetCommandBuffers(Camera& self, int evt, ScriptingExceptionRecord& exception)
    {
        if (!CheckRenderEvent(evt, kRenderCameraEventCount, exception))
            return nullptr;
        return WrapCommandBuffers(self.GetRenderEventsContext().GetCommandBuffers(evt));
    }

    ScriptingObjectPtr RaycastTry(Camera& self, Ray& ray, float distance, int queryTriggerInteraction, ScriptingExceptionRecord&)
    {
        IRaycast* raycast = GetRaycastInterface();
        // The ray arrives by reference, so a copy is normalised and the script's own ray stays as
        // it was.
        Ray normalised = ray;
        if (raycast == nullptr || !PrepareCameraRay(normalised, distance))
            return nullptr;
        RaycastHit hit;
        // No physics interface, a degenerate ray and a miss all give null, so a script cannot tell
        // them apart.
        if (!raycast->Raycast(normalised, distance, int(CameraRaycastMask(self)), queryTriggerInteraction, hit))
            return nullptr;
        return WrapHitObject(raycast->GetGameObjectForRaycastHit(hit));
    }

    ScriptingObjectPtr RaycastTry2D(Camera& self, Ray& ray, float distance, ScriptingExceptionRecord&)
    {
        IPhysics2D* physics = GetIPhysics2D();
        Ray normalised = ray;
        if (physics == nullptr || !PrepareCameraRay(normalised, distance))
            return nullptr;
        InterfaceRaycastHit hit;
        // Follows the same steps as RaycastTry against the 2D interface, which takes the mask
        // unsigned and has no trigger setting.
        if (!physics->Raycast(normalised, distance, CameraRaycastMask(self), hit))
            return nullptr;
        return WrapHitObject(physics->GetGameObjectForRaycastHit(hit));
    }

    // Builds a projection whose near plane is the given clip plane, by replacing only the third
    // row of the camera's matrix. The plane must be in the camera's own space, because it is
    // combined directly with the projection. The camera is not changed: the work is done on a copy
    // and returned through value.
    void CalculateObliqueMatrix(Camera& self, Vector4f& clipPlane, Matrix4x4f& value, ScriptingExceptionRecord&)
    {
        Matrix4x4f projection = self.GetProjectionMatrix();
        Matrix4x4f inverse;
        Matrix4x4f::Invert_Full(projection, inverse);
        // This is the far corner of clip space on the side the plane faces. Multiplying it by the
        // inverse projection gives q, the same corner in camera space.
        const float corner[4] = {Sign(clipPlane.x), Sign(clipPlane.y), 1.0f, 1.0f};
        float q[4];
        for (int row = 0; row < 4; row++)
        {
            q[row] = 0.0f;
            for (int column = 0; column < 4; column++)
                q[row] += inverse.Get(row, column) * corner[column];
        }
        const float plane[4] = {clipPlane.x, clipPlane.y, clipPlane.z, clipPlane.w};
        // The scale makes the scaled plane give 2 at q, which places that corner on the new far
        // plane. With an identity projection and plane (0, 0, 1, 0), q is (0, 0, 1, 1), the dot
        // product is 1 and the scale is 2.
        const float scale = 2.0f / (plane[0] * q[0] + plane[1] * q[1] + plane[2] * q[2] + plane[3] * q[3]);
        // Subtracting the fourth row makes z + w equal the scaled plane's value, so points on the
        // plane get z = -w, the near limit. In the identity example the row becomes (0, 0, 2, -1),
        // taking depth 0 to -1 and depth 1 to 1. Row 3 is only read, so x, y and w project as
        // before.
        for (int column = 0; column < 4; column++)
            projection.Get(2, column) = plane[column] * scale - projection.Get(3, column);
        value = projection;
    }
}
