/*
 * Works out how far a muscle clip moves its character in one step, and the pose, target and foot
 * speeds that go with that movement. Movement comes from the motion curves when there are any and
 * otherwise from the root reduced to an upright frame; both go through ComputeStepDeltaX, which
 * accounts for loop crossings. EvaluateClipRootMotionDeltaX gives the movement alone, while
 * EvaluateClipMuscle also rewrites the pose relative to it. The latter reads the previous
 * transforms from its output, so EvaluateClipMusclePrevTime must run before it with the same
 * input. InitClipMuscleAverageSpeed belongs to building and relies on m_StartX being set.
 */
#include "Runtime/anivora/animation/ClipMuscleMotion.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/math/AxesDoF.h"

namespace anivora
{
namespace animation
{
namespace
{
    // Comparing bits makes a NaN equal to itself and keeps 0.0 apart from -0.0, so a kept sample
    // is reused only for exactly the same time.
    uint32_t FloatBits(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        return bits;
    }

    const math::_float3 kUp = math::float3(0.0F, 1.0F, 0.0F);

    // The scale is put back to 1 after the product, so chains of products and inverses stay rigid.
    math::trsX Mul(const math::trsX& a, const math::trsX& b)
    {
        math::trsX x = math::Compose(a, b);
        x.s = math::float4(1.0F);
        return x;
    }

    // Long products drift off unit length; powers renormalise each product.
    math::trsX MulUnit(const math::trsX& a, const math::trsX& b)
    {
        math::trsX x = Mul(a, b);
        x.q = math::quatNormalizeSafe(x.q);
        return x;
    }

    // b seen from a: Mul(a, InvMul(a, b)) gives b again.
    math::trsX InvMul(const math::trsX& a, const math::trsX& b)
    {
        math::trsX x = math::RelativeTo(a, b);
        x.s = math::float4(1.0F);
        return x;
    }

    math::_float4 WithLane(math::_float4 v, int lane, float value)
    {
        v[lane] = value;
        return v;
    }

    math::trsX Inverse(const math::trsX& a) { return InvMul(a, math::trsIdentity()); }

    // The transform scaled towards the identity: translation times w, the
    // rotation's vector part times w.
    math::trsX Weighted(const math::trsX& x, float w)
    {
        // Exact at both ends: w = 0 gives the identity and w = 1 gives x. In between, the tangent
        // of the half angle is scaled, not the angle: a quarter turn about y at w = 0.5 goes from
        // tangent 1 to 0.5, a turn of about 53 degrees and not 45.
        math::trsX r = math::trsIdentity();
        r.t = x.t * math::float4(w);
        r.q = math::quatNormalizeSafe(x.q * math::float4(w, w, w, 1.0F));
        return r;
    }

    // Seen through the x = 0 mirror.
    math::trsX Mirrored(const math::trsX& x)
    {
        // Turns about x stay and turns about y or z change sign, so 30 degrees about y becomes
        // -30. Applied twice it gives x back.
        math::trsX r = x;
        r.t = x.t * math::float4(-1.0F, 1.0F, 1.0F, 1.0F);
        r.q = x.q * math::float4(1.0F, -1.0F, -1.0F, 1.0F);
        return r;
    }

    // A goal seen through the mirror: the plain mirror, then the half turn
    // that keeps the goal's frame right-handed on the other side (about y
    // for a foot, about z for a hand), as the pose's mirror does.
    math::trsX MirroredGoal(const math::trsX& x, bool hand)
    {
        math::trsX r = Mirrored(x);
        // A quaternion with w = 0 is a half turn. It is multiplied on the right, so it acts in the
        // goal's own frame and leaves its position alone.
        const math::_float4 flip = hand ? math::float4(0.0F, 0.0F, 1.0F, 0.0F) : math::float4(0.0F, 1.0F, 0.0F, 0.0F);
        r.q = math::quatNormalizeSafe(math::quatMul(r.q, flip));
        return r;
    }

    // Goals are stored relative to the root, so a is the root and the result is the goal's height
    // in the space of the clip.
    float Height(const math::trsX& a, const math::trsX& b) { return math::TransformPoint(a, b.t)[1]; }

