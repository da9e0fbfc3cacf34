/*
 * Builds, upgrades, checks and frees the constant that avatar instances share, and makes and frees
 * the records an instance works on. A constant is either assembled by CreateAvatarConstant, which
 * derives the index maps between skeletons, or read from storage, where UpgradeAvatarConstant
 * fills in what older versions lack and AcceptReadAvatarConstant decides whether it may be used.
 * Creators of the larger records hand a half-filled record to the matching destroy function on
 * failure and return null. Node counts tie the pieces together: they set both a map's length and
 * the range of its entries.
 */
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/anivora/CoreAllocation.h"

namespace anivora
{
namespace animation
{
    bool AvatarConstant::isHuman() const
    {
        const human::Human* humanRecord = m_Human.Get();
        // The tests run left to right, so the skeleton is looked at only through a record known to
        // exist. A human record whose skeleton has no nodes answers false, which makes the
        // constant generic for the evaluation.
        return humanRecord != nullptr && !humanRecord->m_Skeleton.IsNull() && humanRecord->m_Skeleton->m_Count > 0;
    }

    void AvatarConstant::InitializeClass()
    {
        // The second names must stay equal to the strings AvatarConstant::Transfer uses, or data
        // stored under the first names no longer finds its field.
        RegisterAllowNameConversion("AvatarConstant", "m_Skeleton", "m_AvatarSkeleton");
        RegisterAllowNameConversion("AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose");
    }

    namespace
    {
        // m_Count is signed, and a negative one has to become 0 before the cast: -1 would turn
        // into 4294967295 and then pass as a loop bound or array length.
        uint32_t NodeCount(const skeleton::Skeleton* skeleton) { return skeleton == nullptr || skeleton->m_Count < 0 ? 0 : uint32_t(skeleton->m_Count); }

        // Reads map without a null check, so a caller must know it exists unless count is 0. With
        // a limit of 3 the entries -1, 0 and 2 pass, while -2 and 3 fail.
        bool MapInRangeFor(const int32_t* map, uint32_t count, uint32_t limit)
        {
            for (uint32_t i = 0; i < count; i++)
                if (map[i] < -1 || (map[i] >= 0 && uint32_t(map[i]) >= limit))
                    return false;
            return true;
        }
    }

