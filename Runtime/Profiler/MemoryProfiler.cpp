#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstdlib>
#include <cstring>
#include <new>

MemoryProfiler* MemoryProfiler::s_MemoryProfiler = nullptr;

namespace
{
    // One thread's stack of current roots. Entries hold a reference.
    struct RootStack
    {
        AllocationRootReference** entries;
        int count;
        int capacity;
    };
    thread_local RootStack* t_RootStack = nullptr;

    Mutex& IDMemoryLock()
    {
        alignas(Mutex) static char storage[sizeof(Mutex)];
        static Mutex* lock = new (storage) Mutex();
        return *lock;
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

void AllocationRootReference::Release()
{
    if (m_RefCount.fetch_sub(1) == 1)
        delete_internal(this, kMemMemoryProfiler);
}

void MemoryProfiler::StaticInitialize()
{
    if (s_MemoryProfiler)
        return;
    // System memory: the profiler must not account for itself.
    void* memory = malloc(sizeof(MemoryProfiler));
    if (memory)
        s_MemoryProfiler = new (memory) MemoryProfiler();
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
        stack = static_cast<RootStack*>(KORVI_CALLOC(kMemMemoryProfiler, 1, sizeof(RootStack)));
        if (!stack)
            return false;
        t_RootStack = stack;
    }
    if (stack->count == stack->capacity)
    {
        const int capacity = stack->capacity ? stack->capacity * 2 : 16;
        void* grown = KORVI_REALLOC_(kMemMemoryProfiler, stack->entries, sizeof(AllocationRootReference*) * capacity);
        if (!grown)
            return false;
        stack->entries = static_cast<AllocationRootReference**>(grown);
        stack->capacity = capacity;
    }
    if (root)
        root->Retain();
    stack->entries[stack->count++] = root;
    PerThreadCounters::t_Locals.currentRoot = root;
    return true;
}

void MemoryProfiler::PopAllocationRoot()
{
    RootStack* stack = t_RootStack;
    if (!stack || stack->count == 0)
        return;
    AllocationRootReference* root = stack->entries[--stack->count];
    PerThreadCounters::t_Locals.currentRoot = stack->count > 0 ? stack->entries[stack->count - 1] : nullptr;
    if (root)
        root->Release();
}

void MemoryProfiler::RegisterRootAllocation(void* block, size_t size, BaseAllocator* allocator, const char* areaName, const char* objectName)
{
    AllocationRootReference** header = HeaderOf(block, allocator);
    if (!header)
        return;
    AllocationRootReference* root = KORVI_NEW(AllocationRootReference, kMemMemoryProfiler)();
    root->m_AreaName = areaName;
    root->m_ObjectName = objectName;
    // Replace whatever root the block had; the block's own reference keeps the
    // new root alive, so drop the creation reference after adding it.
    if (*header)
        (*header)->RemoveReference(header, size);
    root->AddReference(header, size);
    root->Release();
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
        (*header)->RemoveReference(header, size);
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

size_t MemoryProfiler::GetMemoryForID(uintptr_t id)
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

void MemoryProfiler::ThreadCleanup()
{
    RootStack* stack = t_RootStack;
    if (!stack)
        return;
    t_RootStack = nullptr;
    PerThreadCounters::t_Locals.currentRoot = nullptr;
    while (stack->count > 0)
        if (AllocationRootReference* root = stack->entries[--stack->count])
            root->Release();
    free_alloc_internal(stack->entries, kMemMemoryProfiler);
    free_alloc_internal(stack, kMemMemoryProfiler);
}

void MemoryProfiler::ChangePersistancy(bool wasPersistent, bool isPersistent)
{
    if (wasPersistent == isPersistent)
        return;
    UnregisterObject(wasPersistent);
    RegisterObject(isPersistent);
}

void profiler_register_object(bool isPersistent)
{
    if (MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::s_MemoryProfiler->RegisterObject(isPersistent);
}

void profiler_unregister_object(bool isPersistent)
{
    if (MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::s_MemoryProfiler->UnregisterObject(isPersistent);
}

void profiler_change_persistancy(int32_t, bool wasPersistent, bool isPersistent)
{
    if (MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::s_MemoryProfiler->ChangePersistancy(wasPersistent, isPersistent);
}
