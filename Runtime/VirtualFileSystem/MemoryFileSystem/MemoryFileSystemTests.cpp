// Memory byte stores, memory files and the memory file system: the open
// states (a writer shuts out readers, case-insensitive keys), sparse and
// shrinking multi-block stores, borrowed single-block bytes that never grow,
// and the folder rules of Delete and Enumerate.
#include <gtest/gtest.h>
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileData.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileSystem.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct MemoryFileSystemFixture : public ::testing::Test
    {
        // gtest builds a new fixture for each test, so no test sees files left by another. Entries
        // hold a pointer to this member, so they must not outlive the fixture.
        MemoryFileSystem fileSystem{"mem:/"};

        FileSystemEntry Entry(const char* path) { return FileSystemEntry(path, &fileSystem); }

        // The accessor is never closed by hand. A writer shuts out every later open, so the tests
        // that read the file back rely on the accessor closing it when it goes out of scope.
        bool WriteFile(const char* path, const std::string& text)
        {
            FileAccessor file;
            uint64_t written = 0;
            return file.Open(Entry(path), kWritePermission) && file.Write(text.size(), text.data(), &written) && written == text.size();
        }

        // A failed open gives the marker "<no open>", so a missing or locked file can't be
        // mistaken for an empty one, which gives "".
        std::string ReadFile(const char* path)
        {
            FileAccessor file;
            if (!file.Open(Entry(path), kReadPermission))
                return "<no open>";
            std::string text(static_cast<size_t>(file.Size()), '\0');
            uint64_t read = 0;
            file.Read(0, text.size(), &text[0], &read);
            // Cut to the count actually read, so a short read shows as shorter text and not as
            // trailing zero bytes.
            return text.substr(0, static_cast<size_t>(read));
        }
    };
}

TEST_F(MemoryFileSystemFixture, AWriterShutsOutReadersOfTheSameKeyUntilItCloses)
{
    FileAccessor writer;
    ASSERT_TRUE(writer.Open(Entry("mem:/Dir/A.bin"), kWritePermission));
    uint64_t written = 0;
    ASSERT_TRUE(writer.Write(5, "bytes", &written));
    // IsLocked takes a non-const reference while Entry() gives a const one, hence the cast.
    EXPECT_TRUE(fileSystem.IsLocked(*const_cast<FileSystemEntry*>(&writer.Entry())));

    FileAccessor reader;
    // Both spellings reduce to the key "dir/a.bin", so this open meets the writer's state.
    EXPECT_FALSE(reader.Open(Entry("mem:/dir/a.BIN"), kReadPermission));
    FileAccessor secondWriter;
    // Append counts as writing, and a second writer is refused just like a reader.
    EXPECT_FALSE(secondWriter.Open(Entry("mem:/DIR/a.bin"), kAppendPermission));
    writer.Close();
    EXPECT_EQ("bytes", ReadFile("mem:/dir/a.BIN"));
}

TEST_F(MemoryFileSystemFixture, TheNodeClosesOnlyAfterItsLastReader)
{
    ASSERT_TRUE(WriteFile("mem:/shared", "x"));
    FileAccessor first, second;
    ASSERT_TRUE(first.Open(Entry("mem:/shared"), kReadPermission));
    ASSERT_TRUE(second.Open(Entry("mem:/shared"), kReadPermission));
    // Three references: one held by the node and one by each of the two readers.
    EXPECT_EQ(3, fileSystem.GetFileRefCount("mem:/shared"));
    // A reader does not stop a writer.
    {
        FileAccessor writer;
        EXPECT_TRUE(writer.Open(Entry("mem:/shared"), kReadWritePermission));
    }
    first.Close();
    second.Close();
    // Only the node's own reference is left; the writer dropped its reference at the end of its
    // block.
    EXPECT_EQ(1, fileSystem.GetFileRefCount("mem:/shared"));
    FileSystemEntry entry = Entry("mem:/shared");
    EXPECT_FALSE(fileSystem.IsLocked(entry));
}

