// The wheel friction curve: its two default shapes and its value at slips
// on either side of the extremum and asymptote, with the slip's sign.
#include <gtest/gtest.h>
#include "Runtime/Dynamics/WheelFrictionCurve.h"

namespace
{
struct SlipCase
{
    float slip, value;
};

TEST(WheelFrictionCurveTest, TheForwardCurveRisesToItsExtremumAndEasesToItsAsymptote)
{
    WheelFrictionCurve curve;
    curve.SetToDefault(WheelFrictionCurve::kForwardCurve);
    const SlipCase cases[] = {{0.0f, 0.0f}, {0.2f, 0.625f}, {0.4f, 1.0f}, {0.6f, 0.75f}, {0.8f, 0.5f}, {1.0f, 0.5f}, {-0.2f, -0.625f}, {-3.0f, -0.5f}};
    for (const SlipCase& c : cases)
        EXPECT_FLOAT_EQ(curve.hermiteEval(c.slip), c.value) << "slip " << c.slip;
}

TEST(WheelFrictionCurveTest, OnlyTheTwoKnownCurveTypesHaveDefaults)
{
    WheelFrictionCurve sideways;
    sideways.SetToDefault(WheelFrictionCurve::kSidewaysCurve);
    EXPECT_EQ(sideways.m_ExtremumSlip, 0.2f);
    EXPECT_EQ(sideways.m_AsymptoteSlip, 0.5f);
    EXPECT_EQ(sideways.m_AsymptoteValue, 0.75f);
    EXPECT_FLOAT_EQ(sideways.hermiteEval(0.1f), 0.625f);
    WheelFrictionCurve other = sideways;
    other.SetToDefault(7);
    EXPECT_FALSE(other != sideways) << "an unknown type leaves the curve as it is";
    other.m_Stiffness = 2;
    EXPECT_TRUE(other != sideways);
}
}
