#pragma once
// Engine-wide preferences kept in the player-preferences store.
#include <string>

// Empty when the key is not set.
std::string GetGlobalPreference(const std::string& key);
bool SetGlobalPreference(const std::string& key, const std::string& value);
// "yes" is true, "no" false, anything else the default.
bool GetGlobalBoolPreference(const std::string& key, bool defaultValue);
bool SetGlobalBoolPreference(const std::string& key, bool value);
