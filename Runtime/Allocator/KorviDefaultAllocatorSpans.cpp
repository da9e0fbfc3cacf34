// The default heap's spans: the threads' lists of them, the hand-over of
// blocks freed on other threads, the pools of spans no thread owns, and the
// threads' state of the allocator layer.
#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocatorPools.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstdlib>
#include <cstring>

using namespace KorviDefaultAllocatorPools;

namespace KorviDefaultAllocatorPools
{
    pthread_mutex_t g_OrphanLock = PTHREAD_MUTEX_INITIALIZER;
    KorviDefaultAllocator::Span* g_OrphanSpans = nullptr;
    pthread_mutex_t g_ThreadStateLock = PTHREAD_MUTEX_INITIALIZER;
    ThreadState* g_ThreadStates = nullptr;
}

namespace
{
    // States of ended threads, for the next threads (under g_ThreadStateLock).
    ThreadState* s_SpareStates = nullptr;

    pthread_once_t s_FlushKeyOnce = PTHREAD_ONCE_INIT;
    pthread_key_t s_FlushKey;
    void MakeFlushKey() { pthread_key_create(&s_FlushKey, &KorviDefaultAllocator::FlushThreadState); }

    // A list of spans (or of ThreadHeaps) links both ways; its head has no previous one.
    template<class T> void Unlink(T*& head, T* node)
    {
        if (node->previous)
            node->previous->next = node->next;
        else
            head = node->next;
        if (node->next)
            node->next->previous = node->previous;
        node->next = node->previous = nullptr;
    }
    template<class T> void Push(T*& head, T* node)
    {
        node->previous = nullptr;
        node->next = head;
        if (head)
            head->previous = node;
        head = node;
    }

    void ClearLists(KorviDefaultAllocator::ThreadHeap* heap)
    {
        for (int c = 0; c < SizeClasses::kCount; ++c)
        {
            heap->heads[c] = nullptr;
            heap->current[c] = heap->available[c] = heap->full[c] = nullptr;
        }
        heap->emptySpans = 0;
    }
}

// ---- taking blocks ----------------------------------------------------------

void KorviDefaultAllocator::Cut(Span* span)
{
    // At least one block.
    const uint32_t first = span->cut;
    const uint32_t wanted = kCutBytes < span->blockSize ? 1 : static_cast<uint32_t>(kCutBytes / span->blockSize);
    const uint32_t end = span->BlockCount() - first < wanted ? span->BlockCount() : first + wanted;
    // Linked from the back, so that the list runs in address order.
    AllocationHeader* head = span->freeList;
    for (uint32_t index = end; index > first;)
    {
        char* block = span->Block(--index);
        AllocatorSanitizer::Unpoison(block, kUserOffset);
        AllocationHeader* header = AllocationHeader::FromUser(block + kUserOffset);
        header->m_SizeAndPadFlag = kFreeMark;
        SetNextFree(header, head);
        head = header;
    }
    span->freeList = head;
    // Counted once the headers say free, for the lock-free ownership test.
    __atomic_store_n(&span->cut, static_cast<uint16_t>(end), __ATOMIC_RELEASE);
}

AllocationHeader* KorviDefaultAllocator::Refill(ThreadHeap* heap, int sizeClass)
{
    // Blocks other threads handed back may be the current span's.
    if (heap->handOver.load(std::memory_order_relaxed) != nullptr)
    {
        DrainHandOvers(heap, heap);
        if (heap->heads[sizeClass])
            return TakeFromCurrent(heap, sizeClass);
    }
    // The thread's list of the class is empty: every block of the current
    // span is out. More of it cut, else another of the thread's spans with
    // room, else one of the pools' or a new one.
    Span* span = heap->current[sizeClass];
    while (!span || span->cut == span->BlockCount())
    {
        Span* next = heap->available[sizeClass];
        if (next)
        {
            Unlink(heap->available[sizeClass], next);
            if (next->used == 0)
                --heap->emptySpans;
        }
        else if (!(next = heap->heap->TakeSpan(heap, sizeClass)))
            return nullptr;
        if (span)
        {
            span->used = static_cast<uint16_t>(span->BlockCount());
            span->queue = kQueueFull;
            Push(heap->full[sizeClass], span);
        }
        next->queue = kQueueCurrent;
        heap->current[sizeClass] = span = next;
        if (span->freeList)
            break;
    }
    if (!span->freeList)
        Cut(span);
    heap->heads[sizeClass] = span->freeList;
    span->freeList = nullptr;
    return TakeFromCurrent(heap, sizeClass);
}

