#include "Runtime/anivora/human/HumanIK.h"
#include <cmath>
#include "Runtime/anivora/human/HumanFixes.h"
#include "Runtime/anivora/skeleton/SkeletonIK.h"

namespace anivora
{
namespace human
{
namespace
{
    math::_float3 Xyz(math::_float4 v) { return math::float3(v[0], v[1], v[2]); }
    float Len3(math::_float3 v) { return math::sqrt(math::dot3(v, v)); }
    // A NaN fails the first comparison and comes out as 0, so a bad weight switches its stage off.
    float Clamp01(float v) { return v > 0.0F ? (v < 1.0F ? v : 1.0F) : 0.0F; }

    // The shortest arc from u to v, or the identity when either has no length.
    math::_float4 Arc(math::_float3 u, math::_float3 v)
    {
        const float lu = Len3(u), lv = Len3(v);
        // Written as a negated comparison so that a NaN length also takes the identity branch.
        if (!(lu > 0.0F) || !(lv > 0.0F))
            return math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        const math::_float3 c = math::cross3(u, v);
        // The cross product has length lu * lv * sin(angle) and the last lane is lu * lv * (1 +
        // cos(angle)). Their ratio is the tangent of half the angle, so normalising gives the
        // rotation without any trigonometry.
        return math::quatNormalizeSafe(math::float4(c[0], c[1], c[2], math::dot3(u, v) + lu * lv));
    }

    // Which nodes' globals are known to hold, bit for bit, what working them
    // out again from their locals and their parents' globals would give, so
    // a chain's recomputation starts below the last node known so (doing the
    // rest again would write the same bits). A node is known so once it is
    // recomputed, until its local or its global is written otherwise or its
    // parent's global changes: a stamp per node counts its global's writes,
    // and a known node keeps the parent's stamp it was worked out from.
    // Nothing is known at first; a skeleton too large for the tables has
    // every chain recomputed whole.
    class KnownGlobals
    {
    public:
        static const int32_t kMostNodes = 128;
        explicit KnownGlobals(const skeleton::Skeleton* sk) : m_Skeleton(sk), m_Count(sk->m_Count > 0 ? sk->m_Count : 0)
        {
            if (m_Count > kMostNodes)
                m_Count = 0;
            for (int32_t i = 0; i < m_Count; i++)
            {
                m_Known[i] = false;
                m_Stamp[i] = 0;
            }
        }

        // SkeletonPoseComputeGlobal(index, stop), its nodes known so skipped.
        void Compute(const skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t index, int32_t stop)
        {
            int32_t chain[kMostNodes];
            int32_t n = 0;
            for (int32_t i = index; m_Count > 0;)
            {
                if (uint32_t(i) >= uint32_t(m_Count) || n == kMostNodes)
                {
                    n = -1;
                    break;
                }
                chain[n++] = i;
                const int32_t parent = m_Skeleton->m_Node[i].m_ParentId;
                if (parent < -1)
                {
                    n = -1;
                    break;
                }
                if (parent == -1 || i == stop)
                    break;
                i = parent;
            }
            if (n <= 0)
            {
                skeleton::SkeletonPoseComputeGlobal(m_Skeleton, local, global, index, stop);
                return;
            }
            while (n > 0)
            {
                const int32_t c = chain[--n];
                const int32_t p = m_Skeleton->m_Node[c].m_ParentId;
                if (m_Known[c] && (p < 0 || m_Basis[c] == m_Stamp[p]))
                    continue;
                global->m_X[c] = p < 0 ? math::trsX(local->m_X[c]) : math::Compose(global->m_X[p], local->m_X[c]);
                m_Known[c] = true;
                m_Basis[c] = p < 0 ? 0 : m_Stamp[p];
                m_Stamp[c]++;
            }
        }
        void LocalWritten(int32_t node)
        {
            if (uint32_t(node) < uint32_t(m_Count))
                m_Known[node] = false;
        }
        void GlobalWritten(int32_t node)
        {
            if (uint32_t(node) < uint32_t(m_Count))
            {
                m_Known[node] = false;
                m_Stamp[node]++;
            }
        }
        // Whether the way from node up to top holds what recomputing it gives.
        bool Fresh(int32_t node, int32_t top) const
        {
            for (int32_t i = node, steps = 0; uint32_t(i) < uint32_t(m_Count) && steps < m_Count; steps++)
            {
                const int32_t p = m_Skeleton->m_Node[i].m_ParentId;
                if (!m_Known[i] || (p >= 0 && m_Basis[i] != m_Stamp[p]))
                    return false;
                if (i == top || p < 0)
                    return true;
                i = p;
            }
            return false;
        }
        // Globals (and locals) written on the way from node up to top.
        void ChainWritten(int32_t node, int32_t top)
        {
            for (int32_t i = node, steps = 0; uint32_t(i) < uint32_t(m_Count) && steps < m_Count; steps++)
            {
                GlobalWritten(i);
                if (i == top)
                    break;
                i = m_Skeleton->m_Node[i].m_ParentId;
            }
        }

