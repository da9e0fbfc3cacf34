// Curve editing: shape-preserving key insertion (a property test over random
// curves), clipping, smooth and looping tangents, moving keys, quaternion
// sign continuity, Euler and component conversions, and time/value scaling.
#include "Runtime/Math/AnimationCurveUtility.h"
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace
{
// An infinite slope marks a stepped segment: the value of the left key holds until the next key.
const float kInfinity = std::numeric_limits<float>::infinity();

// Adds the keys one at a time and drops what AddKey returns, so a refused key would show only in
// the key counts checked later.
AnimationCurve Curve(std::initializer_list<KeyframeTpl<float> > keys)
{
    AnimationCurve curve;
    for (const KeyframeTpl<float>& k : keys)
        curve.AddKey(k);
    return curve;
}

// Two to seven keys from time 0. Gaps of at least 0.1 keep the key times strictly increasing, and
// about one key in ten gets an infinite out slope, so smooth and stepped segments are mixed.
AnimationCurve RandomCurve(std::mt19937& rng)
{
    std::uniform_real_distribution<float> gap(0.1F, 1.0F), value(-5.0F, 5.0F), slope(-4.0F, 4.0F);
    std::uniform_int_distribution<int> count(2, 7), percent(0, 99);
    AnimationCurve curve;
    float t = 0.0F;
    for (int i = 0, n = count(rng); i < n; i++)
    {
        KeyframeTpl<float> k(t, value(rng), slope(rng), slope(rng));
        if (percent(rng) < 10)
            k.outSlope = kInfinity;
        curve.AddKey(k);
        t += gap(rng);
    }
    return curve;
}
}

// Inserting keys from CalculateInbetweenKey must not move the curve. The untouched original is the
// reference, and up to three insertions go into a copy of it.
TEST(AnimationCurveUtility, InbetweenKeyLeavesTheShapeUnchanged)
{
    // The fixed seed repeats the same curves from run to run with one toolchain; the standard
    // leaves the output of the distributions to the library.
    std::mt19937 rng(99);
    for (int c = 0; c < 200; c++)
    {
        const AnimationCurve original = RandomCurve(rng);
        const std::pair<float, float> range = original.GetRange();
        std::uniform_real_distribution<float> inside(range.first, range.second);
        AnimationCurve edited = original;
        for (int k = 0; k < 3; k++)
        {
            const float t = inside(rng);
            // CalculateInbetweenKey on a curve needs a t strictly inside the keyed range. A draw
            // for which FindIndex returns -1 is dropped, which leaves this curve with fewer extra
            // keys.
            if (edited.FindIndex(t) == -1)
                continue;
            const KeyframeTpl<float> key = CalculateInbetweenKey(edited, t);
            ASSERT_NEAR(edited.EvaluateWithoutCache(t), key.value, 1e-4F);
            // The next draw works on the edited curve, so it may split a segment that was already
            // split, and rounding errors add up over the three rounds.
            edited.AddKey(key);
        }
        for (int i = 0; i <= 200; i++)
        {
            const float t = range.first + (range.second - range.first) * i / 200.0F;
            const float expected = original.EvaluateWithoutCache(t);
            // The tolerance grows with the value because the float error does: 0.002 at 0, 0.01 at
            // 4.
            ASSERT_NEAR(expected, edited.EvaluateWithoutCache(t), 0.002F * (1.0F + std::fabs(expected))) << "curve " << c << " t " << t;
        }
    }
}

