// Avatar records: the constant made over separately allocated skeletons and
// human with its index maps, the instance records and what each creates.
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/human/HumanoidFixture.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::animation;

namespace anivora_avatar_tests
{
    // The humanoid's nodes behind an extra node at index 1, so that the
    // human-to-avatar map is not the identity.
    struct AvatarFixture
    {
        // Declared first because members are built in declaration order and destroyed in reverse:
        // humanoid's initialiser already allocates from it, and the destructor below still gives
        // blocks back to it.
        test::CountingAllocator allocator;
        test::Humanoid humanoid = test::MakeHumanoid(allocator);
        skeleton::Skeleton* avatarSkeleton = nullptr;
        skeleton::SkeletonPose* avatarPose = nullptr;
        AvatarFixture()
        {
            // Node 0 is shared by both skeletons and index 1 goes to the extra node, so human node
            // i from 1 up lands at avatar node i + 1. The avatar skeleton therefore needs count +
            // 1 nodes.
            const int32_t count = humanoid.skeleton->m_Count;
            avatarSkeleton = skeleton::CreateSkeleton(count + 1, 0, allocator);
            avatarSkeleton->m_ID[1] = crc32("Extra");
            avatarSkeleton->m_Node[1].m_ParentId = 0;
            for (int32_t i = 1; i < count; i++)
            {
                // Copying the ID lets the maps pair a human node with its avatar node although
                // their indices differ.
                avatarSkeleton->m_ID[i + 1] = humanoid.skeleton->m_ID[i];
                const int32_t parent = humanoid.skeleton->m_Node[i].m_ParentId;
                // Parents shift with their nodes, except the root, which keeps index 0. A human
                // node with parent 4 gets parent 5, while one under node 0 stays under node 0. A
                // shifted parent is at least 2, so no human node hangs under the extra node.
                avatarSkeleton->m_Node[i + 1].m_ParentId = parent <= 0 ? 0 : parent + 1;
            }
            avatarPose = skeleton::CreateSkeletonPose<math::trsX>(avatarSkeleton, allocator);
        }
        // A constant only links to these records, so each test destroys its constants before the
        // fixture goes out of scope.
        ~AvatarFixture()
        {
            skeleton::DestroySkeletonPose(avatarPose, allocator);
            skeleton::DestroySkeleton(avatarSkeleton, allocator);
            humanoid.Destroy();
        }
        // Both pose arguments are the same record, and no root-motion skeleton is given. The
        // caller owns the returned constant and gives it back with DestroyAvatarConstant.
        AvatarConstant* Human(int rootMotionIndex = -1)
        {
            return CreateAvatarConstant(avatarSkeleton, avatarPose, avatarPose, humanoid.human, nullptr, rootMotionIndex, math::trsIdentity(),
                                        allocator);
        }
        // The humanoid's own skeleton serves as the root-motion skeleton here. It is passed even
        // when rootMotionIndex is -1, so a missing root-motion map then comes from the index and
        // not from a missing skeleton.
        AvatarConstant* Generic(int rootMotionIndex)
        {
            return CreateAvatarConstant(avatarSkeleton, avatarPose, nullptr, nullptr, humanoid.skeleton, rootMotionIndex, math::trsIdentity(),
                                        allocator);
        }
    };

// Follows the one-node shift of the fixture through both maps, then checks by block count and by a
// later read that the constant leaves the linked records alone.
TEST(AnivoraAvatar, HumanConstantMapsTheHumanSkeletonIntoTheAvatarAndBack)
{
    AvatarFixture f;
    // Taken after the fixture has made its skeletons, poses and human, so the difference further
    // down counts the constant's blocks alone.
    const int live = f.allocator.live;
    AvatarConstant* avatar = f.Human(3);
    ASSERT_NE(nullptr, avatar);
    EXPECT_TRUE(avatar->isHuman());
    // The links reach the records made apart from the constant.
    EXPECT_EQ(f.avatarSkeleton, avatar->m_AvatarSkeleton.Get());
    EXPECT_EQ(f.avatarPose, avatar->m_AvatarSkeletonPose.Get());
    EXPECT_EQ(f.humanoid.human, avatar->m_Human.Get());
    EXPECT_TRUE(avatar->m_RootMotionSkeleton.IsNull());
    EXPECT_EQ(3, avatar->m_RootMotionBoneIndex);
    const uint32_t humanNodes = uint32_t(f.humanoid.skeleton->m_Count);
    // The counts are asserted, not just expected, because the loops below index the maps up to
    // them.
    ASSERT_EQ(humanNodes, avatar->m_HumanSkeletonIndexCount);
    ASSERT_EQ(humanNodes + 1, avatar->m_HumanSkeletonReverseIndexCount);
    for (uint32_t i = 0; i < humanNodes; i++)
    {
        // Human node 0 maps to avatar node 0; any later one sits one further on, so human node 4
        // is avatar node 5.
        EXPECT_EQ(i == 0 ? 0 : int32_t(i) + 1, avatar->m_HumanSkeletonIndexArray[i]) << i;
    }
    EXPECT_EQ(0, avatar->m_HumanSkeletonReverseIndexArray[0]);
    // Avatar node 1 is the extra node. It has no human counterpart, which the reverse map marks
    // with -1.
    EXPECT_EQ(-1, avatar->m_HumanSkeletonReverseIndexArray[1]);
    for (uint32_t j = 2; j <= humanNodes; j++)
    {
        // The inverse of the forward map: avatar node 5 leads back to human node 4.
        EXPECT_EQ(int32_t(j) - 1, avatar->m_HumanSkeletonReverseIndexArray[j]) << j;
    }
    // A human gets no root-motion map whatever its root-motion index.
    EXPECT_EQ(0u, avatar->m_RootMotionSkeletonIndexCount);
    EXPECT_TRUE(avatar->m_RootMotionSkeletonIndexArray.IsNull());
    EXPECT_TRUE(ValidateAvatarConstant(*avatar, "human"));
    // Only the two maps and the record were allocated; the skeletons stay.
    EXPECT_EQ(live + 3, f.allocator.live);
    DestroyAvatarConstant(avatar, f.allocator);
    EXPECT_EQ(live, f.allocator.live);
    // Reading the skeleton after the constant is gone shows that the link did not own it.
    EXPECT_EQ(int32_t(humanNodes) + 1, f.avatarSkeleton->m_Count);
}

// Sets a generic avatar with a root bone against one without, then adds the edge case of a human
// that is linked but has no nodes.
TEST(AnivoraAvatar, GenericConstantsHaveNoHumanMapsAndARootMotionMapOnlyWithARootBone)
{
    AvatarFixture f;
    AvatarConstant* withRoot = f.Generic(2);
    ASSERT_NE(nullptr, withRoot);
    EXPECT_FALSE(withRoot->isHuman());
    EXPECT_TRUE(withRoot->m_HumanSkeletonIndexArray.IsNull());
    EXPECT_TRUE(withRoot->m_HumanSkeletonReverseIndexArray.IsNull());
    EXPECT_EQ(0u, withRoot->m_HumanSkeletonIndexCount);
    const uint32_t rootNodes = uint32_t(f.humanoid.skeleton->m_Count);
    ASSERT_EQ(rootNodes, withRoot->m_RootMotionSkeletonIndexCount);
    EXPECT_EQ(0, withRoot->m_RootMotionSkeletonIndexArray[0]);
    // The root-motion skeleton has the humanoid's indices, so the extra avatar node shifts this
    // map as it does the human one: node 1 becomes avatar node 2.
    EXPECT_EQ(2, withRoot->m_RootMotionSkeletonIndexArray[1]);
    EXPECT_TRUE(ValidateAvatarConstant(*withRoot, "generic"));

    AvatarConstant* withoutRoot = f.Generic(-1);
    ASSERT_NE(nullptr, withoutRoot);
    EXPECT_TRUE(withoutRoot->m_RootMotionSkeletonIndexArray.IsNull());
    EXPECT_EQ(0u, withoutRoot->m_RootMotionSkeletonIndexCount);

    // A human whose skeleton has no nodes is no human.
    skeleton::Skeleton* empty = skeleton::CreateSkeleton(0, 0, f.allocator);
    human::Human* hollow = f.allocator.Construct<human::Human>(8);
    hollow->m_Skeleton.Set(empty);
    AvatarConstant* hollowAvatar = CreateAvatarConstant(f.avatarSkeleton, f.avatarPose, nullptr, hollow, nullptr, -1, math::trsIdentity(), f.allocator);
    ASSERT_NE(nullptr, hollowAvatar);
    // The link to the human is set, yet isHuman is false. Code that needs a human has to ask
    // isHuman rather than test m_Human for null.
    EXPECT_FALSE(hollowAvatar->isHuman());
    EXPECT_TRUE(hollowAvatar->m_HumanSkeletonIndexArray.IsNull());

    // The three body poses are laid out on the human's skeleton, so a workspace for a generic
    // avatar leaves them null.
    AvatarWorkspace* workspace = CreateAvatarWorkspace(withRoot, f.allocator);
    EXPECT_EQ(nullptr, workspace->m_BodyPose);
    EXPECT_EQ(nullptr, workspace->m_BodyPoseGlobal);
    EXPECT_EQ(nullptr, workspace->m_BodyPoseScratch);
    DestroyAvatarWorkspace(workspace, f.allocator);

    // Taken down from the outside in: the constant links to the human and the human to the empty
    // skeleton, and neither destroy call gives back what is linked.
    DestroyAvatarConstant(hollowAvatar, f.allocator);
    DestroyRecord(hollow, f.allocator);
    skeleton::DestroySkeleton(empty, f.allocator);
    DestroyAvatarConstant(withRoot, f.allocator);
    DestroyAvatarConstant(withoutRoot, f.allocator);
}

TEST(AnivoraAvatar, InstanceRecordsStartWithTheirInitialValues)
{
    AvatarFixture f;
    AvatarInput* input = CreateAvatarInput(nullptr, f.allocator);
    EXPECT_EQ(0.0F, input->m_DeltaTime);
    EXPECT_EQ(-1, input->m_TargetIndex);
    EXPECT_EQ(1.0F, input->m_TargetTime);
    EXPECT_EQ(1.0F, input->m_FeetPivotActive);
    EXPECT_FALSE(input->m_StabilizeFeet || input->m_LayersAffectMassCenter || input->m_LinearVelocityBlending);
    AvatarMemory* memory = CreateAvatarMemory(nullptr, f.allocator);
    EXPECT_EQ(0.5F, memory->m_PivotWeight);
    EXPECT_TRUE(memory->m_FirstEval);
    EXPECT_FALSE(memory->m_SkeletonPoseOutputReady);
    // The transforms start as identity: the quaternion's last lane is 1, the scale is 1 and the
    // translation is 0.
    EXPECT_EQ(1.0F, memory->m_AvatarX.q.v[3]);
    EXPECT_EQ(1.0F, memory->m_RightFootX.s.v[1]);
    EXPECT_EQ(0.0F, memory->m_Pivot.v[0]);
    DestroyAvatarInput(input, f.allocator);
    DestroyAvatarMemory(memory, f.allocator);
    // Null is accepted by both destroy calls, so a caller can tear down a partly made instance
    // without checks.
    DestroyAvatarInput(nullptr, f.allocator);
    DestroyAvatarMemory(nullptr, f.allocator);
}

// Runs one table over the poses an output gets. Each row is created and destroyed by itself, so a
// leak is reported under that row's name.
TEST(AnivoraAvatar, OutputPosesDependOnTheHierarchyAndTheHuman)
{
    AvatarFixture f;
    skeleton::Skeleton* noNodes = skeleton::CreateSkeleton(0, 0, f.allocator);
    AvatarConstant* human = f.Human();
    AvatarConstant* generic = f.Generic(-1);
    AvatarConstant* bare = CreateAvatarConstant(noNodes, nullptr, nullptr, nullptr, nullptr, -1, math::trsIdentity(), f.allocator);
    struct Case
    {
        const char* name;
        AvatarConstant* avatar;
        // The first flag is the argument passed on creation; the other three say which poses are
        // then expected.
        bool hierarchy, trs, affine, humanPoses;
    };
    // The affine global pose is made only without a hierarchy. The local pose is also needed by a
    // human with a hierarchy, since the retargeted body is written into it, so that row has it
    // while the generic one with a hierarchy has neither. Human poses follow the avatar alone, and
    // an avatar without nodes gets nothing.
    const Case cases[] = {
        {"human, optimised", human, false, true, true, true},
        {"human, hierarchy", human, true, true, false, true},
        {"generic, optimised", generic, false, true, true, false},
        {"generic, hierarchy", generic, true, false, false, false},
        {"no nodes", bare, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        const int live = f.allocator.live;
        AvatarOutput* output = CreateAvatarOutput(c.avatar, c.hierarchy, true, f.allocator);
        ASSERT_NE(nullptr, output) << c.name;
        EXPECT_EQ(c.trs, output->m_SkeletonPose != nullptr) << c.name;
        EXPECT_EQ(c.affine, output->m_SkeletonPoseGlobal != nullptr) << c.name;
        EXPECT_EQ(c.humanPoses, output->m_HumanPose != nullptr) << c.name;
        EXPECT_EQ(c.humanPoses, output->m_HumanPoseBase != nullptr) << c.name;
        if (c.trs)
        {
            // The pose covers the avatar's nodes, including the extra one, not just those of the
            // human.
            EXPECT_EQ(uint32_t(f.avatarSkeleton->m_Count), output->m_SkeletonPose->m_Count) << c.name;
        }
        // Creation leaves the bindings part empty; AllocateAvatarOuputForBindings adds it later.
        EXPECT_EQ(nullptr, output->m_Values);
        EXPECT_EQ(nullptr, output->m_MotionOutput);
        DestroyAvatarOutput(output, f.allocator);
        EXPECT_EQ(live, f.allocator.live) << c.name;
    }
    DestroyAvatarConstant(human, f.allocator);
    DestroyAvatarConstant(generic, f.allocator);
    DestroyAvatarConstant(bare, f.allocator);
    skeleton::DestroySkeleton(noNodes, f.allocator);
}

// Adds the bindings part to an existing output, takes it away and adds it again, checking that the
// human poses stay in place.
TEST(AnivoraAvatar, BindingsPartOfTheOutputComesAndGoesAlone)
{
    AvatarFixture f;
    AvatarConstant* human = f.Human();
    AvatarOutput* output = CreateAvatarOutput(human, true, false, f.allocator);
    const uint32_t types[] = {kValueTypeFloat, kValueTypePosition, kValueTypeQuaternion};
    ValueArrayConstant* layout = CreateValueArrayConstant(types, 3, f.allocator);
    // Taken once the output and the layout exist, so coming back to this number means that just
    // the bindings part was given back.
    const int live = f.allocator.live;
    ASSERT_TRUE(AllocateAvatarOuputForBindings(output, true, layout, f.allocator));
    ASSERT_NE(nullptr, output->m_MotionOutput);
    // The layout holds one value of each of three types, so the values and their mask each get one
    // slot per type.
    EXPECT_EQ(1u, output->m_Values->m_FloatCount);
    EXPECT_EQ(1u, output->m_ValuesMask->m_QuaternionCount);
    DeallocateAvatarOuputForBindings(output, f.allocator);
    EXPECT_EQ(live, f.allocator.live);
    // The pointers are reset as well as the blocks freed. A pointer left behind would be freed a
    // second time by a later DestroyAvatarOutput.
    EXPECT_EQ(nullptr, output->m_Values);
    EXPECT_EQ(nullptr, output->m_ValuesMask);
    EXPECT_EQ(nullptr, output->m_MotionOutput);
    EXPECT_NE(nullptr, output->m_HumanPose);
    ASSERT_TRUE(AllocateAvatarOuputForBindings(output, false, layout, f.allocator));
    // The motion output follows the flag, while the values and the mask are made in either case.
    EXPECT_EQ(nullptr, output->m_MotionOutput);
    // The second bindings part is still attached here, so this call is the only one left to give
    // it back.
    DestroyAvatarOutput(output, f.allocator);
    DestroyValueArrayConstant(layout, f.allocator);
    DestroyAvatarConstant(human, f.allocator);
}

    // Notes the order blocks are given back in.
    struct RecordingAllocator : test::CountingAllocator
    {
        std::vector<void*> freed;
        // The pointer is noted before the base class frees it. Null is passed on but not recorded,
        // so each entry stands for a real block.
        void Deallocate(void* pointer) override
        {
            if (pointer != nullptr)
                freed.push_back(pointer);
            test::CountingAllocator::Deallocate(pointer);
        }
    };

    // Gives the position of the first match, or freed.size() when the block was never given back.
    // A missing block therefore compares as later than any block that was found.
    size_t FreedAt(const std::vector<void*>& freed, const void* block)
    {
        for (size_t i = 0; i < freed.size(); i++)
            if (freed[i] == block)
                return i;
        return freed.size();
    }

// Uses the humanoid's skeleton directly as the avatar skeleton, and records the frees to check the
// order in which the workspace's poses are returned.
TEST(AnivoraAvatar, WorkspacePosesAreMadeOnTheHumanSkeletonAndGivenBackScratchFirst)
{
    RecordingAllocator allocator;
    test::Humanoid humanoid = test::MakeHumanoid(allocator);
    AvatarConstant* avatar = CreateAvatarConstant(humanoid.skeleton, humanoid.localPose, nullptr, humanoid.human, nullptr, -1, math::trsIdentity(),
                                                  allocator);
    AvatarWorkspace* workspace = CreateAvatarWorkspace(avatar, allocator);
    ASSERT_NE(nullptr, workspace->m_BodyPose);
    ASSERT_NE(nullptr, workspace->m_BodyPoseGlobal);
    ASSERT_NE(nullptr, workspace->m_BodyPoseScratch);
    // The scratch pose matches the human skeleton node for node, as the twist solve needs two
    // poses of the same skeleton.
    EXPECT_EQ(uint32_t(humanoid.skeleton->m_Count), workspace->m_BodyPoseScratch->m_Count);
    EXPECT_FALSE(workspace->m_ComputeHints || workspace->m_RunIK || workspace->m_WritePending);
    EXPECT_EQ(1.0F, workspace->m_NextAvatarX.q.v[3]);
    // The human's limb layout is kept with the workspace, as the solves
    // would work it out.
    const human::LimbLayout made = human::MakeLimbLayout(humanoid.human);
    // The layout names the human it was made for. A solve may rely on it only for that human, so
    // the pointer has to match and not just the flags.
    EXPECT_EQ(humanoid.human, workspace->m_Limbs.human);
    EXPECT_EQ(made.twistLimbsApart, workspace->m_Limbs.twistLimbsApart);
    EXPECT_EQ(made.goalLimbsApart, workspace->m_Limbs.goalLimbsApart);
    ASSERT_EQ(made.goalLimbCount, workspace->m_Limbs.goalLimbCount);
    for (int32_t i = 0; i < made.goalLimbCount; i++)
        EXPECT_EQ(made.goalLimbs[i], workspace->m_Limbs.goalLimbs[i]);
    // The addresses are saved now because the workspace cannot be read once it is destroyed.
    const void* scratch = workspace->m_BodyPoseScratch;
    const void* global = workspace->m_BodyPoseGlobal;
    const void* body = workspace->m_BodyPose;
    // Drops earlier frees. The allocator may hand out an address again, and an old entry for it
    // would be found first and give a wrong position.
    allocator.freed.clear();
    DestroyAvatarWorkspace(workspace, allocator);
    const size_t s = FreedAt(allocator.freed, scratch), g = FreedAt(allocator.freed, global), b = FreedAt(allocator.freed, body);
    // Asserting that the body pose was found covers the other two as well: with s < g < b, none of
    // them can be the not-found value. If just the four blocks were freed, the positions would be
    // 0, 1 and 2, with the workspace at 3.
    ASSERT_LT(b, allocator.freed.size());
    EXPECT_LT(s, g);
    EXPECT_LT(g, b);
    // The record holds the pose pointers, so it goes last. Only the address is compared here; the
    // freed record is not read.
    EXPECT_EQ(workspace, allocator.freed.back());
    // Destroyed by hand rather than by a fixture, so that the count below sees everything
    // returned.
    DestroyAvatarConstant(avatar, allocator);
    humanoid.Destroy();
    EXPECT_EQ(0, allocator.live);
}

// Changes one map entry at a time around the limits of the allowed range, then does the same for
// the root-motion bone.
TEST(AnivoraAvatar, ValidationRefusesMapsNamingMissingNodes)
{
    AvatarFixture f;
    AvatarConstant* avatar = f.Human();
    struct Case
    {
        const char* name;
        int32_t entry;
        bool sound;
    };
    // The first human node may be unmapped (-1); nothing past the avatar's nodes.
    const Case cases[] = {{"unmapped", -1, true}, {"last node", f.avatarSkeleton->m_Count - 1, true},
                          {"past the end", f.avatarSkeleton->m_Count, false}, {"below -1", -2, false}};
    for (const Case& c : cases)
    {
        // With N avatar nodes the allowed entries run from -1 to N - 1. The rows try both ends and
        // the first value beyond each: -1 and N - 1 pass, N and -2 are refused.
        avatar->m_HumanSkeletonIndexArray[0] = c.entry;
        // A new capture for each row, so the expected count of one message belongs to that row
        // alone.
        LogCapture log;
        EXPECT_EQ(c.sound, ValidateAvatarConstant(*avatar, "avatar")) << c.name;
        EXPECT_EQ(c.sound ? 0u : 1u, log.Count("index maps name nodes")) << c.name;
    }
    // The map is made valid again first, so the refusal below can come only from the bone index.
    avatar->m_HumanSkeletonIndexArray[0] = 0;
    // One past the last node, the smallest index that is too large.
    avatar->m_RootMotionBoneIndex = f.avatarSkeleton->m_Count;
    LogCapture log;
    EXPECT_FALSE(ValidateAvatarConstant(*avatar, "avatar"));
    DestroyAvatarConstant(avatar, f.allocator);
}
}

#include "Runtime/Serialize/Blobification/BlobWrite.h"

namespace anivora_avatar_tests
{
    // The type-checked read of source's bytes against its own tree declared
    // at an older version.
    bool ReadAtVersion(AvatarConstant& source, AvatarConstant& value, int16_t version, memory::Allocator& allocator)
    {
        return test::ReadTypeChecked(source, value, allocator, version);
    }

// Writes a human constant and reads it back three ways, then does the same once for a generic
// constant to see how a null human is stored.
TEST(AnivoraAvatar, StoredConstantReadsBackThroughBothReaders)
{
    AvatarFixture f;
    AvatarConstant* avatar = f.Human();
    const uint32_t names[] = {5, 6};
    ASSERT_TRUE(AllocateLinkedArray(avatar->m_SkeletonNameIDArray, 2, 0U, 4, f.allocator));
    // The count is a field of its own beside the array and has to be set with it; the transfer
    // must bring back both.
    avatar->m_SkeletonNameIDCount = 2;
    avatar->m_SkeletonNameIDArray[0] = names[0];
    avatar->m_SkeletonNameIDArray[1] = names[1];
    // Reader 0 streams the bytes in the native order, reader 1 streams them byte-swapped, and
    // reader 2 goes through the type-checked read.
    for (int reader = 0; reader < 3; reader++)
    {
        // Taken before the receiving record is made, so the check at the end of the loop covers
        // that record as well as everything the read allocates.
        const int live = f.allocator.live;
        AvatarConstant* back = f.allocator.Construct<AvatarConstant>(8);
        bool read;
        if (reader == 2)
            read = test::ReadTypeChecked(*avatar, *back, f.allocator);
        else
        {
            dynamic_array<uint8_t> bytes = reader == 0 ? WriteToBytes<false>(*avatar) : WriteToBytes<true>(*avatar);
            read = reader == 0 ? test::ReadStreamed<false>(bytes, *back, f.allocator) : test::ReadStreamed<true>(bytes, *back, f.allocator);
        }
        ASSERT_TRUE(read) << reader;
        EXPECT_TRUE(back->isHuman());
        EXPECT_TRUE(ValidateAvatarConstant(*back, "read"));
        ASSERT_EQ(avatar->m_HumanSkeletonIndexCount, back->m_HumanSkeletonIndexCount);
        for (uint32_t i = 0; i < back->m_HumanSkeletonIndexCount; i++)
        {
            EXPECT_EQ(avatar->m_HumanSkeletonIndexArray[i], back->m_HumanSkeletonIndexArray[i]) << i;
        }
        EXPECT_EQ(avatar->m_AvatarSkeleton->m_Count, back->m_AvatarSkeleton->m_Count);
        EXPECT_EQ(avatar->m_AvatarSkeleton->m_ID[5], back->m_AvatarSkeleton->m_ID[5]);
        EXPECT_EQ(6u, back->m_SkeletonNameIDArray[1]);
        // Null in memory, a default record once stored.
        EXPECT_FALSE(back->m_RootMotionSkeleton.IsNull());
        EXPECT_EQ(0, back->m_RootMotionSkeleton->m_Count);
        // The read allocated the skeletons, poses and human itself, so here they belong to the
        // constant. DestroyAvatarConstant would leave them behind, because it does not free linked
        // records.
        DestroyAvatarConstantAndRecords(back, f.allocator);
        EXPECT_EQ(live, f.allocator.live) << "every record read is given back";
    }
    EXPECT_NE(std::string::npos, test::DescribeTree(*avatar).find("m_Human OffsetPtr"));

    // A generic constant stores a default human: set, yet no human.
    AvatarConstant* generic = f.Generic(-1);
    AvatarConstant* back = f.allocator.Construct<AvatarConstant>(8);
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*generic);
    ASSERT_TRUE(test::ReadStreamed<false>(bytes, *back, f.allocator));
    // The null link comes back as a default human whose skeleton has no nodes, so after a read
    // m_Human being set says nothing about the avatar being human.
    EXPECT_FALSE(back->m_Human.IsNull());
    EXPECT_FALSE(back->isHuman());
    EXPECT_TRUE(generic->m_Human.IsNull()) << "writing leaves the source as it was";
    DestroyAvatarConstantAndRecords(back, f.allocator);
    DestroyAvatarConstant(generic, f.allocator);
    DestroyAvatarConstant(avatar, f.allocator);
}

// Reads current data under an older version number, so that the read has to fill in or rebuild
// what that version did not hold.
TEST(AnivoraAvatar, OlderStoredConstantsGetWhatTheirVersionLacked)
{
    AvatarFixture f;
    // Version 1 with a root-motion bone: a copy of the avatar skeleton and an identity map.
    AvatarConstant* generic = f.Generic(-1);
    // Set after creation on purpose: made with -1, the constant has no root-motion map, and now it
    // has a bone without one, which is the state the version 1 read has to complete.
    generic->m_RootMotionBoneIndex = 2;
    AvatarConstant* old = f.allocator.Construct<AvatarConstant>(8);
    ASSERT_TRUE(ReadAtVersion(*generic, *old, 1, f.allocator));
    const uint32_t nodes = uint32_t(f.avatarSkeleton->m_Count);
    // The avatar skeleton has one node more than the humanoid's skeleton given to Generic, so this
    // count shows which of the two was copied.
    ASSERT_EQ(int32_t(nodes), old->m_RootMotionSkeleton->m_Count);
    EXPECT_EQ(f.avatarSkeleton->m_ID[3], old->m_RootMotionSkeleton->m_ID[3]);
    EXPECT_EQ(nodes, old->m_RootMotionSkeletonPose->m_Count);
    ASSERT_EQ(nodes, old->m_RootMotionSkeletonIndexCount);
    for (uint32_t i = 0; i < nodes; i++)
    {
        // The new skeleton is a copy of the avatar's, so each node maps to its own index, without
        // the shift seen in the other maps.
        EXPECT_EQ(int32_t(i), old->m_RootMotionSkeletonIndexArray[i]);
    }
    EXPECT_TRUE(ValidateAvatarConstant(*old, "version 1"));
    DestroyAvatarConstantAndRecords(old, f.allocator);

    // Version 2 human: the reverse map rebuilt from the forward one.
    AvatarConstant* human = f.Human();
    human->m_HumanSkeletonReverseIndexArray[2] = 99;  // stale: must be replaced
    AvatarConstant* two = f.allocator.Construct<AvatarConstant>(8);
    ASSERT_TRUE(ReadAtVersion(*human, *two, 2, f.allocator));
    // The source serves as the expected map below, so its entry is put right first: avatar node 2
    // holds human node 1. A read that kept the stored map would show 99 at j = 2.
    human->m_HumanSkeletonReverseIndexArray[2] = 1;
    ASSERT_EQ(human->m_HumanSkeletonReverseIndexCount, two->m_HumanSkeletonReverseIndexCount);
    for (uint32_t j = 0; j < two->m_HumanSkeletonReverseIndexCount; j++)
    {
        EXPECT_EQ(human->m_HumanSkeletonReverseIndexArray[j], two->m_HumanSkeletonReverseIndexArray[j]) << j;
    }
    EXPECT_TRUE(two->m_RootMotionSkeletonIndexArray.IsNull()) << "no root bone: nothing added";
    DestroyAvatarConstantAndRecords(two, f.allocator);
    DestroyAvatarConstant(human, f.allocator);
    DestroyAvatarConstant(generic, f.allocator);
}

// Passes the memory record through the streamed form in both byte orders, then through its tree
// description and its blob.
TEST(AnivoraAvatar, MemoryStoredFormAndBlob)
{
    AvatarMemory memory;
    memory.m_AvatarX.t = math::float4(1, 2, 3, 0);
    // This value and the two flags below differ from the defaults of 0.5, true and false, so a
    // field skipped by the read would show up.
    memory.m_PivotWeight = 0.25F;
    memory.m_FirstEval = false;
    memory.m_SkeletonPoseOutputReady = true;
    test::CountingAllocator allocator;
    for (bool swap : {false, true})
    {
        // A new record for each pass, so that nothing read in the first byte order can carry over
        // into the second.
        AvatarMemory back;
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(memory) : WriteToBytes<false>(memory);
        ASSERT_TRUE(swap ? test::ReadStreamed<true>(bytes, back, allocator) : test::ReadStreamed<false>(bytes, back, allocator));
        EXPECT_EQ(2.0F, back.m_AvatarX.t.v[1]);
        EXPECT_EQ(0.25F, back.m_PivotWeight);
        EXPECT_FALSE(back.m_FirstEval);
        EXPECT_TRUE(back.m_SkeletonPoseOutputReady);
    }
    const std::string tree = test::DescribeTree(memory);
    EXPECT_NE(std::string::npos, tree.find("m_AvatarX xform"));
    // The flag is a bool in memory but is described as a one-byte integer in the stored form.
    EXPECT_NE(std::string::npos, tree.find("m_FirstEval UInt8"));
    BlobWrite::container_type written(kMemTempAlloc);
    BlobWrite writer(written, 0, -2);
    writer.Transfer(memory, "Base");
    // Equal size means that nothing is appended behind the record. A member added with data
    // outside the record would break this.
    EXPECT_EQ(sizeof(AvatarMemory), written.size()) << "the blob is the record's own image";
}
}
