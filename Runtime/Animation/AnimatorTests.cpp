// The animator: the path hashing and avatar-root search it builds on; its
// settings, data sets and stored form; building and rebinding (controllers,
// override controllers, script playables, inactive objects); and the frame
// passes end to end on a controller whose clip moves a child transform,
// checked against the clip's own function, with behaviours and events.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <zlib.h>
#include "Runtime/Misc/UTF8.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationUtility.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorJobTable.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include <algorithm>
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Animation/AnivoraAnimation.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/Animation/Director/AnimationClipPlayable.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/AvatarBuilder.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/Animation/Director/ControllerPlayableTestSupport.h"
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/MuscleClipTables.h"
#include "Runtime/anivora/animation/StateMachine.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"
#include "Runtime/anivora/skeleton/Skeleton.h"
#include "Runtime/Animation/Director/StateMachineBehaviourPlayer.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Testing/LogCapture.h"

using namespace anivora;

namespace
{
    // Held in double so that Bob does its arithmetic in double and narrows just once, on return.
    const double kPi = 3.14159265358979323846;
    // Half a sine with a period of 2 s: Bob(0.5) = 0.5, Bob(1) = 0, Bob(1.5) = -0.5. The clips
    // sample this same function, so a test can state the height it expects at a given clip time
    // instead of comparing with stored numbers.
    float Bob(float t) { return float(0.5 * std::sin(kPi * t)); }

    // --- utilities

    GameObject& Node(const char* name, GameObject* parent)
    {
        // The null pointer closes the list of component names, so a new component for a node goes
        // before it.
        GameObject& go = CreateGameObject(name, "Transform", nullptr);
        // The local position is what survives the reparenting, so a node keeps its own local
        // values wherever the parent stands. Tests read local positions and would otherwise see
        // the parent's offset in them.
        if (parent != nullptr)
            go.GetComponentTransform().SetParent(&parent->GetComponentTransform(), Transform::kLocalPositionStays);
        return go;
    }

    // Nodes made through Root are recorded and destroyed at the end. A node made through Node with
    // a parent is not recorded and goes with the hierarchy it hangs in, so a parentless Node made
    // directly would be left behind.
    class AnimationUtilityTest : public ObjectStoredFormTest
    {
    protected:
        // The recorded hierarchies go first, while what the base fixture set up is still there.
        void TearDown() override
        {
            for (GameObject* go : m_Roots)
                DestroyObjectHighLevel(go, true);
            ObjectStoredFormTest::TearDown();
        }
        GameObject& Root(const char* name)
        {
            // The returned reference is to the game object, not to the vector's slot, so it stays
            // good when a later Root makes the vector grow.
            m_Roots.push_back(&Node(name, nullptr));
            return *m_Roots.back();
        }
        // root (""), Hips, Hips/Spine.
        skeleton::Skeleton& ThreeNodeSkeleton()
        {
            // The skeleton comes from the fixture's allocator, and the tests do not hand it back:
            // its lifetime is the fixture's.
            skeleton::Skeleton* s = skeleton::CreateSkeleton(3, 0, m_Allocator);
            // Parents stand before their children in the node array, and -1 marks the root. The
            // chain is 0, then 1 below it, then 2 below 1.
            s->m_Node[0].m_ParentId = -1;
            s->m_Node[1].m_ParentId = 0;
            s->m_Node[2].m_ParentId = 1;
            // The identifiers hash the whole path below the root, not the node's own name: node 2
            // is "Hips/Spine". A transform is therefore matched by extending its parent's path
            // hash, and the same name under another parent gives another identifier.
            s->m_ID[0] = crc32("");
            s->m_ID[1] = crc32("Hips");
            s->m_ID[2] = crc32("Hips/Spine");
            return *s;
        }
        memory::ChainedAllocator m_Allocator;
        std::vector<GameObject*> m_Roots;
    };
}

// A search can walk down a hierarchy and extend one running hash per level instead of building
// path strings. That works only if the separator is hashed too and the end result equals the CRC
// of the joined string.
TEST_F(AnimationUtilityTest, PathHashesComponentByComponentAreTheCrcOfTheJoinedPath)
{
    // The running value is unfinished until CRCDone. Finishing it does not change h, which is why
    // the same h can be finished three times below and compared three ways.
    uint32_t h = CRCBegin();
    h = AppendPathToHash(h, "a");
    h = AppendPathToHash(h, "b");
    // A fixed number beside the two computed ones: if the engine's CRC and its path hashing
    // drifted together, they would still agree with each other but not with this.
    EXPECT_EQ(0x07F4401Cu, CRCDone(h));
    // The leading :: picks zlib's three-argument function, an independent reference. The
    // one-argument crc32 in the next check is the engine's own, found through the using directive.
    // Three bytes are hashed, the separator included and the terminator left out.
    EXPECT_EQ(uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>("a/b"), 3)), CRCDone(h));
    EXPECT_EQ(crc32("a/b"), CRCDone(h));
    // The first component has no separator before it.
    EXPECT_EQ(crc32("a"), CRCDone(AppendPathToHash(CRCBegin(), "a")));
}

// Candidates are scored by how many skeleton nodes they find below themselves. The highest score
// wins, and on a tie the one met first in hierarchy order, so the result depends on sibling order
// and not on chance.
TEST_F(AnimationUtilityTest, TheAvatarRootIsTheBestMatchAndTheEarlierOfTwoEqualOnes)
{
    skeleton::Skeleton& skeleton = ThreeNodeSkeleton();
    GameObject& top = Root("Top");
    // Partial: Hips without Spine scores 1; the missing node does not count.
    GameObject& partial = Node("Partial", &top);
    Node("Hips", &partial);
    GameObject& first = Node("First", &top);
    // The inner call runs first and returns Hips, which becomes the parent of Spine, so the path
    // below First is "Hips/Spine" as in the skeleton.
    Node("Spine", &Node("Hips", &first));
    GameObject& second = Node("Second", &top);
    Node("Spine", &Node("Hips", &second));

    // The count leaves out the root itself: Partial scores 1 for Hips alone. The walk starts at
    // skeleton node 0 with a fresh hash, because paths are relative to the candidate and not to
    // Top.
    EXPECT_EQ(1, HiearchyMatches(partial.GetComponentTransform(), skeleton, 0, CRCBegin()));
    // With both Hips and Hips/Spine found, a complete match of this three-node skeleton scores 2,
    // not 3.
    EXPECT_EQ(2, HiearchyMatches(first.GetComponentTransform(), skeleton, 0, CRCBegin()));
    // First and Second both score 2 and Partial 1. First comes back because it precedes Second
    // below Top; a comparison accepting equal scores would hand back Second.
    EXPECT_EQ(&first.GetComponentTransform(), FindAvatarRoot(skeleton, nullptr, top.GetComponentTransform(), true));
    // Nothing matching anywhere: none.
    GameObject& bare = Root("Bare");
    Node("Other", &bare);
    // A hierarchy where nothing matches gives null rather than the transform the search began at,
    // so a caller can tell "no root" from "the top is the root".
    EXPECT_EQ(nullptr, FindAvatarRoot(skeleton, nullptr, bare.GetComponentTransform(), true));

    dynamic_array<Transform*> list(kMemTempAlloc);
    BuildTransformList(top.GetComponentTransform(), list);
    // Top, Partial with its Hips, First with Hips and Spine, Second with Hips and Spine: 1 + 2 + 3
    // + 3 = 9. The starting transform is part of the list.
    ASSERT_EQ(9u, list.size());
    EXPECT_EQ(&top.GetComponentTransform(), list[0]);
    EXPECT_EQ(&partial.GetComponentTransform(), list[1]);
    // Index 2 is Partial's child, ahead of Partial's sibling First at index 3: the list is depth
    // first, parents before children. A breadth-first list would have First here.
    EXPECT_STREQ("Hips", list[2]->GetName());
    EXPECT_EQ(&first.GetComponentTransform(), list[3]);
}

// Without a transform hierarchy the bones hang flat below the root, so their paths no longer equal
// the skeleton's. The match then goes by the hash of each node's bare name.
TEST_F(AnimationUtilityTest, OptimizedHierarchiesMatchTheDirectChildrenByName)
{
    skeleton::Skeleton& skeleton = ThreeNodeSkeleton();
    // One name hash per skeleton node, in node order. The candidate here is called Flat and not
    // Root, and still scores in full, since the root's own name does not enter the count.
    const uint32_t names[3] = {crc32("Root"), crc32("Hips"), crc32("Spine")};
    GameObject& top = Root("Top");
    GameObject& flat = Node("Flat", &top);
    Node("Hips", &flat);
    Node("Spine", &flat);
    Node("Unrelated", &flat);
    // Spine hangs directly under Flat, although the skeleton has it under Hips, and still counts;
    // Unrelated adds nothing. That makes 2, the same full score as in the deep case.
    EXPECT_EQ(2, HiearchyMatchesOpt(flat.GetComponentTransform(), skeleton, names));
    // The name hashes go together with the last argument being false; the search over a real
    // hierarchy passes null and true.
    EXPECT_EQ(&flat.GetComponentTransform(), FindAvatarRoot(skeleton, names, top.GetComponentTransform(), false));
}

TEST_F(AnimationUtilityTest, SampleAnimationWritesTheClipsCurvesOntoTheHierarchy)
{
    GameObject& top = Root("Top");
    GameObject& child = Node("Child", &top);
    AnimationClip& clip = Make<AnimationClip>();
    // The clip is marked legacy so that the utility samples its curves itself. Curves of a clip
    // that is not legacy reach the hierarchy through an animator's Sample instead, as a later test
    // shows.
    clip.SetLegacy(true);
    AnimationCurveVec3 move;
    move.AddKey(AnimationCurveVec3::Keyframe(0.0F, Vector3f(0.0F, 0.0F, 0.0F)));
    move.AddKey(AnimationCurveVec3::Keyframe(2.0F, Vector3f(0.0F, 4.0F, 0.0F)));
    clip.AddPositionCurve(move, "Child");
    // Announced after the curve was added and before the range is read; the range's end must then
    // be the last key's time, 2 s.
    clip.ClipWasModified();
    ASSERT_EQ(2.0F, clip.GetRange().second);
    // One second is halfway between the keys at 0 s and 2 s, so y is (0 + 4) / 2 = 2.
    SampleAnimation(top, clip, 1.0F, 0);
    EXPECT_NEAR(2.0F, child.GetComponentTransform().GetLocalPosition().y, 1e-4);
    // Clamped: past the end the last key holds.
    SampleAnimation(top, clip, 5.0F, 1);
    EXPECT_NEAR(4.0F, child.GetComponentTransform().GetLocalPosition().y, 1e-4);
}

namespace
{
    // --- the animator

    class AnimatorTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            // Starting the engine's classes anew registers the animator's
            // handlers (assets' changes, transform changes) after the
            // process first built its message tables: build them again, or
            // a test run alone never delivers those messages.
            GameObject::InitializeMessageHandlers();
            // The director manager is process-wide state. Resetting it before and after a test
            // keeps players and playables of one test out of the next.
            ResetDirectorManagerForTests();
        }
        // Rigs are destroyed while the director manager they played under is still in place; then
        // it is reset, and the base fixture comes last, the reverse of SetUp.
        void TearDown() override
        {
            for (GameObject* go : m_Roots)
                DestroyObjectHighLevel(go, true);
            ResetDirectorManagerForTests();
            ObjectStoredFormTest::TearDown();
        }

        // "Rig" with an animator and the child "Dancer".
        Animator& Rig()
        {
            // The rig is recorded as a root, and Dancer goes with it. A test that destroys a rig
            // itself has to take it out of m_Roots first, or TearDown would destroy it a second
            // time.
            GameObject& rig = CreateGameObject("Rig", "Transform", "Animator", nullptr);
            m_Roots.push_back(&rig);
            // Each call replaces m_Dancer, so DancerY speaks for the rig made last. A test with
            // several rigs must reach an earlier rig's child another way.
            m_Dancer = &Node("Dancer", &rig);
            return *rig.QueryComponent<Animator>();
        }
        // A rig playing the fixture's controller with its root motion applied
        // (Prepare is the caller's, so that it can assert it).
        Animator& RootMotionRig()
        {
            // Applying root motion makes the position curves move the rig as well as bind to the
            // child, which the matching and playback tests need.
            Animator& animator = Rig();
            animator.SetApplyRootMotion(true);
            animator.SetRuntimeAnimatorController(&Controller());
            return animator;
        }

        // A clip moving path ("Dancer") up and down: y = 0.5 sin(pi t), 2 s.
        AnimationClip& BobClip(const char* name, const char* path = "Dancer")
        {
            AnimationClip& clip = Make<AnimationClip>();
            clip.SetName(name);
            // Three position curves, of which just slot 1, the y one, moves. The length of 2 s is
            // exactly one period of Bob, so the loop joins without a step. The same slots are the
            // clip's root motion, which is therefore vertical only.
            test::MuscleClip m = test::MakeMuscleClip(clip.GetClipAllocator(), {0, 1, 2},
                                                      [](int32_t slot, float t) { return slot == 1 ? Bob(t) : 0.0F; }, 2.0F, 60.0F, true);
            clip.SetRuntimeAsset(m.constant, 4096);
            // The binding ties the three position values to the transform whose path hashes to
            // this value. A path that is not in the hierarchy would leave the clip playing with
            // nothing to move.
            KorviEngine::Animation::GenericBinding binding;
            binding.path = crc32(path);
            binding.attribute = 1;  // position
            binding.classID = 4;
            clip.GetBindingConstant().genericBindings.push_back(binding);
            return clip;
        }

        // Two states A and B over the two clips, A -> B at exit time.
        AnimatorController& Controller(const char* name = "Two")
        {
            // A and B move the child identically, so the height tells the clip time but not the
            // state. Tests that care which state plays read the state info as well.
            AnimationClip& a = BobClip("A");
            AnimationClip& b = BobClip("B");
            AnimatorController& controller = Make<AnimatorController>();
            controller_test::BuildTwoStateController(controller, a, b, controller_test::kOneLayer, controller_test::kExitTime, 0.25F);
            controller.SetName(name);
            return controller;
        }

        // Local, not world: with root motion applied the rig itself rises by the same curve, and a
        // world height would mix the two.
        float DancerY() const { return m_Dancer->GetComponentTransform().GetLocalPosition().y; }

        std::vector<GameObject*> m_Roots;
        GameObject* m_Dancer = nullptr;
    };
}

// An animator without an avatar must still answer every one of these queries with a neutral value.
// A human scale of 1 leaves a product unchanged, where 0 would wipe it out.
TEST_F(AnimatorTest, AnimatorComponentWithoutAvatarAnswersTheGenericDefaults)
{
    Animator& animator = Rig();
    EXPECT_FALSE(animator.IsHuman());
    EXPECT_FALSE(animator.HasRootMotion());
    EXPECT_EQ(1.0F, animator.GetHumanScale());
    EXPECT_EQ(0.0F, animator.GetLeftFeetBottomHeight());
    EXPECT_EQ(0.0F, animator.GetRightFeetBottomHeight());
    // The update mode decides both the clock and the two stages. Mode 1 moves the passes to the
    // fixed update and keeps game time; mode 2 keeps the stages of mode 0 and changes only the
    // clock.
    const struct
    {
        int mode;
        DirectorUpdateMode time;
        DirectorStage first, second;
    } cases[] = {{0, kDirectorUpdateModeGameTime, kDirectorStagePreLateUpdate, kDirectorStagePostLegacyAnimation},
                 {1, kDirectorUpdateModeGameTime, kDirectorStageFixedUpdate, kDirectorStageFixedUpdatePostPhysics},
                 {2, kDirectorUpdateModeUnscaledGameTime, kDirectorStagePreLateUpdate, kDirectorStagePostLegacyAnimation}};
    for (const auto& c : cases)
    {
        animator.SetUpdateMode(c.mode);
        EXPECT_EQ(c.time, animator.GetTimeUpdateMode()) << c.mode;
        dynamic_array<StageDesc> stages(kMemTempAlloc);
        animator.GetStages(stages);
        ASSERT_EQ(2u, stages.size());
        // The order of the descriptions matters: the first pass evaluates and the second writes,
        // so the evaluating callback has to be registered at the earlier stage.
        EXPECT_EQ(&Animator::BatchedFKPass, stages[0].callback);
        EXPECT_EQ(c.first, stages[0].stage) << c.mode;
        EXPECT_EQ(&Animator::BatchedIKPass, stages[1].callback);
        EXPECT_EQ(c.second, stages[1].stage) << c.mode;
    }
    // Out of range: the default.
    animator.SetUpdateMode(7);
    // Asked for 7 straight after mode 2 was set, the animator ends at 0: an invalid mode resets,
    // it does not keep the previous one.
    EXPECT_EQ(0, animator.GetUpdateMode());
}

TEST_F(AnimatorTest, AnimatorComponentTransformChangedCopiesOnlyWhatTheFlagsName)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    // The avatar memory read below exists only once the animator is built.
    ASSERT_TRUE(animator.Prepare());
    Transform& t = animator.GetGameObject().GetComponentTransform();
    t.SetPosition(Vector3f(1.0F, 2.0F, 3.0F));
    t.SetLocalScale(Vector3f(2.0F, 2.0F, 2.0F));
    // A copy on purpose, while the value read after the call is a reference into the live memory.
    // Two references would compare the position with itself and pass whatever happened.
    const math::trsX before = animator.GetAvatarDataSet().memory->m_AvatarX;
    animator.TransformChanged(8);
    const math::trsX& after = animator.GetAvatarDataSet().memory->m_AvatarX;
    EXPECT_EQ(before.t[0], after.t[0]) << "flags 8 alone leave the position";
    // The same flags that left the position alone did bring the scale over, so the call was not
    // simply ignored.
    EXPECT_EQ(2.0F, after.s[0]);
    // The other half: this flag carries the position of 1 set above, which had been held back
    // until now.
    animator.TransformChanged(1);
    EXPECT_EQ(1.0F, animator.GetAvatarDataSet().memory->m_AvatarX.t[0]);
}

// Values go through the stored form and come back through the public getters, so the writer and
// the reader have to agree on fields and order.
TEST_F(AnimatorTest, AnimatorComponentStoredFormRoundTripsAndClampsModes)
{
    Animator& source = Rig();
    AnimatorController& controller = Controller();
    source.SetRuntimeAnimatorController(&controller);
    // The modes are set away from 0, the value an invalid mode falls back to, so a field lost on
    // the way cannot pass as the right one.
    source.SetCullingMode(2);
    source.SetUpdateMode(1);
    source.SetApplyRootMotion(true);
    source.SetHasTransformHierarchy(false);
    // Stored both ways because the two reading paths differ: one goes by the described layout, the
    // other relies on the fixed field order.
    for (bool typeTrees : {false, true})
    {
        Animator& read = RoundTrip(source, typeTrees);
        EXPECT_EQ(2, read.GetCullingMode()) << typeTrees;
        EXPECT_EQ(1, read.GetUpdateMode());
        EXPECT_TRUE(read.GetApplyRootMotion());
        EXPECT_FALSE(read.GetHasTransformHierarchy());
        EXPECT_TRUE(read.GetAllowConstantClipSamplingOptimization());
    }
}