void KorviDefaultAllocator::SettleCurrent(ThreadHeap* heap, int sizeClass)
{
    Span* span = heap->current[sizeClass];
    if (!span)
        return;
    uint32_t free = 0;
    for (AllocationHeader* header = heap->heads[sizeClass]; header;)
    {
        AllocationHeader* next = NextFree(header);
        SetNextFree(header, span->freeList);
        span->freeList = header;
        ++free;
        header = next;
    }
    heap->heads[sizeClass] = nullptr;
    span->used = static_cast<uint16_t>(span->cut - free);
}

KorviDefaultAllocator::Span* KorviDefaultAllocator::TakeSpan(ThreadHeap* heap, int sizeClass)
{
    {
        // One an ended thread left, with room.
        Pool& pool = m_Pools[sizeClass];
        PoolLock lock(pool.lock);
        if (Span* span = pool.partial)
        {
            Unlink(pool.partial, span);
            span->owner.store(heap, std::memory_order_release);
            return span;
        }
    }
    Span* span = TakeEmptySpan(sizeClass);
    if (!span && !(span = MakeSpan(sizeClass)))
        return nullptr;
    span->owner.store(heap, std::memory_order_release);
    return span;
}

AllocationHeader* KorviDefaultAllocator::TakeUnowned(int sizeClass)
{
    Pool& pool = m_Pools[sizeClass];
    pthread_mutex_lock(&pool.lock);
    Span* span = pool.partial;
    if (!span)
    {
        pthread_mutex_unlock(&pool.lock);
        if (!(span = TakeEmptySpan(sizeClass)) && !(span = MakeSpan(sizeClass)))
            return nullptr;
        pthread_mutex_lock(&pool.lock);
        span->queue = kQueuePoolPartial;
        Push(pool.partial, span);
    }
    if (!span->freeList)
        Cut(span);
    AllocationHeader* header = span->freeList;
    span->freeList = NextFree(header);
    ++span->used;
    if (span->Exhausted())
    {
        Unlink(pool.partial, span);
        span->queue = kQueuePoolFull;
        Push(pool.full, span);
    }
    pthread_mutex_unlock(&pool.lock);
    return header;
}

// ---- giving blocks back -----------------------------------------------------

void KorviDefaultAllocator::AfterLocalRelease(ThreadHeap* heap, Span* span)
{
    const int c = span->sizeClass;
    if (span->queue == kQueueFull)
    {
        Unlink(heap->full[c], span);
        span->queue = kQueueAvailable;
        Push(heap->available[c], span);
    }
    if (span->used != 0 || span->queue != kQueueAvailable)
        return;
    if (++heap->emptySpans <= kKeptEmptySpansPerThread)
        return;
    // More empty spans than the thread keeps: this one goes to the heap.
    --heap->emptySpans;
    Unlink(heap->available[c], span);
    span->owner.store(nullptr, std::memory_order_release);
    span->heap.load(std::memory_order_relaxed)->GiveEmptySpan(span);
}

