#pragma once
// The 2D physics counters the profiler collects once per frame, in the
// order the profiler stores them (the timings in millionths of the step
// profile's milliseconds). Filled by the 2D physics module; all zero
// without a world.
#include <cstdint>

struct Physics2DStats
{
    int32_t totalBodyCount = 0;
    int32_t activeBodyCount = 0;
    int32_t sleepingBodyCount = 0;
    int32_t dynamicBodyCount = 0;
    int32_t kinematicBodyCount = 0;
    int32_t discreteBodyCount = 0;
    int32_t continuousBodyCount = 0;
    int32_t jointCount = 0;
    int32_t contactCount = 0;
    int32_t activeColliderShapesCount = 0;
    int32_t sleepingColliderShapesCount = 0;
    int32_t stepTime = 0;
    int32_t collideTime = 0;
    int32_t solveTime = 0;
    int32_t solveInitialization = 0;
    int32_t solveVelocity = 0;
    int32_t solvePosition = 0;
    int32_t solveBroadphase = 0;
    int32_t solveTimeOfImpact = 0;
    int32_t staticColliderShapesCount = 0;
};
