#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/MemoryManager.h"
#include <cstring>

namespace
{
    struct Index { size_t i1, i2, i3, i4, leaf; bool valid; };

    Index Split(const void* pointer)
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
}

KorviDefaultAllocator::KorviDefaultAllocator(const char* name) : BaseAllocator(name) {}

KorviDefaultAllocator::~KorviDefaultAllocator()
{
    // Blocks still alive at shutdown keep their system memory; only the table goes.
    Mutex::AutoLock lock(m_Mutex);
    if (!m_Root)
        return;
    for (size_t a = 0; a < (size_t(1) << kLevel1Bits); ++a)
    {
        Node* n2 = static_cast<Node*>(m_Root->children[a]);
        if (!n2) continue;
        for (size_t b = 0; b < (size_t(1) << kLevel2Bits); ++b)
        {
            Node* n3 = static_cast<Node*>(n2->children[b]);
            if (!n3) continue;
            for (size_t c = 0; c < (size_t(1) << kLevel3Bits); ++c)
            {
                Node* n4 = static_cast<Node*>(n3->children[c]);
                if (!n4) continue;
                for (size_t d = 0; d < (size_t(1) << kLevel4Bits); ++d)
                    if (n4->children[d])
                        MemoryManager::LowLevelFree(n4->children[d], sizeof(Leaf));
                MemoryManager::LowLevelFree(n4, NodeBytes(kLevel4Bits));
            }
            MemoryManager::LowLevelFree(n3, NodeBytes(kLevel3Bits));
        }
        MemoryManager::LowLevelFree(n2, NodeBytes(kLevel2Bits));
    }
    MemoryManager::LowLevelFree(m_Root, NodeBytes(kLevel1Bits));
    m_Root = nullptr;
    for (void*& spare : m_SpareNodes)
    {
        MemoryManager::LowLevelFree(spare, 0);
        spare = nullptr;
    }
}

void* KorviDefaultAllocator::AllocateNode(int level, size_t bytes)
{
    if (void* node = m_SpareNodes[level])
    {
        m_SpareNodes[level] = nullptr;
        return node; // emptied nodes are all zero
    }
    return MemoryManager::LowLevelCAllocate(1, bytes);
}

void KorviDefaultAllocator::FreeNode(int level, void* node, size_t bytes)
{
    if (m_SpareNodes[level] == nullptr)
    {
        static_cast<Node*>(node)->count = 0;
        m_SpareNodes[level] = node;
        return;
    }
    MemoryManager::LowLevelFree(node, bytes);
}

size_t KorviDefaultAllocator::GetOverheadSize() { return 16 + AllocationHeader::kOverhead; }

bool KorviDefaultAllocator::RegisterPointer(const void* pointer)
{
    const Index x = Split(pointer);
    if (!x.valid)
        return false;
    // Build the path first so a failed node allocation leaves no half entry.
    if (!m_Root)
    {
        m_Root = static_cast<Node*>(MemoryManager::LowLevelCAllocate(1, NodeBytes(kLevel1Bits)));
        if (!m_Root) return false;
        m_BookKeepingMemoryUsage += NodeBytes(kLevel1Bits);
    }
    Node* path[3] = {nullptr, nullptr, nullptr};
    Node* parent = m_Root;
    const size_t indices[3] = {x.i1, x.i2, x.i3};
    const int childBits[3] = {kLevel2Bits, kLevel3Bits, kLevel4Bits};
    for (int level = 0; level < 3; ++level)
    {
        Node* child = static_cast<Node*>(parent->children[indices[level]]);
        if (!child)
        {
            child = static_cast<Node*>(AllocateNode(level, NodeBytes(childBits[level])));
            if (!child) return false;
            m_BookKeepingMemoryUsage += NodeBytes(childBits[level]);
            parent->children[indices[level]] = child;
            ++parent->count;
        }
        path[level] = child;
        parent = child;
    }
    Leaf* leaf = static_cast<Leaf*>(path[2]->children[x.i4]);
    if (!leaf)
    {
        leaf = static_cast<Leaf*>(AllocateNode(3, sizeof(Leaf)));
        if (!leaf) return false;
        m_BookKeepingMemoryUsage += sizeof(Leaf);
        path[2]->children[x.i4] = leaf;
        ++path[2]->count;
    }
    leaf->bits[x.leaf / 64] |= uint64_t(1) << (x.leaf % 64);
    ++leaf->count;
    return true;
}

bool KorviDefaultAllocator::ContainsLocked(const void* pointer) const
{
    const Index x = Split(pointer);
    if (!x.valid || !m_Root || (reinterpret_cast<uintptr_t>(pointer) & 15) != 0)
        return false;
    const Node* n2 = static_cast<const Node*>(m_Root->children[x.i1]);
    if (!n2) return false;
    const Node* n3 = static_cast<const Node*>(n2->children[x.i2]);
    if (!n3) return false;
    const Node* n4 = static_cast<const Node*>(n3->children[x.i3]);
    if (!n4) return false;
    const Leaf* leaf = static_cast<const Leaf*>(n4->children[x.i4]);
    return leaf && (leaf->bits[x.leaf / 64] >> (x.leaf % 64)) & 1;
}

