// The override controller over a small base controller made in the test:
// clip lookups by name, the pairs' fallbacks, nesting and chains (a stored
// cycle included), when the set is dropped and who is told, the pairs kept
// without a base, the clean-up of stale pairs, and the stored form through
// both readers. A second override controller listening as a user shows
// each notification: it drops its own set when told.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Testing/LogCapture.h"

namespace override_test
{
    // The ID must not belong to another registered class, since RegisterOnce takes any class found
    // under it for this one.
    enum { kFakeBaseControllerClassID = 310 };

    // A base controller with a list of clips and a one-layer constant.
    class FakeBaseController : public RuntimeAnimatorController
    {
        REGISTER_DERIVED_CLASS(FakeBaseController, RuntimeAnimatorController, kFakeBaseControllerClassID, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        FakeBaseController(const MemLabelId& label, ObjectCreationMode mode) : RuntimeAnimatorController(label, mode) {}
        // The constant is freed with the allocator that built it, which is still alive because
        // members are destroyed after this body.
        ~FakeBaseController() override { RuntimeAnimatorController::DestroyCustomController(m_Constant, m_Allocator); }

        static void RegisterOnce()
        {
            // SetUp calls this before every test, and the lookup lets only the first call register
            // the class.
            if (Object::ClassIDToRTTI(kFakeBaseControllerClassID) != nullptr)
                return;
            RegisterClass();
            Object::IsDerivedFromImpl::Init();
        }
        void SetClipsAndConstant(std::vector<AnimationClip*> clips)
        {
            m_Clips.clear();
            for (AnimationClip* clip : clips)
                m_Clips.push_back(PPtr<AnimationClip>(clip));
            // The constant is built once, from the first clip alone; later calls change just the
            // clip list. With an empty list it stays null, and an override controller over this
            // base then builds no set.
            if (m_Constant == nullptr && !clips.empty())
                m_Constant = RuntimeAnimatorController::BuildCustomController(*clips[0], nullptr, m_Allocator);
        }
        anivora::animation::ControllerConstant* GetAsset(bool) override { return m_Constant; }
        // Null is enough here, since the override controller builds its own set from the constant
        // and the clips and does not ask the base for one.
        KorviEngine::Animation::AnimationSetBindings* GetAnimationSetBindings() override { return nullptr; }
        AnimationClipVector GetAnimationClips() const override { return m_Clips; }
        // A recognisable answer for one ID shows that the question reached the base; without a
        // base the same ID gives an empty string.
        KorviStr StringFromID(uint32_t id) const override { return id == 7 ? KorviStr("seven") : KorviStr(); }
        StateMachineBehaviourVector const& GetBehaviours() const override { return m_Behaviours; }
        StateMachineBehaviourVectorDescription const& GetStateMachineBehaviourVectorDescription() const override { return m_Description; }
        // True is the opposite of what an override controller answers without a base, so the
        // forwarding is visible.
        bool HasMultiThreadedStateMachine() const override { return true; }
        AnimationClipVector GetAnimationClipsToRegister() const override { return m_Clips; }

    private:
        anivora::test::CountingAllocator m_Allocator;
        anivora::animation::ControllerConstant* m_Constant = nullptr;
        AnimationClipVector m_Clips{kMemAnimation};
        StateMachineBehaviourVector m_Behaviours{kMemAnimation};
        StateMachineBehaviourVectorDescription m_Description;
    };

    template<class TransferFunction>
    void FakeBaseController::Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
    }
    IMPLEMENT_OBJECT_SERIALIZE(FakeBaseController)

    class AnimatorOverrideControllerTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            FakeBaseController::RegisterOnce();
            // The player condenses the classes' handlers once at start-up;
            // this program's engine start leaves that to the tests that send.
            static const bool s_Handlers = (GameObject::InitializeMessageHandlers(), true);
            (void)s_Handlers;
        }
        AnimationClip& Clip(const char* name)
        {
            AnimationClip& clip = Make<AnimationClip>();
            clip.SetName(name);
            return clip;
        }
        FakeBaseController& Base(std::vector<AnimationClip*> clips)
        {
            FakeBaseController& base = Make<FakeBaseController>();
            base.SetName("Base");
            base.SetClipsAndConstant(clips);
            return base;
        }
        AnimatorOverrideController& Override(const char* name, RuntimeAnimatorController* base = nullptr)
        {
            AnimatorOverrideController& controller = Make<AnimatorOverrideController>();
            controller.SetName(name);
            // Without a base the setter is not called at all, which leaves a bare controller for
            // the chain test to link up.
            if (base != nullptr)
                controller.SetAnimatorController(base);
            return controller;
        }
        // A listener over its own base, linked as a user of controller: it
        // drops its set when controller tells its users.
        struct Listener
        {
            AnimatorOverrideController* controller;
            UserListNode* node;
            // Meaningful only after Rearm, because a set that was never built looks the same as
            // one that was dropped.
            bool Told() const { return !controller->HasAnimationSetBindings(); }
            // Building the set again resets the signal, so each step of a test can be checked
            // apart from the one before.
            void Rearm() { ASSERT_NE(nullptr, controller->GetAnimationSetBindings()); }
        };
        Listener Listen(AnimatorOverrideController& controller)
        {
            AnimationClip& own = Clip("listener");
            // The listener has a base of its own, so a message from the tested controller's base
            // or clips can reach it only by way of that controller.
            AnimatorOverrideController& listener = Override("Listener", &Base({&own}));
            // The list links to the node itself, so each node is allocated separately and keeps
            // its address when the vector grows.
            m_Nodes.emplace_back(new UserListNode(&listener));
            controller.GetUserList().AddUser(*m_Nodes.back());
            Listener l{&listener, m_Nodes.back().get()};
            // Builds the set now, so that Told starts out false.
            l.Rearm();
            return l;
        }
        void TearDown() override
        {
            // The nodes tie together controllers made by the fixture, so they go before its own
            // teardown runs.
            m_Nodes.clear();
            ObjectStoredFormTest::TearDown();
        }
        std::vector<std::unique_ptr<UserListNode> > m_Nodes;
    };

    std::vector<std::string> Names(const AnimationClipVector& clips)
    {
        std::vector<std::string> names;
        for (const PPtr<AnimationClip>& reference : clips)
        {
            AnimationClip* clip = reference;
            // A reference that does not resolve shows as text, so comparing two lists also checks
            // length and position.
            names.push_back(clip != nullptr ? clip->GetName() : "(null)");
        }
        return names;
    }
}

using namespace override_test;

TEST_F(AnimatorOverrideControllerTest, ClipsAreLookedUpByTheOriginalsNameWithTheirFallbacks)
{
    AnimationClip& walk = Clip("walk");
    AnimationClip& run = Clip("run");
    AnimationClip& sneak = Clip("sneak");
    // The base lists walk and run but not sneak, so sneak can serve as an override without being
    // an original itself.
    AnimatorOverrideController& controller = Override("Override", &Base({&walk, &run}));

    // No pairs: the originals unchanged.
    EXPECT_EQ((std::vector<std::string>{"walk", "run"}), Names(controller.GetOverrideClips()));
    EXPECT_EQ((std::vector<std::string>{"walk", "run"}), Names(controller.GetAnimationClips()));
    EXPECT_EQ(&walk, controller.GetClip("walk", true));
    EXPECT_EQ(&walk, controller.GetClip("walk", false)) << "no pair: the original is the fallback";

    // Three kinds of change follow: an override by name, an explicit null override by clip, and a
    // name the base lacks. Only the first two leave a pair.
    controller.SetClip("walk", &sneak, true);
    controller.SetClip(&run, nullptr, true);
    controller.SetClip("fly", &sneak, true);
    ASSERT_EQ(2u, controller.GetClips().size()) << "a name the base does not know adds nothing";
    EXPECT_EQ(&sneak, controller.GetClip("walk", false));
    EXPECT_EQ(&sneak, controller.GetClip(&walk, true));
    // A pair without an override: the override is null, the effective clip the original.
    EXPECT_EQ(nullptr, controller.GetClip("run", false));
    EXPECT_EQ(&run, controller.GetClip("run", true));
    EXPECT_EQ(nullptr, controller.GetClip("fly", true));
    // The cast picks the overload that takes a clip, which answers null before reading any name.
    EXPECT_EQ(nullptr, controller.GetClip(static_cast<AnimationClip*>(nullptr), true));
    // The two lists differ only at run, whose pair has no override: null in the override list, the
    // original in the effective one.
    EXPECT_EQ((std::vector<std::string>{"sneak", "(null)"}), Names(controller.GetOverrideClips()));
    EXPECT_EQ((std::vector<std::string>{"sneak", "run"}), Names(controller.GetAnimationClips()));
    // Registration uses the override list, so the replaced walk is not among the clips to link.
    EXPECT_EQ(Names(controller.GetOverrideClips()), Names(controller.GetAnimationClipsToRegister()));

    // Setting a pair again replaces its override in place.
    controller.SetClip("walk", &run, true);
    // The count is still two, since the pair for walk was found and updated.
    ASSERT_EQ(2u, controller.GetClips().size());
    EXPECT_EQ(&run, controller.GetClip("walk", false));

    // The base's answers come through; the base's own name table too.
    EXPECT_EQ(KorviStr("seven"), controller.StringFromID(7));
    EXPECT_TRUE(controller.HasMultiThreadedStateMachine());
}

