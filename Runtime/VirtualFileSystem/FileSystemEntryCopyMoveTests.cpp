// Copying and moving across handlers. Disk entries that must look like
// another handler (so a move between them is a copy) are made on local
// handlers of the test's own: one counts the reads of a copy, one looks
// whether the backup lies beside the target while the copy runs, one fails
// its reads. A move across devices is made by putting a rename of our own
// into the local handler that fails with EXDEV, and, where /dev/shm is
// another device than /tmp, by a real one.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "Runtime/File/File.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystemEnumerator.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileSystem.h"
#include "Runtime/VirtualFileSystem/MoveReplaceFileOperation.h"
#include "Runtime/VirtualFileSystem/Posix/LocalFileSystemPosix.h"

namespace
{
    // Counts the reads made through it and passes them on. An entry bound to its own handler
    // object differs from a routed one, which forces the stream copy.
    class CountingHandler : public LocalFileSystemPosix
    {
    public:
        using LocalFileSystemPosix::Read;
        int reads = 0;
        bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read) override
        {
            reads++;
            return LocalFileSystemPosix::Read(entry, size, buffer, read);
        }
    };

    // Lets the copy open both files but refuses the first read. CopyFileContents then returns
    // false and may leave an empty target, which is what the clean-up tests need.
    class FailingReadHandler : public LocalFileSystemPosix
    {
    public:
        using LocalFileSystemPosix::Read;
        bool Read(FileEntryData& entry, uint64_t, void*, uint64_t* read) override
        {
            *read = 0;
            entry.lastError = kFileSystemErrorAccessDenied;
            return false;
        }
    };

    // Notes, at each read of the copy, whether the backup is where it should be.
    class BackupObservingHandler : public LocalFileSystemPosix
    {
    public:
        using LocalFileSystemPosix::Read;
        // Has to be set before the copy starts, since each read looks for a file at this path.
        core::string backupPath;
        int readsWithBackupInPlace = 0;
        bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read) override
        {
            if (IsFileCreated(backupPath))
                readsWithBackupInPlace++;
            return LocalFileSystemPosix::Read(entry, size, buffer, read);
        }
    };

    // The rename hook receives nothing but two paths, so the source it should fail for is kept
    // here.
    std::string s_CrossDeviceSource;
    // Fails only for the one registered source. Renaming a target to its backup, or a temporary
    // copy into place, still reaches the real rename, so the rest of a copying move works
    // normally.
    int RenameFailingAcrossDevices(const char* from, const char* to)
    {
        if (s_CrossDeviceSource == from)
        {
            errno = EXDEV;
            return -1;
        }
        return rename(from, to);
    }

    // A rename keeps the inode and a copy gets another, which is how the tests tell them apart. 0
    // stands for a path that cannot be read.
    ino_t InodeOf(const core::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    class CopyMoveFixture : public TemporaryFolderTest
    {
    protected:
        // The hook and the source path outlive the fixture object, so leaving them set would make
        // renames fail in later tests.
        void TearDown() override
        {
            LocalFileSystemPosix::SetRenameFunction(nullptr);
            s_CrossDeviceSource.clear();
            TemporaryFolderTest::TearDown();
        }
        void Write(const char* relative, const std::string& text)
        {
            // A failed ASSERT leaves only this helper; the calling test is marked as failed but
            // runs on.
            ASSERT_TRUE(WriteBytesToFile(text.data(), text.size(), Path(relative)));
        }
        std::string Read(const core::string& path)
        {
            core::string text;
            // The marker keeps a missing file distinct from an empty one, which reads as "".
            return ReadStringFromFile(&text, path) ? ToStd(text) : "<missing>";
        }
        // A string literal picks this overload and is taken below the temporary folder, whereas a
        // core::string is taken as a complete path.
        std::string Read(const char* relative) { return Read(Path(relative)); }
        // Makes renames of this source fail as they would across devices.
        void RenameFailsAcrossDevices(const char* relative)
        {
            // Holds one source at a time: a later call replaces the earlier one.
            s_CrossDeviceSource = ToStd(Path(relative));
            LocalFileSystemPosix::SetRenameFunction(RenameFailingAcrossDevices);
        }
        // Gives names relative to the temporary folder. Comparing the whole set also reveals
        // leftover ".bak" or ".tmp" items that a check of single files would miss.
        std::set<std::string> Contents()
        {
            std::set<core::string> found;
            GetFolderContentsAtPath(m_Root, 0, found);
            std::set<std::string> names;
            for (const core::string& path : found)
                names.insert(ToStd(path).substr(m_Root.size() + 1));
            return names;
        }
    };
}

