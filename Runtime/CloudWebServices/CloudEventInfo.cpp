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
    void ReleaseBlockEvent(CloudEventBlock* block)
    {
        if (block->live.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        KORVI_FREE(kMemCloudService, block->texts);
        block->~CloudEventBlock();
        KORVI_FREE(kMemCloudService, block);
    }
}

void DestroyCloudEventInfo(CloudEventInfo* event)
{
    CloudEventBlock* block = event->m_Block;
    event->~CloudEventInfo();
    if (block != nullptr)
        ReleaseBlockEvent(block);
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
    const size_t limit = (SIZE_MAX - sizeof(CloudEventBlock)) / sizeof(CloudEventInfo);
    void* memory = count == 0 || count > limit ? nullptr
                                               : KORVI_MALLOC_ALIGNED_NULL(kMemCloudService, sizeof(CloudEventBlock) + count * sizeof(CloudEventInfo),
                                                                           alignof(CloudEventBlock));
    if (memory == nullptr)
    {
        if (texts != nullptr)
            KORVI_FREE(kMemCloudService, texts);
        return nullptr;
    }
    CloudEventBlock* block = new (memory) CloudEventBlock();
    block->live.store(count, std::memory_order_relaxed);
    block->texts = texts;
    CloudEventInfo* events = reinterpret_cast<CloudEventInfo*>(block + 1);
    for (size_t i = 0; i < count; i++)
        (new (events + i) CloudEventInfo())->m_Block = block;
    return events;
}

void CloudEventInfo::Release()
{
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        DestroyCloudEventInfo(this);
}

}} // namespace KorviEngine::CloudWebService
