#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

#define KORVI_EXPORT_NEW __attribute__((visibility("default")))

namespace
{
    constexpr size_t RoundUp16(size_t size) { return (size + 15) & ~size_t(15); }

    // The manager and every allocator made at start-up live here, so that
    // allocation works before any heap exists and in static initialisers.
    constexpr size_t kPreallocatedSize =
        RoundUp16(sizeof(MemoryManager)) +
        RoundUp16(sizeof(DynamicHeapAllocator)) +                 // ALLOC_FALLBACK
        4 * RoundUp16(sizeof(KorviDefaultAllocator)) +            // DEFAULT, GAMEOBJECT, GFX, PROFILER
        RoundUp16(sizeof(ThreadsafeLinearAllocator)) +            // TEMP_JOB
        RoundUp16(sizeof(TLSAllocator<StackAllocator>));          // TEMP_THREAD
    static_assert(kPreallocatedSize % 16 == 0 && kPreallocatedSize >= sizeof(MemoryManager) + sizeof(DynamicHeapAllocator),
                  "the preallocated area holds the manager and its start-up allocators");

    alignas(16) char s_PreallocatedMemory[kPreallocatedSize];
    size_t s_PreallocatedUsed = 0;
    MemoryManager* g_MemoryManager = nullptr;

    void* GetPreallocatedMemory(size_t size)
    {
        size = RoundUp16(size);
        if (size > kPreallocatedSize - s_PreallocatedUsed)
        {
            // A programming error: the area is sized for exactly what start-up makes.
            fprintf(stderr, "Preallocated memory of the memory manager exhausted\n");
            abort();
        }
        void* memory = s_PreallocatedMemory + s_PreallocatedUsed;
        s_PreallocatedUsed += size;
        return memory;
    }

    template<class T, class... Args>
    T* MakePreallocated(Args... args) { return new (GetPreallocatedMemory(sizeof(T))) T(args...); }

    const double kMegabyte = 1024.0 * 1024.0;

    // External graphics-driver memory, by address.
    struct ExternalAllocInfo
    {
        void* pointer;
        size_t size;
        uintptr_t relatedID;
        const char* file;
        int line;
    };
    struct ExternalAllocations
    {
        ExternalAllocInfo* entries;
        size_t count;
        size_t capacity;
    };
    ExternalAllocations* s_ExternalAllocations = nullptr;

    Mutex& ExternalAllocationLock()
    {
        alignas(Mutex) static char storage[sizeof(Mutex)];
        static Mutex* lock = new (storage) Mutex();
        return *lock;
    }
}
#define g_ExternalAllocationLock ExternalAllocationLock()

std::atomic<size_t> MemoryManager::m_RegisteredGfxDriverMemory{0};

// Exists for process exit; the manager outlives every other static object.
struct MemoryManagerAutoDestructor
{
    ~MemoryManagerAutoDestructor() {}
};
static MemoryManagerAutoDestructor s_MemoryManagerAutoDestructor;

MemoryManager& GetMemoryManager()
{
    if (__builtin_expect(g_MemoryManager == nullptr, 0))
        g_MemoryManager = new (GetPreallocatedMemory(sizeof(MemoryManager))) MemoryManager();
    return *g_MemoryManager;
}

MemoryManager::MemoryManager()
{
    m_FallbackAllocator = MakePreallocated<DynamicHeapAllocator>(size_t(0x100000), size_t(0), true, static_cast<BaseAllocator*>(nullptr), "ALLOC_FALLBACK");
    for (int i = 0; i < kMemLabelCount; ++i)
        m_AllocatorMap[i].allocator = m_FallbackAllocator;
    for (std::atomic<int64_t>& counter : m_SharedLabelCounters)
        counter.store(0);
    m_LabelSumSlots = PerThreadCounters::Reserve(2 * kMemLabelCount, PerThreadCounters::kSum);
    m_LabelMaxSlots = PerThreadCounters::Reserve(kMemLabelCount, PerThreadCounters::kMax);
    for (int i = 0; i < kMaxCustomAllocators; ++i)
    {
        m_CustomAllocators[i].store(nullptr);
        m_CustomFreeLinks[i] = i + 1;
    }
    m_NextFreeCustomAllocatorIndex = 0;
}

MemoryManager::~MemoryManager() {}

// ---- system memory -------------------------------------------------------

void* MemoryManager::LowLevelAllocate(size_t size)
{
    if (size == 0)
        size = 1;
    // Where the system heap already aligns to 16 bytes (64-bit glibc) plain
    // malloc is the cheaper call; the test below keeps the promise anyway
    // (a replaced or instrumented malloc may align less).
    if (alignof(std::max_align_t) >= 16)
    {
        void* memory = malloc(size);
        if (__builtin_expect((reinterpret_cast<uintptr_t>(memory) & 15) == 0, 1))
            return memory;
        free(memory);
    }
    return memalign(16, size);
}

void* MemoryManager::LowLevelCAllocate(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total) || ExceedsUint32(total))
    {
        DebugStringToFile("Overflow in memory allocator.", 0, "Runtime/Allocator/MemoryManager", __LINE__, 0x11);
        return nullptr;
    }
    void* memory = LowLevelAllocate(total);
    if (memory)
        memset(memory, 0, total);
    return memory;
}

