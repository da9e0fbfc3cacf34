// The archive file system: mounting by path, by reader and from memory,
// which mount answers for a path, open entries reading through the reader,
// and enumeration, over archives made by the build writer.
#include <gtest/gtest.h>
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveFileSystem.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveTestSupport.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

#include <cstdio>
#include <unistd.h>

using namespace ArchiveStorageHeader;
using namespace ArchiveTesting;

namespace
{
    std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

    // Build options sit in one place so the tests differ only in their file lists. The image is
    // built in memory and nothing reaches the disk until WriteArchive is called, which is why the
    // memory mount test can use the same helper.
    SerializedFileImage ArchiveOf(const std::vector<std::pair<std::string, std::string> >& files, bool withFolder = false)
    {
        ArchiveWriter::Settings settings;
        // Tiny blocks make even short files cross block borders: the 36-byte file of the seek test
        // needs more than two blocks of 16.
        settings.blockSize = 16;
        ArchiveWriter writer(settings);
        // This gives "sub" a folder node of its own. Adding "sub/x" as a file does not stand in
        // for it, which is what the enumeration test relies on for "sub/deep".
        if (withFolder)
            writer.AddDirectory("sub");
        for (const auto& file : files)
            writer.AddFile(file.first, file.second);
        return writer.Build();
    }

    struct ArchiveFileSystemFixture : public ::testing::Test
    {
        ArchiveFileSystem fileSystem{"/data/"};
        // Holds the paths the destructor removes. Its size also numbers the next file, so
        // WriteArchive must append after building the name.
        std::vector<std::string> written;

        std::string WriteArchive(const SerializedFileImage& image)
        {
            // The process id keeps test processes running side by side apart, and the count keeps
            // the archives of one test apart.
            std::string path = ::testing::TempDir() + "korvi-archive-" + std::to_string(getpid()) + "-" + std::to_string(written.size());
            // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot
            // be used in a function that returns a string.
            EXPECT_TRUE(image.WriteToFile(path));
            written.push_back(path);
            return path;
        }
        // This body runs before the member fileSystem is destroyed, so files may be removed while
        // still mounted. POSIX allows an open file to be unlinked.
        ~ArchiveFileSystemFixture() override
        {
            for (const std::string& path : written)
                remove(path.c_str());
        }

        // Failures come back as marker strings, so a test can check that a path is absent with the
        // same comparison it uses for contents.
        std::string Read(const char* path)
        {
            FileAccessor file;
            if (!file.Open(FileSystemEntry(path, &fileSystem), kReadPermission))
                return "<no open>";
            std::string text(static_cast<size_t>(file.Size()), '\0');
            uint64_t read = 0;
            // An empty file skips the read and yields an empty string, which stays distinct from
            // both markers.
            if (!text.empty() && !file.Read(text.size(), &text[0], &read))
                return "<no read>";
            // Cut to the count that was read, so a short read shows up as a shorter string and not
            // as trailing zero bytes.
            return text.substr(0, static_cast<size_t>(read));
        }
    };
}

TEST_F(ArchiveFileSystemFixture, RootsMatchAnywhereAndLocalPathsDropThem)
{
    EXPECT_TRUE(fileSystem.CanHandle("/x/data/y"));
    // The root "/data/" is found in the middle of this path, which is enough for CanHandle, but an
    // absolute path has to begin with it.
    EXPECT_FALSE(fileSystem.IsAbsoluteFilePath("/x/data/y"));
    EXPECT_TRUE(fileSystem.IsAbsoluteFilePath("/data/level0"));
    EXPECT_STREQ("/data/level0", fileSystem.ToAbsolute("level0").c_str());
    ASSERT_TRUE(fileSystem.MountArchive(WriteArchive(ArchiveOf({{"level0", "scene"}})).c_str()));
    EXPECT_EQ("scene", Read("/data/level0"));
    EXPECT_EQ("scene", Read("level0"));
    EXPECT_EQ("<no open>", Read("/data/level1"));
    FileAccessor writable;
    // Write access is refused even though the entry exists and has just been read.
    EXPECT_FALSE(writable.Open(FileSystemEntry("/data/level0", &fileSystem), kReadWritePermission));
}

