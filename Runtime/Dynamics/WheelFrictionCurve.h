#pragma once
// The tire friction a wheel gets from its slip: a curve rising from 0 to an
// extremum and easing to an asymptote, scaled by a stiffness. One curve for
// the forward (longitudinal) and one for the sideways (lateral) direction.
#include <cmath>
#include "Runtime/Dynamics/JointValues.h"

struct WheelFrictionCurve
{
    DECLARE_SERIALIZE(WheelFrictionCurve)
    enum CurveType { kForwardCurve = 0, kSidewaysCurve = 1 };

    float m_ExtremumSlip = 0;
    float m_ExtremumValue = 0;
    float m_AsymptoteSlip = 0;
    float m_AsymptoteValue = 0;
    float m_Stiffness = 0;

    // The defaults of a forward or sideways curve; other types leave it as it is.
    void SetToDefault(int curveType)
    {
        if (curveType == kForwardCurve)
            *this = Make(0.4f, 1.0f, 0.8f, 0.5f, 1.0f);
        else if (curveType == kSidewaysCurve)
            *this = Make(0.2f, 1.0f, 0.5f, 0.75f, 1.0f);
    }

    // The friction at `slip`, with the slip's sign: a cubic up to the
    // extremum, a smooth step from there to the asymptote, flat beyond.
    float hermiteEval(float slip) const
    {
        const float x = std::fabs(slip);
        float value;
        if (x < m_ExtremumSlip)
        {
            const float u = x / m_ExtremumSlip;
            value = (u + u * u - u * u * u) * m_ExtremumValue;
        }
        else if (x < m_AsymptoteSlip)
        {
            const float u = (x - m_ExtremumSlip) / (m_AsymptoteSlip - m_ExtremumSlip);
            value = m_ExtremumValue + (m_AsymptoteValue - m_ExtremumValue) * (3.0f * u * u - 2.0f * u * u * u);
        }
        else
            value = m_AsymptoteValue;
        return slip < 0.0f ? -value : value;
    }

    bool operator!=(const WheelFrictionCurve& o) const
    {
        return m_ExtremumSlip != o.m_ExtremumSlip || m_ExtremumValue != o.m_ExtremumValue || m_AsymptoteSlip != o.m_AsymptoteSlip ||
               m_AsymptoteValue != o.m_AsymptoteValue || m_Stiffness != o.m_Stiffness;
    }

    static WheelFrictionCurve Make(float extremumSlip, float extremumValue, float asymptoteSlip, float asymptoteValue, float stiffness)
    {
        WheelFrictionCurve c;
        c.m_ExtremumSlip = extremumSlip, c.m_ExtremumValue = extremumValue;
        c.m_AsymptoteSlip = asymptoteSlip, c.m_AsymptoteValue = asymptoteValue;
        c.m_Stiffness = stiffness;
        return c;
    }
};

template<class TransferFunction>
void WheelFrictionCurve::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ExtremumSlip, "m_ExtremumSlip", Korvi::kJointHideInInspector);
    transfer.Transfer(m_ExtremumValue, "m_ExtremumValue", Korvi::kJointHideInInspector);
    transfer.Transfer(m_AsymptoteSlip, "m_AsymptoteSlip", Korvi::kJointHideInInspector);
    transfer.Transfer(m_AsymptoteValue, "m_AsymptoteValue", Korvi::kJointHideInInspector);
    transfer.Transfer(m_Stiffness, "m_Stiffness", Korvi::kJointHideInInspector);
}
