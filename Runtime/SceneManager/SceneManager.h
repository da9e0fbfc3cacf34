#pragma once
// The scene manager as the player's start-up needs it: a bootstrap scene,
// then the first scene of the build loaded synchronously in the first-scene
// mode. Until scene loading is built, LoadScene checks that the scene files
// exist and reports the load; no objects are made. Main thread only.
#include "Runtime/Core/Containers/String.h"

enum LoadSceneMode { kLoadSceneSingle = 0, kLoadSceneAdditive = 1, kLoadSceneFirstScene = 2 };

class RuntimeSceneManager
{
public:
    void PrepareNewBootstrapScene();
    void ClearGameObjectReferences() {}
    // False, with an error, when the scene file is missing.
    bool LoadScene(const core::string& scenePath, const core::string& levelFile, const core::string& sharedAssetsFile,
                   int buildIndex, LoadSceneMode mode);

    bool HasBootstrapScene() const { return m_HasBootstrapScene; }
    int GetLoadedSceneCount() const { return m_LoadedSceneCount; }
    const core::string& GetActiveScenePath() const { return m_ActiveScenePath; }

private:
    bool m_HasBootstrapScene = false;
    int m_LoadedSceneCount = 0;
    core::string m_ActiveScenePath;
};

RuntimeSceneManager& GetSceneManager();
