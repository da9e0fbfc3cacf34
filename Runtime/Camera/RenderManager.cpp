#include "Runtime/Camera/RenderManager.h"
#include <algorithm>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Mono/DozuZerorarod.h"

namespace
{
    RenderManager* s_RenderManager = nullptr;
}

void RenderManager::AddOnRenderObjectScript(ScriptNode& node)
{
    node.RemoveFromList();
    m_OnRenderObjectCallbacks.push_back(node);
}

void RenderManager::AddImageFilter(GameObject& gameObject, const ImageFilter& filter)
{
    if (ImageFilters* filters = m_CameraLookup != nullptr ? m_CameraLookup(gameObject) : nullptr)
        filters->AddImageFilter(filter);
}

void RenderManager::RemoveImageFilter(GameObject& gameObject, const ImageFilter& filter)
{
    if (ImageFilters* filters = m_CameraLookup != nullptr ? m_CameraLookup(gameObject) : nullptr)
        filters->RemoveImageFilter(filter);
}

void RenderManager::InvokeOnRenderObjectCallbacks()
{
    if (m_OnRenderObjectCallbacks.empty())
        return;
    List<ScriptNode> pending;
    pending.swap(m_OnRenderObjectCallbacks);
    while (ScriptNode* node = pending.MoveFrontToBackOf(m_OnRenderObjectCallbacks))
        (*node)->InvokeOnRenderObject();
}

void RenderManager::AddCamera(Camera& camera)
{
    RemoveCamera(camera);
    m_OnscreenCameras.push_back(&camera);
}

void RenderManager::RemoveCamera(Camera& camera)
{
    m_OnscreenCameras.erase(std::remove(m_OnscreenCameras.begin(), m_OnscreenCameras.end(), &camera), m_OnscreenCameras.end());
}

bool RenderManager::HasCamera(const Camera* camera) const
{
    return std::find(m_OnscreenCameras.begin(), m_OnscreenCameras.end(), camera) != m_OnscreenCameras.end();
}

void RenderManager::RenderCameras()
{
    const std::vector<Camera*> cameras = m_OnscreenCameras;
    for (Camera* camera : cameras)
        if (HasCamera(camera) && camera->GetEnabled())
            camera->Render();
}

RenderManager* GetRenderManagerPtr()
{
    return s_RenderManager;
}

RenderManager& GetRenderManager()
{
    return *s_RenderManager;
}

void InitializeRenderManager()
{
    if (s_RenderManager == nullptr)
        s_RenderManager = new RenderManager();
    SetRenderScriptsInterface(s_RenderManager);
}

void CleanupRenderManager()
{
    if (GetRenderScriptsInterface() == s_RenderManager)
        SetRenderScriptsInterface(nullptr);
    delete s_RenderManager;
    s_RenderManager = nullptr;
}
