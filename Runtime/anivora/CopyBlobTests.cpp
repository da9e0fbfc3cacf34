// CopyBlob of avatar constants and memories and of controller memories:
// byte images built here from the layout rules (root first, pointees depth
// first in field order, offsets as distances from the pointer field,
// four-lane values in 16-byte slots aligned to 8), compared with the copy;
// copies moved to another 16-aligned address and evaluated there.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CopyBlob.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/StateMachine.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"

using namespace anivora;
using namespace anivora::animation;

namespace anivora_copy_blob_tests
{
    // A byte image written field by field at given offsets (host byte order).
    struct Image
    {
        std::vector<uint8_t> bytes;
        explicit Image(size_t size) : bytes(size, 0) {}
        void Word(size_t at, uint32_t value) { memcpy(&bytes[at], &value, 4); }
        void Int(size_t at, int32_t value) { memcpy(&bytes[at], &value, 4); }
        void Float(size_t at, float value) { memcpy(&bytes[at], &value, 4); }
        void Byte(size_t at, uint8_t value) { bytes[at] = value; }
        // Distance from the pointer field at to the target at target.
        void Pointer(size_t at, size_t target) { Int(at, int32_t(target) - int32_t(at)); }
        void Lanes(size_t at, const float* lanes)
        {
            for (int i = 0; i < 4; i++)
                Float(at + 4 * size_t(i), lanes[i]);
        }
        void Trs(size_t at, const math::trsX& x)
        {
            Lanes(at, x.t.v);
            Lanes(at + 16, x.q.v);
            Lanes(at + 32, x.s.v);
        }
    };

    // The first byte where the two differ, or -1.
    long FirstDifference(const uint8_t* a, const std::vector<uint8_t>& b)
    {
        for (size_t i = 0; i < b.size(); i++)
            if (a[i] != b[i])
                return long(i);
        return -1;
    }

    math::trsX Transform(float base)
    {
        math::trsX x;
        x.t = math::float4(base, base + 1.0F, base + 2.0F, base + 3.0F);  // the fourth lane as stored
        x.q = math::float4(0.0F, 0.6F, 0.0F, 0.8F);
        x.s = math::float4(1.0F + base, 2.0F, 3.0F, 4.0F + base);
        return x;
    }