TEST_F(AnimatorTest, AnimatorComponentBuildsOnlyOnActiveObjectsAndWithoutAControllerStaysUninitialised)
{
    Animator& animator = Rig();
    EXPECT_FALSE(animator.Prepare()) << "no controller and no playable: nothing to evaluate";
    // While the object is inactive the controller can be assigned but nothing is built from it;
    // the assignment is kept, so that activating and preparing is enough afterwards.
    animator.GetGameObject().Deactivate(kNormalDeactivate);
    animator.SetRuntimeAnimatorController(&Controller());
    EXPECT_FALSE(animator.IsInitialized()) << "inactive: CreateObject does nothing";
    EXPECT_EQ(nullptr, animator.GetControllerPlayable());
    animator.GetGameObject().Activate();
    // No second assignment is made: Prepare builds from the controller set while the object was
    // inactive.
    EXPECT_TRUE(animator.Prepare());
    EXPECT_NE(nullptr, animator.GetControllerPlayable());
}

// Whether a new assignment rebuilds is read off the addresses of the playable and the bindings: an
// unchanged pointer means that the old graph went on.
TEST_F(AnimatorTest, AnimatorComponentSettingControllersKeepsOrRebuildsAsTheyDiffer)
{
    Animator& animator = Rig();
    AnimatorController& controller = Controller();
    animator.SetRuntimeAnimatorController(&controller);
    ASSERT_TRUE(animator.Prepare());
    // Remembered for comparison only. After an assignment that rebuilds they may no longer be
    // dereferenced.
    const AnimatorControllerPlayable* playable = animator.GetControllerPlayable();
    const auto* bindings = animator.GetBindingsDataSet().generic;
    animator.SetRuntimeAnimatorController(&controller);
    EXPECT_EQ(playable, animator.GetControllerPlayable());
    EXPECT_EQ(bindings, animator.GetBindingsDataSet().generic) << "the same controller again rebuilds nothing";

    // An override controller with nothing to override: the error, and the old one stays.
    AnimatorOverrideController& empty = Make<AnimatorOverrideController>();
    empty.SetName("Empty");
    {
        // The capture covers just the refused assignment, so the count of one error cannot include
        // messages from the preparation before it.
        LogCapture log;
        animator.SetRuntimeAnimatorController(&empty);
        EXPECT_EQ(1u, log.Count("Could not set Runtime Animator Controller. The controller Empty is an AnimatorOverrideController with no "
                                "AnimatorController to override."));
    }
    // The refusal comes before anything is torn down: the animator still has the controller it was
    // playing.
    EXPECT_EQ(&controller, animator.GetRuntimeAnimatorController());

    // Two overrides of one base: the controller playable is kept.
    AnimatorOverrideController& first = Make<AnimatorOverrideController>();
    // Both overrides name the same base, so the states and parameters they present are the same
    // and a playable built for one can serve the other.
    first.SetAnimatorController(&controller);
    AnimatorOverrideController& second = Make<AnimatorOverrideController>();
    second.SetAnimatorController(&controller);
    animator.SetRuntimeAnimatorController(&first);
    ASSERT_TRUE(animator.Prepare());
    const AnimatorControllerPlayable* overridden = animator.GetControllerPlayable();
    animator.SetRuntimeAnimatorController(&second);
    // The graph's address stays while the runtime controller answered is the new override: the
    // swap goes through without a new playable.
    EXPECT_EQ(overridden, animator.GetControllerPlayable());
    EXPECT_EQ(&second, animator.GetRuntimeAnimatorController());
    // Keeping the playable must not leave the animator half built; it has to prepare again after
    // the swap.
    EXPECT_TRUE(animator.Prepare());
}

// A controller and a playable from script exclude each other: binding the second drops the first,
// so the animator never has two sources for one pose.
TEST_F(AnimatorTest, AnimatorComponentBindingAScriptPlayableDropsTheController)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    AnimatorControllerPlayable* other = new AnimatorControllerPlayable();
    animator.SetPlayable(other);
    EXPECT_EQ(nullptr, animator.GetRuntimeAnimatorController());
    EXPECT_EQ(nullptr, animator.GetControllerPlayable());
    EXPECT_EQ(other, animator.GetPlayable());
    // Detached before it is deleted. The test made this playable with new and owns it; deleting it
    // while still bound would leave the animator with a dangling pointer.
    animator.SetPlayable(nullptr);
    delete other;
}

TEST_F(AnimatorTest, AnimatorPipelineManualUpdatesMoveTheChildAsTheClipSays)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    const float dt = 1.0F / 60.0F;
    // State A plays its clip from 0: after n frames its time is n dt.
    for (int frame = 1; frame <= 30; frame++)
    {
        // One call runs a whole frame by hand: evaluation, then the writing of the transforms. No
        // director tick is needed.
        animator.UpdateWithDelta(dt);
        // The first update already shows time dt, not 0. At frame 30 the clip is at 0.5 s and the
        // child at Bob(0.5) = 0.5, the top of its path.
        ASSERT_NEAR(Bob(frame * dt), DancerY(), 2e-3) << "frame " << frame;
    }
    // Disabled, a manual update still evaluates and writes.
    animator.SetEnabled(false);
    animator.UpdateWithDelta(dt);
    EXPECT_NEAR(Bob(31 * dt), DancerY(), 2e-3);
}

// The frame is taken apart here into the steps a director makes: tick the clock, prepare the
// graph, first pass, second pass. Each step uses what the one before it left, so the order cannot
// change.
TEST_F(AnimatorTest, AnimatorPipelineTheDirectorsPassesEvaluateAndWriteOnlyInTheSecond)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    AnimatorControllerPlayable* root = animator.GetControllerPlayable();
    ASSERT_NE(nullptr, root);
    PlayableController director;
    dynamic_array<DirectorJob> jobs(kMemTempAlloc);
    // The job ties together the controller that keeps time, the animator that is written and the
    // root playable that is evaluated.
    jobs.push_back(DirectorJob{&director, &animator, 0, root, 0});
    const float dt = 1.0F / 60.0F;
    uint64_t hash = 0;
    for (int frame = 1; frame <= 20; frame++)
    {
        // The clock moves before the graph is prepared, so the frame prepared is the one at the
        // new time; frame 1 is expected at dt.
        director.Tick(dt);
        director.PrepareFrame(root, hash);
        // Read just before the first pass, so a difference afterwards can come from that pass
        // alone.
        const float before = DancerY();
        Animator::BatchedFKPass(jobs);
        EXPECT_EQ(before, DancerY()) << "the first pass writes nothing";
        Animator::BatchedIKPass(jobs);
        ASSERT_NEAR(Bob(frame * dt), DancerY(), 2e-3) << frame;
    }
    // A job whose root is no animation playable and has none below is skipped.
    RecordingPlayable* other = MakeRecording("other");
    dynamic_array<DirectorJob> foreign(kMemTempAlloc);
    foreign.push_back(DirectorJob{&director, &animator, 0, other, 0});
    Animator::BatchedFKPass(foreign);
    // Handed a foreign root, the pass must not adopt it: the animator still has its own controller
    // playable.
    EXPECT_EQ(root, animator.GetPlayable());
    // Playables are destroyed in two steps, scheduled and then carried out. Both are done here so
    // that the foreign node is gone before the fixture resets the manager.
    DirectorManager::ScheduleForDestruction(other);
    DirectorManager::DestroyPendingPlayables();
}

TEST_F(AnimatorTest, AnimatorPipelineAJobsPlayerIsAnAnimatorExactlyWhenADynamicCastSaysSo)
{
    Animator& animator = Rig();
    RecordingPlayer& other = *RecordingPlayer::Make("other");
    Behaviour& behaviour = animator;
    // An animator, another kind of player and null: in each case the fast conversion has to answer
    // what dynamic_cast answers, including null for null.
    for (DirectorPlayer* player : {static_cast<DirectorPlayer*>(&animator), static_cast<DirectorPlayer*>(&other), static_cast<DirectorPlayer*>(nullptr)})
        EXPECT_EQ(dynamic_cast<Animator*>(player), Animator::FromDirectorPlayer(player));
    // The same pointer reached through the Behaviour base. The conversion must come back to the
    // animator's own address, whichever base the pointer went through.
    EXPECT_EQ(&animator, Animator::FromDirectorPlayer(static_cast<DirectorPlayer*>(&behaviour)));
    // Not below any recorded root, so the test destroys it itself.
    DestroySingleObject(&other);
}

TEST_F(AnimatorTest, AnimatorPipelineAZeroDeltaKeepsTheFirstEvaluationFlag)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    // No time has passed, so the frame does not use up the first evaluation; the update that
    // really moves time does. What depends on a first evaluation therefore still happens after a
    // zero step.
    animator.UpdateWithDelta(0.0F);
    EXPECT_TRUE(animator.GetAvatarDataSet().memory->m_FirstEval);
    animator.UpdateWithDelta(0.1F);
    EXPECT_FALSE(animator.GetAvatarDataSet().memory->m_FirstEval);
}

namespace
{
    // --- the skin-matrix job over an optimized generic skeleton

    class AnimatorSkinMatricesTest : public AnimatorTest
    {
    protected:
        // root "" and "Bone" one unit above it; named: with the nodes' name
        // identifiers, through which an optimized hierarchy exposes "Bone".
        Avatar& TwoNodeAvatar(bool named = false)
        {
            // Everything of the constant is allocated here, and the allocator ends with the
            // function, so nothing taken from it may be used after the return.
            memory::ChainedAllocator scratch;
            skeleton::Skeleton* s = skeleton::CreateSkeleton(2, 0, scratch);
            s->m_Node[0].m_ParentId = -1;
            s->m_Node[1].m_ParentId = 0;
            s->m_ID[0] = crc32("");
            s->m_ID[1] = crc32("Bone");
            // Both nodes start as identity and Bone is raised by one along y. That one unit is
            // what the matrix tests below look for.
            skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(s, scratch);
            pose->m_X[0] = math::trsIdentity();
            pose->m_X[1] = math::trsIdentity();
            pose->m_X[1].t.v[1] = 1.0F;
            // The same pose is passed twice, and there is no human: this is a purely generic
            // avatar.
            animation::AvatarConstant* constant = animation::CreateAvatarConstant(s, pose, pose, nullptr, nullptr, -1, math::trsIdentity(), scratch);
            uint32_t* names = named ? static_cast<uint32_t*>(scratch.Allocate(2 * sizeof(uint32_t), 4)) : nullptr;
            // The count is set only after the array is in place. With names not asked for, or no
            // memory, both stay unset and the avatar simply has no name identifiers.
            if (names != nullptr && constant->m_SkeletonNameIDArray.Set(names))
            {
                // Hashes of bare names in node order, unlike the skeleton's identifiers, which
                // hash paths. For a node directly below the root the two are equal.
                names[0] = crc32("Rig");
                names[1] = crc32("Bone");
                constant->m_SkeletonNameIDCount = 2;
            }
            Avatar& avatar = Make<Avatar>();
            avatar.SetName("Strip");
            // The strings behind the two path identifiers, so that a hash in the skeleton has a
            // readable path beside it.
            TOSVector tos;
            ProccessString(tos, "");
            ProccessString(tos, "Bone");
            avatar.SetAsset(constant, tos);
            return avatar;
        }

        Animator& Optimized(bool named = false)
        {
            Animator& animator = Rig();
            // The rig stands at x = 2 so that a result relative to the rig and one in world space
            // differ visibly.
            animator.GetGameObject().GetComponentTransform().SetPosition(Vector3f(2.0F, 0.0F, 0.0F));
            // Switched off before the avatar is assigned, so that the assignment meets an animator
            // already set to work without bone transforms.
            animator.SetHasTransformHierarchy(false);
            animator.SetAvatar(&TwoNodeAvatar(named));
            return animator;
        }

        // Runs the job over bones and answers its matrices.
        std::vector<Matrix4x4f> Skin(Animator* animator, const std::vector<uint16_t>& bones, int32_t root, bool poseOnly)
        {
            // Sized in advance because the job writes through a raw pointer, one matrix per bone.
            // The bone list is held the same way, so both must outlive the call, which runs
            // directly and not on a worker.
            std::vector<Matrix4x4f> out(bones.size());
            CalculateSkinMatricesTask* task = KORVI_NEW(CalculateSkinMatricesTask, kMemTempJobAlloc)();
            // A null pose owner and the caller's flag leave the matrices as plain bone placements,
            // easy to state as numbers.
            task->animator = animator;
            task->bones = bones.data();
            task->rootIndex = root;
            task->boneCount = int32_t(bones.size());
            task->bindPoseOwner = nullptr;
            task->poseOnly = poseOnly;
            task->outPoses = out.data();
            DoCalculateAnimatorSkinMatrices(task);
            return out;
        }
    };
}

TEST_F(AnimatorSkinMatricesTest, AnimatorSkinMatricesPathHashesMapOnlyOptimizedSkeletons)
{
    KorviEngine::Animation::AnivoraAnimation module;
    Animator& withHierarchy = Rig();
    withHierarchy.SetAvatar(&TwoNodeAvatar());
    // The second hash names nothing in the skeleton. Passing a count of 1 or 2 with the same array
    // chooses between a good list and a bad one.
    const uint32_t hashes[2] = {crc32("Bone"), crc32("Missing")};
    uint16_t indices[2] = {0, 0};
    {
        LogCapture log;
        // With real bone transforms the mapping does not apply. That is an ordinary answer and not
        // an error, so the log must stay empty.
        EXPECT_FALSE(module.PathHashesToIndices(withHierarchy, hashes, 1, indices));
        EXPECT_EQ("", log.Text()) << "a transform hierarchy answers false silently";
    }
    Animator& optimized = Optimized();
    EXPECT_TRUE(module.PathHashesToIndices(optimized, hashes, 1, indices));
    // Index 1 is Bone's place in the skeleton, the number the matrix job later uses to look up its
    // pose.
    EXPECT_EQ(1, indices[0]);
    LogCapture log;
    // One unknown bone fails the whole request, even though the first hash was found, with a
    // single message naming the avatar.
    EXPECT_FALSE(module.PathHashesToIndices(optimized, hashes, 2, indices));
    EXPECT_EQ(1u, log.Count("The input bones do not match the skeleton of the Avatar(Strip).\nPlease check if the Avatar is generated in optimized "
                            "mode, or if the Avatar is valid for the attached SkinnedMeshRenderer."));
    // The fence is the animator's own, not a copy: whoever waits on it waits for that animator's
    // job.
    EXPECT_EQ(&optimized.GetJobFence(), module.GetReadWriteGlobalSpaceSkeletonPoseFence(optimized));
}

TEST_F(AnimatorSkinMatricesTest, AnimatorSkinMatricesComeFromTheAvatarPoseAndCheckEveryIndex)
{
    Animator& animator = Optimized();
    ASSERT_TRUE(animator.GetAvatarDataSet().initialized);
    // Pose only: the bone's global placement, the rig's position plus one up.
    std::vector<Matrix4x4f> m = Skin(&animator, {1, 0}, 0, true);
    EXPECT_NEAR(2.0F, m[0].Get(0, 3), 1e-5);
    EXPECT_NEAR(1.0F, m[0].Get(1, 3), 1e-5);
    // Relative to the root: the rig's position drops out.
    m = Skin(&animator, {1}, 0, false);
    EXPECT_NEAR(0.0F, m[0].Get(0, 3), 1e-5);
    EXPECT_NEAR(1.0F, m[0].Get(1, 3), 1e-5);
    // A node past the skeleton (a bone list mapped before a smaller avatar)
    // gets identity; a root past it no root correction.
    m = Skin(&animator, {7, 1}, 9, false);
    EXPECT_TRUE(m[0].IsIdentity());
    EXPECT_NEAR(2.0F, m[1].Get(0, 3), 1e-5);
    // No pose at all: identities and the error.
    Animator& plain = Rig();
    LogCapture log;
    m = Skin(&plain, {0, 1}, 0, false);
    EXPECT_TRUE(m[0].IsIdentity() && m[1].IsIdentity());
    // One message for the whole job, not one per bone.
    EXPECT_EQ(1u, log.Count("no animated pose. thread failure."));
}

TEST_F(AnimatorTest, AnimatorCullingWatchesTheRenderersBelowOnlyWhenItCulls)
{
    Animator& animator = Rig();
    // Added before the mode is changed, below the animator and not on it: renderers count from
    // anywhere in its hierarchy.
    AddComponent(*m_Dancer, "MeshRenderer");
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    EXPECT_TRUE(animator.GetContainedRenderers().empty()) << "mode 0 registers nothing";
    EXPECT_TRUE(animator.IsVisible());

    // Changing the mode collects the renderers at once, without waiting for a frame, and the
    // animator's visibility follows from them.
    animator.SetCullingMode(Animator::kCullCompletely);
    ASSERT_EQ(1u, animator.GetContainedRenderers().size());
    EXPECT_FALSE(animator.IsVisible()) << "a renderer placed in no scene is not seen";
    // An animator culled completely pauses its controller's playable, so its time does not run on
    // unseen.
    EXPECT_EQ(kPlayStatePaused, animator.GetControllerPlayable()->GetPlayState());

    // A renderer added below is picked up.
    GameObject& second = Node("Second", &animator.GetGameObject());
    AddComponent(second, "MeshRenderer");
    // Collecting again gives two entries, not three: the renderer already in the list is not added
    // a second time.
    animator.InitializeVisibilityCulling();
    ASSERT_EQ(2u, animator.GetContainedRenderers().size());
    // A destroyed renderer leaves the list through its event.
    DestroyObjectHighLevel(&second, true);
    EXPECT_EQ(1u, animator.GetContainedRenderers().size());
    EXPECT_FALSE(animator.IsVisible());

    // The way back undoes each effect: the list is emptied, the animator counts as visible and the
    // playable runs again.
    animator.SetCullingMode(Animator::kCullAlwaysAnimate);
    EXPECT_TRUE(animator.GetContainedRenderers().empty());
    EXPECT_TRUE(animator.IsVisible());
    EXPECT_EQ(kPlayStatePlaying, animator.GetControllerPlayable()->GetPlayState());
}

