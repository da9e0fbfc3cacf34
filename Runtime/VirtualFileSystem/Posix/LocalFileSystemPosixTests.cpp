// The local disk handler on a fresh folder per test: the errno table, the
// open modes, reads at the end, creation that never empties a file,
// non-blocking locks, deletion that does not follow links, home and
// current-directory paths, enumeration order and link cycles, and a sparse
// file larger than 4 GiB read and written at its end.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "Runtime/File/File.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/Posix/LocalFileSystemPosix.h"
#include "Testing/ScopedEnvironment.h"

namespace
{
    // Write, Read and Entry pass their name through Path, so a test can speak of "rw" or
    // "outside/keep" while the code under test gets the path inside the test's own folder.
    class LocalFileSystemPosixFixture : public TemporaryFolderTest
    {
    protected:
        // A failed ASSERT_TRUE in here leaves only this helper; the test that called it is marked
        // failed but runs on with the file unwritten.
        void Write(const char* relative, const std::string& text)
        {
            ASSERT_TRUE(WriteBytesToFile(text.data(), text.size(), Path(relative)));
        }
        // Gives "<missing>" when the read fails, so that a file that is absent and one that is
        // empty compare differently. Tests that expect "" therefore prove that the file exists
        // too.
        std::string Read(const char* relative)
        {
            core::string text;
            return ReadStringFromFile(&text, Path(relative)) ? ToStd(text) : "<missing>";
        }
        // Builds a new entry at each call. Two calls with one name give two separate entries,
        // which the lock test needs for its rivals.
        FileSystemEntry Entry(const char* relative) { return FileSystemEntry(Path(relative)); }
    };
}