void* MemoryManager::LowLevelReallocate(void* pointer, size_t size, size_t)
{
    return realloc(pointer, size ? size : 1);
}

void MemoryManager::LowLevelFree(void* pointer, size_t)
{
    if (pointer)
        free(pointer);
}

// ---- allocators and labels ----------------------------------------------

void MemoryManager::RegisterAllocator(BaseAllocator* allocator)
{
    if (m_NumAllocators >= kMaxAllocators)
    {
        ErrorString("Too many allocators registered with the memory manager");
        return;
    }
    m_Allocators[m_NumAllocators++] = allocator;
}

BaseAllocator* MemoryManager::GetAllocator(const MemLabelId& label) const
{
    const int id = label.identifier;
    if (static_cast<unsigned>(id) < kMemLabelCount)
        return m_AllocatorMap[id].allocator;
    const int slot = id - kMemFirstCustomLabelId;
    if (slot >= 0 && slot < kMaxCustomAllocators)
        return m_CustomAllocators[slot].load(std::memory_order_acquire);
    return nullptr;
}

BaseAllocator* MemoryManager::GetAllocatorAtIndex(int index) const
{
    return index >= 0 && index < m_NumAllocators ? m_Allocators[index] : nullptr;
}

int MemoryManager::GetAllocatorIndex(const BaseAllocator* allocator) const
{
    for (int i = 0; i < m_NumAllocators; ++i)
        if (m_Allocators[i] == allocator)
            return i;
    return m_NumAllocators;
}

const char* MemoryManager::GetAllocatorName(int index) const
{
    return index >= 0 && index < m_NumAllocators ? m_Allocators[index]->GetName() : "Custom";
}

BaseAllocator* MemoryManager::GetAllocatorContainingPtr(const void* pointer) const
{
    for (int i = 0; i < m_NumAllocators; ++i)
        if (m_Allocators[i]->IsAssigned() && m_Allocators[i]->Contains(pointer))
            return m_Allocators[i];
    if (m_FallbackAllocator->Contains(pointer))
        return m_FallbackAllocator;
    {
        Mutex::AutoLock lock(m_Mutex);
        for (int i = 0; i < kMaxCustomAllocators; ++i)
        {
            BaseAllocator* custom = m_CustomAllocators[i].load(std::memory_order_relaxed);
            if (custom && custom->Contains(pointer))
                return custom;
        }
    }
    BaseAllocator* temp = reinterpret_cast<BaseAllocator*>(m_TempAllocator);
    if (temp && temp->Contains(pointer))
        return temp;
    return nullptr;
}

MemLabelId MemoryManager::AddCustomAllocator(BaseAllocator* allocator)
{
    Mutex::AutoLock lock(m_Mutex);
    const int slot = m_NextFreeCustomAllocatorIndex;
    if (slot >= kMaxCustomAllocators)
    {
        ErrorString("Could not add custom allocator: all custom allocator slots are in use.");
        return kMemLabelInvalid;
    }
    m_NextFreeCustomAllocatorIndex = m_CustomFreeLinks[slot];
    m_CustomFreeLinks[slot] = -1;
    m_CustomAllocators[slot].store(allocator, std::memory_order_release);
    return MemLabelId(static_cast<MemLabelIdentifier>(slot + kMemFirstCustomLabelId));
}

BaseAllocator* MemoryManager::GetCustomAllocator(const MemLabelId& label)
{
    const int slot = label.identifier - kMemFirstCustomLabelId;
    if (slot < 0 || slot >= kMaxCustomAllocators)
        return nullptr;
    Mutex::AutoLock lock(m_Mutex);
    return m_CustomAllocators[slot].load(std::memory_order_relaxed);
}

void MemoryManager::RemoveCustomAllocator(const MemLabelId& label)
{
    const int slot = label.identifier - kMemFirstCustomLabelId;
    if (slot < 0 || slot >= kMaxCustomAllocators)
        return;
    Mutex::AutoLock lock(m_Mutex);
    if (m_CustomAllocators[slot].load(std::memory_order_relaxed) == nullptr)
        return; // already free: linking it twice would corrupt the list
    m_CustomAllocators[slot].store(nullptr, std::memory_order_release);
    m_CustomFreeLinks[slot] = m_NextFreeCustomAllocatorIndex;
    m_NextFreeCustomAllocatorIndex = slot;
}

// ---- start-up and threads -------------------------------------------------

void MemoryManager::StaticInitialize()
{
    GetMemoryManager().ThreadInitialize(1048576);
}

void MemoryManager::StaticDestroy()
{
    MemoryProfiler::StaticDestroy();
    GetMemoryManager().ThreadCleanup();
}

