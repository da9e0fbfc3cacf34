// The hand: its axis map and axes table, the pose solve and copy, the axes
// set-up rules of each phalange (read back from the axes records made),
// finger lengths on a skeleton with fewer axes records than nodes, and the
// stored forms, whose over-long fixed array is cut and read past.
#include <gtest/gtest.h>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/hand/Hand.h"
#include "Runtime/anivora/human/HumanoidFixture.h"
#include "Testing/LogCapture.h"

namespace anivora
{
namespace hand
{

namespace
{
    void ExpectLanes(math::_float4 v, std::initializer_list<float> expected, const char* what)
    {
        int k = 0;
        for (float e : expected)
        {
            EXPECT_FLOAT_EQ(e, v[k]) << what << " lane " << k;
            k++;
        }
    }
}

TEST(AnivoraHand, TheAxisMapAndItsInverse)
{
    struct Case { int bone, axis, value; };
    const Case cases[] = {{0, 0, -1}, {0, 1, 1}, {0, 2, 0}, {1, 2, 2}, {2, 2, 3}, {1, 1, -1}, {4, 2, 6}, {14, 2, 19}, {12, 1, 17}};
    for (const Case& c : cases)
        EXPECT_EQ(c.value, MuscleFromBone(c.bone, c.axis)) << c.bone << "/" << c.axis;
    EXPECT_EQ(3, BoneFromMuscle(5));
    for (int v = 0; v < kDoFCount; v++)
    {
        const int bone = BoneFromMuscle(v);
        int found = 0;
        for (int k = 0; k < 3; k++)
            found += MuscleFromBone(bone, k) == v ? 1 : 0;
        EXPECT_EQ(1, found) << "value " << v;
    }
    EXPECT_STREQ("Little", FingerName(4));
    EXPECT_STREQ("Intermediate", PhalangeName(1));
    EXPECT_STREQ("Spread", FingerDoFName(1));
}

TEST(AnivoraHand, TableRowsAsGiven)
{
    const math::SetupAxesInfo& thumb = GetAxeInfo(0);
    ExpectLanes(thumb.preQ, {0, 0.125F, 0.125F, 1}, "thumb preQ");
    ExpectLanes(thumb.mainAxis, {0, 1, 0}, "thumb main");
    ExpectLanes(thumb.min, {0, -25, -20}, "thumb min");
    ExpectLanes(thumb.max, {0, 25, 20}, "thumb max");
    ExpectLanes(thumb.sgn, {-1, -1, 1, -1}, "thumb signs");
    const math::SetupAxesInfo& index = GetAxeInfo(3);
    ExpectLanes(index.preQ, {0, 0.08F, 0.3F, 1}, "index preQ");
    ExpectLanes(index.min, {0, -20, -50}, "index min");
    ExpectLanes(GetAxeInfo(9).sgn, {-1, 1, -1}, "ring signs");
    for (uint32_t b = 0; b < kBoneCount; b++)
    {
        EXPECT_EQ(1, GetAxeInfo(b).type);
        EXPECT_EQ(0, GetAxeInfo(b).forceAxis);
    }
}

TEST(AnivoraHand, SolveOverridesOffsetsAndCopyTakesOnlyTheValues)
{
    HandPose src, dst;
    for (int i = 0; i < kDoFCount; i++)
        src.m_DoFArray[i] = 0.1F * float(i) - 0.7F;
    src.m_Override = 1.0F;
    src.m_CloseOpen = 0.5F;
    src.m_InOut = -0.2F;
    HandPoseSolve(&src, &dst);
    for (int f = 0; f < kFingerCount; f++)
    {
        EXPECT_FLOAT_EQ(0.5F, dst.m_DoFArray[f * 4 + 0]);
        EXPECT_FLOAT_EQ(-0.2F, dst.m_DoFArray[f * 4 + 1]);
        EXPECT_FLOAT_EQ(0.5F, dst.m_DoFArray[f * 4 + 2]);
        EXPECT_FLOAT_EQ(0.5F, dst.m_DoFArray[f * 4 + 3]);
    }
    // Half override keeps half the source.
    src.m_Override = 0.5F;
    HandPoseSolve(&src, &dst);
    EXPECT_FLOAT_EQ(0.5F + 0.5F * src.m_DoFArray[6], dst.m_DoFArray[6]);
    EXPECT_FLOAT_EQ(-0.2F + 0.5F * src.m_DoFArray[5], dst.m_DoFArray[5]);

    HandPose copy;
    copy.m_GrabX.t = math::float3(1, 2, 3);
    copy.m_Override = 2;
    copy.m_CloseOpen = 3;
    copy.m_InOut = 4;
    copy.m_Grab = 5;
    HandPoseCopy(&src, &copy);
    for (int i = 0; i < kDoFCount; i++)
        EXPECT_EQ(src.m_DoFArray[i], copy.m_DoFArray[i]);
    EXPECT_EQ(1.0F, copy.m_GrabX.t[0]);
    EXPECT_EQ(2.0F, copy.m_Override);
    EXPECT_EQ(3.0F, copy.m_CloseOpen);
    EXPECT_EQ(4.0F, copy.m_InOut);
    EXPECT_EQ(5.0F, copy.m_Grab);
}

// The axes length tells which axis node and factor the set-up used: with a
// node it is distance * factor^2, without one |factor|.
TEST(AnivoraHand, SetupPicksTheAxisNodeOfEachPhalange)
{
    test::CountingAllocator allocator;
    test::HumanoidOptions options;
    options.fingers = true;
    test::Humanoid h = test::MakeHumanoid(allocator, options);
    const int32_t* nodes = h.leftHand->m_HandBoneIndex;
    const auto length = [&](int32_t node) { return h.skeleton->m_AxesArray[node].m_Length; };
    const auto distance = [&](int32_t a, int32_t b) {
        const math::_float4 d = h.globalPose->m_X[a].t - h.globalPose->m_X[b].t;
        return std::sqrt(math::dot3(d, d));
    };
    // Index finger, all mapped: proximal -> intermediate (1), intermediate -> distal (1), distal -> intermediate (-0.75).
    EXPECT_NEAR(distance(nodes[4], nodes[3]), length(nodes[3]), 1e-5F);
    EXPECT_NEAR(distance(nodes[5], nodes[4]), length(nodes[4]), 1e-5F);
    EXPECT_NEAR(distance(nodes[5], nodes[4]) * 0.5625F, length(nodes[5]), 1e-5F);

    // Middle finger with only its proximal mapped: no axis node, length 1.
    h.leftHand->m_HandBoneIndex[7] = -1;
    h.leftHand->m_HandBoneIndex[8] = -1;
    h.skeleton->m_AxesArray[nodes[6]].m_Length = 42.0F;
    // Ring finger without its distal: intermediate -> proximal at -0.75.
    h.leftHand->m_HandBoneIndex[11] = -1;
    HandSetupAxes(h.leftHand, h.globalPose, h.skeleton, true);
    EXPECT_FLOAT_EQ(1.0F, length(nodes[6]));
    EXPECT_NEAR(distance(nodes[10], nodes[9]) * 0.5625F, length(nodes[10]), 1e-5F);
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHand, FingerLengthsReadOnlyAxesRecordsTheSkeletonHas)
{
    test::CountingAllocator allocator;
    test::HumanoidOptions options;
    options.fingers = true;
    test::Humanoid h = test::MakeHumanoid(allocator, options);
    float lengths[kFingerCount];
    FingerLengths(h.leftHand, h.skeleton, lengths);
    for (int f = 0; f < kFingerCount; f++)
    {
        float sum = 0.0F;
        for (int p = 0; p < 3; p++)
            sum += h.skeleton->m_AxesArray[h.leftHand->m_HandBoneIndex[f * 3 + p]].m_Length;
        EXPECT_FLOAT_EQ(sum, lengths[f]);
        EXPECT_GT(lengths[f], 0.0F);
    }
    // An avatar skeleton keeps one axes record per mapped bone, fewer than
    // its nodes: the fingers' node indices lie past the array.
    const uint32_t all = h.skeleton->m_AxesCount;
    h.skeleton->m_AxesCount = uint32_t(h.leftHand->m_HandBoneIndex[0]);
    FingerLengths(h.leftHand, h.skeleton, lengths);
    for (int f = 0; f < kFingerCount; f++)
        EXPECT_EQ(0.0F, lengths[f]);
    // Writing finger values then never reaches past the array either.
    HandPose pose;
    pose.m_DoFArray[0] = 0.5F;
    Hand2SkeletonPose(h.leftHand, h.skeleton, &pose, h.localPose);
    h.skeleton->m_AxesCount = all;
    h.Destroy();
}

TEST(AnivoraHand, FingerValuesRoundTripThroughTheSkeleton)
{
    test::CountingAllocator allocator;
    test::HumanoidOptions options;
    options.fingers = true;
    test::Humanoid h = test::MakeHumanoid(allocator, options);
    HandPose in, out;
    for (int i = 0; i < kDoFCount; i++)
        in.m_DoFArray[i] = 0.8F * std::sin(float(i) * 1.3F);
    Hand2SkeletonPose(h.rightHand, h.skeleton, &in, h.localPose);
    Skeleton2HandPose(h.rightHand, h.skeleton, h.localPose, &out, 0.0F);
    for (int i = 0; i < kDoFCount; i++)
        EXPECT_NEAR(in.m_DoFArray[i], out.m_DoFArray[i], 5e-4F) << i;  // the polynomial sine and cosine
    Skeleton2HandPose(h.rightHand, h.skeleton, h.localPose, &out, 0.25F);
    EXPECT_NEAR(in.m_DoFArray[7] + 0.25F, out.m_DoFArray[7], 5e-4F);
    h.Destroy();
}

TEST(AnivoraHand, NewRecordsAndTheirStoredForms)
{
    test::CountingAllocator allocator;
    Hand* hand = CreateHand(allocator);
    ASSERT_NE(nullptr, hand);
    for (int32_t index : hand->m_HandBoneIndex)
        EXPECT_EQ(-1, index);
    for (int i = 0; i < kBoneCount; i++)
        hand->m_HandBoneIndex[i] = 100 + i;
    Hand back;
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*hand);
    EXPECT_TRUE(test::ReadStreamed<false>(bytes, back, allocator));
    EXPECT_EQ(114, back.m_HandBoneIndex[14]);
    dynamic_array<uint8_t> swapped = WriteToBytes<true>(*hand);
    Hand backSwapped;
    EXPECT_TRUE(test::ReadStreamed<true>(swapped, backSwapped, allocator));
    EXPECT_EQ(107, backSwapped.m_HandBoneIndex[7]);
    Hand typed;
    EXPECT_TRUE(test::ReadTypeChecked(*hand, typed, allocator));
    EXPECT_EQ(103, typed.m_HandBoneIndex[3]);
    EXPECT_EQ("Base Hand\n  m_HandBoneIndex staticvector\n    Array Array\n      size int\n      data int\n", test::DescribeTree(*hand));
    DestroyHand(hand, allocator);
    DestroyHand(nullptr, allocator);
    EXPECT_EQ(0, allocator.live);