    // Translation and rotation speed of a foot from prev to cur over dt. A
    // relative rotation with scalar part 0 (half a turn in one step) has no
    // finite angle term: it counts as 0.
    void FootSpeeds(const math::trsX& prev, const math::trsX& cur, float dt, float& speedT, float& speedQ)
    {
        // A foot that moved 0.1 and turned 30 degrees about y in 0.05 s gives 2 units and about
        // 10.5 radians per second. Dividing by w makes q and -q, which are the same rotation, give
        // the same angles. The speeds carry the sign of dt, and the caller returns before a dt of
        // 0 gets here.
        const math::trsX d = math::RelativeTo(prev, cur);
        const math::_float3 t = d.t;
        const float rdt = 1.0F / dt;
        speedT = math::sqrt(math::dot3(t, t)) * rdt;
        float angles[3] = {0.0F, 0.0F, 0.0F};
        const float w = d.q[3];
        if (w != 0.0F)
        {
            const float rw = math::rcp(w);
            for (int k = 0; k < 3; k++)
                angles[k] = 2.0F * math::atan2_approx(d.q[k] * rw, 1.0F);
        }
        speedQ = math::sqrt(angles[0] * angles[0] + angles[1] * angles[1] + angles[2] * angles[2]) * rdt;
        if (!std::isfinite(speedT))
            speedT = 0.0F;
        if (!std::isfinite(speedQ))
            speedQ = 0.0F;
    }

    // The movement the loop-blend flags keep in the pose, taken out of a
    // translation or speed.
    math::_float4 WithoutLoopBlendedLanes(const ClipMuscleConstant& c, math::_float4 t)
    {
        if (c.m_LoopBlendPositionY)
            t[1] = 0.0F;
        if (c.m_LoopBlendPositionXZ)
        {
            t[0] = 0.0F;
            t[2] = 0.0F;
        }
        return t;
    }

    // A whole number of cycles from a float difference, saturated and capped.
    int32_t WholeCycles(float cycles)
    {
        // Keeps the sign, unlike LoopCrossings. The cap bounds the power that is taken of the
        // result.
        const int32_t n = SaturatingFloatToInt<int32_t>(cycles);
        return n > kMaxLoopCrossings ? kMaxLoopCrossings : (n < -kMaxLoopCrossings ? -kMaxLoopCrossings : n);
    }
}

    math::trsX xformPow(const math::trsX& x, int32_t n)
    {
        // Squares and multiplies over the bits of n. For n = 5 (binary 101) the result takes x,
        // the base becomes x^2 and then x^4, and the result becomes x^5. An n of 0 or less gives
        // the identity.
        math::trsX result = math::trsIdentity();
        math::trsX base = x;
        base.s = math::float4(1.0F);
        // Every factor is a power of the same x, so the order of the
        // products does not matter.
        for (int32_t k = n; k > 0; k >>= 1)
        {
            if ((k & 1) != 0)
                result = MulUnit(result, base);
            // The last round needs no further square.
            if (k > 1)
                base = MulUnit(base, base);
        }
        return result;
    }

    // The movement from previous to current when the clip wrapped in between: previous to the
    // stop, n - 1 whole cycles, then the start to current. Along one axis with start 0, stop 2,
    // previous 1.5 and current 0.5, one crossing gives 2 + 0.5 - 1.5 = 1 and two give 3. For
    // backward play the caller passes start and stop swapped.
    math::trsX GetDeltaX(const math::trsX& current, const math::trsX& previous, const math::trsX& start, const math::trsX& stop,
                         int32_t crossings)
    {
        const int32_t n = crossings > kMaxLoopCrossings ? kMaxLoopCrossings : crossings;
        // No crossing means both samples lie in the same cycle, so the ends play no part.
        if (n <= 0)
            return InvMul(previous, current);
        const math::trsX fromStart = InvMul(start, current);
        if (n == 1)
            return InvMul(previous, Mul(stop, fromStart));
        return InvMul(previous, Mul(stop, Mul(xformPow(InvMul(start, stop), n - 1), fromStart)));
    }

    math::trsX UprightMotionX(const math::trsX& root)
    {
        // u is where the root takes the vertical. The quaternion built from cross product and dot
        // plus length is the shortest turn from u back to the vertical. Applied to the root it
        // leaves the heading: a root only pitched by 30 degrees gives no turn, and one turned 40
        // degrees about y is unchanged. For an upside-down root the four lanes are 0, which is
        // where the safe normalisation matters.
        const math::_float3 u = WithLane(math::quatMulVec(root.q, kUp), 3, 0.0F);
        const math::_float3 c = math::cross3(u, kUp);
        const math::_float4 a =
            math::quatNormalizeSafe(math::float4(c[0], c[1], c[2], math::dot3(u, kUp) + math::sqrt(math::dot3(u, u) * math::dot3(kUp, kUp))));
        const math::_float4 q = math::quatMul(a, root.q);
        math::trsX x = root;
        // The x and z lanes are zero up to rounding by now; clearing them makes the turn strictly
        // one about y.
        x.q = math::quatNormalizeSafe(math::float4(0.0F, q[1], 0.0F, q[3]));
        return x;
    }

