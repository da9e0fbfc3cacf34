#include "PlatformDependent/LYRPlayer/LYRSystemInfo.h"
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include "External/Zorbex/Zorbex.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    core::string* s_AppStoragePath = nullptr;
    std::string s_SystemRoot;
    SystemLanguage s_SystemLanguage = kSystemLanguageEnglish;
    int s_ProcessorCountOverride = 0;

    const int kMiB = 1024 * 1024;
    const int kDefaultPhysicalMemoryMB = 1024;

    void ReleaseStoragePath(void*)
    {
        delete s_AppStoragePath;
        s_AppStoragePath = nullptr;
    }
    RegisterRuntimeInitializeAndCleanup s_LYRSystemInfoCleanup(nullptr, ReleaseStoragePath, 0);

    std::string SystemPath(const char* path) { return s_SystemRoot + path; }

    // Calls visit(key, value) for every "key: value" line of the file; false
    // when the file cannot be read.
    template<typename Visit>
    bool ForEachKeyValue(const char* path, Visit visit)
    {
        std::ifstream file(SystemPath(path));
        if (!file)
            return false;
        std::string line, key, value;
        while (std::getline(file, line))
            if (LYRSystemInfo::ParseKeyValueLine(line, key, value) && !visit(key, value))
                break;
        return true;
    }

    std::string FindValue(const char* path, const char* wanted)
    {
        std::string found;
        ForEachKeyValue(path, [&](const std::string& key, const std::string& value) {
            if (key != wanted)
                return true;
            found = value;
            return false;
        });
        return found;
    }

    std::string Trim(const std::string& text)
    {
        const size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos)
            return std::string();
        const size_t last = text.find_last_not_of(" \t");
        return text.substr(first, last - first + 1);
    }
}

namespace LYRSystemInfo
{
    void SetPersistentDataPath(const core::string& path)
    {
        if (s_AppStoragePath == nullptr)
            s_AppStoragePath = new core::string();
        *s_AppStoragePath = path;
    }

    const core::string& GetAppStoragePath()
    {
        static const core::string kEmpty;
        return s_AppStoragePath != nullptr ? *s_AppStoragePath : kEmpty;
    }

    core::string ComposePersistentDataPath(const core::string& productName)
    {
        const core::string& storage = GetAppStoragePath();
        if (storage.empty())
            return core::string();
        return AppendPathName(AppendPathName(storage, "_persist"), productName);
    }

    void ApplyPersistentDataPath()
    {
        const PlayerSettings* settings = GetPlayerSettingsPtr();
        systeminfo::SetPersistentDataPath(ComposePersistentDataPath(settings != nullptr ? settings->productName : core::string()));
    }

    void SetSystemLanguage(int language)
    {
        if (language < 0 || language >= kSystemLanguageCount)
        {
            printf_console("ERROR: Selected language was not found.\n");
            return;
        }
        s_SystemLanguage = static_cast<SystemLanguage>(language);
    }

    void SetSystemRoot(const std::string& root) { s_SystemRoot = root; }

    bool ParseKeyValueLine(const std::string& line, std::string& key, std::string& value)
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        key = Trim(line.substr(0, colon));
        value = Trim(line.substr(colon + 1));
        return true;
    }
}

namespace systeminfo
{
    core::string GetOperatingSystem()
    {
        struct utsname name;
        if (uname(&name) != 0)
            return core::string();
        return core::string(name.version);
    }

    int GetPhysicalMemoryMB()
    {
        struct sysinfo info;
        if (sysinfo(&info) != 0)
            return kDefaultPhysicalMemoryMB;
        return static_cast<int>((static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20);
    }

    int GetExecutableSizeMB()
    {
        struct stat status;
        if (stat(SystemPath("/proc/self/exe").c_str(), &status) != 0)
            return 0;
        return static_cast<int>(status.st_size / kMiB);
    }

    int GetUsedVirtualMemoryMB()
    {
        // "VmSize:  123456 kB": the unit is cut off before the number is read.
        std::string value = FindValue("/proc/self/status", "VmSize");
        if (value.size() <= 3)
            return 0;
        value.resize(value.size() - 3);
        return static_cast<int>(strtol(value.c_str(), nullptr, 10) / 1024);
    }

    int GetProcessorCount()
    {
        if (s_ProcessorCountOverride > 0)
            return s_ProcessorCountOverride;
        return GetPhysicalProcessorCount();
    }

    int GetPhysicalProcessorCount()
    {
        int count = 0;
        ForEachKeyValue("/proc/cpuinfo", [&](const std::string& key, const std::string&) {
            if (key == "processor")
                count++;
            return true;
        });
        return count;
    }

    void SetProcessorCountOverride(int count) { s_ProcessorCountOverride = count; }

    core::string GetProcessorType() { return core::string(FindValue("/proc/cpuinfo", "model name").c_str()); }

    int GetProcessorFrequencyMHz()
    {
        std::ifstream file(SystemPath("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
        std::string line;
        if (!file || !std::getline(file, line) || line.empty())
            return 0;
        return static_cast<int>(strtol(line.c_str(), nullptr, 10) / 1000);
    }

    core::string GetDeviceName() { return "LYR"; }
    core::string GetDeviceSystemName() { return "LYR"; }
    core::string GetDeviceModel() { return "STANDARD_14"; }
    core::string GetDeviceSystemVersion() { return core::string(); }

    core::string GetDeviceUniqueIdentifier()
    {
        ZorbexOpenAPI::IZXOpenAPI* api = ZorbexOpenAPI::IZXOpenAPI::GetInstance();
        const char* id = api != nullptr ? api->GetDUid() : nullptr;
        return id != nullptr ? core::string(id) : core::string();
    }

    bool SupportsAccelerometer() { return true; }
    SystemLanguage GetSystemLanguage() { return s_SystemLanguage; }
}
