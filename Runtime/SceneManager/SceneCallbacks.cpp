#include "Runtime/SceneManager/SceneCallbacks.h"

static_assert(SceneCallbacks().activeSceneChanged.GetNumRegistered() == 0, "the callback arrays are constant-initialised");

namespace
{
    // Constant-initialised: registrations from static constructors find it ready.
    SceneCallbacks s_SceneCallbacks;
}

SceneCallbacks& SceneCallbacks::Get()
{
    return s_SceneCallbacks;
}