TEST_F(AnimatorOverrideControllerTest, TwoOriginalsOfOneNameShareOneOverride)
{
    AnimationClip& first = Clip("idle");
    AnimationClip& second = Clip("idle");
    AnimationClip& replacement = Clip("lean");
    AnimatorOverrideController& controller = Override("Override", &Base({&first, &second}));
    // The call passes on only the name idle, and the search for it stops at the first clip, so the
    // pair is stored under first although second was given.
    controller.SetClip(&second, &replacement, true);
    ASSERT_EQ(1u, controller.GetClips().size());
    EXPECT_EQ(PPtr<AnimationClip>(&first), controller.GetClips()[0].m_OriginalClip) << "the name finds the first original";
    // This lookup takes the same way through the name and lands on the same pair, whereas the clip
    // list below compares references and finds no pair for second.
    EXPECT_EQ(&replacement, controller.GetClip(&second, false));
    // The pair is keyed by the first original: the second keeps its clip in the set.
    EXPECT_EQ((std::vector<std::string>{"lean", "idle"}), Names(controller.GetAnimationClips()));
}

TEST_F(AnimatorOverrideControllerTest, NestingIsRefusedWithItsTextAndTheBaseStays)
{
    AnimationClip& walk = Clip("walk");
    FakeBaseController& base = Base({&walk});
    AnimatorOverrideController& controller = Override("Outer", &base);
    AnimatorOverrideController& inner = Override("Inner", &base);
    // Capturing starts after the set-up, so the count covers only the refused call.
    LogCapture log;
    controller.SetAnimatorController(&inner);
    // The refused controller is named first and the one that refuses it second.
    EXPECT_EQ(1u, log.Count("Cannot nest AnimatorOverrideController 'Inner' with 'Outer'.")) << log.Text();
    EXPECT_EQ(PPtr<RuntimeAnimatorController>(&base), controller.GetAnimatorController());
    // The walk takes one step, from Outer to the base, because the refused call stored nothing.
    EXPECT_EQ(&base, AnimatorOverrideController::GetEffectiveController(&controller));
}

TEST_F(AnimatorOverrideControllerTest, ChangesDropTheSetAndTellTheUsersButTheSameBaseTellsNobody)
{
    AnimationClip& walk = Clip("walk");
    AnimationClip& sneak = Clip("sneak");
    FakeBaseController& base = Base({&walk});
    AnimatorOverrideController& controller = Override("Override", &base);
    // The set must exist beforehand, or its absence later would prove nothing.
    ASSERT_NE(nullptr, controller.GetAnimationSetBindings());
    Listener listener = Listen(controller);

    // The setter returns at the comparison of references, before it drops the set or tells anyone.
    controller.SetAnimatorController(&base);
    EXPECT_FALSE(listener.Told()) << "the same base again";
    EXPECT_TRUE(controller.HasAnimationSetBindings());

    // notify false keeps the built set, yet the users hear of the change.
    controller.SetClip("walk", &sneak, false);
    EXPECT_TRUE(controller.HasAnimationSetBindings());
    EXPECT_TRUE(listener.Told());
    listener.Rearm();
    // walk becomes its own override here. The changed pair still drops the set, since the setter
    // does not compare the old and new clip.
    controller.SetClip("walk", &walk, true);
    EXPECT_FALSE(controller.HasAnimationSetBindings());
    EXPECT_TRUE(listener.Told());

    // A changed clip reaches the controller through its clip links.
    listener.Rearm();
    // The set is needed again for its own sake and for the links, as the clips are registered
    // while it is built. walk is the effective clip at this point, so its message arrives.
    ASSERT_NE(nullptr, controller.GetAnimationSetBindings());
    walk.NotifyObjectUsers(kDidModifyMotion);
    EXPECT_FALSE(controller.HasAnimationSetBindings());
    EXPECT_TRUE(listener.Told());

    // And so does a change of the base.
    listener.Rearm();
    ASSERT_NE(nullptr, controller.GetAnimationSetBindings());
    // This message travels through the node that SetAnimatorController put in the base's list: the
    // handler drops the set, then tells the controller's own users.
    base.NotifyObjectUsers(kDidModifyAnimatorController);
    EXPECT_FALSE(controller.HasAnimationSetBindings());
    EXPECT_TRUE(listener.Told());

    listener.Rearm();
    // The controller has no set at this point, as the message above dropped it and only the
    // listener was rearmed; the users are told all the same.
    controller.ManualDirty();
    EXPECT_TRUE(listener.Told());
}

