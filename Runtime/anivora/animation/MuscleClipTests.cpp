// Muscle clips: the 155-slot table (names, identifiers sorted and found,
// values and masks per slot), the fixed-capacity name string, a new
// constant and input, clip time (the table of looping, backward and
// offset cases, and extreme times), transform groups and poses read from
// sampled curves and from the precomputed deltas, the stored form
// (versions, the index array as a fixed array, a missing clip), and
// constants whose indices name no curve.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Runtime/anivora/basic_string.h"
#include "Testing/LogCapture.h"

namespace anivora
{
namespace animation
{
namespace
{
    struct Tables
    {
        Tables() { InitializeMuscleClipTables(); }
    };
    // Constructed during static initialisation, so the names exist before a test looks one up.
    // This works in whatever order the units initialise, because the table itself is made on first
    // use.
    const Tables gTables;

    // A constant read from a stream owns the clip and the layout read with it.
    void DestroyReadConstant(ClipMuscleConstant* constant, memory::Allocator& allocator)
    {
        // A constant may have no clip, and the layout is reached through the clip.
        if (!constant->m_Clip.IsNull())
        {
            // The order matters: the layout is found through the clip and the clip through the
            // constant, so each goes before the record that points to it.
            DestroyValueArrayConstant(constant->m_Clip->m_Binding.Get(), allocator);
            DestroyClip(constant->m_Clip.Get(), allocator);
        }
        DestroyClipMuscleConstant(constant, allocator);
    }
}

TEST(AnivoraMuscleClipTable, SlotNames)
{
    struct Case { int slot; const char* name; };
    // Mostly the first and last slots of the groups, where a wrong start or stride shows: slot 113
    // must still be the left hand's last value and slot 114 the right hand's first.
    const Case cases[] = {{0, "MotionT.x"}, {6, "MotionQ.w"}, {7, "RootT.x"}, {13, "RootQ.w"}, {14, "LeftFootT.x"}, {20, "LeftFootQ.w"},
                          {41, "RightHandQ.w"}, {42, "Spine Front-Back"}, {93, "Right Hand In-Out"},
                          {94, "LeftHand.Thumb.1 Stretched"}, {95, "LeftHand.Thumb.Spread"}, {113, "LeftHand.Little.3 Stretched"},
                          {114, "RightHand.Thumb.1 Stretched"}, {133, "RightHand.Little.3 Stretched"}, {134, "SpineTDOF.x"},
                          {135, "SpineTDOF.y"}, {148, "RightUpperLegTDOF.z"}, {149, "LeftShoulderTDOF.x"}, {154, "RightShoulderTDOF.z"}};
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, GetMuscleCurveName(c.slot)) << c.slot;
}

TEST(AnivoraMuscleClipTable, IdentifiersAreSortedAndFound)
{
    // The literals pin the hash itself. The lookups below use crc32 on both sides and would also
    // pass with another hash.
    EXPECT_EQ(0x11D73B76U, crc32("RootT.x"));
    EXPECT_EQ(0x0934FEA1U, crc32("MotionT.x"));
    EXPECT_EQ(13, FindMuscleIndex(crc32("RootQ.w")));
    EXPECT_EQ(154, FindMuscleIndex(crc32(GetMuscleCurveName(154))));
    EXPECT_EQ(-1, FindMuscleIndex(crc32("Hips")));
    // Also proves the identifiers distinct: the lookup returns the first entry that matches, so if
    // two slots shared an identifier, one of them would get the other's number.
    for (int slot = 0; slot < kMuscleCurveCount; slot++)
        EXPECT_EQ(slot, FindMuscleIndex(crc32(GetMuscleCurveName(slot)))) << GetMuscleCurveName(slot);
    // Every identifier distinct: a second build gives the same table.
    InitializeMuscleClipTables();
    EXPECT_EQ(95, FindMuscleIndex(crc32("LeftHand.Thumb.Spread")));
}

TEST(AnivoraMuscleClipTable, ValuesAndMasksPerSlot)
{
    // 20 % 7 = 6 and 14 % 7 = 0; slot 42 is the first past the transform groups.
    EXPECT_EQ(6, GetMuscleCurveTQIndex(20));
    EXPECT_EQ(0, GetMuscleCurveTQIndex(14));
    EXPECT_EQ(-1, GetMuscleCurveTQIndex(42));

    human::HumanPose pose;
    pose.m_RootX.t = math::float3(1, 2, 3);
    pose.m_GoalArray[3].m_X.q = math::float4(0.1F, 0.2F, 0.3F, 0.9F);
    // The last muscle, slot 42 + 51 = 93.
    pose.m_DoFArray[51] = 0.5F;
    pose.m_LeftHandPose.m_DoFArray[0] = 0.25F;
    pose.m_RightHandPose.m_DoFArray[19] = -0.25F;
    // The fourth lane, 10, belongs to no slot: a translation has three slots, and slot 137 is
    // already the next one's x.
    pose.m_TDoFArray[0] = math::float4(7, 8, 9, 10);
    math::trsX motion = math::trsIdentity();
    motion.t = math::float3(-1, -2, -3);
    struct Case { int slot; float value; };
    // Slots 6 and 13 expect 1 without being set above, as the w of an identity rotation. Slots 155
    // and -1 lie just outside the table.
    const Case cases[] = {{0, -1}, {2, -3}, {6, 1}, {8, 2}, {13, 1}, {41, 0.9F}, {40, 0.3F}, {93, 0.5F}, {94, 0.25F}, {133, -0.25F},
                          {134, 7}, {135, 8}, {136, 9}, {155, 0}, {-1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.value, GetMuscleCurveValue(pose, motion, c.slot)) << c.slot;
    // Each lane is one past the last valid one: a transform has lanes 0 to 6, a vector 0 to 2.
    EXPECT_EQ(0.0F, GetXformCurveValue(motion, 7));
    EXPECT_EQ(0.0F, GetVectorCurveValue(math::float3(1, 2, 3), 3));

    const human::HumanPoseMask empty;
    for (int slot = 0; slot < 7; slot++)
        EXPECT_TRUE(GetMuscleCurveInMask(empty, slot));
    // The bound is one past the count so that slot 155, which does not exist, is refused too.
    for (int slot = 7; slot < kMuscleCurveCount + 1; slot++)
        EXPECT_FALSE(GetMuscleCurveInMask(empty, slot)) << slot;
    const human::HumanPoseMask full = human::FullBodyMask();
    for (int slot = 0; slot < kMuscleCurveCount; slot++)
        EXPECT_TRUE(GetMuscleCurveInMask(full, slot)) << slot;
    // Even a mask with every body bit set must not let a slot outside the table through.
    EXPECT_FALSE(GetMuscleCurveInMask(full, 155));
    struct Bit { int slot; int bit; };
    // One slot for each kind of group, with the bit that governs it. Slot 21 opens the second
    // goal, hence bit 54; slot 100 lies inside the left hand, which has the single bit 57; slot
    // 154 belongs to the seventh translation, 59 + 6 = 65.
    for (const Bit& b : {Bit{7, 0}, Bit{21, 54}, Bit{41, 56}, Bit{42, 1}, Bit{93, 52}, Bit{100, 57}, Bit{120, 58}, Bit{134, 59},
                         Bit{154, 65}})
    {
        human::HumanPoseMask one;
        one.set(uint32_t(b.bit));
        EXPECT_TRUE(GetMuscleCurveInMask(one, b.slot)) << b.slot;
        // Checks that the single bit opens nothing else, using a slot of another group: the root's
        // slot 7, or slot 15 in the first goal when the root is the one set.
        EXPECT_FALSE(GetMuscleCurveInMask(one, b.slot == 7 ? 8 + 7 : 7)) << b.slot;
    }
    human::HumanPoseMask words;
    // Written directly, past what set would be asked for: three words hold 96 bits, but the mask
    // defines bits 0 to 65. Bit 66 exists in storage and must still read false; bit 1000 lies
    // outside the storage.
    words.m_Words[0] = words.m_Words[1] = words.m_Words[2] = 0xFFFFFFFFU;
    EXPECT_TRUE(words.test(65));
    EXPECT_FALSE(words.test(66));
    EXPECT_FALSE(words.test(1000));
}

TEST(AnivoraMuscleClipTable, NamesNeverOutgrowTheirStorage)
{
    const std::string long200(200, 'a');
    basic_string<128> s(long200.c_str());
    // One of the 128 characters is the terminator, which leaves 127.
    EXPECT_EQ(127U, s.size());
    basic_string<128> t("abc");
    // The cut takes the existing text into account: 3 characters are there, so 124 of the 200 fit,
    // and the last one is at index 126.
    t.append(long200.c_str());
    EXPECT_EQ(127U, t.size());
    EXPECT_EQ('a', t.c_str()[126]);
    basic_string<128> u("Left");
    u += "Foot";
    EXPECT_STREQ("LeftFoot", u.c_str());
}

TEST(AnivoraMuscleClip, NewConstantAndInput)
{
    // Its live count must be back at 0 at the end, so each creation here needs its matching
    // destruction.
    test::CountingAllocator allocator;
    Clip* clip = CreateClipSimple(0, allocator);
    ClipMuscleConstant* c = CreateClipMuscleConstant(clip, allocator);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(1.0F, c->m_StopTime);
    EXPECT_EQ(0.0F, c->m_StartTime);
    // -1 marks a slot that no curve drives.
    for (int32_t index : c->m_IndexArray)
        EXPECT_EQ(-1, index);
    // The one flag that starts set; the assertion after it lists those that start clear.
    EXPECT_TRUE(c->m_KeepOriginalPositionY);
    EXPECT_FALSE(c->m_Mirror || c->m_LoopTime || c->m_LoopBlend || c->m_LoopBlendOrientation || c->m_LoopBlendPositionY ||
                 c->m_LoopBlendPositionXZ || c->m_KeepOriginalOrientation || c->m_KeepOriginalPositionXZ || c->m_HeightFromFeet);
    EXPECT_TRUE(c->m_ValueArrayDelta.IsNull());  // no curves, no deltas
    EXPECT_EQ(1.0F, c->m_DeltaPose.m_RootX.q[3]);
    ClipMemory* memory = CreateClipMemory(clip, allocator);
    // With no motion curves the evaluation falls back to the identity: translation 0 and rotation
    // w 1.
    const math::trsX motion = EvaluateMotion(*c, *memory, 0.5F);
    EXPECT_EQ(0.0F, motion.t[0]);
    EXPECT_EQ(1.0F, motion.q[3]);
    EXPECT_FALSE(HasMotionCurves(*c));
    DestroyClipMemory(memory, allocator);

    ClipMuscleInput* input = CreateClipMuscleInput(c, allocator);
    EXPECT_EQ(0.0F, input->m_Time);
    EXPECT_EQ(0, input->m_TargetIndex);
    EXPECT_EQ(1.0F, input->m_TargetTime);
    EXPECT_EQ(1.0F, input->m_Speed);
    EXPECT_FALSE(input->m_Mirror);
    DestroyClipMuscleInput(input, allocator);
    // Null must be accepted by both destroy functions.
    DestroyClipMuscleInput(nullptr, allocator);
    DestroyClipMuscleConstant(c, allocator);
    DestroyClipMuscleConstant(nullptr, allocator);
    DestroyClip(clip, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraMuscleClipTime, TheCasesOfLoopingDirectionAndOffset)
{
    struct Case
    {
        float in, offset;
        bool loop;
        float speed;
        bool negative;
        float time, normalized, cycle;
    };
    const Case cases[] = {
        {0.25F, 0, true, 1, false, 0.5F, 0.25F, 0},   {1.0F, 0, true, 1, false, 0.0F, 0.0F, 1},
        {1.0F, 0, false, 1, false, 2.0F, 1.0F, 1},    {-0.25F, 0, true, 1, true, 1.5F, 0.75F, -1},
        {-1.0F, 0, true, 1, true, 2.0F, 1.0F, -2},    {0.3F, 0, false, -1, false, 1.4F, 0.7F, 0},
        {1.5F, 0.5F, false, 1, false, 2.0F, 1.0F, 2}, {0.25F, 0, true, -0.0F, false, 1.5F, 0.75F, 0},
        {2.25F, 0.5F, true, 1, false, 1.5F, 0.75F, 2}, {-3.0F, 0, false, 1, false, 0.0F, 0.0F, -3},
        // A negative offset takes a looping clip into the cycle below.
        {0.1F, -0.25F, true, 1, false, 1.7F, 0.85F, -1},
    };
    for (const Case& c : cases)
    {
        float normalized = -9, cycle = -9;
        const float time = ComputeClipTime(c.in, 0.0F, 2.0F, c.offset, c.loop, c.speed, normalized, cycle, c.negative);
        EXPECT_NEAR(c.time, time, 1e-6F) << c.in << " loop " << c.loop << " speed " << c.speed;
        EXPECT_NEAR(c.normalized, normalized, 1e-6F) << c.in;
        EXPECT_EQ(c.cycle, cycle) << c.in;
    }
}

TEST(AnivoraMuscleClipTime, ALoopPlayedBackwardsCountsEachCycleBelowZero)
{
    // A state whose speed parameter is below 0 runs its time down from 0.5
    // of the clip. The count is the whole cycles below the sampled point
    // (count + normalised = the time), so the wrap at 0 is a cycle change as
    // the one at -1 is; an exact negative whole samples the end of the cycle
    // below it. Speed 0 does not mirror. A clip that does not loop clamps and
    // keeps counting toward zero.
    struct Row
    {
        float in, speed;
        bool loop;
        float normalized, cycle;
    };
    const Row rows[] = {
        {0.5F, 1, true, 0.5F, 0},       {0.25F, 1, true, 0.25F, 0},     {0.0F, 1, true, 0.0F, 0},
        {-0.25F, 1, true, 0.75F, -1},   {-0.5F, 1, true, 0.5F, -1},     {-0.75F, 1, true, 0.25F, -1},
        {-1.0F, 1, true, 1.0F, -2},     {-1.25F, 1, true, 0.75F, -2},   {-2.0F, 1, true, 1.0F, -3},
        {-0.25F, 0, true, 0.75F, -1},   {-1.0F, 0, true, 1.0F, -2},     {-0.25F, -1, true, 0.25F, -1},
        {-0.25F, 1, false, 0.0F, 0},    {-1.25F, 1, false, 0.0F, -1},   {-0.25F, -1, false, 1.0F, 0},
    };
    for (const Row& r : rows)
    {
        float normalized = -9, cycle = -9;
        const float time = ComputeClipTime(r.in, 0.0F, 2.0F, 0.0F, r.loop, r.speed, normalized, cycle, r.in < 0.0F);
        EXPECT_NEAR(r.normalized, normalized, 1e-6F) << r.in << " speed " << r.speed << " loop " << r.loop;
        EXPECT_NEAR(2.0F * r.normalized, time, 1e-6F) << r.in;
        EXPECT_EQ(r.cycle, cycle) << r.in << " speed " << r.speed << " loop " << r.loop;
    }
    // The previous time of a step over 0 is read with the current time's
    // sign: 0.05 then -0.05 stay one continuous step in one cycle.
    float previousNormalized = 0, previousCycle = 0, normalized = 0, cycle = 0;
    ComputeClipTime(0.05F, 0.0F, 1.0F, 0.0F, true, 1.0F, previousNormalized, previousCycle, true);
    ComputeClipTime(-0.05F, 0.0F, 1.0F, 0.0F, true, 1.0F, normalized, cycle, true);
    EXPECT_EQ(previousCycle, cycle);
    EXPECT_NEAR(-0.1F, normalized - previousNormalized, 1e-6F);
}

TEST(AnivoraMuscleClipTime, TimesFromZeroUpGiveWhatTheyGaveBefore)
{
    // The conversion as it counted toward zero; for a time of 0 or more (and
    // an offset of 0 or more) it must answer the same bits, and with the negative flag (the previous
    // time of a step below 0) the same time one cycle lower.
    const auto truncated = [](float in, bool loop, float offset, float speed, bool negative, float& normalized, float& cycle) {
        const float sum = in + offset;
        cycle = float(SaturatingFloatToInt<int32_t>(sum));
        float u = loop ? sum - std::trunc(sum) : std::min(std::max(in, 0.0F), 1.0F);
        if (loop && negative)
            u = u + 1.0F;
        if (std::signbit(speed))
            u = 1.0F - u;
        normalized = u;
        return 0.5F + u * (3.25F - 0.5F);
    };
    for (int step = 0; step <= 4000; step++)
        for (float in : {float(step) * 0.00731F, float(step), float(step) * 0.25F})
            for (float offset : {0.0F, 0.5F, 0.3F})
                for (bool loop : {true, false})
                    for (float speed : {1.0F, -1.0F, 0.0F, -0.0F})
                        for (bool negative : {false, true})
                        {
                            float n0 = 0, c0 = 0, n1 = 0, c1 = 0;
                            const float t0 = truncated(in, loop, offset, speed, negative, n0, c0);
                            const float t1 = ComputeClipTime(in, 0.5F, 3.25F, offset, loop, speed, n1, c1, negative);
                            ASSERT_EQ(0, std::memcmp(&t0, &t1, sizeof t0)) << in << " " << offset << " " << loop << " " << speed;
                            ASSERT_EQ(0, std::memcmp(&n0, &n1, sizeof n0)) << in << " " << offset << " " << loop << " " << speed;
                            ASSERT_EQ(loop && negative ? c0 - 1.0F : c0, c1) << in << " " << offset << " " << loop << " " << negative;
                        }
}

TEST(AnivoraMuscleClipTime, ExtremeTimesStayInsideTheClip)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // 3e9 is an ordinary float but exceeds the int32 range, so the cycle count must cope with it
    // just as with infinity and NaN.
    for (float in : {1e30F, -1e30F, nan, infinity, -infinity, 3e9F})
        for (bool loop : {true, false})
            for (bool negative : {true, false})
            {
                float normalized = 0, cycle = 0;
                const float time = ComputeClipTime(in, 0.0F, 2.0F, 0.0F, loop, 1.0F, normalized, cycle, negative);
                EXPECT_TRUE(std::isfinite(time)) << in << " loop " << loop;
                // The finite check comes first, but the range alone would also refuse a NaN, since
                // comparisons with NaN are false.
                EXPECT_TRUE(std::isfinite(normalized) && normalized >= 0.0F && normalized <= 1.0F) << in << " loop " << loop;
                EXPECT_TRUE(std::isfinite(cycle)) << in;
            }
    float normalized = 0, cycle = 0;
    ComputeClipTime(1e30F, 0.0F, 2.0F, 0.0F, true, 1.0F, normalized, cycle, false);
    // The largest int32 is 2147483647, which a float cannot hold; it rounds to 2147483648.
    EXPECT_EQ(2147483648.0F, cycle);  // saturated at the largest int32
    ComputeClipTime(nan, 0.0F, 2.0F, 0.0F, true, 1.0F, normalized, cycle, false);
    // A NaN has no cycle to count and gives 0.
    EXPECT_EQ(0.0F, cycle);
}

TEST(AnivoraMuscleClip, TransformGroupsAndPosesFromCurves)
{
    test::CountingAllocator allocator;
    // Root translation moving along x, root rotation without its w curve,
    // a muscle and a translation lane; no motion curves.
    const std::vector<int32_t> slots = {kRootStart + 0, kRootStart + 2, kRootStart + 4, kMuscleStart + 3, kTDoFStart + 4,
                                        kLeftHandStart + 1, kGoalStart + 7 + 6};
    // The root's x is three times the time, its rotation y a constant 0.5, and the second goal's
    // rotation w a constant 2. The remaining curves are 0.25 plus the time, which gives 1.25 at
    // one second.
    test::MuscleClip m = test::MakeMuscleClip(allocator, slots, [](int32_t slot, float t) {
        return slot == kRootStart + 0 ? 3.0F * t : (slot == kRootStart + 4 ? 0.5F : (slot == kGoalStart + 13 ? 2.0F : 0.25F + t));
    });
    ASSERT_TRUE(ValidateClipMuscleConstant(*m.constant, "fixture"));
    ClipMemory* memory = CreateClipMemory(m.clip, allocator);
    const math::trsX root = EvaluateRoot(*m.constant, *memory, 1.0F);
    EXPECT_NEAR(3.0F, root.t[0], 1e-5F);
    // The root's y has no curve in the list and reads 0.
    EXPECT_EQ(0.0F, root.t[1]);
    EXPECT_NEAR(1.25F, root.t[2], 1e-5F);
    EXPECT_NEAR(1.25F, root.t[3], 1e-5F);  // the fourth lane repeats z
    // (0, 0.5, 0, 1) normalised: the missing w reads 1.
    EXPECT_NEAR(0.5F / std::sqrt(1.25F), root.q[1], 1e-5F);
    EXPECT_NEAR(1.0F / std::sqrt(1.25F), root.q[3], 1e-5F);
    EXPECT_EQ(1.0F, root.s[1]);
    const math::trsX goal = EvaluateGoal(*m.constant, *memory, 1.0F, 1);
    EXPECT_NEAR(1.0F, goal.q[3], 1e-6F);  // w 2 normalised
    EXPECT_TRUE(HasRootCurves(*m.constant));
    EXPECT_FALSE(HasMotionCurves(*m.constant));
    EXPECT_EQ(int32_t(slots.size()), GetClipCurveCount(*m.constant));

    // Start and stop from the deltas: 0 s and 2 s.
    EXPECT_NEAR(0.0F, GetRootStartX(*m.constant).t[0], 1e-6F);
    // The root's x at the stop time: 3 * 2 = 6.
    EXPECT_NEAR(6.0F, GetRootStopX(*m.constant).t[0], 1e-5F);
    EXPECT_EQ(0.0F, GetMotionStopX(*m.constant).t[0]);
    EXPECT_EQ(1.0F, GetMotionStartX(*m.constant).q[3]);

    // The pose of the start values; translations end in a 0 lane.
    human::HumanPose start;
    // Set beforehand because no slot drives it: the value must still be there after the pose is
    // read.
    start.m_LookAtWeight = math::float4(0.5F);
    // Takes the stored deltas, whose start values are the curves at 0 s, so the curves of 0.25
    // plus the time read 0.25.
    GetHumanPose(*m.constant, m.constant->m_ValueArrayDelta.Get(), start);
    EXPECT_NEAR(0.25F, start.m_DoFArray[3], 1e-6F);
    // Four past the first translation slot: 4 / 3 = 1 and 4 % 3 = 1, so the second translation's
    // y.
    EXPECT_NEAR(0.25F, start.m_TDoFArray[1][1], 1e-6F);
    EXPECT_EQ(0.0F, start.m_TDoFArray[1][3]);
    EXPECT_NEAR(0.25F, start.m_LeftHandPose.m_DoFArray[1], 1e-6F);
    EXPECT_EQ(0.0F, start.m_RootX.t[3]);
    EXPECT_EQ(0.5F, start.m_LookAtWeight[2]);
    // The delta pose: start - stop for values, stop^-1 * start for the root.
    EXPECT_NEAR(-2.0F, m.constant->m_DeltaPose.m_DoFArray[3], 1e-5F);
    // The root goes from (0, 0, 0.25) to (6, 0, 2.25), a difference of 6 and 2 along x and z. The
    // inverse of the stop rotation turns that vector without changing its length, so the length,
    // the root of 40, is what is compared.
    const math::_float4 d = m.constant->m_DeltaPose.m_RootX.t;
    EXPECT_NEAR(std::sqrt(36.0F + 4.0F), std::sqrt(math::dot3(d, d)), 1e-5F);  // one rotation at both ends
    EXPECT_NEAR(1.0F, m.constant->m_DeltaPose.m_RootX.q[3], 1e-6F);
    EXPECT_NEAR(0.0F, m.constant->m_StartX.t[0], 1e-6F);
    // The clip's memory goes before the clip it was made for.
    DestroyClipMemory(memory, allocator);
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraMuscleClip, ExtremeCurveValuesGiveAFinitePose)
{
    // What a stored clip's curves may give (keys past any real value, a
    // curve overshooting to infinity, a NaN) enters the pose finite: a NaN
    // as the slot's absent value, the rest held within the stored bounds.
    test::CountingAllocator allocator;
    // The expected bounds use the same constant as the stored data's limits, so the test follows
    // if that limit changes.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf(""), limit = skeleton::kStoredReachLimit;
    struct Case
    {
        int32_t slot;
        float value;
        float expected;
    };
    // Covers each kind of slot the pose reads: root, goal, muscle, translation and finger, with
    // NaN, both infinities and finite values far out. The 1.5 shows that an ordinary value passes
    // unchanged.
    const Case cases[] = {
        {kRootStart + 0, 3e38F, limit},     {kRootStart + 1, -inf, -limit},     {kRootStart + 2, 1.5F, 1.5F},
        {kRootStart + 4, nan, 0.0F},        {kRootStart + 6, inf, 1.0F},        // w held at the bound, then normalised
        {kMuscleStart + 3, nan, 0.0F},      {kMuscleStart + 4, -3e38F, -limit}, {kGoalStart + 1, inf, limit},
        {kTDoFStart + 4, nan, 0.0F},        {kLeftHandStart + 1, 3e38F, limit},
    };
    std::vector<int32_t> slots;
    for (const Case& c : cases)
        slots.push_back(c.slot);
    // The curves themselves are a plain 0.5, so the constant and its deltas are built from
    // ordinary numbers; the extreme values enter below, through the value array alone.
    test::MuscleClip m = test::MakeMuscleClip(allocator, slots, [](int32_t, float) { return 0.5F; });
    // One float per curve, in curve order and not in slot order; the index array below translates
    // a slot into its curve.
    std::vector<float> values(size_t(GetClipCurveCount(*m.constant)), 0.0F);
    for (const Case& c : cases)
        values[size_t(m.constant->m_IndexArray[c.slot])] = c.value;
    human::HumanPose pose;
    // Reads bare curve values here, where the earlier test passed the stored deltas.
    GetHumanPose(*m.constant, values.data(), pose);
    EXPECT_EQ(limit, pose.m_RootX.t[0]);
    EXPECT_EQ(-limit, pose.m_RootX.t[1]);
    EXPECT_EQ(1.5F, pose.m_RootX.t[2]);
    // The NaN in y becomes 0 before normalising. Left in place, it would spread to all four lanes
    // through the length.
    EXPECT_EQ(0.0F, pose.m_RootX.q[1]);
    // An infinite w divided by an infinite length would be NaN. Held at the bound first, it is the
    // one nonzero lane and normalises to 1.
    EXPECT_NEAR(1.0F, pose.m_RootX.q[3], 1e-6F);
    EXPECT_EQ(0.0F, pose.m_DoFArray[3]);
    EXPECT_EQ(-limit, pose.m_DoFArray[4]);
    EXPECT_EQ(limit, pose.m_GoalArray[0].m_X.t[1]);
    EXPECT_EQ(0.0F, pose.m_TDoFArray[1][1]);
    EXPECT_EQ(limit, pose.m_LeftHandPose.m_DoFArray[1]);
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(std::isfinite(pose.m_RootX.t[i]) && std::isfinite(pose.m_RootX.q[i])) << i;
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraMuscleClip, ExtremeStoredMeasuresAreRefused)
{
    // The measures stored beside the curves, which evaluation uses as they
    // are: finite values past any real clip make the constant damaged.
    test::CountingAllocator allocator;
    test::MuscleClip m = test::MakeMuscleClip(allocator, {kRootStart + 0, kMuscleStart + 3}, [](int32_t, float t) { return t; });
    struct Case
    {
        const char* name;
        float* field;
        float value;
    };
    // A reference, because the table below takes the addresses of this constant's fields.
    ClipMuscleConstant& c = *m.constant;
    // One entry per kind of measure: start transform, foot transform, muscle and goal of the delta
    // pose, speed and level. Some values are finite and merely too large, others are infinite or
    // NaN.
    const Case cases[] = {
        {"start translation", &c.m_StartX.t.v[0], 3e38F},
        {"left foot rotation", &c.m_LeftFootStartX.q.v[3], std::nanf("")},
        {"delta pose muscle", &c.m_DeltaPose.m_DoFArray[3], -std::numeric_limits<float>::infinity()},
        {"delta pose goal", &c.m_DeltaPose.m_GoalArray[2].m_X.t.v[1], 1e30F},
        {"average speed", &c.m_AverageSpeed.v[2], 1e20F},
        {"level", &c.m_Level, std::numeric_limits<float>::infinity()},
    };
    // The untouched constant must pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(ValidateClipMuscleConstant(c, "fixture"));
    for (const Case& k : cases)
    {
        // Put back at the end of the round, so that each round has a single damaged field and the
        // constant is whole again afterwards.
        const float kept = *k.field;
        *k.field = k.value;
        // Captured anew in each round, so the count of one message belongs to this field alone.
        LogCapture log;
        EXPECT_FALSE(ValidateClipMuscleConstant(c, "extreme")) << k.name;
        EXPECT_EQ(1u, log.Count("out of bounds")) << k.name;
        *k.field = kept;
    }
    EXPECT_TRUE(ValidateClipMuscleConstant(c, "mended"));
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraMuscleClip, IndicesNamingNoCurveAreRefused)
{
    test::CountingAllocator allocator;
    // Two curves, so the valid indices are 0 and 1, besides -1 for none.
    test::MuscleClip m = test::MakeMuscleClip(allocator, {kMuscleStart, kRootStart}, [](int32_t, float t) { return t; });
    struct Case { int slot; int32_t index; };
    // One past the last curve, one below the -1 that means none, and one far out. None of the
    // three slots has a curve of its own.
    for (const Case& c : {Case{kMuscleStart + 1, 2}, Case{kTDoFStart, -2}, Case{kMotionStart, 1000000}})
    {
        m.constant->m_IndexArray[c.slot] = c.index;
        LogCapture log;
        EXPECT_FALSE(ValidateClipMuscleConstant(*m.constant, "clip"));
        EXPECT_NE(std::string::npos, log.Text().find("names curve")) << log.Text();
        // Back to no curve, the slot's state before the round, so the next round tests its own
        // index alone.
        m.constant->m_IndexArray[c.slot] = -1;
    }
    EXPECT_TRUE(ValidateClipMuscleConstant(*m.constant, "clip"));
    // A build with a stray index keeps no curve at all.
    m.constant->m_IndexArray[kTDoFStart] = 5;
    {
        LogCapture log;
        // The single bad index clears the two good ones as well: all 155 entries must read -1
        // afterwards.
        InitClipMuscleDeltaPose(*m.constant);
    }
    for (int32_t index : m.constant->m_IndexArray)
        EXPECT_EQ(-1, index);
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraMuscleClip, StoredForm)
{
    test::CountingAllocator allocator;
    // The muscle is listed first although its slot is higher, so curve 0 is the muscle and curve 1
    // the root; swapped indices would show after the read.
    test::MuscleClip m = test::MakeMuscleClip(allocator, {kMuscleStart + 5, kRootStart + 1}, [](int32_t, float t) { return 1.0F + t; });
    // Differs from a new constant's value, as does the level below, so a field the read skipped
    // would be noticed. The looping flag stays false, which the version check further down depends
    // on.
    m.constant->m_LoopBlend = true;
    m.constant->m_Level = 0.25F;
    const std::string tree = test::DescribeTree(*m.constant);
    // In memory the indices are a fixed array, but they are stored like a growing one, with a
    // count ahead of the elements.
    EXPECT_NE(std::string::npos, tree.find("m_IndexArray staticvector\n    Array Array\n      size int\n      data int\n")) << tree;
    EXPECT_NE(std::string::npos, tree.find("m_Clip OffsetPtr\n    data Clip\n")) << tree;
    EXPECT_NE(std::string::npos, tree.find("m_ValueArrayDelta vector\n    Array Array\n      size int\n      data ValueDelta\n")) << tree;

    // Streamed, both byte orders: 155 indices after a count of 155.
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*m.constant);
    // Four bytes for the count and four for each index: 4 + 4 * 155 = 624.
    std::vector<uint8_t> indexBytes(4 + 4 * kMuscleCurveCount);
    const int32_t count = kMuscleCurveCount;
    std::memcpy(indexBytes.data(), &count, 4);
    std::memcpy(indexBytes.data() + 4, m.constant->m_IndexArray, 4 * kMuscleCurveCount);
    // Looks for the run anywhere in the stream, so the test does not depend on what is stored
    // before it.
    EXPECT_NE(bytes.end(), std::search(bytes.begin(), bytes.end(), indexBytes.begin(), indexBytes.end()));
    ClipMuscleConstant* back = allocator.Construct<ClipMuscleConstant>(8);
    // Asserted, not just expected, because the lines after it follow pointers that the read fills
    // in.
    ASSERT_TRUE(test::ReadStreamed<false>(bytes, *back, allocator));
    EXPECT_EQ(0, back->m_IndexArray[kMuscleStart + 5]);
    EXPECT_EQ(1, back->m_IndexArray[kRootStart + 1]);
    EXPECT_EQ(0.25F, back->m_Level);
    EXPECT_TRUE(back->m_LoopBlend);
    EXPECT_FALSE(back->m_LoopTime);
    ASSERT_EQ(2U, back->m_ValueArrayDeltaCount);
    // The second curve is the root's, 1 plus the time, so at the stop time of 2 s it is 3.
    EXPECT_NEAR(3.0F, back->m_ValueArrayDelta[1].m_Stop, 1e-5F);
    EXPECT_TRUE(ValidateClipMuscleConstant(*back, "read back"));
    DestroyReadConstant(back, allocator);

    // Version 1: looping came from the loop blend flag.
    TypeTree declared(kMemTempAlloc);
    test::DeclareTree(*m.constant, declared);
    EXPECT_EQ(2, declared.GetNode(0).m_Version);
    for (int version : {1, 2})
    {
        TypeTree tree2(kMemTempAlloc);
        // Both rounds read the same bytes with the same layout; the version number written into
        // the root node is the one difference.
        test::DeclareTree(*m.constant, tree2);
        tree2.GetMutableNode(tree2.Root()).m_Version = int16_t(version);
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        // What the constant points to is allocated by the reader, so it has to use the allocator
        // that DestroyReadConstant later gives it back to.
        reader.SetAllocator(&allocator);
        CachedReader& cache = reader.Init(tree2.Root(), 0, bytes.size(), 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        ClipMuscleConstant* typed = allocator.Construct<ClipMuscleConstant>(8);
        reader.Transfer(*typed, "Base");
        EXPECT_FALSE(cache.HasFailed());
        cache.End();
        // The source has the loop blend set and looping clear. Version 1 must turn the first into
        // looping; version 2 must keep the stored false.
        EXPECT_EQ(version == 1, typed->m_LoopTime) << version;
        DestroyReadConstant(typed, allocator);
    }

    // Written without a clip: read back with an empty one; the source stays without.
    ClipMuscleConstant* bare = allocator.Construct<ClipMuscleConstant>(8);
    dynamic_array<uint8_t> bareBytes = WriteToBytes<false>(*bare);
    // Writing may stand in an empty clip for the missing one in the stream, but must not leave it
    // in the constant being written.
    EXPECT_TRUE(bare->m_Clip.IsNull());
    ClipMuscleConstant* bareBack = allocator.Construct<ClipMuscleConstant>(8);
    ASSERT_TRUE(test::ReadStreamed<false>(bareBytes, *bareBack, allocator));
    ASSERT_FALSE(bareBack->m_Clip.IsNull());
    EXPECT_EQ(0, GetClipCurveCount(*bareBack));
    // The copy got a clip from the read and needs the full release; the source has none, so
    // releasing the constant alone is enough.
    DestroyReadConstant(bareBack, allocator);
    DestroyClipMuscleConstant(bare, allocator);

    // A stored index past the clip's curves: the owner's check after the read refuses it.
    m.constant->m_IndexArray[kTDoFStart + 2] = 9;
    // Written in the other byte order this time, so the index also has to survive the swap.
    dynamic_array<uint8_t> damaged = WriteToBytes<true>(*m.constant);
    ClipMuscleConstant* refused = allocator.Construct<ClipMuscleConstant>(8);
    {
        LogCapture log;
        // The result is ignored on purpose: the read takes the 9 as it is, and the refusal
        // asserted below comes from the validation.
        test::ReadStreamed<true>(damaged, *refused, allocator);
        EXPECT_EQ(9, refused->m_IndexArray[kTDoFStart + 2]);
        EXPECT_FALSE(ValidateClipMuscleConstant(*refused, "a stored muscle clip"));
        // The message names the slot, 134 + 2 = 136, the stray index and the number of curves.
        EXPECT_NE(std::string::npos, log.Text().find("slot 136 names curve 9 of 2")) << log.Text();
    }
    // A refused constant still owns what was read with it and is released like a good one.
    DestroyReadConstant(refused, allocator);
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}
}
}
