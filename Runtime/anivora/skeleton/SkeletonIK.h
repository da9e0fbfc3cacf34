#pragma once
// Limb IK on a chain of three nodes (each the parent of the next): stretch
// the chain when the goal is nearly out of reach, the analytic two-bone
// solve, the turn about the top-to-end axis toward a hint, and a
// three-bone solve. Positions are read from the global pose; results go to
// the local pose (the global pose is left for the caller to recompute,
// except where a step needs it). Nothing allocates or locks.
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace anivora
{
namespace skeleton
{
    void Skeleton2BoneAdjustLength(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end, const math::_float3& goal,
                                   const math::_float1& stretch, SkeletonPose* localPose, SkeletonPose* globalPose);
    void Skeleton2BoneAdjustHint(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end, const math::_float3& hint,
                                 float weight, SkeletonPose* localPose, SkeletonPose* globalPose, float minLengthRatio);
    void Skeleton2BoneIK(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end, const math::_float3& goal, float weight,
                         SkeletonPose* localPose, SkeletonPose* globalPose);
    // Skeleton2BoneIK on count chains that share no node, worked side by
    // side, with the bits of solving them one after another.
    struct TwoBoneChain
    {
        int32_t top, middle, end;
        math::float3_storage goal;
        float weight;
    };
    void Skeleton2BoneIKs(const Skeleton* skeleton, const TwoBoneChain* chains, int32_t count, SkeletonPose* localPose,
                          SkeletonPose* globalPose);
    // Axes lengths are read at the node indices where the axes array
    // reaches them, else counted as 0.
    void Skeleton3BoneIK(const Skeleton* skeleton, int32_t top, int32_t middle, int32_t end, const math::_float3& goal, float weight,
                         SkeletonPose* localPose, SkeletonPose* globalPose);
}
}
