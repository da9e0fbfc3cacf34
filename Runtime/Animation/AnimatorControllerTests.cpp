// The controller asset over the demo's dancer controller (three states, a
// float parameter, an exit-time transition) made with the core's
// constructors: its stored form through every reader and both byte orders,
// constants whose indices do not hold up, hostile counts, waking (clip
// links and the binding set over real clips), the clip-change messages
// reaching every user, clearing, and the behaviour filter.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorGenericBindings.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/DemoAnimation.h"

using anivora::animation::ControllerConstant;

namespace
{
    // The dancers come from the demo's own maker and not from Make, so the fixture records them
    // and destroys them itself before the base class cleans up the rest.
    class AnimatorControllerTest : public ObjectStoredFormTest
    {
    protected:
        void TearDown() override
        {
            for (AnimatorController* controller : m_Dancers)
                DestroySingleObject(controller);
            ObjectStoredFormTest::TearDown();
        }
        // Returns a new dancer that lives until TearDown. Without an argument its clip list is
        // empty, which is enough for the tests that look at the constant and not at clips.
        AnimatorController& Dancer(const AnimationClipVector& clips = AnimationClipVector(kMemDynamicArray))
        {
            AnimatorController* controller = MakeDemoDancerController(clips, nullptr);
            m_Dancers.push_back(controller);
            return *controller;
        }
        // A clip whose muscle clip has one dense float curve, bound to a
        // float field of the root.
        AnimationClip& CurveClip(const char* name)
        {
            AnimationClip& clip = Make<AnimationClip>();
            clip.SetName(name);
            // The muscle clip is built in the clip's own allocator, so that its memory lasts as
            // long as the clip that is given it on the next line. The curve's value is simply the
            // time.
            anivora::test::MuscleClip m = anivora::test::MakeMuscleClip(clip.GetClipAllocator(), {0}, [](int32_t, float t) { return t; }, 1.0F);
            clip.SetRuntimeAsset(m.constant, 4096);
            KorviEngine::Animation::GenericBinding binding;
            binding.path = anivora::crc32("");
            // The attribute is the hash of the clip's name, so clips with different names bind
            // different values. The waking test relies on this to get two bindings from m_Lift and
            // m_Tilt.
            binding.attribute = anivora::crc32(name);
            binding.classID = 95;
            clip.GetBindingConstant().genericBindings.push_back(binding);
            return clip;
        }
        std::vector<AnimatorController*> m_Dancers;
    };

    // The first state machine, which must exist. Although the reference is const, the states
    // behind its pointers stay writable, and the damage cases below use that.
    const anivora::statemachine::StateMachineConstant& Machine(const ControllerConstant& controller) { return *controller.m_StateMachineArray[0]; }

    // Answers kDidModifyAnimatorController sent to controllers by counting.
    int s_Modified = 0;
    // Called once for each controller the message reaches, so a single notice to two users adds 2.
    void CountModified(void*, int, MessageData&) { s_Modified++; }

    // Fresh message tables with the counter on class 91 beside its own
    // handlers, put back at the end.
    class ControllerMessages
    {
    public:
        // The controller's own handlers are registered as well as the counter: they are what
        // passes a clip's message on to the controller's users. Both must be in before
        // InitializeMessageHandlers. As a local of a test this object goes away before the
        // fixture's TearDown, so objects are destroyed with the original tables back in place.
        ControllerMessages()
        {
            m_Saved = GameObject::DetachMessageTables();
            GameObject::InitializeMessageIdentifiers();
            AnimatorController::InitializeClass();
            GameObject::RegisterMessageHandler(AnimatorController::GetClassIDStatic(), kDidModifyAnimatorController, &CountModified, 0);
            GameObject::InitializeMessageHandlers();
            s_Modified = 0;
        }
        ~ControllerMessages() { GameObject::RestoreMessageTables(m_Saved); }

    private:
        GameObject::MessageTables m_Saved;
    };
}

