#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/StaticLock.h"
#include "Runtime/Utilities/LogAssert.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

MemoryProfiler* MemoryProfiler::s_MemoryProfiler = nullptr;

namespace
{
    // One thread's stack of current roots. Entries hold a reference.
    typedef MemoryProfiler::RootReferenceStack RootStack;
    thread_local RootStack* t_RootStack = nullptr;

    // A thread the engine did not start (the audio output's, the managed
    // runtime's) never calls the memory manager's thread clean-up, so its
    // stack is also handed to a thread key whose destructor frees it at the
    // thread's exit. Made once; never deleted (threads may end after the
    // profiler's statics are gone).
    void FreeStackAtThreadExit(void*);
    pthread_key_t RootStackExitKey()
    {
        static pthread_key_t key;
        static const bool made = pthread_key_create(&key, FreeStackAtThreadExit) == 0;
        (void)made;
        return key;
    }

    RootStack* NewRootStack(int capacity)
    {
        // System memory, as the profiler's own: the creating thread's stack
        // exists before the labelled allocators and after them.
        RootStack* stack = static_cast<RootStack*>(MemoryManager::LowLevelCAllocate(1, sizeof(RootStack)));
        if (!stack)
            return nullptr;
        stack->entries = static_cast<AllocationRootReference**>(MemoryManager::LowLevelCAllocate(capacity, sizeof(AllocationRootReference*)));
        if (!stack->entries)
        {
            MemoryManager::LowLevelFree(stack, sizeof(RootStack));
            return nullptr;
        }
        stack->capacity = capacity;
        return stack;
    }

    // The live roots, for the listings; linked in and out under this lock,
    // which only the making and the release of a root take.
    struct RootListTag;
    Mutex& RootListLock() { return StaticLock<RootListTag>(); }
    AllocationRootReference* s_FirstRoot = nullptr;

    void LinkRoot(AllocationRootReference* root)
    {
        Mutex::AutoLock lock(RootListLock());
        root->m_PreviousRoot = nullptr;
        root->m_NextRoot = s_FirstRoot;
        if (s_FirstRoot)
            s_FirstRoot->m_PreviousRoot = root;
        s_FirstRoot = root;
    }

    void UnlinkRoot(AllocationRootReference* root)
    {
        Mutex::AutoLock lock(RootListLock());
        if (root->m_PreviousRoot)
            root->m_PreviousRoot->m_NextRoot = root->m_NextRoot;
        else if (s_FirstRoot == root)
            s_FirstRoot = root->m_NextRoot;
        if (root->m_NextRoot)
            root->m_NextRoot->m_PreviousRoot = root->m_PreviousRoot;
        root->m_PreviousRoot = root->m_NextRoot = nullptr;
    }

    // Never destroyed: blocks may be freed after the profiler's statics are gone.
    struct IDMemoryTag;
    Mutex& IDMemoryLock() { return StaticLock<IDMemoryTag>(); }

    // A root is made for every engine object and let go with it, often on
    // another thread (a loading thread makes the objects the main thread
    // frees). Taken from a labelled allocator, each root would be one more
    // allocation and one more free handed across threads per object; roots
    // live in slots of a pool instead. Each thread keeps two short chains of
    // free slots (one full or empty, so that a thread that alternates making
    // and freeing around a chain's end does not go to the shared store every
    // time); full chains go to and come from a shared store under one lock.
    // Slots are taken from system memory, as the profiler itself is, in slabs
    // that are never given back: a root may outlive the profiler (an object
    // freed after it is destroyed).
    struct FreeRoot
    {
        FreeRoot* next;       // the next free slot of the chain
        FreeRoot* nextChain;  // on a chain's first slot in the store: the next chain
        int count;            // on a chain's first slot in the store: its length
    };
    static_assert(sizeof(FreeRoot) <= sizeof(AllocationRootReference), "a free slot holds its links");

    enum { kRootChainLength = 64 };

    struct RootSlab
    {
        RootSlab* next;  // every slab stays reachable from s_RootSlabs
        AllocationRootReference slots[kRootChainLength];
    };

    struct RootChain
    {
        FreeRoot* head;
        int count;
    };

