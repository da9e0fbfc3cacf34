#pragma once
// A GPU timer query made by a device (CreateTimerQuery) and given back to it
// (DeleteTimerQuery). Measure marks a point in the GPU's work; the elapsed
// time since the previous measured point arrives frames later.
// Threads: the device's owning thread.
#include <cstdint>
#include "Runtime/Utilities/LinkedList.h"

class GfxTimerQuery
{
public:
    // The elapsed value of a query whose result is not known yet.
    static constexpr uint64_t kNotReady = ~0ull;
    enum GetElapsedFlags
    {
        // Wait for the GPU's result instead of answering "not ready".
        kWaitForResult = 1,
        // Threaded client: wait until the render thread has looked.
        kWaitForRenderThread = 2
    };

    GfxTimerQuery() : m_TimerQueriesNode(this) {}
    // The link unlinks itself from the device's list.
    virtual ~GfxTimerQuery() {}

    virtual void Measure() = 0;
    // Nanoseconds, or kNotReady.
    virtual uint64_t GetElapsed(unsigned int flags) = 0;

    // The query's place in its device's list of live queries.
    ListNode<GfxTimerQuery> m_TimerQueriesNode;
};
