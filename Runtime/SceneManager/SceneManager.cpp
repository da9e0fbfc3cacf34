/*
 * Keeps the player's list of scenes and takes them through loading, activation, merging, unloading
 * and removal. A KorviScene record holds its root transforms in a linked list and its level game
 * managers as instance IDs; RuntimeSceneManager owns the records and points at the active one. A
 * load first lists a record in state kLoading and queues an operation for it;
 * EndIntegrateMainThread later marks it kLoaded, and SetActiveScene writes its managers into the
 * shared ManagerContext before telling listeners. UnloadScene destroys a scene's content but
 * leaves its record, which RemoveScene deletes. GetSceneBuildInfo turns a name or build index into
 * the paths a load takes.
 */
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/PreloadManager/LoadOperation.h"
#include "Runtime/PreloadManager/LoadSceneOperation.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // The base class of the level game managers a scene owns.
    const ClassIDType kLevelGameManagerClassID = static_cast<ClassIDType>(3);
}

// --- KorviScene ---

KorviScene::KorviScene()
{
}

KorviScene::KorviScene(int handle, const core::string& path, const core::string& sharedAssetsPath, const KorviGUID& guid,
                       int buildIndex)
    : m_Handle(handle), m_SharedAssetsPath(sharedAssetsPath), m_BuildIndex(buildIndex)
{
    SetPathAndGUID(path, guid);
}

KorviScene::~KorviScene()
{
    ClearRoots();
}

// The name is derived from the path here, so the two change together: "Assets/Levels/Intro.scene"
// gives the name "Intro". An empty path, as CreateScene passes, belongs to a scene that came from
// no file.
void KorviScene::SetPathAndGUID(const core::string& path, const KorviGUID& guid)
{
    m_Path = path;
    m_Name = DeletePathNameExtension(GetLastPathNameComponent(path));
    m_GUID = guid;
}

// Does nothing when the transform's node is already in a list, even another scene's. Moving a root
// therefore takes RemoveRootFromScene first, as MergeScenes does. The list membership and the
// transform's scene pointer change together in these two functions.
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

// Walks the whole list, so the cost grows with the number of roots. The const_cast only serves to
// get the list's iterators; nothing is changed.
int KorviScene::GetRootCount() const
{
    int count = 0;
    RootList& roots = const_cast<RootList&>(m_Roots);
    for (RootList::iterator i = roots.begin(); i != roots.end(); ++i)
        count++;
    return count;
}

// Detaches the roots without destroying their objects, which live on with a null scene. The
// destructor relies on this so that no transform keeps a pointer to a deleted scene.
void KorviScene::ClearRoots()
{
    while (!m_Roots.empty())
        RemoveRootFromScene(*m_Roots.front().GetData(), false);
}

void KorviScene::UnloadSceneObjects()
{
    // Takes the front afresh on each pass instead of iterating, because destroying one object can
    // take other roots out of the list as well.
    while (!m_Roots.empty())
    {
        Transform& root = *m_Roots.front().GetData();
        GameObject* gameObject = root.GetGameObjectPtr();
        // A transform without a game object offers nothing to destroy here, so it is only
        // detached; otherwise it would stay at the front and the loop would not end.
        if (gameObject == nullptr)
        {
            RemoveRootFromScene(root, false);
            continue;
        }
        // The root may be gone after this call, so the check that follows compares its address
        // with the front of the list before using it.
        DestroyObjectHighLevel(gameObject, true);
        // A root whose destruction was refused must not stall the loop.
        if (!m_Roots.empty() && m_Roots.front().GetData() == &root)
            RemoveRootFromScene(root, false);
    }
}