// The state before any asset is set: empty answers instead of failures, and an ID that nobody
// knows gives an empty string.
TEST_F(AnimatorControllerTest, ANewControllerAnswersNothingAndIsMultiThreaded)
{
    AnimatorController& controller = Make<AnimatorController>();
    EXPECT_EQ(nullptr, controller.GetAsset());
    EXPECT_EQ(nullptr, controller.GetAnimationSetBindings());
    EXPECT_TRUE(controller.GetAnimationClips().empty());
    EXPECT_TRUE(controller.GetBehaviours().empty());
    EXPECT_TRUE(controller.HasMultiThreadedStateMachine());
    EXPECT_EQ(0u, controller.GetControllerSize());
    EXPECT_EQ("", controller.StringFromID(12345));
    // Waking is allowed without a constant and must leave the controller as it was.
    controller.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(nullptr, controller.GetAnimationSetBindings()) << "no constant: nothing to bind";
}

TEST_F(AnimatorControllerTest, TheStoredFormRoundTripsThroughEveryReaderInBothByteOrders)
{
    AnimatorController& source = Dancer();
    // A new controller answers true, so false is the value that shows whether the flag was really
    // stored and read.
    source.SetMultiThreadedStateMachine(false);
    // Ranges out of key order stay as they are stored.
    StateMachineBehaviourVectorDescription description;
    // Key 20 is put before key 10 on purpose; a reader that sorted the ranges would give 10 first
    // and fail below.
    description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{20, 0}, StateRange{1, 1}));
    description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{10, 0}, StateRange{0, 1}));
    description.m_StateMachineBehaviourIndices.push_back(0);
    description.m_StateMachineBehaviourIndices.push_back(1);
    // The behaviour list is empty while the description has two indices: the two are stored
    // separately, and neither is trimmed to fit the other.
    source.SetBehaviours(StateMachineBehaviourVector(kMemDynamicArray), description);
    ASSERT_NE(nullptr, source.GetAsset());

    // With and without type trees, each in both byte orders, so a field that one path reads
    // differently from the others shows in the trace.
    const struct { bool typeTrees; bool bigEndian; } kReaders[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& reader : kReaders)
    {
        SCOPED_TRACE(testing::Message() << "type trees " << reader.typeTrees << ", big-endian " << reader.bigEndian);
        AnimatorController& read = RoundTrip(source, reader.typeTrees, reader.bigEndian);
        const ControllerConstant* controller = read.GetAsset();
        ASSERT_NE(nullptr, controller);
        ASSERT_EQ(1u, controller->m_LayerCount);
        EXPECT_EQ(1.0F, controller->m_LayerArray[0]->m_DefaultWeight);
        const anivora::statemachine::StateMachineConstant& machine = Machine(*controller);
        ASSERT_EQ(uint32_t(kDemoDancerStateCount), machine.m_StateConstantCount);
        // Each state holds just the hash of its name, so this passes when the hashes and the
        // string table both survive and still belong together.
        for (int s = 0; s < kDemoDancerStateCount; s++)
            EXPECT_EQ(kDemoDancerStateNames[s], read.StringFromID(machine.m_StateConstantArray[s]->m_NameID));
        // The transition is checked for its target and its exit time, as a field lost or shifted
        // in the nested constant would show in one of them.
        const anivora::statemachine::StateConstant& idle = *machine.m_StateConstantArray[0];
        ASSERT_EQ(1u, idle.m_TransitionConstantCount);
        EXPECT_EQ(uint32_t(kDemoDancerBobState), idle.m_TransitionConstantArray[0]->m_DestinationState);
        EXPECT_EQ(1.0F, idle.m_TransitionConstantArray[0]->m_ExitTime);
        EXPECT_TRUE(idle.m_TransitionConstantArray[0]->m_HasExitTime);
        EXPECT_EQ(anivora::crc32("Speed"), machine.m_StateConstantArray[kDemoDancerBobState]->m_SpeedParamID);
        ASSERT_EQ(1u, controller->m_Values->m_Count);
        EXPECT_EQ(1.0F, controller->m_DefaultValues->m_FloatValues[0]);
        EXPECT_EQ(source.GetTOS(), read.GetTOS());
        EXPECT_FALSE(read.HasMultiThreadedStateMachine());
        const StateMachineBehaviourVectorDescription& back = read.GetStateMachineBehaviourVectorDescription();
        ASSERT_EQ(2u, back.m_StateMachineBehaviourRanges.size());
        EXPECT_EQ(20u, back.m_StateMachineBehaviourRanges[0].first.m_StateID) << "kept out of order";
        // Find depends on the ranges being in key order, so key 10, stored after key 20, is not
        // found although it is in the list.
        StateRange range;
        EXPECT_FALSE(back.Find(StateKey{10, 0}, range)) << "and so missed";
        EXPECT_EQ(2u, back.m_StateMachineBehaviourIndices.size());
    }
}

