/*
 * Serves and frees heap blocks by two routes: small requests of ordinary alignment come from
 * pooled spans, the rest are single system blocks whose addresses are marked in a radix tree of
 * bitmaps. A free, resize or ownership query asks the span map first and consults the bitmap only
 * when no span covers the pointer. Byte and block counts go to per-thread counters, with shared
 * atomics as fallback, and are summed when read. Destruction lets the spans go, then turns the
 * bits still set into a process-wide list of orphans, from which late frees are served.
 */
#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocatorPools.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Allocator/SpanMap.h"
#include "Runtime/Utilities/LogAssert.h"
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

using namespace KorviDefaultAllocatorPools;

namespace
{
    // Position of an address in the page table: i1 to i4 pick the child at each level from the
    // root down, leaf picks the bit in the bitmap.
    struct Index { size_t i1, i2, i3, i4, leaf; bool valid; };

    // Cuts the address into the fields of the table's levels, so the literal shifts and widths
    // must agree with the enum in the class. For 0x12345670: leaf 359, i4 162, i3 145, i2 0, i1 0.
    inline Index Split(const void* pointer)
    {
        const uint64_t a = reinterpret_cast<uintptr_t>(pointer);
        Index index;
        // The masks below drop everything above bit 47, so without this test a higher address
        // would alias the entry of a lower one.
        index.valid = (a >> KorviDefaultAllocator::kAddressBits) == 0;
        index.leaf = (a >> 4) & ((1u << 9) - 1);
        index.i4 = (a >> 13) & ((1u << 8) - 1);
        index.i3 = (a >> 21) & ((1u << 9) - 1);
        index.i2 = (a >> 30) & ((1u << 9) - 1);
        index.i1 = (a >> 39) & ((1u << 9) - 1);
        return index;
    }

    // Holds the identifier of the heap that has each cache slot, or 0 while the slot is free.
    // Claimed in the constructor, given back in the destructor.
    std::atomic<uint32_t> s_SlotOwner[kCacheSlots];

    // System blocks of destroyed heaps that were alive when their heap went
    // (a static's buffer freed at process exit, after the manager stopped):
    // their user addresses, sorted, under g_OrphanLock. Each is given back
    // to the system when its owner frees it.
    uintptr_t* s_OrphanBlocks = nullptr;
    size_t s_OrphanBlockCount = 0;
    // Counted in entries, not bytes; it is also the old size handed to the low-level reallocation
    // and free of the list.
    size_t s_OrphanBlockCapacity = 0;
    // Whether the list holds any block, read without the lock so that a free
    // of a pointer no heap knows costs no lock while nothing is orphaned.
    std::atomic<bool> s_HasOrphanBlocks{false};

    // Under the orphan lock. False when the system has no memory for the
    // list: the block then stays with its owner until the process ends.
    bool AddOrphanBlock(uintptr_t user)
    {
        if (s_OrphanBlockCount == s_OrphanBlockCapacity)
        {
            // Capacity goes 64, 128, 256 and so on, so adding many blocks costs few reallocations.
            const size_t capacity = s_OrphanBlockCapacity ? 2 * s_OrphanBlockCapacity : 64;
            void* grown = MemoryManager::LowLevelReallocate(s_OrphanBlocks, capacity * sizeof(uintptr_t), s_OrphanBlockCapacity * sizeof(uintptr_t));
            if (!grown)
                return false;
            // Replaced only once the reallocation has succeeded, so a failure leaves the existing
            // list and its capacity as they were.
            s_OrphanBlocks = static_cast<uintptr_t*>(grown);
            s_OrphanBlockCapacity = capacity;
        }
        // Inserting at the sorted place keeps the binary search in TakeOrphanBlock valid. With
        // addresses 0x100 and 0x300 listed, 0x200 lands at index 1 and one entry moves up.
        uintptr_t* at = std::upper_bound(s_OrphanBlocks, s_OrphanBlocks + s_OrphanBlockCount, user);
        memmove(at + 1, at, static_cast<size_t>(s_OrphanBlocks + s_OrphanBlockCount - at) * sizeof(uintptr_t));
        *at = user;
        ++s_OrphanBlockCount;
        // Pairs with the acquire load in DeallocateOrphanedBlock. The flag only decides whether
        // taking the lock is worthwhile; the list itself is read under the lock.
        s_HasOrphanBlocks.store(true, std::memory_order_release);
        return true;
    }