    // Links the given records first, then derives the maps from them. A constant with a human gets
    // the human map and its reverse; one without gets a root-motion map if it names a root-motion
    // bone. A human constant gets no root-motion map even when a bone is named.
    AvatarConstant* CreateAvatarConstant(skeleton::Skeleton* skeleton, skeleton::SkeletonPose* skeletonPose,
                                         skeleton::SkeletonPose* defaultPose, human::Human* human, skeleton::Skeleton* rootMotionSkeleton,
                                         int rootMotionBoneIndex, const math::trsX& rootMotionBoneX, memory::Allocator& allocator)
    {
        AvatarConstant* constant = allocator.Construct<AvatarConstant>(8);
        if (constant == nullptr)
            return nullptr;
        // Set returns false when a target is out of the offset's reach. The chain stops at the
        // first refusal, and linked then keeps the maps from being built and leads to the cleanup
        // at the end.
        bool linked = constant->m_AvatarSkeleton.Set(skeleton) && constant->m_AvatarSkeletonPose.Set(skeletonPose) &&
                      constant->m_DefaultPose.Set(defaultPose) && constant->m_Human.Set(human) &&
                      constant->m_RootMotionSkeleton.Set(rootMotionSkeleton);
        constant->m_RootMotionBoneIndex = rootMotionBoneIndex;
        constant->m_RootMotionBoneX = rootMotionBoneX;
        if (linked && human != nullptr)
        {
            const skeleton::Skeleton* humanSkeleton = human->m_Skeleton.Get();
            constant->m_HumanSkeletonIndexCount = NodeCount(humanSkeleton);
            linked = AllocateLinkedArray(constant->m_HumanSkeletonIndexArray, constant->m_HumanSkeletonIndexCount, int32_t(0), 4, allocator);
            if (linked && !constant->m_HumanSkeletonIndexArray.IsNull())
                skeleton::SkeletonBuildIndexArray(constant->m_HumanSkeletonIndexArray.Get(), humanSkeleton, skeleton);
            // The reverse map is sized by the avatar skeleton, the forward one by the human
            // skeleton. With 25 human nodes and 60 avatar nodes the forward map has 25 entries
            // naming avatar nodes and the reverse map 60 entries naming human nodes or -1.
            constant->m_HumanSkeletonReverseIndexCount = NodeCount(skeleton);
            linked = linked &&
                     AllocateLinkedArray(constant->m_HumanSkeletonReverseIndexArray, constant->m_HumanSkeletonReverseIndexCount, int32_t(0), 4, allocator);
            if (linked && !constant->m_HumanSkeletonReverseIndexArray.IsNull() && !constant->m_HumanSkeletonIndexArray.IsNull())
                skeleton::SkeletonBuildReverseIndexArray(constant->m_HumanSkeletonReverseIndexArray.Get(), constant->m_HumanSkeletonIndexArray.Get(),
                                                         humanSkeleton, skeleton);
        }
        else if (linked && rootMotionBoneIndex != -1)
        {
            constant->m_RootMotionSkeletonIndexCount = NodeCount(rootMotionSkeleton);
            linked = AllocateLinkedArray(constant->m_RootMotionSkeletonIndexArray, constant->m_RootMotionSkeletonIndexCount, int32_t(0), 4, allocator);
            if (linked && !constant->m_RootMotionSkeletonIndexArray.IsNull())
                skeleton::SkeletonBuildIndexArray(constant->m_RootMotionSkeletonIndexArray.Get(), rootMotionSkeleton, skeleton);
        }
        if (!linked)
        {
            // Frees the maps made before the failure along with the record. The skeletons, poses
            // and human were only pointed at and stay with the caller.
            DestroyAvatarConstant(constant, allocator);
            return nullptr;
        }
        return constant;
    }

    void DestroyAvatarConstant(AvatarConstant* constant, memory::Allocator& allocator)
    {
        if (constant == nullptr)
            return;
        // The maps are found through offsets held in the record, so they go first and the record
        // last. The name identifiers are not freed here; DestroyAvatarConstantAndRecords does
        // that.
        allocator.Deallocate(constant->m_HumanSkeletonIndexArray);
        allocator.Deallocate(constant->m_HumanSkeletonReverseIndexArray);
        allocator.Deallocate(constant->m_RootMotionSkeletonIndexArray);
        DestroyRecord(constant, allocator);
    }

    // Works from the leaves upwards, because a record can no longer be followed once it is freed:
    // hands, pose and skeleton go before the human that points at them, and the constant goes
    // last. Two fields that name the same record, say one pose used as avatar pose and default
    // pose, would free it twice.
    void DestroyAvatarConstantAndRecords(AvatarConstant* constant, memory::Allocator& allocator)
    {
        if (constant == nullptr)
            return;
        if (human::Human* humanRecord = constant->m_Human.Get())
        {
            hand::DestroyHand(humanRecord->m_LeftHand.Get(), allocator);
            hand::DestroyHand(humanRecord->m_RightHand.Get(), allocator);
            skeleton::DestroySkeletonPose(humanRecord->m_SkeletonPose.Get(), allocator);
            skeleton::DestroySkeleton(humanRecord->m_Skeleton.Get(), allocator);
            human::DestroyHuman(humanRecord, allocator);
        }
        skeleton::DestroySkeletonPose(constant->m_AvatarSkeletonPose.Get(), allocator);
        skeleton::DestroySkeletonPose(constant->m_DefaultPose.Get(), allocator);
        skeleton::DestroySkeleton(constant->m_AvatarSkeleton.Get(), allocator);
        skeleton::DestroySkeletonPose(constant->m_RootMotionSkeletonPose.Get(), allocator);
        skeleton::DestroySkeleton(constant->m_RootMotionSkeleton.Get(), allocator);
        allocator.Deallocate(constant->m_SkeletonNameIDArray);
        DestroyAvatarConstant(constant, allocator);
    }

