#pragma once
// Platform queries. The folders come from the host: Game_Main hands the player
// its persistent data path, and the temporary cache lives beside it.
#include "Runtime/Core/Containers/String.h"

namespace systeminfo
{
    // Empty when unknown.
    core::string GetPersistentDataPath();
    core::string GetTemporaryCachePath();
    // Set by the start-up from the host's arguments; the temporary cache path
    // becomes "<persistent>/cache" unless set on its own afterwards.
    void SetPersistentDataPath(const core::string& path);
    void SetTemporaryCachePath(const core::string& path);

    // Processors the device layer may spread work over; a positive override
    // (tests, a host that knows better) replaces the machine's count.
    int GetProcessorCount();
    // The kernel's version text as uname reports it; empty when uname fails.
    core::string GetOperatingSystem();
    void SetProcessorCountOverride(int count);
}
