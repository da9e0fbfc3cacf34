// Particle curves and colours: the evaluation modes with and without their
// fast forms, the range and integral queries, the closed-form support test,
// the colour mix and the stored forms (the first colour form included).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/MinMaxGradient.h"
#include "Runtime/ParticleSystem/ParticleModulesTestSupport.h"

namespace
{
    typedef AnimationCurve::Keyframe Key;

    void SetKeys(AnimationCurve& curve, std::initializer_list<Key> keys) { curve.Assign(keys.begin(), keys.end()); }

    // Keys at 0 ... 1 (or from start to 1) in count even steps, all value v.
    void SetEvenKeys(AnimationCurve& curve, int count, float start, float v)
    {
        dynamic_array<Key> keys(kMemTempAlloc);
        // Needs a count of at least 2, because count - 1 is the divisor. Nine keys from 0.1 are
        // 0.1125 apart and end at 1. The zero slopes keep the curve flat at v between keys.
        for (int i = 0; i < count; ++i)
            keys.push_back(Key(start + (1.0F - start) * float(i) / float(count - 1), v, 0.0F, 0.0F));
        curve.Assign(keys.begin(), keys.end());
    }

    // The layout of the first colour form: the two colours as 32-bit words.
    struct MinMaxGradientV1
    {
        static const char* GetTypeString() { return "MinMaxGradient"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(maxGradient, "maxGradient");
            transfer.Transfer(minGradient, "minGradient");
            transfer.Transfer(minColor, "minColor");
            transfer.Transfer(maxColor, "maxColor");
            transfer.Transfer(minMaxState, "minMaxState");
            transfer.Align();
        }
        GradientNEW maxGradient, minGradient;
        // All eight channel values differ, so a swapped channel or a swap of the two colours would
        // show in the comparison.
        ColorRGBA32 minColor{10, 20, 30, 40};
        ColorRGBA32 maxColor{200, 150, 100, 50};
        int16_t minMaxState = kMMGRandomBetweenTwoColors;
    };
}

TEST(ParticleCurve, ANewCurveIsOneInConstantAndCurveModes)
{
    MinMaxCurve curve;
    EXPECT_FALSE(curve.IsOptimized()) << "the constructor builds the fast forms but does not vouch for them";
    EXPECT_EQ(1.0F, Evaluate(curve, 0.3F, 0.7F));
    curve.minMaxState = kMMCCurve;  // switched without a rebuild: the authored curve answers
    for (float t : {0.0F, 0.25F, 1.0F})
        EXPECT_EQ(1.0F, Evaluate(curve, t, 0.9F)) << t;
}

TEST(ParticleCurve, FastFormsOnlyForThreeKeysOrFewer)
{
    MinMaxCurve curve(2.0F);
    // Four keys are one more than a fast form takes, so evaluation has to fall back to the
    // authored curve times the scalar.
    SetKeys(curve.GetMaxCurve(), {Key(0.0F, 0.0F, 1.0F, 1.0F), Key(0.3F, 0.5F, 0.0F, 0.0F), Key(0.6F, 0.2F, 0.0F, 0.0F),
                                  Key(1.0F, 1.0F, 1.0F, 1.0F)});
    curve.SetState(kMMCCurve);
    EXPECT_FALSE(curve.IsOptimized());
    for (float t : {0.1F, 0.45F, 0.8F})
        EXPECT_FLOAT_EQ(2.0F * curve.GetMaxCurve().Evaluate(t), Evaluate(curve, t, 0.0F)) << t;

    // Slope 1 from (0, 0) to (1, 1) makes the segment the straight line y = t, so the scaled
    // result is 2t, for example 0.9 at t = 0.45.
    SetKeys(curve.GetMaxCurve(), {Key(0.0F, 0.0F, 1.0F, 1.0F), Key(1.0F, 1.0F, 1.0F, 1.0F)});
    curve.BuildCurves();
    EXPECT_TRUE(curve.IsOptimized());
    for (float t : {0.1F, 0.45F, 0.8F})
    {
        EXPECT_NEAR(2.0F * t, Evaluate(curve, t, 0.0F), 1e-6F) << "mode 1 builds both fast curves from max: r has no effect";
        EXPECT_NEAR(2.0F * t, Evaluate(curve, t, 1.0F), 1e-6F);
    }
}