TEST(AnimationCurveUtility, InbetweenKeyInASteppedSegmentIsSteppedAndOutsideIsFlat)
{
    // Only the out slope of the left key is infinite. That is enough to step the segment, so the 9
    // on the right must not affect the key at 0.4.
    const KeyframeTpl<float> lhs(0.0F, 3.0F, 0.0F, kInfinity), rhs(1.0F, 9.0F);
    const KeyframeTpl<float> mid = CalculateInbetweenKey(lhs, rhs, 0.4F);
    EXPECT_EQ(3.0F, mid.value);
    EXPECT_EQ(kInfinity, mid.inSlope);
    EXPECT_EQ(kInfinity, mid.outSlope);

    // A smooth segment with different values and slopes at its ends, so each result below shows
    // which key it was taken from.
    const KeyframeTpl<float> a(0.0F, 1.0F, 2.0F, 2.0F), b(1.0F, 5.0F, 3.0F, 3.0F);
    const KeyframeTpl<float> before = CalculateInbetweenKey(a, b, -1.0F);
    EXPECT_EQ(-1.0F, before.time);
    EXPECT_EQ(1.0F, before.value);
    EXPECT_EQ(0.0F, before.inSlope);
    const KeyframeTpl<float> after = CalculateInbetweenKey(a, b, 2.0F);
    EXPECT_EQ(5.0F, after.value);
    EXPECT_EQ(0.0F, after.outSlope);
    // At the ends the slope is the key's own.
    EXPECT_NEAR(2.0F, CalculateInbetweenKey(a, b, 0.0F).outSlope, 1e-5F);
    EXPECT_NEAR(3.0F, CalculateInbetweenKey(a, b, 1.0F).inSlope, 1e-5F);
}

// Both clip ends fall between keys, so the result is the source key at 1 plus a computed key at
// each end. Times are reduced by 0.5, which gives 0, 0.5 and 1.
TEST(AnimationCurveUtility, ClipHalfToOneAndAHalf)
{
    AnimationCurve src = Curve({ KeyframeTpl<float>(0, 0, 1, 1), KeyframeTpl<float>(1, 2, -1, -1), KeyframeTpl<float>(2, 1, 0.5F, 0.5F) });
    AnimationCurve dst;
    ASSERT_TRUE(ClipAnimationCurve(src, dst, 0.5F, 1.5F));
    ASSERT_EQ(3, dst.GetKeyCount());
    const float times[] = { 0.0F, 0.5F, 1.0F };
    const float sourceTimes[] = { 0.5F, 1.0F, 1.5F };
    for (int i = 0; i < 3; i++)
    {
        EXPECT_FLOAT_EQ(times[i], dst.GetKey(i).time);
        EXPECT_NEAR(src.EvaluateWithoutCache(sourceTimes[i]), dst.GetKey(i).value, 1e-5F);
    }
    // Matching key values do not prove matching slopes; sampling between the keys does, for the
    // computed end keys above all.
    for (float t = 0.0F; t <= 1.0F; t += 0.05F)
        EXPECT_NEAR(src.EvaluateWithoutCache(t + 0.5F), dst.EvaluateWithoutCache(t), 1e-4F);

    // Ending on a key takes that key once.
    AnimationCurve toEnd;
    // Here 2 is the time of the last source key, so the keys are the computed one at 0.5 and the
    // source keys at 1 and 2. The last lands on 2 - 0.5 = 1.5.
    ASSERT_TRUE(ClipAnimationCurve(src, toEnd, 0.5F, 2.0F));
    ASSERT_EQ(3, toEnd.GetKeyCount());
    EXPECT_FLOAT_EQ(1.5F, toEnd.GetKey(2).time);
    EXPECT_EQ(1.0F, toEnd.GetKey(2).value);

    // Start before the first key: clamped for the search, times reduced by the start as given.
    AnimationCurve early;
    // The range becomes 0 to 1, which holds two source keys. Subtracting the unclamped start of -1
    // moves them to 1 and 2, so the clip does not begin at time 0.
    ASSERT_TRUE(ClipAnimationCurve(src, early, -1.0F, 1.0F));
    ASSERT_EQ(2, early.GetKeyCount());
    EXPECT_EQ(1.0F, early.GetKey(0).time);
    EXPECT_EQ(2.0F, early.GetKey(1).time);

    // The single key at time 5 shows whether a failed clip wrote to its destination.
    AnimationCurve untouched = Curve({ KeyframeTpl<float>(5, 5) });
    // The range is about 0.0005 long, under the 0.001 limit; the next call fails because a curve
    // without keys is not valid.
    EXPECT_FALSE(ClipAnimationCurve(src, untouched, 1.0F, 1.0005F));
    EXPECT_FALSE(ClipAnimationCurve(AnimationCurve(), untouched, 0.0F, 1.0F));
    EXPECT_EQ(1, untouched.GetKeyCount());
}

