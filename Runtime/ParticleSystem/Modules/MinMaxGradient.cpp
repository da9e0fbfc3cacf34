#include "Runtime/ParticleSystem/Modules/MinMaxGradient.h"

namespace
{
    uint8_t LerpChannel(int a, int b, int f)
    {
        const int d = f * (b - a);
        // Floor division: a plain / would round a negative step toward zero.
        const int step = d >= 0 ? d / 256 : -((-d + 255) / 256);
        return uint8_t(a + step);
    }
}

bool MinMaxGradient::InitializeOptimized(OptimizedMinMaxGradient& out) const
{
    maxGradient.InitializeOptimized(out.max);
    if (minMaxState == kMMGRandomBetweenTwoGradients)
        minGradient.InitializeOptimized(out.min);
    // Both gradients hold at most eight keys of each kind, which the sixteen
    // entries of the fast form always take.
    return true;
}

ColorRGBA32 Lerp(const ColorRGBA32& a, const ColorRGBA32& b, unsigned f)
{
    const int k = int(f > 256 ? 256 : f);
    return ColorRGBA32(LerpChannel(a.r, b.r, k), LerpChannel(a.g, b.g, k), LerpChannel(a.b, b.b, k), LerpChannel(a.a, b.a, k));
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
