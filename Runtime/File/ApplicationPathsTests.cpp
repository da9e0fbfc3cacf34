/*
 * Checks that the data folders are joined from the application path, and that the platform folders
 * are created on request. The paths are process-wide state, so the tests restore or clear what
 * they set.
 */
#include <gtest/gtest.h>
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

#include <cstdlib>

TEST(ApplicationPaths, DataAndStreamingAssetsFollowTheApplicationPath)
{
    core::string saved = GetApplicationPath();
    // The trailing slash must not be doubled: this and "/opt/game" below give the same joined
    // path.
    SetApplicationPath("/opt/game/");
    EXPECT_EQ("/opt/game/resources/Data", GetAppDataPath());
    EXPECT_EQ("/opt/game/resources/Data/Raw", GetStreamingAssetsPath());
    SetApplicationPath("/opt/game");
    EXPECT_EQ("/opt/game/resources/Data/Raw", GetStreamingAssetsPath());
    // An empty application path gives a relative result, with no leading slash.
    SetApplicationPath("");
    EXPECT_EQ("resources/Data/Raw", GetStreamingAssetsPath());
    SetApplicationPath(saved);
    EXPECT_EQ("Shared", GetDefaultApplicationIdentifierForCache());
}

TEST(ApplicationPaths, PlatformFoldersAreCreatedWhenMissing)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/korvi-apppaths-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    core::string root = pattern;

    systeminfo::SetPersistentDataPath("");
    EXPECT_EQ("", GetPersistentDataPathApplicationSpecific());
    EXPECT_EQ("", GetTemporaryCachePathApplicationSpecific());

    // Setting the persistent folder also moves the temporary one to its "temp" subfolder. Neither
    // "persistent" nor "deep" exists yet, so creation must be recursive.
    systeminfo::SetPersistentDataPath(root + "/persistent/deep");
    EXPECT_EQ(root + "/persistent/deep/temp", systeminfo::GetTemporaryCachePath());
    EXPECT_EQ(root + "/persistent/deep", GetPersistentDataPathApplicationSpecific());
    EXPECT_TRUE(IsDirectoryCreated(root + "/persistent/deep"));
    EXPECT_EQ(root + "/persistent/deep/temp", GetTemporaryCachePathApplicationSpecific());
    EXPECT_TRUE(IsDirectoryCreated(root + "/persistent/deep/temp"));

    // A folder that cannot be made gives an empty path.
    ASSERT_TRUE(CreateAsFileIfNotExists(root + "/file"));
    // The parent is a regular file, so no directory can be created below it.
    systeminfo::SetTemporaryCachePath(root + "/file/cache");
    EXPECT_EQ("", GetTemporaryCachePathApplicationSpecific());

    systeminfo::SetPersistentDataPath("");
    FileSystemEntry(root).Delete(true);
}
