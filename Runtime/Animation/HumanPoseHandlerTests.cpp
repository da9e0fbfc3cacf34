// The human pose handler over the T-pose humanoid (with fingers) laid out as
// a scene hierarchy: a pose set and read back, the entries it must not
// touch, the finger degrees of freedom it does not carry, and each way its
// avatar or root can fail it (at construction and later: an avatar that
// takes a new constant, one that is destroyed, a short muscle array).
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanPoseHandler.h"
#include "Runtime/Animation/HumanoidSceneTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "Testing/LogCapture.h"

namespace
{
    // The scene and the avatar come from the same humanoid, so a skeleton index taken from its
    // human or hand data is also an index into m_Nodes.
    class HumanPoseTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            const anivora::test::Humanoid& h = m_Human.humanoid;
            m_Nodes = HumanoidScene::MakeHumanoidScene(h, *h.localPose);
            TOSVector tos;
            // Paths are registered from node 1 on; node 0 is the root that the tests hand to the
            // handler.
            for (int32_t i = 1; i < h.skeleton->m_Count; i++)
                ProccessString(tos, h.paths[size_t(i)].c_str());
            m_Avatar = &Make<Avatar>();
            m_Avatar->SetName("Human");
            m_Avatar->SetAsset(m_Human.avatar, tos);
        }
        void TearDown() override
        {
            // Destroying node 0 takes the nodes below it along. No other entry is used here, since
            // a test may have destroyed some of them already.
            if (!m_Nodes.empty() && m_Nodes[0] != nullptr)
                DestroyObjectHighLevel(m_Nodes[0], true);
            ObjectStoredFormTest::TearDown();
        }
        Transform& Root() { return m_Nodes[0]->GetComponentTransform(); }
        // The bone must be mapped: an index of -1 would turn into a huge size_t.
        Transform& BoneTransform(int bone) { return m_Nodes[size_t(m_Human.humanoid.human->m_HumanBoneIndex[bone])]->GetComponentTransform(); }

        // One rotation per node in m_Nodes order, so two snapshots can be compared entry by entry.
        // It needs all nodes alive.
        std::vector<Quaternionf> LocalRotations()
        {
            std::vector<Quaternionf> out;
            for (GameObject* go : m_Nodes)
                out.push_back(go->GetComponentTransform().GetLocalRotation());
            return out;
        }

        anivora::test::HumanAvatar m_Human;
        std::vector<GameObject*> m_Nodes;
        Avatar* m_Avatar = nullptr;
    };

    // A pose well inside every muscle's range: body muscles and the four
    // exchanged values of each hand.
    std::vector<float> SomeMuscles(size_t count)
    {
        // count must be at least kMuscleCount, because the loop writes that many entries whatever
        // the size; entries past them stay zero.
        std::vector<float> m(count, 0.0F);
        // The values cycle through -0.3, -0.15, 0, 0.15 and 0.3. Muscle 13, for example, has 13 %
        // 5 = 3, and 0.3 * (3 - 2) / 2 gives 0.15.
        for (int i = 0; i < HumanPoseHandler::kMuscleCount; i++)
            m[size_t(i)] = 0.3F * float((i % 5) - 2) / 2.0F;
        return m;
    }

}

