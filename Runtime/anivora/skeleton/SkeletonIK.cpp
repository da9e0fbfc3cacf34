/*
 * Bends a three-node limb and aims it at a goal, working on a local and a global pose that have to
 * agree on entry, because positions come from the global one and the starting rotations from the
 * local one. Both solves set the bend first, recompute the globals below the top, and only then
 * turn the top, since the aim depends on where the bend has put the end. Their weight is blended
 * into the local rotations alone, so the top's global rotation keeps the full turn and the nodes
 * below it keep their old positions until the globals are recomputed.
 */
#include "Runtime/anivora/skeleton/SkeletonIK.h"
#include <cmath>
#include "Runtime/anivora/skeleton/SkeletonAxes.h"

namespace anivora
{
namespace skeleton
{
namespace
{
    math::_float3 Xyz(math::_float4 v) { return math::float3(v[0], v[1], v[2]); }
    float Length3(math::_float3 v) { return math::sqrt(math::dot3(v, v)); }

    // Rotation taking u's direction to v's; neither has to be unit length. The four lanes are the
    // half-angle quaternion scaled by a common factor: u = (1,0,0) and v = (0,2,0) give (0,0,2,2),
    // which normalizes to a quarter turn about z. Opposed vectors, or a zero one, give four zeros
    // before normalizing.
    math::_float4 FromTo(math::_float3 u, math::_float3 v)
    {
        const math::_float3 c = math::cross3(u, v);
        return math::quatNormalizeSafe(math::float4(c[0], c[1], c[2], math::dot3(u, v) + math::sqrt(math::dot3(u, u) * math::dot3(v, v))));
    }

    math::_float4 Nlerp(math::_float4 p, math::_float4 q, float t)
    {
        // q and -q are the same rotation; flipping the sign makes the blend take the shorter way
        // round.
        if (math::dot4(p, q) < 0.0F)
            q = -q;
        return math::quatNormalizeSafe(p + math::float4(t) * (q - p));
    }

    float Pow4(float x)
    {
        const float x2 = x * x;
        return x2 * x2;
    }

    // The interior angle opposite a; 0 for a degenerate triangle.
    float Angle(float a, float b, float c)
    {
        // Written as a negated test so that a NaN product also ends up here.
        if (!(b * c > 0.0F))
            return 0.0F;
        return math::TriangleAngle(a, b, c);
    }

    // Node's global rotation alone has changed: its local rotation follows,
    // as the local transform worked back from the globals has it, and its
    // local translation and scale stay those its global ones were made from
    // (working them back would give them again, to rounding).
    void FollowGlobalRotation(const Skeleton* skeleton, const SkeletonPose* globalPose, SkeletonPose* localPose, int32_t node)
    {
        const int32_t parent = skeleton->m_Node[node].m_ParentId;
        // A root has no parent rotation to take out, so its whole local transform is worked back
        // instead.
        if (parent < 0)
        {
            SkeletonPoseComputeLocal(skeleton, globalPose, localPose, node, node);
            return;
        }
        // The parent's global rotation has to be current here, or its error goes into the local
        // one.
        localPose->m_X[node].q = math::quatMul(math::quatConj(globalPose->m_X[parent].q), globalPose->m_X[node].q);
    }

    void TurnGlobal(const Skeleton* skeleton, SkeletonPose* localPose, SkeletonPose* globalPose, int32_t node, math::_float4 turn)
    {
        // The turn multiplies from the left, so it acts in global space, on top of the rotation
        // the node already has.
        globalPose->m_X[node].q = math::quatNormalizeNearUnit(math::quatMul(turn, globalPose->m_X[node].q));
        FollowGlobalRotation(skeleton, globalPose, localPose, node);
    }

    float AxesLengthAtIndex(const Skeleton* skeleton, int32_t index)
    {
        return index >= 0 && uint32_t(index) < skeleton->m_AxesCount ? skeleton->m_AxesArray[index].m_Length : 0.0F;
    }
}

    void Skeleton2BoneAdjustLength(const Skeleton*, int32_t top, int32_t middle, int32_t end, const math::_float3& goal,
                                   const math::_float1& stretch, SkeletonPose* localPose, SkeletonPose* globalPose)
    {
        const math::_float3 a = Xyz(globalPose->m_X[top].t), b = Xyz(globalPose->m_X[middle].t), c = Xyz(globalPose->m_X[end].t);
        const float reach = Length3(b - a) + Length3(c - b);
        const float f = stretch[0];
        if (!(reach > 0.0F) || !(f > 0.0F))
            return;
        const float r = Length3(Xyz(goal) - a) * math::rcp(reach);
        if (!(r > 1.0F - f))
            return;
        // t runs from 0 where the goal is at 1 - f of the reach to 1 at 1 + f, and its square
        // makes the stretch set in smoothly. With f = 0.1 and r = 1, t is 0.5 and s is 1.025; from
        // r = 1.1 on, s stays at 1.1.
        float t = (r - (1.0F - f)) / (2.0F * f);
        t = t < 0.0F ? 0.0F : (t > 1.0F ? 1.0F : t);
        const float s = 1.0F + f * t * t;
        // Scaling these two local translations lengthens both bones by the same factor. The
        // globals still hold the old lengths afterwards.
        for (int32_t node : {middle, end})
            localPose->m_X[node].t = localPose->m_X[node].t * math::float4(s, s, s, 1.0F);
    }

