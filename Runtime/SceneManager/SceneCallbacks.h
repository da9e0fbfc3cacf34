#pragma once
// The scene manager's hooks: the per-scene managers (lightmaps, render
// settings, probes), the load-time initialisers and the script API react to
// scenes loading and becoming active here; scene loading and the scene
// manager invoke them. Main thread only.
#include "Runtime/Core/Callbacks/CallbackArray.h"

class AwakeFromLoadQueue;
class KorviScene;

struct SceneCallbacks
{
    static SceneCallbacks& Get();

    // Scene handle, the queue of loaded objects, the loading mode.
    CallbackArray3<int, AwakeFromLoadQueue&, int> beforeSceneAwake;
    CallbackArray3<int, AwakeFromLoadQueue&, int> afterSceneAwake;
    // The previous active scene (or null) and the new one.
    CallbackArray2<KorviScene*, KorviScene*> activeSceneChanged;
};
