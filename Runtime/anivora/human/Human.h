#pragma once
// The humanoid body every humanoid character is mapped onto: 24 bones
// ("Hips" .. "Jaw"), 52 body muscles (one rotational degree of freedom
// each, on one axis of one bone's axes frame), 7 translation degrees of
// freedom (a bone's translation relative to its human parent), 4 IK goals
// (left foot, right foot, left hand, right hand) and two hands.
//
// Human binds a character skeleton to that body. It is built once while an
// avatar is built (CreateHuman, then the builder maps the bones, then
// HumanAdjustMass, HumanSetupAxes and the hands' set-up) and only read
// afterwards. HumanPose is a pose in muscle space.
//
// Lookups: BoneName, MuscleName and GetAxeInfo take trusted indices; the
// mapping lookups return -1 out of range. Create/Destroy allocate and give
// back on the allocator passed (null accepted by Destroy). Nothing else
// allocates, keeps state or locks.
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/BlobTransferTraits.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/anivora/FixedArrayTransfer.h"
#include "Runtime/anivora/hand/Hand.h"
#include "Runtime/anivora/math/MathTransfer.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace anivora
{
namespace human
{
    enum Bones
    {
        kHips = 0, kLeftUpperLeg, kRightUpperLeg, kLeftLowerLeg, kRightLowerLeg, kLeftFoot, kRightFoot, kSpine, kChest, kNeck, kHead,
        kLeftShoulder, kRightShoulder, kLeftUpperArm, kRightUpperArm, kLeftLowerArm, kRightLowerArm, kLeftHand, kRightHand, kLeftToes,
        kRightToes, kLeftEye, kRightEye, kJaw, kLastBone
    };
    enum { kMuscleCount = 52, kTDoFCount = 7, kGoalCount = 4 };
    enum Goal { kLeftFootGoal = 0, kRightFootGoal, kLeftHandGoal, kRightHandGoal };
    // Where the muscle groups start in a pose's muscle array.
    enum
    {
        kBodyMuscles = 0, kHeadMuscles = 6, kLeftLegMuscles = 18, kRightLegMuscles = 26, kLeftArmMuscles = 34, kRightArmMuscles = 43,
        kLegMuscleCount = 8, kArmMuscleCount = 9
    };

    struct Handle
    {
        DECLARE_SERIALIZE(Handle)
        math::trsX m_X;
        uint32_t m_ParentHumanIndex;
        uint32_t m_ID;
        Handle() : m_X(math::trsIdentity()), m_ParentHumanIndex(0xFFFFFFFFU), m_ID(0xFFFFFFFFU) {}
    };

    struct Human
    {
        DECLARE_SERIALIZE(Human)
        math::trsX m_RootX;
        OffsetPtr<skeleton::Skeleton> m_Skeleton;
        OffsetPtr<skeleton::SkeletonPose> m_SkeletonPose;
        OffsetPtr<hand::Hand> m_LeftHand;
        OffsetPtr<hand::Hand> m_RightHand;
        uint32_t m_HandlesCount;
        OffsetPtr<Handle> m_Handles;
        uint32_t m_ColliderCount;
        OffsetPtr<math::Collider> m_ColliderArray;
        int32_t m_HumanBoneIndex[kLastBone];
        float m_HumanBoneMass[kLastBone];
        int32_t m_ColliderIndex[kLastBone];
        float m_Scale;
        float m_ArmTwist;
        float m_ForeArmTwist;
        float m_UpperLegTwist;
        float m_LegTwist;
        float m_ArmStretch;
        float m_LegStretch;
        float m_FeetSpacing;
        bool m_HasLeftHand;
        bool m_HasRightHand;
        bool m_HasTDoF;
        Human();
    };

    struct HumanGoal
    {
        DECLARE_SERIALIZE(HumanGoal)
        math::trsX m_X;
        float m_WeightT;
        float m_WeightR;
        math::float3_storage m_HintT;
        float m_HintWeightT;
        HumanGoal() : m_X(math::trsIdentity()), m_WeightT(0.0F), m_WeightR(0.0F), m_HintT(math::float4(0.0F)), m_HintWeightT(0.0F) {}
    };

    struct HumanPose
    {
        DECLARE_SERIALIZE(HumanPose)
        math::trsX m_RootX;
        math::float3_storage m_LookAtPosition;
        math::float4_storage m_LookAtWeight;  // clamp, body, head, eyes
        HumanGoal m_GoalArray[kGoalCount];
        hand::HandPose m_LeftHandPose;
        hand::HandPose m_RightHandPose;
        float m_DoFArray[kMuscleCount];
        math::float3_storage m_TDoFArray[kTDoFCount];
        HumanPose();
    };

    // The 32-bit target's layouts; handle arrays are strided by sizeof.
    static_assert(sizeof(Handle) == 56 && alignof(Handle) == 8, "Handle layout");
    static_assert(sizeof(Human) == 408 && alignof(Human) == 8, "Human layout");
    static_assert(sizeof(HumanGoal) == 80 && alignof(HumanGoal) == 8, "HumanGoal layout");

    bool RequiredBone(uint32_t bone);
    const char* BoneName(uint32_t bone);
    const char* MuscleName(uint32_t muscle);
    // The bone's default mass before normalisation (they sum to 82.5).
    float DefaultBoneMass(uint32_t bone);
    int32_t MuscleFromBone(int32_t bone, int32_t axis);
    int32_t BoneFromMuscle(int32_t muscle);
    int32_t BoneFromTDoF(int32_t tdof);
    int32_t BoneParentFromTDoF(int32_t tdof);
    // The goal's own bone and its limb chain (top, middle, end).
    int32_t GoalBone(int32_t goal);
    int32_t GoalChainBone(int32_t goal, int32_t link);
    const math::SetupAxesInfo& GetAxeInfo(uint32_t bone);

    // Whether the limb passes (the twist solve, the full-body solve) may
    // work the limbs' steps side by side, and which goal limbs the human
    // has. It depends only on the human's skeleton and bone map, so an
    // avatar keeps one in its workspace; a pass given none, or one made for
    // another human, works it out itself. A human changed after is given a
    // new one.
    struct LimbLayout
    {
        const Human* human = nullptr;
        bool twistLimbsApart = false;
        bool goalLimbsApart = false;
        int32_t goalLimbCount = 0;
        int32_t goalLimbs[kGoalCount] = {};
    };
    LimbLayout MakeLimbLayout(const Human* human);

    Human* CreateHuman(skeleton::Skeleton* skeleton, skeleton::SkeletonPose* skeletonPose, uint32_t handleCount, uint32_t colliderCount,
                       memory::Allocator& allocator);
    void DestroyHuman(Human* human, memory::Allocator& allocator);
    void HumanAdjustMass(Human* human);
    // globalPose: the skeleton's reference pose in global space.
    void HumanSetupAxes(Human* human, const skeleton::SkeletonPose* globalPose);
    void HumanCopyAxes(const Human* src, Human* dst);

    math::Axes GetAxes(const Human* human, int32_t bone);
    // node is a skeleton node (not a human bone) that has an axes record.
    math::_float4 AddAxis(const Human* human, int32_t node, const math::_float4& q);
    math::_float4 RemoveAxis(const Human* human, int32_t node, const math::_float4& q);
    void GetMuscleRange(const Human* human, int32_t muscle, float& min, float& max);
    math::trsX NormalizedHandleX(const Human* human, int32_t handle);

    // After a read, against the skeleton it is bound to: every required bone
    // is mapped, every mapped bone and
    // hand bone lies inside the skeleton, collider indices inside the collider
    // array, handle parents are human bones; the pose holds one transform per
    // node. False with one error naming owner otherwise.
    bool ValidateHuman(const Human& human, const char* owner);
    // A stored pose within the bounds of stored records (skeleton::
    // TransformBounded for its transforms, every other value finite and
    // within the reach limit); vectors' unused fourth lanes are not read.
    bool HumanPoseBounded(const HumanPose& pose);

    template<class TransferFunction>
    void Handle::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_ParentHumanIndex, "m_ParentHumanIndex");
        transfer.Transfer(m_ID, "m_ID");
    }

    template<class TransferFunction>
    void Human::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_RootX, "m_RootX");
        TransferOffsetPtrRecord(m_Skeleton, "m_Skeleton", transfer, 4);
        TransferOffsetPtrRecord(m_SkeletonPose, "m_SkeletonPose", transfer, 4);
        TransferOffsetPtrRecord(m_LeftHand, "m_LeftHand", transfer, 4);
        TransferOffsetPtrRecord(m_RightHand, "m_RightHand", transfer, 4);
        TransferOffsetPtr(m_Handles, m_HandlesCount, "m_Handles", transfer);
        TransferOffsetPtr(m_ColliderArray, m_ColliderCount, "m_ColliderArray", transfer);
        TransferFixedArray(m_HumanBoneIndex, "m_HumanBoneIndex", transfer);
        TransferFixedArray(m_HumanBoneMass, "m_HumanBoneMass", transfer);
        TransferFixedArray(m_ColliderIndex, "m_ColliderIndex", transfer);
        transfer.Transfer(m_Scale, "m_Scale");
        transfer.Transfer(m_ArmTwist, "m_ArmTwist");
        transfer.Transfer(m_ForeArmTwist, "m_ForeArmTwist");
        transfer.Transfer(m_UpperLegTwist, "m_UpperLegTwist");
        transfer.Transfer(m_LegTwist, "m_LegTwist");
        transfer.Transfer(m_ArmStretch, "m_ArmStretch");
        transfer.Transfer(m_LegStretch, "m_LegStretch");
        transfer.Transfer(m_FeetSpacing, "m_FeetSpacing");
        transfer.Transfer(m_HasLeftHand, "m_HasLeftHand");
        transfer.Transfer(m_HasRightHand, "m_HasRightHand");
        transfer.Transfer(m_HasTDoF, "m_HasTDoF");
        transfer.Align();
    }

    template<class TransferFunction>
    void HumanGoal::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_WeightT, "m_WeightT");
        transfer.Transfer(m_WeightR, "m_WeightR");
        transfer.Transfer(m_HintT, "m_HintT");
        transfer.Transfer(m_HintWeightT, "m_HintWeightT");
    }

    template<class TransferFunction>
    void HumanPose::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_RootX, "m_RootX");
        transfer.Transfer(m_LookAtPosition, "m_LookAtPosition");
        transfer.Transfer(m_LookAtWeight, "m_LookAtWeight");
        TransferFixedArray(m_GoalArray, "m_GoalArray", transfer);
        transfer.Transfer(m_LeftHandPose, "m_LeftHandPose");
        transfer.Transfer(m_RightHandPose, "m_RightHandPose");
        TransferFixedArray(m_DoFArray, "m_DoFArray", transfer);
        TransferFixedArray(m_TDoFArray, "m_TDoFArray", transfer);
    }
}
}

template<>
struct SerializeTraits<anivora::human::Handle> : SerializeTraits<anivora::human::Handle, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 48 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct BlobCopiesMemoryImage<anivora::human::Handle> : std::true_type {};
template<>
struct SerializeTraits<anivora::human::Human> : SerializeTraits<anivora::human::Human, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 40 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::human::HumanGoal> : SerializeTraits<anivora::human::HumanGoal, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 64 };
    static bool MightContainPPtr() { return false; }
};
template<>
struct SerializeTraits<anivora::human::HumanPose> : SerializeTraits<anivora::human::HumanPose, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 80 };
    static bool MightContainPPtr() { return false; }
};
