/*
 * Guards one lazily created XmlOptions store with a single lock and forwards typed reads and
 * writes to it. Values change in memory only; the file is touched when a caller asks for a sync,
 * which either saves or loads, never both. Start-up and clean-up callbacks create and free the
 * store.
 */
#include "PlatformDependent/WebSupport/PlayerPrefs.h"
#include <mutex>
#include "PlatformDependent/WebSupport/XmlOptions.h"
#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    // Guards s_Options and what it points to; Options() takes no lock itself, so its callers must
    // hold this one.
    std::recursive_mutex s_Mutex;
    XmlOptions* s_Options = nullptr;

    // Callers before start-up or after clean-up still get a store.
    XmlOptions& Options()
    {
        if (s_Options == nullptr)
            s_Options = new XmlOptions();
        return *s_Options;
    }

    void InitializePrefs(void*) { PlayerPrefs::StaticInitialize(); }
    void CleanupPrefs(void*) { PlayerPrefs::StaticDestroy(); }
    RegisterRuntimeInitializeAndCleanup s_PlayerPrefsInitialize(InitializePrefs, CleanupPrefs, 0);

    typedef std::lock_guard<std::recursive_mutex> Lock;
}

void PlayerPrefs::StaticInitialize()
{
    Lock lock(s_Mutex);
    Options();
}

void PlayerPrefs::StaticDestroy()
{
    Lock lock(s_Mutex);
    delete s_Options;
    // Cleared so that a later call makes a new store instead of using the freed one.
    s_Options = nullptr;
}

bool PlayerPrefs::SetInt(const std::string& key, int value)
{
    Lock lock(s_Mutex);
    Options().SetInt(key, value);
    return true;
}

bool PlayerPrefs::SetFloat(const std::string& key, float value)
{
    Lock lock(s_Mutex);
    Options().SetFloat(key, value);
    return true;
}

bool PlayerPrefs::SetString(const std::string& key, const std::string& value)
{
    Lock lock(s_Mutex);
    Options().SetString(key, value);
    return true;
}

int PlayerPrefs::GetInt(const std::string& key, int defaultValue)
{
    Lock lock(s_Mutex);
    const XmlOptions::PrefValue* value = Options().Find(key);
    // There is no conversion between types: a key stored with SetFloat gives defaultValue here.
    // The pointer from Find is used only while the lock is held, since another thread could delete
    // the key.
    return value != nullptr && value->type == XmlOptions::kInt ? value->intValue : defaultValue;
}

float PlayerPrefs::GetFloat(const std::string& key, float defaultValue)
{
    Lock lock(s_Mutex);
    const XmlOptions::PrefValue* value = Options().Find(key);
    return value != nullptr && value->type == XmlOptions::kFloat ? value->floatValue : defaultValue;
}

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue)
{
    Lock lock(s_Mutex);
    const XmlOptions::PrefValue* value = Options().Find(key);
    return value != nullptr && value->type == XmlOptions::kString ? value->stringValue : defaultValue;
}

bool PlayerPrefs::HasKey(const std::string& key)
{
    Lock lock(s_Mutex);
    // True for a value of any type, so a typed getter may still answer its default for this key.
    return Options().Find(key) != nullptr;
}

void PlayerPrefs::DeleteKey(const std::string& key)
{
    Lock lock(s_Mutex);
    Options().DeleteValue(key);
}

void PlayerPrefs::DeleteAll()
{
    Lock lock(s_Mutex);
    Options().DeleteAll();
}

bool PlayerPrefs::Sync()
{
    const core::string folder = GetPersistentDataPathApplicationSpecific();
    if (folder.empty())
    {
        printf_console("Unable to synchronize player prefs\n");
        return false;
    }
    return SyncWithFile(AppendPathName(folder, "PlayerPrefs").c_str());
}

bool PlayerPrefs::SyncWithFile(const std::string& path)
{
    Lock lock(s_Mutex);
    // Unsaved changes win: the file is then written without being read first, so edits made to it
    // elsewhere are not merged in.
    if (Options().GetModified())
        return Options().Save(path);
    // A missing file is a first run, not a failure.
    Options().Load(path);
    return true;
}
