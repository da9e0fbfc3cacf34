#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include <cstring>

namespace
{
    struct Index { size_t i1, i2, i3, i4, leaf; bool valid; };

    inline Index Split(const void* pointer)
    {
        const uint64_t a = reinterpret_cast<uintptr_t>(pointer);
        Index index;
        index.valid = (a >> KorviDefaultAllocator::kAddressBits) == 0;
        index.leaf = (a >> 4) & ((1u << 9) - 1);
        index.i4 = (a >> 13) & ((1u << 8) - 1);
        index.i3 = (a >> 21) & ((1u << 9) - 1);
        index.i2 = (a >> 30) & ((1u << 9) - 1);
        index.i1 = (a >> 39) & ((1u << 9) - 1);
        return index;
    }

    // Each thread remembers the leaves it used last. Table nodes live as long
    // as their allocator, and allocator identifiers are never reused, so an
    // entry that matches both is valid without any check against other threads.
    struct LeafCacheEntry
    {
        uint64_t page;      // address >> 13
        uint32_t allocator; // allocator identifier; 0 never matches
        void* leaf;
    };
    const int kLeafCacheSize = 64;
    __thread LeafCacheEntry t_LeafCache[kLeafCacheSize];
}

KorviDefaultAllocator::KorviDefaultAllocator(const char* name) : BaseAllocator(name)
{
    m_CounterSlots = PerThreadCounters::Reserve(2, PerThreadCounters::kSum);
}

KorviDefaultAllocator::~KorviDefaultAllocator()
{
    // Blocks still alive at shutdown keep their system memory; only the table
    // goes. Nobody uses the allocator any more, so plain walks suffice.
    PerThreadCounters::Release(m_CounterSlots, 2);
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
                    if (void* leaf = n4->children[d].load(std::memory_order_acquire))
                        MemoryManager::LowLevelFree(leaf, sizeof(Leaf));
                MemoryManager::LowLevelFree(n4, NodeBytes(kLevel4Bits));
            }
            MemoryManager::LowLevelFree(n3, NodeBytes(kLevel3Bits));
        }
        MemoryManager::LowLevelFree(n2, NodeBytes(kLevel2Bits));
    }
    MemoryManager::LowLevelFree(root, NodeBytes(kLevel1Bits));
    m_Root.store(nullptr, std::memory_order_relaxed);
}

size_t KorviDefaultAllocator::GetOverheadSize() { return 16 + AllocationHeader::kOverhead; }

// ---- page table ---------------------------------------------------------

void* KorviDefaultAllocator::ChildOf(Node* node, size_t index, size_t bytes, bool create) const
{
    void* child = node->children[index].load(std::memory_order_acquire);
    if (child || !create)
        return child;
    // Zeroed system memory, published by compare-and-swap: a thread that loses
    // the race frees its copy and takes the winner's.
    void* made = MemoryManager::LowLevelCAllocate(1, bytes);
    if (!made)
        return nullptr;
    if (node->children[index].compare_exchange_strong(child, made, std::memory_order_acq_rel, std::memory_order_acquire))
    {
        m_TableBytes.fetch_add(bytes, std::memory_order_relaxed);
        return made;
    }
    MemoryManager::LowLevelFree(made, bytes);
    return child;
}