TEST(AnimationCurveUtility, FindClipKeyTakesTheNearestKeyAndTheEarlierOnATie)
{
    AnimationCurve curve = Curve({ KeyframeTpl<float>(0, 0), KeyframeTpl<float>(1, 0), KeyframeTpl<float>(3, 0) });
    struct Row { float t; int index; };
    // 0.5 and 2.0 are the exact midpoints of the two segments and go to the earlier key. Times
    // beyond either end go to the end key.
    const Row rows[] = { { -1.0F, 0 }, { 0.4F, 0 }, { 0.5F, 0 }, { 0.6F, 1 }, { 2.0F, 1 }, { 2.1F, 2 }, { 9.0F, 2 } };
    for (const Row& row : rows)
        EXPECT_EQ(row.index, FindClipKey(curve, row.t)) << row.t;
}

TEST(AnimationCurveUtility, SmoothTangentsOfAnAddedKey)
{
    AnimationCurve curve = Curve({ KeyframeTpl<float>(0, 0), KeyframeTpl<float>(2, 2) });
    EXPECT_EQ(1, AddKeySmoothTangents(curve, 1.0F, 5.0F));
    // With values 0, 5, 2 at times 0, 1, 2 the segment slopes are 5 and -3. The end keys take
    // those, and the middle key takes their mean, (5 - 3) / 2 = 1.
    const float slopes[] = { 5.0F, 1.0F, -3.0F };
    for (int i = 0; i < 3; i++)
    {
        EXPECT_FLOAT_EQ(slopes[i], curve.GetKey(i).inSlope) << i;
        EXPECT_FLOAT_EQ(slopes[i], curve.GetKey(i).outSlope) << i;
    }
    // Time 1 is already taken, so the call is refused and the existing key must keep its value of
    // 5.
    EXPECT_EQ(-1, AddKeySmoothTangents(curve, 1.0F, 7.0F));
    EXPECT_EQ(5.0F, curve.GetKey(1).value);

    // The bias leans an inner key towards the previous (1) or next (-1) slope.
    RecalculateSplineSlope(curve, 1, 1.0F);
    EXPECT_FLOAT_EQ(5.0F, curve.GetKey(1).outSlope);
    // With a bias of -1 the previous slope of 5 drops out and only the next one, -3, is left.
    RecalculateSplineSlope(curve, 1, -1.0F);
    EXPECT_FLOAT_EQ(-3.0F, curve.GetKey(1).outSlope);

    // Each segment gets its own slope at both ends, so the middle key arrives at 5 and leaves at
    // -3. The checks read the slopes from the keys because this function leaves the caches as they
    // are.
    RecalculateSplineSlopeLinear(curve);
    EXPECT_FLOAT_EQ(5.0F, curve.GetKey(0).outSlope);
    EXPECT_FLOAT_EQ(5.0F, curve.GetKey(1).inSlope);
    EXPECT_FLOAT_EQ(-3.0F, curve.GetKey(1).outSlope);
    EXPECT_FLOAT_EQ(-3.0F, curve.GetKey(2).inSlope);
}

TEST(AnimationCurveUtility, LoopingFrameClosesTheCurve)
{
    // The closing key at time 3 repeats the 1 of key 0; its neighbours are then found as if the
    // curve were a ring.
    AnimationCurve curve = Curve({ KeyframeTpl<float>(0, 1), KeyframeTpl<float>(1, 3), KeyframeTpl<float>(2, 2) });
    AddLoopingFrame(curve, 3.0F);
    ASSERT_EQ(4, curve.GetKeyCount());
    EXPECT_EQ(1.0F, curve.GetKey(3).value);
    // Key 0's neighbours are key 2 (one before the closing key) and key 1;
    // the closing key's are key 2 and key 1.
    const float first = 0.5F * ((1.0F - 2.0F) / (0.0F - 2.0F)) + 0.5F * ((3.0F - 1.0F) / 1.0F);
    // The value is 0.5 * 0.5 + 0.5 * 2 = 1.25. The neighbour's time is used as it stands, not
    // shifted by the loop length, so the first divisor is 0 - 2.
    EXPECT_FLOAT_EQ(first, curve.GetKey(0).outSlope);
    // Key 1 follows the closing key but has the earlier time, so the divisor is 1 - 3 and the
    // result is -0.5 - 0.5 = -1.
    const float last = 0.5F * ((1.0F - 2.0F) / 1.0F) + 0.5F * ((3.0F - 1.0F) / (1.0F - 3.0F));
    EXPECT_FLOAT_EQ(last, curve.GetKey(3).inSlope);

    // Without a key 0 there is no value to copy, so the curve has to stay empty.
    AnimationCurve empty;
    AddLoopingFrame(empty, 1.0F);
    EXPECT_EQ(0, empty.GetKeyCount());
}

