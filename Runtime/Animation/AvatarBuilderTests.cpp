// The avatar builder over the test humanoid laid out as a scene: each
// validation message from a small change to the hierarchy or description
// that shows it (the avatar untouched), and what a build gives: hands only
// with fingers, the first skeleton entry's pose on the root, limits only
// where marked modified, the root-motion chain of a generic avatar, the
// T-pose check and the list helpers.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/AvatarBuilder.h"
#include "Runtime/Animation/AnimatorUtilityBindings.h"
#include "Runtime/Animation/AvatarBuilderBindings.h"
#include "Runtime/Animation/HumanPoseHandlerBindings.h"
#include "Runtime/Animation/HumanPoseHandler.h"
#include "Runtime/Animation/HumanoidSceneTestSupport.h"
#include "Runtime/Animation/TransformHierarchyOptimization.h"
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/DemoMannequin.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorController.h"
#include <mono/metadata/appdomain.h>

namespace
{
    // Holds the test humanoid in three matching forms: animation data, scene objects and
    // description. The last two are made from the same local pose, so the untouched description
    // builds and a test gets a message by changing one thing. m_Nodes[0] is the object named Rig,
    // the root that builds start from by default.
    class AvatarBuilderTest : public ObjectStoredFormTest
    {
    protected:
        void Build(bool fingers)
        {
            anivora::test::HumanoidOptions options;
            options.fingers = fingers;
            m_Humanoid = anivora::test::MakeHumanoid(m_Allocator, options);
            // The local pose has to be computed from the global one first, because the scene and
            // the description below are both laid out from it.
            anivora::skeleton::SkeletonPoseComputeLocal(m_Humanoid.skeleton, m_Humanoid.globalPose, m_Humanoid.localPose);
            m_Nodes = HumanoidScene::MakeHumanoidScene(m_Humanoid, *m_Humanoid.localPose);
            m_Description = HumanoidScene::MakeHumanoidDescription(m_Humanoid, *m_Humanoid.localPose);
        }
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            Build(false);
        }
        void DestroyScene()
        {
            // Destroying the root takes everything still parented below it along. An object that a
            // test has moved out of the tree is not reached this way and has to be destroyed by
            // that test.
            if (!m_Nodes.empty() && m_Nodes[0] != nullptr)
                DestroyObjectHighLevel(m_Nodes[0], true);
            m_Nodes.clear();
            m_Humanoid.Destroy();
        }
        void Rebuild(bool fingers)
        {
            // References from Named and pointers in m_Nodes taken before this call dangle
            // afterwards, and m_Description is replaced as well, so tests fetch both again after a
            // rebuild.
            DestroyScene();
            Build(fingers);
        }
        void TearDown() override
        {
            DestroyScene();
            ObjectStoredFormTest::TearDown();
        }

    public:
        // Searches m_Nodes alone, so props a test adds itself are not found. With no match it
        // records a failure and returns the root, which lets the test run on with a valid
        // reference. It is public, like Bone, because the lambdas of the case table reach it
        // through a reference to this base class, where protected access would not compile.
        GameObject& Named(const char* name)
        {
            for (GameObject* go : m_Nodes)
                if (KorviStr(go->GetName()) == name)
                    return *go;
            ADD_FAILURE() << "no " << name;
            return *m_Nodes[0];
        }
        // Returns null without a failure when no entry has that name, and the callers dereference
        // the result at once, so pass a name the description maps. The pointer goes into d.human
        // and is invalid after an insertion or erase there.
        HumanBone* Bone(HumanDescription& d, const char* humanName)
        {
            for (HumanBone& b : d.human)
                if (b.humanName == humanName)
                    return &b;
            return nullptr;
        }

    protected:
        // A null root stands for the rig. The filter is on by default, as in the script call for
        // humanoids; tests that add transforms the description does not list have to turn it off.
        // readTransform keeps its default of false.
        KorviStr BuildHumanoid(Avatar& avatar, const HumanDescription& d, GameObject* root = nullptr, bool filter = true)
        {
            AvatarBuilder::Options options;
            options.avatarType = kHumanoid;
            options.useSkeletonFilter = filter;
            return AvatarBuilder::BuildAvatar(avatar, root != nullptr ? *root : *m_Nodes[0], d, options);
        }

        // Declared before m_Humanoid, which is allocated from it, so that it is destroyed after
        // it.
        anivora::test::CountingAllocator m_Allocator;
        anivora::test::Humanoid m_Humanoid;
        std::vector<GameObject*> m_Nodes;
        HumanDescription m_Description;
    };
}

