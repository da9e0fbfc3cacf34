/*
 * Grows and frees the chain behind the header's inline bump. A request that the current block
 * cannot take reaches AllocateInNewBlock, which has AppendBlock link a new block and then carves
 * the result from its start. m_Current, m_Cursor and m_End describe the same block, while m_Head
 * keeps the whole chain reachable for Reset. Room left in an earlier block is not used again.
 */
#include "Runtime/anivora/memory/ChainedAllocator.h"
#include <new>

namespace anivora
{
namespace memory
{
    namespace
    {
        bool IsValidAlignment(size_t alignment)
        {
            // Zero passes this bit test too, so AllocateInNewBlock deals with it beforehand.
            return alignment <= ChainedAllocator::kPayloadAlignment && (alignment & (alignment - 1)) == 0;
        }

        uintptr_t RoundUp(uintptr_t value, size_t alignment) { return (value + alignment - 1) & ~uintptr_t(alignment - 1); }
    }

    ChainedAllocator::ChainedAllocator(uint32_t blockSize) : m_BlockAllocator(kMemAnimation), m_BlockSize(blockSize) {}

    ChainedAllocator::~ChainedAllocator() { Reset(); }

    bool ChainedAllocator::AppendBlock(size_t capacity)
    {
        // Room for the header and for moving the payload to a 16-byte boundary.
        const size_t overhead = sizeof(Block) + kPayloadAlignment - 1;
        // With 8-byte pointers the overhead is 24 + 15 = 39 bytes. If the sum wrapped, a tiny
        // block would be recorded with a huge capacity.
        if (capacity > SIZE_MAX - overhead)
            return false;
        void* memory = m_BlockAllocator.Allocate(overhead + capacity, kPayloadAlignment);
        if (memory == nullptr)
            return false;
        Block* block = ::new (memory) Block();
        block->next = nullptr;
        block->payload = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(block + 1), kPayloadAlignment));
        block->capacity = capacity;
        if (m_Current != nullptr)
            m_Current->next = block;
        else
            m_Head = block;
        m_Current = block;
        m_Cursor = block->payload;
        m_End = block->payload + capacity;
        return true;
    }

    void* ChainedAllocator::AllocateInNewBlock(size_t size, size_t alignment)
    {
        // Alignment 0 is 1, and may still fit the current block.
        if (alignment == 0)
            return Allocate(size, 1);
        // The size bound keeps need from wrapping, as alignment - 1 is at most 15 here.
        if (!IsValidAlignment(alignment) || size > SIZE_MAX - kPayloadAlignment)
            return nullptr;
        // A block big enough for the request at any cursor alignment, and
        // exactly that big: the capacity recorded is the capacity there is.
        const size_t need = size + alignment - 1;
        // With 4096-byte blocks, 10000 bytes at 16 need 10015, which leaves 15 bytes of room after
        // the result.
        if (!AppendBlock(need > m_BlockSize ? need : m_BlockSize))
            return nullptr;
        char* result = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(m_Cursor), alignment));
        m_Cursor = result + size;
        return result;
    }

    void ChainedAllocator::Deallocate(void*) {}

    void ChainedAllocator::Reserve(size_t size)
    {
        if (size == 0)
            return;
        AppendBlock(size);
    }

    void ChainedAllocator::Reset()
    {
        Block* block = m_Head;
        while (block != nullptr)
        {
            // The link lives inside the block, so it is read before the block goes back.
            Block* next = block->next;
            block->~Block();
            m_BlockAllocator.Deallocate(block);
            block = next;
        }
        m_Head = nullptr;
        m_Current = nullptr;
        m_Cursor = nullptr;
        m_End = nullptr;
    }

    size_t ChainedAllocator::GetBlockCount() const
    {
        size_t count = 0;
        for (const Block* block = m_Head; block != nullptr; block = block->next)
            count++;
        return count;
    }

    size_t ChainedAllocator::GetCurrentBlockRoom() const
    {
        if (m_Current == nullptr)
            return 0;
        return static_cast<size_t>(m_End - m_Cursor);
    }
}
}
