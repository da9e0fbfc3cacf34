#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
    core::string s_PersistentDataPath;
    core::string s_TemporaryCachePath;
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
}