void MemoryManager::InitializeDefaultAllocators()
{
    BaseAllocator* defaultAllocator = MakePreallocated<KorviDefaultAllocator>("ALLOC_DEFAULT");
    RegisterAllocator(defaultAllocator);
    for (int i = 0; i < kMemLabelCount; ++i)
        m_AllocatorMap[i].allocator = defaultAllocator;

    BaseAllocator* jobAllocator = MakePreallocated<ThreadsafeLinearAllocator>(0x40000, 64, "ALLOC_TEMP_JOB");
    RegisterAllocator(jobAllocator);
    m_AllocatorMap[kMemTempJobAllocId].allocator = jobAllocator;

    BaseAllocator* gameObjectAllocator = MakePreallocated<KorviDefaultAllocator>("ALLOC_GAMEOBJECT");
    RegisterAllocator(gameObjectAllocator);
    m_AllocatorMap[kMemBaseObjectId].allocator = gameObjectAllocator;

    BaseAllocator* gfxAllocator = MakePreallocated<KorviDefaultAllocator>("ALLOC_GFX");
    RegisterAllocator(gfxAllocator);
    for (int i = kMemDynamicGeometryId; i <= kMemBatchedGeometryId; ++i)
        m_AllocatorMap[i].allocator = gfxAllocator;
    m_AllocatorMap[kMemTextureId].allocator = gfxAllocator;

    BaseAllocator* profilerAllocator = MakePreallocated<KorviDefaultAllocator>("ALLOC_PROFILER");
    RegisterAllocator(profilerAllocator);
    for (int i = kMemProfilerId; i <= kMemMemoryProfilerStringId; ++i)
        m_AllocatorMap[i].allocator = profilerAllocator;
}

void MemoryManager::InitializeMainThreadAllocators()
{
    if (HasARGV("debugallocator"))
        m_IsDebugAllocator = InitializeDebugAllocator();
    if (!m_IsDebugAllocator)
        InitializeDefaultAllocators();

    m_TempAllocator = MakePreallocated<TLSAllocator<StackAllocator>>("ALLOC_TEMP_THREAD");
    RegisterAllocator(m_TempAllocator);
    m_AllocatorMap[kMemTempAllocId].allocator = m_TempAllocator;

    m_IsInitialized = true;
    m_IsActive.store(true, std::memory_order_release);
    MemoryProfiler::StaticInitialize();
}

void MemoryManager::ThreadInitialize(size_t tempBlockSize)
{
    if (Thread::CurrentThreadIsMainThread() && !m_IsInitialized)
        InitializeMainThreadAllocators();
    if (m_IsDebugAllocator || m_TempAllocator == nullptr || m_TempAllocator->GetCurrentAllocator() != nullptr)
        return;
    const MemLabelId overflow = Thread::CurrentThreadIsMainThread() ? kMemTempJobAlloc : kMemTempOverflow;
    StackAllocator* stack = new (kMemManager, 16, __FILE__, __LINE__) StackAllocator(tempBlockSize, overflow, "ALLOC_TEMP_THREAD");
    if (stack)
        m_TempAllocator->ThreadInitialize(stack);
}

void MemoryManager::ThreadCleanup()
{
    for (int i = 0; i < m_NumAllocators; ++i)
        m_Allocators[i]->ThreadCleanup();
    if (!Thread::CurrentThreadIsMainThread())
    {
        if (MemoryProfiler::s_MemoryProfiler)
            MemoryProfiler::s_MemoryProfiler->ThreadCleanup();
        return;
    }
    m_TempAllocator = nullptr;
    m_IsActive.store(false, std::memory_order_release);
    for (int i = m_NumAllocators - 1; i >= 0; --i)
    {
        m_Allocators[i]->~BaseAllocator();
        m_Allocators[i] = nullptr;
    }
    for (int i = 0; i < kMaxAllocators; ++i)
    {
        if (m_MainAllocators[i]) m_MainAllocators[i]->~BaseAllocator();
        if (m_ThreadAllocators[i]) m_ThreadAllocators[i]->~BaseAllocator();
        m_MainAllocators[i] = m_ThreadAllocators[i] = nullptr;
    }
    m_NumAllocators = 0;
    for (int i = 0; i < kMemLabelCount; ++i)
        m_AllocatorMap[i].allocator = m_FallbackAllocator;
    m_IsInitialized = false;
}

void MemoryManager::FrameMaintenance(bool cleanup)
{
    for (int i = 0; i < m_NumAllocators; ++i)
        m_Allocators[i]->FrameMaintenance(cleanup);
}

void MemoryManager::ThreadTempAllocFrameMaintenance()
{
    if (m_TempAllocator)
        m_TempAllocator->FrameMaintenance(false);
}

void MemoryManager::SetTempAllocatorSize(size_t bytes)
{
    if (m_TempAllocator)
        if (StackAllocator* stack = m_TempAllocator->GetCurrentAllocator())
            stack->SetBlockSize(bytes);
}

// ---- allocation -----------------------------------------------------------

bool MemoryManager::SizeOverflows(size_t size, size_t alignment, int options, int line) const
{
    // Stated for the 32-bit target: size + alignment + 64 KiB must stay within
    // 32 bits. Checked in 64-bit arithmetic so the host cannot wrap either.
    const uint64_t limit = 0xFFFFFFFFull;
    if (size <= limit && alignment <= limit && uint64_t(size) + alignment + 65536 <= limit)
        return false;
    const bool quiet = (options & kAllocateOptionReturnNullIfOutOfMemory) != 0;
    DebugStringToFile("Overflow in memory allocator.", 0, "Runtime/Allocator/MemoryManager", quiet ? line + 4 : line, quiet ? 0x200 : 0x11);
    return true;
}

