#pragma once
// The hand of the humanoid: five fingers of three phalanges (hand bone
// finger * 3 + phalange) mapped onto a skeleton, and twenty finger values
// per hand (finger * 4 + degree of freedom: "1 Stretched", "Spread",
// "2 Stretched", "3 Stretched"). The proximal phalange carries the spread
// on its y axis and the first stretch on z; the intermediate and distal
// ones carry the second and third stretch on z.
//
// Table lookups take trusted indices. CreateHand allocates on the given
// allocator, DestroyHand gives back there (null accepted). Nothing else
// allocates, keeps state or locks.
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/BlobTransferTraits.h"
#include "Runtime/anivora/FixedArrayTransfer.h"
#include "Runtime/anivora/math/MathTransfer.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace anivora
{
namespace hand
{
    enum { kFingerCount = 5, kPhalangeCount = 3, kFingerDoFCount = 4 };
    enum { kBoneCount = kFingerCount * kPhalangeCount, kDoFCount = kFingerCount * kFingerDoFCount };
    enum Phalange { kProximal = 0, kIntermediate = 1, kDistal = 2 };
    enum FingerDoF { kProximalDownUp = 0, kProximalInOut = 1, kIntermediateCloseOpen = 2, kDistalCloseOpen = 3 };

    struct Hand
    {
        DECLARE_SERIALIZE(Hand)
        int32_t m_HandBoneIndex[kBoneCount];  // skeleton node per hand bone, -1 unmapped
        Hand()
        {
            for (int32_t& index : m_HandBoneIndex)
                index = -1;
        }
    };

    struct HandPose
    {
        DECLARE_SERIALIZE(HandPose)
        math::trsX m_GrabX;
        float m_DoFArray[kDoFCount];
        float m_Override;
        float m_CloseOpen;
        float m_InOut;
        float m_Grab;
        HandPose() : m_GrabX(math::trsIdentity()), m_DoFArray(), m_Override(0.0F), m_CloseOpen(0.0F), m_InOut(0.0F), m_Grab(0.0F) {}
    };

    static_assert(sizeof(Hand) == 60 && alignof(Hand) == 4, "Hand layout");
    static_assert(sizeof(HandPose) == 144 && alignof(HandPose) == 8, "HandPose layout");

    const char* FingerName(uint32_t finger);
    const char* PhalangeName(uint32_t phalange);
    const char* FingerDoFName(uint32_t dof);
    const math::SetupAxesInfo& GetAxeInfo(uint32_t handBone);

    // The finger value a hand bone drives on axis 0, 1 or 2, or -1.
    int32_t MuscleFromBone(int32_t handBone, int32_t axis);
    // The hand bone a finger value belongs to.
    int32_t BoneFromMuscle(int32_t fingerValue);

    Hand* CreateHand(memory::Allocator& allocator);
    void DestroyHand(Hand* hand, memory::Allocator& allocator);

    // Axes records of the mapped phalanges from the reference global pose.
    void HandSetupAxes(const Hand* hand, const skeleton::SkeletonPose* globalPose, skeleton::Skeleton* skeleton, bool left);
    void HandCopyAxes(const Hand* srcHand, const skeleton::Skeleton* srcSkeleton, const Hand* dstHand, skeleton::Skeleton* dstSkeleton);

    // The twenty finger values only.
    void HandPoseCopy(const HandPose* src, HandPose* dst);
    // Fades the finger values by the override and offsets the stretches by
    // the close-open value and the spreads by the in-out value.
    void HandPoseSolve(const HandPose* src, HandPose* dst);
    void Hand2SkeletonPose(const Hand* hand, const skeleton::Skeleton* skeleton, const HandPose* pose, skeleton::SkeletonPose* localPose);
    void Skeleton2HandPose(const Hand* hand, const skeleton::Skeleton* skeleton, const skeleton::SkeletonPose* localPose, HandPose* pose,
                           float offset);
    // Per finger the summed lengths of its mapped phalanges, read from the
    // axes record at the phalange's node index; a node index past the axes
    // array counts 0.
    void FingerLengths(const Hand* hand, const skeleton::Skeleton* skeleton, float* lengths);

    // After a read: each mapped node lies inside the skeleton. False with one
    // error naming owner otherwise.
    bool ValidateHand(const Hand& hand, const skeleton::Skeleton& skeleton, const char* owner);

    template<class TransferFunction>
    void Hand::Transfer(TransferFunction& transfer)
    {
        TransferFixedArray(m_HandBoneIndex, "m_HandBoneIndex", transfer);
    }

    template<class TransferFunction>
    void HandPose::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_GrabX, "m_GrabX");
        TransferFixedArray(m_DoFArray, "m_DoFArray", transfer);
        transfer.Transfer(m_Override, "m_Override");
        transfer.Transfer(m_CloseOpen, "m_CloseOpen");
        transfer.Transfer(m_InOut, "m_InOut");
        transfer.Transfer(m_Grab, "m_Grab");
    }
}
}

template<>
struct SerializeTraits<anivora::hand::Hand> : SerializeTraits<anivora::hand::Hand, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 4 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct BlobCopiesMemoryImage<anivora::hand::Hand> : std::true_type {};
template<>
struct SerializeTraits<anivora::hand::HandPose> : SerializeTraits<anivora::hand::HandPose, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 60 };
    static bool MightContainPPtr() { return false; }
};
