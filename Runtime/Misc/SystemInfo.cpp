#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/PathNameUtility.h"

namespace
{
    std::string s_PersistentDataPath;
    std::string s_TemporaryCachePath;
}

namespace systeminfo
{
    std::string GetPersistentDataPath() { return s_PersistentDataPath; }
    std::string GetTemporaryCachePath() { return s_TemporaryCachePath; }

    void SetPersistentDataPath(const std::string& path)
    {
        s_PersistentDataPath = path;
        s_TemporaryCachePath = path.empty() ? std::string() : AppendPathName(path, "cache");
    }

    void SetTemporaryCachePath(const std::string& path)
    {
        s_TemporaryCachePath = path;
    }
}