inline void MemoryManager::CountLabel(int identifier, int64_t size, int64_t count)
{
    PerThreadCounters::Block* block = PerThreadCounters::t_Block;
    if (__builtin_expect(m_LabelSumSlots >= 0 && m_LabelMaxSlots >= 0 && reinterpret_cast<uintptr_t>(block) > PerThreadCounters::kRetiredBlock, 1))
    {
        // This thread's own block: plain adds, read once.
        std::atomic<int64_t>& bytes = block->values[m_LabelSumSlots + identifier];
        std::atomic<int64_t>& live = block->values[m_LabelSumSlots + kMemLabelCount + identifier];
        bytes.store(bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
        live.store(live.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
        if (count > 0)
        {
            std::atomic<int64_t>& largest = block->values[m_LabelMaxSlots + identifier];
            if (size > largest.load(std::memory_order_relaxed))
                largest.store(size, std::memory_order_relaxed);
        }
        return;
    }
    if (__builtin_expect(m_LabelSumSlots >= 0 && m_LabelMaxSlots >= 0, 1))
    {
        PerThreadCounters::Add(m_LabelSumSlots + identifier, size);
        PerThreadCounters::Add(m_LabelSumSlots + kMemLabelCount + identifier, count);
        if (count > 0)
            PerThreadCounters::Max(m_LabelMaxSlots + identifier, size);
        return;
    }
    m_SharedLabelCounters[identifier].fetch_add(size, std::memory_order_relaxed);
    m_SharedLabelCounters[kMemLabelCount + identifier].fetch_add(count, std::memory_order_relaxed);
    std::atomic<int64_t>& largest = m_SharedLabelCounters[2 * kMemLabelCount + identifier];
    int64_t seen = largest.load(std::memory_order_relaxed);
    while (count > 0 && size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed))
    {
    }
}

void MemoryManager::RegisterAllocation(void* pointer, size_t, const MemLabelId& label, const char* function, const char* file, int line)
{
    if (MemoryProfiler::s_MemoryProfiler)
        if (BaseAllocator* allocator = GetAllocator(label))
            RegisterAllocation(pointer, label, allocator, function, file, line);
}

void MemoryManager::RegisterAllocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function, const char* file, int line)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    if (!profiler)
        return;
    const size_t size = allocator->GetRequestedPtrSize(pointer);
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, static_cast<int64_t>(size), 1);
    profiler->RegisterAllocation(pointer, label, file, line, size, allocator);
    if (__builtin_expect(m_LogAllocations, 0) && size >= m_LogThreshold)
    {
        const size_t total = GetTotalAllocatedMemory();
        printf_console("%s (%p): %11zu\tTotal: %.2fMB (%zu) in %s:%d\n", function, pointer, size, total / kMegabyte, total, file ? file : "", line);
    }
}

void MemoryManager::RegisterDeallocation(void* pointer, const MemLabelId& label, const char* function)
{
    if (MemoryProfiler::s_MemoryProfiler)
        if (BaseAllocator* allocator = GetAllocator(label))
            RegisterDeallocation(pointer, label, allocator, function);
}

inline void MemoryManager::AccountDeallocation(void* pointer, const MemLabelId& label, size_t size, AllocationRootReference* root, const char* function)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    if (!profiler)
        return;
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, -static_cast<int64_t>(size), -1);
    profiler->UnregisterReleasedAllocation(size, label, root);
    if (__builtin_expect(m_LogAllocations, 0) && size >= m_LogThreshold)
    {
        const size_t total = GetTotalAllocatedMemory();
        printf_console("%s (%p): %11d\tTotal: %.2fMB (%zu)\n", function, pointer, -static_cast<int>(size), total / kMegabyte, total);
    }
}


// Statistics and the profiler's root of a block just made under label (an
// identifier above the temporary ones), for allocators whose header is known.
inline void MemoryManager::AccountAllocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function, const char* file, int line)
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
        CountLabel(label.identifier, static_cast<int64_t>(size), 1);
    profiler->RegisterAllocationAt(&header->m_Root, label, size);
}