TEST_F(CopyMoveFixture, MoveOnOneDeviceIsARename)
{
    Write("source", "data");
    const ino_t inode = InodeOf(Path("source"));
    FileSystemEntry source(Path("source")), target(Path("target"));
    // The rename succeeds at once, so Move returns before it looks at the backup flag.
    ASSERT_TRUE(source.Move(target, kCopyMoveBackup));
    EXPECT_EQ(inode, InodeOf(Path("target")));
    EXPECT_EQ((std::set<std::string>{"target"}), Contents());

    // A move that fails for another reason than the device does not copy.
    FileSystemEntry missing(Path("missing"));
    EXPECT_FALSE(missing.Move(target, kCopyMoveNone));
    // Not found is neither "unsupported" nor "cross-device", the two errors that lead to copying,
    // so Move returns before it touches the target.
    EXPECT_EQ(kFileSystemErrorNotFound, missing.LastError());
    EXPECT_EQ("data", Read("target"));
}

TEST_F(CopyMoveFixture, MoveAcrossDevicesCopiesAndDeletesTheSource)
{
    // Each case takes another route: "plain" writes straight to a new target, "backup" first
    // renames the old target to "target.bak", and "replace" completes a temporary sibling before
    // renaming it over the target.
    const struct { const char* name; int flags; bool targetExists; } cases[] = {
        {"plain", kCopyMoveNone, false},
        {"backup", kCopyMoveBackup, true},
        {"replace", kCopyMoveReplace, true},
    };
    for (const auto& c : cases)
    {
        Write("source", std::string("new ") + c.name);
        if (c.targetExists)
            Write("target", "old");
        // Taken before the move, because the source is gone afterwards.
        const ino_t inode = InodeOf(Path("source"));
        RenameFailsAcrossDevices("source");
        FileSystemEntry source(Path("source")), target(Path("target"));
        ASSERT_TRUE(source.Move(target, c.flags)) << c.name;
        EXPECT_EQ(std::string("new ") + c.name, Read("target")) << c.name;
        EXPECT_NE(inode, InodeOf(Path("target"))) << c.name;   // a copy, not the renamed file
        EXPECT_EQ((std::set<std::string>{"target"}), Contents()) << c.name;
        // Clears the folder so that the next case starts only with the files it writes itself.
        ASSERT_TRUE(target.Delete(false));
    }
}

TEST_F(CopyMoveFixture, FolderMoveAcrossDevicesCopiesTheTree)
{
    ASSERT_TRUE(CreateDirectory(Path("tree")));
    ASSERT_TRUE(CreateDirectory(Path("tree/sub")));
    Write("tree/a", "a");
    Write("tree/sub/b", "b");
    // The hook also refuses the later rename of "tree" to its temporary name, so MoveByCopying
    // falls back to deleting the source tree in place.
    RenameFailsAcrossDevices("tree");
    FileSystemEntry source(Path("tree")), target(Path("moved"));
    ASSERT_TRUE(source.Move(target, kCopyMoveBackup));
    EXPECT_EQ("a", Read("moved/a"));
    EXPECT_EQ("b", Read("moved/sub/b"));
    EXPECT_EQ((std::set<std::string>{"moved"}), Contents());
}

