#pragma once
// Platform queries. The folders come from the host: Game_Main hands the player
// its persistent data path, and the temporary cache lives beside it.
#include <string>

namespace systeminfo
{
    // Empty when unknown.
    std::string GetPersistentDataPath();
    std::string GetTemporaryCachePath();
    // Set by the start-up from the host's arguments; the temporary cache path
    // becomes "<persistent>/cache" unless set on its own afterwards.
    void SetPersistentDataPath(const std::string& path);
    void SetTemporaryCachePath(const std::string& path);
}
