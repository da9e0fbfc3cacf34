#include "Runtime/Camera/HaloManager.h"

namespace
{
    bool s_HaloManagerInitialized = false;
}

void InitializeHaloManager()
{
    s_HaloManagerInitialized = true;
}

void CleanupHaloManager()
{
    s_HaloManagerInitialized = false;
}

bool IsHaloManagerInitialized()
{
    return s_HaloManagerInitialized;
}