TEST(LocalFileSystemPosix, ErrnoTranslation)
{
    // EPERM and EACCES share one code, ENOENT and EXDEV have their own, and the remaining errors
    // all fall to unknown. A newly mapped errno needs its row changed here.
    const struct { int error; FileSystemError code; } cases[] = {
        {0, kFileSystemErrorNone}, {EPERM, kFileSystemErrorAccessDenied}, {EACCES, kFileSystemErrorAccessDenied},
        {ENOENT, kFileSystemErrorNotFound}, {EXDEV, kFileSystemErrorCrossDevice}, {ESRCH, kFileSystemErrorUnknown},
        {ENOMEM, kFileSystemErrorUnknown}, {EFAULT, kFileSystemErrorUnknown}, {EISDIR, kFileSystemErrorUnknown},
        {ENODEV, kFileSystemErrorUnknown}, {ENAMETOOLONG, kFileSystemErrorUnknown}, {200, kFileSystemErrorUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, ConvertErrnoToFileSystemError(c.error)) << c.error;
}

TEST_F(LocalFileSystemPosixFixture, OpenModes)
{
    // One accessor serves all the modes, so each successful open is closed before the next, and
    // the failed open at the start must leave it fit for use.
    FileAccessor accessor;
    EXPECT_FALSE(accessor.Open(Entry("missing"), kReadPermission));
    EXPECT_EQ(kFileSystemErrorNotFound, accessor.LastError());

    // Read-write creates a missing file and keeps an existing one's bytes.
    EXPECT_TRUE(accessor.Open(Entry("rw"), kReadWritePermission));
    // Closing without a write shows that the open itself created the file: Read then gives "" and
    // not "<missing>".
    EXPECT_TRUE(accessor.Close());
    EXPECT_EQ("", Read("rw"));
    Write("rw", "abc");
    ASSERT_TRUE(accessor.Open(Entry("rw"), kReadWritePermission));
    uint64_t count = 0;
    // The arguments are offset, size, bytes, count. One byte at offset 1 turns "abc" into "aXc";
    // had the open emptied the file, the "a" and "c" would be gone.
    EXPECT_TRUE(accessor.Write(1, 1, "X", &count));
    EXPECT_TRUE(accessor.Close());
    EXPECT_EQ("aXc", Read("rw"));

    // Append starts at the old end.
    ASSERT_TRUE(accessor.Open(Entry("rw"), kAppendPermission));
    // "aXc" is 3 bytes long, so the position is 3 before anything is written, and the sequential
    // write of 2 bytes makes the file 5 long.
    EXPECT_EQ(3u, accessor.Position());
    EXPECT_TRUE(accessor.Write(2, "de", &count));
    EXPECT_TRUE(accessor.Close());
    EXPECT_EQ("aXcde", Read("rw"));

    // Write empties.
    ASSERT_TRUE(accessor.Open(Entry("rw"), kWritePermission));
    // Nothing is written between open and close, so the empty file below is the work of the open
    // alone.
    EXPECT_TRUE(accessor.Close());
    EXPECT_EQ("", Read("rw"));

    // An open with this value must fail before it touches the disk; the check after it would find
    // a file created on the way to the failure.
    EXPECT_FALSE(accessor.Open(Entry("bad"), 7));
    EXPECT_FALSE(Entry("bad").Exists());
}

// Replacing through the open descriptor gives the bytes a positioned write
// and a cut to length give, for files that grow, shrink, stay or empty;
// the position stays and the open file's size is the path's.
TEST_F(LocalFileSystemPosixFixture, ReplacingContentsMatchesAWriteAndACut)
{
    // The shrinking row is the one that needs the cut: "a longer old text" has 17 bytes and
    // "short" 5, so 12 old bytes would stay behind without it. The rows with "" cover a write of
    // no bytes, where the pointer is still valid.
    const struct { const char* before; const char* after; } cases[] = {
        {"", "new"}, {"old", ""}, {"a longer old text", "short"}, {"short", "a longer new text"}, {"same", "SAME"}, {"", ""},
    };
    for (const auto& c : cases)
    {
        // Both files get the same start in each round. "fast" is replaced in one call, and "slow"
        // goes through the two steps whose result is the measure.
        Write("fast", c.before);
        Write("slow", c.before);
        FileAccessor fast, slow;
        ASSERT_TRUE(fast.Open(Entry("fast"), kReadWritePermission));
        ASSERT_TRUE(slow.Open(Entry("slow"), kReadWritePermission));
        EXPECT_EQ(strlen(c.before), fast.OpenFileSize()) << c.before;
        uint64_t count = 0;
        const uint64_t size = strlen(c.after);
        EXPECT_TRUE(fast.ReplaceContents(size, c.after, &count)) << c.after;
        EXPECT_EQ(size, count);
        EXPECT_EQ(0u, fast.Position()) << "the position stays";
        // The write comes first and the cut second. When the new text is longer the write has
        // already grown the file and SetLength changes nothing; when it is shorter SetLength drops
        // the old tail.
        ASSERT_TRUE(slow.Write(0, size, c.after, &count));
        ASSERT_TRUE(slow.SetLength(size));
        // Sizes are compared while both files are still open, so they show the replacement itself
        // and not something done on closing.
        EXPECT_EQ(size, fast.OpenFileSize());
        EXPECT_EQ(slow.Size(), fast.Size());
        EXPECT_TRUE(fast.Close());
        EXPECT_TRUE(slow.Close());
        EXPECT_EQ(Read("slow"), Read("fast")) << c.before << " -> " << c.after;
    }
}

// The open file is the one replaced and measured, even when its path has
// come to name another file meanwhile; a file open for reading is refused
// and left as it was.
TEST_F(LocalFileSystemPosixFixture, ReplacingContentsActsOnTheOpenFileNotItsPath)
{
    Write("open", "the open file's old text");
    FileAccessor accessor;
    ASSERT_TRUE(accessor.Open(Entry("open"), kReadWritePermission));
    // On POSIX a rename changes the name only; the descriptor goes on referring to the same file,
    // now called "moved". The write after it then makes a second file under the old name.
    ASSERT_EQ(0, rename(Path("open").c_str(), Path("moved").c_str()));
    Write("open", "another file now at the path");
    uint64_t count = 0;
    EXPECT_TRUE(accessor.ReplaceContents(3, "new", &count));
    // The file now at the path is 28 bytes long, so a size looked up by path would give 28 here
    // and not 3.
    EXPECT_EQ(3u, accessor.OpenFileSize());
    EXPECT_TRUE(accessor.Close());
    EXPECT_EQ("new", Read("moved"));
    EXPECT_EQ("another file now at the path", Read("open"));

    // This opens the second file, the one written after the rename. The replacement has to be
    // refused before any cut, or the text compared below would already be lost.
    ASSERT_TRUE(accessor.Open(Entry("open"), kReadPermission));
    EXPECT_FALSE(accessor.ReplaceContents(1, "x", &count));
    EXPECT_TRUE(accessor.Close());
    EXPECT_EQ("another file now at the path", Read("open"));
    EXPECT_EQ(0u, FileAccessor().OpenFileSize()) << "nothing open";
}

TEST_F(LocalFileSystemPosixFixture, ReadsAtTheEnd)
{
    Write("f", "12345");
    FileAccessor accessor;
    ASSERT_TRUE(accessor.Open(Entry("f"), kReadPermission));
    char buffer[8];
    uint64_t read = 0;
    // Asking for 8 bytes of a 5-byte file is a short read: it succeeds and the count tells how
    // much of the buffer is filled.
    EXPECT_TRUE(accessor.Read(8, buffer, &read));
    EXPECT_EQ(5u, read);
    EXPECT_FALSE(accessor.Read(8, buffer, &read));   // nothing more: false
    EXPECT_EQ(0u, read);
    // Reaching the end is not an error. A caller that gets false tells the end from a real failure
    // by this code.
    EXPECT_EQ(kFileSystemErrorNone, accessor.LastError());
    EXPECT_TRUE(accessor.Read(5, 3, buffer, &read));   // positioned at the end: true
    EXPECT_EQ(0u, read);
    // A file written elsewhere meanwhile is seen by the next sequential read.
    Write("f", "123456");
    // The position is still 5, where the first read left it, and the file now has 6 bytes, so
    // exactly one is left to read.
    EXPECT_TRUE(accessor.Read(8, buffer, &read));
    EXPECT_EQ(1u, read);
    // Six bytes less 2 puts the position at 4, and the step of 1 from there gives 5.
    EXPECT_TRUE(accessor.Seek(-2, kEnd));
    EXPECT_EQ(4u, accessor.Position());
    EXPECT_TRUE(accessor.Seek(1, kCurrent));
    EXPECT_EQ(5u, accessor.Position());
}

TEST_F(LocalFileSystemPosixFixture, CreateAsFileNeverEmptiesAFile)
{
    Write("kept", "precious");
    FileSystemEntry kept = Entry("kept");
    // The entry already names a file, so creation reports false, and the bytes must be the same
    // afterwards.
    EXPECT_FALSE(kept.CreateAsFile());
    EXPECT_EQ("precious", Read("kept"));
    FileSystemEntry fresh = Entry("fresh");
    EXPECT_TRUE(fresh.CreateAsFile());
    EXPECT_TRUE(fresh.Exists());
    // Missing parent folders are not made along the way; the call fails instead.
    EXPECT_FALSE(Entry("no/such/file").CreateAsFile());
    EXPECT_TRUE(Entry("dir").CreateAsDir());
    // A second creation of the same folder is reported as a failure, not as success because it is
    // already there.
    EXPECT_FALSE(Entry("dir").CreateAsDir());
}

TEST_F(LocalFileSystemPosixFixture, LocksNeverWait)
{
    Write("lock", "x");
    // Both entries live in this one process, so the lock must belong to the open file. With locks
    // owned by the process, as classic fcntl record locks are, the second attempt would succeed.
    FileSystemEntry first = Entry("lock");
    FileSystemEntry second = Entry("lock");
    EXPECT_FALSE(first.IsLocked());
    ASSERT_TRUE(first.Lock(kFileLockExclusive, nullptr));
    // A lock call that waited would hang the test here, since the holder is released only further
    // down on this same thread.
    EXPECT_FALSE(second.Lock(kFileLockExclusive, nullptr));
    EXPECT_EQ(nullptr, second.file);   // the failed attempt keeps nothing open
    EXPECT_FALSE(second.Lock(kFileLockShared, nullptr));
    EXPECT_TRUE(second.IsLocked());
    // A folder is in use when something in it is.
    EXPECT_TRUE(FileSystemEntry(m_Root).IsLocked());

    // Unlocking also closes the file that Lock opened, which is why the field is null afterwards
    // and a second unlock has nothing to release and fails.
    EXPECT_TRUE(first.Lock(kFileLockUnlock, nullptr));
    EXPECT_EQ(nullptr, first.file);
    EXPECT_FALSE(first.Lock(kFileLockUnlock, nullptr));
    EXPECT_FALSE(second.IsLocked());
    // Shared locks live side by side, yet a third entry still sees the file as locked: IsLocked
    // counts shared holders as well as an exclusive one.
    ASSERT_TRUE(first.Lock(kFileLockShared, nullptr));
    EXPECT_TRUE(second.Lock(kFileLockShared, nullptr));
    EXPECT_TRUE(Entry("lock").IsLocked());
    EXPECT_FALSE(FileSystemEntry(Path("absent")).IsLocked());

    // Taking a lock on a missing file creates it.
    FileSystemEntry created = Entry("created-by-lock");
    EXPECT_TRUE(created.Lock(kFileLockExclusive, nullptr));
    EXPECT_TRUE(created.Exists());
}

TEST_F(LocalFileSystemPosixFixture, DeleteDoesNotFollowSymbolicLinks)
{
    // "outside" holds the file that must survive. One link to it lies inside the tree to be
    // deleted and one is deleted directly; the third link leads nowhere.
    ASSERT_TRUE(Entry("outside").CreateAsDir());
    Write("outside/keep", "k");
    ASSERT_TRUE(Entry("tree").CreateAsDir());
    ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("tree/link").c_str()));
    ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("top-link").c_str()));
    // symlink does not look at its target, so making a link to a missing path succeeds.
    ASSERT_EQ(0, symlink(Path("nowhere").c_str(), Path("dangling").c_str()));

    FileSystemEntry topLink = Entry("top-link");
    // IsDir looks through the link and IsSymLink at the link itself, so both are true. A recursive
    // delete that went by IsDir alone would walk into "outside" and remove "keep".
    EXPECT_TRUE(topLink.IsDir());
    EXPECT_TRUE(topLink.IsSymLink());
    EXPECT_TRUE(topLink.Delete(true));
    EXPECT_FALSE(topLink.IsSymLink());
    EXPECT_TRUE(Entry("tree").Delete(true));
    EXPECT_FALSE(Entry("tree").Exists());
    EXPECT_TRUE(Entry("dangling").Delete(false));
    // This one check covers both links to the folder, the one deleted by name and the one removed
    // along with "tree".
    EXPECT_EQ("k", Read("outside/keep"));

    EXPECT_FALSE(Entry("outside").Delete(false));   // not empty
    FileSystemEntry missing = Entry("missing");
    EXPECT_FALSE(missing.Delete(true));
    EXPECT_EQ(kFileSystemErrorNotFound, missing.LastError());
}