TEST_F(ArchiveFileSystemFixture, ADuplicateMountFailsAndLeavesTheFirst)
{
    const std::string path = WriteArchive(ArchiveOf({{"a", "first"}}));
    ASSERT_TRUE(fileSystem.MountArchive(path.c_str()));
    // A mount is identified by the archive's path, so asking for another prefix does not make it a
    // different mount, and nothing appears under "other/".
    EXPECT_FALSE(fileSystem.MountArchive(path.c_str(), "other/"));
    EXPECT_EQ("first", Read("/data/a"));
    EXPECT_EQ("<no open>", Read("/data/other/a"));
    EXPECT_TRUE(fileSystem.UnmountArchive(path.c_str()));
    EXPECT_FALSE(fileSystem.UnmountArchive(path.c_str()));
    EXPECT_FALSE(fileSystem.HasMountedArchives());
    EXPECT_FALSE(fileSystem.MountArchive((path + ".missing").c_str()));
}

TEST_F(ArchiveFileSystemFixture, TheLaterMountWinsAndEitherUnmountErasesThePath)
{
    // "same" is in both archives and "only-first" in one, so the checks below can tell a replaced
    // path from one that merely went away.
    const std::string first = WriteArchive(ArchiveOf({{"same", "one"}, {"only-first", "1"}}));
    const std::string second = WriteArchive(ArchiveOf({{"same", "two"}}));
    ASSERT_TRUE(fileSystem.MountArchive(first.c_str(), "p/"));
    ASSERT_TRUE(fileSystem.MountArchive(second.c_str(), "p/"));
    EXPECT_EQ("two", Read("/data/p/same"));
    // The entry is erased by its path: p/same disappears although the second archive supplied it,
    // and the first archive's version does not come back.
    EXPECT_TRUE(fileSystem.UnmountArchive(first.c_str()));
    EXPECT_EQ("<no open>", Read("/data/p/same"));
    EXPECT_EQ("<no open>", Read("/data/p/only-first"));
    EXPECT_TRUE(fileSystem.HasMountedArchives());
}

TEST_F(ArchiveFileSystemFixture, OpenEntriesSeekInsideAndKeepTheirReaderAfterAnUnmount)
{
    const std::string path = WriteArchive(ArchiveOf({{"file", "0123456789abcdefghijklmnopqrstuvwxyz"}}));
    ASSERT_TRUE(fileSystem.MountArchive(path.c_str()));
    FileAccessor file;
    ASSERT_TRUE(file.Open(FileSystemEntry("/data/file", &fileSystem), kReadPermission));
    EXPECT_EQ(36u, file.Size());
    // Seeking accepts offsets 0 to 35 here; the end itself is refused, unlike the positioned read
    // below.
    EXPECT_FALSE(file.Seek(36, kBeginning));
    // Offset 30 is ten digits plus twenty letters in, so the six bytes left are "uvwxyz".
    EXPECT_TRUE(file.Seek(30, kBeginning));
    EXPECT_TRUE(fileSystem.UnmountArchive(path.c_str()));
    // Zero-filled and longer than the six bytes read, so the text stays terminated for the string
    // comparison.
    char text[8] = {};
    uint64_t read = 0;
    ASSERT_TRUE(file.Read(6, text, &read));
    EXPECT_STREQ("uvwxyz", text);
    // Reading at the end, offset 36, succeeds with no bytes, while one past it, 37, is an error.
    ASSERT_TRUE(file.Read(36, 4, text, &read));
    EXPECT_EQ(0u, read);
    EXPECT_FALSE(file.Read(37, 4, text, &read));
}

TEST_F(ArchiveFileSystemFixture, MemoryMountsAreNumberedAndUnmountOnlyTheirOwn)
{
    SerializedFileImage a = ArchiveOf({{"a", "from a"}});
    SerializedFileImage b = ArchiveOf({{"b", "from b"}});
    ASSERT_TRUE(fileSystem.MountArchiveFromMemory(a.bytes.data(), static_cast<uint32_t>(a.bytes.size()), false));
    ASSERT_TRUE(fileSystem.MountArchiveFromMemory(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()), false));
    // The same address counts as the same archive, as the same path does for mounts from disk.
    EXPECT_FALSE(fileSystem.MountArchiveFromMemory(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()), false));
    EXPECT_EQ("from a", Read("/data/a"));
    EXPECT_EQ("from b", Read("/data/b"));
    // Owned bytes are freed with the mount.
    SerializedFileImage c = ArchiveOf({{"c", "owned"}});
    // Passing true below hands this block to the file system, so the test does not free it, and it
    // comes from the engine's allocator and not from a vector.
    void* owned = KORVI_MALLOC(kMemFile, c.bytes.size());
    memcpy(owned, c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(fileSystem.MountArchiveFromMemory(owned, static_cast<uint32_t>(c.bytes.size()), true));
    EXPECT_EQ("owned", Read("/data/c"));
    // The address that was mounted is the key for unmounting, so a goes while b stays readable.
    EXPECT_TRUE(fileSystem.UnmountArchiveFromMemory(a.bytes.data()));
    EXPECT_FALSE(fileSystem.UnmountArchiveFromMemory(a.bytes.data()));
    EXPECT_EQ("<no open>", Read("/data/a"));
    EXPECT_EQ("from b", Read("/data/b"));
    // Not an archive: nothing is mounted.
    std::vector<uint8_t> junk = Bytes("not an archive at all");
    EXPECT_FALSE(fileSystem.MountArchiveFromMemory(junk.data(), static_cast<uint32_t>(junk.size()), false));
}

