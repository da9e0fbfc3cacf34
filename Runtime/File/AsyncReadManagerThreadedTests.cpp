#include <gtest/gtest.h>
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/File.h"
#include "Runtime/File/OpenFileCache.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Testing/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
    class AsyncReadFixture : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
        }
        void TearDown() override
        {
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }
        core::string MakeFile(const core::string& name, size_t size)
        {
            std::string data(size, 0);
            for (size_t i = 0; i < size; i++)
                data[i] = static_cast<char>('a' + (i + name.size()) % 26);
            EXPECT_TRUE(WriteBytesToFile(data.data(), data.size(), Path(name)));
            return Path(name);
        }
        // A named pipe: the read thread blocks opening it until the test opens
        // its other end, which lets a test hold the thread at a known command.
        core::string MakePipe(const core::string& name)
        {
            core::string path = Path(name);
            EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
            return path;
        }
        static int ReleasePipe(const core::string& path)
        {
            return open(path.c_str(), O_WRONLY | O_CLOEXEC);   // returns once the reader has opened
        }
        static void Setup(AsyncReadCommand& command, const core::string& path, void* buffer, uint32_t size, uint32_t offset)
        {
            command.fileName = path;
            command.buffer = buffer;
            command.size = size;
            command.offset = offset;
        }
        core::string m_Root;
    };

    // Runs WaitDone on a thread of its own and reports when it returned.
    class Waiter
    {
    public:
        explicit Waiter(AsyncReadCommand& command)
            : m_Thread([this, &command] { AsyncReadWaitDone(command); m_Done = true; }) {}
        ~Waiter() { if (m_Thread.joinable()) m_Thread.join(); }
        bool Done() const { return m_Done; }
        bool WaitUntilDone() { return WaitUntil([this] { return m_Done.load(); }); }
    private:
        std::atomic<bool> m_Done{false};
        std::thread m_Thread;
    };

    // Time in which a wrongly woken waiter would return. (It can only hide a
    // fault on a slow machine, never fail a correct manager.)
    void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
}

TEST_F(AsyncReadFixture, ReadsCompleteWithTheData)
{
    core::string path = MakeFile("data", 1000);
    char buffer[100];
    AsyncReadCommand command;
    EXPECT_EQ(AsyncReadCommand::kNotStarted, command.GetStatus());
    AsyncReadWaitDone(command);   // never requested: returns at once

    Setup(command, path, buffer, sizeof(buffer), 900);
    AsyncReadRequest(command);
    AsyncReadWaitDone(command);
    ASSERT_EQ(AsyncReadCommand::kCompleted, command.GetStatus());
    core::string expected;
    ASSERT_TRUE(ReadStringFromFile(&expected, path));
    EXPECT_EQ(0, memcmp(buffer, expected.data() + 900, sizeof(buffer)));
    AsyncReadWaitDone(command);   // already served: returns at once

    // The same command again, now 50 bytes short of the end.
    command.offset = 950;
    AsyncReadRequest(command);
    AsyncReadWaitDone(command);
    EXPECT_EQ(AsyncReadCommand::kFailed, command.GetStatus());
}

TEST_F(AsyncReadFixture, FailuresAndCloseRequests)
{
    char buffer[4];
    AsyncReadCommand missing;
    Setup(missing, Path("missing"), buffer, sizeof(buffer), 0);
    testing::internal::CaptureStdout();
    AsyncReadRequest(missing);
    AsyncReadWaitDone(missing);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(ToStd("Could not open file " + Path("missing") + " for read")));
    EXPECT_EQ(AsyncReadCommand::kFailed, missing.GetStatus());

    AsyncReadCommand unknown;
    unknown.requestKind = 5;
    AsyncReadRequest(unknown);
    AsyncReadWaitDone(unknown);
    EXPECT_EQ(AsyncReadCommand::kFailed, unknown.GetStatus());

    AsyncReadCommand close;
    close.requestKind = AsyncReadCommand::kCloseFile;
    close.fileName = Path("never-opened");
    AsyncReadRequest(close);
    AsyncReadWaitDone(close);
    EXPECT_EQ(AsyncReadCommand::kCompleted, close.GetStatus());

    // After a forced close the file can be replaced and is read anew.
    core::string path = MakeFile("swap", 8);
    AsyncReadCommand read;
    Setup(read, path, buffer, sizeof(buffer), 0);
    AsyncReadRequest(read);
    AsyncReadWaitDone(read);
    ASSERT_EQ(AsyncReadCommand::kCompleted, read.GetStatus());
    AsyncReadForceCloseFile(path);
    ASSERT_TRUE(WriteBytesToFile("wxyz", 4, path));
    AsyncReadRequest(read);
    AsyncReadWaitDone(read);
    ASSERT_EQ(AsyncReadCommand::kCompleted, read.GetStatus());
    EXPECT_EQ(0, memcmp(buffer, "wxyz", 4));
    AsyncReadForceCloseAllFiles();
}