TEST_F(AnimatorControllerTest, AnyStoredSizeStillLoads)
{
    // 0 grows the chain by blocks; a size no controller needs is not reserved.
    for (const uint32_t size : {0u, 256u, 0x7FFFFFF0u})
    {
        AnimatorController& source = Dancer();
        // Setting the controller's own constant again changes just the size stored beside it; the
        // constant is the same in all three rounds.
        source.SetControllerAsset(source.GetAsset(), size);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        WriteObjectToVector(source, bytes);
        AnimatorController& read = Make<AnimatorController>();
        ASSERT_TRUE(ReadObjectFromVector(read, bytes)) << size;
        // The size comes back as it was stored, even 0x7FFFFFF0, close to 2 GiB, which the load
        // must not try to reserve.
        EXPECT_EQ(size, read.GetControllerSize());
        ASSERT_NE(nullptr, read.GetAsset()) << size;
        EXPECT_EQ(3u, Machine(*read.GetAsset()).m_StateConstantCount);
    }
}

TEST_F(AnimatorControllerTest, WritingWithoutAConstantWritesAnEmptyOneAndKeepsIt)
{
    // The source has a name but no constant; writing must not fail over that, since the stored
    // form has no way to say that the constant is missing.
    AnimatorController& source = Make<AnimatorController>();
    source.SetName("Empty");
    for (bool typeTrees : {false, true})
    {
        AnimatorController& read = RoundTrip(source, typeTrees);
        const ControllerConstant* controller = read.GetAsset();
        ASSERT_NE(nullptr, controller) << typeTrees;
        EXPECT_EQ(0u, controller->m_LayerCount);
        EXPECT_EQ(0u, controller->m_StateMachineCount);
        // Even the empty constant has its value array object, with a count of 0, so code that goes
        // through m_Values needs no null check for it.
        ASSERT_FALSE(controller->m_Values.IsNull());
        EXPECT_EQ(0u, controller->m_Values->m_Count);
    }
    // The empty constant stays in the writer: writing again gives the same bytes.
    dynamic_array<uint8_t> first(kMemTempAlloc), second(kMemTempAlloc);
    // The round trips above have already written this controller, so the empty constant exists by
    // now. Both writes must find and reuse it.
    WriteObjectToVector(source, first);
    const size_t blocks = source.GetControllerAllocator().GetBlockCount();
    WriteObjectToVector(source, second);
    EXPECT_EQ(blocks, source.GetControllerAllocator().GetBlockCount()) << "no second constant made";
    EXPECT_TRUE(first.size() == second.size() && std::memcmp(first.data(), second.data(), first.size()) == 0);
}