TEST_F(AnimatorTest, AnimatorPipelineInvisibleAnimatorsAreEvaluatedOrSkippedByCullingMode)
{
    Animator& animator = Rig();
    AddComponent(*m_Dancer, "MeshRenderer");
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    const float dt = 0.25F;
    // Mode 1, not seen: evaluated (the output values move) but not written.
    animator.SetCullingMode(Animator::kCullUpdateTransforms);
    animator.UpdateWithDelta(dt);
    EXPECT_EQ(0.0F, DancerY());
    // The proof of evaluation is taken from the output values, since the transform must not show
    // it.
    const anivora::ValueArray& values = *animator.GetAvatarDataSet().output->m_Values;
    bool moved = false;
    // Every position value is looked at, because which index the child got is not known here.
    // Bob(0.25) is about 0.354, well away from the 0 of values left untouched.
    for (uint32_t i = 0; i < values.m_PositionCount; i++)
        moved = moved || std::fabs(values.m_PositionValues[i].v[1] - Bob(dt)) < 1e-3;
    EXPECT_TRUE(moved) << "the first pass evaluated the clip";
    EXPECT_TRUE(animator.GetAvatarDataSet().memory->m_FirstEval) << "nothing written: still the first evaluation";
}

// A completely culled animator the first pass found idle is skipped unread
// by later passes; each change that could make it run again takes it off
// that list before the next pass, and destruction leaves no stale entry.
TEST_F(AnimatorTest, AnimatorPipelineIdleCulledAnimatorsRejoinThePassWhenTheirCullingChanges)
{
    // A large step, so that each evaluated frame moves the height far enough for the exact
    // comparisons to tell it from a skipped one.
    const float dt = 0.25F;
    enum Change { kBecomeVisible, kModeAlwaysAnimate, kModeUpdateTransforms, kRebind, kDestroy };
    // Each row is one way to leave the idle list. The rows share their setup and differ in the
    // single change made after the animator was listed.
    const struct
    {
        Change change;
        const char* name;
    } cases[] = {{kBecomeVisible, "a renderer becomes visible"}, {kModeAlwaysAnimate, "culling mode 0"},
                 {kModeUpdateTransforms, "culling mode 1"}, {kRebind, "rebind"}, {kDestroy, "destroyed while culled"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Animator& animator = Rig();
        AddComponent(*m_Dancer, "MeshRenderer");
        animator.SetRuntimeAnimatorController(&Controller());
        ASSERT_TRUE(animator.Prepare());
        // Culled before anything was written: still its first evaluation,
        // which is never skipped.
        animator.SetCullingMode(Animator::kCullCompletely);
        ASSERT_FALSE(animator.IsVisible());
        // Although unseen and culled completely, the animator is evaluated once, because its first
        // evaluation is still due; so this pass does not list it.
        animator.UpdateWithDelta(dt);
        EXPECT_FALSE(Animator::IsCulledIdle(&animator)) << "the first evaluation is never skipped";
        // Written once while seen, then culled: listed by the next pass.
        animator.SetCullingMode(Animator::kCullAlwaysAnimate);
        animator.UpdateWithDelta(dt);
        ASSERT_FALSE(animator.GetAvatarDataSet().memory->m_FirstEval);
        animator.SetCullingMode(Animator::kCullCompletely);
        // Changing the mode does not list it; the next pass does, when it finds the animator with
        // nothing to do.
        EXPECT_FALSE(Animator::IsCulledIdle(&animator));
        animator.UpdateWithDelta(dt);
        EXPECT_TRUE(Animator::IsCulledIdle(&animator));
        // The height at the last written frame. As long as the animator is listed, further updates
        // must not move the child away from it.
        const float culledY = DancerY();
        animator.UpdateWithDelta(dt);
        EXPECT_EQ(culledY, DancerY()) << "skipped while listed";

        switch (c.change)
        {
            // Visibility is set directly, because a renderer in no scene would not be reported as
            // seen.
            case kBecomeVisible: animator.SetVisibleRenderers(true); break;
            case kModeAlwaysAnimate: animator.SetCullingMode(Animator::kCullAlwaysAnimate); break;
            case kModeUpdateTransforms: animator.SetCullingMode(Animator::kCullUpdateTransforms); break;
            case kRebind: animator.Rebind(); break;
            case kDestroy:
            {
                GameObject* rig = animator.GetGameObjectPtr();
                // Kept for its address alone. The object behind it is gone when the address is
                // looked up in the list.
                const Animator* gone = &animator;
                // Taken out of the recorded roots before it is destroyed, or TearDown would
                // destroy it again.
                m_Roots.erase(std::remove(m_Roots.begin(), m_Roots.end(), rig), m_Roots.end());
                DestroyObjectHighLevel(rig, true);
                EXPECT_FALSE(Animator::IsCulledIdle(gone)) << "a later animator at the same address must not be skipped";
                // The checks after the switch use the animator, which no longer exists in this
                // case.
                continue;
            }
        }
        EXPECT_FALSE(Animator::IsCulledIdle(&animator));
        // The output is fetched anew on every call, since a rebind may replace the data sets and a
        // reference kept from before would then be stale.
        const auto outputYs = [&animator]() {
            std::vector<float> ys;
            const anivora::ValueArray& values = *animator.GetAvatarDataSet().output->m_Values;
            for (uint32_t i = 0; i < values.m_PositionCount; i++)
                ys.push_back(values.m_PositionValues[i].v[1]);
            return ys;
        };
        const std::vector<float> before = outputYs();
        animator.UpdateWithDelta(dt);
        // These two changes leave the animator unseen: in mode 1 it is evaluated without being
        // written, and after a rebind its first evaluation is due again. The evidence is thus in
        // the output values; the other changes make it visible and show on the child.
        if (c.change == kModeUpdateTransforms || c.change == kRebind)
        {
            // Evaluated again (the output moves) but, unseen, not written.
            EXPECT_EQ(culledY, DancerY());
            EXPECT_NE(before, outputYs());
        }
        else
            EXPECT_NE(culledY, DancerY()) << "back in the very next pass, written";
        // Rig appended this case's rig last, so removing the last entry takes out the right one.
        // The destroyed case removed its own and never gets here.
        m_Roots.pop_back();
        DestroyObjectHighLevel(&animator.GetGameObject(), true);
    }
}

// Many listed animators at once, half destroyed: the list grows past its
// first size and every survivor stays findable after the removals.
TEST_F(AnimatorTest, AnimatorPipelineIdleCulledListKeepsSurvivorsWhenOthersAreDestroyed)
{
    const float dt = 0.25F;
    std::vector<Animator*> animators;
    // No renderer hangs below these rigs, so culled completely they have nothing that could be
    // seen.
    for (int i = 0; i < 80; i++)
    {
        Animator& animator = Rig();
        animator.SetRuntimeAnimatorController(&Controller());
        ASSERT_TRUE(animator.Prepare());
        // The order is needed: a first written update ends the first evaluation, then comes the
        // mode, and the second update finds the animator idle and lists it.
        animator.UpdateWithDelta(dt);
        animator.SetCullingMode(Animator::kCullCompletely);
        animator.UpdateWithDelta(dt);
        ASSERT_TRUE(Animator::IsCulledIdle(&animator)) << i;
        animators.push_back(&animator);
    }
    std::vector<const Animator*> gone;
    // The even ones go, 40 of 80. Holes all through the list are harder on the bookkeeping than
    // removals from one end.
    for (size_t i = 0; i < animators.size(); i += 2)
    {
        GameObject* rig = animators[i]->GetGameObjectPtr();
        gone.push_back(animators[i]);
        m_Roots.erase(std::remove(m_Roots.begin(), m_Roots.end(), rig), m_Roots.end());
        DestroyObjectHighLevel(rig, true);
    }
    for (const Animator* a : gone)
        EXPECT_FALSE(Animator::IsCulledIdle(a));
    // A removal that moves other entries must keep them findable: each odd animator has to answer
    // for itself after its neighbours have left.
    for (size_t i = 1; i < animators.size(); i += 2)
        EXPECT_TRUE(Animator::IsCulledIdle(animators[i])) << i;
    // Visible again one by one: each leaves the list, the rest stay.
    for (size_t i = 1; i < animators.size(); i += 2)
    {
        // Leaving by a mode change, this time with the animator still alive. Afterwards the next
        // survivor is checked, and the bound keeps the look ahead inside the vector: for i = 79
        // there is no 81.
        animators[i]->SetCullingMode(Animator::kCullAlwaysAnimate);
        EXPECT_FALSE(Animator::IsCulledIdle(animators[i]));
        if (i + 2 < animators.size())
            EXPECT_TRUE(Animator::IsCulledIdle(animators[i + 2])) << i;
    }
}

namespace
{
    // The layout of version 2: the update mode as the bool "m_AnimatePhysics".
    struct AnimatorV2
    {
        uint8_t enabled = 1;
        // Stored on purpose as a value no setter would let through, so the reader has to do its
        // own range check.
        int cullingMode = 7;  // out of range
        // The old form kept the physics choice as one byte between the other flags. The three
        // bytes are followed by an alignment, so the int-sized fields around them stay aligned.
        uint8_t applyRootMotion = 1, linearVelocityBlending = 0, animatePhysics = 1;
        uint8_t hasTransformHierarchy = 1, allowOptimization = 0;
        template<class T> void Transfer(T& transfer)
        {
            // The version goes first, since the reader uses it to decide how the fields that
            // follow are understood.
            transfer.SetVersion(2);
            transfer.Transfer(enabled, "m_Enabled");
            // One byte was written, and an int comes next. The alignments are as much a part of
            // the stored layout as the fields, and leaving one out would shift what follows.
            transfer.Align();
            transfer.Transfer(cullingMode, "m_CullingMode");
            transfer.Transfer(applyRootMotion, "m_ApplyRootMotion");
            transfer.Transfer(linearVelocityBlending, "m_LinearVelocityBlending");
            transfer.Transfer(animatePhysics, "m_AnimatePhysics");
            transfer.Align();
            // No avatar or controller reference is written in this layout, so the animator read
            // from it has nothing to play; the test looks at settings only.
            transfer.Transfer(hasTransformHierarchy, "m_HasTransformHierarchy");
            transfer.Transfer(allowOptimization, "m_AllowConstantClipSamplingOptimization");
            transfer.Align();
        }
    };
}

TEST_F(AnimatorTest, AnimatorComponentVersionTwoReadsAnimatePhysicsAsTheUpdateMode)
{
    for (uint8_t physics : {uint8_t(1), uint8_t(0)})
    {
        AnimatorV2 old;
        old.animatePhysics = physics;
        // The old struct is written under the animator's class, so the reader takes the bytes for
        // a stored animator and goes through its own conversion.
        const Animator& read = ReadBack<Animator>(WriteValue(Animator::GetClassIDStatic(), old, "Animator"));
        // The bool maps onto two of the modes: set gives 1, unset gives 0. The third mode could
        // not be expressed in the old form.
        EXPECT_EQ(physics ? 1 : 0, read.GetUpdateMode());
        EXPECT_EQ(0, read.GetCullingMode()) << "a stored mode out of range reads as 0";
        EXPECT_TRUE(read.GetApplyRootMotion());
        EXPECT_FALSE(read.GetAllowConstantClipSamplingOptimization());
    }
}

TEST_F(AnimatorTest, AnimatorRootMotionMatchTargetWindowsAndTheirRefusals)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    // One real update first, so that layer 0 has a current state whose time the matching can refer
    // to.
    animator.UpdateWithDelta(0.1F);
    const Animator::MatchTargetWeightMask mask;
    // Writes the normalised time of layer 0's state straight into the controller memory, which
    // puts the animator anywhere in the clip, loops included, without playing up to it.
    auto setTime = [&](float t) { animator.GetControllerPlayable()->GetMemory().memory->m_StateMachineMemory[0]->m_CurrentStatePreviousTime = t; };
    // An index out of 0-5 is refused.
    animator.MatchTarget(Vector3f::zero, Quaternionf::identity(), 6, mask, 0.2F, 0.5F);
    EXPECT_FALSE(animator.IsMatchingTarget());
    // For a window of 0.2 to 0.5: at 1.3 the loop is inside it, so the match starts now, at 1.3.
    // At 1.1 it still lies ahead, at 1 + 0.2 = 1.2. At 1.7 it has passed, so the next loop's is
    // taken, 2 + 0.2 = 2.2.
    const struct
    {
        float time, start;
    } cases[] = {{1.3F, 1.3F}, {1.1F, 1.2F}, {1.7F, 2.2F}};
    for (const auto& c : cases)
    {
        setTime(c.time);
        // A quaternion of zeros cannot be normalised. Stored as it is, it would poison the
        // rotations computed from it, so it becomes the identity.
        animator.MatchTarget(Vector3f(1.0F, 0.0F, 0.0F), Quaternionf(0.0F, 0.0F, 0.0F, 0.0F), 0, mask, 0.2F, 0.5F);
        ASSERT_TRUE(animator.IsMatchingTarget()) << c.time;
        EXPECT_NEAR(c.start, animator.GetMatchStartTime(), 1e-5) << c.time;
        EXPECT_EQ(Quaternionf::identity(), animator.GetMatchRotation()) << "a zero rotation is stored as identity";
        // A second match while one runs is ignored.
        animator.MatchTarget(Vector3f::zero, Quaternionf::identity(), 1, mask, 0.0F, 0.1F);
        EXPECT_NEAR(c.start, animator.GetMatchStartTime(), 1e-5);
        // With false the match is dropped at once, without moving the root to the target; no
        // update is needed for it to end. The next row relies on that.
        animator.InterruptMatchTarget(false);
        EXPECT_FALSE(animator.IsMatchingTarget());
    }
}

TEST_F(AnimatorTest, AnimatorRootMotionOnlyMovesDuringOnAnimatorMove)
{
    Animator& animator = RootMotionRig();
    ASSERT_TRUE(animator.Prepare());
    animator.UpdateWithDelta(0.1F);
    Transform& t = animator.GetGameObject().GetComponentTransform();
    // Moved away by hand, so that any root motion applied afterwards would show as a difference
    // from exactly (3, 0, 0).
    t.SetPosition(Vector3f(3.0F, 0.0F, 0.0F));
    animator.ApplyBuiltinRootMotion();
    EXPECT_EQ(Vector3f(3.0F, 0.0F, 0.0F), t.GetPosition()) << "outside OnAnimatorMove nothing moves";
    EXPECT_EQ(Quaternionf::identity(), animator.GetBodyRotation()) << "a generic avatar has no body";
}

TEST_F(AnimatorTest, AnimatorScriptOperationsForwardToTheControllerPlayables)
{
    Animator& animator = Rig();
    const int speed = int(Animator::StringToCRC32("Speed"));
    // Started at 9 to show that a failed read still writes its result: the caller gets 0 and not
    // what the variable held before.
    float f = 9.0F;
    EXPECT_EQ(Animator::kAnimatorNoPlayable, animator.GetFloat(speed, f));
    EXPECT_EQ(0.0F, f);
    // With no playable the value has nowhere to go. The call says so by its code and keeps nothing
    // for later.
    EXPECT_EQ(Animator::kAnimatorNoPlayable, animator.SetFloat(speed, 2.0F));
    EXPECT_EQ(-1.0F, animator.GetLayerWeight(0)) << "no playable";
    // A null name gives 0 instead of being read.
    EXPECT_EQ(0u, Animator::StringToCRC32(nullptr));

    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    EXPECT_EQ(int(kGetSetSuccess), animator.SetFloat(speed, 2.0F));
    EXPECT_EQ(int(kGetSetSuccess), animator.GetFloat(speed, f));
    EXPECT_EQ(2.0F, f);
    // A damp time of 0 sets the value directly; a positive one moves part way.
    EXPECT_EQ(int(kGetSetSuccess), animator.SetFloatDamp(speed, 4.0F, 0.0F, 0.1F));
    animator.GetFloat(speed, f);
    EXPECT_EQ(4.0F, f);
    // Part of the way means strictly between the old value 4 and the target 0. The exact step is
    // the next test's matter.
    animator.SetFloatDamp(speed, 0.0F, 0.5F, 0.1F);
    animator.GetFloat(speed, f);
    EXPECT_GT(f, 0.0F);
    EXPECT_LT(f, 4.0F);
    // The two failures have separate codes: a name that no parameter has, and a parameter of
    // another type, here a trigger operation on the float Speed.
    EXPECT_EQ(int(kParameterDoesNotExist), animator.SetBool(int(Animator::StringToCRC32("Nothing")), true));
    EXPECT_EQ(int(kParameterMismatchFailure), animator.SetTrigger(speed));
    EXPECT_EQ(1, animator.GetLayerCount());
    EXPECT_EQ(1.0F, animator.GetLayerWeight(0));
}

// A damped float takes the core's damping step from the value it holds: a
// fraction dt / (damp time + dt) of the way, the same for a step given
// backwards, which must never carry the value away from the target.
TEST_F(AnimatorTest, AnimatorSetFloatDampMovesTheCoresDampingStepTowardsTheTarget)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    const int speed = int(Animator::StringToCRC32("Speed"));
    // One damping step by its inputs and the value that must come out.
    struct Row
    {
        float start, target, dampTime, deltaTime, expected;
    };
    // The fraction is |dt| / (damp time + |dt|). For -2 to 6 with 1 and 1 it is a half, so -2 + 8
    // / 2 = 2. In the short backwards row it is 0.1 / 0.2, giving 2; with the sign kept the
    // divisor would be 0.1 - 0.1 = 0.
    const Row rows[] = {
        {4.0F, 0.0F, 0.5F, 0.1F, 4.0F - 4.0F * 0.1F / 0.6F},
        {4.0F, 0.0F, 0.5F, -0.1F, 4.0F - 4.0F * 0.1F / 0.6F},  // backwards: the same step
        {4.0F, 0.0F, 0.1F, -0.1F, 2.0F},                       // backwards, short: never past the target
        {-2.0F, 6.0F, 1.0F, 1.0F, 2.0F},
        {1.0F, 5.0F, 0.3F, 0.0F, 1.0F},                        // no time: no change
    };
    for (const Row& row : rows)
    {
        // Set directly before each row, so no row starts from what the last one left.
        ASSERT_EQ(int(kGetSetSuccess), animator.SetFloat(speed, row.start));
        EXPECT_EQ(int(kGetSetSuccess), animator.SetFloatDamp(speed, row.target, row.dampTime, row.deltaTime));
        float f = 0.0F;
        animator.GetFloat(speed, f);
        EXPECT_NEAR(row.expected, f, 1e-5F) << row.start << " -> " << row.target << " over " << row.dampTime << " by " << row.deltaTime;
    }
}

namespace
{
    // --- the recorder

    // The frame's recorded avatar x position, the mark the buffer tests set.
    float MarkOf(const AvatarFrame& frame) { return frame.avatarMemory->m_AvatarX.t.v[0]; }

    // Times of the frames from start to stop.
    std::vector<float> Times(const AvatarPlayback& playback)
    {
        std::vector<float> times;
        // A negative start index means that nothing was recorded; walking on from it would read
        // outside the buffer.
        if (playback.GetStartIndex() < 0)
            return times;
        // The loop has no condition of its own, and the test for the stop comes after the frame is
        // taken. In a full ring the stop can lie before the start, and the frame after the stop is
        // the start again, so comparing indices beforehand would lose frames.
        for (int i = playback.GetStartIndex();; i = playback.NextIndex(i))
        {
            times.push_back(playback.GetFrame(i).time);
            if (i == playback.GetStopIndex())
                break;
        }
        return times;
    }
}