// Each row changes one thing in a fresh scene or in a copy of the description and compares the
// whole message. The name after AvatarBuilder in the text is the object the build started from:
// 'Rig', or 'Hips' in the two rows that choose another root.
TEST_F(AvatarBuilderTest, EachValidationFailureIsItsMessageAndLeavesTheAvatarAlone)
{
    // change is a plain function pointer, so its lambdas can capture nothing. Whatever a row may
    // alter comes in as an argument: the fixture with its scene, the description copy, the root to
    // build from and the filter flag.
    struct Case
    {
        const char* what;
        const char* expected;
        void (*change)(AvatarBuilderTest& t, HumanDescription& d, GameObject*& root, bool& filter);
    };
    const Case cases[] = {
        {"no spine", "AvatarBuilder 'Rig': Required human bone 'Spine' not found",
         [](AvatarBuilderTest&, HumanDescription& d, GameObject*&, bool&) {
             // The entry must exist: erasing the end iterator that find_if returns without a match
             // is undefined behaviour. The same holds for the other erase calls of this form.
             d.human.erase(std::find_if(d.human.begin(), d.human.end(), [](const HumanBone& b) { return b.humanName == "Spine"; }));
         }},
        {"two heads", "AvatarBuilder 'Rig': Found duplicate human bone 'Head' with transform 'Jaw' and 'Head'",
         [](AvatarBuilderTest&, HumanDescription& d, GameObject*&, bool&) {
             // The second Head is appended behind the existing one. The message names the
             // transform of the later entry first, hence 'Jaw' before 'Head'.
             HumanBone b("Head");
             b.boneName = "Jaw";
             d.human.push_back(b);
         }},
        {"one transform twice", "AvatarBuilder 'Rig': Found duplicate transform 'Head' for human bone 'Jaw' and 'Head'",
         [](AvatarBuilderTest& t, HumanDescription& d, GameObject*&, bool&) { t.Bone(d, "Jaw")->boneName = "Head"; }},
        {"from a child", "AvatarBuilder 'Hips': GameObject 'Hips' must be the top most parent when you create the Avatar, found 'Rig'",
         [](AvatarBuilderTest& t, HumanDescription&, GameObject*& root, bool&) { root = &t.Named("Hips"); }},
        {"hips nowhere", "AvatarBuilder 'Rig': Transform 'Pelvis' for human bone 'Hips' not found",
         [](AvatarBuilderTest& t, HumanDescription& d, GameObject*&, bool&) { t.Bone(d, "Hips")->boneName = "Pelvis"; }},
        {"spine nowhere", "AvatarBuilder 'Rig': Transform 'Back' for human bone 'Spine' not found",
         [](AvatarBuilderTest& t, HumanDescription& d, GameObject*&, bool&) { t.Bone(d, "Spine")->boneName = "Back"; }},
        {"hips at the root", "AvatarBuilder 'Hips': Hips bone 'Hips' must have a parent",
         [](AvatarBuilderTest& t, HumanDescription&, GameObject*& root, bool&) {
             // Once detached, the hips are a topmost object and pass the check that stops the
             // 'from a child' row, so the build gets as far as asking for the hips' parent. Both
             // steps are needed: choosing the hips as root without detaching them gives the other
             // message.
             root = &t.Named("Hips");
             root->GetComponentTransform().SetParent(nullptr, Transform::kWorldPositionStays);
         }},
        {"hips parent filtered out", "AvatarBuilder 'Rig': Hips bone parent 'Rig' must be included in the HumanDescription Skeleton",
         [](AvatarBuilderTest&, HumanDescription& d, GameObject*&, bool&) { d.skeleton.erase(d.skeleton.begin()); }},
        {"a hand outside its lower arm", "AvatarBuilder 'Rig': Transform 'LeftLowerArm' is not an ancestor of 'LeftHand'",
         [](AvatarBuilderTest& t, HumanDescription&, GameObject*&, bool&) {
             // The hand still exists and is still mapped, so the lookups by name succeed and the
             // failure comes from the ancestor check between lower arm and hand.
             t.Named("LeftHand").GetComponentTransform().SetParent(&t.Named("Chest").GetComponentTransform(), Transform::kWorldPositionStays);
         }},
        {"an intermediate filtered out",
         "AvatarBuilder 'Rig': Transform 'LeftUpperArm' parent 'LeftShoulder' must be included in the HumanDescription Skeleton",
         [](AvatarBuilderTest&, HumanDescription& d, GameObject*&, bool&) {
             // The shoulder has to leave both lists. Without its human entry it is just an
             // unmapped transform between chest and upper arm, and without its skeleton entry the
             // filter drops it, which leaves the upper arm with a parent outside the list.
             d.human.erase(std::find_if(d.human.begin(), d.human.end(), [](const HumanBone& b) { return b.humanName == "LeftShoulder"; }));
             d.skeleton.erase(std::find_if(d.skeleton.begin(), d.skeleton.end(), [](const SkeletonBone& b) { return b.name == "LeftShoulder"; }));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Rows may re-parent scene objects, so none may inherit the scene of the one before. The
        // description is copied after the rebuild because Build overwrites m_Description.
        Rebuild(false);
        HumanDescription d = m_Description;
        GameObject* root = nullptr;
        bool filter = true;
        c.change(*this, d, root, filter);
        Avatar& avatar = Make<Avatar>();
        EXPECT_EQ(c.expected, BuildHumanoid(avatar, d, root, filter));
        // The avatar is newly made and was never built before, so it would be valid here only if
        // the failed build had handed it data.
        EXPECT_FALSE(avatar.IsValid());
        // True only for the 'hips at the root' row: its hips have no parent and are not the rig.
        // In the 'from a child' row they still hang below the rig and go with it. The entries of
        // m_Nodes for the destroyed objects dangle from here, which is harmless because
        // DestroyScene looks at the first one alone.
        if (root != nullptr && root->GetComponentTransform().GetParent() == nullptr && root != m_Nodes[0])
            DestroyObjectHighLevel(root, true);  // the re-rooted hips are their own tree now
    }

    // Chest is optional; an empty name table and the rest still build.
    HumanDescription noChest = m_Description;
    // Uses the scene the last row left behind, which works because that row changes its
    // description copy and not the hierarchy. A row that moves transforms, added at the end of the
    // table, would need a Rebuild before this. The chest keeps its skeleton entry, so the filter
    // still includes it as a parent.
    noChest.human.erase(std::find_if(noChest.human.begin(), noChest.human.end(), [](const HumanBone& b) { return b.humanName == "Chest"; }));
    Avatar& avatar = Make<Avatar>();
    EXPECT_EQ("", BuildHumanoid(avatar, noChest));
    EXPECT_TRUE(avatar.IsHuman());
}

// Three builds of the same rig that differ in the root-motion name: one that matches no transform,
// the empty one, and an existing bone two levels below the root.
TEST_F(AvatarBuilderTest, AGenericAvatarCarriesItsRootMotionChainOrFailsOnAnUnknownName)
{
    AvatarBuilder::Options options;
    options.avatarType = kGeneric;
    HumanDescription d = m_Description;
    d.rootMotionBoneName = "Ghost";
    Avatar& failed = Make<Avatar>();
    EXPECT_EQ("AvatarBuilder 'Rig': Cannot find root motion transform 'Ghost'", AvatarBuilder::BuildAvatar(failed, *m_Nodes[0], d, options));
    EXPECT_FALSE(failed.IsValid());

    d.rootMotionBoneName = "";
    Avatar& plain = Make<Avatar>();
    ASSERT_EQ("", AvatarBuilder::BuildAvatar(plain, *m_Nodes[0], d, options));
    ASSERT_TRUE(plain.IsValid());
    // The description still carries the full human mapping; the avatar type in the options is what
    // makes the result generic.
    EXPECT_FALSE(plain.IsHuman());
    EXPECT_FALSE(plain.HasRootMotion());

    d.rootMotionBoneName = "Spine";
    Avatar& moving = Make<Avatar>();
    ASSERT_EQ("", AvatarBuilder::BuildAvatar(moving, *m_Nodes[0], d, options));
    ASSERT_TRUE(moving.HasRootMotion());
    const anivora::animation::AvatarConstant* c = moving.GetAsset();
    // Rig, Hips, Spine: each the previous one's child.
    ASSERT_EQ(3, c->m_RootMotionSkeleton->m_Count);
    EXPECT_EQ(-1, c->m_RootMotionSkeleton->m_Node[0].m_ParentId);
    // Parent ids are indices into this short chain: Rig is 0 with no parent (-1), Hips is 1, and
    // Spine is 2 with parent 1.
    EXPECT_EQ(1, c->m_RootMotionSkeleton->m_Node[2].m_ParentId);
    // A node's ID is the CRC of its path from the root, and the root's own name is not part of
    // that path: 'Hips/Spine', not 'Rig/Hips/Spine'.
    EXPECT_EQ(anivora::crc32("Hips/Spine"), c->m_RootMotionSkeleton->m_ID[2]);
    // The bone index counts in the whole avatar skeleton, not in the three-node chain. Going from
    // index to ID and through the name table back to a path shows that both skeletons mean the
    // same bone.
    EXPECT_EQ("Hips/Spine", FindString(moving.GetTOS(), c->m_AvatarSkeleton->m_ID[c->m_RootMotionBoneIndex]));
    // Lane 1 is the height. These tests expect the hips at about 1.0, so a placement relative to
    // the hips would give about 0.1 here instead of 1.1.
    EXPECT_NEAR(1.1F, c->m_RootMotionBoneX.t[1], 1e-5F) << "the bone's global placement";
}

// Builds the same body twice, first without and then with finger bones; the hand flags have to
// follow what the description maps.
TEST_F(AvatarBuilderTest, AHumanoidBuildMapsTheBonesAndTheHandsOnlyWithFingers)
{
    Avatar& avatar = Make<Avatar>();
    ASSERT_EQ("", BuildHumanoid(avatar, m_Description));
    ASSERT_TRUE(avatar.IsHuman());
    const anivora::animation::AvatarConstant* c = avatar.GetAsset();
    EXPECT_FALSE(c->m_Human->m_HasLeftHand);
    EXPECT_FALSE(c->m_Human->m_HasRightHand);
    // The skeleton filter is on here, so equal counts also show that the description lists every
    // node and none was dropped.
    EXPECT_EQ(m_Humanoid.skeleton->m_Count, c->m_AvatarSkeleton->m_Count);
    EXPECT_EQ(uint32_t(m_Humanoid.skeleton->m_Count), c->m_SkeletonNameIDCount);
    // Parents come before children, so Rig is 0, Hips is 1 and this leg can be 2. Its ID in the
    // skeleton hashes the path 'Hips/LeftUpperLeg', while this array hashes the bare name, so the
    // two values must not be mixed up.
    EXPECT_EQ(anivora::crc32("LeftUpperLeg"), c->m_SkeletonNameIDArray[2]) << "the last path component's CRC";
    // The human skeleton: the hips' parent and every mapped bone.
    EXPECT_EQ(m_Humanoid.skeleton->m_Count, c->m_Human->m_Skeleton->m_Count);
    // A result of zero or more is a node index in the human skeleton. The loop covers the optional
    // body bones too, since the test description maps them all.
    for (int bone = 0; bone < HumanTrait::Body::GetBoneCount(); bone++)
        EXPECT_GE(HumanTrait::GetBoneId(c, bone), 0) << bone;
    EXPECT_NEAR(1.0F, c->m_Human->m_Scale, 0.1F) << "the hips' height";

    // Destroys the first scene. The first avatar and its constant are not looked at again after
    // this.
    Rebuild(true);
    Avatar& withHands = Make<Avatar>();
    ASSERT_EQ("", BuildHumanoid(withHands, m_Description));
    ASSERT_TRUE(withHands.IsHuman());
    EXPECT_TRUE(withHands.GetAsset()->m_Human->m_HasLeftHand);
    EXPECT_TRUE(withHands.GetAsset()->m_Human->m_HasRightHand);
    EXPECT_GE(HumanTrait::GetBoneId(withHands.GetAsset(), HumanTrait::kFirstRightFingerBone + 4), 0);
}

TEST_F(AvatarBuilderTest, TheFirstSkeletonEntryPosesTheRootAndOnlyModifiedLimitsReplaceTheDefaults)
{
    HumanDescription d = m_Description;
    // With this name no skeleton entry matches the rig any more, so the position (1, 2, 3) can
    // reach node 0 only by being the first entry, not by a match of names.
    d.skeleton[0].name = "NotTheRoot";
    d.skeleton[0].position = Vector3f(1.0F, 2.0F, 3.0F);
    HumanBone* leg = Bone(d, "LeftUpperLeg");
    leg->limit.min = Vector3f(-11.0F, -22.0F, -33.0F);
    leg->limit.max = Vector3f(11.0F, 22.0F, 33.0F);
    // Leg and arm both get limits of their own and differ in this flag. The leg's numbers must be
    // ignored and the arm's must be used.
    leg->limit.modified = false;
    HumanBone* arm = Bone(d, "LeftUpperArm");
    arm->limit.min = Vector3f(-10.0F, -20.0F, -30.0F);
    arm->limit.max = Vector3f(15.0F, 25.0F, 35.0F);
    arm->limit.modified = true;

    // Without the skeleton filter: the root keeps its place in the list
    // although no skeleton entry names it.
    Avatar& plain = Make<Avatar>();
    // Built from the untouched description, this avatar supplies the default limits to compare
    // with, so the test need not spell out their values.
    ASSERT_EQ("", BuildHumanoid(plain, m_Description, nullptr, false));
    Avatar& avatar = Make<Avatar>();
    ASSERT_EQ("", BuildHumanoid(avatar, d, nullptr, false));
    const math::trsX& root = avatar.GetAsset()->m_AvatarSkeletonPose->m_X[0];
    // Exact comparison works because 1, 2 and 3 have exact float forms and are expected to arrive
    // without any arithmetic.
    EXPECT_EQ(1.0F, root.t[0]);
    EXPECT_EQ(2.0F, root.t[1]);
    EXPECT_EQ(3.0F, root.t[2]);

    // Follows the indices from human bone to node, from node to axes entry, and reads the limit
    // there. Nothing is checked on the way, so the bone has to be mapped and its node has to have
    // axes; a negative id would read outside the arrays.
    auto limitOf = [](Avatar& a, int bone) {
        const anivora::animation::AvatarConstant* c = a.GetAsset();
        const anivora::skeleton::Skeleton* s = c->m_Human->m_Skeleton.Get();
        return s->m_AxesArray[s->m_Node[HumanTrait::GetBoneId(c, bone)].m_AxesId].m_Limit;
    };
    const math::Limit defaultLeg = limitOf(plain, anivora::human::kLeftUpperLeg);
    const math::Limit keptLeg = limitOf(avatar, anivora::human::kLeftUpperLeg);
    for (int lane = 0; lane < 3; lane++)
    {
        EXPECT_EQ(defaultLeg.m_Min[lane], keptLeg.m_Min[lane]) << lane;
        EXPECT_EQ(defaultLeg.m_Max[lane], keptLeg.m_Max[lane]) << lane;
    }
    const math::Limit setArm = limitOf(avatar, anivora::human::kLeftUpperArm);
    const float min[3] = {-10.0F, -20.0F, -30.0F}, max[3] = {15.0F, 25.0F, 35.0F};
    for (int lane = 0; lane < 3; lane++)
    {
        // Descriptions give limits in degrees and the skeleton stores radians. The factor is pi /
        // 180, so -10 becomes about -0.1745 and 35 about 0.6109.
        EXPECT_FLOAT_EQ(min[lane] * 0.017453292F, setArm.m_Min[lane]) << lane;
        EXPECT_FLOAT_EQ(max[lane] * 0.017453292F, setArm.m_Max[lane]) << lane;
    }
}

TEST_F(AvatarBuilderTest, TheListHelpersWalkTheHierarchy)
{
    Transform& spine = Named("Spine").GetComponentTransform();
    AvatarBuilder::NamedTransformVector up;
    // An empty filter lets every ancestor in. The list runs from the topmost object down and ends
    // with the spine itself because of the last argument; the paths grow from empty to 'Hips' to
    // 'Hips/Spine'.
    AvatarBuilder::GetAllParent(spine, up, std::vector<KorviStr>(), true);
    ASSERT_EQ(3u, up.size());
    EXPECT_EQ("Rig", up[0].name);
    EXPECT_EQ("", up[0].path);
    EXPECT_EQ("Hips", up[1].path);
    EXPECT_EQ("Hips/Spine", up[2].path);

    AvatarBuilder::NamedTransformVector down;
    // The filter holds bare names, not paths. Starting at the spine, Spine is taken, Chest and
    // Neck are passed over and Head is taken. The head's path still spells out the skipped
    // transforms, and begins at the top of the hierarchy although the walk began at the spine.
    const std::vector<KorviStr> filter = {KorviStr("Spine"), KorviStr("Head")};
    AvatarBuilder::GetAllChildren(spine, down, filter);
    ASSERT_EQ(2u, down.size()) << "Chest and Neck are left out but still walked";
    EXPECT_EQ("Hips/Spine/Chest/Neck/Head", down[1].path);

    // Leaves that no human bone names go, and the parents that become leaves.
    AvatarBuilder::NamedTransformVector all;
    AvatarBuilder::GetAllChildren(m_Nodes[0]->GetComponentTransform(), all, std::vector<KorviStr>());
    HumanDescription d = m_Description;
    // Leaves one leaf without a human bone. Its parent, the head, is still mapped and stays, so
    // exactly one entry goes, and the second call below has nothing left to remove and returns
    // false.
    d.human.erase(std::find_if(d.human.begin(), d.human.end(), [](const HumanBone& b) { return b.humanName == "Jaw"; }));
    const size_t before = all.size();
    EXPECT_TRUE(AvatarBuilder::RemoveAllNoneHumanLeaf(all, d));
    EXPECT_EQ(before - 1, all.size());
    EXPECT_FALSE(AvatarBuilder::RemoveAllNoneHumanLeaf(all, d));
}

TEST_F(AvatarBuilderTest, TPoseMatchNamesTheBonesOffTheReference)
{
    Avatar& avatar = Make<Avatar>();
    ASSERT_EQ("", BuildHumanoid(avatar, m_Description));
    AvatarBuilder::NamedTransformVector transforms;
    // TPoseMatch pairs transforms with skeleton nodes by position in the list. The unfiltered walk
    // gives the right order because the filtered build dropped none of these nodes; extra
    // transforms in the scene would shift the pairs.
    AvatarBuilder::GetAllChildren(m_Nodes[0]->GetComponentTransform(), transforms, std::vector<KorviStr>());
    KorviStr positions, rotations;
    EXPECT_TRUE(AvatarBuilder::TPoseMatch(*avatar.GetAsset(), transforms, positions, rotations)) << positions << rotations;
    EXPECT_EQ("", positions);

    Transform& head = Named("Head").GetComponentTransform();
    // 0.01 units is 10 mm, ten times the tolerance of 1 mm. The list holds pointers to the
    // transforms, so the moved head is seen without collecting them again.
    head.SetLocalPosition(head.GetLocalPosition() + Vector3f(0.0F, 0.01F, 0.0F));
    EXPECT_FALSE(AvatarBuilder::TPoseMatch(*avatar.GetAsset(), transforms, positions, rotations));
    EXPECT_NE(std::string::npos, positions.find("\t'Head' : position error = ")) << positions;
    EXPECT_NE(std::string::npos, positions.find(" mm\n"));
}

namespace
{
    // The humanoid with fingers plus five props: 60 transforms, built
    // through the builder and driven by a pose handler.
    class HumanPoseBuiltAvatarTest : public AvatarBuilderTest
    {
    };

    Vector3f WorldOf(GameObject& go) { return go.GetComponentTransform().GetPosition(); }

    // The dot product divided by both lengths is the cosine: (1, 0, 0) and (1, 1, 0) give 0.7071,
    // hence 45 degrees. The clamp is needed because rounding can push the quotient of parallel
    // vectors slightly past 1, where acos returns NaN. The factor 57.29578 is 180 / pi.
    float AngleBetweenDegrees(const Vector3f& a, const Vector3f& b)
    {
        const float d = (a.x * b.x + a.y * b.y + a.z * b.z) / std::sqrt((a.x * a.x + a.y * a.y + a.z * a.z) * (b.x * b.x + b.y * b.y + b.z * b.z));
        return std::acos(std::fmax(-1.0F, std::fmin(1.0F, d))) * 57.29578F;
    }

}

// A round trip: the test bends the transforms, the handler reads them as muscle values, the
// transforms go back to rest, and the handler writes the pose again from those values. Joint
// angles measured before and after must agree.
TEST_F(HumanPoseBuiltAvatarTest, APoseComputedInTheTestComesBackThroughMusclesOntoTheTransforms)
{
    Rebuild(true);
    for (int i = 0; i < 5; i++)
    {
        // Props 0 to 2 go under the hips and 3 and 4 under the head. No human bone names them, so
        // the avatar skeleton gets nodes the human mapping has to step around.
        GameObject& prop = CreateGameObject(("Prop" + std::to_string(i)).c_str(), "Transform", nullptr);
        prop.GetComponentTransform().SetParent(&Named(i < 3 ? "Hips" : "Head").GetComponentTransform(), Transform::kLocalPositionStays);
        prop.GetComponentTransform().SetLocalPosition(Vector3f(0.0F, 0.05F * float(i), 0.1F));
    }
    Avatar& avatar = Make<Avatar>();
    // The filter is off because the description's skeleton does not list the props; with it on
    // they would not be in the avatar. The 60 nodes expected below are 55 of the humanoid and
    // these five.
    ASSERT_EQ("", BuildHumanoid(avatar, m_Description, nullptr, false));
    ASSERT_TRUE(avatar.IsHuman());
    ASSERT_EQ(60, avatar.GetAsset()->m_AvatarSkeleton->m_Count);

    // The pose: both elbows bent 45 degrees forward from the T-pose, the
    // spine twisted 10 degrees about its length.
    Transform& root = m_Nodes[0]->GetComponentTransform();
    const float bend = 45.0F / 57.29578F, twist = 10.0F / 57.29578F;
    // Turns the transforms from wherever they stand now, so a second call would add another 45 and
    // 10 degrees. It is called once, after the rest values have been taken.
    auto pose = [&]() {
        for (const char* side : {"Left", "Right"})
        {
            Transform& lower = Named((std::string(side) + "LowerArm").c_str()).GetComponentTransform();
            const float sign = std::string(side) == "Left" ? 1.0F : -1.0F;
            // A turn about the vertical axis as a half-angle quaternion: for 45 degrees sin(22.5)
            // is about 0.383 and cos(22.5) about 0.924. Multiplied from the left onto the world
            // rotation it turns about the world axis. The sign is opposite for the right arm
            // because the arms point in opposite directions.
            const Quaternionf about(0.0F, std::sin(sign * bend * 0.5F), 0.0F, std::cos(sign * bend * 0.5F));
            lower.SetRotation(about * lower.GetRotation());
        }
        Transform& spine = Named("Spine").GetComponentTransform();
        // Both arms hang below the spine and turn with it as a whole, so the twist does not change
        // the elbow angles.
        spine.SetLocalRotation(Quaternionf(0.0F, std::sin(twist * 0.5F), 0.0F, std::cos(twist * 0.5F)) * spine.GetLocalRotation());
    };
    // Measures the angle between the directions of upper arm and forearm: zero for a straight arm,
    // growing with the bend. It uses world positions, so turning the whole arm does not matter.
    auto elbow = [&](const char* side) {
        const std::string s(side);
        const Vector3f upper = WorldOf(Named((s + "UpperArm").c_str())), lower = WorldOf(Named((s + "LowerArm").c_str())),
                       hand = WorldOf(Named((s + "Hand").c_str()));
        return AngleBetweenDegrees(lower - upper, hand - lower);
    };
    const float restLeft = elbow("Left"), restRight = elbow("Right");
    const Quaternionf restSpine = Named("Spine").GetComponentTransform().GetLocalRotation();
    // Local rotations are enough to restore the rest pose, since pose() changes nothing else. The
    // order is that of m_Nodes, and the restoring loop relies on it.
    std::vector<Quaternionf> rest;
    for (GameObject* go : m_Nodes)
        rest.push_back(go->GetComponentTransform().GetLocalRotation());
    pose();
    const float bentLeft = elbow("Left"), bentRight = elbow("Right");
    const Quaternionf bentSpine = Named("Spine").GetComponentTransform().GetLocalRotation();
    ASSERT_NEAR(45.0F, std::fabs(bentLeft - restLeft), 3.0F) << "the test's own pose bends the elbow";
    ASSERT_NEAR(45.0F, std::fabs(bentRight - restRight), 3.0F);

    HumanPoseHandler handler(&avatar, &root);
    ASSERT_TRUE(handler.IsValid());
    Vector3f bodyPosition;
    Quaternionf bodyRotation;
    std::vector<float> muscles(HumanPoseHandler::kMuscleCount, 0.0F);
    ASSERT_TRUE(handler.GetHumanPose(bodyPosition, bodyRotation, muscles.data(), muscles.size()));

    // Back to the T-pose, then posed from the muscles alone.
    for (size_t i = 0; i < m_Nodes.size(); i++)
        m_Nodes[i]->GetComponentTransform().SetLocalRotation(rest[i]);
    // Shows that the reset took effect. Without it, a SetHumanPose that did nothing would still
    // pass the comparisons with the bent angles.
    ASSERT_NEAR(restLeft, elbow("Left"), 1e-3F);
    ASSERT_TRUE(handler.SetHumanPose(bodyPosition, bodyRotation, muscles.data(), muscles.size()));
    EXPECT_NEAR(bentLeft, elbow("Left"), 0.1F);
    EXPECT_NEAR(bentRight, elbow("Right"), 0.1F);
    EXPECT_LT(HumanoidScene::QuatAngleDegrees(bentSpine, Named("Spine").GetComponentTransform().GetLocalRotation()), 0.1F);
    // The comparison with the rest rotation pins the size of the twist: a spine left at rest would
    // give 0 here, not 10.
    EXPECT_NEAR(10.0F, HumanoidScene::QuatAngleDegrees(restSpine, Named("Spine").GetComponentTransform().GetLocalRotation()), 0.1F);
}

namespace
{
    // The built humanoid under an Animator, with a sword (a renderer) in the
    // left hand and a skinned body whose bones name the spine and a node the
    // skeleton lacks.
    class TransformHierarchyTest : public AvatarBuilderTest
    {
    protected:
        void SetUp() override
        {
            AvatarBuilderTest::SetUp();
            // The director state is reset before the Animator is added, and once more in TearDown
            // after the scene is gone, so no test sees what another one left there.
            ResetDirectorManagerForTests();
            AddComponents(*m_Nodes[0], "Animator", nullptr);
            m_Avatar = &Make<Avatar>();
            ASSERT_EQ("", BuildHumanoid(*m_Avatar, m_Description));
            Animator& animator = *m_Nodes[0]->QueryComponent<Animator>();
            animator.SetAvatar(m_Avatar);
            ASSERT_TRUE(animator.GetHasTransformHierarchy());

            GameObject& sword = CreateGameObject("Sword", "Transform", "MeshRenderer", nullptr);
            sword.GetComponentTransform().SetParent(&Named("LeftHand").GetComponentTransform(), Transform::kLocalPositionStays);
            GameObject& body = CreateGameObject("Body", "Transform", "SkinnedMeshRenderer", nullptr);
            body.GetComponentTransform().SetParent(&Root(), Transform::kLocalPositionStays);
            Mesh& mesh = Make<Mesh>();
            // The mesh refers to bones by the CRC of their path. Optimising empties the renderer's
            // own list of transforms, so these hashes are what the bones can be found by again
            // when the hierarchy is restored.
            mesh.SetRootBoneNameHash(anivora::crc32("Hips"));
            mesh.GetWritableBoneNameHashes().push_back(anivora::crc32("Hips/Spine"));
            mesh.GetWritableBoneNameHashes().push_back(anivora::crc32("Hips/Nowhere"));
            m_Skin = body.QueryComponent<SkinnedMeshRenderer>();
            m_Skin->SetMesh(&mesh);
            dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
            // One transform against two hashes in the mesh. The difference is visible later: after
            // a restore the list has two entries, so it was built from the hashes.
            bones.push_back(PPtr<Transform>(&Named("Spine").GetComponentTransform()));
            m_Skin->SetBones(bones);
            m_Skin->SetRootBone(PPtr<Transform>(&Named("Hips").GetComponentTransform()));
        }
        void TearDown() override
        {
            AvatarBuilderTest::TearDown();
            ResetDirectorManagerForTests();
        }
        Transform& Root() { return m_Nodes[0]->GetComponentTransform(); }
        Animator& TheAnimator() { return *m_Nodes[0]->QueryComponent<Animator>(); }
        // Asks the live scene, with the root included in the count. The size of m_Nodes would not
        // do: it does not shrink when optimising destroys objects, and it lacks the sword and the
        // body.
        int CountTransforms()
        {
            std::vector<Korvi::Component*> all;
            GetComponentsInChildren(*m_Nodes[0], true, Transform::GetClassIDStatic(), all);
            return int(all.size());
        }
        Avatar* m_Avatar = nullptr;
        SkinnedMeshRenderer* m_Skin = nullptr;
    };
}

TEST_F(TransformHierarchyTest, OptimisingKeepsTheExposedAndTheRendererBearingTransformsWithTheirAncestorsOnly)
{
    // 'Hips/Ghost' matches no bone. It must neither stop the call nor leave an object of that name
    // behind.
    const std::vector<KorviStr> exposed = {KorviStr("Hips/Spine/Chest/Neck/Head"), KorviStr("Hips/Ghost")};
    // Destroys most of the objects m_Nodes points to. Named walks that list and must not be called
    // from here on; the lookups below start from Root(), which stays.
    OptimizeTransformHierarchy(*m_Nodes[0], exposed);
    EXPECT_FALSE(TheAnimator().GetHasTransformHierarchy());
    // Left: the root, the exposed head, the sword with its hand, the body.
    EXPECT_EQ(5, CountTransforms());
    // Paths are relative to the root, so plain 'Head' matches a direct child only.
    Transform* head = FindRelativeTransformWithPath(Root(), "Head");
    ASSERT_NE(nullptr, head) << "the exposed bone sits directly under the root";
    // With its ancestors gone, the head's own local position has to hold the full height that
    // neck, chest, spine and hips contributed before.
    EXPECT_NEAR(1.6F, head->GetPosition().y, 1e-4F) << "its world placement kept";
    ASSERT_NE(nullptr, FindRelativeTransformWithPath(Root(), "LeftHand/Sword")) << "the renderer stays where it was, its bone with it";
    EXPECT_EQ(nullptr, FindTransformWithName(&Root(), "Spine"));
    EXPECT_EQ(nullptr, FindTransformWithName(&Root(), "Ghost"));
    EXPECT_TRUE(m_Skin->GetBones().empty());
    EXPECT_TRUE(m_Skin->GetRootBone().IsNull());
    // The body was attached directly to the rig and the hips are at height 1.0, so this height
    // shows that the renderer's object was moved to its former root bone.
    EXPECT_NEAR(1.0F, m_Skin->GetGameObject().GetComponentTransform().GetPosition().y, 1e-4F) << "placed at the root bone";

    // A second time: already optimised, nothing happens.
    OptimizeTransformHierarchy(*m_Nodes[0], std::vector<KorviStr>());
    EXPECT_EQ(5, CountTransforms());
}

TEST_F(TransformHierarchyTest, DeoptimisingRecreatesTheBonesInTheDefaultPoseAndRebindsTheSkin)
{
    // The full count contains the sword and the body beside the bones, so the later comparisons
    // also notice a lost or doubled prop.
    const int full = CountTransforms();
    DeoptimizeTransformHierarchy(*m_Nodes[0]);
    EXPECT_EQ(full, CountTransforms()) << "a full hierarchy is left alone";

    OptimizeTransformHierarchy(*m_Nodes[0], {KorviStr("Hips/Spine/Chest/Neck/Head")});
    Transform* head = FindRelativeTransformWithPath(Root(), "Head");
    ASSERT_NE(nullptr, head);
    // A scale that differs from the default pose, so that the check for 1 in the loop shows that
    // restoring rewrites the transforms it kept and not only the ones it makes.
    head->SetLocalScale(Vector3f(2.0F, 2.0F, 2.0F));
    DeoptimizeTransformHierarchy(*m_Nodes[0]);
    EXPECT_TRUE(TheAnimator().GetHasTransformHierarchy());
    EXPECT_EQ(full, CountTransforms());
    const anivora::animation::AvatarConstant* c = m_Avatar->GetAsset();
    // Starts at 1 because node 0 is the root itself: its path is empty and it was there
    // throughout.
    for (int32_t i = 1; i < c->m_AvatarSkeleton->m_Count; i++)
    {
        const KorviStr path = FindString(m_Avatar->GetTOS(), c->m_AvatarSkeleton->m_ID[i]);
        Transform* t = FindRelativeTransformWithPath(Root(), path.c_str());
        ASSERT_NE(nullptr, t) << path;
        // The pose is indexed by skeleton node, the same index that gave the path, so each
        // recreated transform is compared with its own entry.
        const math::trsX& x = c->m_DefaultPose->m_X[i];
        EXPECT_NEAR(x.t[0], t->GetLocalPosition().x, 1e-5F) << path;
        EXPECT_NEAR(x.t[1], t->GetLocalPosition().y, 1e-5F) << path;
        EXPECT_NEAR(x.t[2], t->GetLocalPosition().z, 1e-5F) << path;
        EXPECT_NEAR(1.0F, t->GetLocalScale().x, 1e-5F) << path;
    }
    EXPECT_EQ(head, FindRelativeTransformWithPath(Root(), "Hips/Spine/Chest/Neck/Head")) << "an existing bone is moved, not remade";
    EXPECT_NE(nullptr, FindRelativeTransformWithPath(Root(), "Hips/Spine/Chest/LeftShoulder/LeftUpperArm/LeftLowerArm/LeftHand/Sword"));
    ASSERT_EQ(2u, m_Skin->GetBones().size());
    // The order follows the mesh's hashes, because vertex weights refer to bones by index:
    // 'Hips/Spine' stays at 0, and the unknown hash keeps slot 1 as an empty entry instead of
    // being dropped.
    EXPECT_EQ(FindRelativeTransformWithPath(Root(), "Hips/Spine"), static_cast<Transform*>(m_Skin->GetBones()[0]));
    EXPECT_TRUE(m_Skin->GetBones()[1].IsNull()) << "a hash the skeleton lacks gives an empty entry";
    EXPECT_EQ(FindRelativeTransformWithPath(Root(), "Hips"), static_cast<Transform*>(m_Skin->GetRootBone()));

    DeoptimizeTransformHierarchy(*m_Nodes[0]);
    EXPECT_EQ(full, CountTransforms());
}

TEST_F(TransformHierarchyTest, RemovingUnnecessaryTransformsKeepsNamedBonesAndSkinnedBones)
{
    HumanDescription d;
    HumanBone jaw("Jaw");
    jaw.boneName = "Jaw";
    d.human.push_back(jaw);
    d.rootMotionBoneName = "RightFoot";
    // Bones survive here for different reasons: the jaw through the human list, the right foot
    // through the root-motion name, the left upper leg through the exposed path. The path that
    // matches nothing is passed over.
    RemoveUnnecessaryTransforms(*m_Nodes[0], &d, {KorviStr("Hips/LeftUpperLeg"), KorviStr("No/Such/Path")}, true);
    EXPECT_NE(nullptr, FindRelativeTransformWithPath(Root(), "Hips/Spine/Chest/Neck/Head/Jaw"));
    EXPECT_NE(nullptr, FindRelativeTransformWithPath(Root(), "Hips/RightUpperLeg/RightLowerLeg/RightFoot"));
    EXPECT_NE(nullptr, FindRelativeTransformWithPath(Root(), "Hips/LeftUpperLeg"));
    // Keeping a transform keeps the chain above it, not what hangs below: the exposed upper leg
    // stays and its lower leg goes.
    EXPECT_EQ(nullptr, FindTransformWithName(&Root(), "LeftLowerLeg"));
    EXPECT_EQ(nullptr, FindTransformWithName(&Root(), "RightToes"));
    EXPECT_EQ(nullptr, FindTransformWithName(&Root(), "LeftEye"));
    EXPECT_NE(nullptr, FindRelativeTransformWithPath(Root(), "Hips/Spine")) << "the skin's bone";
    EXPECT_NE(nullptr, FindTransformWithName(&Root(), "Sword"));
}

namespace
{
    // AnimatorUtility as a script calls it: through the managed class and
    // its registered native calls on the real runtime.
    class AnimatorUtilityScriptTest : public TransformHierarchyTest
    {
    protected:
        void SetUp() override
        {
            TransformHierarchyTest::SetUp();
            MonoTest::Manager();
            // The wrapper's class leads to the managed image that holds the engine's script
            // classes, and AnimatorUtility is looked up in that same image.
            MonoClass* gameObjectClass = mono_object_get_class(Scripting::ScriptingWrapperFor(m_Nodes[0]));
            m_Utility = mono_class_from_name(mono_class_get_image(gameObjectClass), "KorviEngine", "AnimatorUtility");
            ASSERT_NE(nullptr, m_Utility);
        }
        // A null name stays a null element, so tests can pass lists with gaps. Elements are stored
        // with mono_array_setref because writing a reference into a managed array has to go
        // through the collector's write barrier.
        MonoArray* Names(std::initializer_list<const char*> names)
        {
            MonoArray* array = mono_array_new(mono_domain_get(), mono_get_string_class(), names.size());
            int i = 0;
            for (const char* name : names)
                mono_array_setref(array, i++, name != nullptr ? mono_string_new(mono_domain_get(), name) : nullptr);
            return array;
        }
        // The managed exception's class name, "" when none was raised.
        std::string Call(const char* method, std::vector<void*> arguments)
        {
            // Finds the method by name and number of arguments, so the argument list has to match
            // the managed signature in length.
            MonoMethod* m = mono_class_get_method_from_name(m_Utility, method, int(arguments.size()));
            // Reported as a text no test expects, so a name that matches no method cannot pass for
            // a call that raised nothing.
            if (m == nullptr)
                return "<no method>";
            MonoObject* raised = nullptr;
            // The methods are static, hence no target object, and reference arguments are passed
            // as the object pointers themselves. A managed exception is not thrown through this
            // call but stored in raised.
            mono_runtime_invoke(m, nullptr, arguments.data(), &raised);
            return raised == nullptr ? std::string() : std::string(mono_class_get_name(mono_object_get_class(raised)));
        }
        MonoClass* m_Utility = nullptr;
    };
}

TEST_F(AnimatorUtilityScriptTest, TheNameListTakesNullsAndConvertsEachName)
{
    EXPECT_TRUE(AnimatorUtilityBindings::ExposedNames(nullptr).empty());
    // The null becomes an empty name and keeps its slot, so the result is as long as the array.
    // The bytes C3 B6 are one letter in UTF-8 and a single UTF-16 unit, 00F6, in the managed
    // string; converting back must give both bytes again.
    const std::vector<KorviStr> names = AnimatorUtilityBindings::ExposedNames(Names({nullptr, "Hips/Spine/Chest/Neck/Head", "K\xC3\xB6pf"}));
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ(KorviStr(""), names[0]);
    EXPECT_EQ(KorviStr("Hips/Spine/Chest/Neck/Head"), names[1]);
    EXPECT_EQ(KorviStr("K\xC3\xB6pf"), names[2]) << "UTF-16 back to the same UTF-8";
}

TEST_F(AnimatorUtilityScriptTest, ScriptsStripAndRestoreTheHierarchyAndANullObjectRaises)
{
    const int full = CountTransforms();
    // The null object has to raise before anything is changed, which the unchanged count
    // afterwards confirms for both methods.
    EXPECT_EQ("NullReferenceException", Call("OptimizeTransformHierarchy", {nullptr, Names({"Hips/Spine/Chest/Neck/Head"})}));
    EXPECT_EQ("NullReferenceException", Call("DeoptimizeTransformHierarchy", {nullptr}));
    EXPECT_EQ(full, CountTransforms());

    // A null element among the names is tolerated: no exception is raised, and the head after it
    // is still exposed.
    EXPECT_EQ("", Call("OptimizeTransformHierarchy", {Scripting::ScriptingWrapperFor(m_Nodes[0]), Names({nullptr, "Hips/Spine/Chest/Neck/Head"})}));
    EXPECT_FALSE(TheAnimator().GetHasTransformHierarchy());
    EXPECT_EQ(5, CountTransforms()) << "the root, the exposed head, the sword with its hand, the body";
    EXPECT_NE(nullptr, FindRelativeTransformWithPath(Root(), "Head"));

    EXPECT_EQ("", Call("DeoptimizeTransformHierarchy", {Scripting::ScriptingWrapperFor(m_Nodes[0])}));
    EXPECT_TRUE(TheAnimator().GetHasTransformHierarchy());
    EXPECT_EQ(full, CountTransforms());

    // A null list keeps nothing exposed: only the renderers' transforms stay.
    EXPECT_EQ("", Call("OptimizeTransformHierarchy", {Scripting::ScriptingWrapperFor(m_Nodes[0]), nullptr}));
    EXPECT_FALSE(TheAnimator().GetHasTransformHierarchy());
    // One fewer than with the head exposed: the root, the hand with its sword, and the body.
    EXPECT_EQ(4, CountTransforms());
    EXPECT_EQ(nullptr, FindTransformWithName(&Root(), "Head"));
}

namespace
{
    // The script calls on the real managed runtime, called as the generated
    // thunks call them.
    class AvatarBuilderScriptTest : public AvatarBuilderTest
    {
    protected:
        void SetUp() override
        {
            AvatarBuilderTest::SetUp();
            MonoTest::Manager();
            m_Classes = GetAnimationScriptingClassesPtr();
            ASSERT_NE(nullptr, m_Classes);
            ASSERT_NE(nullptr, m_Classes->humanDescription);
        }
        // The bindings create these avatars themselves, not through Make, so each one is entered
        // in m_Objects here like the fixture's other objects. Null is passed on unrecorded, for
        // the caller to check.
        Avatar* Native(ScriptingObjectPtr wrapper)
        {
            Avatar* avatar = ScriptingObjectOfType<Avatar>(wrapper).GetPtr();
            if (avatar != nullptr)
                m_Objects.push_back(avatar);
            return avatar;
        }
        ScriptingObjectOfType<GameObject> Rig() { return ScriptingObjectOfType<GameObject>(Scripting::ScriptingWrapperFor(m_Nodes[0])); }
        const AnimationScriptingClasses* m_Classes = nullptr;
    };
}

TEST_F(AvatarBuilderScriptTest, TheBuildersReturnAnAvatarAndLogWhatTheyRefuse)
{
    ScriptingExceptionRecord exception;
    // The managed description is a struct, so the new object is its boxed form. Unboxing gives a
    // pointer to the fields inside it, which the conversion fills and the binding then reads in
    // place.
    MonoObject* description = mono_object_new(mono_domain_get(), m_Classes->humanDescription);
    ASSERT_TRUE(HumanDescriptionToMono(m_Description, mono_object_unbox(description)));
    Avatar* human = Native(AvatarBuilderBindings::BuildHumanAvatarMono(
        Rig(), *static_cast<MonoHumanDescription*>(mono_object_unbox(description)), exception));
    ASSERT_NE(nullptr, human);
    EXPECT_FALSE(exception.IsSet());
    EXPECT_TRUE(human->IsHuman());

    Avatar* generic = Native(AvatarBuilderBindings::BuildGenericAvatar(Rig(), ICallString(scripting_string_new("")), exception));
    ASSERT_NE(nullptr, generic);
    EXPECT_TRUE(generic->IsValid());
    EXPECT_FALSE(generic->HasRootMotion());
    {
        // Captures the log for the refused build alone, so the count of one belongs to this call.
        LogCapture log;
        Avatar* refused = Native(AvatarBuilderBindings::BuildGenericAvatar(Rig(), ICallString(scripting_string_new("Ghost")), exception));
        ASSERT_NE(nullptr, refused) << "a refused build still gives its avatar";
        EXPECT_FALSE(refused->IsValid());
        EXPECT_EQ(1u, log.Count("AvatarBuilder 'Rig': Cannot find root motion transform 'Ghost'"));
    }
    EXPECT_FALSE(exception.IsSet());
    // The object is checked before the name is touched, so the default ICallString plays no part
    // in the outcome. Unlike a refused build, a null object gives no avatar at all.
    EXPECT_EQ(nullptr, AvatarBuilderBindings::BuildGenericAvatar(ScriptingObjectOfType<GameObject>(nullptr), ICallString(), exception));
    EXPECT_EQ(ScriptingExceptionRecord::kNull, exception.GetKind());
    EXPECT_STREQ("go is null", exception.GetMessage());
}

TEST_F(AvatarBuilderScriptTest, TheManagedPoseHandlerOwnsOneNativeHandlerUntilDisposed)
{
    Avatar& avatar = Make<Avatar>();
    ASSERT_EQ("", BuildHumanoid(avatar, m_Description));
    MonoClass* handlerClass = mono_class_from_name(mono_class_get_image(m_Classes->humanBone), "KorviEngine", "HumanPoseHandler");
    ASSERT_NE(nullptr, handlerClass);
    // mono_object_new allocates zeroed memory and runs no constructor, so m_Ptr is null and the
    // first call below meets a handler that was never set up. It has to return false without
    // raising.
    MonoObject* handler = mono_object_new(mono_domain_get(), handlerClass);
    ScriptingExceptionRecord exception;
    MonoArray* muscles = mono_array_new(mono_domain_get(), mono_get_single_class(), 60);
    Vector3f position;
    Quaternionf rotation;
    EXPECT_FALSE(HumanPoseHandlerBindings::Internal_GetHumanPose(handler, position, rotation, muscles, exception)) << "never made";

    HumanPoseHandlerBindings::Internal_HumanPoseHandler(handler, ScriptingObjectOfType<Avatar>(Scripting::ScriptingWrapperFor(&avatar)),
                                                        ScriptingObjectOfType<Transform>(Scripting::ScriptingWrapperFor(&m_Nodes[0]->GetComponentTransform())),
                                                        exception);
    EXPECT_NE(nullptr, MonoTest::FieldOf<void*>(handler, "m_Ptr"));
    EXPECT_TRUE(HumanPoseHandlerBindings::Internal_GetHumanPose(handler, position, rotation, muscles, exception));
    EXPECT_TRUE(HumanPoseHandlerBindings::Internal_SetHumanPose(handler, position, rotation, muscles, exception));
    {
        LogCapture log;
        // One entry fewer than the 60 required. Both this array and the null one are refused with
        // an error in the log and a false result, not with an exception.
        MonoArray* shortArray = mono_array_new(mono_domain_get(), mono_get_single_class(), 59);
        EXPECT_FALSE(HumanPoseHandlerBindings::Internal_SetHumanPose(handler, position, rotation, shortArray, exception));
        EXPECT_FALSE(HumanPoseHandlerBindings::Internal_GetHumanPose(handler, position, rotation, nullptr, exception));
        EXPECT_EQ(2u, log.Count("the muscle array needs at least 60 entries")) << "one error a call: " << log.Text();
    }
    HumanPoseHandlerBindings::Dispose(handler, exception);
    EXPECT_EQ(nullptr, MonoTest::FieldOf<void*>(handler, "m_Ptr"));
    // A second Dispose finds m_Ptr already null and must do nothing. Later calls then behave as
    // they did before the native handler was made.
    HumanPoseHandlerBindings::Dispose(handler, exception);
    EXPECT_FALSE(HumanPoseHandlerBindings::Internal_GetHumanPose(handler, position, rotation, muscles, exception)) << "after Dispose";
    EXPECT_FALSE(exception.IsSet());
}

namespace
{
    // Owns the demo mannequin for one test. The rig is destroyed with its hierarchy first, then
    // the controller, clip and avatar it used, which are separate objects and not part of that
    // tree. The null checks cover a test that ended before the mannequin was made.
    class HumanPoseMannequinTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            ResetDirectorManagerForTests();
        }
        void TearDown() override
        {
            if (m_Mannequin.rig != nullptr)
                DestroyObjectHighLevel(m_Mannequin.rig, true);
            for (Object* o : {static_cast<Object*>(m_Mannequin.controller), static_cast<Object*>(m_Mannequin.clip),
                              static_cast<Object*>(m_Mannequin.avatar)})
                if (o != nullptr)
                    DestroySingleObject(o);
            ResetDirectorManagerForTests();
            ObjectStoredFormTest::TearDown();
        }
        DemoMannequin m_Mannequin;
    };
}