bool KorviDefaultAllocator::UnregisterPointer(const void* pointer)
{
    if (!ContainsLocked(pointer))
        return false;
    const Index x = Split(pointer);
    Node* n2 = static_cast<Node*>(m_Root->children[x.i1]);
    Node* n3 = static_cast<Node*>(n2->children[x.i2]);
    Node* n4 = static_cast<Node*>(n3->children[x.i3]);
    Leaf* leaf = static_cast<Leaf*>(n4->children[x.i4]);
    leaf->bits[x.leaf / 64] &= ~(uint64_t(1) << (x.leaf % 64));
    // Free emptied nodes from the leaf up.
    if (--leaf->count != 0) return true;
    FreeNode(3, leaf, sizeof(Leaf));
    m_BookKeepingMemoryUsage -= sizeof(Leaf);
    n4->children[x.i4] = nullptr;
    if (--n4->count != 0) return true;
    FreeNode(2, n4, NodeBytes(kLevel4Bits));
    m_BookKeepingMemoryUsage -= NodeBytes(kLevel4Bits);
    n3->children[x.i3] = nullptr;
    if (--n3->count != 0) return true;
    FreeNode(1, n3, NodeBytes(kLevel3Bits));
    m_BookKeepingMemoryUsage -= NodeBytes(kLevel3Bits);
    n2->children[x.i2] = nullptr;
    if (--n2->count != 0) return true;
    FreeNode(0, n2, NodeBytes(kLevel2Bits));
    m_BookKeepingMemoryUsage -= NodeBytes(kLevel2Bits);
    m_Root->children[x.i1] = nullptr;
    --m_Root->count;
    return true;
}

void* KorviDefaultAllocator::Allocate(size_t size, int alignment)
{
    const size_t align = static_cast<size_t>(alignment);
    size_t raw;
    if (__builtin_add_overflow(size, align + AllocationHeader::kOverhead, &raw))
        return nullptr;
    void* block = MemoryManager::LowLevelAllocate(raw);
    if (!block)
        return nullptr;
    // Padding and header are written outside the lock: only the table and the
    // statistics are shared.
    void* user = AllocationHeader::Init(block, size, AllocationHeader::PaddingFor(block, align));
    Mutex::AutoLock lock(m_Mutex);
    if (!RegisterPointer(user))
    {
        MemoryManager::LowLevelFree(block, raw);
        return nullptr;
    }
    RegisterAllocationData(size, GetOverheadSize());
    m_TotalReservedBytes += size + GetOverheadSize();
    return user;
}

void KorviDefaultAllocator::RegisterBlock(void* user, size_t size)
{
    RegisterAllocationData(size, GetOverheadSize());
    m_TotalReservedBytes += size + GetOverheadSize();
    (void)user;
}

void KorviDefaultAllocator::UnregisterBlock(const void* user)
{
    const size_t size = AllocationHeader::FromUser(user)->GetRequestedSize();
    RegisterDeallocationData(size, GetOverheadSize());
    m_TotalReservedBytes -= size + GetOverheadSize();
}

bool KorviDefaultAllocator::TryDeallocate(void* pointer)
{
    if (!pointer)
        return true;
    {
        Mutex::AutoLock lock(m_Mutex);
        if (!UnregisterPointer(pointer))
            return false;
        UnregisterBlock(pointer);
    }
    MemoryManager::LowLevelFree(AllocationHeader::FromUser(pointer)->GetBlock(), 0);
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
    {
        Mutex::AutoLock lock(m_Mutex);
        if (!UnregisterPointer(pointer))
            return nullptr;
        UnregisterBlock(pointer);
    }
    void* oldBlock = header->GetBlock();
    // The data still sits behind the old padding while the system block is
    // resized: keep room for it there until it is moved.
    const size_t keep = oldSize < size ? oldSize : size;
    const size_t systemSize = raw > oldPadding + sizeof(AllocationHeader) + keep ? raw : oldPadding + sizeof(AllocationHeader) + keep;
    void* block = MemoryManager::LowLevelReallocate(oldBlock, systemSize, oldSize + align + AllocationHeader::kOverhead);
    if (!block)
    {
        Mutex::AutoLock lock(m_Mutex);
        RegisterPointer(pointer);
        RegisterBlock(pointer, oldSize);
        return nullptr;
    }
    const size_t newPadding = AllocationHeader::PaddingFor(block, align);
    if (newPadding != oldPadding)
    {
        memmove(static_cast<char*>(block) + newPadding + sizeof(AllocationHeader),
                static_cast<char*>(block) + oldPadding + sizeof(AllocationHeader), keep);
    }
    void* user = AllocationHeader::Init(block, size, newPadding);
    AllocationHeader::FromUser(user)->m_Root = root;
    Mutex::AutoLock lock(m_Mutex);
    if (!RegisterPointer(user))
    {
        MemoryManager::LowLevelFree(block, systemSize);
        return nullptr;
    }
    RegisterBlock(user, size);
    return user;
}

bool KorviDefaultAllocator::Contains(const void* pointer) const
{
    Mutex::AutoLock lock(m_Mutex);
    return ContainsLocked(pointer);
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