// Takes over the managers that the scene's file brought, found by class ID in the queue of loaded
// objects, then has CreateLevelGameManagers make the ones the file did not contain. Afterwards a
// slot is 0 only if its class is -1 or creation gave nothing.
void KorviScene::ExtractLevelGameManagers(AwakeFromLoadQueue& queue)
{
    // Cleared first, because a non-zero slot means "already found in this queue" to the duplicate
    // check below.
    for (int i = 0; i < kLevelManagerCount; i++)
        m_LevelGameManagers[i] = 0;
    for (int i = 0; i < kLevelManagerCount; i++)
    {
        // Slot i of a scene corresponds to slot kSceneSettings + i of the ManagerContext; the same
        // offset is used wherever the two meet. A class ID of -1 marks a slot with no manager
        // class.
        const int classID = GetManagerContext().m_ManagerClassIDs[ManagerContext::kSceneSettings + i];
        if (classID == -1)
            continue;
        for (const AwakeFromLoadQueue::Item& item : queue.GetQueue(AwakeFromLoadQueue::kManagersQueue))
        {
            if (item.classID != classID)
                continue;
            // The first usable manager of a class wins; later ones are reported and not taken into
            // the scene.
            if (m_LevelGameManagers[i] != 0)
            {
                ErrorStringMsg("Multiple managers are loaded of type: %s", Object::ClassIDToString(static_cast<ClassIDType>(classID)));
                continue;
            }
            Object* object = item.objectPPtr;
            // An object that is missing or not a level game manager leaves the slot 0, so a later
            // item of the same class, or a newly created manager, can still fill it.
            m_LevelGameManagers[i] =
                object != nullptr && object->IsDerivedFrom(kLevelGameManagerClassID) ? object->GetInstanceID() : 0;
        }
    }
    CreateLevelGameManagers();
}

// Fills only the empty slots, so it serves both a scene built from nothing and one whose file
// brought some of its managers.
void KorviScene::CreateLevelGameManagers()
{
    for (int i = 0; i < kLevelManagerCount; i++)
    {
        const int classID = GetManagerContext().m_ManagerClassIDs[ManagerContext::kSceneSettings + i];
        if (classID == -1 || m_LevelGameManagers[i] != 0)
            continue;
        Object* manager = CreateGameManager(classID);
        m_LevelGameManagers[i] = manager != nullptr ? manager->GetInstanceID() : 0;
    }
}

// Overwrites every scene slot of the context, including those for which this scene has no manager,
// so that nothing of the previously active scene stays in place.
void KorviScene::RegisterLevelGameManagersWithManagerContext()
{
    for (int i = 0; i < kLevelManagerCount; i++)
        SetManagerPtrInContext(ManagerContext::kSceneSettings + i, Object::IDToPointer(m_LevelGameManagers[i]));
}

void KorviScene::UnloadLevelGameManagers()
{
    for (int i = 0; i < kLevelManagerCount; i++)
    {
        Object* manager = Object::IDToPointer(m_LevelGameManagers[i]);
        if (manager != nullptr)
        {
            // The context slot is cleared only if it still points at this scene's manager. When
            // another scene has become active, the slot already holds that scene's manager and
            // must be left alone. This has to come before the destruction, or the context would be
            // left with a pointer to a destroyed object.
            if (GetManagerPtrFromContext(ManagerContext::kSceneSettings + i) == manager)
                SetManagerPtrInContext(ManagerContext::kSceneSettings + i, nullptr);
            DestroySingleObject(manager);
        }
        m_LevelGameManagers[i] = 0;
    }
}

// Null is refused up front; the comparison is by instance ID, since the slots store IDs and not
// pointers.
bool KorviScene::HasLevelGameManager(const Object* manager) const
{
    if (manager == nullptr)
        return false;
    for (int i = 0; i < kLevelManagerCount; i++)
        if (m_LevelGameManagers[i] == manager->GetInstanceID())
            return true;
    return false;
}

void KorviScene::MarkLevelGameManagerDependencies(GarbageCollectorThreadState& state) const
{
    for (int i = 0; i < kLevelManagerCount; i++)
        if (m_LevelGameManagers[i] != 0)
            MarkInstanceIDAsRoot(m_LevelGameManagers[i], state);
}

// The slot is numbered as in the ManagerContext, not from zero: kSceneSettings itself is this
// scene's index 0. A slot outside the scene range gives null.
Object* KorviScene::GetLevelGameManager(int slot) const
{
    if (slot < ManagerContext::kSceneSettings || slot >= ManagerContext::kSceneSettings + kLevelManagerCount)
        return nullptr;
    return Object::IDToPointer(m_LevelGameManagers[slot - ManagerContext::kSceneSettings]);
}

