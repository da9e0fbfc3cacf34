// Curves: evaluation against the Hermite definition (the cached cubic must
// agree with the uncached path over random curves and every wrap mode), the
// stepped-segment rule, key insertion and removal, segment lookup with and
// without hints, and the wrap-code conversions.
#include "Runtime/Math/AnimationCurve.h"
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace
{
const float kInf = std::numeric_limits<float>::infinity();
// kWrapModeClampForever is left out because it is stored as the same internal code as
// kWrapModeClamp.
const int kExternalWrapModes[] = { kWrapModeClamp, kWrapModeLoop, kWrapModePingPong, kWrapModeDefault };

// The modes are external values, converted by the setters. Keys may be listed in any order, since
// AddKey sorts them, but a repeated time would be dropped silently because its result is not
// checked.
AnimationCurve MakeCurve(std::initializer_list<KeyframeTpl<float> > keys, int pre = kWrapModeClamp, int post = kWrapModeClamp)
{
    AnimationCurve curve;
    for (const KeyframeTpl<float>& k : keys)
        curve.AddKey(k);
    curve.SetPreInfinity(pre);
    curve.SetPostInfinity(post);
    return curve;
}

AnimationCurve RandomCurve(std::mt19937& rng, bool allowStepped)
{
    std::uniform_int_distribution<int> keyCount(2, 9);
    // A gap of at least 0.05 keeps the times strictly increasing, so each key is appended and
    // AddKey has to return i.
    std::uniform_real_distribution<float> gap(0.05F, 1.5F);
    std::uniform_real_distribution<float> value(-10.0F, 10.0F);
    std::uniform_real_distribution<float> slope(-5.0F, 5.0F);
    std::uniform_int_distribution<int> percent(0, 99);
    AnimationCurve curve;
    float t = value(rng) * 0.3F;
    const int n = keyCount(rng);
    for (int i = 0; i < n; i++)
    {
        KeyframeTpl<float> k(t, value(rng), slope(rng), slope(rng));
        // The two sides step independently, so a segment can be stepped by its left key, its right
        // key or both.
        if (allowStepped && percent(rng) < 15)
            k.outSlope = kInf;
        if (allowStepped && percent(rng) < 10)
            k.inSlope = kInf;
        EXPECT_EQ(i, curve.AddKey(k));
        t += gap(rng);
    }
    return curve;
}
}

TEST(AnimationCurve, CachedEvaluationEqualsUncachedForRandomCurvesInEveryWrapMode)
{
    // The fixed seed repeats the same curves on each run, so a failing curve number can be
    // reproduced.
    std::mt19937 rng(20261215);
    for (int c = 0; c < 300; c++)
    {
        AnimationCurve curve = RandomCurve(rng, c % 3 == 0);
        // c % 4 and c / 4 run through all 16 mode pairs in 16 curves. Stepped slopes are allowed
        // on every third curve, and 3 and 16 share no factor, so within 48 curves each pair meets
        // both kinds. Curve 6, for example, allows steps, with ping-pong before and loop after.
        const int pre = kExternalWrapModes[c % 4];
        const int post = kExternalWrapModes[(c / 4) % 4];
        curve.SetPreInfinity(pre);
        curve.SetPostInfinity(post);
        const std::pair<float, float> range = curve.GetRange();
        const float length = range.second - range.first;
        std::uniform_real_distribution<float> anywhere(range.first - 3.0F * length, range.second + 3.0F * length);

        // Monotone sweeps (the cache's common case), then random jumps.
        std::vector<float> times;
        // Runs from two lengths before the first key to two lengths past the last. A step is 5 /
        // 400 = 1/80 of the keyed length, so neighbouring times often share a segment and hit the
        // cache.
        for (int i = 0; i <= 400; i++)
            times.push_back(range.first - 2.0F * length + i * (5.0F * length / 400.0F));
        // Jumps land far from the cached segment, so the index hint often fails and the lookup
        // falls back to the binary search.
        for (int i = 0; i < 400; i++)
            times.push_back(anywhere(rng));
        for (float t : times)
        {
            const float cached = curve.Evaluate(t);
            const float uncached = curve.EvaluateWithoutCache(t);
            // On the seam of a cycle (the last key's time included, which
            // the cached path already wraps to the start) a wrapped time may
            // land on either end, and a curve whose ends differ jumps there.
            const float w = Repeat(t, range.first, range.second);
            if ((t <= range.first || t >= range.second) && std::min(w - range.first, range.second - w) < 0.0001F * length)
                continue;
            // The cached cubic measures from the wrapped segment's absolute
            // start, so far cycles lose a little of t's precision.
            const float tolerance = 0.0005F * (1.0F + std::fabs(t));
            // The assertion ends the test at the first mismatch, so the message carries what is
            // needed to rebuild the case.
            ASSERT_NEAR(uncached, cached, tolerance) << "curve " << c << " t " << t << " pre " << pre << " post " << post;
        }
        for (float t : times)
        {
            // EvaluateClamp ignores the wrap modes, so the two paths are comparable between the
            // first and last key alone; both end times are included.
            if (t < range.first || t > range.second)
                continue;
            ASSERT_NEAR(curve.EvaluateWithoutCache(t), curve.EvaluateClamp(t), 0.0005F) << "curve " << c << " t " << t;
        }
    }
}

