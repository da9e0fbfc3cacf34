#pragma once
// The 3D physics counters the profiler collects once per frame, in the
// order the profiler stores them. Filled by the physics module.
#include <cstdint>

struct PhysicsStats
{
    int32_t activeRigidbodies = 0;
    int32_t sleepingRigidbodies = 0;
    int32_t numberOfShapePairs = 0;
    int32_t numberOfStaticColliders = 0;
    int32_t numberOfDynamicColliders = 0;
};
