/*
 * Makes and frees the event records, either one by one or as a run placed behind a small header in
 * a single allocation. Each event keeps its own reference count and a pointer to that header, or
 * null when it was made alone. The header counts the events still to be given back, and the call
 * that brings it to zero frees both the texts and the records. Release and ReleaseEach end in the
 * same steps, but ReleaseEach gathers neighbours of one block first.
 */
#include "Runtime/CloudWebServices/CloudEventInfo.h"
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"

namespace KorviEngine { namespace CloudWebService {

// Ahead of its events in the same allocation.
struct alignas(CloudEventInfo) CloudEventBlock
{
    std::atomic<size_t> live;
    char* texts;
};

namespace
{
    void ReleaseBlockEvents(CloudEventBlock* block, size_t count)
    {
        // fetch_sub returns the value before the subtraction, so just one caller sees its own
        // count there. With 5 live, giving back 2 returns 5 and leaves the block; giving back 3
        // then returns 3 and frees it.
        if (block->live.fetch_sub(count, std::memory_order_acq_rel) != count)
            return;
        KORVI_FREE(kMemCloudService, block->texts);
        block->~CloudEventBlock();
        KORVI_FREE(kMemCloudService, block);
    }
}

void DestroyCloudEventInfo(CloudEventInfo* event)
{
    // Read before the destructor runs, because the member is gone afterwards.
    CloudEventBlock* block = event->m_Block;
    event->~CloudEventInfo();
    if (block != nullptr)
        ReleaseBlockEvents(block, 1);
    else
        KORVI_FREE(kMemCloudService, event);
}

CloudEventInfo* CloudEventInfo::Create()
{
    void* memory = KORVI_MALLOC_ALIGNED(kMemCloudService, sizeof(CloudEventInfo), alignof(CloudEventInfo));
    return new (memory) CloudEventInfo();
}

CloudEventInfo* CloudEventInfo::CreateBlock(size_t count, char* texts)
{
    // The largest count whose total size, header included, still fits in size_t.
    const size_t limit = (SIZE_MAX - sizeof(CloudEventBlock)) / sizeof(CloudEventInfo);
    void* memory = count == 0 || count > limit ? nullptr
                                               : KORVI_MALLOC_ALIGNED_NULL(kMemCloudService, sizeof(CloudEventBlock) + count * sizeof(CloudEventInfo),
                                                                           alignof(CloudEventBlock));
    if (memory == nullptr)
    {
        // The texts belong to this call from its start, so a failure frees them too.
        if (texts != nullptr)
            KORVI_FREE(kMemCloudService, texts);
        return nullptr;
    }
    CloudEventBlock* block = new (memory) CloudEventBlock();
    block->live.store(count, std::memory_order_relaxed);
    block->texts = texts;
    // The header's alignas makes its size a multiple of the event's alignment, so the first event
    // can start right behind it.
    CloudEventInfo* events = reinterpret_cast<CloudEventInfo*>(block + 1);
    const CloudEventInfo prototype;
    for (size_t i = 0; i < count; i++)
        new (events + i) CloudEventInfo(prototype, block);
    return events;
}

void CloudEventInfo::Release()
{
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        DestroyCloudEventInfo(this);
}

void CloudEventInfo::ReleaseEach(CloudEventInfo* const* events, size_t count)
{
    // The current run of destroyed events of one block, not yet taken off its live count. That
    // outstanding count keeps the block's memory valid until the run is given back. Blocks A, A,
    // B, A give three steps: 2, 1 and 1.
    CloudEventBlock* pending = nullptr;
    size_t pendingCount = 0;
    for (size_t i = 0; i < count; i++)
    {
        CloudEventInfo* event = events[i];
        // The holder of the only reference: no other thread can take one,
        // so the count needs no atomic step (the acquire load still sees
        // what a thread that released its reference before did).
        if (event->m_References.load(std::memory_order_acquire) != 1 &&
            event->m_References.fetch_sub(1, std::memory_order_acq_rel) != 1)
            continue;
        CloudEventBlock* block = event->m_Block;
        if (block == nullptr)
        {
            DestroyCloudEventInfo(event);
            continue;
        }
        event->~CloudEventInfo();
        if (block != pending)
        {
            if (pending != nullptr)
                ReleaseBlockEvents(pending, pendingCount);
            pending = block;
            pendingCount = 0;
        }
        pendingCount++;
    }
    if (pending != nullptr)
        ReleaseBlockEvents(pending, pendingCount);
}

}} // namespace KorviEngine::CloudWebService
