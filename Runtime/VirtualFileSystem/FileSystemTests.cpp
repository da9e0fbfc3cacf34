// The file system object: the mount table and routing, the counted memory
// mount, the data archive chain, absolute paths, and the records every
// handler shares (entries, their copy rule, accessors). Routing tests mount
// scripted handlers on the global file system under the prefix "korvitest:"
// and unmount them again; the data archive is tried on a file system of the
// test's own, so the global one never gets a chain.
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <thread>
#include <string>
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveFileSystem.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/HandlerChain.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileSystem.h"
#include "Runtime/VirtualFileSystem/VirtualFileSystemTestSupport.h"
#include "Runtime/File/File.h"
#include "Testing/TestRuntime.h"

namespace
{
    const char* const kPrefix = "korvitest:";

    // An archive handler holding files in a map, as a mounted data archive
    // would hold them.
    class FakeArchive : public ArchiveFileSystem
    {
    public:
        explicit FakeArchive(const char* folder) : ArchiveFileSystem(folder) {}
        std::map<std::string, std::string> files;

        bool Exists(FileEntryData& entry) override { return files.count(entry.path) != 0; }
        // The Exists check has to come first: operator[] on the map would insert an empty file for
        // a missing path, and that path would exist from then on.
        uint64_t Size(FileEntryData& entry) override { return Exists(entry) ? files[entry.path].size() : 0; }
        bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior) override
        {
            // Both refusals come before the entry is touched, so a failed open leaves it as it
            // was.
            if (permission != kReadPermission || !Exists(entry))
                return false;
            // The entry may have arrived through a chain. Pointing it here sends the reads and the
            // close that follow to the handler that understands its file pointer.
            entry.handler = this;
            entry.accessorHandler = this;
            // Map elements keep their address when others are inserted, so this pointer holds as
            // long as the file itself is not erased.
            entry.file = &files[entry.path];
            return true;
        }
        bool Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read) override
        {
            const std::string& bytes = *static_cast<std::string*>(entry.file);
            // Asking for 64 bytes at offset 0 of a 12-byte file gives 12. Comparing the offset
            // first keeps the unsigned subtraction from wrapping past the end, where the count is
            // 0 and the read still succeeds.
            uint64_t count = offset < bytes.size() ? std::min<uint64_t>(size, bytes.size() - offset) : 0;
            memcpy(buffer, bytes.data() + offset, count);
            *read = count;
            return true;
        }
        bool Close(FileEntryData& entry) override
        {
            // The map owns the bytes, so closing only drops the pointer.
            entry.file = nullptr;
            return true;
        }
    };

    // Returns the start of a file as text, at most 64 bytes. A failed open gives a marker instead
    // of an empty string, so it can't be mistaken for an empty file.
    std::string ReadAll(const FileSystemEntry& entry)
    {
        FileAccessor accessor;
        if (!accessor.Open(entry, kReadPermission))
            return "<unopened>";
        char buffer[64] = {};
        uint64_t read = 0;
        accessor.Read(0, sizeof(buffer), buffer, &read);
        return std::string(buffer, read);
    }

    class FileSystemFixture : public TemporaryFolderTest
    {
    protected:
        void Write(const char* relative, const char* text)
        {
            // A failed ASSERT leaves only this helper; the calling test carries on. The
            // terminating zero is not written, so "abc" makes a file of 3 bytes.
            ASSERT_TRUE(WriteBytesToFile(text, strlen(text), Path(relative)));
        }
    };
}