    private:
        const skeleton::Skeleton* m_Skeleton;
        int32_t m_Count;
        bool m_Known[kMostNodes];
        uint32_t m_Stamp[kMostNodes], m_Basis[kMostNodes];
    };

    struct Solver
    {
        const Human* human;
        const skeleton::Skeleton* sk;
        skeleton::SkeletonPose* local;
        skeleton::SkeletonPose* global;
        KnownGlobals* known;

        int32_t Node(int32_t bone) const { return human->m_HumanBoneIndex[bone]; }
        math::_float3 Pos(int32_t node) const { return Xyz(global->m_X[node].t); }
        math::_float4 WithAxes(int32_t node) const { return AddAxis(human, node, global->m_X[node].q); }
        void Turn(int32_t node, math::_float4 delta)
        {
            global->m_X[node].q = math::quatNormalizeNearUnit(math::quatMul(delta, global->m_X[node].q));
            skeleton::SkeletonPoseComputeLocalQ(sk, global, local, node, node);
            known->GlobalWritten(node);
        }
        void Compute(int32_t index, int32_t stop) { known->Compute(local, global, index, stop); }
        // Between the eyes in the reference pose, through the head; the head without both eyes.
        math::_float3 EyePoint() const
        {
            const int32_t head = Node(kHead), left = Node(kLeftEye), right = Node(kRightEye);
            if (left < 0 || right < 0)
                return Pos(head);
            const skeleton::SkeletonPose* reference = human->m_SkeletonPose.Get();
            const math::_float4 mean = (reference->m_X[left].t + reference->m_X[right].t) * math::float4(0.5F);
            return Xyz(math::TransformPoint(global->m_X[head], mean));
        }
    };
}

    math::_float4 GetLookAtDeltaQ(const math::_float3& pivot, const math::_float3& origin, const math::_float4& rotation,
                                  const math::_float3& axis, const math::_float3& target, const math::_float1& weight)
    {
        const float l = Len3(Xyz(target - origin));
        // u runs from the pivot to the point now looked at: from origin, the distance l against
        // the rotated axis. Taking the target's own distance makes u and t comparable even where
        // the pivot is not the origin, as with the spine turning the head.
        const math::_float3 u = Xyz(origin - pivot - math::quatMulVec(rotation, axis * math::float4(l)));
        const math::_float3 t = Xyz(target - pivot);
        // The arc unnormalised: the weighted rotation is normalised once, and
        // scaling the arc by a positive factor first would not change it.
        const float lu = Len3(u), lt = Len3(t);
        if (!(lu > 0.0F) || !(lt > 0.0F))
            return math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        const math::_float3 c = math::cross3(u, t);
        const float w = weight[0];
        // Scaling only the vector part scales the tangent of half the angle, not the angle. For
        // directions 90 degrees apart and weight 0.5, the tangent goes from 1 to 0.5 and the turn
        // is about 53 degrees, not 45. Weight 0 leaves the identity and weight 1 the full arc.
        return math::quatNormalizeSafe(math::float4(w * c[0], w * c[1], w * c[2], math::dot3(u, t) + lu * lt));
    }

namespace
{
    // The goal bone's local rotation for the global rotation given; false
    // without the bone.
    bool PutGoalRotation(const Human* human, const math::_float4& rotation, int32_t goal, skeleton::SkeletonPose* local,
                         const skeleton::SkeletonPose* global)
    {
        const int32_t bone = GoalBone(goal);
        const int32_t e = bone >= 0 ? human->m_HumanBoneIndex[bone] : -1;
        if (e < 0)
            return false;
        const int32_t p = human->m_Skeleton->m_Node[e].m_ParentId;
        // A root has no parent, so its global rotation is also its local one.
        const math::_float4 parent = p >= 0 ? math::_float4(global->m_X[p].q) : math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        // The parent's global must be current here, or the local rotation will not reproduce the
        // one asked for. Only the local pose is written; the bone's own global stays as it was
        // until next computed.
        local->m_X[e].q = math::quatNormalizeNearUnit(math::quatMul(math::quatConj(parent), rotation));
        return true;
    }