    void Skeleton2BoneIKs(const Skeleton* skeleton, const TwoBoneChain* chains, int32_t count, SkeletonPose* localPose,
                          SkeletonPose* globalPose)
    {
        // Each solve is one long chain of dependent steps; the chains share
        // no node, so each step is done across all of them before the next,
        // letting their chains overlap, with the bits of solving them in
        // turn. Blocks of four keep the per-chain state on the stack.
        const int32_t kBlock = 4;
        for (int32_t first = 0; first < count; first += kBlock)
        {
            const TwoBoneChain* c = chains + first;
            const int32_t n = count - first < kBlock ? count - first : kBlock;
            math::_float4 qa0[kBlock], qb0[kBlock];
            math::_float3 d[kBlock];
            int32_t middles[kBlock];
            for (int32_t i = 0; i < n; i++)
            {
                // The entry rotations are kept because the steps below overwrite them and the
                // weight blends against them at the end.
                qa0[i] = localPose->m_X[c[i].top].q;
                qb0[i] = localPose->m_X[c[i].middle].q;
                middles[i] = c[i].middle;
            }
            SkeletonGetDoFs(skeleton, localPose, middles, d, n);
            for (int32_t i = 0; i < n; i++)
                d[i] = math::float3(d[i][0], 0.0F, 0.9F * d[i][2]);
            SkeletonSetDoFs(skeleton, localPose, middles, d, n);
            for (int32_t i = 0; i < n; i++)
                SkeletonPoseComputeGlobal(skeleton, localPose, globalPose, c[i].end, c[i].middle);

            // The bend at the middle that makes the top-to-end distance the
            // goal's.
            for (int32_t i = 0; i < n; i++)
            {
                const math::_float3 a = Xyz(globalPose->m_X[c[i].top].t), b = Xyz(globalPose->m_X[c[i].middle].t),
                                    e = Xyz(globalPose->m_X[c[i].end].t);
                const math::_float3 g = Xyz(c[i].goal) - a;
                const math::_float3 u = b - a, l = e - b;
                const float lu = Length3(u), ll = Length3(l);
                const float theta = Angle(Length3(e - a), lu, ll);
                const float thetaGoal = Angle(Length3(g), lu, ll);
                const math::_float3 cr = math::cross3(u, l);
                const float lc = Length3(cr);
                // A chain that is still straight has no bend axis, so its middle is left unturned.
                if (lc > 0.0F)
                {
                    const math::_float3 axis = cr * math::float4(math::rcp(lc));
                    // Half the change in interior angle, as a quaternion takes half angles: going
                    // from 150 to 90 degrees is a 60 degree turn, so delta is 30. Turning about u
                    // x l by a positive angle folds the chain further.
                    const float delta = 0.5F * (theta - thetaGoal);
                    float sine, co;
                    math::sincos(delta, sine, co);
                    globalPose->m_X[c[i].middle].q = math::quatNormalizeNearUnit(
                        math::quatMul(math::float4(axis[0] * sine, axis[1] * sine, axis[2] * sine, co), globalPose->m_X[c[i].middle].q));
                }
            }
            for (int32_t i = 0; i < n; i++)
            {
                FollowGlobalRotation(skeleton, globalPose, localPose, c[i].middle);
                localPose->m_X[c[i].middle].q = Nlerp(qb0[i], localPose->m_X[c[i].middle].q, c[i].weight);
            }
            // The blend has moved the end off the solved position, and the aim below must start
            // from where it really is.
            for (int32_t i = 0; i < n; i++)
                SkeletonPoseComputeGlobal(skeleton, localPose, globalPose, c[i].end, c[i].middle);

            // The top turned so the end reaches along the goal's direction.
            for (int32_t i = 0; i < n; i++)
            {
                const math::_float3 a = Xyz(globalPose->m_X[c[i].top].t);
                const math::_float3 reached = Xyz(globalPose->m_X[c[i].end].t) - a;
                TurnGlobal(skeleton, localPose, globalPose, c[i].top, FromTo(reached, Xyz(c[i].goal) - a));
                const float back = 1.0F - c[i].weight;
                // The top returns to its entry rotation by the fourth power of 1 - weight, much
                // faster than the middle follows: at weight 0.5 only 1/16 of the entry rotation is
                // mixed back in, while the middle is halfway.
                localPose->m_X[c[i].top].q = Nlerp(localPose->m_X[c[i].top].q, qa0[i], Pow4(back));
            }
        }
    }