// The steps share one curve, and each starts from the keys that the step before left behind.
TEST(AnimationCurveUtility, MovingAKeyNeverLosesIt)
{
    AnimationCurve curve = Curve({ KeyframeTpl<float>(0, 0), KeyframeTpl<float>(1, 1), KeyframeTpl<float>(2, 2), KeyframeTpl<float>(3, 3) });
    // To a free time.
    EXPECT_EQ(2, MoveCurveKey(curve, 1, KeyframeTpl<float>(2.5F, 7.0F)));
    // The key passed its neighbour at time 2, so the times are now 0, 2, 2.5 and 3 and its index
    // went from 1 to 2.
    EXPECT_EQ(2.5F, curve.GetKey(2).time);
    EXPECT_EQ(7.0F, curve.GetKey(2).value);
    // Within 0.00001 of a neighbour: the key keeps its old time, with the new contents.
    EXPECT_EQ(2, MoveCurveKey(curve, 2, KeyframeTpl<float>(2.000005F, 8.0F)));
    EXPECT_EQ(2.5F, curve.GetKey(2).time);
    EXPECT_EQ(8.0F, curve.GetKey(2).value);
    // Exactly onto an end key: kept at its old time instead of vanishing.
    EXPECT_EQ(2, MoveCurveKey(curve, 2, KeyframeTpl<float>(3.0F, 9.0F)));
    ASSERT_EQ(4, curve.GetKeyCount());
    EXPECT_EQ(2.5F, curve.GetKey(2).time);
    EXPECT_EQ(9.0F, curve.GetKey(2).value);
    // Past the end.
    EXPECT_EQ(3, MoveCurveKey(curve, 0, KeyframeTpl<float>(10.0F, 1.0F)));
    // The first key became the last: the times are now 2, 2.5, 3 and 10.
    EXPECT_EQ(10.0F, curve.GetKey(3).time);

    // Updating in place while the time stays between the neighbours.
    EXPECT_EQ(1, UpdateCurveKey(curve, 1, KeyframeTpl<float>(2.7F, 4.0F)));
    EXPECT_EQ(2.7F, curve.GetKey(1).time);
    // Time 5 lies beyond the next key at 3, so the key is removed and added again. The times
    // become 2, 3, 5 and 10, hence index 2.
    EXPECT_EQ(2, UpdateCurveKey(curve, 1, KeyframeTpl<float>(5.0F, 4.0F)));
    EXPECT_EQ(5.0F, curve.GetKey(2).time);
}

