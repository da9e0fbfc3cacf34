/*
 * Turns the authored curves of a particle property into fast polynomial forms and finds the ranges
 * of their values and integrals. The setters store their value first and then rebuild, since
 * scalar and mode both shape the fast forms. When a build fails, isOptimized is false: evaluation
 * reads the authored curves and integral ranges come from temporary closed-form curves. Modes that
 * mix nothing fill the min side from the max curve, so pair operations need not know the mode.
 */
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    void SetToConstantCurve(AnimationCurve& curve, float value)
    {
        const AnimationCurve::Keyframe keys[2] = {AnimationCurve::Keyframe(0.0F, value, 0.0F, 0.0F),
                                                  AnimationCurve::Keyframe(1.0F, value, 0.0F, 0.0F)};
        curve.Assign(keys, keys + 2);
    }

    bool UsesMinCurve(short mode) { return mode == kMMCTwoCurves || mode == kMMCTwoConstants; }

    // The range of the integral (or, twice, the double integral) of a copy.
    template<class Pair>
    Vector2f IntegratedRangeOfCopy(Pair curves, bool twice)
    {
        if (twice)
        {
            curves.DoubleIntegrate();
            return curves.FindMinMaxDoubleIntegrated();
        }
        curves.Integrate();
        return curves.FindMinMaxIntegrated();
    }

    float Cubic(const float* c, float u) { return ((c[0] * u + c[1]) * u + c[2]) * u + c[3]; }
}

bool BuildCurves(MinMaxOptimizedPolyCurves& out, const MinMaxAnimationCurves& curves, float scalar, short mode)
{
    // After an early false, out.min still holds its previous contents, so the result must be
    // checked before out is read.
    if (!out.max.BuildOptimizedCurve(curves.max, scalar))
        return false;
    return out.min.BuildOptimizedCurve(UsesMinCurve(mode) ? curves.min : curves.max, scalar);
}

void BuildCurves(MinMaxPolyCurves& out, const MinMaxAnimationCurves& curves, float scalar, short mode)
{
    out.max.BuildCurve(curves.max, scalar);
    out.min.BuildCurve(UsesMinCurve(mode) ? curves.min : curves.max, scalar);
}

bool CurvesSupportProcedural(const MinMaxAnimationCurves& curves, short mode)
{
    if (!PolynomialCurve::IsValidCurve(curves.max))
        return false;
    return !UsesMinCurve(mode) || PolynomialCurve::IsValidCurve(curves.min);
}

void FindCurveRange(Vector2f& range, const AnimationCurve& curve)
{
    const int keys = curve.GetKeyCount();
    if (keys == 0)
        return;
    // The loop adds only turning points and segment ends, so the first key is counted here; a
    // curve with one key gets its whole range from this call.
    CalculateMinMax(range, curve.GetKey(0).value);
    for (int i = 0; i + 1 < keys; ++i)
    {
        AnimationCurve::Cache cache;
        curve.CalculateCacheData(cache, i, i + 1, 0.0F);
        const float* c = cache.coeff;
        // The coefficients take u as time since the segment's start, not a 0 to 1 fraction, hence
        // start + root and end - start below.
        const float start = curve.GetKey(i).time, end = curve.GetKey(i + 1).time;
        // Extremes inside the segment sit at the roots of 3a·u² + 2b·u + c.
        const float a3 = 3.0F * c[0], b2 = 2.0F * c[1];
        float roots[2];
        int rootCount = 0;
        // Without a cubic term the slope is linear and has one root. Coefficients (0, -4, 4, 0)
        // give b2 = -8 and u = 0.5, where the value peaks at 1. If b2 is tiny too, the ends
        // suffice.
        if (std::fabs(a3) < 1e-5F)
        {
            if (std::fabs(b2) > 1e-5F)
                roots[rootCount++] = -c[2] / b2;
        }
        else
        {
            // A negative d means no turning point. Coefficients (-2, 3, 0, 0) give d = 36 and
            // roots 0 and 1; on a segment of length 1 the second is left to the end value below.
            const float d = b2 * b2 - 4.0F * a3 * c[2];
            if (d >= 0.0F)
            {
                const float s = std::sqrt(d);
                roots[rootCount++] = (-b2 + s) / (2.0F * a3);
                roots[rootCount++] = (-b2 - s) / (2.0F * a3);
            }
        }
        for (int r = 0; r < rootCount; ++r)
            if (roots[r] >= 0.0F && start + roots[r] < end)
                CalculateMinMax(range, Cubic(c, roots[r]));
        CalculateMinMax(range, Cubic(c, end - start));
    }
}

