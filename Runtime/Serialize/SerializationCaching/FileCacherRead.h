#pragma once
// Reads a file through the asynchronous read manager with two cache blocks:
// while the reader consumes one block, the next one is read ahead into the
// other. A block whose read fails reads as zeros; the failure is reported
// once per cacher and LastReadFailed tells the reader, which then fails.
// Every block read wakes the read thread: a caller about to walk much of a
// file front to back asks for larger blocks while it does (SetCacheSize).
#include "Runtime/File/AsyncReadCommand.h"
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"

class FileCacherRead : public CacheReaderBase
{
public:
    // cacheCount is accepted and ignored: there are always two blocks.
    FileCacherRead(const core::string& path, size_t cacheSize, int cacheCount = 2);
    ~FileCacherRead() override;
    FileCacherRead(const FileCacherRead&) = delete;
    FileCacherRead& operator=(const FileCacherRead&) = delete;

    void DirectRead(void* buffer, size_t position, size_t size) override;
    void LockCacheBlock(int block, uint8_t*& start, uint8_t*& end) override;
    void UnlockCacheBlock(int block) override;
    size_t GetCacheSize() const override { return m_CacheSize; }
    // Waits for the reads in flight and makes both blocks of the new size
    // (their bytes are read again on the next lock).
    bool SetCacheSize(size_t size) override;
    core::string GetPathName() const override { return m_Path; }
    size_t GetFileLength() const override { return m_FileSize; }
    bool LastReadFailed() const override { return m_LastReadFailed; }

    struct CacheBlock
    {
        uint8_t* data = nullptr;
        int block = -1;
        bool locked = false;
    };

    // Issues the read of a block into a slot; false (nothing issued) for a
    // block at or past the end of the file.
    bool Request(int block, AsyncReadCommand& command, CacheBlock& cacheBlock);
    // The number of block reads issued so far.
    int GetRequestCount() const { return m_RequestCount; }
    // The block a slot holds (-1 for none).
    int GetSlotBlock(int slot) const { return m_Cache[slot].block; }

private:
    int RequestBlock(int block);
    void ReportFailure(const AsyncReadCommand& command);

    size_t m_CacheSize;
    size_t m_FileSize;
    core::string m_Path;
    CacheBlock m_Cache[2];
    AsyncReadCommand m_Commands[2];
    AsyncReadCommand m_DirectCommand;
    int m_RequestCount;
    bool m_LastReadFailed;
    bool m_FailureReported;
};
