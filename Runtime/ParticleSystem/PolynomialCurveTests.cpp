// Polynomial curves against the animation curves they are built from:
// validity limits of both forms, the segment layouts (two keys, a middle
// key, flat lead-in and tail), integrals of known curves, extremes, and the
// root finders on cases with known roots.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/ParticleSystem/PolynomialCurve.h"

namespace
{
    // Hands the keys over in the order written, so the tests list them by rising time.
    AnimationCurve MakeCurve(std::initializer_list<AnimationCurve::Keyframe> keys)
    {
        AnimationCurve curve;
        dynamic_array<AnimationCurve::Keyframe> list(kMemTempAlloc);
        for (const auto& k : keys)
            list.push_back(k);
        curve.Assign(list.begin(), list.end());
        return curve;
    }

    // Spaces the keys evenly from first to 1 with values 0, 1, 2 and so on. count must be at least
    // 2, because count - 1 is the divisor; five keys from 0.2 land on 0.2, 0.4, 0.6, 0.8 and 1.
    AnimationCurve EvenKeys(int count, float first)
    {
        AnimationCurve curve;
        dynamic_array<AnimationCurve::Keyframe> list(kMemTempAlloc);
        for (int i = 0; i < count; ++i)
            list.push_back(AnimationCurve::Keyframe(first + (1.0F - first) * float(i) / float(count - 1), float(i)));
        curve.Assign(list.begin(), list.end());
        return curve;
    }
}

TEST(ParticleSystemPolynomialCurve, ValidityLimitsOfBothForms)
{
    EXPECT_TRUE(IsValidPolynomialCurve(AnimationCurve()));
    // A lone key describes a constant, so its time does not matter.
    EXPECT_TRUE(IsValidPolynomialCurve(MakeCurve({{0.3F, 1.0F}})));
    // Both ends are off by 0.00005, half the tolerance of 0.0001; the next curve is off by twice
    // the tolerance at one end.
    EXPECT_TRUE(IsValidPolynomialCurve(MakeCurve({{0.00005F, 0.0F}, {0.99995F, 1.0F}})));
    EXPECT_FALSE(IsValidPolynomialCurve(MakeCurve({{0.0002F, 0.0F}, {1.0F, 1.0F}})));
    EXPECT_FALSE(IsValidPolynomialCurve(EvenKeys(4, 0.0F))) << "more than three keys";
    EXPECT_TRUE(PolynomialCurve::IsValidCurve(EvenKeys(9, 0.0F))) << "nine keys from 0 to 1 are eight segments";
    EXPECT_FALSE(PolynomialCurve::IsValidCurve(EvenKeys(9, 0.1F))) << "a lead-in makes nine";
    // Of the times 0.2 to 1 the first three stay, and 0.2 and 0.6 are then moved to 0 and 1.
    AnimationCurve trimmed = EvenKeys(5, 0.2F);
    ConstrainToPolynomialCurve(trimmed);
    EXPECT_EQ(3, trimmed.GetKeyCount());
    EXPECT_EQ(0.0F, trimmed.GetKey(0).time);
    EXPECT_EQ(1.0F, trimmed.GetKey(2).time);
    EXPECT_TRUE(IsValidPolynomialCurve(trimmed));
}

