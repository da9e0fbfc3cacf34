/*
 * Turns one frame's motion and human pose into the avatar's new placement and a pose of its
 * skeleton. EvaluateAvatarDX corrects the step for the feet's pivot and predicts the next
 * placement, EvaluateAvatarX applies the step, EvaluateAvatarRetarget makes a body pose on the
 * human skeleton, EvaluateAvatarIK bends it to the goals and EvaluateAvatarEnd maps it onto the
 * avatar skeleton. AvatarMemory carries placement, feet and pivot to the next frame, while body
 * poses travel between the steps in the workspace. For a generic avatar only EvaluateAvatarX does
 * any work; the other steps return at once.
 */
#include "Runtime/anivora/animation/AvatarEvaluation.h"
#include <cmath>
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/human/HumanFixes.h"
#include "Runtime/anivora/human/HumanIK.h"
#include "Runtime/anivora/human/HumanMeasures.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/human/HumanRetarget.h"
#include "Runtime/anivora/math/AxesDoF.h"

namespace anivora
{
namespace animation
{
namespace
{
    float Length3(math::_float4 v) { return math::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
    math::_float4 Scale3(math::_float4 v, float s) { return v * math::float4(s, s, s, 1.0F); }

    // The step's delta, or no motion when a broken time or velocity made it
    // non-finite: one bad frame must not lose the avatar's placement for good.
    math::trsX StepDelta(const MotionOutput* mo)
    {
        const math::trsX d = MotionOutputGetDeltaTransform(mo);
        for (int lane = 0; lane < 4; lane++)
            if (!std::isfinite(d.t[lane]) || !std::isfinite(d.q[lane]))
                return math::trsIdentity();
        return d;
    }

    bool IsHuman(const AvatarConstant* constant) { return constant != nullptr && constant->isHuman(); }

    // Weights only: goal placements and hint positions stay. EvaluateAvatarIK decides from these
    // weights whether to solve, so once it has cleared them the same goals are not solved a second
    // time.
    void ClearGoalWeights(human::HumanPose& pose)
    {
        for (human::HumanGoal& g : pose.m_GoalArray)
        {
            g.m_WeightT = 0.0F;
            g.m_WeightR = 0.0F;
            g.m_HintWeightT = 0.0F;
        }
        pose.m_LookAtWeight = math::float4(0.0F);
    }

    // The share of a foot's drift since the last frame it may keep: none
    // while the foot and avatar move slower than rest, twice their speed
    // above fast, and never more than the drift itself (limit is the
    // drift per second).
    float HeldShare(float limit, float allowed, float rest, float fast)
    {
        // limit is the divisor at the end and must be above 0; SetIKOnFeet calls this only for a
        // drift above 0. With a drift of 6 per second, an allowed speed of 1.5, rest 0.1 and fast
        // 1, the speed is doubled to 3 and the share is 0.5.
        if (allowed <= rest)
            allowed = 0.0F;
        else if (allowed > fast)
            allowed = 2.0F * allowed;
        allowed = allowed < limit ? allowed : limit;
        return allowed / limit;
    }

    // The angle wrapped into [-pi, pi], halved and kept short of a quarter
    // turn, as a half-angle tangent.
    float WrappedHalfTangent(float angle)
    {
        const float kPi = 3.14159274F, kTwoPi = 6.28318548F;
        // For 3/2 pi, adding pi gives 5/2 pi, removing whole turns leaves pi/2, and taking pi off
        // again gives -pi/2, the same rotation the short way round. Half of that has the tangent
        // -1. The sign is put back afterwards, as the wrap works on the absolute value.
        float u = std::fabs(angle) + kPi;
        u = u - kTwoPi * std::trunc(u / kTwoPi);
        const float a = (u - kPi) * (std::signbit(angle) ? -1.0F : 1.0F);
        float h = a * 0.5F;
        h = h < -1.57079542F ? -1.57079542F : (h > 1.57079542F ? 1.57079542F : h);
        float s, c;
        math::sincos(h, s, c);
        return s / c;
    }
}

    math::_float4 RotationVector(math::_float4 q)
    {
        // Takes each axis by itself: twice the arctangent of its half-angle tangent.
        // QuaternionFromRotationVector goes the other way axis by axis, so a change to one needs
        // its counterpart in the other.
        const math::_float3 h = math::HalfAngleTangent(q);
        return math::float4(2.0F * std::atan(h[0]), 2.0F * std::atan(h[1]), 2.0F * std::atan(h[2]), 0.0F);
    }

    math::_float4 QuaternionFromRotationVector(math::_float4 v)
    {
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
            return math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        return math::quatNormalizeSafe(math::float4(WrappedHalfTangent(v[0]), WrappedHalfTangent(v[1]), WrappedHalfTangent(v[2]), 1.0F));
    }

