/*
 * Converts joint rotations of a skeleton to and from three degrees of freedom, turns joints so
 * their axes point along a target, and derives the axes records those operations depend on. A node
 * reaches its record through its axes index, and one without a usable record takes a fallback or
 * is left alone. SetupAxes writes a record from a global pose; the other functions only read
 * records and work on poses or plain rotation arrays. The array versions take four nodes at a time
 * where all four have records and otherwise fall back to the single-node functions. Node indices
 * are not range-checked, so callers must pass ones that exist in both skeleton and pose.
 */
#include "Runtime/anivora/skeleton/SkeletonAxes.h"

namespace anivora
{
namespace skeleton
{
namespace
{
    // The node's axes record, pointing into the skeleton's own array, or null when its axes index
    // is negative or past the end. The node index itself must be valid.
    const math::Axes* NodeAxes(const Skeleton* skeleton, int32_t index)
    {
        const int32_t k = skeleton->m_Node[index].m_AxesId;
        return k >= 0 && uint32_t(k) < skeleton->m_AxesCount ? &skeleton->m_AxesArray[k] : nullptr;
    }

    math::_float3 XAxis(math::_float4 q) { return math::quatMulVec(q, math::float3(1.0F, 0.0F, 0.0F)); }

    float Length(math::_float3 v) { return math::sqrt(math::dot3(v, v)); }

    // The rotation whose matrix has the columns x, y, z (orthonormal).
    math::_float4 QuatFromFrame(math::_float3 x, math::_float3 y, math::_float3 z)
    {
        const float m00 = x[0], m11 = y[1], m22 = z[2];
        // For a unit quaternion the trace is 4w²-1, so the square root below gives 2w and s
        // becomes 1/(4w). The identity has trace 3, s = 0.25 and w = 0.25 / 0.25 = 1.
        const float trace = m00 + m11 + m22;
        math::_float4 q;
        if (trace > 0.0F)
        {
            // Dividing by w is sound only while w is large. With a trace of zero or less, the
            // other branches divide by the component of the largest diagonal entry, whose square
            // is then at least 1/4. A half turn about x has diagonal 1, -1, -1, giving s = 0.25
            // and x = 1.
            const float s = 0.5F * math::rsqrt(trace + 1.0F);
            q = math::float4((y[2] - z[1]) * s, (z[0] - x[2]) * s, (x[1] - y[0]) * s, 0.25F * math::rcp(s));
        }
        else if (m00 > m11 && m00 > m22)
        {
            const float s = 0.5F * math::rsqrt(1.0F + m00 - m11 - m22);
            q = math::float4(0.25F * math::rcp(s), (y[0] + x[1]) * s, (z[0] + x[2]) * s, (y[2] - z[1]) * s);
        }
        else if (m11 > m22)
        {
            const float s = 0.5F * math::rsqrt(1.0F + m11 - m00 - m22);
            q = math::float4((y[0] + x[1]) * s, 0.25F * math::rcp(s), (z[1] + y[2]) * s, (z[0] - x[2]) * s);
        }
        else
        {
            const float s = 0.5F * math::rsqrt(1.0F + m22 - m00 - m11);
            q = math::float4((z[0] + x[2]) * s, (z[1] + y[2]) * s, 0.25F * math::rcp(s), (x[1] - y[0]) * s);
        }
        return math::quatNormalizeSafe(q);
    }

    // Maps 1, 2, 3 to the positive x, y, z axes and negative codes to their opposites. Every code
    // not listed, 0 included, yields -z, so the caller tests for 0 first.
    math::_float3 ForcedAxis(int32_t code)
    {
        switch (code)
        {
            case 1: return math::float3(1.0F, 0.0F, 0.0F);
            case 2: return math::float3(0.0F, 1.0F, 0.0F);
            case 3: return math::float3(0.0F, 0.0F, 1.0F);
            case -1: return math::float3(-1.0F, 0.0F, 0.0F);
            case -2: return math::float3(0.0F, -1.0F, 0.0F);
            default: return math::float3(0.0F, 0.0F, -1.0F);
        }
    }
}