TEST_F(CopyMoveFixture, MoveToAnotherRealDevice)
{
    struct stat tmpInfo, shmInfo;
    // On a single device the rename would succeed and no copy would be made, so the test would
    // show nothing.
    if (stat("/dev/shm", &shmInfo) != 0 || stat(m_Root.c_str(), &tmpInfo) != 0 || shmInfo.st_dev == tmpInfo.st_dev)
        GTEST_SKIP() << "no second device at /dev/shm";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/dev/shm/korvi-move-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const core::string other = pattern;
    const core::string sourcePath = AppendPathName(other, "source");
    ASSERT_TRUE(WriteBytesToFile("far", 3, sourcePath));

    FileSystemEntry source(sourcePath), target(Path("target"));
    // No hook is installed here: the error comes from the system's own rename and shows that the
    // Move below has to copy.
    EXPECT_FALSE(source.AtomicMove(target));
    EXPECT_EQ(kFileSystemErrorCrossDevice, source.LastError());
    EXPECT_TRUE(source.Move(target, kCopyMoveBackup));
    EXPECT_EQ("far", Read("target"));
    EXPECT_FALSE(IsFileCreated(sourcePath));
    // This folder lies outside the fixture's root, so the test removes it itself.
    EXPECT_TRUE(FileSystemEntry(other).Delete(true));
}

TEST_F(CopyMoveFixture, BackupLiesBesideTheTargetWhileCopying)
{
    Write("source", "new");
    Write("target", "old");
    // Declared before the entry that points to it, so that it is destroyed after that entry.
    BackupObservingHandler observing;
    observing.backupPath = Path("target.bak");
    // The differing handlers make AtomicMove fail as cross-device and send the copy through this
    // handler's Read; no rename hook is needed.
    FileSystemEntry source(Path("source").c_str(), &observing);
    FileSystemEntry target(Path("target"));
    ASSERT_TRUE(source.Move(target, kCopyMoveBackup));
    // The three-byte source fits in one chunk. The check asks only for more than zero, so it does
    // not depend on the number of reads.
    EXPECT_GT(observing.readsWithBackupInPlace, 0);
    EXPECT_EQ("new", Read("target"));
    EXPECT_EQ((std::set<std::string>{"target"}), Contents());
}

TEST_F(CopyMoveFixture, FailedCopyingMoveRestoresTheBackup)
{
    Write("source", "new");
    Write("target", "old");
    FailingReadHandler failing;
    FileSystemEntry source(Path("source").c_str(), &failing);
    FileSystemEntry target(Path("target"));
    // By the time of the copy the old target is already "target.bak", so MoveByCopying sees no
    // earlier target and deletes whatever the copy left. Move then renames the backup back.
    EXPECT_FALSE(source.Move(target, kCopyMoveBackup));
    EXPECT_EQ("old", Read("target"));
    EXPECT_EQ("new", Read("source"));
    EXPECT_EQ((std::set<std::string>{"source", "target"}), Contents());

    // Without a backup the target that was there is kept too.
    EXPECT_FALSE(source.Move(target, kCopyMoveReplace));
    // With replace, the failed copy went to a temporary sibling, which was deleted; the target
    // itself was never opened.
    EXPECT_EQ("old", Read("target"));
    EXPECT_EQ((std::set<std::string>{"source", "target"}), Contents());

    // A partial copy to a new target is removed.
    FileSystemEntry fresh(Path("fresh"));
    // There was no target before the move, so MoveByCopying may delete the partial one.
    EXPECT_FALSE(source.Move(fresh, kCopyMoveNone));
    EXPECT_EQ((std::set<std::string>{"source", "target"}), Contents());
}

TEST_F(CopyMoveFixture, MemoryFileMovesToDiskByCopying)
{
    // The mount comes before any "mem:/" entry is made, because an entry is routed to its handler
    // on construction.
    GetFileSystem().MountMemoryFileSystem();
    {
        // The inner scope ends the writer's life before the file is moved.
        FileAccessor writer;
        ASSERT_TRUE(writer.Open(FileSystemEntry("mem:/moving"), kWritePermission));
        uint64_t written = 0;
        ASSERT_TRUE(writer.Write(6, "memory", &written));
    }
    FileSystemEntry source("mem:/moving"), target(Path("from-memory"));
    // Memory and disk have different handlers, so the rename is refused without a hook.
    EXPECT_FALSE(source.AtomicMove(target));
    EXPECT_EQ(kFileSystemErrorCrossDevice, source.LastError());
    EXPECT_TRUE(source.Move(target, kCopyMoveNone));
    EXPECT_EQ("memory", Read("from-memory"));
    EXPECT_FALSE(FileSystemEntry("mem:/moving").Exists());
    // The file system is one shared object, so a mount left in place would carry over to later
    // tests.
    GetFileSystem().UnmountMemoryFileSystem();
}

