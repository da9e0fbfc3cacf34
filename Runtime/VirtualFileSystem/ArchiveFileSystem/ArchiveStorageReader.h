#pragma once
// One opened archive: its header, block list and directory, and reads of
// its uncompressed data by position. Shared by reference count (starts at 1)
// between the archive file system, every open archive file and the bundle
// loaders; the underlying file is open only while the storage is used
// (MakeStorageUsed / MakeStorageUnused).
//
// Decoded whole blocks are kept in a cache shared by every thread reading
// the archive and reused least recently used first: a whole block is decoded
// by one thread while the others wait for it, then read by any number at
// once. Streamed blocks are decoded forward in 64 KiB windows by one reader
// at a time; a read behind the held window starts the stream again. Stored
// blocks are read straight from the file and never cached.
//
// Threads: any thread may read. storageMutex serialises the file and the
// storage count; cacheMutex guards the cache list and is never held while
// decoding or reading the file.
//
// Damaged archives: Initialize rejects (-1) a directory entry that lies
// outside the data, a whole compressed block larger than a decoder could
// produce from its bytes or than kMaxWholeBlockSize, and the blocks
// information limits of ArchiveStorageHeader; reads fail (false) rather than
// trust sizes, and a block that decodes to another size than it claims fails.
#include <atomic>
#include <vector>
#include "Runtime/File/Compression.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageHeader.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

class IFile;

class ArchiveStorageReader : public ThreadSharedObject
{
public:
    enum
    {
        kStreamWindowSize = 64 * 1024,
        kStreamReadSize = 64 * 1024,
        kMinCacheBlockSizeEstimate = 65536,
        kDecoderSlots = 5,
        // The largest whole (not streamed) compressed block decoded in memory.
        kMaxWholeBlockSize = 128 << 20
    };

    ArchiveStorageReader();

    // 0 success, 1 incomplete data, -1 cannot be opened or not an archive.
    // The storage is left used once; the caller calls MakeStorageUnused when
    // the file may be closed.
    int Initialize(const FileSystemEntry& entry, uint64_t offset);
    int Initialize(const char* path, uint64_t offset);

    // Uncompressed archive data. False on failure; the count may be short at
    // the end of the data or while streamed data is not yet there.
    bool Read(uint64_t offset, uint64_t size, void* buffer, uint64_t* bytesRead);

    bool MakeStorageUsed();
    void MakeStorageUnused();

    bool HasStreamBlocks() const;
    const ArchiveStorageHeader::Node* FindNode(const char* path) const;
    bool Enumerate(const char* prefix, dynamic_array<FileEntryInfo>* out, int flags) const;

    const ArchiveStorageHeader::Header& GetHeader() const { return m_Header; }
    const ArchiveStorageHeader::BlocksInfo& GetBlocksInfo() const { return m_BlocksInfo; }
    const ArchiveStorageHeader::DirectoryInfo& GetDirectoryInfo() const { return m_DirectoryInfo; }
    bool HasDirectory() const { return m_HasDirectory; }
    // A legacy web or raw archive whose directory, read from its decoded
    // data, turned out damaged: it will never have one (logged once).
    bool HasDirectoryFailed() const { return m_DirectoryFailed; }
    uint64_t GetUncompressedSize() const { return m_UncompressedBlockOffsets.empty() ? 0 : m_UncompressedBlockOffsets.back(); }
    uint32_t GetCacheBlockSizeEstimate() const { return m_CacheBlockSizeEstimate; }
    const FileSystemEntry& GetEntry() const { return m_Entry; }
    const core::string& GetMountPrefix() const { return m_MountPrefix; }
    void SetMountPrefix(const char* prefix) { m_MountPrefix = prefix != nullptr ? prefix : ""; }

    // Blocks decoded so far (whole blocks filled, streamed blocks started);
    // the cache's effect is measured by it.
    uint32_t GetBlockDecodeCount() const { return m_BlockDecodeCount.load(); }
    size_t GetCachedBlockCount();

protected:
    ~ArchiveStorageReader() override;

private:
    struct CachedBlock
    {
        uint32_t blockIndex;
        uint32_t windowStart;
        dynamic_array<uint8_t> data;
        std::atomic<int> useCount;
        std::atomic<int> busy;
        uint32_t lastUse;
        void* streamState;
        const IDecompressor* streamDecoder;
        dynamic_array<uint8_t> input;
        uint32_t inputConsumed;
        uint32_t inputTotalRead;

        CachedBlock();
    };

    int ReadHeader(uint64_t base);
    int ReadBlocksInfoAndDirectory(uint64_t base);
    int Validate();
    bool ReadBlock(uint32_t blockIndex, uint64_t offsetInBlock, uint64_t size, uint8_t* buffer, uint64_t* bytesRead);
    bool ReadFromStorage(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead);
    CachedBlock* AcquireCachedBlock(uint32_t blockIndex, uint64_t offsetInBlock);
    // retry: another reader holds the whole block now; look it up again.
    CachedBlock* AcquireAndPrefillUnusedBlock(uint32_t blockIndex, int& result, bool& retry);
    void ReleaseCachedBlock(CachedBlock* block);
    void ReinitCachedBlock(CachedBlock* block, uint32_t blockIndex);
    int FillChunkCachedBlock(CachedBlock* block);
    int FillStreamCachedBlock(CachedBlock* block);
    void DestroyCachedBlocks();
    const IDecompressor* GetDecompressor(uint32_t codec);
    bool IsStreamed(uint32_t blockIndex) const;
    void TryToReadDirectoryFromBlockData(uint64_t offset, const void* data, uint64_t count);
    // 0 read, 1 not all there yet, -1 damaged.
    int TryReadDirectoryInfoFromFile(IFile* file, bool ownsFile);
    void FailDirectory(const char* reason);

    ArchiveStorageHeader::Header m_Header;
    ArchiveStorageHeader::BlocksInfo m_BlocksInfo;
    ArchiveStorageHeader::DirectoryInfo m_DirectoryInfo;
    std::vector<uint64_t> m_UncompressedBlockOffsets;
    std::vector<uint64_t> m_CompressedBlockOffsets;
    uint32_t m_CacheBlockSizeEstimate;
    IFile* m_DirectoryScratchFile;
    std::atomic<bool> m_HasDirectory;
    std::atomic<bool> m_DirectoryFailed;
    FileSystemEntry m_Entry;
    FileAccessor m_Accessor;
    uint64_t m_DataStart;
    int m_StorageUseCount;
    Mutex m_StorageMutex;
    core::string m_MountPrefix;
    bool m_SkipLegacySizeField;
    std::vector<CachedBlock*> m_CachedBlocks;
    Mutex m_CacheMutex;
    uint32_t m_NextUseStamp;
    Mutex m_DecoderMutex;
    std::atomic<IDecompressor*> m_Decoders[kDecoderSlots];
    std::atomic<uint32_t> m_BlockDecodeCount;
    // Guards the gathering of a legacy directory from decoded data.
    Mutex m_DirectoryMutex;
};
