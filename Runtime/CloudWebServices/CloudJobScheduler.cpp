/*
 * Holds a one-byte allocation as its initialised mark between Initialize and Close.
 */
#include "Runtime/CloudWebServices/CloudJobScheduler.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace KorviEngine { namespace CloudWebService {

bool CloudJobScheduler::Initialize()
{
    if (m_Token != nullptr)
        return false;
    m_Token = KORVI_MALLOC(kMemCloudService, 1);
    return true;
}

bool CloudJobScheduler::Close()
{
    if (m_Token == nullptr)
        return false;
    KORVI_FREE(kMemCloudService, m_Token);
    m_Token = nullptr;
    return true;
}

bool CloudJobScheduler::ScheduleJob(void (*job)(void*), void* data)
{
    // The job has finished before this returns, so callers must expect their state to have changed
    // by then.
    job(data);
    return true;
}

}} // namespace KorviEngine::CloudWebService
