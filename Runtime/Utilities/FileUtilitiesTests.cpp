/*
 * Runs the file helpers against real files in a temporary folder, covering creation, moves,
 * deletion, links, dates, relative paths and random temporary names. Steps within a test build on
 * one another: an entry made or left by one check is often the starting point of the next, so
 * their order matters. Setup that later checks depend on mostly uses ASSERT, which ends the test
 * at once. Two tests change process-wide state: one sets the current folder, and the last one
 * swaps the random source and has to put it back itself.
 */
#include <gtest/gtest.h>
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/File/File.h"

#include <cstdlib>
#include <ctime>
#include <set>
#include <unistd.h>

namespace
{
    // A fresh folder per test, removed afterwards.
    class FileUtilitiesFixture : public TemporaryFolderTest
    {
    protected:
        void TearDown() override
        {
            File::CleanupClass();
            TemporaryFolderTest::TearDown();
        }
    };
}

TEST_F(FileUtilitiesFixture, CreateDirectoryRecursiveMakesParentsAndRefusesFiles)
{
    // An empty path names nothing to create and counts as success.
    EXPECT_TRUE(CreateDirectoryRecursive(""));
    EXPECT_TRUE(CreateDirectoryRecursive(Path("a/b/c")));
    EXPECT_TRUE(IsDirectoryCreated(Path("a/b/c")));
    EXPECT_TRUE(CreateDirectoryRecursive(Path("a/b/c")));   // existing folder

    ASSERT_TRUE(CreateAsFileIfNotExists(Path("file")));
    // A file in the way fails the call, whether it is the last part of the path or one of its
    // parents.
    EXPECT_FALSE(CreateDirectoryRecursive(Path("file")));
    EXPECT_FALSE(CreateDirectoryRecursive(Path("file/below")));
}

TEST_F(FileUtilitiesFixture, CreateIfNotExistsAnswersForExistingKind)
{
    EXPECT_TRUE(CreateAsFileIfNotExists(Path("f")));
    // The second call finds the file made by the first and still answers true, so callers may
    // repeat it.
    EXPECT_TRUE(CreateAsFileIfNotExists(Path("f")));
    // An entry of the wrong kind gives false: f is a file and cannot stand in for a folder, just
    // as the folder d below cannot stand in for a file.
    EXPECT_FALSE(CreateAsDirectoryIfNotExists(Path("f"), false));
    EXPECT_TRUE(CreateAsDirectoryIfNotExists(Path("d"), false));
    EXPECT_FALSE(CreateAsFileIfNotExists(Path("d")));
    // Folder x does not exist yet, so y can only be made once the recursive flag allows x to be
    // made first.
    EXPECT_FALSE(CreateAsDirectoryIfNotExists(Path("x/y"), false));
    EXPECT_TRUE(CreateAsDirectoryIfNotExists(Path("x/y"), true));

    // Only the parent x/y has to exist; z itself was never made.
    EXPECT_TRUE(IsParentDirectoryCreated(Path("x/y/z")));
    EXPECT_FALSE(IsParentDirectoryCreated(Path("q/z")));
    EXPECT_TRUE(IsParentDirectoryCreated("nameonly"));

    // False covers both "nothing there" and "could not delete", so it does not prove that an entry
    // remains.
    EXPECT_FALSE(DeleteFileOrDirectoryIfExists(Path("missing"), false));
    EXPECT_FALSE(DeleteFileOrDirectoryIfExists(Path("x"), false));   // not empty
    EXPECT_TRUE(DeleteFileOrDirectoryIfExists(Path("x"), true));
    EXPECT_FALSE(FileSystemEntry(Path("x")).Exists());
}

TEST_F(FileUtilitiesFixture, MoveFileOrDirectory)
{
    ASSERT_TRUE(CreateAsFileIfNotExists(Path("src")));
    // A refused move must leave the source where it was, because the successful move further down
    // still needs src.
    EXPECT_FALSE(MoveFileOrDirectory(Path("src"), Path("nofolder/dst")));
    ASSERT_TRUE(CreateDirectoryRecursive(Path("folder")));
    // An existing folder is not taken as a place to move into; the caller has to spell out the new
    // name, as the next line does.
    EXPECT_FALSE(MoveFileOrDirectory(Path("src"), Path("folder")));   // destination folder exists
    EXPECT_TRUE(MoveFileOrDirectory(Path("src"), Path("folder/dst")));
    EXPECT_TRUE(IsFileCreated(Path("folder/dst")));
    EXPECT_FALSE(IsFileCreated(Path("src")));

    // A folder renamed only in letter case is its own destination.
    EXPECT_TRUE(MoveFileOrDirectory(Path("folder"), Path("FOLDER")));
    EXPECT_TRUE(IsDirectoryCreated(Path("FOLDER")));
    EXPECT_FALSE(MoveFileOrDirectory(Path("gone"), Path("there")));
}

