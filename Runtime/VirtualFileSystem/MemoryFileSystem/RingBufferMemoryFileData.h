#pragma once
// A streaming byte store: one writer thread appends, one reader thread
// reads while the writer still produces, through a bounded pool of
// fixed-size blocks the reader hands back (ConsumeReadBytes) once it no
// longer needs them. The archive converter writes a recompressed bundle into
// it while the bundle loader reads the new archive from it.
//
// The readable bytes are [readBase, readBase + filled bytes); a read below
// readBase (consumed) gives 0. A writer with no free block and no right to
// allocate waits; a reader past the written bytes waits; SetBlocking(false)
// (and destruction) release both and makes later waits return at once with
// what there is. Lock gives no view; Unlock and SetLength do nothing; the
// write offset is ignored (bytes are appended).
//
// Threads: one writer (Write, NotifyWriteDone) and one reader (Read,
// ConsumeReadBytes); the filled list and the free pool have one mutex each,
// never held together. Configuration before writing starts.
#include "Runtime/Threads/SuspendableSemaphore.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileData.h"

class RingBufferMemoryFileData : public MemoryFileData
{
public:
    enum { kDefaultBlockSize = 32768, kDefaultMaxAllocatedBlocks = 4, kBlockAlignment = 16 };

    explicit RingBufferMemoryFileData(const MemLabelId& label);

    bool Lock(void** view) override { *view = nullptr; return false; }
    void Unlock(void*) override {}
    uint64_t Read(uint64_t offset, uint64_t size, void* destination) override;
    uint64_t Write(uint64_t offset, uint64_t size, const void* source) override;
    void SetLength(uint64_t) override {}
    uint64_t Size() override;

    // The tail becomes readable; later writes store nothing.
    void NotifyWriteDone();
    void ConsumeReadBytes(uint64_t offset);

    // Only before the first block is allocated.
    void SetBlockSize(uint32_t size);
    // Raises the limit, never lowers it.
    void SetMaxAllocatedBlocksCount(uint32_t count);
    void SetGrowable(bool growable);
    void SetBlocking(bool blocking);

    uint32_t GetAllocatedBlocksCount();
    uint32_t GetBlockSize();

protected:
    ~RingBufferMemoryFileData() override;

private:
    uint8_t* GetNewWriteBlock();

    MemLabelId m_Label;
    uint32_t m_AllocatedBlocks;
    uint32_t m_BlockSize;
    uint32_t m_MaxAllocatedBlocks;
    uint32_t m_WriteFill;
    uint8_t* m_WriteBlock;
    uint64_t m_ReadBase;      // under the filled mutex
    uint64_t m_FilledBytes;   // under the filled mutex
    dynamic_array<uint8_t*> m_FilledBlocks;
    Mutex m_FilledMutex;
    dynamic_array<uint8_t*> m_FreeBlocks;
    Mutex m_FreeMutex;
    bool m_Growable;
    bool m_WriteFinished;
    SuspendableSemaphore m_FreeBlockSemaphore;
    SuspendableSemaphore m_DataSemaphore;
};
