/*
 * Keeps the active cameras in two depth-ordered lists and drives their culling and rendering.
 * RenderOffscreenCameras and RenderCameras walk a list by index, make each camera current, pass it
 * to RenderOneCamera and then clear its intermediate renderers. While they walk,
 * m_InsideRenderOrCull makes AddCamera and RemoveCamera queue their changes; the pass lowers the
 * flag and then applies the queues with AddRemoveCamerasDelayed. List entries are references
 * resolved at each use, so the loops that call into cameras test for null. One static instance,
 * made by InitializeClass and deleted by CleanupClass, also serves as the render scripts
 * interface.
 */
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Interfaces/IParticleSystem.h"
#include <algorithm>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    RenderManager* s_RenderManager = nullptr;

    const ProfilerInformation kCameraRenderMarker("Camera.Render");
    const ProfilerInformation kUpdateDirtyRenderersMarker("Rendering.UpdateDirtyRenderers");

    // Looks the object up by instance ID at each call and yields null when it is gone or is not a
    // camera, so the result must be tested and should not be kept across calls that can destroy
    // objects.
    Camera* Resolve(const PPtr<Camera>& camera)
    {
        return dynamic_pptr_cast<Camera*>(InstanceIDToObject(camera.GetInstanceID()));
    }

    // Compares instance IDs without resolving the entries, so it never touches a camera object in
    // the list. It removes every matching entry and does nothing when there is none, which lets
    // callers erase without checking first.
    void EraseCamera(RenderManager::CameraContainer& list, const Camera& camera)
    {
        const int id = camera.GetInstanceID();
        list.erase(std::remove_if(list.begin(), list.end(), [id](const PPtr<Camera>& entry) { return entry.GetInstanceID() == id; }),
                   list.end());
    }

    // The image filters of the game object's camera, null without one.
    ImageFilters* FindCameraImageFilters(GameObject& gameObject)
    {
        Camera* camera = gameObject.QueryComponent<Camera>();
        return camera != nullptr ? &camera->GetImageFilters() : nullptr;
    }

    void RemoveAllIntermediateRenderersCallback()
    {
        RenderManager::RemoveAllIntermediateRenderers();
    }
}

// A second call while the instance exists does nothing, so the callback is not registered twice.
void RenderManager::InitializeClass()
{
    if (s_RenderManager != nullptr)
        return;
    s_RenderManager = new RenderManager();
    SetRenderScriptsInterface(s_RenderManager);
    InitializeHaloManager();
    GfxDevice::ResetGfxDeviceDynamicResourcesCallbacks.Register(&RemoveAllIntermediateRenderersCallback);
}

// Undoes InitializeClass in reverse order: the device callback goes first, and the instance is
// deleted only once nothing set up there still refers to it.
void RenderManager::CleanupClass()
{
    if (s_RenderManager == nullptr)
        return;
    GfxDevice::ResetGfxDeviceDynamicResourcesCallbacks.Unregister(&RemoveAllIntermediateRenderersCallback);
    CleanupHaloManager();
    // The interface is cleared only while it still points at this instance; one that was installed
    // later by someone else stays in place.
    if (GetRenderScriptsInterface() == s_RenderManager)
        SetRenderScriptsInterface(nullptr);
    delete s_RenderManager;
    s_RenderManager = nullptr;
}

void RenderManager::AddOnRenderObjectScript(ScriptNode& node)
{
    // A node sits in one list at a time, so it is unlinked before it is linked again. Adding a
    // script that is already listed therefore moves it to the end.
    node.RemoveFromList();
    m_OnRenderObjectCallbacks.push_back(node);
}

void RenderManager::AddImageFilter(GameObject& gameObject, const ImageFilter& filter)
{
    if (ImageFilters* filters = FindCameraImageFilters(gameObject))
        filters->AddImageFilter(filter);
}

void RenderManager::RemoveImageFilter(GameObject& gameObject, const ImageFilter& filter)
{
    if (ImageFilters* filters = FindCameraImageFilters(gameObject))
        filters->RemoveImageFilter(filter);
}

void RenderManager::InvokeOnRenderObjectCallbacks()
{
    if (m_OnRenderObjectCallbacks.empty())
        return;
    // The whole list is swapped into a local one, and each node moves back to the member list just
    // before its script is called. With A, B and C listed, A is already back in the member list
    // when it runs, so it can unlink itself without disturbing the walk over B and C. A script
    // added during a call goes to the member list and is first called on the next invocation.
    List<ScriptNode> pending;
    pending.swap(m_OnRenderObjectCallbacks);
    while (ScriptNode* node = pending.MoveFrontToBackOf(m_OnRenderObjectCallbacks))
        (*node)->InvokeOnRenderObject();
}

