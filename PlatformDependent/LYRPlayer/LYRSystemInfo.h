#pragma once
// The TV's answers to the engine's system questions (the systeminfo device
// half of Runtime/Misc/SystemInfo.h), and what the start-up tells it: the
// persistent path of Game_Main and the system language. Main thread.
#include <string>
#include "PlatformDependent/LYRPlayer/LYRSystemInfoLinux.h"
#include "Runtime/Core/Containers/String.h"

namespace LYRSystemInfo
{
    // The persistent path handed to Game_Main; empty until set.
    void SetPersistentDataPath(const core::string& path);
    const core::string& GetAppStoragePath();
    // <app storage>/_persist/<product name>; empty while no storage path is set.
    core::string ComposePersistentDataPath(const core::string& productName);
    // Tells the engine's folders (systeminfo) the path composed with the
    // player settings' product name; run once the settings are loaded.
    void ApplyPersistentDataPath();

    // The host library's device identifier; empty without its open API.
    core::string GetHostDeviceUniqueIdentifier();

    // Accepts 0 to 42; any other index prints an error and keeps the old one.
    void SetSystemLanguage(int language);
}
