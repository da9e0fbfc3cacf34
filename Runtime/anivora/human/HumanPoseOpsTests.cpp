// Muscle-space pose operations and layers: what clear and copy leave
// alone, subtraction and weighting of transforms, mirroring (twice is the
// identity but for fourth lanes; the sign and exchange tables), blending
// with opposite-signed rotations, folding missing bones, the masked layers
// and the pose rating. End to end: random in-limit muscles through the
// T-pose humanoid's skeleton and back, and muscles of a hand-posed
// skeleton against a double-precision reference of the degree-of-freedom
// formulas.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/human/HumanoidFixture.h"

namespace anivora
{
namespace human
{

namespace
{
    // Normalises, so the tests can write handy components without working out a unit quaternion.
    math::_float4 Q(float x, float y, float z, float w) { return math::quatNormalizeSafe(math::float4(x, y, z, w)); }

    // A pose with every part distinct and non-trivial.
    HumanPose MakePose(float seed)
    {
        HumanPose p;
        // The fourth lanes here and below are deliberately non-zero (0.5, 0.25, 0.75), so a test
        // can tell an operation that keeps them from one that clears them.
        p.m_RootX.t = math::float4(seed, 2 * seed, -seed, 0.5F);
        p.m_RootX.q = Q(0.1F * seed, 0.2F, -0.3F, 0.9F);
        // A scale other than 1 shows which operations reset it and which carry it along.
        p.m_RootX.s = math::float4(2.0F);
        for (int g = 0; g < kGoalCount; g++)
        {
            p.m_GoalArray[g].m_X.t = math::float4(seed + g, -float(g), 0.5F * seed, 0.25F);
            p.m_GoalArray[g].m_X.q = Q(0.2F * float(g), -0.1F * seed, 0.3F, 0.8F);
            // Goal weights, the hand override and the look-at weight are not owned by the
            // operations; they are set to known values so tests can check that they survive.
            p.m_GoalArray[g].m_WeightT = 0.5F;
            p.m_GoalArray[g].m_WeightR = 0.75F;
        }
        // Sine and cosine keep the values within -1..1 while neighbouring entries differ.
        for (int i = 0; i < kMuscleCount; i++)
            p.m_DoFArray[i] = std::sin(seed + 0.37F * float(i));
        for (int i = 0; i < hand::kDoFCount; i++)
        {
            p.m_LeftHandPose.m_DoFArray[i] = std::cos(seed + 0.5F * float(i));
            p.m_RightHandPose.m_DoFArray[i] = -std::cos(seed + 0.3F * float(i));
        }
        p.m_LeftHandPose.m_Override = 0.5F;
        for (int t = 0; t < kTDoFCount; t++)
            p.m_TDoFArray[t] = math::float4(0.1F * float(t), seed, -0.2F * float(t), 0.75F);
        p.m_LookAtWeight = math::float4(0.1F, 0.2F, 0.3F, 0.4F);
        return p;
    }

    // Every field equal, bit for bit (records have padding memcmp would read).
    template<class T>
    bool SameBits(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }
    bool SameX(const math::trsX& a, const math::trsX& b) { return SameBits(a, b); }
    // The single floats are compared with ==, which takes 0 and -0 as equal, while SameBits tells
    // them apart.
    bool SameHand(const hand::HandPose& a, const hand::HandPose& b)
    {
        return SameX(a.m_GrabX, b.m_GrabX) && SameBits(a.m_DoFArray, b.m_DoFArray) && a.m_Override == b.m_Override &&
               a.m_CloseOpen == b.m_CloseOpen && a.m_InOut == b.m_InOut && a.m_Grab == b.m_Grab;
    }
    // Also compares the look-at fields, goal weights and hints, so it catches a stray write
    // outside the parts an operation owns.
    bool SamePose(const HumanPose& a, const HumanPose& b)
    {
        bool same = SameX(a.m_RootX, b.m_RootX) && SameBits(a.m_LookAtPosition, b.m_LookAtPosition) &&
                    SameBits(a.m_LookAtWeight, b.m_LookAtWeight) && SameHand(a.m_LeftHandPose, b.m_LeftHandPose) &&
                    SameHand(a.m_RightHandPose, b.m_RightHandPose) && SameBits(a.m_DoFArray, b.m_DoFArray) &&
                    SameBits(a.m_TDoFArray, b.m_TDoFArray);
        for (int g = 0; g < kGoalCount; g++)
        {
            const HumanGoal &x = a.m_GoalArray[g], &y = b.m_GoalArray[g];
            same = same && SameX(x.m_X, y.m_X) && x.m_WeightT == y.m_WeightT && x.m_WeightR == y.m_WeightR && SameBits(x.m_HintT, y.m_HintT) &&
                   x.m_HintWeightT == y.m_HintWeightT;
        }
        return same;
    }