TEST(FileSystem, NewestMountedHandlerAnswersAndUnmountingUncoversTheOlder)
{
    FileSystem& fileSystem = GetFileSystem();
    // Both handlers live on the stack and are mounted by address, so they have to be unmounted
    // before the test returns.
    ScriptedHandler older("older", nullptr, kPrefix), newer("newer", nullptr, kPrefix);
    // Nothing claims the prefix yet, so the path falls through to the default handler. The value
    // is kept to show at the end that routing is back where it began.
    FileSystemHandler* fallback = fileSystem.GetHandlerForPath("korvitest:/a");
    EXPECT_EQ(fileSystem.DefaultHandler(), fallback);

    EXPECT_FALSE(fileSystem.MountHandler(nullptr));
    ASSERT_TRUE(fileSystem.MountHandler(&older));
    EXPECT_FALSE(fileSystem.MountHandler(&older));   // once only
    EXPECT_EQ(&older, FileSystemEntry("korvitest:/a").handler);
    ASSERT_TRUE(fileSystem.MountHandler(&newer));
    EXPECT_EQ(&newer, FileSystemEntry("korvitest:/a").handler);
    // A path outside the prefix still reaches the default handler: a mounted handler gets only
    // what it claims.
    EXPECT_EQ(fileSystem.DefaultHandler(), FileSystemEntry("/elsewhere").handler);

    EXPECT_TRUE(fileSystem.UnmountHandler(&newer));
    EXPECT_FALSE(fileSystem.UnmountHandler(&newer));
    EXPECT_EQ(&older, FileSystemEntry("korvitest:/a").handler);
    // A single unmount removes it: the second mount above was refused.
    EXPECT_TRUE(fileSystem.UnmountHandler(&older));
    EXPECT_EQ(fallback, FileSystemEntry("korvitest:/a").handler);
}

TEST(FileSystem, MemoryFileSystemStaysMountedWhileCountedMountsRemain)
{
    FileSystem& fileSystem = GetFileSystem();
    MemoryFileSystem* memory = fileSystem.GetMemoryFileSystem();
    // Getting the object does not mount it, so a "mem:/" path is still routed elsewhere.
    EXPECT_NE(static_cast<FileSystemHandler*>(memory), FileSystemEntry("mem:/x").handler);
    EXPECT_EQ(memory, fileSystem.MountMemoryFileSystem());
    EXPECT_EQ(memory, fileSystem.MountMemoryFileSystem());
    // Two mounts less one unmount leave a count of 1, so the path still reaches memory. The second
    // unmount brings the count to 0 and ends the routing.
    fileSystem.UnmountMemoryFileSystem();
    EXPECT_EQ(memory, FileSystemEntry("mem:/x").handler);
    EXPECT_STREQ("Memory", memory->Name());
    fileSystem.UnmountMemoryFileSystem();
    EXPECT_NE(static_cast<FileSystemHandler*>(memory), FileSystemEntry("mem:/x").handler);
}

TEST(FileSystem, AbsolutePathsAskMountedHandlersThenTheLocalOne)
{
    FileSystem& fileSystem = GetFileSystem();
    // Setting the directory returns the previous one, which is put back at the end; that last call
    // in turn has to return "/d".
    const core::string saved = fileSystem.SetCurrentDirectory("/d");
    EXPECT_EQ("/d/x", fileSystem.ToAbsolute("x"));
    EXPECT_EQ("/abs", fileSystem.ToAbsolute("/abs"));
    EXPECT_FALSE(fileSystem.IsAbsoluteFilePath("x"));
    EXPECT_TRUE(fileSystem.IsAbsoluteFilePath("/x"));

    ScriptedHandler claiming("claiming", nullptr, kPrefix);
    claiming.exists = true;   // takes every path as absolute
    ASSERT_TRUE(fileSystem.MountHandler(&claiming));
    // The same "x" was relative above. Mounted handlers are asked before the local one, so the
    // claim wins and ToAbsolute returns "x" unchanged instead of "/d/x".
    EXPECT_TRUE(fileSystem.IsAbsoluteFilePath("x"));
    EXPECT_EQ("x", fileSystem.ToAbsolute("x"));
    fileSystem.UnmountHandler(&claiming);

    EXPECT_EQ("/d", fileSystem.SetCurrentDirectory(saved));
    EXPECT_EQ(saved, fileSystem.CurrentDirectory());
}