TEST_F(HumanPoseTest, APoseSetIsReadBackWithinTheRetargetPrecision)
{
    HumanPoseHandler handler(m_Avatar, &Root());
    ASSERT_TRUE(handler.IsValid());

    Vector3f position;
    Quaternionf rotation;
    // Ten entries more than the handler exchanges, filled with 7, which is far from the values set
    // below, so a write past the end of the exchanged range shows up.
    std::vector<float> read(HumanPoseHandler::kMuscleCount + 10, 7.0F);
    // This first read supplies the current body position; the target below is a small offset from
    // it, which keeps it within reach of the figure.
    ASSERT_TRUE(handler.GetHumanPose(position, rotation, read.data(), read.size()));
    const std::vector<float> muscles = SomeMuscles(HumanPoseHandler::kMuscleCount);
    const Vector3f bodyPosition(position.x + 0.1F, position.y - 0.05F, position.z + 0.2F);
    // A turn about y by 0.3 radians, about 17 degrees: the quaternion holds the sine and cosine of
    // half the angle, and is of unit length as it stands.
    const Quaternionf bodyRotation(0.0F, std::sin(0.15F), 0.0F, std::cos(0.15F));
    ASSERT_TRUE(handler.SetHumanPose(bodyPosition, bodyRotation, muscles.data(), muscles.size()));

    // Filled again so that the second read cannot pass on values left by the first.
    std::fill(read.begin(), read.end(), 7.0F);
    ASSERT_TRUE(handler.GetHumanPose(position, rotation, read.data(), read.size()));
    for (int i = 0; i < HumanPoseHandler::kMuscleCount; i++)
        EXPECT_NEAR(muscles[size_t(i)], read[size_t(i)], 0.02F) << "muscle " << i;
    for (size_t i = HumanPoseHandler::kMuscleCount; i < read.size(); i++)
        EXPECT_EQ(7.0F, read[i]) << "entry " << i << " lies past the exchanged muscles";
    // Rotations are compared by the angle between them, since a quaternion and its negation are
    // the same rotation and comparing components could fail.
    EXPECT_LT(HumanoidScene::QuatAngleDegrees(bodyRotation, rotation), 0.5F);
    EXPECT_NEAR(bodyPosition.x, position.x, 5e-3F);
    EXPECT_NEAR(bodyPosition.y, position.y, 5e-3F);
    EXPECT_NEAR(bodyPosition.z, position.z, 5e-3F);
}

TEST_F(HumanPoseTest, FingerDegreesOfFreedomPastTheFourExchangedAreZero)
{
    HumanPoseHandler handler(m_Avatar, &Root());
    ASSERT_TRUE(handler.IsValid());
    // Left hand first, then right; the snapshots below keep this order.
    const anivora::hand::Hand* hands[] = {m_Human.humanoid.human->m_LeftHand.Get(), m_Human.humanoid.human->m_RightHand.Get()};
    ASSERT_NE(nullptr, hands[0]);
    ASSERT_NE(nullptr, hands[1]);
    // Gives each finger bone of both hands the same local rotation, written straight to the
    // transforms and so not through the handler.
    auto bendFingers = [&](const Quaternionf& q) {
        for (const anivora::hand::Hand* hand : hands)
            for (int bone = 0; bone < anivora::hand::kBoneCount; bone++)
                m_Nodes[size_t(hand->m_HandBoneIndex[bone])]->GetComponentTransform().SetLocalRotation(q);
    };
    // The result lists the left hand's bones and then the right hand's, kBoneCount of each, which
    // the modulo in the final loop relies on.
    auto fingerRotations = [&]() {
        std::vector<Quaternionf> out;
        for (const anivora::hand::Hand* hand : hands)
            for (int bone = 0; bone < anivora::hand::kBoneCount; bone++)
                out.push_back(m_Nodes[size_t(hand->m_HandBoneIndex[bone])]->GetComponentTransform().GetLocalRotation());
        return out;
    };
    // All fingers at zero, from one bend...
    bendFingers(NormalizeSafe(Quaternionf(0.3F, 0.2F, -0.1F, 0.9F)));
    // Sized to exactly the exchanged muscles, the smallest array the handler accepts.
    const std::vector<float> zeros(HumanPoseHandler::kMuscleCount, 0.0F);
    ASSERT_TRUE(handler.SetHumanPose(Vector3f(0.0F, 1.0F, 0.0F), Quaternionf::identity(), zeros.data(), zeros.size()));
    const std::vector<Quaternionf> zero = fingerRotations();
    // ...then from another with the eight exchanged values set: only the
    // thumbs (bones 0..2 of each hand) move; the other fingers' degrees of
    // freedom are not exchanged and come out as zero again.
    bendFingers(NormalizeSafe(Quaternionf(-0.2F, 0.4F, 0.3F, 0.8F)));
    std::vector<float> thumbs = zeros;
    // Entries 52 to 59: four for the left hand, then four for the right. The body muscles stay
    // zero, so the thumbs are the only difference between the two poses.
    for (int i = HumanPoseHandler::kBodyMuscleCount; i < HumanPoseHandler::kMuscleCount; i++)
        thumbs[size_t(i)] = 0.5F;
    ASSERT_TRUE(handler.SetHumanPose(Vector3f(0.0F, 1.0F, 0.0F), Quaternionf::identity(), thumbs.data(), thumbs.size()));
    // The bends before the two sets differ, so fingers that match here were written by the
    // handler. Had it left them alone, they would still show the second bend.
    const std::vector<Quaternionf> now = fingerRotations();
    for (size_t i = 0; i < now.size(); i++)
    {
        // The remainder drops the hand: entry kBoneCount is the right hand's first bone and gives
        // 0, a thumb bone again.
        const int bone = int(i) % anivora::hand::kBoneCount;
        if (bone < anivora::hand::kPhalangeCount)
            EXPECT_GT(HumanoidScene::QuatAngleDegrees(zero[i], now[i]), 1.0F) << "thumb bone " << i;
        else
            EXPECT_LT(HumanoidScene::QuatAngleDegrees(zero[i], now[i]), 0.05F) << "finger bone " << i;
    }
}

