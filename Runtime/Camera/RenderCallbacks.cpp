#include "Runtime/Camera/RenderCallbacks.h"

static_assert(RenderCallbacks().beforeCameraRender.GetNumRegistered() == 0, "the callback arrays are constant-initialised");

namespace
{
    // Constant-initialised: registrations from static constructors find it ready.
    RenderCallbacks s_RenderCallbacks;
}

RenderCallbacks& RenderCallbacks::Get()
{
    return s_RenderCallbacks;
}
