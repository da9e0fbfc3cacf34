/*
 * Loads one scene in two halves. Perform, on the loading thread, reads the preload list, the
 * shared assets and then the scene file, filling m_AwakeQueue with the objects to awaken together
 * and m_TimeSliceQueue with those awakened in slices. On the main thread IntegrateTimeSliced works
 * through the slices; IntegrateMainThread then replaces or extends the loaded scenes by
 * m_LoadingMode and awakens the new objects between the scene callbacks. m_Scene is the record
 * being filled in and becomes null after integration, which tells the destructor to leave the
 * scene alone.
 */
#include "Runtime/PreloadManager/LoadSceneOperation.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/ClassAnswerMemo.h"
#include <set>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/SceneUnloading.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kLevelIntegrateMarker("Application.LoadLevelAsync Integrate", kLoadingProfilerGroup);
    const ClassIDType kGlobalGameManagerClassID = static_cast<ClassIDType>(6);
    const int64_t kPreloadDataLocalIdentifier = 1;
}

LoadSceneOperation::LoadSceneOperation(KorviScene& scene, const core::string& sceneFilePath, int loadingMode,
                                       bool mustCompleteNextFrame)
    : m_Scene(&scene), m_SceneFilePath(sceneFilePath), m_SharedAssetsPath(scene.GetSharedAssetsPath()),
      m_AwakeQueue(kMemSerialization), m_LoadingMode(loadingMode), m_MustCompleteNextFrame(mustCompleteNextFrame)
{
}

LoadSceneOperation::~LoadSceneOperation()
{
    // An operation released while still pending, as Stop does, arrives here with m_Scene set and
    // the scene still loading. After integration m_Scene is null, so a finished scene is not
    // removed.
    if (m_Scene != nullptr && m_Scene->GetLoadingState() == KorviScene::kLoading)
        GetSceneManager().RemoveScene(m_Scene);
}

