#pragma once
// Tests that install managers or load objects need the engine's classes and
// managers started once per test process, as the player starts them.
#include "Runtime/Misc/EngineStartup.h"

inline bool StartEngineClassesOnce()
{
    static const bool started = InitializeEngineNoGraphics();
    return started;
}
