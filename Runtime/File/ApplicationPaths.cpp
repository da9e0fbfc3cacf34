#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

core::string GetAppDataPath()
{
    return AppendPathName(GetApplicationPath(), "resources/Data");
}

core::string GetStreamingAssetsPath()
{
    return AppendPathName(GetAppDataPath(), "Raw");
}

// The candidates for the application-specific part of the folder, tried in
// turn (the first that exists wins). This player names its application by
// none of them, so all four are empty and the folder itself is used.
static core::string MakeApplicationSpecific(const core::string& folder)
{
    if (folder.empty())
        return core::string();
    const core::string candidates[4];
    for (const core::string& candidate : candidates)
    {
        core::string path = AppendPathName(folder, candidate);
        if (IsDirectoryCreated(path))
            return path;
    }
    core::string path = AppendPathName(folder, candidates[0]);
    if (!CreateDirectoryRecursive(path))
        return core::string();
    return path;
}

core::string GetPersistentDataPathApplicationSpecific()
{
    return MakeApplicationSpecific(systeminfo::GetPersistentDataPath());
}

core::string GetTemporaryCachePathApplicationSpecific()
{
    return MakeApplicationSpecific(systeminfo::GetTemporaryCachePath());
}

core::string GetDefaultApplicationIdentifierForCache()
{
    return "Shared";
}