    // Under the orphan lock: whether the address was an orphaned block, which
    // it no longer is.
    bool TakeOrphanBlock(uintptr_t user)
    {
        uintptr_t* end = s_OrphanBlocks + s_OrphanBlockCount;
        uintptr_t* at = std::lower_bound(s_OrphanBlocks, end, user);
        // Covers the empty list too: both pointers are then equal, and nothing is dereferenced.
        if (at == end || *at != user)
            return false;
        memmove(at, at + 1, static_cast<size_t>(end - at - 1) * sizeof(uintptr_t));
        // The last block taken frees the list as well, so the next orphan starts again from a null
        // list with capacity 0.
        if (--s_OrphanBlockCount == 0)
        {
            MemoryManager::LowLevelFree(s_OrphanBlocks, s_OrphanBlockCapacity * sizeof(uintptr_t));
            s_OrphanBlocks = nullptr;
            s_OrphanBlockCapacity = 0;
            s_HasOrphanBlocks.store(false, std::memory_order_relaxed);
        }
        return true;
    }
}

// Claims the first free slot by compare-and-swap, so heaps built at the same time cannot share
// one. When all are taken m_CacheSlot stays -1, and the heap works without per-thread parts.
KorviDefaultAllocator::KorviDefaultAllocator(const char* name) : BaseAllocator(name)
{
    m_HasAllocationHeader = true;
    for (int slot = 0; slot < kCacheSlots; ++slot)
    {
        // Set afresh for each slot, because a failed exchange overwrites it with the identifier of
        // the slot's owner.
        uint32_t free = 0;
        if (s_SlotOwner[slot].compare_exchange_strong(free, m_AllocatorIdentifier))
        {
            m_CacheSlot = slot;
            break;
        }
    }
}

// The order matters: live blocks are reported while the heap is still whole, the calling thread's
// spans reach the pools before the spans are let go, and the table goes last because its bits are
// the only record of the live system blocks.
KorviDefaultAllocator::~KorviDefaultAllocator()
{
    // Blocks still alive at shutdown keep their memory; only the table and
    // the spans that hold no live block go.
    ReportLiveBlocks();
    ThreadCleanup();
    LetSpansGo();
    if (m_CacheSlot >= 0)
    {
        // The next heap of the slot counts from nothing.
        ForEachThreadState([this](ThreadState& state) {
            ThreadHeap& counters = state.heaps[m_CacheSlot];
            for (std::atomic<int64_t>* counter : {&counters.bytes, &counters.count, &counters.systemBytes, &counters.systemCount})
                counter->store(0, std::memory_order_relaxed);
        });
        // Comes after the counters are cleared, with release order, so that a heap claiming the
        // slot sees zeros and none of its own counts get wiped.
        s_SlotOwner[m_CacheSlot].store(0, std::memory_order_release);
    }
    // The tree is freed from the leaves up, since a node's child pointers must be read before the
    // node itself goes.
    Node* root = m_Root.load(std::memory_order_acquire);
    if (!root)
        return;
    for (size_t a = 0; a < (size_t(1) << kLevel1Bits); ++a)
    {
        Node* n2 = static_cast<Node*>(root->children[a].load(std::memory_order_acquire));
        if (!n2) continue;
        for (size_t b = 0; b < (size_t(1) << kLevel2Bits); ++b)
        {
            Node* n3 = static_cast<Node*>(n2->children[b].load(std::memory_order_acquire));
            if (!n3) continue;
            for (size_t c = 0; c < (size_t(1) << kLevel3Bits); ++c)
            {
                Node* n4 = static_cast<Node*>(n3->children[c].load(std::memory_order_acquire));
                if (!n4) continue;
                for (size_t d = 0; d < (size_t(1) << kLevel4Bits); ++d)
                    if (Leaf* leaf = static_cast<Leaf*>(n4->children[d].load(std::memory_order_acquire)))
                    {
                        // The system blocks still alive: their bits name them.
                        for (size_t w = 0; w < kLeafWords; ++w)
                            for (uint64_t bits = leaf->live[w].load(std::memory_order_relaxed); bits != 0; bits &= bits - 1)
                            {
                                // Each round of the loop takes the lowest set bit and then clears
                                // it. Bit 39 of word 5 gives granule 5 * 64 + 39 = 359.
                                const uint64_t granule = w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits));
                                // The inverse of Split: the loop indices are the address fields,
                                // put back at their shifts. Indices 0, 0, 145, 162 and granule 359
                                // give 0x12345670 again.
                                const uint64_t address = (uint64_t(a) << 39) | (uint64_t(b) << 30) | (uint64_t(c) << 21) | (uint64_t(d) << 13) |
                                                         (granule << kGranuleShift);
                                PoolLock lock(g_OrphanLock);
                                AddOrphanBlock(static_cast<uintptr_t>(address));
                            }
                        MemoryManager::LowLevelFree(leaf, sizeof(Leaf));
                    }
                MemoryManager::LowLevelFree(n4, NodeBytes(kLevel4Bits));
            }
            MemoryManager::LowLevelFree(n3, NodeBytes(kLevel3Bits));
        }
        MemoryManager::LowLevelFree(n2, NodeBytes(kLevel2Bits));
    }
    MemoryManager::LowLevelFree(root, NodeBytes(kLevel1Bits));
    m_Root.store(nullptr, std::memory_order_relaxed);
}