    math::_float3 SkeletonGetDoF(const Skeleton* skeleton, const SkeletonPose* pose, int32_t index)
    {
        const math::Axes* axes = NodeAxes(skeleton, index);
        const math::_float4 q = pose->m_X[index].q;
        // Without axes the values are half-angle tangents, which SkeletonSetDoF undoes in the same
        // case.
        return axes != nullptr ? math::QuatToDoF(*axes, q) : math::HalfAngleTangent(q);
    }

    void SkeletonSetDoF(const Skeleton* skeleton, SkeletonPose* pose, math::_float3 dof, int32_t index)
    {
        const math::Axes* axes = NodeAxes(skeleton, index);
        // Without axes, (dof, 1) normalised is the rotation with those half-angle tangents: (1, 0,
        // 0) becomes a 90 degree turn about x, since tan 45° = 1.
        pose->m_X[index].q = axes != nullptr ? math::DoFToQuat(*axes, dof) : math::quatNormalizeSafe(math::float4(dof[0], dof[1], dof[2], 1.0F));
    }

    void SkeletonGetDoFs(const Skeleton* skeleton, const SkeletonPose* pose, const int32_t* index, math::_float3* dof, int32_t count)
    {
        int32_t k = 0;
        while (k + 4 <= count)
        {
            const math::Axes* axes[4] = {NodeAxes(skeleton, index[k]), NodeAxes(skeleton, index[k + 1]), NodeAxes(skeleton, index[k + 2]),
                                         NodeAxes(skeleton, index[k + 3])};
            // One missing record rules out the group, so a single entry is done alone and the
            // window slides by one. With seven entries and no axes at entry 2, entries 0 to 2 go
            // singly and 3 to 6 together.
            if (axes[0] == nullptr || axes[1] == nullptr || axes[2] == nullptr || axes[3] == nullptr)
            {
                dof[k] = SkeletonGetDoF(skeleton, pose, index[k]);
                k++;
                continue;
            }
            const math::_float4 q[4] = {pose->m_X[index[k]].q, pose->m_X[index[k + 1]].q, pose->m_X[index[k + 2]].q, pose->m_X[index[k + 3]].q};
            math::QuatToDoF4(axes, q, dof + k);
            k += 4;
        }
        for (; k < count; k++)
            dof[k] = SkeletonGetDoF(skeleton, pose, index[k]);
    }

    void SkeletonSetDoFs(const Skeleton* skeleton, SkeletonPose* pose, const int32_t* index, const math::_float3* dof, int32_t count)
    {
        int32_t k = 0;
        while (k + 4 <= count)
        {
            const math::Axes* axes[4] = {NodeAxes(skeleton, index[k]), NodeAxes(skeleton, index[k + 1]), NodeAxes(skeleton, index[k + 2]),
                                         NodeAxes(skeleton, index[k + 3])};
            if (axes[0] == nullptr || axes[1] == nullptr || axes[2] == nullptr || axes[3] == nullptr)
            {
                SkeletonSetDoF(skeleton, pose, dof[k], index[k]);
                k++;
                continue;
            }
            math::_float4 q[4];
            math::DoFToQuat4(axes, dof + k, q);
            // Stored in list order, so if a node is listed twice its later entry wins, as in the
            // single-node path.
            for (int32_t j = 0; j < 4; j++)
                pose->m_X[index[k + j]].q = q[j];
            k += 4;
        }
        for (; k < count; k++)
            SkeletonSetDoF(skeleton, pose, dof[k], index[k]);
    }

    math::_float3 SkeletonNodeEndPoint(const Skeleton* skeleton, int32_t index, const SkeletonPose* pose)
    {
        const math::Axes* axes = index >= 0 && uint32_t(index) < skeleton->m_AxesCount ? &skeleton->m_AxesArray[index] : NodeAxes(skeleton, index);
        if (axes == nullptr)
            return math::TransformPoint(pose->m_X[index], math::float3(0.0F, 0.0F, 0.0F));
        // The end point lies m_Length along the joint's x axis, which m_PostQ carries into the
        // node's space. For a record set up towards a child with lengthFactor 1 and no forced
        // axis, this lands on the child in the setup pose, given unit scale.
        const math::_float3 v = math::quatMulVec(axes->m_PostQ, math::float3(axes->m_Length, 0.0F, 0.0F));
        return math::TransformPoint(pose->m_X[index], v);
    }