    // Does the work of UprightMotionX for four roots at once, so a change to one belongs in the
    // other. A root may be its own output, but not an output of a lower index, which is already
    // overwritten when its turn comes.
    void UprightMotionsX(const math::trsX* const roots[4], math::trsX out[4])
    {
        // UprightMotionX's products, sums and normalisations lane by lane:
        // the root turning the vertical, the arc taking it back upright, and
        // the turn about the vertical that is left.
        using namespace math::detail;
        const math::_float4 zero = math::float4(0.0F), one = math::float4(1.0F), two = math::float4(2.0F);
        // Lane k of each vector from here on belongs to roots[k].
        const Quat4 q = Columns(roots[0]->q, roots[1]->q, roots[2]->q, roots[3]->q);
        const Vec4 up{zero, one, zero};
        const Vec4 qv{q.x, q.y, q.z};
        const Vec4 c = Cross4(qv, up);
        // The vertical is rotated as v + w * t + q x t with t = 2 * (q x v), which needs no
        // matrix.
        const Vec4 t{c.x * two, c.y * two, c.z * two};
        const Vec4 ct = Cross4(qv, t);
        const Vec4 u{(up.x + t.x * q.w) + ct.x, (up.y + t.y * q.w) + ct.y, (up.z + t.z * q.w) + ct.z};
        const Vec4 axis = Cross4(u, up);
        const math::_float4 root = math::sqrt(Dot3x4(u, u) * Dot3x4(up, up));
        const Quat4 arc = NormalizeSafe4(Quat4{axis.x, axis.y, axis.z, Dot3x4(u, up) + root});
        const Quat4 turned = QuatMul4(arc, q);
        Quat4 r = NormalizeSafe4(Quat4{zero, turned.y, zero, turned.w});
        // Turns the lanes back into one quaternion per root, so r.x now holds the whole rotation
        // of roots[0].
        Transpose4(r.x, r.y, r.z, r.w);
        const math::_float4 rotations[4] = {r.x, r.y, r.z, r.w};
        for (int32_t k = 0; k < 4; k++)
        {
            out[k] = *roots[k];
            out[k].q = rotations[k];
        }
    }

    math::_float4 OrientationOffsetQ(float degrees)
    {
        const float kPi = 3.14159265F;
        const float radians = std::isfinite(degrees) ? degrees * 0.017453292F : 0.0F;
        // Wraps the angle into half a turn either way. 270 degrees is 4.712 radians; adding pi
        // gives 7.854, taking off one full turn leaves 1.571, and removing pi gives -1.571, or -90
        // degrees. The work is done on the absolute value and the sign put back after, so -270
        // becomes 90.
        float wrapped = std::fabs(radians) + kPi;
        wrapped -= std::floor(wrapped / (2.0F * kPi)) * (2.0F * kPi);
        wrapped = (wrapped - kPi) * (radians < 0.0F ? -1.0F : 1.0F);
        float h = 0.5F * wrapped;
        // Keeps the half angle just inside a quarter turn, so the cosine stays above 0.
        h = h < -1.5707954F ? -1.5707954F : (h > 1.5707954F ? 1.5707954F : h);
        // (0, sin, 0, cos) is (0, tan, 0, 1) scaled by cos > 0, without the
        // division when the half angle reaches its clamp.
        float s, c;
        math::sincos(h, s, c);
        return math::quatNormalizeSafe(math::float4(0.0F, s, 0.0F, c));
    }

    // Places upright motions by the clip's settings, with s as the upright start motion. What is
    // derived from s is computed before the loop, so s may itself be one of the motions.
    void AdjustUprightMotions(const ClipMuscleConstant& c, const math::trsX& s, math::trsX* motions, int32_t count)
    {
        math::_float4 o = math::float4(0.0F, c.m_Level, 0.0F, 0.0F);
        math::_float4 r = OrientationOffsetQ(c.m_OrientationOffsetY);
        // The motion then starts at m_Level and the original height stays in the pose. With a
        // start height of 1.0 and a level of 0.1 the offset is -0.9, so a motion at 1.2 goes to
        // 0.3 and a root at 1.2 is seen 0.9 above it.
        if (c.m_KeepOriginalPositionY)
            o[1] = c.m_Level - s.t[1];
        if (c.m_KeepOriginalPositionXZ)
        {
            o[0] = -s.t[0];
            o[2] = -s.t[2];
        }
        // Takes the start's heading out, so the start ends up with the orientation offset alone.
        if (c.m_KeepOriginalOrientation)
            r = math::quatMul(r, math::quatConj(s.q));
        const math::_float4 startT = s.t + o;
        const math::_float4 startQ = math::quatMul(r, s.q);
        for (int32_t i = 0; i < count; i++)
        {
            math::trsX& m = motions[i];
            math::_float4 t = m.t + o;
            // Pinning the heading, or a lane below, to the start gives the motions the same value
            // there. Their difference is then zero and that movement stays in the pose.
            m.q = c.m_LoopBlendOrientation ? startQ : math::quatMul(r, m.q);
            if (c.m_LoopBlendPositionY)
                t[1] = startT[1];
            if (c.m_LoopBlendPositionXZ)
            {
                t[0] = startT[0];
                t[2] = startT[2];
            }
            m.t = t;
        }
    }