void KorviDefaultAllocator::ReleaseToOther(ThreadHeap* heap, Span* span, AllocationHeader* header)
{
    // A worklist: blocks found on a hand-over list that its owner may have
    // missed (see below) are given back the same way.
    SetNextFree(header, nullptr);
    AllocationHeader* pending = header;
    while (pending)
    {
        header = pending;
        pending = NextFree(header);
        span = Span::Of(UserOf(header));
        ThreadHeap* owner = span->owner.load(std::memory_order_acquire);
        if (owner == nullptr)
        {
            KorviDefaultAllocator* spanHeap = span->heap.load(std::memory_order_relaxed);
            spanHeap->ReleaseUnowned(heap && heap->heap == spanHeap ? heap : nullptr, span, header);
            continue;
        }
        if (owner == heap)
        {
            // A block of the thread's own span, met on a list it took over.
            ReleaseOwn(heap, span, header);
            continue;
        }
        AllocationHeader* ahead = nullptr;
        if (heap)
        {
            AllocationHeader*& slot = heap->handedOver[heap->handedOverCount++ % kHandOverLookAhead];
            ahead = slot;
            slot = header;
        }
        SetLookAhead(header, ahead);
        AllocationHeader* top = owner->handOver.load(std::memory_order_relaxed);
        do
            SetNextFree(header, top);
        while (!owner->handOver.compare_exchange_weak(top, header, std::memory_order_seq_cst, std::memory_order_relaxed));
        // The owner lets a span go by clearing the owner, then taking its
        // hand-over list once more. A push it may not have seen is one made
        // after that; then this thread sees the owner gone and takes the list.
        if (span->owner.load(std::memory_order_seq_cst) != owner)
        {
            AllocationHeader* missed = owner->handOver.exchange(nullptr, std::memory_order_seq_cst);
            while (missed)
            {
                AllocationHeader* next = NextFree(missed);
                SetNextFree(missed, pending);
                pending = missed;
                missed = next;
            }
        }
    }
}

template<class NotOwned> void KorviDefaultAllocator::TakeHandOvers(ThreadHeap* heap, std::memory_order order, NotOwned notOwned)
{
    for (AllocationHeader* header = heap->handOver.exchange(nullptr, order); header;)
    {
        __builtin_prefetch(LookAheadOf(header), 1);
        AllocationHeader* next = NextFree(header);
        Span* span = Span::Of(UserOf(header));
        if (span->owner.load(std::memory_order_relaxed) == heap)
            ReleaseOwn(heap, span, header);
        else
            notOwned(span, header);
        header = next;
    }
}

void KorviDefaultAllocator::DrainHandOvers(ThreadHeap* heap, ThreadHeap* adopter)
{
    TakeHandOvers(heap, std::memory_order_seq_cst, [adopter](Span* span, AllocationHeader* header) { ReleaseToOther(adopter, span, header); });
}

void KorviDefaultAllocator::ReleaseUnowned(ThreadHeap* adopter, Span* span, AllocationHeader* header)
{
    Pool& pool = m_Pools[span->sizeClass];
    pthread_mutex_lock(&pool.lock);
    if (span->owner.load(std::memory_order_relaxed) != nullptr)
    {
        // Taken over meanwhile: its new owner gets the block.
        pthread_mutex_unlock(&pool.lock);
        ReleaseToOther(adopter, span, header);
        return;
    }
    SetNextFree(header, span->freeList);
    span->freeList = header;
    --span->used;
    if (span->queue == kQueuePoolFull)
    {
        Unlink(pool.full, span);
        span->queue = kQueuePoolPartial;
        Push(pool.partial, span);
    }
    if (adopter)
    {
        // A thread that frees into an ended thread's span takes it over: the
        // next frees of its blocks need no lock.
        Unlink(pool.partial, span);
        span->owner.store(adopter, std::memory_order_release);
        pthread_mutex_unlock(&pool.lock);
        span->queue = kQueueAvailable;
        Push(adopter->available[span->sizeClass], span);
        if (span->used == 0)
            AfterLocalRelease(adopter, span);
        return;
    }
    const bool empty = span->used == 0;
    if (empty)
        Unlink(pool.partial, span);
    pthread_mutex_unlock(&pool.lock);
    if (empty)
        GiveEmptySpan(span);
}

// ---- spans --------------------------------------------------------------------