    // Swings rotation by the shortest arc that brings its joint x axis onto the target's. Only the
    // direction of the target's axis matters; its twist about that axis is not taken over. Both
    // rotations must be expressed in the same space.
    void SkeletonAlign(const Skeleton* skeleton, math::_float4 target, math::_float4& rotation, int32_t index)
    {
        const math::Axes* axes = NodeAxes(skeleton, index);
        if (axes == nullptr)
            return;
        const math::_float3 ua = XAxis(math::quatNormalizeNearUnit(math::quatMul(target, axes->m_PostQ)));
        const math::_float3 ub = XAxis(math::quatNormalizeNearUnit(math::quatMul(rotation, axes->m_PostQ)));
        const math::_float3 c = math::cross3(ub, ua);
        // Cross product and dot plus the product of lengths form an unnormalised quaternion of the
        // arc, with no trigonometry. From (1, 0, 0) to (0, 1, 0) it is (0, 0, 1, 1), a 90 degree
        // turn about z once normalised.
        const math::_float4 arc = math::float4(c[0], c[1], c[2], math::dot3(ub, ua) + math::sqrt(math::dot3(ub, ub) * math::dot3(ua, ua)));
        // Opposite axes give no arc: any half turn would do; keep the rotation.
        if (!(math::dot4(arc, arc) > 1e-12F))
            return;
        // The arc multiplies from the left because both axes were measured in the space rotation
        // maps into.
        rotation = math::quatNormalizeSafe(math::quatMul(arc, rotation));
    }

    // Targets and rotations are indexed by list position, not by node; index only selects the axes
    // records.
    void SkeletonAligns(const Skeleton* skeleton, const math::_float4* target, math::_float4* rotation, const int32_t* index, int32_t count)
    {
        using namespace math::detail;
        int32_t k = 0;
        while (k + 4 <= count)
        {
            const math::Axes* axes[4] = {NodeAxes(skeleton, index[k]), NodeAxes(skeleton, index[k + 1]), NodeAxes(skeleton, index[k + 2]),
                                         NodeAxes(skeleton, index[k + 3])};
            if (axes[0] == nullptr || axes[1] == nullptr || axes[2] == nullptr || axes[3] == nullptr)
            {
                SkeletonAlign(skeleton, target[k], rotation[k], index[k]);
                k++;
                continue;
            }
            // SkeletonAlign with one node a lane.
            const Quat4 post = Columns(axes[0]->m_PostQ, axes[1]->m_PostQ, axes[2]->m_PostQ, axes[3]->m_PostQ);
            const Quat4 r = Columns(rotation[k], rotation[k + 1], rotation[k + 2], rotation[k + 3]);
            const Vec4 ua = XAxis4(NormalizeNearUnit4(QuatMul4(Columns(target[k], target[k + 1], target[k + 2], target[k + 3]), post)));
            const Vec4 ub = XAxis4(NormalizeNearUnit4(QuatMul4(r, post)));
            const Vec4 c = Cross4(ub, ua);
            const math::_float4 lengths = Dot3x4(ub, ub) * Dot3x4(ua, ua);
            const Lanes4 zero = lengths == math::float4(0.0F);
            // The square root is taken as n * rsqrt(n), so 4 gives 4 * 0.5 = 2. Zero lanes use 1
            // inside rsqrt and are then set to 0, otherwise infinity times zero would put NaN in
            // the lane.
            const math::_float4 root = Pick4(zero, math::float4(0.0F), lengths * math::rsqrt(Pick4(zero, math::float4(1.0F), lengths)));
            const Quat4 arc{c.x, c.y, c.z, Dot3x4(ub, ua) + root};
            const Lanes4 turns = LengthSquared4(arc) > math::float4(1e-12F);
            Quat4 q = NormalizeSafe4(QuatMul4(arc, r));
            // Lanes cannot return early, so those whose arc vanishes take back their unchanged
            // rotation here.
            q = Quat4{Pick4(turns, q.x, r.x), Pick4(turns, q.y, r.y), Pick4(turns, q.z, r.z), Pick4(turns, q.w, r.w)};
            // Turns the four component lanes back into one quaternion per node.
            Transpose4(q.x, q.y, q.z, q.w);
            rotation[k] = q.x;
            rotation[k + 1] = q.y;
            rotation[k + 2] = q.z;
            rotation[k + 3] = q.w;
            k += 4;
        }
        for (; k < count; k++)
            SkeletonAlign(skeleton, target[k], rotation[k], index[k]);
    }