    void AdjustRootMotions(const ClipMuscleConstant& c, const math::trsX& startRoot, math::trsX* motions, int32_t count)
    {
        // startRoot may be motions[0], which this loop has already made upright. Doing it again
        // below changes nothing.
        for (int32_t i = 0; i < count; i++)
            motions[i] = UprightMotionX(motions[i]);
        AdjustUprightMotions(c, UprightMotionX(startRoot), motions, count);
    }

    int32_t LoopCrossings(float previousCycle, float currentCycle)
    {
        // Only the number of crossings; their direction is handled by the swap in
        // ComputeStepDeltaX.
        const int32_t n = SaturatingFloatToInt<int32_t>(std::fabs(currentCycle - previousCycle));
        return n > kMaxLoopCrossings ? kMaxLoopCrossings : n;
    }

    // rootDerived limits the step to what an upright root may carry: a turn about y and the
    // translation lanes that are not loop blended. Movement from motion curves keeps its full
    // rotation.
    math::trsX ComputeStepDeltaX(const ClipMuscleConstant& c, const ClipMuscleInput& input, math::trsX start, math::trsX stop,
                                 const math::trsX& previous, const math::trsX& current, float previousCycle, float cycle,
                                 bool rootDerived)
    {
        math::trsX delta = math::trsIdentity();
        if (c.m_LoopTime)
        {
            const float d = cycle - previousCycle;
            // Crossing from the start side: the cycle ends swap.
            if ((d < 0.0F) != (input.m_Speed < 0.0F))
            {
                // Along one axis with start 0 and stop 2, a backward step from 0.5 to 1.5 leaves
                // through 0 and comes back in at 2. With the ends swapped, GetDeltaX gives 0 +
                // (1.5 - 2) - 0.5 = -1. A negative speed mirrors the place in the cycle, so a
                // rising count then crosses the start side as well.
                const math::trsX t = start;
                start = stop;
                stop = t;
            }
            delta = GetDeltaX(current, previous, start, stop, LoopCrossings(previousCycle, cycle));
        }
        else if (input.m_PreviousTime != input.m_Time)
            delta = InvMul(previous, current);
        math::_float4 q = delta.q;
        if (rootDerived)
        {
            q[0] = 0.0F;
            q[2] = 0.0F;
            if (c.m_LoopBlendOrientation)
                q[1] = 0.0F;
            delta.t = WithoutLoopBlendedLanes(c, delta.t);
        }
        // Rebuilding the rotation from half-angle tangents with a w of 1 makes q and -q give the
        // same delta, and restores unit length after lanes were cleared.
        const math::_float3 h = math::HalfAngleTangent(q);
        delta.q = math::quatNormalizeSafe(math::float4(h[0], h[1], h[2], 1.0F));
        delta.s = math::float4(1.0F);
        return delta;
    }

    float ComputeStepDeltaTime(const ClipMuscleConstant& c, const ClipMuscleInput& input)
    {
        // A speed of 0 gives a step of 0, which EvaluateClipMuscle takes as a sign to report no
        // foot speeds.
        if (input.m_Speed == 0.0F)
            return 0.0F;
        // From 0.4 to 0.5 of a 2 s clip at speed 2 is 0.1 * 2 / 2 = 0.1 s. The result is negative
        // when time runs backward.
        const float dt = (input.m_Time - input.m_PreviousTime) * (c.m_StopTime - c.m_StartTime) / std::fabs(input.m_Speed);
        return std::isfinite(dt) ? dt : 0.0F;
    }

