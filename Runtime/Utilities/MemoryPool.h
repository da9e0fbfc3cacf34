#pragma once
// Fixed-size block pools: blocks come from large bubbles and are handed out
// in constant time without headers. A free block's first word links to the
// next free block. A pool is used by one thread at a time.
#include <cstddef>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

class MemoryPool
{
public:
    enum { kBubbleGranularity = 4096 };

    // threadSafe and name have no effect in this player. The block size is at
    // least one pointer (the free-list link); the bubble size is rounded up
    // to a multiple of 4096 and holds at least one block.
    MemoryPool(bool threadSafe, const char* name, size_t blockSize, size_t bubbleSize,
               const MemLabelId& label = kMemPoolAlloc, size_t alignment = 16);
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    void* Allocate();
    // Null (and an error) for a size above the block size; null when no
    // bubble can be added.
    void* Allocate(size_t size);
    void Deallocate(void* block);
    // Frees every bubble; all blocks become invalid.
    void DeallocateAll();
    // Empties the free list.
    void Reset();
    void PreallocateMemory(size_t bytes);
    void AllocNewBubble();

    void SetAllowGrowing(bool allow) { m_AllowGrowing = allow; }
    size_t GetAllocationSize() const { return m_BlockSize; }
    size_t GetBubbleSize() const { return m_BubbleSize; }
    size_t GetBlocksPerBubble() const { return m_BlocksPerBubble; }
    size_t GetBubbleCount() const { return m_Bubbles.size(); }
    const MemLabelId& GetMemoryLabel() const { return m_AllocLabel; }

    // The static pools: destroyed and freed (label PoolAlloc) together at
    // cleanup. A registered pool must be made with KORVI_NEW under PoolAlloc.
    static void RegisterStaticMemoryPool(MemoryPool* pool);
    // Start-up and cleanup callbacks (order 0). Initialising twice is harmless.
    static void StaticInitialize(void* userData);
    static void StaticDestroy(void* userData);

private:
    size_t m_BlockSize;
    size_t m_BubbleSize;
    size_t m_BlocksPerBubble;
    dynamic_array<void*> m_Bubbles;
    void* m_HeadOfFreeList;
    bool m_AllowGrowing;
    MemLabelId m_AllocLabel;
    size_t m_Alignment;
};
