// Degrees of freedom of joint axes and the skeleton operations built on
// them: the reference orientation as zero for every type, limit scaling,
// the Euler type's gimbal rule, wrapping and half turns of the tangent
// types, round trips, nodes without axes, bone end points whatever the
// axes array's length, alignment and the set-up of an axes record. The
// inverse conversions use the polynomial sine and cosine (error 0.0004),
// which bounds the round trips.
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/skeleton/SkeletonAxes.h"

using namespace anivora;
using namespace anivora::skeleton;
using namespace math;

namespace
{
    const float kDegrees = 0.0174532924F;

    _float4 AxisAngle(int axis, float angle)
    {
        float v[4] = {0.0F, 0.0F, 0.0F, std::cos(angle * 0.5F)};
        v[axis] = std::sin(angle * 0.5F);
        return load4(v);
    }
    _float4 EulerZYX(float x, float y, float z) { return quatMul(quatMul(AxisAngle(2, z), AxisAngle(1, y)), AxisAngle(0, x)); }

    Axes MakeAxes(int type, float limitDegrees)
    {
        Axes axes;
        axes.m_Type = type;
        axes.m_PreQ = quatNormalizeSafe(float4(0.1F, -0.2F, 0.3F, 0.9F));
        axes.m_PostQ = quatNormalizeSafe(float4(-0.3F, 0.1F, 0.2F, 0.8F));
        axes.m_Limit.m_Min = float4(-limitDegrees * kDegrees);
        axes.m_Limit.m_Max = float4(limitDegrees * kDegrees);
        return axes;
    }

    // Per lane a lower and upper limit (0 for every seventh and eleventh
    // case), a mirroring sign and an angle, in that order.
    void DrawLanes(std::mt19937& random, int i, std::uniform_real_distribution<float>& angle, std::uniform_real_distribution<float>& limit,
                   float* mn, float* mx, float* sg, float* d)
    {
        for (int k = 0; k < 4; k++)
        {
            mn[k] = i % 7 == 0 ? 0.0F : limit(random);
            mx[k] = i % 11 == 0 ? 0.0F : limit(random);
            sg[k] = random() % 2 == 0 ? -1.0F : 1.0F;
            d[k] = angle(random);
        }
    }

    void SetLanes(Axes& axes, const float* mn, const float* mx, const float* sg)
    {
        axes.m_Limit.m_Min = load4(mn);
        axes.m_Limit.m_Max = load4(mx);
        axes.m_Sgn = load4(sg);
    }

    // Same rotation up to sign.
    void ExpectSameRotation(_float4 a, _float4 b, float tolerance, const char* what)
    {
        EXPECT_NEAR(1.0F, std::fabs(dot4(a, b)), tolerance) << what;
    }
}

TEST(AnivoraSkeletonAxes, TheReferenceOrientationIsZeroForEveryType)
{
    for (int type : {0, 1, 2, 3, 7})
    {
        const Axes axes = MakeAxes(type, 50.0F);
        const _float4 reference = quatMul(axes.m_PreQ, quatConj(axes.m_PostQ));
        const _float3 dof = QuatToDoF(axes, reference);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(0.0F, dof[k], 1e-6F) << "type " << type;
        ExpectSameRotation(reference, DoFToQuat(axes, float3(0.0F, 0.0F, 0.0F)), 1e-6F, "back");
    }
}

TEST(AnivoraSkeletonAxes, LimitsScaleEachSideAndInvertedOnesPassRadians)
{
    Limit limit;
    limit.m_Min = float4(-40.0F * kDegrees, -40.0F * kDegrees, 0.0F, 0.0F);
    limit.m_Max = float4(40.0F * kDegrees, 40.0F * kDegrees, 0.0F, 0.0F);
    const _float3 n = LimitNormalize(limit, float3(-40.0F * kDegrees, 20.0F * kDegrees, 0.3F));
    EXPECT_NEAR(-1.0F, n[0], 1e-6F);
    EXPECT_NEAR(0.5F, n[1], 1e-6F);
    EXPECT_EQ(0.0F, n[2]);  // both bounds 0
    const _float3 d = LimitDenormalize(limit, float3(-1.0F, 0.5F, 0.7F));
    EXPECT_NEAR(-40.0F * kDegrees, d[0], 1e-6F);
    EXPECT_NEAR(20.0F * kDegrees, d[1], 1e-6F);
    EXPECT_EQ(0.0F, d[2]);

    // Through a tangent-type conversion: -40 degrees about x reads -1.
    Axes axes;
    axes.m_Type = kAxesTangent;
    axes.m_Limit = limit;
    EXPECT_NEAR(-1.0F, QuatToDoF(axes, AxisAngle(0, -40.0F * kDegrees))[0], 1e-5F);
    EXPECT_NEAR(0.5F, QuatToDoF(axes, AxisAngle(1, 20.0F * kDegrees))[1], 1e-5F);
    EXPECT_EQ(0.0F, QuatToDoF(axes, AxisAngle(2, 0.5F))[2]);
    // The zero lane adds no rotation back.
    ExpectSameRotation(AxisAngle(0, -40.0F * kDegrees), DoFToQuat(axes, float3(-1.0F, 0.0F, 5.0F)), 1e-5F, "pinned z");

    // Default axes: Euler angles in radians both ways.
    const Axes euler;
    const float angles[][3] = {{0.3F, -0.4F, 1.1F}, {-2.0F, 1.2F, -0.1F}, {3.0F, 0.0F, -3.0F}};
    for (const auto& a : angles)
    {
        const _float4 q = EulerZYX(a[0], a[1], a[2]);
        ExpectSameRotation(q, DoFToQuat(euler, float3(a[0], a[1], a[2])), 2e-4F, "DoFToQuat");
        const _float3 dof = QuatToDoF(euler, q);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(a[k], dof[k], 0.006F) << a[0];
    }
}

