/*
 * Answers the engine's device questions from Linux system calls and from text files below a
 * replaceable root. The /proc readers share one path: a file is read line by line, each line is
 * split at its colon, and a visitor either counts keys or picks out one value. Failed reads give 0
 * or an empty string, except that the memory size falls back to a fixed default. The root, the
 * processor override and the identifier source are process-wide settings that the queries look up
 * on each call.
 */
#include "PlatformDependent/LYRPlayer/LYRSystemInfoLinux.h"
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <cstdlib>
#include <fstream>
#include "Runtime/Misc/SystemInfo.h"

namespace
{
    LYRSystemInfo::DeviceUniqueIdentifierSource s_DeviceUniqueIdentifierSource = nullptr;
    std::string s_SystemRoot;
    int s_ProcessorCountOverride = 0;

    const int kSystemInfoMiB = 1024 * 1024;
    const int kDefaultPhysicalMemoryMB = 1024;

    std::string SystemInfoPath(const char* path) { return s_SystemRoot + path; }

    // Calls visit(key, value) for every "key: value" line of the file; false
    // when the file cannot be read.
    template<typename Visit>
    bool ForEachSystemKeyValue(const char* path, Visit visit)
    {
        std::ifstream file(SystemInfoPath(path));
        if (!file)
            return false;
        std::string line, key, value;
        // Lines without a colon are skipped before visit is called; visit returns false to stop
        // reading early.
        while (std::getline(file, line))
            if (LYRSystemInfo::ParseKeyValueLine(line, key, value) && !visit(key, value))
                break;
        return true;
    }

    // The first match wins, so with several processors listed the first one's entry is returned. A
    // missing file and a missing key both give an empty string.
    std::string FindSystemValue(const char* path, const char* wanted)
    {
        std::string found;
        ForEachSystemKeyValue(path, [&](const std::string& key, const std::string& value) {
            if (key != wanted)
                return true;
            found = value;
            return false;
        });
        return found;
    }

    std::string TrimSystemValue(const std::string& text)
    {
        const size_t first = text.find_first_not_of(" \t");
        // Blank text has no first character to keep, and npos must not reach substr.
        if (first == std::string::npos)
            return std::string();
        const size_t last = text.find_last_not_of(" \t");
        return text.substr(first, last - first + 1);
    }
}

namespace LYRSystemInfo
{
    void SetSystemRoot(const std::string& root) { s_SystemRoot = root; }

    bool ParseKeyValueLine(const std::string& line, std::string& key, std::string& value)
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        key = TrimSystemValue(line.substr(0, colon));
        // Later colons stay in the value: "a: b:c" gives "b:c". With the colon at the end, substr
        // starts at the line's size, which is allowed and gives an empty value.
        value = TrimSystemValue(line.substr(colon + 1));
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
        // The version field is the kernel's build string, not its release number.
        return core::string(name.version);
    }

    int GetPhysicalMemoryMB()
    {
        struct sysinfo info;
        if (sysinfo(&info) != 0)
            return kDefaultPhysicalMemoryMB;
        // totalram counts units of mem_unit bytes. Widening first keeps the product from
        // overflowing where long has 32 bits; the shift by 20 turns bytes into MiB.
        return static_cast<int>((static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20);
    }

    int GetExecutableSizeMB()
    {
        struct stat status;
        // stat follows the link, so the size is that of the executable itself.
        if (stat(SystemInfoPath("/proc/self/exe").c_str(), &status) != 0)
            return 0;
        return static_cast<int>(status.st_size / kSystemInfoMiB);
    }

    int GetUsedVirtualMemoryMB()
    {
        // "VmSize:  123456 kB": the unit is cut off before the number is read.
        std::string value = FindSystemValue("/proc/self/status", "VmSize");
        // Three characters is the length of " kB": "204800 kB" becomes 204800 and gives 200, while
        // a value no longer than the unit gives 0.
        if (value.size() <= 3)
            return 0;
        value.resize(value.size() - 3);
        return static_cast<int>(strtol(value.c_str(), nullptr, 10) / 1024);
    }

    int GetProcessorCount()
    {
        // Zero or a negative number means no override.
        if (s_ProcessorCountOverride > 0)
            return s_ProcessorCountOverride;
        return GetPhysicalProcessorCount();
    }

    int GetPhysicalProcessorCount()
    {
        int count = 0;
        ForEachSystemKeyValue("/proc/cpuinfo", [&](const std::string& key, const std::string&) {
            // Counts one per "processor" line; without the file the count stays 0.
            if (key == "processor")
                count++;
            return true;
        });
        return count;
    }

    void SetProcessorCountOverride(int count) { s_ProcessorCountOverride = count; }

    core::string GetProcessorType() { return core::string(FindSystemValue("/proc/cpuinfo", "model name").c_str()); }

    int GetProcessorFrequencyMHz()
    {
        std::ifstream file(SystemInfoPath("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
        std::string line;
        if (!file || !std::getline(file, line) || line.empty())
            return 0;
        // The file holds kHz: 1300000 becomes 1300 MHz.
        return static_cast<int>(strtol(line.c_str(), nullptr, 10) / 1000);
    }

    core::string GetDeviceName() { return "LYR"; }
    core::string GetDeviceSystemName() { return "LYR"; }
    core::string GetDeviceModel() { return "STANDARD_14"; }
    core::string GetDeviceSystemVersion() { return core::string(); }
    core::string GetDeviceUniqueIdentifier()
    {
        return s_DeviceUniqueIdentifierSource != nullptr ? s_DeviceUniqueIdentifierSource() : core::string();
    }
    // Every set the player runs on has the remote's motion sensor.
    bool SupportsAccelerometer() { return true; }
}

void LYRSystemInfo::SetDeviceUniqueIdentifierSource(DeviceUniqueIdentifierSource source)
{
    s_DeviceUniqueIdentifierSource = source;
}
