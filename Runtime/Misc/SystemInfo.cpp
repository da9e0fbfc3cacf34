/*
 * Answers platform, language and capability questions from constants, tables and a little stored
 * state. ISOToSystemLanguage turns a code's position in the prefix lists into a language number,
 * and the same number indexes kLanguages for the culture code and name, so the lists and the table
 * must keep one order. The two folder paths share one Folders object behind a lock: the setters
 * write it, the getters copy out of it and ReleasePaths empties it at clean-up. The audio answer
 * depends on a counting function installed from outside, and the current language is an atomic
 * that reads as English until one is stored.
 */
#include "Runtime/Misc/SystemInfo.h"
#include <atomic>
#include <cstring>
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    // Never destroyed, nor the lock: threads that outlive the run's statics
    // (a cache index reader) may still ask for the folders at exit.
    struct Folders
    {
        // Guards both paths, so that a reader can't see one half-written or meet the clearing in
        // ReleasePaths.
        Mutex mutex;
        core::string persistentDataPath;
        core::string temporaryCachePath;
    };
    Folders& GetFolders()
    {
        // Built on the first call, which the language makes safe against two threads arriving
        // together, and reached through a pointer so that no destructor runs at exit.
        static Folders* folders = new Folders();
        return *folders;
    }

    // Engine strings go with the run time, before the memory manager does.
    void ReleasePaths(void*)
    {
        Folders& folders = GetFolders();
        Mutex::AutoLock lock(folders.mutex);
        // Only the strings are emptied. The object and its lock stay usable, so a thread that asks
        // later gets an empty path.
        folders.persistentDataPath.clear();
        folders.temporaryCachePath.clear();
    }
    // Hands over the clean-up alone; the folders need no set-up step because GetFolders creates
    // them on first use.
    RegisterRuntimeInitializeAndCleanup s_SystemInfoCleanup(nullptr, ReleasePaths, 0);

    struct LanguageEntry
    {
        const char* culture;
        const char* name;
    };

    // Indexed by SystemLanguage; the last three have neither code nor name.
    const LanguageEntry kLanguages[kSystemLanguageCount] = {
        { "af", "Afrikaans" }, { "ar", "Arabic" }, { "eu", "Basque" }, { "be", "Belarusian" },
        { "bg", "Bulgarian" }, { "ca", "Catalan" }, { "zh", "Chinese" }, { "cs", "Czech" },
        { "da", "Danish" }, { "nl", "Dutch" }, { "en", "English" }, { "et", "Estonian" },
        { "fo", "Faroese" }, { "fi", "Finnish" }, { "fr", "French" }, { "de", "German" },
        { "el", "Greek" }, { "he", "Hebrew" }, { "hu", "Hungarian" }, { "is", "Icelandic" },
        { "id", "Indonesian" }, { "it", "Italian" }, { "ja", "Japanese" }, { "ko", "Korean" },
        { "lv", "Latvian" }, { "lt", "Lithuanian" }, { "no", "Norwegian" }, { "pl", "Polish" },
        { "pt", "Portuguese" }, { "ro", "Romanian" }, { "ru", "Russian" }, { "hr", "SerboCroatian" },
        { "sk", "Slovak" }, { "sl", "Slovenian" }, { "es", "Spanish" }, { "sv", "Swedish" },
        { "th", "Thai" }, { "tr", "Turkish" }, { "uk", "Ukrainian" }, { "vi", "Vietnamese" },
        { "", "" }, { "", "" }, { "", "" }
    };

    struct PrefixRule
    {
        const char* prefix;
        SystemLanguage language;
    };

    // Tested in this order, after the first six and the Chinese rule. Serbian
    // maps to the combined Serbo-Croatian entry, whose own code is "hr".
    const char* const kLeadingPrefixes[] = { "af", "ar", "eu", "be", "bg", "ca" };
    // Position i here stands for language 7 + i, so an entry can't be added, dropped or moved
    // without shifting those after it. "en" is at 3 and gives 10; "sr" is at 24 and gives 31.
    const char* const kLaterPrefixes[] = {
        "cs", "da", "nl", "en", "et", "fo", "fi", "fr", "de", "el", "he", "hu", "is", "id", "it", "ja",
        "ko", "lv", "lt", "no", "pl", "pt", "ro", "ru", "sr", "sk", "sl", "es", "sv", "th", "tr", "uk", "vi" };

    bool StartsWith(const core::string& code, const char* prefix)
    {
        // The size test comes first so that an empty or one-letter code is turned away before its
        // characters are read.
        return code.size() >= 2 && code[0] == prefix[0] && code[1] == prefix[1];
    }
}

namespace systeminfo
{
    RuntimePlatform GetRuntimePlatform() { return kTelvoraTVPlayer; }

    const char* GetRuntimePlatformString(RuntimePlatform platform)
    {
        return platform == kTelvoraTVPlayer ? "TelvoraTVPlayer" : "Unknown";
    }