void* MemoryManager::Allocate(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    if (size == 0)
        size = 1;
    alignment = ((alignment - 1) | 15) + 1;
    if (SizeOverflows(size, alignment, options, 1078))
        return nullptr;

    if (!IsActive())
    {
        if (label.identifier <= kMemTempOverflowId)
            m_LowLevelTempAllocations.fetch_add(1, std::memory_order_relaxed);
        return m_FallbackAllocator->Allocate(size, static_cast<int>(alignment));
    }
    if (label.identifier == kMemTempAllocId)
    {
        // The temporary allocator forwards to this thread's stack; go there directly.
        StackAllocator* stack = m_TempAllocator ? m_TempAllocator->GetCurrentAllocator() : nullptr;
        if (void* p = stack ? stack->StackAllocator::Allocate(size, static_cast<int>(alignment)) : nullptr)
            return p;
        return Allocate(size, alignment, kMemTempOverflow, options, file, line);
    }

    BaseAllocator* allocator = GetAllocator(label);
    void* p = allocator ? allocator->Allocate(size, static_cast<int>(alignment)) : nullptr;
    if (!p)
    {
        if ((options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
            OutOfMemoryError(size, alignment, label, line, file);
        return nullptr;
    }
    if (label.identifier > kMemTempOverflowId && MemoryProfiler::s_MemoryProfiler)
        AccountAllocation(p, label, allocator, "Allocate", file, line);
    return p;
}

void* MemoryManager::Reallocate(void* pointer, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    if (pointer == nullptr)
        return Allocate(size, alignment, label, options, file, line);
    if (size == 0)
    {
        Deallocate(pointer, label);
        return nullptr;
    }
    alignment = ((alignment - 1) | 15) + 1;
    if (SizeOverflows(size, alignment, options, 1156))
        return nullptr;

    if (!IsActive())
        return m_FallbackAllocator->Reallocate(pointer, size, static_cast<int>(alignment));

    if (label.identifier <= kMemTempOverflowId)
    {
        BaseAllocator* allocator = GetAllocator(label);
        void* p = allocator ? allocator->Reallocate(pointer, size, static_cast<int>(alignment)) : nullptr;
        if (p)
            return p;
        if (label.identifier != kMemTempOverflowId)
            return Reallocate(pointer, size, alignment, kMemTempOverflow, options, file, line);
        if ((options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
            OutOfMemoryError(size, alignment, label, line, file);
        return nullptr;
    }

    BaseAllocator* allocator = GetAllocator(label);
    if (allocator && allocator->Contains(pointer))
    {
        AllocationRootReference** header = allocator->GetProfilerHeader(pointer);
        AllocationRootReference* root = header ? *header : nullptr;
        if (root)
            root->Retain();
        RegisterDeallocation(pointer, label, "Reallocate");
        void* p = allocator->Reallocate(pointer, size, static_cast<int>(alignment));
        const MemLabelId rooted(label.identifier, root);
        if (!p)
        {
            // The old block is still alive: it keeps its registration.
            RegisterAllocation(pointer, size, rooted, "Reallocate", file, line);
            if (root) root->Release();
            if ((options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
                OutOfMemoryError(size, alignment, label, line, file);
            return nullptr;
        }
        RegisterAllocation(p, size, rooted, "Reallocate", file, line);
        if (root) root->Release();
        return p;
    }

    // The block belongs to another allocator: move it.
    BaseAllocator* owner = GetAllocatorContainingPtr(pointer);
    if (!owner)
    {
        ErrorString("Reallocate: the block belongs to no allocator.");
        return nullptr;
    }
    void* p = Allocate(size, alignment, label, options, file, line);
    if (!p)
        return nullptr;
    const size_t oldSize = owner->GetPtrSize(pointer);
    // The block is freed right after: its slack may be read for the copy.
    AllocatorSanitizer::Unpoison(pointer, oldSize);
    memcpy(p, pointer, oldSize < size ? oldSize : size);
    Deallocate(pointer);
    return p;
}

void MemoryManager::Deallocate(void* pointer, const MemLabelId& label)
{
    if (pointer == nullptr)
        return;
    if (!IsActive())
    {
        if (label.identifier <= kMemTempOverflowId)
            m_LowLevelTempAllocations.fetch_sub(1, std::memory_order_relaxed);
        Deallocate(pointer);
        return;
    }
    const int id = label.identifier;
    if (id == kMemTempAllocId)
    {
        // Temporary blocks the fallback heap served before start-up.
        if (m_LowLevelTempAllocations.load(std::memory_order_relaxed) > 0 && m_FallbackAllocator->Contains(pointer))
        {
            m_LowLevelTempAllocations.fetch_sub(1, std::memory_order_relaxed);
            m_FallbackAllocator->Deallocate(pointer);
            return;
        }
        if (StackAllocator* stack = m_TempAllocator ? m_TempAllocator->GetCurrentAllocator() : nullptr)
            stack->StackAllocator::TryDeallocate(pointer);
        else
            Deallocate(pointer, kMemTempOverflow);
        return;
    }
    BaseAllocator* allocator = GetAllocator(label);
    if (id <= kMemTempOverflowId)
    {
        if (m_LowLevelTempAllocations.load(std::memory_order_relaxed) > 0 && m_FallbackAllocator->Contains(pointer))
        {
            m_LowLevelTempAllocations.fetch_sub(1, std::memory_order_relaxed);
            m_FallbackAllocator->Deallocate(pointer);
            return;
        }
        if (!allocator || !allocator->TryDeallocate(pointer))
            Deallocate(pointer);
        return;
    }
    if (allocator)
    {
        if (MemoryProfiler::s_MemoryProfiler == nullptr)
        {
            // Nothing to unregister: one ownership test and free in the allocator.
            if (allocator->TryDeallocate(pointer))
                return;
        }
        else
        {
            // One ownership test frees the block and tells what it was.
            size_t size;
            AllocationRootReference* root;
            if (allocator->TryDeallocateAndDescribe(pointer, &size, &root))
            {
                AccountDeallocation(pointer, label, size, root, "Deallocate");
                return;
            }
        }
    }
    Deallocate(pointer);
}

void MemoryManager::Deallocate(void* pointer)
{
    if (pointer == nullptr)
        return;
    BaseAllocator* owner = GetAllocatorContainingPtr(pointer);
    if (owner)
    {
        if (MemoryProfiler::s_MemoryProfiler && owner != m_FallbackAllocator)
        {
            const size_t size = owner->GetRequestedPtrSize(pointer);
            MemoryProfiler::s_MemoryProfiler->UnregisterAllocation(pointer, size, kMemDefault, owner);
            if (m_LogAllocations)
            {
                const size_t total = GetTotalAllocatedMemory();
                printf_console("Deallocate (%p): %11d\tTotal: %.2fMB (%zu)\n", pointer, -static_cast<int>(size), total / kMegabyte, total);
            }
        }
        owner->Deallocate(pointer);
        return;
    }
    if (IsActive())
        free(pointer);
}

// ---- statistics and logging ---------------------------------------------

void MemoryManager::RegisterDeallocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    if (!profiler)
        return;
    const size_t size = allocator->GetRequestedPtrSize(pointer);
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, -static_cast<int64_t>(size), -1);
    profiler->UnregisterAllocation(pointer, size, label, allocator);
    if (__builtin_expect(m_LogAllocations, 0) && size >= m_LogThreshold)
    {
        const size_t total = GetTotalAllocatedMemory() - size;
        printf_console("%s (%p): %11d\tTotal: %.2fMB (%zu)\n", function, pointer, -static_cast<int>(size), total / kMegabyte, total);
    }
}

void MemoryManager::StartLoggingAllocations(size_t thresholdBytes)
{
    m_LogThreshold = thresholdBytes;
    m_LogAllocations = true;
}

size_t MemoryManager::GetTotalAllocatedMemory()
{
    size_t total = 0;
    for (int i = 0; i < m_NumAllocators; ++i)
        total += m_Allocators[i]->GetAllocatedMemorySize();
    Mutex::AutoLock lock(m_Mutex);
    for (int i = 0; i < kMaxCustomAllocators; ++i)
        if (BaseAllocator* custom = m_CustomAllocators[i].load(std::memory_order_relaxed))
            total += custom->GetAllocatedMemorySize();
    return total;
}

size_t MemoryManager::GetTotalReservedMemory()
{
    size_t total = 0;
    for (int i = 0; i < m_NumAllocators; ++i)
        total += m_Allocators[i]->GetReservedMemorySize();
    Mutex::AutoLock lock(m_Mutex);
    for (int i = 0; i < kMaxCustomAllocators; ++i)
        if (BaseAllocator* custom = m_CustomAllocators[i].load(std::memory_order_relaxed))
            total += custom->GetReservedMemorySize();
    return total;
}

size_t MemoryManager::GetTotalProfilerMemory()
{
    BaseAllocator* allocator = GetAllocator(kMemProfiler);
    return allocator ? allocator->GetAllocatedMemorySize() : 0;
}

size_t MemoryManager::GetAllocatedMemory(const MemLabelId& label) const
{
    const int id = label.identifier;
    if (static_cast<unsigned>(id) >= kMemLabelCount)
        return 0;
    const int64_t bytes = m_LabelSumSlots >= 0 ? PerThreadCounters::Sum(m_LabelSumSlots + id) : m_SharedLabelCounters[id].load();
    return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

int MemoryManager::GetAllocCount(const MemLabelId& label) const
{
    const int id = label.identifier;
    if (static_cast<unsigned>(id) >= kMemLabelCount)
        return 0;
    return static_cast<int>(m_LabelSumSlots >= 0 ? PerThreadCounters::Sum(m_LabelSumSlots + kMemLabelCount + id)
                                                 : m_SharedLabelCounters[kMemLabelCount + id].load());
}

size_t MemoryManager::GetLargestAlloc(const MemLabelId& label) const
{
    const int id = label.identifier;
    if (static_cast<unsigned>(id) >= kMemLabelCount)
        return 0;
    const int64_t largest = m_LabelMaxSlots >= 0 ? PerThreadCounters::Maximum(m_LabelMaxSlots + id) : m_SharedLabelCounters[2 * kMemLabelCount + id].load();
    return largest > 0 ? static_cast<size_t>(largest) : 0;
}

namespace
{
    void AppendText(char* text, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void AppendText(char* text, size_t capacity, const char* format, ...)
    {
        const size_t used = strnlen(text, capacity);
        if (used + 1 >= capacity)
            return;
        va_list args;
        va_start(args, format);
        vsnprintf(text + used, capacity - used, format, args);
        va_end(args);
    }
}

void PrintShortMemoryStats(char* text, size_t capacity, const MemLabelId&)
{
    MemoryManager& manager = GetMemoryManager();
    AppendText(text, capacity, "Memory overview\n\n");
    for (int i = 0; i < manager.GetAllocatorCount(); ++i)
    {
        BaseAllocator* allocator = manager.GetAllocatorAtIndex(i);
        AppendText(text, capacity, "[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n", allocator->GetName(),
                   allocator->GetAllocatedMemorySize(), allocator->GetPeakAllocatedMemorySize(), allocator->GetReservedMemorySize());
    }
}

void OutOfMemoryError(size_t size, size_t alignment, const MemLabelId& label, int line, const char* file)
{
    const size_t capacity = 30720;
    char* text = static_cast<char*>(malloc_internal(capacity, 16, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
    char fallback[1024];
    char* buffer = text ? text : fallback;
    const size_t room = text ? capacity : sizeof(fallback);
    buffer[0] = '\0';
    AppendText(buffer, room, "Could not allocate memory: System out of memory!\n");
    AppendText(buffer, room, "Trying to allocate: %zuB with %d alignment. MemoryLabel: %s\n", size, static_cast<int>(alignment), GetMemcatName(label));
    AppendText(buffer, room, "Allocation happend at: Line:%d in %s\n", line, file ? file : "");
    PrintShortMemoryStats(buffer, room, kMemTempAlloc);
    printf_console("%s", buffer);
    DebugStringToFile(buffer, 0, "Runtime/Allocator/MemoryManager", 1035, 0x8011);
    if (text)
        free_alloc_internal(text, kMemTempAlloc);
}

bool ValidateAllocatorIntegrity(const MemLabelId& label)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    return allocator == nullptr || allocator->CheckIntegrity();
}

// ---- free functions -------------------------------------------------------

void* malloc_internal(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    MemoryManager& manager = GetMemoryManager();
    // Temporary memory of the common shape goes straight to this thread's
    // stack: a size this small cannot overflow, and alignment up to 16 is 16.
    if (label.identifier == kMemTempAllocId && size - 1 < (size_t(1) << 30) && alignment <= 16 && manager.IsActive())
        if (StackAllocator* stack = static_cast<StackAllocator*>(g_ThreadTempAllocator))
            if (void* p = stack->StackAllocator::Allocate(size, 16))
                return p;
    return manager.Allocate(size, alignment, label, options, file, line);
}

void* calloc_internal(size_t count, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
    {
        const bool quiet = (options & kAllocateOptionReturnNullIfOutOfMemory) != 0;
        DebugStringToFile("Overflow in memory allocator.", 0, "Runtime/Allocator/MemoryManager", __LINE__, quiet ? 0x200 : 0x11);
        return nullptr;
    }
    void* p = GetMemoryManager().Allocate(total, alignment, label, options, file, line);
    if (p)
        memset(p, 0, total);
    return p;
}

void* realloc_internal(void* pointer, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    return GetMemoryManager().Reallocate(pointer, size, alignment, label, options, file, line);
}

void free_alloc_internal(void* pointer, const MemLabelId& label)
{
    MemoryManager& manager = GetMemoryManager();
    if (label.identifier == kMemTempAllocId && manager.IsActive() && manager.GetLowLevelTempAllocationCount() == 0)
    {
        if (StackAllocator* stack = static_cast<StackAllocator*>(g_ThreadTempAllocator))
        {
            stack->StackAllocator::TryDeallocate(pointer);
            return;
        }
    }
    manager.Deallocate(pointer, label);
}

void free_internal(void* pointer)
{
    GetMemoryManager().Deallocate(pointer);
}

void* operator new(size_t size, const MemLabelId& label, size_t alignment, const char* file, int line)
{
    return GetMemoryManager().Allocate(size, alignment, label, kAllocateOptionNone, file, line);
}

void operator delete(void* pointer, const MemLabelId& label, size_t, const char*, int)
{
    GetMemoryManager().Deallocate(pointer, label);
}

void* operator new(size_t size, const MemLabelId& label, size_t alignment, const char* areaName, const char* objectName, const char* file, int line)
{
    MemoryManager& manager = GetMemoryManager();
    void* p = manager.Allocate(size, alignment, label, kAllocateOptionNone, file, line);
    if (p && MemoryProfiler::s_MemoryProfiler)
    {
        BaseAllocator* allocator = manager.GetAllocator(label);
        MemoryProfiler::s_MemoryProfiler->RegisterRootAllocation(p, size, allocator, areaName, objectName);
        MemoryProfiler::s_MemoryProfiler->PushAllocationRoot(p, allocator, true);
    }
    return p;
}

void operator delete(void* pointer, const MemLabelId& label, size_t, const char*, const char*, const char*, int)
{
    GetMemoryManager().Deallocate(pointer, label);
}

// Every unlabelled allocation of the process's C++ code goes through the
// manager. Default visibility lets these interpose the standard library's in
// executables; the player library's version script keeps them inside it.
KORVI_EXPORT_NEW void* operator new(size_t size)
{
    return GetMemoryManager().Allocate(size ? size : 4, 16, kMemNewDelete, kAllocateOptionNone, "Overloaded New", 0);
}
KORVI_EXPORT_NEW void* operator new[](size_t size)
{
    return GetMemoryManager().Allocate(size ? size : 4, 16, kMemNewDelete, kAllocateOptionNone, "Overloaded New[]", 0);
}
KORVI_EXPORT_NEW void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return GetMemoryManager().Allocate(size, 16, kMemNewDelete, kAllocateOptionReturnNullIfOutOfMemory, "Overloaded New", 0);
}
KORVI_EXPORT_NEW void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return GetMemoryManager().Allocate(size, 16, kMemNewDelete, kAllocateOptionReturnNullIfOutOfMemory, "Overloaded New[]", 0);
}
KORVI_EXPORT_NEW void* operator new(size_t size, std::align_val_t alignment)
{
    return GetMemoryManager().Allocate(size ? size : 4, static_cast<size_t>(alignment), kMemNewDelete, kAllocateOptionNone, "Overloaded New", 0);
}
KORVI_EXPORT_NEW void* operator new[](size_t size, std::align_val_t alignment)
{
    return GetMemoryManager().Allocate(size ? size : 4, static_cast<size_t>(alignment), kMemNewDelete, kAllocateOptionNone, "Overloaded New[]", 0);
}
KORVI_EXPORT_NEW void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return GetMemoryManager().Allocate(size, static_cast<size_t>(alignment), kMemNewDelete, kAllocateOptionReturnNullIfOutOfMemory, "Overloaded New", 0);
}
KORVI_EXPORT_NEW void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return GetMemoryManager().Allocate(size, static_cast<size_t>(alignment), kMemNewDelete, kAllocateOptionReturnNullIfOutOfMemory, "Overloaded New[]", 0);
}
KORVI_EXPORT_NEW void operator delete(void* pointer) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, const std::nothrow_t&) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, const std::nothrow_t&) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, size_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, size_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, std::align_val_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, std::align_val_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, size_t, std::align_val_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }

// ---- allocation roots -----------------------------------------------------

int push_allocation_root(const void* object, BaseAllocator* allocator, bool force)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    return profiler && profiler->PushAllocationRoot(object, allocator, force) ? 1 : 0;
}

void pop_allocation_root()
{
    if (MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler)
        profiler->PopAllocationRoot();
}

AllocationRootReference* get_current_allocation_root_reference_internal()
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    return profiler ? profiler->GetCurrentRootReference() : nullptr;
}

AllocationRootReference* get_root_reference(const void* pointer, const MemLabelId& label)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    AllocationRootReference** header = allocator && pointer ? allocator->GetProfilerHeader(pointer) : nullptr;
    return header ? *header : nullptr;
}

void set_root_reference(void* pointer, size_t size, const MemLabelId& label, AllocationRootReference* root)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    AllocationRootReference** header = allocator && pointer ? allocator->GetProfilerHeader(pointer) : nullptr;
    if (!header)
        return;
    if (*header)
        (*header)->RemoveReference(header, size);
    if (root)
        root->AddReference(header, size);
}

void transfer_ownership(void* pointer, const MemLabelId& label, AllocationRootReference* root)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    if (allocator && pointer)
        set_root_reference(pointer, allocator->GetRequestedPtrSize(pointer), label, root);
}

