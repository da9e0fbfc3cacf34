#pragma once
// A particle property over the normalised lifetime or cycle 0 to 1: a scalar,
// a curve scaled by the scalar, two curves or two constants between which
// each particle picks its value with a random factor. The curves also keep
// their two-segment polynomial forms (with the scalar folded in) for fast
// evaluation; isOptimized says whether both fitted. Whenever the scalar, the
// mode or a curve changes the fast forms are rebuilt (BuildCurves).
#include <cstdint>
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/PolynomialCurve.h"
#include "Runtime/Serialize/SerializeTraits.h"

enum MinMaxCurveState
{
    kMMCScalar = 0,
    kMMCCurve = 1,
    kMMCTwoCurves = 2,
    kMMCTwoConstants = 3
};

// The authored curves, max first.
struct MinMaxAnimationCurves
{
    AnimationCurve max;
    AnimationCurve min;
};

// Two polynomial curves, max first: the per-particle fast forms
// (MinMaxOptimizedPolyCurves, at most three keys each) or the closed-form ones
// (MinMaxPolyCurves, up to eight segments each). Each operation runs on max,
// then on min; the range queries combine both ranges.
template<class Curve>
struct MinMaxCurvePair
{
    Curve max;
    Curve min;

    void Integrate()
    {
        max.Integrate();
        min.Integrate();
    }
    void DoubleIntegrate()
    {
        max.DoubleIntegrate();
        min.DoubleIntegrate();
    }
    // The integral (or double integral) mixed by the random factor: the min
    // curve's · (1 − r) + the max curve's · r; call after (Double)Integrate.
    float EvaluateIntegrated(float t, float r) const { return min.EvaluateIntegrated(t) * (1.0F - r) + max.EvaluateIntegrated(t) * r; }
    float EvaluateDoubleIntegrated(float t, float r) const
    {
        return min.EvaluateDoubleIntegrated(t) * (1.0F - r) + max.EvaluateDoubleIntegrated(t) * r;
    }
    // (minimum, maximum) of both curves' integrals; call after Integrate.
    Vector2f FindMinMaxIntegrated() const { return Combine(min.FindMinMaxIntegrated(), max.FindMinMaxIntegrated()); }
    // The same of the double integrals; call after DoubleIntegrate.
    Vector2f FindMinMaxDoubleIntegrated() const { return Combine(min.FindMinMaxDoubleIntegrated(), max.FindMinMaxDoubleIntegrated()); }

private:
    static Vector2f Combine(const Vector2f& a, const Vector2f& b)
    {
        return Vector2f(a.x < b.x ? a.x : b.x, a.y > b.y ? a.y : b.y);
    }
};
typedef MinMaxCurvePair<OptimizedPolynomialCurve> MinMaxOptimizedPolyCurves;
typedef MinMaxCurvePair<PolynomialCurve> MinMaxPolyCurves;

// Builds the max fast curve from the max curve times scalar; the min one from
// the min curve in modes 2 and 3, else again from the max curve. False when
// either does not fit (the max failing stops at once).
bool BuildCurves(MinMaxOptimizedPolyCurves& out, const MinMaxAnimationCurves& curves, float scalar, short mode);
void BuildCurves(MinMaxPolyCurves& out, const MinMaxAnimationCurves& curves, float scalar, short mode);
// Whether the closed-form curves can hold the max curve (and in modes 2 and 3
// the min curve): no key, or at most eight segments counting the padding
// segments before a first key after 0 and after a last key before 1.
bool CurvesSupportProcedural(const MinMaxAnimationCurves& curves, short mode);
// Widens range (x minimum, y maximum) to every value the curve takes.
void FindCurveRange(Vector2f& range, const AnimationCurve& curve);
// (scale, offset) mapping range.x to 0 and range.y to 1 by value · scale + offset.
Vector2f CalculateInverseLerpOffsetScale(const Vector2f& range);

class MinMaxCurve
{
public:
    DECLARE_SERIALIZE(MinMaxCurve)
    // Scalar 1 (or the given one), mode 0, max curve constant 1 and min curve
    // constant 0. The fast forms are built from those curves with multiplier
    // 1 but isOptimized stays false until a read or a scalar change.
    MinMaxCurve();
    explicit MinMaxCurve(float scalar);

    float GetScalar() const { return scalar; }
    // Stores the scalar and rebuilds the fast forms.
    void SetScalar(float value);
    int GetState() const { return minMaxState; }
    void SetState(int state);
    // Rebuilds the fast forms and isOptimized from the curves, scalar and mode.
    void BuildCurves();
    // (minimum · scalar, maximum · scalar) of the max curve, in modes 2 and 3
    // widened by the min curve; (+inf · scalar, −inf · scalar) without keys.
    Vector2f FindMinMax() const;
    // Range of the curve's integral (or double integral) over 0 to 1; the
    // curve itself is left unchanged.
    Vector2f FindMinMaxIntegrated() const;
    Vector2f FindMinMaxDoubleIntegrated() const;
    bool IsOptimized() const { return isOptimized; }

    AnimationCurve& GetMaxCurve() { return animationCurves.max; }
    AnimationCurve& GetMinCurve() { return animationCurves.min; }
    const AnimationCurve& GetMaxCurve() const { return animationCurves.max; }
    const AnimationCurve& GetMinCurve() const { return animationCurves.min; }
    const OptimizedPolynomialCurve& GetPolyMax() const { return polyCurves.max; }
    const OptimizedPolynomialCurve& GetPolyMin() const { return polyCurves.min; }

    MinMaxOptimizedPolyCurves polyCurves;
    float scalar;
    int16_t minMaxState;
    bool isOptimized;
    MinMaxAnimationCurves animationCurves;

private:
    Vector2f IntegratedRange(bool twice) const;
};

// Modes 3, unknown modes and curves without fast forms.
float EvaluateSlowPath(const MinMaxCurve& curve, float t, float random);

// The value at normalised time t with the random factor r in [0, 1]. Mode 3
// takes an empty curve's constant as 0; a mode outside 0 to 3 reads as the
// constant. Inline: the per-particle loops call it for every particle.
inline float Evaluate(const MinMaxCurve& curve, float t, float random)
{
    const int mode = curve.minMaxState;
    if (mode == kMMCScalar)
        return curve.scalar;
    if (curve.isOptimized)
    {
        // Both fast curves of mode 1 are the max curve's: r has no effect.
        if (mode == kMMCCurve)
            return curve.polyCurves.max.EvaluateScalar(t);
        if (mode == kMMCTwoCurves)
            return curve.polyCurves.min.EvaluateScalar(t) * (1.0F - random) + curve.polyCurves.max.EvaluateScalar(t) * random;
    }
    return EvaluateSlowPath(curve, t, random);
}
inline bool CurvesSupportProcedural(const MinMaxCurve& curve)
{
    return CurvesSupportProcedural(curve.animationCurves, curve.minMaxState);
}

template<class TransferFunction>
void MinMaxCurve::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(scalar, "scalar");
    transfer.Transfer(animationCurves.max, "maxCurve");
    transfer.Transfer(animationCurves.min, "minCurve");
    transfer.Transfer(minMaxState, "minMaxState");
    transfer.Align();
    if (transfer.IsReading())
        BuildCurves();
}
