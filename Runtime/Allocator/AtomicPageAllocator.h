#pragma once
// Append-only pages handed out without a lock; all freed together by Clear.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/MemLabels.h"

class AtomicPageAllocator
{
public:
    enum { kMaxPages = 8192 };

    AtomicPageAllocator(const char* name, MemLabelId label);
    ~AtomicPageAllocator();

    // A page of size bytes, 128-byte aligned; null when all pages are taken.
    // The out-of-pages error is logged once until the next Clear (a queue is
    // cleared every frame), so a full allocator does not flood the log.
    void* AllocatePage(size_t size);
    void Clear();
    int GetPageCount() const;

private:
    const char* m_Name;
    MemLabelId m_Label;
    void* m_Pages[kMaxPages];
    std::atomic<int> m_PageCount{0};
    std::atomic<bool> m_ReportedOutOfPages{false};
};

// One thread's cursor over pages of an AtomicPageAllocator. Every block is
// rounded to kAlignment so any record type may be placed in it. Null means
// the page allocator is out of pages: callers write nothing and skip the work.
class PerThreadPageAllocator
{
public:
    enum { kFirstPageSize = 32 * 1024 };
    static constexpr size_t kAlignment = alignof(std::max_align_t);

    PerThreadPageAllocator() {}
    explicit PerThreadPageAllocator(AtomicPageAllocator& pageAllocator) { Initialize(pageAllocator); }

    void Initialize(AtomicPageAllocator& pageAllocator);
    bool AcquireNewPage(size_t size);
    // size bytes, kAlignment-aligned, in the current page (a request larger
    // than a page gets a page of its own size); null when no page can be had.
    // Flattening takes a few blocks per render node: the common case is
    // inline, a new page is not.
    void* AllocateInternal(size_t size)
    {
        // Sanitizer builds leave a poisoned redzone after every block.
        const size_t rounded = (size + AllocatorSanitizer::kRedzone + kAlignment - 1) & ~(kAlignment - 1);
        if (m_Page == nullptr || m_PageSize - m_Used < rounded)
            return AllocateInNewPage(size, rounded);
        char* destination = m_Page + m_Used;
        AllocatorSanitizer::Unpoison(destination, size);
        m_Used += rounded;
        return destination;
    }
    template<class T> T* Allocate(size_t count = 1) { return static_cast<T*>(AllocateInternal(sizeof(T) * count)); }
    // Copies size bytes into a block of AllocateInternal; null as there.
    void* AllocateAndCopy(const void* source, size_t size);

private:
    void* AllocateInNewPage(size_t size, size_t rounded);

    char* m_Page = nullptr;
    size_t m_Used = 0;
    size_t m_PageSize = 0;
    AtomicPageAllocator* m_PageAllocator = nullptr;
};