TEST_F(AnimatorTest, AnimatorRecorderBufferRingsUnboundedRecordingsAndChoosesFramesByTime)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    // The avatar memory is handed out as const. The test writes to it to give each recorded frame
    // a mark of its own.
    animation::AvatarMemory& avatar = *const_cast<animation::AvatarMemory*>(animator.GetAvatarDataSet().memory);
    animation::ControllerMemory* controller = animator.GetControllerPlayable()->GetMemory().memory;
    // The same live block is recorded every time with another mark. The marks read back below
    // differ, so a frame must hold a copy of its own and not a pointer to the live memory.
    auto record = [&](AvatarPlayback& playback, float mark, float delta) {
        avatar.m_AvatarX.t.v[0] = mark;
        playback.RecordFrame(delta, &avatar, controller);
    };

    {
        LogCapture log;
        // A buffer that was never initialised has no frames to record into. The attempt logs an
        // error and leaves it empty, with -1 for both the index and the time.
        AvatarPlayback never(kMemAnimation);
        record(never, 1.0F, 0.1F);
        EXPECT_EQ(1u, log.Count("Could not record Animator. Frame allocation has failed."));
        EXPECT_EQ(-1, never.GetStartIndex());
        EXPECT_EQ(-1.0F, never.StopTime());
        AvatarPlayback big(kMemAnimation);
        // More than the limit is cut to 10000 with a message, not refused. For a bounded buffer
        // the frame count already equals the capacity although nothing has been recorded.
        big.Init(20000);
        EXPECT_EQ(1u, log.Count("Could not allocate requested frameCount for Animator Recording. 10000 frames where allocated."));
        EXPECT_EQ(10000, big.GetFrameCapacity());
        EXPECT_EQ(10000u, big.GetFrameCount());
    }

    // A ring of three: the fourth frame overwrites the oldest and moves the start.
    AvatarPlayback ring(kMemAnimation);
    // The first frame stands at time 0 whatever its delta, so the four are at 0, 0.5, 1 and 1.5.
    // The fourth goes into slot 0 over the oldest, and the start moves to slot 1.
    ring.Init(3);
    for (int i = 0; i < 4; i++)
        record(ring, float(i), 0.5F);
    EXPECT_EQ((std::vector<float>{0.5F, 1.0F, 1.5F}), Times(ring));
    EXPECT_EQ(1, ring.GetStartIndex());
    // Start 1 and stop 0: in a wrapped ring the stop index is smaller than the start, which is why
    // frames are walked with NextIndex.
    EXPECT_EQ(0, ring.GetStopIndex());
    EXPECT_EQ(3.0F, MarkOf(ring.GetFrame(0)));
    EXPECT_EQ(0.5F, ring.StartTime());
    EXPECT_EQ(1.5F, ring.StopTime());

    // Frames are chosen as the last one not after the time, clamped at both ends.
    const struct
    {
        // At 1.2 the frames are at 0.5, 1 and 1.5, and the last not after it is 1, with mark 2. At
        // 0, before the oldest kept frame, the answer is that frame at 0.5, and at 9 the newest at
        // 1.5.
        float time, frameTime, mark;
    } plays[] = {{0.0F, 0.5F, 1.0F}, {0.5F, 0.5F, 1.0F}, {1.2F, 1.0F, 2.0F}, {1.5F, 1.5F, 3.0F}, {9.0F, 1.5F, 3.0F}};
    for (const auto& p : plays)
    {
        animation::AvatarMemory* a = nullptr;
        animation::ControllerMemory* c = nullptr;
        // The return value is the time of the frame chosen, not the time asked for. The animator
        // takes the difference between them as the delta still to be played.
        EXPECT_EQ(p.frameTime, ring.PlayFrame(p.time, a, c)) << p.time;
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(p.mark, a->m_AvatarX.t.v[0]) << p.time;
        // Playing a frame also moves the cursor to it, and later recording goes on from the
        // cursor.
        EXPECT_EQ(p.frameTime, ring.CursorTime());
        // Each state machine in the frame is told to reset its playable graph, because the live
        // nodes belong to the moment before the jump and not to the memory just restored.
        for (uint32_t i = 0; i < c->m_StateMachineCount; i++)
            EXPECT_TRUE(c->m_StateMachineMemory[i]->m_ResetPlayableGraph);
    }

    // Unbounded: every frame appended.
    AvatarPlayback open(kMemAnimation);
    open.Init(0);
    for (int i = 0; i < 5; i++)
        record(open, float(i), 0.25F);
    EXPECT_EQ((std::vector<float>{0.0F, 0.25F, 0.5F, 0.75F, 1.0F}), Times(open));
    // After a rewind to 0.25 recording goes on from there: the frames after
    // the cursor are dropped and the new one follows the cursor's time.
    animation::AvatarMemory* a = nullptr;
    animation::ControllerMemory* c = nullptr;
    // 0.3 falls back to the frame at 0.25. The next one recorded gets 0.25 + 0.1 = 0.35, and the
    // frames at 0.5, 0.75 and 1 are dropped: three remain of five.
    open.PlayFrame(0.3F, a, c);
    record(open, 9.0F, 0.1F);
    EXPECT_EQ((std::vector<float>{0.0F, 0.25F, 0.35F}), Times(open));
    // An unbounded buffer counts the frames it holds, unlike a bounded one, which reports its
    // slots.
    EXPECT_EQ(3u, open.GetFrameCount());
    EXPECT_EQ(9.0F, MarkOf(open.GetFrame(open.GetStopIndex())));
    EXPECT_FLOAT_EQ(0.35F, open.StopTime());

    // An empty buffer plays nothing.
    AvatarPlayback empty(kMemAnimation);
    empty.Init(4);
    // Cleared first, because the pointer still holds a frame of the buffer above. It has to remain
    // null: the animator tells "nothing recorded" by the null frame, as the time 0 is a valid one.
    a = nullptr;
    EXPECT_EQ(0.0F, empty.PlayFrame(1.0F, a, c));
    EXPECT_EQ(nullptr, a);
}

TEST_F(AnimatorTest, AnimatorRecorderModesGuardEachOtherAndTheSpeed)
{
    Animator& animator = Rig();
    // Inactive, nothing is built: nothing starts.
    animator.GetGameObject().Deactivate(kNormalDeactivate);
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_FALSE(animator.GetAvatarDataSet().initialized);
    // StartRecording returns at its first check, since the avatar data set is not initialised; the
    // mode stays offline.
    animator.StartRecording(0);
    EXPECT_EQ(Animator::kRecorderOffline, animator.GetRecorderMode());
    animator.GetGameObject().Activate();
    ASSERT_TRUE(animator.Prepare());

    EXPECT_EQ(-1.0F, animator.GetPlaybackTime()) << "offline";
    EXPECT_EQ(-1.0F, animator.GetRecorderStartTime()) << "nothing recorded";
    // Offline there is no recording to run back through, so SetSpeed turns a negative speed into
    // 0. It does not keep the old speed or take the absolute value.
    animator.SetSpeed(-1.0F);
    EXPECT_EQ(0.0F, animator.GetSpeed()) << "negative only with the recorder on";
    animator.SetSpeed(2.0F);
    EXPECT_EQ(2.0F, animator.GetSpeed());

    animator.StartRecording(0);
    EXPECT_EQ(Animator::kRecorderRecord, animator.GetRecorderMode());
    // StartRecording goes through PrepareForPlayback, which replaces the avatar memory by a copy
    // in a single block and notes its size. A recorded frame can then be restored in place.
    EXPECT_NE(0u, animator.GetAvatarDataSet().blobSize) << "the avatar memory became one block";
    animator.StartPlayback();
    EXPECT_EQ(Animator::kRecorderRecord, animator.GetRecorderMode()) << "playback refused while recording";
    // While recording, a negative speed is allowed and has a meaning of its own: it plays back
    // through what was recorded. So the animator counts as playing back although its mode is still
    // record.
    animator.SetSpeed(-1.0F);
    EXPECT_EQ(-1.0F, animator.GetSpeed());
    EXPECT_TRUE(animator.IsAutoPlayingBack());
    EXPECT_TRUE(animator.IsPlayingBack());
    EXPECT_TRUE(animator.GetControllerPlayable()->GetMemory().memory->m_InPlayback);
    // StopRecording also sets a negative speed to 0. Left at -1 offline, it would be a state that
    // SetSpeed itself does not permit.
    animator.StopRecording();
    EXPECT_FALSE(animator.IsPlayingBack());
    EXPECT_EQ(0.0F, animator.GetSpeed()) << "auto playback ends with the recording";
    EXPECT_FALSE(animator.GetControllerPlayable()->GetMemory().memory->m_InPlayback);

    // SetPlaybackTime returns before touching the time or the pose when the mode is not playback,
    // and GetPlaybackTime keeps answering -1.
    animator.SetPlaybackTime(1.0F);
    EXPECT_EQ(-1.0F, animator.GetPlaybackTime()) << "SetPlaybackTime outside playback does nothing";
    animator.StartPlayback();
    EXPECT_EQ(Animator::kRecorderPlayback, animator.GetRecorderMode());
    EXPECT_TRUE(animator.GetControllerPlayable()->GetMemory().memory->m_InPlayback);
    // The refusal leaves the mode as it was. Recording during playback would write into the buffer
    // being read.
    animator.StartRecording(5);
    EXPECT_EQ(Animator::kRecorderPlayback, animator.GetRecorderMode()) << "recording refused while playing back";
    // In playback the negative speed is accepted, as the clamp in SetSpeed applies offline only.
    // StopPlayback then has to clear it, for the same reason as StopRecording.
    animator.SetSpeed(-2.0F);
    animator.StopPlayback();
    EXPECT_EQ(Animator::kRecorderOffline, animator.GetRecorderMode());
    EXPECT_EQ(0.0F, animator.GetSpeed());
    EXPECT_FALSE(animator.GetControllerPlayable()->GetMemory().memory->m_InPlayback);
}

TEST_F(AnimatorTest, AnimatorRecorderRecordsEachFrameAndPlaysTheRecordedPoseBack)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    const float dt = 1.0F / 60.0F;
    animator.StartRecording(0);
    // Record multiplies the delta by the speed, so recorded time follows the animation and not the
    // clock.
    animator.SetSpeed(0.5F);
    for (int frame = 1; frame <= 4; frame++)
        animator.UpdateWithDelta(dt);
    // At half speed the frame times advance by half the frame delta.
    EXPECT_EQ(4u, animator.GetAvatarPlayback().GetFrameCount());
    // Four frames have three steps between them, the first standing at 0: 3 x 0.5 dt = 1.5 dt.
    EXPECT_NEAR(1.5F * dt, animator.GetRecorderStopTime(), 1e-6);
    animator.SetSpeed(1.0F);
    for (int frame = 5; frame <= 40; frame++)
        animator.UpdateWithDelta(dt);
    animator.StopRecording();
    const float stop = animator.GetRecorderStopTime();
    // 36 more frames at full speed add 36 dt, and the stop is at 37.5 dt. Stopping keeps the
    // buffer, so its times can still be read.
    EXPECT_NEAR(1.5F * dt + 36 * dt, stop, 1e-5);
    EXPECT_EQ(0.0F, animator.GetRecorderStartTime());

    // Update k (k > 4) sampled the clip at clip time 2 dt + (k - 4) dt and
    // was recorded at 1.5 dt + (k - 4) dt.
    auto clipTimeOfUpdate = [dt](int k) { return 2.0F * dt + float(k - 4) * dt; };
    animator.StartPlayback();
    // Forwards, back and forwards again: each jump has to restore the state completely and may not
    // depend on the frame shown before.
    for (int k : {30, 10, 35})
    {
        // A quarter frame after the recorded time: that frame, and the
        // quarter as the delta the next update plays on from it.
        const float t = 1.5F * dt + float(k - 4) * dt + 0.25F * dt;
        // For k = 30 the frame was recorded at 27.5 dt and the time asked for is 27.75 dt. That
        // frame is restored, and 0.25 dt is left over for the next update.
        animator.SetPlaybackTime(t);
        EXPECT_EQ(t, animator.GetPlaybackTime());
        EXPECT_NEAR(0.25F * dt, animator.GetPendingPlaybackDelta(), 1e-5);
        // The update itself brings no time. What moves the pose is the delta left by
        // SetPlaybackTime, so for k = 30 the clip is seen at 28 dt + 0.25 dt.
        animator.UpdateWithDelta(0.0F);
        EXPECT_EQ(0.0F, animator.GetPendingPlaybackDelta()) << "used by the update";
        EXPECT_NEAR(Bob(clipTimeOfUpdate(k) + 0.25F * dt), DancerY(), 3e-3) << k;
    }
    // Before the first frame: the first one, and the rest as a negative delta.
    animator.SetPlaybackTime(-0.25F);
    // The first frame is at 0, so the rest is -0.25 - 0. A time outside the recording is clamped
    // in the choice of frame but not in the delta.
    EXPECT_EQ(-0.25F, animator.GetPendingPlaybackDelta());
    EXPECT_EQ(0.0F, animator.GetAvatarPlayback().CursorTime());
    animator.StopPlayback();
    // Offline again the controller runs on from where the director left it.
    EXPECT_FALSE(animator.GetControllerPlayable()->GetMemory().memory->m_InPlayback);
}

TEST_F(AnimatorTest, AnimatorRecorderNegativeSpeedRunsBackThroughTheRecordingThenRecordsFromThere)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    const float dt = 1.0F / 60.0F;
    animator.StartRecording(0);
    for (int frame = 1; frame <= 30; frame++)
        animator.UpdateWithDelta(dt);
    // Thirty frames from 0 on put the last at 29 dt.
    EXPECT_NEAR(29 * dt, animator.GetRecorderStopTime(), 1e-5);
    // From here on each update steps the cursor back by its delta instead of evaluating forwards:
    // ten updates lead from 29 dt to 19 dt.
    animator.SetSpeed(-1.0F);
    for (int frame = 1; frame <= 10; frame++)
        animator.UpdateWithDelta(dt);
    // Record returns early for a negative speed. Otherwise the way back would be appended to the
    // very recording it reads.
    EXPECT_EQ(30u, animator.GetAvatarPlayback().GetFrameCount()) << "auto playback records nothing";
    EXPECT_NEAR(19 * dt, animator.GetAvatarPlayback().CursorTime(), 1e-5);
    // The frame recorded at 19 dt was the update sampling the clip at 20 dt.
    EXPECT_NEAR(Bob(20 * dt), DancerY(), 3e-3);
    // Forward again, the recorder goes on from the cursor. Frames 0 to 19 dt are kept, 20 of them,
    // and the new one at 20 dt makes 21.
    animator.SetSpeed(1.0F);
    animator.UpdateWithDelta(dt);
    EXPECT_EQ(21u, animator.GetAvatarPlayback().GetFrameCount()) << "the frames after the cursor went";
    EXPECT_NEAR(20 * dt, animator.GetRecorderStopTime(), 1e-5);
}

TEST_F(AnimatorTest, AnimatorScriptOperationsHashScriptStringsFromTheirCodeUnits)
{
    const std::u16string ascii = u"Base.Run";
    // Script strings are UTF-16 and native names are bytes. Both must give one hash, or a
    // parameter named in a script would not be found by the controller.
    EXPECT_EQ(Animator::StringToCRC32("Base.Run"), Animator::ScriptingStringToCRC32(reinterpret_cast<const uint16_t*>(ascii.data()), ascii.size()));
    EXPECT_EQ(uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>("Base.Run"), 8)), Animator::StringToCRC32("Base.Run"));
    // Other characters: the UTF-8 bytes, not the low bytes of the code units.
    const std::u16string wide = u"Gr\u00f6\u00dfe \u6f22";
    // The literal is split before the e because a hexadecimal escape takes as many hexadecimal
    // digits as follow it: \x9f followed directly by e would be read as one longer escape.
    const char* utf8 = "Gr\xc3\xb6\xc3\x9f" "e \xe6\xbc\xa2";
    EXPECT_EQ(Animator::StringToCRC32(utf8), Animator::ScriptingStringToCRC32(reinterpret_cast<const uint16_t*>(wide.data()), wide.size()));
    // A null pointer gives 0 even with a length beside it, so the length must not be trusted
    // before the pointer is checked.
    EXPECT_EQ(0u, Animator::ScriptingStringToCRC32(nullptr, 3));
    // Empty is not the same case as null: it has to equal the native hash of the empty string.
    EXPECT_EQ(Animator::StringToCRC32(""), Animator::ScriptingStringToCRC32(reinterpret_cast<const uint16_t*>(u""), 0));
}

// The code units are hashed sixteen and eight at a time from wherever the
// string starts: every length around the block size and every start within a
// block must give zlib's CRC of the UTF-8 bytes, and a non-ASCII unit in
// any place (the block or the tail) must switch to the UTF-8 bytes.
TEST_F(AnimatorTest, ScriptStringHashesEqualZlibsOverEveryLengthStartAndPlaceOfAWideUnit)
{
    std::vector<uint16_t> units(200);
    // A fixed seed makes the text the same in every run, so a failing start and length can be
    // looked up again.
    uint32_t seed = 12345;
    for (uint16_t& u : units)
    {
        // A linear congruential step. The units are cut from its upper bits, because its low bits
        // repeat after short periods, and the mask keeps them all ASCII.
        seed = seed * 1103515245u + 12345u;
        u = uint16_t((seed >> 16) & 0x7F);
    }
    // The reference goes the long way: convert the stretch to UTF-8, then let zlib hash the bytes.
    // The length is passed separately, as a unit may be 0 and would end a C string.
    auto zlibOf = [](const std::vector<uint16_t>& text, size_t start, size_t length) {
        std::string utf8;
        ConvertUTF16toUTF8(text.data() + start, int(length), utf8);
        return uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(utf8.data()), uInt(utf8.size())));
    };
    // Eight starts shift the first unit through a whole block of eight, and lengths up to 70 take
    // in several blocks of sixteen, one of eight and any tail. The farthest unit read is 7 + 69 =
    // 76, inside the 200.
    for (size_t start = 0; start < 8; start++)
        for (size_t length = 0; length <= 70; length++)
            ASSERT_EQ(zlibOf(units, start, length), Animator::ScriptingStringToCRC32(units.data() + start, length))
                << "start " << start << " length " << length;
    // 0x80 is the first value beyond ASCII. The low byte of 0xFF01 alone would look like ASCII.
    // 0x9AD8 and 0xFF01 have the top bit set, so a signed comparison would take them for small
    // numbers.
    for (uint16_t wideUnit : {uint16_t(0x80), uint16_t(0xE9), uint16_t(0x6F22), uint16_t(0x9AD8), uint16_t(0xFF01)})
        for (size_t length : {size_t(1), size_t(7), size_t(8), size_t(16), size_t(21), size_t(32), size_t(41)})
            for (size_t place = 0; place < length; place++)
            {
                // A copy per place, since the unit is overwritten. Without it the wide units of
                // earlier rounds would stay in the text.
                std::vector<uint16_t> text(units.begin() + 3, units.begin() + 3 + long(length));
                text[place] = wideUnit;
                ASSERT_EQ(zlibOf(text, 0, length), Animator::ScriptingStringToCRC32(text.data(), length))
                    << "unit " << wideUnit << " at " << place << " of " << length;
            }
}