    struct ThreadRoots
    {
        RootChain loaded;  // slots are taken from and given back to this one
        RootChain spare;   // empty, or a full chain
    };
    thread_local ThreadRoots t_Roots = {};

    struct RootStoreTag;
    Mutex& RootStoreLock() { return StaticLock<RootStoreTag>(); }
    FreeRoot* s_RootStore = nullptr;  // chains, by their first slots
    RootSlab* s_RootSlabs = nullptr;

    // Free slots stay poisoned in the sanitizer builds but while their links
    // are read or written, so that a root used after its release is reported
    // as it was when roots came from the allocators.
    FreeRoot* OpenSlot(void* slot)
    {
        AllocatorSanitizer::Unpoison(slot, sizeof(AllocationRootReference));
        return static_cast<FreeRoot*>(slot);
    }
    void CloseSlot(FreeRoot* slot)
    {
        AllocatorSanitizer::Poison(slot, sizeof(AllocationRootReference));
    }

    void GiveChain(RootChain& chain)
    {
        if (chain.count == 0)
            return;
        Mutex::AutoLock lock(RootStoreLock());
        FreeRoot* head = OpenSlot(chain.head);
        head->count = chain.count;
        head->nextChain = s_RootStore;
        CloseSlot(head);
        s_RootStore = chain.head;
        chain = RootChain();
    }

    bool TakeChain(RootChain& chain)
    {
        {
            Mutex::AutoLock lock(RootStoreLock());
            if (FreeRoot* head = s_RootStore)
            {
                OpenSlot(head);
                s_RootStore = head->nextChain;
                chain.head = head;
                chain.count = head->count;
                CloseSlot(head);
                return true;
            }
        }
        RootSlab* slab = static_cast<RootSlab*>(malloc(sizeof(RootSlab)));
        if (!slab)
            return false;
        FreeRoot* head = nullptr;
        for (int i = kRootChainLength - 1; i >= 0; --i)
        {
            FreeRoot* slot = reinterpret_cast<FreeRoot*>(&slab->slots[i]);
            slot->next = head;
            CloseSlot(slot);
            head = slot;
        }
        {
            Mutex::AutoLock lock(RootStoreLock());
            slab->next = s_RootSlabs;
            s_RootSlabs = slab;
        }
        chain.head = head;
        chain.count = kRootChainLength;
        return true;
    }

    AllocationRootReference* NewRoot()
    {
        ThreadRoots& roots = t_Roots;
        if (roots.loaded.count == 0)
        {
            if (roots.spare.count != 0)
            {
                roots.loaded = roots.spare;
                roots.spare = RootChain();
            }
            else if (!TakeChain(roots.loaded))
                return nullptr;
        }
        FreeRoot* slot = OpenSlot(roots.loaded.head);
        roots.loaded.head = slot->next;
        roots.loaded.count--;
        return new (slot) AllocationRootReference();
    }

    void DeleteRoot(AllocationRootReference* root)
    {
        UnlinkRoot(root);
        root->SetObjectName(nullptr);
        root->~AllocationRootReference();
        ThreadRoots& roots = t_Roots;
        if (roots.loaded.count == kRootChainLength)
        {
            GiveChain(roots.spare);
            roots.spare = roots.loaded;
            roots.loaded = RootChain();
        }
        FreeRoot* slot = reinterpret_cast<FreeRoot*>(root);
        slot->next = roots.loaded.head;
        CloseSlot(slot);
        roots.loaded.head = slot;
        roots.loaded.count++;
    }
}

void AllocationRootReference::AddReference(AllocationRootReference** header, size_t size)
{
    *header = this;
    m_RefCount.fetch_add(1);
    m_Bytes.fetch_add(size);
}

void AllocationRootReference::RemoveReference(AllocationRootReference** header, size_t size)
{
    *header = nullptr;
    DropReference(size);
}

void AllocationRootReference::SetObjectName(const char* name)
{
    char* previous = m_ObjectName != m_InlineName ? m_ObjectName : nullptr;
    m_ObjectName = nullptr;
    if (name && *name)
    {
        // The copy is made before the old name goes: the new name may be
        // (a part of) it, so the copy may also overlap an inline one.
        const size_t length = strlen(name);
        char* copy = length < kInlineNameCapacity ? m_InlineName : static_cast<char*>(KORVI_MALLOC_NULL(kMemMemoryProfiler, length + 1));
        if (copy)
        {
            memmove(copy, name, length + 1);
            m_ObjectName = copy;
        }
    }
    if (previous)
        free_alloc_internal(previous, kMemMemoryProfiler);
}

