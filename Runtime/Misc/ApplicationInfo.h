#pragma once
// Identity of the installed game, from the player settings; the installer,
// install mode and sandbox answers are fixed on this platform.
#include "Runtime/Core/Containers/String.h"

class ApplicationInfo
{
public:
    // Empty without player settings.
    core::string GetVersion() const;
    core::string GetBundleIdentifier() const;
    core::string GetInstallerName() const { return core::string(); }
    int GetInstallMode() const { return 0; }
    int GetSandboxType() const { return 0; }
};

ApplicationInfo& GetApplicationInfo();
