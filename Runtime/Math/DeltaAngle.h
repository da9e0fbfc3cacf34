#pragma once
// The signed shortest turn between two angles, for code that steers by
// angle (the tree imposters' view cells).
#include <cmath>
#include "Runtime/Math/FloatConversion.h"

// From current to target, in radians, in (-pi, pi].
inline float DeltaAngleRad(float current, float target)
{
    const float kTwoPI = 6.2831855F;
    float delta = target - current;
    delta = delta - std::floor(delta / kTwoPI) * kTwoPI;
    if (delta > kPI)
        delta = delta - kTwoPI;
    return delta;
}
