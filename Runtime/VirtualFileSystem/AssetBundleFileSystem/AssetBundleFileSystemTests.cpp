// The "archive:/" redirection: routing before and after a bundle archive is
// registered, path mappings to disk files, and the handler leaving the mount
// table when the last registration goes; plus entries made on another thread
// while bundles are registered and removed.
#include <gtest/gtest.h>
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveFileSystem.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveTestSupport.h"
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem/AssetBundleFileSystem.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace ArchiveTesting;

namespace
{
    // Opens, reads and closes a path in one go. The marker "<no open>" keeps a failed open
    // distinct from an empty file, which gives "".
    std::string ReadEntry(const char* path)
    {
        FileAccessor file;
        if (!file.Open(FileSystemEntry(path), kReadPermission))
            return "<no open>";
        std::string text(static_cast<size_t>(file.Size()), '\0');
        uint64_t read = 0;
        // &text[0] is taken only when there is something to read; otherwise read stays 0.
        if (!text.empty())
            file.Read(0, text.size(), &text[0], &read);
        // Cut to the bytes really read, so a short read shows up as a mismatch in the caller's
        // comparison.
        return text.substr(0, static_cast<size_t>(read));
    }

    // Builds an archive with a single file. The reader borrows image.bytes, so the image is handed
    // back to the caller, who must keep it alive until the reader is released.
    ArchiveStorageReader* BundleArchive(SerializedFileImage& image, const char* prefix, const char* file, const std::string& text)
    {
        ArchiveWriter writer;
        writer.AddFile(file, text, ArchiveStorageHeader::kNodeSerializedFile);
        image = writer.Build();
        ArchiveStorageReader* reader = OpenFromBytes(image.bytes);
        if (reader != nullptr)
        {
            // The prefix comes before the file's own name: "CAB-1/" and "CAB-1" make the file
            // appear as "archive:/CAB-1/CAB-1".
            reader->SetMountPrefix(prefix);
            reader->MakeStorageUnused();
        }
        return reader;
    }
}

TEST(AssetBundleFileSystem, RoutesArchivePathsOnlyWhileABundleIsRegistered)
{
    AssetBundleFileSystem* bundles = GetAssetBundleFileSystem();
    EXPECT_STREQ("archive:/name", bundles->ToAbsolute("name").c_str());
    // Making an entry is enough to test the routing, as handlers are chosen in the entry's
    // constructor and no file has to be opened.
    EXPECT_NE(static_cast<FileSystemHandler*>(bundles), FileSystemEntry("archive:/CAB-1/CAB-1").handler);

    SerializedFileImage image;
    ArchiveStorageReader* reader = BundleArchive(image, "CAB-1/", "CAB-1", "bundle bytes");
    ASSERT_NE(nullptr, reader);
    ASSERT_TRUE(bundles->AddArchive(reader));
    EXPECT_TRUE(bundles->IsMounted());
    FileSystemEntry entry("archive:/CAB-1/CAB-1");
    // The entry ends up with the archive file system's handler, not with "ArchiveRedirect", which
    // only passes it on.
    EXPECT_STREQ("Archive", entry.handler->Name());
    EXPECT_EQ("bundle bytes", ReadEntry("archive:/CAB-1/CAB-1"));

    bundles->RemoveArchive(reader);
    EXPECT_FALSE(bundles->IsMounted());
    // With the last archive gone the same path falls to the local handler, where no such file
    // exists and the open below fails.
    EXPECT_EQ(static_cast<FileSystemHandler*>(GetFileSystem().LocalFileSystem()), FileSystemEntry("archive:/CAB-1/CAB-1").handler);
    EXPECT_EQ("<no open>", ReadEntry("archive:/CAB-1/CAB-1"));
    // RemoveArchive does not end the test's own hold on the reader, so it is released here, while
    // image still exists.
    reader->Release();

    // A registration that fails leaves nothing mounted.
    EXPECT_FALSE(bundles->AddArchive("/nonexistent/bundle"));
    EXPECT_FALSE(bundles->IsMounted());
}

TEST(AssetBundleFileSystem, AMappedPathResolvesToItsDiskFile)
{
    // The process id in the name keeps test runs in parallel processes from sharing the file.
    const std::string disk = ::testing::TempDir() + "korvi-mapped-" + std::to_string(getpid());
    FILE* file = fopen(disk.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    fputs("on disk", file);
    fclose(file);

    AssetBundleFileSystem* bundles = GetAssetBundleFileSystem();
    bundles->AddPath("archive:/mapped/file.resS", disk.c_str());
    EXPECT_TRUE(bundles->IsMounted());
    FileSystemEntry entry("archive:/mapped/file.resS");
    // The entry shows the target's path, not the "archive:/" path it was made from, because the
    // redirection rewrites the text.
    EXPECT_STREQ(disk.c_str(), entry.Path());
    EXPECT_EQ(static_cast<FileSystemHandler*>(GetFileSystem().LocalFileSystem()), entry.handler);
    EXPECT_EQ("on disk", ReadEntry("archive:/mapped/file.resS"));
    // The reserved keys of the map name nothing.
    bundles->AddPath("archive:/<>", disk.c_str());
    // AddPath stored nothing for this key, so the entry keeps its own text instead of the disk
    // path.
    EXPECT_STREQ("archive:/<>", FileSystemEntry("archive:/<>").Path());
    bundles->RemovePath("archive:/mapped/file.resS");
    // Only mappings were ever registered here: the handler stays mounted.
    EXPECT_EQ("<no open>", ReadEntry("archive:/mapped/file.resS"));
    remove(disk.c_str());
}

TEST(AssetBundleFileSystem, EntriesMadeOnAnotherThreadWhileBundlesComeAndGo)
{
    AssetBundleFileSystem* bundles = GetAssetBundleFileSystem();
    SerializedFileImage image;
    ArchiveStorageReader* reader = BundleArchive(image, "CAB-2/", "CAB-2", "stable");
    ASSERT_NE(nullptr, reader);
    // This archive stays mounted during both loops, so the RemovePath calls never take the handler
    // out of the mount table and the loader's path must resolve the whole time.
    ASSERT_TRUE(bundles->AddArchive(reader));
    std::atomic<bool> stop(false);
    std::atomic<int> wrong(0);
    // Each pass makes a new entry and so takes the read lock, while the main thread takes the
    // write lock to change the map.
    std::thread loader([&] {
        while (!stop.load())
            if (ReadEntry("archive:/CAB-2/CAB-2") != "stable")
                wrong++;
    });
    char path[64];
    // 300 insertions make the map grow and move its elements while the loader looks up paths in
    // it.
    for (int i = 0; i < 300; i++)
    {
        snprintf(path, sizeof(path), "archive:/other/%d", i);
        bundles->AddPath(path, "/nonexistent");
    }
    for (int i = 0; i < 300; i++)
    {
        snprintf(path, sizeof(path), "archive:/other/%d", i);
        bundles->RemovePath(path);
    }
    stop = true;
    // Joined before the archive is removed; otherwise a last read could miss the file and be
    // counted as wrong.
    loader.join();
    EXPECT_EQ(0, wrong.load());
    bundles->RemoveArchive(reader);
    reader->Release();
}