TEST_F(MemoryFileSystemFixture, AppendPositionsAtTheEndAndWriteEmpties)
{
    ASSERT_TRUE(WriteFile("mem:/log", "abc"));
    {
        FileAccessor append;
        ASSERT_TRUE(append.Open(Entry("mem:/log"), kAppendPermission));
        // The position starts at the old size, 3, so "de" lands after "abc" and the file holds
        // five bytes.
        EXPECT_EQ(3u, append.Position());
        uint64_t written = 0;
        ASSERT_TRUE(append.Write(2, "de", &written));
    }
    EXPECT_EQ("abcde", ReadFile("mem:/log"));
    {
        FileAccessor write;
        // Opening with write permission already empties the file. Nothing is written here, yet the
        // read below gives "" and not the marker, so the node itself stays.
        ASSERT_TRUE(write.Open(Entry("mem:/log"), kWritePermission));
        EXPECT_EQ(0u, write.Size());
    }
    EXPECT_EQ("", ReadFile("mem:/log"));
    FileAccessor missing;
    // Opening for reading does not create a missing file.
    EXPECT_FALSE(missing.Open(Entry("mem:/none"), kReadPermission));
    EXPECT_FALSE(missing.Open(Entry("mem:/none"), static_cast<int>(7)));
}

TEST(MultiBlocksMemoryFileData, ASparseWriteReadsBackZerosAndShrinkingKeepsTheFront)
{
    MultiBlocksMemoryFileData* data = new MultiBlocksMemoryFileData(kMemFile);
    // The store is empty, so bytes 0 to 19999 become a gap, and the size is 20000 + 10 = 20010.
    EXPECT_EQ(10u, data->Write(20000, 10, "0123456789"));
    EXPECT_EQ(20010u, data->Size());
    // Filled with 'x' so that the gap passes only if Read really writes zeros into the buffer.
    std::vector<char> bytes(20010, 'x');
    EXPECT_EQ(20010u, data->Read(0, bytes.size(), bytes.data()));
    EXPECT_EQ(std::vector<char>(20000, 0), std::vector<char>(bytes.begin(), bytes.begin() + 20000));
    EXPECT_EQ(0, memcmp(bytes.data() + 20000, "0123456789", 10));

    std::vector<char> pattern(20000);
    // The pattern repeats every 256 bytes, since 7 and 256 share no factor, so bytes shifted by
    // any other distance are noticed.
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = static_cast<char>(i * 7);
    data->Write(0, pattern.size(), pattern.data());
    data->SetLength(10000);
    EXPECT_EQ(10000u, data->Size());
    std::vector<char> front(10000);
    EXPECT_EQ(10000u, data->Read(0, front.size(), front.data()));
    EXPECT_EQ(std::vector<char>(pattern.begin(), pattern.begin() + 10000), front);
    // Growing again shows zeros where the cut bytes were.
    data->SetLength(12000);
    // Bytes 10000 to 11999 held pattern bytes before the cut; growing must not bring them back.
    std::vector<char> grown(2000, 'x');
    EXPECT_EQ(2000u, data->Read(10000, grown.size(), grown.data()));
    EXPECT_EQ(std::vector<char>(2000, 0), grown);

    // A contiguous view of more than one block is a copy of all bytes.
    void* view = nullptr;
    ASSERT_TRUE(data->Lock(&view));
    EXPECT_EQ(0, memcmp(view, pattern.data(), 10000));
    data->Unlock(view);
    // A write past the 32-bit length stores nothing.
    EXPECT_EQ(0u, data->Write(MultiBlocksMemoryFileData::kMaxLength, 2, "ab"));
    // The store is reference counted, so the test gives up its reference instead of deleting it.
    data->Release();
}