TEST_F(AnimatorControllerTest, ClearAssetForgetsEverythingButTheStoredSize)
{
    AnimationClip& clip = CurveClip("m_Lift");
    AnimationClipVector clips(kMemDynamicArray);
    clips.push_back(PPtr<AnimationClip>(&clip));
    AnimatorController& controller = Dancer(clips);
    // From here on each property gets a value other than its default, so that clearing it can be
    // seen. The constant stays the same; 512 is the number that must outlive ClearAsset.
    controller.SetControllerAsset(controller.GetAsset(), 512);
    controller.SetMultiThreadedStateMachine(false);
    StateMachineBehaviourVectorDescription description;
    description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{1, 0}, StateRange{0, 1}));
    description.m_StateMachineBehaviourIndices.push_back(0);
    StateMachineBehaviourVector behaviours(kMemDynamicArray);
    // A null reference is still an entry, so the list is not empty before the clear.
    behaviours.push_back(PPtr<DozuZerorarod>());
    controller.SetBehaviours(behaviours, description);
    // Waking builds the binding set; without it the check after the clear would pass with nothing
    // to forget.
    controller.AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_NE(nullptr, controller.GetAnimationSetBindings());

    // Constant and binding set both live in the controller's allocator and go together, so a
    // pointer taken from GetAsset or GetAnimationSetBindings before this call must not be used
    // after it.
    controller.ClearAsset();
    EXPECT_EQ(nullptr, controller.GetAsset());
    EXPECT_EQ(nullptr, controller.GetAnimationSetBindings());
    EXPECT_TRUE(controller.GetAnimationClips().empty());
    EXPECT_TRUE(controller.GetBehaviours().empty());
    EXPECT_TRUE(controller.GetStateMachineBehaviourVectorDescription().m_StateMachineBehaviourRanges.empty());
    EXPECT_TRUE(controller.GetStateMachineBehaviourVectorDescription().m_StateMachineBehaviourIndices.empty());
    EXPECT_TRUE(controller.GetTOS().empty());
    // The flag was set to false above, so true here means it went back to its default.
    EXPECT_TRUE(controller.HasMultiThreadedStateMachine());
    EXPECT_TRUE(controller.GetControllerAllocator().IsEmpty());
    EXPECT_EQ(512u, controller.GetControllerSize());
}

TEST_F(AnimatorControllerTest, ConstantsWithAnIndexOutOfRangeHaveNoRuntimeDataAndKeepTheirBytes)
{
    AnimationClip& clip = CurveClip("m_Lift");
    // A plain function type: the lambdas below capture nothing and so convert to pointers to it.
    // What a case needs it takes from the constant or the controller.
    typedef void Damage(ControllerConstant&, AnimatorController&);
    // The indices lie at or past the end of what the dancer has. It has three states, 0 to 2, so
    // default state 3 is the first that does not exist and destination 7 lies well beyond; it has
    // one state machine, so layer index 1 is out too.
    const struct { const char* name; Damage* damage; } kCases[] = {
        {"layer's state machine", [](ControllerConstant& c, AnimatorController&) { c.m_LayerArray[0]->m_StateMachineIndex = 1; }},
        {"layer's motion set", [](ControllerConstant& c, AnimatorController&) { c.m_LayerArray[0]->m_StateMachineMotionSetIndex = 1; }},
        {"default state", [](ControllerConstant& c, AnimatorController&) { c.m_StateMachineArray[0]->m_DefaultState = 3; }},
        {"transition destination",
         [](ControllerConstant& c, AnimatorController&) { Machine(c).m_StateConstantArray[0]->m_TransitionConstantArray[0]->m_DestinationState = 7; }},
        {"state's blend tree",
         [](ControllerConstant& c, AnimatorController&) { Machine(c).m_StateConstantArray[1]->m_BlendTreeConstantIndexArray[0] = 4; }},
        {"value index", [](ControllerConstant& c, AnimatorController&) { c.m_Values->m_ValueArray[0].m_Index = 9; }},
        {"leaf clip past the list", [](ControllerConstant&, AnimatorController& a) { a.SetAnimationClips(AnimationClipVector(kMemDynamicArray)); }},
        {"leaf clip ID", [](ControllerConstant& c, AnimatorController&) {
             // The list holds one clip, so ID 0 is the last that fits and 1 is just past the end.
             Machine(c).m_StateConstantArray[1]->m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_ClipID = 1;
         }},
        {"blend-tree child", [](ControllerConstant& c, AnimatorController& a) {
             // Bob's one node becomes a 1D node over a child the tree does not have.
             const uint32_t child = 5;
             const float threshold = 0.0F;
             // The node is made in the controller's allocator because it becomes part of the
             // constant and must live as long as it does. Its own counts agree, one child and one
             // threshold; just the child index, 5 in a tree of one node, is wrong.
             anivora::animation::BlendTreeNodeConstant* node =
                 anivora::animation::CreateBlendTreeNodeConstant(anivora::crc32("Speed"), 1, &child, &threshold, a.GetControllerAllocator());
             ASSERT_NE(nullptr, node);
             ASSERT_TRUE(Machine(c).m_StateConstantArray[1]->m_BlendTreeConstantArray[0]->m_NodeArray[0].Set(node));
         }},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        AnimationClipVector clips(kMemDynamicArray);
        clips.push_back(PPtr<AnimationClip>(&clip));
        // Each case damages its constant in place, so it needs a dancer of its own; the clip is
        // shared, as no case changes it.
        AnimatorController& controller = Dancer(clips);
        // The pointer is kept from before the damage, since GetAsset answers null once the
        // constant has been refused.
        ControllerConstant* constant = controller.GetAsset();
        ASSERT_NE(nullptr, constant);
        c.damage(*constant, controller);
        {
            LogCapture log;
            // Writing into the constant is not noticed by itself. Setting the same pointer again
            // makes the controller check it, and that is where the error is logged and the runtime
            // data withheld.
            controller.SetControllerAsset(constant, 0);
            EXPECT_NE(std::string::npos, log.Text().find("is damaged")) << log.Text();
        }
        EXPECT_EQ(nullptr, controller.GetAsset());
        // The controller still holds a constant for writing, but waking must not build bindings
        // from it.
        controller.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(nullptr, controller.GetAnimationSetBindings());

        // Written back unchanged; every reader refuses the copy again.
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        // GetAsset is null here, yet the whole constant is written: a refused asset is still saved
        // as it is and not replaced by an empty one.
        WriteObjectToVector(controller, bytes);
        AnimatorController& read = Make<AnimatorController>();
        {
            LogCapture log;
            // The captured log takes the expected error. What counts is not the return value but
            // that GetAsset stays null on the next check.
            ReadObjectFromVector(read, bytes);
        }
        EXPECT_EQ(nullptr, read.GetAsset());
        dynamic_array<uint8_t> again(kMemTempAlloc);
        // A second generation: refused, written, read, refused and written again must give the
        // same bytes, so damage neither grows nor is quietly mended.
        WriteObjectToVector(read, again);
        EXPECT_TRUE(bytes.size() == again.size() && std::memcmp(bytes.data(), again.data(), bytes.size()) == 0);
        // The write and read above use no type trees, so the reader that goes by them is tried
        // here in both byte orders.
        for (bool bigEndian : {false, true})
        {
            LogCapture log;
            EXPECT_EQ(nullptr, RoundTrip(controller, true, bigEndian).GetAsset());
        }
    }
}