TEST(ParticleCurve, TwoConstantsMixTheFirstKeys)
{
    MinMaxCurve curve(4.0F);
    // The second keys hold 9 so that reading the curves at time 0.7, instead of taking their first
    // keys, would give a visibly wrong result. The scaled ends are 4 * 0.5 = 2 and 4 * 1.5 = 6.
    SetKeys(curve.GetMinCurve(), {Key(0.0F, 0.5F, 0.0F, 0.0F), Key(1.0F, 9.0F, 0.0F, 0.0F)});
    SetKeys(curve.GetMaxCurve(), {Key(0.0F, 1.5F, 0.0F, 0.0F), Key(1.0F, 9.0F, 0.0F, 0.0F)});
    curve.SetState(kMMCTwoConstants);
    EXPECT_EQ(2.0F, Evaluate(curve, 0.7F, 0.0F));
    EXPECT_EQ(4.0F, Evaluate(curve, 0.7F, 0.5F));
    EXPECT_EQ(6.0F, Evaluate(curve, 0.7F, 1.0F));

    // A curve without keys gives its end of the range as 0, not a read past the keys.
    curve.GetMinCurve().Assign(nullptr, nullptr);
    EXPECT_EQ(0.0F, Evaluate(curve, 0.7F, 0.0F));
    // Halfway between the empty curve's 0 and the max key's 1.5 is 0.75, and times the scalar 4
    // that is 3.
    EXPECT_EQ(3.0F, Evaluate(curve, 0.7F, 0.5F));
}

TEST(ParticleCurve, AnUnknownModeReadsAsTheConstant)
{
    MinMaxCurve curve(3.0F);
    // The curve sits at 7 so that an unknown mode handled as a curve would answer 21 instead of 3.
    SetKeys(curve.GetMaxCurve(), {Key(0.0F, 7.0F, 0.0F, 0.0F), Key(1.0F, 7.0F, 0.0F, 0.0F)});
    for (int mode : {-1, 4, 300})
    {
        curve.SetState(mode);
        EXPECT_EQ(3.0F, Evaluate(curve, 0.5F, 0.5F)) << mode;
    }
}

TEST(ParticleCurve, BuildCurvesTakesTheMinCurveInTheRandomModes)
{
    MinMaxAnimationCurves curves;
    SetKeys(curves.max, {Key(0.0F, 1.0F, 0.0F, 0.0F), Key(1.0F, 1.0F, 0.0F, 0.0F)});
    // Only the min curve is unfit here, so a false result in the table shows that the mode read
    // it.
    SetEvenKeys(curves.min, 4, 0.0F, 2.0F);  // too many keys for a fast form
    MinMaxOptimizedPolyCurves out;
    struct Case { short mode; bool built; };
    for (const Case c : {Case{kMMCScalar, true}, Case{kMMCCurve, true}, Case{kMMCTwoCurves, false}, Case{kMMCTwoConstants, false}})
        EXPECT_EQ(c.built, BuildCurves(out, curves, 1.0F, c.mode)) << c.mode;
    // Now the max curve is unfit too. Scalar mode ignores the min curve, as the table above shows,
    // so this failure can come only from max.
    SetEvenKeys(curves.max, 5, 0.0F, 1.0F);
    EXPECT_FALSE(BuildCurves(out, curves, 1.0F, kMMCScalar)) << "the max curve failing stops at once";
}