std::atomic<uint64_t>* KorviDefaultAllocator::FindWord(const void* pointer, bool create, uint64_t* mask) const
{
    const Index x = Split(pointer);
    if (!x.valid)
        return nullptr;
    const uint64_t page = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)) >> (kGranuleShift + kLeafBits);
    LeafCacheEntry& cached = t_LeafCache[page % kLeafCacheSize];
    if (cached.page == page && cached.allocator == m_AllocatorIdentifier)
    {
        *mask = uint64_t(1) << (x.leaf % 64);
        return &static_cast<Leaf*>(cached.leaf)->bits[x.leaf / 64];
    }
    Node* root = m_Root.load(std::memory_order_acquire);
    if (!root)
    {
        if (!create)
            return nullptr;
        Node* made = static_cast<Node*>(MemoryManager::LowLevelCAllocate(1, NodeBytes(kLevel1Bits)));
        if (!made)
            return nullptr;
        if (m_Root.compare_exchange_strong(root, made, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            m_TableBytes.fetch_add(NodeBytes(kLevel1Bits), std::memory_order_relaxed);
            root = made;
        }
        else
            MemoryManager::LowLevelFree(made, NodeBytes(kLevel1Bits));
    }
    Node* n2 = static_cast<Node*>(ChildOf(root, x.i1, NodeBytes(kLevel2Bits), create));
    if (!n2) return nullptr;
    Node* n3 = static_cast<Node*>(ChildOf(n2, x.i2, NodeBytes(kLevel3Bits), create));
    if (!n3) return nullptr;
    Node* n4 = static_cast<Node*>(ChildOf(n3, x.i3, NodeBytes(kLevel4Bits), create));
    if (!n4) return nullptr;
    Leaf* leaf = static_cast<Leaf*>(ChildOf(n4, x.i4, sizeof(Leaf), create));
    if (!leaf) return nullptr;
    cached.page = page;
    cached.allocator = m_AllocatorIdentifier;
    cached.leaf = leaf;
    *mask = uint64_t(1) << (x.leaf % 64);
    return &leaf->bits[x.leaf / 64];
}

bool KorviDefaultAllocator::RegisterPointer(const void* pointer)
{
    uint64_t mask;
    std::atomic<uint64_t>* word = FindWord(pointer, true, &mask);
    if (!word)
        return false;
    word->fetch_or(mask, std::memory_order_relaxed);
    return true;
}

bool KorviDefaultAllocator::UnregisterPointer(const void* pointer)
{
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
    uint64_t mask;
    const std::atomic<uint64_t>* word = FindWord(pointer, false, &mask);
    return word && (word->load(std::memory_order_relaxed) & mask) != 0;
}

// ---- statistics -----------------------------------------------------------

void KorviDefaultAllocator::CountBlock(int64_t size, int64_t count)
{
    if (__builtin_expect(m_CounterSlots >= 0, 1))
    {
        PerThreadCounters::Add(m_CounterSlots, size);
        PerThreadCounters::Add(m_CounterSlots + 1, count);
        return;
    }
    m_SharedBytes.fetch_add(size, std::memory_order_relaxed);
    m_SharedCount.fetch_add(count, std::memory_order_relaxed);
}

size_t KorviDefaultAllocator::GetAllocatedMemorySize() const
{
    const int64_t bytes = m_CounterSlots >= 0 ? PerThreadCounters::Sum(m_CounterSlots) : m_SharedBytes.load(std::memory_order_relaxed);
    const size_t result = bytes > 0 ? static_cast<size_t>(bytes) : 0;
    size_t peak = m_SampledPeak.load(std::memory_order_relaxed);
    while (result > peak && !m_SampledPeak.compare_exchange_weak(peak, result, std::memory_order_relaxed))
    {
    }
    return result;
}