TEST_F(LocalFileSystemPosixFixture, TargetOfALinkIsItsTextAsStored)
{
    Write("target", "t");
    // The stored text is relative and must come back as "target", neither joined to the folder nor
    // resolved.
    ASSERT_EQ(0, symlink("target", Path("relative-link").c_str()));
    FileSystemEntry out;
    ASSERT_TRUE(Entry("relative-link").Target(out));
    EXPECT_STREQ("target", out.Path());
    // An entry that is no link is its own target: the call succeeds and gives the entry's full
    // path.
    ASSERT_TRUE(Entry("target").Target(out));
    EXPECT_EQ(Path("target"), out.Path());

    // A link text that does not fit the buffer is refused, not cut.
    const std::string longText = "/" + std::string(1100, 'l');
    ASSERT_EQ(0, symlink(longText.c_str(), Path("long-link").c_str()));
    EXPECT_FALSE(Entry("long-link").Target(out));
}

TEST_F(LocalFileSystemPosixFixture, HomeAndCurrentDirectoryPaths)
{
    // HOME is set before the handler is built, so its value is in place whenever the handler comes
    // to read it.
    ScopedEnvironment home("HOME", "/home/u");
    LocalFileSystemPosix handler;
    EXPECT_EQ("/home/u/x", handler.ToAbsolute("~/x"));
    EXPECT_EQ("/home/u", handler.GetHomeDirectoryPath());
    EXPECT_EQ("/abs", handler.ToAbsolute("/abs"));
    // The current directory is a setting shared beyond this test, so the old value is put back
    // below. A fatal check placed directly in between would leave early and keep the change for
    // later tests.
    const core::string saved = LocalFileSystemHandler::SetCurrentDirectory("/d");
    EXPECT_EQ("/d/x", handler.ToAbsolute("x"));
    LocalFileSystemHandler::SetCurrentDirectory(m_Root);
    Write("rel", "r");
    // The relative name is found through the current directory set above, while Path still gives
    // it back as it was written.
    EXPECT_TRUE(FileSystemEntry("rel").Exists());
    EXPECT_STREQ("rel", FileSystemEntry("rel").Path());
    LocalFileSystemHandler::SetCurrentDirectory(saved);
    EXPECT_FALSE(FileSystemEntry("").Exists());   // an empty path names nothing
}

