#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace anivora
{
namespace memory
{
    void* AnivoraAllocator::Allocate(size_t size, size_t alignment)
    {
        return KORVI_MALLOC_ALIGNED_NULL(m_Label, size, alignment);
    }

    void AnivoraAllocator::Deallocate(void* pointer)
    {
        if (pointer != nullptr)
            KORVI_FREE(m_Label, pointer);
    }

    struct BlobArena::Chunk
    {
        Chunk* next;
        size_t size;
        size_t used;
    };

    BlobArena::BlobArena(Allocator& parent, size_t chunkSize) : m_Parent(parent), m_ChunkSize(chunkSize) {}

    BlobArena::~BlobArena() { ReleaseChunks(); }

    void* BlobArena::Allocate(size_t size, size_t alignment)
    {
        if (alignment == 0 || (alignment & (alignment - 1)) != 0)
            return nullptr;
        const size_t header = (sizeof(Chunk) + 15) & ~size_t(15);
        for (int attempt = 0; attempt < 2; attempt++)
        {
            // Only the newest chunk is filled: the blocks of one blob then
            // follow each other in order.
            if (Chunk* chunk = m_Chunks)
            {
                const uintptr_t base = reinterpret_cast<uintptr_t>(chunk) + header;
                const uintptr_t at = (base + chunk->used + alignment - 1) & ~(uintptr_t(alignment) - 1);
                const size_t end = static_cast<size_t>(at - base);
                if (end <= chunk->size && size <= chunk->size - end)
                {
                    chunk->used = end + size;
                    m_LiveBlocks++;
                    return reinterpret_cast<void*>(at);
                }
            }
            if (attempt == 1)
                break;
            if (size > SIZE_MAX - header - alignment - m_ChunkSize)
                return nullptr;
            const size_t bytes = size + alignment > m_ChunkSize ? size + alignment : m_ChunkSize;
            Chunk* chunk = static_cast<Chunk*>(m_Parent.Allocate(header + bytes, 16));
            if (chunk == nullptr)
                return nullptr;
            chunk->next = m_Chunks;
            chunk->size = bytes;
            chunk->used = 0;
            m_Chunks = chunk;
        }
        return nullptr;
    }

    void BlobArena::Deallocate(void* pointer)
    {
        if (pointer == nullptr || m_LiveBlocks == 0)
            return;
        if (--m_LiveBlocks == 0)
            ReleaseChunks();
    }

    void BlobArena::ReleaseChunks()
    {
        while (m_Chunks != nullptr)
        {
            Chunk* next = m_Chunks->next;
            m_Parent.Deallocate(m_Chunks);
            m_Chunks = next;
        }
        m_LiveBlocks = 0;
    }
}
}