namespace
{
// Vector and quaternion curves share the float curve's evaluation but step by
// their own rules (per component, or all four components at once).
template<class T>
void CheckCachedAgainstUncached(std::mt19937& rng, int curveCount)
{
    std::uniform_real_distribution<float> gap(0.05F, 1.0F), value(-3.0F, 3.0F);
    std::uniform_int_distribution<int> keyCount(2, 6), percent(0, 99);
    for (int c = 0; c < curveCount; c++)
    {
        AnimationCurveTpl<T> curve;
        float t = 0.0F;
        for (int i = 0, n = keyCount(rng); i < n; i++)
        {
            KeyframeTpl<T> k;
            k.time = t;
            for (int j = 0; j < TToArray::CoordinateCount<T>(); j++)
            {
                // Quaternion components are plain random numbers, not unit length. That is enough
                // here because both paths interpolate component by component and do not normalise.
                TToArray::Index(k.value, j) = value(rng);
                TToArray::Index(k.inSlope, j) = value(rng);
                // With 10 percent per component, about 27 percent of vector keys (1 - 0.9³) and 34
                // percent of quaternion keys (1 - 0.9⁴) get at least one stepped out slope.
                // Vectors then mix stepped and smooth components in one segment, while a
                // quaternion segment steps entirely.
                TToArray::Index(k.outSlope, j) = percent(rng) < 10 ? kInf : value(rng);
            }
            curve.AddKey(k);
            t += gap(rng);
        }
        // Times from the last key on are not compared, so the mode set here must make no
        // difference to the results; before the first key the default clamp applies.
        curve.SetPostInfinity(c % 2 == 0 ? kWrapModeLoop : kWrapModeClamp);
        const std::pair<float, float> range = curve.GetRange();
        for (int i = 0; i <= 300; i++)
        {
            // Starts one unit before the first key to cover the clamped side, and would reach the
            // last key at i = 300, where the break below ends the loop.
            const float at = range.first - 1.0F + i * ((range.second - range.first) + 1.0F) / 300.0F;
            if (at >= range.second)
                break;  // past the end the loop seam is the float test's business
            const T cached = curve.Evaluate(at);
            const T uncached = curve.EvaluateWithoutCache(at);
            for (int j = 0; j < TToArray::CoordinateCount<T>(); j++)
                ASSERT_NEAR(TToArray::Index(uncached, j), TToArray::Index(cached, j), 0.001F) << "curve " << c << " t " << at << " component " << j;
        }
    }
}
}

