/*
 * Reads the time through one replaceable, atomically held function.
 */
#include "Runtime/CloudWebServices/CloudTime.h"
#include <atomic>

namespace KorviEngine { namespace CloudWebService {

static std::atomic<CloudTimeFunction> s_TimeFunction{nullptr};

void SetCloudTimeFunction(CloudTimeFunction function)
{
    s_TimeFunction.store(function, std::memory_order_release);
}

uint32_t CloudTimeNow()
{
    // Loaded once, so the null test and the call see the same function.
    const CloudTimeFunction function = s_TimeFunction.load(std::memory_order_acquire);
    return static_cast<uint32_t>(function != nullptr ? function(nullptr) : time(nullptr));
}

}} // namespace KorviEngine::CloudWebService