void AllocationRootReference::Release()
{
    if (m_RefCount.fetch_sub(1) == 1)
        DeleteRoot(this);
}

void AllocationRootReference::ReleaseMany(int count)
{
    if (count > 0 && m_RefCount.fetch_sub(count) == count)
        DeleteRoot(this);
}

void AllocationRootReference::TakeLeases(PerThreadCounters::ThreadLocals* locals)
{
    if (locals->countedRoot != this)
    {
        FlushThreadCounts(locals);
        locals->countedRoot = this;
    }
    m_RefCount.fetch_add(kLeaseBatch);
    locals->countedLeases += kLeaseBatch;
}

void AllocationRootReference::ReturnLeases(PerThreadCounters::ThreadLocals* locals, int count)
{
    // The thread keeps a batch: the root cannot reach zero here.
    locals->countedLeases -= count;
    locals->countedRoot->m_RefCount.fetch_sub(count);
}

void AllocationRootReference::FlushThreadCounts(PerThreadCounters::ThreadLocals* locals)
{
    AllocationRootReference* root = locals->countedRoot;
    if (!root)
        return;
    const int leases = locals->countedLeases;
    const std::ptrdiff_t bytes = locals->countedBytes;
    locals->countedRoot = nullptr;
    locals->countedLeases = 0;
    locals->countedBytes = 0;
    if (bytes != 0)
        root->m_Bytes.fetch_add(static_cast<size_t>(bytes));
    root->ReleaseMany(leases);
}

void MemoryProfiler::StaticInitialize()
{
    if (s_MemoryProfiler)
        return;
    // System memory: the profiler must not account for itself.
    void* memory = malloc(sizeof(MemoryProfiler));
    if (!memory)
        return;
    s_MemoryProfiler = new (memory) MemoryProfiler();
    if (!t_RootStack)
        t_RootStack = NewRootStack(RootStack::kCreatingThreadCapacity);
}

void MemoryProfiler::StaticDestroy()
{
    MemoryProfiler* profiler = s_MemoryProfiler;
    if (!profiler)
        return;
    s_MemoryProfiler = nullptr;
    profiler->ThreadCleanup();
    profiler->~MemoryProfiler();
    free(profiler);
}

MemoryProfiler::MemoryProfiler() {}

MemoryProfiler::~MemoryProfiler()
{
    free_alloc_internal(m_IDMemory, kMemMemoryProfiler);
}

AllocationRootReference** MemoryProfiler::HeaderOf(const void* block, BaseAllocator* allocator) const
{
    if (!allocator)
        allocator = GetMemoryManager().GetAllocatorContainingPtr(block);
    return allocator ? allocator->GetProfilerHeader(block) : nullptr;
}

bool MemoryProfiler::PushAllocationRoot(const void* object, BaseAllocator* allocator, bool force)
{
    RootStack* stack = t_RootStack;
    if (object == nullptr && stack == nullptr)
        return false;
    AllocationRootReference* root = nullptr;
    if (object)
    {
        AllocationRootReference** header = HeaderOf(object, allocator);
        root = header ? *header : nullptr;
    }
    if (!force && root == GetCurrentRootReference())
        return false;
    if (!stack)
    {
        stack = NewRootStack(RootStack::kOtherThreadCapacity);
        if (!stack)
            return false;
        t_RootStack = stack;
        pthread_setspecific(RootStackExitKey(), stack);
    }
    if (stack->count == stack->capacity)
    {
        const int capacity = stack->capacity * 2;
        void* grown = MemoryManager::LowLevelReallocate(stack->entries, sizeof(AllocationRootReference*) * capacity,
                                                        sizeof(AllocationRootReference*) * stack->capacity);
        if (!grown)
            return false;
        stack->entries = static_cast<AllocationRootReference**>(grown);
        stack->capacity = capacity;
    }
    if (root)
        root->Retain();
    stack->entries[stack->count++] = root;
    PerThreadCounters::ThreadLocals* locals = PerThreadCounters::CurrentLocals();
    if (locals->countedRoot != root)
        AllocationRootReference::FlushThreadCounts(locals);
    locals->currentRoot = root;
    return true;
}

