// The Animator and animation-playable script API on the real runtime over
// the real animator and controller playables: hashing against zlib's CRC
// of the UTF-8 bytes, parameters by name and by hash with their silent
// misuse, layers, state and transition records (all zeros where the
// controller has nothing), clip and parameter arrays, the recorder and
// settings, behaviours by type, and playables checked for life and kind.
// The calls are made by the C# of AnimatorScriptApiScripts.cs, as game
// scripts make them; the controller is the controller tests' two-state one.
#include <gtest/gtest.h>
#include <zlib.h>
#include <mono/metadata/debug-helpers.h>
#include <string>
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/Director/ControllerPlayableTestSupport.h"
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "Runtime/anivora/human/Human.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Testing/LogCapture.h"

namespace
{
    // Fixture for the tests that call the script side by method name. Asset makes native objects
    // that live until TearDown, Controller builds the standard controller from them, and Rig puts
    // an animator on a new game object, ready to be wrapped and handed to a script.
    class AnimationScriptApiAnimator : public ScriptObjectsTest
    {
    protected:
        AnimationScriptApiAnimator() : ScriptObjectsTest("AnimatorText") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            ResetDirectorManagerForTests();
        }
        // The scene objects go first, then the director's state, and the assets last, so that no
        // animator outlives the controller and clips it plays.
        void TearDown() override
        {
            ScriptObjectsTest::TearDown();
            ResetDirectorManagerForTests();
            // Newest first: a controller goes before the clips that were made for it. Going by
            // instance ID lets an asset that is already gone come back as null and be skipped.
            for (auto it = m_Assets.rbegin(); it != m_Assets.rend(); ++it)
                if (Object* object = Object::IDToPointer(*it))
                    DestroySingleObject(object);
        }

        template<class T>
        T& Asset()
        {
            // Production does not set the defaults here; Reset does, before the caller fills the
            // object in. The reference stays good until TearDown, which finds the object by the ID
            // stored below.
            T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            object->Reset();
            m_Assets.push_back(object->GetInstanceID());
            return *object;
        }

        // States A and B (A -> B at exit time), parameters Speed (1), Flag,
        // Go, Count (4) and the curve-driven Value; clips A and B.
        AnimatorController& Controller()
        {
            // Kept in a member because tests hand this clip to their scripts. Clip A rises with t
            // and clip B falls, so at t = 0.25 they give 0.25 and 0.75 and cannot be mistaken for
            // each other.
            m_ClipA = &Asset<AnimationClip>();
            AnimationClip& b = Asset<AnimationClip>();
            controller_test::MakeCurveClip(*m_ClipA, "A", [](float t) { return t; }, 1.0F);
            controller_test::MakeCurveClip(b, "B", [](float t) { return 1.0F - t; }, 1.0F);
            AnimatorController& controller = Asset<AnimatorController>();
            controller_test::BuildTwoStateController(controller, *m_ClipA, b, controller_test::kOneLayer, controller_test::kExitTime, 0.25F);
            return controller;
        }

        // Without a controller the animator is returned unprepared, and behaviours is ignored.
        // With behaviours, m_Description must already be filled in, since it is passed along with
        // them.
        Animator& Rig(bool withController = true, const StateMachineBehaviourVector* behaviours = nullptr)
        {
            GameObject& rig = Make("Rig");
            Animator& animator = *static_cast<Animator*>(AddComponent(rig, Animator::GetClassIDStatic(), nullptr, nullptr));
            if (withController)
            {
                AnimatorController& controller = Controller();
                // The behaviours go in before the animator gets the controller, because each
                // animator clones them from it.
                if (behaviours != nullptr)
                    controller.SetBehaviours(*behaviours, m_Description);
                animator.SetRuntimeAnimatorController(&controller);
                EXPECT_TRUE(animator.Prepare());
            }
            return animator;
        }

        // zlib's result is unsigned and the script's hash is a signed int, hence the cast. The
        // length is in bytes, so a two-byte character counts twice.
        static int32_t Crc(const std::string& utf8)
        {
            return int32_t(crc32(0L, reinterpret_cast<const Bytef*>(utf8.data()), uInt(utf8.size())));
        }

        // Instance IDs in the order of creation, except where a test puts some at the front to
        // have them destroyed last.
        std::vector<int> m_Assets;
        AnimationClip* m_ClipA = nullptr;
        StateMachineBehaviourVectorDescription m_Description;
    };
}

