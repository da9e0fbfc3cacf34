#pragma once
// Inside the allocator layer only: the per-label statistics and profiler
// bookkeeping that the routing (MemoryManager.cpp) and the statistics
// (MemoryManagerStatistics.cpp) both run on every allocation, inline so the
// common path makes no further calls.
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocatorPools.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Utilities/LogAssert.h"

namespace MemoryAccounting
{
    constexpr double kMegabyte = 1024.0 * 1024.0;
}

// The manager once made (GetMemoryManager makes it at the first request):
// the front end reads it inline. Set once, with release, after the manager is
// built: a thread that reads it non-null sees the built manager.
extern std::atomic<MemoryManager*> g_MemoryManagerInstance;

inline __attribute__((always_inline)) void MemoryManager::CountLabel(int identifier, int64_t size, int64_t count, PerThreadCounters::ThreadLocals* locals)
{
    using namespace KorviDefaultAllocatorPools;
    if (ThreadState* state = static_cast<ThreadState*>(locals->heapState))
        return CountLabelOnThread(*state, static_cast<unsigned>(identifier), size, count);
    m_SharedLabelCounters[identifier].fetch_add(size, std::memory_order_relaxed);
    m_SharedLabelCounters[kMemLabelCount + identifier].fetch_add(count, std::memory_order_relaxed);
    std::atomic<int64_t>& largest = m_SharedLabelCounters[2 * kMemLabelCount + identifier];
    int64_t seen = largest.load(std::memory_order_relaxed);
    while (count > 0 && size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed))
    {
    }
}

inline __attribute__((always_inline)) void MemoryManager::AccountDeallocation(void* pointer, const MemLabelId& label, size_t size, AllocationRootReference* root, const char* function, PerThreadCounters::ThreadLocals* locals)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    if (!profiler)
        return;
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, -static_cast<int64_t>(size), -1, locals);
    profiler->UnregisterReleasedAllocation(size, label, root);
    if (__builtin_expect(m_LogAllocations, 0) && size >= m_LogThreshold)
    {
        const size_t total = GetTotalAllocatedMemory();
        printf_console("%s (%p): %11d\tTotal: %.2fMB (%zu)\n", function, pointer, -static_cast<int>(size), total / MemoryAccounting::kMegabyte, total);
    }
}


// Statistics and the profiler's root of a block just made under label (an
// identifier above the temporary ones), for allocators whose header is known.
inline __attribute__((always_inline)) void MemoryManager::AccountAllocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function, const char* file, int line, PerThreadCounters::ThreadLocals* locals)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    if (!allocator->HasAllocationHeader() || __builtin_expect(m_LogAllocations, 0))
    {
        RegisterAllocation(pointer, label, allocator, function, file, line);
        return;
    }
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    const size_t size = header->GetRequestedSize();
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, static_cast<int64_t>(size), 1, locals);
    profiler->RegisterAllocationAt(&header->m_Root, label, size, locals);
}

// The short path's view of the routing: one word per label, the serving
// heap's identifier in the high half and where the thread's part of that heap
// sits in a thread's state in the low half. 0 for a label the short path does
// not serve: no span has heap identifier 0, and offset 0 holds a ThreadHeap
// without blocks, so both paths fall through to the manager's. The manager
// writes them as its routing changes (PublishShortPath).
namespace LabelShortPath
{
    extern std::atomic<uint64_t> g_Words[kMemLabelCount];
    constexpr uint64_t Make(uint32_t heapIdentifier, uint32_t threadHeapOffset) { return uint64_t(heapIdentifier) << 32 | threadHeapOffset; }

    // Out of line, so that the short paths below call nothing but in their
    // last step (and so save no registers): a block made where an allocation
    // root may own it (the profiler decides), and a freed block that had one.
    __attribute__((noinline, returns_nonnull)) void* RegisterWithRoot(void* user, const MemLabelId& label, size_t size);
    __attribute__((noinline)) void ReleaseWithRoot(KorviDefaultAllocator::ThreadHeap* heap, KorviDefaultAllocator::Span* span, AllocationHeader* header,
                                                   const MemLabelId& label, size_t size, AllocationRootReference* root);
}

// The common request, inline in the front end: a small block of a default
// heap, from the calling thread's part of the label's heap (one
// thread-local look-up, then the thread's current span of the class) and
// counted in the thread's own state. Null when the label or the span cannot
// serve: the caller then takes the manager's path.
inline __attribute__((always_inline)) void* AllocateRouted(size_t size, size_t alignment, const MemLabelId& label)
{
    using namespace KorviDefaultAllocatorPools;
    const unsigned id = static_cast<unsigned>(label.identifier);
    if (__builtin_expect(!(id < kMemLabelCount && alignment <= 16 && size - 1 < KorviDefaultAllocator::kMaxSmallRequest), 0))
        return nullptr;
    const uint32_t offset = static_cast<uint32_t>(LabelShortPath::g_Words[id].load(std::memory_order_relaxed));
    PerThreadCounters::ThreadLocals* locals = PerThreadCounters::CurrentLocals();
    ThreadState* state = static_cast<ThreadState*>(locals->heapState);
    if (__builtin_expect(state == nullptr, 0))
        return nullptr;
    KorviDefaultAllocator::ThreadHeap* heap = reinterpret_cast<KorviDefaultAllocator::ThreadHeap*>(reinterpret_cast<char*>(state) + offset);
    AllocationHeader* header = KorviDefaultAllocator::TakeFromCurrent(heap, SizeClasses::IndexFor(size + kUserOffset + AllocatorSanitizer::kRedzone));
    if (__builtin_expect(header == nullptr, 0))
        return nullptr;
    void* user = KorviDefaultAllocator::OpenBlock(header, size);
    KorviDefaultAllocator::CountOnThread(*heap, static_cast<int64_t>(size), 1, true);
    if (MemoryProfiler::s_MemoryProfiler)
    {
        // Label statistics exist only with a profiler.
        CountLabelOnThread(*state, id, static_cast<int64_t>(size), 1);
        // The header's root slot is clear: only a root to attach is work.
        if (__builtin_expect(label.rootReference != nullptr || locals->currentRoot != nullptr, 0) &&
            !AllocationRootReference::CountOnThreadIfCurrent(&AllocationHeader::FromUser(user)->m_Root, label, size, locals))
            return LabelShortPath::RegisterWithRoot(user, label, size);
    }
    return user;
}

