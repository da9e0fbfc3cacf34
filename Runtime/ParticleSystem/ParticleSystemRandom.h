#pragma once
// Random values that reproduce a particle's start values from its random
// seed: each property adds its own fixed offset to the seed (wrapping modulo
// 2^32), so a particle's values can be drawn again at any time.
#include <cstdint>
#include "Runtime/Math/Random/Rand.h"

enum ParticleRandomOffset : uint32_t
{
    kParticleRandomOffsetStartSpeed = 2527743459u,
    kParticleRandomOffsetInheritVelocity = 3401255u,
};

// A float in [0, 1): the first draw of a generator seeded with seed, low 23
// bits times 2^-23.
inline float GenerateRandom(uint32_t seed)
{
    Rand rand(seed);
    return float(rand.Get() & 0x7FFFFFu) * (1.0F / 8388608.0F);
}