TEST(ParticleSystemPolynomialCurve, OptimizedFormMatchesTheCurve)
{
    OptimizedPolynomialCurve two;
    const AnimationCurve line = MakeCurve({{0.0F, 0.0F, 0.0F, 2.0F}, {1.0F, 2.0F, 2.0F, 0.0F}});
    ASSERT_TRUE(two.BuildOptimizedCurve(line, 1.0F));
    EXPECT_EQ(1.0F, two.timeValue);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(two.segments[0][c], two.segments[1][c]) << "segment 1 copies segment 0";

    const AnimationCurve bent = MakeCurve({{0.0F, 0.0F}, {0.4F, 1.0F}, {1.0F, 0.0F}});
    OptimizedPolynomialCurve three;
    ASSERT_TRUE(three.BuildOptimizedCurve(bent, 2.0F));
    EXPECT_FLOAT_EQ(0.4F, three.timeValue);
    EXPECT_FLOAT_EQ(2.0F * bent.Evaluate(0.4F), three.Evaluate(0.4F)) << "0.4 itself is segment 0's end";
    EXPECT_FLOAT_EQ(Polynomial::EvalSegment(0.3F, three.segments[1]), three.Evaluate(0.7F)) << "segment 1 at t - 0.4";
    // Steps across the join at 0.4, so both segments are compared, with the scale of 2 applied to
    // the source curve.
    for (float t = 0.0F; t <= 1.0F; t += 0.1F)
        EXPECT_NEAR(2.0F * bent.Evaluate(t), three.Evaluate(t), 1e-5F) << t;

    OptimizedPolynomialCurve untouched;
    // A value other than the default 1, so that a reset by the failed build would show.
    untouched.timeValue = 0.5F;
    EXPECT_FALSE(untouched.BuildOptimizedCurve(EvenKeys(4, 0.0F), 1.0F));
    EXPECT_EQ(0.5F, untouched.timeValue) << "an invalid curve changes nothing";
}

TEST(ParticleSystemPolynomialCurve, KeysInsideTheLifetimeGetAFlatLeadInAndTail)
{
    // Lead-in to 0.2, one cubic to 0.8 and a tail make three segments.
    const AnimationCurve curve = MakeCurve({{0.2F, 3.0F}, {0.8F, 5.0F}});
    PolynomialCurve poly;
    ASSERT_TRUE(poly.BuildCurve(curve, 1.0F));
    ASSERT_EQ(3, poly.segmentCount);
    EXPECT_FLOAT_EQ(0.2F, poly.times[0]);
    EXPECT_FLOAT_EQ(0.8F, poly.times[1]);
    EXPECT_FLOAT_EQ(1.01F, poly.times[2]);
    EXPECT_FLOAT_EQ(3.0F, poly.Evaluate(0.1F));
    EXPECT_FLOAT_EQ(5.0F, poly.Evaluate(0.95F));
    EXPECT_FLOAT_EQ(5.0F, poly.Evaluate(1.0F));
    for (float t = 0.2F; t <= 0.8F; t += 0.05F)
        EXPECT_NEAR(curve.Evaluate(t), poly.Evaluate(t), 1e-5F) << t;
}

TEST(ParticleSystemPolynomialCurve, IntegralsOfTheConstantOne)
{
    AnimationCurve curve;
    OptimizedPolynomialCurve once;
    SetPolynomialCurveToValue(curve, once, 1.0F);
    // Each integration rewrites the segments, so the second one needs its own copy of the built
    // curve.
    OptimizedPolynomialCurve twice = once;
    once.Integrate();
    EXPECT_FLOAT_EQ(0.5F, once.EvaluateIntegrated(0.5F));
    twice.DoubleIntegrate();
    // The double integral of 1 is t²/2, which is 0.125 at 0.5.
    EXPECT_FLOAT_EQ(0.125F, twice.EvaluateDoubleIntegrated(0.5F));

    PolynomialCurve poly;
    ASSERT_TRUE(poly.BuildCurve(curve, 1.0F));
    PolynomialCurve polyTwice = poly;
    poly.Integrate();
    EXPECT_FLOAT_EQ(0.5F, poly.EvaluateIntegrated(0.5F));
    polyTwice.DoubleIntegrate();
    EXPECT_FLOAT_EQ(0.125F, polyTwice.EvaluateDoubleIntegrated(0.5F));
}