TEST_F(AnimatorTest, AnimatorScriptOperationsQueryStatesJumpAndAnswerNeutrallyWithoutAPlayable)
{
    Animator& animator = Rig();
    const int a = int(Animator::StringToCRC32("Base.A"));
    const int b = int(Animator::StringToCRC32("Base.B"));
    AnimatorStateInfo info;
    // Set to something nonzero so that the check after the failed query can see it being cleared.
    info.m_Name = 7;
    dynamic_array<AnimatorClipInfo> clips(kMemTempAlloc);
    AnimatorTransitionInfo transition;
    // No playable: every query's neutral answer.
    EXPECT_FALSE(animator.HasState(0, a));
    EXPECT_FALSE(animator.GetAnimatorStateInfo(0, 0, info));
    EXPECT_EQ(0, info.m_Name) << "cleared before the query";
    EXPECT_FALSE(animator.GetAnimatorTransitionInfo(0, transition));
    EXPECT_FALSE(animator.GetAnimatorClipInfo(0, true, clips));
    // The texts are empty, the indices -1, the lists empty and the pointers null. A script asking
    // too early gets an answer it can test, not an error.
    EXPECT_EQ(KorviStr(), animator.GetAnimatorStateName(0, true));
    EXPECT_EQ(KorviStr(), animator.GetLayerName(0));
    EXPECT_EQ(-1, animator.GetLayerIndex("Base"));
    EXPECT_FALSE(animator.HasParameter(int(Animator::StringToCRC32("Speed"))));
    EXPECT_EQ(Animator::kAnimatorNoPlayable, animator.ParameterControlledByCurve(int(Animator::StringToCRC32("Speed"))));
    EXPECT_TRUE(animator.GetParameters().empty());
    EXPECT_EQ(KorviStr(), animator.ResolveHash(a));
    EXPECT_EQ(nullptr, animator.GetStateMachineBehaviours());
    EXPECT_TRUE(animator.GetBehaviours(nullptr).empty());
    // A jump without a controller is dropped and not remembered: the state found after the
    // controller is set below is A, not B.
    animator.GotoState(0, b, 0.0F, 0.0F, 0.0F);  // no controller: nothing

    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    EXPECT_TRUE(animator.HasState(0, a));
    EXPECT_FALSE(animator.HasState(0, int(Animator::StringToCRC32("Base.Nope"))));
    EXPECT_TRUE(animator.HasParameter(int(Animator::StringToCRC32("Speed"))));
    EXPECT_EQ(5u, animator.GetParameters().size());
    // Name and index are each other's inverse, so the test does not need to know what the layer is
    // called.
    EXPECT_EQ(0, animator.GetLayerIndex(animator.GetLayerName(0).c_str()));
    EXPECT_EQ(KorviStr("Base.B"), animator.ResolveHash(b));
    const float dt = 1.0F / 60.0F;
    animator.UpdateWithDelta(dt);
    ASSERT_TRUE(animator.GetAnimatorStateInfo(0, 0, info));
    EXPECT_EQ(a, info.m_FullPath);
    EXPECT_TRUE(animator.GetAnimatorClipInfo(0, true, clips));
    EXPECT_EQ(1u, clips.size());
    // A jump at half the state's length: B plays from there.
    animator.GotoState(0, b, 0.5F, 0.0F, 0.0F);
    animator.UpdateWithDelta(dt);
    ASSERT_TRUE(animator.GetAnimatorStateInfo(0, 0, info));
    EXPECT_EQ(b, info.m_FullPath);
    // The jump's frame shows the state at the time jumped to.
    EXPECT_NEAR(Bob(1.0F), DancerY(), 3e-3) << "B's clip from half its 2 s";
    // Guards the check above. Had the jump been ignored, the child would be at Bob(2 dt), about
    // 0.052; the two are far enough apart for the tolerance to separate them.
    EXPECT_GT(std::fabs(Bob(1.0F) - Bob(2.0F * dt)), 0.02F);
    // Here the time is in seconds. 0.25 s gives about 0.354; read as a fraction it would be 0.5 s
    // and a height of 0.5.
    animator.GotoStateInFixedTime(0, a, 0.25F, 0.0F, 0.0F);
    animator.UpdateWithDelta(dt);
    ASSERT_TRUE(animator.GetAnimatorStateInfo(0, 0, info));
    EXPECT_EQ(a, info.m_FullPath);
    EXPECT_NEAR(Bob(0.25F), DancerY(), 3e-3);
    // With a controller the list exists and is empty, whereas without one the answer was null. The
    // two cases can be told apart.
    ASSERT_NE(nullptr, animator.GetStateMachineBehaviours());
    EXPECT_TRUE(animator.GetStateMachineBehaviours()->empty());
}

TEST_F(AnimatorTest, AnimatorScriptOperationsStatsSumTheControllersClips)
{
    Animator& animator = Rig();
    EXPECT_EQ(core::string("Not initialized"), animator.GetStats());
    EXPECT_EQ(core::string("Not initialized"), animator.GetPerformanceHints());
    AnimatorController& controller = Make<AnimatorController>();
    // Both clips are fresh and have no curves, so every sum is 0. The percentages must come out as
    // 0.0 although their divisor, the curve count, is 0 too.
    controller_test::BuildTwoStateController(controller, Make<AnimationClip>(), Make<AnimationClip>(), controller_test::kOneLayer,
                                             controller_test::kExitTime, 0.25F);
    animator.SetRuntimeAnimatorController(&controller);
    EXPECT_EQ(core::string("Clip Count: 2\n"
                           "Curves Pos: 0 Quat: 0 Euler: 0 Scale: 0 Muscles: 0 Generic: 0 PPtr: 0\n"
                           "Curves Count: 0 Constant: 0 (0.0%) Dense: 0 (0.0%) Stream: 0 (0.0%)\n"),
              animator.GetStats());
    const core::string hints = animator.GetPerformanceHints();
    // Only the beginning is compared, since the sizes that follow depend on the build.
    EXPECT_EQ(0u, hints.find("Instance memory: ")) << hints.c_str();
}

namespace
{
    // An animator whose avatar is the T-pose humanoid, over a hierarchy
    // built from the humanoid's paths below the rig.
    class AnimatorHumanTest : public AnimatorTest
    {
    protected:
        Animator& HumanRig()
        {
            Animator& animator = Rig();
            // The avatar is set before the controller, so the controller is bound to a humanoid
            // from the start.
            MakeHuman(animator);
            animator.SetRuntimeAnimatorController(&Controller());
            return animator;
        }
        // The T-pose humanoid over a hierarchy built under the rig from its paths.
        void MakeHuman(Animator& animator)
        {
            const test::Humanoid& h = m_Human.humanoid;
            // Parallel to the skeleton: entry i is the game object of node i, and the rig itself
            // stands for node 0. A second call replaces the list, so it describes the humanoid
            // made last.
            m_Nodes.assign(size_t(h.skeleton->m_Count), nullptr);
            m_Nodes[0] = &animator.GetGameObject();
            TOSVector tos;
            // Starts at 1 because the root is the rig. Each parent has to be made before its
            // children, which holds as long as the skeleton lists parents first.
            for (int32_t i = 1; i < h.skeleton->m_Count; i++)
            {
                const std::string& path = h.paths[size_t(i)];
                // The object is named by the last part of its path. A path without a slash lies
                // directly below the root and is its own name.
                const size_t slash = path.rfind('/');
                const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
                m_Nodes[size_t(i)] = &Node(name.c_str(), m_Nodes[size_t(h.skeleton->m_Node[i].m_ParentId)]);
                // The whole path, not the name, goes into the string table, as the skeleton's
                // identifiers are hashes of paths.
                ProccessString(tos, path.c_str());
            }
            Avatar& avatar = Make<Avatar>();
            avatar.SetName("Human");
            // The constant belongs to the fixture's m_Human, which stays alive for the whole test.
            avatar.SetAsset(m_Human.avatar, tos);
            animator.SetAvatar(&avatar);
        }
        test::HumanAvatar m_Human;
        std::vector<GameObject*> m_Nodes;
    };
}

TEST_F(AnimatorHumanTest, AnimatorScriptOperationsGoalsRoundTripAndBonesMapThroughTheHuman)
{
    Animator& animator = HumanRig();
    ASSERT_TRUE(animator.Prepare());
    ASSERT_TRUE(animator.IsHuman());
    // Turned about a skewed axis, so that a mix-up of axes or signs cannot cancel out, and
    // normalised, because the comparison by dot product needs unit length.
    const Quaternionf q = NormalizeSafe(Quaternionf(0.2F, -0.4F, 0.1F, 0.9F));
    for (int goal = 0; goal < 4; goal++)
    {
        animator.SetGoalPosition(goal, Vector3f(1.0F, float(goal), 3.0F));
        animator.SetGoalRotation(goal, q);
        // The three weights differ from each other, so a setter or getter that used a neighbouring
        // field would show.
        animator.SetGoalWeightPosition(goal, 0.25F);
        animator.SetGoalWeightRotation(goal, 0.5F);
        animator.SetHintPosition(goal, Vector3f(0.0F, 2.0F, float(goal)));
        animator.SetHintWeightPosition(goal, 0.75F);
        EXPECT_EQ(Vector3f(1.0F, float(goal), 3.0F), animator.GetGoalPosition(goal));
        const Quaternionf r = animator.GetGoalRotation(goal);
        // q and -q are the same rotation, so the magnitude of the dot product is compared: 1 means
        // equal, whichever sign came back.
        EXPECT_NEAR(1.0F, std::fabs(Dot(q, r)), 1e-5) << "goal " << goal << " reads back what was set";
        EXPECT_EQ(0.25F, animator.GetGoalWeightPosition(goal));
        EXPECT_EQ(0.5F, animator.GetGoalWeightRotation(goal));
        EXPECT_EQ(Vector3f(0.0F, 2.0F, float(goal)), animator.GetHintPosition(goal));
        EXPECT_EQ(0.75F, animator.GetHintWeightPosition(goal));
    }
    // Invalid goals change nothing and answer zero.
    animator.SetGoalWeightPosition(4, 1.0F);
    animator.SetGoalPosition(-1, Vector3f::one);
    EXPECT_EQ(0.0F, animator.GetGoalWeightPosition(4));
    EXPECT_EQ(Vector3f::zero, animator.GetGoalPosition(-1));
    EXPECT_EQ(Quaternionf::identity(), animator.GetGoalRotation(7));
    animator.SetLookAtPosition(Vector3f(0.0F, 1.5F, 2.0F));
    animator.SetLookAtHeadWeight(0.6F);
    const human::HumanPose& pose = *animator.GetAvatarDataSet().output->m_HumanPose;
    EXPECT_EQ(1.5F, pose.m_LookAtPosition.v[1]);
    // The head's weight is one lane of the four look-at weights, the third.
    EXPECT_EQ(0.6F, pose.m_LookAtWeight.v[2]);

    // Bones: the hips are the skeleton node the human maps them to.
    const int hipsHuman = HumanTrait::GetBoneId(animator.GetAvatarDataSet().constant, 0);
    ASSERT_GE(hipsHuman, 0);
    const int hipsNode = animator.GetAvatarDataSet().constant->m_HumanSkeletonIndexArray[hipsHuman];
    Transform* hips = animator.GetBoneTransform(0);
    ASSERT_NE(nullptr, hips);
    EXPECT_EQ(&m_Nodes[size_t(hipsNode)]->GetComponentTransform(), hips);
    EXPECT_TRUE(animator.IsBoneTransform(hips));
    EXPECT_FALSE(animator.IsBoneTransform(&m_Dancer->GetComponentTransform())) << "not on the skeleton";
    // Looks for a bone this humanoid does not have. Should it have all of them, the check for an
    // unmapped bone is left out.
    int unmapped = -1;
    for (int bone = 0; bone < human::kLastBone && unmapped < 0; bone++)
        if (HumanTrait::GetBoneId(animator.GetAvatarDataSet().constant, bone) < 0)
            unmapped = bone;
    if (unmapped >= 0)
        EXPECT_EQ(nullptr, animator.GetBoneTransform(unmapped)) << "bone " << unmapped;
    EXPECT_EQ(nullptr, animator.GetBoneTransform(100000));
    EXPECT_EQ(nullptr, animator.GetBoneTransform(-3));
}

TEST_F(AnimatorTest, AnimatorScriptOperationsGoalsAndBonesOfAGenericAvatarAreNeutral)
{
    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    // Without a human pose there is no place to store a goal. The setters do nothing, and the
    // getters answer zero or identity instead of the value just set.
    animator.SetGoalPosition(0, Vector3f::one);
    EXPECT_EQ(Vector3f::zero, animator.GetGoalPosition(0));
    EXPECT_EQ(Quaternionf::identity(), animator.GetGoalRotation(0));
    EXPECT_EQ(nullptr, animator.GetBoneTransform(0));
    animator.SetBoneLocalRotation(0, Quaternionf::identity());
    EXPECT_FALSE(animator.IsBoneTransform(&m_Dancer->GetComponentTransform()));
}

TEST_F(AnimatorTest, AnimatorComponentStoredFormReadThenWrittenIsByteIdentical)
{
    Animator& source = Rig();
    // The references are stored empty, so the bytes do not depend on the identities of other
    // objects.
    source.SetStoredReferences(PPtr<Avatar>(), PPtr<RuntimeAnimatorController>());
    source.SetCullingMode(1);
    source.SetUpdateMode(2);
    source.SetApplyRootMotion(true);
    source.SetLinearVelocityBlending(true);
    source.SetHasTransformHierarchy(false);
    source.SetAllowConstantClipSamplingOptimization(false);
    source.SetEnabled(false);
    for (bool typeTrees : {false, true})
    {
        // Read once (the game object reference does not travel alone), then
        // read what that wrote: the second write repeats the first.
        Animator& read = RoundTrip(source, typeTrees);
        EXPECT_EQ(2, read.GetUpdateMode());
        EXPECT_FALSE(read.GetAllowConstantClipSamplingOptimization());
        const dynamic_array<uint8_t> written = StoredBytesForTests(read);
        const dynamic_array<uint8_t> again = StoredBytesForTests(RoundTrip(read, typeTrees));
        // The sizes are asserted first, because comparing the bytes of two lengths would read past
        // the shorter one.
        ASSERT_EQ(written.size(), again.size()) << typeTrees;
        EXPECT_EQ(0, memcmp(written.data(), again.data(), written.size())) << typeTrees;
    }
}

TEST_F(AnimatorTest, AnimatorRootMotionMatchTargetBendsTheRootMotionOntoTheTargetByTheWindowsEnd)
{
    Animator& animator = RootMotionRig();
    ASSERT_TRUE(animator.Prepare());
    const float dt = 1.0F / 60.0F;
    // One update puts the controller into state A, whose normalised time the window refers to.
    animator.UpdateWithDelta(dt);
    Transform& t = animator.GetGameObject().GetComponentTransform();
    // The clip's own root motion is vertical only.
    ASSERT_EQ(0.0F, t.GetPosition().x);
    ASSERT_EQ(0.0F, t.GetPosition().z);
    Animator::MatchTargetWeightMask mask;
    mask.positionXYZWeight = Vector3f(1.0F, 0.0F, 1.0F);  // y left alone
    mask.rotationWeight = 1.0F;
    // A quaternion holds the half angle: the sine and cosine of 22.5 degrees turn by 45.
    const Quaternionf turn = NormalizeSafe(Quaternionf(0.0F, 0.38268343F, 0.0F, 0.92387953F));  // 45 degrees about y
    // The root reaches (2, 5, -1) between normalised times 0.05 and 0.15 of A's 2 s.
    animator.MatchTarget(Vector3f(2.0F, 5.0F, -1.0F), turn, 0, mask, 0.05F, 0.15F);
    ASSERT_TRUE(animator.IsMatchingTarget());
    float previous = 0.0F;
    int frames = 0;
    bool partway = false;
    // The second condition ends the loop after two seconds of frames should the match never
    // finish; the check after the loop then reports it instead of the run hanging.
    while (animator.IsMatchingTarget() && frames < 120)
    {
        animator.UpdateWithDelta(dt);
        frames++;
        const float x = t.GetPosition().x;
        // Each frame takes a share of the distance that is left. A share computed from the wrong
        // reference would overshoot or swing back, and x would drop.
        EXPECT_GE(x, previous - 1e-5F) << "the correction only moves towards the target";
        partway = partway || (x > 0.1F && x < 1.9F);
        previous = x;
    }
    EXPECT_FALSE(animator.IsMatchingTarget()) << "the match ends at the window's end";
    EXPECT_TRUE(partway) << "spread over the window, not a jump";
    // 0.15 of 2 s is 0.3 s, or 18 frames at 60 per second. The tolerance of 8 leaves room for
    // where the window starts and ends within a frame.
    EXPECT_NEAR(0.3F / 2.0F * 2.0F / dt, float(frames), 8.0F) << "about the window's end (0.15 of 2 s)";
    EXPECT_NEAR(2.0F, t.GetPosition().x, 1e-3);
    // The target's y is 5, while the clip alone stays within half a unit, so staying below 1 shows
    // that the height was not pulled along.
    EXPECT_LT(std::fabs(t.GetPosition().y), 1.0F) << "a zero weight leaves the axis to the clip";
    EXPECT_NEAR(-1.0F, t.GetPosition().z, 1e-3);
    EXPECT_NEAR(1.0F, std::fabs(Dot(turn, t.GetRotation())), 1e-4);
    // Once matched, the root stays.
    animator.UpdateWithDelta(dt);
    EXPECT_NEAR(2.0F, t.GetPosition().x, 1e-3);
}