    HandPose pose;
    pose.m_DoFArray[19] = 0.75F;
    pose.m_Grab = 0.5F;
    HandPose poseBack;
    dynamic_array<uint8_t> poseBytes = WriteToBytes<false>(pose);
    EXPECT_TRUE(test::ReadStreamed<false>(poseBytes, poseBack, allocator));
    EXPECT_EQ(0.75F, poseBack.m_DoFArray[19]);
    EXPECT_EQ(0.5F, poseBack.m_Grab);
}

// A stored hand whose array claims 16 entries: the 15 that fit are taken,
// the 16th is read past, and the field after it still reads right.
TEST(AnivoraHand, AnOverLongFixedArrayIsCutAndReadPast)
{
    test::CountingAllocator allocator;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    const auto word = [&](int32_t v) {
        for (int b = 0; b < 4; b++)
            bytes.push_back(uint8_t(uint32_t(v) >> (8 * b)));
    };
    word(16);
    for (int i = 0; i < 16; i++)
        word(i);
    word(77);
    Hand hand;
    int32_t after = 0;
    const test::StreamedReadResult r = test::ReadStreamedWith<false>(bytes, allocator, [&](StreamedBinaryRead<false>& reader) {
        reader.Transfer(hand, "hand");
        reader.Transfer(after, "after");
    });
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(bytes.size(), r.end);
    EXPECT_EQ(14, hand.m_HandBoneIndex[14]);
    EXPECT_EQ(77, after);
    EXPECT_EQ(0, allocator.live);
}

// A count no stream of this length can hold is refused before anything is
// allocated for it; so is a damaged hand's node.
TEST(AnivoraHand, HostileCountsAndNodesAreRefused)
{
    test::CountingAllocator allocator;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    for (uint8_t b : {0x00, 0x00, 0x00, 0x40, 1, 0, 0, 0})
        bytes.push_back(b);
    Hand hand;
    EXPECT_TRUE(test::ReadStreamedWith<false>(bytes, allocator, [&](StreamedBinaryRead<false>& reader) { reader.Transfer(hand, "Base"); }).failed);
    EXPECT_EQ(-1, hand.m_HandBoneIndex[0]);
    EXPECT_EQ(0, allocator.live);

    skeleton::Skeleton* chain = skeleton::CreateSkeleton(4, 0, allocator);
    hand.m_HandBoneIndex[2] = 3;
    EXPECT_TRUE(ValidateHand(hand, *chain, "test"));
    for (int32_t node : {4, -2})
    {
        hand.m_HandBoneIndex[2] = node;
        LogCapture log;
        EXPECT_FALSE(ValidateHand(hand, *chain, "test"));
        EXPECT_NE(std::string::npos, log.Text().find("bone 2 names node")) << log.Text();
    }
    skeleton::DestroySkeleton(chain, allocator);
    EXPECT_EQ(0, allocator.live);
}
}
}
