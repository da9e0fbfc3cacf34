#pragma once
// The scene manager: each scene keeps the list of its root transforms, and
// the scene manager knows the active scene, the scenes whose loaded objects
// are being integrated, and the player's start-up scenes (a bootstrap scene,
// then the first scene of the build loaded synchronously in the first-scene
// mode). Until scene loading is built, LoadScene checks that the scene files
// exist and reports the load; no objects are made. Main thread only.
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Transform;

enum LoadSceneMode { kLoadSceneSingle = 0, kLoadSceneAdditive = 1, kLoadSceneFirstScene = 2 };

class KorviScene
{
public:
    typedef List<ListNode<Transform> > RootList;

    KorviScene();
    ~KorviScene();

    // Appends the transform when it is in no root list; records the scene in it.
    static void AddRootToScene(KorviScene& scene, Transform& transform);
    // Unlinks the transform from its root list, if any, and clears its scene.
    static void RemoveRootFromScene(Transform& transform, bool flag);

    RootList& GetRoots() { return m_Roots; }

private:
    RootList m_Roots;
};

class RuntimeSceneManager
{
public:
    KorviScene* GetActiveScene() const { return m_ActiveScene; }
    void SetActiveScene(KorviScene* scene) { m_ActiveScene = scene; }

    // A scene is on the integration list while its loaded objects are
    // integrated on the main thread; the last entry is the current one.
    void BeginIntegrateMainThread(KorviScene* scene) { m_IntegratingScenes.push_back(scene); }
    void EndIntegrateMainThread();
    KorviScene* GetIntegratingScene() const { return m_IntegratingScenes.empty() ? nullptr : m_IntegratingScenes.back(); }

    void PrepareNewBootstrapScene();
    void ClearGameObjectReferences() {}
    // False, with an error, when the scene file is missing.
    bool LoadScene(const core::string& scenePath, const core::string& levelFile, const core::string& sharedAssetsFile,
                   int buildIndex, LoadSceneMode mode);

    bool HasBootstrapScene() const { return m_HasBootstrapScene; }
    int GetLoadedSceneCount() const { return m_LoadedSceneCount; }
    const core::string& GetActiveScenePath() const { return m_ActiveScenePath; }

private:
    KorviScene* m_ActiveScene = nullptr;
    dynamic_array<KorviScene*> m_IntegratingScenes;
    bool m_HasBootstrapScene = false;
    int m_LoadedSceneCount = 0;
    core::string m_ActiveScenePath;
};

RuntimeSceneManager& GetSceneManager();