TEST(FileSystem, OverlongPathsAreRefusedNotCut)
{
    const std::string kept(FileEntryData::kMaxPathLength, 'k');
    // The slash replaces one of the k's, so the path is exactly kMaxPathLength characters, the
    // longest that fits.
    FileSystemEntry fits(("/" + kept.substr(1)).c_str());
    EXPECT_EQ(FileEntryData::kMaxPathLength, strlen(fits.Path()));
    EXPECT_NE(nullptr, fits.handler);

    // One slash and 1999 letters make 2000 characters, which is over the limit.
    const std::string tooLong = "/" + std::string(1999, 'x');
    FileSystemEntry refused(tooLong.c_str());
    // The path is left empty rather than shortened, because a shortened path could name some other
    // file. Without a path there is no handler either, so the operations below fail.
    EXPECT_STREQ("", refused.Path());
    EXPECT_EQ(nullptr, refused.handler);
    EXPECT_EQ(kFileSystemErrorUnknown, refused.LastError());
    EXPECT_FALSE(refused.Exists());
    EXPECT_FALSE(refused.CreateAsFile());
    FileAccessor accessor;
    EXPECT_FALSE(accessor.Open(refused, kWritePermission));

    // The process-wide paths are refused the same way and keep their value.
    const core::string application = GetFileSystem().GetApplicationPath();
    EXPECT_FALSE(GetFileSystem().SetApplicationPath(core::string(std::string(1500, 'a').c_str())));
    EXPECT_EQ(application, GetFileSystem().GetApplicationPath());
    const core::string directory = GetFileSystem().CurrentDirectory();
    // This call returns the old directory, not success or failure, so the refusal only shows when
    // the directory is read back.
    GetFileSystem().SetCurrentDirectory(core::string(std::string(1500, 'c').c_str()));
    EXPECT_EQ(directory, GetFileSystem().CurrentDirectory());
}

TEST(FileSystem, ApplicationFoldersDeriveFromTheApplicationPath)
{
    FileSystem& fileSystem = GetFileSystem();
    // The application path is shared by the whole process, so it is saved here and restored at the
    // end.
    const core::string saved = fileSystem.GetApplicationPath();
    ASSERT_TRUE(fileSystem.SetApplicationPath("/opt/game/player"));
    EXPECT_EQ("/opt/game/player", fileSystem.GetApplicationPath());
    // Dropping the last part, "player", gives the folder; the contents path adds "Data" to that,
    // and the managed path adds "Managed" to the contents path.
    EXPECT_EQ("/opt/game", fileSystem.GetApplicationFolder());
    EXPECT_EQ("/opt/game/Data", fileSystem.GetApplicationContentsPath());
    EXPECT_EQ("/opt/game/Data/Managed", fileSystem.GetApplicationManagedPath());
    fileSystem.SetApplicationPath(saved);
}

TEST_F(FileSystemFixture, DataArchiveIsTriedBeforeTheDisk)
{
    Write("both", "disk both");
    Write("disk-only", "disk only");
    FileSystem fileSystem;
    FakeArchive* archive = KORVI_NEW(FakeArchive, kMemFile)(m_Root.c_str());
    // The keys are full paths, because the archive looks files up by the entry's path as it
    // stands.
    archive->files[ToStd(Path("both"))] = "archive both";
    archive->files[ToStd(Path("archive-only"))] = "archive only";
    ASSERT_TRUE(fileSystem.MountDataArchive(archive));
    EXPECT_FALSE(fileSystem.MountDataArchive(archive));   // one data archive
    EXPECT_EQ(archive, fileSystem.DataArchive());

    FileSystemHandler* chain = fileSystem.DefaultHandler();
    EXPECT_STREQ("Chain", chain->Name());
    // The links are listed with the local handler first, yet the archive is the one tried first,
    // as the reads below show. The order of this list is therefore not the order of lookup.
    EXPECT_EQ((std::vector<FileSystemHandler*>{fileSystem.LocalFileSystem(), archive}), static_cast<HandlerChain*>(chain)->Links());
    EXPECT_EQ(chain, fileSystem.GetHandlerForPath(Path("both").c_str()));

    // "both" exists in the archive and on disk with different texts, so the text read tells which
    // of the two answered.
    EXPECT_EQ("archive both", ReadAll(FileSystemEntry(Path("both").c_str(), chain)));
    EXPECT_EQ("archive only", ReadAll(FileSystemEntry(Path("archive-only").c_str(), chain)));
    EXPECT_EQ("disk only", ReadAll(FileSystemEntry(Path("disk-only").c_str(), chain)));
    // "archive only" is 12 characters long. No such file exists on disk, so the size can only come
    // from the archive.
    EXPECT_EQ(12u, FileSystemEntry(Path("archive-only").c_str(), chain).Size());
    EXPECT_FALSE(FileSystemEntry(Path("none").c_str(), chain).Exists());
}

