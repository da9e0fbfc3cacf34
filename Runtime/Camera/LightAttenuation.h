#pragma once
// The light attenuation curve the attenuation lookup texture holds, by the
// normalised squared distance d (0 at the light, 1 at its range): the quad
// factor of a light of range 1, faded linearly to 0 over the last 36 %.
inline float LightAttenuateNormalized(float d)
{
    // 25 / range^2 for range 1.
    const float kQuadFactor = 25.0f;
    const float kFadeStart = 0.64f;
    if (d > 1.0f)
        return 0.0f;
    float a = 1.0f / (1.0f + kQuadFactor * d);
    if (d >= kFadeStart)
        a *= 1.0f - (d - kFadeStart) / (1.0f - kFadeStart);
    return a;
}
