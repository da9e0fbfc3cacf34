#pragma once
// A particle property over the normalised lifetime 0 to 1: a scalar, a curve
// scaled by the scalar, two curves or two constants between which each
// particle picks its value with a random factor. The curves also keep their
// two-segment polynomial forms (with the scalar folded in) for fast
// evaluation; isOptimized says whether both fitted.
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

class MinMaxCurve
{
public:
    DECLARE_SERIALIZE(MinMaxCurve)
    MinMaxCurve();
    explicit MinMaxCurve(float scalar);

    float GetScalar() const { return m_Scalar; }
    // Stores the scalar and rebuilds the polynomial forms.
    void SetScalar(float scalar);
    int GetState() const { return m_MinMaxState; }
    void SetState(int state);
    // Rebuilds the polynomial forms from the curves and the scalar.
    void BuildCurves();
    // (minimum, maximum) over the lifetime.
    Vector2f FindMinMax() const;
    bool IsOptimized() const { return m_IsOptimized; }

    AnimationCurve& GetMaxCurve() { return m_MaxCurve; }
    AnimationCurve& GetMinCurve() { return m_MinCurve; }
    const AnimationCurve& GetMaxCurve() const { return m_MaxCurve; }
    const AnimationCurve& GetMinCurve() const { return m_MinCurve; }
    const OptimizedPolynomialCurve& GetPolyMax() const { return m_PolyMax; }
    const OptimizedPolynomialCurve& GetPolyMin() const { return m_PolyMin; }

private:
    float m_Scalar;
    int16_t m_MinMaxState;
    bool m_IsOptimized;
    AnimationCurve m_MaxCurve;
    AnimationCurve m_MinCurve;
    OptimizedPolynomialCurve m_PolyMax;
    OptimizedPolynomialCurve m_PolyMin;
};

// The value at normalised time t with the interpolation factor random.
float Evaluate(const MinMaxCurve& curve, float t, float random);
// Whether the curve can be evaluated in closed form (procedural mode).
bool CurvesSupportProcedural(const MinMaxCurve& curve);

template<class TransferFunction>
void MinMaxCurve::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Scalar, "scalar");
    transfer.Transfer(m_MaxCurve, "maxCurve");
    transfer.Transfer(m_MinCurve, "minCurve");
    transfer.Transfer(m_MinMaxState, "minMaxState");
    transfer.Align();
    if (transfer.IsReading())
        BuildCurves();
}
