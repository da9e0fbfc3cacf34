// Per-label statistics, allocation logging, the totals over all allocators,
// the out-of-memory report and the accounting of graphics-driver memory.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryManagerAccounting.h"
#include "Runtime/Threads/StaticLock.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

using MemoryAccounting::kMegabyte;

namespace
{
    // External graphics-driver memory, by address.
    struct ExternalAllocInfo
    {
        void* pointer;
        size_t size;
        // The key the profiler files the memory under. It equals the pointer itself when the
        // caller passed 0, so registration and release use the same key.
        uintptr_t relatedID;
        const char* file;
        int line;
    };
    struct ExternalAllocations
    {
        // One growable array, searched from the start. The first count entries are in use, in no
        // lasting order, because a removal moves the last entry into the gap.
        ExternalAllocInfo* entries;
        size_t count;
        size_t capacity;
    };
    // Null while nothing is registered: the first registration creates it and the release of the
    // last entry frees it. It is read and written only under the lock below.
    ExternalAllocations* s_ExternalAllocations = nullptr;

    // Declared but never defined: the type serves only as the template argument that picks the
    // lock.
    struct ExternalAllocationTag;
    Mutex& ExternalAllocationLock() { return StaticLock<ExternalAllocationTag>(); }
}
#define g_ExternalAllocationLock ExternalAllocationLock()

namespace
{
    // The lines these messages name as their origin, as the player's logs show them.
    const int kOutOfMemoryReportLine = 1035;
    const int kExternalAlreadyRegisteredLine = 1375;
}

std::atomic<size_t> MemoryManager::m_RegisteredGfxDriverMemory{0};

// The size argument is ignored. The overload below asks the allocator instead, so that a release,
// which reads the same figure, takes off what was added here.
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
    // The cast folds two tests into one: a negative identifier such as -1 becomes a huge unsigned
    // number and fails the comparison, just as one past the last label does.
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, static_cast<int64_t>(size), 1, PerThreadCounters::CurrentLocals());
    profiler->RegisterAllocation(pointer, label, file, line, size, allocator);
    if (__builtin_expect(m_LogAllocations, 0) && size >= m_LogThreshold)
    {
        const size_t total = GetTotalAllocatedMemory();
        printf_console("%s (%p): %11zu\tTotal: %.2fMB (%zu) in %s:%d\n", function, pointer, size, total / kMegabyte, total, file ? file : "", line);
    }
}

// Must run while the block is still allocated, because the overload below reads the size out of
// the allocator by pointer.
void MemoryManager::RegisterDeallocation(void* pointer, const MemLabelId& label, const char* function)
{
    if (MemoryProfiler::s_MemoryProfiler)
        if (BaseAllocator* allocator = GetAllocator(label))
            RegisterDeallocation(pointer, label, allocator, function);
}

// ---- statistics and logging ---------------------------------------------

void MemoryManager::RegisterDeallocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    if (!profiler)
        return;
    const size_t size = allocator->GetRequestedPtrSize(pointer);
    // The mirror of the registration: a 300 byte block that added 300 and 1 now adds -300 and -1.
    // The change goes to the freeing thread's counters, so one thread's own figures can fall below
    // zero while the sum over the threads stays right.
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, -static_cast<int64_t>(size), -1, PerThreadCounters::CurrentLocals());
    profiler->UnregisterAllocation(pointer, size, label, allocator);
    if (__builtin_expect(m_LogAllocations, 0) && size >= m_LogThreshold)
    {
        // The block is still counted in its allocator at this point, so its size comes off to show
        // the total as it will be after the release.
        const size_t total = GetTotalAllocatedMemory() - size;
        printf_console("%s (%p): %11d\tTotal: %.2fMB (%zu)\n", function, pointer, -static_cast<int>(size), total / kMegabyte, total);
    }
}

// Logs blocks of at least thresholdBytes, so 0 logs every size. The log lines are written after
// the profiler test in the two register functions, so nothing is printed while there is no
// profiler.
void MemoryManager::StartLoggingAllocations(size_t thresholdBytes)
{
    m_LogThreshold = thresholdBytes;
    m_LogAllocations = true;
    // The short path does not log: no thread takes it while this is on.
    PublishShortPaths();
}