TEST(AnimationCurve, VectorAndQuaternionCachesAgreeWithTheUncachedPath)
{
    // The generator is passed by reference, so the quaternion curves continue the vector run's
    // sequence. Changing the vector count changes the quaternion curves too.
    std::mt19937 rng(31);
    CheckCachedAgainstUncached<Vector3f>(rng, 100);
    CheckCachedAgainstUncached<Quaternionf>(rng, 100);
}

TEST(AnimationCurve, UncachedEvaluationIsTheHermiteSegment)
{
    // Keys (0, 1, slope 2) and (2, 5, slope -1): s = 0.25 at t = 0.5.
    AnimationCurve curve = MakeCurve({ KeyframeTpl<float>(0.0F, 1.0F, 0.0F, 2.0F), KeyframeTpl<float>(2.0F, 5.0F, -1.0F, 0.0F) });
    const float s = 0.25F;
    // Slopes are per unit of time, so both are multiplied by the segment length 2 before entering
    // the unit-interval formula. The result is 0.84375 + 0.5625 + 0.09375 + 0.78125 = 2.28125.
    const float expected = HermiteInterpolate(s, 1.0F, 2.0F * 2.0F, 2.0F * -1.0F, 5.0F);
    EXPECT_FLOAT_EQ(expected, curve.EvaluateWithoutCache(0.5F));
    // The cached path evaluates expanded coefficients, which round differently from the Hermite
    // weights, hence a tolerance.
    EXPECT_NEAR(expected, curve.Evaluate(0.5F), 1e-5F);
    // At s = 0 and s = 1 both tangent weights vanish, so the large slopes 7 and 9 must leave no
    // trace in the end values.
    EXPECT_FLOAT_EQ(1.0F, HermiteInterpolate(0.0F, 1.0F, 7.0F, 9.0F, 5.0F));
    EXPECT_FLOAT_EQ(5.0F, HermiteInterpolate(1.0F, 1.0F, 7.0F, 9.0F, 5.0F));
}

TEST(AnimationCurve, WrapModesOutsideTheKeyedRange)
{
    // Flat slopes make the segment 3s² - 2s³: 0.5 at the middle but 0.15625 at s = 0.25, so a time
    // wrapped to the wrong place shows up in the value.
    const KeyframeTpl<float> k0(0.0F, 0.0F), k1(1.0F, 1.0F);
    AnimationCurve clamp = MakeCurve({ k0, k1 });
    // Exact comparison holds because the clamped cache has zero in its upper terms and returns the
    // key's value itself.
    EXPECT_EQ(0.0F, clamp.Evaluate(-5.0F));
    EXPECT_EQ(1.0F, clamp.Evaluate(5.0F));
    EXPECT_FLOAT_EQ(0.5F, clamp.Evaluate(0.5F));
    EXPECT_EQ(0.0F, clamp.EvaluateClamp(-5.0F));
    EXPECT_EQ(1.0F, clamp.EvaluateClamp(5.0F));

    AnimationCurve repeat = MakeCurve({ k0, k1 }, kWrapModeClamp, kWrapModeLoop);
    // 1.25 wraps to 0.25, one cycle back; the next check goes seven cycles out, where subtracting
    // the larger absolute start costs some precision, so its tolerance is wider.
    EXPECT_NEAR(repeat.EvaluateWithoutCache(0.25F), repeat.Evaluate(1.25F), 1e-6F);
    EXPECT_NEAR(repeat.Evaluate(0.25F), repeat.Evaluate(7.25F), 1e-5F);

    AnimationCurve pingPong = MakeCurve({ k0, k1 }, kWrapModeClamp, kWrapModePingPong);
    // 1.25 is 0.25 past the end and folds back to 0.75.
    EXPECT_NEAR(pingPong.Evaluate(0.75F), pingPong.Evaluate(1.25F), 1e-6F);

    // External 0 is the default code, which repeats before the first key.
    AnimationCurve byDefault = MakeCurve({ k0, k1 }, kWrapModeDefault, kWrapModeClamp);
    EXPECT_EQ(kInternalDefault, byDefault.GetPreInfinityInternal());
    EXPECT_EQ(kWrapModeDefault, byDefault.GetPreInfinity());
    // -0.75 lies one cycle before 0.25. Evaluate sends the default code through the uncached path,
    // which repeats.
    EXPECT_NEAR(byDefault.Evaluate(0.25F), byDefault.Evaluate(-0.75F), 1e-6F);
}