Vector2f CalculateInverseLerpOffsetScale(const Vector2f& range)
{
    // The ends must differ, or this divides by zero. Range (2, 6) gives scale 0.25 and offset
    // -0.5, so 6 maps to 1.
    const float scale = 1.0F / (range.y - range.x);
    return Vector2f(scale, -range.x * scale);
}

MinMaxCurve::MinMaxCurve() : MinMaxCurve(1.0F) {}

MinMaxCurve::MinMaxCurve(float value) : scalar(value), minMaxState(kMMCScalar), isOptimized(false)
{
    SetToConstantCurve(animationCurves.max, 1.0F);
    SetToConstantCurve(animationCurves.min, 0.0F);
    // These forms leave out value; isOptimized being false keeps evaluation from reading them
    // until a rebuild folds the scalar in.
    polyCurves.max.BuildOptimizedCurve(animationCurves.max, 1.0F);
    polyCurves.min.BuildOptimizedCurve(animationCurves.min, 1.0F);
}

void MinMaxCurve::SetScalar(float value)
{
    scalar = value;
    BuildCurves();
}

void MinMaxCurve::SetState(int state)
{
    minMaxState = int16_t(state);
    BuildCurves();
}

// The :: is needed because this member hides the free functions of the same name. Call this after
// editing a curve through GetMaxCurve or GetMinCurve, which rebuild nothing.
void MinMaxCurve::BuildCurves() { isOptimized = ::BuildCurves(polyCurves, animationCurves, scalar, minMaxState); }

Vector2f MinMaxCurve::FindMinMax() const
{
    Vector2f range(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    FindCurveRange(range, animationCurves.max);
    if (UsesMinCurve(minMaxState))
        FindCurveRange(range, animationCurves.min);
    return Vector2f(range.x * scalar, range.y * scalar);
}

Vector2f MinMaxCurve::FindMinMaxIntegrated() const { return IntegratedRange(false); }

Vector2f MinMaxCurve::FindMinMaxDoubleIntegrated() const { return IntegratedRange(true); }

Vector2f MinMaxCurve::IntegratedRange(bool twice) const
{
    // Both branches integrate curves that already contain the scalar, so the result must not be
    // multiplied by it again.
    if (isOptimized)
        return IntegratedRangeOfCopy(polyCurves, twice);
    MinMaxPolyCurves curves;
    ::BuildCurves(curves, animationCurves, scalar, minMaxState);
    return IntegratedRangeOfCopy(curves, twice);
}

float EvaluateSlowPath(const MinMaxCurve& curve, float t, float random)
{
    const int mode = curve.minMaxState;
    // Only each curve's first key counts and t is ignored: constants 1 and 3 with scalar 2 and
    // random 0.25 give 1.5 + 1.5 = 3.
    if (mode == kMMCTwoConstants)
    {
        // An empty curve's constant is 0.
        const AnimationCurve& lo = curve.animationCurves.min;
        const AnimationCurve& hi = curve.animationCurves.max;
        const float a = lo.GetKeyCount() > 0 ? lo.GetKey(0).value : 0.0F;
        const float b = hi.GetKeyCount() > 0 ? hi.GetKey(0).value : 0.0F;
        return curve.scalar * a * (1.0F - random) + curve.scalar * b * random;
    }
    // A mode that no writer produces (damaged data) reads as the constant.
    if (mode != kMMCCurve && mode != kMMCTwoCurves)
        return curve.scalar;
    const float hi = curve.scalar * curve.animationCurves.max.Evaluate(t);
    if (mode == kMMCCurve)
        return hi;
    return curve.scalar * curve.animationCurves.min.Evaluate(t) * (1.0F - random) + hi * random;
}