    const char* GetRuntimePlatformString() { return GetRuntimePlatformString(GetRuntimePlatform()); }

    bool IsPlatformStandalone(RuntimePlatform platform)
    {
        // Tests the platform passed in, not the running one; the TV player's own number gives
        // false.
        return platform == kOSXPlayer || platform == kWindowsPlayer || platform == kLinuxPlayer;
    }

    bool IsPlatformWebPlayer(RuntimePlatform platform)
    {
        return platform == kOSXWebPlayer || platform == kOSXDashboardPlayer || platform == kWindowsWebPlayer;
    }

    int GetOperatingSystemFamily()
    {
        // This platform's family is "other" (0), known without asking the system.
        static const int s_Family = 0;
        return s_Family;
    }

    bool IsHandheldPlatform() { return false; }
    // Follows the handheld answer, as vibration does, so changing IsHandheldPlatform changes all
    // three.
    bool SupportsLocationService() { return IsHandheldPlatform(); }
    bool SupportsVibration() { return IsHandheldPlatform(); }
    namespace
    {
        int (*s_AudioDeviceCount)() = nullptr;
    }
    // Counts anew on each call, so the answer can change as devices come and go. The null test
    // covers the time before a function is installed.
    bool SupportsAudio() { return s_AudioDeviceCount != nullptr && s_AudioDeviceCount() != 0; }
    void SetAudioDeviceCountFunction(int (*count)()) { s_AudioDeviceCount = count; }

    SystemLanguage ISOToSystemLanguage(const core::string& code)
    {
        // These six win over the Chinese rule: a code starting with "ca" is Catalan even if "zh"
        // appears later in it.
        for (size_t i = 0; i < sizeof(kLeadingPrefixes) / sizeof(kLeadingPrefixes[0]); i++)
            if (StartsWith(code, kLeadingPrefixes[i]))
                return static_cast<SystemLanguage>(i);
        // Looks for "zh" anywhere in the code, not just at its start, so "xx-zh" is Chinese too.
        // The script test below is case-sensitive: "zh-hans" gives 40, while "zh-Hans" falls
        // through to plain Chinese, 6.
        if (code.find("zh") != core::string::npos)
        {
            if (code.find("hans") != core::string::npos)
                return kSystemLanguageChineseSimplified;
            if (code.find("hant") != core::string::npos)
                return kSystemLanguageChineseTraditional;
            return kSystemLanguageChinese;
        }
        // The later list resumes right after Chinese, at 6 + 1 = 7, which is Czech.
        const int firstLater = kSystemLanguageChinese + 1;
        for (size_t i = 0; i < sizeof(kLaterPrefixes) / sizeof(kLaterPrefixes[0]); i++)
            if (StartsWith(code, kLaterPrefixes[i]))
                return static_cast<SystemLanguage>(firstLater + static_cast<int>(i));
        return kSystemLanguageUnknown;
    }

    const char* GetSystemLanguageCulture(int language)
    {
        // Takes a plain int and checks both ends, so -1 or 43 gives an empty string instead of a
        // read outside the table.
        return language >= 0 && language < kSystemLanguageCount ? kLanguages[language].culture : "";
    }

    const char* GetSystemLanguageString(int language)
    {
        return language >= 0 && language < kSystemLanguageCount ? kLanguages[language].name : "";
    }

    // The folders are set by the start-up and read by loading and download
    // threads (the bundle cache's index reader among them).
    core::string GetPersistentDataPath()
    {
        Folders& folders = GetFolders();
        Mutex::AutoLock lock(folders.mutex);
        // The returned copy is made before the lock is released, so the caller's string doesn't
        // depend on later changes.
        return folders.persistentDataPath;
    }

    core::string GetTemporaryCachePath()
    {
        Folders& folders = GetFolders();
        Mutex::AutoLock lock(folders.mutex);
        return folders.temporaryCachePath;
    }

    namespace
    {
        std::atomic<int> s_SystemLanguage(kSystemLanguageEnglish);
    }
    void StoreSystemLanguage(SystemLanguage language) { s_SystemLanguage.store(language); }
    SystemLanguage GetSystemLanguage() { return static_cast<SystemLanguage>(s_SystemLanguage.load()); }

    void SetPersistentDataPath(const core::string& path)
    {
        Folders& folders = GetFolders();
        Mutex::AutoLock lock(folders.mutex);
        folders.persistentDataPath = path;
        // Rewrites the cache path on each call, so a separate cache path has to be set after this
        // one or it is lost. An empty path clears both instead of leaving a bare "temp".
        folders.temporaryCachePath = path.empty() ? core::string() : AppendPathName(path, "temp");
    }

    void SetTemporaryCachePath(const core::string& path)
    {
        Folders& folders = GetFolders();
        Mutex::AutoLock lock(folders.mutex);
        folders.temporaryCachePath = path;
    }
}
