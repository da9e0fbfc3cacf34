#include "Runtime/CloudWebServices/CloudEventInfo.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace KorviEngine { namespace CloudWebService {

void DestroyCloudEventInfo(CloudEventInfo* event)
{
    event->~CloudEventInfo();
    KORVI_FREE(kMemCloudService, event);
}

CloudEventInfo* CloudEventInfo::Create()
{
    void* memory = KORVI_MALLOC_ALIGNED(kMemCloudService, sizeof(CloudEventInfo), alignof(CloudEventInfo));
    return new (memory) CloudEventInfo();
}

void CloudEventInfo::Release()
{
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        DestroyCloudEventInfo(this);
}

}} // namespace KorviEngine::CloudWebService
