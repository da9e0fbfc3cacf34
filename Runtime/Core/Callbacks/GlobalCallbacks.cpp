#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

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
