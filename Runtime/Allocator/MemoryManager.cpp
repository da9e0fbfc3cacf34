#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocatorPools.h"
#include "Runtime/Allocator/MemoryManagerAccounting.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Threads/CpuRelax.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sched.h>
#include <new>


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
    std::atomic<size_t> s_PreallocatedUsed{0};
    std::atomic<bool> s_PreallocatedExhaustionLogged{false};

    bool IsPreallocated(const void* memory)
    {
        const uintptr_t p = reinterpret_cast<uintptr_t>(memory);
        const uintptr_t start = reinterpret_cast<uintptr_t>(s_PreallocatedMemory);
        return p >= start && p - start < kPreallocatedSize;
    }

    // The area holds what one start-up makes. A start-up after StaticDestroy
    // makes its allocators anew: past the end they come from system memory
    // (said once), which ReleasePreallocated gives back. Null only when the
    // system has no memory either.
    void* GetPreallocatedMemory(size_t size)
    {
        size = RoundUp16(size);
        size_t used = s_PreallocatedUsed.load(std::memory_order_relaxed);
        while (size <= kPreallocatedSize - used)
            if (s_PreallocatedUsed.compare_exchange_weak(used, used + size, std::memory_order_relaxed))
                return s_PreallocatedMemory + used;
        if (!s_PreallocatedExhaustionLogged.exchange(true, std::memory_order_relaxed))
            printf_console("Preallocated memory of the memory manager exhausted: its allocators now come from system memory\n");
        return MemoryManager::LowLevelAllocate(size);
    }

    void ReleasePreallocated(void* memory)
    {
        if (!IsPreallocated(memory))
            MemoryManager::LowLevelFree(memory, 0);
    }

    template<class T, class... Args>
    T* MakePreallocated(Args... args)
    {
        void* memory = GetPreallocatedMemory(sizeof(T));
        return memory ? new (memory) T(args...) : nullptr;
    }

    // Start-up waits are short (another thread is building the manager or
    // its allocators): spin first, then give the processor away until done.
    template<class Done>
    void SpinThenWait(Done done)
    {
        for (int spins = 0; !done(); ++spins)
        {
            if (spins < 128)
                CpuRelax();
            else
                sched_yield();
        }
    }
}


// Exists for process exit; the manager outlives every other static object.
struct MemoryManagerAutoDestructor
{
    ~MemoryManagerAutoDestructor() {}
};
static MemoryManagerAutoDestructor s_MemoryManagerAutoDestructor;

std::atomic<MemoryManager*> g_MemoryManagerInstance{nullptr};

namespace
{
    std::atomic<bool> s_MakingMemoryManager{false};

    // The first request of any thread makes the manager; threads that ask
    // meanwhile wait for it rather than make a second one.
    __attribute__((noinline)) MemoryManager& MakeMemoryManager()
    {
        if (!s_MakingMemoryManager.exchange(true, std::memory_order_acq_rel))
        {
            // The area is sized so that the manager and its fallback heap always fit.
            MemoryManager* manager = new (GetPreallocatedMemory(sizeof(MemoryManager))) MemoryManager();
            g_MemoryManagerInstance.store(manager, std::memory_order_release);
            return *manager;
        }
        SpinThenWait([] { return g_MemoryManagerInstance.load(std::memory_order_acquire) != nullptr; });
        return *g_MemoryManagerInstance.load(std::memory_order_acquire);
    }
}

MemoryManager& GetMemoryManager()
{
    MemoryManager* manager = g_MemoryManagerInstance.load(std::memory_order_acquire);
    if (__builtin_expect(manager != nullptr, 1))
        return *manager;
    return MakeMemoryManager();
}

MemoryManager::MemoryManager()
{
    m_FallbackAllocator = MakePreallocated<DynamicHeapAllocator>(size_t(0x100000), size_t(0), true, static_cast<BaseAllocator*>(nullptr), "ALLOC_FALLBACK");
    for (int i = 0; i < kMemLabelCount; ++i)
        SetLabelAllocator(i, m_FallbackAllocator);
    for (std::atomic<int64_t>& counter : m_SharedLabelCounters)
        counter.store(0);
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
        DebugStringToFile("Overflow in memory allocator.", 0, "Runtime/Allocator/MemoryManager", __LINE__, kLogModeError);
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
    if (allocator == nullptr)
        return;
    if (m_NumAllocators.load(std::memory_order_relaxed) >= kMaxAllocators)
    {
        ErrorString("Too many allocators registered with the memory manager");
        return;
    }
    const int count = m_NumAllocators.load(std::memory_order_relaxed);
    m_Allocators[count] = allocator;
    m_NumAllocators.store(count + 1, std::memory_order_release);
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
    return index >= 0 && index < GetAllocatorCount() ? m_Allocators[index] : nullptr;
}