TEST_F(AnimatorTest, AnimatorRootMotionMatchTargetInterruptedBeforeItsWindowCompletesAndEnds)
{
    // A match cut short before its window opens (the script's complete
    // interrupt, or the state left) ends in that evaluation at full weight,
    // instead of running on, refusing new matches, until a later state's
    // time reaches the old window.
    const struct
    {
        const char* name;
        bool leaveState;
    } cases[] = {{"complete interrupt", false}, {"state left", true}};
    for (const auto& c : cases)
    {
        Animator& animator = RootMotionRig();
        ASSERT_TRUE(animator.Prepare());
        const float dt = 1.0F / 60.0F;
        animator.UpdateWithDelta(dt);
        Transform& t = animator.GetGameObject().GetComponentTransform();
        Animator::MatchTargetWeightMask mask;
        mask.positionXYZWeight = Vector3f(1.0F, 0.0F, 1.0F);
        mask.rotationWeight = 1.0F;
        // The window (0.5 to 0.6 of A's 2 s) lies a second ahead.
        animator.MatchTarget(Vector3f(2.0F, 5.0F, -1.0F), Quaternionf::identity(), 0, mask, 0.5F, 0.6F);
        ASSERT_TRUE(animator.IsMatchingTarget()) << c.name;
        if (c.leaveState)
            animator.GotoState(0, int(crc32("B")), 0.0F, 0.0F, 0.0F);
        else
            animator.InterruptMatchTarget(true);
        animator.UpdateWithDelta(dt);
        // A single update is enough in both cases, and the position checks that follow show that
        // it ended on the target and not by being cancelled.
        EXPECT_FALSE(animator.IsMatchingTarget()) << c.name;
        EXPECT_NEAR(2.0F, t.GetPosition().x, 1e-3) << c.name;
        EXPECT_NEAR(-1.0F, t.GetPosition().z, 1e-3) << c.name;
        // A new match is taken.
        animator.MatchTarget(Vector3f::zero, Quaternionf::identity(), 0, mask, 0.9F, 0.95F);
        EXPECT_TRUE(animator.IsMatchingTarget()) << c.name;
    }
}

TEST_F(AnimatorHumanTest, AnimatorPipelineAHumanoidRetargetsSolvesAndWritesItsSkeletonBesideTheGenericCurves)
{
    Animator& animator = HumanRig();
    ASSERT_TRUE(animator.Prepare());
    const float dt = 1.0F / 60.0F;
    for (int frame = 1; frame <= 10; frame++)
    {
        animator.UpdateWithDelta(dt);
        ASSERT_NEAR(Bob(frame * dt), DancerY(), 2e-3) << "the generic curve beside the human, frame " << frame;
    }
    // The retargeted, solved pose reached every bone, and stays a pose.
    for (size_t i = 1; i < m_Nodes.size(); i++)
    {
        const Transform& t = m_Nodes[i]->GetComponentTransform();
        const Vector3f p = t.GetLocalPosition();
        const Quaternionf q = t.GetLocalRotation();
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << m_Human.humanoid.paths[i];
        ASSERT_NEAR(1.0F, q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1e-3) << m_Human.humanoid.paths[i];
    }
}

TEST_F(AnimatorTest, AnimatorScriptOperationsSampleWritesOneClipAtATimeThroughTheAnimatorsBindings)
{
    Animator& animator = Rig();
    // Sampled here but not part of the controller: it reaches the child because its binding names
    // the same path.
    AnimationClip& clip = BobClip("Sampled");
    EXPECT_FALSE(animator.Sample(clip, 0.5F)) << "no controller";
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    const animation::AvatarMemory* memory = animator.GetAvatarDataSet().memory;
    const struct
    {
        float time;
    } cases[] = {{0.5F}, {0.25F}, {1.5F}};
    for (const auto& c : cases)
    {
        // The clip's curves bind only through the animator (they are no
        // legacy curves): the utility reaches them through Sample.
        SampleAnimation(animator.GetGameObject(), clip, c.time, 0);
        EXPECT_NEAR(Bob(c.time), DancerY(), 2e-3) << c.time;
    }
    // Sampling works on a data set of its own. If it replaced or rebuilt the live memory, the
    // state being played would be lost with it.
    EXPECT_EQ(memory, animator.GetAvatarDataSet().memory) << "the animator's own data stay";
    clip.SetLegacy(true);
    EXPECT_FALSE(animator.Sample(clip, 0.5F)) << "legacy clips are the utility's";
    // The animator still plays its own controller afterwards.
    animator.UpdateWithDelta(0.1F);
    EXPECT_NEAR(Bob(0.1F), DancerY(), 2e-3);
}

TEST_F(AnimatorTest, AnimatorRecorderPlaybackPutsTheRecordedRootOnTheObjectInsteadOfRootMotion)
{
    Animator& animator = RootMotionRig();
    ASSERT_TRUE(animator.Prepare());
    Transform& t = animator.GetGameObject().GetComponentTransform();
    const float dt = 1.0F / 60.0F;
    std::vector<float> heights;
    animator.StartRecording(0);
    for (int frame = 1; frame <= 30; frame++)
    {
        animator.UpdateWithDelta(dt);
        // Entry k - 1 is the height after update k, which is also the state recorded as the frame
        // at (k - 1) dt.
        heights.push_back(t.GetPosition().y);
    }
    animator.StopRecording();
    // Without real movement the comparison after playback would pass for any frame.
    ASSERT_GT(std::fabs(heights[29] - heights[9]), 0.05F) << "the root moved while recording";
    animator.StartPlayback();
    for (int k : {10, 25, 3})
    {
        // The frame at (k - 1) dt holds the avatar as update k left it; the
        // update after restoring it puts that root back on the object
        // rather than moving it on by root motion.
        animator.SetPlaybackTime(float(k - 1) * dt);
        // The update brings a whole dt, and applied as root motion it would move the object on.
        // During playback the recorded root is put on the object instead, so the height is the
        // recorded one.
        animator.UpdateWithDelta(dt);
        EXPECT_NEAR(heights[size_t(k - 1)], t.GetPosition().y, 1e-4) << k;
    }
}

// --- sampling through the persistent sampling data set

TEST_F(AnimatorTest, AnimatorScriptOperationsSampledParametersReadBackUntilTheControllerChanges)
{
    Animator& bare = Rig();
    float value = -1.0F;
    // The last argument asks for the value sampled last instead of the controller's live one. The
    // answer 0 comes along with the code even when there is nothing to ask.
    EXPECT_EQ(int(Animator::kAnimatorNoPlayable), bare.GetFloat(int(crc32("Value")), value, true)) << "nothing bound";
    EXPECT_EQ(0.0F, value);

    Animator& animator = Rig();
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    EXPECT_EQ(8, animator.GetFloat(int(crc32("Value")), value, true)) << "nothing sampled yet";
    // The curve is 3t, so each sampled time has a value of its own: 1.5 at 0.5 s, 3.75 at 1.25 s
    // and 0 at 0 s. The last one shows that a later sample replaces the one before.
    AnimationClip& ramp = Make<AnimationClip>();
    controller_test::MakeCurveClip(ramp, "Ramp", [](float t) { return 3.0F * t; }, 2.0F);
    const struct
    {
        float time;
    } times[] = {{0.5F}, {1.25F}, {0.0F}};
    for (const auto& c : times)
    {
        ASSERT_TRUE(animator.Sample(ramp, c.time)) << c.time;
        EXPECT_EQ(1, animator.GetFloat(int(crc32("Value")), value, true)) << c.time;
        EXPECT_NEAR(3.0F * c.time, value, 1e-3) << c.time;
    }
    // A failed read clears the result, and each kind of failure has a code of its own.
    EXPECT_EQ(4, animator.GetFloat(int(crc32("Missing")), value, true));
    EXPECT_EQ(2, animator.GetFloat(int(crc32("Flag")), value, true)) << "a bool is no float";
    EXPECT_EQ(0.0F, value);
    // Reading through a rebuild of the animator keeps the sampled set.
    animator.ClearObject();
    EXPECT_EQ(1, animator.GetFloat(int(crc32("Value")), value, true));
    // A new controller drops what was sampled on the old one.
    animator.SetRuntimeAnimatorController(&Controller("Other"));
    EXPECT_EQ(8, animator.GetFloat(int(crc32("Value")), value, true));
}

TEST_F(AnimatorTest, AnimatorScriptOperationsRootBlendTreeOfAStateByAnyOfItsIdentifiers)
{
    Animator& animator = Rig();
    const animation::BlendTreeNodeConstant* node = nullptr;
    animation::BlendTreeWorkspace* workspace = nullptr;
    EXPECT_FALSE(animator.GetRootBlendTreeConstantAndWorkspace(0, int(crc32("A")), node, workspace)) << "no controller";
    animator.SetRuntimeAnimatorController(&Controller());
    ASSERT_TRUE(animator.Prepare());
    const animation::ControllerConstant* controller = animator.GetControllerPlayable()->GetMemory().constant;
    ASSERT_NE(nullptr, controller);
    const statemachine::StateMachineConstant& machine = *controller->m_StateMachineArray[0];
    for (uint32_t s = 0; s < 2; s++)
    {
        const statemachine::StateConstant& state = *machine.m_StateConstantArray[s];
        // The root of a blend tree is its first node. The expected pointer is taken straight from
        // the controller's data, so the query has to return that very node and not an equal one.
        const animation::BlendTreeNodeConstant* expected = state.m_BlendTreeConstantArray[0]->m_NodeArray[0].Get();
        // A state can be named by its bare name, its path or its full path, and each has a hash of
        // its own. All three have to lead to the same node.
        for (uint32_t id : {state.m_NameID, state.m_PathID, state.m_FullPathID})
        {
            ASSERT_TRUE(animator.GetRootBlendTreeConstantAndWorkspace(0, int(id), node, workspace)) << s << " " << id;
            EXPECT_EQ(expected, node);
            EXPECT_NE(nullptr, workspace);
        }
    }
    EXPECT_FALSE(animator.GetRootBlendTreeConstantAndWorkspace(0, int(crc32("C")), node, workspace));
    // The pointer still held the last state's node, so the failed query must have cleared it. A
    // caller who ignores the result does not get an old tree.
    EXPECT_EQ(nullptr, node);
    EXPECT_FALSE(animator.GetRootBlendTreeConstantAndWorkspace(1, int(crc32("A")), node, workspace)) << "one layer only";
    EXPECT_FALSE(animator.GetRootBlendTreeConstantAndWorkspace(-1, int(crc32("A")), node, workspace));
}

TEST_F(AnimatorHumanTest, AnimatorScriptOperationsSampleRetargetsAHumanoidClipAndKeepsItsMuscles)
{
    Animator& animator = HumanRig();
    ASSERT_TRUE(animator.Prepare());
    const animation::AvatarMemory* memory = animator.GetAvatarDataSet().memory;
    // The first muscle's slot. The clip, the name and the reading back all go by it, so they
    // cannot drift apart.
    const int32_t slot = animation::kMuscleStart;
    const int muscle = int(crc32(animation::GetMuscleCurveName(slot)));
    float value = -1.0F;
    // Whether the name is a muscle is answered apart from its value: true with 0 before anything
    // was sampled, false for a name that is none.
    EXPECT_TRUE(animator.GetMuscleValue(muscle, value)) << "a muscle, even before sampling";
    EXPECT_EQ(0.0F, value);
    EXPECT_FALSE(animator.GetMuscleValue(int(crc32("No Such Muscle")), value));

    AnimationClip& bend = Make<AnimationClip>();
    bend.SetName("Bend");
    // The muscle runs from 0 to 0.8 within one second, so sampling at both ends gives a straight
    // and a clearly bent body.
    test::MuscleClip m = test::MakeMuscleClip(bend.GetClipAllocator(), {slot}, [](int32_t, float t) { return 0.8F * t; }, 1.0F, 60.0F);
    bend.SetRuntimeAsset(m.constant, 4096);

    // Entry 0 is the rig itself and is left out, since only the bones below it show the muscle's
    // effect.
    auto rotations = [this]() {
        std::vector<Quaternionf> r;
        for (size_t i = 1; i < m_Nodes.size(); i++)
            r.push_back(m_Nodes[i]->GetComponentTransform().GetLocalRotation());
        return r;
    };
    // Answers the smallest magnitude of the dot products over all bones. It belongs to the largest
    // turn, and it falls as the turn grows: 1 means that no bone moved.
    auto largestTurn = [](const std::vector<Quaternionf>& a, const std::vector<Quaternionf>& b) {
        float smallest = 1.0F;
        for (size_t i = 0; i < a.size(); i++)
            smallest = std::min(smallest, std::fabs(Dot(a[i], b[i])));
        return smallest;
    };
    ASSERT_TRUE(animator.Sample(bend, 0.0F));
    const std::vector<Quaternionf> straight = rotations();
    ASSERT_TRUE(animator.GetMuscleValue(muscle, value));
    EXPECT_NEAR(0.0F, value, 1e-4);
    ASSERT_TRUE(animator.Sample(bend, 1.0F));
    const std::vector<Quaternionf> bent = rotations();
    ASSERT_TRUE(animator.GetMuscleValue(muscle, value));
    EXPECT_NEAR(0.8F, value, 1e-3) << "the sampled muscle reads back";
    EXPECT_LT(largestTurn(straight, bent), 0.999F) << "the muscle turned a bone";
    for (const Quaternionf& q : bent)
        ASSERT_NEAR(1.0F, Dot(q, q), 1e-3);

    // A clip without curves samples nothing but puts the body in its neutral pose.
    AnimationClip& empty = Make<AnimationClip>();
    empty.SetName("Empty");
    // The answer is false because the clip sampled nothing, and yet the pose was written: the
    // muscles are back at 0, not left at the bend before.
    EXPECT_FALSE(animator.Sample(empty, 0.5F));
    EXPECT_GT(largestTurn(straight, rotations()), 0.9999F) << "back to the pose of all muscles at 0";
    EXPECT_EQ(memory, animator.GetAvatarDataSet().memory) << "the animator's own data stay";

    // A generic animator has no muscles.
    Animator& generic = Rig();
    generic.SetRuntimeAnimatorController(&Controller());
    EXPECT_FALSE(generic.GetMuscleValue(muscle, value));
}

// --- the job table and the exposed transforms of optimized animators

TEST(AnimatorPipelineJobTable, SizesByWholeEntriesAndTakesTheHeapAtTwoThousandBytes)
{
    // Counts about where the tables leave the stack: 124/125 entries of a
    // 64-bit build, 248/249 of a 32-bit one. 200 entries of 16 bytes fit
    // "200 x 8 + 15" bytes on the stack and would overrun them.
    const size_t counts[] = {0, 1, 124, 125, 200, 248, 249, 1000};
    for (size_t count : counts)
    {
        // Whole entries plus 15 bytes, enough to move the start up to the next multiple of 16
        // wherever the storage begins.
        EXPECT_EQ(count * sizeof(Job) + 15, AnimatorJobTable::BytesFor(count)) << count;
        AnimatorJobTable table(count);
        // With entries of 16 bytes, 124 take 1984 + 15 = 1999 bytes and stay on the stack, while
        // 125 take 2015 and go to the heap.
        EXPECT_EQ(AnimatorJobTable::BytesFor(count) < 2000, table.IsOnStack()) << count;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(table.GetJobs()) % 16) << count;
        std::vector<int> order;
        struct Entry
        {
            std::vector<int>* order;
            int index;
        };
        // Two more than the table holds, to show that Add checks the capacity. The vector is sized
        // once, as the table keeps pointers to its elements.
        std::vector<Entry> entries(count + 2);
        for (size_t i = 0; i < entries.size(); i++)
        {
            entries[i] = Entry{&order, int(i)};
            // A lambda without captures converts to the plain function pointer a job holds; what
            // it needs comes through the pointer beside it.
            table.Add([](void* p) { static_cast<Entry*>(p)->order->push_back(static_cast<Entry*>(p)->index); }, &entries[i]);
        }
        EXPECT_EQ(count, table.GetCount()) << "entries past the capacity are dropped";
        table.Run();
        ASSERT_EQ(count, order.size());
        for (size_t i = 0; i < count; i++)
            ASSERT_EQ(int(i), order[i]) << "in order, each once";
        EXPECT_EQ(0u, table.GetCount());
        // The second run finds the table empty. If it ran the jobs again, the order list would
        // have grown.
        table.Run();
        EXPECT_EQ(count, order.size()) << "a run empties the table";
    }
}

TEST_F(AnimatorTest, AnimatorPipelineExposedTransformsTakeTheirNodeRelativeToTheRoot)
{
    memory::ChainedAllocator allocator;
    skeleton::Skeleton* nodes = skeleton::CreateSkeleton(3, 0, allocator);
    nodes->m_Node[0].m_ParentId = -1;
    nodes->m_Node[1].m_ParentId = 0;
    nodes->m_Node[2].m_ParentId = 0;
    skeleton::SkeletonPoseT<math::affineX>* global = skeleton::CreateSkeletonPose<math::affineX>(nodes, allocator);
    ASSERT_NE(nullptr, global);
    // Builds an affine transform from the three parts, so that the test can write placements the
    // way a transform stores them.
    auto trs = [](const Vector3f& t, const Quaternionf& q, const Vector3f& s) {
        math::trsX x;
        x.t = math::float4(t.x, t.y, t.z, 0.0F);
        x.q = math::float4(q.x, q.y, q.z, q.w);
        x.s = math::float4(s.x, s.y, s.z, 0.0F);
        return math::convert(x);
    };
    const Quaternionf rootTurn = AxisAngleToQuaternionSafe(Vector3f(0.0F, 1.0F, 0.0F), 1.2F);
    const Quaternionf localTurn = AxisAngleToQuaternionSafe(Normalize(Vector3f(1.0F, 0.5F, 0.0F)), 0.7F);
    const math::affineX root = trs(Vector3f(1.0F, 2.0F, 3.0F), rootTurn, Vector3f(2.0F, 2.0F, 2.0F));
    global->m_X[0] = root;
    // The poses are global: the node's is the root's times the local one. The function has to take
    // the root's turn, offset and scale of 2 out again to arrive at the local values given here.
    global->m_X[1] = math::mul(root, trs(Vector3f(0.0F, 1.0F, -0.5F), localTurn, Vector3f(1.0F, 1.5F, 0.5F)));
    // One scale lane is 0, so this matrix cannot be inverted and its axis along x has no length to
    // divide by.
    global->m_X[2] = math::mul(root, trs(Vector3f(0.25F, 0.0F, 0.0F), localTurn, Vector3f(0.0F, 1.0F, 1.0F)));

    Animator& animator = Rig();
    GameObject& rig = animator.GetGameObject();
    Transform* scaled = &Node("Scaled", &rig).GetComponentTransform();
    Transform* unscaled = &Node("Unscaled", &rig).GetComponentTransform();
    Transform* stale = &Node("Stale", &rig).GetComponentTransform();
    Transform* collapsed = &Node("Collapsed", &rig).GetComponentTransform();
    // One entry for each case: scale animated, scale not animated, an index beyond the three
    // nodes, no transform at all, and the collapsed node.
    KorviEngine::Animation::ExposedTransform exposed[] = {
        {scaled, 1, 1}, {unscaled, 1, 1}, {stale, 7, 7}, {nullptr, 1, 1}, {collapsed, 2, 2}};
    // Parallel to the entries above. Scaled and Unscaled share node 1 and differ only here, so a
    // difference between them comes from the flag.
    uint8_t scaleFlags[] = {1, 0, 1, 1, 1};
    // Cleared by the empty braces, so the fields not set below are zero and not random.
    KorviEngine::Animation::AvatarBindingConstant avatar{};
    avatar.exposedTransformCount = 5;
    avatar.exposedTransforms = exposed;
    KorviEngine::Animation::AnimatorGenericBindingConstant generic{};
    generic.exposedTransformScaleFlags = scaleFlags;
    Animator::SetExposedSkeletonTransforms(generic, *global, avatar);

    for (Transform* t : {scaled, unscaled})
    {
        EXPECT_LT(Magnitude(t->GetLocalPosition() - Vector3f(0.0F, 1.0F, -0.5F)), 1e-4F);
        EXPECT_NEAR(1.0F, std::fabs(Dot(localTurn, t->GetLocalRotation())), 1e-5);
    }
    // With the flag set, the local scale is recovered although the root is scaled by 2: the result
    // is 1.5 along y and not 3.
    EXPECT_LT(Magnitude(scaled->GetLocalScale() - Vector3f(1.0F, 1.5F, 0.5F)), 1e-4F);
    EXPECT_EQ(Vector3f::one, unscaled->GetLocalScale()) << "its scale is not animated";
    EXPECT_EQ(Vector3f::zero, stale->GetLocalPosition()) << "an index past the pose is skipped";
    // A node with a zero scale lane: no rotation to be had, nothing infinite.
    EXPECT_LT(Magnitude(collapsed->GetLocalPosition() - Vector3f(0.25F, 0.0F, 0.0F)), 1e-4F);
    EXPECT_EQ(Quaternionf::identity(), collapsed->GetLocalRotation());
    EXPECT_NEAR(0.0F, collapsed->GetLocalScale().x, 1e-6);
    skeleton::DestroySkeletonPose(global, allocator);
}