void RenderManager::AddCamera(Camera& camera)
{
    // The latest request wins: adding a camera during a pass cancels a removal queued earlier in
    // that pass. A camera queued twice still ends up listed once, because the delayed AddCamera
    // erases earlier entries before it inserts.
    if (m_InsideRenderOrCull)
    {
        EraseCamera(m_CamerasToRemove, camera);
        m_CamerasToAdd.push_back(PPtr<Camera>(&camera));
        return;
    }
    // Erasing the camera from all four lists first makes a repeated add harmless. It also makes
    // AddCamera the way to re-sort a camera whose depth or target texture has changed, since
    // neither is tracked after insertion.
    EraseCamera(m_CamerasToAdd, camera);
    EraseCamera(m_CamerasToRemove, camera);
    EraseCamera(m_Cameras, camera);
    EraseCamera(m_OffscreenCameras, camera);

    CameraContainer& list = camera.HasTargetTexture() ? m_OffscreenCameras : m_Cameras;
    const float depth = camera.GetDepth();
    CameraContainer::iterator at = list.begin();
    // The strict comparison puts a new camera behind those of equal depth: adding depth 1 to
    // depths 0, 1, 1, 2 inserts it just before the 2. Entries that no longer resolve have no depth
    // to compare and are stepped over.
    for (; at != list.end(); ++at)
    {
        const Camera* listed = Resolve(*at);
        if (listed != nullptr && listed->GetDepth() > depth)
            break;
    }
    list.insert(at, PPtr<Camera>(&camera));
}

void RenderManager::RemoveCamera(Camera& camera)
{
    // Dropping a queued add comes first in either case, otherwise a camera added and then removed
    // within one pass would come back when the queues are applied.
    EraseCamera(m_CamerasToAdd, camera);
    EraseCamera(m_CamerasToRemove, camera);
    // The passes walk the lists by index, so erasing here would shift the next camera into the
    // slot already visited and skip it.
    if (m_InsideRenderOrCull)
    {
        m_CamerasToRemove.push_back(PPtr<Camera>(&camera));
    }
    else
    {
        EraseCamera(m_Cameras, camera);
        EraseCamera(m_OffscreenCameras, camera);
    }
    // The comparison is by instance ID, so the current camera need not resolve. The first
    // on-screen camera takes its place, or none when that list is empty.
    if (m_CurrentCamera.GetInstanceID() == camera.GetInstanceID())
        m_CurrentCamera = m_Cameras.empty() ? PPtr<Camera>() : m_Cameras.front();
}

// Must run with m_InsideRenderOrCull lowered, because RemoveCamera and AddCamera would otherwise
// just queue the same changes again. Each queue is swapped into a local container before its loop,
// since both methods erase from the member queues while the loop iterates.
void RenderManager::AddRemoveCamerasDelayed()
{
    CameraContainer toRemove, toAdd;
    toRemove.swap(m_CamerasToRemove);
    for (const PPtr<Camera>& entry : toRemove)
        if (Camera* camera = Resolve(entry))
            RemoveCamera(*camera);
    toAdd.swap(m_CamerasToAdd);
    for (const PPtr<Camera>& entry : toAdd)
        if (Camera* camera = Resolve(entry))
            AddCamera(*camera);
}

// Looks at the two live lists only. A camera added during a pass is not reported until the queue
// is applied, and one removed during a pass is still reported until then.
bool RenderManager::HasCamera(const Camera* camera) const
{
    if (camera == nullptr)
        return false;
    const int id = camera->GetInstanceID();
    const auto matches = [id](const PPtr<Camera>& entry) { return entry.GetInstanceID() == id; };
    return std::any_of(m_Cameras.begin(), m_Cameras.end(), matches) ||
           std::any_of(m_OffscreenCameras.begin(), m_OffscreenCameras.end(), matches);
}

Camera* RenderManager::GetCurrentCamera() const
{
    return Resolve(m_CurrentCamera);
}

void RenderManager::SetCurrentCamera(Camera* camera)
{
    m_CurrentCamera = PPtr<Camera>(camera);
}

