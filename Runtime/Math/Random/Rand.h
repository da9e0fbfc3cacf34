#pragma once
// The engine's random-number generator: Marsaglia's xorshift128.
#include <cstdint>

// A generator's four words as scripts save and restore them, in the order x, y, z, w.
struct RandState
{
    uint32_t x, y, z, w;
};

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

    // 0 to 1 - 2^-23 in steps of 2^-23: 23 random bits times 2^-23. Never 1,
    // so floor(GetFloat() * n) always indexes inside an array of n.
    float GetFloat() { return static_cast<float>(Get() & 0x7FFFFFu) * kFloatStep; }

    RandState GetState() const { return RandState{x, y, z, w}; }
    void SetState(const RandState& state)
    {
        x = state.x;
        y = state.y;
        z = state.z;
        w = state.w;
    }

    static constexpr float kFloatStep = 1.0F / 8388608.0F;

    uint32_t x, y, z, w;
};

// min f + max (1 - f) with f = GetFloat(): can be max, never min unless equal.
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
