#pragma once
// The engine's random-number generator: Marsaglia's xorshift128.
#include <cstdint>

class Rand
{
public:
    explicit Rand(uint32_t seed = 0) { SetSeed(seed); }

    // x = seed and each following word = previous * 1812433253 + 1.
    void SetSeed(uint32_t seed)
    {
        x = seed;
        y = x * 1812433253u + 1u;
        z = y * 1812433253u + 1u;
        w = z * 1812433253u + 1u;
    }

    uint32_t Get()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }

    // 0..1 inclusive: 23 random bits times the single-precision 1 / 8388607.
    float GetFloat() { return static_cast<float>(Get() & 0x7FFFFFu) * 1.192093e-7F; }

    uint32_t x, y, z, w;
};

// min f + max (1 - f) with f = GetFloat().
inline float RangedRandom(Rand& r, float min, float max)
{
    const float f = r.GetFloat();
    return min * f + max * (1.0F - f);
}

// In [min, max) (or (max, min] when min > max); min itself, without drawing, when equal.
inline int RangedRandom(Rand& r, int min, int max)
{
    if (min < max)
        return static_cast<int>(static_cast<uint32_t>(min) + r.Get() % (static_cast<uint32_t>(max) - static_cast<uint32_t>(min)));
    if (min > max)
        return static_cast<int>(static_cast<uint32_t>(min) - r.Get() % (static_cast<uint32_t>(min) - static_cast<uint32_t>(max)));
    return min;
}

// The one generator behind the script API's random numbers, seeded with the
// current time in seconds when the library loads. Main thread only.
extern Rand gScriptingRand;
Rand& GetScriptingRand();
