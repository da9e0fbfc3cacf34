#pragma once
// The player-preferences store: string values by key. This form keeps them in
// memory for the running player; the stored XML form of the store replaces it.
#include <string>

class PlayerPrefs
{
public:
    static std::string GetString(const std::string& key, const std::string& defaultValue = std::string());
    static bool SetString(const std::string& key, const std::string& value);
};