    // Never has memory.
    struct RefusingAllocator : memory::Allocator
    {
        int calls = 0;
        using memory::Allocator::Deallocate;
        void* Allocate(size_t, size_t) override
        {
            calls++;
            return nullptr;
        }
        void Deallocate(void*) override {}
    };

TEST(AnivoraBlobCopy, AvatarMemoryIsItsMemoryImageWithZeroedPadding)
{
    // The record over bytes that are not 0, so that its two padding bytes are not either.
    alignas(16) uint8_t storage[sizeof(AvatarMemory)];
    memset(storage, 0xAB, sizeof(storage));
    AvatarMemory* memory = new (storage) AvatarMemory();
    memory->m_AvatarX = Transform(1.0F);
    memory->m_LeftFootX = Transform(10.0F);
    memory->m_RightFootX = Transform(20.0F);
    memory->m_Pivot = math::float4(0.5F, -0.25F, 2.0F, 7.0F);
    memory->m_PivotWeight = 0.375F;
    memory->m_FirstEval = false;
    memory->m_SkeletonPoseOutputReady = true;

    // Three transforms of 48 bytes, the pivot's four lanes at 144, the
    // weight at 160, the two flags at 164 and 165, then 0 up to 168.
    Image golden(168);
    golden.Trs(0, Transform(1.0F));
    golden.Trs(48, Transform(10.0F));
    golden.Trs(96, Transform(20.0F));
    const float pivot[] = {0.5F, -0.25F, 2.0F, 7.0F};
    golden.Lanes(144, pivot);
    golden.Float(160, 0.375F);
    golden.Byte(164, 0);
    golden.Byte(165, 1);

    test::CountingAllocator allocator;
    test::MovedBlob<AvatarMemory> blob(*memory, allocator);
    ASSERT_TRUE(blob.made);
    ASSERT_EQ(168u, blob.size);
    EXPECT_EQ(-1, FirstDifference(blob.Bytes(), golden.bytes));
    // The memory image but for the padding, which the source leaves as it was.
    EXPECT_EQ(0, memcmp(blob.Bytes(), storage, 166));
    EXPECT_EQ(0xAB, storage[166]);
    EXPECT_EQ(0, allocator.live) << "one Deallocate gives the whole copy back";
    memory->~AvatarMemory();
}

TEST(AnivoraBlobCopy, GenericAvatarConstantLaysOutDepthFirstWithNullsAsZero)
{
    test::CountingAllocator allocator;
    skeleton::Skeleton* skeleton = skeleton::CreateSkeleton(2, 0, allocator);
    ASSERT_NE(nullptr, skeleton);
    skeleton->m_Node[1].m_ParentId = 0;
    skeleton->m_ID[0] = 0;
    skeleton->m_ID[1] = 0x11223344u;
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(skeleton, allocator);
    ASSERT_NE(nullptr, pose);
    pose->m_X[0] = Transform(100.0F);
    pose->m_X[1] = Transform(200.0F);
    // No default pose, no human, no root-motion skeleton.
    AvatarConstant* avatar = CreateAvatarConstant(skeleton, pose, nullptr, nullptr, nullptr, -1, Transform(5.0F), allocator);
    ASSERT_NE(nullptr, avatar);
    ASSERT_TRUE(AllocateLinkedArray(avatar->m_SkeletonNameIDArray, 2, 0u, 4, allocator));
    avatar->m_SkeletonNameIDCount = 2;
    avatar->m_SkeletonNameIDArray[0] = 0xCAFE0001u;
    avatar->m_SkeletonNameIDArray[1] = 0xCAFE0002u;

    // Root 0-112; the skeleton 112-132, its nodes 132-148 and identifiers
    // 148-156 (no axes: 0); the pose 156-164, its transforms 8-aligned at
    // 168-264; the name identifiers 264-272. Null pointers and empty
    // arrays hold 0 and add nothing.
    Image golden(272);
    golden.Pointer(0, 112);
    golden.Pointer(4, 156);
    golden.Int(8, 0);
    golden.Word(12, 2);
    golden.Pointer(16, 264);
    golden.Int(40, -1);
    golden.Trs(48, Transform(5.0F));
    golden.Int(112, 2);
    golden.Pointer(116, 132);
    golden.Pointer(120, 148);
    golden.Int(132, -1);
    golden.Int(136, -1);
    golden.Int(140, 0);
    golden.Int(144, -1);
    golden.Word(148, 0);
    golden.Word(152, 0x11223344u);
    golden.Word(156, 2);
    golden.Pointer(160, 168);
    golden.Trs(168, Transform(100.0F));
    golden.Trs(216, Transform(200.0F));
    golden.Word(264, 0xCAFE0001u);
    golden.Word(268, 0xCAFE0002u);

    const int live = allocator.live;
    test::MovedBlob<AvatarConstant> blob(*avatar, allocator);
    ASSERT_TRUE(blob.made);
    ASSERT_EQ(272u, blob.size);
    EXPECT_EQ(-1, FirstDifference(blob.Bytes(), golden.bytes));
    EXPECT_EQ(live, allocator.live);
    // The named checks: field 0 holds 112, and the node pointer at 116 holds 16.
    int32_t word;
    memcpy(&word, blob.Bytes(), 4);
    EXPECT_EQ(112, word);
    memcpy(&word, blob.Bytes() + 116, 4);
    EXPECT_EQ(16, word);
    const AvatarConstant& read = blob.Root();
    EXPECT_EQ(0x11223344u, read.m_AvatarSkeleton->m_ID[1]);
    EXPECT_TRUE(read.m_DefaultPose.IsNull());
    EXPECT_TRUE(read.m_Human.IsNull());
    EXPECT_TRUE(ValidateAvatarConstant(read, "moved"));

    allocator.Deallocate(avatar->m_SkeletonNameIDArray);
    DestroyAvatarConstant(avatar, allocator);
    skeleton::DestroySkeletonPose(pose, allocator);
    skeleton::DestroySkeleton(skeleton, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraBlobCopy, MovedHumanoidConstantEvaluatesAsItsSource)
{
    test::HumanAvatar f;
    ASSERT_NE(nullptr, f.avatar);
    const test::Evaluated expected = test::Evaluate(*f.avatar, f.allocator);
    const int live = f.allocator.live;
    test::MovedBlob<AvatarConstant> blob(*f.avatar, f.allocator);
    ASSERT_TRUE(blob.made);
    EXPECT_EQ(live, f.allocator.live);
    EXPECT_EQ(0u, blob.size % 8);
    const AvatarConstant& moved = blob.Root();
    EXPECT_TRUE(moved.isHuman());
    EXPECT_TRUE(ValidateAvatarConstant(moved, "moved"));
    // Two pointers to one record give two equal copies (no merging).
    const skeleton::SkeletonPose* first = moved.m_AvatarSkeletonPose.Get();
    const skeleton::SkeletonPose* second = moved.m_DefaultPose.Get();
    ASSERT_NE(first, second);
    ASSERT_EQ(first->m_Count, second->m_Count);
    EXPECT_NE(first->m_X.Get(), second->m_X.Get());
    EXPECT_EQ(0, memcmp(first->m_X.Get(), second->m_X.Get(), sizeof(math::trsX) * first->m_Count));
    // Every record inside the block, at its alignment.
    const void* records[] = {moved.m_AvatarSkeleton.Get(), moved.m_Human.Get(), moved.m_Human->m_Skeleton.Get(),
                             moved.m_Human->m_LeftHand.Get(), moved.m_Human->m_ColliderArray.Get(), moved.m_HumanSkeletonIndexArray.Get(),
                             moved.m_AvatarSkeleton->m_AxesArray.Get(), first->m_X.Get()};
    const size_t alignments[] = {4, 8, 4, 4, 8, 4, 8, 8};
    for (size_t i = 0; i < sizeof(records) / sizeof(records[0]); i++)
    {
        const size_t offset = blob.OffsetOf(static_cast<const uint8_t*>(records[i]));
        EXPECT_LT(offset, blob.size) << i;
        EXPECT_EQ(0u, offset % alignments[i]) << i;
    }

    const test::Evaluated actual = test::Evaluate(moved, f.allocator);
    test::ExpectSamePoses(expected.global, actual.global, 0.0F, "reference pose");
    test::ExpectSamePoses(expected.human, actual.human, 0.0F, "muscle pose");
    // The source is only read.
    EXPECT_TRUE(f.avatar->m_RootMotionSkeleton.IsNull());
    EXPECT_EQ(f.humanoid.localPose, f.avatar->m_DefaultPose.Get());
}

TEST(AnivoraBlobCopy, ControllerMemoryCopiesItsStateMachinesAndValues)
{
    test::CountingAllocator allocator;
    ControllerConstant* controller = CreateSingleClipControllerConstant(1, nullptr, allocator);
    ASSERT_NE(nullptr, controller);
    ControllerMemory* memory = CreateControllerMemory(controller, allocator);
    ASSERT_NE(nullptr, memory);
    ASSERT_GE(memory->m_StateMachineCount, 1u);
    memory->m_StateMachineMemory[0]->m_CurrentStateIndex = 0;
    memory->m_StateMachineMemory[0]->m_CurrentStatePreviousTime = 0.75F;
    memory->m_StateMachineMemory[0]->m_InTransition = true;
    if (memory->m_LayerCount > 0)
        memory->m_LayerWeights[0] = 0.25F;
    memory->m_FirstEval = 2;
    memory->m_InPlayback = true;

    const int live = allocator.live;
    test::MovedBlob<ControllerMemory> blob(*memory, allocator);
    ASSERT_TRUE(blob.made);
    EXPECT_EQ(live, allocator.live);
    const ControllerMemory& moved = blob.Root();
    // The root, then the array of state-machine pointers right after it.
    EXPECT_EQ(28u, blob.OffsetOf(moved.m_StateMachineMemory.Get()));
    const statemachine::StateMachineMemory& machine = *moved.m_StateMachineMemory[0];
    EXPECT_EQ(0u, blob.OffsetOf(&machine) % 4);
    EXPECT_EQ(0.75F, machine.m_CurrentStatePreviousTime);
    EXPECT_TRUE(machine.m_InTransition);
    EXPECT_EQ(2, moved.m_FirstEval);
    EXPECT_TRUE(moved.m_InPlayback);
    if (memory->m_LayerCount > 0)
    {
        EXPECT_EQ(0.25F, moved.m_LayerWeights[0]);
    }
    EXPECT_TRUE(ValidateControllerMemory(moved, *controller));

    DestroyControllerMemory(memory, allocator);
    DestroyControllerConstantAndRecords(controller, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraBlobCopy, WithoutMemoryTheResultIsNullAndTheLengthKept)
{
    test::CountingAllocator records;
    AvatarMemory memory;
    RefusingAllocator refusing;
    uint32_t size = 12345;
    EXPECT_EQ(nullptr, CopyBlob(memory, refusing, size));
    EXPECT_EQ(12345u, size) << "the caller keeps the length of the copy it has";
    EXPECT_EQ(1, refusing.calls) << "one allocation per copy";

    ControllerConstant* controller = CreateSingleClipControllerConstant(1, nullptr, records);
    ControllerMemory* controllerMemory = CreateControllerMemory(controller, records);
    ASSERT_NE(nullptr, controllerMemory);
    EXPECT_EQ(nullptr, CopyBlob(*controllerMemory, refusing, size));
    EXPECT_EQ(12345u, size);
    EXPECT_EQ(2, refusing.calls);
    DestroyControllerMemory(controllerMemory, records);
    DestroyControllerConstantAndRecords(controller, records);
    EXPECT_EQ(0, records.live);
}
}
