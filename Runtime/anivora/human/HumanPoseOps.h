#pragma once
// Operations on muscle-space poses: whole-pose clear, copy, add, subtract,
// weight, mirror and the weighted blend (begin, nodes, end); the layers
// under a body mask (override and additive); folding the muscles of
// missing bones into their neighbours; muscles to and from a skeleton
// pose; and the pose rating by hierarchic mass.
//
// Only the root transform, the four goal transforms, the 52 muscles, the
// 2 x 20 finger values and the seven translations take part: look-at
// fields, goal weights and hints and the hand poses' other fields are
// never read or written. out may be the same pose as an input. Nothing
// here allocates, keeps state or locks.
#include "Runtime/anivora/bitset.h"
#include "Runtime/anivora/human/Human.h"

namespace anivora
{
namespace human
{
    // Bit 0 the root; 1..52 the muscles; 53..56 the goals; 57 and 58 the
    // left and right fingers; 59..65 the translations.
    typedef bitset<66> HumanPoseMask;
    enum
    {
        kMaskRootIndex = 0, kMaskDoFStartIndex = 1, kMaskGoalStartIndex = 53, kMaskLeftHand = 57, kMaskRightHand = 58,
        kMaskTDoFStartIndex = 59
    };

    HumanPoseMask FullBodyMask();
    bool MaskHasLeftFootGoal(const HumanPoseMask& mask);
    bool MaskHasRightFootGoal(const HumanPoseMask& mask);

    void HumanPoseClear(HumanPose& pose);
    void HumanPoseCopy(HumanPose& dst, const HumanPose& src, bool musclesOnly);
    void HumanPoseAdd(HumanPose& out, const HumanPose& a, const HumanPose& b);
    // a relative to b, with unit scales.
    void HumanPoseSub(HumanPose& out, const HumanPose& a, const HumanPose& b);
    void HumanPoseWeight(HumanPose& out, const HumanPose& pose, float weight);
    // Left and right exchanged across x = 0, in place; source is not read.
    void HumanPoseMirror(HumanPose& pose, const HumanPose& source);
    void HumanPoseBlendBegin(HumanPose& acc);
    void HumanPoseBlendNode(HumanPose& acc, HumanPose* pose, float weight);
    // The weight missing to 1 goes to the identity rotation.
    void HumanPoseBlendEnd(HumanPose& acc, float& weightSum);
    void HumanPoseAdjustForMissingBones(const Human* human, HumanPose* pose);

    void Human2SkeletonPose(const Human* human, const HumanPose* pose, skeleton::SkeletonPose* localPose, int32_t bone);
    // Bones 1..23 (never the Hips), then the present hands.
    void Human2SkeletonPose(const Human* human, const HumanPose* pose, skeleton::SkeletonPose* localPose);
    void Skeleton2HumanPose(const Human* human, const skeleton::SkeletonPose* localPose, HumanPose* pose, int32_t bone);
    void Skeleton2HumanPose(const Human* human, const skeleton::SkeletonPose* localPose, HumanPose* pose);

    // Masked: clear resets the parts whose bit is clear; copy copies the
    // parts whose bit is set and resets the others.
    void HumanPoseClear(HumanPose& pose, const HumanPoseMask& mask);
    void HumanPoseCopy(HumanPose& dst, const HumanPose& src, const HumanPoseMask& mask);
    // Nothing unless weight > 0 (NaN included); weight >= 1 copies.
    void HumanPoseAddOverrideLayer(HumanPose& pose, const HumanPose& layer, float weight, const HumanPoseMask& mask);
    void HumanPoseAddAdditiveLayer(HumanPose& pose, const HumanPose& layer, float weight, const HumanPoseMask& mask);

    // Fills masses[bone] and its descendants' entries with the default
    // masses summed down the body; returns masses[bone].
    float ComputeHierarchicMass(int32_t bone, float* masses);
    // 1 when every muscle is 0, falling to 0 as the muscles reach the
    // tolerance, weighted by the hierarchic mass of their bones.
    float DeltaPoseQuality(HumanPose& pose, float tolerance);
}
}