    void ClearAvatarConstant(AvatarConstant*, memory::Allocator&)
    {
    }

    AvatarInput* CreateAvatarInput(const AvatarConstant*, memory::Allocator& allocator) { return allocator.Construct<AvatarInput>(4); }
    void DestroyAvatarInput(AvatarInput* input, memory::Allocator& allocator) { DestroyRecord(input, allocator); }
    AvatarMemory* CreateAvatarMemory(const AvatarConstant*, memory::Allocator& allocator) { return allocator.Construct<AvatarMemory>(8); }
    void DestroyAvatarMemory(AvatarMemory* memory, memory::Allocator& allocator) { DestroyRecord(memory, allocator); }

    // A generic avatar, no constant, or a constant without an avatar skeleton gives a workspace
    // with null body poses, not a null result; null stands for a failed creation alone.
    AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant* constant, memory::Allocator& allocator)
    {
        AvatarWorkspace* workspace = allocator.Construct<AvatarWorkspace>(8);
        if (workspace == nullptr || constant == nullptr || !constant->isHuman() || constant->m_AvatarSkeleton.IsNull())
            return workspace;
        const skeleton::Skeleton* humanSkeleton = constant->m_Human->m_Skeleton.Get();
        workspace->m_BodyPose = skeleton::CreateSkeletonPose<math::trsX>(humanSkeleton, allocator);
        workspace->m_BodyPoseGlobal = skeleton::CreateSkeletonPose<math::trsX>(humanSkeleton, allocator);
        workspace->m_BodyPoseScratch = skeleton::CreateSkeletonPose<math::trsX>(humanSkeleton, allocator);
        if (workspace->m_BodyPose == nullptr || workspace->m_BodyPoseGlobal == nullptr || workspace->m_BodyPoseScratch == nullptr)
        {
            DestroyAvatarWorkspace(workspace, allocator);
            return nullptr;
        }
        // Derived from the human once here and passed by pointer to FullBodySolve and TwistSolve
        // during evaluation, so a workspace fits only the human it was made for.
        workspace->m_Limbs = human::MakeLimbLayout(constant->m_Human.Get());
        return workspace;
    }

    void DestroyAvatarWorkspace(AvatarWorkspace* workspace, memory::Allocator& allocator)
    {
        if (workspace == nullptr)
            return;
        skeleton::DestroySkeletonPose(workspace->m_BodyPoseScratch, allocator);
        skeleton::DestroySkeletonPose(workspace->m_BodyPoseGlobal, allocator);
        skeleton::DestroySkeletonPose(workspace->m_BodyPose, allocator);
        DestroyRecord(workspace, allocator);
    }

    // Leaves values, mask and motion output null, to be added by AllocateAvatarOuputForBindings. A
    // generic avatar under a transform hierarchy gets no skeleton pose at all, so m_SkeletonPose
    // has to be tested before use, as EvaluateAvatarEnd does.
    AvatarOutput* CreateAvatarOutput(const AvatarConstant* constant, bool hasTransformHierarchy, bool, memory::Allocator& allocator)
    {
        AvatarOutput* output = allocator.Construct<AvatarOutput>(alignof(AvatarOutput));
        if (output == nullptr || constant == nullptr)
            return output;
        const skeleton::Skeleton* avatarSkeleton = constant->m_AvatarSkeleton.Get();
        const bool hasNodes = avatarSkeleton != nullptr && avatarSkeleton->m_Count > 0;
        const bool hasHuman = !constant->m_Human.IsNull();
        bool made = true;
        if (hasNodes && (!hasTransformHierarchy || hasHuman))
        {
            output->m_SkeletonPose = skeleton::CreateSkeletonPose<math::trsX>(avatarSkeleton, allocator);
            made = output->m_SkeletonPose != nullptr;
            if (!hasTransformHierarchy)
            {
                output->m_SkeletonPoseGlobal = skeleton::CreateSkeletonPose<math::affineX>(avatarSkeleton, allocator);
                made = made && output->m_SkeletonPoseGlobal != nullptr;
            }
        }
        if (hasHuman)
        {
            output->m_HumanPoseBase = allocator.Construct<human::HumanPose>(8);
            output->m_HumanPose = allocator.Construct<human::HumanPose>(8);
            made = made && output->m_HumanPoseBase != nullptr && output->m_HumanPose != nullptr;
        }
        if (!made)
        {
            DestroyAvatarOutput(output, allocator);
            return nullptr;
        }
        return output;
    }

