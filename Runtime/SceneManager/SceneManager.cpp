#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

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
