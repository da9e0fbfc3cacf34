// Packed quaternions and compressed rotation curves: the 32-bit layout of a
// quaternion (flags, then 9 and 10-bit components), sign and tie rules,
// rebuilding the largest component (never NaN), and curves round-tripped
// through the compressed record and its stored form: times in ticks from 0,
// in-slopes only unless one is NaN, wrap modes and path kept, damaged
// records refused.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/Graphics/Mesh/CompressedAnimationCurve.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
    // Checks quaternion packing bit by bit, then takes whole rotation curves through compression,
    // serialisation and back. The PackedQuatVector tests call PackQuats and UnpackQuats directly
    // and look at the raw bytes. The curve tests build their input with Key, which spreads one
    // in-slope and one out-slope number over all four slope components. Between compressing and
    // decompressing they also read or alter the record's packed arrays, so item counts are pinned
    // as well as values.
    AnimationCurveQuat::Keyframe Key(float time, const Quaternionf& value, float inSlope, float outSlope)
    {
        return AnimationCurveQuat::Keyframe(time, value, Quaternionf(inSlope, inSlope, inSlope, inSlope),
                                            Quaternionf(outSlope, outSlope, outSlope, outSlope));
    }
}

TEST(PackedQuatVector, TheIdentityPacksIntoItsStatedBitsAndComesBackNearlyExact)
{
    PackedQuatVector v;
    const Quaternionf identity(0.0F, 0.0F, 0.0F, 1.0F);
    v.PackQuats(&identity, 1);
    // One quaternion fills exactly 32 bits: 3 | 255 << 3 | 511 << 12 | 511 << 22 is 0x7FDFF7FB,
    // stored least significant byte first.
    ASSERT_EQ(4u, v.m_Data.size());
    // Flags 3 (w largest, positive), x in 9 bits = 255, y and z in 10 bits = 511.
    EXPECT_EQ(0xFB, v.m_Data[0]);
    EXPECT_EQ(0xF7, v.m_Data[1]);
    EXPECT_EQ(0xDF, v.m_Data[2]);
    EXPECT_EQ(0x7F, v.m_Data[3]);
    Quaternionf out;
    v.UnpackQuats(&out);
    // Zero has no exact code: 0.5 * 511 = 255.5 is cut to 255, which reads back as about -0.002,
    // and the 10-bit 511 reads back as about -0.001.
    EXPECT_FLOAT_EQ(static_cast<float>(255.0 / 255.5 - 1.0), out.x);
    EXPECT_FLOAT_EQ(static_cast<float>(511.0 / 511.5 - 1.0), out.y);
    EXPECT_FLOAT_EQ(static_cast<float>(511.0 / 511.5 - 1.0), out.z);
    // w is not stored but rebuilt as sqrt(1 - x² - y² - z²). The three squares sum to about
    // 5.7e-6, so w falls short of 1 by about 2.9e-6.
    EXPECT_NEAR(1.0F, out.w, 1e-5F);
}

TEST(PackedQuatVector, FlagsNameTheLargestComponentAndItsSign)
{
    struct Case
    {
        Quaternionf q;
        uint8_t flags;
    } cases[] = {
        {Quaternionf(0.9F, 0.1F, 0.3F, 0.3F), 0},
        {Quaternionf(0.1F, -0.9F, 0.3F, 0.3F), 1 + 4},
        {Quaternionf(0.1F, 0.3F, 0.9F, 0.3F), 2},
        {Quaternionf(0.1F, 0.3F, 0.3F, -0.9F), 3 + 4},
        {Quaternionf(0.5F, 0.5F, -0.5F, 0.5F), 0},   // ties go to the lower index
    };
    for (const Case& c : cases)
    {
        // Rebuilding the largest component relies on unit length, so rounding in the literals is
        // divided out before packing.
        const float length = std::sqrt(c.q.x * c.q.x + c.q.y * c.q.y + c.q.z * c.q.z + c.q.w * c.q.w);
        const Quaternionf q(c.q.x / length, c.q.y / length, c.q.z / length, c.q.w / length);
        PackedQuatVector v;
        v.PackQuats(&q, 1);
        // The flags are written first, so they are the low three bits of the first byte.
        EXPECT_EQ(c.flags, v.m_Data[0] & 7) << c.q.x << " " << c.q.y << " " << c.q.z << " " << c.q.w;
        Quaternionf out;
        v.UnpackQuats(&out);
        // Components can be compared with their signs because packing never swaps q for -q. Codes
        // are cut downwards, so a 9-bit component may be off by a whole step of 2/511, about
        // 0.0039.
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(q[j], out[j], 0.005F) << "component " << j << " of case with flags " << int(c.flags);
    }
}

TEST(PackedQuatVector, AnUnnormalisedValueRebuildsItsLargestComponentAsZeroNotNaN)
{
    PackedQuatVector v;
    // w is the largest and so the one left out. The other three squares sum to 2.43, which leaves
    // a negative number under the square root.
    const Quaternionf big(0.9F, 0.9F, 0.9F, 0.95F);
    v.PackQuats(&big, 1);
    Quaternionf out;
    v.UnpackQuats(&out);
    EXPECT_EQ(0.0F, out.w);
    EXPECT_FALSE(std::isnan(out.w));
}

