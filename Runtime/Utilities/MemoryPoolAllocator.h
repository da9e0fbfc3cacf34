#pragma once
// An STL allocator that takes single elements from a process-wide pool of
// fixed-size blocks (one pool per block size, made on first use and freed
// with the other static pools at cleanup). Requests of more than one element
// go to the general heap under the same label. For node-based containers
// whose nodes come and go many times per frame.
//
// A pool serves one thread at a time; its first use may come from any thread.
#include <cstddef>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/MemoryPool.h"

template<size_t kBlockSize>
struct memory_pool_impl
{
    enum { kBubbleSize = 0x8000, kAlignment = 16 };

    static MemoryPool& get_pool()
    {
        // A thread-safe one-time initialisation.
        static MemoryPool* s_Pool = Create();
        return *s_Pool;
    }

private:
    static MemoryPool* Create()
    {
        MemoryPool* pool = KORVI_NEW(MemoryPool, kMemPoolAlloc)(true, "mempoolalloc", kBlockSize, kBubbleSize, kMemPoolAlloc, kAlignment);
        MemoryPool::RegisterStaticMemoryPool(pool);
        return pool;
    }
};

template<class T>
class memory_pool
{
public:
    typedef T value_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef size_t size_type;
    template<class U> struct rebind { typedef memory_pool<U> other; };

    memory_pool() {}
    template<class U> memory_pool(const memory_pool<U>&) {}

    T* allocate(size_t count)
    {
        if (count == 1)
            return static_cast<T*>(Pool().Allocate());
        return static_cast<T*>(KORVI_MALLOC_ALIGNED(kMemPoolAlloc, count * sizeof(T), alignof(T) < 16 ? 16 : alignof(T)));
    }
    void deallocate(T* pointer, size_t count)
    {
        if (count == 1)
            Pool().Deallocate(pointer);
        else
            KORVI_FREE(kMemPoolAlloc, pointer);
    }

    bool operator==(const memory_pool&) const { return true; }
    bool operator!=(const memory_pool&) const { return false; }

private:
    // Blocks of at least 64 bytes, so the call records of several containers share one pool.
    static MemoryPool& Pool() { return memory_pool_impl<(sizeof(T) + 15) / 16 * 16 < 64 ? 64 : (sizeof(T) + 15) / 16 * 16>::get_pool(); }
};