void MemoryProfiler::PopAllocationRoot()
{
    RootStack* stack = t_RootStack;
    if (!stack || stack->count == 0)
        return;
    AllocationRootReference* root = stack->entries[--stack->count];
    PerThreadCounters::ThreadLocals* locals = PerThreadCounters::CurrentLocals();
    locals->currentRoot = stack->count > 0 ? stack->entries[stack->count - 1] : nullptr;
    // Before the stack's reference goes, which may be the root's last.
    if (locals->countedRoot != locals->currentRoot)
        AllocationRootReference::FlushThreadCounts(locals);
    if (root)
        root->Release();
}

void MemoryProfiler::RegisterRootAllocation(void* block, size_t size, BaseAllocator* allocator, const char* areaName, const char* objectName)
{
    AllocationRootReference** header = HeaderOf(block, allocator);
    if (!header)
        return;
    AllocationRootReference* root = NewRoot();
    if (!root)
        return;
    root->m_AreaName = areaName;
    root->SetObjectName(objectName);
    LinkRoot(root);
    // Replace whatever root the block had. The new root's one reference is
    // the block's: no other thread can see the root before the header names it.
    if (*header)
        (*header)->RemoveReference(header, size);
    root->m_Bytes.store(size, std::memory_order_relaxed);
    *header = root;
}

void MemoryProfiler::RegisterAllocation(void* block, const MemLabelId& label, const char*, int, size_t size, BaseAllocator* allocator)
{
    // Every default-label allocation passes here: no lock, no search.
    if (label.identifier == kMemMemoryProfilerId)
        return;
    if (!allocator)
        allocator = GetMemoryManager().GetAllocator(label);
    if (AllocationRootReference** header = allocator ? allocator->GetProfilerHeader(block) : nullptr)
        RegisterAllocationAt(header, label, size);
}

void MemoryProfiler::UnregisterAllocation(void* block, size_t size, const MemLabelId& label, BaseAllocator* allocator)
{
    if (label.identifier == kMemMemoryProfilerId)
        return;
    AllocationRootReference** header = HeaderOf(block, allocator);
    if (header && *header)
    {
        AllocationRootReference* root = *header;
        *header = nullptr;
        AllocationRootReference::DropReferenceOnThread(root, size, PerThreadCounters::CurrentLocals());
    }
}

void MemoryProfiler::RegisterMemoryToID(uintptr_t id, size_t size)
{
    Mutex::AutoLock lock(IDMemoryLock());
    for (size_t i = 0; i < m_IDMemoryCount; ++i)
        if (m_IDMemory[i].id == id) { m_IDMemory[i].size += size; return; }
    if (m_IDMemoryCount == m_IDMemoryCapacity)
    {
        const size_t capacity = m_IDMemoryCapacity ? m_IDMemoryCapacity * 2 : 32;
        void* grown = KORVI_REALLOC_(kMemMemoryProfiler, m_IDMemory, sizeof(IDMemory) * capacity);
        if (!grown)
            return;
        m_IDMemory = static_cast<IDMemory*>(grown);
        m_IDMemoryCapacity = capacity;
    }
    m_IDMemory[m_IDMemoryCount++] = {id, size};
}

void MemoryProfiler::UnregisterMemoryToID(uintptr_t id, size_t size)
{
    Mutex::AutoLock lock(IDMemoryLock());
    for (size_t i = 0; i < m_IDMemoryCount; ++i)
    {
        if (m_IDMemory[i].id != id)
            continue;
        m_IDMemory[i].size -= size < m_IDMemory[i].size ? size : m_IDMemory[i].size;
        if (m_IDMemory[i].size == 0)
            m_IDMemory[i] = m_IDMemory[--m_IDMemoryCount];
        return;
    }
    ErrorString("Id not found in map");
}

size_t MemoryProfiler::GetRelatedIDMemorySize(uintptr_t id)
{
    Mutex::AutoLock lock(IDMemoryLock());
    for (size_t i = 0; i < m_IDMemoryCount; ++i)
        if (m_IDMemory[i].id == id)
            return m_IDMemory[i].size;
    return 0;
}