TEST(SingleBlockMemoryFileData, WritesIntoBorrowedBytesAreCutToThem)
{
    // The store works directly in this vector, which must therefore outlive it and must not be
    // resized meanwhile.
    std::vector<uint8_t> borrowed(100, 1);
    SingleBlockMemoryFileData* data = new SingleBlockMemoryFileData(kMemFile, borrowed.data(), borrowed.size(), false);
    std::vector<uint8_t> fifty(50, 9);
    // Only 100 - 80 = 20 of the 50 bytes fit; a write that starts at the end stores none.
    EXPECT_EQ(20u, data->Write(80, 50, fifty.data()));
    EXPECT_EQ(0u, data->Write(100, 50, fifty.data()));
    EXPECT_EQ(100u, data->Size());
    // The write went through to the caller's own memory, not to a copy.
    EXPECT_EQ(9, borrowed[99]);
    data->Release();

    // Without source bytes the store has its own memory even though the last argument is false, so
    // it may grow: 10 + 50 = 60.
    SingleBlockMemoryFileData* owned = new SingleBlockMemoryFileData(kMemFile, nullptr, 4, false);
    EXPECT_EQ(50u, owned->Write(10, 50, fifty.data()));
    EXPECT_EQ(60u, owned->Size());
    uint8_t head[10];
    EXPECT_EQ(10u, owned->Read(0, 10, head));
    // Bytes 0 to 3 come from the initial size and 4 to 9 from the gap before the write; both must
    // read as zero.
    EXPECT_EQ(std::vector<uint8_t>(10, 0), std::vector<uint8_t>(head, head + 10));
    owned->Release();
}

TEST(MemoryFile, SeekStaysInsideTheDataAndReadsNeedReadPermission)
{
    MemoryFile file(kMemFile, nullptr, kReadWritePermission);
    uint64_t count = 0;
    ASSERT_TRUE(file.Write(4, "abcd", &count));
    EXPECT_TRUE(file.Seek(0, kEnd));
    EXPECT_EQ(4u, file.Position());
    // The size is 4, so 5 lies past the end, and -5 from position 4 would be -1. A refused seek
    // leaves the position alone.
    EXPECT_FALSE(file.Seek(5, kBeginning));
    EXPECT_FALSE(file.Seek(-5, kCurrent));
    EXPECT_EQ(4u, file.Position());
    // An offset from kEnd counts backwards: 4 - 1 = 3, the position of 'd'.
    EXPECT_TRUE(file.Seek(1, kEnd));
    EXPECT_EQ(3u, file.Position());
    char c = 0;
    EXPECT_TRUE(file.Read(1, &c, &count));
    EXPECT_EQ('d', c);
    // Reading past the end is no failure: it succeeds with a count of 0.
    EXPECT_TRUE(file.Read(10, 1, &c, &count));
    EXPECT_EQ(0u, count);

    // Both files share the store of the first one, so the refusals come from each file's own
    // permission and not from the data.
    MemoryFile writeOnly(kMemFile, file.GetData(), kWritePermission);
    EXPECT_FALSE(writeOnly.Read(0, 1, &c, &count));
    MemoryFile readOnly(kMemFile, file.GetData(), kReadPermission);
    EXPECT_FALSE(readOnly.Write(0, 1, "z", &count));
    EXPECT_FALSE(readOnly.SetLength(0));
}

// A handler of its own without a replace of its own gets the positioned
// write and the cut to length.
TEST_F(MemoryFileSystemFixture, ReplacingContentsByDefaultWritesAndCuts)
{
    ASSERT_TRUE(WriteFile("mem:/r.txt", "a longer old text"));
    FileAccessor file;
    ASSERT_TRUE(file.Open(Entry("mem:/r.txt"), kReadWritePermission));
    uint64_t count = 0;
    // The old text has 17 bytes. Without the cut after the write the file would read "shortger old
    // text".
    EXPECT_TRUE(file.ReplaceContents(5, "short", &count));
    EXPECT_EQ(5u, count);
    EXPECT_EQ(5u, file.OpenFileSize());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ("short", ReadFile("mem:/r.txt"));
}

TEST(MemoryFile, AnEntryOverBytesReadsThroughAnAccessor)
{
    char text[] = "payload";
    // The length 7 leaves out the terminating zero of the array.
    FileSystemEntry entry = MemoryFile::CreateFileSystemEntry(kMemFile, kReadPermission, text, 7, false);
    FileAccessor file;
    ASSERT_TRUE(file.Open(entry, kReadPermission));
    EXPECT_EQ(7u, file.Size());
    // Zero-filled and larger than the four bytes read, so the result is a terminated string.
    char read[8] = {};
    uint64_t count = 0;
    ASSERT_TRUE(file.Read(3, 4, read, &count));
    EXPECT_STREQ("load", read);
}

