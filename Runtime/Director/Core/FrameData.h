#pragma once
// The time of one graph: its frame counter, current and previous time, the
// time scale it was ticked under, whether it may be prepared off the main
// thread, and the per-frame flags. Time is continuous here (rate 0), so the
// tick counts stay 0.
#include <cstdint>
#include "Runtime/Scripting/ScriptingTypes.h"

struct PlayableTime
{
    double time = 0.0;
    uint64_t ticks = 0;
    uint32_t rate = 0;
};

struct FrameData
{
    enum { kTopologyChanged = 1 << 0 };

    uint32_t frameId = 0;
    PlayableTime currentTime;
    PlayableTime previousTime;
    // Defined before the first tick, because binding already prepares the
    // graph once and script callbacks see these.
    float timeScale = 1.0f;
    bool multithreadable = true;
    uint32_t flags = 0;
    ScriptingObjectPtr playerData = nullptr;

    // One frame on: the id counts up, the current time becomes the previous.
    // The delta already carries the time scale (the clock is chosen by the
    // caller), so it is not applied here.
    void Tick(PlayableTime now, PlayableTime delta)
    {
        frameId++;
        previousTime = now;
        currentTime = PlayableTime();
        currentTime.time = now.time + delta.time;
    }
};