TEST_F(FileSystemFixture, DataFolderMountNeedsAnArchiveFileThatMounts)
{
    FileSystem fileSystem;
    testing::internal::CaptureStdout();
    // The archive file does not exist yet. That is no error, so the call has to stay silent.
    fileSystem.MountDataFolderFileSystem(m_Root.c_str(), Path("data.archive").c_str());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    // This player cannot read the archive: it says so and keeps the plain folder.
    Write("data.archive", "not an archive");
    testing::internal::CaptureStdout();
    fileSystem.MountDataFolderFileSystem(m_Root.c_str(), Path("data.archive").c_str());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Failed to install Player data archive: " + ToStd(Path("data.archive")) + "!"));
    EXPECT_EQ(nullptr, fileSystem.DataArchive());
    // A failed mount leaves the local handler as the default, with no chain put in front of it.
    EXPECT_EQ(fileSystem.LocalFileSystem(), fileSystem.DefaultHandler());

    // This archive takes the single slot, so the next call complains about the slot although the
    // file on disk is still unreadable.
    ASSERT_TRUE(fileSystem.MountDataArchive(KORVI_NEW(FakeArchive, kMemFile)(m_Root.c_str())));
    testing::internal::CaptureStdout();
    fileSystem.MountDataFolderFileSystem(m_Root.c_str(), Path("data.archive").c_str());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Player data archive is already mounted!"));
}

TEST_F(FileSystemFixture, CopiesShareNoOpenFile)
{
    Write("locked", "x");
    FileSystemEntry entry(Path("locked"));
    // With no accessor passed, the open file that holds the lock stays in the entry itself.
    ASSERT_TRUE(entry.Lock(kFileLockExclusive, nullptr));
    ASSERT_NE(nullptr, entry.file);
    // Set by hand, so that a copy which carried the error along would be noticed below.
    entry.lastError = kFileSystemErrorAccessDenied;

    FileSystemEntry copy(entry);
    EXPECT_STREQ(entry.Path(), copy.Path());
    EXPECT_EQ(entry.handler, copy.handler);
    EXPECT_EQ(entry.accessorHandler, copy.accessorHandler);
    EXPECT_EQ(nullptr, copy.file);
    EXPECT_EQ(kFileSystemErrorNone, copy.lastError);
    // Assignment has to follow the same rule as copy construction.
    FileSystemEntry assigned;
    assigned = entry;
    EXPECT_EQ(nullptr, assigned.file);

    // The entry is the lock's one owner: destroying the copies leaves it held,
    // resetting the entry releases it.
    copy = FileSystemEntry();
    // Each lock check uses a fresh entry, which holds no open file, so the answer reflects the
    // file on disk and not the state of the entry that was locked.
    EXPECT_TRUE(FileSystemEntry(Path("locked")).IsLocked());
    // Setting the very same path still resets the entry, and with it the lock.
    entry.Set(Path("locked").c_str());
    EXPECT_EQ(nullptr, entry.file);
    EXPECT_FALSE(FileSystemEntry(Path("locked")).IsLocked());
}

TEST_F(FileSystemFixture, LockHandedToAnAccessorIsOwnedByIt)
{
    Write("locked", "abc");
    // Declared outside the inner block so that it outlives the entry: the lock has to survive the
    // entry's destruction.
    FileAccessor accessor;
    {
        FileSystemEntry entry(Path("locked"));
        ASSERT_TRUE(entry.Lock(kFileLockExclusive, &accessor));
        EXPECT_EQ(nullptr, entry.file);   // handed over, not shared
        // Unlocking through the entry finds nothing to release.
        EXPECT_FALSE(entry.Lock(kFileLockUnlock, nullptr));
    }
    EXPECT_TRUE(accessor.IsOpen());
    EXPECT_TRUE(FileSystemEntry(Path("locked")).IsLocked());
    char buffer[3];
    uint64_t read = 0;
    // The accessor holds the locked file itself, so it can read in spite of the exclusive lock.
    EXPECT_TRUE(accessor.Read(0, 3, buffer, &read));
    EXPECT_EQ(3u, read);
    // Closing the file is also what releases the lock.
    EXPECT_TRUE(accessor.Close());
    EXPECT_FALSE(FileSystemEntry(Path("locked")).IsLocked());
    EXPECT_TRUE(accessor.Close());   // nothing left to close
}

