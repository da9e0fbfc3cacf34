#pragma once
// What a clip, a blend of clips or a controller layer produces besides its
// values and its humanoid pose: the step's root motion as velocities over
// its delta time, the transforms sampled at the previous time, the
// target-matching target, the gravity weight and the feet speeds; and how
// several of them are blended and layered.
//
// Every operation takes two flags: motion (root motion wanted) and human
// (a humanoid pose is blended). The root is selected when motion is set, or
// human is and mask bit 0 is. No operation allocates, keeps state or locks.
#include "Runtime/anivora/human/HumanPoseOps.h"

namespace anivora
{
namespace animation
{
    struct MotionOutput
    {
        float m_DeltaTime;
        math::float3_storage m_Velocity;
        math::float3_storage m_AngularVelocity;  // fourth lane meaningless
        math::trsX m_PrevMotionX;
        math::trsX m_MotionX;
        math::trsX m_MotionStartX;
        math::trsX m_MotionStopX;
        math::trsX m_PrevRootX;
        math::trsX m_PrevLeftFootX;
        math::trsX m_PrevRightFootX;
        math::trsX m_TargetX;
        float m_GravityWeight;
        float m_HorizontalMotionWeight;
        float m_LeftFootSpeedT;
        float m_LeftFootSpeedQ;
        float m_RightFootSpeedT;
        float m_RightFootSpeedQ;
        MotionOutput();
    };

    // m_DeltaTime, the velocities, m_MotionX .. m_TargetX and both weights;
    // m_PrevMotionX and the foot speeds stay.
    void MotionOutputClear(MotionOutput* output);
    // Never m_DeltaTime or m_PrevMotionX.
    void MotionOutputCopy(MotionOutput* dst, const MotionOutput* src, bool motion, bool human, const human::HumanPoseMask& mask);
    void MotionOutputBlendBegin(MotionOutput* output, bool motion, bool human);
    void MotionOutputBlendNode(MotionOutput* acc, MotionOutput* input, float weight, bool motion, bool human, const human::HumanPoseMask& mask);
    // The weight missing to 1 goes to the identity rotations; gravity and
    // horizontal weights are divided by a positive weightSum.
    void MotionOutputBlendEnd(MotionOutput* acc, bool motion, bool human, const human::HumanPoseMask& mask, float& weightSum);
    void MotionAddOverrideLayer(MotionOutput* output, const MotionOutput* layer, float weight, bool motion, bool human,
                                const human::HumanPoseMask& mask);

    math::_float3 MotionOutputGetDeltaPosition(const MotionOutput* output);
    math::_float4 MotionOutputGetDeltaRotation(const MotionOutput* output);
    math::trsX MotionOutputGetDeltaTransform(const MotionOutput* output);
    // m_DeltaTime must hold the step's time; 0 gives zero velocities.
    void MotionOutputSetDeltaPosition(MotionOutput* output, const math::_float3& delta);
    void MotionOutputSetDeltaRotation(MotionOutput* output, const math::_float4& rotation);
    void MotionOutputSetDeltaTransform(MotionOutput* output, const math::trsX& delta);
}
}