void MemoryManager::StopLoggingAllocations()
{
    // The flag changes before the short paths are published again, as in the start function, so
    // that publishing sees the new state.
    m_LogAllocations = false;
    PublishShortPaths();
}

// Adds the built-in allocators first, then the custom ones under the mutex. Allocators are asked
// one after another while other threads may go on allocating, so the result is a close figure and
// not a snapshot.
size_t MemoryManager::GetTotalAllocatedMemory()
{
    size_t total = 0;
    for (int i = 0; i < m_NumAllocators; ++i)
        total += m_Allocators[i]->GetAllocatedMemorySize();
    Mutex::AutoLock lock(m_Mutex);
    // Slots can be empty anywhere in the table, so the loop visits them all and does not stop at
    // the first null.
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

namespace
{
    // A label's statistic over every thread's state and the shared counter.
    template<class Combine>
    int64_t OverThreads(int identifier, std::atomic<int64_t> KorviDefaultAllocatorPools::LabelCounters::*counter, int64_t shared, Combine combine)
    {
        // The shared counter is the starting value and each thread's counter is folded into it.
        // For sums, a block of 300 bytes made on one thread and freed on another gives 300 and
        // -300, which cancel only here.
        int64_t result = shared;
        KorviDefaultAllocatorPools::ForEachThreadState([&](KorviDefaultAllocatorPools::ThreadState& state) {
            result = combine(result, (state.labels[identifier].*counter).load(std::memory_order_relaxed));
        });
        return result;
    }
    int64_t Add(int64_t a, int64_t b) { return a + b; }
    int64_t Larger(int64_t a, int64_t b) { return a > b ? a : b; }
}

size_t MemoryManager::GetAllocatedMemory(const MemLabelId& label) const
{
    const int id = label.identifier;
    if (static_cast<unsigned>(id) >= kMemLabelCount)
        return 0;
    const int64_t bytes = OverThreads(id, &KorviDefaultAllocatorPools::LabelCounters::bytes, m_SharedLabelCounters[id].load(), Add);
    // The counters are read at different moments: a release may be seen on one thread when the
    // matching allocation on another was missed. A sum below zero is reported as 0 and not as a
    // huge unsigned number.
    return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

int MemoryManager::GetAllocCount(const MemLabelId& label) const
{
    const int id = label.identifier;
    if (static_cast<unsigned>(id) >= kMemLabelCount)
        return 0;
    // The shared array holds three runs of kMemLabelCount entries: bytes, counts, then largest
    // sizes. With 100 labels, label 5 would use the indexes 5, 105 and 205.
    return static_cast<int>(OverThreads(id, &KorviDefaultAllocatorPools::LabelCounters::count, m_SharedLabelCounters[kMemLabelCount + id].load(), Add));
}

size_t MemoryManager::GetLargestAlloc(const MemLabelId& label) const
{
    const int id = label.identifier;
    if (static_cast<unsigned>(id) >= kMemLabelCount)
        return 0;
    // The largest size is combined by maximum, not by sum: threads with 40, 900 and 300 give 900.
    const int64_t largest = OverThreads(id, &KorviDefaultAllocatorPools::LabelCounters::largest, m_SharedLabelCounters[2 * kMemLabelCount + id].load(), Larger);
    return largest > 0 ? static_cast<size_t>(largest) : 0;
}

namespace
{
    void AppendText(char* text, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Writes at the end of the string already in text, so text must be terminated before the first
    // call. What does not fit is cut off, and the result stays terminated.
    void AppendText(char* text, size_t capacity, const char* format, ...)
    {
        const size_t used = strnlen(text, capacity);
        // Only room for the terminator is left: with a capacity of 1024 that is the case once 1023
        // characters are used.
        if (used + 1 >= capacity)
            return;
        va_list args;
        va_start(args, format);
        vsnprintf(text + used, capacity - used, format, args);
        va_end(args);
    }
}

// Appends to what text already holds, so the caller must pass a terminated string, if only an
// empty one.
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
    // Memory has just run out, so this request may fail too. The report then goes into the 1024
    // byte buffer on the stack and is cut to fit.
    char* text = static_cast<char*>(malloc_internal(capacity, 16, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
    char fallback[1024];
    char* buffer = text ? text : fallback;
    const size_t room = text ? capacity : sizeof(fallback);
    // Neither buffer is initialised, and AppendText looks for a terminator to find where to write.
    buffer[0] = '\0';
    AppendText(buffer, room, "Could not allocate memory: System out of memory!\n");
    AppendText(buffer, room, "Trying to allocate: %zuB with %d alignment. MemoryLabel: %s\n", size, static_cast<int>(alignment), GetMemcatName(label));
    AppendText(buffer, room, "Allocation happend at: Line:%d in %s\n", line, file ? file : "");
    PrintShortMemoryStats(buffer, room, kMemTempAlloc);
    // The finished text is passed as an argument, not as the format, so a percent sign in a file
    // or allocator name is printed as it stands.
    printf_console("%s", buffer);
    DebugStringToFile(buffer, 0, "Runtime/Allocator/MemoryManager", kOutOfMemoryReportLine, kLogModeOutOfMemory);
    if (text)
        free_alloc_internal(text, kMemTempAlloc);
}

bool ValidateAllocatorIntegrity(const MemLabelId& label)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    // A label without an allocator has nothing to check and counts as intact.
    return allocator == nullptr || allocator->CheckIntegrity();
}

// ---- external graphics memory ---------------------------------------------

void register_external_gfx_allocation(void* pointer, size_t size, uintptr_t relatedId, const char* file, int line)
{
    if (pointer == nullptr)
        return;
    Mutex::AutoLock lock(g_ExternalAllocationLock);
    // The map belongs to no object's allocation root.
    const bool pushed = push_allocation_root(nullptr, nullptr, true) != 0;
    // Zeroed memory is a valid empty map: no entries, count 0 and capacity 0, which makes the
    // first insertion grow the array.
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
        DebugStringToFile(text, 0, "Runtime/Allocator/MemoryManager", kExternalAlreadyRegisteredLine, kError);
        // The entry made first stays as it is, so a pointer has at most one entry and the release
        // can stop at its first match.
        known = true;
        break;
    }
    if (map && !known)
    {
        if (map->count == map->capacity)
        {
            // The capacity goes 0, 64, 128, 256 and so on, so the array is seldom moved.
            const size_t capacity = map->capacity ? map->capacity * 2 : 64;
            // The result is kept apart until it is known to be non-null, so a failed growth leaves
            // the old array and its entries in place.
            if (void* grown = KORVI_REALLOC_(kMemMemoryProfiler, map->entries, capacity * sizeof(ExternalAllocInfo)))
            {
                map->entries = static_cast<ExternalAllocInfo*>(grown);
                map->capacity = capacity;
            }
        }
        if (map->count < map->capacity)
            map->entries[map->count++] = {pointer, size, relatedId, file, line};
    }
    // Popped only if the push succeeded, which keeps the root stack balanced, and only after the
    // map's own allocations are done.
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
        // A copy, because the next line overwrites this slot while the size and the key are still
        // needed.
        const ExternalAllocInfo info = map->entries[i];
        // Fills the gap with the last entry: removing index 0 of 3 moves index 2 there and leaves
        // a count of 2. Removing the last entry copies it onto itself.
        map->entries[i] = map->entries[--map->count];
        MemoryManager::m_RegisteredGfxDriverMemory.fetch_sub(info.size);
        if (MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler)
            profiler->UnregisterMemoryToID(info.relatedID, info.size);
        break;
    }
    if (map->count == 0)
    {
        // The array goes first, since its address is held in the map. The global is cleared before
        // the lock is released, so the next registration starts a new map.
        free_alloc_internal(map->entries, kMemMemoryProfiler);
        free_alloc_internal(map, kMemMemoryProfiler);
        s_ExternalAllocations = nullptr;
    }
}
