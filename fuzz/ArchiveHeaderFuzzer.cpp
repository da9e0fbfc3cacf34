// Archive headers, blocks information and directories as the reader finds
// them at the start of a file: the input is the archive. Every form must be
// refused (1 or -1) or parsed without reading outside the input or
// allocating what a count claims before the bytes are there; a parsed
// directory lies inside the data.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_Started = (RuntimeInitialize(), true);
    (void)s_Started;
    FuzzQuietLog();
    std::vector<uint8_t> bytes(data, data + size);

    // The format functions straight on the bytes.
    {
        FileSystemEntry entry = MemoryFile::CreateFileSystemEntry(kMemFile, kReadPermission, bytes.data(), bytes.size(), false);
        FileAccessor accessor;
        if (accessor.Open(entry, kReadPermission))
        {
            ArchiveStorageHeader::Header header;
            ArchiveStorageHeader::BlocksInfo blocks;
            ArchiveStorageHeader::DirectoryInfo directory;
            if (ArchiveStorageHeader::ReadHeaderSignature(accessor, header) == 0)
            {
                if (ArchiveStorageHeader::CanReadAll(header))
                    ArchiveStorageHeader::ReadAll(accessor, header, blocks, directory);
                else if (ArchiveStorageHeader::CanReadHeaderAndBlocksInfo(header))
                    ArchiveStorageHeader::ReadHeaderAndBlocksInfo(accessor, header, blocks);
                else if (ArchiveStorageHeader::ReadHeader(accessor, header) == 0)
                {
                    ArchiveStorageHeader::ReadBlocksInfo(accessor, header, blocks);
                    ArchiveStorageHeader::ReadDirectoryInfo(accessor, header, directory);
                }
            }
        }
    }

    // The reader's detection, decoding of the blocks information and checks.
    ArchiveStorageReader* reader = new ArchiveStorageReader();
    FileSystemEntry entry = MemoryFile::CreateFileSystemEntry(kMemFile, kReadPermission, bytes.data(), bytes.size(), false);
    if (reader->Initialize(entry, 0) == 0)
    {
        const uint64_t total = reader->GetUncompressedSize();
        for (const ArchiveStorageHeader::Node& node : reader->GetDirectoryInfo().nodes)
            if (node.offset > total || node.size > total - node.offset)
                __builtin_trap();
        reader->MakeStorageUnused();
    }
    reader->Release();
    return 0;
}
