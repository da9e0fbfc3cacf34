#pragma once
// A bump allocator over a chain of blocks, for run-time animation data that
// lives exactly as long as the asset owning it and is released as a whole
// (a clip's muscle clip, an avatar's or a controller's constant).
//
// Blocks are labelled kMemAnimation and come from the animation core's
// allocator, so on a 64-bit host from the process's reserved range: offset
// pointers between records of different blocks always reach. Each block
// holds its header, then a 16-aligned payload of exactly the capacity it
// records. Allocate returns null when a block could not be had (callers that
// build data treat that as a failed build); Deallocate does nothing; Reset
// frees every block and leaves the allocator reusable. Not thread-safe: an
// allocator belongs to one asset and the thread loading or building it.
#include <cstddef>
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"

namespace anivora
{
namespace memory
{
    class ChainedAllocator final : public Allocator
    {
    public:
        // The payload capacity the owning assets give a new block.
        enum : uint32_t { kDefaultBlockSize = 4096 };
        enum : size_t { kPayloadAlignment = 16 };

        explicit ChainedAllocator(uint32_t blockSize = kDefaultBlockSize);
        ~ChainedAllocator() override;
        ChainedAllocator(const ChainedAllocator&) = delete;
        ChainedAllocator& operator=(const ChainedAllocator&) = delete;

        // alignment: a power of two up to 16 (0 counts as 1); anything else,
        // or a size no block can hold, gives null. The bump within the
        // current block is inline; a new block is the out-of-line part.
        void* Allocate(size_t size, size_t alignment) override
        {
            if (m_Cursor != nullptr && alignment - 1 < kPayloadAlignment && (alignment & (alignment - 1)) == 0)
            {
                // The exact fit: the aligned start plus the size within the payload.
                const uintptr_t start = (reinterpret_cast<uintptr_t>(m_Cursor) + alignment - 1) & ~uintptr_t(alignment - 1);
                const uintptr_t end = reinterpret_cast<uintptr_t>(m_End);
                if (start <= end && size <= end - start)
                {
                    m_Cursor = reinterpret_cast<char*>(start + size);
                    return reinterpret_cast<void*>(start);
                }
            }
            return AllocateInNewBlock(size, alignment);
        }
        // Within the current block the bump is the same for one request as
        // for several filling it one after another; a request that would
        // need a new block is left to the caller's record-by-record path.
        void* AllocateConsecutive(size_t size, size_t alignment) override
        {
            if (m_Cursor == nullptr || alignment - 1 >= kPayloadAlignment || (alignment & (alignment - 1)) != 0)
                return nullptr;
            const uintptr_t start = (reinterpret_cast<uintptr_t>(m_Cursor) + alignment - 1) & ~uintptr_t(alignment - 1);
            const uintptr_t end = reinterpret_cast<uintptr_t>(m_End);
            if (start > end || size > end - start)
                return nullptr;
            m_Cursor = reinterpret_cast<char*>(start + size);
            return reinterpret_cast<void*>(start);
        }
        // The runs after the first are aligned as the first is, so the bump
        // for count of them is one multiplication.
        void* AllocateConsecutiveRuns(size_t size, size_t alignment, size_t count, size_t& given) override
        {
            given = 0;
            if (m_Cursor == nullptr || size == 0 || alignment - 1 >= kPayloadAlignment || (alignment & (alignment - 1)) != 0 ||
                (size & (alignment - 1)) != 0)
                return nullptr;
            const uintptr_t start = (reinterpret_cast<uintptr_t>(m_Cursor) + alignment - 1) & ~uintptr_t(alignment - 1);
            const uintptr_t end = reinterpret_cast<uintptr_t>(m_End);
            if (start > end)
                return nullptr;
            const size_t fit = (end - start) / size;
            given = fit < count ? fit : count;
            if (given == 0)
                return nullptr;
            m_Cursor = reinterpret_cast<char*>(start + given * size);
            return reinterpret_cast<void*>(start);
        }
        void Deallocate(void* pointer) override;
        // Appends a block of exactly size payload bytes and continues there, so
        // that data of a known total size lands in one block; the rest of the
        // previous block is abandoned. Size 0, or no memory, changes nothing.
        void Reserve(size_t size);
        void Reset();

        uint32_t GetBlockSize() const { return m_BlockSize; }
        // What the chain holds, for the owners' statistics and for tests.
        size_t GetBlockCount() const;
        bool IsEmpty() const { return m_Head == nullptr; }
        // Bytes left in the current block before the cursor passes its end.
        size_t GetCurrentBlockRoom() const;

    private:
        struct Block
        {
            Block* next;
            char* payload;
            size_t capacity;
        };

        // The request in a block of its own (also the first block, alignment
        // 0 and refusals of bad alignments).
        void* AllocateInNewBlock(size_t size, size_t alignment);
        // A block of capacity payload bytes linked after the current one
        // (or as the head), made current with the cursor at its start.
        bool AppendBlock(size_t capacity);

        AnivoraAllocator m_BlockAllocator;
        Block* m_Head = nullptr;
        Block* m_Current = nullptr;
        char* m_Cursor = nullptr;
        // The current block's payload end (kept here so that the bump reads
        // no block header); null with the cursor when there is no block.
        char* m_End = nullptr;
        uint32_t m_BlockSize;
    };
}
}