// --- RuntimeSceneManager ---

namespace
{
    // A scene's settings (render, lightmap, navigation, occlusion) are
    // referenced by no object: without this, the collection of unused assets
    // that follows a single load destroys those the scene's file brought and
    // leaves the scene naming instance IDs that later objects receive.
    void MarkEveryScenesLevelGameManagers(GarbageCollectorThreadState& state);
}

RuntimeSceneManager::RuntimeSceneManager()
    : m_Scenes(kMemSceneManager), m_IntegratingScenes(kMemSceneManager), m_DontDestroyOnLoad(kMemDynamicArray)
{
    GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Register(MarkEveryScenesLevelGameManagers);
}

// The hook is removed before the records are deleted, so a collection cannot reach them through
// it. Deleting a record detaches its roots but destroys neither their objects nor the level
// managers.
RuntimeSceneManager::~RuntimeSceneManager()
{
    GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Unregister(MarkEveryScenesLevelGameManagers);
    for (KorviScene* scene : m_Scenes)
        KORVI_DELETE(scene, kMemSceneManager);
    m_Scenes.clear();
}

// Compares addresses only and never reads through the argument, so it can be asked about a null
// pointer or a record that has since been deleted. LoadScene and UnloadScene depend on that.
int RuntimeSceneManager::FindIndex(const KorviScene* scene) const
{
    for (size_t i = 0; i < m_Scenes.size(); i++)
        if (m_Scenes[i] == scene)
            return static_cast<int>(i);
    return -1;
}

KorviScene* RuntimeSceneManager::GetScene(int handle) const
{
    for (KorviScene* scene : m_Scenes)
        if (scene->GetHandle() == handle)
            return scene;
    return nullptr;
}

KorviScene* RuntimeSceneManager::FindSceneByPath(const core::string& path) const
{
    for (KorviScene* scene : m_Scenes)
        if (scene->GetPath() == path)
            return scene;
    return nullptr;
}

// Ignores case, unlike FindSceneByPath, and returns the first match in list order. The state is
// not checked, so the scene found may still be loading or already be unloaded.
KorviScene* RuntimeSceneManager::FindSceneByName(const core::string& name) const
{
    const bool bareName = GetLastPathNameComponent(name) == name;
    for (KorviScene* scene : m_Scenes)
    {
        const core::string candidate = bareName ? GetLastPathNameComponent(scene->GetName()) : scene->GetName();
        if (StrICmp(candidate.c_str(), name.c_str()) == 0)
            return scene;
    }
    return nullptr;
}

// Scenes made by CreateScene carry -1, so asking for -1 finds the first scene without a build
// index, not "nothing".
KorviScene* RuntimeSceneManager::FindSceneByBuildIndex(int buildIndex) const
{
    for (KorviScene* scene : m_Scenes)
        if (scene->GetBuildIndex() == buildIndex)
            return scene;
    return nullptr;
}

// Appends to out without clearing it. Handles with no scene are skipped, so positions in out need
// not match those in handles.
void RuntimeSceneManager::GetScenes(const dynamic_array<int>& handles, dynamic_array<KorviScene*>& out) const
{
    for (int handle : handles)
        if (KorviScene* scene = GetScene(handle))
            out.push_back(scene);
}

// Takes each scene that is not kNotLoaded, which includes scenes still loading.
// GetLoadedSceneCount asks IsLoaded instead, so the two need not agree.
void RuntimeSceneManager::GetLoadedScenes(dynamic_array<KorviScene*>& out) const
{
    for (KorviScene* scene : m_Scenes)
        if (scene->GetLoadingState() != KorviScene::kNotLoaded)
            out.push_back(scene);
}

int RuntimeSceneManager::GetLoadedSceneCount() const
{
    int count = 0;
    for (KorviScene* scene : m_Scenes)
        if (scene->IsLoaded())
            count++;
    return count;
}

// With no active scene, as during a first or single load, the scene being integrated stands in for
// it. The result can still be null, which GetActiveScenePath turns into an empty path.
KorviScene* RuntimeSceneManager::GetActiveScene() const
{
    if (m_ActiveScene != nullptr)
        return m_ActiveScene;
    return GetIntegratingScene();
}

