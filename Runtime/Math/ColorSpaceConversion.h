#pragma once
// The active colour space (-1 unknown, 0 gamma, 1 linear) and the gamma /
// linear conversions of values and colours. Main thread only for the colour
// space; the conversions are pure.
#include "Runtime/Math/Color.h"

// The player settings' validated colour space, also remembered; -1 when no
// player settings exist.
int GetActiveColorSpace();
// What the last GetActiveColorSpace answered (-1 before the first call).
int GetCachedActiveColorSpace();
// The player settings install this when they are created and clear it (null)
// when they go; it answers PlayerSettings::GetValidatedColorSpace().
typedef int (*ValidatedColorSpaceQuery)();
void SetValidatedColorSpaceQuery(ValidatedColorSpaceQuery query);

// The sRGB curves; values above 1 follow a plain 2.2 power so that HDR values stay monotone.
float GammaToLinearSpace(float value);
float LinearToGammaSpace(float value);
// r, g and b converted, alpha unchanged.
ColorRGBAf GammaToLinearSpace(const ColorRGBAf& color);
ColorRGBAf LinearToGammaSpace(const ColorRGBAf& color);