TEST(CompressedAnimationCurve, ACurveComesBackWithTicksFromZeroValuesAndInSlopes)
{
    AnimationCurveQuat curve;
    const float r = std::sqrt(0.5F);
    // The first key lies before zero and the out-slopes differ from the in-slopes, so both the
    // time shift and the dropped out-slopes show in the result.
    curve.AddKey(Key(-0.25F, Quaternionf(0.0F, 0.0F, 0.0F, 1.0F), 0.5F, -0.5F));
    curve.AddKey(Key(0.25F, Quaternionf(0.0F, r, 0.0F, r), 1.0F, 2.0F));
    curve.AddKey(Key(1.0F, Quaternionf(0.0F, 1.0F, 0.0F, 0.0F), -1.0F, 0.25F));
    curve.SetPreInfinity(kWrapModeLoop);
    curve.SetPostInfinity(kWrapModePingPong);

    CompressedAnimationCurve compressed;
    compressed.CompressQuatCurve(curve, "Root/Arm");
    EXPECT_EQ(3u, compressed.m_Times.m_NumItems);
    EXPECT_EQ(12u, compressed.m_Slopes.m_NumItems) << "no NaN in-slope: only the in-slopes are kept";

    // Through the stored form, in both byte orders.
    for (bool swapped : {false, true})
    {
        // A fresh record in each pass keeps the second byte order from passing on values left by
        // the first.
        CompressedAnimationCurve read;
        dynamic_array<uint8_t> bytes = swapped ? WriteToBytes<true>(compressed) : WriteToBytes<false>(compressed);
        if (swapped)
            ReadFromBytes<true>(bytes, read);
        else
            ReadFromBytes<false>(bytes, read);

        AnimationCurveQuat back;
        core::string path;
        ASSERT_TRUE(read.DecompressQuatCurve(back, path));
        EXPECT_STREQ("Root/Arm", path.c_str());
        ASSERT_EQ(3, back.GetKeyCount());
        // Each time less the first key's: -0.25 becomes 0, 0.25 becomes 0.5 and 1 becomes 1.25.
        const float times[] = {0.0F, 0.5F, 1.25F};
        for (int i = 0; i < 3; i++)
        {
            EXPECT_NEAR(times[i], back.GetKey(i).time, 1e-6F) << i;
            for (int j = 0; j < 4; j++)
            {
                EXPECT_NEAR(curve.GetKey(i).value[j], back.GetKey(i).value[j], 0.005F) << i << " " << j;
                EXPECT_NEAR(curve.GetKey(i).inSlope[j], back.GetKey(i).inSlope[j], 0.05F) << i << " " << j;
                EXPECT_EQ(back.GetKey(i).inSlope[j], back.GetKey(i).outSlope[j]) << "out-slopes follow the in-slopes";
            }
        }
        EXPECT_EQ(kWrapModeLoop, back.GetPreInfinity());
        EXPECT_EQ(kWrapModePingPong, back.GetPostInfinity());
    }
}

TEST(CompressedAnimationCurve, ANaNInSlopeKeepsTheOutSlopesToo)
{
    AnimationCurveQuat curve;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One key with NaN is enough to switch the whole curve; the second key's in-slope is an
    // ordinary 0.
    curve.AddKey(Key(0.0F, Quaternionf(0.0F, 0.0F, 0.0F, 1.0F), nan, 1.0F));
    curve.AddKey(Key(0.5F, Quaternionf(0.0F, 0.0F, 0.0F, 1.0F), 0.0F, -1.0F));
    CompressedAnimationCurve compressed;
    compressed.CompressQuatCurve(curve, "A");
    // Two keys with four components in two directions make 16 items; in-slopes alone would be 8.
    EXPECT_EQ(16u, compressed.m_Slopes.m_NumItems);
    AnimationCurveQuat back;
    core::string path;
    ASSERT_TRUE(compressed.DecompressQuatCurve(back, path));
    EXPECT_NEAR(1.0F, back.GetKey(0).outSlope.x, 0.05F);
    EXPECT_NEAR(-1.0F, back.GetKey(1).outSlope.x, 0.05F);
}

TEST(CompressedAnimationCurve, RecordsWhoseArraysDisagreeAreRefused)
{
    AnimationCurveQuat curve;
    curve.AddKey(Key(0.0F, Quaternionf(0.0F, 0.0F, 0.0F, 1.0F), 0.0F, 0.0F));
    curve.AddKey(Key(1.0F, Quaternionf(0.0F, 0.0F, 0.0F, 1.0F), 1.0F, 1.0F));
    CompressedAnimationCurve good;
    good.CompressQuatCurve(curve, "A");

    // An intact record for two keys has two values in 8 bytes and 8 or 16 slope items. The entries
    // break this one at a time: 3 values, 4 bytes, 5 slopes, and two 31-bit times that would need
    // 8 bytes.
    struct Case
    {
        const char* what;
        void (*damage)(CompressedAnimationCurve&);
    } cases[] = {
        {"more values than times", [](CompressedAnimationCurve& c) { c.m_Values.m_NumItems = 3; }},
        {"value bytes cut short", [](CompressedAnimationCurve& c) { c.m_Values.m_Data.resize_uninitialized(4); }},
        {"slope count neither 4 nor 8 per key", [](CompressedAnimationCurve& c) { c.m_Slopes.m_NumItems = 5; }},
        {"time bits past the data", [](CompressedAnimationCurve& c) { c.m_Times.m_BitSize = 31; }},
    };
    for (const Case& c : cases)
    {
        // Damage is done to a copy, so the cases do not add up.
        CompressedAnimationCurve damaged = good;
        c.damage(damaged);
        // The output starts with two keys, so a count of 0 afterwards proves that a refused record
        // empties it instead of leaving it alone.
        AnimationCurveQuat back = curve;
        core::string path;
        EXPECT_FALSE(damaged.DecompressQuatCurve(back, path)) << c.what;
        EXPECT_EQ(0, back.GetKeyCount()) << c.what;
    }
}