TEST(AnimationCurveUtility, QuaternionContinuityFlipsOppositeKeys)
{
    // q and -q are the same rotation, but their dot product is -1, so blending between the two
    // keys without a flip would leave the short path.
    const Quaternionf q = Normalize(Quaternionf(0.1F, 0.2F, 0.3F, 0.9F));
    AnimationCurveQuat curve;
    // The slopes differ from key to key, so a negated slope can be told from an untouched one.
    curve.AddKey(KeyframeTpl<Quaternionf>(0.0F, q, Quaternionf(1, 0, 0, 0), Quaternionf(1, 0, 0, 0)));
    curve.AddKey(KeyframeTpl<Quaternionf>(1.0F, -q, Quaternionf(0, 1, 0, 0), Quaternionf(0, 0, 1, 0)));
    // The walk starts from the last key: the first key is flipped towards it.
    AnimationCurveQuat preserve = curve;
    EnsureQuaternionContinuityPreserveSlope(preserve);
    EXPECT_EQ(-q, preserve.GetKey(0).value);
    EXPECT_EQ(Quaternionf(-1, 0, 0, 0), preserve.GetKey(0).inSlope);
    EXPECT_EQ(Quaternionf(-1, 0, 0, 0), preserve.GetKey(0).outSlope);
    EXPECT_EQ(-q, preserve.GetKey(1).value);
    EXPECT_EQ(Quaternionf(0, 1, 0, 0), preserve.GetKey(1).inSlope);

    // Last key against the one before it; slopes then recomputed.
    AnimationCurveQuat loop = curve;
    // Opposite direction to the case above: here the first key stays and the last one is flipped
    // to q.
    EnsureQuaternionContinuityLoopFrame(loop);
    EXPECT_EQ(q, loop.GetKey(0).value);
    EXPECT_EQ(q, loop.GetKey(1).value);

    AnimationCurveQuat recalc = curve;
    EnsureQuaternionContinuityAndRecalculateSlope(recalc);
    EXPECT_EQ(-q, recalc.GetKey(0).value);
    EXPECT_EQ(-q, recalc.GetKey(1).value);
    // Both keys now hold -q, so the smooth slope between them is zero and the slopes given at the
    // start are gone.
    EXPECT_EQ(Quaternionf(0, 0, 0, 0), recalc.GetKey(0).outSlope);

    // Four float curves flip together.
    AnimationCurve x, y, z, w;
    AnimationCurve* curves[4] = { &x, &y, &z, &w };
    for (int c = 0; c < 4; c++)
    {
        curves[c]->AddKey(KeyframeTpl<float>(0.0F, q[c]));
        curves[c]->AddKey(KeyframeTpl<float>(1.0F, q[c]));
        // Only the last key has the opposite sign. Walking back from it flips key 1, and key 0 is
        // then compared with the flipped key 1 and flips too, so all three end at -q.
        curves[c]->AddKey(KeyframeTpl<float>(2.0F, -q[c]));
    }
    EnsureQuaternionContinuity(curves);
    for (int c = 0; c < 4; c++)
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(-q[c], curves[c]->GetKey(i).value) << c << " " << i;
    // Mismatched counts leave everything alone.
    w.AddKey(KeyframeTpl<float>(3.0F, 0.0F));
    // w now has four keys and the others three, so the call below must write nothing, this marker
    // value included.
    x.GetKey(0).value = 0.5F;
    EnsureQuaternionContinuity(curves);
    EXPECT_EQ(0.5F, x.GetKey(0).value);
}

