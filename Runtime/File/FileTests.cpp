/*
 * Checks the file handle, the whole-file helpers and the folder calls against real files below a
 * temporary folder. A test makes its files with WriteText or a File opened for writing, runs the
 * operation, then compares returned counts, positions and the content read back. Three things
 * outlive a single File and need care: the retry sleep hook, the recorded sleeps and the current
 * directory. Writes cut short by a size limit run in child processes, whose exit code carries the
 * verdict back.
 */
#include <gtest/gtest.h>
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include "Runtime/File/File.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace
{
    class FileFixture : public TemporaryFolderTest
    {
    protected:
        void TearDown() override
        {
            // The hook is static, so it must be reset even after a test that stopped at a failed
            // ASSERT; otherwise RecordSleep would stay installed for later tests.
            File::SetOpenRetrySleepFunction(nullptr);
            TemporaryFolderTest::TearDown();
        }
        void WriteText(const char* relative, const core::string& text)
        {
            // A failed ASSERT returns from this function only; the calling test is marked failed
            // but runs on.
            ASSERT_TRUE(WriteBytesToFile(text.data(), text.size(), Path(relative)));
        }
    };

    // Kept outside the fixture because SleepFunction is a plain function pointer and cannot carry
    // a captured object.
    std::vector<double> s_Sleeps;
    void RecordSleep(double seconds) { s_Sleeps.push_back(seconds); }
}

TEST_F(FileFixture, PositionFollowsTheBytesActuallyRead)
{
    WriteText("ten", "0123456789");
    File file;
    ASSERT_TRUE(file.Open(Path("ten"), File::kReadPermission));
    EXPECT_TRUE(file.IsValid());
    EXPECT_EQ(10u, file.GetFileLength());

    char buffer[16] = {};
    EXPECT_EQ(4u, file.Read(buffer, 4));
    EXPECT_EQ(4u, file.GetPosition());
    EXPECT_EQ(0, memcmp(buffer, "0123", 4));

    // A positional read sets the position to where it ended, whatever it was.
    EXPECT_EQ(3u, file.Read(7, buffer, 8));
    // 7 + 3 bytes read = 10; the 8 bytes asked for play no part.
    EXPECT_EQ(10u, file.GetPosition());
    EXPECT_EQ(0, memcmp(buffer, "789", 3));
    EXPECT_EQ(2u, file.Read(1, buffer, 2));
    EXPECT_EQ(3u, file.GetPosition());
    // A read past the end returns 0 and still moves the position: 50 + 0 = 50.
    EXPECT_EQ(0u, file.Read(50, buffer, 2));
    EXPECT_EQ(50u, file.GetPosition());

    // The unpositioned read goes on from the accessor's own position.
    EXPECT_EQ(6u, file.Read(buffer, 16));
    // The accessor still stands at 4 after the first read, because positional reads leave it
    // alone; of the 16 bytes asked for, the six at offsets 4 to 9 remain.
    EXPECT_EQ(0, memcmp(buffer, "456789", 6));
    // The position only adds up what was read, 50 + 6 = 56, although these bytes came from offset
    // 4. Mixing both kinds of read therefore makes it differ from the real file offset.
    EXPECT_EQ(56u, file.GetPosition());
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsValid());
    EXPECT_TRUE(file.Close());   // nothing open
}

TEST_F(FileFixture, OpenRetriesOnlyWhenAsked)
{
    File::SetOpenRetrySleepFunction(RecordSleep);
    s_Sleeps.clear();
    File file;
    EXPECT_FALSE(file.Open(Path("missing"), File::kReadPermission, File::kNormalBehavior));
    EXPECT_TRUE(s_Sleeps.empty());
    EXPECT_FALSE(file.IsValid());

    EXPECT_FALSE(file.Open(Path("missing"), File::kReadPermission, File::kRetryOnOpenFail));
    // The pause falls between attempts, so five attempts give four sleeps.
    ASSERT_EQ(4u, s_Sleeps.size());   // five attempts
    for (double s : s_Sleeps)
        EXPECT_DOUBLE_EQ(0.2, s);
    EXPECT_FALSE(file.IsValid());

    s_Sleeps.clear();
    WriteText("present", "x");
    EXPECT_TRUE(file.Open(Path("present"), File::kReadPermission, File::kRetryOnOpenFail));
    // The first attempt succeeds, so the retry flag costs no pause.
    EXPECT_TRUE(s_Sleeps.empty());
}