// The demo's Mannequin end to end: its avatar built from its hierarchy, its
// clip's muscle curves read by the pose handler from the posed hierarchy,
// played by an Animator: the right hand's height follows the raised arm.
TEST_F(HumanPoseMannequinTest, TheDemoWaveClipRaisesTheRightHandThroughTheAnimator)
{
    m_Mannequin = MakeDemoMannequin();
    ASSERT_TRUE(m_Mannequin.avatar->IsHuman());
    ASSERT_TRUE(m_Mannequin.clip->IsHumanMotion());
    // As the player loads them.
    m_Mannequin.clip->AwakeFromLoad(kDidLoadFromDisk);
    m_Mannequin.controller->AwakeFromLoad(kDidLoadFromDisk);
    Animator& animator = *m_Mannequin.rig->QueryComponent<Animator>();
    animator.SetAvatar(m_Mannequin.avatar);
    animator.SetRuntimeAnimatorController(m_Mannequin.controller);
    {
        // Captures what Prepare logs, so that a failure shows the reason beside the failed
        // assertion.
        LogCapture log;
        ASSERT_TRUE(animator.Prepare()) << log.Text();
    }
    Transform& hand = m_Mannequin.bones[14]->GetComponentTransform();
    const float dt = 1.0F / 30.0F;
    float low = 1e9F, high = -1e9F;
    for (int frame = 0; frame <= 60; frame++)
    {
        // The first update advances by nothing, so frame 0 shows time 0 and frame n shows n / 30
        // seconds. Frame 60 is at 2 seconds, a full period of the cosine below.
        animator.UpdateWithDelta(frame == 0 ? 0.0F : dt);
        const float t = frame * dt;
        // The arm's angle eases from 0 at t = 0 to the full wave angle at t = 1 (frame 30) and
        // back to 0 at t = 2. The division turns degrees into radians for the cosine in the next
        // step.
        const float theta = 0.5F * kDemoMannequinWaveDegrees * (1.0F - std::cos(3.14159265F * t)) / 57.29578F;
        // With the arm hanging down the cosine is 1 and the hand is one arm length below the
        // shoulder. At 60 degrees the cosine is 0.5 and the hand hangs only half an arm length
        // below it.
        const float expected = kDemoMannequinShoulderHeight - kDemoMannequinArmLength * std::cos(theta);
        const anivora::human::HumanPose* pose = animator.GetAvatarDataSet().output->m_HumanPose;
        EXPECT_NEAR(expected, hand.GetPosition().y, 0.03F) << "frame " << frame << ", right arm down-up " << pose->m_DoFArray[45];
        low = std::fmin(low, hand.GetPosition().y);
        high = std::fmax(high, hand.GetPosition().y);
    }
    // Demands real movement over the whole clip: the hand's highest and lowest points must be more
    // than 0.2 units apart, far beyond the 0.03 tolerance of the comparison made per frame.
    EXPECT_GT(high - low, 0.2F);
}