    const float kGoalEndTolerance = 0.05F;
}

    void ReachGoalRotation(const Human* human, const math::_float4& rotation, int32_t goal, skeleton::SkeletonPose* local,
                           skeleton::SkeletonPose* global, skeleton::SkeletonPose* work)
    {
        if (PutGoalRotation(human, rotation, goal, local, global))
            HumanFixEndDoF(human, local, work, GoalChainBone(goal, 1), GoalChainBone(goal, 2), kGoalEndTolerance, 1);
    }

namespace
{
    // Whether the limbs' goal chains may be solved in any order with the
    // same bits: each limb writes its top, middle and end and reads the way
    // from its end up to hips and that one's parent (every way must reach
    // hips; the trunk's globals are rewritten with the same values).
    // The node of the goal's chain bone, -1 without one.
    int32_t ChainNode(const Human* human, int32_t goal, int32_t link)
    {
        const int32_t bone = GoalChainBone(goal, link);
        return bone >= 0 ? human->m_HumanBoneIndex[bone] : -1;
    }

    bool GoalLimbsApart(const Human* human, const int32_t* limbs, int32_t count)
    {
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        const int32_t hips = human->m_HumanBoneIndex[kHips];
        LimbNodes nodes[kGoalCount] = {};
        for (int32_t i = 0; i < count; i++)
        {
            LimbNodes& n = nodes[i];
            n.writtenCount = n.readCount = 0;
            for (int32_t link = 0; link < 3; link++)
                n.written[n.writtenCount++] = ChainNode(human, limbs[i], link);
            for (int32_t node = n.written[2];;)
            {
                if (node < 0 || n.readCount == LimbNodes::kMostRead - 1)
                    return false;
                n.read[n.readCount++] = node;
                const int32_t parent = sk->m_Node[node].m_ParentId;
                if (node == hips)
                {
                    n.read[n.readCount++] = parent;
                    break;
                }
                node = parent;
            }
        }
        return LimbsApart(nodes, count);
    }

    // The goal limbs with all three chain bones, and whether they are apart.
    void GoalLimbsOf(const Human* human, LimbLayout& layout)
    {
        layout.goalLimbCount = 0;
        for (int32_t k = 0; k < kGoalCount; k++)
        {
            bool all = true;
            for (int32_t link = 0; link < 3; link++)
                all = all && ChainNode(human, k, link) >= 0;
            if (all)
                layout.goalLimbs[layout.goalLimbCount++] = k;
        }
        layout.goalLimbsApart = GoalLimbsApart(human, layout.goalLimbs, layout.goalLimbCount);
    }

    // The position goals (with stretch) and hints of the given limbs, each
    // step across all of them before the next.
    // One limb's chain and goal in the steps below.
    struct LimbStep
    {
        int32_t k, t, m, e;
        float w;
    };