TEST(AnimationCurve, WrapCodeTable)
{
    // back is what the getter returns after storing external. It differs from external for clamp
    // and for the unknown values 3 and -1, which all read back as kWrapModeClampForever.
    struct Row { int external; int internal; int back; };
    const Row rows[] = {
        { kWrapModeDefault, kInternalDefault, kWrapModeDefault },
        { kWrapModeClamp, kInternalClamp, kWrapModeClampForever },
        { kWrapModeLoop, kInternalRepeat, kWrapModeLoop },
        { kWrapModePingPong, kInternalPingPong, kWrapModePingPong },
        { kWrapModeClampForever, kInternalClamp, kWrapModeClampForever },
        { 3, kInternalClamp, kWrapModeClampForever },
        { -1, kInternalClamp, kWrapModeClampForever },
    };
    for (const Row& row : rows)
    {
        AnimationCurve curve;
        curve.SetPostInfinity(row.external);
        curve.SetPreInfinity(row.external);
        EXPECT_EQ(row.internal, curve.GetPostInfinityInternal()) << row.external;
        EXPECT_EQ(row.internal, curve.GetPreInfinityInternal()) << row.external;
        EXPECT_EQ(row.back, curve.GetPostInfinity()) << row.external;
        EXPECT_EQ(row.back, curve.GetPreInfinity()) << row.external;
    }
    AnimationCurve fresh;
    EXPECT_EQ(kInternalClamp, fresh.GetPreInfinityInternal());
    EXPECT_EQ(kInternalClamp, fresh.GetPostInfinityInternal());
    // Written as a number rather than through math::kRotationOrderDefault, so a change of that
    // constant fails here.
    EXPECT_EQ(4, fresh.GetRotationOrder());
}

TEST(AnimationCurve, OneKeyGivesItsValueEverywhere)
{
    for (int mode : kExternalWrapModes)
    {
        // The slopes 3 and -3 would tilt the result if a lone key were extrapolated; the times
        // below lie before, on and after the key.
        AnimationCurve curve = MakeCurve({ KeyframeTpl<float>(2.0F, 7.5F, 3.0F, -3.0F) }, mode, mode);
        for (float t : { -100.0F, 0.0F, 2.0F, 2.5F, 1000.0F })
        {
            EXPECT_EQ(7.5F, curve.Evaluate(t));
            EXPECT_EQ(7.5F, curve.EvaluateClamp(t));
            EXPECT_EQ(7.5F, curve.EvaluateWithoutCache(t));
        }
    }
}

TEST(AnimationCurve, EmptyCurveIsInvalidAndEvaluatesToZero)
{
    AnimationCurve curve;
    EXPECT_FALSE(curve.IsValid());
    EXPECT_EQ(kInf, curve.GetRange().first);
    EXPECT_EQ(-kInf, curve.GetRange().second);
    // A new cache starts at time +infinity, so this call misses it and reaches the validity test,
    // which returns zero.
    EXPECT_EQ(0.0F, curve.Evaluate(0.5F));
    EXPECT_EQ(0.0F, curve.EvaluateWithoutCache(0.5F));
    EXPECT_EQ(-1, curve.FindIndex(0.0F));

    AnimationCurveQuat quat;
    // The zero quaternion has w = 0 as well, so callers do not get an identity rotation from an
    // empty curve.
    const Quaternionf q = quat.Evaluate(1.0F);
    EXPECT_EQ(0.0F, q.x);
    EXPECT_EQ(0.0F, q.w);
}