TEST_F(AnimationScriptApiAnimator, NamesHashAsZlibsCrcOfTheirUtf8BytesAndNullAsZero)
{
    // The third name has 7 characters but 10 bytes in UTF-8, so a hash taken over characters
    // instead of bytes would not match. The plain names alone could not show that.
    const std::string expected = "0 0 " + std::to_string(Crc("Sway")) + " " + std::to_string(Crc("Base Layer.Sway")) + " " +
                                 std::to_string(Crc("D\xC3\xA4nce \xE2\x98\x83")) + " " + std::to_string(Crc("Sway"));
    EXPECT_EQ(expected, CallString("Hashes", {}));
    // The demo's check: "Sway" as a signed 32-bit value.
    EXPECT_EQ(Crc("Sway"), int32_t(Animator::StringToCRC32("Sway")));
}

TEST_F(AnimationScriptApiAnimator, ParametersGoByNameAndHashAndMisuseAnswersTheClearedValueSilently)
{
    Animator& animator = Rig();
    // Capturing starts after the rig is built, so that only what the script causes is counted.
    LogCapture log;
    EXPECT_EQ("2.5,2.5 0.75 7 True True,False missing=0,False,0,0,0 curve=True,False,False,True damp=4", CallString("Parameters", {Wrap(&animator)}));
    EXPECT_EQ(0u, log.Count("Parameter")) << "the animator's parameter reports stay silent";
    // Reading Speed natively shows that the script's writes reached the animator itself: the 4 is
    // the value the script reported last, as damp=4.
    float speed = 0.0F;
    EXPECT_EQ(int(kGetSetSuccess), animator.GetFloat(int(Animator::StringToCRC32("Speed")), speed));
    EXPECT_EQ(4.0F, speed);
}

TEST_F(AnimationScriptApiAnimator, ParametersAreNewObjectsEachCallAndChangingOneChangesNothing)
{
    Animator& animator = Rig();
    // Speed's default 1 stands in the third field of its record and Count's 4 in the fourth. After
    // one returned object is changed, a fresh list must still show Speed's 1, which is kept=1.
    EXPECT_EQ("Speed:1:1:0:False Flag:4:0:0:False Go:9:0:0:False Count:3:0:4:False Value:1:0:0:False count=5 fresh=True kept=1",
              CallString("ParameterList", {Wrap(&animator)}));
}

TEST_F(AnimationScriptApiAnimator, LayersStatesAndJumpsReachTheControllerAndUnknownLayersGiveZeroRecords)
{
    Animator& animator = Rig();
    EXPECT_EQ("1,Base,0,-1,-1,1 0.5 name=|Speed|", CallString("Layers", {Wrap(&animator)}));
    // The records next, bad and t are all zeros: no transition is running, so there is no next
    // state, and the bad layer does not exist.
    EXPECT_EQ("clips=1,True,1,0,0 start=True next=0,0,0,0,0,0,0,False bad=0,0,0,0,0,0,0,False t=0,0,0,0,False has=True,False,False "
              "play=True,0.5 fade=True,True,True byName=True",
              CallString("States", {Wrap(&animator), Wrap(m_ClipA)}));
}