TEST(AnivoraSkeletonAxes, TheEulerTypePutsAGimbalTurnIntoX)
{
    const Axes euler;
    struct Case
    {
        float y, expectedX;
    };
    const float x = 0.5F, z = 0.2F;
    const Case cases[] = {{1.5707963F, x - z}, {-1.5707963F, x + z}};
    for (const Case& c : cases)
    {
        const _float3 dof = QuatToDoF(euler, EulerZYX(x, c.y, z));
        EXPECT_EQ(0.0F, dof[2]) << c.y;
        EXPECT_NEAR(c.expectedX, dof[0], 0.006F) << c.y;
        EXPECT_NEAR(c.y, dof[1], 0.002F) << c.y;
    }
}

TEST(AnivoraSkeletonAxes, TangentTypesRoundTripWrapWholeTurnsAndStayFiniteAtHalfTurns)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
    for (int type : {0, 1, 2})
    {
        Axes axes = MakeAxes(type, 120.0F);
        axes.m_Sgn = float4(-1.0F, 1.0F, -1.0F, 1.0F);
        for (int i = 0; i < 200; i++)
        {
            const _float3 dof = float3(unit(random) * 0.9F, unit(random) * 0.9F, unit(random) * 0.9F);
            const _float3 back = QuatToDoF(axes, DoFToQuat(axes, dof));
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(dof[k], back[k], 5e-4F) << "type " << type;
        }
        // 4 radians is 4 - 2 pi (inverted limits pass radians).
        axes.m_Limit.m_Min = float4(1.0F);
        axes.m_Limit.m_Max = float4(-1.0F);
        ExpectSameRotation(DoFToQuat(axes, float3(4.0F, 0.0F, 0.0F)), DoFToQuat(axes, float3(4.0F - 6.2831853F, 0.0F, 0.0F)), 1e-5F, "wrap");
        ExpectSameRotation(DoFToQuat(axes, float3(0.0F, -4.0F, 0.0F)), DoFToQuat(axes, float3(0.0F, 6.2831853F - 4.0F, 0.0F)), 1e-5F, "wrap y");
        // A half turn: w = 0, still finite, nearly pi.
        Axes plain;
        plain.m_Type = type;
        plain.m_Limit.m_Min = float4(1.0F);
        plain.m_Limit.m_Max = float4(-1.0F);
        const _float3 half = QuatToDoF(plain, float4(1.0F, 0.0F, 0.0F, 0.0F));
        EXPECT_TRUE(std::isfinite(half[0]) && std::isfinite(half[1]) && std::isfinite(half[2])) << type;
        EXPECT_NEAR(3.14159F, std::fabs(half[0]), 1e-4F) << type;
    }
    EXPECT_EQ(2e6F, HalfAngleTangent(float4(2.0F, 0.0F, 0.0F, 5e-7F))[0]);
}