    // The limbs of limbs[0..count) whose goal's weight (read from weight) is
    // positive, with it clamped to 1.
    int32_t LimbSteps(const Solver& s, const HumanPose* pose, const int32_t* limbs, int32_t count, float HumanGoal::*weight,
                      LimbStep* steps)
    {
        int32_t n = 0;
        for (int32_t i = 0; i < count; i++)
        {
            const int32_t k = limbs[i];
            if (k < 0 || k >= kGoalCount)
                continue;
            const float w = pose->m_GoalArray[k].*weight;
            if (!(w > 0.0F))
                continue;
            steps[n++] = LimbStep{k, s.Node(GoalChainBone(k, 0)), s.Node(GoalChainBone(k, 1)), s.Node(GoalChainBone(k, 2)), w < 1.0F ? w : 1.0F};
        }
        return n;
    }

    // The position goals (with stretch) and hints of the given limbs, each
    // step across all of them before the next (where there are several
    // their chains are apart, so each step's chains overlap).
    void ReachGoalPositions(Solver& s, const HumanPose* pose, const int32_t* limbs, int32_t count, int32_t hips)
    {
        LimbStep steps[kGoalCount];
        const int32_t solved = LimbSteps(s, pose, limbs, count, &HumanGoal::m_WeightT, steps);
        for (int32_t i = 0; i < solved; i++)
            s.Compute(steps[i].e, hips);
        skeleton::TwoBoneChain chains[kGoalCount] = {};
        for (int32_t i = 0; i < solved; i++)
        {
            const LimbStep& l = steps[i];
            const math::_float3 position = Xyz(pose->m_GoalArray[l.k].m_X.t);
            const float stretch = (l.k <= kRightFootGoal ? s.human->m_LegStretch : s.human->m_ArmStretch) * l.w;
            const math::_float3 reach = s.Pos(l.e) + (position - s.Pos(l.e)) * math::float4(l.w);
            skeleton::Skeleton2BoneAdjustLength(s.sk, l.t, l.m, l.e, reach, math::float1(stretch), s.local, s.global);
            // The solve below recomputes the chain from the middle down
            // before it reads a global of it (the top's is unchanged), so the
            // lengths' globals are not worked out here.
            s.known->LocalWritten(l.m);
            s.known->LocalWritten(l.e);
            chains[i] = skeleton::TwoBoneChain{l.t, l.m, l.e, position, l.w};
        }
        skeleton::Skeleton2BoneIKs(s.sk, chains, solved, s.local, s.global);
        for (int32_t i = 0; i < solved; i++)
            s.known->ChainWritten(chains[i].end, chains[i].top);
        const int32_t hinted = LimbSteps(s, pose, limbs, count, &HumanGoal::m_HintWeightT, steps);
        for (int32_t i = 0; i < hinted; i++)
            s.Compute(steps[i].e, steps[i].t);
        for (int32_t i = 0; i < hinted; i++)
        {
            const LimbStep& l = steps[i];
            skeleton::Skeleton2BoneAdjustHint(s.sk, l.t, l.m, l.e, Xyz(pose->m_GoalArray[l.k].m_HintT), l.w, s.local, s.global, 0.05F);
            s.known->GlobalWritten(l.t);
        }
    }
}

namespace
{
    // Side by side, every limb's position steps come before any limb's hint.
    // A limb with a hint and no position goal reads its top's parent without
    // recomputing it first: one after another, it reads it before the later
    // limbs' position steps recompute their ways up, side by side after. The
    // two give the same bits only where that parent's way up to hips already
    // holds what recomputing it gives (the look-at pass may have turned a
    // spine or chest an arm hangs from without one).
    bool PositionsApart(const Solver& s, const HumanPose* pose, const int32_t* limbs, int32_t count, int32_t hips)
    {
        bool laterPosition = false;
        for (int32_t i = count - 1; i >= 0; i--)
        {
            const HumanGoal& goal = pose->m_GoalArray[limbs[i]];
            const bool position = goal.m_WeightT > 0.0F;
            if (laterPosition && !position && goal.m_HintWeightT > 0.0F)
            {
                const int32_t above = s.sk->m_Node[s.Node(GoalChainBone(limbs[i], 0))].m_ParentId;
                if (above >= 0 && !s.known->Fresh(above, hips))
                    return false;
            }
            laterPosition = laterPosition || position;
        }
        return true;
    }

