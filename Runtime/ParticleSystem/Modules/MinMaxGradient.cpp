#include "Runtime/ParticleSystem/Modules/MinMaxGradient.h"

bool MinMaxGradient::InitializeOptimized(OptimizedMinMaxGradient& out) const
{
    maxGradient.InitializeOptimized(out.max);
    if (minMaxState == kMMGRandomBetweenTwoGradients)
        minGradient.InitializeOptimized(out.min);
    // Both gradients hold at most eight keys of each kind, which the sixteen
    // entries of the fast form always take.
    return true;
}

ColorRGBA32 Evaluate(const MinMaxGradient& gradient, float t, unsigned randomByte)
{
    switch (gradient.minMaxState)
    {
        case kMMGGradient:
            return gradient.maxGradient.Evaluate(t);
        case kMMGRandomBetweenTwoColors:
            return Lerp(gradient.minColor, gradient.maxColor, randomByte);
        case kMMGRandomBetweenTwoGradients:
            return Lerp(gradient.minGradient.Evaluate(t), gradient.maxGradient.Evaluate(t), randomByte);
        default:
            return gradient.maxColor;
    }
}