// Play and CrossFade by hash reach the controller as one jump request on
// their layer, each argument in its place: Play's time is the normalised
// time with no transition, CrossFade's duration is the transition's.
TEST_F(AnimationScriptApiAnimator, PlayAndCrossFadePutEachArgumentInItsPlaceInTheLayersJump)
{
    AnimationClip& a = Asset<AnimationClip>();
    AnimationClip& b = Asset<AnimationClip>();
    controller_test::MakeCurveClip(a, "A", [](float t) { return t; }, 1.0F);
    controller_test::MakeCurveClip(b, "B", [](float t) { return 1.0F - t; }, 1.0F);
    AnimatorController& controller = Asset<AnimatorController>();
    // Built here instead of by Controller, which makes one layer only. With two layers, a layer
    // argument that is lost or swapped shows up as a request in the wrong slot.
    controller_test::BuildTwoStateController(controller, a, b, controller_test::kTwoLayersAdditive, controller_test::kExitTime, 0.25F);
    GameObject& rig = Make("Rig");
    Animator& animator = *static_cast<Animator*>(AddComponent(rig, Animator::GetClassIDStatic(), nullptr, nullptr));
    animator.SetRuntimeAnimatorController(&controller);
    ASSERT_TRUE(animator.Prepare());
    ASSERT_EQ(1u, animator.GetControllerPlayableCache().size());
    // A reference into the playable's own memory, so each call's request can be read from it
    // afterwards without fetching it again.
    const anivora::animation::ControllerInput& input = *animator.GetControllerPlayableCache()[0]->GetMemory().input;
    // Stops the test here if the second layer is missing, since the loop below indexes slot 1.
    ASSERT_EQ(2u, input.m_LayerCount);

    MonoClass* animatorClass = mono_object_get_class(static_cast<MonoObject*>(Wrap(&animator)));
    auto call = [&](const char* description, std::vector<void*> arguments) {
        // The description carries the parameter types because both methods have overloads; the
        // true says that it includes the namespace. It serves the search only and is freed right
        // after, while the method found belongs to its class.
        MonoMethodDesc* desc = mono_method_desc_new(description, true);
        MonoMethod* method = mono_method_desc_search_in_class(desc, animatorClass);
        mono_method_desc_free(desc);
        // A failed assertion returns from this lambda only, so the loop goes on to check the
        // request and reports that as well.
        ASSERT_NE(nullptr, method) << description;
        MonoObject* raised = nullptr;
        // Value arguments are passed as pointers to the values, in the order of the signature. A
        // managed exception comes back in raised instead of ending the call in native code.
        mono_runtime_invoke(method, Wrap(&animator), arguments.data(), &raised);
        EXPECT_EQ(nullptr, raised) << description;
    };
    struct Case
    {
        const char* method;
        const char* state;
        float first, second;  // Play: normalised time, unused; CrossFade: duration, normalised time
        // What the layer's request must hold after the call, whichever position the arguments had
        // in the script method.
        float time, duration;
    };
    // CrossFade takes 0.25 as duration and 0.1 as time, so the expected pair is 0.1, 0.25. As the
    // numbers differ, exchanging the two would fail the test.
    const Case cases[] = {
        {"KorviEngine.Animator:Play(int,int,single)", "B", 0.5F, 0.0F, 0.5F, 0.0F},
        {"KorviEngine.Animator:CrossFade(int,single,int,single)", "A", 0.25F, 0.1F, 0.1F, 0.25F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        // Locals, because the call needs the address of each argument and they must live until it
        // returns.
        int hash = Crc(c.state);
        int layer = 1;
        float first = c.first, second = c.second;
        // The two signatures order their arguments differently: Play takes state, layer, time, and
        // CrossFade takes state, duration, layer, time.
        if (std::string(c.method).find("Play") != std::string::npos)
            call(c.method, {&hash, &layer, &first});
        else
            call(c.method, {&hash, &first, &layer, &second});
        // Slot 1 is the layer that was asked for. Nothing evaluates the animator between the
        // calls, so the second case overwrites the request the first one left.
        const anivora::statemachine::GotoStateRequest& request = input.m_GotoStateInfos[1];
        EXPECT_EQ(uint32_t(hash), request.m_StateID);
        EXPECT_FLOAT_EQ(c.time, request.m_NormalizedTimeOffset);
        EXPECT_FLOAT_EQ(c.duration, request.m_TransitionDuration);
        EXPECT_FLOAT_EQ(0.0F, request.m_TransitionTime);
        EXPECT_EQ(0u, input.m_GotoStateInfos[0].m_StateID) << "the other layer is left alone";
    }
}

TEST_F(AnimationScriptApiAnimator, WithoutAControllerEveryQueryAnswersItsNeutralValue)
{
    // This rig has no controller and Prepare has not been called on it, so the answers must not
    // depend on any controller memory.
    Animator& animator = Rig(false);
    EXPECT_EQ("0,-1,-1,0,0,0,0,0,0,0,0,0,0,False,0,|", CallString("WithoutController", {Wrap(&animator)}));
}

TEST_F(AnimationScriptApiAnimator, ADestroyedAnimatorRaisesExceptInTheMembersThatNeverUnwrapIt)
{
    Animator& animator = Rig();
    // The wrapper is taken while the animator is alive; the script then gets a managed object
    // whose native side is gone.
    void* wrapper = Wrap(&animator);
    DestroyObjectHighLevel(&animator, true);
    // The setters of the recorder's times and IsControlled never unwrap it.
    EXPECT_EQ("NullReferenceException:  | NullReferenceException:  | ok | NullReferenceException:  | False | NullReferenceException:  | 0",
              CallString("Destroyed", {wrapper}));
}

TEST_F(AnimationScriptApiAnimator, SettingsRoundTripAndGoalsBonesAndBehavioursOfAGenericAnimatorAreNeutral)
{
    Animator& animator = Rig();
    GameObject& other = Make("Other");
    // The recorder's start time ignores its setter (-1 with nothing recorded);
    // the feet settings and the root live in the built avatar data set, a
    // generic one has no body (its position stays 0), and the test clips'
    // one curve is in the first slot, the motion's.
    EXPECT_EQ("0.5,False,False,True,UnscaledTime,CullCompletely,Offline,-1,-1 False,True,True,False,False,True,False,0,0,False "
              "set=True,True,0.25,0.5,1,0,1,True "
              "behaviours=0,True,NullReferenceException: (null) slots=True,True,True,True,True,True clips=2,A,B,True",
              CallString("Settings", {Wrap(&animator), Wrap(&other.GetComponentTransform())}));
    // The native getters must agree with the first and sixth values the script printed, so the
    // setters are known to have changed the animator and not just the wrapper.
    EXPECT_EQ(0.5F, animator.GetSpeed());
    EXPECT_EQ(int(Animator::kCullCompletely), animator.GetCullingMode());
}

TEST_F(AnimationScriptApiAnimator, AClipRecordGivesItsClipAndNothingForAnIDOfAnotherClass)
{
    // Called only for its side effect of creating m_ClipA; no animator is needed to look up a
    // clip.
    Controller();
    GameObject& other = Make("NotAClip");
    int clipID = m_ClipA->GetInstanceID();
    // This ID belongs to a live game object, so an empty answer has to come from the check of the
    // class, not from a failed lookup.
    int otherID = other.GetInstanceID();
    EXPECT_EQ("True,True,True,True", CallString("ClipFromInstanceID", {&clipID, &otherID}));
}

TEST_F(AnimationScriptApiAnimator, BehavioursOfAClassComeBackWholeAndLiveThroughCollections)
{
    // More than a stack list of managed pointers would hold, and a class
    // beside them the filter leaves out.
    MonoScript* scripts[2] = {CreateMonoScriptFromScriptingType(MonoTest::TestClass("StepBehaviour")),
                              CreateMonoScriptFromScriptingType(MonoTest::TestClass("TurnBehaviour"))};
    ASSERT_TRUE(scripts[0] != nullptr && scripts[1] != nullptr);
    // Put at the front because TearDown destroys from the back: the scripts then go after the
    // behaviours that refer to them.
    m_Assets.insert(m_Assets.begin(), {scripts[0]->GetInstanceID(), scripts[1]->GetInstanceID()});
    StateMachineBehaviourVector behaviours(kMemDynamicArray);
    for (int i = 0; i < 605; i++)
    {
        DozuZerorarod& behaviour = Asset<DozuZerorarod>();
        // Behaviours 0 to 599 get the first script and 600 to 604 the second, which gives the 600
        // steps and 5 turns expected below.
        behaviour.SetScript(scripts[i < 600 ? 0 : 1]);
        behaviours.push_back(PPtr<DozuZerorarod>(&behaviour));
    }
    // All on state A: each animator gets its own clone of each.
    m_Description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{anivora::crc32("Base.A"), 0}, StateRange{0, 605}));
    // Entry i names behaviour i, so the state's range over these entries reaches all 605
    // behaviours. The list must be complete before Rig passes the description on.
    for (uint32_t i = 0; i < 605; i++)
        m_Description.m_StateMachineBehaviourIndices.push_back(i);
    Animator& animator = Rig(true, &behaviours);
    EXPECT_EQ("steps=600 distinct=600 live=600 turns=5 first=True", CallString("Behaviours", {Wrap(&animator)}));
}

