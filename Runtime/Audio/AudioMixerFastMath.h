#pragma once
// The one power approximation of the mixer and the audio measurements:
// b^x as 2^(x log2 b), with a cubic for log2 of the mantissa and a
// quadratic for 2 to a fraction. Its relative error against powf stays
// below 1 % over the decibel range the mixer uses (checked by the tests),
// at a fraction of powf's cost on the target, which has no fast libm.
// Pure functions, any thread.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace audio
{
namespace mixer
{
    // log2 |v| (v = m 2^e, m in [1, 2)): e + 1.4379071 t - 0.6322882 t^2 + 0.1943811 t^3, t = m - 1.
    inline float FastLog2(float v)
    {
        uint32_t bits;
        memcpy(&bits, &v, sizeof(bits));
        const float exponent = static_cast<float>(static_cast<int>((bits >> 23) & 0xFF) - 127);
        bits = (bits & 0x007FFFFFu) | 0x3F800000u;
        float m;
        memcpy(&m, &bits, sizeof(m));
        const float t = m - 1.0f;
        return exponent + t * (1.4379071f + t * (-0.6322882f + t * 0.1943811f));
    }

    // a when the condition holds, else b, chosen by bits: with trapping
    // floating point the compiler keeps a choice between two computed floats
    // as a branch, which no loop vectorises; a choice of bits it does not.
    inline float ChooseFloat(bool condition, float a, float b)
    {
        uint32_t bitsA, bitsB;
        memcpy(&bitsA, &a, sizeof(bitsA));
        memcpy(&bitsB, &b, sizeof(bitsB));
        const uint32_t mask = 0u - static_cast<uint32_t>(condition);
        const uint32_t bits = (bitsA & mask) | (bitsB & ~mask);
        float chosen;
        memcpy(&chosen, &bits, sizeof(chosen));
        return chosen;
    }

    // 2^y = 2^floor(y) (1 + 0.6822701 f + 0.3177299 f^2), f = y - floor(y), y clamped below at -127.
    // Without branches, so that a loop of them vectorises where the target can.
    inline float FastExp2(float y)
    {
        const bool overflow = y >= 128.0f;
        y = ChooseFloat(y >= -127.0f, y, -127.0f);  // also NaN
        y = ChooseFloat(overflow, 0.0f, y);         // keeps the conversion below in range
        // floor by truncation (y is in [-127, 128) here): one conversion and
        // a compare, where std::floor is a library call on targets without a
        // rounding instruction.
        const int truncated = static_cast<int>(y);
        const int e = truncated - (static_cast<float>(truncated) > y ? 1 : 0);
        const float f = y - static_cast<float>(e);
        // 2^-127 is the one power of two the clamp reaches below the normal range.
        const uint32_t bits = e >= -126 ? static_cast<uint32_t>(e + 127) << 23 : 0x00400000u;
        float scale;
        memcpy(&scale, &bits, sizeof(scale));
        const float power = scale * (1.0f + f * (0.6822701f + f * 0.3177299f));
        return ChooseFloat(overflow, INFINITY, power);
    }

    inline float FastPow(float base, float exponent) { return FastExp2(exponent * FastLog2(base)); }

    // Levels at or below this many decibels are silence, exactly.
    const float kMinimumDecibels = -80.0f;

    // 10^(dB / 20), and exactly 0 at -80 dB or less.
    inline float DecibelsToGain(float decibels)
    {
        return decibels <= kMinimumDecibels ? 0.0f : FastPow(10.0f, decibels * 0.05f);
    }

    // The one-pole coefficient that reaches the fraction of a step within
    // frames samples: 1 - (1 - fraction)^(1 / frames); 1 for frames <= 0.
    inline float GetTimeConstant(float fraction, float frames)
    {
        if (!(frames > 0.0f))
            return 1.0f;
        const float remaining = 1.0f - fraction;
        if (!(remaining > 0.0f))
            return 1.0f;
        return 1.0f - FastPow(remaining, 1.0f / frames);
    }
}
}