    // Also frees what AllocateAvatarOuputForBindings added. DeallocateAvatarOuputForBindings
    // leaves those three pointers null, so calling it first and this afterwards frees nothing
    // twice.
    void DestroyAvatarOutput(AvatarOutput* output, memory::Allocator& allocator)
    {
        if (output == nullptr)
            return;
        DestroyValueArray(output->m_Values, allocator);
        DestroyValueArrayMask(output->m_ValuesMask, allocator);
        skeleton::DestroySkeletonPose(output->m_SkeletonPose, allocator);
        skeleton::DestroySkeletonPose(output->m_SkeletonPoseGlobal, allocator);
        DestroyRecord(output->m_MotionOutput, allocator);
        DestroyRecord(output->m_HumanPose, allocator);
        DestroyRecord(output->m_HumanPoseBase, allocator);
        DestroyRecord(output, allocator);
    }

    // Overwrites the pointers it sets without freeing what they held, so an output that already
    // has bindings must pass through DeallocateAvatarOuputForBindings before it is bound to
    // another layout.
    bool AllocateAvatarOuputForBindings(AvatarOutput* output, bool withMotion, const ValueArrayConstant* layout, memory::Allocator& allocator)
    {
        if (withMotion)
            output->m_MotionOutput = allocator.Construct<MotionOutput>(8);
        output->m_Values = CreateValueArray(layout, allocator);
        output->m_ValuesMask = CreateValueArrayMask(layout, allocator);
        return (!withMotion || output->m_MotionOutput != nullptr) && output->m_Values != nullptr && output->m_ValuesMask != nullptr;
    }

    void DeallocateAvatarOuputForBindings(AvatarOutput* output, memory::Allocator& allocator)
    {
        DestroyRecord(output->m_MotionOutput, allocator);
        DestroyValueArray(output->m_Values, allocator);
        DestroyValueArrayMask(output->m_ValuesMask, allocator);
        output->m_MotionOutput = nullptr;
        output->m_Values = nullptr;
        output->m_ValuesMask = nullptr;
    }

