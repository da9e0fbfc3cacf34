#pragma once
// Colour helpers the pixel code needs: the sRGB curves, the float-to-byte
// rule and a saturating float-to-int conversion. Kept in a namespace of their
// own until the foundation's colour-space helpers take their place.
#include <cmath>
#include <cstdint>
#include <climits>

namespace imagecolor
{
    inline float GammaToLinearSpace(float v)
    {
        if (v <= 0.04045F)
            return v / 12.92F;
        if (v < 1.0F)
            return std::pow((v + 0.055F) / 1.055F, 2.4F);
        if (v == 1.0F)
            return 1.0F;
        return std::pow(v, 2.2F);
    }

    inline float LinearToGammaSpace(float v)
    {
        if (v <= 0.0F)
            return 0.0F;
        if (v <= 0.0031308F)
            return 12.92F * v;
        if (v < 1.0F)
            return 1.055F * std::pow(v, 0.4166667F) - 0.055F;
        if (v == 1.0F)
            return 1.0F;
        return std::pow(v, 0.45454545F);
    }

    inline float Clamp01(float v)
    {
        return v > 0.0F ? (v < 1.0F ? v : 1.0F) : 0.0F;  // NaN gives 0
    }

    // clamp01(x) * 255 + 0.5, truncated.
    inline uint8_t NormalizedToByte(float x)
    {
        return static_cast<uint8_t>(Clamp01(x) * 255.0F + 0.5F);
    }

    // Truncating float to int: NaN gives 0, out of range the nearest limit.
    inline int SaturateToInt(float v)
    {
        if (!(v == v))
            return 0;
        if (v >= 2147483648.0F)
            return INT_MAX;
        if (v <= -2147483648.0F)
            return INT_MIN;
        return static_cast<int>(v);
    }
}
