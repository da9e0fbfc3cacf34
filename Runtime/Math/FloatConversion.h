#pragma once
// Scalar helpers shared by the vector, quaternion and matrix code.
#include <cmath>
#include <cstdint>
#include <cstring>

const float kPI = 3.14159265358979323846264338327950288419716939937510F;

inline float Deg2Rad(float degrees) { return degrees * (kPI / 180.0F); }
inline float Rad2Deg(float radians) { return radians * (180.0F / kPI); }

// Exact to float rounding: evaluated in double precision.
inline float InvSqrt(float x) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(x))); }

// Approximate 1/sqrt(x) (relative error below 0.2%): the bit-pattern estimate
// refined by one Newton step.
inline float FastInvSqrt(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    bits = 0x5f3759dfu - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof(y));
    return y * (1.5F - 0.5F * x * y * y);
}

inline bool CompareApproximately(float a, float b, float epsilon = 0.000001F)
{
    return std::fabs(a - b) <= epsilon;
}

// t wrapped into [min, max).
inline float Repeat(float t, float min, float max)
{
    const float range = max - min;
    return (t - min) - std::floor((t - min) / range) * range + min;
}

// t bouncing between min and max.
inline float PingPong(float t, float min, float max)
{
    const float d = max - min;
    const float a = (t - min) - 2.0F * d * std::floor((t - min) / (2.0F * d)) - d;
    return d - std::fabs(a) + min;
}

// Float to int32 the same on every target: truncation toward zero in range,
// the nearest limit outside it, and 0 for NaN (the C++ cast is undefined
// there, and x86_64 and ARM disagree).
inline int32_t SaturatingFloatToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}
