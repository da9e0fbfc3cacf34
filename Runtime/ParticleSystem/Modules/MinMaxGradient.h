#pragma once
// A particle colour: one colour, a gradient over the normalised time, a
// random mix of two colours or a random mix of two gradients. The random
// factor is a byte 0 to 255 taken from the particle's seed.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Serialize/SerializeTraits.h"

enum MinMaxGradientState
{
    kMMGColor = 0,
    kMMGGradient = 1,
    kMMGRandomBetweenTwoColors = 2,
    kMMGRandomBetweenTwoGradients = 3
};

// The fast forms of both gradients, the max gradient's first.
struct OptimizedMinMaxGradient
{
    OptimizedGradient max;
    OptimizedGradient min;
};

class MinMaxGradient
{
public:
    DECLARE_SERIALIZE(MinMaxGradient)

    // Optimises maxGradient, and in mode 3 also minGradient; true when the
    // gradients fit the fast form.
    bool InitializeOptimized(OptimizedMinMaxGradient& out) const;

    GradientNEW maxGradient;
    GradientNEW minGradient;
    ColorRGBA32 minColor{255, 255, 255, 255};
    ColorRGBA32 maxColor{255, 255, 255, 255};
    int16_t minMaxState = kMMGColor;
};

// The colour at normalised time t with the random byte; a mode outside 0 to 3
// gives maxColor.
ColorRGBA32 Evaluate(const MinMaxGradient& gradient, float t, unsigned randomByte);

template<class TransferFunction>
void MinMaxGradient::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(maxGradient, "maxGradient");
    transfer.Transfer(minGradient, "minGradient");
    if (transfer.IsOldVersion(1))
    {
        // The first form kept the two colours as 32-bit colours.
        transfer.Transfer(minColor, "minColor");
        transfer.Transfer(maxColor, "maxColor");
    }
    else
    {
        ColorRGBAf minF = minColor.ToColorRGBAf(), maxF = maxColor.ToColorRGBAf();
        transfer.Transfer(minF, "minColor");
        transfer.Transfer(maxF, "maxColor");
        if (transfer.IsReading())
        {
            minColor = ColorRGBA32(minF);
            maxColor = ColorRGBA32(maxF);
        }
    }
    transfer.Transfer(minMaxState, "minMaxState");
    transfer.Align();
}
