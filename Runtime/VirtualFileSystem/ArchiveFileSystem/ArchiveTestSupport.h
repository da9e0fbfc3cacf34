#pragma once
// Archives made by the build writer, opened from memory for the archive tests.
#include <string>
#include <vector>
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"
#include "Tools/BuildWriter/ArchiveWriter.h"

namespace ArchiveTesting
{
    // A reader over the bytes (borrowed: they must outlive it), or null with
    // the Initialize result in *result.
    inline ArchiveStorageReader* OpenFromBytes(const std::vector<uint8_t>& bytes, int* result = nullptr, size_t length = SIZE_MAX)
    {
        ArchiveStorageReader* reader = new ArchiveStorageReader();
        const size_t size = std::min(length, bytes.size());
        FileSystemEntry entry = MemoryFile::CreateFileSystemEntry(kMemFile, kReadPermission, const_cast<uint8_t*>(bytes.data()), size, false);
        const int initialized = reader->Initialize(entry, 0);
        if (result != nullptr)
            *result = initialized;
        if (initialized != 0)
        {
            reader->Release();
            return nullptr;
        }
        return reader;
    }

    // Bytes that compress but not to nothing: a repeating text with a counter.
    inline std::vector<uint8_t> SampleBytes(size_t size, uint32_t seed = 1)
    {
        std::vector<uint8_t> bytes(size);
        uint32_t state = seed;
        for (size_t i = 0; i < size; i++)
        {
            if (i % 64 == 0)
                state = state * 1103515245u + 12345u;
            bytes[i] = static_cast<uint8_t>("korvi archive "[i % 14] ^ ((state >> 16) & 0x7));
        }
        return bytes;
    }

    inline std::vector<uint8_t> ReadAllOf(ArchiveStorageReader& reader, const char* path)
    {
        const ArchiveStorageHeader::Node* node = reader.FindNode(path);
        if (node == nullptr)
            return std::vector<uint8_t>();
        std::vector<uint8_t> bytes(static_cast<size_t>(node->size));
        uint64_t read = 0;
        if (!bytes.empty() && (!reader.Read(node->offset, node->size, bytes.data(), &read) || read != node->size))
            return std::vector<uint8_t>(1, 0xEE);
        return bytes;
    }
}
