/*
 * Maps the bones of a humanoid hand to skeleton nodes and converts between finger muscle values
 * and a skeleton pose. Bones are numbered finger by finger, finger * kPhalangeCount + phalange,
 * and muscles likewise, finger * kFingerDoFCount + degree of freedom; the tables and loops here
 * rely on that layout. Axes are set up or copied first, then a HandPose is solved and written to
 * the local pose, or read back from it. A negative node marks an unmapped bone, which the loops
 * skip, but upper bounds are mostly left to ValidateHand, so run it before handing over an
 * untrusted hand.
 */
#include "Runtime/anivora/hand/Hand.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/math/SetupAxesRow.h"
#include "Runtime/anivora/skeleton/SkeletonAxes.h"

namespace anivora
{
namespace hand
{
namespace
{

    // Per hand bone: pre-rotation, main axis, limits (degrees), signs, no forced axis.
    const math::SetupAxesRow kAxesRows[kBoneCount] = {
        {{0, 0.125F, 0.125F, 1}, {0, 1, 0}, {0, -25, -20}, {0, 25, 20}, {-1, -1, 1}, 0},
        {{0, -0.2F, 0, 1}, {0, 1, 0}, {0, 0, -40}, {0, 0, 35}, {-1, 1, 1}, 0},
        {{0, -0.2F, 0, 1}, {0, 1, 0}, {0, 0, -40}, {0, 0, 35}, {-1, 1, 1}, 0},
        {{0, 0.08F, 0.3F, 1}, {0, 0, 1}, {0, -20, -50}, {0, 20, 50}, {-1, -1, -1}, 0},
        {{0, 0, 0.33F, 1}, {0, 0, 1}, {0, 0, -45}, {0, 0, 45}, {-1, 1, -1}, 0},
        {{0, 0, 0.33F, 1}, {0, 0, 1}, {0, 0, -45}, {0, 0, 45}, {-1, 1, -1}, 0},
        {{0, 0.04F, 0.3F, 1}, {0, 0, 1}, {0, -7.5F, -50}, {0, 7.5F, 50}, {-1, -1, -1}, 0},
        {{0, 0, 0.33F, 1}, {0, 0, 1}, {0, 0, -45}, {0, 0, 45}, {-1, 1, -1}, 0},
        {{0, 0, 0.33F, 1}, {0, 0, 1}, {0, 0, -45}, {0, 0, 45}, {-1, 1, -1}, 0},
        {{0, -0.04F, 0.3F, 1}, {0, 0, 1}, {0, -7.5F, -50}, {0, 7.5F, 50}, {-1, 1, -1}, 0},
        {{0, 0, 0.33F, 1}, {0, 0, 1}, {0, 0, -45}, {0, 0, 45}, {-1, 1, -1}, 0},
        {{0, 0, 0.33F, 1}, {0, 0, 1}, {0, 0, -45}, {0, 0, 45}, {-1, 1, -1}, 0},
        {{0, -0.08F, 0.3F, 1}, {0, 0, 1}, {0, -20, -50}, {0, 20, 50}, {-1, 1, -1}, 0},
        {{0, 0, 0.33F, 1}, {0, 0, 1}, {0, 0, -45}, {0, 0, 45}, {-1, 1, -1}, 0},
        {{0, 0, 0.33F, 1}, {0, 0, 1}, {0, 0, -45}, {0, 0, 45}, {-1, 1, -1}, 0},
    };

    // The compact rows expanded once into the form that skeleton::SetupAxes takes, in the same
    // bone order as kAxesRows.
    struct AxesTable
    {
        math::SetupAxesInfo rows[kBoneCount];
        AxesTable()
        {
            for (int i = 0; i < kBoneCount; i++)
                rows[i] = math::MakeSetupAxesInfo(kAxesRows[i], -1.0F);
        }
    };

    // Per phalange the finger degree of freedom on x, y, z (-1 none).
    const int32_t kPhalangeDoF[kPhalangeCount][3] = {
        {-1, kProximalInOut, kProximalDownUp},
        {-1, -1, kIntermediateCloseOpen},
        {-1, -1, kDistalCloseOpen},
    };
    // The phalange that carries each degree of freedom, the reverse of kPhalangeDoF. Change the
    // two together, or MuscleFromBone and BoneFromMuscle no longer undo each other.
    const int32_t kDoFPhalange[kFingerDoFCount] = {kProximal, kProximal, kIntermediate, kDistal};

}

    // The index is not checked and must be below kFingerCount. The order of the names fixes the
    // finger numbering: the thumb is finger 0 and so owns bones 0 to 2.
    const char* FingerName(uint32_t finger)
    {
        static const char* const kNames[kFingerCount] = {"Thumb", "Index", "Middle", "Ring", "Little"};
        return kNames[finger];
    }