// --- the avatar and controller user lists, and the domain reload

namespace
{
    class AnimatorUsersTest : public AnimatorHumanTest
    {
    protected:
        void Destroy(Object& object)
        {
            // Taken out of the fixture's list first, or the base fixture would destroy the object
            // a second time at the end.
            m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), &object), m_Objects.end());
            DestroySingleObject(&object);
        }
    };
}

TEST_F(AnimatorUsersTest, AnimatorComponentAnAvatarOrControllerChangedOrDestroyedClearsItsAnimators)
{
    Animator& animator = HumanRig();
    ASSERT_TRUE(animator.Prepare());
    Avatar* avatar = animator.GetAvatar();
    RuntimeAnimatorController* controller = animator.GetRuntimeAnimatorController();
    ASSERT_NE(nullptr, avatar);
    ASSERT_NE(nullptr, controller);
    // The link is looked at from both sides: the animator's user node sits in this avatar's list,
    // and the controller is the one target of its object users.
    EXPECT_EQ(&avatar->GetUserList(), animator.GetAvatarUser().GetList());
    ASSERT_EQ(1, animator.GetObjectUsers().GetSize());
    EXPECT_EQ(controller, animator.GetObjectUsers().GetTargetOwner(0));

    // Changes: cleared, unlinked, and rebuilt (and linked again) when next prepared.
    avatar->NotifyObjectUsers(kDidModifyAvatar);
    EXPECT_FALSE(animator.IsInitialized());
    EXPECT_FALSE(animator.GetAvatarUser().IsLinked());
    EXPECT_EQ(0, animator.GetObjectUsers().GetSize());
    EXPECT_EQ(0, avatar->GetUserList().GetSize());
    // Nothing is assigned again: the animator still knows its avatar and controller and links
    // itself anew while building.
    ASSERT_TRUE(animator.Prepare());
    EXPECT_TRUE(animator.GetAvatarUser().IsLinked());
    controller->NotifyObjectUsers(kDidModifyAnimatorController);
    EXPECT_FALSE(animator.IsInitialized());
    ASSERT_TRUE(animator.Prepare());
    EXPECT_EQ(1, animator.GetObjectUsers().GetSize());

    // The avatar destroyed: the animator goes on as a generic one.
    Destroy(*avatar);
    EXPECT_FALSE(animator.IsInitialized());
    ASSERT_TRUE(animator.Prepare());
    EXPECT_FALSE(animator.IsHuman());
    EXPECT_FALSE(animator.GetAvatarUser().IsLinked());
    // The curve bound to the child does not need the avatar, so the clip goes on moving it once
    // the animator is generic.
    animator.UpdateWithDelta(0.25F);
    EXPECT_NEAR(Bob(0.25F), DancerY(), 2e-3);

    // The controller destroyed: nothing left to play, and nothing dangles.
    Destroy(*controller);
    EXPECT_FALSE(animator.IsInitialized());
    EXPECT_EQ(nullptr, animator.GetRuntimeAnimatorController());
    EXPECT_EQ(0, animator.GetObjectUsers().GetSize());
    // There is nothing to expect of the pose. The two calls must simply cope without a controller
    // and not reach into the destroyed one.
    animator.Prepare();
    animator.UpdateWithDelta(0.25F);
}

TEST_F(AnimatorTest, AnimatorComponentADomainReloadClearsEveryAnimatorsBindings)
{
    // Checks the registration apart from the effect, since the call below is made directly and
    // would work without it.
    EXPECT_TRUE(GlobalCallbacks::Get().scriptDomainReloaded.IsRegistered(&Animator::ClearBindingsOnDomainReload));
    Animator& first = Rig();
    Animator& second = Rig();
    first.SetRuntimeAnimatorController(&Controller());
    second.SetRuntimeAnimatorController(&Controller("Second"));
    ASSERT_TRUE(first.Prepare());
    ASSERT_TRUE(second.Prepare());
    Animator::ClearBindingsOnDomainReload();
    for (Animator* a : {&first, &second})
    {
        EXPECT_EQ(nullptr, a->GetBindingsDataSet().generic);
        EXPECT_FALSE(a->IsInitialized());
    }
    ASSERT_TRUE(first.Prepare()) << "rebinds when next needed";
    first.UpdateWithDelta(0.5F);
    // m_Dancer belongs to the second rig, made last, so the first rig's child is reached through
    // its transform.
    EXPECT_NEAR(Bob(0.5F), first.GetGameObject().GetComponentTransform().GetChild(0).GetLocalPosition().y, 2e-3);
}

TEST_F(AnimatorSkinMatricesTest, AnimatorPipelineAnOptimizedAnimatorMovesItsExposedChildByTheClip)
{
    Animator& animator = Optimized(true);
    // "Bone" right below the root matches the avatar's node: it is exposed.
    Transform& bone = Node("Bone", &animator.GetGameObject()).GetComponentTransform();
    AnimationClip* clips[2] = {&BobClip("A", "Bone"), &BobClip("B", "Bone")};
    AnimatorController& controller = Make<AnimatorController>();
    controller_test::BuildTwoStateController(controller, *clips[0], *clips[1], controller_test::kOneLayer, controller_test::kExitTime, 0.25F);
    animator.SetRuntimeAnimatorController(&controller);
    ASSERT_TRUE(animator.Prepare());
    // Dancer hangs below the rig too, but the avatar has no node of that name, so one transform is
    // exposed and not two.
    ASSERT_EQ(1u, animator.GetAvatarDataSet().bindings->exposedTransformCount);
    const float dt = 0.1F;
    for (int frame = 1; frame <= 5; frame++)
    {
        animator.UpdateWithDelta(dt);
        // The avatar's default pose has Bone at y = 1. The curve replaces this value and is not
        // added to it, so the height is Bob alone.
        EXPECT_NEAR(Bob(frame * dt), bone.GetLocalPosition().y, 2e-3) << "frame " << frame;
        // The rig stands at x = 2. Locally the bone is at 0 and in the world at 2; written with
        // the global pose it would end up at 4.
        EXPECT_NEAR(0.0F, bone.GetLocalPosition().x, 1e-4) << "relative to the root, not the world";
        EXPECT_NEAR(2.0F + 0.0F, bone.GetPosition().x, 1e-4);
    }
}

// --- C# scripts destroying their animator, or its game object, at once
// from each callback of the frame passes (OnAnimatorMove, OnAnimatorIK, an
// animation event, a state machine behaviour's enter and update): the
// passes hold immediate destruction off over every callback, so the script
// gets the refusal, the animator still listed in the batch is not freed
// under it (ASan sees any use after free) and keeps animating, and the
// refusal ends with the pass. The scripts: AnimatorDestructionScripts.cs.

namespace
{
    const char kComponentRefusal[] =
        "Destroying components immediately is not permitted during physics trigger/contact, animation event callbacks or OnValidate. You must "
        "use Destroy instead.";
    const char kGameObjectRefusal[] =
        "Destroying GameObjects immediately is not permitted during physics trigger/contact, animation event callbacks or OnValidate. You must "
        "use Destroy instead.";

    // Used as the index into the table of killer scripts in KillerRig, so the order here and the
    // order there have to agree.
    enum KillerCallback { kKillOnMove, kKillOnIK, kKillOnEvent, kKillInBehaviour };

    class AnimatorPipelineScriptDestruction : public AnimatorHumanTest
    {
    protected:
        void SetUp() override
        {
            // The script runtime comes up first, then the behaviours' messages are registered, and
            // only then does the base SetUp build the message tables again.
            MonoTest::Manager();
            RegisterStateMachineBehaviourMessages();
            AnimatorHumanTest::SetUp();
            // Throws away what the setup may have journalled, so a test reads only its own
            // entries.
            MonoTest::TakeJournal();
        }
        void TearDown() override
        {
            // The rigs go before the scripts, because the components on them still refer to those
            // scripts.
            AnimatorHumanTest::TearDown();
            for (Object* o : m_Scripts)
                DestroySingleObject(o);
            // The target is a static of the script class and outlives the fixture, so it is put
            // back for the next test.
            SetTarget("animator");
            MonoTest::TakeJournal();
        }
        // Destroys the rig outside the passes, where that goes through.
        void DestroyRig(GameObject& rig)
        {
            m_Roots.erase(std::remove(m_Roots.begin(), m_Roots.end(), &rig), m_Roots.end());
            DestroyObjectHighLevel(&rig, true);
        }

        static void SetTarget(const char* target)
        {
            void* args[1] = {mono_string_new(mono_domain_get(), target)};
            MonoClass* klass = MonoTest::TestClass("AnimatorDestruction");
            // The class is checked before it is searched, so a missing script assembly fails the
            // assertion below instead of crashing. That assertion returns from this helper only,
            // not from the test.
            MonoMethod* method = klass != nullptr ? mono_class_get_method_from_name(klass, "SetTarget", 1) : nullptr;
            ASSERT_NE(nullptr, method);
            // An exception thrown in the script arrives here and does not pass into native code.
            // It has to be looked at, or a failed call would go unnoticed.
            MonoObject* exception = nullptr;
            mono_runtime_invoke(method, nullptr, args, &exception);
            ASSERT_EQ(nullptr, exception);
        }

        void AddScript(GameObject& go, const char* className)
        {
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            // The order follows a component's life: reset to defaults, attached to the object,
            // given its class, and woken last, when everything the script may ask for is there.
            script->Reset();
            GameObject::AddComponentInternal(go, *script);
            script->SetClass(MonoTest::TestClass(className));
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        }

        // The rig with the killer for the callback, then its controller (A
        // -> B at exit time; A's clip has the event "OnKill" at 0.05 s, the
        // layer an IK pass for the humanoid, A the killing behaviour).
        Animator& KillerRig(KillerCallback callback)
        {
            Animator& animator = Rig();
            GameObject& rig = animator.GetGameObject();
            // In the order of the callback enum. The behaviour case has no component: its script
            // sits in the controller's state A instead.
            const char* const killers[] = {"MoveKiller", "IKKiller", "EventKiller", nullptr};
            if (killers[callback] != nullptr)
                AddScript(rig, killers[callback]);
            // An IK callback needs a humanoid to solve for, so only this case gets the avatar.
            if (callback == kKillOnIK)
                MakeHuman(animator);
            AnimationClip& a = BobClip("A");
            if (callback == kKillOnEvent)
            {
                AnimationEvent event;
                // The frames are 0.1 s long, so the first one passes the event at 0.05 s.
                event.time = 0.05F;
                event.functionName = "OnKill";
                a.SetRuntimeEvents(AnimationClip::Events(1, event));
            }
            AnimatorController& controller = Make<AnimatorController>();
            controller_test::BuildTwoStateController(controller, a, BobClip("B"), controller_test::kOneLayer, controller_test::kExitTime, 0.25F);
            // Switched on in the asset before the animator gets the controller, so it is there
            // when the graph is built.
            if (callback == kKillOnIK)
                controller.GetAsset()->m_LayerArray[0]->m_IKPass = true;
            if (callback == kKillInBehaviour)
            {
                MonoScript* script = CreateMonoScriptFromScriptingType(MonoTest::TestClass("StateKiller"));
                m_Scripts.push_back(script);
                DozuZerorarod& behaviour = Make<DozuZerorarod>();
                behaviour.SetScript(script);
                StateMachineBehaviourVector behaviours(kMemDynamicArray);
                behaviours.push_back(PPtr<DozuZerorarod>(&behaviour));
                StateMachineBehaviourVectorDescription description;
                // The key names state A on layer 0, and the range is a start and a count into the
                // index list: from 0, one entry. That entry is the index of the behaviour.
                description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{crc32("Base.A"), 0}, StateRange{0, 1}));
                description.m_StateMachineBehaviourIndices.push_back(0);
                controller.SetBehaviours(behaviours, description);
            }
            animator.SetRuntimeAnimatorController(&controller);
            return animator;
        }

        std::vector<Object*> m_Scripts;
    };
}

TEST_F(AnimatorPipelineScriptDestruction, DestroyingTheAnimatorAtOnceFromAnyCallbackIsRefusedAndItKeepsAnimating)
{
    struct Case
    {
        KillerCallback callback;
        const char* journal;  // what the killer journals first
    };
    // Each entry is the first line its script writes before it tries to destroy. Its presence
    // shows that the callback really ran.
    const Case cases[] = {{kKillOnMove, "Killer:OnAnimatorMove"}, {kKillOnIK, "Killer:OnAnimatorIK"}, {kKillOnEvent, "Killer:event"},
                          {kKillInBehaviour, "Killer:enter"}};
    for (const char* target : {"animator", "gameObject"})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.journal) + " destroying the " + target);
            SetTarget(target);
            Animator& animator = KillerRig(c.callback);
            ASSERT_TRUE(animator.Prepare());
            // Kept as numbers because the pointers would be worthless if the destruction had gone
            // through. Looking up an identifier is possible in either case.
            const int id = animator.GetInstanceID();
            const int rigID = animator.GetGameObject().GetInstanceID();
            const float dt = 0.1F;
            {
                LogCapture log;
                for (int frame = 1; frame <= 3; frame++)
                    animator.UpdateWithDelta(dt);
                const std::string journal = MonoTest::TakeJournal();
                // Found at position 0, so the callback came first. The script may journal more
                // after it.
                EXPECT_EQ(0u, journal.find(c.journal)) << journal;
                EXPECT_NE(std::string::npos, log.Text().find(std::string(target) == "animator" ? kComponentRefusal : kGameObjectRefusal)) << log.Text();
            }
            // The ban on immediate destruction is global. Left on after the pass, it would refuse
            // every later destruction, DestroyRig below included.
            EXPECT_FALSE(GetDisableImmediateDestruction()) << "the refusal ends with the pass";
            ASSERT_EQ(&animator, Object::IDToPointer(id));
            ASSERT_NE(nullptr, Object::IDToPointer(rigID));
            EXPECT_TRUE(animator.IsInitialized());
            if (c.callback != kKillOnIK)
                EXPECT_NEAR(Bob(3 * dt), DancerY(), 2e-3) << "still animating";
            DestroyRig(animator.GetGameObject());
            // The counterpart to the refusal: outside the pass the same destruction goes through
            // at once.
            EXPECT_EQ(nullptr, Object::IDToPointer(id));
            MonoTest::TakeJournal();
        }
}

// Each IK pass (one per layer asking for it) calls OnStateIK of its own
// layer's states only: a behaviour on a layer hears it once a frame, and not
// at all when its layer has no IK pass.
TEST_F(AnimatorPipelineScriptDestruction, OnStateIKReachesTheBehavioursOfTheLayerWhoseIKPassRuns)
{
    struct Row
    {
        bool ikBase, ikUpper;
        const char* expected;  // the frame's journal of the behaviours on Base.A and Upper.A
    };
    // Each behaviour journals the layer it was called for. With both passes on there is one entry
    // per layer and not two, and a layer without a pass is missing.
    const Row rows[] = {{true, true, "StateIK:0 StateIK:1"}, {true, false, "StateIK:0"}, {false, true, "StateIK:1"}};
    MonoScript* script = CreateMonoScriptFromScriptingType(MonoTest::TestClass("StateIKJournal"));
    m_Scripts.push_back(script);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string("IK pass on ") + (row.ikBase ? "Base " : "") + (row.ikUpper ? "Upper" : ""));
        Animator& animator = Rig();
        MakeHuman(animator);
        AnimatorController& controller = Make<AnimatorController>();
        controller_test::BuildTwoStateController(controller, BobClip("A"), BobClip("B"), controller_test::kTwoLayersAdditive,
                                                 controller_test::kExitTime, 0.25F);
        controller.GetAsset()->m_LayerArray[0]->m_IKPass = row.ikBase;
        controller.GetAsset()->m_LayerArray[1]->m_IKPass = row.ikUpper;
        StateMachineBehaviourVector behaviours(kMemDynamicArray);
        StateMachineBehaviourVectorDescription description;
        for (uint32_t layer = 0; layer < 2; layer++)
        {
            DozuZerorarod& behaviour = Make<DozuZerorarod>();
            behaviour.SetScript(script);
            behaviours.push_back(PPtr<DozuZerorarod>(&behaviour));
            // Behaviour and range share the number of the layer: state A of layer 1 has the range
            // that starts at 1 with one entry.
            description.m_StateMachineBehaviourRanges.push_back(
                std::make_pair(StateKey{crc32(layer == 0 ? "Base.A" : "Upper.A"), int32_t(layer)}, StateRange{layer, 1}));
            description.m_StateMachineBehaviourIndices.push_back(layer);
        }
        // Brought into the order of the keys, since the hashes of the two paths do not have to
        // come in the order of the layers.
        std::sort(description.m_StateMachineBehaviourRanges.begin(), description.m_StateMachineBehaviourRanges.end(),
                  [](const std::pair<StateKey, StateRange>& a, const std::pair<StateKey, StateRange>& b) { return a.first < b.first; });
        controller.SetBehaviours(behaviours, description);
        animator.SetRuntimeAnimatorController(&controller);
        ASSERT_TRUE(animator.Prepare());
        // The first frame also enters the states. Its journal is dropped, and the second, an
        // ordinary frame, is the one compared.
        animator.UpdateWithDelta(0.1F);
        MonoTest::TakeJournal();
        animator.UpdateWithDelta(0.1F);
        EXPECT_EQ(row.expected, MonoTest::TakeJournal());
        DestroyRig(animator.GetGameObject());
    }
}

