#pragma once
// A block allocator that only grows: allocations come from the end of the
// last block, a block is added when the last one has no room, and nothing
// is freed one by one; the owner releases everything at once with purge.
// Blocks are aligned for anything (alignof(std::max_align_t)) and hold at
// least the block size given at construction. Not thread-safe: one owner.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Utilities/dynamic_array.h"

class LinearAllocatorBase
{
public:
    enum { kBlockAlignment = alignof(std::max_align_t) };

    LinearAllocatorBase(size_t blockSize, const MemLabelId& label);
    ~LinearAllocatorBase() { purge(true); }
    LinearAllocatorBase(const LinearAllocatorBase&) = delete;
    LinearAllocatorBase& operator=(const LinearAllocatorBase&) = delete;

    // Appends a block of at least minimumSize bytes (and at least the block
    // size) and makes it the one allocations come from.
    void add_block(size_t minimumSize);
    // Forgets every allocation. With releaseAllBlocks false the first block
    // stays for reuse; with true every block is freed.
    void purge(bool releaseAllBlocks = false);

    size_t GetBlockCount() const { return m_Blocks.size(); }
    size_t GetBlockSize() const { return m_BlockSize; }
    bool Contains(const void* pointer) const;

protected:
    struct Block
    {
        char* memory;
        size_t size;
        size_t used;
    };
    dynamic_array<Block> m_Blocks;
    size_t m_BlockSize;
    MemLabelId m_Label;
};

class ForwardLinearAllocator : public LinearAllocatorBase
{
public:
    ForwardLinearAllocator(size_t blockSize, const MemLabelId& label) : LinearAllocatorBase(blockSize, label) {}

    // Null only when the memory manager refuses a block. alignment is a
    // power of two no larger than kBlockAlignment.
    void* allocate(size_t size, size_t alignment);
    // Memory goes back with purge only.
    void deallocate(void*) {}
};
