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
}
}
