#pragma once
// The avatar: the transform hierarchy an animator drives and, for a
// humanoid, how the human body maps onto it (AvatarConstant, shared and
// never changed by evaluation), and the four records every animated
// instance adds: what the caller sets before a frame (AvatarInput), what is
// carried from frame to frame (AvatarMemory), one frame's scratch
// (AvatarWorkspace) and what the evaluation produces (AvatarOutput).
//
// Ownership: CreateAvatarConstant points the constant at the skeletons,
// poses and human it is given without copying them (their owner keeps them
// alive, or a blob copy carries them); it allocates only the index maps,
// which DestroyAvatarConstant frees with the record. The instance records
// use plain pointers and own what they point at. Every Create* returns null
// (nothing kept) when memory or an offset's reach fails; every Destroy*
// accepts null. Nothing here keeps state of its own or locks.
#include <cstddef>
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/anivora/ValueArray.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/human/Human.h"
#include "Runtime/anivora/math/MathTransfer.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace anivora
{
namespace animation
{
    struct alignas(8) AvatarConstant
    {
        DECLARE_SERIALIZE(AvatarConstant)
        OffsetPtr<skeleton::Skeleton> m_AvatarSkeleton;  // node 0 is the avatar root
        OffsetPtr<skeleton::SkeletonPose> m_AvatarSkeletonPose;
        OffsetPtr<skeleton::SkeletonPose> m_DefaultPose;
        uint32_t m_SkeletonNameIDCount = 0;
        OffsetPtr<uint32_t> m_SkeletonNameIDArray;
        OffsetPtr<human::Human> m_Human;  // null for a generic avatar
        uint32_t m_HumanSkeletonIndexCount = 0;
        OffsetPtr<int32_t> m_HumanSkeletonIndexArray;  // human node -> avatar node
        uint32_t m_HumanSkeletonReverseIndexCount = 0;
        OffsetPtr<int32_t> m_HumanSkeletonReverseIndexArray;  // avatar node -> human node or -1
        int32_t m_RootMotionBoneIndex = -1;
        math::trsX m_RootMotionBoneX;
        OffsetPtr<skeleton::Skeleton> m_RootMotionSkeleton;
        OffsetPtr<skeleton::SkeletonPose> m_RootMotionSkeletonPose;
        uint32_t m_RootMotionSkeletonIndexCount = 0;
        OffsetPtr<int32_t> m_RootMotionSkeletonIndexArray;

        AvatarConstant() : m_RootMotionBoneX(math::trsIdentity()) {}
        // Set and with a human skeleton of at least one node.
        bool isHuman() const;
        // The old names of the stored form's two skeleton fields.
        static void InitializeClass();
    };

    struct AvatarInput
    {
        float m_DeltaTime = 0.0F;
        int32_t m_TargetIndex = -1;  // 0 .. 5, -1 none
        float m_TargetTime = 1.0F;
        float m_FeetPivotActive = 1.0F;
        bool m_StabilizeFeet = false;
        bool m_LayersAffectMassCenter = false;
        bool m_LinearVelocityBlending = false;
        bool m_IKOnFeet = false;  // written before every use
    };

    struct AvatarMemory
    {
        DECLARE_SERIALIZE(AvatarMemory)
        math::trsX m_AvatarX;
        math::trsX m_LeftFootX;
        math::trsX m_RightFootX;
        math::float3_storage m_Pivot;
        float m_PivotWeight = 0.5F;  // 0 the left foot, 1 the right
        bool m_FirstEval = true;
        bool m_SkeletonPoseOutputReady = false;
        AvatarMemory()
            : m_AvatarX(math::trsIdentity()), m_LeftFootX(math::trsIdentity()), m_RightFootX(math::trsIdentity()), m_Pivot(math::float4(0.0F))
        {
        }
    };

    struct AvatarWorkspace
    {
        skeleton::SkeletonPose* m_BodyPose = nullptr;  // on the human's skeleton
        skeleton::SkeletonPose* m_BodyPoseGlobal = nullptr;
        skeleton::SkeletonPose* m_BodyPoseScratch = nullptr;
        human::LimbLayout m_Limbs;  // the human's, made with the workspace
        math::trsX m_NextAvatarX;
        bool m_ComputeHints = false;
        bool m_RunIK = false;
        bool m_WritePending = false;
        AvatarWorkspace() : m_NextAvatarX(math::trsIdentity()) {}
    };

    struct AvatarOutput
    {
        ValueArray* m_Values = nullptr;
        ValueArrayMask* m_ValuesMask = nullptr;
        skeleton::SkeletonPose* m_SkeletonPose = nullptr;
        skeleton::SkeletonPoseT<math::affineX>* m_SkeletonPoseGlobal = nullptr;
        MotionOutput* m_MotionOutput = nullptr;
        human::HumanPose* m_HumanPoseBase = nullptr;
        human::HumanPose* m_HumanPose = nullptr;
    };

    // The 32-bit target's layouts (the blob and the stored forms follow them).
    static_assert(sizeof(AvatarConstant) == 112 && alignof(AvatarConstant) == 8, "AvatarConstant layout");
    static_assert(sizeof(AvatarInput) == 20 && alignof(AvatarInput) == 4, "AvatarInput layout");
    static_assert(sizeof(AvatarMemory) == 168 && alignof(AvatarMemory) == 8, "AvatarMemory layout");
    static_assert(offsetof(AvatarConstant, m_RootMotionBoneIndex) == 40 && offsetof(AvatarConstant, m_RootMotionBoneX) == 48 &&
                      offsetof(AvatarConstant, m_RootMotionSkeletonIndexArray) == 108,
                  "AvatarConstant offsets");
    static_assert(offsetof(AvatarMemory, m_Pivot) == 144 && offsetof(AvatarMemory, m_PivotWeight) == 160 &&
                      offsetof(AvatarMemory, m_FirstEval) == 164 && offsetof(AvatarMemory, m_SkeletonPoseOutputReady) == 165,
                  "AvatarMemory offsets");

    // Name identifiers and the root-motion pose are left to the caller.
    AvatarConstant* CreateAvatarConstant(skeleton::Skeleton* skeleton, skeleton::SkeletonPose* skeletonPose,
                                         skeleton::SkeletonPose* defaultPose, human::Human* human, skeleton::Skeleton* rootMotionSkeleton,
                                         int rootMotionBoneIndex, const math::trsX& rootMotionBoneX, memory::Allocator& allocator);
    // The three index maps and the record, nothing it points at besides.
    void DestroyAvatarConstant(AvatarConstant* constant, memory::Allocator& allocator);
    void ClearAvatarConstant(AvatarConstant* constant, memory::Allocator& allocator);
    // The constant with every record it reaches (skeletons, poses, the human
    // with its own skeleton, pose and hands), for constants that share none
    // of them: read from a stored form.
    void DestroyAvatarConstantAndRecords(AvatarConstant* constant, memory::Allocator& allocator);

    AvatarInput* CreateAvatarInput(const AvatarConstant* constant, memory::Allocator& allocator);
    void DestroyAvatarInput(AvatarInput* input, memory::Allocator& allocator);
    AvatarMemory* CreateAvatarMemory(const AvatarConstant* constant, memory::Allocator& allocator);
    void DestroyAvatarMemory(AvatarMemory* memory, memory::Allocator& allocator);
    AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant* constant, memory::Allocator& allocator);
    void DestroyAvatarWorkspace(AvatarWorkspace* workspace, memory::Allocator& allocator);
    // hasTransformHierarchy false: a trsX and an affine pose of the avatar
    // skeleton; true: the trsX pose alone, for a human only. The human poses
    // for a human. The last flag is accepted and not used.
    AvatarOutput* CreateAvatarOutput(const AvatarConstant* constant, bool hasTransformHierarchy, bool unused, memory::Allocator& allocator);
    void DestroyAvatarOutput(AvatarOutput* output, memory::Allocator& allocator);
    // The motion output (when withMotion), values and mask for the layout;
    // false when one could not be made (what was made stays, for the
    // deallocation below).
    bool AllocateAvatarOuputForBindings(AvatarOutput* output, bool withMotion, const ValueArrayConstant* layout, memory::Allocator& allocator);
    void DeallocateAvatarOuputForBindings(AvatarOutput* output, memory::Allocator& allocator);

    // What a constant stored by an older version lacks: version 1 a generic
    // root-motion skeleton (a copy of the avatar skeleton and pose with an
    // identity map), version 2 the human's reverse map. Nothing without an
    // allocator.
    void UpgradeAvatarConstant(AvatarConstant& constant, bool fromVersion1, bool fromVersion2, memory::Allocator* allocator);

    // After a read or a build: the human index map holds -1 or nodes of the
    // avatar skeleton, the reverse map -1 or human nodes, the root-motion map
    // -1 or avatar nodes. False with one error naming owner otherwise.
    // Also checks the skeletons, poses and the human it holds (a generic
    // constant's default human with no nodes is not looked at).
    bool ValidateAvatarConstant(const AvatarConstant& constant, const char* owner);
    // After a constant was read from outside data on allocator (its refusals
    // cleared before the read): no record was refused its link and the
    // constant validates. False (logged): the caller treats the constant as
    // absent and frees it with DestroyAvatarConstantAndRecords.
    bool AcceptReadAvatarConstant(const AvatarConstant& constant, const memory::Allocator& allocator, const char* owner);

    template<class TransferFunction>
    void AvatarConstant::Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        TransferOffsetPtrRecord(m_AvatarSkeleton, "m_AvatarSkeleton", transfer, 4);
        TransferOffsetPtrRecord(m_AvatarSkeletonPose, "m_AvatarSkeletonPose", transfer, 4);
        TransferOffsetPtrRecord(m_DefaultPose, "m_DefaultPose", transfer, 4);
        TransferOffsetPtr(m_SkeletonNameIDArray, m_SkeletonNameIDCount, "m_SkeletonNameIDArray", transfer);
        TransferOffsetPtrRecord(m_Human, "m_Human", transfer, 8);
        TransferOffsetPtr(m_HumanSkeletonIndexArray, m_HumanSkeletonIndexCount, "m_HumanSkeletonIndexArray", transfer);
        TransferOffsetPtr(m_HumanSkeletonReverseIndexArray, m_HumanSkeletonReverseIndexCount, "m_HumanSkeletonReverseIndexArray", transfer);
        transfer.Transfer(m_RootMotionBoneIndex, "m_RootMotionBoneIndex");
        transfer.Transfer(m_RootMotionBoneX, "m_RootMotionBoneX");
        TransferOffsetPtrRecord(m_RootMotionSkeleton, "m_RootMotionSkeleton", transfer, 4);
        TransferOffsetPtrRecord(m_RootMotionSkeletonPose, "m_RootMotionSkeletonPose", transfer, 4);
        TransferOffsetPtr(m_RootMotionSkeletonIndexArray, m_RootMotionSkeletonIndexCount, "m_RootMotionSkeletonIndexArray", transfer);
        transfer.Align();
        if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(2))
            UpgradeAvatarConstant(*this, transfer.IsVersionSmallerOrEqual(1), true, transfer.GetAllocator());
    }

    template<class TransferFunction>
    void AvatarMemory::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_AvatarX, "m_AvatarX");
        transfer.Transfer(m_LeftFootX, "m_LeftFootX");
        transfer.Transfer(m_RightFootX, "m_RightFootX");
        transfer.Transfer(m_Pivot, "m_Pivot");
        transfer.Transfer(m_PivotWeight, "m_PivotWeight");
        // Stored as bytes ("UInt8"), read back as flags.
        uint8_t firstEval = m_FirstEval ? 1 : 0;
        uint8_t outputReady = m_SkeletonPoseOutputReady ? 1 : 0;
        transfer.Transfer(firstEval, "m_FirstEval");
        transfer.Transfer(outputReady, "m_SkeletonPoseOutputReady");
        transfer.Align();
        if (transfer.IsReading())
        {
            m_FirstEval = firstEval != 0;
            m_SkeletonPoseOutputReady = outputReady != 0;
        }
    }
}
}

template<>
struct SerializeTraits<anivora::animation::AvatarConstant> : SerializeTraits<anivora::animation::AvatarConstant, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 100 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::animation::AvatarMemory> : SerializeTraits<anivora::animation::AvatarMemory, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 160 };
    static bool MightContainPPtr() { return false; }
};