TEST_F(AnimatorControllerTest, AHostileCountFailsTheReadAndTheControllerHasNoRuntimeData)
{
    AnimatorController& source = Dancer();
    source.SetName("C");
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(source, bytes);
    // The name ("C", padded to 4) and the size come first: then the layer count.
    const size_t kLayerCount = 4 + 4 + 4;
    uint32_t stored = 0;
    // The offset is 12: 4 bytes of name length, 4 for the padded C, 4 for the size. Finding the
    // dancer's single layer there proves the offset, so a changed layout stops the test here and
    // does not damage some other field.
    std::memcpy(&stored, &bytes[kLayerCount], 4);
    ASSERT_EQ(1u, stored);
    // Three ways for a count to be too large: 0x7FFFFFFF is the largest signed 32-bit value;
    // 0x40000000 times 4 bytes is 0x100000000, which becomes 0 in 32 bits; and the length of the
    // data looks modest, but is more than the bytes left after the count.
    for (const uint32_t count : {0x7FFFFFFFu, 0x40000000u, uint32_t(bytes.size())})
    {
        dynamic_array<uint8_t> damaged(bytes);
        // Each round starts from a fresh copy of the good bytes, so the count is the single
        // difference from data that loads.
        std::memcpy(&damaged[kLayerCount], &count, 4);
        AnimatorController& read = Make<AnimatorController>();
        LogCapture log;
        // Unlike an index out of range, which is found when the constant is checked, a bad count
        // makes the read itself fail.
        EXPECT_FALSE(ReadObjectFromVector(read, damaged)) << count;
        EXPECT_EQ(nullptr, read.GetAsset()) << count;
    }
}

