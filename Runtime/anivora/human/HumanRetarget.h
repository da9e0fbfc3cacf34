#pragma once
// Humanoid poses between muscle space and one character's skeleton: to the
// character's local pose (root node and hips placed, goals in character
// space) and back (with the skeleton fixes, measuring the root and the
// four goals), and the seven translation degrees of freedom both ways.
// The poses passed are the caller's work space; nothing allocates.
#include "Runtime/anivora/human/Human.h"

namespace anivora
{
namespace human
{
    // ikPose may be null; its goals and muscles replace pose's, while the
    // root and hips placement stay from pose.
    void RetargetTo(const Human* human, const HumanPose* pose, const HumanPose* ikPose, const math::trsX& space, HumanPose* out,
                    skeleton::SkeletonPose* local, skeleton::SkeletonPose* global);
    // tdofBase may be null (the translation values are then left as they are).
    void RetargetFrom(const Human* human, const skeleton::SkeletonPose* source, HumanPose* pose, skeleton::SkeletonPose* sourceGlobal,
                      skeleton::SkeletonPose* global, skeleton::SkeletonPose* local, skeleton::SkeletonPose* work,
                      const math::float3_storage* tdofBase);
    void RetargetToTDoF(const Human* human, HumanPose* pose, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global);
    void RetargetFromTDoF(const Human* human, const skeleton::SkeletonPose* sourceGlobal, const math::float3_storage* tdofBase,
                          HumanPose* pose, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global);
    // The reference position of each translation bone in its parent's axes frame.
    void RetargetFromTDoFBase(const Human* human, skeleton::SkeletonPose* work, math::float3_storage* tdofBase);

    // b relative to a ignoring a's scale; unit scale.
    math::trsX UnscaledRelativeTo(const math::trsX& a, const math::trsX& b);
    // 1 / m_Scale, or 1 for a human whose scale is (nearly) 0.
    float HumanScaleReciprocal(const Human* human);
}
}