void LoadSceneOperation::Perform()
{
    PersistentManager& persistent = *GetPersistentManagerPtr();
    dynamic_array<int> preload(kMemSerialization);
    // Both files are read whole, tables first: each opens with large blocks,
    // so that its first block read brings its tables and objects together.
    PersistentManager::SequentialReadScope sequentialShared(persistent, m_SharedAssetsPath);
    PersistentManager::SequentialReadScope sequentialScene(persistent, m_SceneFilePath);

    if (!m_SharedAssetsPath.empty())
    {
        const int id = persistent.GetInstanceIDFromPathAndFileID(m_SharedAssetsPath, kPreloadDataLocalIdentifier);
        // This runs on the loading thread, so object creation is locked around the lookup. A
        // PreloadData already in memory is used instead of being read again.
        LockObjectCreation();
        Object* object = Object::IDToPointer(id);
        UnlockObjectCreation();
        if (object == nullptr && id != 0)
            object = persistent.ReadObjectThreaded(id);
        // A missing object or one of another class gives null; preload then stays empty, and the
        // shared file is still loaded whole further down.
        if (PreloadData* data = dynamic_pptr_cast<PreloadData*>(object))
            data->GetInstanceIDArray(preload);
        // Bundle dependencies of the preload data come with asset bundles.
    }

    dynamic_array<int64_t> sceneObjects(kMemTempAlloc);
    // These are indexes into sceneObjects, because the instance IDs are known only after the load
    // below. With file IDs 10, 11, 12, 13 of kinds 2, 0, 1, 2, sceneObjects becomes 10, 12, 13 and
    // awakePositions 0, 2.
    dynamic_array<int> awakePositions(kMemTempAlloc);
    {
        persistent.Lock();
        dynamic_array<int64_t> fileIDs(kMemTempAlloc);
        dynamic_array<int> classIDs(kMemTempAlloc);
        persistent.GetAllFileIDsAndClassIDsFromPath(m_SceneFilePath, fileIDs, classIDs);
        // 0: a global manager, which a scene load never loads from a scene
        // file; 1: a time-sliceable asset; 2: anything else, awoken with the scene.
        ClassAnswerMemo<int> kinds;
        for (size_t i = 0; i < fileIDs.size(); i++)
        {
            const int kind = kinds.Get(classIDs[i], [](int classID) {
                if (Object::IsDerivedFromClassID(static_cast<ClassIDType>(classID), kGlobalGameManagerClassID))
                    return 0;
                return IsTimeslicableSceneAsset(classID) ? 1 : 2;
            });
            if (kind == 0)
                continue;
            // Must come before the push below, while the size is still the index this object is
            // about to take.
            if (kind == 2)
                awakePositions.push_back(static_cast<int>(sceneObjects.size()));
            sceneObjects.push_back(fileIDs[i]);
        }
        persistent.Unlock();
    }
    // Asked once the table read has opened the file, so that the message
    // names what went wrong (a missing or unreadable file); loading goes on
    // with whatever could be read.
    const core::string error = persistent.GetLoadErrorMessageFromPath(m_SceneFilePath);
    if (!error.empty())
        ErrorStringMsg("%s", error.c_str());

    LoadProgress progress;
    // One record serves all three loads that follow, so the total covers the preload list and the
    // scene's objects together and the progress does not start again for each file.
    InitializeProgress(progress, static_cast<int>(preload.size() + sceneObjects.size()));
    persistent.LoadObjectsThreaded(preload.data(), static_cast<int>(preload.size()), &progress);
    preload.clear();
    if (!m_SharedAssetsPath.empty())
    {
        persistent.LoadFileCompletelyThreaded(m_SharedAssetsPath, nullptr, nullptr, -1, false, &progress);
        // The scene's shared data missing or damaged is said as the scene
        // file's own failure is; the scene still loads what it can.
        const core::string sharedError = persistent.GetLoadErrorMessageFromPath(m_SharedAssetsPath);
        if (!sharedError.empty())
            ErrorStringMsg("%s", sharedError.c_str());
    }

    dynamic_array<int> waiting(kMemTempAlloc);
    // Waiting IDs are collected here for the shared assets and again after the scene file, so that
    // the main thread can start on the shared assets while the scene is still being read.
    persistent.ExtractTimeSliceAwakeFromLoadQueue(waiting);
    m_TimeSliceQueue.AddInstanceIDs(waiting);

    {
        // Held across the load, both extractions and the closing of the streams, so that these
        // steps run as one for other users of the lock.
        persistent.Lock();
        dynamic_array<int> instanceIDs(kMemTempAlloc);
        // Starting at 0 leaves a defined ID for an object that the load does not fill in.
        instanceIDs.resize_initialized(sceneObjects.size(), 0);
        if (!sceneObjects.empty())
            persistent.LoadFileCompletelyThreaded(m_SceneFilePath, sceneObjects.data(), instanceIDs.data(),
                                                  static_cast<int>(sceneObjects.size()), true, &progress);
        dynamic_array<int> awake(kMemTempAlloc);
        // Turns the positions into instance IDs, 0 and 2 in the example above. Time-sliceable
        // assets are left out here because they reach m_TimeSliceQueue just below.
        for (int position : awakePositions)
            awake.push_back(instanceIDs[position]);
        persistent.ExtractAwakeFromLoadQueue(awake.data(), static_cast<int>(awake.size()), m_AwakeQueue);
        waiting.clear();
        persistent.ExtractTimeSliceAwakeFromLoadQueue(waiting);
        m_TimeSliceQueue.AddInstanceIDs(waiting);
        UnloadStreams();
        persistent.Unlock();
    }
    // The rest of the progress is given by IntegrateMainThread once the scene has been awakened.
    SetProgress(0.9f);
}

// Closes both files once their objects have been read. An empty path is skipped, and so is a file
// that the persistent manager holds in memory or cached.
void LoadSceneOperation::UnloadStreams()
{
    PersistentManager& persistent = *GetPersistentManagerPtr();
    const core::string* paths[] = {&m_SceneFilePath, &m_SharedAssetsPath};
    for (const core::string* path : paths)
        if (!path->empty() && !persistent.HasMemoryOrCachedSerializedFile(*path))
            persistent.UnloadStream(*path, true);
}

// Answers false while slices remain, then false once more after the status has become kPerformed,
// and true from then on. During Perform an empty queue also gives true, but the preload manager
// does not integrate on that answer because it has read the status beforehand.
bool LoadSceneOperation::IntegrateTimeSliced(int budgetMilliseconds)
{
    if (!LoadOperation::IntegrateTimeSliced(budgetMilliseconds))
        return false;
    if (m_TimeSlicedPartFinished)
        return true;
    if (GetStatus() == kPerformed)
    {
        // One more step before the final integration: at the earliest the next frame.
        m_TimeSlicedPartFinished = true;
        return false;
    }
    return true;
}