TEST(ParticleSystemPolynomialCurve, IntegralsAcrossSegmentsUseTheCaches)
{
    // The line v(t) = t from 0 to 1 in two pieces: ∫ = t²/2, ∫∫ = t³/6.
    const AnimationCurve line = MakeCurve({{0.0F, 0.0F, 1.0F, 1.0F}, {0.5F, 0.5F, 1.0F, 1.0F}, {1.0F, 1.0F, 1.0F, 1.0F}});
    PolynomialCurve once, twice;
    ASSERT_TRUE(once.BuildCurve(line, 1.0F));
    twice = once;
    once.Integrate();
    twice.DoubleIntegrate();
    // Ages inside the first piece, at the join, inside the second and at the end. At 0.75 the
    // single integral is the cached 0.125 plus 0.15625 from the second piece, which is 0.75²/2 =
    // 0.28125.
    for (float t : {0.25F, 0.5F, 0.75F, 1.0F})
    {
        EXPECT_NEAR(t * t / 2.0F, once.EvaluateIntegrated(t), 1e-5F) << t;
        EXPECT_NEAR(t * t * t / 6.0F, twice.EvaluateDoubleIntegrated(t), 1e-5F) << t;
    }
    // The line is not negative here, so the integral never drops below its start and the minimum
    // stays 0. The maximum is 1.01²/2, about 0.51.
    const Vector2f range = once.FindMinMaxIntegrated();
    EXPECT_EQ(0.0F, range.x);
    EXPECT_NEAR(0.505F * 1.01F, range.y, 1e-3F) << "the last segment runs to 1.01";
}

TEST(ParticleSystemPolynomialCurve, ExtremesOfAnIntegralFindTheTurningPoint)
{
    // v(t) = 1 - 2t: the integral t - t² peaks at t = 0.5 with 0.25.
    const AnimationCurve curve = MakeCurve({{0.0F, 1.0F, -2.0F, -2.0F}, {1.0F, -1.0F, -2.0F, -2.0F}});
    OptimizedPolynomialCurve poly;
    ASSERT_TRUE(poly.BuildOptimizedCurve(curve, 1.0F));
    // After this the segment holds 0, 0, -1, 1. Multiplied back it is -2x + 1, whose root 0.5
    // gives (-0.5 + 1) · 0.5 = 0.25. The range starts at 0, which is also where the integral ends.
    poly.Integrate();
    const Vector2f range = poly.FindMinMaxIntegrated();
    EXPECT_NEAR(0.0F, range.x, 1e-6F);
    EXPECT_NEAR(0.25F, range.y, 1e-5F);
    OptimizedPolynomialCurve twice;
    twice.BuildOptimizedCurve(curve, 1.0F);
    twice.DoubleIntegrate();
    // The slope of this double integral is t - t², not negative up to 1, so the last sample near t
    // = 1 holds the maximum of 1/6.
    const Vector2f sampled = twice.FindMinMaxDoubleIntegrated();
    EXPECT_NEAR(1.0F / 2.0F - 1.0F / 3.0F, sampled.y, 1e-4F) << "t²/2 - t³/3 is largest at the last sample";
}

TEST(ParticleSystemPolynomialCurve, RootFinders)
{
    float r0 = 0.0F, r1 = 0.0F;
    // With a at zero the equation is 2x - 4 = 0, and only r0 is written.
    ASSERT_EQ(1, QuadraticPolynomialRootsGeneric(0.0F, 2.0F, -4.0F, r0, r1));
    EXPECT_EQ(2.0F, r0);
    EXPECT_EQ(0, QuadraticPolynomialRootsGeneric(1.0F, 0.0F, 1.0F, r0, r1));
    // Neither a nor b is usable, so a constant reports no root.
    EXPECT_EQ(0, QuadraticPolynomialRootsGeneric(0.0F, 0.0F, 1.0F, r0, r1));
    // For a positive a the larger root comes first.
    ASSERT_EQ(2, QuadraticPolynomialRootsGeneric(1.0F, -3.0F, 2.0F, r0, r1));
    EXPECT_FLOAT_EQ(2.0F, r0);
    EXPECT_FLOAT_EQ(1.0F, r1);

    float roots[3];
    // (x - 1)(x - 2)(x - 3) = x³ - 6x² + 11x - 6.
    ASSERT_EQ(3, CubicPolynomialRootsGeneric(roots, 1.0, -6.0, 11.0, -6.0));
    // The first root is whichever one the cubic solver finds, so the order is not part of the
    // contract.
    std::sort(roots, roots + 3);
    EXPECT_NEAR(1.0F, roots[0], 1e-4F);
    EXPECT_NEAR(2.0F, roots[1], 1e-4F);
    EXPECT_NEAR(3.0F, roots[2], 1e-4F);
    // A nearly zero leading term falls back to the quadratic.
    ASSERT_EQ(2, CubicPolynomialRootsGeneric(roots, 0.00001, 1.0, -3.0, 2.0));
    // x³ + x has the single real root 0.
    ASSERT_EQ(1, CubicPolynomialRootsGeneric(roots, 1.0, 0.0, 1.0, 0.0));
    // Dividing out the root 0 leaves x² + 1, which adds none.
    EXPECT_NEAR(0.0F, roots[0], 1e-6F);
}

