#pragma once
// The engine-wide callback arrays: start-up stages, scene loading, pausing,
// quitting, logging and device events. Units and modules register here; the
// event's owner invokes the array. Hooks whose arguments are types of higher
// areas are kept with their owners: the camera's render and culling hooks in
// RenderCallbacks (Runtime/Camera/RenderCallbacks.h), the scene manager's in
// SceneCallbacks (Runtime/SceneManager/SceneCallbacks.h) and the collector's
// root marking in GarbageCollectionCallbacks
// (Runtime/Misc/GarbageCollectSharedAssets.h).
#include <cstdint>
#include "Runtime/Core/Callbacks/CallbackArray.h"
#include "Runtime/Utilities/LogAssert.h"

struct GlobalCallbacks
{
    static GlobalCallbacks& Get();

    // After a single-mode or first-scene load is complete.
    CallbackArray didLoadSingleScene;
    CallbackArray engineEvent1;
    CallbackArray1<int> didUnloadScene;  // the scene handle
    // After the scene objects of the world are destroyed.
    CallbackArray didDestroyWorld;
    // On the loading thread, each time it wakes.
    CallbackArray loadingThreadWakeUp;
    // The first step of the clean-up after every completed scene load.
    CallbackArray didCompleteSceneLoad;
    CallbackArray engineEvent9;
    CallbackArray initializedEngineNoGraphics;
    CallbackArray beforeInitializeEngineGraphics;
    CallbackArray initializedEngineGraphics;
    CallbackArray initializedPlayerGraphics;
    CallbackArray initializedGraphicsCaps;
    CallbackArray beforeCleanupAllObjects;
    CallbackArray didDestroyUnflaggedObjects;
    CallbackArray unloadDomain;
    CallbackArray engineEvent18;
    CallbackArray engineEvent19;
    CallbackArray engineEvent20;
    CallbackArray audioConfigurationChanged;
    CallbackArray3<unsigned int, uint64_t, uint64_t> engineEvent22;
    CallbackArray1<bool> didChangePlayerPause;
    CallbackArray whilePaused;
    CallbackArray playerQuit;
    CallbackArray enterPlayModePreAwake;
    CallbackArray engineEvent27;
    CallbackArray engineEvent28;
    CallbackArray exitPlayMode;
    CallbackArray playerLoadFirstScenePreAwake;
    // Message text, stack-trace text, log type, whether on the main thread.
    CallbackArray4<const char*, const char*, LogType, bool> logMessage;
    CallbackArray lightProbesChanged;
    // The device event type of the native-plugin interface.
    CallbackArray1<int> didChangeGfxDevice;
    // After the script assemblies are (re)loaded: the script caches drop what
    // they held of the old classes.
    CallbackArray scriptDomainReloaded;
    // Before the script assemblies are unloaded for a reload: holders of
    // managed objects let them go while the old domain still exists.
    CallbackArray scriptDomainWillUnload;
};