void KorviDefaultAllocator::Format(Span* span, int sizeClass)
{
    __atomic_store_n(&span->cut, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
    span->blockSize = static_cast<uint16_t>(SizeClasses::SizeOf(sizeClass));
    span->reciprocal = static_cast<uint32_t>(0xFFFFFFFFu / span->blockSize + 1);
    span->sizeClass = static_cast<uint8_t>(sizeClass);
    span->freeList = nullptr;
    span->used = 0;
    span->next = span->previous = nullptr;
    span->queue = kQueueNone;
    span->heapIdentifier = m_AllocatorIdentifier;
    span->heap.store(this, std::memory_order_relaxed);
    // Nothing is anybody's yet.
    AllocatorSanitizer::Poison(span->memory, kSpanSize);
}

namespace
{
    // Span records, kept for reuse (see SpanMap.h): made a page at a time.
    pthread_mutex_t s_RecordLock = PTHREAD_MUTEX_INITIALIZER;
    KorviDefaultAllocator::Span* s_SpareRecords = nullptr;

    KorviDefaultAllocator::Span* TakeRecord()
    {
        PoolLock lock(s_RecordLock);
        if (!s_SpareRecords)
        {
            const size_t count = 4096 / sizeof(KorviDefaultAllocator::Span);
            // Room to align the first to a line (the rest follow it).
            void* memory = MemoryManager::LowLevelAllocate(count * sizeof(KorviDefaultAllocator::Span) + kCacheLine);
            if (!memory)
                return nullptr;
            auto* records = reinterpret_cast<KorviDefaultAllocator::Span*>((reinterpret_cast<uintptr_t>(memory) + kCacheLine - 1) & ~uintptr_t(kCacheLine - 1));
            for (size_t i = 0; i < count; ++i)
            {
                KorviDefaultAllocator::Span* record = new (&records[i]) KorviDefaultAllocator::Span();
                record->next = s_SpareRecords;
                s_SpareRecords = record;
            }
        }
        KorviDefaultAllocator::Span* record = s_SpareRecords;
        s_SpareRecords = record->next;
        return record;
    }

    void GiveRecord(KorviDefaultAllocator::Span* record)
    {
        PoolLock lock(s_RecordLock);
        record->next = s_SpareRecords;
        s_SpareRecords = record;
    }
}

KorviDefaultAllocator::Span* KorviDefaultAllocator::MakeSpan(int sizeClass)
{
    void* memory = nullptr;
    if (posix_memalign(&memory, kSpanSize, kSpanSize) != 0 || !memory)
        return nullptr;
    Span* span = TakeRecord();
    if (!span)
    {
        free(memory);
        return nullptr;
    }
    span->owner.store(nullptr, std::memory_order_relaxed);
    span->memory = static_cast<char*>(memory);
    Format(span, sizeClass);
    // Recorded last: a lookup that finds the record finds its fields written.
    if (!SpanMap::Set(memory, span))
    {
        AllocatorSanitizer::Unpoison(memory, kSpanSize);
        free(memory);
        GiveRecord(span);
        return nullptr;
    }
    m_SpanBytes.fetch_add(kSpanSize, std::memory_order_relaxed);
    return span;
}

KorviDefaultAllocator::Span* KorviDefaultAllocator::TakeEmptySpan(int sizeClass)
{
    Span* span;
    {
        PoolLock lock(m_EmptyLock);
        // One of the class first: its blocks are cut already.
        span = m_EmptySpans;
        for (Span* s = m_EmptySpans; s; s = s->next)
            if (s->sizeClass == sizeClass)
            {
                span = s;
                break;
            }
        if (!span)
            return nullptr;
        Unlink(m_EmptySpans, span);
        m_EmptySpanBytes -= kSpanSize;
    }
    if (span->sizeClass != sizeClass)
        Format(span, sizeClass);
    span->queue = kQueueNone;
    return span;
}

void KorviDefaultAllocator::GiveEmptySpan(Span* span)
{
    {
        // The heap keeps up to kKeptEmptyBytes of empty spans for its threads.
        PoolLock lock(m_EmptyLock);
        if (m_EmptySpanBytes + kSpanSize <= kKeptEmptyBytes)
        {
            span->queue = kQueueEmpty;
            Push(m_EmptySpans, span);
            m_EmptySpanBytes += kSpanSize;
            return;
        }
    }
    ReleaseSpan(span);
}

void KorviDefaultAllocator::ReleaseSpan(Span* span)
{
    m_SpanBytes.fetch_sub(kSpanSize, std::memory_order_relaxed);
    ForgetSpan(span);
}

void KorviDefaultAllocator::ForgetSpan(Span* span)
{
    // Every block of the span is free: its record goes from the map, then
    // the memory; the record waits for the next span.
    char* memory = span->memory;
    SpanMap::Set(memory, nullptr);
    AllocatorSanitizer::Unpoison(memory, kSpanSize);
    MemoryManager::LowLevelFree(memory, kSpanSize);
    span->queue = kQueueNone;
    GiveRecord(span);
}

void KorviDefaultAllocator::ReleaseOrphan(Span* span)
{
    Unlink(g_OrphanSpans, span);
    ForgetSpan(span);
}

// ---- threads ------------------------------------------------------------------

ThreadState* KorviDefaultAllocatorPools::MakeThreadState(PerThreadCounters::ThreadLocals* locals)
{
    if (ThreadState* state = static_cast<ThreadState*>(locals->heapState))
        return state;
    ThreadState* state;
    {
        PoolLock lock(g_ThreadStateLock);
        if ((state = s_SpareStates) != nullptr)
            s_SpareStates = state->nextSpare;
    }
    if (!state)
    {
        // Zeroed system memory (no heap of ours, which would come back here),
        // aligned for the hand-over lines; never freed (see ThreadState).
        void* memory = MemoryManager::LowLevelCAllocate(1, sizeof(ThreadState) + kCacheLine);
        if (!memory)
            return nullptr;
        // Value-initialised: every list empty, every count 0.
        state = new (reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(memory) + kCacheLine - 1) & ~uintptr_t(kCacheLine - 1))) ThreadState();
        PoolLock lock(g_ThreadStateLock);
        state->nextMade = g_ThreadStates;
        g_ThreadStates = state;
    }
    // Handed to the thread-end flush.
    pthread_once(&s_FlushKeyOnce, MakeFlushKey);
    pthread_setspecific(s_FlushKey, state);
    locals->heapState = state;
    return state;
}