void assign_allocation_root(void* pointer, size_t size, const MemLabelId& label, const char* areaName, const char* objectName)
{
    if (MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler)
        profiler->RegisterRootAllocation(pointer, size, GetMemoryManager().GetAllocator(label), areaName, objectName);
}

// ---- external graphics memory ---------------------------------------------

void register_external_gfx_allocation(void* pointer, size_t size, uintptr_t relatedId, const char* file, int line)
{
    if (pointer == nullptr)
        return;
    Mutex::AutoLock lock(g_ExternalAllocationLock);
    // The map belongs to no object's allocation root.
    const bool pushed = push_allocation_root(nullptr, nullptr, true) != 0;
    if (!s_ExternalAllocations)
        s_ExternalAllocations = static_cast<ExternalAllocations*>(KORVI_CALLOC(kMemMemoryProfiler, 1, sizeof(ExternalAllocations)));
    ExternalAllocations* map = s_ExternalAllocations;
    if (relatedId == 0)
        relatedId = reinterpret_cast<uintptr_t>(pointer);
    bool known = false;
    for (size_t i = 0; map && i < map->count; ++i)
    {
        const ExternalAllocInfo& info = map->entries[i];
        if (info.pointer != pointer)
            continue;
        char text[1024];
        snprintf(text, sizeof(text), "allocation 0x%p already registered @ %s:l%d size %d; now calling from %s:l%d size %d?",
                 pointer, info.file ? info.file : "", info.line, static_cast<int>(info.size), file ? file : "", line, static_cast<int>(size));
        DebugStringToFile(text, 0, "Runtime/Allocator/MemoryManager", 1375, kError);
        known = true;
        break;
    }
    if (map && !known)
    {
        if (map->count == map->capacity)
        {
            const size_t capacity = map->capacity ? map->capacity * 2 : 64;
            if (void* grown = KORVI_REALLOC_(kMemMemoryProfiler, map->entries, capacity * sizeof(ExternalAllocInfo)))
            {
                map->entries = static_cast<ExternalAllocInfo*>(grown);
                map->capacity = capacity;
            }
        }
        if (map->count < map->capacity)
            map->entries[map->count++] = {pointer, size, relatedId, file, line};
    }
    if (pushed)
        pop_allocation_root();
    MemoryManager::m_RegisteredGfxDriverMemory.fetch_add(size);
    if (MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler)
        profiler->RegisterMemoryToID(relatedId, size);
}

void register_external_gfx_deallocation(void* pointer, const char*, int)
{
    if (pointer == nullptr)
        return;
    Mutex::AutoLock lock(g_ExternalAllocationLock);
    ExternalAllocations* map = s_ExternalAllocations;
    if (!map)
        return;
    for (size_t i = 0; i < map->count; ++i)
    {
        if (map->entries[i].pointer != pointer)
            continue;
        const ExternalAllocInfo info = map->entries[i];
        map->entries[i] = map->entries[--map->count];
        MemoryManager::m_RegisteredGfxDriverMemory.fetch_sub(info.size);
        if (MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler)
            profiler->UnregisterMemoryToID(info.relatedID, info.size);
        break;
    }
    if (map->count == 0)
    {
        free_alloc_internal(map->entries, kMemMemoryProfiler);
        free_alloc_internal(map, kMemMemoryProfiler);
        s_ExternalAllocations = nullptr;
    }
}