    void SkeletonAlign(const Skeleton* skeleton, const SkeletonPose* targetPose, SkeletonPose* pose, int32_t index)
    {
        math::_float4 rotation = pose->m_X[index].q;
        SkeletonAlign(skeleton, targetPose->m_X[index].q, rotation, index);
        pose->m_X[index].q = rotation;
    }

    // Fills the node's axes record from a pose whose transforms must be global, since positions
    // are subtracted directly. A node without a record is skipped.
    void SetupAxes(Skeleton* skeleton, const SkeletonPose* globalPose, const math::SetupAxesInfo& info, int32_t index, int32_t childIndex,
                   bool left, float lengthFactor)
    {
        const int32_t k = skeleton->m_Node[index].m_AxesId;
        if (k < 0 || uint32_t(k) >= skeleton->m_AxesCount)
            return;
        math::Axes& axes = skeleton->m_AxesArray[k];
        const float kDegreesToRadians = 0.0174532924F;
        axes.m_Limit.m_Min = info.min * math::float4(kDegreesToRadians);
        axes.m_Limit.m_Max = info.max * math::float4(kDegreesToRadians);
        // The right side negates the x and z signs, so (1, 1, 1) becomes (-1, 1, -1).
        axes.m_Sgn = info.sgn * (left ? math::float4(1.0F) : math::float4(-1.0F, 1.0F, -1.0F, 1.0F));
        axes.m_Type = info.type;
        axes.m_Length = 1.0F;

        const math::trsX* g = globalPose->m_X.Get();
        math::_float3 x = math::float3(1.0F, 0.0F, 0.0F), y = math::float3(0.0F, 1.0F, 0.0F), z = math::float3(0.0F, 0.0F, 1.0F);
        if (childIndex != -1)
        {
            // A negative lengthFactor makes x point away from the child, while the stored length
            // stays positive.
            const math::_float3 d = (g[childIndex].t - g[index].t) * math::float4(lengthFactor);
            const float length = Length(d);
            const math::_float3 c = math::cross3(info.mainAxis, d);
            const float cl = Length(c);
            // A child at the same position, or one lying along mainAxis, defines no frame; the
            // identity frame and length 1 then remain. With mainAxis (0, 0, 1) and d = (2, 0, 0),
            // y is (0, 1, 0), z is (0, 0, 1) and the length 2.
            if (length > 1e-30F && cl > 1e-30F)
            {
                x = d * math::float4(math::rcp(length));
                y = c * math::float4(math::rcp(cl));
                z = math::cross3(x, y);
                axes.m_Length = length;
            }
        }
        // A forced axis replaces the frame's directions but keeps the length measured to the
        // child. If it is parallel to mainAxis, the frame found so far stays.
        if (info.forceAxis != 0)
        {
            const math::_float3 f = ForcedAxis(info.forceAxis);
            const math::_float3 c = math::cross3(info.mainAxis, f);
            const float cl = Length(c);
            if (cl > 1e-30F)
            {
                x = f;
                y = c * math::float4(math::rcp(cl));
                z = math::cross3(x, y);
            }
        }
        // With a child the length already carries the factor once.
        axes.m_Length = axes.m_Length * std::fabs(lengthFactor);
        const math::_float4 frame = QuatFromFrame(x, y, z);
        // Chosen so that the node's global rotation times m_PostQ equals the frame.
        axes.m_PostQ = math::quatNormalizeSafe(math::quatMul(math::quatConj(g[index].q), frame));
        const int32_t parent = skeleton->m_Node[index].m_ParentId;
        const math::_float4 p = parent >= 0 ? math::_float4(g[parent].q) : math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        // Negating only w gives, up to overall sign, the conjugate, so the right side uses the
        // inverse rotation of preQ.
        const math::_float4 p0 = left ? math::_float4(info.preQ) : info.preQ * math::float4(1.0F, 1.0F, 1.0F, -1.0F);
        // Expresses the frame, turned by that rotation, relative to the parent; a root uses the
        // identity as its parent.
        axes.m_PreQ = math::quatNormalizeSafe(math::quatMul(math::quatMul(math::quatConj(p), p0), frame));
    }
}
}
