#pragma once
// Turns an archive arriving piece by piece (a download, a memory block)
// into an archive file the player reads with random access. Received bytes
// go into a ring buffer; once the header and blocks information are in, a
// reader is opened over the buffer and the listener is told, and it chooses
// the target file and codec (InitializeTargetArchive). Blocks that already
// suit the codec are copied unchanged; otherwise the data is decoded
// through the reader and encoded again by an archive creator while the
// download goes on.
//
// Step results: 0 everything available is processed, 1 more data is
// needed, -1 failure. Not threaded: ProcessData runs one step on the
// caller's thread. Threaded: a conversion thread runs the steps and waits
// on the ring for data; ProcessData only appends (and waits while the
// bounded ring is full) and reports a failed thread with -1. The listener
// is then called on the conversion thread.
//
// Threads: one feeding thread; the fields other than the ring are the
// conversion thread's while it runs and the caller's before it starts and
// after FinalizeTargetArchive or destruction have waited for it.
#include <atomic>
#include "Runtime/File/Compression.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageHeader.h"

class ArchiveStorageConverter;
class ArchiveStorageCreator;
class ArchiveStorageReader;
class FileAccessor;
class IFile;
class RingBufferMemoryFileData;

class IArchiveStorageConverterListener
{
public:
    virtual ~IArchiveStorageConverterListener() {}
    // False aborts the conversion. The target is chosen here.
    virtual bool OnArchiveStorageBlocksInfoProcessed(ArchiveStorageConverter* converter, ArchiveStorageReader* reader) = 0;
    virtual bool OnArchiveStorageDirectoryInfoProcessed(ArchiveStorageConverter* converter, ArchiveStorageReader* reader) = 0;
};

class ArchiveStorageConverter
{
public:
    enum { kCopyBufferSize = 65536, kMinimumBytesForSignature = 13 };
    // The most bytes the threaded conversion's window takes from the cache
    // estimate (the ring holds about twice the window).
    enum : uint32_t { kMaxConversionWindow = 8u << 20 };
    // The ring's bound once a threaded conversion started (0: unbounded).
    uint64_t GetRingLimitBytes() const;

    ArchiveStorageConverter(IArchiveStorageConverterListener* listener, bool threaded);
    ~ArchiveStorageConverter();

    int ProcessData(const void* data, uint32_t size);
    bool InitializeTargetArchive(const core::string& path, CompressionType codec, uint32_t chunkSize);
    // After the last byte: false when the source was incomplete or writing failed.
    bool FinalizeTargetArchive(uint32_t* crcOut);
    bool ArchiveRequiresConversion(CompressionType codec) const;

    bool IsHeaderProcessed() const { return m_HeaderProcessed; }
    const ArchiveStorageHeader::BlocksInfo* GetBlocksInfo() const;
    const ArchiveStorageHeader::DirectoryInfo* GetDirectoryInfo() const;
    uint64_t GetOriginalArchiveSize() const;
    // The size the archive has uncompressed: header, blocks information,
    // directory and data (64-bit).
    uint64_t GetUncompressedArchiveSize() const;
    uint64_t GetProcessedArchiveSize() const { return m_ProcessedBytes; }
    float GetProgress() const;
    void SetPriority(ThreadPriority priority) { m_Thread.SetPriority(priority); }
    // The bytes of the ring's blocks (allocated blocks are kept for reuse, so
    // this is the most the ring ever held: the bound of threaded conversion).
    uint64_t GetRingAllocatedBytes() const;
    bool IsCopying() const { return m_Copying.load(std::memory_order_acquire); }
    bool IsConverting() const { return m_Converting.load(std::memory_order_acquire); }

private:
    int DecompressAndStore();
    int OpenSourceReader();
    void ConsumeTo(uint64_t position);
    void StopThread();
    static void* ConversionThreadFunc(void* self);

    IArchiveStorageConverterListener* m_Listener;
    RingBufferMemoryFileData* m_Ring;
    uint64_t m_ReceivedBytes;
    uint64_t m_ConsumedPosition;
    IFile* m_RingFile;
    ArchiveStorageReader* m_SourceReader;
    uint64_t m_BytesNeededForHeader;
    // Written by the converting thread, read by the main thread's progress
    // and state queries.
    std::atomic<uint64_t> m_ProcessedBytes;
    std::atomic<uint64_t> m_TotalBytes;
    std::atomic<bool> m_HeaderProcessed;
    std::atomic<bool> m_Copying;
    std::atomic<bool> m_Converting;
    bool m_DirectoryReported;
    FileAccessor* m_TargetFile;
    ArchiveStorageCreator* m_Creator;
    dynamic_array<uint8_t> m_Buffer;
    uint32_t m_ChunkSize;
    Thread m_Thread;
    bool m_Threaded;
    std::atomic<bool> m_ThreadFailed;
    uint64_t m_RingLimitBytes = 0;
};
