#pragma once
// How the dispatcher sends: given by the owner of the analytics service, read
// only, kept alive by it while the dispatcher is started.
#include <cstdint>
#include <vector>
#include "Runtime/Containers/KorviStr.h"

namespace KorviEngine { namespace CloudWebService {

struct CloudServiceConfig
{
    // True: a block is the object form {"header":...,"events":[...]};
    // false: the line form (one JSON text per line).
    bool eventsAsArray = true;
    // Events per request; 0: all events of the container.
    uint32_t maxEventsPerBlock = 0;
    // Containers older than this are dropped unsent; 0: never.
    uint32_t archiveExpirySeconds = 0;
    // Requests in a row before a pause of continuousPauseSeconds; 0: no limit.
    uint32_t maxContinuousRequests = 0;
    uint32_t continuousPauseSeconds = 0;
    KorviStr headerKey;
    // Empty: every event is posted alone, to url/<group>.
    KorviStr eventsKey;
    KorviStr url;
    // Waits after successive failures; the last one repeats. Empty: 60 s.
    std::vector<uint32_t> retryDelays;
};

}} // namespace KorviEngine::CloudWebService