TEST_F(AsyncReadFixture, CommandsAreServedInRequestOrderAndWakeOnlyTheirWaiters)
{
    core::string file = MakeFile("file", 64);
    core::string firstPipe = MakePipe("pipe1");
    core::string secondPipe = MakePipe("pipe2");
    char buffers[4][8];
    AsyncReadCommand before, blockedA, blockedB, after;
    Setup(before, file, buffers[0], 8, 0);
    Setup(blockedA, firstPipe, buffers[1], 8, 0);
    Setup(blockedB, secondPipe, buffers[2], 8, 0);
    Setup(after, file, buffers[3], 8, 8);
    AsyncReadRequest(before);
    AsyncReadRequest(blockedA);
    AsyncReadRequest(blockedB);
    AsyncReadRequest(after);

    Waiter waitA(blockedA);
    Waiter waitAfter(after);
    ASSERT_TRUE(WaitUntil([&] { return before.GetStatus() == AsyncReadCommand::kCompleted; }));
    Pause();
    EXPECT_EQ(AsyncReadCommand::kInProgress, blockedA.GetStatus());
    EXPECT_EQ(AsyncReadCommand::kInProgress, after.GetStatus());
    EXPECT_FALSE(waitA.Done());
    EXPECT_FALSE(waitAfter.Done());

    int firstWriter = ReleasePipe(firstPipe);
    ASSERT_TRUE(waitA.WaitUntilDone());
    // A pipe has no positions: the read itself fails, but the command is served.
    EXPECT_EQ(AsyncReadCommand::kFailed, blockedA.GetStatus());
    Pause();
    // The thread now holds at the second pipe; the later command and its
    // waiter are untouched by the first one's completion.
    EXPECT_FALSE(waitAfter.Done());
    EXPECT_EQ(AsyncReadCommand::kInProgress, after.GetStatus());

    int secondWriter = ReleasePipe(secondPipe);
    ASSERT_TRUE(waitAfter.WaitUntilDone());
    EXPECT_EQ(AsyncReadCommand::kCompleted, after.GetStatus());
    EXPECT_NE(AsyncReadCommand::kInProgress, blockedB.GetStatus());
    close(firstWriter);
    close(secondWriter);
}