TEST_F(HumanPoseTest, AHandlerWithoutAWorkingAvatarOrRootIsInert)
{
    anivora::test::CountingAllocator allocator;
    // Same skeleton and poses as the working avatar but with no human data, so only the humanoid
    // check can refuse it.
    anivora::animation::AvatarConstant* generic =
        anivora::animation::CreateAvatarConstant(m_Human.humanoid.skeleton, m_Human.humanoid.localPose, m_Human.humanoid.localPose, nullptr,
                                                 nullptr, -1, math::trsIdentity(), allocator);
    Avatar& nonHuman = Make<Avatar>();
    nonHuman.SetName("Generic");
    nonHuman.SetAsset(generic, TOSVector());
    // Never given an asset, so it stands for an avatar that exists but has no constant.
    Avatar& empty = Make<Avatar>();
    empty.SetName("Empty");

    // muscles is the length told to the handler, not the size of the buffer, which holds 60
    // entries in each case. The value 59 is the largest length that must be refused.
    struct Case { Avatar* avatar; bool root; size_t muscles; const char* message; };
    const Case cases[] = {
        {nullptr, true, 60, "the avatar or the root transform is missing"},
        {m_Avatar, false, 60, "the avatar or the root transform is missing"},
        {&empty, true, 60, "avatar 'Empty' is not a valid humanoid avatar"},
        {&nonHuman, true, 60, "avatar 'Generic' is not a valid humanoid avatar"},
        {m_Avatar, true, 59, "the muscle array needs at least 60 entries"},
    };
    // Taken before the first case and compared after the last, so a change made by one of the
    // cases is caught.
    const std::vector<Quaternionf> before = LocalRotations();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Made before the handler so that the error logged by its construction is counted too.
        LogCapture log;
        HumanPoseHandler handler(c.avatar, c.root ? &Root() : nullptr);
        std::vector<float> muscles = SomeMuscles(HumanPoseHandler::kMuscleCount);
        // The outputs start away from zero and identity, otherwise a call that left them untouched
        // would look like one that reset them.
        Vector3f position(5.0F, 5.0F, 5.0F);
        Quaternionf rotation(0.5F, 0.5F, 0.5F, 0.5F);
        EXPECT_FALSE(handler.GetHumanPose(position, rotation, muscles.data(), c.muscles));
        EXPECT_EQ(Vector3f(0.0F, 0.0F, 0.0F), position);
        EXPECT_EQ(Quaternionf::identity(), rotation);
        // For the short array only the body position and rotation are checked, not what the buffer
        // holds.
        if (c.muscles >= 60)
            for (int i = 0; i < HumanPoseHandler::kMuscleCount; i++)
                EXPECT_EQ(0.0F, muscles[size_t(i)]);
        // Filled again because a refused read zeroes the muscles, and the refused set should be
        // tried with values that would move the figure.
        muscles = SomeMuscles(HumanPoseHandler::kMuscleCount);
        EXPECT_FALSE(handler.SetHumanPose(Vector3f(1.0F, 2.0F, 3.0F), Quaternionf::identity(), muscles.data(), c.muscles));
        // One error when made (a bad avatar or root), one for each call.
        EXPECT_EQ(c.muscles >= 60 ? 3u : 2u, log.Count(c.message)) << log.Text();
    }
    const std::vector<Quaternionf> after = LocalRotations();
    // Expects exactly zero, with no tolerance, as nothing may have been written to the transforms.
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_EQ(0.0F, HumanoidScene::QuatAngleDegrees(before[i], after[i])) << "node " << i << " was left alone";
    // Freed with the allocator that made it, after the handlers of the loop have gone out of
    // scope.
    anivora::animation::DestroyAvatarConstant(generic, allocator);
}

