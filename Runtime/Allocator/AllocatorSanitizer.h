#pragma once
// What the address sanitizer is told about the engine's own heaps.
//
// The allocators carve blocks out of larger system blocks (pools, stacks,
// linear blocks, pages), which the sanitizer sees as one live region: a read
// past one engine block would land in the next or in slack and go unseen. In
// builds with KORVI_ASAN_HEAPS (the sanitizer and fuzz builds) every allocator
// keeps the bytes it has not handed out poisoned, puts kRedzone poisoned bytes
// after each block it packs next to another, and poisons a block again when it
// is freed; the sanitizer then reports an overread of one byte past any block
// as it does for malloc memory. Elsewhere these calls are empty and kRedzone is
// 0, so the allocators' layout is unchanged.
//
// Bookkeeping the allocators read themselves (headers in front of blocks)
// stays addressable.
#include <cstddef>

#if defined(KORVI_ASAN_HEAPS)
#include <sanitizer/asan_interface.h>
#endif

namespace AllocatorSanitizer
{
#if defined(KORVI_ASAN_HEAPS)
    // Two shadow granules: enough that an off-by-a-few read past a block
    // stays inside poisoned bytes.
    constexpr size_t kRedzone = 16;
    inline void Poison(const void* begin, size_t size)
    {
        if (size)
            __asan_poison_memory_region(begin, size);
    }
    inline void Unpoison(const void* begin, size_t size)
    {
        if (size)
            __asan_unpoison_memory_region(begin, size);
    }
#else
    constexpr size_t kRedzone = 0;
    inline void Poison(const void*, size_t) {}
    inline void Unpoison(const void*, size_t) {}
#endif

    // Only [live, live + liveSize) of [begin, end) may be touched.
    inline void KeepOnly(const void* begin, const void* end, const void* live, size_t liveSize)
    {
        const char* b = static_cast<const char*>(begin);
        const char* e = static_cast<const char*>(end);
        const char* l = static_cast<const char*>(live);
        Poison(b, static_cast<size_t>(l - b));
        Unpoison(l, liveSize);
        Poison(l + liveSize, static_cast<size_t>(e - (l + liveSize)));
    }
}
