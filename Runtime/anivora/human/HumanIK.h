#pragma once
// The humanoid IK pass on a retargeted skeleton pose: look-at (clamped,
// then spine and chest, neck and head, eyes), limb goal positions with
// their hints, then hand and foot rotations. One pass in a fixed order;
// each part is skipped when its weight is not positive. Nothing allocates.
#include "Runtime/anivora/human/Human.h"

namespace anivora
{
namespace human
{
    // local and global hold the retargeted pose (consistent) and get the
    // solved one; work is scratch for the end-joint fix; layout, when made
    // for this human, gives its goal limbs and whether they are apart.
    void FullBodySolve(const Human* human, const HumanPose* pose, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global,
                       skeleton::SkeletonPose* work, const LimbLayout* layout = nullptr);
    // The weighted rotation about pivot that turns the point seen along
    // axis from origin toward target; the identity when either direction
    // has no length.
    math::_float4 GetLookAtDeltaQ(const math::_float3& pivot, const math::_float3& origin, const math::_float4& rotation,
                                  const math::_float3& axis, const math::_float3& target, const math::_float1& weight);
    // Gives the goal's end bone the global rotation and moves its twist up the limb.
    void ReachGoalRotation(const Human* human, const math::_float4& rotation, int32_t goal, skeleton::SkeletonPose* local,
                           skeleton::SkeletonPose* global, skeleton::SkeletonPose* work);
}
}
