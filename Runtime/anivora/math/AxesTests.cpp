// The animation core's joint records: their defaults (the inverted limit on
// purpose), the target layout kept on every host, and their stored forms
// (names, types, both byte orders, the type-checked reader).
#include <gtest/gtest.h>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/math/MathTransfer.h"

using namespace math;

// Compares default-built records lane by lane, using exact float equality because the expected
// values are plain constants.
TEST(AnivoraAxes, DefaultsAreIdentityFramesUnitSignsAndAnInvertedLimit)
{
    const Axes axes;
    // Lane 3 is the quaternion's w, so (0, 0, 0, 1) in both frames means no rotation.
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(i == 3 ? 1.0F : 0.0F, axes.m_PreQ[i]);
        EXPECT_EQ(i == 3 ? 1.0F : 0.0F, axes.m_PostQ[i]);
    }
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(1.0F, axes.m_Sgn[i]);
        // A minimum of 1 above a maximum of -1 leaves an empty range on each of the three axes.
        EXPECT_EQ(1.0F, axes.m_Limit.m_Min[i]);
        EXPECT_EQ(-1.0F, axes.m_Limit.m_Max[i]);
    }
    EXPECT_EQ(1.0F, axes.m_Length);
    EXPECT_EQ(kAxesEulerZYX, axes.m_Type);

    const Collider collider;
    EXPECT_EQ(1, collider.m_Type);
    EXPECT_EQ(0, collider.m_XMotionType + collider.m_YMotionType + collider.m_ZMotionType);
    EXPECT_EQ(1.0F, collider.m_X.q[3]);
    EXPECT_EQ(1.0F, collider.m_X.s[1]);

    const trsX identity = anivora::skeleton::Identity<trsX>();
    EXPECT_EQ(0.0F, identity.t[3]);
    EXPECT_EQ(1.0F, identity.s[3]);
    const affineX affine = anivora::skeleton::Identity<affineX>();
    EXPECT_EQ(1.0F, affine.rs.c2[2]);
    EXPECT_EQ(0.0F, affine.rs.c2[3]);
}

TEST(AnivoraAxes, StoredFormsHaveTheirNamesAndReadBackInBothByteOrders)
{
    Axes axes;
    axes.m_PreQ = float4(0.1F, 0.2F, 0.3F, 0.9F);
    axes.m_Limit.m_Min = float4(-0.5F, -0.6F, -0.7F, 0.0F);
    axes.m_Length = 2.5F;
    axes.m_Type = kAxesTwistFirst;
    // Each nesting level indents by two spaces, and members appear in the order of the Transfer
    // calls. The float3 entries list no w, since that lane is visited for blobs alone.
    EXPECT_EQ("Base Axes\n  m_PreQ float4\n    x float\n    y float\n    z float\n    w float\n"
              "  m_PostQ float4\n    x float\n    y float\n    z float\n    w float\n"
              "  m_Sgn float3\n    x float\n    y float\n    z float\n"
              "  m_Limit Limit\n    m_Min float3\n      x float\n      y float\n      z float\n"
              "    m_Max float3\n      x float\n      y float\n      z float\n"
              "  m_Length float\n  m_Type int\n",
              anivora::test::DescribeTree(axes));
    trsX x = trsIdentity();
    // Position 0 makes this a prefix check on the root line and the first member.
    EXPECT_EQ(0u, anivora::test::DescribeTree(x).find("Base xform\n  t float3\n"));
    Collider collider;
    EXPECT_NE(std::string::npos, anivora::test::DescribeTree(collider).find("  m_X xform\n"));

    anivora::test::CountingAllocator allocator;
    for (bool swap : {false, true})
    {
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(axes) : WriteToBytes<false>(axes);
        // Nineteen four-byte values, 76 bytes: two float4, three float3, then the length and the
        // type.
        EXPECT_EQ(4u * (4 + 4 + 3 + 3 + 3 + 2), bytes.size());
        // Built afresh on each pass, so values read in one byte order cannot satisfy the checks
        // for the other.
        Axes back;
        // Byte order is a template argument, so the run-time flag must choose between two
        // instantiations. A failed read ends the test before the comparisons.
        ASSERT_TRUE(swap ? anivora::test::ReadStreamed<true>(bytes, back, allocator) : anivora::test::ReadStreamed<false>(bytes, back, allocator));
        EXPECT_EQ(0.9F, back.m_PreQ[3]);
        EXPECT_EQ(-0.7F, back.m_Limit.m_Min[2]);
        EXPECT_EQ(-1.0F, back.m_Limit.m_Max[0]);
        EXPECT_EQ(2.5F, back.m_Length);
        EXPECT_EQ(kAxesTwistFirst, back.m_Type);
    }
    Collider source, back;
    source.m_X.t = float4(1.0F, 2.0F, 3.0F, 0.0F);
    source.m_MaxLimitZ = 45.0F;
    ASSERT_TRUE(anivora::test::ReadTypeChecked(source, back, allocator));
    EXPECT_EQ(3.0F, back.m_X.t[2]);
    EXPECT_EQ(45.0F, back.m_MaxLimitZ);
    // Checked once at the end, so it covers both streamed reads and the type-checked one.
    EXPECT_EQ(0, allocator.live);
}
