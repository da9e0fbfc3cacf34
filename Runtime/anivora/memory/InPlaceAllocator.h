#pragma once
// An allocator over one block that it does not own: it carves records out
// of the block front to back and never gives anything back. The block's
// owner frees it as a whole, so a header and its arrays made here go with
// one deallocation. A request that does not fit returns null and leaves the
// cursor where it was.
#include <cstddef>
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"

namespace anivora
{
namespace memory
{
    class InPlaceAllocator : public Allocator
    {
    public:
        InPlaceAllocator(void* block, size_t size) : m_Cursor(static_cast<uint8_t*>(block)), m_Block(static_cast<uint8_t*>(block)), m_Size(size) {}

        using Allocator::Deallocate;

        // align is a power of two.
        void* Allocate(size_t size, size_t align) override
        {
            const uintptr_t start = reinterpret_cast<uintptr_t>(m_Block);
            const uintptr_t end = start + m_Size;
            const uintptr_t at = (reinterpret_cast<uintptr_t>(m_Cursor) + (align - 1)) & ~uintptr_t(align - 1);
            if (at > end || size > end - at)
                return nullptr;
            m_Cursor = reinterpret_cast<uint8_t*>(at + size);
            return reinterpret_cast<void*>(at);
        }
        void Deallocate(void*) override {}

        const uint8_t* GetCursor() const { return m_Cursor; }

    private:
        uint8_t* m_Cursor;
        uint8_t* m_Block;
        size_t m_Size;
    };
}
}