TEST_F(HumanPoseTest, TheHandlerFollowsItsAvatarsConstantAndRefusesOnceTheAvatarIsGone)
{
    HumanPoseHandler handler(m_Avatar, &Root());
    ASSERT_TRUE(handler.IsValid());
    std::vector<float> muscles = SomeMuscles(HumanPoseHandler::kMuscleCount);
    // Poses the transforms; the read after the change of constant has to find this pose in the
    // scene.
    ASSERT_TRUE(handler.SetHumanPose(Vector3f(0.0F, 1.0F, 0.0F), Quaternionf::identity(), muscles.data(), muscles.size()));

    // A new constant (the old block is freed): the handler binds again.
    m_Avatar->SetAsset(m_Human.avatar, m_Avatar->GetTOS());
    Vector3f position;
    Quaternionf rotation;
    // Starts at zero, which is not the value expected of the muscle checked below.
    std::vector<float> read(HumanPoseHandler::kMuscleCount, 0.0F);
    ASSERT_TRUE(handler.GetHumanPose(position, rotation, read.data(), read.size()));
    // Muscle 13 was set to 0.15, so neither the initial zero nor a zeroed answer from a refused
    // call falls within the tolerance.
    EXPECT_NEAR(muscles[13], read[13], 0.02F);

    // A bound bone destroyed under it: the binding drops it, nothing dangles.
    DestroyObjectHighLevel(&BoneTransform(anivora::human::kLeftHand).GetGameObject(), true);
    // Only success is checked from here on, not the values.
    EXPECT_TRUE(handler.SetHumanPose(Vector3f(0.0F, 1.0F, 0.0F), Quaternionf::identity(), muscles.data(), muscles.size()));
    EXPECT_TRUE(handler.GetHumanPose(position, rotation, read.data(), read.size()));

    LogCapture log;
    // Taken off the fixture's list first, so that the list keeps no pointer to a destroyed object.
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), m_Avatar));
    DestroySingleObject(m_Avatar);
    EXPECT_FALSE(handler.GetHumanPose(position, rotation, read.data(), read.size()));
    EXPECT_FALSE(handler.SetHumanPose(position, rotation, read.data(), read.size()));
    // One error for each of the two calls; the log was opened after the earlier calls, so they add
    // nothing.
    EXPECT_EQ(2u, log.Count("the avatar or the root transform is missing"));
    // IsValid reports the last check and makes none itself, so it is asked after the calls that
    // found the avatar gone.
    EXPECT_FALSE(handler.IsValid());
}
