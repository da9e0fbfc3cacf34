#pragma once
// Allocators for blob data linked by offset pointers.
//
// Allocator is the interface the blob transfers allocate through: Allocate
// returns null when memory cannot be had; Deallocate of null does nothing.
// AnivoraAllocator allocates under one memory label fixed at construction.
// BlobArena hands out blocks from large chunks taken from another allocator,
// so blocks that point at each other by a 32-bit offset lie close together
// even on a 64-bit host, where two unrelated heap blocks can lie further
// apart than an offset reaches. Its chunks are given back when the last of
// its blocks is deallocated.
//
// Main thread only (as every owner of blob data here).
#include <cstddef>
#include <cstdint>
#include <new>
#include "Runtime/Allocator/MemLabels.h"

template<class T>
class OffsetPtr;

namespace anivora
{
namespace memory
{
    class Allocator
    {
    public:
        virtual ~Allocator() {}
        virtual void* Allocate(size_t size, size_t alignment) = 0;
        virtual void Deallocate(void* pointer) = 0;

        // One default-constructed object, or null.
        template<class T>
        T* Construct(size_t alignment = alignof(T))
        {
            void* memory = Allocate(sizeof(T), alignment);
            return memory == nullptr ? nullptr : new (memory) T();
        }
        // count copies of value; null for count 0 or when memory is short.
        template<class T>
        T* ConstructArray(size_t count, const T& value, size_t alignment = alignof(T))
        {
            if (count == 0 || count > SIZE_MAX / sizeof(T))
                return nullptr;
            T* elements = static_cast<T*>(Allocate(sizeof(T) * count, alignment));
            if (elements != nullptr)
                for (size_t i = 0; i < count; i++)
                    new (elements + i) T(value);
            return elements;
        }
        // Frees the target of a non-null offset pointer and nulls it.
        template<class T>
        void Deallocate(OffsetPtr<T>& pointer)
        {
            if (pointer.IsNull())
                return;
            Deallocate(static_cast<void*>(pointer.Get()));
            pointer.Set(nullptr);
        }

        // Blob transfers record here that an offset pointer could not reach
        // the block allocated for it, so that the owner refuses the load.
        void NoteRefusedTarget() { m_RefusedTargets++; }
        uint32_t GetRefusedTargets() const { return m_RefusedTargets; }
        void ClearRefusedTargets() { m_RefusedTargets = 0; }

    private:
        uint32_t m_RefusedTargets = 0;
    };

    class AnivoraAllocator : public Allocator
    {
    public:
        explicit AnivoraAllocator(const MemLabelId& label) : m_Label(label) {}
        void* Allocate(size_t size, size_t alignment) override;
        void Deallocate(void* pointer) override;
        const MemLabelId& GetLabel() const { return m_Label; }

    private:
        MemLabelId m_Label;
    };

    class BlobArena : public Allocator
    {
    public:
        // Chunks of at least chunkSize bytes come from parent.
        explicit BlobArena(Allocator& parent, size_t chunkSize = kDefaultChunkSize);
        ~BlobArena() override;
        BlobArena(const BlobArena&) = delete;
        BlobArena& operator=(const BlobArena&) = delete;

        void* Allocate(size_t size, size_t alignment) override;
        // Blocks are not reused one by one; the chunks go back when none is left.
        void Deallocate(void* pointer) override;
        size_t GetLiveBlocks() const { return m_LiveBlocks; }

        enum { kDefaultChunkSize = 16 * 1024 };

    private:
        struct Chunk;
        void ReleaseChunks();

        Allocator& m_Parent;
        size_t m_ChunkSize;
        Chunk* m_Chunks = nullptr;
        size_t m_LiveBlocks = 0;
    };
}
}
