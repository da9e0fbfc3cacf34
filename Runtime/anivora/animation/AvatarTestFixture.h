#pragma once
// Avatar constants in tests: the T-pose humanoid (with fingers) as a human
// avatar, what a constant's skeletons do with a pose (to compare a copy with
// its source), and CopyBlob's copy moved to another block.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CopyBlob.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/human/HumanoidFixture.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace anivora
{
namespace test
{
    // A copy made by CopyBlob, moved to another 16-aligned block (16 bytes
    // into a test buffer) and the first block given back with one
    // Deallocate, so that nothing read from the moved copy can reach the
    // source or the first block.
    template<class T>
    struct MovedBlob
    {
        dynamic_array<uint8_t, 16> block{kMemTempAlloc};
        uint32_t size = 0;
        bool made = false;
        MovedBlob(const T& source, memory::Allocator& allocator)
        {
            size = 0xDEADu;
            T* blob = CopyBlob(source, allocator, size);
            made = blob != nullptr;
            if (!made)
                return;
            block.resize_initialized(size + 16, 0xCD);
            memcpy(block.data() + 16, blob, size);
            memset(static_cast<void*>(blob), 0xEE, size);
            allocator.Deallocate(static_cast<void*>(blob));
        }
        const uint8_t* Bytes() const { return block.data() + 16; }
        const T& Root() const { return *reinterpret_cast<const T*>(Bytes()); }
        template<class U>
        size_t OffsetOf(const U* target) const { return size_t(reinterpret_cast<const uint8_t*>(target) - Bytes()); }
    };

    // The T-pose humanoid (with fingers) as a human avatar constant whose two
    // poses are one record.
    struct HumanAvatar
    {
        CountingAllocator allocator;
        Humanoid humanoid;
        animation::AvatarConstant* avatar = nullptr;
        HumanAvatar()
        {
            HumanoidOptions options;
            options.fingers = true;
            humanoid = MakeHumanoid(allocator, options);
            skeleton::SkeletonPoseComputeLocal(humanoid.skeleton, humanoid.globalPose, humanoid.localPose);
            avatar = animation::CreateAvatarConstant(humanoid.skeleton, humanoid.localPose, humanoid.localPose, humanoid.human, nullptr, -1,
                                                     math::trsIdentity(), allocator);
        }
        ~HumanAvatar()
        {
            animation::DestroyAvatarConstant(avatar, allocator);
            humanoid.Destroy();
        }
    };

    // A pose away from the reference one: every muscle and finger value set.
    inline human::HumanPose BentPose()
    {
        human::HumanPose pose;
        for (int i = 0; i < human::kMuscleCount; i++)
            pose.m_DoFArray[i] = 0.6F * float((i % 7) - 3) / 3.0F;
        for (int i = 0; i < hand::kDoFCount; i++)
        {
            pose.m_LeftHandPose.m_DoFArray[i] = 0.1F * float(i % 5);
            pose.m_RightHandPose.m_DoFArray[i] = -0.1F * float(i % 4);
        }
        pose.m_RootX.t = math::float3(0.1F, 0.9F, -0.2F);
        return pose;
    }

    // What a constant's skeleton does with its poses: the reference pose
    // made global, and a muscle-space pose retargeted onto the human's
    // skeleton and made global.
    struct Evaluated
    {
        std::vector<math::trsX> global, human;
    };
    inline Evaluated Evaluate(const animation::AvatarConstant& avatar, memory::Allocator& allocator)
    {
        Evaluated result;
        const skeleton::Skeleton* avatarSkeleton = avatar.m_AvatarSkeleton.Get();
        skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose<math::trsX>(avatarSkeleton, allocator);
        skeleton::SkeletonPoseComputeGlobal(avatarSkeleton, avatar.m_AvatarSkeletonPose.Get(), global);
        result.global.assign(global->m_X.Get(), global->m_X.Get() + global->m_Count);
        const human::Human* humanRecord = avatar.m_Human.Get();
        skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose<math::trsX>(humanRecord->m_Skeleton.Get(), allocator);
        skeleton::SkeletonPoseCopy(humanRecord->m_SkeletonPose.Get(), local);
        const human::HumanPose pose = BentPose();
        human::Human2SkeletonPose(humanRecord, &pose, local);
        skeleton::SkeletonPoseComputeGlobal(humanRecord->m_Skeleton.Get(), local, local);
        result.human.assign(local->m_X.Get(), local->m_X.Get() + local->m_Count);
        skeleton::DestroySkeletonPose(local, allocator);
        skeleton::DestroySkeletonPose(global, allocator);
        return result;
    }

    inline void ExpectSamePoses(const std::vector<math::trsX>& expected, const std::vector<math::trsX>& actual, float tolerance, const char* what)
    {
        ASSERT_EQ(expected.size(), actual.size()) << what;
        for (size_t i = 0; i < expected.size(); i++)
            for (int lane = 0; lane < 4; lane++)
            {
                if (lane < 3)
                {
                    EXPECT_NEAR(expected[i].t.v[lane], actual[i].t.v[lane], tolerance) << what << " node " << i;
                    EXPECT_NEAR(expected[i].s.v[lane], actual[i].s.v[lane], tolerance) << what << " node " << i;
                }
                EXPECT_NEAR(expected[i].q.v[lane], actual[i].q.v[lane], tolerance) << what << " node " << i;
            }
    }
}
}