    // A tolerance of 0 demands equal values, though 0 and -0 still pass.
    void ExpectNear4(math::_float4 a, math::_float4 b, float tolerance, const std::string& what)
    {
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(a[k], b[k], tolerance) << what << " lane " << k;
    }

    // An exact test. It leaves out the fourth lanes of translation and scale, and it rejects a
    // rotation of (0, 0, 0, -1) although that is the same orientation.
    bool IsIdentity(const math::trsX& x)
    {
        for (int k = 0; k < 3; k++)
            if (x.t[k] != 0.0F || x.q[k] != 0.0F || x.s[k] != 1.0F)
                return false;
        return x.q[3] == 1.0F;
    }
}

// Clears a fully filled pose, then copies between poses of different seeds, so each checked value
// shows which pose it came from.
TEST(AnivoraHumanPose, ClearAndCopyLeaveTheFieldsTheyDoNotOwn)
{
    HumanPose p = MakePose(1.0F);
    HumanPoseClear(p);
    EXPECT_TRUE(IsIdentity(p.m_RootX));
    EXPECT_TRUE(IsIdentity(p.m_GoalArray[2].m_X));
    EXPECT_EQ(0.0F, p.m_DoFArray[30]);
    EXPECT_EQ(0.0F, p.m_RightHandPose.m_DoFArray[19]);
    EXPECT_EQ(0.0F, p.m_TDoFArray[6][1]);
    // 0.4 is what MakePose wrote; the two checks after it likewise read back a goal weight and a
    // hand override that clearing must not reset.
    EXPECT_EQ(0.4F, p.m_LookAtWeight[3]);
    EXPECT_EQ(0.5F, p.m_GoalArray[1].m_WeightT);
    EXPECT_EQ(0.5F, p.m_LeftHandPose.m_Override);

    const HumanPose src = MakePose(2.0F);
    HumanPose dst = MakePose(3.0F);
    const HumanPose before = dst;
    // With musclesOnly set, the root and the goals keep the values of seed 3, while muscles,
    // fingers and translations take those of seed 2.
    HumanPoseCopy(dst, src, true);
    EXPECT_EQ(before.m_RootX.t[0], dst.m_RootX.t[0]);
    EXPECT_EQ(before.m_GoalArray[3].m_X.t[0], dst.m_GoalArray[3].m_X.t[0]);
    EXPECT_EQ(src.m_DoFArray[7], dst.m_DoFArray[7]);
    EXPECT_EQ(src.m_LeftHandPose.m_DoFArray[3], dst.m_LeftHandPose.m_DoFArray[3]);
    EXPECT_EQ(src.m_TDoFArray[2][1], dst.m_TDoFArray[2][1]);
    // The same call without the restriction now brings the root and the goals over as well.
    HumanPoseCopy(dst, src, false);
    EXPECT_EQ(src.m_RootX.t[0], dst.m_RootX.t[0]);
    EXPECT_EQ(src.m_GoalArray[3].m_X.q[1], dst.m_GoalArray[3].m_X.q[1]);
}

// Checks subtraction against itself, the round trip through subtraction and addition, and
// weighting at 0 and at one half.
TEST(AnivoraHumanPose, SubtractAddAndWeight)
{
    const HumanPose a = MakePose(1.0F);
    HumanPose out;
    // A pose relative to itself: the conjugate times the rotation gives the identity, and the
    // offsets cancel.
    HumanPoseSub(out, a, a);
    EXPECT_NEAR(1.0F, out.m_RootX.q[3], 1e-6F);
    EXPECT_EQ(1.0F, out.m_RootX.s[0]);  // a's scale is 2, not divided out
    EXPECT_NEAR(0.0F, out.m_GoalArray[1].m_X.t[0], 1e-6F);
    EXPECT_EQ(0.0F, out.m_DoFArray[12]);

    // In place: a - b then + b gives a back.
    const HumanPose b = MakePose(2.0F);
    HumanPose c = a;
    // The output is also the first input, which holds only while each part is read before it is
    // overwritten.
    HumanPoseSub(c, c, b);
    HumanPose d = b;
    // HumanPoseSub left b's scale of 2 out of the difference, so the base it is added back to gets
    // a scale of 1 as well.
    d.m_RootX.s = math::float4(1.0F);
    // The base goes on the left and the difference on the right; the other order would not undo
    // the subtraction. Here the output is the second input.
    HumanPoseAdd(c, d, c);
    // The result's fourth lane is masked off and replaced with the 0.5 that MakePose gave it, so
    // just x, y and z are really compared.
    ExpectNear4(a.m_RootX.t, c.m_RootX.t * math::float4(1, 1, 1, 0) + math::float4(0, 0, 0, 0.5F), 1e-5F, "root t");
    ExpectNear4(a.m_RootX.q, c.m_RootX.q, 1e-5F, "root q");
    EXPECT_NEAR(a.m_DoFArray[40], c.m_DoFArray[40], 1e-6F);

    HumanPose w;
    // At weight 0 the rotation's x, y and z vanish while its positive fourth component stays, so
    // normalising gives exactly the identity direction.
    HumanPoseWeight(w, a, 0.0F);
    ExpectNear4(w.m_RootX.t, math::float4(0.0F), 0.0F, "t * 0");
    ExpectNear4(w.m_GoalArray[0].m_X.q, math::float4(0, 0, 0, 1), 1e-6F, "q * 0");
    // The 0.75 in the fourth lane is weighted too: HumanPoseWeight multiplies all four lanes of a
    // translation.
    EXPECT_EQ(0.0F, w.m_TDoFArray[3][3]);
    HumanPoseWeight(w, a, 0.5F);
    EXPECT_FLOAT_EQ(0.5F * a.m_DoFArray[5], w.m_DoFArray[5]);
    // The input's scale is 2; a weighted transform has unit scale at any weight.
    EXPECT_EQ(1.0F, w.m_RootX.s[2]);
}

// Mirrors one pose twice in place. Sign changes and exchanges undo themselves exactly, so most
// checks ask for equality; only the goals, whose rotations are multiplied and renormalised, need a
// tolerance.
TEST(AnivoraHumanPose, MirrorTwiceRestoresAllButTheFourthLanes)
{
    const HumanPose a = MakePose(0.7F);
    HumanPose m = a;
    HumanPoseMirror(m, m);
    HumanPoseMirror(m, m);
    for (int i = 0; i < kMuscleCount; i++)
        EXPECT_EQ(a.m_DoFArray[i], m.m_DoFArray[i]) << i;
    for (int i = 0; i < hand::kDoFCount; i++)
        EXPECT_EQ(a.m_LeftHandPose.m_DoFArray[i], m.m_LeftHandPose.m_DoFArray[i]);
    for (int g = 0; g < kGoalCount; g++)
    {
        // The expected fourth lane is 0 because MirrorX clears it on the first pass.
        ExpectNear4(a.m_GoalArray[g].m_X.t * math::float4(1, 1, 1, 0), m.m_GoalArray[g].m_X.t, 1e-6F, "goal t");
        // The post-turn squared is a half turn about the same axis: the sign flips, the orientation stays.
        EXPECT_NEAR(1.0F, std::fabs(math::dot4(a.m_GoalArray[g].m_X.q, m.m_GoalArray[g].m_X.q)), 1e-5F) << g;
    }
    // The root gets no extra half turn, so y and z are just negated twice and come back bit for
    // bit.
    ExpectNear4(a.m_RootX.q, m.m_RootX.q, 0.0F, "root q");
    EXPECT_EQ(0.0F, m.m_RootX.t[3]);
    // Entry 4 travels to slot 3 and back, which covers the exchange as well as the sign of x.
    ExpectNear4(a.m_TDoFArray[4] * math::float4(1, 1, 1, 0), m.m_TDoFArray[4], 0.0F, "tdof");
}

// Mirrors once and checks where each value lands and with which sign.
TEST(AnivoraHumanPose, MirrorSignsAndExchanges)
{
    HumanPose a;
    // Muscle i holds i + 1, so a value found after the mirror names the slot it came from, and no
    // muscle is 0, where a sign change would go unseen.
    for (int i = 0; i < kMuscleCount; i++)
        a.m_DoFArray[i] = float(i + 1);
    a.m_LeftHandPose.m_DoFArray[0] = 5.0F;
    a.m_GoalArray[kLeftFootGoal].m_X.t = math::float4(1, 2, 3, 4);
    a.m_GoalArray[kLeftHandGoal].m_X.q = Q(0.1F, 0.2F, 0.3F, 0.9F);
    a.m_TDoFArray[3] = math::float4(1, 2, 3, 4);
    HumanPose m = a;
    HumanPoseMirror(m, m);
    // The signs are written out again instead of shared with HumanPoseMirror, so a change to
    // either table fails here.
    const float signs[18] = {1, -1, -1, 1, -1, -1, 1, -1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1};
    for (int i = 0; i < 18; i++)
        EXPECT_EQ(signs[i] * float(i + 1), m.m_DoFArray[i]) << MuscleName(uint32_t(i));
    // Slot 34 must hold 44, the value of slot 43: the two arms lie nine muscles apart.
    EXPECT_EQ(float(43 + 1), m.m_DoFArray[34]);  // arms exchanged, unsigned
    EXPECT_EQ(float(34 + 1), m.m_DoFArray[43]);
    // The legs lie eight apart: slot 18 receives 27 from slot 26.
    EXPECT_EQ(float(26 + 1), m.m_DoFArray[18]);  // legs
    EXPECT_EQ(5.0F, m.m_RightHandPose.m_DoFArray[0]);
    // The left foot's (1, 2, 3, 4) arrives on the right with x negated and the fourth lane
    // cleared.
    ExpectNear4(m.m_GoalArray[kRightFootGoal].m_X.t, math::float4(-1, 2, 3, 0), 0.0F, "foot goal t");
    // Right hand goal: (x, -y, -z, w) * (0, 0, 1, 0).
    const math::_float4 q = a.m_GoalArray[kLeftHandGoal].m_X.q;
    ExpectNear4(m.m_GoalArray[kRightHandGoal].m_X.q, math::quatMul(math::float4(q[0], -q[1], -q[2], q[3]), math::float4(0, 0, 1, 0)), 1e-6F,
                "hand goal q");
    ExpectNear4(m.m_TDoFArray[4], math::float4(-1, 2, 3, 0), 0.0F, "upper leg tdof");
}

// One node of weight 0.5 is closed with two different weight sums, then two nodes with opposite
// quaternion signs are blended.
TEST(AnivoraHumanPose, BlendFillsTheMissingWeightWithTheIdentity)
{
    const math::_float4 q = Q(0.3F, -0.2F, 0.1F, 0.9F);
    HumanPose node;
    node.m_RootX.q = q;
    node.m_DoFArray[3] = 1.0F;
    struct Case { float sum; float identityShare; };
    // A sum of 0.5 leaves 1 - 0.5 = 0.5 for the identity; 1.2 would leave -0.2, which is clamped
    // to 0. The sum is passed in separately, so it need not match the weight actually added.
    for (const Case& c : {Case{0.5F, 0.5F}, Case{1.2F, 0.0F}})
    {
        HumanPose acc;
        HumanPoseBlendBegin(acc);
        HumanPoseBlendNode(acc, &node, 0.5F);
        float sum = c.sum;
        HumanPoseBlendEnd(acc, sum);
        ExpectNear4(acc.m_RootX.q, math::quatNormalizeSafe(q * math::float4(0.5F) + math::float4(0, 0, 0, c.identityShare)), 1e-6F, "root");
        // The muscle stays at 0.5 * 1 in both cases: the closing step does not rescale muscles by
        // the sum.
        EXPECT_EQ(0.5F, acc.m_DoFArray[3]);
    }
    // q and -q: the same orientation, not a zero sum.
    HumanPose negated = node;
    // A plain sum would be 0.5 q - 0.5 q = 0 and lose the orientation, so TransformBlendNode has
    // to bring both to the same sign.
    negated.m_RootX.q = -q;
    HumanPose acc;
    HumanPoseBlendBegin(acc);
    HumanPoseBlendNode(acc, &node, 0.5F);
    HumanPoseBlendNode(acc, &negated, 0.5F);
    // A sum of 1 leaves no identity share that could hide a cancelled rotation. It is a variable
    // because HumanPoseBlendEnd takes a non-const reference.
    float one = 1.0F;
    HumanPoseBlendEnd(acc, one);
    ExpectNear4(acc.m_RootX.q, q, 1e-6F, "q and -q");
}

// Runs the fold twice on one pose: first with each bone mapped, then with four bones missing.
TEST(AnivoraHumanPose, MissingBonesFoldIntoTheirNeighbours)
{
    Human human;
    // Any index of 0 or more counts as mapped, so the bone's own number will do, and no skeleton
    // is needed.
    for (int b = 0; b < kLastBone; b++)
        human.m_HumanBoneIndex[b] = b;
    HumanPose p = MakePose(1.0F);
    const HumanPose a = p;
    // With nothing missing the pose must stay exactly as it was, which also lets the second call
    // start from the values in a.
    HumanPoseAdjustForMissingBones(&human, &p);
    for (int i = 0; i < kMuscleCount; i++)
        EXPECT_EQ(a.m_DoFArray[i], p.m_DoFArray[i]);

    for (int b : {kNeck, kChest, kLeftShoulder, kRightShoulder})
        human.m_HumanBoneIndex[b] = -1;
    HumanPoseAdjustForMissingBones(&human, &p);
    const float* m = a.m_DoFArray;
    // Neck and chest muscles move over whole, while the shoulders below pass on only a share.
    EXPECT_FLOAT_EQ(m[9] + m[6], p.m_DoFArray[9]);
    EXPECT_FLOAT_EQ(m[11] + m[8], p.m_DoFArray[11]);
    EXPECT_FLOAT_EQ(m[1] + m[4], p.m_DoFArray[1]);
    EXPECT_FLOAT_EQ(m[36] + 0.15F * m[34], p.m_DoFArray[36]);
    EXPECT_FLOAT_EQ(m[37] + 0.28125F * m[35], p.m_DoFArray[37]);
    EXPECT_FLOAT_EQ(m[45] + 0.15F * m[43], p.m_DoFArray[45]);
    EXPECT_FLOAT_EQ(m[46] + 0.28125F * m[44], p.m_DoFArray[46]);
    // Each folded source is emptied, or its motion would be applied twice.
    for (int i : {3, 4, 5, 6, 7, 8, 34, 35, 43, 44})
        EXPECT_EQ(0.0F, p.m_DoFArray[i]) << i;
}

// Covers the two extremes, an empty and a full mask, then a mask that picks three single parts.
TEST(AnivoraHumanPoseLayers, MasksOfClearAndCopy)
{
    HumanPose p = MakePose(1.0F);
    // An empty mask resets the most, since clearing acts on the parts whose bit is not set.
    HumanPoseClear(p, HumanPoseMask());
    EXPECT_TRUE(IsIdentity(p.m_RootX));
    EXPECT_TRUE(IsIdentity(p.m_GoalArray[3].m_X));
    EXPECT_EQ(0.0F, p.m_DoFArray[0]);
    EXPECT_EQ(0.0F, p.m_LeftHandPose.m_DoFArray[4]);
    EXPECT_EQ(0.0F, p.m_TDoFArray[0][1]);
    EXPECT_EQ(0.2F, p.m_LookAtWeight[1]);
    EXPECT_EQ(0.75F, p.m_GoalArray[2].m_WeightR);

    const HumanPose a = MakePose(2.0F);
    HumanPose full = a;
    // With each bit set there is nothing to reset, so the pose must match in full, unowned fields
    // included.
    HumanPoseClear(full, FullBodyMask());
    EXPECT_TRUE(SamePose(a, full));

    // Both targets start from the same seed, so the fields that neither copy owns agree as well.
    HumanPose viaMask = MakePose(3.0F), plain = MakePose(3.0F);
    HumanPoseCopy(viaMask, a, FullBodyMask());
    HumanPoseCopy(plain, a, false);
    EXPECT_TRUE(SamePose(viaMask, plain));

    // One muscle, the right fingers and the third translation.
    HumanPoseMask some;
    // Sets bits 11, 58 and 61. Each selected part is checked next to an unselected neighbour to
    // catch an index that is off by one.
    some.set(kMaskDoFStartIndex + 10);
    some.set(kMaskRightHand);
    some.set(kMaskTDoFStartIndex + 2);
    HumanPose part = MakePose(3.0F);
    HumanPoseCopy(part, a, some);
    EXPECT_EQ(a.m_DoFArray[10], part.m_DoFArray[10]);
    // Unselected parts are reset, not kept: the value from seed 3 is gone as well.
    EXPECT_EQ(0.0F, part.m_DoFArray[11]);
    EXPECT_EQ(a.m_RightHandPose.m_DoFArray[2], part.m_RightHandPose.m_DoFArray[2]);
    EXPECT_EQ(0.0F, part.m_LeftHandPose.m_DoFArray[2]);
    EXPECT_EQ(a.m_TDoFArray[2][0], part.m_TDoFArray[2][0]);
    EXPECT_TRUE(IsIdentity(part.m_RootX));
}

// Checks the weight's three ranges (not above 0, from 1 up, in between), then the mask and the
// quaternion sign.
TEST(AnivoraHumanPoseLayers, OverrideLayer)
{
    HumanPose layer;
    layer.m_DoFArray[0] = 0.0F;
    layer.m_RootX.t = math::float3(4, 0, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN belongs with the weights that do nothing because a comparison with it is false; a test
    // for weight <= 0 would let it through into the pose.
    for (float w : {0.0F, -0.5F, nan})
    {
        HumanPose p;
        p.m_DoFArray[0] = 1.0F;
        HumanPoseAddOverrideLayer(p, layer, w, FullBodyMask());
        EXPECT_EQ(1.0F, p.m_DoFArray[0]) << w;
        EXPECT_EQ(0.0F, p.m_RootX.t[0]) << w;
    }
    // 2.5 must act as 1: without the limit the muscle would become 1 + 2.5 * (0 - 1) = -1.5.
    for (float w : {1.0F, 2.5F})
    {
        HumanPose p;
        p.m_DoFArray[0] = 1.0F;
        HumanPoseAddOverrideLayer(p, layer, w, FullBodyMask());
        EXPECT_EQ(0.0F, p.m_DoFArray[0]) << w;
        EXPECT_EQ(4.0F, p.m_RootX.t[0]) << w;
    }
    HumanPose p;
    p.m_DoFArray[0] = 1.0F;
    p.m_DoFArray[1] = 1.0F;
    HumanPoseMask mask;
    mask.set(kMaskDoFStartIndex + 0);
    HumanPoseAddOverrideLayer(p, layer, 0.25F, mask);
    // A quarter of the way from 1 to the layer's 0: 1 + 0.25 * (0 - 1) = 0.75.
    EXPECT_FLOAT_EQ(0.75F, p.m_DoFArray[0]);
    EXPECT_EQ(1.0F, p.m_DoFArray[1]);  // not in the mask
    // The layer's root sits at x = 4, but the root's bit is clear.
    EXPECT_EQ(0.0F, p.m_RootX.t[0]);

    // A layer rotation of the opposite sign is the same orientation.
    HumanPose g;
    g.m_GoalArray[1].m_X.q = Q(0.2F, 0.3F, 0.1F, 0.9F);
    HumanPose opposite;
    // Negating all four components keeps the orientation, so blending half way must not move the
    // goal; a straight interpolation would meet at zero.
    opposite.m_GoalArray[1].m_X.q = -math::_float4(g.m_GoalArray[1].m_X.q);
    const math::_float4 before = g.m_GoalArray[1].m_X.q;
    HumanPoseAddOverrideLayer(g, opposite, 0.5F, FullBodyMask());
    ExpectNear4(before, g.m_GoalArray[1].m_X.q, 1e-6F, "goal q");
}

// Checks weights that must do nothing, then an identity layer, then half of a full layer against
// the expected composition.
TEST(AnivoraHumanPoseLayers, AdditiveLayer)
{
    HumanPose layer = MakePose(1.0F);
    for (float w : {0.0F, -1.0F})
    {
        HumanPose p = MakePose(2.0F);
        const HumanPose before = p;
        HumanPoseAddAdditiveLayer(p, layer, w, FullBodyMask());
        // Compared bit for bit, so even a harmless renormalising of the rotations would fail.
        EXPECT_TRUE(SamePose(before, p)) << w;
    }
    HumanPose identity;
    HumanPose p = MakePose(2.0F);
    const HumanPose before = p;
    // Composing with the identity changes nothing beyond rounding, so the next step can go on with
    // p and still compare against before.
    HumanPoseAddAdditiveLayer(p, identity, 1.0F, FullBodyMask());
    for (int g = 0; g < kGoalCount; g++)
    {
        ExpectNear4(before.m_GoalArray[g].m_X.t, p.m_GoalArray[g].m_X.t, 1e-6F, "goal t");
        ExpectNear4(before.m_GoalArray[g].m_X.q, p.m_GoalArray[g].m_X.q, 1e-6F, "goal q");
    }
    HumanPoseAddAdditiveLayer(p, layer, 0.5F, FullBodyMask());
    EXPECT_FLOAT_EQ(before.m_DoFArray[9] + 0.5F * layer.m_DoFArray[9], p.m_DoFArray[9]);
    EXPECT_EQ(before.m_TDoFArray[1][3], p.m_TDoFArray[1][3]);  // fourth lane kept
    EXPECT_FLOAT_EQ(before.m_TDoFArray[1][1] + 0.5F * layer.m_TDoFArray[1][1], p.m_TDoFArray[1][1]);
    // Root: pose * weighted layer, the pose's scale kept.
    math::trsX weighted;
    // Follows the rule of HumanPoseWeight: the translation is scaled, and the rotation's x, y and
    // z are scaled before normalising.
    weighted.t = layer.m_RootX.t * math::float4(0.5F);
    weighted.q = math::quatNormalizeSafe(math::float4(0.5F * layer.m_RootX.q[0], 0.5F * layer.m_RootX.q[1], 0.5F * layer.m_RootX.q[2],
                                                      layer.m_RootX.q[3]));
    weighted.s = math::float4(1.0F);
    // The pose is on the left, so the layer's motion acts in the pose's own frame.
    const math::trsX expected = math::Compose(before.m_RootX, weighted);
    ExpectNear4(expected.t, p.m_RootX.t, 1e-5F, "root t");
    ExpectNear4(expected.q, p.m_RootX.q, 1e-5F, "root q");
    EXPECT_EQ(2.0F, p.m_RootX.s[0]);
}

// Checks the summed masses at a few bones, then the rating for uniform muscle values and for
// muscles without mass.
TEST(AnivoraHumanPoseLayers, HierarchicMassAndPoseQuality)
{
    float masses[kLastBone] = {};
    // Starting at the hips fills the entries of the whole body, so the checks below can read the
    // array directly.
    EXPECT_FLOAT_EQ(82.5F, ComputeHierarchicMass(kHips, masses));
    EXPECT_FLOAT_EQ(38.0F, masses[kChest]);
    EXPECT_FLOAT_EQ(14.8F + 0.2F, masses[kLeftUpperLeg]);
    EXPECT_EQ(0.0F, masses[kJaw]);

    HumanPose p;
    struct Case { float value, tolerance, expected; };
    // Within the tolerance the rating falls linearly: 0.25 against 0.5 gives 1 - 0.5 = 0.5, and
    // 0.9 is held at 0. A tolerance of 0 or less leaves two outcomes, 1 for muscles at rest and 0
    // otherwise.
    const Case cases[] = {{0.0F, 0.5F, 1.0F}, {0.5F, 0.5F, 0.0F}, {0.9F, 0.5F, 0.0F}, {0.25F, 0.5F, 0.5F}, {0.0F, 0.0F, 1.0F},
                          {0.1F, 0.0F, 0.0F}, {0.0F, -1.0F, 1.0F}, {0.1F, -1.0F, 0.0F}};
    for (const Case& c : cases)
    {
        for (float& m : p.m_DoFArray)
            m = c.value;
        const float q = DeltaPoseQuality(p, c.tolerance);
        EXPECT_NEAR(c.expected, q, 1e-6F) << c.value << " / " << c.tolerance;
        // A value of 0 with a tolerance of 0 is the case where a bare division would give 0 / 0.
        EXPECT_FALSE(std::isnan(q));
    }
    // The eyes and the jaw carry no mass.
    for (float& m : p.m_DoFArray)
        m = 0.0F;
    // Muscles 12 to 17 are set to ten times the tolerance, and the rating must still be 1.
    for (int i = 12; i < 18; i++)
        p.m_DoFArray[i] = 5.0F;
    EXPECT_FLOAT_EQ(1.0F, DeltaPoseQuality(p, 0.5F));
}

// Writes a whole pose to the skeleton and checks the hips node, then reads a single bone that is
// not mapped.
TEST(AnivoraHumanPose, SkeletonPoseConversionsNeverTouchTheHips)
{
    test::CountingAllocator allocator;
    test::HumanoidOptions options;
    options.fingers = true;
    test::Humanoid h = test::MakeHumanoid(allocator, options);
    const int32_t hips = h.human->m_HumanBoneIndex[kHips];
    // A rotation other than the identity, so that a reset of the hips would show too.
    h.localPose->m_X[hips].q = Q(0.1F, 0.2F, 0.3F, 0.9F);
    const math::trsX before = h.localPose->m_X[hips];
    HumanPose p = MakePose(0.3F);
    Human2SkeletonPose(h.human, &p, h.localPose);
    EXPECT_TRUE(SameX(before, h.localPose->m_X[hips]));
    // An unmapped bone: nothing written, nothing read.
    HumanPose q;
    // 7 lies outside the usual range of a muscle, so finding it afterwards proves that the slot
    // was not written.
    q.m_DoFArray[3] = 7.0F;
    h.human->m_HumanBoneIndex[kChest] = -1;
    Skeleton2HumanPose(h.human, h.localPose, &q, kChest);
    EXPECT_EQ(7.0F, q.m_DoFArray[3]);
    h.Destroy();
}

// 200 random muscle vectors inside the limits: to the skeleton, to muscle
// space and back. Reading a rotation is exact (the library's atan), writing
// one takes the polynomial sine and cosine (about 1e-4), so the skeleton
// pose returns within that and the muscles within the tangent's
// amplification of it.
TEST(AnivoraHumanPose, MusclesRoundTripThroughTheTPoseHumanoid)
{
    test::CountingAllocator allocator;
    test::HumanoidOptions options;
    options.fingers = true;
    test::Humanoid h = test::MakeHumanoid(allocator, options);
    skeleton::SkeletonPose* again = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
    // A fixed seed makes each run of the test use the same muscles.
    std::mt19937 random(118);
    std::uniform_real_distribution<float> inLimit(-1.0F, 1.0F);
    float worstMuscle = 0.0F, worstPose = 0.0F;
    for (int run = 0; run < 200; run++)
    {
        HumanPose in, out;
        for (float& m : in.m_DoFArray)
            m = inLimit(random);
        for (float& f : in.m_LeftHandPose.m_DoFArray)
            f = inLimit(random);
        for (float& f : in.m_RightHandPose.m_DoFArray)
            f = inLimit(random);
        Human2SkeletonPose(h.human, &in, h.localPose);
        Skeleton2HumanPose(h.human, h.localPose, &out);
        // Starting from a copy means that nodes the conversion does not write compare as equal,
        // and only rewritten rotations add to the error.
        skeleton::SkeletonPoseCopy(h.localPose, again);
        Human2SkeletonPose(h.human, &out, again);
        // The worst error over all runs is kept and checked once at the end, instead of failing at
        // each value.
        for (int i = 0; i < kMuscleCount; i++)
            worstMuscle = std::max(worstMuscle, std::fabs(in.m_DoFArray[i] - out.m_DoFArray[i]));
        for (int i = 0; i < hand::kDoFCount; i++)
        {
            worstMuscle = std::max(worstMuscle, std::fabs(in.m_LeftHandPose.m_DoFArray[i] - out.m_LeftHandPose.m_DoFArray[i]));
            worstMuscle = std::max(worstMuscle, std::fabs(in.m_RightHandPose.m_DoFArray[i] - out.m_RightHandPose.m_DoFArray[i]));
        }
        for (int32_t n = 0; n < h.skeleton->m_Count; n++)
            for (int k = 0; k < 4; k++)
                worstPose = std::max(worstPose, std::fabs(h.localPose->m_X[n].q[k] - again->m_X[n].q[k]));
    }
    EXPECT_LT(worstPose, 3e-4F);
    EXPECT_LT(worstMuscle, 5e-4F);
    skeleton::DestroySkeletonPose(again, allocator);
    h.Destroy();
    // Checked after both the extra pose and the humanoid are released, so a forgotten release in
    // either fails the test.
    EXPECT_EQ(0, allocator.live);
}

// A skeleton posed by hand (rotations set on the local pose directly): its
// muscles against the twist-first formulas worked in double precision.
TEST(AnivoraHumanPose, MusclesOfAHandPosedSkeletonMatchAReference)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    struct D4 { double x, y, z, w; };
    // The quaternion product a * b with the scalar part last, in double precision.
    const auto mul = [](D4 a, D4 b) {
        return D4{a.x * b.w + a.w * b.x + a.y * b.z - a.z * b.y, a.y * b.w + a.w * b.y + a.z * b.x - a.x * b.z,
                  a.z * b.w + a.w * b.z + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    };
    const auto d4 = [](math::_float4 v) { return D4{v[0], v[1], v[2], v[3]}; };
    // A sample from the trunk, both sides and the jaw; each bone is posed, read and reset by
    // itself.
    const int bones[] = {kSpine, kHead, kLeftUpperLeg, kRightLowerLeg, kLeftFoot, kRightUpperArm, kLeftLowerArm, kRightHand, kJaw};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> small(-0.3F, 0.3F);
    for (int bone : bones)
    {
        const int32_t node = h.human->m_HumanBoneIndex[bone];
        // With w at 1 before normalising, parts of up to 0.3 give turns of at most about 55
        // degrees.
        const math::_float4 q = Q(small(random), small(random), small(random), 1.0F);
        h.localPose->m_X[node].q = q;
        HumanPose p;
        Skeleton2HumanPose(h.human, h.localPose, &p, bone);
        const math::Axes& axes = h.skeleton->m_AxesArray[h.skeleton->m_Node[node].m_AxesId];
        D4 pre = d4(axes.m_PreQ);
        // Conjugates the pre-rotation; the product below then expresses the bone's rotation in the
        // frame of its axes.
        pre = D4{-pre.x, -pre.y, -pre.z, pre.w};
        D4 r = mul(mul(pre, d4(q)), d4(axes.m_PostQ));
        // The inputs are of unit length only to single precision, so the product is normalised
        // again in double.
        const double n = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
        r = D4{r.x / n, r.y / n, r.z / n, r.w / n};
        const double tx = r.x / r.w, ty = r.y / r.w, tz = r.z / r.w;
        // Dividing by w makes r proportional to (0, y, z, 1) * (tx, 0, 0, 1) = (tx, y + tx z, z -
        // tx y, 1), a swing times a twist about x. Solving for y and z gives the two quotients,
        // since ty - tx tz = y (1 + tx tx).
        const double v[3] = {tx, (ty - tx * tz) / (1 + tx * tx), (tz + tx * ty) / (1 + tx * tx)};
        for (int k = 0; k < 3; k++)
        {
            const int m = MuscleFromBone(bone, k);
            // Not each axis of a bone has a muscle; a negative index means there is nothing to
            // compare.
            if (m < 0)
                continue;
            // signbit reads the direction from the sign alone, whatever the size of the stored
            // number.
            const double sign = std::signbit(axes.m_Sgn[k]) ? -1.0 : 1.0;
            // v holds tangents of half angles, hence the factor 2.
            const double a = 2.0 * std::atan(sign * v[k]);
            // Each side has its own limit, and the lower one is negated so that the muscle keeps
            // the angle's sign: -0.2 against a minimum of -0.4 gives -0.2 / 0.4 = -0.5.
            const double limit = a < 0 ? -double(axes.m_Limit.m_Min[k]) : double(axes.m_Limit.m_Max[k]);
            EXPECT_NEAR(a / limit, p.m_DoFArray[m], 2e-5) << BoneName(uint32_t(bone)) << " axis " << k;
        }
        // Puts the node back to no rotation, so the bones tested later do not start from a pose
        // left by this one.
        h.localPose->m_X[node].q = math::float4(0, 0, 0, 1);
    }
    h.Destroy();
}
}
}