    const char* PhalangeName(uint32_t phalange)
    {
        static const char* const kNames[kPhalangeCount] = {"Proximal", "Intermediate", "Distal"};
        return kNames[phalange];
    }

    const char* FingerDoFName(uint32_t dof)
    {
        static const char* const kNames[kFingerDoFCount] = {"1 Stretched", "Spread", "2 Stretched", "3 Stretched"};
        return kNames[dof];
    }

    const math::SetupAxesInfo& GetAxeInfo(uint32_t handBone)
    {
        // Built on the first call and kept until the program ends, so the returned reference stays
        // valid; the language makes this first construction thread-safe.
        static const AxesTable table;
        return table.rows[handBone];
    }

    // Gives -1 when the bone does not move on that axis. For bone 7, 7 / 3 is finger 2 and 7 % 3
    // is the intermediate phalange; on axis 2 the result is 2 * 4 + kIntermediateCloseOpen. The
    // axis must be 0 to 2 and the bone not negative.
    int32_t MuscleFromBone(int32_t handBone, int32_t axis)
    {
        const int32_t dof = kPhalangeDoF[handBone % kPhalangeCount][axis];
        return dof < 0 ? -1 : (handBone / kPhalangeCount) * kFingerDoFCount + dof;
    }

    int32_t BoneFromMuscle(int32_t fingerValue)
    {
        // Muscle 10, for example, is finger 10 / 4 = 2 with degree of freedom 10 % 4 = 2, an
        // intermediate phalange, which gives bone 2 * 3 + 1 = 7.
        return (fingerValue / kFingerDoFCount) * kPhalangeCount + kDoFPhalange[fingerValue % kFingerDoFCount];
    }

    Hand* CreateHand(memory::Allocator& allocator)
    {
        return allocator.Construct<Hand>(4);
    }

    // Takes the allocator that created the hand. No destructor runs here, so Hand must not come to
    // own anything that needs one.
    void DestroyHand(Hand* hand, memory::Allocator& allocator)
    {
        if (hand != nullptr)
            allocator.Deallocate(static_cast<void*>(hand));
    }

    void HandSetupAxes(const Hand* hand, const skeleton::SkeletonPose* globalPose, skeleton::Skeleton* skeleton, bool left)
    {
        for (int32_t f = 0; f < kFingerCount; f++)
        {
            const int32_t* nodes = hand->m_HandBoneIndex + f * kPhalangeCount;
            const int32_t proximal = nodes[kProximal], intermediate = nodes[kIntermediate], distal = nodes[kDistal];
            for (int32_t p = 0; p < kPhalangeCount; p++)
            {
                const int32_t node = nodes[p];
                if (node < 0)
                    continue;
                // Each bone is aimed at a mapped neighbour: the next one toward the tip where
                // possible, otherwise the previous one.
                int32_t axisNode = -1;
                float length = 1.0F;
                if (p == kProximal)
                    axisNode = intermediate;
                else if (p == kIntermediate)
                {
                    if (distal >= 0)
                        axisNode = distal;
                    else if (proximal >= 0)
                    {
                        axisNode = proximal;
                        // The neighbour now lies behind the bone instead of ahead of it, hence the
                        // negative factor.
                        length = -0.75F;
                    }
                }
                else if (intermediate >= 0)
                {
                    axisNode = intermediate;
                    length = -0.75F;
                }
                // Reached when no usable neighbour is mapped, such as a proximal bone without an
                // intermediate one. A distal bone without an intermediate also ends here, as the
                // proximal is not tried for it.
                if (axisNode < 0)
                {
                    axisNode = -1;
                    length = 1.0F;
                }
                skeleton::SetupAxes(skeleton, globalPose, GetAxeInfo(uint32_t(f * kPhalangeCount + p)), node, axisNode, left, length);
            }
        }
    }

    // Pairs bones by hand slot, since the same bone may have different node numbers in the two
    // skeletons. Bones lacking a node or a valid axes record on either side leave the destination
    // as it was.
    void HandCopyAxes(const Hand* srcHand, const skeleton::Skeleton* srcSkeleton, const Hand* dstHand, skeleton::Skeleton* dstSkeleton)
    {
        for (int32_t b = 0; b < kBoneCount; b++)
        {
            const int32_t srcNode = srcHand->m_HandBoneIndex[b], dstNode = dstHand->m_HandBoneIndex[b];
            if (srcNode < 0 || dstNode < 0)
                continue;
            const int32_t srcAxes = srcSkeleton->m_Node[srcNode].m_AxesId, dstAxes = dstSkeleton->m_Node[dstNode].m_AxesId;
            if (srcAxes < 0 || dstAxes < 0 || uint32_t(srcAxes) >= srcSkeleton->m_AxesCount || uint32_t(dstAxes) >= dstSkeleton->m_AxesCount)
                continue;
            dstSkeleton->m_AxesArray[dstAxes] = srcSkeleton->m_AxesArray[srcAxes];
        }
    }

