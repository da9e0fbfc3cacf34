#pragma once
// Measures of a humanoid body in a global skeleton pose: segment and body
// mass centres, the body orientation and the body root transform every
// muscle-space pose is expressed in. The position of a bone is its node's
// translation in the pose; the required bones must be mapped. Pure
// functions: no allocation, no state, no locks.
#include "Runtime/anivora/human/Human.h"

namespace anivora
{
namespace human
{
    math::_float4 HumanComputeBoneMassCenter(const Human* human, const skeleton::SkeletonPose* globalPose, int32_t bone);
    // The mass-weighted mean of the mapped bones' segment centres (fourth lane 0).
    math::_float4 HumanComputeMassCenter(const Human* human, const skeleton::SkeletonPose* globalPose);
    // From the hip and shoulder lines, relative to the human's m_RootX rotation.
    math::_float4 HumanComputeOrientation(const Human* human, const skeleton::SkeletonPose* globalPose);
    math::trsX HumanComputeRootXform(const Human* human, const skeleton::SkeletonPose* globalPose);
    // Sum of mass times squared distance of each mapped segment centre from the body's.
    float HumanComputeMomentumOfInertia(const Human* human, const skeleton::SkeletonPose* globalPose);

    // The ankle's height above the ground in the reference pose (the foot's
    // axes length), and the sole point in the foot's axes frame.
    float HumanGetFootHeight(const Human* human, bool left);
    math::_float4 HumanGetFootBottom(const Human* human, bool left);
    // The fixed rotation between a goal's frame and its bone's axes frame.
    math::_float4 HumanGetGoalOrientationOffset(Goal goal);
    // Where the limb IK aims the middle joint by default: the elbow, or a
    // point in front of the knee along the foot's up axis.
    math::_float4 HumanGetHintPosition(const Human* human, const skeleton::SkeletonPose* globalPose, Goal goal);

    // Numbers a collider for each mapped bone in bone order (unmapped bones
    // -1; bones past the collider array's size too) and sizes it from the
    // bone's length, the hip width and the shoulder width.
    void HumanSetupCollider(Human* human, const skeleton::SkeletonPose* globalPose);
    // Bone transform to collider transform and back; the identity for a
    // bone without node, collider or axes record.
    math::trsX HumanGetColliderXform(const Human* human, const math::trsX& boneX, int32_t bone);
    math::trsX HumanSubColliderXform(const Human* human, const math::trsX& colliderX, int32_t bone);
}
}
