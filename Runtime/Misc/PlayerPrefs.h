#pragma once
// The player-preferences store: string values by key. This form keeps them in
// memory for the running player; the stored XML form of the store replaces it.
#include <string>

class PlayerPrefs
{
public:
    static std::string GetString(const std::string& key, const std::string& defaultValue = std::string());
    static bool SetString(const std::string& key, const std::string& value);
    // Integers are kept as their decimal text.
    static int GetInt(const std::string& key, int defaultValue = 0);
    static bool SetInt(const std::string& key, int value);
};