namespace
{
    // A clip that walks forwards along x, bobbing and turning about y, and
    // ends elsewhere than it starts, so that loop blending has work to do:
    // its root-motion curves (and, for a humanoid, its root curves) are also
    // the position and rotation curves of the transform at path.
    math::trsX Walk(float t, float pace)
    {
        math::trsX x = math::trsIdentity();
        // After 1 s the sine of x is back at 0, so x has moved by the pace: from 0 to 1.5 for a
        // pace of 1.5. The end differs from the start, and that gap is what loop blending has to
        // spread.
        x.t = math::float3(pace * t + 0.2F * std::sin(6.2831853F * t), 0.3F + 0.1F * std::sin(3.0F * t), 0.05F * t);
        // Half the angle, as a quaternion wants it; sine and cosine of one angle give unit length
        // without normalising.
        const float half = 0.5F * (0.6F * t + 0.1F * std::sin(5.0F * t));
        x.q = math::float4(0.0F, std::sin(half), 0.0F, std::cos(half));
        return x;
    }

    void MakeWalkClip(AnimationClip& clip, const char* name, const char* path, bool human, float pace = 1.5F)
    {
        clip.SetName(name);
        std::vector<int32_t> slots;
        // One set of transform curves for the root motion, and for a humanoid a second one for its
        // root.
        for (int32_t s = 0; s < (human ? 2 : 1) * animation::kTransformCurveCount; s++)
            slots.push_back(s);
        test::MuscleClip m = test::MakeMuscleClip(
            clip.GetClipAllocator(), slots,
            [pace](int32_t slot, float t) {
                const math::trsX x = Walk(t, pace);
                // The remainder makes the second set repeat the first: the first three curves are
                // the position, and the rest from 3 on are the lanes of the rotation.
                const int32_t k = slot % animation::kTransformCurveCount;
                return k < 3 ? x.t[k] : x.q[k - 3];
            },
            1.0F, 60.0F, true);
        // Set before the deltas are initialised, and the deltas before the clip takes the asset,
        // so the clip is handed over complete.
        m.constant->m_LoopBlend = true;
        animation::InitClipMuscleDeltaPose(*m.constant);
        animation::InitClipMuscleDeltaValues(*m.constant);
        clip.SetRuntimeAsset(m.constant, 4096);
        // Position first, then rotation, in the order of the curves they stand for.
        for (int attribute : {int(KorviEngine::Animation::kBindTypePosition), int(KorviEngine::Animation::kBindTypeRotation)})
        {
            KorviEngine::Animation::GenericBinding binding;
            binding.path = crc32(path);
            binding.attribute = uint32_t(attribute);
            binding.classID = 4;
            clip.GetBindingConstant().genericBindings.push_back(binding);
        }
    }

    // Compares the bytes and not the numbers, so 0 and -0 differ and equal NaNs are the same. An
    // empty range is answered first, because the data pointer of an empty vector may be null and
    // must not go to memcmp.
    bool SameBits(const void* a, const void* b, size_t size) { return size == 0 || std::memcmp(a, b, size) == 0; }

    // The lanes of a pose that carry meaning, in order (a transform's and a
    // three-vector's fourth lanes are left out).
    void PutX(const math::trsX& x, std::vector<float>& out)
    {
        for (int k = 0; k < 3; k++)
            out.push_back(x.t[k]);
        for (int k = 0; k < 4; k++)
            out.push_back(x.q[k]);
        for (int k = 0; k < 3; k++)
            out.push_back(x.s[k]);
    }
    void Put3(const math::float3_storage& v, std::vector<float>& out)
    {
        for (int k = 0; k < 3; k++)
            out.push_back(v[k]);
    }
    // Flattens a pose into a plain list in a fixed order, so that two poses can be compared as one
    // block without the padding and unused lanes in between.
    std::vector<float> PoseLanes(const human::HumanPose& pose)
    {
        std::vector<float> out;
        PutX(pose.m_RootX, out);
        Put3(pose.m_LookAtPosition, out);
        for (int k = 0; k < 4; k++)
            out.push_back(pose.m_LookAtWeight[k]);
        for (const human::HumanGoal& goal : pose.m_GoalArray)
        {
            PutX(goal.m_X, out);
            out.insert(out.end(), {goal.m_WeightT, goal.m_WeightR, goal.m_HintWeightT});
            Put3(goal.m_HintT, out);
        }
        for (const hand::HandPose* hand : {&pose.m_LeftHandPose, &pose.m_RightHandPose})
        {
            PutX(hand->m_GrabX, out);
            out.insert(out.end(), std::begin(hand->m_DoFArray), std::end(hand->m_DoFArray));
            out.insert(out.end(), {hand->m_Override, hand->m_CloseOpen, hand->m_InOut, hand->m_Grab});
        }
        out.insert(out.end(), std::begin(pose.m_DoFArray), std::end(pose.m_DoFArray));
        for (const math::float3_storage& t : pose.m_TDoFArray)
            Put3(t, out);
        return out;
    }

    // What a node wrote: its values and mask, the lanes of the motion that
    // carry meaning, and a humanoid's pose.
    ::testing::AssertionResult SameNodeOutput(const animation::AnimationNodeState& a, const animation::AnimationNodeState& b)
    {
        // The checks go from the bound values to the derived motion and name the first part that
        // differs, which says more than a single yes or no.
        if (!SameValueBits(*a.m_Values, *b.m_Values))
            return ::testing::AssertionFailure() << "values differ";
        if (!SameValueBits(*a.m_ValuesMask, *b.m_ValuesMask))
            return ::testing::AssertionFailure() << "masks differ";
        const animation::MotionOutput& m = *a.m_MotionOutput;
        const animation::MotionOutput& n = *b.m_MotionOutput;
        const math::trsX* xs[4][2] = {{&m.m_MotionX, &n.m_MotionX}, {&m.m_MotionStartX, &n.m_MotionStartX},
                                      {&m.m_MotionStopX, &n.m_MotionStopX}, {&m.m_PrevMotionX, &n.m_PrevMotionX}};
        for (const auto& x : xs)
        {
            // Copied into arrays of exactly the lanes used. Comparing whole transforms would take
            // in the fourth lane of the position, whose content means nothing.
            float ta[3], tb[3], qa[4], qb[4];
            for (int k = 0; k < 3; k++)
            {
                ta[k] = x[0]->t[k];
                tb[k] = x[1]->t[k];
            }
            for (int k = 0; k < 4; k++)
            {
                qa[k] = x[0]->q[k];
                qb[k] = x[1]->q[k];
            }
            if (!SameBits(ta, tb, sizeof(ta)) || !SameBits(qa, qb, sizeof(qa)))
                return ::testing::AssertionFailure() << "motion differs";
        }
        const float va[7] = {m.m_Velocity[0], m.m_Velocity[1], m.m_Velocity[2], m.m_AngularVelocity[0], m.m_AngularVelocity[1],
                             m.m_AngularVelocity[2], m.m_GravityWeight};
        const float vb[7] = {n.m_Velocity[0], n.m_Velocity[1], n.m_Velocity[2], n.m_AngularVelocity[0], n.m_AngularVelocity[1],
                             n.m_AngularVelocity[2], n.m_GravityWeight};
        if (!SameBits(va, vb, sizeof(va)))
            return ::testing::AssertionFailure() << "velocities differ";
        // A missing pose gives an empty list, so two generic nodes compare equal here, and a pose
        // on one side alone shows in the sizes.
        const std::vector<float> pa = a.m_HumanPose != nullptr ? PoseLanes(*a.m_HumanPose) : std::vector<float>();
        const std::vector<float> pb = b.m_HumanPose != nullptr ? PoseLanes(*b.m_HumanPose) : std::vector<float>();
        if (pa.size() != pb.size() || !SameBits(pa.data(), pb.data(), pa.size() * sizeof(float)))
            return ::testing::AssertionFailure() << "human poses differ";
        return ::testing::AssertionSuccess();
    }

    void ClearNodeState(animation::AnimationNodeState& state)
    {
        // Both sides start each frame from the same cleared state; otherwise what an earlier frame
        // left in the reused one would count as a difference. Motion and pose may be missing and
        // are cleared only if present.
        SetValueMask(state.m_ValuesMask, false);
        if (state.m_MotionOutput != nullptr)
            animation::MotionOutputClear(state.m_MotionOutput);
        if (state.m_HumanPose != nullptr)
            human::HumanPoseClear(*state.m_HumanPose);
    }

    // Goes through the inputs depth first and skips unconnected ports. Clips are found at any
    // depth, as a controller puts mixers above them.
    void CollectClipPlayables(Playable* node, std::vector<AnimationClipPlayable*>& out)
    {
        if (node == nullptr)
            return;
        if (AnimationClipPlayable* clip = dynamic_cast<AnimationClipPlayable*>(node))
            out.push_back(clip);
        for (int port = 0; port < node->GetInputCount(); port++)
            CollectClipPlayables(node->GetInputConnection(port), out);
    }
}

// Root motion on the root bone of a generic avatar moves the loop deltas of
// a loop-blended clip (and a humanoid's clip carries root curves beside its
// bound ones): a clip playable kept from frame to frame, alone and under a
// controller, must write every frame what a node made new for that frame
// writes, bit for bit, over several loops of continuous play, speed changes,
// backwards play, jumps and times set from scripts, with and without
// additive layering.
TEST_F(AnimatorHumanTest, AnimatorRootMotionOfALoopBlendedClipEvaluatesAsANewNodeWouldEveryFrame)
{
    for (const bool human : {false, true})
    {
        SCOPED_TRACE(human ? "humanoid" : "generic with a root bone");
        Animator& animator = Rig();
        if (human)
            MakeHuman(animator);
        else
        {
            HumanDescription description;
            // Naming the child as the root motion bone makes the transform the clip is bound to
            // and the source of the root motion the same one. That is the case in which the loop
            // deltas move.
            description.rootMotionBoneName = "Dancer";
            AvatarBuilder::Options options;
            options.avatarType = kGeneric;
            Avatar& avatar = Make<Avatar>();
            // The builder answers with an error text, and an empty one means success.
            ASSERT_EQ("", AvatarBuilder::BuildAvatar(avatar, animator.GetGameObject(), description, options));
            ASSERT_TRUE(avatar.HasRootMotion());
            animator.SetAvatar(&avatar);
        }
        AnimationClip& a = Make<AnimationClip>();
        AnimationClip& b = Make<AnimationClip>();
        MakeWalkClip(a, "A", "Dancer", human);
        MakeWalkClip(b, "B", "Dancer", human, 0.8F);
        AnimatorController& controller = Make<AnimatorController>();
        // Two layers, the upper one additive, so both ways of layering run within one controller.
        controller_test::BuildTwoStateController(controller, a, b, controller_test::kTwoLayersAdditive, controller_test::kExitTime, 0.25F);
        animator.SetApplyRootMotion(true);
        animator.SetRuntimeAnimatorController(&controller);
        ASSERT_TRUE(animator.Prepare());
        const AnimationPlayableEvaluationConstant constant = animator.GetEvaluationConstant();
        // These make sure that the rig is the intended one. Without a root motion bone, or with
        // the wrong kind of avatar, the comparison would pass without testing anything.
        ASSERT_NE(nullptr, constant.m_ValueLayout);
        ASSERT_NE(nullptr, constant.m_AvatarConstant);
        ASSERT_EQ(human, constant.m_IsHuman);
        if (!human)
        {
            ASSERT_TRUE(constant.m_HasRootMotion);
            ASSERT_NE(-1, constant.m_AvatarConstant->m_RootMotionBoneIndex);
        }
        test::CountingAllocator allocator;
        animation::AnimationNodeState* states[1] = {animation::CreateAnimationNodeState(*constant.m_ValueLayout, true, human, true, allocator)};

        // The clip playable alone: steps of (seconds, speed) on a clip run one
        // after another (the node rebound from clip to clip between runs).
        struct Run
        {
            float step, speed;
            int frames;
            float jumpTo;  // < 0: no jump before the run
            AnimationClip* clip;
        };
        // The clips last 1 s, so 200 steps of 1/60 go through three loops, and steps of 0.37 s
        // cross the loop point in the middle of a step. Then come faster, backwards and jumping
        // runs, and B between two runs of A, since a rebound node must not keep anything of the
        // other clip.
        const Run runs[] = {{1.0F / 60.0F, 1.0F, 200, -1.0F, &a}, {0.37F, 1.0F, 12, -1.0F, &a},    {1.0F / 30.0F, 1.7F, 40, -1.0F, &a},
                            {-1.0F / 60.0F, 1.0F, 90, -1.0F, &a}, {1.0F / 60.0F, -1.0F, 30, 5.25F, &a}, {1.0F / 60.0F, 1.0F, 20, 0.4F, &a},
                            {1.0F / 60.0F, 1.0F, 20, -1.0F, &b},  {1.0F / 60.0F, 1.0F, 20, -1.0F, &a},  {0.05F, 0.5F, 30, 2.99F, &b}};
        for (const bool additive : {false, true})
        {
            SCOPED_TRACE(additive ? "additive" : "override");
            auto evaluate = [&](AnimationClipPlayable& node, float previous, float time, float speed, animation::AnimationNodeState& state) {
                node.SetSpeed(speed);
                // The two calls in a row give the node its previous time and then its current one.
                // A new node, which has no past, thus gets the same step as the kept one.
                node.SetTime(previous);
                node.SetTime(time);
                ClearNodeState(state);
                AnimationPlayableEvaluationInput input;
                input.m_Additive = additive;
                AnimationPlayableEvaluationOutput output;
                output.m_NodeState = &state;
                // Allocation has to come before processing: it readies the node for this layout,
                // and for a new node it has not happened yet.
                node.AnimationPlayableAllocate(constant);
                node.ProcessAnimation(constant, input, output);
            };
            // The nodes made new move the allocation epoch, which would make
            // the kept node fill its deltas again: they run first, apart.
            std::vector<animation::AnimationNodeState*> wanted;
            // The first pass evaluates a new node for every frame and stores the results; the
            // second runs the kept node over the same times and compares.
            for (int pass = 0; pass < 2; pass++)
            {
                AnimationClipPlayable kept;
                kept.SetClip(&a);
                float time = 0.0F;
                // Counts across the runs, as it is the index into the stored results. It is
                // advanced in the loop's head, so the continue of the first pass does not skip it.
                int frame = 0;
                for (const Run& run : runs)
                {
                    if (run.jumpTo >= 0.0F)
                        time = run.jumpTo;
                    kept.SetClip(run.clip);
                    for (int f = 0; f < run.frames; f++, frame++)
                    {
                        const float previous = time;
                        time += run.step;
                        if (pass == 0)
                        {
                            // Lives for a single frame, so nothing can carry over from the frame
                            // before. That makes its output the reference.
                            AnimationClipPlayable once;
                            once.SetClip(run.clip);
                            wanted.push_back(animation::CreateAnimationNodeState(*constant.m_ValueLayout, true, human, true, allocator));
                            evaluate(once, previous, time, run.speed, *wanted.back());
                            continue;
                        }
                        evaluate(kept, previous, time, run.speed, *states[0]);
                        ASSERT_TRUE(SameNodeOutput(*wanted[size_t(frame)], *states[0])) << "frame " << frame << " at " << time;
                    }
                }
            }
            for (animation::AnimationNodeState* state : wanted)
                animation::DestroyAnimationNodeState(state, allocator);
        }

        // Under a controller (exit-time transitions, an additive layer,
        // jumps, a speed parameter): the second graph's clip playables are
        // made new before every frame.
        AnimatorControllerPlayable* rigs[2] = {new AnimatorControllerPlayable(), new AnimatorControllerPlayable()};
        std::vector<animation::AnimationNodeState*> wanted;
        animation::AnimationNodeState* out = animation::CreateAnimationNodeState(*constant.m_ValueLayout, true, human, true, allocator);
        int transitions = 0;
        // Rig 1, whose clips are renewed, goes first and fills the reference; rig 0, left alone,
        // is compared with it. Its frames have to be given exactly the same jumps, speeds and
        // times.
        for (int r = 1; r >= 0; r--)
        {
            AnimatorControllerPlayable& rig = *rigs[r];
            rig.SetAnimatorController(&controller);
            rig.SetPlayState(kPlayStatePlaying);
            double clock = 0.0;
            for (int f = 0; f < 400; f++)
            {
                FrameData frame;
                // Numbered from 1 and rising, so that each frame is a new one to the graph.
                frame.frameId = uint32_t(f + 1);
                frame.previousTime.time = clock;
                clock += 1.0 / 60.0;
                frame.currentTime.time = clock;
                // Reached at frames 100, 220 and 340, on both layers at once; the jumps to B below
                // come at 45, 135, 225 and 315. In between, the exit times lead through ordinary
                // transitions.
                if (f % 120 == 100)
                    for (int layer = 0; layer < 2; layer++)
                        rig.GotoState(layer, int(crc32("A")), 0.3F, 0.0F, 0.0F);
                if (f % 90 == 45)
                    rig.GotoState(0, int(crc32("B")), 2.6F, 0.2F, 0.0F);
                // The speed swings between about 0.2 and 1.8 up to frame 300 and is -1 after that,
                // so the last hundred frames run backwards.
                if (f >= 200)
                    rig.SetFloat(int(crc32("Speed")), f < 300 ? 1.0F + 0.8F * std::sin(0.1F * float(f)) : -1.0F);
                animation::AnimationNodeState* state = out;
                if (r == 1)
                {
                    std::vector<AnimationClipPlayable*> clips;
                    // Collected anew in every frame, because transitions and jumps can change
                    // which clip playables hang in the graph.
                    CollectClipPlayables(&rig, clips);
                    for (AnimationClipPlayable* clip : clips)
                        clip->DeallocateResources();
                    // The clips have just lost their resources behind the graph's back. Without
                    // forgetting the last walk it could take them for still allocated and not
                    // allocate them again.
                    rig.ForgetAllocationWalk();
                    wanted.push_back(animation::CreateAnimationNodeState(*constant.m_ValueLayout, true, human, true, allocator));
                    state = wanted.back();
                }
                // Preparing advances the states and sets the clips' times; the output is cleared
                // after it and before the evaluation that fills it.
                rig.PrepareFrame(frame, nullptr);
                ClearNodeState(*state);
                controller_test::EvaluateTree(rig, constant, state);
                if (r == 0)
                {
                    // Counted on the compared rig only. The check at the end makes sure that
                    // transitions were really among the frames compared.
                    transitions += rig.IsInTransition(0) ? 1 : 0;
                    ASSERT_TRUE(SameNodeOutput(*wanted[size_t(f)], *state)) << "controller frame " << f;
                }
            }
        }
        for (animation::AnimationNodeState* state : wanted)
            animation::DestroyAnimationNodeState(state, allocator);
        animation::DestroyAnimationNodeState(out, allocator);
        EXPECT_GT(transitions, 0) << "the run went through transitions";
        for (AnimatorControllerPlayable* rig : rigs)
        {
            // Resources are given back through the whole tree before the playable itself is
            // deleted; afterwards there would be nothing left to reach them by.
            rig->DeallocateResourcesRecursive();
            delete rig;
        }
        for (animation::AnimationNodeState* state : states)
            animation::DestroyAnimationNodeState(state, allocator);
    }
}