    // Must run before EvaluateAvatarX: it changes the stored step that one applies, and builds
    // m_NextAvatarX from a placement not yet moved. Last frame's pivot and weight are read first
    // and only then replaced.
    void EvaluateAvatarDX(const AvatarConstant* constant, const AvatarInput* input, AvatarMemory* memory, AvatarWorkspace* workspace,
                          AvatarOutput* output)
    {
        if (!IsHuman(constant) || output->m_MotionOutput == nullptr || output->m_HumanPose == nullptr)
            return;
        MotionOutput* mo = output->m_MotionOutput;
        const human::HumanPose& pose = *output->m_HumanPose;
        math::trsX delta = StepDelta(mo);
        // Moves this frame's foot goals by the step, into the space of the previous frame's feet,
        // so that the difference is the foot's own movement. A planted foot comes out near zero.
        const math::trsX left = math::Compose(delta, pose.m_GoalArray[human::kLeftFootGoal].m_X);
        const math::trsX right = math::Compose(delta, pose.m_GoalArray[human::kRightFootGoal].m_X);
        const math::trsX dl = math::RelativeTo(mo->m_PrevLeftFootX, left);
        const math::trsX dr = math::RelativeTo(mo->m_PrevRightFootX, right);
        float speedL = 0.0F, speedR = 0.0F;
        if (mo->m_DeltaTime != 0.0F && std::isfinite(mo->m_DeltaTime))
        {
            speedL = Length3(dl.t) / mo->m_DeltaTime;
            speedR = Length3(dr.t) / mo->m_DeltaTime;
        }
        if (!memory->m_FirstEval)
        {
            const math::_float4 prevL = mo->m_PrevLeftFootX.t, prevR = mo->m_PrevRightFootX.t;
            // Where last frame's pivot weight falls between the previous feet; its distance from
            // the stored pivot is the slide to make up for. Height is left out, and the correction
            // fades with m_FeetPivotActive and the horizontal motion weight.
            const math::_float4 pivotNow = prevL + math::float4(memory->m_PivotWeight) * (prevR - prevL);
            const math::_float4 shift = memory->m_Pivot - pivotNow;
            const float k = input->m_FeetPivotActive * mo->m_HorizontalMotionWeight;
            delta.t = math::TransformPoint(delta, math::float4(shift[0] * k, 0.0F, shift[2] * k, 0.0F));
            MotionOutputSetDeltaPosition(mo, delta.t);
        }
        const float sum = speedL + speedR;
        // The faster foot pushes the pivot toward the other one. With left speed 3 and right speed
        // 1, w is 0.75, nearer the right foot; a horizontal motion weight of 0.5 then draws it
        // halfway back to the middle, 0.625.
        float w = 0.5F;
        if (sum > 0.0F)
        {
            w = speedL / sum;
            w = w < 0.0F ? 0.0F : (w > 1.0F ? 1.0F : w);
        }
        const float pivotWeight = 0.5F + (w - 0.5F) * mo->m_HorizontalMotionWeight;
        memory->m_PivotWeight = pivotWeight;
        const math::_float4 g0 = pose.m_GoalArray[human::kLeftFootGoal].m_X.t, g1 = pose.m_GoalArray[human::kRightFootGoal].m_X.t;
        memory->m_Pivot = g0 + math::float4(pivotWeight) * (g1 - g0);
        math::trsX scaled = delta;
        // Scaled in a copy only: the stored step stays unscaled, as EvaluateAvatarX applies the
        // human's scale itself.
        scaled.t = Scale3(delta.t, constant->m_Human->m_Scale);
        workspace->m_NextAvatarX = math::Compose(memory->m_AvatarX, scaled);
    }

    void EvaluateAvatarX(const AvatarConstant* constant, const AvatarInput*, AvatarOutput* output, AvatarMemory* memory, AvatarWorkspace*)
    {
        if (output->m_MotionOutput == nullptr)
            return;
        math::trsX delta = StepDelta(output->m_MotionOutput);
        if (IsHuman(constant))
            delta.t = Scale3(delta.t, constant->m_Human->m_Scale);
        memory->m_AvatarX = math::Compose(memory->m_AvatarX, delta);
    }