TEST_F(AnimatorControllerTest, WakingLinksTheListedClipsOnceAndBindsThemOnce)
{
    AnimationClip& lift = CurveClip("m_Lift");
    AnimationClip& tilt = CurveClip("m_Tilt");
    AnimationClipVector clips(kMemDynamicArray);
    clips.push_back(PPtr<AnimationClip>(&lift));
    clips.push_back(PPtr<AnimationClip>());            // null: skipped
    clips.push_back(PPtr<AnimationClip>(-99999998));   // nothing there: skipped
    clips.push_back(PPtr<AnimationClip>(&tilt));
    AnimatorController& controller = Dancer(clips);
    // Waking does two things with the list: it links the controller to the clips that resolve, two
    // of the four, and builds the binding set.
    controller.AwakeFromLoad(kDidLoadFromDisk);
    const KorviEngine::Animation::AnimationSetBindings* bindings = controller.GetAnimationSetBindings();
    ASSERT_NE(nullptr, bindings);
    EXPECT_EQ(2u, controller.GetClipDependencies().GetSize()) << "one link per resolving clip";
    // The set over the clip objects: one float value per distinct binding,
    // each clip's entry pointing at the clip.
    EXPECT_EQ(2u, bindings->genericBindingCount);
    // The set has four entries, not two: places for unresolved clips stay, with a null pointer, so
    // an index into the clip list is also an index into the set. Tilt is therefore at 3.
    ASSERT_EQ(4u, bindings->animationSet->m_ClipCount);
    // The entry holds a pointer to the clip's ClipSource base, which need not have the clip's own
    // address, so the clip is converted before comparing.
    EXPECT_EQ(static_cast<const anivora::animation::ClipSource*>(&lift), bindings->animationSet->m_ClipEntries[0].m_Clip);
    EXPECT_EQ(nullptr, bindings->animationSet->m_ClipEntries[1].m_Clip);
    EXPECT_EQ(static_cast<const anivora::animation::ClipSource*>(&tilt), bindings->animationSet->m_ClipEntries[3].m_Clip);

    controller.AwakeFromLoad(kDidLoadFromDisk);
    // The same pointer must come back, because others may hold the set; a rebuild would leave them
    // with the old one.
    EXPECT_EQ(bindings, controller.GetAnimationSetBindings()) << "a second wake keeps the set";
    controller.RegisterAnimationClips();
    // The count stays at 2 and does not become 4, so registering replaces the earlier links or
    // skips those that exist.
    EXPECT_EQ(2u, controller.GetClipDependencies().GetSize()) << "registering again links each clip once";
}

TEST(AnimatorControllerBindingSet, TheSetIsAlignedForItsPointersAfterTheConstantsFourAlignedRecords)
{
    // The set is made in the controller's allocator right after its constant.
    anivora::memory::ChainedAllocator allocator;
    // Taking 4 bytes at alignment 4 puts the next free place on a multiple of 4 that need not suit
    // a pointer, as the constant's records may do. The set must therefore ask for its own
    // alignment and cannot rely on where the chain stands.
    ASSERT_NE(nullptr, allocator.Allocate(4, 4));
    anivora::animation::AnimationSet* set = anivora::animation::CreateAnimationSet(1, 1, 0, allocator);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(set) % alignof(anivora::animation::AnimationSet));
    // The set goes back to the allocator it came from; both calls must be given the same one.
    anivora::animation::DestroyAnimationSet(set, allocator);
}

TEST_F(AnimatorControllerTest, ClipChangesAndCleanupReachEveryUser)
{
    // Declared before the controllers are made, so the counter is already in the tables whenever
    // something below sends a message.
    ControllerMessages messages;
    AnimationClip& clip = CurveClip("m_Lift");
    AnimationClipVector clips(kMemDynamicArray);
    clips.push_back(PPtr<AnimationClip>(&clip));
    AnimatorController& controller = Dancer(clips);
    // Waking links the controller to the clip; without that link the clip's notices would not
    // reach the controller or its users.
    controller.AwakeFromLoad(kDidLoadFromDisk);
    // Two users: other controllers, whose class counts the message.
    AnimatorController& first = Make<AnimatorController>();
    AnimatorController& second = Make<AnimatorController>();
    // Each user joins through its own dependency list, which is how the controller's messages find
    // it.
    controller.GetUserList().AddUser(first.GetClipDependencies());
    controller.GetUserList().AddUser(second.GetClipDependencies());

    // The clip tells the controller and the controller tells its two users, so one notice counts
    // 2. The deletion notice takes the same way and makes it 4.
    clip.NotifyObjectUsers(kDidModifyMotion);
    EXPECT_EQ(2, s_Modified);
    clip.NotifyObjectUsers(kDidDeleteMotion);
    EXPECT_EQ(4, s_Modified);

    // Cleanup must notify first and unlink afterwards; the other way round the users would never
    // hear of it and the count would stay at 4.
    controller.MainThreadCleanup();
    EXPECT_EQ(6, s_Modified) << "both users told before the lists are emptied";
    EXPECT_EQ(0, controller.GetUserList().GetSize());
    EXPECT_EQ(0, controller.GetClipDependencies().GetSize());
    EXPECT_EQ(nullptr, controller.GetAsset());
    // The clip is still alive and notifies again, so an unchanged 6 shows that the controller left
    // the clip's list and not just its own.
    clip.NotifyObjectUsers(kDidModifyMotion);
    EXPECT_EQ(6, s_Modified) << "unlinked from the clip";
}