TEST_F(CopyMoveFixture, CopyReadsInChunks)
{
    std::string bytes(200000, '\0');
    // The product wraps within a char and runs through all 256 byte values, zero included, so a
    // copy that stopped at a NUL would not compare equal.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>(i * 7);
    Write("big", bytes);
    CountingHandler counting;
    FileSystemEntry source(Path("big").c_str(), &counting);
    FileSystemEntry target(Path("copy"));
    ASSERT_TRUE(source.CopyTo(target, kCopyMoveNone));
    // Three full chunks make 196608 bytes and the fourth read brings the remaining 3392. The loop
    // ends on the byte count, so there is no further read to find the end.
    EXPECT_EQ(4, counting.reads);   // 65536 * 3 + 3392
    EXPECT_TRUE(Read("copy") == bytes);

    Write("empty", "");
    counting.reads = 0;
    FileSystemEntry emptySource(Path("empty").c_str(), &counting);
    FileSystemEntry emptyTarget(Path("empty-copy"));
    EXPECT_TRUE(emptySource.CopyTo(emptyTarget, kCopyMoveNone));
    // A size of zero closes the new target before the read loop is reached.
    EXPECT_EQ(0, counting.reads);
    EXPECT_EQ("", Read("empty-copy"));

    // A file copied onto itself is refused, not emptied.
    FileSystemEntry self(Path("big"));
    // CopyTo compares the absolute paths and refuses before either file is opened.
    EXPECT_FALSE(self.CopyTo(self, kCopyMoveNone));
    EXPECT_TRUE(Read("big") == bytes);

    // Both on the local handler: its own copy.
    EXPECT_TRUE(GetFileSystem().CopyTo(Path("big").c_str(), Path("local-copy").c_str()));
    EXPECT_TRUE(Read("local-copy") == bytes);
}

TEST_F(CopyMoveFixture, ReplacingCopyNeverLosesTheTarget)
{
    Write("source", "new");
    Write("target", "old");
    FailingReadHandler failing;
    FileSystemEntry failingSource(Path("source").c_str(), &failing);
    FileSystemEntry target(Path("target"));
    // The read fails while writing the temporary sibling, so only that sibling has to be removed.
    EXPECT_FALSE(failingSource.CopyTo(target, kCopyMoveReplace));
    EXPECT_EQ("old", Read("target"));
    EXPECT_EQ((std::set<std::string>{"source", "target"}), Contents());

    FileSystemEntry source(Path("source"));
    EXPECT_TRUE(source.CopyTo(target, kCopyMoveReplace));
    EXPECT_EQ("new", Read("target"));

    // A file replaces a folder, and a folder a folder.
    ASSERT_TRUE(CreateDirectory(Path("folder")));
    Write("folder/inside", "i");
    FileSystemEntry folder(Path("folder"));
    // A file cannot be renamed over a folder, so CopyTo deletes the folder once the temporary copy
    // is complete, then renames the copy into its place.
    EXPECT_TRUE(source.CopyTo(folder, kCopyMoveReplace));
    EXPECT_EQ("new", Read("folder"));
    ASSERT_TRUE(CreateDirectory(Path("tree")));
    Write("tree/t", "t");
    ASSERT_TRUE(CreateDirectory(Path("other")));
    Write("other/o", "o");
    FileSystemEntry tree(Path("tree")), other(Path("other"));
    EXPECT_TRUE(tree.CopyTo(other, kCopyMoveReplace));
    EXPECT_EQ("t", Read("other/t"));
    // Replacing a folder is not merging: the old tree is deleted whole, so "o" must not survive
    // beside "t".
    EXPECT_FALSE(IsFileCreated(Path("other/o")));
    EXPECT_EQ((std::set<std::string>{"source", "target", "folder", "tree", "other"}), Contents());
}