    void EvaluateAvatarRetarget(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output, AvatarMemory* memory,
                                AvatarWorkspace* workspace, bool baseIsWholePose)
    {
        if (!IsHuman(constant) || output->m_HumanPose == nullptr || output->m_HumanPoseBase == nullptr)
            return;
        const math::trsX x = memory->m_AvatarX;
        human::HumanPose local;
        const human::HumanPose* second = nullptr;
        if (baseIsWholePose)
            human::HumanPoseCopy(*output->m_HumanPoseBase, *output->m_HumanPose, false);
        else
        {
            // RetargetTo is given m_HumanPose to write to, so the pose it reads is taken as a copy
            // first. When the base is the whole pose, second stays null.
            human::HumanPoseCopy(local, *output->m_HumanPose, false);
            second = &local;
        }
        human::RetargetTo(constant->m_Human.Get(), output->m_HumanPoseBase, second, x, output->m_HumanPose, workspace->m_BodyPose,
                          workspace->m_BodyPoseGlobal);
        // Cleared before the feet are set up, since SetIKOnFeet raises the weights of the foot
        // goals to 1 for EvaluateAvatarIK.
        ClearGoalWeights(*output->m_HumanPose);
        if (input->m_IKOnFeet)
        {
            SetIKOnFeet(true, *constant, *input, *memory, *workspace, *output);
            SetIKOnFeet(false, *constant, *input, *memory, *workspace, *output);
        }
    }

    void SetIKOnFeet(bool left, const AvatarConstant& constant, const AvatarInput& input, AvatarMemory& memory, AvatarWorkspace& workspace,
                     AvatarOutput& output)
    {
        const human::Human* h = constant.m_Human.Get();
        human::HumanGoal& goal = output.m_HumanPose->m_GoalArray[left ? human::kLeftFootGoal : human::kRightFootGoal];
        const math::trsX old = memory.m_AvatarX;
        // The avatar's own movement, from the placement in memory to the one EvaluateAvatarDX
        // predicted, so that step must have run first. It is added to the foot's speed below: a
        // foot may drift more while the avatar moves.
        const math::trsX d = human::UnscaledRelativeTo(old, workspace.m_NextAvatarX);
        const float dt = input.m_DeltaTime;
        // Speeds need a time step: a paused frame (0) or a broken one holds nothing.
        const bool timed = dt > 0.0F && std::isfinite(dt);
        goal.m_WeightT = 1.0F;
        goal.m_WeightR = 1.0F;
        if (timed && input.m_StabilizeFeet && !memory.m_FirstEval && output.m_MotionOutput != nullptr)
        {
            const float avatarSpeed = Length3(d.t) / dt;
            const float avatarTurn = Length3(RotationVector(d.q)) / dt;
            math::trsX& prevFoot = left ? memory.m_LeftFootX : memory.m_RightFootX;
            const MotionOutput& mo = *output.m_MotionOutput;
            const float speedT = left ? mo.m_LeftFootSpeedT : mo.m_RightFootSpeedT;
            const float speedQ = left ? mo.m_LeftFootSpeedQ : mo.m_RightFootSpeedQ;
            // The drift from the stored foot to the new goal. Scaling it and composing it back
            // lets the foot follow partly: a share of 0 keeps it where it was, a share of 1 puts
            // it on the goal.
            math::trsX f = human::UnscaledRelativeTo(prevFoot, goal.m_X);
            const float dist = Length3(f.t);
            if (dist > 0.0F)
                f.t = f.t * math::float4(HeldShare(dist / dt, speedT + avatarSpeed, 0.1F, 1.0F));
            const math::_float4 v = RotationVector(f.q);
            const float angle = Length3(v);
            if (angle > 0.0F)
                f.q = QuaternionFromRotationVector(v * math::float4(HeldShare(angle / dt, speedQ + avatarTurn, 0.17453292F, 1.7453293F)));
            const math::trsX foot = math::Compose(prevFoot, f);
            if (std::isfinite(foot.t[0]) && std::isfinite(foot.t[1]) && std::isfinite(foot.t[2]))
            {
                prevFoot = foot;
                goal.m_X = foot;
            }
        }
        // Spreads the feet along the goal's own z axis, left negative and right positive, without
        // changing their height. With a human scale of 1, a spacing of 0.1, an unturned goal and
        // an avatar scale of 2, the left foot moves by -0.2 in z.
        const float side = left ? -1.0F : 1.0F;
        math::_float4 o = math::quatMulVec(goal.m_X.q, math::float3(0.0F, 0.0F, side * h->m_Scale * h->m_FeetSpacing));
        o[1] = 0.0F;
        const math::_float4 t = goal.m_X.t + o * math::float4(old.s[0], old.s[1], old.s[2], 0.0F);
        goal.m_X.t = t;
    }