    void EvaluateClipRootMotionDeltaX(const ClipMuscleConstant& c, const ClipMuscleInput& input, MotionOutput& output,
                                      ClipMemory& memory, KeptMotionSample* kept)
    {
        // Set ahead of the early return, so a clip with neither motion nor root curves reports no
        // movement. The rest of the output and kept are left alone in that case.
        output.m_Velocity = math::float4(0.0F);
        output.m_AngularVelocity = math::float4(0.0F);
        output.m_MotionX = math::trsIdentity();
        const bool hasMotion = HasMotionCurves(c);
        const bool hasRoot = HasRootCurves(c);
        if (!hasMotion && !hasRoot)
            return;
        const float cycleOffset = c.m_CycleOffset + input.m_CycleOffset;
        // Taken from the current time and used for both, so that the two are counted by one rule.
        // A step from 0.1 to -0.1 reads as places 1.1 and 0.9, both in cycle -1, so there is no
        // crossing. Read by its own sign, the previous time would land in cycle 0.
        const bool negative = input.m_Time < 0.0F;
        float previousNorm = 0.0F, previousCycle = 0.0F, norm = 0.0F, cycle = 0.0F;
        const float previousTime = ComputeClipTime(input.m_PreviousTime, c.m_StartTime, c.m_StopTime, cycleOffset, c.m_LoopTime,
                                                   input.m_Speed, previousNorm, previousCycle, negative);
        const float time =
            ComputeClipTime(input.m_Time, c.m_StartTime, c.m_StopTime, cycleOffset, c.m_LoopTime, input.m_Speed, norm, cycle, negative);
        math::trsX x[4];  // start, stop, previous, current
        auto sample = [&](float at) { return hasMotion ? EvaluateMotion(c, memory, at) : EvaluateRoot(c, memory, at); };
        const bool keptClip = kept != nullptr && kept->clip == &c;
        // When steps follow on, this step's previous time is the last step's current time and the
        // sample can be reused. The start and stop depend on the clip alone, so they are reused
        // even when the time differs.
        const bool keptHolds = keptClip && FloatBits(kept->time) == FloatBits(previousTime);
        x[2] = keptHolds ? kept->x : sample(previousTime);
        x[3] = sample(time);
        if (keptClip)
        {
            x[0] = kept->start;
            x[1] = kept->stop;
        }
        else
        {
            x[0] = hasMotion ? GetMotionStartX(c) : GetRootStartX(c);
            x[1] = hasMotion ? GetMotionStopX(c) : GetRootStopX(c);
        }
        // Stored before AdjustRootMotions runs: the next call adjusts what it takes from here, and
        // values already adjusted would be shifted twice.
        if (kept != nullptr)
        {
            kept->clip = &c;
            kept->time = time;
            kept->x = x[3];
            kept->start = x[0];
            kept->stop = x[1];
        }
        if (!hasMotion)
            AdjustRootMotions(c, x[0], x, 4);
        output.m_MotionX = x[3];
        output.m_MotionStartX = x[0];
        output.m_MotionStopX = x[1];
        const math::trsX delta = ComputeStepDeltaX(c, input, x[0], x[1], x[2], x[3], previousCycle, cycle, hasRoot);
        output.m_DeltaTime = ComputeStepDeltaTime(c, input);
        MotionOutputSetDeltaTransform(&output, delta);
    }

