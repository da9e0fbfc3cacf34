/*
 * Answers the game's version and bundle identifier by looking up the player settings afresh on
 * each call.
 */
#include "Runtime/Misc/ApplicationInfo.h"
#include "Runtime/Misc/PlayerSettings.h"

ApplicationInfo& GetApplicationInfo()
{
    // Built on the first call; the class has no fields, so callers share no state.
    static ApplicationInfo s_ApplicationInfo;
    return s_ApplicationInfo;
}

core::string ApplicationInfo::GetVersion() const
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr ? settings->bundleVersion : core::string();
}

core::string ApplicationInfo::GetBundleIdentifier() const
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr ? settings->bundleIdentifier : core::string();
}