core::string RuntimeSceneManager::GetActiveScenePath() const
{
    KorviScene* scene = GetActiveScene();
    return scene != nullptr ? scene->GetPath() : core::string();
}

// Returns false both for a scene that is not loaded and for one that is already active; in neither
// case are listeners called.
bool RuntimeSceneManager::SetActiveScene(KorviScene& scene)
{
    if (!scene.IsLoaded() || m_ActiveScene == &scene)
        return false;
    KorviScene* previous = m_ActiveScene;
    // The pointer and the context's managers are switched before the callback, so a listener that
    // asks for the active scene or its settings gets the new ones.
    m_ActiveScene = &scene;
    scene.RegisterLevelGameManagersWithManagerContext();
    SceneCallbacks::Get().activeSceneChanged.Invoke(previous, &scene);
    return true;
}

void RuntimeSceneManager::EndIntegrateMainThread()
{
    if (m_IntegratingScenes.empty())
        return;
    KorviScene* scene = m_IntegratingScenes.back();
    // Has to precede the SetActiveScene call below, which refuses a scene that is not loaded.
    scene->SetLoadingState(KorviScene::kLoaded);
    m_IntegratingScenes.pop_back();
    // A scene that becomes the active one because none is (a single or first
    // load replaced them all) says so like any other change of the active
    // scene: that is when its render settings write the global state and
    // scripts hear of it.
    if (m_ActiveScene == nullptr)
        SetActiveScene(*scene);
}

// Makes an empty scene without any load operation: no path, build index -1, default managers, and
// kLoaded at once. It does not become active by itself; PrepareNewBootstrapScene does that in a
// second step.
KorviScene* RuntimeSceneManager::CreateScene()
{
    KorviScene* scene = KORVI_NEW(KorviScene, kMemSceneManager)(Object::AllocateNextLowestInstanceID(), core::string(),
                                                                 core::string(), KorviGUID(), -1);
    m_Scenes.push_back(scene);
    scene->CreateLevelGameManagers();
    scene->SetLoadingState(KorviScene::kLoaded);
    return scene;
}

void RuntimeSceneManager::PrepareNewBootstrapScene()
{
    SetActiveScene(*CreateScene());
}

// The record is listed, and handed out through outScene, before the operation is queued, so the
// scene can be found while it loads. The returned operation carries a reference that the caller
// has to release, as LoadScene does.
LoadSceneOperation* RuntimeSceneManager::LoadSceneAsync(const core::string& scenePath, const core::string& sceneFilePath,
                                                        const core::string& sharedAssetsPath, const KorviGUID& guid,
                                                        int buildIndex, LoadingMode mode, bool mustCompleteNextFrame,
                                                        KorviScene** outScene)
{
    KorviScene* scene = KORVI_NEW(KorviScene, kMemSceneManager)(Object::AllocateNextLowestInstanceID(), scenePath,
                                                                 sharedAssetsPath, guid, buildIndex);
    if (outScene != nullptr)
        *outScene = scene;
    m_Scenes.push_back(scene);
    return LoadSceneAsyncInto(*scene, sceneFilePath, mode, mustCompleteNextFrame);
}

LoadSceneOperation* RuntimeSceneManager::LoadSceneAsyncInto(KorviScene& scene, const core::string& sceneFilePath, LoadingMode mode,
                                                            bool mustCompleteNextFrame)
{
    LoadSceneOperation* operation = new LoadSceneOperation(scene, sceneFilePath, mode, mustCompleteNextFrame);
    operation->SetDebugName(FormatString("Loading %s", sceneFilePath.c_str()));
    // Set before the operation is queued. While a scene is kLoading, UnloadScene refuses it and
    // UnloadAllScenesWithoutDestroyingGameObjects keeps its record, which the operation still
    // refers to.
    scene.SetLoadingState(KorviScene::kLoading);
    GetPreloadManager().AddToQueue(operation);
    // Requested after the load has been queued, to collect what the replaced scenes leave unused.
    // Nobody here waits for it, so the reference is dropped at once.
    if (mode == kLoadSceneSingle)
        CreateUnloadUnusedAssetsOperation(true)->Release();
    return operation;
}