    // values must be the clip's curves sampled at the clip time of in.m_Time, and the m_Prev
    // fields of out must come fresh from EvaluateClipMusclePrevTime, because the previous feet are
    // rewritten below in another frame.
    void EvaluateClipMuscle(const ClipMuscleConstant& c, const ClipMuscleInput& in, const float* values, MotionOutput& out,
                            human::HumanPose& pose, ClipMemory& memory)
    {
        using human::HumanPose;
        const float cycleOffset = c.m_CycleOffset + in.m_CycleOffset;
        const bool negative = in.m_Time < 0.0F;
        float prevNorm = 0.0F, prevCycle = 0.0F, norm = 0.0F, cycle = 0.0F;
        // Only the previous place and cycle are needed; the transforms at that time are already in
        // out.
        ComputeClipTime(in.m_PreviousTime, c.m_StartTime, c.m_StopTime, cycleOffset, c.m_LoopTime, in.m_Speed, prevNorm, prevCycle,
                        negative);
        const float clipTime =
            ComputeClipTime(in.m_Time, c.m_StartTime, c.m_StopTime, cycleOffset, c.m_LoopTime, in.m_Speed, norm, cycle, negative);
        // A mirrored clip played mirrored comes out unmirrored.
        const bool mirror = c.m_Mirror != in.m_Mirror;

        // The delta is the start relative to the stop, so the start times the inverse delta gives
        // the stop without sampling.
        const math::trsX stopX = Mul(c.m_StartX, Inverse(c.m_DeltaPose.m_RootX));
        const math::trsX prevRoot = out.m_PrevRootX;
        math::trsX prevLF = out.m_PrevLeftFootX;
        math::trsX prevRF = out.m_PrevRightFootX;

        GetHumanPose(c, values, pose);
        // Copied now, because the loop correction and the final root both overwrite pose.m_RootX.
        const math::trsX root = pose.m_RootX;

        const bool hasMotion = HasMotionCurves(c);
        // The first four follow the order of the roots array below, since UprightMotionsX writes
        // four motions starting at kStart.
        enum { kStart, kStop, kPrev, kCur, kTarget, kMotions };
        math::trsX m[kMotions];
        if (hasMotion)
        {
            m[kStart] = GetMotionStartX(c);
            m[kStop] = GetMotionStopX(c);
            m[kPrev] = out.m_PrevMotionX;
            m[kCur] = EvaluateMotion(c, memory, clipTime);
        }
        else
        {
            const math::trsX* const roots[4] = {&c.m_StartX, &stopX, &prevRoot, &root};
            UprightMotionsX(roots, m + kStart);
        }
        const bool feetHeight = c.m_HeightFromFeet && !hasMotion;
        math::_float4 lfStop = math::float4(0.0F), rfStop = math::float4(0.0F);
        if (feetHeight)
        {
            // The stop feet are recovered from start and delta like the stop root, then placed
            // under that root to get their heights in clip space.
            lfStop = Mul(stopX, Mul(c.m_LeftFootStartX, Inverse(c.m_DeltaPose.m_GoalArray[human::kLeftFootGoal].m_X))).t;
            rfStop = Mul(stopX, Mul(c.m_RightFootStartX, Inverse(c.m_DeltaPose.m_GoalArray[human::kRightFootGoal].m_X))).t;
        }

        // The target: the stop unless a target time is given.
        float targetNorm = 1.0F, targetCycle = 0.0F, targetClipTime = c.m_StopTime;
        math::trsX targetRoot = stopX;
        m[kTarget] = m[kStop];
        float targetLeftY = lfStop[1], targetRightY = lfStop[1];
        math::trsX targetGoal = math::trsIdentity();
        // Exactly 1 means the end of the clip. It bypasses ComputeClipTime, which for a looping
        // clip without an offset would wrap 1 to place 0 of the next cycle, the start.
        if (in.m_TargetTime != 1.0F)
        {
            targetClipTime = ComputeClipTime(in.m_TargetTime, c.m_StartTime, c.m_StopTime, cycleOffset, c.m_LoopTime, in.m_Speed,
                                             targetNorm, targetCycle, in.m_TargetTime < 0.0F);
            targetRoot = EvaluateRoot(c, memory, targetClipTime);
            targetLeftY = Height(targetRoot, EvaluateGoal(c, memory, targetClipTime, human::kLeftFootGoal));
            targetRightY = Height(targetRoot, EvaluateGoal(c, memory, targetClipTime, human::kRightFootGoal));
            m[kTarget] = hasMotion ? EvaluateMotion(c, memory, targetClipTime) : UprightMotionX(targetRoot);
        }
        // Goal targets past the four goals are ignored rather than read out of range.
        const bool goalTarget = in.m_TargetIndex >= 2 && in.m_TargetIndex <= 5;
        // Goals come in left and right pairs, 0 with 1 and 2 with 3. Under the mirror the left
        // limb is driven by the right limb's curves, so index 3 (goal 1) reads goal 0.
        int32_t goal = goalTarget ? in.m_TargetIndex - 2 : 0;
        if (goalTarget && mirror)
            goal ^= 1;
        if (goalTarget)
            targetGoal = EvaluateGoal(c, memory, targetClipTime, goal);

        if (!hasMotion)
        {
            if (c.m_HeightFromFeet)
            {
                // Drops a motion to the lowest of its own height and the two given. A root at 0.9
                // with feet at 0.1 and 0.05 gives 0.05.
                const auto lower = [](math::trsX& x, float a, float b) {
                    math::_float4 t = x.t;
                    t[1] = std::min(t[1], std::min(a, b));
                    x.t = t;
                };
                lower(m[kStart], Height(c.m_StartX, c.m_LeftFootStartX), Height(c.m_StartX, c.m_RightFootStartX));
                lower(m[kStop], lfStop[1], rfStop[1]);
                lower(m[kPrev], Height(prevRoot, prevLF), Height(prevRoot, prevRF));
                lower(m[kCur], Height(root, pose.m_GoalArray[human::kLeftFootGoal].m_X),
                      Height(root, pose.m_GoalArray[human::kRightFootGoal].m_X));
                const float higher = std::max(targetLeftY, targetRightY);
                lower(m[kTarget], higher, higher);
            }
            // Comes after the heights were lowered, because the offsets are worked out from the
            // start motion's height.
            const math::trsX reference = m[kStart];
            AdjustUprightMotions(c, reference, m, kMotions);
            out.m_HorizontalMotionWeight = c.m_LoopBlendPositionXZ ? 0.0F : 1.0F;
        }

        // What the motion does not carry stays in the pose: m[kCur] times rootRel is the root
        // again. Movement blended into the loop therefore shows up here.
        math::trsX prevRootRel = InvMul(m[kPrev], prevRoot);
        math::trsX rootRel = InvMul(m[kCur], root);
        math::trsX targetRel = InvMul(m[kTarget], targetRoot);

        if (c.m_LoopTime && c.m_LoopBlend)
        {
            // The share of the delta grows with the place in the cycle, so the end of the clip
            // meets its start. For a muscle at 0.2 at the start and 0.5 at the stop the delta is
            // -0.3: half way -0.15 is added, and at the end 0.5 becomes 0.2.
            HumanPose correction;
            human::HumanPoseWeight(correction, c.m_DeltaPose, norm);
            human::HumanPoseAdd(pose, pose, correction);
            // The previous feet get the same correction at their own place in the cycle. Otherwise
            // the foot speeds would measure the correction as movement.
            prevLF = Mul(prevLF, Weighted(c.m_DeltaPose.m_GoalArray[human::kLeftFootGoal].m_X, prevNorm));
            prevRF = Mul(prevRF, Weighted(c.m_DeltaPose.m_GoalArray[human::kRightFootGoal].m_X, prevNorm));
            // The root's own loop error, measured relative to the motion, since the root is put
            // back in that frame.
            const math::trsX rootDelta = InvMul(InvMul(m[kStop], stopX), InvMul(m[kStart], c.m_StartX));
            prevRootRel = Mul(prevRootRel, Weighted(rootDelta, prevNorm));
            rootRel = Mul(rootRel, Weighted(rootDelta, norm));
            targetRel = Mul(targetRel, Weighted(rootDelta, targetNorm));
            // A target in a later cycle lies whole start-to-stop movements further on: from cycle
            // 1 to cycle 3 that is two of them.
            m[kTarget] = Mul(m[kTarget], xformPow(InvMul(m[kStart], m[kStop]), WholeCycles(targetCycle - cycle)));
            if (goalTarget)
                targetGoal = Mul(targetGoal, Weighted(c.m_DeltaPose.m_GoalArray[goal].m_X, targetNorm));
        }

        // The goals were relative to the root and are now relative to the motion, the frame the
        // rest of the output uses. The previous feet go into the frame of the previous motion the
        // same way.
        pose.m_RootX = rootRel;
        for (int32_t k = 0; k < human::kGoalCount; k++)
            pose.m_GoalArray[k].m_X = Mul(rootRel, pose.m_GoalArray[k].m_X);
        out.m_PrevLeftFootX = Mul(prevRootRel, prevLF);
        out.m_PrevRightFootX = Mul(prevRootRel, prevRF);

        math::trsX delta = ComputeStepDeltaX(c, in, m[kStart], m[kStop], m[kPrev], m[kCur], prevCycle, cycle, !hasMotion);
        out.m_TargetX = InvMul(m[kCur], m[kTarget]);

        if (mirror)
        {
            human::HumanPoseMirror(pose, pose);
            delta = Mirrored(delta);
            // The previous feet take the pose's foot-goal rule too (the half
            // turn about y): mirrored plainly, they would sit half a turn off
            // the mirrored goals and the rotation speeds would read ~pi / dt.
            const math::trsX left = out.m_PrevLeftFootX;
            // The sides change places too, so the left foot is kept aside before it is
            // overwritten.
            out.m_PrevLeftFootX = MirroredGoal(out.m_PrevRightFootX, false);
            out.m_PrevRightFootX = MirroredGoal(left, false);
            out.m_TargetX = Mirrored(out.m_TargetX);
            if (in.m_TargetIndex >= 1)
                targetRel = Mirrored(targetRel);
            if (goalTarget)
            {
                targetGoal = MirroredGoal(targetGoal, in.m_TargetIndex > 3);
            }
        }
        // The target is a chain: from the current motion to the target motion, then to the root
        // there, then to the goal under that root. Index 0 stops after the first link and 1 after
        // the second. The links are mirrored one by one before they are joined, since a goal needs
        // its extra half turn.
        if (in.m_TargetIndex >= 1)
            out.m_TargetX = Mul(out.m_TargetX, targetRel);
        if (goalTarget)
            out.m_TargetX = Mul(out.m_TargetX, targetGoal);
        out.m_MotionX = m[kCur];

        out.m_DeltaTime = ComputeStepDeltaTime(c, in);
        MotionOutputSetDeltaTransform(&out, delta);
        // FootSpeeds divides by the step, so a step of no length reports no speed.
        if (out.m_DeltaTime == 0.0F)
        {
            out.m_LeftFootSpeedT = out.m_LeftFootSpeedQ = out.m_RightFootSpeedT = out.m_RightFootSpeedQ = 0.0F;
            return;
        }
        // delta takes the current foot into the frame of the previous motion, where the previous
        // foot already is. If the motion advances 0.1 while a planted foot slides from 0.3 to 0.2
        // relative to it, 0.1 + 0.2 gives 0.3 again and the speed is 0.
        FootSpeeds(out.m_PrevLeftFootX, math::Compose(delta, pose.m_GoalArray[human::kLeftFootGoal].m_X), out.m_DeltaTime,
                   out.m_LeftFootSpeedT, out.m_LeftFootSpeedQ);
        FootSpeeds(out.m_PrevRightFootX, math::Compose(delta, pose.m_GoalArray[human::kRightFootGoal].m_X), out.m_DeltaTime,
                   out.m_RightFootSpeedT, out.m_RightFootSpeedQ);
    }