// Disabled because it checks nothing and writes files; it runs when disabled tests are asked for,
// to renew the seeds after the stored form has changed.
TEST_F(AnimatorControllerTest, DISABLED_WriteFuzzSeeds)
{
    const char* target = "AnimatorControllerFuzzer";
    AnimationClip& clip = CurveClip("m_Lift");
    AnimationClipVector clips(kMemDynamicArray);
    clips.push_back(PPtr<AnimationClip>(&clip));
    AnimatorController& dancer = Dancer(clips);
    StateMachineBehaviourVectorDescription description;
    description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{anivora::crc32("Base Layer.Bob"), 0}, StateRange{0, 2}));
    description.m_StateMachineBehaviourIndices.push_back(0);
    dancer.SetBehaviours(StateMachineBehaviourVector(kMemDynamicArray), description);
    // An empty tree, for the seeds that bring none of their own.
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    WriteFuzzSeedForTests(target, "dancer", 0, none, StoredBytesForTests(dancer));
    WriteFuzzSeedForTests(target, "dancer-safe", 2, none, StoredBytesForTests(dancer));
    // This seed carries the dancer's own type tree beside its bytes, so it starts the fuzzer on a
    // description that matches its data.
    WriteFuzzSeedForTests(target, "dancer-own-tree", 0x80, TreeBlobForTests(dancer), StoredBytesForTests(dancer));
    // The same bytes under trees that call the states and the blend nodes old.
    const struct { const char* name; const char* type; int16_t version; } kOld[] = {
        {"state-v1", "StateConstant", 1}, {"state-v2", "StateConstant", 2}, {"node-v1", "BlendTreeNodeConstant", 1}};
    for (const auto& old : kOld)
    {
        TypeTree tree(kMemTempAlloc);
        // The proxy writes no data: passing the dancer through it records the dancer's fields as a
        // tree, which can then be altered.
        ProxyTransfer proxy(tree, 0, nullptr, 0);
        dancer.VirtualRedirectTransfer(proxy);
        // Each node of the named type gets the lower version, so nested and repeated ones agree.
        // The data is still in the current form; just the tree claims otherwise, which leads a
        // reader into its handling of old versions.
        for (size_t i = 0; i < tree.GetNodeCount(); i++)
        {
            TypeTreeIterator node(&tree, i);
            if (node.Type() == old.type)
                tree.GetMutableNode(node).m_Version = old.version;
        }
        dynamic_array<uint8_t> blob(kMemTempAlloc);
        tree.BlobWrite(blob, false);
        WriteFuzzSeedForTests(target, old.name, 0x80, blob, StoredBytesForTests(dancer));
    }
    // A controller without a constant gives the smallest seed, the empty constant that writing
    // makes.
    AnimatorController& empty = Make<AnimatorController>();
    WriteFuzzSeedForTests(target, "empty", 0, none, StoredBytesForTests(empty));
}

