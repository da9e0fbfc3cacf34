#pragma once
// The render side's part in script rendering: the list of script components
// that define "OnRenderObject", called once per camera render after the
// camera's post layers, and the routing of a script's image filter to the
// camera on its game object. It is the render side's IRenderScripts while it
// exists (InitializeRenderManager ... CleanupRenderManager).
//
// A game object's camera is found through the lookup the camera component
// registers (SetCameraImageFiltersLookup); without one, or for a game object
// without a camera, image filters go nowhere. Main thread only.
#include <vector>
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Interfaces/IRenderScripts.h"

class Camera;

class RenderManager final : public IRenderScripts
{
public:
    typedef ListNode<DozuZerorarod> ScriptNode;
    // The image filters of the game object's camera, null without one.
    typedef ImageFilters* CameraImageFiltersLookup(GameObject& gameObject);

    void AddOnRenderObjectScript(ScriptNode& node) override;
    void AddImageFilter(GameObject& gameObject, const ImageFilter& filter) override;
    void RemoveImageFilter(GameObject& gameObject, const ImageFilter& filter) override;

    // "OnRenderObject" of every listed script, in list order. A script that
    // removes itself or another during its call only unlinks a node: the
    // walk visits each node once, scripts added meanwhile wait for the next
    // walk, and the list keeps its order.
    void InvokeOnRenderObjectCallbacks();
    size_t GetOnRenderObjectScriptCount() const { return m_OnRenderObjectCallbacks.size_slow(); }

    void SetCameraImageFiltersLookup(CameraImageFiltersLookup* lookup) { m_CameraLookup = lookup; }

    // The cameras that draw onto the screen, in the order they draw. Adding
    // a listed camera moves it to the end.
    void AddCamera(Camera& camera);
    void RemoveCamera(Camera& camera);
    bool HasCamera(const Camera* camera) const;
    const std::vector<Camera*>& GetOnscreenCameras() const { return m_OnscreenCameras; }
    // Every enabled camera in list order. A camera removed by an earlier
    // one's drawing is skipped; one added meanwhile draws from the next call.
    void RenderCameras();

private:
    std::vector<Camera*> m_OnscreenCameras;
    List<ScriptNode> m_OnRenderObjectCallbacks;
    CameraImageFiltersLookup* m_CameraLookup = nullptr;
};

// Null outside InitializeRenderManager ... CleanupRenderManager.
RenderManager* GetRenderManagerPtr();
RenderManager& GetRenderManager();
void InitializeRenderManager();
void CleanupRenderManager();