    // Copies the finger values alone; the override, close-open and in-out values of dst keep what
    // they held.
    void HandPoseCopy(const HandPose* src, HandPose* dst)
    {
        for (int32_t i = 0; i < kDoFCount; i++)
            dst->m_DoFArray[i] = src->m_DoFArray[i];
    }

    // Blends the hand-wide values into each finger: the shared value is added in full, and the
    // finger's own is scaled by 1 - m_Override. With override 0.25, close-open 0.5 and a finger
    // value of 0.4 the result is 0.5 + 0.75 * 0.4 = 0.8. At override 1 only the shared values
    // remain. Nothing is clamped, so sums may pass 1.
    void HandPoseSolve(const HandPose* src, HandPose* dst)
    {
        const float o = 1.0F - src->m_Override, c = src->m_CloseOpen, s = src->m_InOut;
        for (int32_t f = 0; f < kFingerCount; f++)
        {
            const float* in = src->m_DoFArray + f * kFingerDoFCount;
            float* out = dst->m_DoFArray + f * kFingerDoFCount;
            // All four are read before any is written, so src and dst may be the same pose.
            // Solving in place twice would add the shared values twice.
            const float v0 = in[0], v1 = in[1], v2 = in[2], v3 = in[3];
            out[kProximalDownUp] = c + o * v0;
            out[kProximalInOut] = s + o * v1;
            out[kIntermediateCloseOpen] = c + o * v2;
            out[kDistalCloseOpen] = c + o * v3;
        }
    }

    void Hand2SkeletonPose(const Hand* hand, const skeleton::Skeleton* skeleton, const HandPose* pose, skeleton::SkeletonPose* localPose)
    {
        for (int32_t b = 0; b < kBoneCount; b++)
        {
            const int32_t node = hand->m_HandBoneIndex[b];
            // The lambda turns an axis of this bone into its index in m_DoFArray, or -1 for an
            // axis without a muscle.
            if (node >= 0)
                skeleton::SkeletonSetDoFValues(skeleton, localPose, node, pose->m_DoFArray, [b](int32_t k) { return MuscleFromBone(b, k); });
        }
    }

    // The reverse of Hand2SkeletonPose, using the same axis mapping. Values of unmapped bones are
    // not written, so the caller should fill the pose beforehand.
    void Skeleton2HandPose(const Hand* hand, const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* localPose, HandPose* pose,
                           float offset)
    {
        for (int32_t b = 0; b < kBoneCount; b++)
        {
            const int32_t node = hand->m_HandBoneIndex[b];
            if (node < 0)
                continue;
            skeleton::SkeletonGetDoFValues(skeleton, localPose, node, pose->m_DoFArray, [b](int32_t k) { return MuscleFromBone(b, k); }, offset);
        }
    }

    // Writes kFingerCount sums to lengths. Unmapped phalanges add nothing, so a finger with no
    // mapped bones gets 0.
    void FingerLengths(const Hand* hand, const skeleton::Skeleton* skeleton, float* lengths)
    {
        for (int32_t f = 0; f < kFingerCount; f++)
        {
            float sum = 0.0F;
            for (int32_t p = 0; p < kPhalangeCount; p++)
            {
                const int32_t node = hand->m_HandBoneIndex[f * kPhalangeCount + p];
                // Indexed by node, as the bone end points are; a skeleton
                // with fewer axes records than nodes has none to give here.
                if (node >= 0 && uint32_t(node) < skeleton->m_AxesCount)
                    sum += skeleton->m_AxesArray[node].m_Length;
            }
            lengths[f] = sum;
        }
    }

    bool ValidateHand(const Hand& hand, const skeleton::Skeleton& skeleton, const char* owner)
    {
        for (int32_t b = 0; b < kBoneCount; b++)
        {
            const int32_t node = hand.m_HandBoneIndex[b];
            // With 60 nodes, -1 (unmapped) and 0 to 59 pass, while -2 and 60 fail. The first bad
            // bone is logged and ends the check.
            if (node < -1 || node >= skeleton.m_Count)
            {
                ErrorStringMsg("The hand of '%s' is damaged: bone %d names node %d of %d", owner, b, node, skeleton.m_Count);
                return false;
            }
        }
        return true;
    }
}
}