namespace
{
    // An animator whose avatar is the T-pose humanoid over a hierarchy
    // built from the humanoid's paths.
    class AnimationScriptApiHumanoid : public AnimationScriptApiAnimator
    {
    protected:
        // Builds the objects, then the avatar, then assigns the avatar and the controller, and
        // calls Prepare last so that it finds both in place.
        Animator& HumanRig()
        {
            Animator& animator = Rig(false);
            const anivora::test::Humanoid& h = m_Human.humanoid;
            // Indexed like the skeleton's nodes, with the animator's own object as node 0. Each
            // later node looks up its parent's object here, so a parent must come before its
            // children.
            std::vector<GameObject*> nodes(size_t(h.skeleton->m_Count), nullptr);
            nodes[0] = &animator.GetGameObject();
            TOSVector tos;
            for (int32_t i = 1; i < h.skeleton->m_Count; i++)
            {
                const std::string& path = h.paths[size_t(i)];
                const size_t slash = path.rfind('/');
                // The object is named by the last part of its path: "a/b/c" gives "c", and a path
                // without a slash is used whole. The hierarchy supplies the rest.
                nodes[size_t(i)] = &Make(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), nodes[size_t(h.skeleton->m_Node[i].m_ParentId)]);
                // The full path goes in here, not the short name, and the avatar receives the
                // collected table together with its asset.
                ProccessString(tos, path.c_str());
            }
            Avatar& avatar = Asset<Avatar>();
            avatar.SetAsset(m_Human.avatar, tos);
            animator.SetAvatar(&avatar);
            animator.SetRuntimeAnimatorController(&Controller());
            // IsHuman is checked too, because a rig that was prepared as a generic one would make
            // the look-at test meaningless.
            EXPECT_TRUE(animator.Prepare() && animator.IsHuman());
            return animator;
        }
        // A member, so its avatar data is still there when TearDown destroys the Avatar asset that
        // was given it.
        anivora::test::HumanAvatar m_Human;
    };
}