TEST(FileAccessor, WithoutHandlerNothingHappens)
{
    FileAccessor never;
    EXPECT_TRUE(never.Close());
    // Starts at 99 so that the 0 expected below has to be written by the failing read.
    uint64_t read = 99;
    char byte;
    EXPECT_FALSE(never.Read(1, &byte, &read));
    EXPECT_EQ(0u, read);
    EXPECT_FALSE(never.Write(0, 1, &byte, &read));
    EXPECT_FALSE(never.Seek(0, kBeginning));
    EXPECT_EQ(0u, never.Size());
    EXPECT_EQ(0u, never.Position());
    // The open fails, yet it changes what Close reports: true for an accessor that was never
    // opened, false after this attempt.
    EXPECT_FALSE(never.Open(FileSystemEntry(), kReadPermission));
    EXPECT_FALSE(never.Close());   // opened, but nothing serves it
}

TEST_F(FileSystemFixture, AtomicMoveBetweenHandlersIsCrossDevice)
{
    // An entry picks its handler when it is constructed, so the mount has to come before the
    // "mem:/" entry.
    MemoryFileSystem* memory = GetFileSystem().MountMemoryFileSystem();
    FileSystemEntry inMemory("mem:/atomic");
    ASSERT_EQ(memory, inMemory.handler);
    ASSERT_TRUE(inMemory.CreateAsFile());
    Write("disk", "d");
    FileSystemEntry onDisk(Path("disk"));
    // Tried in both directions: the cause is recorded on the entry the move is called on, and both
    // files have to be there afterwards.
    EXPECT_FALSE(inMemory.AtomicMove(onDisk));
    EXPECT_EQ(kFileSystemErrorCrossDevice, inMemory.LastError());
    EXPECT_FALSE(onDisk.AtomicMove(inMemory));
    EXPECT_EQ(kFileSystemErrorCrossDevice, onDisk.LastError());
    EXPECT_TRUE(inMemory.Exists());
    EXPECT_TRUE(onDisk.Exists());
    EXPECT_TRUE(inMemory.Delete(false));
    GetFileSystem().UnmountMemoryFileSystem();
}

TEST_F(FileSystemFixture, EnumerateRoutesTheFolder)
{
    Write("a", "1");
    ASSERT_TRUE(CreateDirectory(Path("sub")));
    Write("sub/b", "2");
    dynamic_array<FileEntryInfo> found(kMemTempAlloc);
    ASSERT_TRUE(GetFileSystem().Enumerate(m_Root.c_str(), &found, true, 0));
    // The three records are "a", "sub" and "sub/b": folders count as records too, and the
    // recursive flag brings in the file below.
    EXPECT_EQ(3u, found.size());
    EXPECT_FALSE(GetFileSystem().Enumerate(Path("missing").c_str(), &found, false, 0));
    EXPECT_EQ(3u, found.size());   // appended to, never cleared

    GetFileSystem().MountMemoryFileSystem();
    ASSERT_TRUE(FileSystemEntry("mem:/enum").CreateAsDir());
    ASSERT_TRUE(FileSystemEntry("mem:/enum/f").CreateAsFile());
    // Cleared by hand because Enumerate appends; the count below would otherwise be 4 instead of
    // 1.
    found.clear();
    EXPECT_TRUE(GetFileSystem().Enumerate("mem:/enum", &found, false, 0));
    ASSERT_EQ(1u, found.size());
    // The record carries the full path with its root, so it can be passed straight back to the
    // file system.
    EXPECT_STREQ("mem:/enum/f", found[0].path);
    EXPECT_TRUE(FileSystemEntry("mem:/enum").Delete(true));
    GetFileSystem().UnmountMemoryFileSystem();
}