// A flat charge per block, used by the statistics: reserved memory multiplies it by the system
// blocks, bookkeeping memory by all allocations.
size_t KorviDefaultAllocator::GetOverheadSize() { return 16 + AllocationHeader::kOverhead; }

// ---- page table ---------------------------------------------------------

void* KorviDefaultAllocator::ChildOf(Node* node, size_t index, size_t bytes, bool create) const
{
    // Acquire order pairs with the publishing exchange below, so a thread that sees the child also
    // sees its zeroed contents.
    void* child = node->children[index].load(std::memory_order_acquire);
    if (child || !create)
        return child;
    // Zeroed system memory, published by compare-and-swap: a thread that loses
    // the race frees its copy and takes the winner's.
    void* made = MemoryManager::LowLevelCAllocate(1, bytes);
    if (!made)
        return nullptr;
    // On failure the exchange writes the winner's node into child, which is what the last line
    // returns. Only the winner adds to m_TableBytes, so each node is counted once.
    if (node->children[index].compare_exchange_strong(child, made, std::memory_order_acq_rel, std::memory_order_acquire))
    {
        m_TableBytes.fetch_add(bytes, std::memory_order_relaxed);
        return made;
    }
    MemoryManager::LowLevelFree(made, bytes);
    return child;
}

// Finds the bitmap word for an address and sets mask to the pointer's bit in it. Without create,
// null means that no block was ever registered near the address; with create, it means the address
// is out of range or memory ran out.
std::atomic<uint64_t>* KorviDefaultAllocator::FindWord(const void* pointer, bool create, uint64_t* mask) const
{
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    // One leaf covers 13 address bits, so a page here is 8 KiB whatever the system's page size.
    // 0x12345670 is in page 37282.
    const uint64_t page = address >> (kGranuleShift + kLeafBits);
    // A thread that has no state yet walks the table uncached.
    ThreadState* state = CurrentThreadState();
    // Stands in for a cache entry, so that the code below can fill cached without asking whether
    // the thread has a state.
    LeafCacheEntry scratch = {0, 0, nullptr};
    LeafCacheEntry& cached = state ? state->leafCache[page % kLeafCacheSize] : scratch;
    // The cache is shared by the heaps a thread uses, so the page alone is not enough: another
    // heap has another leaf for the same page. The leaf pointer stays good because nodes are not
    // freed while their heap lives.
    if (__builtin_expect(cached.page == page && cached.allocator == m_AllocatorIdentifier, 1))
    {
        const size_t granule = static_cast<size_t>(address >> kGranuleShift) & ((size_t(1) << kLeafBits) - 1);
        *mask = uint64_t(1) << (granule % 64);
        return &static_cast<Leaf*>(cached.leaf)->live[granule / 64];
    }
    const Index x = Split(pointer);
    if (!x.valid)
        return nullptr;
    Node* root = m_Root.load(std::memory_order_acquire);
    if (!root)
    {
        if (!create)
            return nullptr;
        Node* made = static_cast<Node*>(MemoryManager::LowLevelCAllocate(1, NodeBytes(kLevel1Bits)));
        if (!made)
            return nullptr;
        // As in ChildOf, the loser of a race finds the winner's node in root and walks on with it.
        if (m_Root.compare_exchange_strong(root, made, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            m_TableBytes.fetch_add(NodeBytes(kLevel1Bits), std::memory_order_relaxed);
            root = made;
        }
        else
            MemoryManager::LowLevelFree(made, NodeBytes(kLevel1Bits));
    }
    // A lookup stops at the first missing level. When creation fails halfway, the nodes already
    // made stay linked and serve the next attempt.
    Node* n2 = static_cast<Node*>(ChildOf(root, x.i1, NodeBytes(kLevel2Bits), create));
    if (!n2) return nullptr;
    Node* n3 = static_cast<Node*>(ChildOf(n2, x.i2, NodeBytes(kLevel3Bits), create));
    if (!n3) return nullptr;
    Node* n4 = static_cast<Node*>(ChildOf(n3, x.i3, NodeBytes(kLevel4Bits), create));
    if (!n4) return nullptr;
    Leaf* leaf = static_cast<Leaf*>(ChildOf(n4, x.i4, sizeof(Leaf), create));
    if (!leaf) return nullptr;
    // Filled only after a complete walk, so a missing leaf is never cached and a leaf made later
    // by another thread is still found.
    cached.page = page;
    cached.allocator = m_AllocatorIdentifier;
    cached.leaf = leaf;
    *mask = uint64_t(1) << (x.leaf % 64);
    return &leaf->live[x.leaf / 64];
}

bool KorviDefaultAllocator::RegisterPointer(const void* pointer)
{
    uint64_t mask;
    std::atomic<uint64_t>* word = FindWord(pointer, true, &mask);
    if (!word)
        return false;
    // Has to be an atomic read-modify-write: the word's 64 bits cover 1 KiB of addresses, whose
    // other blocks may be registered or freed by other threads at the same time.
    word->fetch_or(mask, std::memory_order_relaxed);
    return true;
}

bool KorviDefaultAllocator::UnregisterPointer(const void* pointer)
{
    // A bit stands for 16 bytes, so 0x12345678 would map to the bit of the block at 0x12345670 and
    // clear it.
    if ((reinterpret_cast<uintptr_t>(pointer) & 15) != 0)
        return false;
    uint64_t mask;
    std::atomic<uint64_t>* word = FindWord(pointer, false, &mask);
    // The bit's old state says whether the block was ours: a foreign or
    // already freed pointer is refused without a separate test.
    return word && (word->fetch_and(~mask, std::memory_order_relaxed) & mask) != 0;
}

bool KorviDefaultAllocator::Contains(const void* pointer) const
{
    if ((reinterpret_cast<uintptr_t>(pointer) & 15) != 0)
        return false;
    // The span's answer is final: pooled blocks have no bit in the table, which marks system
    // blocks only.
    if (const Span* span = Span::Of(pointer))
        return span->IsLiveBlockOf(pointer, m_AllocatorIdentifier);
    uint64_t mask;
    const std::atomic<uint64_t>* word = FindWord(pointer, false, &mask);
    return word && (word->load(std::memory_order_relaxed) & mask) != 0;
}

// ---- statistics -----------------------------------------------------------


namespace
{
    // The counters are read one after another while threads keep working, so a sum can dip below
    // zero. If a 64-byte block is allocated on a thread already read and freed on one still to be
    // read, the total sees only the -64.
    inline size_t NonNegative(int64_t value) { return value > 0 ? static_cast<size_t>(value) : 0; }
}

// The caller must pass a counter and the shared index that belong together: bytes 0, count 1,
// systemBytes 2, systemCount 3. One thread's value can be negative on its own, since it may free
// what others allocated; only the sum has a meaning.
int64_t KorviDefaultAllocator::SumCounter(std::atomic<int64_t> ThreadHeap::*counter, int shared) const
{
    int64_t total = m_SharedCounters[shared].load(std::memory_order_relaxed);
    if (m_CacheSlot >= 0)
        ForEachThreadState([&](ThreadState& state) { total += (state.heaps[m_CacheSlot].*counter).load(std::memory_order_relaxed); });
    return total;
}

size_t KorviDefaultAllocator::GetAllocatedMemorySize() const
{
    const size_t result = NonNegative(SumCounter(&ThreadHeap::bytes, 0));
    size_t peak = m_SampledPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once the stored peak is at least result.
    // With result 150, a thread that stores 180 first ends it without a write.
    while (result > peak && !m_SampledPeak.compare_exchange_weak(peak, result, std::memory_order_relaxed))
    {
    }
    return result;
}

size_t KorviDefaultAllocator::GetNumberOfAllocations() const { return NonNegative(SumCounter(&ThreadHeap::count, 1)); }

// Called for its side effect: reading the allocated size raises the sampled peak.
void KorviDefaultAllocator::SamplePeak() const { GetAllocatedMemorySize(); }

size_t KorviDefaultAllocator::GetPeakAllocatedMemorySize() const
{
    SamplePeak();
    return m_SampledPeak.load(std::memory_order_relaxed);
}

size_t KorviDefaultAllocator::GetReservedMemorySize() const
{
    // System blocks each hold their request and overhead; pooled blocks live in spans.
    const size_t systemBytes = NonNegative(SumCounter(&ThreadHeap::systemBytes, 2));
    const size_t systemCount = NonNegative(SumCounter(&ThreadHeap::systemCount, 3));
    // Spans count in full, including their free blocks, so this can be far above the allocated
    // size.
    return systemBytes + GetOverheadSize() * systemCount + m_SpanBytes.load(std::memory_order_relaxed);
}

size_t KorviDefaultAllocator::GetBookKeepingMemorySize() const
{
    return m_TableBytes.load(std::memory_order_relaxed) + GetOverheadSize() * GetNumberOfAllocations();
}

void KorviDefaultAllocator::FrameMaintenance(bool) { SamplePeak(); }

// Handles both kinds of block a destroyed heap can leave behind: pooled ones through their span's
// record, system ones through the sorted list. The result says whether this call freed the block.
bool KorviDefaultAllocator::DeallocateOrphanedBlock(void* pointer)
{
    // A span the map still records has its memory (its blocks' headers are
    // readable); its heap, cleared under the lock that orphans it, says
    // whether it is an orphan.
    if ((reinterpret_cast<uintptr_t>(pointer) & 15) != 0)
        return false;
    Span* span = Span::Of(pointer);
    if (!span)
    {
        if (!s_HasOrphanBlocks.load(std::memory_order_acquire))
            return false;
        {
            PoolLock lock(g_OrphanLock);
            // Taking the address off the list is the ownership test, so of two frees of one block
            // only the first gets past it. The memory itself is released after the lock is
            // dropped.
            if (!TakeOrphanBlock(reinterpret_cast<uintptr_t>(pointer)))
                return false;
        }
        MemoryManager::LowLevelFree(AllocationHeader::FromUser(pointer)->GetBlock(), 0);
        return true;
    }
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    PoolLock lock(g_OrphanLock);
    // The order of the tests counts: the header is read only once the span has confirmed that a
    // block starts at this pointer.
    if (span->heap.load(std::memory_order_relaxed) != nullptr || !span->HoldsBlock(pointer) || header->m_SizeAndPadFlag == kFreeMark)
        return false;
    header->m_SizeAndPadFlag = kFreeMark;
    // The last block takes the span with it, so there is nothing left to poison; otherwise the
    // span stays for the blocks still in use.
    if (--span->used == 0)
        ReleaseOrphan(span);
    else
        AllocatorSanitizer::Poison(pointer, span->blockSize - kUserOffset);
    return true;
}

// ---- blocks ---------------------------------------------------------------

void* KorviDefaultAllocator::AllocateSystemBlock(size_t size, size_t align)
{
    size_t raw;
    // Refuses a size so large that adding alignment and header would wrap round to a small
    // request. The extra align bytes leave room to move the user address up to its boundary.
    if (__builtin_add_overflow(size, align + AllocationHeader::kOverhead, &raw))
        return nullptr;
    void* block = MemoryManager::LowLevelAllocate(raw);
    if (!block)
        return nullptr;
    void* user = AllocationHeader::Init(block, size, AllocationHeader::PaddingFor(block, align));
    // A block without its bit could not be recognised when freed, so a failed registration gives
    // the memory back. Counting comes last, which leaves nothing to undo here.
    if (!RegisterPointer(user))
    {
        MemoryManager::LowLevelFree(block, raw);
        return nullptr;
    }
    // The system block's slack after the request is not the caller's.
    AllocatorSanitizer::Poison(static_cast<char*>(user) + size, static_cast<size_t>(static_cast<char*>(block) + raw - (static_cast<char*>(user) + size)));
    CountBlock(static_cast<int64_t>(size), 1, false, CountersOf(PerThreadCounters::CurrentLocals()));
    return user;
}

void* KorviDefaultAllocator::Allocate(size_t size, int alignment)
{
    const size_t align = static_cast<size_t>(alignment);
    // When the pools have nothing to give, the request falls through to a system block instead of
    // failing.
    if (align <= 16 && size <= kMaxPooledRequest)
        if (void* user = AllocatePooled(size, PerThreadCounters::CurrentLocals()))
            return user;
    // Raised to 16 because the table has one bit per 16 bytes and the free paths refuse pointers
    // that are not multiples of 16.
    return AllocateSystemBlock(size, align < 16 ? 16 : align);
}

bool KorviDefaultAllocator::TryDeallocate(void* pointer)
{
    size_t size;
    AllocationRootReference* root;
    return TryDeallocateAndDescribe(pointer, &size, &root);
}

bool KorviDefaultAllocator::TryDeallocateAndDescribe(void* pointer, size_t* requestedSize, AllocationRootReference** root)
{
    *requestedSize = 0;
    *root = nullptr;
    // Freeing null succeeds and reports size 0 and no root.
    if (!pointer)
        return true;
    if ((reinterpret_cast<uintptr_t>(pointer) & 15) != 0)
        return false;
    // In a span: this heap's live block, or nothing to free here.
    if (Span* span = Span::Of(pointer))
        return TryDeallocateInSpan(span, pointer, requestedSize, root, PerThreadCounters::CurrentLocals());
    // Only the address is computed here. The header is read after the bit has proved the block
    // ours, since the memory before a foreign pointer may not be readable.
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    uint64_t mask;
    std::atomic<uint64_t>* word = FindWord(pointer, false, &mask);
    if (!word)
        return false;
    // The bit's old state says whether the block was ours: a foreign or
    // already freed pointer is refused without a separate test.
    if ((word->fetch_and(~mask, std::memory_order_relaxed) & mask) == 0)
        return false;
    *requestedSize = header->GetRequestedSize();
    *root = header->m_Root;
    CountBlock(-static_cast<int64_t>(*requestedSize), -1, false, CountersOf(PerThreadCounters::CurrentLocals()));
    // The bit is cleared before this, as the system may hand the address out again at once:
    // clearing it later could erase the mark of another thread's new block.
    MemoryManager::LowLevelFree(header->GetBlock(), 0);
    return true;
}

void KorviDefaultAllocator::Deallocate(void* pointer)
{
    // A pointer this allocator never handed out is left alone rather than
    // freed at a guessed address.
    TryDeallocate(pointer);
}

// Pooled blocks are resized in place or moved by allocate, copy and free; system blocks are
// resized by the system and their contents then shifted to fit the new alignment. A null pointer
// makes it a plain allocation.
void* KorviDefaultAllocator::Reallocate(void* pointer, size_t size, int alignment)
{
    if (!pointer)
        return Allocate(size, alignment);
    const size_t align = static_cast<size_t>(alignment);
    size_t raw;
    if (__builtin_add_overflow(size, align + AllocationHeader::kOverhead, &raw))
        return nullptr;

    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    // Must precede every read of the header, because a pointer that is not a live block of this
    // heap may have none.
    if (!Contains(pointer))
        return nullptr;
    const size_t oldSize = header->GetRequestedSize();
    if (Span* span = Span::Of(pointer))
    {
        // A pooled block grows or shrinks in place while its class holds it;
        // otherwise it moves.
        const size_t room = span->blockSize - kUserOffset - AllocatorSanitizer::kRedzone;
        // If a 128-byte block has a 16-byte offset and no redzone, room is 112: a resize to 112
        // stays in place and one to 113 moves.
        if (align <= 16 && size <= room)
        {
            header->SetRequestedSize(size);
            AllocatorSanitizer::KeepOnly(pointer, static_cast<char*>(pointer) + room, pointer, size);
            // The count of blocks does not change, only the bytes: going from 100 to 60 adds -40.
            CountBlock(static_cast<int64_t>(size) - static_cast<int64_t>(oldSize), 0, true, CountersOf(PerThreadCounters::CurrentLocals()));
            return pointer;
        }
        // Taken before the old block is touched, so when it fails the caller still has the old
        // block and its data.
        void* moved = Allocate(size, alignment);
        if (!moved)
            return nullptr;
        memcpy(moved, pointer, oldSize < size ? oldSize : size);
        static_cast<AllocationHeader*>(moved)[-1].m_Root = header->m_Root;
        // The root now belongs to the moved block; clearing it here keeps two headers from naming
        // the same one.
        header->m_Root = nullptr;
        FreePooled(pointer, span, oldSize, PerThreadCounters::CurrentLocals());
        return moved;
    }

    // Padding and root are copied out first, because the old header may be gone once the system
    // block has been resized.
    const size_t oldPadding = header->GetPadding();
    AllocationRootReference* root = header->m_Root;
    // Done before the resize for the same reason as in a free: the old address may pass to another
    // thread, whose bit must not be cleared. It also lets only one of two competing calls go on.
    if (!UnregisterPointer(pointer))
        return nullptr;
    void* oldBlock = header->GetBlock();
    // The data still sits behind the old padding while the system block is
    // resized: keep room for it there until it is moved.
    const size_t keep = oldSize < size ? oldSize : size;
    // With an old padding of 48, a 16-byte header, 100 bytes to keep and a raw of 132, the data
    // ends at 164, so 164 is requested.
    const size_t systemSize = raw > oldPadding + sizeof(AllocationHeader) + keep ? raw : oldPadding + sizeof(AllocationHeader) + keep;
    void* block = MemoryManager::LowLevelReallocate(oldBlock, systemSize, oldSize + align + AllocationHeader::kOverhead);
    if (!block)
    {
        RegisterPointer(pointer); // its table path exists: cannot fail
        return nullptr;
    }
    // Worked out again because the resized block may start at an address that is aligned
    // differently. Reinit needs both paddings to bring the kept bytes from the old place to the
    // new one.
    const size_t newPadding = AllocationHeader::PaddingFor(block, align);
    void* user = AllocationHeader::Reinit(block, size, oldPadding, newPadding, keep);
    AllocationHeader::FromUser(user)->m_Root = root;
    // Measured from systemSize, not raw, since the block may have been kept larger to hold the
    // data behind its old padding.
    AllocatorSanitizer::Poison(static_cast<char*>(user) + size, static_cast<size_t>(static_cast<char*>(block) + systemSize - (static_cast<char*>(user) + size)));
    if (!RegisterPointer(user))
    {
        CountBlock(-static_cast<int64_t>(oldSize), -1, false, CountersOf(PerThreadCounters::CurrentLocals()));
        MemoryManager::LowLevelFree(block, systemSize);
        return nullptr;
    }
    CountBlock(static_cast<int64_t>(size) - static_cast<int64_t>(oldSize), 0, false, CountersOf(PerThreadCounters::CurrentLocals()));
    return user;
}

size_t KorviDefaultAllocator::GetPtrSize(const void* pointer) const
{
    // Read straight from the header with no ownership test, so the pointer must be a live block;
    // Contains can tell when in doubt.
    return AllocationHeader::FromUser(pointer)->GetRequestedSize();
}

size_t KorviDefaultAllocator::GetRequestedPtrSize(const void* pointer) const
{
    return AllocationHeader::FromUser(pointer)->GetRequestedSize();
}

AllocationRootReference** KorviDefaultAllocator::GetProfilerHeader(const void* pointer) const
{
    // Points into the block's own header, so it is valid only until the block is freed or moved by
    // Reallocate.
    return &AllocationHeader::FromUser(pointer)->m_Root;
}