TEST(LocalFileSystemPosix, ParentOfPaths)
{
    LocalFileSystemPosix handler;
    // Backslashes separate as slashes do, and trailing separators are dropped first: "/a/b//" is
    // taken as "/a/b" and gives "/a". "/a" has a parent, the empty string, while "a" has no
    // separator and reports false.
    const struct { const char* path; bool found; const char* parent; } cases[] = {
        {"a\\b\\", true, "a"}, {"/a", true, ""}, {"a", false, ""}, {"/a/b//", true, "/a"}, {"a/b/c", true, "a/b"}, {"", false, ""},
    };
    for (const auto& c : cases)
    {
        // None of these paths is created on disk, so the answers have to come from the text alone.
        FileSystemEntry entry(c.path, &handler);
        core::string parent;
        EXPECT_EQ(c.found, handler.Parent(entry, parent)) << c.path;
        if (c.found)
        {
            EXPECT_EQ(c.parent, parent) << c.path;
        }
    }
    FileSystemEntry entry("/x/y/name.txt", &handler);
    EXPECT_STREQ("name.txt", handler.Filename(entry));
}

TEST_F(LocalFileSystemPosixFixture, EnumerationListsFolderContentsAfterTheFolderAndSkipsLinkedFolders)
{
    Write("file", "f");
    Write(".hidden", "h");
    ASSERT_TRUE(Entry("sub").CreateAsDir());
    Write("sub/inner", "i");
    // The link inside "sub" leads back to the root, so a listing that followed it would come round
    // to "sub" again and again.
    ASSERT_EQ(0, symlink(m_Root.c_str(), Path("sub/cycle").c_str()));

    dynamic_array<FileEntryInfo> found(kMemTempAlloc);
    ASSERT_TRUE(GetFileSystem().Enumerate(m_Root.c_str(), &found, true, 0));
    // The five are "file", ".hidden", "sub", "sub/inner" and "sub/cycle"; the root itself gets no
    // record.
    ASSERT_EQ(5u, found.size());
    // Starts out of range on purpose: if "sub" is not listed, sub + 2 is 7 and the ASSERT_LT below
    // stops the test before any wrong index is used. Entries are found by path because the order
    // within a folder is not fixed.
    size_t sub = found.size();
    for (size_t i = 0; i < found.size(); i++)
    {
        const std::string path = found[i].path;
        if (path == ToStd(Path("sub")))
            sub = i;
        if (path == ToStd(Path(".hidden")))
        {
            EXPECT_TRUE(found[i].isHidden);
        }
        if (path == ToStd(Path("sub/cycle")))
        {
            EXPECT_TRUE(found[i].isSymLink);
            EXPECT_TRUE(found[i].isDirectory);
        }
        if (path == ToStd(Path("file")))
        {
            EXPECT_FALSE(found[i].isHidden || found[i].isDirectory || found[i].isSymLink);
            EXPECT_NE(DateTime(), found[i].lastModified);
        }
    }
    ASSERT_LT(sub + 2, found.size());
    EXPECT_TRUE(found[sub].isDirectory);
    // The sub-folder's two entries follow its own record.
    for (size_t i = sub + 1; i <= sub + 2; i++)
        EXPECT_EQ(0u, std::string(found[i].path).find(ToStd(Path("sub/"))));

    found.clear();
    ASSERT_TRUE(GetFileSystem().Enumerate(m_Root.c_str(), &found, true, kEnumerateFiles));
    EXPECT_EQ(1u, found.size());   // hidden files and every folder (so its contents) left out
}