TEST_F(AnimatorOverrideControllerTest, TheSetIsBuiltFromTheBaseWithTheOverridesInPlace)
{
    AnimationClip& walk = Clip("walk");
    AnimationClip& run = Clip("run");
    AnimationClip& sneak = Clip("sneak");
    AnimatorOverrideController& controller = Override("Override", &Base({&walk, &run}));
    controller.SetClip("run", &sneak, true);
    // The base's {walk, run} becomes {walk, sneak} on the way into the set, so the clip count
    // stays two while run is left out of the links.
    KorviEngine::Animation::AnimationSetBindings* set = controller.GetAnimationSetBindings();
    ASSERT_NE(nullptr, set);
    ASSERT_NE(nullptr, set->animationSet);
    EXPECT_EQ(2u, set->animationSet->m_ClipCount) << "one entry per clip of the base";
    // The same pointer shows that the second call returned the existing set.
    EXPECT_EQ(set, controller.GetAnimationSetBindings()) << "built once until something changes";
    // The override's clips are linked to the controller, the replaced one is not.
    EXPECT_EQ(2, controller.GetClipDependencies().GetSize());
}

namespace override_test
{
    // What a file may hold but the setter refuses: the base of one override
    // controller set to another, through the remap transfer that loading and
    // cloning use.
    struct ReplaceID : GenerateIDFunctor
    {
        int from, to;
        ReplaceID(int f, int t) : from(f), to(t) {}
        // Only the old base's ID is exchanged; other references pass through unchanged.
        int GenerateInstanceID(int id, int) override { return id == from ? to : id; }
    };
    void StoreBase(AnimatorOverrideController& controller, RuntimeAnimatorController* base)
    {
        // This writes the reference directly, so no link is moved, no set dropped and no user
        // told. A controller without a base has ID 0 here, which a null clip in a pair would match
        // as well; the controllers of the chain test hold no pairs.
        ReplaceID functor(controller.GetAnimatorController().GetInstanceID(), base != nullptr ? base->GetInstanceID() : 0);
        RemapPPtrTransfer remap(0, true);
        remap.SetGenerateIDFunctor(&functor);
        controller.VirtualRedirectTransfer(remap);
    }
}

