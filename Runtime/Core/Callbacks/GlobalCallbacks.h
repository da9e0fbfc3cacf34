#pragma once
// The engine-wide callback arrays: start-up stages, scene loading, pausing,
// quitting, rendering, culling, logging and device events. Units and modules
// register here; the event's owner invokes the array.
#include <cstdint>
#include "Runtime/Core/Callbacks/CallbackArray.h"
#include "Runtime/Utilities/LogAssert.h"

class AwakeFromLoadQueue;
class BaseRenderer;
class Camera;
class IndexList;
class Matrix4x4f;
class KorviScene;
struct GarbageCollectorThreadState;
struct RendererCullData;

// Arguments of the per-renderer-type cull hooks: the visible renderers of
// that type, their count, the camera and its world-to-camera matrix.
typedef CallbackArray4<BaseRenderer**, int, const Camera&, const Matrix4x4f&> RendererCullingCallbackArray;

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
    // Scene handle, the queue of loaded objects, the loading mode.
    CallbackArray3<int, AwakeFromLoadQueue&, int> beforeSceneAwake;
    CallbackArray3<int, AwakeFromLoadQueue&, int> afterSceneAwake;
    CallbackArray1<GarbageCollectorThreadState&> markGarbageCollectionRoots;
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
    // As each camera render begins, before the camera's own messages.
    CallbackArray1<const Camera&> beforeCameraRender;
    // Before a camera renders on request (not for VR cameras).
    CallbackArray1<const Camera&> beforeStandaloneCameraRender;
    CallbackArray1<Camera*> cameraOutsideRenderLoop;
    // A camera's culling output is complete: its five visible lists and the
    // five renderer lists they index.
    CallbackArray2<const IndexList*, const RendererCullData*> afterCullingOutputReady;
    // Indexed by renderer type.
    RendererCullingCallbackArray rendererCullingCallbacks[10];
    // A shadowed light's casters are culled, before its shadow map is
    // prepared: its five visible lists and the five renderer lists they index.
    CallbackArray2<const IndexList*, const RendererCullData*> shadowCullingOutputReady;
    // Indexed by renderer type: a shadowed light's visible casters of that
    // type, their count, the current camera and the light's world-to-local matrix.
    RendererCullingCallbackArray shadowCasterCullingCallbacks[10];
    // Message text, stack-trace text, log type, whether on the main thread.
    CallbackArray4<const char*, const char*, LogType, bool> logMessage;
    CallbackArray2<KorviScene*, KorviScene*> activeSceneChanged;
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
