#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include <algorithm>

namespace
{
    void SetToConstantCurve(AnimationCurve& curve, float value)
    {
        const AnimationCurve::Keyframe keys[2] = {AnimationCurve::Keyframe(0.0F, value), AnimationCurve::Keyframe(1.0F, value)};
        curve.Assign(keys, keys + 2);
    }

    Vector2f CurveMinMax(const AnimationCurve& curve)
    {
        if (curve.GetKeyCount() == 0)
            return Vector2f(0.0F, 0.0F);
        Vector2f range(curve.GetKey(0).value, curve.GetKey(0).value);
        for (int i = 0; i < curve.GetKeyCount(); ++i)
            CalculateMinMax(range, curve.GetKey(i).value);
        // Sample between keys too: tangents can overshoot the key values.
        for (int s = 0; s <= 20; ++s)
            CalculateMinMax(range, curve.Evaluate(s / 20.0F));
        return range;
    }
}

MinMaxCurve::MinMaxCurve() : MinMaxCurve(1.0F) {}

MinMaxCurve::MinMaxCurve(float scalar) : m_Scalar(scalar), m_MinMaxState(kMMCScalar), m_IsOptimized(false)
{
    SetToConstantCurve(m_MaxCurve, 1.0F);
    SetToConstantCurve(m_MinCurve, 0.0F);
    BuildCurves();
}

void MinMaxCurve::SetScalar(float scalar)
{
    m_Scalar = scalar;
    BuildCurves();
}

void MinMaxCurve::SetState(int state)
{
    m_MinMaxState = int16_t(state);
    BuildCurves();
}

void MinMaxCurve::BuildCurves()
{
    const bool maxBuilt = m_PolyMax.BuildOptimizedCurve(m_MaxCurve, m_Scalar);
    // A single curve uses its own form for both ends of the random range.
    const bool minBuilt = m_MinMaxState == kMMCTwoCurves ? m_PolyMin.BuildOptimizedCurve(m_MinCurve, m_Scalar)
                                                         : m_PolyMin.BuildOptimizedCurve(m_MaxCurve, m_Scalar);
    m_IsOptimized = maxBuilt && minBuilt;
}

Vector2f MinMaxCurve::FindMinMax() const
{
    switch (m_MinMaxState)
    {
        case kMMCScalar:
            return Vector2f(m_Scalar, m_Scalar);
        case kMMCTwoConstants:
        {
            const float a = m_Scalar * (m_MinCurve.GetKeyCount() > 0 ? m_MinCurve.GetKey(0).value : 0.0F);
            const float b = m_Scalar * (m_MaxCurve.GetKeyCount() > 0 ? m_MaxCurve.GetKey(0).value : 0.0F);
            return Vector2f(std::min(a, b), std::max(a, b));
        }
        case kMMCTwoCurves:
        {
            const Vector2f a = CurveMinMax(m_MinCurve), b = CurveMinMax(m_MaxCurve);
            const float lo = std::min(std::min(a.x, b.x) * m_Scalar, std::max(a.y, b.y) * m_Scalar);
            const float hi = std::max(std::min(a.x, b.x) * m_Scalar, std::max(a.y, b.y) * m_Scalar);
            return Vector2f(lo, hi);
        }
        default:
        {
            const Vector2f b = CurveMinMax(m_MaxCurve);
            return Vector2f(std::min(b.x * m_Scalar, b.y * m_Scalar), std::max(b.x * m_Scalar, b.y * m_Scalar));
        }
    }
}

float Evaluate(const MinMaxCurve& curve, float t, float random)
{
    switch (curve.GetState())
    {
        case kMMCScalar:
            return curve.GetScalar();
        case kMMCTwoConstants:
        {
            const float lo = curve.GetMinCurve().GetKeyCount() > 0 ? curve.GetMinCurve().GetKey(0).value : 0.0F;
            const float hi = curve.GetMaxCurve().GetKeyCount() > 0 ? curve.GetMaxCurve().GetKey(0).value : 0.0F;
            return curve.GetScalar() * (lo * (1.0F - random) + hi * random);
        }
        default:
            break;
    }
    if (curve.IsOptimized())
        return curve.GetPolyMin().Evaluate(t) * (1.0F - random) + curve.GetPolyMax().Evaluate(t) * random;
    const float m = curve.GetMaxCurve().Evaluate(t) * curve.GetScalar();
    if (curve.GetState() == kMMCTwoCurves)
        return curve.GetMinCurve().Evaluate(t) * curve.GetScalar() * (1.0F - random) + m * random;
    return m;
}

bool CurvesSupportProcedural(const MinMaxCurve& curve)
{
    if (!PolynomialCurve::IsValidCurve(curve.GetMaxCurve()))
        return false;
    const int state = curve.GetState();
    return (state != kMMCTwoCurves && state != kMMCTwoConstants) || PolynomialCurve::IsValidCurve(curve.GetMinCurve());
}