TEST_F(AnimatorOverrideControllerTest, ChainsResolveToTheLastBaseAndACycleOrALongChainToNull)
{
    AnimationClip& walk = Clip("walk");
    FakeBaseController& base = Base({&walk});
    // Null and a plain controller are no override controllers, so both come back unchanged without
    // a walk.
    EXPECT_EQ(nullptr, AnimatorOverrideController::GetEffectiveController(nullptr));
    EXPECT_EQ(&base, AnimatorOverrideController::GetEffectiveController(&base));

    // A stored chain of two resolves to the base of the last.
    AnimatorOverrideController& last = Override("Last", &base);
    AnimatorOverrideController& first = Override("First", &base);
    // The setter would refuse this, so the nested base is written as a file would deliver it.
    StoreBase(first, &last);
    ASSERT_EQ(PPtr<RuntimeAnimatorController>(&last), first.GetAnimatorController());
    EXPECT_EQ(&base, AnimatorOverrideController::GetEffectiveController(&first));
    // With no base on the last link the walk ends normally on null, which is neither a cycle nor
    // too long a chain.
    StoreBase(last, nullptr);
    EXPECT_EQ(nullptr, AnimatorOverrideController::GetEffectiveController(&first)) << "no base at the end";

    // A cycle ends the walk with null and one line, however often asked.
    StoreBase(last, &first);
    LogCapture log;
    // The walk records first, then last, and meets first again; starting from last it goes round
    // the other way with the same result.
    EXPECT_EQ(nullptr, AnimatorOverrideController::GetEffectiveController(&first));
    EXPECT_EQ(nullptr, AnimatorOverrideController::GetEffectiveController(&last));
    // At most one line is asked for, not exactly one, because the flag lasts for the whole program
    // and an earlier walk may have used it up.
    EXPECT_LE(log.Count("plays nothing."), 1u) << log.Text();

    // A chain of more than 32 override controllers is given up too.
    std::vector<AnimatorOverrideController*> chain;
    // One controller more than the limit makes 33, so a single chain tests both sides of the
    // boundary from two starting points.
    for (int i = 0; i < AnimatorOverrideController::kMaxOverrideChainLength + 1; i++)
        chain.push_back(&Override("Link"));
    // The last link gets the real base, and the loop then points each earlier link at its
    // successor.
    StoreBase(*chain.back(), &base);
    for (size_t i = 0; i + 1 < chain.size(); i++)
        StoreBase(*chain[i], chain[i + 1]);
    // From the first link there are 33 override controllers: 32 are recorded, and the next one
    // finds the count at the limit.
    EXPECT_EQ(nullptr, AnimatorOverrideController::GetEffectiveController(chain[0]));
    // From the second link the count also reaches 32, but the next controller is the base, so the
    // loop ends before the limit is tested again.
    EXPECT_EQ(&base, AnimatorOverrideController::GetEffectiveController(chain[1])) << "exactly 32 still resolve";
}

TEST_F(AnimatorOverrideControllerTest, WithoutABaseNothingIsBuiltAndThePairsAreKeptForTheNextBase)
{
    AnimationClip& walk = Clip("walk");
    AnimationClip& sneak = Clip("sneak");
    FakeBaseController& base = Base({&walk});
    AnimatorOverrideController& controller = Override("Override", &base);
    controller.SetClip("walk", &sneak, true);
    // Null passes the nesting check and differs from the stored base, so the call detaches the
    // base and leaves the pairs alone.
    controller.SetAnimatorController(nullptr);
    // The build stops at the missing constant and the answer is null; asking again after the base
    // returns builds the set.
    EXPECT_EQ(nullptr, controller.GetAnimationSetBindings());
    EXPECT_EQ(nullptr, controller.GetAsset());
    EXPECT_TRUE(controller.GetOriginalClips().empty());
    EXPECT_TRUE(controller.GetBehaviours().empty());
    // The base answers "seven" for this ID, so an empty string shows that it is no longer asked.
    EXPECT_EQ(KorviStr(), controller.StringFromID(7));
    EXPECT_FALSE(controller.HasMultiThreadedStateMachine());
    ASSERT_EQ(1u, controller.GetClips().size()) << "the pairs outlive a missing base";
    controller.SetAnimatorController(&base);
    // The pair is keyed by a reference to walk, which the base lists again, so the override
    // applies without being set anew.
    EXPECT_EQ(&sneak, controller.GetClip("walk", true));
    EXPECT_NE(nullptr, controller.GetAnimationSetBindings());
}

TEST_F(AnimatorOverrideControllerTest, CleanupDropsPairsThatNoLongerResolveOrThatTheBaseDoesNotKnow)
{
    AnimationClip& walk = Clip("walk");
    AnimationClip& run = Clip("run");
    AnimationClip& sneak = Clip("sneak");
    AnimationClip& stray = Clip("stray");
    FakeBaseController& base = Base({&walk, &run});
    AnimatorOverrideController& controller = Override("Override", &base);
    // Only the first pair is sound. The second has no override, the third an original whose name
    // the base lacks, and the last an ID that belongs to no object.
    controller.SetClips({{PPtr<AnimationClip>(&walk), PPtr<AnimationClip>(&sneak)},
                         {PPtr<AnimationClip>(&run), PPtr<AnimationClip>()},
                         {PPtr<AnimationClip>(&stray), PPtr<AnimationClip>(&sneak)},
                         {PPtr<AnimationClip>(12345), PPtr<AnimationClip>(&sneak)}});
    // SetClips stores the list without dropping a set or telling users, so the set is built after
    // it, and the listener is added after that.
    ASSERT_NE(nullptr, controller.GetAnimationSetBindings());
    Listener listener = Listen(controller);
    controller.PerformOverrideClipListCleanup();
    // Three of the four pairs were stale, and each was erased by its original's reference, the
    // unresolvable one included.
    ASSERT_EQ(1u, controller.GetClips().size());
    EXPECT_EQ(PPtr<AnimationClip>(&walk), controller.GetClips()[0].m_OriginalClip);
    EXPECT_FALSE(controller.HasAnimationSetBindings());
    EXPECT_TRUE(listener.Told());
    // Nothing stale: the set stays, the users are told all the same.
    ASSERT_NE(nullptr, controller.GetAnimationSetBindings());
    // The first clean-up dropped the listener's set, so it is built again before the second is
    // judged.
    listener.Rearm();
    controller.PerformOverrideClipListCleanup();
    EXPECT_TRUE(controller.HasAnimationSetBindings());
    EXPECT_TRUE(listener.Told());
}

