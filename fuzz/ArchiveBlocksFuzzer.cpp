// Whole archives read to the last byte: the input is the archive. Once its
// header parses, every block is read through the reader (stored, LZ4, LZMA,
// streamed windows, legacy web streams), forwards, then backwards, and
// every directory entry is read; damaged blocks must fail their reads, never
// read or write outside a buffer.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Enough to cover every window of a small archive without reading
    // gigabytes of a claimed size.
    const uint64_t kMaxBytesRead = 8 << 20;
    const uint64_t kChunk = 48 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_Started = (RuntimeInitialize(), true);
    (void)s_Started;
    FuzzQuietLog();
    std::vector<uint8_t> bytes(data, data + size);
    ArchiveStorageReader* reader = new ArchiveStorageReader();
    FileSystemEntry entry = MemoryFile::CreateFileSystemEntry(kMemFile, kReadPermission, bytes.data(), bytes.size(), false);
    if (reader->Initialize(entry, 0) != 0)
    {
        reader->Release();
        return 0;
    }
    std::vector<uint8_t> buffer(kChunk);
    const uint64_t total = reader->GetUncompressedSize();
    uint64_t budget = kMaxBytesRead;
    for (uint64_t offset = 0; offset < total && budget > 0; offset += kChunk)
    {
        uint64_t read = 0;
        if (!reader->Read(offset, kChunk, buffer.data(), &read) || read == 0)
            break;
        budget -= std::min(budget, read);
    }
    for (uint64_t back = std::min(total, kMaxBytesRead); back >= kChunk; back -= kChunk)
    {
        uint64_t read = 0;
        if (!reader->Read(back - kChunk, kChunk, buffer.data(), &read))
            break;
    }
    for (const ArchiveStorageHeader::Node& node : reader->GetDirectoryInfo().nodes)
    {
        uint64_t read = 0;
        reader->Read(node.offset, std::min<uint64_t>(node.size, kChunk), buffer.data(), &read);
    }
    reader->MakeStorageUnused();
    reader->Release();
    return 0;
}
