#include "Runtime/Misc/SystemInfo.h"
#include <sys/utsname.h>
#include <thread>
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    core::string s_PersistentDataPath;
    core::string s_TemporaryCachePath;

    // Engine strings go with the run time, before the memory manager does.
    void ReleasePaths(void*)
    {
        s_PersistentDataPath.clear();
        s_TemporaryCachePath.clear();
    }
    RegisterRuntimeInitializeAndCleanup s_SystemInfoCleanup(nullptr, ReleasePaths, 0);
}

namespace systeminfo
{
    core::string GetPersistentDataPath() { return s_PersistentDataPath; }
    core::string GetTemporaryCachePath() { return s_TemporaryCachePath; }

    void SetPersistentDataPath(const core::string& path)
    {
        s_PersistentDataPath = path;
        s_TemporaryCachePath = path.empty() ? core::string() : AppendPathName(path, "cache");
    }

    void SetTemporaryCachePath(const core::string& path)
    {
        s_TemporaryCachePath = path;
    }

    core::string GetOperatingSystem()
    {
        struct utsname name;
        if (uname(&name) != 0)
            return core::string();
        return core::string(name.version);
    }

    static int s_ProcessorCountOverride = 0;

    int GetProcessorCount()
    {
        if (s_ProcessorCountOverride > 0)
            return s_ProcessorCountOverride;
        const unsigned count = std::thread::hardware_concurrency();
        return count == 0 ? 1 : static_cast<int>(count);
    }

    void SetProcessorCountOverride(int count)
    {
        s_ProcessorCountOverride = count;
    }
}
