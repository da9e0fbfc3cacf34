#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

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


void RuntimeSceneManager::PrepareNewBootstrapScene()
{
    m_HasBootstrapScene = true;
    m_ActiveScenePath.clear();
}

bool RuntimeSceneManager::LoadScene(const core::string& scenePath, const core::string& levelFile,
                                    const core::string& sharedAssetsFile, int buildIndex, LoadSceneMode mode)
{
    (void)sharedAssetsFile;
    (void)buildIndex;
    if (!IsFileCreated(levelFile))
    {
        ErrorStringMsg("Failed to load scene '%s': the scene file %s does not exist", scenePath.c_str(), levelFile.c_str());
        return false;
    }
    if (mode != kLoadSceneAdditive)
    {
        m_HasBootstrapScene = false;
        m_LoadedSceneCount = 0;
        m_ActiveScenePath = scenePath;
    }
    m_LoadedSceneCount++;
    return true;
}

namespace
{
    RuntimeSceneManager* s_SceneManager = nullptr;

    void DestroySceneManager(void*)
    {
        delete s_SceneManager;
        s_SceneManager = nullptr;
    }
    RegisterRuntimeInitializeAndCleanup s_SceneManagerCleanup(nullptr, DestroySceneManager, 0);
}

RuntimeSceneManager& GetSceneManager()
{
    if (s_SceneManager == nullptr)
        s_SceneManager = new RuntimeSceneManager();
    return *s_SceneManager;
}