// The free of a small block of the label's default heap, as AllocateRouted
// gives them; false for anything else (another heap's block, a freed one,
// null), which takes the manager's path.
inline __attribute__((always_inline)) bool DeallocateRouted(void* pointer, const MemLabelId& label)
{
    using namespace KorviDefaultAllocatorPools;
    const unsigned id = static_cast<unsigned>(label.identifier);
    if (__builtin_expect(id >= kMemLabelCount, 0))
        return false;
    const uint64_t word = LabelShortPath::g_Words[id].load(std::memory_order_relaxed);
    PerThreadCounters::ThreadLocals* locals = PerThreadCounters::CurrentLocals();
    ThreadState* state = static_cast<ThreadState*>(locals->heapState);
    if (__builtin_expect(state == nullptr, 0))
        return false;
    size_t size;
    AllocationRootReference* root;
    KorviDefaultAllocator::Span* span = KorviDefaultAllocator::FindLiveBlock(pointer, static_cast<uint32_t>(word >> 32), &size, &root);
    if (__builtin_expect(span == nullptr, 0))
        return false;
    KorviDefaultAllocator::ThreadHeap* heap = reinterpret_cast<KorviDefaultAllocator::ThreadHeap*>(reinterpret_cast<char*>(state) + static_cast<uint32_t>(word));
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    KorviDefaultAllocator::CloseBlock(pointer, span);
    KorviDefaultAllocator::CountOnThread(*heap, -static_cast<int64_t>(size), -1, true);
    if (MemoryProfiler::s_MemoryProfiler)
    {
        CountLabelOnThread(*state, id, -static_cast<int64_t>(size), -1);
        if (__builtin_expect(root != nullptr, 0) && !AllocationRootReference::DropOnThreadIfCounted(root, label, size, locals))
        {
            LabelShortPath::ReleaseWithRoot(heap, span, header, label, size, root);
            return true;
        }
    }
    // (A ThreadHeap that serves no heap at the moment owns no span: the
    // block goes to its span's owner.)
    KorviDefaultAllocator::ReleaseBlock(heap, span, header);
    return true;
}

// The manager's path of a small block of a default heap, when the short one
// could not serve. No size can overflow here, and the temporary labels never
// map to a default heap except the overflow label, which the profiler does
// not count.
inline __attribute__((always_inline)) void* MemoryManager::AllocateSmallBlock(size_t size, size_t alignment, const MemLabelId& label, const char* file, int line)
{
    const unsigned id = static_cast<unsigned>(label.identifier);
    if (__builtin_expect(!(id < kMemLabelCount && alignment <= 16 && size - 1 < KorviDefaultAllocator::kMaxSmallRequest), 0) || !IsActive())
        return nullptr;
    KorviDefaultAllocator* heap = m_AllocatorMap[id].heap;
    // The address taken once for the heap's lists and counters and the
    // label's: inside the player library each lookup of a thread-local is a
    // call.
    PerThreadCounters::ThreadLocals* locals = PerThreadCounters::CurrentLocals();
    void* p = heap ? heap->AllocateSmall(size, locals) : nullptr;
    if (p && id > kMemTempOverflowId && MemoryProfiler::s_MemoryProfiler)
        AccountAllocation(p, label, heap, "Allocate", file, line, locals);
    return p;
}

// A small block of the label's default heap: one ownership test frees it and
// tells what it was.
inline __attribute__((always_inline)) bool MemoryManager::DeallocateSmallBlock(void* pointer, const MemLabelId& label)
{
    const unsigned id = static_cast<unsigned>(label.identifier);
    if (__builtin_expect(!(id < kMemLabelCount && id > kMemTempOverflowId), 0))
        return false;
    // Active first: the label map is written while the manager starts.
    if (!IsActive())
        return false;
    KorviDefaultAllocator* heap = m_AllocatorMap[id].heap;
    size_t size;
    AllocationRootReference* root;
    if (!heap)
        return false;
    PerThreadCounters::ThreadLocals* locals = PerThreadCounters::CurrentLocals();
    if (!heap->TryDeallocateSmall(pointer, &size, &root, locals))
        return false;
    AccountDeallocation(pointer, label, size, root, "Deallocate", locals);
    return true;
}
