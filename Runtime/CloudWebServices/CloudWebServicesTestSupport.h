#pragma once
// Test support of the analytics code: the injected clock (one per process,
// set for the scope of a test) and events made in one line.
#include <ctime>
#include "Runtime/CloudWebServices/CloudEventInfo.h"
#include "Runtime/CloudWebServices/CloudTime.h"

namespace CloudWebServicesTesting
{
    inline time_t& FakeNow()
    {
        static time_t now = 1700000000;
        return now;
    }
    inline time_t FakeTime(time_t* out)
    {
        if (out != nullptr)
            *out = FakeNow();
        return FakeNow();
    }

    // The analytics clock reads FakeNow() (starting at 1700000000) while alive.
    struct ScopedFakeCloudClock
    {
        ScopedFakeCloudClock()
        {
            FakeNow() = 1700000000;
            KorviEngine::CloudWebService::SetCloudTimeFunction(FakeTime);
        }
        ~ScopedFakeCloudClock() { KorviEngine::CloudWebService::SetCloudTimeFunction(nullptr); }
    };

    // One reference, the caller's.
    inline KorviEngine::CloudWebService::CloudEventInfo* MakeEvent(const char* text, uint32_t flags = 0, const char* group = "")
    {
        KorviEngine::CloudWebService::CloudEventInfo* event = KorviEngine::CloudWebService::CloudEventInfo::Create();
        event->text = text;
        event->flags = flags;
        event->group = group;
        return event;
    }
}
