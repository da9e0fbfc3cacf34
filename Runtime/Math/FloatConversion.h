#pragma once
// Scalar helpers shared by the vector, quaternion and matrix code.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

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

// v held to 0..1; NaN gives 0.
inline float Clamp01(float v)
{
    return v > 0.0F ? (v < 1.0F ? v : 1.0F) : 0.0F;
}

// Float to integer as both targets agree on: NaN gives 0, values beyond the
// type's range give its limit, everything else truncates toward zero (x86_64
// and ARM differ on the cases a plain cast leaves undefined).
template<class Int>
inline Int SaturatingFloatToInt(float v)
{
    static_assert(std::is_integral<Int>::value && sizeof(Int) <= 4, "an integer of at most 32 bits");
    if (!(v == v))
        return 0;
    if (v <= static_cast<float>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    // The float nearest the maximum may round above it: compare in double.
    if (static_cast<double>(v) >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// The same for a double and integers of up to 64 bits.
template<class Int>
inline Int SaturatingDoubleToInt(double v)
{
    static_assert(std::is_integral<Int>::value && sizeof(Int) <= 8, "an integer of at most 64 bits");
    if (!(v == v))
        return 0;
    if (v <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    // The maximum of a 64-bit type rounds up to 2^63 or 2^64 as a double.
    if (v >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// Clamps a finite value to [low, high]; a non-finite one (NaN or an
// infinity) gives the fallback instead, since a plain clamp lets NaN through.
inline float ClampFinite(float value, float low, float high, float fallback)
{
    if (!std::isfinite(value))
        return fallback;
    return value < low ? low : (value > high ? high : value);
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

// Start-up hook for the floating-point exception mask; this platform keeps
// the default (all exceptions masked).
inline void InitFloatExceptions() {}