TEST_F(LocalFileSystemPosixFixture, EnumerationLeavesOutPathsTooLongToReport)
{
    // A folder whose path fits an entry, holding a name that makes the
    // record's path longer than a record can hold (and room left for the
    // short name's, whatever the length of the temporary folder).
    std::string folder = ToStd(m_Root);
    while (folder.size() + 201 + strlen("/short") <= FileEntryData::kMaxPathLength)
    {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    }
    const std::string longName(FileEntryInfo::kMaxPathLength - folder.size() + 10, 'n');
    ASSERT_LT(longName.size(), 255u);
    // Too long for the file system's own entries: made directly.
    FILE* made = fopen((folder + "/" + longName).c_str(), "w");
    ASSERT_NE(nullptr, made);
    fclose(made);
    ASSERT_TRUE(WriteBytesToFile("y", 1, (folder + "/short").c_str()));

    dynamic_array<FileEntryInfo> found(kMemTempAlloc);
    EXPECT_FALSE(GetFileSystem().Enumerate(folder.c_str(), &found, false, 0));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(folder + "/short", found[0].path);
    std::filesystem::remove_all(ToStd(Path(std::string(200, 'd').c_str())));
}

TEST_F(LocalFileSystemPosixFixture, SparseFileOver4GiBIsReadAndWrittenAtItsEnd)
{
    const uint64_t kFourGiB = 0x100000000ull;
    const uint64_t length = kFourGiB + 8192;
    FileAccessor accessor;
    ASSERT_TRUE(accessor.Open(Entry("sparse"), kReadWritePermission));
    // Lengthening a file writes no data, so on a file system that supports holes the 4 GiB take
    // hardly any space.
    ASSERT_TRUE(accessor.SetLength(length));
    EXPECT_EQ(length, accessor.Size());
    uint64_t count = 0;
    // Cut to 32 bits this offset would be 100, and "tail" would land near the start, where the
    // later read expects zeros.
    ASSERT_TRUE(accessor.Write(kFourGiB + 100, 4, "tail", &count));
    ASSERT_TRUE(accessor.Seek(static_cast<int64_t>(kFourGiB + 8000), kBeginning));
    EXPECT_EQ(kFourGiB + 8000, accessor.Position());
    ASSERT_TRUE(accessor.Write(3, "end", &count));
    EXPECT_EQ(kFourGiB + 8003, accessor.Position());

    char buffer[8] = {};
    ASSERT_TRUE(accessor.Read(kFourGiB + 100, 4, buffer, &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(0, memcmp(buffer, "tail", 4));
    // The low 32 bits of that offset hold only zeros.
    ASSERT_TRUE(accessor.Read(100, 4, buffer, &count));
    EXPECT_EQ(0, memcmp(buffer, "\0\0\0\0", 4));
    // The length is 4 GiB + 8192, so 192 back from the end is 4 GiB + 8000, where "end" was
    // written.
    ASSERT_TRUE(accessor.Seek(-192, kEnd));
    ASSERT_TRUE(accessor.Read(3, buffer, &count));
    EXPECT_EQ(0, memcmp(buffer, "end", 3));
    EXPECT_TRUE(accessor.Close());
    // Both writes lie inside the set length, so the size found by path after closing is unchanged.
    EXPECT_EQ(length, Entry("sparse").Size());

    ASSERT_TRUE(accessor.Open(Entry("sparse"), kAppendPermission));
    EXPECT_EQ(length, accessor.Position());
    EXPECT_TRUE(accessor.Close());
    EXPECT_TRUE(Entry("sparse").Delete(false));
}

TEST_F(LocalFileSystemPosixFixture, UserFoldersLieBelowHome)
{
    {
        // The inner block ends the first setting of HOME before the second begins. With null given
        // for HOME both folders are reported as empty strings.
        ScopedEnvironment home("HOME", nullptr);
        LocalFileSystemPosix handler;
        EXPECT_EQ("", handler.GetUserConfigFolder());
        EXPECT_EQ("", handler.GetUserAppCacheFolder());
    }
    ScopedEnvironment home("HOME", m_Root.c_str());
    LocalFileSystemPosix handler;
    ASSERT_TRUE(Entry(".config").CreateAsDir());
    // Capturing starts before the first request, since the message is printed when the folder is
    // created. GetCapturedStdout also ends the capture, so it has to run in any case.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Path(".config/korvi3d"), handler.GetUserConfigFolder());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Creating user config folder: " + ToStd(Path(".config/korvi3d"))));
    struct stat info;
    ASSERT_EQ(0, stat(Path(".config/korvi3d").c_str(), &info));
    // The mask leaves only the permission bits: the owner has full access and nobody else has any.
    EXPECT_EQ(0700u, info.st_mode & 0777);
    EXPECT_EQ(Path(".config/korvi3d"), handler.GetUserAppDataFolder());
    EXPECT_EQ(Path(".config/korvi3d/Caches"), handler.GetUserAppCacheFolder());
    // Asking for the cache folder's path has created the folder as well.
    EXPECT_TRUE(IsDirectoryCreated(Path(".config/korvi3d/Caches")));
}

TEST_F(LocalFileSystemPosixFixture, TouchSetsTheModificationTime)
{
    Write("old", "o");
    // The first element is the access time and the second the modification time. A time long past
    // makes the change by Touch plain to see.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, Path("old").c_str(), times, 0));
    FileSystemEntry entry = Entry("old");
    EXPECT_EQ(1000u, entry.LastModified().GetSecondsSinceEpoch());
    // Between two readings of the system clock, however long the touch takes.
    // File times come from the clock as of the last tick: the coarse reading
    // before cannot be later, the precise one after cannot be earlier.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const time_t before = now.tv_sec;
    EXPECT_TRUE(entry.Touch());
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t after = now.tv_sec;
    const uint64_t modified = entry.LastModified().GetSecondsSinceEpoch();
    EXPECT_LE(static_cast<uint64_t>(before), modified);
    EXPECT_LE(modified, static_cast<uint64_t>(after));
    FileSystemEntry missing = Entry("missing");
    // Touching a missing path fails with not found, and its modification time reads as a default
    // DateTime.
    EXPECT_FALSE(missing.Touch());
    EXPECT_EQ(kFileSystemErrorNotFound, missing.LastError());
    EXPECT_EQ(DateTime(), missing.LastModified());
    EXPECT_FALSE(entry.isHidden());
    EXPECT_TRUE(entry.SetFlags(11, 3));
}