KorviScene* RuntimeSceneManager::LoadScene(const core::string& scenePath, const core::string& sceneFilePath,
                                           const core::string& sharedAssetsPath, const KorviGUID& guid, int buildIndex,
                                           LoadingMode mode)
{
    KorviScene* scene = nullptr;
    LoadSceneOperation* operation =
        LoadSceneAsync(scenePath, sceneFilePath, sharedAssetsPath, guid, buildIndex, mode, true, &scene);
    if (operation != nullptr)
    {
        // Waits for everything in the preload queue, not just this load, so earlier asynchronous
        // loads are finished by this call too.
        GetPreloadManager().WaitForAllAsyncOperationsToComplete();
        operation->Release();
    }
    // A load that could not finish (a stopped manager) removed its record.
    return FindIndex(scene) >= 0 ? scene : nullptr;
}

// Answers true for a scene that is already unloaded and false for one that is unknown, still
// loading or the last one loaded. The record stays in the list as kNotLoaded until RemoveScene.
bool RuntimeSceneManager::UnloadScene(KorviScene* scene)
{
    if (FindIndex(scene) < 0)
        return false;
    if (scene->GetLoadingState() == KorviScene::kNotLoaded)
        return true;
    if (scene->GetLoadingState() == KorviScene::kLoading)
        return false;
    // Keeps at least one scene loaded, which also means the search below has a replacement to find
    // when the active scene goes. With A active and B loaded the count is 2, so B becomes active
    // and A is unloaded; unloading B afterwards is refused.
    if (GetLoadedSceneCount() == 1)
    {
        WarningStringMsg("Unloading the last scene %s(build index: %d), is not supported. Please use "
                         "SceneManager.LoadScene()/EditorSceneManager.OpenScene() to switch to another scene.",
                         scene->GetPath().c_str(), scene->GetBuildIndex());
        return false;
    }
    if (m_ActiveScene == scene)
    {
        // Cleared before the replacement is chosen, so listeners receive null, not the scene being
        // unloaded, as the previous active scene. The switch also puts the other scene's managers
        // into the context before this scene's are destroyed.
        m_ActiveScene = nullptr;
        for (KorviScene* other : m_Scenes)
            if (other != scene && other->IsLoaded())
            {
                SetActiveScene(*other);
                break;
            }
    }
    // The objects go first, while the scene's level managers still exist. Listeners then hear of
    // the unload by handle, with the record still listed and its managers still alive, and the
    // managers are destroyed last.
    scene->UnloadSceneObjects();
    GlobalCallbacks::Get().didUnloadScene.Invoke(scene->GetHandle());
    scene->UnloadLevelGameManagers();
    scene->SetLoadingState(KorviScene::kNotLoaded);
    return true;
}

// Deletes the record and unloads nothing: objects still in the scene are only detached. If it was
// the active scene, none is active afterwards and no listener is told. Pointers to the scene are
// invalid after a true result.
bool RuntimeSceneManager::RemoveScene(KorviScene* scene)
{
    const int index = FindIndex(scene);
    if (index < 0)
        return false;
    if (m_ActiveScene == scene)
        m_ActiveScene = nullptr;
    m_Scenes.erase(m_Scenes.begin() + index);
    KORVI_DELETE(scene, kMemSceneManager);
    return true;
}

// A refused unload stops here, so the record is not deleted while its scene is still in use.
bool RuntimeSceneManager::UnloadAndRemoveScene(KorviScene* scene)
{
    return UnloadScene(scene) && RemoveScene(scene);
}

void RuntimeSceneManager::MergeScenes(KorviScene& source, KorviScene& destination)
{
    while (!source.GetRoots().empty())
    {
        Transform& root = *source.GetRoots().front().GetData();
        // The root must leave the source list first, because AddRootToScene ignores a node that is
        // already in a list. Order is kept: source roots A, B merged into a destination holding C
        // give C, A, B.
        KorviScene::RemoveRootFromScene(root, false);
        KorviScene::AddRootToScene(destination, root);
    }
    // By now the source has no roots, so the unload destroys only its level managers. If the
    // unload is refused, the emptied source stays in the list.
    UnloadAndRemoveScene(&source);
}

