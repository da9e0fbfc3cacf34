#pragma once
// The scene manager keeps the scenes the player knows about, which one is
// active, which are being integrated, and the root game objects that must
// survive scene changes (don't-destroy-on-load). It turns scene requests
// into scene records and loading operations (LoadSceneOperation), unloads,
// merges and finds scenes. Each scene record owns the list of its root
// transforms and its four level game managers (manager-context slots 23 to
// 26). Scripts see a scene as its handle, an instance ID from the object ID
// sequence, 0 meaning none. Main thread only.
#include <set>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class AwakeFromLoadQueue;
struct GarbageCollectorThreadState;
class GameObject;
class LoadSceneOperation;
class Object;
class Transform;

enum LoadSceneMode { kLoadSceneSingle = 0, kLoadSceneAdditive = 1, kLoadSceneFirstScene = 2 };

class KorviScene
{
public:
    typedef List<ListNode<Transform> > RootList;
    enum LoadingState { kNotLoaded = 0, kLoading = 1, kLoaded = 2 };
    enum { kLevelManagerCount = 4 };

    KorviScene();
    KorviScene(int handle, const core::string& path, const core::string& sharedAssetsPath, const KorviGUID& guid, int buildIndex);
    ~KorviScene();

    // Appends the transform when it is in no root list; records the scene in it.
    static void AddRootToScene(KorviScene& scene, Transform& transform);
    // Unlinks the transform from its root list, if any, and clears its scene.
    static void RemoveRootFromScene(Transform& transform, bool flag);

    void SetPathAndGUID(const core::string& path, const KorviGUID& guid);
    void SetName(const core::string& name) { m_Name = name; }
    int GetHandle() const { return m_Handle; }
    const core::string& GetPath() const { return m_Path; }
    const core::string& GetName() const { return m_Name; }
    const core::string& GetSharedAssetsPath() const { return m_SharedAssetsPath; }
    int GetBuildIndex() const { return m_BuildIndex; }
    int GetLoadingState() const { return m_LoadingState; }
    void SetLoadingState(int state) { m_LoadingState = state; }
    bool IsLoaded() const { return m_LoadingState == kLoaded; }

    RootList& GetRoots() { return m_Roots; }
    bool IsEmpty() const { return m_Roots.empty(); }
    int GetRootCount() const;
    void ClearRoots();
    // Destroys the game object of every root (destruction removes the root).
    void UnloadSceneObjects();

    // Level managers: taken from the awake queue's manager sub-queue by the
    // class each slot expects (the first of a class stays; another is an
    // error), the missing ones created.
    void ExtractLevelGameManagers(AwakeFromLoadQueue& queue);
    void CreateLevelGameManagers();
    void RegisterLevelGameManagersWithManagerContext();
    void UnloadLevelGameManagers();
    bool HasLevelGameManager(const Object* manager) const;
    // Marks the scene's level game managers as roots of the asset garbage collection.
    void MarkLevelGameManagerDependencies(GarbageCollectorThreadState& state) const;
    // slot 23 to 26; null otherwise or when absent.
    Object* GetLevelGameManager(int slot) const;

private:
    int m_Handle = 0;
    core::string m_Path;
    core::string m_Name;
    core::string m_SharedAssetsPath;
    KorviGUID m_GUID;
    int m_BuildIndex = -1;
    int m_LoadingState = kNotLoaded;
    int m_LevelGameManagers[kLevelManagerCount] = {0, 0, 0, 0};
    RootList m_Roots;
};

struct SceneBuildInfo
{
    core::string scenePath;
    core::string sceneFilePath;
    core::string sharedAssetsPath;
    int buildIndex = -1;
};

class RuntimeSceneManager
{
public:
    typedef int LoadingMode;

    RuntimeSceneManager();
    virtual ~RuntimeSceneManager();
    virtual KorviScene* GetScene(int handle) const;
    virtual void MergeScenes(KorviScene& source, KorviScene& destination);

    // Synchronous: returns the loaded scene (null when no record was made).
    KorviScene* LoadScene(const core::string& scenePath, const core::string& sceneFilePath, const core::string& sharedAssetsPath,
                          const KorviGUID& guid, int buildIndex, LoadingMode mode);
    // The caller owns the returned operation's initial reference.
    LoadSceneOperation* LoadSceneAsync(const core::string& scenePath, const core::string& sceneFilePath,
                                       const core::string& sharedAssetsPath, const KorviGUID& guid, int buildIndex, LoadingMode mode,
                                       bool mustCompleteNextFrame, KorviScene** outScene);
    LoadSceneOperation* LoadSceneAsyncInto(KorviScene& scene, const core::string& sceneFilePath, LoadingMode mode,
                                           bool mustCompleteNextFrame);

    KorviScene* CreateScene();
    void PrepareNewBootstrapScene();
    bool UnloadScene(KorviScene* scene);
    bool RemoveScene(KorviScene* scene);
    bool UnloadAndRemoveScene(KorviScene* scene);
    void UnloadAllScenesWithoutDestroyingGameObjects();

    KorviScene* FindSceneByPath(const core::string& path) const;
    KorviScene* FindSceneByName(const core::string& name) const;
    KorviScene* FindSceneByBuildIndex(int buildIndex) const;
    void GetScenes(const dynamic_array<int>& handles, dynamic_array<KorviScene*>& out) const;
    void GetLoadedScenes(dynamic_array<KorviScene*>& out) const;
    int GetLoadedSceneCount() const;
    int GetSceneCount() const { return static_cast<int>(m_Scenes.size()); }
    KorviScene* GetSceneAt(int index) const { return m_Scenes[index]; }

    // The active scene; while none, the scene being integrated; else null.
    KorviScene* GetActiveScene() const;
    // False when the scene is not loaded or already active.
    bool SetActiveScene(KorviScene& scene);
    // The path of the active scene (empty when none).
    core::string GetActiveScenePath() const;

    // A scene is on the integration stack while its loaded objects are
    // integrated on the main thread; the top is the current one.
    void BeginIntegrateMainThread(KorviScene* scene) { m_IntegratingScenes.push_back(scene); }
    void EndIntegrateMainThread();
    KorviScene* GetIntegratingScene() const { return m_IntegratingScenes.empty() ? nullptr : m_IntegratingScenes.back(); }

    bool DontDestroyOnLoad(Object& object);
    void CollectDontDestroyOnLoadObjects(std::set<int>& out);
    void ClearGameObjectReferences() { m_DontDestroyOnLoad.clear(); }
    bool IsLevelManagerOwnedByScene(const Object* manager) const;

private:
    int FindIndex(const KorviScene* scene) const;

    dynamic_array<KorviScene*> m_Scenes;
    KorviScene* m_ActiveScene = nullptr;
    dynamic_array<KorviScene*> m_IntegratingScenes;
    dynamic_array<PPtr<GameObject> > m_DontDestroyOnLoad;
};

RuntimeSceneManager& GetSceneManager();

// By build index (name ignored), or by name when the index is -1 (a scene
// of a loaded asset bundle first, then the build settings); false with the
// build-settings error when neither finds the scene.
bool GetSceneBuildInfo(const core::string& name, int buildIndex, SceneBuildInfo& result);

// The mounted path of the file of a scene a loaded asset bundle holds, empty
// when none. Bundles stand above scenes: their area installs the look-up
// (null removes it). Main thread.
typedef core::string (*AssetBundleScenePathFunction)(const core::string& sceneName);
void SetAssetBundleScenePathFunction(AssetBundleScenePathFunction function);
// A loaded bundle holds the scene and its file is loaded.
bool GetHasLateBoundSceneFromAssetBundle(const core::string& name);