TEST_F(FileUtilitiesFixture, SymlinksAndModificationDate)
{
    ASSERT_TRUE(CreateAsFileIfNotExists(Path("target")));
    // The helpers have no call that makes a link, so the POSIX function does it; 0 is its success
    // value.
    ASSERT_EQ(0, symlink(Path("target").c_str(), Path("link").c_str()));
    EXPECT_TRUE(IsSymlink(Path("link")));
    EXPECT_FALSE(IsSymlink(Path("target")));
    EXPECT_EQ(Path("target"), ResolveSymlinks(Path("link")));
    // A plain file resolves to itself, and an empty path stays empty.
    EXPECT_EQ(Path("target"), ResolveSymlinks(Path("target")));
    EXPECT_EQ("", ResolveSymlinks(""));

    // Between two readings of the system clock, however long the calls take.
    // The file system stamps from the coarse clock or, when the time is
    // watched, from the fine one, which runs up to a tick ahead of the coarse
    // clock that time() reads: the bounds are the coarse clock before and the
    // fine one after.
    const auto secondsOf = [](clockid_t clock) {
        timespec now = {};
        clock_gettime(clock, &now);
        return now.tv_sec;
    };
    const time_t before = secondsOf(CLOCK_REALTIME_COARSE);
    EXPECT_TRUE(SetContentModificationDateToCurrentTime(Path("target")));
    const time_t after = secondsOf(CLOCK_REALTIME);
    const uint64_t modified = GetContentModificationDate(Path("target")).GetSecondsSinceEpoch();
    // Both bounds are cut to whole seconds, so all three values may be equal; that is why the
    // checks allow equality.
    EXPECT_LE(static_cast<uint64_t>(before), modified);
    EXPECT_LE(modified, static_cast<uint64_t>(after));
    // A missing file reads as the default DateTime, and asking to stamp it answers false.
    EXPECT_EQ(DateTime(), GetContentModificationDate(Path("missing")));
    EXPECT_FALSE(SetContentModificationDateToCurrentTime(Path("missing")));
}

TEST_F(FileUtilitiesFixture, ProjectRelativePathFollowsTheCurrentFolder)
{
    File::SetCurrentDirectory(m_Root);
    EXPECT_EQ("Assets/X.png", GetProjectRelativePath(m_Root + "/Assets/X.png"));
    // Upper-casing only the root shows that the folder prefix is matched without regard to letter
    // case.
    core::string upper = m_Root;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ("Assets/X.png", GetProjectRelativePath(upper + "/Assets/X.png"));
    EXPECT_EQ("", GetProjectRelativePath("/elsewhere/Assets"));
    // This path begins with the same characters as the root but names a sibling, so a match has to
    // end at a folder boundary.
    EXPECT_EQ("", GetProjectRelativePath(m_Root + "suffix/a"));

    // Relative paths resolve against the file system's current folder.
    EXPECT_TRUE(CreateAsFileIfNotExists("relative"));
    EXPECT_TRUE(IsFileCreated(Path("relative")));
}

TEST_F(FileUtilitiesFixture, UniqueTempNamesAndFolders)
{
    core::string prefix = Path("tmp-");
    core::string first = GetUniqueTempPath(prefix);
    core::string second = GetUniqueTempPath(prefix);
    EXPECT_NE(first, second);
    // The 32 digits of the GUID follow the prefix directly, with no separator or extension.
    ASSERT_EQ(prefix.size() + 32, first.size());
    EXPECT_EQ(0u, first.find(prefix));
    // Only a name is handed out; nothing is created under it.
    EXPECT_FALSE(FileSystemEntry(first).Exists());
    EXPECT_EQ(0u, GetUniqueTempPathInProject().find("Temp/KorviTempFile-"));

    core::string folder = CreateUniqueTempDirectory(prefix, 3);
    // The checks below need a real folder, so an empty answer ends the test here.
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(IsDirectoryCreated(folder));
    EXPECT_TRUE(IsDirectoryWritable(folder));
    std::set<core::string> left;
    GetFolderContentsAtPath(folder, kEnumerateAll, left);
    EXPECT_TRUE(left.empty());   // the probe file is gone again

    // Each attempt whose folder cannot be made is logged and retried.
    testing::internal::CaptureStdout();
    // The parent folder is missing, so both attempts must fail. The messages go to standard
    // output, which is why it is captured first.
    EXPECT_EQ("", CreateUniqueTempDirectory(Path("missing/tmp-"), 2));
    std::string log = testing::internal::GetCapturedStdout();
    size_t first_log = log.find("Failed to create temporary cache directory '");
    ASSERT_NE(core::string::npos, first_log);
    // Searching from one past the first hit finds only a second message, which proves the second
    // attempt took place.
    EXPECT_NE(std::string::npos, log.find("Failed to create temporary cache directory '", first_log + 1));
    EXPECT_FALSE(IsDirectoryWritable(Path("missing")));
}

namespace
{
    // Matches the RandomBytesSource signature and leaves the buffer untouched, as a source without
    // any random bytes would.
    bool FailingRandomSource(void*, size_t) { return false; }
}

TEST_F(FileUtilitiesFixture, TempNamesFailWithoutRandomIdentifiers)
{
    // The replacement applies to the whole process until null is stored again. The checks in
    // between use EXPECT, since a failing ASSERT would return early and leave later tests without
    // random identifiers.
    KorviGUIDInternal::SetRandomBytesSource(FailingRandomSource);
    testing::internal::CaptureStdout();
    EXPECT_EQ("", GetUniqueTempPath(Path("tmp-")));
    EXPECT_EQ("", CreateUniqueTempDirectory(Path("tmp-"), 3));
    // The folder itself is fine, but the probe file needs a random name, so the answer is false
    // until the source is restored; the last check then gets true for the same folder.
    EXPECT_FALSE(IsDirectoryWritable(m_Root));
    testing::internal::GetCapturedStdout();
    KorviGUIDInternal::SetRandomBytesSource(nullptr);
    EXPECT_TRUE(IsDirectoryWritable(m_Root));
}
