/*
 * Hands out pages by bumping an atomic counter, while each thread cuts blocks from its current
 * page with a plain offset. A request that no longer fits takes a new page and abandons the rest
 * of the old one. Clear frees the pages together, so no thread may be allocating or using blocks
 * then, and cursors need Initialize again afterwards.
 */
#include "Runtime/Allocator/AtomicPageAllocator.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include <cstring>

AtomicPageAllocator::AtomicPageAllocator(const char* name, MemLabelId label) : m_Name(name), m_Label(label) {}

AtomicPageAllocator::~AtomicPageAllocator() { Clear(); }

void* AtomicPageAllocator::AllocatePage(size_t size)
{
    // Each caller gets its own slot, so writing m_Pages needs no lock. Failed calls push the count
    // past kMaxPages, hence the clamp in GetPageCount.
    const int index = m_PageCount.fetch_add(1);
    if (index < kMaxPages)
    {
        void* page = malloc_internal(size, 128, m_Label, kAllocateOptionNone, __FILE__, __LINE__);
        m_Pages[index] = page;
        return page;
    }
    if (m_ReportedOutOfPages.exchange(true))
        return nullptr;
    char text[256];
    // The pages together may hold 256 MB.
    snprintf(text, sizeof(text), "%s Page Allocator out of memory. Maximum allowed memory: %s", m_Name,
             FormatBytes(int64_t(256) * 1024 * 1024).c_str());
    DebugStringToFile(text, 0, __FILE__, __LINE__, kLogModeError);
    return nullptr;
}

int AtomicPageAllocator::GetPageCount() const
{
    const int count = m_PageCount.load();
    return count < kMaxPages ? count : kMaxPages;
}

void AtomicPageAllocator::Clear()
{
    const int count = GetPageCount();
    for (int i = 0; i < count; ++i)
        free_alloc_internal(m_Pages[i], m_Label);
    m_PageCount.store(0);
    m_ReportedOutOfPages.store(false);
}

void PerThreadPageAllocator::Initialize(AtomicPageAllocator& pageAllocator)
{
    m_PageAllocator = &pageAllocator;
    m_Page = nullptr;
    m_Used = 0;
    m_PageSize = 0;
    // If this fails, m_Page stays null and the next AllocateInternal tries again.
    AcquireNewPage(kFirstPageSize);
}

bool PerThreadPageAllocator::AcquireNewPage(size_t size)
{
    if (m_PageAllocator == nullptr)
        return false;
    char* page = static_cast<char*>(m_PageAllocator->AllocatePage(size));
    if (!page)
        return false;
    m_Page = page;
    m_PageSize = size;
    m_Used = 0;
    AllocatorSanitizer::Poison(page, size);
    return true;
}

void* PerThreadPageAllocator::AllocateInNewPage(size_t size, size_t rounded)
{
    // Without a redzone, 100 bytes take a 32768-byte page, but 40000 bytes get a page of exactly
    // 40000.
    if (!AcquireNewPage(rounded > size_t(kFirstPageSize) ? rounded : size_t(kFirstPageSize)))
        return nullptr;
    char* destination = m_Page + m_Used;
    // Only size bytes are opened; the rounding tail and redzone stay poisoned.
    AllocatorSanitizer::Unpoison(destination, size);
    m_Used += rounded;
    return destination;
}

void* PerThreadPageAllocator::AllocateAndCopy(const void* source, size_t size)
{
    void* destination = AllocateInternal(size);
    if (destination != nullptr && size != 0)
        memcpy(destination, source, size);
    return destination;
}
