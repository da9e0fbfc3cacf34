#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

std::string GetAppDataPath()
{
    return AppendPathName(GetApplicationPath(), "resources/Data");
}

std::string GetStreamingAssetsPath()
{
    return AppendPathName(GetAppDataPath(), "Raw");
}

// The candidates for the application-specific part of the folder, tried in
// turn (the first that exists wins). This player names its application by
// none of them, so all four are empty and the folder itself is used.
static std::string MakeApplicationSpecific(const std::string& folder)
{
    if (folder.empty())
        return std::string();
    const std::string candidates[4];
    for (const std::string& candidate : candidates)
    {
        std::string path = AppendPathName(folder, candidate);
        if (IsDirectoryCreated(path))
            return path;
    }
    std::string path = AppendPathName(folder, candidates[0]);
    if (!CreateDirectoryRecursive(path))
        return std::string();
    return path;
}

std::string GetPersistentDataPathApplicationSpecific()
{
    return MakeApplicationSpecific(systeminfo::GetPersistentDataPath());
}

std::string GetTemporaryCachePathApplicationSpecific()
{
    return MakeApplicationSpecific(systeminfo::GetTemporaryCachePath());
}

std::string GetDefaultApplicationIdentifierForCache()
{
    return "Shared";
}
