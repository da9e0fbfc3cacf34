/*
 * Holds one installable query with the last answer it gave, and converts values or colours between
 * gamma and linear. Asking for the active colour space runs the query and refreshes the remembered
 * answer, while the cached getter just reads it. The colour overloads put r, g and b through the
 * scalar ones.
 */
#include "Runtime/Math/ColorSpaceConversion.h"
#include <cmath>

namespace
{
ValidatedColorSpaceQuery s_ValidatedColorSpaceQuery = nullptr;
int s_CachedActiveColorSpace = -1;
}

void SetValidatedColorSpaceQuery(ValidatedColorSpaceQuery query)
{
    s_ValidatedColorSpaceQuery = query;
}

int GetActiveColorSpace()
{
    // Returning before the cache is written lets the last answer outlive a cleared query.
    if (s_ValidatedColorSpaceQuery == nullptr)
        return -1;
    s_CachedActiveColorSpace = s_ValidatedColorSpaceQuery();
    return s_CachedActiveColorSpace;
}

int GetCachedActiveColorSpace()
{
    return s_CachedActiveColorSpace;
}

float GammaToLinearSpace(float value)
{
    // Negative input also takes this branch and stays negative, whereas LinearToGammaSpace gives 0
    // for it.
    if (value <= 0.04045F)
        return value / 12.92F;
    if (value < 1.0F)
        return std::pow((value + 0.055F) / 1.055F, 2.4F);
    if (value == 1.0F)
        return 1.0F;
    return std::pow(value, 2.2F);
}

float LinearToGammaSpace(float value)
{
    if (value <= 0.0F)
        return 0.0F;
    if (value <= 0.0031308F)
        return value * 12.92F;
    if (value < 1.0F)
        return 1.055F * std::pow(value, 0.41666667F) - 0.055F;
    if (value == 1.0F)
        return 1.0F;
    return std::pow(value, 0.45454547F);
}

ColorRGBAf GammaToLinearSpace(const ColorRGBAf& color)
{
    return ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b), color.a);
}

ColorRGBAf LinearToGammaSpace(const ColorRGBAf& color)
{
    return ColorRGBAf(LinearToGammaSpace(color.r), LinearToGammaSpace(color.g), LinearToGammaSpace(color.b), color.a);
}
