#pragma once
// The render manager: the registry of active cameras and the driver that
// renders them once per frame. Cameras sit in two lists ascending by depth
// (on-screen cameras, and off-screen ones whose target texture resolved when
// they were added); equal depths keep the order of adding. Changes that
// arrive while a list is walked are queued and applied after the pass, so a
// camera enabled during a pass draws from the next frame on. The lists hold
// references (PPtr<Camera>) resolved on use; an entry that no longer
// resolves is skipped.
//
// It also holds the projectors by render-queue key (equal keys in the order
// of adding) and the scripts that define "OnRenderObject", and routes a
// script's image filter to the camera of its game object: it is the render
// side's IRenderScripts while it exists.
//
// Lifetime: InitializeClass ... CleanupClass, run by the graphics settings'
// class callbacks. Main thread only.
#include <map>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderClassReferences.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Interfaces/IRenderScripts.h"

class Camera;
class Projector;

class RenderManager final : public IRenderScripts
{
public:
    typedef ListNode<DozuZerorarod> ScriptNode;
    typedef std::vector<PPtr<Camera> > CameraContainer;
    typedef std::multimap<int, Projector*> Projectors;
    // Called after each drawn camera.
    typedef void PostCameraCallback();

    static void InitializeClass();
    static void CleanupClass();

    // IRenderScripts
    void AddOnRenderObjectScript(ScriptNode& node) override;
    void AddImageFilter(GameObject& gameObject, const ImageFilter& filter) override;
    void RemoveImageFilter(GameObject& gameObject, const ImageFilter& filter) override;

    // "OnRenderObject" of every listed script, in list order. A script that
    // removes itself or another during its call only unlinks a node: the
    // walk visits each node once, and the list keeps its order.
    void InvokeOnRenderObjectCallbacks();
    size_t GetOnRenderObjectScriptCount() const { return m_OnRenderObjectCallbacks.size_slow(); }

    // Inserted before the first listed camera that is strictly deeper.
    void AddCamera(Camera& camera);
    void RemoveCamera(Camera& camera);
    void AddRemoveCamerasDelayed();
    bool HasCamera(const Camera* camera) const;

    Camera* GetCurrentCamera() const;
    void SetCurrentCamera(Camera* camera);

    // The on-screen cameras of display displayIndex (only display 0 is
    // drawn), each culled and rendered; afterCamera, when set, runs after each.
    void RenderCameras(int displayIndex = 0, PostCameraCallback* afterCamera = nullptr);
    void RenderOffscreenCameras();
    // Brings renderers up to date before culling.
    static void UpdateAllRenderers();

    void AddCameraProjector(Projector* projector, int key);
    void RemoveCameraProjector(Projector* projector);
    const Projectors& GetProjectors() const { return m_Projectors; }

    void OnRenderSurfaceDestroyed(RenderSurfaceHandle surface, PPtr<RenderTexture> texture);
    void OnRenderTextureDestroyed(PPtr<RenderTexture> texture);
    void OnWindowSizeHasChanged();
    bool IsDisplayReferencedByCameras(int displayIndex) const;
    static void RemoveAllIntermediateRenderers();
    void BatchModeUpdate();
    bool AreCamerasUsingMotionVectors() const;
    void UpdatePreviousFrameMatrices();

    const CameraContainer& GetOnscreenCameras() const { return m_Cameras; }
    const CameraContainer& GetOffscreenCameras() const { return m_OffscreenCameras; }
    bool IsInsideRenderOrCull() const { return m_InsideRenderOrCull; }

private:
    void RenderOneCamera(Camera& camera, bool allowStereo);

    PPtr<Camera> m_CurrentCamera;
    CameraContainer m_Cameras;
    CameraContainer m_OffscreenCameras;
    CameraContainer m_CamerasToAdd;
    CameraContainer m_CamerasToRemove;
    bool m_InsideRenderOrCull = false;
    Projectors m_Projectors;
    List<ScriptNode> m_OnRenderObjectCallbacks;
};

// Null outside RenderManager::InitializeClass ... CleanupClass.
RenderManager* GetRenderManagerPtr();
RenderManager& GetRenderManager();
Camera* GetCurrentCameraPtr();