TEST(ParticleCurve, FindMinMaxWithoutKeysIsTheEmptyRangeScaled)
{
    MinMaxCurve curve(2.0F);
    // With no keys to scan, the range keeps its starting values, infinity for the minimum and
    // minus infinity for the maximum. A scalar of 2 leaves them as they are, while -2 flips both
    // signs without putting the pair back in order.
    curve.GetMaxCurve().Assign(nullptr, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(Vector2f(inf, -inf), curve.FindMinMax());
    curve.SetScalar(-2.0F);
    EXPECT_EQ(Vector2f(-inf, inf), curve.FindMinMax()) << "a negative scalar puts the larger value first";
}

TEST(ParticleCurve, FindMinMaxFindsTheExtremesBetweenKeys)
{
    // Hermite segments from 0 to 0: slopes 3 and 3 give 6u³ − 9u² + 3u with
    // extremes ±√3/6 at the two roots of its derivative; slopes 4 and −4 give
    // −4u² + 4u (no cubic term: the linear root) with its top 1 at u = 0.5.
    struct Case { float in, out; Vector2f range; };
    // The derivative 18u² − 18u + 3 is zero at u = 0.211 and 0.789, where the cubic is about
    // +0.289 and −0.289. Both keys are 0, so a scan of the keys alone would miss these extremes.
    const float e = std::sqrt(3.0F) / 6.0F;
    for (const Case c : {Case{3.0F, 3.0F, Vector2f(-e, e)}, Case{4.0F, -4.0F, Vector2f(0.0F, 1.0F)}})
    {
        MinMaxCurve curve(2.0F);
        SetKeys(curve.GetMaxCurve(), {Key(0.0F, 0.0F, c.in, c.in), Key(1.0F, 0.0F, c.out, c.out)});
        curve.SetState(kMMCCurve);
        const Vector2f r = curve.FindMinMax();
        // The scalar 2 applies to the whole range, giving about -0.577 to 0.577 for the first case
        // and 0 to 2 for the second.
        EXPECT_NEAR(2.0F * c.range.x, r.x, 1e-5F) << c.in;
        EXPECT_NEAR(2.0F * c.range.y, r.y, 1e-5F) << c.in;
    }
}

TEST(ParticleCurve, FindMinMaxWidensByTheMinCurveInTheRandomModes)
{
    MinMaxCurve curve(1.0F);
    // Flat at -3, well below the max curve's 1, so the lower end of the range tells whether the
    // min curve was scanned.
    SetKeys(curve.GetMinCurve(), {Key(0.0F, -3.0F, 0.0F, 0.0F), Key(1.0F, -3.0F, 0.0F, 0.0F)});
    EXPECT_EQ(Vector2f(1.0F, 1.0F), curve.FindMinMax()) << "mode 0 scans the max curve only";
    curve.SetState(kMMCTwoConstants);
    EXPECT_EQ(Vector2f(-3.0F, 1.0F), curve.FindMinMax());
}

TEST(ParticleCurve, IntegralRangesAgreeWithAndWithoutFastForms)
{
    // A constant 2 integrates to 2t over 0 to 1 and double-integrates to t².
    MinMaxCurve fast(2.0F), slow(2.0F);
    // Both curves have the value 2 everywhere and differ only in key count, which sends one
    // through the fast forms and the other through the many-segment path. The two assertions below
    // make sure that both paths are really covered.
    fast.SetState(kMMCCurve);
    SetEvenKeys(slow.GetMaxCurve(), 5, 0.0F, 1.0F);
    slow.SetState(kMMCCurve);
    ASSERT_TRUE(fast.IsOptimized());
    ASSERT_FALSE(slow.IsOptimized());
    // The many-segment form runs its last segment on to 1.01: its range ends there.
    struct Case { const MinMaxCurve* curve; float tolerance; };
    // Ending at 1.01 gives 2 * 1.01 = 2.02 for the single integral and 1.01 * 1.01 = 1.0201 for
    // the double one. Both fit a tolerance of 0.05 but not the tighter one used for the fast
    // forms.
    for (const Case c : {Case{&fast, 1e-4F}, Case{&slow, 0.05F}})
    {
        const Vector2f once = c.curve->FindMinMaxIntegrated();
        EXPECT_NEAR(0.0F, once.x, 1e-5F);
        EXPECT_NEAR(2.0F, once.y, c.tolerance);
        const Vector2f twice = c.curve->FindMinMaxDoubleIntegrated();
        EXPECT_NEAR(0.0F, twice.x, 1e-5F);
        EXPECT_NEAR(1.0F, twice.y, c.tolerance);
    }
    EXPECT_NEAR(2.0F, Evaluate(fast, 0.5F, 0.0F), 1e-6F) << "the query integrates a copy: the curve is left unchanged";
}

TEST(ParticleCurve, ProceduralSupportCountsSegments)
{
    MinMaxAnimationCurves curves;
    SetEvenKeys(curves.max, 9, 0.0F, 1.0F);
    EXPECT_TRUE(CurvesSupportProcedural(curves, kMMCCurve)) << "nine keys at 0 ... 1: eight segments";
    SetEvenKeys(curves.max, 9, 0.1F, 1.0F);
    EXPECT_FALSE(CurvesSupportProcedural(curves, kMMCCurve)) << "a first key after 0 needs a ninth segment";
    // Max goes back to a single segment, so that from here on only the min curve can exceed the
    // limit of eight.
    SetEvenKeys(curves.max, 2, 0.0F, 1.0F);
    SetEvenKeys(curves.min, 9, 0.1F, 1.0F);
    EXPECT_TRUE(CurvesSupportProcedural(curves, kMMCCurve)) << "mode 1 never reads the min curve";
    EXPECT_FALSE(CurvesSupportProcedural(curves, kMMCTwoCurves));
    EXPECT_FALSE(CurvesSupportProcedural(curves, kMMCTwoConstants));
    curves.max.Assign(nullptr, nullptr);
    EXPECT_TRUE(CurvesSupportProcedural(curves, kMMCScalar)) << "a curve without keys is valid";
}

TEST(ParticleCurve, InverseLerpMapsTheRangeToZeroOne)
{
    // The result holds the scale in x and the offset in y: 1 / (6 - 2) = 0.25 and -2 * 0.25 =
    // -0.5. These values are exact in binary, so plain equality is enough.
    const Vector2f so = CalculateInverseLerpOffsetScale(Vector2f(2.0F, 6.0F));
    EXPECT_EQ(Vector2f(0.25F, -0.5F), so);
    EXPECT_EQ(0.0F, 2.0F * so.x + so.y);
    EXPECT_EQ(1.0F, 6.0F * so.x + so.y);
}

TEST(ParticleCurve, AReadRebuildsTheFastForms)
{
    MinMaxCurve stored(3.0F);
    SetKeys(stored.GetMaxCurve(), {Key(0.0F, 0.0F, 1.0F, 1.0F), Key(1.0F, 1.0F, 1.0F, 1.0F)});
    // Setting the field directly skips the rebuild that SetState does, so the stored curve has no
    // fast forms for its new keys. The value 3 * 0.5 = 1.5 checked below must therefore come from
    // a rebuild during the read.
    stored.minMaxState = kMMCCurve;
    MinMaxCurve read;
    SafeReadAsVersion(stored, read, 0);
    EXPECT_TRUE(read.IsOptimized());
    EXPECT_EQ(kMMCCurve, read.GetState());
    EXPECT_NEAR(1.5F, read.GetPolyMax().Evaluate(0.5F), 1e-6F) << "the scalar is folded into the fast form";
}

TEST(ParticleCurveGradient, LerpRoundsDownBothWays)
{
    // The factor f runs from 0 to 256, not 255, so that its top value reaches b exactly: 10 + 10 *
    // 256 / 256 = 20, while 255 would round down to 19. That is why it is wider than a byte.
    struct Case { uint8_t a, b; unsigned f; uint8_t expected; };
    const Case cases[] = {
        {0, 255, 128, 127},   // 127.5 down
        {255, 0, 128, 127},   // 255 − 127.5 = 127.5 down as well
        {200, 100, 1, 199},   // −0.39 rounds to −1
        {100, 200, 1, 100},   // +0.39 rounds to 0
        {10, 20, 256, 20},
        {10, 20, 0, 10},
    };
    for (const Case& c : cases)
    {
        const ColorRGBA32 out = Lerp(ColorRGBA32(c.a, c.a, c.a, c.a), ColorRGBA32(c.b, c.b, c.b, c.b), c.f);
        EXPECT_EQ(c.expected, out.r) << int(c.a) << " " << int(c.b) << " " << c.f;
        EXPECT_EQ(c.expected, out.a);
    }
}

TEST(ParticleCurveGradient, EvaluatesEachMode)
{
    MinMaxGradient g;
    g.minColor = ColorRGBA32(0, 0, 0, 0);
    g.maxColor = ColorRGBA32(255, 255, 255, 255);
    // Each gradient has one colour throughout, so the result depends on the mode and the random
    // byte but not on the time 0.5. Red marks the max gradient and blue the min one.
    const GradientNEW::ColorKey red[2] = {GradientNEW::ColorKey(ColorRGBAf(1, 0, 0, 1), 0.0F), GradientNEW::ColorKey(ColorRGBAf(1, 0, 0, 1), 1.0F)};
    const GradientNEW::ColorKey blue[2] = {GradientNEW::ColorKey(ColorRGBAf(0, 0, 1, 1), 0.0F), GradientNEW::ColorKey(ColorRGBAf(0, 0, 1, 1), 1.0F)};
    g.maxGradient.SetColorKeys(red, 2);
    g.minGradient.SetColorKeys(blue, 2);
    struct Case { int mode; unsigned byte; ColorRGBA32 expected; };
    // The byte 77 goes with modes that must ignore it. In the random modes 0 selects the min side
    // and 256 the max side, and 128 between 0 and 255 gives 127 because the mix rounds down.
    const Case cases[] = {
        {kMMGColor, 77, ColorRGBA32(255, 255, 255, 255)},
        {kMMGGradient, 77, ColorRGBA32(255, 0, 0, 255)},
        {kMMGRandomBetweenTwoColors, 128, ColorRGBA32(127, 127, 127, 127)},
        {kMMGRandomBetweenTwoGradients, 0, ColorRGBA32(0, 0, 255, 255)},
        {kMMGRandomBetweenTwoGradients, 256, ColorRGBA32(255, 0, 0, 255)},
        {9, 77, ColorRGBA32(255, 255, 255, 255)},  // unknown: the max colour
    };
    for (const Case& c : cases)
    {
        g.minMaxState = int16_t(c.mode);
        EXPECT_EQ(c.expected, Evaluate(g, 0.5F, c.byte)) << c.mode << " " << c.byte;
    }
}

TEST(ParticleCurveGradient, OptimisedFactorsAndTheMinGradientOnlyInMode3)
{
    MinMaxGradient g;
    // The second alpha key lies one step of the 16-bit time scale after the first. This gives the
    // shortest possible span, and with it the largest reciprocal.
    const GradientNEW::AlphaKey alpha[2] = {GradientNEW::AlphaKey(1.0F, 0.0F), GradientNEW::AlphaKey(0.5F, 1.0F / 65535.0F)};
    g.maxGradient.SetAlphaKeys(alpha, 2);
    ASSERT_EQ(1, g.maxGradient.GetAlphaTime(1));
    OptimizedMinMaxGradient out;
    // Cleared first, so that a min count still at 0 after the call proves that this half was not
    // written.
    std::memset(&out, 0, sizeof(out));
    EXPECT_TRUE(g.InitializeOptimized(out));
    ASSERT_EQ(3u, out.max.count) << "times 0, 1 and 65535";
    // Entry i belongs to the span that ends at time i. The expected values equal 2^24 / span
    // rounded down, plus 1: for 65534 the quotient is about 256.008, which gives 257.
    EXPECT_EQ(0x1000001u, out.max.reciprocals[1]) << "span 1";
    EXPECT_EQ(257u, out.max.reciprocals[2]) << "span 65534";
    EXPECT_EQ(0u, out.min.count) << "the min gradient is left alone outside mode 3";
    g.minMaxState = kMMGRandomBetweenTwoGradients;
    EXPECT_TRUE(g.InitializeOptimized(out));
    ASSERT_EQ(2u, out.min.count);
    EXPECT_EQ(257u, out.min.reciprocals[1]) << "span 65535";
}

TEST(ParticleCurveGradient, TheFirstFormReadsWordColoursAndIsRewrittenAsFloats)
{
    MinMaxGradientV1 v1;
    MinMaxGradient read;
    SafeReadAsVersion(v1, read, 1);
    EXPECT_EQ(v1.minColor, read.minColor);
    EXPECT_EQ(v1.maxColor, read.maxColor);
    EXPECT_EQ(kMMGRandomBetweenTwoColors, read.minMaxState);

    // Writes both objects out to compare their stored sizes. The rest of the layout takes the same
    // room, so the whole difference is 2 * 12 = 24 bytes.
    WrittenForm old(v1), rewritten(read);
    EXPECT_EQ(2, rewritten.tree.GetNode(0).m_Version);
    EXPECT_EQ(old.bytes.size() + 2 * (16 - 4), rewritten.bytes.size()) << "two colours of four floats instead of one word";
    MinMaxGradient again;
    // Reads the current form back, so each colour has gone from bytes to floats and back to bytes
    // and must still match the original word.
    SafeReadAsVersion(read, again, 0);
    EXPECT_EQ(v1.minColor, again.minColor) << "bytes survive the float form exactly";
    EXPECT_EQ(v1.maxColor, again.maxColor);
}
