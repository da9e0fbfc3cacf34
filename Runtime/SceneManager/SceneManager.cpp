#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Graphics/Transform/Transform.h"

KorviScene::KorviScene()
{
}

KorviScene::~KorviScene()
{
    // Roots still listed forget this scene.
    while (!m_Roots.empty())
        RemoveRootFromScene(*m_Roots.front().GetData(), false);
}

void KorviScene::AddRootToScene(KorviScene& scene, Transform& transform)
{
    ListNode<Transform>& node = transform.GetSceneRootNode();
    if (node.IsInList())
        return;
    scene.m_Roots.push_back(node);
    transform.SetSceneInternal(&scene);
}

void KorviScene::RemoveRootFromScene(Transform& transform, bool)
{
    transform.GetSceneRootNode().RemoveFromList();
    transform.SetSceneInternal(nullptr);
}

void RuntimeSceneManager::EndIntegrateMainThread()
{
    if (m_IntegratingScenes.empty())
        return;
    KorviScene* scene = m_IntegratingScenes.back();
    m_IntegratingScenes.pop_back();
    if (m_ActiveScene == nullptr)
        m_ActiveScene = scene;
}

RuntimeSceneManager& GetSceneManager()
{
    static RuntimeSceneManager* s_SceneManager = new RuntimeSceneManager();
    return *s_SceneManager;
}