TEST_F(CopyMoveFixture, FolderTreeCopiesFromMemoryToDisk)
{
    GetFileSystem().MountMemoryFileSystem();
    ASSERT_TRUE(FileSystemEntry("mem:/tree").CreateAsDir());
    ASSERT_TRUE(FileSystemEntry("mem:/tree/sub").CreateAsDir());
    // The empty file takes the early return in CopyFileContents, which no other file in this tree
    // reaches.
    const struct { const char* path; const char* text; } files[] = {{"mem:/tree/a", "alpha"}, {"mem:/tree/sub/b", "beta"}, {"mem:/tree/sub/empty", ""}};
    for (const auto& f : files)
    {
        FileAccessor writer;
        ASSERT_TRUE(writer.Open(FileSystemEntry(f.path), kWritePermission));
        uint64_t written = 0;
        writer.Write(strlen(f.text), f.text, &written);
    }
    FileSystemEntry source("mem:/tree"), target(Path("tree"));
    // Each level is listed without recursion and each child goes through CopyTo again, which
    // creates "sub" before its files are written.
    ASSERT_TRUE(source.CopyTo(target, kCopyMoveNone));
    EXPECT_EQ("alpha", Read("tree/a"));
    EXPECT_EQ("beta", Read("tree/sub/b"));
    // A file that was not created would read as "<missing>", so this also proves that the empty
    // one exists.
    EXPECT_EQ("", Read("tree/sub/empty"));

    // Inside the memory store a copy is refused: its own copy is not offered.
    FileSystemEntry a("mem:/tree/a"), copy("mem:/tree/copy");
    // Entries with the same handlers use that handler's Copy, and its refusal is final: CopyFile
    // does not fall back to the stream copy.
    EXPECT_FALSE(a.CopyTo(copy, kCopyMoveNone));
    EXPECT_EQ(kFileSystemErrorNotSupported, a.LastError());
    EXPECT_TRUE(FileSystemEntry("mem:/tree").Delete(true));
    GetFileSystem().UnmountMemoryFileSystem();
}

TEST_F(CopyMoveFixture, MoveReplaceFileOperationReplacesAcrossDevices)
{
    Write("from", "fresh");
    Write("to", "stale");
    // Only renames that start at "from" are refused, so a finished copy can still be renamed over
    // "to".
    RenameFailsAcrossDevices("from");
    MoveReplaceFileOperation operation(Path("from"), Path("to"));
    EXPECT_TRUE(operation.Execute());
    EXPECT_EQ("fresh", Read("to"));
    EXPECT_EQ((std::set<std::string>{"to"}), Contents());
}

TEST_F(CopyMoveFixture, CreatePathMakesEveryMissingFolder)
{
    FileSystem& fileSystem = GetFileSystem();
    EXPECT_TRUE(fileSystem.CreatePath(Path("a/b/c").c_str()));
    EXPECT_TRUE(IsDirectoryCreated(Path("a/b/c")));
    EXPECT_TRUE(fileSystem.CreatePath(Path("a/b/c").c_str()));   // already there
    const core::string saved = fileSystem.SetCurrentDirectory(m_Root);
    EXPECT_TRUE(fileSystem.CreatePath("rel/deeper"));
    EXPECT_TRUE(IsDirectoryCreated(Path("rel/deeper")));
    // The current directory belongs to the shared FileSystem object and would otherwise affect
    // later tests.
    fileSystem.SetCurrentDirectory(saved);
    // A file in the way is reported, not hidden behind a true.
    Write("file", "f");
    EXPECT_FALSE(fileSystem.CreatePath(Path("file/below").c_str()));
}

