/*
 * Turns the node translations of a global pose into body measures and fits a humanoid's colliders
 * to its proportions. HumanComputeBoneMassCenter gives the point where a bone's mass is placed;
 * the mass centre averages those points, the moment of inertia measures them from that average,
 * and HumanComputeRootXform joins the centre with the orientation. HumanSetupCollider is the one
 * function here that writes to the human: it fills m_ColliderIndex and the collider array. The two
 * collider transform functions look a bone up in that table and undo each other.
 */
#include "Runtime/anivora/human/HumanMeasures.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace anivora
{
namespace human
{
namespace
{
    // The bone must be mapped: its index goes into the pose unchecked, and an unmapped bone has a
    // negative one. BoneMapped is the test to make first for a bone that may be absent.
    math::_float4 Position(const Human* human, const skeleton::SkeletonPose* pose, int32_t bone)
    {
        return pose->m_X[human->m_HumanBoneIndex[bone]].t;
    }
    bool BoneMapped(const Human* human, int32_t bone) { return human->m_HumanBoneIndex[bone] >= 0; }

    math::_float4 Mean2(const Human* h, const skeleton::SkeletonPose* p, int32_t a, int32_t b)
    {
        return (Position(h, p, a) + Position(h, p, b)) * math::float4(0.5F);
    }

    // Measures in the first three lanes, so whatever the fourth lane of a translation holds cannot
    // change a length.
    float Distance3(math::_float4 a, math::_float4 b)
    {
        const math::_float3 d = math::float3(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
        return math::sqrt(math::dot3(d, d));
    }

    // The collider of a bone and the post-rotation of its node's axes, or
    // null when the bone has no node, no collider or no axes record.
    const math::Collider* BoneCollider(const Human* human, int32_t bone, math::_float4& postQ)
    {
        // The range test has to come first, since bone indexes two arrays right below. postQ is
        // written only on success, so a caller must look at the returned pointer before using it.
        if (bone < 0 || bone >= kLastBone)
            return nullptr;
        const int32_t node = human->m_HumanBoneIndex[bone];
        const int32_t index = human->m_ColliderIndex[bone];
        // The index is known not to be negative by the time it is cast, so the unsigned comparison
        // is a plain upper bound.
        if (node < 0 || index < 0 || uint32_t(index) >= human->m_ColliderCount || human->m_ColliderArray.IsNull())
            return nullptr;
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        const int32_t axes = sk->m_Node[node].m_AxesId;
        if (axes < 0 || uint32_t(axes) >= sk->m_AxesCount)
            return nullptr;
        postQ = sk->m_AxesArray[axes].m_PostQ;
        return &human->m_ColliderArray[index];
    }

    // A zero vector comes back unchanged: its reciprocal root would be infinite, and infinity
    // times zero is NaN.
    math::_float3 Normalize3(math::_float3 v)
    {
        const float l2 = math::dot3(v, v);
        return l2 > 0.0F ? v * math::float4(math::rsqrt(l2)) : v;
    }
}

    // Places a bone's mass between its own joint and the joint that ends its segment, or at the
    // joint itself for bones that fall to the default, such as hands, feet and head. The bone
    // asked for must be mapped, and so must those its case reads without a BoneMapped test. The
    // weights of each case add up to one, so the result is a true mean of positions.
    math::_float4 HumanComputeBoneMassCenter(const Human* human, const skeleton::SkeletonPose* globalPose, int32_t bone)
    {
        const Human* h = human;
        const skeleton::SkeletonPose* p = globalPose;
        switch (bone)
        {
            case kHips:
                // The hips node itself is not read: the point is the mean of both hip joints and
                // the start of the spine, so moving the hips translation alone leaves it where it
                // is.
                return (Position(h, p, kLeftUpperLeg) + Position(h, p, kRightUpperLeg) + Position(h, p, kSpine)) * math::float4(1.0F / 3.0F);
            case kLeftUpperLeg: return Mean2(h, p, kLeftUpperLeg, kLeftLowerLeg);
            case kRightUpperLeg: return Mean2(h, p, kRightUpperLeg, kRightLowerLeg);
            case kLeftLowerLeg: return Mean2(h, p, kLeftLowerLeg, kLeftFoot);
            case kRightLowerLeg: return Mean2(h, p, kRightLowerLeg, kRightFoot);
            case kSpine:
                // With a chest the segment ends there: heights 1.1 and 1.3 give 1.2. Without one
                // the segment has to reach up to the arms, so the fallback leans on them: 0.1 *
                // 1.1 + 0.45 * (1.45 + 1.45) = 1.415.
                if (BoneMapped(h, kChest))
                    return Mean2(h, p, kSpine, kChest);
                return Position(h, p, kSpine) * math::float4(0.1F) +
                       (Position(h, p, kLeftUpperArm) + Position(h, p, kRightUpperArm)) * math::float4(0.45F);
            case kChest:
                // The four-point mean has a fixed weight of a quarter, so one absent bone rules it
                // out. Chest 1.3, neck 1.5 and shoulders 1.45 give 1.425; the three-point mean of
                // chest 1.3 and upper arms 1.45 gives 1.4.
                if (BoneMapped(h, kNeck) && BoneMapped(h, kLeftShoulder) && BoneMapped(h, kRightShoulder))
                    return (Position(h, p, kChest) + Position(h, p, kNeck) + Position(h, p, kLeftShoulder) + Position(h, p, kRightShoulder)) *
                           math::float4(0.25F);
                return (Position(h, p, kChest) + Position(h, p, kLeftUpperArm) + Position(h, p, kRightUpperArm)) * math::float4(1.0F / 3.0F);
            case kNeck: return Mean2(h, p, kNeck, kHead);
            case kLeftShoulder: return Mean2(h, p, kLeftShoulder, kLeftUpperArm);
            case kRightShoulder: return Mean2(h, p, kRightShoulder, kRightUpperArm);
            case kLeftUpperArm: return Mean2(h, p, kLeftUpperArm, kLeftLowerArm);
            case kRightUpperArm: return Mean2(h, p, kRightUpperArm, kRightLowerArm);
            case kLeftLowerArm: return Mean2(h, p, kLeftLowerArm, kLeftHand);
            case kRightLowerArm: return Mean2(h, p, kRightLowerArm, kRightHand);
            default: return Position(h, p, bone);
        }
    }

    math::_float4 HumanComputeMassCenter(const Human* human, const skeleton::SkeletonPose* globalPose)
    {
        math::_float4 sum = math::float4(0.0F);
        float mass = 0.0F;
        for (int32_t bone = 0; bone < kLastBone; bone++)
        {
            // Skipping here keeps an unmapped bone out of both sums, and keeps the call below from
            // reading the pose at a negative index.
            if (!BoneMapped(human, bone))
                continue;
            sum = sum + HumanComputeBoneMassCenter(human, globalPose, bone) * math::float4(human->m_HumanBoneMass[bone]);
            mass += human->m_HumanBoneMass[bone];
        }
        // Dividing by the mass gathered in the loop, not by an assumed total, keeps the centre
        // right when optional bones are absent. The mapped bones need a mass sum above zero.
        const math::_float4 c = sum * math::float4(math::rcp(mass));
        return math::float4(c[0], c[1], c[2], 0.0F);
    }

    // Builds a body frame from joint positions alone; node rotations are not read. Up runs from
    // the middle of the hip joints to the middle of the upper arms, and side runs from left to
    // right.
    math::_float4 HumanComputeOrientation(const Human* human, const skeleton::SkeletonPose* globalPose)
    {
        const Human* h = human;
        const skeleton::SkeletonPose* p = globalPose;
        const math::_float4 legs = Mean2(h, p, kLeftUpperLeg, kRightUpperLeg);
        const math::_float4 arms = Mean2(h, p, kLeftUpperArm, kRightUpperArm);
        const math::_float3 y = Normalize3(math::float3(arms[0] - legs[0], arms[1] - legs[1], arms[2] - legs[2]));
        // The two lines are added before normalising, so the wider pair of joints has more say,
        // and opposite twists of hips and shoulders partly cancel.
        const math::_float4 s = (Position(h, p, kRightUpperLeg) - Position(h, p, kLeftUpperLeg)) +
                                (Position(h, p, kRightUpperArm) - Position(h, p, kLeftUpperArm));
        const math::_float3 side = Normalize3(math::float3(s[0], s[1], s[2]));
        // Up is kept and side gives way: crossing y with z yields an x at right angles to y even
        // when the side line leans. Side (1, 0, 0) and y (0, 1, 0) give z (0, 0, 1) and x (1, 0,
        // 0).
        const math::_float3 z = math::cross3(side, y);
        const math::_float3 x = math::cross3(y, z);
        // Four-case matrix to quaternion: the case's own component comes out positive.
        const float m00 = x[0], m11 = y[1], m22 = z[2];
        float t;
        math::_float4 q;
        // The branch conditions keep t at one or more, so the component it stands for is well away
        // from zero. A half turn about y has m00 = -1, m11 = 1, m22 = -1 and takes the second
        // branch: t = 4 and q = (0, 4, 0, 0), normalised to (0, 1, 0, 0).
        if (m22 < 0.0F)
        {
            if (m00 > m11)
            {
                t = 1.0F + m00 - m11 - m22;
                q = math::float4(t, x[1] + y[0], z[0] + x[2], y[2] - z[1]);
            }
            else
            {
                t = 1.0F - m00 + m11 - m22;
                q = math::float4(x[1] + y[0], t, y[2] + z[1], z[0] - x[2]);
            }
        }
        else if (m00 < -m11)
        {
            // A half turn about z lands here: m00 = m11 = -1 and m22 = 1 give t = 4 in the third
            // lane.
            t = 1.0F - m00 - m11 + m22;
            q = math::float4(z[0] + x[2], y[2] + z[1], t, x[1] - y[0]);
        }
        else
        {
            // The identity and small turns come this way; the identity gives t = 4 and q = (0, 0,
            // 0, 4).
            t = 1.0F + m00 + m11 + m22;
            q = math::float4(y[2] - z[1], z[0] - x[2], x[1] - y[0], t);
        }
        // The branches leave q scaled by an amount that depends on t, so it needs a full normalise
        // here.
        q = math::quatNormalizeSafe(q);
        // The conjugate on the right takes the m_RootX rotation out, so a body whose frame equals
        // that rotation gives the identity. The product of two unit quaternions is off by rounding
        // only, which is why the near-unit version is enough.
        return math::quatNormalizeNearUnit(math::quatMul(q, math::quatConj(human->m_RootX.q)));
    }

    math::trsX HumanComputeRootXform(const Human* human, const skeleton::SkeletonPose* globalPose)
    {
        // Starting from the identity leaves the scale at one; the root carries no body size.
        math::trsX x = math::trsIdentity();
        x.t = HumanComputeMassCenter(human, globalPose);
        x.q = HumanComputeOrientation(human, globalPose);
        return x;
    }

    float HumanComputeMomentumOfInertia(const Human* human, const skeleton::SkeletonPose* globalPose)
    {
        const math::_float4 c = HumanComputeMassCenter(human, globalPose);
        float sum = 0.0F;
        for (int32_t bone = 0; bone < kLastBone; bone++)
        {
            if (!BoneMapped(human, bone))
                continue;
            const float d = Distance3(HumanComputeBoneMassCenter(human, globalPose, bone), c);
            // A segment counts as a point mass, without any inertia of its own: a mass of 2 at
            // distance 0.5 adds 0.5.
            sum += human->m_HumanBoneMass[bone] * d * d;
        }
        return sum;
    }

    float HumanGetFootHeight(const Human* human, bool left) { return GetAxes(human, left ? kLeftFoot : kRightFoot).m_Length; }

    // The height goes into x because a bone's length runs along the x axis of its axes frame, as
    // it does for the colliders below.
    math::_float4 HumanGetFootBottom(const Human* human, bool left) { return math::float4(HumanGetFootHeight(human, left), 0.0F, 0.0F, 0.0F); }

    // The constants are unit quaternions in x, y, z, w order. Both feet share the default, which
    // also takes a goal outside the four.
    math::_float4 HumanGetGoalOrientationOffset(Goal goal)
    {
        switch (goal)
        {
            case kLeftHandGoal: return math::float4(0.707107F, 0.0F, 0.707107F, 0.0F);
            case kRightHandGoal: return math::float4(0.0F, 0.707107F, 0.0F, 0.707107F);
            default: return math::float4(0.5F, -0.5F, 0.5F, 0.5F);
        }
    }

    math::_float4 HumanGetHintPosition(const Human* human, const skeleton::SkeletonPose* globalPose, Goal goal)
    {
        static const int32_t kLimb[kGoalCount][2] = {
            {kLeftLowerLeg, kLeftFoot}, {kRightLowerLeg, kRightFoot}, {kLeftLowerArm, kLeftHand}, {kRightLowerArm, kRightHand}};
        // A goal outside the four falls back to the left foot, which keeps the table index in
        // range. The hand test below counts on the feet coming before the hands in Goal.
        const int32_t g = goal >= kLeftFootGoal && goal <= kRightHandGoal ? int32_t(goal) : int32_t(kLeftFootGoal);
        const math::_float4 middle = Position(human, globalPose, kLimb[g][0]);
        if (g >= kLeftHandGoal)
            return middle;
        // The foot must be mapped, since its node index goes into the pose unchecked.
        const int32_t endNode = human->m_HumanBoneIndex[kLimb[g][1]];
        const math::_float4 q = AddAxis(human, endNode, globalPose->m_X[endNode].q);
        const float x = q[0], y = q[1], z = q[2], w = q[3];
        // This is the y axis of the foot's axes frame, turned by q. The middle term is 1 - 2 * (x
        // * x + z * z) rewritten for a unit quaternion, so q must have length one; the identity
        // gives (0, 1, 0).
        const math::_float4 up = math::float4(2.0F * (x * y - w * z), 2.0F * (y * y + w * w - 0.5F), 2.0F * (y * z + w * x), 0.0F);
        // The step goes against that axis and grows with the body: a scale of 0.8 moves the point
        // by 0.2.
        return middle - up * math::float4(0.25F * human->m_Scale);
    }

    // Bone lengths come from the axes records, but hip and shoulder widths are measured in the
    // given pose, so a pose with displaced upper arms changes the colliders sized by shoulder
    // width.
    void HumanSetupCollider(Human* human, const skeleton::SkeletonPose* globalPose)
    {
        struct Row
        {
            int32_t bone;
            float sx, sy, sz;  // size per unit of L, H or S (see base)
            char bx, by, bz;   // 'L' bone length, 'H' hip width, 'S' shoulder width, '1' plain
            float tx;          // translation x per L
            float ty;
            // Names the measure that scales ty; tx has no such letter and goes by the bone length.
            char bty;
            int32_t type, mx, my, mz;
            // X has two bounds while Y and Z have one each. That lets the lower arms bend one way
            // about x: -130 to 0 on the left, 0 to 130 on the right.
            float minX, maxX, maxY, maxZ;
        };
        // Size (x, y, z), translation (x, y), type, motion types, limits in degrees.
        static const Row kRows[] = {
            {kHips, 1, 1, 1.5F, 'L', 'H', 'H', 0, 0, 'L', 1, 0, 0, 0, 0, 0, 0, 0},
            {kLeftUpperLeg, 1, 0.175F, 0.175F, 'L', 'L', 'L', 0.5F, 0, 'L', 4, 2, 2, 2, -70, 10, 45, 60},
            {kRightUpperLeg, 1, 0.175F, 0.175F, 'L', 'L', 'L', 0.5F, 0, 'L', 4, 2, 2, 2, -70, 10, 45, 60},
            {kLeftLowerLeg, 1, 0.175F, 0.175F, 'L', 'L', 'L', 0.5F, 0, 'L', 4, 2, 1, 2, 0, 130, 0, 10},
            {kRightLowerLeg, 1, 0.175F, 0.175F, 'L', 'L', 'L', 0.5F, 0, 'L', 4, 2, 1, 2, 0, 130, 0, 10},
            {kLeftFoot, 1, 0.85F, 0.4F, 'L', 'S', 'S', 0.5F, -0.25F * 0.85F, 'S', 1, 2, 2, 2, -45, 20, 30, 50},
            {kRightFoot, 1, 0.85F, 0.4F, 'L', 'S', 'S', 0.5F, -0.25F * 0.85F, 'S', 1, 2, 2, 2, -45, 20, 30, 50},
            {kSpine, 1, 0.8F, 1.2F, 'L', 'H', 'H', 0.5F, 0, 'L', 2, 2, 2, 2, -7, 7, 7, 7},
            {kChest, 1, 0.6F, 1, 'L', 'S', 'S', 0.5F, 0, 'L', 1, 2, 2, 2, -11, 11, 11, 11},
            {kNeck, 1, 0.33F, 0.33F, 'L', 'L', 'L', 0.5F, 0.1F, 'L', 2, 2, 2, 2, -10, 10, 20, 5},
            {kHead, 0.6F, 0.45F, 0.4F, 'S', 'S', 'S', 0.5F, 0.12F, 'S', 2, 2, 2, 2, -5, 8, 20, 10},
            {kLeftShoulder, 1, 0.2F, 0.1F, 'L', 'S', 'S', 0.5F, 0, 'L', 0, 0, 0, 0, 0, 0, 0, 0},
            {kRightShoulder, 1, 0.2F, 0.1F, 'L', 'S', 'S', 0.5F, 0, 'L', 0, 0, 0, 0, 0, 0, 0, 0},
            {kLeftUpperArm, 1, 0.25F, 0.25F, 'L', 'L', 'L', 0.5F, 0, 'L', 4, 2, 2, 2, -100, 100, 20, 45},
            {kRightUpperArm, 1, 0.25F, 0.25F, 'L', 'L', 'L', 0.5F, 0, 'L', 4, 2, 2, 2, -100, 100, 20, 45},
            {kLeftLowerArm, 1, 0.25F, 0.25F, 'L', 'L', 'L', 0.5F, 0, 'L', 4, 2, 1, 2, -130, 0, 5, 20},
            {kRightLowerArm, 1, 0.25F, 0.25F, 'L', 'L', 'L', 0.5F, 0, 'L', 4, 2, 1, 2, 0, 130, 5, 20},
            {kLeftHand, 1, 0.2F, 0.5F, 'L', 'L', 'L', 0.5F, 0, 'L', 1, 2, 2, 2, -30, 30, 40, 25},
            {kRightHand, 1, 0.2F, 0.5F, 'L', 'L', 'L', 0.5F, 0, 'L', 1, 2, 2, 2, -30, 30, 40, 25},
            {kLeftToes, 1, 0.2F, 0.4F, 'L', 'S', 'S', 0.5F, -0.1F, 'S', 0, 0, 0, 0, 0, 0, 0, 0},
            {kRightToes, 1, 0.2F, 0.4F, 'L', 'S', 'S', 0.5F, -0.1F, 'S', 0, 0, 0, 0, 0, 0, 0, 0},
            {kLeftEye, 1, 1, 1, 'L', '1', '1', 0.5F, 0, 'L', 0, 0, 0, 0, 0, 0, 0, 0},
            {kRightEye, 1, 1, 1, 'L', '1', '1', 0.5F, 0, 'L', 0, 0, 0, 0, 0, 0, 0, 0},
            {kJaw, 1, 1, 1, 'L', '1', '1', 0.5F, 0, 'L', 0, 0, 0, 0, 0, 0, 0, 0},
        };
        // Catches a missing or extra row, but not a bone listed twice. The order of the rows
        // matters as well, because collider numbers are handed out in that order.
        static_assert(sizeof(kRows) / sizeof(kRows[0]) == kLastBone, "one row per bone");
        const float hip = Distance3(Position(human, globalPose, kLeftUpperLeg), Position(human, globalPose, kRightUpperLeg));
        const float shoulder = Distance3(Position(human, globalPose, kLeftUpperArm), Position(human, globalPose, kRightUpperArm));
        uint32_t count = 0;
        for (const Row& row : kRows)
        {
            // Written before the skip, so a bone that gets no slot reads as having no collider
            // whatever an earlier run stored.
            human->m_ColliderIndex[row.bone] = -1;
            if (!BoneMapped(human, row.bone) || count >= human->m_ColliderCount || human->m_ColliderArray.IsNull())
                continue;
            human->m_ColliderIndex[row.bone] = int32_t(count);
            // count moves only when a slot is taken, so the collider numbers have no gaps.
            math::Collider& c = human->m_ColliderArray[count++];
            const float l = GetAxes(human, row.bone).m_Length;
            // A letter other than L, H or S gives 1, which makes the factor an absolute size, as
            // for the eyes and the jaw.
            const auto base = [&](char b) { return b == 'L' ? l : (b == 'H' ? hip : (b == 'S' ? shoulder : 1.0F)); };
            // An upper leg of length 0.4 gets the size (0.4, 0.07, 0.07) and, on the next line, a
            // shift of 0.2 along x, half way down the bone. The fourth scale lane is put back as
            // it was, and the collider's rotation is not touched.
            c.m_X.s = math::float4(row.sx * base(row.bx), row.sy * base(row.by), row.sz * base(row.bz), math::_float4(c.m_X.s)[3]);
            c.m_X.t = math::float4(row.tx * l, row.ty * base(row.bty), 0.0F, 0.0F);
            c.m_Type = row.type;
            c.m_XMotionType = row.mx;
            c.m_YMotionType = row.my;
            c.m_ZMotionType = row.mz;
            // Rows with three zero motion types leave the limit fields as they were; the zeros in
            // the row are not written.
            if (row.mx != 0 || row.my != 0 || row.mz != 0)
            {
                c.m_MinLimitX = row.minX;
                c.m_MaxLimitX = row.maxX;
                c.m_MaxLimitY = row.maxY;
                c.m_MaxLimitZ = row.maxZ;
            }
        }
    }

    math::trsX HumanGetColliderXform(const Human* human, const math::trsX& boneX, int32_t bone)
    {
        math::_float4 p;
        const math::Collider* collider = BoneCollider(human, bone, p);
        if (collider == nullptr)
            return math::trsIdentity();
        math::trsX x = boneX;
        // The post-rotation goes in first, because the collider's own transform is laid out in the
        // axes frame, with x along the bone.
        x.q = math::quatNormalizeNearUnit(math::quatMul(boneX.q, p));
        return math::Compose(x, collider->m_X);
    }

    // Takes the steps of HumanGetColliderXform back in reverse order: the collider's local
    // transform first, the post-rotation last.
    math::trsX HumanSubColliderXform(const Human* human, const math::trsX& colliderX, int32_t bone)
    {
        math::_float4 p;
        const math::Collider* collider = BoneCollider(human, bone, p);
        if (collider == nullptr)
            return math::trsIdentity();
        const math::trsX& c = collider->m_X;
        const math::_float3 rs = math::SafeScaleReciprocal(c.s);
        const math::_float4 conj = math::quatConj(c.q);
        math::trsX inverse;
        // The translation is turned back before it is scaled and negated. With no rotation, a
        // shift of 0.2 and a scale of 0.4 along x give -0.2 / 0.4 = -0.5.
        inverse.t = -(rs * math::quatMulVec(conj, c.t));
        inverse.q = conj;
        inverse.s = rs;
        math::trsX x = math::Compose(colliderX, inverse);
        // At this point the rotation is still the bone's times p, so the conjugate has to go on
        // the right to cancel it.
        x.q = math::quatNormalizeNearUnit(math::quatMul(x.q, math::quatConj(p)));
        return x;
    }
}
}