TEST_F(AsyncReadFixture, ManyThreadsRequestAndWait)
{
    core::string path = MakeFile("shared", 4096);
    core::string expected;
    ASSERT_TRUE(ReadStringFromFile(&expected, path));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
    {
        threads.emplace_back([&, t] {
            char buffer[64];
            for (int i = 0; i < 200; i++)
            {
                AsyncReadCommand command;
                uint32_t offset = static_cast<uint32_t>((t * 997 + i * 61) % (4096 - 64));
                Setup(command, path, buffer, sizeof(buffer), offset);
                AsyncReadRequest(command);
                AsyncReadWaitDone(command);
                if (command.GetStatus() != AsyncReadCommand::kCompleted || memcmp(buffer, expected.data() + offset, sizeof(buffer)) != 0)
                    mismatches++;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, mismatches.load());
}

// A close that nobody waits for still comes before the reads asked for after
// it: they open the file again and see what is under its name now.
TEST_F(AsyncReadFixture, AQueuedCloseIsServedBeforeLaterReadsOfTheFile)
{
    const core::string path = MakeFile("swap", 8);
    const core::string replacement = MakeFile("fresh", 8);
    char expected[8];
    ASSERT_TRUE(ReadFromFile(replacement, expected, 0, 8));
    char buffer[8];
    AsyncReadCommand read;
    Setup(read, path, buffer, sizeof(buffer), 0);
    AsyncReadRequest(read);
    AsyncReadWaitDone(read);
    ASSERT_EQ(AsyncReadCommand::kCompleted, read.GetStatus());
    ASSERT_NE(0, memcmp(buffer, expected, 8));
    // Another file under the name: the cached handle still reads the old one.
    ASSERT_EQ(0, rename(replacement.c_str(), path.c_str()));
    AsyncReadRequestCloseFile(path);
    AsyncReadRequest(read);
    AsyncReadWaitDone(read);
    ASSERT_EQ(AsyncReadCommand::kCompleted, read.GetStatus());
    EXPECT_EQ(0, memcmp(buffer, expected, 8));
}

TEST_F(AsyncReadFixture, ShutdownFailsPendingCommandsAndWakesTheirWaiters)
{
    core::string pipe = MakePipe("pipe");
    core::string file = MakeFile("file", 16);
    char buffers[3][8];
    AsyncReadCommand blocked, pending, pendingToo;
    Setup(blocked, pipe, buffers[0], 8, 0);
    Setup(pending, file, buffers[1], 8, 0);
    Setup(pendingToo, file, buffers[2], 8, 0);
    AsyncReadRequest(blocked);
    // The read thread has taken a batch of one and holds at the pipe.
    ASSERT_TRUE(WaitUntil([] { return GetAsyncReadManager()->GetPendingCount() == 0; }));
    AsyncReadRequest(pending);
    AsyncReadRequest(pendingToo);
    // Nobody waits for this one: the manager frees it at shutdown.
    AsyncReadRequestCloseFile(file);
    Waiter waiter(pendingToo);

    AsyncReadManagerThreaded* manager = GetAsyncReadManager();
    std::thread cleanup([] { CleanupAsyncReadManager(); });
    // The read thread gets free only once the quit request (the destructor's
    // first step) is made, however busy the machine.
    while (!manager->IsStopping())
        std::this_thread::yield();
    int writer = ReleasePipe(pipe);
    cleanup.join();
    ASSERT_TRUE(waiter.WaitUntilDone());
    EXPECT_NE(AsyncReadCommand::kInProgress, blocked.GetStatus());
    EXPECT_EQ(AsyncReadCommand::kFailed, pending.GetStatus());
    EXPECT_EQ(AsyncReadCommand::kFailed, pendingToo.GetStatus());
    close(writer);

    // Without a manager a request fails at once instead of waiting forever.
    AsyncReadCommand late;
    Setup(late, file, buffers[0], 8, 0);
    AsyncReadRequest(late);
    AsyncReadWaitDone(late);
    EXPECT_EQ(AsyncReadCommand::kFailed, late.GetStatus());
}

TEST(OpenFileCache, SixthFileEvictsTheLeastRecentlyUsed)
{
    char pattern[] = "/tmp/korvi-cache-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    core::string root = pattern;
    std::vector<core::string> paths;
    for (int i = 0; i < 7; i++)
    {
        paths.push_back(AppendPathName(root, core::string(std::string(1, static_cast<char>(0x61 + i)).c_str())));
        ASSERT_TRUE(WriteBytesToFile("x", 1, paths.back()));
    }
    {
        OpenFileCache cache;
        File* files[6];
        for (int i = 0; i < 5; i++)
            ASSERT_NE(nullptr, files[i] = cache.OpenCached(paths[i]));
        // Reuse keeps the same handle.
        EXPECT_EQ(files[0], cache.OpenCached(paths[0]));
        EXPECT_EQ(files[1], cache.OpenCached(paths[1]));

        // "c" is now the least recently used: the sixth file takes its slot.
        files[5] = cache.OpenCached(paths[5]);
        EXPECT_EQ(files[2], files[5]);
        EXPECT_FALSE(cache.IsCached(paths[2]));
        for (int i : {0, 1, 3, 4, 5})
            EXPECT_TRUE(cache.IsCached(paths[i])) << i;

        // Six files in turn leave the five most recent open, the first's slot reused.
        OpenFileCache fresh;
        File* first = fresh.OpenCached(paths[0]);
        File* sixth = nullptr;
        for (int i = 1; i < 6; i++)
            sixth = fresh.OpenCached(paths[i]);
        EXPECT_EQ(first, sixth);
        EXPECT_FALSE(fresh.IsCached(paths[0]));
        for (int i = 1; i < 6; i++)
            EXPECT_TRUE(fresh.IsCached(paths[i])) << i;

        cache.ForceClose(paths[3]);
        EXPECT_FALSE(cache.IsCached(paths[3]));
        testing::internal::CaptureStdout();
        EXPECT_EQ(nullptr, cache.OpenCached(AppendPathName(root, "missing")));
        testing::internal::GetCapturedStdout();
        cache.ForceCloseAll();
        for (const core::string& path : paths)
            EXPECT_FALSE(cache.IsCached(path));
    }
    FileSystemEntry(root).Delete(true);
}