KorviDefaultAllocator::ThreadHeap* KorviDefaultAllocator::AttachThreadHeap(PerThreadCounters::ThreadLocals* locals)
{
    if (m_CacheSlot < 0)
        return nullptr;
    ThreadState* state = MakeThreadState(locals);
    if (!state)
        return nullptr;
    ThreadHeap* heap = &state->heaps[m_CacheSlot];
    {
        // (Its lists are clear: a ThreadHeap that served another heap of this
        // slot was cleared when it let that heap's spans go.)
        PoolLock lock(g_ThreadStateLock);
        heap->heap = this;
        Push(m_ThreadHeaps, heap);
        heap->heapIdentifier.store(m_AllocatorIdentifier, std::memory_order_relaxed);
    }
    // Blocks pushed onto it while it served nobody (a free that raced with
    // its last thread's end) go where they belong.
    if (heap->handOver.load(std::memory_order_relaxed) != nullptr)
        DrainHandOvers(heap, heap);
    return heap;
}

void KorviDefaultAllocator::AbandonThreadHeap(ThreadHeap* heap)
{
    // Under the thread-heap lock. Blocks handed over so far go to their spans
    // first, so that an empty span is known as one.
    DrainHandOvers(heap, nullptr);
    for (int c = 0; c < SizeClasses::kCount; ++c)
    {
        SettleCurrent(heap, c);
        Span* lists[] = {heap->current[c], heap->available[c], heap->full[c]};
        heap->current[c] = heap->available[c] = heap->full[c] = nullptr;
        for (Span* span : lists)
            while (span)
            {
                Span* next = span->next;
                span->next = span->previous = nullptr;
                if (span->used == 0)
                {
                    span->owner.store(nullptr, std::memory_order_seq_cst);
                    GiveEmptySpan(span);
                }
                else
                {
                    Pool& pool = m_Pools[c];
                    PoolLock lock(pool.lock);
                    span->owner.store(nullptr, std::memory_order_seq_cst);
                    const bool room = !span->Exhausted();
                    span->queue = room ? kQueuePoolPartial : kQueuePoolFull;
                    Push(room ? pool.partial : pool.full, span);
                }
                span = next;
            }
    }
    heap->emptySpans = 0;
    // What other threads pushed while the spans went now goes into them.
    DrainHandOvers(heap, nullptr);
}