// Cull, then render when the camera's own pre-cull messages left it enabled.
void RenderManager::RenderOneCamera(Camera& camera, bool allowStereo)
{
    if (allowStereo && camera.GetEnabled() && camera.GetStereoEnabled())
    {
        // A stereo camera draws only through a VR device that renders
        // stereo, one eye after the other.
        IVRDevice* vr = GetIVRDevice();
        if (vr == nullptr || !vr->GetStereoRenderingEnabled())
            return;
        RendererScene& scene = GetRendererScene();
        scene.BeginCameraRender();
        camera.RenderStereo(Camera::kRenderFlagSetRenderTarget);
        scene.EndCameraRender();
        return;
    }
    RendererScene& scene = GetRendererScene();
    // BeginCameraRender and EndCameraRender have to stay paired, here and in the stereo branch.
    // That is why a camera that turns out to be disabled skips the rendering block instead of
    // returning early.
    scene.BeginCameraRender();
    CullResults results;
    if (camera.GetEnabled())
        camera.Cull(results);
    // A camera its own "OnPreCull" disabled is not rendered this frame; and
    // nothing renders outside the graphics start-up and shutdown bracket.
    if (camera.GetEnabled() && g_SharedPassContext != nullptr)
    {
        camera.UpdateVelocity();
        camera.Render(results, *g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    }
    scene.EndCameraRender();
}

void RenderManager::RenderCameras(int displayIndex, PostCameraCallback* afterCamera)
{
    // With the flag raised, no camera is inserted or erased during the loop, so the index and the
    // size stay valid whatever the camera's scripts do.
    m_InsideRenderOrCull = true;
    for (size_t i = 0; i < m_Cameras.size(); i++)
    {
        Camera* camera = Resolve(m_Cameras[i]);
        if (camera == nullptr)
            continue;
        PROFILER_AUTO(kCameraRenderMarker, camera);
        AutoGfxEventMainThread gpuEvent(kCameraRenderMarker.name);
        // This player drives display 0 only.
        if (camera->GetTargetDisplay() != displayIndex || displayIndex != 0)
            continue;
        SetCurrentCamera(camera);
        RenderOneCamera(*camera, true);
        // Intermediate renderers last for one drawing of the camera. They are cleared even when
        // the camera turned out to be disabled, so they do not build up for a later frame.
        camera->ClearIntermediateRenderers(0);
        if (afterCamera != nullptr)
            afterCamera();
    }
    // The flag has to fall before the queues are applied, or AddCamera and RemoveCamera would
    // queue the entries again.
    m_InsideRenderOrCull = false;
    AddRemoveCamerasDelayed();
}

void RenderManager::RenderOffscreenCameras()
{
    // Realtime probes render before any camera samples them this frame.
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->Update();
    m_InsideRenderOrCull = true;
    for (size_t i = 0; i < m_OffscreenCameras.size(); i++)
    {
        PROFILER_AUTO(kCameraRenderMarker, nullptr);
        AutoGfxEventMainThread gpuEvent(kCameraRenderMarker.name);
        Camera* camera = Resolve(m_OffscreenCameras[i]);
        // The current camera is set before the null test, so an entry that no longer resolves
        // leaves no current camera rather than the one drawn before it.
        SetCurrentCamera(camera);
        if (camera == nullptr)
            continue;
        // Without stereo allowed, an off-screen camera takes the single cull-and-render path even
        // if stereo is enabled on it.
        RenderOneCamera(*camera, false);
        camera->ClearIntermediateRenderers(0);
    }
    m_InsideRenderOrCull = false;
    AddRemoveCamerasDelayed();
}

void RenderManager::UpdateAllRenderers()
{
    // Particle systems finish their update before renderer bounds are read.
    if (IParticleSystem* particles = GetIParticleSystem())
        particles->SyncJobs();
    if (LightProbeProxyVolumeManager* volumes = GetLightProbeProxyVolumeManagerPtr())
        volumes->Update();
    PROFILER_AUTO(kUpdateDirtyRenderersMarker, nullptr);
    Renderer::UpdateAllRenderersInternal(true);
}

void RenderManager::AddCameraProjector(Projector* projector, int key)
{
    // A multimap inserts after the entries of an equal key.
    m_Projectors.insert(Projectors::value_type(key, projector));
}

void RenderManager::RemoveCameraProjector(Projector* projector)
{
    // Searches by value over the whole map, because the same projector may be listed under several
    // keys. Erasing invalidates the iterator, so the walk goes on from the one that erase returns.
    for (Projectors::iterator it = m_Projectors.begin(); it != m_Projectors.end();)
        it = it->second == projector ? m_Projectors.erase(it) : std::next(it);
}

void RenderManager::OnRenderSurfaceDestroyed(RenderSurfaceHandle surface, PPtr<RenderTexture> texture)
{
    // Each list is copied for its walk. The camera's handler may add or remove cameras, and
    // outside a pass that changes the member list at once, which would invalidate its iterators.
    for (const CameraContainer* list : {&m_OffscreenCameras, &m_Cameras})
        for (const PPtr<Camera>& entry : CameraContainer(*list))
            if (Camera* camera = Resolve(entry))
                camera->OnRenderSurfaceDestroyed(surface, texture);
}

void RenderManager::OnRenderTextureDestroyed(PPtr<RenderTexture> texture)
{
    // Only the off-screen list is walked, as it holds the cameras that had a target texture when
    // they were added. It is copied so that a handler can move its camera between lists.
    for (const PPtr<Camera>& entry : CameraContainer(m_OffscreenCameras))
        if (Camera* camera = Resolve(entry))
            camera->OnRenderTextureDestroyed(texture);
}

void RenderManager::OnWindowSizeHasChanged()
{
    for (const PPtr<Camera>& entry : m_Cameras)
        if (Camera* camera = Resolve(entry))
            camera->WindowSizeHasChanged();
}

// Disabled and unresolved cameras do not count, nor do off-screen ones. A true result for a
// display other than 0 does not mean that RenderCameras draws it.
bool RenderManager::IsDisplayReferencedByCameras(int displayIndex) const
{
    for (const PPtr<Camera>& entry : m_Cameras)
    {
        const Camera* camera = Resolve(entry);
        if (camera != nullptr && camera->GetEnabled() && camera->GetTargetDisplay() == displayIndex)
            return true;
    }
    return false;
}

void RenderManager::RemoveAllIntermediateRenderers()
{
    // The scene's own intermediate renderers are cleared even without a manager; only the cameras'
    // part needs the instance.
    GetRendererScene().ClearIntermediateRenderers();
    if (s_RenderManager == nullptr)
        return;
    for (const CameraContainer* list : {&s_RenderManager->m_OffscreenCameras, &s_RenderManager->m_Cameras})
        for (const PPtr<Camera>& entry : *list)
            if (Camera* camera = Resolve(entry))
                camera->ClearIntermediateRenderers(0);
}

// Does the per-camera clearing that the render passes do after each camera, without drawing, so
// that intermediate renderers do not pile up when no pass runs.
void RenderManager::BatchModeUpdate()
{
    for (const CameraContainer* list : {&m_OffscreenCameras, &m_Cameras})
        for (const PPtr<Camera>& entry : *list)
            if (Camera* camera = Resolve(entry))
                camera->ClearIntermediateRenderers(0);
}

// Other depth texture modes may be set beside the motion vector bit, so the bit is masked out
// rather than compared with the whole mode. The search stops at the first enabled camera that asks
// for it.
bool RenderManager::AreCamerasUsingMotionVectors() const
{
    for (const CameraContainer* list : {&m_Cameras, &m_OffscreenCameras})
        for (const PPtr<Camera>& entry : *list)
        {
            const Camera* camera = Resolve(entry);
            if (camera != nullptr && camera->GetEnabled() && (camera->GetDepthTextureMode() & Camera::kDepthTexMotionVectorsBit) != 0)
                return true;
        }
    return false;
}

// Disabled cameras are included, so their stored matrices are updated along with those of the
// enabled ones.
void RenderManager::UpdatePreviousFrameMatrices()
{
    for (const CameraContainer* list : {&m_Cameras, &m_OffscreenCameras})
        for (const PPtr<Camera>& entry : *list)
            if (Camera* camera = Resolve(entry))
                camera->UpdatePreviousViewProjectionMatrix();
}

RenderManager* GetRenderManagerPtr()
{
    return s_RenderManager;
}

// Valid only between InitializeClass and CleanupClass, as the pointer is not tested. Code that can
// run outside that span should use GetRenderManagerPtr or GetCurrentCameraPtr, which return null
// there.
RenderManager& GetRenderManager()
{
    return *s_RenderManager;
}

Camera* GetCurrentCameraPtr()
{
    return s_RenderManager != nullptr ? s_RenderManager->GetCurrentCamera() : nullptr;
}