TEST_F(MemoryFileSystemFixture, DeletingAFolderLooksOnlyAtItsRealChildren)
{
    ASSERT_TRUE(Entry("mem:/dir").CreateAsDir());
    // "dir.txt" shares the prefix "dir" and, as '.' sorts before '/', comes between "dir" and
    // "dir/inner" in the node map. Matching or scanning by bare prefix would take it for a child.
    ASSERT_TRUE(WriteFile("mem:/dir.txt", "sibling"));
    FileSystemEntry folder = Entry("mem:/dir");
    EXPECT_TRUE(folder.Delete(false));   // the sibling is no child
    EXPECT_EQ("sibling", ReadFile("mem:/dir.txt"));

    ASSERT_TRUE(Entry("mem:/dir").CreateAsDir());
    ASSERT_TRUE(WriteFile("mem:/dir/inner", "child"));
    FileSystemEntry again = Entry("mem:/dir");
    // A folder with children is deleted only recursively; the refusal leaves the folder in place
    // for the next call.
    EXPECT_FALSE(again.Delete(false));
    EXPECT_TRUE(again.Delete(true));
    EXPECT_FALSE(Entry("mem:/dir/inner").Exists());
    EXPECT_EQ("sibling", ReadFile("mem:/dir.txt"));
    FileSystemEntry root = Entry("mem:/");
    // The root folder can't be deleted, not even recursively.
    EXPECT_FALSE(root.Delete(true));
}

TEST_F(MemoryFileSystemFixture, EnumeratingTheRootListsTopLevelNames)
{
    ASSERT_TRUE(Entry("mem:/Folder").CreateAsDir());
    ASSERT_TRUE(WriteFile("mem:/folder/deep", "1"));
    ASSERT_TRUE(WriteFile("mem:/top", "2"));
    dynamic_array<FileEntryInfo> found(kMemTempAlloc);
    ASSERT_TRUE(fileSystem.Enumerate("mem:/", &found, false, nullptr, 0));
    // "folder/deep" is left out because the listing is not recursive. Paths come back lower-cased,
    // whatever case the folder was created with.
    ASSERT_EQ(2u, found.size());
    EXPECT_STREQ("mem:/folder", found[0].path);
    EXPECT_TRUE(found[0].isDirectory);
    EXPECT_STREQ("mem:/top", found[1].path);
    found.clear();
    // Without the mount point in the argument the listed paths lack it too. In key order they are
    // "folder", "folder/deep" and "top".
    ASSERT_TRUE(fileSystem.Enumerate("", &found, true, nullptr, 0));
    ASSERT_EQ(3u, found.size());
    EXPECT_STREQ("folder/deep", found[1].path);
    EXPECT_FALSE(fileSystem.Enumerate("mem:/missing", &found, false, nullptr, 0));
}

TEST_F(MemoryFileSystemFixture, AtomicMoveHandsTheDataOverAndRefusesLockedTargets)
{
    ASSERT_TRUE(WriteFile("mem:/from", "moved"));
    ASSERT_TRUE(WriteFile("mem:/to", "old"));
    FileSystemEntry from = Entry("mem:/from"), to = Entry("mem:/to");
    {
        FileAccessor holder;
        ASSERT_TRUE(holder.Open(to, kReadWritePermission));
        // The target is open for writing, so the move is refused and both files stay as they were
        // for the second try.
        EXPECT_FALSE(from.AtomicMove(to));
    }
    EXPECT_TRUE(from.AtomicMove(to));
    EXPECT_FALSE(from.Exists());
    EXPECT_EQ("moved", ReadFile("mem:/to"));
    // Moving a file onto itself is refused.
    EXPECT_FALSE(to.AtomicMove(to));
    // The last argument leaves ownership with the caller, as a string literal must not be freed.
    // The bytes are only read below, so casting away const does no harm here.
    EXPECT_TRUE(fileSystem.CreateFileFromData("mem:/raw", const_cast<char*>("raw"), 3, false));
    void* view = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(fileSystem.LockFileData("mem:/raw", &view, &size));
    EXPECT_EQ(0, memcmp(view, "raw", 3));
    EXPECT_TRUE(fileSystem.UnlockFileData("mem:/raw", view));
    // The nodes "to" and "raw" are still there besides the root.
    EXPECT_FALSE(fileSystem.IsEmpty());
}