TEST_F(CopyMoveFixture, CreateDirectoryAnswersForWhatIsThere)
{
    Write("file", "f");
    // Output is captured to check that a file in the way is refused silently, in contrast to the
    // missing parent below, which must log a message.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CreateDirectory(Path("file")));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(CreateDirectory(Path("dir")));
    EXPECT_TRUE(CreateDirectory(Path("dir")));
    // GetCapturedStdout ended the first capture, so a new one has to be started.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CreateDirectory(Path("missing/dir")));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("CreateDirectory '" + ToStd(Path("missing/dir")) + "' failed: "));

    EXPECT_TRUE(IsPathCreated(Path("file")));
    EXPECT_FALSE(isHiddenFile(Path("file")));
    EXPECT_TRUE(SetFileFlags(Path("file"), 1, 1));
    EXPECT_EQ(1u, GetFileLength(Path("file")));
    EXPECT_TRUE(IsAbsoluteFilePath(Path("file")));
    EXPECT_FALSE(IsAbsoluteFilePath("file"));
    EXPECT_TRUE(DeleteFile(Path("file")));
    // The path names the test's root folder, and DeleteFile is expected to refuse folders.
    EXPECT_FALSE(DeleteFile(Path("dir/..")));
    EXPECT_TRUE(DeleteFileOrDirectory(Path("dir")));
    EXPECT_FALSE(GetFileSystem().MoveToTrash(Path("dir").c_str()));   // gone already: reported
}

namespace
{
    // Passed to the callback through its void pointer: descend is the answer it gives for each
    // item, seen collects the paths in the order reported.
    struct Walk
    {
        bool descend;
        std::vector<std::string> seen;
    };
    bool RecordEntry(const FileEntryInfo& info, void* data)
    {
        Walk* walk = static_cast<Walk*>(data);
        walk->seen.push_back(info.path);
        // The returned value decides whether the enumerator enters a reported folder.
        return walk->descend;
    }
}

TEST_F(CopyMoveFixture, EnumeratorReportsAFoldersRecordsBeforeEnteringItsSubFolders)
{
    ASSERT_TRUE(GetFileSystem().CreatePath(Path("one/deep").c_str()));
    ASSERT_TRUE(GetFileSystem().CreatePath(Path("two").c_str()));
    Write("one/x", "x");
    Write("one/deep/y", "y");
    Write("two/z", "z");
    FileSystemEnumerator enumerator;
    enumerator.Mount(Path("one"));
    enumerator.Mount(Path("two").c_str());
    ASSERT_EQ(2u, enumerator.MountPoints().size());
    EXPECT_EQ(GetFileSystem().LocalFileSystem(), enumerator.MountPoints()[0].handler);

    Walk top = {false, {}};
    EXPECT_TRUE(enumerator.Enumerate(RecordEntry, &top, 0));
    // Compared as a set because the order within one folder is up to the disk. "one/deep/y" is
    // absent since the callback declined to descend.
    EXPECT_EQ((std::set<std::string>{ToStd(Path("one/x")), ToStd(Path("one/deep")), ToStd(Path("two/z"))}),
        std::set<std::string>(top.seen.begin(), top.seen.end()));
    // The set would hide an item reported twice; the count does not.
    EXPECT_EQ(3u, top.seen.size());

    Walk all = {true, {}};
    EXPECT_TRUE(enumerator.Enumerate(RecordEntry, &all, 0));
    ASSERT_EQ(4u, all.seen.size());
    // The first two places belong to "one/x" and "one/deep" in either order, so the nested file
    // has to be third.
    EXPECT_EQ(ToStd(Path("one/deep/y")), all.seen[2]);   // after both records of "one"
    // Mount points are walked in the order they were added, each to its full depth before the
    // next.
    EXPECT_EQ(ToStd(Path("two/z")), all.seen[3]);

    enumerator.Clear();
    Walk none = {true, {}};
    // With nothing mounted, the walk still counts as successful and the callback is not called.
    EXPECT_TRUE(enumerator.Enumerate(RecordEntry, &none, 0));
    EXPECT_TRUE(none.seen.empty());
}