// Clears the way for a load that replaces everything, with the game objects left alive but
// belonging to no scene. With A loaded, B unloaded and C loading, A and B are deleted and C alone
// remains listed.
void RuntimeSceneManager::UnloadAllScenesWithoutDestroyingGameObjects()
{
    // A separate pass, so that every listener call happens before the first scene loses its
    // managers or its record.
    for (KorviScene* scene : m_Scenes)
        if (scene->IsLoaded())
            GlobalCallbacks::Get().didUnloadScene.Invoke(scene->GetHandle());
    dynamic_array<KorviScene*> kept(kMemSceneManager);
    for (KorviScene* scene : m_Scenes)
    {
        if (scene->GetLoadingState() == KorviScene::kLoading)
        {
            kept.push_back(scene);
            continue;
        }
        if (scene->IsLoaded())
        {
            scene->UnloadLevelGameManagers();
            scene->ClearRoots();
        }
        KORVI_DELETE(scene, kMemSceneManager);
    }
    m_Scenes.swap(kept);
    // With no active scene, the next scene to finish integration is made active by
    // EndIntegrateMainThread.
    m_ActiveScene = nullptr;
}

// Accepts a game object or a component on one. A child is refused, since it would still go with
// its parent; a game object without a transform has no parent and is accepted.
bool RuntimeSceneManager::DontDestroyOnLoad(Object& object)
{
    GameObject* gameObject = dynamic_pptr_cast<GameObject*>(&object);
    if (gameObject == nullptr)
        if (Korvi::Component* component = dynamic_pptr_cast<Korvi::Component*>(&object))
            gameObject = component->GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (gameObject == nullptr || (transform != nullptr && transform->GetParent() != nullptr))
    {
        WarningString("DontDestroyOnLoad only work for root GameObjects or components on root GameObjects.");
        return false;
    }
    // Nothing checks for an earlier entry, so a second call for the same object adds it again; the
    // set filled by CollectDontDestroyOnLoadObjects absorbs the duplicate.
    m_DontDestroyOnLoad.push_back(PPtr<GameObject>(gameObject));
    // UnloadSceneObjects walks the scene's roots, so taking the transform off that list is what
    // keeps the object out of its reach.
    if (transform != nullptr)
        KorviScene::RemoveRootFromScene(*transform, false);
    return true;
}

void RuntimeSceneManager::CollectDontDestroyOnLoadObjects(std::set<int>& out)
{
    out.clear();
    for (size_t i = 0; i < m_DontDestroyOnLoad.size();)
    {
        GameObject* gameObject = m_DontDestroyOnLoad[i];
        // Entries of destroyed objects are dropped as they are met: the last entry moves into the
        // gap and i stays put so that it is examined too. With [dead, A, B] the list becomes [B,
        // A], so its order means nothing.
        if (gameObject == nullptr)
        {
            m_DontDestroyOnLoad[i] = m_DontDestroyOnLoad.back();
            m_DontDestroyOnLoad.pop_back();
            continue;
        }
        std::set<int> reached;
        CollectPPtrs(*gameObject, reached);
        out.insert(reached.begin(), reached.end());
        i++;
    }
}

bool RuntimeSceneManager::IsLevelManagerOwnedByScene(const Object* manager) const
{
    for (KorviScene* scene : m_Scenes)
        if (scene->HasLevelGameManager(manager))
            return true;
    return false;
}

namespace
{
    AssetBundleScenePathFunction s_AssetBundleScenePath = nullptr;

    // The bundle's scene file, once the bundle's load has given its files to
    // the persistent manager; empty otherwise.
    core::string LateBoundScenePath(const core::string& name)
    {
        if (s_AssetBundleScenePath == nullptr)
            return core::string();
        const core::string path = s_AssetBundleScenePath(name);
        PersistentManager* persistent = GetPersistentManagerPtr();
        if (path.empty() || persistent == nullptr || !persistent->HasMemoryOrCachedSerializedFile(path))
            return core::string();
        return path;
    }
}