    // Called from AvatarConstant::Transfer after the fields were read, with fromVersion2 true for
    // version 1 as well, so data from version 1 can pass through both steps. A step that fails is
    // not reported to the caller; it shows when AcceptReadAvatarConstant turns the constant down.
    void UpgradeAvatarConstant(AvatarConstant& constant, bool fromVersion1, bool fromVersion2, memory::Allocator* allocator)
    {
        skeleton::Skeleton* avatarSkeleton = constant.m_AvatarSkeleton.Get();
        if (allocator == nullptr || avatarSkeleton == nullptr)
            return;
        const uint32_t nodes = NodeCount(avatarSkeleton);
        if (fromVersion1 && constant.m_RootMotionBoneIndex != -1)
        {
            // What was read in their place (default records) is replaced and given back.
            skeleton::DestroySkeletonPose(constant.m_RootMotionSkeletonPose.Get(), *allocator);
            skeleton::DestroySkeleton(constant.m_RootMotionSkeleton.Get(), *allocator);
            allocator->Deallocate(constant.m_RootMotionSkeletonIndexArray);
            // Unlinked before the new records are made, so that a failure below cannot leave the
            // constant pointing at freed memory.
            constant.m_RootMotionSkeleton.Set(nullptr);
            constant.m_RootMotionSkeletonPose.Set(nullptr);
            constant.m_RootMotionSkeletonIndexCount = 0;
            skeleton::Skeleton* copy = skeleton::CreateSkeleton(int32_t(nodes), int32_t(avatarSkeleton->m_AxesCount), *allocator);
            skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(copy, *allocator);
            // The index array is allocated last in the chain: if anything fails there is no array
            // to give back, and the else branch has only the skeleton and pose to undo.
            if (copy != nullptr && pose != nullptr && constant.m_RootMotionSkeleton.Set(copy) && constant.m_RootMotionSkeletonPose.Set(pose) &&
                AllocateLinkedArray(constant.m_RootMotionSkeletonIndexArray, nodes, int32_t(0), 4, *allocator))
            {
                skeleton::SkeletonCopy(avatarSkeleton, copy);
                if (!constant.m_AvatarSkeletonPose.IsNull())
                    skeleton::SkeletonPoseCopy(constant.m_AvatarSkeletonPose.Get(), pose);
                constant.m_RootMotionSkeletonIndexCount = nodes;
                // An identity map, since the copy has the avatar's nodes in the same order: 3
                // nodes give 0, 1, 2.
                for (uint32_t i = 0; i < nodes; i++)
                    constant.m_RootMotionSkeletonIndexArray[i] = int32_t(i);
            }
            else
            {
                constant.m_RootMotionSkeleton.Set(nullptr);
                constant.m_RootMotionSkeletonPose.Set(nullptr);
                skeleton::DestroySkeletonPose(pose, *allocator);
                skeleton::DestroySkeleton(copy, *allocator);
                // Leaves a trace in the allocator, whose count of refused targets
                // AcceptReadAvatarConstant looks at first.
                allocator->NoteRefusedTarget();
            }
        }
        // The reverse builder is given no map length, only the skeletons, so a forward map whose
        // length differs from the human node count is not passed to it.
        if (fromVersion2 && constant.isHuman() && !constant.m_HumanSkeletonIndexArray.IsNull() &&
            constant.m_HumanSkeletonIndexCount == NodeCount(constant.m_Human->m_Skeleton.Get()))
        {
            allocator->Deallocate(constant.m_HumanSkeletonReverseIndexArray);
            constant.m_HumanSkeletonReverseIndexCount = 0;
            // If this fails the count stays 0, and ValidateAvatarConstant then refuses the human,
            // whose reverse map has to cover the avatar's nodes.
            if (AllocateLinkedArray(constant.m_HumanSkeletonReverseIndexArray, nodes, int32_t(0), 4, *allocator))
            {
                constant.m_HumanSkeletonReverseIndexCount = nodes;
                // Human nodes mapped outside the avatar skeleton are left to validation.
                if (MapInRangeFor(constant.m_HumanSkeletonIndexArray.Get(), constant.m_HumanSkeletonIndexCount, nodes))
                    skeleton::SkeletonBuildReverseIndexArray(constant.m_HumanSkeletonReverseIndexArray.Get(), constant.m_HumanSkeletonIndexArray.Get(),
                                                             constant.m_Human->m_Skeleton.Get(), avatarSkeleton);
            }
        }
    }

    namespace
    {
        // Every entry -1 or below limit.
        bool MapInRange(const OffsetPtr<int32_t>& map, uint32_t count, uint32_t limit)
        {
            // An absent map is fine only with a count of 0. The null test comes first because
            // MapInRangeFor would read through the pointer.
            return (count == 0 || !map.IsNull()) && MapInRangeFor(map.Get(), count, limit);
        }
    }

    namespace
    {
        // A skeleton the constant may lack, and its pose when it has one. A
        // pose that was null when stored reads back empty: with emptyAllowed
        // that stands for none.
        bool SkeletonAndPoseSound(const skeleton::Skeleton* s, const skeleton::SkeletonPose* pose, bool emptyAllowed, const char* owner)
        {
            if (pose != nullptr && pose->m_Count == 0 && emptyAllowed)
                pose = nullptr;
            if (s == nullptr)
                return pose == nullptr;
            return skeleton::ValidateSkeleton(*s, owner) && (pose == nullptr || skeleton::ValidateSkeletonPose(*pose, *s, owner)) &&
                   skeleton::ValidateSkeletonValues(*s, pose, owner);
        }
    }