    // The rotation goals of the given goals (their limbs apart), each step
    // across all of them before the next.
    void ReachGoalRotations(Solver& s, const HumanPose* pose, const int32_t* goals, int32_t count, int32_t hips,
                            skeleton::SkeletonPose* work)
    {
        int32_t mids[kGoalCount] = {}, ends[kGoalCount] = {}, turned[kGoalCount] = {};
        int32_t reached = 0, turning = 0;
        for (int32_t i = 0; i < count; i++)
        {
            const int32_t e = s.Node(GoalBone(goals[i]));
            if (pose->m_GoalArray[goals[i]].m_WeightR > 0.0F && e >= 0)
            {
                turned[turning++] = goals[i];
                s.Compute(e, hips);
            }
        }
        for (int32_t i = 0; i < turning; i++)
        {
            const int32_t k = turned[i];
            const HumanGoal& goal = pose->m_GoalArray[k];
            const int32_t e = s.Node(GoalBone(k));
            const float wr = goal.m_WeightR < 1.0F ? goal.m_WeightR : 1.0F;
            const math::_float4 a = s.WithAxes(e);
            math::_float4 g = goal.m_X.q;
            if (math::dot4(g, a) < 0.0F)
                g = -g;
            const math::_float4 r = math::quatNormalizeSafe(a + math::float4(wr) * (g - a));
            if (!PutGoalRotation(s.human, RemoveAxis(s.human, e, r), k, s.local, s.global))
                continue;
            mids[reached] = GoalChainBone(k, 1);
            ends[reached++] = GoalChainBone(k, 2);
        }
        HumanFixEndDoFs(s.human, s.local, work, mids, ends, reached, kGoalEndTolerance, 1);
        // The goals' ends (given their rotations above) and middles have new locals.
        for (int32_t i = 0; i < reached; i++)
        {
            s.known->LocalWritten(s.Node(mids[i]));
            s.known->LocalWritten(s.Node(ends[i]));
        }
    }
}

    LimbLayout MakeLimbLayout(const Human* human)
    {
        LimbLayout layout;
        layout.human = human;
        layout.twistLimbsApart = TwistLimbsApart(human);
        GoalLimbsOf(human, layout);
        return layout;
    }