void LoadSceneOperation::IntegrateMainThread()
{
    RuntimeSceneManager& scenes = GetSceneManager();
    scenes.BeginIntegrateMainThread(m_Scene);
    LoadOperation::IntegrateMainThread();
    {
        PROFILER_AUTO(kLevelIntegrateMarker, nullptr);
        switch (m_LoadingMode)
        {
            case kLoadSceneSingle: PlayerLoadSceneFromThread(); break;
            case kLoadSceneAdditive: PostLoadSceneAdditive(); break;
            default: CompleteLoadFirstScene(); break;
        }
    }
    VerifyNothingIsPersistentInLoadedScene(m_SceneFilePath.c_str());
    scenes.EndIntegrateMainThread();
    // The scene is complete and stays with the scene manager; with null here the destructor does
    // not look at it.
    m_Scene = nullptr;
    CleanupMemory();
    SetProgress(1.0f);
}

void LoadSceneOperation::CleanupMemory()
{
    m_AwakeQueue.Clear();
    m_TimeSliceQueue.FreeBuffers();
}

void LoadSceneOperation::CompleteAwakeSequence()
{
    m_Scene->ExtractLevelGameManagers(m_AwakeQueue);
    // Done before the awakening, so that a scene which replaces the others brings its own level
    // managers into the context first. An additive scene leaves the registered ones in place.
    if (m_LoadingMode != kLoadSceneAdditive)
        m_Scene->RegisterLevelGameManagersWithManagerContext();
    SceneCallbacks::Get().beforeSceneAwake.Invoke(m_Scene->GetHandle(), m_AwakeQueue, m_LoadingMode);
    m_AwakenedObjectCount = 0;
    // Counted just before the awakening by adding up the queues: sizes 3, 0 and 5 give 8.
    for (int q = 0; q < AwakeFromLoadQueue::kMaxQueues; q++)
        m_AwakenedObjectCount += static_cast<int>(m_AwakeQueue.GetQueue(q).size());
    m_AwakeQueue.PersistentManagerAwakeFromLoad();
    SceneCallbacks::Get().afterSceneAwake.Invoke(m_Scene->GetHandle(), m_AwakeQueue, m_LoadingMode);
}

void LoadSceneOperation::CompletePreloadManagerLoadScene()
{
    // Keys held across the load would otherwise still read as held in the new scene.
    ResetInputForSceneLoad();
    m_AwakeQueue.RegisterObjectInstanceIDs();
    CompleteAwakeSequence();
    PostprocessScene();
    CleanupAfterLoad();
}

// Unlike a single load, this leaves the input state alone, unloads nothing and runs no clean-up
// afterwards, since the scenes already loaded go on.
void LoadSceneOperation::PostLoadSceneAdditive()
{
    m_AwakeQueue.RegisterObjectInstanceIDs();
    CompleteAwakeSequence();
    PostprocessScene();
}

// Replaces the loaded scenes. Objects to be kept carry kHideFlagDontSave while UnloadGameScene
// runs, and lose it again before the new scene is awakened.
void LoadSceneOperation::PlayerLoadSceneFromThread()
{
    RuntimeSceneManager& scenes = GetSceneManager();
    std::set<int> kept;
    scenes.CollectDontDestroyOnLoadObjects(kept);
    dynamic_array<Object*> marked(kMemTempAlloc);
    for (int id : kept)
    {
        Object* object = Object::IDToPointer(id);
        // An object that already has the flag is not put into marked; otherwise the loop after the
        // unloading would strip a flag it had before. Of three kept objects with one flagged
        // already, two are marked and two are cleared.
        if (object != nullptr && (object->GetHideFlags() & kHideFlagDontSave) == 0)
        {
            object->SetHideFlags(object->GetHideFlags() | kHideFlagDontSave);
            marked.push_back(object);
        }
    }
    UnloadGameScene();
    // These are plain pointers, so this relies on the marked objects having survived the
    // unloading.
    for (Object* object : marked)
        object->SetHideFlags(object->GetHideFlags() & ~kHideFlagDontSave);

    CompletePreloadManagerLoadScene();
    if (m_LoadingMode != kLoadSceneFirstScene)
    {
        MessageData data;
        data.SetInt(m_Scene->GetBuildIndex());
        SendMessageToEveryone(kLevelWasLoaded, data);
    }
    GlobalCallbacks::Get().didLoadSingleScene.Invoke();
    if (TimeManager* time = GetTimeManagerPtr())
        time->DidFinishLoadingScene();
}

// The first scene takes the path of a single load, which tests m_LoadingMode itself to leave out
// the kLevelWasLoaded message, and then has the physics manager awakened again.
void LoadSceneOperation::CompleteLoadFirstScene()
{
    PlayerLoadSceneFromThread();
    if (Object* physics = GetManagerPtrFromContext(ManagerContext::kPhysicsManager))
        physics->AwakeFromLoad(kDefaultAwakeFromLoad);
}