    void EvaluateClipMusclePrevTime(const ClipMuscleConstant& c, const ClipMuscleInput& input, MotionOutput& output,
                                    ClipMemory& memory)
    {
        float norm = 0.0F, cycle = 0.0F;
        // Uses the sign of the current time as EvaluateClipMuscle does, so the samples match the
        // previous place and cycle worked out there.
        const float time = ComputeClipTime(input.m_PreviousTime, c.m_StartTime, c.m_StopTime, c.m_CycleOffset + input.m_CycleOffset,
                                           c.m_LoopTime, input.m_Speed, norm, cycle, input.m_Time < 0.0F);
        // Raw samples, neither mirrored nor loop blended; EvaluateClipMuscle applies both. Without
        // motion curves the motion is the identity and is not read.
        output.m_PrevMotionX = EvaluateMotion(c, memory, time);
        output.m_PrevRootX = EvaluateRoot(c, memory, time);
        output.m_PrevLeftFootX = EvaluateGoal(c, memory, time, human::kLeftFootGoal);
        output.m_PrevRightFootX = EvaluateGoal(c, memory, time, human::kRightFootGoal);
    }

    void InitClipMuscleAverageSpeed(ClipMuscleConstant& c, int32_t n)
    {
        // Cleared first, so that the early returns leave speeds of zero.
        c.m_AverageSpeed = math::float4(0.0F);
        c.m_AverageAngularSpeed = 0.0F;
        if (n <= 0 || c.m_Clip.IsNull())
            return;
        memory::AnivoraAllocator scratch(kMemTempAlloc);
        ClipMemory* memory = CreateClipMemory(c.m_Clip.Get(), scratch);
        if (memory == nullptr)
            return;
        const bool hasMotion = HasMotionCurves(c);
        math::_float4 r = OrientationOffsetQ(c.m_OrientationOffsetY);
        if (c.m_KeepOriginalOrientation)
            r = math::quatMul(r, math::quatConj(c.m_StartX.q));
        // n steps take n + 1 samples, with both ends included.
        const float step = (c.m_StopTime - c.m_StartTime) / float(n);
        const auto sample = [&](int32_t i) {
            const float time = c.m_StartTime + float(i) * step;
            if (hasMotion)
                return EvaluateMotion(c, *memory, time);
            math::trsX root = EvaluateRoot(c, *memory, time);
            if (c.m_LoopBlendOrientation)
                root.q = c.m_StartX.q;
            math::trsX x = UprightMotionX(root);
            x.q = math::quatMul(r, x.q);
            return x;
        };
        math::_float4 speed = math::float4(0.0F);
        float turning = 0.0F;
        // A clip of no length gives speeds of 0 instead of a division by zero.
        const float rstep = step != 0.0F ? 1.0F / step : 0.0F;
        math::trsX previous = sample(0);
        for (int32_t i = 1; i <= n; i++)
        {
            const math::trsX x = sample(i);
            // Each step is measured in the frame of the sample before it, so a walk round a full
            // circle averages to its forward speed and not to zero.
            math::trsX d = math::RelativeTo(previous, x);
            previous = x;
            if (c.m_Mirror)
            {
                d.t = d.t * math::float4(-1.0F, 1.0F, 1.0F, 1.0F);
                d.q = d.q * math::float4(1.0F, -1.0F, -1.0F, 1.0F);
            }
            speed = speed + d.t * math::float4(rstep);
            const math::_float3 h = math::HalfAngleTangent(d.q);
            // The turn about y in radians per second. One step can read as just under half a turn
            // at most, so n has to be large enough for the clip's fastest turning.
            turning += 2.0F * math::atan2_approx(h[1], 1.0F) * rstep;
        }
        DestroyClipMemory(memory, scratch);
        // The mean over the steps: four steps of 0.6 in a 2 s clip give 1.2 each, 4.8 in sum and a
        // speed of 1.2. Loop-blended lanes are cleared because ComputeStepDeltaX clears them for
        // root-derived movement.
        c.m_AverageSpeed = WithoutLoopBlendedLanes(c, speed * math::float4(1.0F / float(n)));
        c.m_AverageAngularSpeed = turning / float(n);
    }
}
}
