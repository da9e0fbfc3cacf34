#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

static_assert(GlobalCallbacks().logMessage.GetNumRegistered() == 0, "the callback arrays are constant-initialised");

namespace
{
    // Constant-initialised: registrations from static constructors and logs
    // from any time find it ready.
    GlobalCallbacks s_GlobalCallbacks;
}

GlobalCallbacks& GlobalCallbacks::Get()
{
    return s_GlobalCallbacks;
}