// Passing null turns the bundle lookup off: LateBoundScenePath then answers empty for every name.
void SetAssetBundleScenePathFunction(AssetBundleScenePathFunction function)
{
    s_AssetBundleScenePath = function;
}

bool GetHasLateBoundSceneFromAssetBundle(const core::string& name)
{
    return !LateBoundScenePath(name).empty();
}

// A buildIndex of -1 means "look up by name", first among loaded bundles and then in the build
// settings; any other value is used as the index and the name serves only for messages. Index 2
// gives the scene file "level2" and the shared file "sharedassets2.assets". The result is reset
// first, so nothing from an earlier query survives a failure.
bool GetSceneBuildInfo(const core::string& name, int buildIndex, SceneBuildInfo& result)
{
    result = SceneBuildInfo();
    BuildSettings* build = GetBuildSettingsPtr();
    // Missing build settings count as zero scenes, so every index is out of range and build is not
    // used below.
    const int sceneCount = build != nullptr ? build->GetSceneCount() : 0;
    int index = buildIndex;
    if (buildIndex == -1)
    {
        // A scene of a loaded bundle is its file there, with its shared data
        // beside it; it has no build index.
        const core::string bundleScene = LateBoundScenePath(name);
        // A bundle's scene is preferred over one of the same name in the build settings. Its
        // shared file is the scene's path with ".sharedAssets" appended.
        if (!bundleScene.empty())
        {
            result.scenePath = bundleScene;
            result.sceneFilePath = bundleScene;
            result.sharedAssetsPath = bundleScene;
            result.sharedAssetsPath += ".sharedAssets";
            return true;
        }
        index = build != nullptr ? build->GetSceneIndex(name) : -1;
        if (index >= 0 && index < sceneCount)
        {
            result.scenePath = build->GetScenePath(index);
            result.sceneFilePath = FormatString("level%d", index);
        }
    }
    else
    {
        // An index out of range fails without a message; the error below is reached only by a name
        // that was not found.
        if (buildIndex < 0 || buildIndex >= sceneCount)
            return false;
        result.scenePath = build->GetScenePath(buildIndex);
        result.sceneFilePath = FormatString("level%d", buildIndex);
    }
    if (result.scenePath.empty() && result.sceneFilePath.empty())
    {
        ErrorStringMsg("Scene '%s' (%d) couldn't be loaded because it has not been added to the build settings or the "
                       "AssetBundle has not been loaded.\nTo add a scene to the build settings use the menu File->Build Settings...",
                       name.c_str(), buildIndex);
        return false;
    }
    result.buildIndex = index;
    result.sharedAssetsPath = FormatString("sharedassets%d.assets", index);
    return true;
}

namespace
{
    RuntimeSceneManager* s_SceneManager = nullptr;

    void DestroySceneManager(void*)
    {
        KORVI_DELETE(s_SceneManager, kMemSceneManager);
    }
    // Only the cleanup is registered, as the manager is created on demand by GetSceneManager.
    RegisterRuntimeInitializeAndCleanup s_SceneManagerCleanup(nullptr, DestroySceneManager, 0);
}

namespace
{
    void MarkEveryScenesLevelGameManagers(GarbageCollectorThreadState& state)
    {
        // Looks at the pointer instead of calling GetSceneManager, which would create a manager
        // during a collection just to find that it has no scenes.
        if (s_SceneManager == nullptr)
            return;
        // Covers scenes in any state, so managers of a scene that is still loading are kept too;
        // an unloaded scene has only zero slots and adds nothing.
        for (int i = 0; i < s_SceneManager->GetSceneCount(); i++)
            s_SceneManager->GetSceneAt(i)->MarkLevelGameManagerDependencies(state);
    }
}

// Creates the manager on the first call, and its constructor registers the collection hook. The
// check takes no lock, so the first call must not race with another.
RuntimeSceneManager& GetSceneManager()
{
    if (s_SceneManager == nullptr)
        s_SceneManager = KORVI_NEW(RuntimeSceneManager, kMemSceneManager)();
    return *s_SceneManager;
}
