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

    uint32_t x, y, z, w;
};

// The one generator behind the script API's random numbers, seeded with the
// current time in seconds when the library loads. Main thread only.
extern Rand gScriptingRand;
Rand& GetScriptingRand();