TEST(AnimationCurveUtility, EulerCurvesRoundTripThroughAQuaternionCurve)
{
    // The three curves have different key times on purpose; the quaternion curve needs a key at
    // each distinct time.
    AnimationCurve ex = Curve({ KeyframeTpl<float>(0, 10), KeyframeTpl<float>(1, 40), KeyframeTpl<float>(2, 80) });
    AnimationCurve ey = Curve({ KeyframeTpl<float>(0, -20), KeyframeTpl<float>(1.5F, 30) });
    AnimationCurve ez = Curve({ KeyframeTpl<float>(0, 5), KeyframeTpl<float>(2, 60) });
    // (Looping after the end would make Evaluate at the last key time wrap to the start.)
    ex.SetPreInfinity(kWrapModeLoop);
    AnimationCurveQuat q;
    EulerToQuaternionCurve(ex, ey, ez, q);
    ASSERT_EQ(4, q.GetKeyCount());  // times 0, 1, 1.5, 2
    // Only ex had its mode set, so this shows that the wrap mode is carried over from the x curve.
    EXPECT_EQ(kWrapModeLoop, q.GetPreInfinity());
    for (int i = 0; i < q.GetKeyCount(); i++)
    {
        const float t = q.GetKey(i).time;
        const Quaternionf expected = EvaluateQuaternionFromEulerCurves(ex, ey, ez, t);
        // The absolute value accepts either sign, since q and -q are the same rotation and the
        // sign continuity may have flipped a key.
        EXPECT_NEAR(1.0F, std::fabs(Dot(expected, q.GetKey(i).value)), 1e-5F);
    }
    // Between keys the quaternion curve stays close to the Euler rotation.
    for (float t = 0.0F; t <= 2.0F; t += 0.1F)
        EXPECT_NEAR(1.0F, std::fabs(Dot(EvaluateQuaternionFromEulerCurves(ex, ey, ez, t), Normalize(q.EvaluateWithoutCache(t)))), 2e-3F) << t;

    AnimationCurve back[3];
    AnimationCurve* backPtr[3] = { &back[0], &back[1], &back[2] };
    QuaternionCurveToEulerCurve(q, backPtr);
    const AnimationCurve* original[3] = { &ex, &ey, &ez };
    for (int c = 0; c < 3; c++)
    {
        // Each curve gets a key at every quaternion key, so y comes back with four keys although
        // it began with two. The originals are therefore evaluated at those times instead of
        // compared key by key.
        ASSERT_EQ(4, back[c].GetKeyCount());
        EXPECT_EQ(kWrapModeLoop, back[c].GetPreInfinity());
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(original[c]->EvaluateWithoutCache(back[c].GetKey(i).time), back[c].GetKey(i).value, 0.01F) << c << " " << i;
    }
}

TEST(AnimationCurveUtility, ExpandAndCombineComponents)
{
    AnimationCurveVec3 vec;
    // All the numbers in this key differ, so a mixed-up component or slope would show.
    vec.AddKey(KeyframeTpl<Vector3f>(0.0F, Vector3f(1, 2, 3), Vector3f(0.1F, 0.2F, 0.3F), Vector3f(0.4F, 0.5F, 0.6F)));
    vec.AddKey(KeyframeTpl<Vector3f>(1.0F, Vector3f(4, 5, 6)));
    vec.SetPreInfinity(kWrapModePingPong);
    vec.SetRotationOrder(1);
    AnimationCurve parts[3];
    AnimationCurve* partPtr[3] = { &parts[0], &parts[1], &parts[2] };
    ExpandVector3Curve(vec, partPtr);
    for (int c = 0; c < 3; c++)
    {
        ASSERT_EQ(2, parts[c].GetKeyCount());
        EXPECT_EQ(vec.GetKey(0).value[c], parts[c].GetKey(0).value);
        EXPECT_EQ(vec.GetKey(0).outSlope[c], parts[c].GetKey(0).outSlope);
        EXPECT_EQ(kWrapModePingPong, parts[c].GetPreInfinity());
        EXPECT_EQ(1, parts[c].GetRotationOrder());
    }

    // Into an empty curve: the chosen component from the float keys, the default elsewhere.
    AnimationCurveVec3 combined;
    // Only y has data. In x and z the value is the default 9 and the slopes are zero, so these
    // components stay flat.
    CombineCurve(parts[1], 1, combined, 9.0F);
    ASSERT_EQ(2, combined.GetKeyCount());
    EXPECT_EQ(Vector3f(9, 2, 9), combined.GetKey(0).value);
    EXPECT_EQ(Vector3f(0, 0.5F, 0), combined.GetKey(0).outSlope);
    EXPECT_EQ(1, combined.GetRotationOrder());
    // The key times already match, so these calls add no keys and only overwrite the defaults. The
    // curve then equals the one that was split, slopes included.
    CombineCurve(parts[0], 0, combined, 9.0F);
    CombineCurve(parts[2], 2, combined, 9.0F);
    EXPECT_TRUE(combined.GetArray().size() == vec.GetArray().size());
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(vec.GetKey(i), combined.GetKey(i));

    // A float curve with other key times adds keys without changing either shape.
    AnimationCurve other = Curve({ KeyframeTpl<float>(0.0F, 0.0F, 1.0F, 1.0F), KeyframeTpl<float>(0.5F, 3.0F), KeyframeTpl<float>(1.0F, 1.0F) });
    // Only other has a key at 0.5, so mixed needs a computed key there: x and y must still follow
    // vec, while z follows other.
    AnimationCurveVec3 mixed = vec;
    CombineCurve(other, 2, mixed, 0.0F);
    ASSERT_EQ(3, mixed.GetKeyCount());
    for (float t = 0.0F; t <= 1.0F; t += 0.05F)
    {
        const Vector3f v = mixed.EvaluateWithoutCache(t);
        EXPECT_NEAR(vec.EvaluateWithoutCache(t).x, v.x, 1e-4F) << t;
        EXPECT_NEAR(vec.EvaluateWithoutCache(t).y, v.y, 1e-4F) << t;
        EXPECT_NEAR(other.EvaluateWithoutCache(t), v.z, 1e-4F) << t;
    }

    AnimationCurveQuat quat;
    quat.AddKey(KeyframeTpl<Quaternionf>(0.0F, Quaternionf(1, 2, 3, 4)));
    quat.AddKey(KeyframeTpl<Quaternionf>(2.0F, Quaternionf(5, 6, 7, 8)));
    AnimationCurve qparts[4];
    AnimationCurve* qpartPtr[4] = { &qparts[0], &qparts[1], &qparts[2], &qparts[3] };
    // The split is plain copying by component, so these quaternions need not have unit length.
    ExpandQuaternionCurve(quat, qpartPtr);
    EXPECT_EQ(8.0F, qparts[3].GetKey(1).value);
}