TEST(AnivoraSkeletonAxes, NodesGetAndSetDegreesOfFreedomWithOrWithoutAxes)
{
    test::CountingAllocator allocator;
    Skeleton* s = CreateSkeleton(3, 1, allocator);
    s->m_Node[1].m_ParentId = 0;
    s->m_Node[2].m_ParentId = 1;
    s->m_Node[1].m_AxesId = 0;
    s->m_AxesArray[0] = MakeAxes(kAxesTwistFirst, 60.0F);
    SkeletonPose* pose = CreateSkeletonPose<trsX>(s, allocator);
    pose->m_X[1].t = float4(1.0F, 2.0F, 3.0F, 0.0F);
    const _float3 dof = float3(0.3F, -0.2F, 0.6F);
    SkeletonSetDoF(s, pose, dof, 1);
    EXPECT_EQ(2.0F, pose->m_X[1].t[1]);
    const _float3 back = SkeletonGetDoF(s, pose, 1);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(dof[k], back[k], 5e-4F);
    // Without axes: the normalised (dof, 1) and back.
    SkeletonSetDoF(s, pose, dof, 2);
    ExpectSameRotation(quatNormalizeSafe(float4(0.3F, -0.2F, 0.6F, 1.0F)), pose->m_X[2].q, 1e-6F, "no axes");
    const _float3 plain = SkeletonGetDoF(s, pose, 2);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(dof[k], plain[k], 1e-5F);
    DestroySkeletonPose(pose, allocator);
    DestroySkeleton(s, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraSkeletonAxes, EndPointsReadOnlyAxesRecordsThatExist)
{
    test::CountingAllocator allocator;
    // Four nodes, two axes records: node 3 names record 1; node 2 has none.
    Skeleton* s = CreateSkeleton(4, 2, allocator);
    s->m_Node[3].m_AxesId = 1;
    s->m_AxesArray[0].m_Length = 2.0F;
    s->m_AxesArray[1].m_Length = 5.0F;
    SkeletonPose* pose = CreateSkeletonPose<trsX>(s, allocator);
    for (int i = 0; i < 4; i++)
        pose->m_X[i].t = float4(10.0F * i, 0.0F, 0.0F, 0.0F);
    struct Case
    {
        int index;
        float x;
    };
    const Case cases[] = {
        {0, 2.0F},          // the record at the node's index
        {1, 15.0F},         // index 1 < 2 records: record 1 as the index says
        {2, 20.0F},         // past the array, no axes: the node's position
        {3, 30.0F + 5.0F},  // past the array: the node's own record
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.x, SkeletonNodeEndPoint(s, c.index, pose)[0], 1e-5F) << c.index;
    DestroySkeletonPose(pose, allocator);
    DestroySkeleton(s, allocator);
}

TEST(AnivoraSkeletonAxes, AlignTurnsTheMainAxisByTheShortestArc)
{
    test::CountingAllocator allocator;
    Skeleton* s = CreateSkeleton(2, 1, allocator);
    s->m_Node[1].m_AxesId = 0;
    s->m_AxesArray[0].m_PostQ = AxisAngle(2, 0.3F);
    const _float4 rotation = AxisAngle(1, 0.4F);
    _float4 same = rotation;
    SkeletonAlign(s, rotation, same, 1);
    ExpectSameRotation(rotation, same, 1e-6F, "target = rotation");
    _float4 other = AxisAngle(0, 0.7F);
    const _float4 target = quatMul(AxisAngle(2, 1.0F), AxisAngle(1, -0.5F));
    SkeletonAlign(s, target, other, 1);
    const _float3 want = quatMulVec(quatMul(target, s->m_AxesArray[0].m_PostQ), float3(1.0F, 0.0F, 0.0F));
    const _float3 got = quatMulVec(quatMul(other, s->m_AxesArray[0].m_PostQ), float3(1.0F, 0.0F, 0.0F));
    EXPECT_NEAR(1.0F, dot3(want, got), 1e-5F);
    // Opposite main axes: no arc; the rotation stays.
    _float4 kept = quatMul(rotation, quatMul(s->m_AxesArray[0].m_PostQ, quatMul(AxisAngle(2, 3.14159265F), quatConj(s->m_AxesArray[0].m_PostQ))));
    const _float4 before = kept;
    SkeletonAlign(s, rotation, kept, 1);
    ExpectSameRotation(before, kept, 1e-6F, "opposite");
    // No axes: nothing.
    _float4 untouched = other;
    SkeletonAlign(s, target, untouched, 0);
    ExpectSameRotation(other, untouched, 1e-6F, "no axes");
    DestroySkeleton(s, allocator);
}

TEST(AnivoraSkeletonAxes, SetupBuildsFramesLengthsLimitsAndSidesFromAReferencePose)
{
    test::CountingAllocator allocator;
    Skeleton* s = CreateSkeleton(3, 3, allocator);
    for (int i = 0; i < 3; i++)
    {
        s->m_Node[i].m_ParentId = i - 1;
        s->m_Node[i].m_AxesId = i;
    }
    SkeletonPose* global = CreateSkeletonPose<trsX>(s, allocator);
    global->m_X[1].t = float4(0.0F, 1.0F, 0.0F, 0.0F);
    global->m_X[1].q = AxisAngle(2, 0.5F);
    global->m_X[2].t = float4(0.0F, 3.0F, 0.0F, 0.0F);
    SetupAxesInfo info;
    info.preQ = float4(0.0F, 0.0F, 0.0F, 1.0F);
    info.mainAxis = float4(0.0F, 0.0F, 1.0F, 0.0F);
    info.min = float4(-10.0F, -20.0F, -30.0F, 0.0F);
    info.max = float4(40.0F, 50.0F, 60.0F, 0.0F);
    info.sgn = float4(1.0F, -1.0F, 1.0F, 1.0F);
    info.type = kAxesSwingFirst;
    info.forceAxis = 0;

    // No child, no forced axis: the frame is the avatar's, the length the factor.
    SetupAxes(s, global, info, 1, -1, true, -0.75F);
    const Axes& a = s->m_AxesArray[1];
    ExpectSameRotation(quatConj(global->m_X[1].q), a.m_PostQ, 1e-6F, "post");
    EXPECT_NEAR(0.75F, a.m_Length, 1e-6F);
    EXPECT_NEAR(-20.0F * kDegrees, a.m_Limit.m_Min[1], 1e-7F);
    EXPECT_NEAR(60.0F * kDegrees, a.m_Limit.m_Max[2], 1e-7F);
    EXPECT_EQ(kAxesSwingFirst, a.m_Type);
    // The reference pose reads as zero.
    SkeletonPose* local = CreateSkeletonPose<trsX>(s, allocator);
    SkeletonPoseComputeLocal(s, global, local);
    const _float3 zero = SkeletonGetDoF(s, local, 1);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(0.0F, zero[k], 1e-5F);

    // With a child: x along the bone, the length the distance times the factor squared.
    SetupAxes(s, global, info, 1, 2, true, 2.0F);
    EXPECT_NEAR(2.0F * 2.0F * 2.0F, s->m_AxesArray[1].m_Length, 1e-5F);
    const _float3 x = quatMulVec(quatMul(global->m_X[1].q, s->m_AxesArray[1].m_PostQ), float3(1.0F, 0.0F, 0.0F));
    EXPECT_NEAR(1.0F, x[1], 1e-5F);
    const _float3 end = SkeletonNodeEndPoint(s, 1, global);
    EXPECT_NEAR(1.0F + 8.0F, end[1], 1e-4F);

    // The right side: x and z signs and the pre-rotation's w negated.
    info.preQ = float4(0.0F, 0.1F, 0.2F, 1.0F);
    SetupAxes(s, global, info, 2, -1, false, 1.0F);
    const Axes& right = s->m_AxesArray[2];
    EXPECT_EQ(-1.0F, right.m_Sgn[0]);
    EXPECT_EQ(-1.0F, right.m_Sgn[1]);
    EXPECT_EQ(-1.0F, right.m_Sgn[2]);
    SetupAxes(s, global, info, 2, -1, true, 1.0F);
    const _float4 leftPre = s->m_AxesArray[2].m_PreQ;
    SetupAxes(s, global, info, 2, -1, false, 1.0F);
    EXPECT_GT(std::fabs(dot4(leftPre, s->m_AxesArray[2].m_PreQ) - 1.0F), 1e-3F);
    // A forced axis wins over the child's direction.
    info.forceAxis = -2;
    SetupAxes(s, global, info, 0, 1, true, 1.0F);
    const _float3 forced = quatMulVec(quatMul(global->m_X[0].q, s->m_AxesArray[0].m_PostQ), float3(1.0F, 0.0F, 0.0F));
    EXPECT_NEAR(-1.0F, forced[1], 1e-5F);
    EXPECT_NEAR(1.0F, s->m_AxesArray[0].m_Length, 1e-5F);
    DestroySkeletonPose(local, allocator);
    DestroySkeletonPose(global, allocator);
    DestroySkeleton(s, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraSkeletonAxes, HalfAngleTangentsAreTheLaneByLaneQuotientsBitForBit)
{
    // The tangents worked out on all lanes at once against each lane's own
    // quotient of the held half angle's sine and cosine, over every type,
    // limits of both signs, zero and inverted limits, mirrored signs and
    // angles past whole turns, with NaN and infinite degrees of freedom.
    std::mt19937 random(21);
    std::uniform_real_distribution<float> angle(-12.0F, 12.0F), limit(-3.0F, 3.0F);
    const float specials[] = {0.0F, -0.0F, NAN, INFINITY, -INFINITY, 1e30F, 1.5707964F, -3.1415927F};
    for (int i = 0; i < 20000; i++)
    {
        Axes axes = MakeAxes(i % 4, 40.0F);
        float mn[4], mx[4], sg[4], d[4];
        DrawLanes(random, i, angle, limit, mn, mx, sg, d);
        if (i < 64)
            d[i % 3] = specials[(i / 3) % 8];
        SetLanes(axes, mn, mx, sg);
        const _float3 dof = load4(d);
        _float4 sine, cosine;
        HalfAngleSinCos(LimitDenormalize(axes.m_Limit, dof), float4(1.0F), sine, cosine);
        const _float3 t = DoFToHalfAngleTangent(axes, dof);
        for (int k = 0; k < 3; k++)
        {
            const float want = (std::signbit(sg[k]) ? -1.0F : 1.0F) * (sine[k] * rcp(cosine[k]));
            if (std::isnan(want))
                ASSERT_TRUE(std::isnan(t[k])) << i << " lane " << k;
            else
                ASSERT_EQ(ref::bits(want), ref::bits(t[k])) << i << " lane " << k << " dof " << d[k];
        }
        ASSERT_EQ(0.0F, t[3]) << i;
    }
}

namespace
{
    // The muscle-to-rotation steps one lane at a time, written out in full:
    // the limit undone by branches, the wrap by whole turns with the
    // truncation, the sine and cosine operands rounded to the nearest
    // integer by adding and subtracting 2^23, the general safe normalisation.
    float PlainUnproject(float m, float mn, float mx)
    {
        if (m < 0.0F)
            return mn < 0.0F ? -m * mn : (mn > 0.0F ? m : 0.0F);
        return mx > 0.0F ? m * mx : (mx < 0.0F ? m : 0.0F);
    }
    float PlainS(float p)
    {
        const float p2 = p * p;
        return p * (6.2831855F - 41.283184F * p2 + 76.03546F * (p2 * p2));
    }
    void PlainHalfAngleSinCos(float a, float sign, float& sine, float& cosine)
    {
        const float u = std::fabs(a) + 3.14159274F;
        const float turns = u * 0.15915494F;
        const float whole = turns < 8388608.0F ? float(int32_t(turns)) : turns;
        const float wrapped = (std::signbit(a) ? -1.0F : 1.0F) * (u - 6.28318548F * whole - 3.14159274F);
        float h = wrapped * 0.5F;
        h = 1.57079542F < h ? 1.57079542F : h;
        h = -1.57079542F > h ? -1.57079542F : h;
        const float forCosine = h * 0.15915494F, forSine = forCosine - 0.25F;
        cosine = PlainS(0.25F - std::fabs(forCosine - round_23(forCosine)));
        sine = (std::signbit(sign) ? -1.0F : 1.0F) * PlainS(0.25F - std::fabs(forSine - round_23(forSine)));
    }
    bool SameBitsOrBothNaN(float a, float b) { return (std::isnan(a) && std::isnan(b)) || ref::bits(a) == ref::bits(b); }
}

TEST(AnivoraSkeletonAxes, MusclesToTheTwistThenSwingRotationAreThePlainStepsBitForBit)
{
    // The four-lane limit, wrap and polynomial with their rounding steps
    // folded away, and the normalisation's form for lengths near 1, against
    // the steps written out per lane: limits of both signs, zero (either
    // sign) and NaN, mirrored signs, angles past whole turns and over 2^23
    // turns, NaN and infinite muscles.
    std::mt19937 random(130);
    std::uniform_real_distribution<float> muscle(-1.5F, 1.5F), far(-40.0F, 40.0F), limit(-3.0F, 3.0F);
    const float specialMuscles[] = {0.0F, -0.0F, NAN, INFINITY, -INFINITY, 1e30F, 1.0F, -1.0F};
    const float specialLimits[] = {0.0F, -0.0F, NAN, 3.1415927F, -3.1415927F, 6.2831855F, 1e-20F, 2.0F};
    for (int i = 0; i < 40000; i++)
    {
        Axes axes = MakeAxes(kAxesTwistFirst, 40.0F);
        float mn[4], mx[4], sg[4], d[4] = {0.0F, 0.0F, 0.0F, 0.0F};
        for (int k = 0; k < 4; k++)
        {
            mn[k] = i % 13 == 0 ? specialLimits[(i / 13 + k) % 8] : limit(random);
            mx[k] = i % 17 == 0 ? specialLimits[(i / 17 + 2 * k) % 8] : limit(random);
            sg[k] = random() % 2 == 0 ? -1.0F : 1.0F;
        }
        for (int k = 0; k < 3; k++)
            d[k] = i % 5 == 0 ? far(random) : muscle(random);
        if (i < 96)
            d[i % 3] = specialMuscles[(i / 3) % 8];
        SetLanes(axes, mn, mx, sg);

        const _float3 a = LimitDenormalize4(axes.m_Limit, float3(d[0], d[1], d[2]));
        _float4 sine, cosine;
        HalfAngleSinCos(a, axes.m_Sgn, sine, cosine);
        float ps[3], pc[3];
        for (int k = 0; k < 3; k++)
        {
            const float plainAngle = PlainUnproject(d[k], mn[k], mx[k]);
            ASSERT_TRUE(SameBitsOrBothNaN(plainAngle, a[k])) << i << " lane " << k << " muscle " << d[k];
            PlainHalfAngleSinCos(plainAngle, sg[k], ps[k], pc[k]);
            ASSERT_TRUE(SameBitsOrBothNaN(ps[k], sine[k])) << i << " lane " << k << " angle " << plainAngle;
            ASSERT_TRUE(SameBitsOrBothNaN(pc[k], cosine[k])) << i << " lane " << k << " angle " << plainAngle;
        }
        const float cxy = pc[0] * pc[1], sxy = ps[0] * pc[1];
        const _float4 plain = quatNormalizeSafe(
            float4(sxy * pc[2], pc[0] * ps[1] * pc[2] + sxy * ps[2], cxy * ps[2] - ps[0] * ps[1] * pc[2], cxy * pc[2]));
        const _float4 q = ZYRollQuat(axes, d[0], d[1], d[2]);
        for (int k = 0; k < 4; k++)
            ASSERT_TRUE(SameBitsOrBothNaN(plain[k], q[k])) << i << " component " << k;
    }
}

TEST(AnivoraSkeletonAxes, DegreesOfFreedomToRotationMultipliedThroughByCosinesKeepTheTangentRoutesRotation)
{
    // The rotation built from the half angles' sines and cosines with one
    // normalisation against the route through the tangents and two: every
    // type, limits of both signs, zero and inverted limits, mirrored signs,
    // angles past whole turns, lanes held just inside a half turn (one, two
    // or all three, where the product has no usable length and the tangent
    // route is taken), NaN and infinite degrees of freedom. Both are unit
    // rotations of the same direction, each component within 8 float steps
    // of values between 1/2 and 1 (4.8e-7) of the other's.
    std::mt19937 random(121);
    std::uniform_real_distribution<float> angle(-12.0F, 12.0F), limit(-3.0F, 3.0F), unit(-1.0F, 1.0F);
    const float specials[] = {0.0F, -0.0F, NAN, INFINITY, -INFINITY, 1e30F, 3.1415927F, -3.1415925F};
    float worst = 0.0F;
    for (int i = 0; i < 50000; i++)
    {
        const int types[] = {kAxesTwistFirst, kAxesSwingFirst, kAxesEulerZYX, 3, 7};
        Axes axes = MakeAxes(types[i % 5], 40.0F);
        axes.m_PreQ = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
        axes.m_PostQ = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
        float mn[4], mx[4], sg[4], d[4];
        DrawLanes(random, i, angle, limit, mn, mx, sg, d);
        if (i % 9 == 0)
        {
            // Inverted limits pass radians: a half turn on the first
            // (i / 9) % 3 + 1 lanes.
            for (int k = 0; k < 4; k++)
                mn[k] = mx[k] = -1.0F;
            for (int k = 0; k <= (i / 9) % 3; k++)
                d[k] = (k % 2 == 0 ? 1.0F : -1.0F) * 3.1415927F;
        }
        if (i < 96)
            d[i % 3] = specials[(i / 3) % 8];
        SetLanes(axes, mn, mx, sg);
        const _float3 dof = load4(d);
        const _float4 want = DoFToQuatByTangents(axes, dof);
        const _float4 got = DoFToQuat(axes, dof);
        ASSERT_TRUE(std::isfinite(dot4(got, got))) << i;
        // Unit to within the bound the rotation chains keep products to.
        ASSERT_NEAR(1.0F, dot4(got, got), kQuatNearUnit) << i;
        const float flip = dot4(want, got) < 0.0F ? -1.0F : 1.0F;
        for (int k = 0; k < 4; k++)
        {
            const float difference = std::fabs(want[k] - flip * got[k]);
            worst = difference > worst ? difference : worst;
            ASSERT_LE(difference, 4.8e-7F) << i << " component " << k << " type " << axes.m_Type;
        }
    }
    // 2.7e-7 seen: four or five float steps of values between 1/2 and 1.
    EXPECT_GT(worst, 0.0F);
}

namespace
{
    const int kGroupTypes[] = {kAxesTwistFirst, kAxesSwingFirst, kAxesTangent, kAxesEulerZYX, 7};

    // Item j of group i of the four-at-once sweeps: its type (the four alike
    // every third group, mixed otherwise), random axes frames, and
    // DrawLanes' limits, signs and angles (set on the record but for the
    // angles).
    Axes DrawGroupItem(std::mt19937& random, int i, int j, std::uniform_real_distribution<float>& angle,
                       std::uniform_real_distribution<float>& limit, std::uniform_real_distribution<float>& unit, float* mn, float* mx,
                       float* sg, float* d)
    {
        const int n = 4 * i + j;
        Axes axes = MakeAxes(kGroupTypes[(i % 3 == 0 ? i : n) % 5], 40.0F);
        axes.m_PreQ = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
        axes.m_PostQ = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
        DrawLanes(random, n, angle, limit, mn, mx, sg, d);
        return axes;
    }
}

TEST(AnivoraSkeletonAxes, FourRotationsAtOnceAreTheOneAtATimeRotationsBitForBit)
{
    // Four items a lane each against DoFToQuat on each: every type mixed
    // within a group of four or all alike, limits of both signs, zero and
    // inverted, mirrored signs, angles past whole turns, half turns (no
    // usable length: the tangent route), NaN and infinite degrees of
    // freedom on one item of a group.
    std::mt19937 random(1214);
    std::uniform_real_distribution<float> angle(-12.0F, 12.0F), limit(-3.0F, 3.0F), unit(-1.0F, 1.0F);
    const float specials[] = {0.0F, -0.0F, NAN, INFINITY, -INFINITY, 1e30F, 3.1415927F, -3.1415925F};
    for (int i = 0; i < 20000; i++)
    {
        Axes axes[4];
        _float3 dof[4];
        for (int j = 0; j < 4; j++)
        {
            const int n = 4 * i + j;
            float mn[4], mx[4], sg[4], d[4];
            axes[j] = DrawGroupItem(random, i, j, angle, limit, unit, mn, mx, sg, d);
            if (n % 9 == 0)
            {
                for (int k = 0; k < 4; k++)
                    mn[k] = mx[k] = -1.0F;
                for (int k = 0; k <= (n / 9) % 3; k++)
                    d[k] = (k % 2 == 0 ? 1.0F : -1.0F) * 3.1415927F;
            }
            if (i < 96 && j == i % 4)
                d[i % 3] = specials[(i / 3) % 8];
            SetLanes(axes[j], mn, mx, sg);
            dof[j] = load4(d);
        }
        const Axes* const pointers[4] = {&axes[0], &axes[1], &axes[2], &axes[3]};
        _float4 got[4];
        DoFToQuat4(pointers, dof, got);
        for (int j = 0; j < 4; j++)
        {
            const _float4 want = DoFToQuat(axes[j], dof[j]);
            for (int k = 0; k < 4; k++)
                ASSERT_TRUE(SameBitsOrBothNaN(want[k], got[j][k])) << i << " item " << j << " component " << k << " type " << axes[j].m_Type;
        }
    }
}

TEST(AnivoraSkeletonAxes, NodesSetTogetherGetTheRotationsOfSettingThemInTurn)
{
    // Runs of four nodes with axes, nodes without (in a run and after),
    // an axes index past the array, and a node named twice (the later
    // value stays), against SkeletonSetDoF call by call.
    test::CountingAllocator allocator;
    const uint32_t kNodes = 12;
    Skeleton* s = CreateSkeleton(kNodes, 9, allocator);
    std::mt19937 random(33);
    std::uniform_real_distribution<float> value(-1.5F, 1.5F), unit(-1.0F, 1.0F);
    const int types[] = {kAxesTwistFirst, kAxesSwingFirst, kAxesTangent, kAxesEulerZYX};
    for (uint32_t n = 1; n < kNodes; n++)
    {
        s->m_Node[n].m_ParentId = int32_t(n) - 1;
        s->m_Node[n].m_AxesId = n == 5 ? -1 : (n == 9 ? 20 : int32_t(n % 9));
    }
    for (uint32_t k = 0; k < 9; k++)
    {
        s->m_AxesArray[k] = MakeAxes(types[k % 4], 30.0F + 10.0F * float(k));
        s->m_AxesArray[k].m_PostQ = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
    }
    SkeletonPose* together = CreateSkeletonPose<trsX>(s, allocator);
    SkeletonPose* inTurn = CreateSkeletonPose<trsX>(s, allocator);
    const int32_t index[] = {1, 2, 3, 4, 6, 7, 8, 10, 5, 11, 1, 2, 3, 9, 4, 6, 7, 8, 10, 11, 2};
    const int32_t count = int32_t(sizeof(index) / sizeof(index[0]));
    for (int round = 0; round < 200; round++)
    {
        _float3 dof[count];
        for (int32_t k = 0; k < count; k++)
            dof[k] = float3(value(random), value(random), value(random));
        for (int32_t first = 0; first < 4; first++)
        {
            SkeletonSetDoFs(s, together, index + first, dof + first, count - first);
            for (int32_t k = first; k < count; k++)
                SkeletonSetDoF(s, inTurn, dof[k], index[k]);
            for (uint32_t n = 0; n < kNodes; n++)
                for (int c = 0; c < 4; c++)
                    ASSERT_EQ(ref::bits(inTurn->m_X[n].q[c]), ref::bits(together->m_X[n].q[c])) << round << " node " << n << " from " << first;
        }
    }
    DestroySkeletonPose(together, allocator);
    DestroySkeletonPose(inTurn, allocator);
    DestroySkeleton(s, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraSkeletonAxes, FourRotationsReadAtOnceGiveTheOneAtATimeDegreesOfFreedomBitForBit)
{
    // Four items a lane each against QuatToDoF on each: every type mixed
    // within a group or all alike, limits of both signs, zero, inverted and
    // NaN, mirrored signs; rotations of unit length, off it (scaled by 1/2
    // to 2: normalised), without length, near a half turn (w within 1e-6 of
    // 0), NaN and infinite; and nodes read together against one at a time.
    std::mt19937 random(1218);
    std::uniform_real_distribution<float> angle(-12.0F, 12.0F), limit(-3.0F, 3.0F), unit(-1.0F, 1.0F), size(0.5F, 2.0F);
    for (int i = 0; i < 20000; i++)
    {
        Axes axes[4];
        _float4 q[4];
        for (int j = 0; j < 4; j++)
        {
            const int n = 4 * i + j;
            float mn[4], mx[4], sg[4], d[4];
            axes[j] = DrawGroupItem(random, i, j, angle, limit, unit, mn, mx, sg, d);
            if (n % 13 == 0)
                mn[n % 3] = NAN;
            if (n % 17 == 0)
                mx[n % 3] = NAN;
            SetLanes(axes[j], mn, mx, sg);
            q[j] = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
            switch (n % 10)
            {
                case 0: q[j] = q[j] * float4(size(random)); break;
                case 1:
                {
                    // A half turn in the axes frame, w a little off 0.
                    const _float4 r = float4(unit(random), unit(random), unit(random), 1e-7F * unit(random));
                    q[j] = quatMul(quatMul(axes[j].m_PreQ, r * float4(rsqrt(dot4(r, r)))), quatConj(axes[j].m_PostQ));
                    break;
                }
                case 2:
                    if (i < 2000)
                    {
                        const float specials[] = {0.0F, NAN, INFINITY, -INFINITY, 1e-20F};
                        q[j] = i % 2 == 0 ? float4(specials[i % 5]) : float4(specials[i % 5], 0.0F, 0.0F, 1.0F);
                    }
                    break;
                default: break;
            }
        }
        const Axes* const pointers[4] = {&axes[0], &axes[1], &axes[2], &axes[3]};
        _float3 got[4];
        QuatToDoF4(pointers, q, got);
        for (int j = 0; j < 4; j++)
        {
            const _float3 want = QuatToDoF(axes[j], q[j]);
            for (int k = 0; k < 4; k++)
                ASSERT_TRUE(SameBitsOrBothNaN(want[k], got[j][k])) << i << " item " << j << " lane " << k << " type " << axes[j].m_Type << " " << want[k] << " " << got[j][k] << " min " << axes[j].m_Limit.m_Min[k] << " max " << axes[j].m_Limit.m_Max[k];
        }
    }

    test::CountingAllocator allocator;
    Skeleton* s = CreateSkeleton(8, 5, allocator);
    for (uint32_t n = 1; n < 8; n++)
    {
        s->m_Node[n].m_ParentId = int32_t(n) - 1;
        s->m_Node[n].m_AxesId = n == 3 ? -1 : (n == 6 ? 9 : int32_t(n % 5));
    }
    for (uint32_t k = 0; k < 5; k++)
        s->m_AxesArray[k] = MakeAxes(kGroupTypes[k % 4], 30.0F + 10.0F * float(k));
    SkeletonPose* pose = CreateSkeletonPose<trsX>(s, allocator);
    for (int round = 0; round < 100; round++)
    {
        for (uint32_t n = 0; n < 8; n++)
            pose->m_X[n].q = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
        const int32_t index[] = {1, 2, 4, 5, 3, 7, 1, 2, 4, 6, 5, 7, 4};
        const int32_t count = int32_t(sizeof(index) / sizeof(index[0]));
        for (int32_t first = 0; first < 4; first++)
        {
            _float3 together[count];
            SkeletonGetDoFs(s, pose, index + first, together, count - first);
            for (int32_t k = first; k < count; k++)
            {
                const _float3 one = SkeletonGetDoF(s, pose, index[k]);
                for (int c = 0; c < 4; c++)
                    ASSERT_EQ(ref::bits(one[c]), ref::bits(together[k - first][c])) << round << " item " << k << " from " << first;
            }
        }
    }
    DestroySkeletonPose(pose, allocator);
    DestroySkeleton(s, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraSkeletonAxes, NodesAlignedTogetherGetTheRotationsOfAligningThemInTurn)
{
    // Four at once against SkeletonAlign node by node: random rotations and
    // targets (off unit length, without length, NaN), targets whose main
    // axis is the rotation's reversed (no arc: kept) or the same (no turn),
    // nodes without axes and an axes index past the array among them.
    std::mt19937 random(1219);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F), size(0.5F, 2.0F);
    test::CountingAllocator allocator;
    Skeleton* s = CreateSkeleton(8, 5, allocator);
    for (uint32_t n = 1; n < 8; n++)
    {
        s->m_Node[n].m_ParentId = int32_t(n) - 1;
        s->m_Node[n].m_AxesId = n == 3 ? -1 : (n == 6 ? 9 : int32_t(n % 5));
    }
    const int32_t index[] = {1, 2, 4, 5, 7, 1, 3, 2, 4, 5, 7, 6, 1, 2};
    const int32_t count = int32_t(sizeof(index) / sizeof(index[0]));
    for (int round = 0; round < 3000; round++)
    {
        for (uint32_t k = 0; k < 5; k++)
            s->m_AxesArray[k].m_PostQ = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
        _float4 target[count], rotation[count];
        for (int32_t k = 0; k < count; k++)
        {
            rotation[k] = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
            target[k] = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
            const int32_t a = s->m_Node[index[k]].m_AxesId;
            const _float4 post = a >= 0 && a < 5 ? _float4(s->m_AxesArray[a].m_PostQ) : float4(0.0F, 0.0F, 0.0F, 1.0F);
            switch ((round + k) % 9)
            {
                case 0: rotation[k] = rotation[k] * float4(size(random)); break;
                case 1: target[k] = target[k] * float4(size(random)); break;
                case 2:
                    // The target's main axis reversed: a half turn about y in the axes frame.
                    target[k] = quatMul(quatMul(rotation[k], post), quatMul(float4(0.0F, 1.0F, 0.0F, 0.0F), quatConj(post)));
                    break;
                case 3: target[k] = rotation[k]; break;
                case 4:
                    if (round < 300)
                    {
                        const float specials[] = {0.0F, NAN, INFINITY, 1e-20F};
                        (round % 2 == 0 ? target[k] : rotation[k]) = float4(specials[round % 4]);
                    }
                    break;
                default: break;
            }
        }
        for (int32_t first = 0; first < 4; first++)
        {
            _float4 together[count];
            for (int32_t k = 0; k < count; k++)
                together[k] = rotation[k];
            SkeletonAligns(s, target + first, together + first, index + first, count - first);
            for (int32_t k = first; k < count; k++)
            {
                _float4 one = rotation[k];
                SkeletonAlign(s, target[k], one, index[k]);
                for (int c = 0; c < 4; c++)
                    ASSERT_TRUE(SameBitsOrBothNaN(one[c], together[k][c])) << round << " item " << k << " from " << first << " component " << c;
            }
        }
    }
    DestroySkeleton(s, allocator);
    EXPECT_EQ(0, allocator.live);
}
