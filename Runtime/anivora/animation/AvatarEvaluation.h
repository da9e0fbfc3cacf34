#pragma once
// The avatar's per-frame stages after the graph has blended a frame into
// an AvatarOutput: the root-motion delta corrected so the feet pivot
// instead of sliding (DX), the delta committed to the avatar transform
// (X), the human pose retargeted onto the body skeleton with the feet
// optionally held (Retarget, SetIKOnFeet), the IK solve (IK) and twist
// plus the body written into the avatar skeleton pose (End). Stages other
// than X do nothing for a generic avatar. Nothing allocates.
#include "Runtime/anivora/animation/Avatar.h"

namespace anivora
{
namespace animation
{
    void EvaluateAvatarDX(const AvatarConstant* constant, const AvatarInput* input, AvatarMemory* memory, AvatarWorkspace* workspace,
                          AvatarOutput* output);
    void EvaluateAvatarX(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output, AvatarMemory* memory,
                         AvatarWorkspace* workspace);
    void EvaluateAvatarRetarget(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output, AvatarMemory* memory,
                                AvatarWorkspace* workspace, bool baseIsWholePose);
    // With a frame time that is not positive and finite the foot is not
    // held (no speed can be measured); the goal weights and spacing still apply.
    void SetIKOnFeet(bool left, const AvatarConstant& constant, const AvatarInput& input, AvatarMemory& memory, AvatarWorkspace& workspace,
                     AvatarOutput& output);
    void EvaluateAvatarIK(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output, AvatarMemory* memory,
                          AvatarWorkspace* workspace, bool computeHints);
    void EvaluateAvatarEnd(const AvatarConstant* constant, const AvatarInput* input, AvatarOutput* output, AvatarMemory* memory,
                           AvatarWorkspace* workspace);
    // A human skeleton's local pose (twist-solved here in place, scratch a
    // pose of the same skeleton) into the avatar's local pose out: the
    // avatar's reference pose with node 0 at rootX and the body hung under
    // the avatar node of the human root. The constant must be human; limbs,
    // when made for its human, spares the twist solve its sharing check.
    void HumanPoseToAvatarPose(const AvatarConstant* constant, skeleton::SkeletonPose* body, skeleton::SkeletonPose* scratch,
                               const math::trsX& rootX, skeleton::SkeletonPose* out, const human::LimbLayout* limbs = nullptr);

    // The rotation as a vector of per-axis angles (2 atan of the half-angle tangent).
    math::_float4 RotationVector(math::_float4 q);
    math::_float4 QuaternionFromRotationVector(math::_float4 v);
}
}