TEST(AnimationCurveUtility, FitTangentsPassesThroughBothTargets)
{
    const KeyframeTpl<float> a(1.0F, 2.0F, 0.0F, 3.0F), b(3.0F, -1.0F, 0.5F, 0.0F);
    AnimationCurve reference = Curve({ a, b });
    // One third and two thirds of the way through a segment that is two units long.
    const float t1 = 1.0F + 2.0F / 3.0F, t2 = 1.0F + 4.0F / 3.0F;
    // Same times and values as the reference but without its slopes; the fit has to find 3 and 0.5
    // again from the two sampled points. The slopes are per unit of time, not per normalised
    // position.
    KeyframeTpl<float> k0(1.0F, 2.0F), k1(3.0F, -1.0F);
    FitTangents(k0, k1, 1.0F / 3.0F, 2.0F / 3.0F, reference.EvaluateWithoutCache(t1), reference.EvaluateWithoutCache(t2));
    EXPECT_NEAR(3.0F, k0.outSlope, 1e-4F);
    EXPECT_NEAR(0.5F, k1.inSlope, 1e-4F);

    // Both keys are at time 1, so the segment has no length to divide by. The slopes must become
    // zero, and starting at 5 shows that they were written.
    KeyframeTpl<float> same0(1.0F, 2.0F, 5.0F, 5.0F), same1(1.0F, 3.0F, 5.0F, 5.0F);
    FitTangents(same0, same1, 0.3F, 0.6F, 1.0F, 1.0F);
    EXPECT_EQ(0.0F, same0.outSlope);
    EXPECT_EQ(0.0F, same1.inSlope);
}

TEST(AnimationCurveUtility, OffsetAndScaleKeepTheShape)
{
    const AnimationCurve original = Curve({ KeyframeTpl<float>(0, 0, 1, 1), KeyframeTpl<float>(1, 2, -2, -2), KeyframeTpl<float>(3, 1) });
    AnimationCurve scaled = original;
    // The order matters: scaling first maps t to 2t + 1, while offsetting first would give 2t + 2.
    // Values go to 3v - 1 in the same way. A slope of 1 becomes 0.5 after the time scale and 1.5
    // after the value scale.
    ScaleCurveTime(scaled, 2.0F);
    OffsetCurveTime(scaled, 1.0F);
    ScaleCurveValue(scaled, 3.0F);
    OffsetCurveValue(scaled, -1.0F);
    for (float t = 0.0F; t <= 3.0F; t += 0.1F)
        EXPECT_NEAR(3.0F * original.EvaluateWithoutCache(t) - 1.0F, scaled.Evaluate(2.0F * t + 1.0F), 1e-4F) << t;
}