    void EvaluateAvatarIK(const AvatarConstant* constant, const AvatarInput*, AvatarOutput* output, AvatarMemory* memory,
                          AvatarWorkspace* workspace, bool computeHints)
    {
        if (!IsHuman(constant) || output->m_HumanPose == nullptr)
            return;
        const human::Human* h = constant->m_Human.Get();
        human::HumanPose& pose = *output->m_HumanPose;
        const math::_float4 look = pose.m_LookAtWeight;
        bool needIK = look[0] > 0.0F || look[1] > 0.0F || look[2] > 0.0F || look[3] > 0.0F;
        for (int32_t k = 0; k < human::kGoalCount && !needIK; k++)
        {
            const human::HumanGoal& g = pose.m_GoalArray[k];
            needIK = g.m_WeightT > 0.0F || g.m_WeightR > 0.0F || g.m_HintWeightT > 0.0F;
        }
        workspace->m_BodyPose->m_X[0] = pose.m_RootX;
        if (needIK || computeHints)
        {
            skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), workspace->m_BodyPose, workspace->m_BodyPoseGlobal);
            if (computeHints)
                for (int32_t k = 0; k < human::kGoalCount; k++)
                    pose.m_GoalArray[k].m_HintT = human::HumanGetHintPosition(h, workspace->m_BodyPoseGlobal, human::Goal(k));
            if (needIK)
                human::FullBodySolve(h, &pose, workspace->m_BodyPose, workspace->m_BodyPoseGlobal, workspace->m_BodyPoseScratch,
                                     &workspace->m_Limbs);
        }
        // Kept after solving: SetIKOnFeet measures the next frame's drift from these.
        memory->m_LeftFootX = pose.m_GoalArray[human::kLeftFootGoal].m_X;
        memory->m_RightFootX = pose.m_GoalArray[human::kRightFootGoal].m_X;
        ClearGoalWeights(pose);
    }

    void EvaluateAvatarEnd(const AvatarConstant* constant, const AvatarInput*, AvatarOutput* output, AvatarMemory* memory,
                           AvatarWorkspace* workspace)
    {
        if (!IsHuman(constant) || output->m_SkeletonPose == nullptr)
            return;
        // m_BodyPoseGlobal serves as a working copy here, because HumanPoseToAvatarPose changes
        // the body it is given. m_BodyPose stays whole, and the global pose is lost.
        skeleton::SkeletonPose* body = workspace->m_BodyPoseGlobal;
        skeleton::SkeletonPoseCopy(workspace->m_BodyPose, body);
        HumanPoseToAvatarPose(constant, body, workspace->m_BodyPoseScratch, memory->m_AvatarX, output->m_SkeletonPose, &workspace->m_Limbs);
    }

    void HumanPoseToAvatarPose(const AvatarConstant* constant, skeleton::SkeletonPose* body, skeleton::SkeletonPose* scratch,
                               const math::trsX& rootX, skeleton::SkeletonPose* out, const human::LimbLayout* limbs)
    {
        const human::Human* h = constant->m_Human.Get();
        const skeleton::Skeleton* humanSkeleton = h->m_Skeleton.Get();
        const skeleton::Skeleton* avatarSkeleton = constant->m_AvatarSkeleton.Get();
        human::TwistSolve(h, body, scratch, limbs);
        // Nodes that no human node maps to keep the stored avatar pose, so this copy has to come
        // before the root and the mapped nodes are written over it.
        skeleton::SkeletonPoseCopy(constant->m_AvatarSkeletonPose.Get(), out);
        if (out->m_Count == 0)
            return;
        out->m_X[0] = rootX;
        const uint32_t count = constant->m_HumanSkeletonIndexCount;
        const int32_t* index = constant->m_HumanSkeletonIndexArray.Get();
        // A human root without an avatar node has nothing to hang under: the
        // body keeps its own root placement.
        const int32_t r = count > 0 && index != nullptr ? index[0] : -1;
        if (r >= 0 && uint32_t(r) < out->m_Count && body->m_Count > 1)
        {
            // Hangs the body under the avatar node its root maps to without moving it: node 1 is
            // made global, the root takes that avatar node's global placement, and node 1 is made
            // local again under the new root. The avatar's chain from that node up to its root is
            // turned global and back in between.
            skeleton::SkeletonPoseComputeGlobal(humanSkeleton, body, body, 1, 1);
            skeleton::SkeletonPoseComputeGlobal(avatarSkeleton, out, out, r, 0);
            body->m_X[0] = out->m_X[r];
            skeleton::SkeletonPoseComputeLocal(avatarSkeleton, out, out, r, 0);
            skeleton::SkeletonPoseComputeLocal(humanSkeleton, body, body, 1, 1);
            body->m_X[0] = out->m_X[r];
        }
        // Bounded by both lengths, so neither the map nor the body is read past its end.
        skeleton::SkeletonPoseCopy(body, out, count < body->m_Count ? count : body->m_Count, index);
    }
}
}
