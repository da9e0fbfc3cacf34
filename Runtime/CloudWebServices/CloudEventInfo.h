#pragma once
// One analytics event: its JSON text (one object), its group key and its
// flags. Reference-counted (atomically, so a job on another thread may hold
// one); Create gives one reference and the last Release frees the event,
// which lives on the kMemCloudService label.
#include <atomic>
#include <cstdint>
#include "Runtime/Containers/KorviStr.h"

namespace KorviEngine { namespace CloudWebService {

class SessionEventManager;

enum CloudEventFlags
{
    // The container is complete with this event.
    kCloudEventFlagCompleteContainer = 1,
    // The container is written to disk at once.
    kCloudEventFlagArchiveNow = 2
};

struct CloudEventInfo
{
    KorviStr text;
    KorviStr group;
    uint32_t flags;
    SessionEventManager* manager;

    static CloudEventInfo* Create();
    void Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int GetReferenceCount() const { return m_References.load(std::memory_order_acquire); }

private:
    CloudEventInfo() : flags(0), manager(nullptr), m_References(1) {}
    ~CloudEventInfo() {}
    friend void DestroyCloudEventInfo(CloudEventInfo*);
    std::atomic<int> m_References;
};

}} // namespace KorviEngine::CloudWebService
