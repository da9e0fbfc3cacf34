#pragma once
// The hand-written bodies of the script classes Application (the values
// fixed on this platform, paths, quitting, streaming queries, screenshots,
// user authorization, the crash switch and the weak-listener calls) and
// Scene/SceneManager (scenes by handle: 0 is none; a handle that no scene
// has resolves to nothing). Main thread only. Bodies that take a
// ScriptingExceptionRecord record what the thunk raises; the others never
// raise.
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class GameObject;
class KorviScene;

namespace ApplicationBindings
{
    // This player's runtime platform value.
    const int kRuntimePlatform = 28;
    // Reachable through a local area network, always, on this platform.
    const int kInternetReachability = 2;
    // The platform values of the web players (3 and 5); never this player.
    inline bool IsWebPlayer() { return kRuntimePlatform == 3 || kRuntimePlatform == 5; }

    ScriptingStringPtr GetDataPath();
    ScriptingStringPtr GetStreamingAssetsPath();
    ScriptingStringPtr GetPersistentDataPath();
    ScriptingStringPtr GetTemporaryCachePath();
    // The player settings' strings; empty without player settings.
    ScriptingStringPtr GetAbsoluteURL();
    ScriptingStringPtr GetSrcValue();
    ScriptingStringPtr GetProductName();
    ScriptingStringPtr GetCompanyName();
    ScriptingStringPtr GetCloudProjectId();
    ScriptingStringPtr GetVersion();
    ScriptingStringPtr GetBundleIdentifier();
    bool GetSubmitAnalytics();
    // The preload manager's loading-thread priority (normal without one).
    int GetBackgroundLoadingPriority();
    void SetBackgroundLoadingPriority(int priority);
    bool IsLoadingLevel();

    // The input manager's quit flag, which ends the frame loop.
    void Quit();
    void CancelQuit();
    void ExternalCall(ICallString text);

    // A scene index of the build settings.
    bool CanStreamedLevelBeLoaded(int index);
    // A scene the build settings know by name or path, or one a loaded
    // asset bundle holds.
    bool CanStreamedLevelBeLoadedByName(ICallString name);

    // Screenshots from scripts land below the persistent data path: a
    // relative name is taken there, a name that would leave it (absolute,
    // or climbing out with "..") is refused with one error line.
    void CaptureScreenshot(ICallString fileName, int superSize);
    void OpenURL(ICallString url);
    ScriptingStringPtr GetValueForARGV(ICallString name);

    // A managed AsyncOperation holding the manager's operation.
    ScriptingObjectPtr RequestUserAuthorization(int modes);
    bool HasUserAuthorization(int modes);

    // 0: a crash (console line, then the process ends as on a fault);
    // 1: the fatal error log line; 2: abort(); anything else does nothing.
    void ForceCrash(int kind);

    // Invokes every method of the handle's target (an array of runtime
    // method handles) on target with the argument array, in order; each
    // exception is logged with "Error Invoking KorviEvent" and the next
    // method still runs. A null target, a handle holding anything but a
    // method-handle array, and a method that target's class does not have
    // do nothing.
    void InvokeWeakListenerCallbacks(ScriptingObjectPtr target, void* gcHandle, ScriptingArrayPtr arguments);
}

namespace SceneBindings
{
    KorviScene* Resolve(int handle);
    bool IsValid(int handle);
    ScriptingStringPtr GetPath(int handle);
    ScriptingStringPtr GetName(int handle);
    void SetName(int handle, ICallString name, ScriptingExceptionRecord& exception);
    bool GetIsLoaded(int handle);
    int GetBuildIndex(int handle);
    int GetRootCount(int handle);
    // Fills the managed List<GameObject> with the scene's root game objects
    // in root-list order, growing its item array when it is too short.
    void GetRootGameObjects(int handle, ScriptingObjectPtr resultList, ScriptingExceptionRecord& exception);

    int GetSceneCountInBuildSettings();
    int GetActiveSceneHandle();
    bool SetActiveScene(int& handle, ScriptingExceptionRecord& exception);
    int GetSceneHandleByPath(ICallString path);
    int GetSceneHandleByName(ICallString name);
    void GetSceneAt(int index, int& handle, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr LoadSceneAsyncNameIndexInternal(ICallString sceneName, int buildIndex, bool isAdditive, bool mustCompleteNextFrame,
                                                       ScriptingExceptionRecord& exception);
    void CreateScene(ICallString name, int& handle, ScriptingExceptionRecord& exception);
    bool UnloadScene(int& handle, ScriptingExceptionRecord& exception);
    bool UnloadSceneNameIndexInternal(ICallString sceneName, int buildIndex, ScriptingExceptionRecord& exception);
    void MergeScenes(int& source, int& destination, ScriptingExceptionRecord& exception);
    void MoveGameObjectToScene(ScriptingObjectOfType<GameObject> gameObject, int& handle, ScriptingExceptionRecord& exception);
}