void KorviDefaultAllocator::DetachThreadHeap(ThreadHeap* heap)
{
    // Under the thread-heap lock, on the ThreadHeap's own thread.
    AbandonThreadHeap(heap);
    heap->heapIdentifier.store(0, std::memory_order_relaxed);
    Unlink(m_ThreadHeaps, heap);
    heap->heap = nullptr;
}

void KorviDefaultAllocator::ThreadCleanup()
{
    ThreadState* state = CurrentThreadState();
    if (m_CacheSlot < 0 || !state)
        return;
    ThreadHeap* heap = &state->heaps[m_CacheSlot];
    if (heap->heapIdentifier.load(std::memory_order_relaxed) != m_AllocatorIdentifier)
        return;
    PoolLock lock(g_ThreadStateLock);
    DetachThreadHeap(heap);
}

void KorviDefaultAllocator::FlushThreadState(void*)
{
    // The thread is ending: every heap it used gets its spans, then the
    // state goes to the next thread, counters and all. Destructors that run
    // after this one may use a heap again: they take a state anew, flushed by
    // the next round of destructors.
    ThreadState* state = CurrentThreadState();
    if (!state)
        return;
    PoolLock lock(g_ThreadStateLock);
    for (ThreadHeap& heap : state->heaps)
        if (heap.heapIdentifier.load(std::memory_order_relaxed) != 0)
            heap.heap->DetachThreadHeap(&heap);
    state->nextSpare = s_SpareStates;
    s_SpareStates = state;
    PerThreadCounters::t_Locals.heapState = nullptr;
}

void KorviDefaultAllocator::LetSpanGo(Span* span)
{
    span->next = span->previous = nullptr;
    span->owner.store(nullptr, std::memory_order_relaxed);
    if (span->used == 0)
    {
        ReleaseSpan(span);
        return;
    }
    PoolLock lock(g_OrphanLock);
    span->heap.store(nullptr, std::memory_order_relaxed);
    span->queue = kQueueOrphan;
    Push(g_OrphanSpans, span);
}

void KorviDefaultAllocator::LetSpansGo()
{
    // The heap is being destroyed and nobody uses it any more, so the other
    // threads' parts of it are taken as they are.
    {
        PoolLock lock(g_ThreadStateLock);
        while (ThreadHeap* heap = m_ThreadHeaps)
        {
            // Blocks handed over to it go into their spans first: a span's
            // count then says exactly what is alive.
            TakeHandOvers(heap, std::memory_order_acquire, [](Span* span, AllocationHeader* header) {
                SetNextFree(header, span->freeList);
                span->freeList = header;
                --span->used;
            });
            for (int c = 0; c < SizeClasses::kCount; ++c)
            {
                SettleCurrent(heap, c);
                Span* lists[] = {heap->current[c], heap->available[c], heap->full[c]};
                for (Span* span : lists)
                    while (span)
                    {
                        Span* next = span->next;
                        LetSpanGo(span);
                        span = next;
                    }
            }
            ClearLists(heap);
            // Its thread finds it serving no heap, and takes it for the
            // next heap of this slot.
            heap->heapIdentifier.store(0, std::memory_order_relaxed);
            heap->heap = nullptr;
            m_ThreadHeaps = heap->next;
            heap->next = heap->previous = nullptr;
        }
    }
    for (Pool& pool : m_Pools)
    {
        PoolLock lock(pool.lock);
        for (Span* list : {pool.partial, pool.full})
            for (Span* span = list; span;)
            {
                Span* next = span->next;
                LetSpanGo(span);
                span = next;
            }
        pool.partial = pool.full = nullptr;
    }
    PoolLock lock(m_EmptyLock);
    while (Span* span = m_EmptySpans)
    {
        Unlink(m_EmptySpans, span);
        ReleaseSpan(span);
    }
    m_EmptySpanBytes = 0;
}