TEST(ParticleSystemPolynomialCurve, LinearHelperBuildsTheUnitLine)
{
    AnimationCurve curve;
    OptimizedPolynomialCurve poly;
    SetPolynomialCurveToLinear(curve, poly);
    ASSERT_EQ(2, curve.GetKeyCount());
    // Both ends and one age between them are enough to tell a straight line from an eased one.
    for (float t : {0.0F, 0.3F, 1.0F})
        EXPECT_NEAR(curve.Evaluate(t), poly.Evaluate(t), 1e-6F) << t;
}

// The branch-free evaluation (which loops over particles vectorise) against
// the one that jumps to its segment, bit for bit: curves of one, two and
// three keys (middle keys early, late and at the ends), with ages across
// both segments, at the boundary and its neighbours, outside 0 to 1, NaN
// and infinities.
TEST(ParticleSystemPolynomialCurve, BranchFreeEvaluationEqualsTheSegmentJump)
{
    const AnimationCurve curves[] = {
        MakeCurve({{0.5F, 2.0F}}),
        MakeCurve({{0.0F, 0.0F, 1.0F, 1.0F}, {1.0F, 1.0F, 1.0F, 1.0F}}),
        MakeCurve({{0.0F, 0.0F, 1.0F, 1.0F}, {0.4F, 1.0F, 0.0F, 0.0F}, {1.0F, 0.25F, -1.0F, -1.0F}}),
        MakeCurve({{0.0F, -3.0F, 7.0F, 7.0F}, {0.01F, 5.0F, -2.0F, 4.0F}, {1.0F, 1e6F, 3.0F, 3.0F}}),
        MakeCurve({{0.0F, 1.0F, 0.0F, 0.0F}, {0.999F, -1.0F, 50.0F, -50.0F}, {1.0F, 0.0F, 0.0F, 0.0F}}),
    };
    // A negative scale flips signs and a zero scale leaves signed zeros, which a comparison by
    // bits tells apart.
    const float scales[] = {1.0F, -2.5F, 0.0F, 1e-3F};
    // Infinite ages can turn into NaN where they meet a zero coefficient, and a NaN age fails the
    // comparison with the join and so takes the second segment.
    std::vector<float> ages = {-1.0F, -0.0F, 0.0F, 1.0F, 1.0001F, 7.0F, INFINITY, -INFINITY, NAN};
    for (int i = 0; i <= 1000; ++i)
        ages.push_back(float(i) * 0.001F);
    for (const AnimationCurve& curve : curves)
        for (float scale : scales)
        {
            OptimizedPolynomialCurve c;
            ASSERT_TRUE(c.BuildOptimizedCurve(curve, scale));
            std::vector<float> all = ages;
            // The join belongs to the first segment, so the nearest float on either side of it
            // checks that both versions switch at the same age.
            all.push_back(c.timeValue);
            all.push_back(std::nextafter(c.timeValue, 0.0F));
            all.push_back(std::nextafter(c.timeValue, 2.0F));
            for (float t : all)
            {
                // On 32-bit ARM Evaluate simply calls EvaluateScalar, so there the two sides agree
                // by construction.
                const float a = c.Evaluate(t), b = c.EvaluateScalar(t);
                uint32_t ia, ib;
                // Comparing the floats themselves would accept -0 for 0; the copied bits do not.
                std::memcpy(&ia, &a, 4);
                std::memcpy(&ib, &b, 4);
                // A NaN can carry different bits, so here it is enough that both results are NaN.
                if (std::isnan(b))
                    EXPECT_TRUE(std::isnan(a)) << "t " << t;
                else
                    EXPECT_EQ(ib, ia) << "t " << t << " scale " << scale << ": " << a << " against " << b;
            }
        }
}