int MemoryManager::GetAllocatorIndex(const BaseAllocator* allocator) const
{
    const int count = GetAllocatorCount();
    for (int i = 0; i < count; ++i)
        if (m_Allocators[i] == allocator)
            return i;
    return count;
}

const char* MemoryManager::GetAllocatorName(int index) const
{
    return index >= 0 && index < GetAllocatorCount() ? m_Allocators[index]->GetName() : "Custom";
}

BaseAllocator* MemoryManager::GetAllocatorContainingPtr(const void* pointer) const
{
    const int count = m_NumAllocators.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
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

bool MemoryManager::ReleaseToOwningTempStack(void* pointer)
{
    TLSAllocator<StackAllocator>* temp = m_TempAllocator;
    return temp && temp->ReleaseToOwningThread(pointer);
}

size_t MemoryManager::OtherTempStackBlockSize(const void* pointer) const
{
    TLSAllocator<StackAllocator>* temp = m_TempAllocator;
    StackAllocator* own = temp ? temp->GetCurrentAllocator() : nullptr;
    // This thread's own stack resizes its blocks itself.
    if (!temp || (own && own->BlockHoldsFromOtherThread(pointer)) || !temp->AnyThreadHolds(pointer))
        return 0;
    return StackAllocator::SizeOfHandedOverBlock(pointer);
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

void MemoryManager::SetLabelAllocator(int identifier, BaseAllocator* allocator, KorviDefaultAllocator* heap)
{
    m_AllocatorMap[identifier].allocator = allocator;
    m_AllocatorMap[identifier].heap = heap;
    PublishShortPath(identifier);
}

std::atomic<uint64_t> LabelShortPath::g_Words[kMemLabelCount];

void MemoryManager::PublishShortPath(int identifier)
{
    KorviDefaultAllocator* heap = m_AllocatorMap[identifier].heap;
    // Temporary labels keep to the manager's path (the fallback heap's
    // blocks of before start-up are freed there), and so does the memory
    // profiler's own label, which it does not root. Logging sees every block.
    const bool shortPath = IsActive() && !m_LogAllocations && identifier > kMemTempOverflowId && identifier != kMemMemoryProfilerId && heap &&
                           heap->GetCacheSlot() >= 0;
    LabelShortPath::g_Words[identifier].store(
        shortPath ? LabelShortPath::Make(heap->GetAllocatorIdentifier(), KorviDefaultAllocatorPools::ThreadHeapOffset(heap->GetCacheSlot())) : 0,
        std::memory_order_relaxed);
}

void MemoryManager::PublishShortPaths()
{
    for (int id = 0; id < kMemLabelCount; ++id)
        PublishShortPath(id);
}

void MemoryManager::InitializeDefaultAllocators()
{
    // An allocator the system had no memory for is left out: its labels stay
    // with the one before it (the fallback heap for the default allocator).
    KorviDefaultAllocator* defaultAllocator = MakePreallocated<KorviDefaultAllocator>("ALLOC_DEFAULT");
    RegisterAllocator(defaultAllocator);
    if (defaultAllocator)
        for (int i = 0; i < kMemLabelCount; ++i)
            SetLabelAllocator(i, defaultAllocator, defaultAllocator);

    if (BaseAllocator* jobAllocator = MakePreallocated<ThreadsafeLinearAllocator>(0x40000, 64, "ALLOC_TEMP_JOB"))
    {
        RegisterAllocator(jobAllocator);
        SetLabelAllocator(kMemTempJobAllocId, jobAllocator);
    }

    if (KorviDefaultAllocator* gameObjectAllocator = MakePreallocated<KorviDefaultAllocator>("ALLOC_GAMEOBJECT"))
    {
        RegisterAllocator(gameObjectAllocator);
        SetLabelAllocator(kMemBaseObjectId, gameObjectAllocator, gameObjectAllocator);
    }

    if (KorviDefaultAllocator* gfxAllocator = MakePreallocated<KorviDefaultAllocator>("ALLOC_GFX"))
    {
        RegisterAllocator(gfxAllocator);
        for (int i = kMemDynamicGeometryId; i <= kMemBatchedGeometryId; ++i)
            SetLabelAllocator(i, gfxAllocator, gfxAllocator);
        SetLabelAllocator(kMemTextureId, gfxAllocator, gfxAllocator);
    }

    if (KorviDefaultAllocator* profilerAllocator = MakePreallocated<KorviDefaultAllocator>("ALLOC_PROFILER"))
    {
        RegisterAllocator(profilerAllocator);
        for (int i = kMemProfilerId; i <= kMemMemoryProfilerStringId; ++i)
            SetLabelAllocator(i, profilerAllocator, profilerAllocator);
    }
}

void MemoryManager::InitializeMainThreadAllocators()
{
    m_StartState.store(kStarting, std::memory_order_relaxed);
    if (HasARGV("debugallocator"))
        m_IsDebugAllocator = InitializeDebugAllocator();
    if (!m_IsDebugAllocator)
        InitializeDefaultAllocators();

    m_TempAllocator = MakePreallocated<TLSAllocator<StackAllocator>>("ALLOC_TEMP_THREAD");
    if (m_TempAllocator)
    {
        RegisterAllocator(m_TempAllocator);
        SetLabelAllocator(kMemTempAllocId, m_TempAllocator);
    }

    // The profiler (made from system memory) exists before the manager is
    // marked active and started, with release: a thread that sees either
    // sees the profiler and every allocator and label made above.
    MemoryProfiler::StaticInitialize();
    m_IsActive.store(true, std::memory_order_release);
    PublishShortPaths();
    m_StartState.store(kStarted, std::memory_order_release);
}

void MemoryManager::ThreadInitialize(size_t tempBlockSize)
{
    if (Thread::CurrentThreadIsMainThread())
    {
        int expected = kNotStarted;
        if (m_StartState.compare_exchange_strong(expected, kStarting, std::memory_order_acquire))
            InitializeMainThreadAllocators();
    }
    // A thread that registers while the main thread makes the allocators
    // waits for them, so that it gets its stack from a finished temporary
    // allocator. (One that registers before the start-up has begun gets none:
    // its temporary memory takes the overflow label.)
    int state = kStarting;
    SpinThenWait([this, &state] { return (state = m_StartState.load(std::memory_order_acquire)) != kStarting; });
    if (state != kStarted || m_IsDebugAllocator || m_TempAllocator == nullptr || m_TempAllocator->GetCurrentAllocator() != nullptr)
        return;
    const MemLabelId overflow = Thread::CurrentThreadIsMainThread() ? kMemTempJobAlloc : kMemTempOverflow;
    StackAllocator* stack = new (kMemManager, alignof(StackAllocator), __FILE__, __LINE__) StackAllocator(tempBlockSize, overflow, "ALLOC_TEMP_THREAD");
    if (stack)
        m_TempAllocator->ThreadInitialize(stack);
}

void MemoryManager::ThreadCleanup()
{
    const int count = GetAllocatorCount();
    for (int i = 0; i < count; ++i)
        m_Allocators[i]->ThreadCleanup();
    if (!Thread::CurrentThreadIsMainThread())
    {
        if (MemoryProfiler::s_MemoryProfiler)
            MemoryProfiler::s_MemoryProfiler->ThreadCleanup();
        return;
    }
    // What the allocators still hold is said while they are still found by
    // their blocks: the line may free one of them (a log capture's text
    // grows), which a heap half destroyed would not know.
    for (int i = 0; i < count; ++i)
        m_Allocators[i]->ReportLiveBlocks();
    for (int i = 0; i < kMaxAllocators; ++i)
    {
        if (m_MainAllocators[i]) m_MainAllocators[i]->ReportLiveBlocks();
        if (m_ThreadAllocators[i]) m_ThreadAllocators[i]->ReportLiveBlocks();
    }
    m_TempAllocator = nullptr;
    m_IsActive.store(false, std::memory_order_release);
    PublishShortPaths();
    m_NumAllocators.store(0, std::memory_order_release);
    for (int i = count - 1; i >= 0; --i)
    {
        m_Allocators[i]->~BaseAllocator();
        ReleasePreallocated(m_Allocators[i]);
        m_Allocators[i] = nullptr;
    }
    for (int i = 0; i < kMaxAllocators; ++i)
    {
        if (m_MainAllocators[i]) m_MainAllocators[i]->~BaseAllocator();
        if (m_ThreadAllocators[i]) m_ThreadAllocators[i]->~BaseAllocator();
        m_MainAllocators[i] = m_ThreadAllocators[i] = nullptr;
    }
    for (int i = 0; i < kMemLabelCount; ++i)
        SetLabelAllocator(i, m_FallbackAllocator);
    m_StartState.store(kNotStarted, std::memory_order_release);
}

void MemoryManager::FrameMaintenance(bool cleanup)
{
    const int count = GetAllocatorCount();
    for (int i = 0; i < count; ++i)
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

namespace
{
    // The lines the overflow message names as its origin (as the player's logs
    // show them): the error, and the warning of a caller that accepts null.
    struct OverflowLines { int error; int warning; };
    const OverflowLines kAllocateOverflow = {1078, 1082};
    const OverflowLines kReallocateOverflow = {1156, 1160};
}

bool MemoryManager::SizeOverflows(size_t size, size_t alignment, int options, int errorLine, int warningLine) const
{
    // Stated for the 32-bit target: size + alignment + 64 KiB must stay within
    // 32 bits. Checked in 64-bit arithmetic so the host cannot wrap either.
    const uint64_t limit = 0xFFFFFFFFull;
    if (size <= limit && alignment <= limit && uint64_t(size) + alignment + 65536 <= limit)
        return false;
    const bool quiet = (options & kAllocateOptionReturnNullIfOutOfMemory) != 0;
    DebugStringToFile("Overflow in memory allocator.", 0, "Runtime/Allocator/MemoryManager", quiet ? warningLine : errorLine,
                      quiet ? kLogModeWarning : kLogModeError);
    return true;
}

void* MemoryManager::Allocate(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    if (void* p = AllocateRouted(size, alignment, label))
        return p;
    if (void* p = AllocateSmallBlock(size, alignment, label, file, line))
        return p;
    return AllocateFullPath(size, alignment, label, options, file, line);
}

void* MemoryManager::AllocateFullPath(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    if (size == 0)
        size = 1;
    alignment = ((alignment - 1) | 15) + 1;
    if (SizeOverflows(size, alignment, options, kAllocateOverflow.error, kAllocateOverflow.warning))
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
        AccountAllocation(p, label, allocator, "Allocate", file, line, PerThreadCounters::CurrentLocals());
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
    if (SizeOverflows(size, alignment, options, kReallocateOverflow.error, kReallocateOverflow.warning))
        return nullptr;

    if (!IsActive())
        return m_FallbackAllocator->Reallocate(pointer, size, static_cast<int>(alignment));

    if (label.identifier == kMemTempAllocId)
    {
        // A block of another thread's stack (a job's temporary result) is
        // never resized there: that stack is its owner's alone. It moves to
        // a block of this thread, and the old one goes back to its owner.
        if (const size_t oldSize = OtherTempStackBlockSize(pointer))
        {
            void* p = Allocate(size, alignment, label, options, file, line);
            if (!p)
                return nullptr;
            memcpy(p, pointer, oldSize < size ? oldSize : size);
            ReleaseToOwningTempStack(pointer);
            return p;
        }
    }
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
    if (DeallocateRouted(pointer, label))
        return;
    if (pointer != nullptr && DeallocateSmallBlock(pointer, label))
        return;
    DeallocateFullPath(pointer, label);
}

void MemoryManager::DeallocateFullPath(void* pointer, const MemLabelId& label)
{
    if (pointer == nullptr)
        return;
    if (!IsActive())
    {
        if (label.identifier <= kMemTempOverflowId)
        {
            // A temporary block no heap knows lay in a stopped temporary
            // allocator's memory, gone with it: never the system's to free.
            m_LowLevelTempAllocations.fetch_sub(1, std::memory_order_relaxed);
            ReleaseUnlabelled(pointer, false);
        }
        else
        {
            // After the stop, as before it: a block of no heap, living or
            // destroyed, is the system heap's (made by code that allocates
            // past the manager, as the standard library's own instances do).
            ReleaseUnlabelled(pointer, !m_IsDebugAllocator);
        }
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
        else if (!ReleaseToOwningTempStack(pointer))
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
                AccountDeallocation(pointer, label, size, root, "Deallocate", PerThreadCounters::CurrentLocals());
                return;
            }
        }
    }
    Deallocate(pointer);
}

void MemoryManager::Deallocate(void* pointer)
{
    ReleaseUnlabelled(pointer, IsActive());
}

void MemoryManager::ReleaseUnlabelled(void* pointer, bool systemHeapOwnsTheUnknown)
{
    if (pointer == nullptr)
        return;
    BaseAllocator* owner = GetAllocatorContainingPtr(pointer);
    if (owner)
    {
        // The fallback heap's blocks first: those are freed while the manager
        // starts, when the profiler pointer is being written.
        if (owner != m_FallbackAllocator && MemoryProfiler::s_MemoryProfiler)
        {
            const size_t size = owner->GetRequestedPtrSize(pointer);
            MemoryProfiler::s_MemoryProfiler->UnregisterAllocation(pointer, size, kMemDefault, owner);
            if (m_LogAllocations)
            {
                const size_t total = GetTotalAllocatedMemory();
                printf_console("Deallocate (%p): %11d\tTotal: %.2fMB (%zu)\n", pointer, -static_cast<int>(size), total / MemoryAccounting::kMegabyte, total);
            }
        }
        owner->Deallocate(pointer);
        return;
    }
    // A block of a heap released while the block was alive (a late free at
    // shutdown, or after the manager started again).
    if (KorviDefaultAllocator::DeallocateOrphanedBlock(pointer))
        return;
    if (systemHeapOwnsTheUnknown)
        free(pointer);
}
