#pragma once
// Root motion of a muscle clip: the motion transform comes from the clip's
// motion curves, or, when it has none, from its root curves reduced to an
// upright turn and adjusted by the clip's root-motion settings. Each step
// turns the motion at the previous and the current time into a delta
// across any loop boundaries crossed, written to a MotionOutput.
//
// All transforms here have unit scale. Nothing allocates per call except
// InitClipMuscleAverageSpeed, which samples on a scratch allocator over the
// temporary label while a clip is being built.
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/animation/MotionOutput.h"

namespace anivora
{
namespace animation
{
    // More crossings than this in one step are counted as this many, so a
    // huge time or speed costs a bounded amount of work.
    const int32_t kMaxLoopCrossings = 1000000;

    // x composed with itself n times (identity for n <= 0), by squaring.
    math::trsX xformPow(const math::trsX& x, int32_t n);
    // The motion from previous to current having crossed the loop boundary
    // crossings times (capped at kMaxLoopCrossings).
    math::trsX GetDeltaX(const math::trsX& current, const math::trsX& previous, const math::trsX& start, const math::trsX& stop,
                         int32_t crossings);

    // The turn about the vertical axis left of root once its tilt is undone;
    // translation and scale of root.
    math::trsX UprightMotionX(const math::trsX& root);
    // UprightMotionX of four roots at once (out[k] from *roots[k]), one root
    // a lane, with the bits of each.
    void UprightMotionsX(const math::trsX* const roots[4], math::trsX out[4]);
    // The clip's orientation offset as a turn about the vertical axis.
    math::_float4 OrientationOffsetQ(float degrees);
    // Turns roots[0..count) into adjusted upright motions, all relative to
    // the upright motion of start (which need not be among them).
    // The same on motions already upright, relative to the upright start s.
    void AdjustUprightMotions(const ClipMuscleConstant& constant, const math::trsX& s, math::trsX* motions, int32_t count);
    void AdjustRootMotions(const ClipMuscleConstant& constant, const math::trsX& startRoot, math::trsX* motions, int32_t count);

    // The whole crossings between two cycles: |current - previous| with the
    // saturating conversion, capped at kMaxLoopCrossings.
    int32_t LoopCrossings(float previousCycle, float currentCycle);
    // The step's motion delta from the four motions (start and stop as the
    // clip's range ends) with the cycles of both times; rootDerived applies
    // the loop-blend flags to it. Positive scalar part, normalised.
    math::trsX ComputeStepDeltaX(const ClipMuscleConstant& constant, const ClipMuscleInput& input, math::trsX start, math::trsX stop,
                                 const math::trsX& previous, const math::trsX& current, float previousCycle, float cycle,
                                 bool rootDerived);
    // The step's time in seconds: 0 at speed 0 or when not finite.
    float ComputeStepDeltaTime(const ClipMuscleConstant& constant, const ClipMuscleInput& input);

    // The root motion (or root) curves of one clip sampled at one clip
    // time, kept by a caller that plays the clip frame after frame: the
    // next frame's previous time is usually this frame's time. The caller
    // empties it (clip null) when the clip's curves may have changed.
    // It also keeps the clip's start and stop motions (or root transforms),
    // which depend on the clip alone: read from its deltas once for as long
    // as the same clip is kept.
    struct KeptMotionSample
    {
        const ClipMuscleConstant* clip = nullptr;
        float time = 0.0F;
        math::trsX x;
        math::trsX start;
        math::trsX stop;
    };
    // kept, when given, answers the previous time's sample when it holds the
    // same clip at the same time (bit for bit), and takes the current one;
    // it answers the clip's ends whenever it holds the same clip.
    void EvaluateClipRootMotionDeltaX(const ClipMuscleConstant& constant, const ClipMuscleInput& input, MotionOutput& output,
                                      ClipMemory& memory, KeptMotionSample* kept = nullptr);
    // One step of a humanoid playback: pose (relative to the motion) from
    // the curve values sampled at the current clip time, and the step's
    // motion output; out holds what EvaluateClipMusclePrevTime sampled for
    // the same input.
    void EvaluateClipMuscle(const ClipMuscleConstant& constant, const ClipMuscleInput& input, const float* values, MotionOutput& out,
                            human::HumanPose& pose, ClipMemory& memory);
    void EvaluateClipMusclePrevTime(const ClipMuscleConstant& constant, const ClipMuscleInput& input, MotionOutput& output,
                                    ClipMemory& memory);
    // Fills m_AverageSpeed and m_AverageAngularSpeed from sampleCount steps
    // over the clip; needs m_StartX (InitClipMuscleDeltaPose) first.
    void InitClipMuscleAverageSpeed(ClipMuscleConstant& constant, int32_t sampleCount);
}
}