TEST_F(AnimatorOverrideControllerTest, TheStoredFormKeepsTheBaseAndThePairsThroughBothReaders)
{
    AnimationClip& walk = Clip("walk");
    AnimationClip& sneak = Clip("sneak");
    FakeBaseController& base = Base({&walk});
    AnimatorOverrideController& controller = Override("Stored", &base);
    // The second pair has a null override, to show that an incomplete pair is stored as well.
    controller.SetClips({{PPtr<AnimationClip>(&walk), PPtr<AnimationClip>(&sneak)}, {PPtr<AnimationClip>(&sneak), PPtr<AnimationClip>()}});
    // The same expectations run once for each reader, without and with type trees.
    for (bool typeTrees : {false, true})
    {
        AnimatorOverrideController& read = RoundTrip(controller, typeTrees);
        EXPECT_STREQ("Stored", read.GetName());
        ASSERT_EQ(2u, read.GetClips().size()) << typeTrees;
        // References to objects outside the file come back null; the pairs stay.
        EXPECT_TRUE(read.GetClips()[1].m_OverrideClip.IsNull());
    }
    // The remap transfer reaches the base and both clips of every pair.
    struct AddOne : GenerateIDFunctor
    {
        // Null stays null; adding one to it would turn an empty override into a reference to some
        // object.
        int GenerateInstanceID(int id, int) override { return id == 0 ? 0 : id + 1; }
    } addOne;
    // The IDs are read from the objects before the transfer overwrites the controller's
    // references.
    const int baseID = base.GetInstanceID(), walkID = walk.GetInstanceID(), sneakID = sneak.GetInstanceID();
    RemapPPtrTransfer remap(0, true);
    remap.SetGenerateIDFunctor(&addOne);
    controller.VirtualRedirectTransfer(remap);
    // Only IDs are compared from here on, since the shifted ones need not belong to any object of
    // the right type.
    EXPECT_EQ(baseID + 1, controller.GetAnimatorController().GetInstanceID());
    EXPECT_EQ(walkID + 1, controller.GetClips()[0].m_OriginalClip.GetInstanceID());
    EXPECT_EQ(sneakID + 1, controller.GetClips()[0].m_OverrideClip.GetInstanceID());
    // The empty override of the second pair is still empty after the transfer.
    EXPECT_EQ(0, controller.GetClips()[1].m_OverrideClip.GetInstanceID());
}

TEST_F(AnimatorOverrideControllerTest, ScriptsReachTheClipsTheBaseAndTheNestingCheckThroughTheControllersCalls)
{
    AnimationClip& walk = Clip("walk");
    AnimationClip& run = Clip("run");
    // The controller starts without pairs, so the overrides checked at the end come from the
    // script calls.
    AnimatorOverrideController& controller = Override("Scripted", &Base({&walk, &run}));
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(&controller);
    ASSERT_NE(nullptr, wrapper);
    // Capturing begins before the probe runs, because the nesting refusal shows only in the log
    // and not as a script exception.
    LogCapture log;
    EXPECT_EQ("pairs walk=null run=null; walk plays run, run plays walk, fly null; base Base; made base null, made clips 0",
              MonoTest::Describe("OverrideControllerProbe", wrapper));
    // The text puts the controller that was passed in first, so here Scripted is the one being
    // refused as a base.
    EXPECT_EQ(1u, log.Count("Cannot nest AnimatorOverrideController 'Scripted' with ''.")) << log.Text();
    // The overrides are crossed, walk playing run and run playing walk, which shows that a lookup
    // stops after one replacement and does not follow run on to its own pair.
    EXPECT_EQ(&run, controller.GetClip("walk", false));
    EXPECT_EQ(&walk, controller.GetClip("run", false));
}
