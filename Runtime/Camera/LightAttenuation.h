#pragma once
// The light attenuation curve, by the normalised squared distance
// x = d²/range² (0 at the light, 1 at its range): 1/(1 + 25x), faded linearly
// to 0 between x = 0.8² and x = 1, and 0 beyond. The attenuation lookup
// texture holds it, and the per-object light choice weighs lights by it.
#include <cstdint>
#include <cstring>

inline float LightAttenuateNormalized(float x)
{
    // 0.8² and 1 − 0.8², with the exact bits of the stored curve.
    const uint32_t kFadeStartBits = 0x3F23D70Bu, kFadeLengthBits = 0x3EB851EAu;
    float fadeStart, fadeLength;
    std::memcpy(&fadeStart, &kFadeStartBits, sizeof(float));
    std::memcpy(&fadeLength, &kFadeLengthBits, sizeof(float));
    const float kQuadFactor = 25.0f;  // 25 / range² for range 1
    if (x > 1.0f)
        return 0.0f;
    const float a = 1.0f / (1.0f + kQuadFactor * x);
    if (x >= fadeStart)
        return a * (1.0f - (x - fadeStart) / fadeLength);
    return a;
}