TEST(AnimationCurve, SteppedSegmentsHoldTheLeftValue)
{
    // +infinity on the left key's out side or the right key's in side steps;
    // -infinity does not.
    AnimationCurve outStep = MakeCurve({ KeyframeTpl<float>(0.0F, 2.0F, 0.0F, kInf), KeyframeTpl<float>(1.0F, 8.0F) });
    AnimationCurve inStep = MakeCurve({ KeyframeTpl<float>(0.0F, 2.0F), KeyframeTpl<float>(1.0F, 8.0F, kInf, 0.0F) });
    for (AnimationCurve* curve : { &outStep, &inStep })
    {
        // 0.999 would be close to 8 on a smooth segment, so holding 2 there shows that the step
        // lasts up to the right key.
        for (float t : { 0.0F, 0.3F, 0.999F })
        {
            EXPECT_EQ(2.0F, curve->Evaluate(t)) << t;
            EXPECT_EQ(2.0F, curve->EvaluateWithoutCache(t)) << t;
            EXPECT_EQ(2.0F, curve->EvaluateClamp(t)) << t;
        }
        // The hold ends at the right key's own time, where the clamp after the last key gives its
        // value.
        EXPECT_EQ(8.0F, curve->Evaluate(1.0F));
    }

    // Vectors step per component.
    KeyframeTpl<Vector3f> a(0.0F, Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(kInf, 0, 0));
    KeyframeTpl<Vector3f> b(1.0F, Vector3f(4, 4, 4));
    AnimationCurveVec3 vec;
    vec.AddKey(a);
    vec.AddKey(b);
    // x steps and holds 0, while y and z run from 0 to 4 with flat slopes and pass 2 halfway.
    const Vector3f v = vec.Evaluate(0.5F);
    EXPECT_EQ(0.0F, v.x);
    EXPECT_FLOAT_EQ(2.0F, v.y);
    EXPECT_FLOAT_EQ(2.0F, v.z);
    EXPECT_EQ(v, vec.EvaluateWithoutCache(0.5F));

    // Quaternions step as a whole when any of the eight slope components is +infinity.
    KeyframeTpl<Quaternionf> qa(0.0F, Quaternionf(0, 0, 0, 1), Quaternionf(0, 0, 0, 0), Quaternionf(0, 0, 0, 0));
    // One infinite component, z of the right key's in slope, is enough to hold all four components
    // at the left value.
    KeyframeTpl<Quaternionf> qb(1.0F, Quaternionf(0, 1, 0, 0), Quaternionf(0, 0, kInf, 0), Quaternionf(0, 0, 0, 0));
    AnimationCurveQuat quat;
    quat.AddKey(qa);
    quat.AddKey(qb);
    EXPECT_EQ(Quaternionf(0, 0, 0, 1), quat.Evaluate(0.5F));
    EXPECT_EQ(Quaternionf(0, 0, 0, 1), quat.EvaluateWithoutCache(0.5F));
}

TEST(AnimationCurve, AddKeyKeepsTimesSortedAndRefusesDuplicates)
{
    AnimationCurve curve;
    EXPECT_EQ(0, curve.AddKey(KeyframeTpl<float>(1.0F, 1.0F)));
    // The returned index is the slot at the time of insertion: time 0 goes in front and pushes the
    // first key to 1, 3 is appended at 2, then 2 takes slot 2 and pushes 3 to slot 3.
    EXPECT_EQ(0, curve.AddKey(KeyframeTpl<float>(0.0F, 0.0F)));
    EXPECT_EQ(2, curve.AddKey(KeyframeTpl<float>(3.0F, 3.0F)));
    EXPECT_EQ(2, curve.AddKey(KeyframeTpl<float>(2.0F, 2.0F)));
    EXPECT_EQ(-1, curve.AddKey(KeyframeTpl<float>(2.0F, 99.0F)));
    ASSERT_EQ(4, curve.GetKeyCount());
    for (int i = 0; i < 4; i++)
    {
        // Time and value both equal the index, so the refused key's 99 would show if it had
        // overwritten the existing one.
        EXPECT_EQ(float(i), curve.GetKey(i).time);
        EXPECT_EQ(float(i), curve.GetKey(i).value);
    }

    // Adding invalidates the cache: the new key shows at once.
    EXPECT_FLOAT_EQ(1.5F, curve.Evaluate(1.5F));
    curve.AddKey(KeyframeTpl<float>(1.5F, 40.0F));
    EXPECT_EQ(40.0F, curve.Evaluate(1.5F));

    // The keys are now at 0, 1, 1.5, 2 and 3. The range is half-open, so slots 1 and 2 (times 1
    // and 1.5) go and 0, 2 and 3 remain.
    curve.RemoveKeys(curve.begin() + 1, curve.begin() + 3);
    ASSERT_EQ(3, curve.GetKeyCount());
    EXPECT_EQ(0.0F, curve.GetKey(0).time);
    EXPECT_EQ(2.0F, curve.GetKey(1).time);
}