namespace
{
    // A file may grow to this many bytes in the child below.
    void SetFileSizeLimit(rlim_t bytes)
    {
        // Soft and hard limit are both lowered, which an ordinary process cannot undo; call this
        // only in a child that is about to exit.
        struct rlimit limit = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
}

TEST_F(FileFixture, ShortWriteFailsButAdvancesThePosition)
{
    // The size limit is per process: the write runs in a child so nothing else
    // of the test program is limited.
    core::string path = Path("short");
    // With SIGXFSZ ignored, a write beyond the limit comes back short or failing instead of
    // killing the child. Of ten bytes nine fit, so Write must return false with the position at 9.
    // Exit code 2 means the open failed, 1 a wrong result.
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_IGN);
            SetFileSizeLimit(9);
            File file;
            if (!file.Open(path, File::kWritePermission))
                _exit(2);
            bool written = file.Write("0123456789", 10);
            _exit(!written && file.GetPosition() == 9 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The child's nine bytes are in the real file, so the parent can measure them.
    EXPECT_EQ(9u, GetFileLength(path));

    // The exit code is inverted: 0 means the helper reported failure, as ten bytes cannot fit
    // below a limit of five.
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_IGN);
            SetFileSizeLimit(5);
            _exit(WriteBytesToFile("0123456789", 10, path) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FileFixture, WritesAtPositionsAndSetsLength)
{
    File file;
    ASSERT_TRUE(file.Open(Path("w"), File::kWritePermission));
    EXPECT_TRUE(file.Write("abc", 3));
    // Starts beyond the current end at 3, so offsets 3 to 9 become a gap that reads as zeros.
    EXPECT_TRUE(file.Write(10, "xy", 2));
    EXPECT_EQ(12u, file.GetPosition());
    EXPECT_EQ(12u, file.GetFileLength());
    // Keeps "abc" and the first gap byte, which is why the text read back ends in a zero.
    EXPECT_TRUE(file.SetFileLength(4));
    EXPECT_TRUE(file.Close());
    core::string text;
    ASSERT_TRUE(ReadStringFromFile(&text, Path("w")));
    // The explicit length is needed because a plain C string would end before the zero byte.
    EXPECT_EQ(core::string("abc\0", 4), text);
}

TEST_F(FileFixture, WholeFileHelpers)
{
    WriteText("text", "hello world");
    core::string text = "old";
    ASSERT_TRUE(ReadStringFromFile(&text, Path("text")));
    EXPECT_EQ("hello world", text);
    // Starts filled, so that a helper which appended instead of replacing would not end at 11
    // bytes.
    dynamic_array<uint8_t> bytes(3, 7, kMemTempAlloc);
    ASSERT_TRUE(ReadBufferFromFile(bytes, Path("text")));
    EXPECT_EQ(11u, bytes.size());

    WriteText("empty", "");
    // The text still holds "hello world" here, so an empty file has to clear it.
    ASSERT_TRUE(ReadStringFromFile(&text, Path("empty")));
    EXPECT_TRUE(text.empty());
    ASSERT_TRUE(ReadBufferFromFile(bytes, Path("empty")));
    EXPECT_TRUE(bytes.empty());

    EXPECT_FALSE(ReadStringFromFile(&text, Path("missing")));
    EXPECT_FALSE(ReadBufferFromFile(bytes, Path("missing")));

    char buffer[8] = {};
    // Offsets 6 to 10 end exactly at the end of the 11-byte file.
    EXPECT_TRUE(ReadFromFile(Path("text"), buffer, 6, 5));
    EXPECT_EQ(0, memcmp(buffer, "world", 5));
    // Fewer bytes than asked is a failure, not a partial success.
    EXPECT_FALSE(ReadFromFile(Path("text"), buffer, 8, 5));
    // Position plus size wraps around 64 bits to 2, which must not pass for a range inside the
    // file.
    EXPECT_FALSE(ReadFromFile(Path("text"), buffer, UINT64_MAX - 2, 5));
    EXPECT_FALSE(WriteBytesToFile("x", 1, Path("nofolder/file")));
}

TEST_F(FileFixture, OversizedFilesAreRefused)
{
    // A sparse file of 4 GiB + 1 byte: its low 32 bits would say 1.
    File file;
    ASSERT_TRUE(file.Open(Path("huge"), File::kWritePermission));
    ASSERT_TRUE(file.SetFileLength(0x100000001ull));
    ASSERT_TRUE(file.Close());
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    EXPECT_FALSE(ReadBufferFromFile(bytes, Path("huge")));
    EXPECT_TRUE(bytes.empty());

    ASSERT_TRUE(file.Open(Path("big"), File::kWritePermission));
    // One byte above the limit of 0x3FFFFFFC.
    ASSERT_TRUE(file.SetFileLength(0x3FFFFFFD));
    ASSERT_TRUE(file.Close());
    core::string text;
    EXPECT_FALSE(ReadStringFromFile(&text, Path("big")));
    EXPECT_TRUE(text.empty());
}

TEST_F(FileFixture, FolderContentsMovesAndCreation)
{
    WriteText("a", "1");
    WriteText(".hidden", "2");
    ASSERT_TRUE(CreateDirectory(Path("sub")));
    WriteText("sub/b", "3");

    std::set<core::string> paths;
    EXPECT_TRUE(GetFolderContentsAtPath(m_Root, kEnumerateAll, paths));
    // Only direct children are listed: the folder itself appears, its file does not.
    EXPECT_EQ((std::set<core::string>{Path("a"), Path(".hidden"), Path("sub")}), paths);
    paths.clear();
    EXPECT_TRUE(GetFolderContentsAtPath(m_Root, kEnumerateSkipHidden, paths));
    EXPECT_EQ((std::set<core::string>{Path("a"), Path("sub")}), paths);
    paths.clear();
    EXPECT_TRUE(GetDeepFolderContentsAtPath(m_Root, paths));
    // The deep listing counts folders and hidden files too: a, .hidden, sub and sub/b.
    EXPECT_EQ(4u, paths.size());
    EXPECT_EQ(1u, paths.count(Path("sub/b")));
    paths.clear();
    // A missing folder also returns true, so the caller has only the empty set to go by.
    EXPECT_TRUE(GetFolderContentsAtPath(Path("missing"), kEnumerateAll, paths));
    EXPECT_TRUE(paths.empty());

    // The refusal is logged to standard output, so capturing has to start before the call.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MoveReplaceFile(Path("sub"), Path("x")));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(ToStd("Path " + Path("sub") + " is a directory")));
    // The target already exists with the content "3"; reading "1" back proves it was replaced.
    EXPECT_TRUE(MoveReplaceFile(Path("a"), Path("sub/b")));
    core::string text;
    ASSERT_TRUE(ReadStringFromFile(&text, Path("sub/b")));
    EXPECT_EQ("1", text);
    EXPECT_FALSE(IsFileCreated(Path("a")));

    EXPECT_FALSE(CreateFile(Path("nofolder/f")));
    EXPECT_TRUE(CreateFile(Path("sub/new")));
    EXPECT_TRUE(IsFileCreated(Path("sub/new")));
}

TEST_F(FileFixture, LocksAreSeenAsInUse)
{
    WriteText("locked", "x");
    EXPECT_FALSE(IsFileOrDirectoryInUse(Path("locked")));
    File file;
    ASSERT_TRUE(file.Open(Path("locked"), File::kReadPermission));
    ASSERT_TRUE(file.Lock(kFileLockExclusive, false));
    // The lock belongs to this same process and is still reported.
    EXPECT_TRUE(IsFileOrDirectoryInUse(Path("locked")));
    ASSERT_TRUE(file.Lock(kFileLockNone, false));
    // The file is still open here: a lock counts as use, an open read handle alone does not.
    EXPECT_FALSE(IsFileOrDirectoryInUse(Path("locked")));
}

TEST_F(FileFixture, CurrentDirectoryIsTheFileSystems)
{
    File::SetCurrentDirectory(m_Root);
    EXPECT_EQ(m_Root, File::GetCurrentDirectory());
    WriteText("rel", "r");
    core::string text;
    EXPECT_TRUE(ReadStringFromFile(&text, "rel"));
    // Empties the current directory, so the relative name that worked above no longer leads to the
    // file.
    File::CleanupClass();
    EXPECT_EQ("", File::GetCurrentDirectory());
    EXPECT_FALSE(ReadStringFromFile(&text, "rel"));
}
