#pragma once
// The engine-facing front of the player-preferences store (XmlOptions): one
// store per run, kept in "PlayerPrefs" in the application's persistent
// folder. Any thread: the calls are serialised by one lock.
#include <string>

class PlayerPrefs
{
public:
    // Store the value with its type, replacing any other type; true.
    static bool SetInt(const std::string& key, int value);
    static bool SetFloat(const std::string& key, float value);
    static bool SetString(const std::string& key, const std::string& value);
    // The stored value when the key holds that type, else the default.
    static int GetInt(const std::string& key, int defaultValue = 0);
    static float GetFloat(const std::string& key, float defaultValue = 0.0f);
    static std::string GetString(const std::string& key, const std::string& defaultValue = std::string());
    static bool HasKey(const std::string& key);
    static void DeleteKey(const std::string& key);
    static void DeleteAll();

    // Writes the file when anything changed since start-up, otherwise reads
    // it. False when there is no persistent folder or the write failed.
    static bool Sync();
    // The same against a given file (tests, tools).
    static bool SyncWithFile(const std::string& path);

    // Creates the store at run-time start-up and frees it at clean-up.
    static void StaticInitialize();
    static void StaticDestroy();
};