    bool ValidateAvatarConstant(const AvatarConstant& constant, const char* owner)
    {
        // The records first: the index maps are measured by their counts.
        const skeleton::Skeleton* avatarSkeleton = constant.m_AvatarSkeleton.Get();
        const human::Human* humanRecord = constant.m_Human.Get();
        // Only the avatar pose is checked with emptyAllowed false, so an empty one is measured
        // against the skeleton and not taken for a missing pose. A failure ends here, before the
        // counts below are relied on.
        if (!SkeletonAndPoseSound(avatarSkeleton, constant.m_AvatarSkeletonPose.Get(), false, owner) ||
            !SkeletonAndPoseSound(avatarSkeleton, constant.m_DefaultPose.Get(), true, owner) ||
            !SkeletonAndPoseSound(constant.m_RootMotionSkeleton.Get(), constant.m_RootMotionSkeletonPose.Get(), true, owner) ||
            (constant.m_SkeletonNameIDCount > 0 && constant.m_SkeletonNameIDArray.IsNull()) || !skeleton::TransformBounded(constant.m_RootMotionBoneX) ||
            (constant.isHuman() && !human::ValidateHuman(*humanRecord, owner)))
        {
            ErrorStringMsg("The avatar '%s' is damaged: a skeleton, pose or human it holds is damaged", owner);
            return false;
        }
        const uint32_t avatarNodes = NodeCount(avatarSkeleton);
        // A human without nodes, or none, counts as 0: the forward map must then be empty and the
        // reverse map may hold nothing but -1.
        const uint32_t humanNodes = humanRecord == nullptr ? 0 : NodeCount(humanRecord->m_Skeleton.Get());
        const uint32_t rootMotionNodes = NodeCount(constant.m_RootMotionSkeleton.Get());
        // A human's maps cover both skeletons whole: evaluation walks them by node count.
        const bool humanMapsWhole = !constant.isHuman() ||
                                    (constant.m_HumanSkeletonIndexCount == humanNodes && constant.m_HumanSkeletonReverseIndexCount == avatarNodes);
        // Lengths are bounded before entries are looked at, and the chain stops at the first
        // failure. With 25 human and 60 avatar nodes a human needs exactly 25 forward and 60
        // reverse entries; a constant that is not human may have shorter maps. The root-motion
        // bone is -1 or an avatar node, 0 to 59 here.
        const bool sound = humanMapsWhole && constant.m_HumanSkeletonIndexCount <= humanNodes &&
                           MapInRange(constant.m_HumanSkeletonIndexArray, constant.m_HumanSkeletonIndexCount, avatarNodes) &&
                           constant.m_HumanSkeletonReverseIndexCount <= avatarNodes &&
                           MapInRange(constant.m_HumanSkeletonReverseIndexArray, constant.m_HumanSkeletonReverseIndexCount, humanNodes) &&
                           constant.m_RootMotionSkeletonIndexCount <= rootMotionNodes &&
                           MapInRange(constant.m_RootMotionSkeletonIndexArray, constant.m_RootMotionSkeletonIndexCount, avatarNodes) &&
                           (constant.m_RootMotionBoneIndex == -1 ||
                            (constant.m_RootMotionBoneIndex >= 0 && uint32_t(constant.m_RootMotionBoneIndex) < avatarNodes));
        if (!sound)
            ErrorStringMsg("The avatar '%s' is damaged: its index maps name nodes its skeletons do not have", owner);
        return sound;
    }

    bool AcceptReadAvatarConstant(const AvatarConstant& constant, const memory::Allocator& allocator, const char* owner)
    {
        // Looked at before validation because a refused link can pass for an absent record: a
        // constant that lost its human this way could validate as a generic avatar.
        if (allocator.GetRefusedTargets() != 0)
        {
            ErrorStringMsg("The avatar '%s' could not be read: its records lie out of each other's reach", owner);
            return false;
        }
        return ValidateAvatarConstant(constant, owner);
    }
}
}