// ---- checks ---------------------------------------------------------------------

namespace
{
    // Whether the span's free list is sound and as long as its counts say.
    bool FreeListIsSound(KorviDefaultAllocator::Span* span)
    {
        uint32_t free = 0;
        const uint32_t cut = span->cut;
        for (AllocationHeader* h = span->freeList; h && free <= cut; h = NextFree(h), ++free)
            if (KorviDefaultAllocator::Span::Of(UserOf(h)) != span || h->m_SizeAndPadFlag != kFreeMark)
                return false;
        return span->heap.load(std::memory_order_relaxed) != nullptr && cut <= span->BlockCount() && free + span->used == cut &&
               (span->next == nullptr || span->next->previous == span);
    }
}

bool KorviDefaultAllocator::CheckIntegrity()
{
    bool sound = true;
    for (int c = 0; c < SizeClasses::kCount && sound; ++c)
    {
        Pool& pool = m_Pools[c];
        PoolLock lock(pool.lock);
        for (Span* list : {pool.partial, pool.full})
            for (Span* span = list; span && sound; span = span->next)
                sound = FreeListIsSound(span) && span->sizeClass == c && span->owner.load(std::memory_order_relaxed) == nullptr &&
                        span->queue == (list == pool.partial ? kQueuePoolPartial : kQueuePoolFull);
    }
    {
        PoolLock lock(m_EmptyLock);
        for (Span* span = m_EmptySpans; span && sound; span = span->next)
            sound = FreeListIsSound(span) && span->used == 0 && span->queue == kQueueEmpty;
    }
    ThreadState* state = CurrentThreadState();
    ThreadHeap* heap = state && m_CacheSlot >= 0 ? &state->heaps[m_CacheSlot] : nullptr;
    if (sound && heap && heap->heapIdentifier.load(std::memory_order_relaxed) == m_AllocatorIdentifier)
    {
        // The calling thread's own spans: it alone changes them.
        for (int c = 0; c < SizeClasses::kCount && sound; ++c)
        {
            if (Span* span = heap->current[c])
            {
                // Its free blocks are in the thread's list, none in its own.
                uint32_t free = 0;
                const uint32_t cut = span->cut;
                for (AllocationHeader* h = heap->heads[c]; h && sound && free <= cut; h = NextFree(h), ++free)
                    sound = Span::Of(UserOf(h)) == span && h->m_SizeAndPadFlag == kFreeMark;
                sound = sound && free <= cut && span->freeList == nullptr && span->queue == kQueueCurrent && span->sizeClass == c &&
                        span->owner.load(std::memory_order_relaxed) == heap && span->heap.load(std::memory_order_relaxed) == this;
            }
            else
                sound = sound && heap->heads[c] == nullptr;
            const struct { Span* head; uint8_t queue; } lists[] = {{heap->available[c], kQueueAvailable}, {heap->full[c], kQueueFull}};
            for (const auto& list : lists)
                for (Span* span = list.head; span && sound; span = span->next)
                    sound = FreeListIsSound(span) && span->sizeClass == c && span->owner.load(std::memory_order_relaxed) == heap && span->queue == list.queue &&
                            (list.queue != kQueueFull || span->freeList == nullptr);
        }
    }
    if (!sound)
        printf_console("%s: the heap's free lists are damaged\n", GetName());
    return sound;
}
