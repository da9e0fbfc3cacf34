#pragma once
// The 155 muscle-clip slots: every curve that can drive a humanoid pose or
// its root motion has a fixed slot. 0..6 the motion transform, 7..13 the
// root, 14..41 the four goals (seven values each: translation x, y, z,
// rotation x, y, z, w), 42..93 the muscles, 94..113 and 114..133 the left
// and right finger values, 134..154 the seven translations (x, y, z).
//
// The slot names and their CRC-32 identifiers are built once by
// InitializeMuscleClipTables, before any lookup (the animation module's
// start; tests call it themselves), and only read afterwards, from any
// thread. GetMuscleCurveName takes a trusted slot.
#include <cstdint>
#include "Runtime/anivora/human/HumanPoseOps.h"

namespace anivora
{
namespace animation
{
    enum
    {
        kMotionStart = 0, kRootStart = 7, kGoalStart = 14, kMuscleStart = 42, kLeftHandStart = 94, kRightHandStart = 114,
        kTDoFStart = 134, kMuscleCurveCount = 155, kTransformCurveCount = 7
    };

    struct MuscleIndexId
    {
        uint32_t index;
        uint32_t id;
    };

    void InitializeMuscleClipTables();
    const char* GetMuscleCurveName(int32_t slot);
    // The slot whose name has the identifier, or -1.
    int32_t FindMuscleIndex(uint32_t id);
    // The lane within a transform group for slots up to 41, else -1.
    int32_t GetMuscleCurveTQIndex(int32_t slot);
    float GetXformCurveValue(const math::trsX& x, int32_t lane);
    float GetVectorCurveValue(const math::_float3& v, int32_t lane);
    // The slot's value in the pose (motion slots from motionX); 0 out of range.
    float GetMuscleCurveValue(const human::HumanPose& pose, const math::trsX& motionX, int32_t slot);
    // Whether the body mask lets the slot through (motion slots always).
    bool GetMuscleCurveInMask(const human::HumanPoseMask& mask, int32_t slot);
}
}