size_t MemoryProfiler::GetRelatedMemorySize(const void* object) const
{
    if (!object)
        return 0;
    AllocationRootReference** header = HeaderOf(object, nullptr);
    return header && *header ? (*header)->GetBytes() : 0;
}

namespace
{
    void FreeStackAtThreadExit(void*)
    {
        MemoryProfiler::ThreadCleanup();
    }
}

void MemoryProfiler::ThreadCleanup()
{
    // The counted root is on the stack, which still holds it.
    AllocationRootReference::FlushThreadCounts(PerThreadCounters::CurrentLocals());
    if (RootStack* stack = t_RootStack)
    {
        t_RootStack = nullptr;
        pthread_setspecific(RootStackExitKey(), nullptr);
        PerThreadCounters::t_Locals.currentRoot = nullptr;
        while (stack->count > 0)
            if (AllocationRootReference* root = stack->entries[--stack->count])
                root->Release();
        MemoryManager::LowLevelFree(stack->entries, sizeof(AllocationRootReference*) * stack->capacity);
        MemoryManager::LowLevelFree(stack, sizeof(RootStack));
    }
    // The free root slots this thread kept (the releases above included) go
    // back for other threads.
    GiveChain(t_Roots.loaded);
    GiveChain(t_Roots.spare);
}

void MemoryProfiler::SetRootAllocationObjectName(void* block, const MemLabelId& label, const char* name)
{
    AllocationRootReference** header = HeaderOf(block, GetMemoryManager().GetAllocator(label));
    if (header && *header)
        (*header)->SetObjectName(name);
}

void MemoryProfiler::GetRootAllocationInfos(std::vector<RootAllocationInfo>& out)
{
    Mutex::AutoLock lock(RootListLock());
    for (AllocationRootReference* root = s_FirstRoot; root; root = root->m_NextRoot)
        out.push_back(RootAllocationInfo{root->m_AreaName ? root->m_AreaName : "", root->GetObjectName(), root->GetBytes()});
}

void MemoryProfiler::GetIgnoredMemoryLabels(std::vector<int>& out)
{
    out.assign({kMemTempAllocId, kMemTempJobAllocId, kMemTempOverflowId, kMemLogId, kMemProfilerId, kMemMemoryProfilerId});
}

size_t MemoryProfiler::GetMemLabelAllocations(LabelAllocations& out, const std::vector<int>& ignored)
{
    size_t total = 0;
    for (int id = 0; id < kMemLabelCount; ++id)
    {
        if (std::find(ignored.begin(), ignored.end(), id) != ignored.end())
            continue;
        const size_t bytes = GetMemoryManager().GetAllocatedMemory(MemLabelId(static_cast<MemLabelIdentifier>(id)));
        if (bytes == 0)
            continue;
        out.emplace_back(id, bytes);
        total += bytes;
    }
    return total;
}

std::string MemoryProfiler::FormatAllocatedMemoryReport(const LabelAllocations& labels, size_t total)
{
    std::string text = "##korvi-automation:{\"messageType\":\"MemoryLeaks\",";
    char number[64];
    snprintf(number, sizeof(number), "\"allocatedMemory\":%lld,", static_cast<long long>(total));
    text += number;
    text += "\"memoryLabels\":[";
    for (size_t i = 0; i < labels.size(); ++i)
    {
        if (i != 0)
            text += ",";
        text += "{\"";
        text += GetMemcatName(MemLabelId(static_cast<MemLabelIdentifier>(labels[i].first)));
        snprintf(number, sizeof(number), "\":%lld}", static_cast<long long>(labels[i].second));
        text += number;
    }
    text += "]}";
    return text;
}

void MemoryProfiler::ReportAllocatedMemory()
{
    std::vector<int> ignored;
    GetIgnoredMemoryLabels(ignored);
    LabelAllocations labels;
    const size_t total = GetMemLabelAllocations(labels, ignored);
    const std::string text = FormatAllocatedMemoryReport(labels, total);
    // One line for the automation that reads it, without a stack trace.
    const StackTraceLogType previous = GetStackTraceLogType(LogType_Log);
    SetStackTraceLogType(LogType_Log, kStackTraceLogNone);
    LogString(text.c_str());
    SetStackTraceLogType(LogType_Log, previous);
}

