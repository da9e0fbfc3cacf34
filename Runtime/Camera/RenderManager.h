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
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Interfaces/IRenderScripts.h"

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

private:
    List<ScriptNode> m_OnRenderObjectCallbacks;
    CameraImageFiltersLookup* m_CameraLookup = nullptr;
};

// Null outside InitializeRenderManager ... CleanupRenderManager.
RenderManager* GetRenderManagerPtr();
RenderManager& GetRenderManager();
void InitializeRenderManager();
void CleanupRenderManager();