TEST(AnimationCurve, StripInvalidKeysChecksTimesAndValuesNotSlopes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    AnimationCurve curve;
    const KeyframeTpl<float> keys[] = {
        KeyframeTpl<float>(0.0F, 1.0F),
        KeyframeTpl<float>(1.0F, nan),
        KeyframeTpl<float>(2.0F, 2.0F, kInf, -kInf),
        KeyframeTpl<float>(kInf, 3.0F),
    };
    // Assign strips as part of taking the keys: the NaN value and the infinite time are dropped,
    // while the key at 2 stays because infinite slopes are legal stepping markers.
    curve.Assign(keys, keys + 4);
    ASSERT_EQ(2, curve.GetKeyCount());
    EXPECT_EQ(0.0F, curve.GetKey(0).time);
    EXPECT_EQ(2.0F, curve.GetKey(1).time);

    KeyframeTpl<Vector3f> bad(0.0F, Vector3f(0, kInf, 0));
    KeyframeTpl<Vector3f> good(1.0F, Vector3f(1, 1, 1));
    AnimationCurveVec3 vec;
    // AddKey does not check for finite values, so the bad key gets in and the explicit strip below
    // has to remove it for its single infinite component.
    vec.AddKey(bad);
    vec.AddKey(good);
    vec.StripInvalidKeys();
    ASSERT_EQ(1, vec.GetKeyCount());
    EXPECT_EQ(1.0F, vec.GetKey(0).time);
}

TEST(AnimationCurve, FindIndexIsMinusOneAtOrOutsideTheEnds)
{
    AnimationCurve curve = MakeCurve({ KeyframeTpl<float>(0, 0), KeyframeTpl<float>(1, 0), KeyframeTpl<float>(2, 0),
                                       KeyframeTpl<float>(3, 0), KeyframeTpl<float>(4, 0), KeyframeTpl<float>(5, 0) });
    EXPECT_EQ(-1, curve.FindIndex(0.0F));
    EXPECT_EQ(-1, curve.FindIndex(5.0F));
    EXPECT_EQ(-1, curve.FindIndex(-1.0F));
    EXPECT_EQ(0, curve.FindIndex(0.5F));
    EXPECT_EQ(0, curve.FindIndex(1.0F));  // the lower bound of an exact key time is that key, minus one
    // The lower bound of 3.5 is key 4, and the segment starts one before it.
    EXPECT_EQ(3, curve.FindIndex(3.5F));

    // With a hint the answer is the segment containing t, whichever the hint.
    AnimationCurve::Cache hint;
    for (int h = 0; h < 6; h++)
    {
        hint.index = h;
        // Key times equal their indices, so int(t) is the expected segment. Quarters and halves
        // are exact in binary, so the steps do not drift and no t falls on a key. Hints 0 to 2
        // take the forward scan, 3 to 5 the backward one, and far times fall through to the
        // search.
        for (float t = 0.25F; t < 5.0F; t += 0.5F)
            EXPECT_EQ(int(t), curve.FindIndex(hint, t)) << "hint " << h << " t " << t;
    }
}

