/*
 * Passes string preferences straight to PlayerPrefs and stores booleans on top of them as words.
 */
#include "Runtime/Utilities/GlobalPreferences.h"
#include "Runtime/Misc/PlayerPrefs.h"

std::string GetGlobalPreference(const std::string& key)
{
    return PlayerPrefs::GetString(key, std::string());
}

bool SetGlobalPreference(const std::string& key, const std::string& value)
{
    return PlayerPrefs::SetString(key, value);
}

bool GetGlobalBoolPreference(const std::string& key, bool defaultValue)
{
    std::string value = GetGlobalPreference(key);
    if (value == "yes")
        return true;
    if (value == "no")
        return false;
    // An unset key reads as an empty string and ends here, as does "Yes", because the match is
    // exact.
    return defaultValue;
}

bool SetGlobalBoolPreference(const std::string& key, bool value)
{
    return SetGlobalPreference(key, value ? "yes" : "no");
}