TEST_F(ArchiveFileSystemFixture, EnumerationWalksItemsBelowAFolderNode)
{
    // "subtle" shares its first letters with "sub" without being inside it, and "sub/deep/y" lies
    // in a folder that has no node.
    ASSERT_TRUE(fileSystem.MountArchive(WriteArchive(ArchiveOf({{"sub/x", "1"}, {"sub/deep/y", "2"}, {"top", "3"}, {"subtle", "4"}}, true)).c_str()));
    dynamic_array<FileEntryInfo> found(kMemTempAlloc);
    // Not recursive: "sub/deep/y" is too deep, and "sub/deep" is not listed in its place because
    // it has no node.
    ASSERT_TRUE(fileSystem.Enumerate("/data/sub", &found, false, nullptr, 0));
    ASSERT_EQ(1u, found.size());
    EXPECT_STREQ("/data/sub/x", found[0].path);
    found.clear();
    // Results keep the form of the question, so a relative folder gives relative paths. The deeper
    // file comes first, as "deep" sorts before "x".
    ASSERT_TRUE(fileSystem.Enumerate("sub/", &found, true, nullptr, 0));
    ASSERT_EQ(2u, found.size());
    EXPECT_STREQ("sub/deep/y", found[0].path);
    found.clear();
    ASSERT_TRUE(fileSystem.Enumerate("/data", &found, false, nullptr, 0));
    EXPECT_EQ(3u, found.size());   // sub, subtle, top
    FileSystemEntry folder("/data/sub", &fileSystem);
    EXPECT_TRUE(folder.IsDir());
    // A folder without a node of its own cannot be listed.
    EXPECT_FALSE(fileSystem.Enumerate("/data/sub/deep", &found, false, nullptr, 0));
}

TEST_F(ArchiveFileSystemFixture, ThePackagedDataFileIsTriedBeforeTheDisk)
{
    // A data folder whose packaged file holds level0; the disk holds only level1.
    const std::string folder = ::testing::TempDir() + "korvi-data-" + std::to_string(getpid());
    ASSERT_TRUE(FileSystemEntry(folder.c_str()).CreateAsDir());
    ArchiveWriter writer;
    writer.AddFile("level0", "from the archive");
    ASSERT_TRUE(writer.WriteToFile(folder + "/data.korvi3d"));
    FILE* disk = fopen((folder + "/level1").c_str(), "wb");
    ASSERT_NE(nullptr, disk);
    fputs("from the disk", disk);
    fclose(disk);

    // Hides the fixture's member of the same name: this is the whole file system, whose default
    // handler looks in the packaged file and then on the disk.
    FileSystem fileSystem;
    fileSystem.MountDataFolderFileSystem(folder.c_str(), (folder + "/data.korvi3d").c_str());
    ASSERT_NE(nullptr, fileSystem.DataArchive());
    const struct
    {
        const char* name;
        const char* text;
    } cases[] = {{"/level0", "from the archive"}, {"/level1", "from the disk"}};
    for (const auto& c : cases)
    {
        FileAccessor file;
        ASSERT_TRUE(file.Open(FileSystemEntry((folder + c.name).c_str(), fileSystem.DefaultHandler()), kReadPermission)) << c.name;
        // Zero-filled with room to spare, since the longer text has 16 characters, so the
        // comparison finds a terminator.
        char text[32] = {};
        uint64_t read = 0;
        ASSERT_TRUE(file.Read(0, file.Size(), text, &read));
        EXPECT_STREQ(c.text, text);
    }
    // Recursive, because the folder still holds the packaged file and level1, which the fixture's
    // list of written files does not include.
    FileSystemEntry(folder.c_str()).Delete(true);
}
