#pragma once
// Append-only pages handed out without a lock; all freed together by Clear.
#include <atomic>
#include <cstddef>
#include "Runtime/Allocator/MemLabels.h"

class AtomicPageAllocator
{
public:
    enum { kMaxPages = 8192 };

    AtomicPageAllocator(const char* name, MemLabelId label);
    ~AtomicPageAllocator();

    // A page of size bytes, 128-byte aligned; null (with an error) when all pages are taken.
    void* AllocatePage(size_t size);
    void Clear();
    int GetPageCount() const;

private:
    const char* m_Name;
    MemLabelId m_Label;
    void* m_Pages[kMaxPages];
    std::atomic<int> m_PageCount{0};
};

// One thread's cursor over pages of an AtomicPageAllocator.
class PerThreadPageAllocator
{
public:
    PerThreadPageAllocator() {}
    explicit PerThreadPageAllocator(AtomicPageAllocator& pageAllocator) { Initialize(pageAllocator); }

    void Initialize(AtomicPageAllocator& pageAllocator);
    bool AcquireNewPage(size_t size);
    // Copies size bytes (rounded up to 4) into the current page; null when no page can be had.
    void* AllocateAndCopy(const void* source, size_t size);

private:
    char* m_Page = nullptr;
    size_t m_Used = 0;
    size_t m_PageSize = 0;
    AtomicPageAllocator* m_PageAllocator = nullptr;
};
