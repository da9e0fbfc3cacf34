#pragma once
// The hand-written bodies of the script classes Application (the values
// fixed on this platform, paths, quitting) and Scene/SceneManager (scenes
// by handle: 0 is none; a handle that no scene has resolves to nothing).
// Main thread only.
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class KorviScene;

namespace ApplicationBindings
{
    // The engine version scripts see.
    const char kKorviVersion[] = "5.4.5p5";
    // This player's runtime platform value.
    const int kRuntimePlatform = 28;
    // Reachable through a local area network, always, on this platform.
    const int kInternetReachability = 2;

    ScriptingStringPtr GetDataPath();
    ScriptingStringPtr GetStreamingAssetsPath();
    ScriptingStringPtr GetPersistentDataPath();
    ScriptingStringPtr GetTemporaryCachePath();
    // The input manager's quit flag, which ends the frame loop.
    void Quit();
    void CancelQuit();
    void ExternalCall(ICallString text);
}

namespace SceneBindings
{
    KorviScene* Resolve(int handle);
    bool IsValid(int handle);
    ScriptingStringPtr GetPath(int handle);
    ScriptingStringPtr GetName(int handle);
    int GetActiveSceneHandle();
    int GetSceneHandleByName(ICallString name);
    void GetSceneAt(int index, int& handle, ScriptingExceptionRecord& exception);
}
