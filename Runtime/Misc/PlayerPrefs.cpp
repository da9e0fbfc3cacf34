/*
 * Preferences are kept as strings in one process-wide map behind a mutex; integers go in as text
 * and are parsed on the way out, so both kinds share the same keys.
 */
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/Word.h"

#include <map>

namespace
{
    struct PreferenceStore
    {
        Mutex mutex;
        std::map<std::string, std::string> values;
    };
    PreferenceStore& GetStore()
    {
        static PreferenceStore s_Store;
        return s_Store;
    }
}

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue)
{
    PreferenceStore& store = GetStore();
    Mutex::AutoLock lock(store.mutex);
    std::map<std::string, std::string>::const_iterator found = store.values.find(key);
    return found == store.values.end() ? defaultValue : found->second;
}

bool PlayerPrefs::SetString(const std::string& key, const std::string& value)
{
    PreferenceStore& store = GetStore();
    Mutex::AutoLock lock(store.mutex);
    store.values[key] = value;
    return true;
}

int PlayerPrefs::GetInt(const std::string& key, int defaultValue)
{
    // GetString takes the lock and returns a copy, so the parsing runs unlocked. A stored empty
    // string looks like a missing key here and gives the default.
    const std::string text = GetString(key, std::string());
    return text.empty() ? defaultValue : StringToInt(text);
}

bool PlayerPrefs::SetInt(const std::string& key, int value)
{
    return SetString(key, IntToString(value));
}