TEST_F(AnimatorControllerTest, TheDemoDancerReadsBackValidAndBindsToTheDancerHierarchy)
{
    const core::string path = Path("resources.assets");
    {
        // The inner scope ends the writer and the assets before the file is opened for reading.
        SerializedFileWriter writer;
        DemoDancerAssets assets(writer, std::string());
        ASSERT_TRUE(writer.WriteToFile(path.c_str()));
    }
    SerializedFile* file = SerializedFile::Create();
    // The file, and further down the two objects, are handed to the fixture's lists right after
    // they are made, so a failing ASSERT does not leave them behind.
    m_Files.push_back(file);
    ResourceImageGroup group;
    ASSERT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
    Avatar& avatar = *static_cast<Avatar*>(Object::Produce(Avatar::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    AnimatorController& controller =
        *static_cast<AnimatorController*>(Object::Produce(AnimatorController::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(&avatar);
    m_Objects.push_back(&controller);
    // The capture covers reading and waking together; its text must be empty, so even a warning
    // from either object fails the test.
    LogCapture log;
    bool changed = false;
    // The objects are read straight from the file into instances made here, so nothing wakes them
    // on the way; the two AwakeFromLoad calls below do it by hand.
    file->ReadObject(kDemoDancerAvatarLocalID, kCreateObjectDefault, true, nullptr, &changed, avatar);
    file->ReadObject(kDemoDancerControllerLocalID, kCreateObjectDefault, true, nullptr, &changed, controller);
    avatar.AwakeFromLoad(kDidLoadFromDisk);
    controller.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ("", log.Text());

    EXPECT_STREQ(kDemoDancerAvatarName, avatar.GetName());
    ASSERT_TRUE(avatar.IsValid());
    EXPECT_FALSE(avatar.IsHuman());
    // The skeleton holds name hashes, so the avatar's string table must turn the first one back
    // into the name of the root.
    EXPECT_EQ(std::string(kDemoDancerRootName), FindString(avatar.GetTOS(), avatar.GetAsset()->m_SkeletonNameIDArray[0]).c_str());
    EXPECT_STREQ(kDemoDancerControllerName, controller.GetName());
    const ControllerConstant* constant = controller.GetAsset();
    ASSERT_NE(nullptr, constant);
    // GetAsset already answers null for a refused constant; the direct call states the rule by
    // itself, with a label for its messages.
    ASSERT_TRUE(anivora::animation::ValidateControllerConstant(*constant, "dancer"));
    EXPECT_EQ(3u, Machine(*constant).m_StateConstantCount);
    const KorviEngine::Animation::AnimationSetBindings* bindings = controller.GetAnimationSetBindings();
    ASSERT_NE(nullptr, bindings);

    // The hierarchy is a single object with a Transform, named like the avatar's root, which is
    // all that a skeleton of one node needs.
    GameObject& dancer = CreateGameObject(kDemoDancerRootName, "Transform", nullptr);
    // Counts what is still allocated, so the end of the test can show that the two destroy
    // functions release what the create functions took.
    anivora::test::CountingAllocator allocator;
    Transform& root = *dancer.QueryComponent<Transform>();
    // The avatar is bound to the live transforms first. The one skeleton node is found on the
    // root, and the binding remembers the root by its instance ID.
    KorviEngine::Animation::AvatarBindingConstant* avatarBinding =
        KorviEngine::Animation::CreateAvatarBindingConstant(root, avatar.GetAsset(), allocator);
    ASSERT_NE(nullptr, avatarBinding);
    EXPECT_EQ(1u, avatarBinding->skeletonBindingCount) << "the avatar's one node";
    EXPECT_EQ(dancer.GetInstanceID(), avatarBinding->rootInstanceID);
    // Here everything read from the file meets: the controller's binding set and constant, the
    // avatar's constant and the live root. A non-null result means they fit together.
    KorviEngine::Animation::AnimatorGenericBindingConstant* generic =
        KorviEngine::Animation::CreateAnimatorGenericBindings(*bindings, root, avatar.GetAsset(), constant, true, allocator);
    EXPECT_NE(nullptr, generic);
    // Released in the reverse order of creation, each with the allocator that made it; then
    // nothing may be live.
    KorviEngine::Animation::DestroyAnimatorGenericBindings(generic, allocator);
    KorviEngine::Animation::DestroyAvatarBindingConstant(avatarBinding, allocator);
    EXPECT_EQ(0, allocator.live);
    DestroyObjectHighLevel(&dancer, true);
}