TEST_F(FileSystemFixture, EntryQueriesGoToItsHandler)
{
    Write("file.txt", "abc");
    FileSystemEntry file(Path("file.txt"));
    EXPECT_STREQ("file.txt", file.Filename());
    EXPECT_EQ(3u, file.Size());
    EXPECT_FALSE(file.FolderExists());
    EXPECT_TRUE(FileSystemEntry(m_Root).FolderExists());
    EXPECT_TRUE(file.IsLocal());
    // Filled with a value that is not the default, so the reset done by the failing query is
    // visible.
    Hash128 hash(reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
    EXPECT_FALSE(file.HasFastHash(hash));   // on the local disk: none
    EXPECT_EQ(Hash128(), hash);
    FileSystemEntry parent;
    ASSERT_TRUE(file.Parent(parent));
    EXPECT_EQ(m_Root, parent.Path());
    // The parent entry is routed too and comes back with a handler, ready for use.
    EXPECT_EQ(GetFileSystem().LocalFileSystem(), parent.handler);
    EXPECT_TRUE(file.MakeLocal(false));
    EXPECT_FALSE(file.MakeLocal(true));
    EXPECT_FALSE(file.GetAssetGUID().IsValid());

    // Backslashes are separators.
    FileSystemEntry backslashed((ToStd(m_Root) + "\\file.txt").c_str());
    EXPECT_EQ(Path("file.txt"), backslashed.Path());
    EXPECT_TRUE(backslashed.Exists());

    // Without a handler every query is neutral.
    FileSystemEntry empty;
    EXPECT_FALSE(empty.Exists() || empty.IsDir() || empty.IsSymLink() || empty.IsLocked() || empty.isHidden());
    EXPECT_EQ(0u, empty.Size());
    EXPECT_EQ(DateTime(), empty.LastModified());
    EXPECT_FALSE(empty.Parent(parent));
    EXPECT_FALSE(empty.Lock(kFileLockShared, nullptr));
    EXPECT_FALSE(empty.Delete(true));
    // With no handler the move still names a cause: a null handler is not the one that serves the
    // other file.
    EXPECT_FALSE(empty.AtomicMove(file));
    EXPECT_EQ(kFileSystemErrorCrossDevice, empty.LastError());
}

TEST(FileSystem, RoutingWhileHandlersAreMountedAndUnmounted)
{
    FileSystem& fileSystem = GetFileSystem();
    ScriptedHandler mounted("mounted", nullptr, kPrefix);
    FileSystemHandler* fallback = fileSystem.GetHandlerForPath("korvitest:/x");
    std::atomic<bool> stop(false);
    // The threads only count wrong answers; the total is checked once, after they have all been
    // joined.
    std::atomic<int> wrong(0);
    std::vector<std::thread> routers;
    for (int t = 0; t < 4; t++)
        routers.emplace_back([&] {
            while (!stop.load())
            {
                FileSystemHandler* handler = FileSystemEntry("korvitest:/x").handler;
                // Either answer is right, depending on whether the handler is mounted at that
                // moment. Any other pointer means routing saw a half-changed table.
                if (handler != &mounted && handler != fallback)
                    wrong++;
                // The mounted handler does not claim this path, so its answer must not change
                // while the table does.
                if (FileSystemEntry("/elsewhere").handler != fallback)
                    wrong++;
            }
        });
    for (int i = 0; i < 2000; i++)
    {
        ASSERT_TRUE(fileSystem.MountHandler(&mounted));
        ASSERT_TRUE(fileSystem.UnmountHandler(&mounted));
    }
    // Set before the joins, since the routers loop until they see it. They use this function's
    // locals by reference and so have to finish before it returns.
    stop = true;
    for (std::thread& router : routers)
        router.join();
    EXPECT_EQ(0, wrong.load());
}

TEST(FileSystemBeforeStartUp, IsMadeOnFirstUseAndByStart)
{
    // In an ordinary run the file system may already exist, so the test is handed to a run before
    // the runtime and only its result is checked. The checks below belong to that early run.
    if (!TestRunsBeforeRuntime())
    {
        EXPECT_EQ(0, RunCurrentTestBeforeRuntime());
        return;
    }
    // Has to come before anything that uses the file system, because first use creates it; asking
    // whether it is mounted does not.
    EXPECT_FALSE(FileSystemIsMounted());
    EXPECT_TRUE(FileSystemEntry("/").IsDir());
    EXPECT_TRUE(FileSystemIsMounted());
    FileSystem* first = &GetFileSystem();
    FileSystem::Start();   // once only
    // The same address shows that the repeated start kept the object, and with it any pointer a
    // caller already holds.
    EXPECT_EQ(first, &GetFileSystem());
    FileSystem::Shutdown();
    EXPECT_FALSE(FileSystemIsMounted());
    // Starting again after a shutdown gives a working file system; the earlier pointer is not used
    // past that shutdown.
    FileSystem::Start();
    EXPECT_TRUE(FileSystemIsMounted());
    EXPECT_TRUE(FileSystemEntry("/").IsDir());
}