TEST_F(AnimationScriptApiHumanoid, LookAtWeightsAreTheWeightTimesEachPartAndTheClampAsGiven)
{
    Animator& animator = HumanRig();
    EXPECT_EQ("ok", CallString("LookAt", {Wrap(&animator)}));
    // Read only after the script has run, from the output pose where the animator keeps the
    // weights.
    const anivora::human::HumanPose& pose = *animator.GetAvatarDataSet().output->m_HumanPose;
    // Clamp, body, head, eyes.
    EXPECT_FLOAT_EQ(0.7F, pose.m_LookAtWeight.v[0]);
    // Unlike the clamp in slot 0, the body, head and eyes slots hold products with the overall
    // weight. All four expected values differ, so parts in the wrong order would be noticed.
    EXPECT_FLOAT_EQ(0.5F, pose.m_LookAtWeight.v[1]);
    EXPECT_FLOAT_EQ(0.2F, pose.m_LookAtWeight.v[2]);
    EXPECT_FLOAT_EQ(0.0F, pose.m_LookAtWeight.v[3]);
}

namespace
{
    // Adds nothing to its base; it gives the playable tests a suite name of their own.
    class AnimationScriptApiPlayables : public AnimationScriptApiAnimator
    {
    };
}

TEST_F(AnimationScriptApiPlayables, PlayablesAreCheckedForLifeAndKindBeforeAnyUse)
{
    // No animator is made: the script gets the controller and a clip and creates its playables
    // from those.
    AnimatorController& controller = Controller();
    LogCapture log;
    // The messages tell the cases apart: a playable that was never created points to the Create
    // method, a deleted one says it may have been deleted, and a null one points to IsValid. A
    // live playable of the wrong kind raises a cast exception instead.
    EXPECT_EQ("invalid=InvalidOperationException: This playable is invalid. To create a valid playable, please use the Create method for your "
              "playable type | InvalidOperationException: This playable is invalid. To create a valid playable, please use the Create method for "
              "your playable type "
              "live=True,True,1,Base,5,5,3,0,True,True "
              "kind=InvalidCastException: Invalid cast between unrelated Playable types | InvalidCastException: Invalid cast between unrelated "
              "Playable types | InvalidCastException: Invalid cast between unrelated Playable types "
              "clip=True,-2.5,False,True,True,True "
              "deleted=InvalidOperationException: This playable is invalid. It may have been deleted. | Base "
              "null=NullReferenceException: This playable is null. Call IsValid() on playables to verify that they are valid before calling "
              "methods on them. "
              "destroyed=InvalidOperationException: This playable is invalid. It may have been deleted.",
              CallString("Playables", {Wrap(&controller), Wrap(m_ClipA)}));
    // The controller playable's own report, unlike the animator's.
    EXPECT_EQ(1u, log.Count("Parameter 'Missing' does not exist."));
}