    void Skeleton2BoneIK(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end, const math::_float3& goal, float weight,
                         SkeletonPose* localPose, SkeletonPose* globalPose)
    {
        const TwoBoneChain chain{top, middle, end, goal, weight};
        Skeleton2BoneIKs(skeleton, &chain, 1, localPose, globalPose);
    }

    void Skeleton2BoneAdjustHint(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end, const math::_float3& hint,
                                 float weight, SkeletonPose* localPose, SkeletonPose* globalPose, float minLengthRatio)
    {
        const math::_float3 a = Xyz(globalPose->m_X[top].t), b = Xyz(globalPose->m_X[middle].t), c = Xyz(globalPose->m_X[end].t);
        const float len = Length3(c - a);
        if (!(len > 0.0F))
            return;
        const math::_float3 n = (c - a) * math::float4(1.0F / len);
        const math::_float3 ba = b - a, ha = Xyz(hint) - a;
        // Taking out the part along the top-to-end axis leaves the offsets of middle and hint from
        // that axis. Both are at right angles to it, so their cross product lies along it and the
        // turn leaves the end in place.
        const math::_float3 m = ba - n * math::float4(math::dot3(ba, n));
        const math::_float3 h = ha - n * math::float4(math::dot3(ha, n));
        const float lm = Length3(m), lh = Length3(h);
        // A hint on the axis leaves only rounding in h: its direction means
        // nothing, and turning toward it would spin the limb at random.
        if (!(lm > 0.0F) || !(lh > 1e-6F * len))
            return;
        const float thr = minLengthRatio * (Length3(ba) + Length3(c - b));
        if (!(thr < lm))
            return;
        // Fades in linearly between thr and 2 thr, so the turn doesn't jump as the limb
        // straightens: thr = 0.05 and lm = 0.07 give 0.4. With thr at 0 the first branch is taken
        // and nothing is divided by it.
        const float fade = lm > 2.0F * thr ? 1.0F : 1.0F - (2.0F * thr - lm) / thr;
        const math::_float3 cr = math::cross3(m, h);
        // Scaling only the vector part scales the tangent of the half angle, not the angle: for a
        // hint at right angles, 0.5 stands for about 53 degrees, not 45.
        const float k = weight * fade;
        const math::_float4 r = math::float4(cr[0] * k, cr[1] * k, cr[2] * k, math::dot3(m, h) + lm * lh);
        TurnGlobal(skeleton, localPose, globalPose, top, r);
    }

    void Skeleton3BoneIK(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end, const math::_float3& goal, float weight,
                         SkeletonPose* localPose, SkeletonPose* globalPose)
    {
        if (!(weight > 0.0F))
            return;
        const math::_float4 saved[3] = {localPose->m_X[top].q, localPose->m_X[middle].q, localPose->m_X[end].q};
        const float length = AxesLengthAtIndex(skeleton, top) + AxesLengthAtIndex(skeleton, middle) + AxesLengthAtIndex(skeleton, end);
        const math::_float3 a = Xyz(globalPose->m_X[top].t);
        const math::_float3 g = Xyz(goal) - a;
        // With no axes lengths to measure by, the goal counts as being at full reach.
        float r = length > 0.0F ? Length3(g) / length : 1.0F;
        r = r < 0.0F ? 0.0F : (r > 1.0F ? 1.0F : r);
        // The bend comes from a rule, not from a triangle: z goes from -1 with the goal at the top
        // to 1 at full reach, and r = 0.8 gives about -0.18. The tip is therefore aimed at the
        // goal but not placed on it.
        const float z = 2.0F * Pow4(r) - 1.0F;
        SkeletonSetDoF(skeleton, localPose, math::float3(0.0F, 0.0F, z), middle);
        SkeletonSetDoF(skeleton, localPose, math::float3(0.0F, 0.0F, z), end);
        SkeletonPoseComputeGlobal(skeleton, localPose, globalPose, end, middle);
        // a is still valid, as bending the nodes below doesn't move the top.
        const math::_float3 tip = Xyz(SkeletonNodeEndPoint(skeleton, end, globalPose)) - a;
        TurnGlobal(skeleton, localPose, globalPose, top, FromTo(tip, g));
        const int32_t nodes[3] = {top, middle, end};
        for (int k = 0; k < 3; k++)
            localPose->m_X[nodes[k]].q = Nlerp(saved[k], localPose->m_X[nodes[k]].q, weight);
    }
}
}