    void FullBodySolve(const Human* human, const HumanPose* pose, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global,
                       skeleton::SkeletonPose* work, const LimbLayout* layout)
    {
        KnownGlobals known(human->m_Skeleton.Get());
        Solver s{human, human->m_Skeleton.Get(), local, global, &known};
        const math::_float4 weights = pose->m_LookAtWeight;
        const float clamp = Clamp01(weights[0]), body = Clamp01(weights[1]), headWeight = Clamp01(weights[2]), eyes = Clamp01(weights[3]);
        math::_float3 target = Xyz(pose->m_LookAtPosition);
        const int32_t hips = s.Node(kHips), spine = s.Node(kSpine), chest = s.Node(kChest), neck = s.Node(kNeck), head = s.Node(kHead);
        const math::_float3 up = math::float3(0.0F, 1.0F, 0.0F);
        const bool lookAt = spine >= 0 && head >= 0;

        // The head's rotation with its axes and the point between the eyes,
        // read again only after the head's global has changed.
        math::_float4 headAxes = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        bool headAxesRead = false;
        if (lookAt && clamp > 0.0F)
        {
            const math::_float3 o = s.EyePoint();
            const float l = Len3(target - o);
            headAxes = s.WithAxes(head);
            headAxesRead = true;
            const math::_float3 f = Xyz(math::quatMulVec(headAxes, math::float3(0.0F, -l, 0.0F)));
            math::_float4 d = Arc(f, target - o);
            if (d[3] < 0.0F)
                d = -d;
            float sine, c;
            math::sincos((1.0F - clamp) * 1.5707964F, sine, c);
            if (c > d[3])
            {
                const float k = (c - d[3]) / c;
                d = math::float4(d[0] * (1.0F - k), d[1] * (1.0F - k), d[2] * (1.0F - k), c + k * (1.0F - c));
            }
            target = o + Xyz(math::quatMulVec(d, f));
        }
        if (lookAt && body > 0.0F)
        {
            const float spineWeight = chest >= 0 ? body * 0.5F : body;
            s.Turn(spine, GetLookAtDeltaQ(s.Pos(spine), s.Pos(head), headAxesRead ? headAxes : s.WithAxes(head), up, target,
                                          math::float1(spineWeight)));
            if (chest >= 0)
            {
                s.Compute(head, spine);
                s.Turn(chest, GetLookAtDeltaQ(s.Pos(chest), s.Pos(head), s.WithAxes(head), up, target, math::float1(body)));
            }
        }
        if (lookAt && headWeight > 0.0F)
        {
            s.Compute(head, spine);
            math::_float3 eyePoint = s.EyePoint();
            headAxes = s.WithAxes(head);
            if (neck >= 0)
            {
                s.Turn(neck, GetLookAtDeltaQ(s.Pos(neck), eyePoint, headAxes, up, target, math::float1(0.5F * headWeight)));
                // Turning the neck leaves the head's global as it was.
                if (neck == head)
                {
                    eyePoint = s.EyePoint();
                    headAxes = s.WithAxes(head);
                }
            }
            for (int step = 0; step < 3; step++)
            {
                if (step > 0)
                {
                    eyePoint = s.EyePoint();
                    headAxes = s.WithAxes(head);
                }
                s.Turn(head, GetLookAtDeltaQ(s.Pos(head), eyePoint, headAxes, up, target, math::float1(headWeight * headWeight)));
                s.Compute(head, head);
            }
        }
        if (lookAt && eyes > 0.0F)
        {
            const int32_t left = s.Node(kLeftEye), right = s.Node(kRightEye);
            const math::_float3 side = math::float3(-1.0F, 0.0F, 0.0F);
            // Two eyes under one parent: neither's turn touches the other's
            // way up, so both are read before either turns.
            if (left >= 0 && right >= 0 && left != right && s.sk->m_Node[left].m_ParentId == s.sk->m_Node[right].m_ParentId)
            {
                s.Compute(left, spine);
                s.Compute(right, spine);
                const math::_float4 dl = GetLookAtDeltaQ(s.Pos(left), s.Pos(left), s.WithAxes(left), side, target, math::float1(eyes));
                const math::_float4 dr = GetLookAtDeltaQ(s.Pos(right), s.Pos(right), s.WithAxes(right), side, target, math::float1(eyes));
                s.Turn(left, dl);
                s.Turn(right, dr);
            }
            else
                for (int32_t eye : {left, right})
                {
                    if (eye < 0)
                        continue;
                    s.Compute(eye, spine);
                    s.Turn(eye, GetLookAtDeltaQ(s.Pos(eye), s.Pos(eye), s.WithAxes(eye), side, target, math::float1(eyes)));
                }
        }

        // The limbs reach their goals side by side where no limb touches
        // another's chain (the trunk they share is only read, and its globals
        // rewritten with the same values), else one after another.
        LimbLayout made;
        if (layout == nullptr || layout->human != human)
        {
            GoalLimbsOf(human, made);
            layout = &made;
        }
        const int32_t* limbs = layout->goalLimbs;
        const int32_t limbCount = layout->goalLimbCount;
        const bool apart = layout->goalLimbsApart;
        if (apart && PositionsApart(s, pose, limbs, limbCount, hips))
            ReachGoalPositions(s, pose, limbs, limbCount, hips);
        else
            for (int32_t i = 0; i < limbCount; i++)
                ReachGoalPositions(s, pose, limbs + i, 1, hips);
        // The rotation goals side by side where the four limbs are apart.
        static const int32_t kGoals[kGoalCount] = {kLeftFootGoal, kRightFootGoal, kLeftHandGoal, kRightHandGoal};
        if (apart && limbCount == kGoalCount)
            ReachGoalRotations(s, pose, kGoals, kGoalCount, hips, work);
        else
            for (int32_t k = 0; k < kGoalCount; k++)
                ReachGoalRotations(s, pose, kGoals + k, 1, hips, work);
    }
}
}