TEST(AnimationCurve, FindIndexForSamplingAgreesWithTheSearchWhateverTheHint)
{
    std::mt19937 rng(7);
    for (int c = 0; c < 50; c++)
    {
        AnimationCurve curve = RandomCurve(rng, false);
        const std::pair<float, float> range = curve.GetRange();
        // Starts at the first key, as the lookup requires, and runs 0.5 past the last so that the
        // case with both indices on the last key is covered.
        std::uniform_real_distribution<float> inside(range.first, range.second + 0.5F);
        for (int i = 0; i < 200; i++)
        {
            const float t = inside(rng);
            AnimationCurve::Cache noHint;
            // -1 skips the hint, so the plain binary search supplies the reference. The three
            // assertions below check that reference itself before the hinted results are compared
            // with it.
            noHint.index = -1;
            int lhs0, rhs0;
            curve.FindIndexForSampling(noHint, t, lhs0, rhs0);
            ASSERT_LE(curve.GetKey(lhs0).time, t);
            ASSERT_TRUE(lhs0 == curve.GetKeyCount() - 1 || curve.GetKey(lhs0 + 1).time > t);
            ASSERT_EQ(std::min(lhs0 + 1, curve.GetKeyCount() - 1), rhs0);
            AnimationCurve::Cache hint;
            // Goes two past the last valid index, as a hint left from a longer key list would;
            // those must be ignored rather than used to index the keys.
            for (int h = 0; h < curve.GetKeyCount() + 2; h++)
            {
                hint.index = h;
                int lhs, rhs;
                curve.FindIndexForSampling(hint, t, lhs, rhs);
                ASSERT_EQ(lhs0, lhs) << "hint " << h;
                ASSERT_EQ(rhs0, rhs) << "hint " << h;
            }
        }
    }
}

TEST(AnimationCurve, CopiesCompareEqualAndCachesStayPrivate)
{
    AnimationCurve a = MakeCurve({ KeyframeTpl<float>(0, 1), KeyframeTpl<float>(1, 3) }, kWrapModeLoop, kWrapModePingPong);
    // Fills the cache first, so the copies below are made from a curve with a live segment.
    a.Evaluate(0.5F);
    AnimationCurve b(a);
    EXPECT_TRUE(a == b);
    AnimationCurve c;
    c = a;
    EXPECT_TRUE(c == a);
    // GetKey hands out a reference the curve cannot watch, so the caller invalidates. A slope
    // change alone is enough to make the curves unequal.
    c.GetKey(1).inSlope = 1.0F;
    c.InvalidateCache();
    EXPECT_FALSE(c == a);
    AnimationCurve d = a;
    // The rotation order takes part in equality although evaluation does not read it.
    d.SetRotationOrder(2);
    EXPECT_FALSE(d == a);
    // The caches differ after different evaluations; equality ignores them.
    b.Evaluate(-3.0F);
    EXPECT_TRUE(a == b);
}

TEST(AnimationCurve, InvalidateCacheMakesTheNextEvaluationMiss)
{
    AnimationCurve curve = MakeCurve({ KeyframeTpl<float>(0, 0), KeyframeTpl<float>(1, 1) });
    curve.Evaluate(0.5F);
    // The cache holds the segment's own key times, since inside the keyed range the offset is
    // zero.
    EXPECT_EQ(0.0F, curve.cache.time);
    EXPECT_EQ(1.0F, curve.cache.timeEnd);
    // A direct key write followed by InvalidateCache is seen at once.
    curve.GetKey(0).value = 10.0F;
    curve.InvalidateCache();
    // timeEnd is not checked because invalidation leaves it; the infinite start alone forces the
    // miss.
    EXPECT_EQ(kInf, curve.cache.time);
    EXPECT_EQ(0, curve.cache.index);
    // Halfway between 10 and 1 with flat slopes is 5.5; the stale cubic would still give 0.5.
    EXPECT_FLOAT_EQ(5.5F, curve.Evaluate(0.5F));
}
