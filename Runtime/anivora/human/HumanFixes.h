#pragma once
// Corrections a humanoid pose needs between a character's skeleton and
// muscle space: twist handed down a limb, the sideways swing of an elbow
// or knee taken out by turning the limb's top, the twist of a hand or foot
// moved into the forearm or lower leg, a limb re-aimed at a target's end
// point, and single bones given a target's rotation.
//
// Each works on a local pose and a work (global) pose of the human's
// skeleton and recomputes only the chain between the bones it names; the
// chain's parent rotation in the work pose is set to the identity, so
// "global" there means relative to the chain's parent. A bone the
// character lacks makes the call do nothing. Nothing allocates or locks.
#include "Runtime/anivora/human/Human.h"

namespace anivora
{
namespace human
{
    // The nodes a limb's steps write (locals or globals) and read, for
    // telling whether several limbs' steps may be worked side by side: they
    // may when no limb writes a node another reads (LimbsApart). A limb that
    // only rewrites a shared node's global with the value every limb gives
    // it leaves that node out of its written ones.
    struct LimbNodes
    {
        static const int32_t kMostRead = 36;
        int32_t written[6];
        int32_t read[kMostRead];
        int32_t writtenCount, readCount;
    };
    bool LimbsApart(const LimbNodes* limbs, int32_t count);

    // Keeps share of bone's twist (first lane) and hands the rest to childBone.
    void HumanFixTwist(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t bone,
                       int32_t childBone, const math::_float1& share);
    // The four twist shares on both arms and both legs, lower segments
    // first; layout, when made for this human, says whether its limbs are
    // apart.
    void TwistSolve(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global,
                    const LimbLayout* layout = nullptr);
    // Whether the twist solve's limbs share no node it writes (the layout's
    // twistLimbsApart).
    bool TwistLimbsApart(const Human* human);
    void HumanFixMidDoF(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t topBone,
                        int32_t midBone, float tolerance, int32_t maxIterations);
    void HumanFixEndDoF(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t midBone,
                        int32_t endBone, float tolerance, int32_t maxIterations);
    // HumanFixEndDoF on count pairs of bones that share no node (nor their
    // chains' parents), worked side by side, with the bits of doing them in turn.
    void HumanFixEndDoFs(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, const int32_t* midBones,
                         const int32_t* endBones, int32_t count, float tolerance, int32_t maxIterations);
    void Human2LimbAlign(const Human* human, const skeleton::SkeletonPose* target, skeleton::SkeletonPose* global,
                         skeleton::SkeletonPose* local, int32_t endBone, int32_t topBone);
    // pose and spare are not used.
    void HumanFixEndPointsSkeletonPose(const Human* human, const skeleton::SkeletonPose* target, HumanPose* pose,
                                       skeleton::SkeletonPose* global, skeleton::SkeletonPose* local, skeleton::SkeletonPose* spare,
                                       int32_t bone);
    void HumanAlignSkeletonPose(const Human* human, const skeleton::SkeletonPose* target, HumanPose* pose, skeleton::SkeletonPose* global,
                                skeleton::SkeletonPose* local, int32_t bone, int32_t topBone);
}
}