size_t KorviDefaultAllocator::GetNumberOfAllocations() const
{
    const int64_t count = m_CounterSlots >= 0 ? PerThreadCounters::Sum(m_CounterSlots + 1) : m_SharedCount.load(std::memory_order_relaxed);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

void KorviDefaultAllocator::SamplePeak() const { GetAllocatedMemorySize(); }

size_t KorviDefaultAllocator::GetPeakAllocatedMemorySize() const
{
    SamplePeak();
    return m_SampledPeak.load(std::memory_order_relaxed);
}

size_t KorviDefaultAllocator::GetReservedMemorySize() const
{
    return GetAllocatedMemorySize() + GetOverheadSize() * GetNumberOfAllocations();
}

size_t KorviDefaultAllocator::GetBookKeepingMemorySize() const
{
    return m_TableBytes.load(std::memory_order_relaxed) + GetOverheadSize() * GetNumberOfAllocations();
}

void KorviDefaultAllocator::FrameMaintenance(bool) { SamplePeak(); }

// ---- blocks ---------------------------------------------------------------

void* KorviDefaultAllocator::Allocate(size_t size, int alignment)
{
    const size_t align = static_cast<size_t>(alignment);
    size_t raw;
    if (__builtin_add_overflow(size, align + AllocationHeader::kOverhead, &raw))
        return nullptr;
    void* block = MemoryManager::LowLevelAllocate(raw);
    if (!block)
        return nullptr;
    void* user = AllocationHeader::Init(block, size, AllocationHeader::PaddingFor(block, align));
    if (!RegisterPointer(user))
    {
        MemoryManager::LowLevelFree(block, raw);
        return nullptr;
    }
    // The system block's slack after the request is not the caller's.
    AllocatorSanitizer::Poison(static_cast<char*>(user) + size, static_cast<size_t>(static_cast<char*>(block) + raw - (static_cast<char*>(user) + size)));
    CountBlock(static_cast<int64_t>(size), 1);
    return user;
}

bool KorviDefaultAllocator::TryDeallocate(void* pointer)
{
    if (!pointer)
        return true;
    if (!UnregisterPointer(pointer))
        return false;
    const AllocationHeader* header = AllocationHeader::FromUser(pointer);
    CountBlock(-static_cast<int64_t>(header->GetRequestedSize()), -1);
    MemoryManager::LowLevelFree(header->GetBlock(), 0);
    return true;
}

void KorviDefaultAllocator::Deallocate(void* pointer)
{
    // A pointer this allocator never handed out is left alone rather than
    // freed at a guessed address.
    TryDeallocate(pointer);
}

void* KorviDefaultAllocator::Reallocate(void* pointer, size_t size, int alignment)
{
    if (!pointer)
        return Allocate(size, alignment);
    const size_t align = static_cast<size_t>(alignment);
    size_t raw;
    if (__builtin_add_overflow(size, align + AllocationHeader::kOverhead, &raw))
        return nullptr;

    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    const size_t oldSize = header->GetRequestedSize();
    const size_t oldPadding = header->GetPadding();
    AllocationRootReference* root = header->m_Root;
    if (!UnregisterPointer(pointer))
        return nullptr;
    void* oldBlock = header->GetBlock();
    // The data still sits behind the old padding while the system block is
    // resized: keep room for it there until it is moved.
    const size_t keep = oldSize < size ? oldSize : size;
    const size_t systemSize = raw > oldPadding + sizeof(AllocationHeader) + keep ? raw : oldPadding + sizeof(AllocationHeader) + keep;
    void* block = MemoryManager::LowLevelReallocate(oldBlock, systemSize, oldSize + align + AllocationHeader::kOverhead);
    if (!block)
    {
        RegisterPointer(pointer); // its table path exists: cannot fail
        return nullptr;
    }
    const size_t newPadding = AllocationHeader::PaddingFor(block, align);
    void* user = AllocationHeader::Reinit(block, size, oldPadding, newPadding, keep);
    AllocationHeader::FromUser(user)->m_Root = root;
    AllocatorSanitizer::Poison(static_cast<char*>(user) + size, static_cast<size_t>(static_cast<char*>(block) + systemSize - (static_cast<char*>(user) + size)));
    if (!RegisterPointer(user))
    {
        CountBlock(-static_cast<int64_t>(oldSize), -1);
        MemoryManager::LowLevelFree(block, systemSize);
        return nullptr;
    }
    CountBlock(static_cast<int64_t>(size) - static_cast<int64_t>(oldSize), 0);
    return user;
}

size_t KorviDefaultAllocator::GetPtrSize(const void* pointer) const
{
    return AllocationHeader::FromUser(pointer)->GetRequestedSize();
}

size_t KorviDefaultAllocator::GetRequestedPtrSize(const void* pointer) const
{
    return AllocationHeader::FromUser(pointer)->GetRequestedSize();
}

AllocationRootReference** KorviDefaultAllocator::GetProfilerHeader(const void* pointer) const
{
    return &AllocationHeader::FromUser(pointer)->m_Root;
}
