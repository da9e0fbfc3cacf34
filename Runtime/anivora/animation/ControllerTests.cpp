// Controllers: records made from constants built with the constructors
// (empty, single-clip, two layers over one state machine), the memory's
// stored and blob forms, validation of damaged controllers, and damping.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "Runtime/Serialize/Blobification/BlobWrite.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/ControllerFixture.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::animation;
using namespace anivora::statemachine;

namespace anivora_controller_tests
{
    // Two layers over one state machine of two states: Idle (a 1D tree of
    // three leaves) and Walk (a leaf); layer 1 synchronised on motion set 1.
    struct ControllerFixture
    {
        // Counts live records, so a test can compare the number before and after some work to find
        // a record that was not given back.
        test::CountingAllocator allocator;
        ValueArrayConstant* layout = nullptr;
        ValueArray* defaults = nullptr;
        BlendTreeConstant* idleTree = nullptr;
        BlendTreeConstant* walkTree = nullptr;
        ConditionConstant* condition = nullptr;
        TransitionConstant* transition = nullptr;
        StateConstant* states[2] = {};
        StateMachineConstant* machine = nullptr;
        LayerConstant* layers[2] = {};
        ControllerConstant* controller = nullptr;

        // Builds from the leaves up, since a constructor takes pointers to records that must
        // already exist. The records are linked, not copied: a test that changes layers[1] or
        // transition afterwards changes what the controller sees.
        ControllerFixture()
        {
            // Values are stored per type, and triggers share the bool array with plain bools. The
            // order here therefore fixes the slots the tests use: Speed is float 0, Jump is bool
            // 0, Grounded is bool 1 and Weapon is int 0.
            const uint32_t types[] = {kValueTypeFloat, kValueTypeTrigger, kValueTypeBool, kValueTypeInt};
            layout = CreateValueArrayConstant(types, 4, allocator);
            const char* names[] = {"Speed", "Jump", "Grounded", "Weapon"};
            for (uint32_t i = 0; i < 4; i++)
                layout->m_ValueArray[i].m_ID = crc32(names[i]);
            defaults = CreateValueArray(layout, allocator);
            defaults->m_FloatValues[0] = 0.5F;
            defaults->m_BoolValues[1] = true;
            defaults->m_IntValues[0] = 3;
            // Indices into nodes, where 0 is the blending root. Counted from zero, leaf n is node
            // n + 1 and plays clip n, so node 3 has clip 2.
            const uint32_t children[] = {1, 2, 3};
            const float thresholds[] = {0, 1, 2};
            BlendTreeNodeConstant* nodes[] = {CreateBlendTreeNodeConstant(crc32("Speed"), 3, children, thresholds, allocator),
                                              CreateBlendTreeNodeConstant(0, 1.0F, false, 0.0F, allocator),
                                              CreateBlendTreeNodeConstant(1, 1.0F, false, 0.0F, allocator),
                                              CreateBlendTreeNodeConstant(2, 1.0F, false, 0.0F, allocator)};
            idleTree = CreateBlendTreeConstant(nodes, 4, allocator);
            walkTree = CreateBlendTreeConstant(1u, allocator);
            condition = CreateConditionConstant(kConditionIsSet, crc32("Jump"), 0.0F, allocator);
            // Leads to state 1, Walk, and has one condition, on the Jump trigger. The two ones
            // after the condition are its count and the destination.
            transition = CreateTransitionConstant(&condition, 1, 1, 0.2F, 0.0F, 0.9F, false, false, kInterruptNone, true, false, 0, 0, 0, allocator);
            // One tree per motion set. walkTree stands in both states, and Walk has no tree in set
            // 1, so validation has to accept a null entry.
            BlendTreeConstant* idleSets[] = {idleTree, walkTree};
            BlendTreeConstant* walkSets[] = {walkTree, nullptr};
            states[0] = CreateStateConstant(&transition, 1, 1.0F, true, true, idleSets, 2, crc32("Idle"), crc32("Base.Idle"), 0, 0, true, false, allocator);
            states[1] = CreateStateConstant(nullptr, 0, 1.0F, true, true, walkSets, 2, crc32("Walk"), crc32("Base.Walk"), 0, 0, true, false, allocator);
            machine = CreateStateMachineConstant(states, 2, 0, nullptr, 0, nullptr, 0, 2, allocator);
            layers[0] = CreateLayerConstant(0, 0, allocator);
            layers[1] = CreateLayerConstant(0, 1, allocator);
            layers[0]->m_DefaultWeight = 0.25F;
            layers[1]->m_DefaultWeight = 0.75F;
            layers[1]->m_LayerBlendingMode = kLayerBlendingModeAdditive;
            controller = CreateControllerConstant(2, layers, 1, &machine, layout, defaults, 0, allocator);
        }
        // DestroyControllerConstant does not free what the controller links to, so the records go
        // by calls of their own. walkTree is used by both states but is one record and is
        // destroyed once.
        ~ControllerFixture()
        {
            DestroyControllerConstant(controller, allocator);
            DestroyLayerConstant(layers[0], allocator);
            DestroyLayerConstant(layers[1], allocator);
            DestroyStateMachineConstant(machine, allocator);
            DestroyStateConstant(states[0], allocator);
            DestroyStateConstant(states[1], allocator);
            DestroyTransitionConstant(transition, allocator);
            DestroyConditionConstant(condition, allocator);
            DestroyBlendTreeConstant(idleTree, allocator);
            DestroyBlendTreeConstant(walkTree, allocator);
            DestroyValueArray(defaults, allocator);
            DestroyValueArrayConstant(layout, allocator);
        }
    };

TEST(AnivoraController, InstanceRecordsFollowTheConstant)
{
    ControllerFixture f;
    ASSERT_NE(nullptr, f.controller);
    EXPECT_TRUE(ValidateControllerConstant(*f.controller, "controller"));
    ControllerMemory* memory = CreateControllerMemory(f.controller, f.allocator);
    ASSERT_NE(nullptr, memory);
    ASSERT_EQ(2u, memory->m_LayerCount);
    EXPECT_EQ(0.25F, memory->m_LayerWeights[0]);
    EXPECT_EQ(0.75F, memory->m_LayerWeights[1]);
    EXPECT_EQ(0.5F, memory->m_Values->m_FloatValues[0]);
    EXPECT_EQ(3, memory->m_Values->m_IntValues[0]);
    EXPECT_TRUE(memory->m_Values->m_BoolValues[1]);
    EXPECT_EQ(0, memory->m_FirstEval);
    EXPECT_FALSE(memory->m_InPlayback);
    ASSERT_EQ(1u, memory->m_StateMachineCount);
    EXPECT_EQ(2u, memory->m_StateMachineMemory[0]->m_MotionSetCount);
    EXPECT_TRUE(ValidateControllerMemory(*memory, *f.controller));

    ControllerInput* input = CreateControllerInput(f.controller, f.allocator);
    EXPECT_EQ(1.0F, input->m_Speed);
    EXPECT_EQ(0u, input->m_Reserved0 | input->m_Reserved1);
    ASSERT_EQ(2u, input->m_LayerCount);
    EXPECT_EQ(0u, input->m_GotoStateInfos[1].m_StateID);

    ControllerWorkspace* workspace = CreateControllerWorkspace(f.controller, f.allocator);
    ASSERT_EQ(1u, workspace->m_StateMachineCount);
    // Idle's tree has 4 nodes and the Walk tree 1, and one workspace serves whichever state and
    // set is evaluated, so it is sized for 4.
    EXPECT_EQ(4u, workspace->m_StateMachineWorkspace[0]->m_MaxBlendTreeNodeCount) << "the largest tree of all states and sets";
    EXPECT_EQ(f.layout, workspace->m_StateMachineWorkspace[0]->m_ValuesConstant);
    // The same array is seen from both sides: consumed triggers are marked through the state
    // machine's workspace, and ApplyTriggerResets reads the marks through the controller's. Two
    // separate arrays would lose the resets.
    EXPECT_EQ(workspace->m_TriggerResetArray, workspace->m_StateMachineWorkspace[0]->m_TriggerResetArray);
    EXPECT_EQ(2u, workspace->m_TriggerResetCount) << "one flag per bool or trigger";
    EXPECT_EQ(2u, workspace->m_MotionSetCount);
    EXPECT_EQ(128u, workspace->m_StateMachineOutput[0]->m_NextStateMessage);

    DestroyControllerWorkspace(workspace, f.allocator);
    DestroyControllerInput(input, f.allocator);
    DestroyControllerMemory(memory, f.allocator);
    // The destroy functions accept null, so a caller can clean up without testing the pointer
    // first.
    DestroyControllerWorkspace(nullptr, f.allocator);
    DestroyControllerMemory(nullptr, f.allocator);
}

// Zero layers and machines make a valid controller. Its arrays without elements are null, yet the
// records themselves and the value array inside the memory exist, so code may follow m_Values but
// must check the count before reading m_LayerWeights.
TEST(AnivoraController, AControllerWithoutLayersStillGetsItsRecords)
{
    test::CountingAllocator allocator;
    ValueArrayConstant* layout = CreateValueArrayConstant(nullptr, 0, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    ControllerConstant* controller = CreateControllerConstant(0, nullptr, 0, nullptr, layout, defaults, 0, allocator);
    ASSERT_NE(nullptr, controller);
    EXPECT_TRUE(ValidateControllerConstant(*controller, "empty"));
    ControllerMemory* memory = CreateControllerMemory(controller, allocator);
    ControllerInput* input = CreateControllerInput(controller, allocator);
    ControllerWorkspace* workspace = CreateControllerWorkspace(controller, allocator);
    ASSERT_TRUE(memory != nullptr && input != nullptr && workspace != nullptr);
    EXPECT_EQ(0u, memory->m_LayerCount + memory->m_StateMachineCount);
    EXPECT_TRUE(memory->m_LayerWeights.IsNull());
    EXPECT_NE(nullptr, memory->m_Values.Get());
    EXPECT_EQ(nullptr, input->m_GotoStateInfos);
    EXPECT_EQ(0u, workspace->m_StateMachineCount + workspace->m_MotionSetCount + workspace->m_TriggerResetCount);
    // Its memory survives a stored round trip too.
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*memory);
    ControllerMemory* back = allocator.Construct<ControllerMemory>();
    EXPECT_TRUE(test::ReadStreamed<false>(bytes, *back, allocator));
    EXPECT_TRUE(ValidateControllerMemory(*back, *controller));
    DestroyControllerMemory(back, allocator);
    DestroyControllerWorkspace(workspace, allocator);
    DestroyControllerInput(input, allocator);
    DestroyControllerMemory(memory, allocator);
    DestroyControllerConstant(controller, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}

// The short way to play one clip: one layer, one machine, one state and a tree of one leaf. The
// source controller gives the parameters and not its layers; with null in its place the layout is
// empty.
TEST(AnivoraController, SingleClipControllerPlaysClipZeroInOneLoopingState)
{
    ControllerFixture f;
    const int live = f.allocator.live;
    const uint32_t id = crc32("Run Cycle");
    ControllerConstant* single = CreateSingleClipControllerConstant(id, f.controller, f.allocator);
    ASSERT_NE(nullptr, single);
    EXPECT_TRUE(ValidateControllerConstant(*single, "single clip"));
    ASSERT_EQ(1u, single->m_LayerCount);
    const LayerConstant& layer = *single->m_LayerArray[0];
    EXPECT_EQ(0u, layer.m_StateMachineIndex);
    EXPECT_EQ(0u, layer.m_StateMachineMotionSetIndex);
    EXPECT_TRUE(static_cast<const human::HumanPoseMask&>(layer.m_BodyMask) == human::FullBodyMask());
    EXPECT_TRUE(layer.m_SkeletonMask.IsNull());
    ASSERT_EQ(1u, single->m_StateMachineCount);
    const StateMachineConstant& machine = *single->m_StateMachineArray[0];
    EXPECT_EQ(0u, machine.m_DefaultState);
    EXPECT_EQ(1u, machine.m_MotionSetCount);
    ASSERT_EQ(1u, machine.m_StateConstantCount);
    const StateConstant& state = *machine.m_StateConstantArray[0];
    EXPECT_EQ(id, state.m_NameID);
    EXPECT_EQ(id, state.m_PathID);
    EXPECT_EQ(id, state.m_FullPathID);
    EXPECT_EQ(1.0F, state.m_Speed);
    EXPECT_TRUE(state.m_IKOnFeet && state.m_WriteDefaultValues && state.m_Loop);
    EXPECT_EQ(0u, state.m_TransitionConstantCount);
    const BlendTreeConstant* tree = GetBlendTreeConstant(state, 0);
    ASSERT_NE(nullptr, tree);
    ASSERT_EQ(1u, tree->m_NodeCount);
    EXPECT_EQ(0u, tree->m_NodeArray[0]->m_ClipID);
    EXPECT_EQ(1.0F, tree->m_NodeArray[0]->m_Duration);
    // Copies of the parameters, not the source's records.
    EXPECT_NE(f.layout, single->m_Values.Get());
    EXPECT_EQ(f.layout->m_ValueArray[3].m_ID, single->m_Values->m_ValueArray[3].m_ID);
    EXPECT_EQ(3, single->m_DefaultValues->m_IntValues[0]);
    // This controller owns its layout, defaults, layer, machine and state, so the call that also
    // destroys the records is needed. After DestroyControllerConstant alone they would stay
    // counted in live.
    DestroyControllerConstantAndRecords(single, f.allocator);
    EXPECT_EQ(live, f.allocator.live);

    ControllerConstant* bare = CreateSingleClipControllerConstant(id, nullptr, f.allocator);
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ(0u, bare->m_Values->m_Count);
    DestroyControllerConstantAndRecords(bare, f.allocator);
    EXPECT_EQ(live, f.allocator.live);
}

// Each case breaks one thing in a fresh fixture and looks for its own message, so a refusal for
// some other reason does not pass as success.
TEST(AnivoraController, ValidationRefusesLayersAndParametersThatDoNotResolve)
{
    struct Case
    {
        const char* name;
        void (*damage)(ControllerFixture&);
        const char* message;
    };
    // The limits come from the fixture: with one machine, index 1 is too large; with two motion
    // sets, index 2 is; and state 7 does not exist among two. An integer count of 0 disagrees with
    // the one int of the layout, and the last case makes the root's children 1, 1, 3.
    const Case cases[] = {
        {"state machine index", [](ControllerFixture& f) { f.layers[1]->m_StateMachineIndex = 1; }, "names a state machine"},
        {"motion set index", [](ControllerFixture& f) { f.layers[1]->m_StateMachineMotionSetIndex = 2; }, "names a motion set"},
        {"defaults short", [](ControllerFixture& f) { f.defaults->m_IntCount = 0; }, "default values do not fit"},
        {"damaged machine", [](ControllerFixture& f) { f.transition->m_DestinationState = 7; }, "a transition leads nowhere"},
        {"damaged tree", [](ControllerFixture& f) { f.idleTree->m_NodeArray[0]->m_ChildIndices[1] = 1; }, "names child 1"},
    };
    for (const Case& c : cases)
    {
        ControllerFixture f;
        // Kept so that it can be put back before the fixture's destructor runs; the value array
        // should be destroyed with the counts it was created with.
        const uint32_t intCount = f.defaults->m_IntCount;
        c.damage(f);
        LogCapture log;
        EXPECT_FALSE(ValidateControllerConstant(*f.controller, "controller")) << c.name;
        EXPECT_EQ(1u, log.Count(c.message)) << c.name << ": " << log.Text();
        f.defaults->m_IntCount = intCount;
    }
}

namespace
{
    // Compares floats exactly, since a round trip must not round them. It reads float 0, int 0 and
    // bool 1, so both memories must come from a layout with those slots, as the fixture's does.
    void ExpectSameMemory(const ControllerMemory& a, const ControllerMemory& b)
    {
        // The counts are asserted first because the loops index both memories by the counts of a.
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(a.m_StateMachineCount, b.m_StateMachineCount);
        ASSERT_EQ(a.m_LayerCount, b.m_LayerCount);
        for (uint32_t i = 0; i < a.m_LayerCount; i++)
        {
            EXPECT_EQ(a.m_LayerWeights[i], b.m_LayerWeights[i]);
        }
        EXPECT_EQ(a.m_FirstEval, b.m_FirstEval);
        EXPECT_EQ(a.m_InPlayback, b.m_InPlayback);
        EXPECT_EQ(a.m_Values->m_FloatValues[0], b.m_Values->m_FloatValues[0]);
        EXPECT_EQ(a.m_Values->m_IntValues[0], b.m_Values->m_IntValues[0]);
        EXPECT_EQ(a.m_Values->m_BoolValues[1], b.m_Values->m_BoolValues[1]);
        for (uint32_t i = 0; i < a.m_StateMachineCount; i++)
        {
            const StateMachineMemory& x = *a.m_StateMachineMemory[i];
            const StateMachineMemory& y = *b.m_StateMachineMemory[i];
            ASSERT_EQ(x.m_MotionSetCount, y.m_MotionSetCount);
            for (uint32_t k = 0; k < x.m_MotionSetCount; k++)
            {
                EXPECT_EQ(x.m_MotionSetAutoWeightArray[k], y.m_MotionSetAutoWeightArray[k]);
            }
            EXPECT_EQ(x.m_CurrentStateIndex, y.m_CurrentStateIndex);
            EXPECT_EQ(x.m_NextStateIndex, y.m_NextStateIndex);
            EXPECT_EQ(x.m_TransitionIndex, y.m_TransitionIndex);
            EXPECT_EQ(x.m_TransitionSourceStateIndex, y.m_TransitionSourceStateIndex);
            EXPECT_EQ(x.m_TransitionType, y.m_TransitionType);
            EXPECT_EQ(x.m_NextStatePreviousTime, y.m_NextStatePreviousTime);
            EXPECT_EQ(x.m_TransitionTime, y.m_TransitionTime);
            EXPECT_EQ(x.m_InTransition, y.m_InTransition);
            EXPECT_EQ(x.m_ResetPlayableGraph, y.m_ResetPlayableGraph);
        }
    }
}

// Moves the fields away from their starting values, then writes and reads the memory in three ways
// and as a blob. A field left out of the transfer would come back with its default and differ.
TEST(AnivoraController, MemoryRoundTripsThroughEveryForm)
{
    ControllerFixture f;
    ControllerMemory* memory = CreateControllerMemory(f.controller, f.allocator);
    memory->m_LayerWeights[1] = 0.125F;
    memory->m_FirstEval = 2;
    memory->m_InPlayback = true;
    memory->m_Values->m_FloatValues[0] = 1.75F;
    StateMachineMemory& sm = *memory->m_StateMachineMemory[0];
    sm.m_MotionSetAutoWeightArray[1] = 0.5F;
    sm.m_CurrentStateIndex = 1;
    sm.m_NextStateIndex = 0;
    sm.m_TransitionIndex = 0;
    sm.m_TransitionSourceStateIndex = 1;
    sm.m_TransitionType = kTransitionTypeNormal | kTransitionTypeExit;
    sm.m_NextStatePreviousTime = 0.3F;
    sm.m_TransitionTime = 0.6F;
    sm.m_InTransition = true;
    sm.m_ResetPlayableGraph = true;
    // Reader 0 streams plain bytes, 1 streams swapped ones, and 2 goes through the type-checked
    // path. Each fills a new record, so no result can hide behind an earlier one.
    for (int reader = 0; reader < 3; reader++)
    {
        ControllerMemory* back = f.allocator.Construct<ControllerMemory>();
        bool read;
        if (reader == 2)
            read = test::ReadTypeChecked(*memory, *back, f.allocator);
        else
        {
            dynamic_array<uint8_t> bytes = reader == 0 ? WriteToBytes<false>(*memory) : WriteToBytes<true>(*memory);
            read = reader == 0 ? test::ReadStreamed<false>(bytes, *back, f.allocator) : test::ReadStreamed<true>(bytes, *back, f.allocator);
        }
        ASSERT_TRUE(read) << reader;
        ExpectSameMemory(*memory, *back);
        EXPECT_TRUE(ValidateControllerMemory(*back, *f.controller)) << reader;
        DestroyControllerMemory(back, f.allocator);
    }
    const std::string tree = test::DescribeTree(*memory);
    EXPECT_NE(std::string::npos, tree.find("m_StateMachineMemory vector"));
    EXPECT_NE(std::string::npos, tree.find("data StateMachineMemory"));
    EXPECT_NE(std::string::npos, tree.find("m_MotionSetCount unsigned int"));
    EXPECT_EQ(std::string::npos, tree.find("m_LayerCount")) << "counted arrays keep only their own size";

    // The blob holds the counts as fields of their own, before their arrays.
    BlobWrite::container_type written(kMemTempAlloc);
    BlobWrite writer(written, 0, -2);
    writer.Transfer(*memory, "Base");
    dynamic_array<uint8_t, 16> block(kMemTempAlloc);
    block.resize_initialized(written.size(), 0);
    // Links in a blob are relative, so the copy works at another address. The writer's bytes are
    // then overwritten, and a link that still led back there would find 0xEE instead of data.
    memcpy(block.data(), written.data(), written.size());
    memset(written.data(), 0xEE, written.size());
    const ControllerMemory& blob = *reinterpret_cast<const ControllerMemory*>(block.data());
    // Copied out as plain words so the layout can be checked by position. The counts at words 0
    // and 2 have one word between them for the link to the state machine array, and m_FirstEval
    // stands at word 5.
    uint32_t words[7];
    memcpy(words, block.data(), sizeof(words));
    EXPECT_EQ(1u, words[0]) << "state machine count";
    EXPECT_EQ(2u, words[2]) << "layer count";
    EXPECT_EQ(2, int32_t(words[5])) << "first evaluation";
    ExpectSameMemory(*memory, blob);
    EXPECT_GE(size_t(blob.m_StateMachineMemory[0].Get()) - size_t(block.data()), sizeof(ControllerMemory));
    EXPECT_EQ(0.5F, blob.m_StateMachineMemory[0]->m_MotionSetAutoWeightArray[1]);
    DestroyControllerMemory(memory, f.allocator);
}

TEST(AnivoraController, ControllerBlobIsUsableInPlace)
{
    // The whole controller as one block, copied elsewhere and the writer's
    // bytes scribbled over: every link (arrays of offset pointers included)
    // must resolve inside the copy.
    ControllerFixture f;
    BlobWrite::container_type written(kMemTempAlloc);
    BlobWrite writer(written, 0, -2);
    writer.Transfer(*f.controller, "Base");
    dynamic_array<uint8_t, 16> block(kMemTempAlloc);
    // The 16 extra bytes in front put the blob at another offset than the one it was written at,
    // yet keep its 16-byte alignment.
    block.resize_initialized(written.size() + 16, 0xCD);
    memcpy(block.data() + 16, written.data(), written.size());
    memset(written.data(), 0xEE, written.size());
    const uint8_t* begin = block.data() + 16;
    const uint8_t* end = begin + (block.size() - 16);
    // Half-open: the byte at end is already outside. It is used on links whose target could
    // otherwise look right while lying in the fixture's own records.
    const auto inside = [&](const void* p) { return p >= static_cast<const void*>(begin) && p < static_cast<const void*>(end); };
    const ControllerConstant& blob = *reinterpret_cast<const ControllerConstant*>(begin);
    EXPECT_TRUE(ValidateControllerConstant(blob, "blob"));
    ASSERT_EQ(2u, blob.m_LayerCount);
    EXPECT_TRUE(inside(blob.m_LayerArray[1].Get()));
    EXPECT_EQ(1u, blob.m_LayerArray[1]->m_StateMachineMotionSetIndex);
    const StateMachineConstant& machine = *blob.m_StateMachineArray[0];
    EXPECT_TRUE(inside(&machine));
    const StateConstant& idle = *machine.m_StateConstantArray[0];
    EXPECT_EQ(crc32("Base.Idle"), idle.m_PathID);
    const TransitionConstant& transition = *idle.m_TransitionConstantArray[0];
    EXPECT_TRUE(inside(transition.m_ConditionConstantArray[0].Get()));
    EXPECT_EQ(crc32("Jump"), transition.m_ConditionConstantArray[0]->m_EventID);
    const BlendTreeConstant* tree = GetBlendTreeConstant(idle, 0);
    ASSERT_NE(nullptr, tree);
    EXPECT_TRUE(inside(tree->m_NodeArray[3].Get()));
    EXPECT_EQ(2u, tree->m_NodeArray[3]->m_ClipID);
    EXPECT_EQ(crc32("Weapon"), blob.m_Values->m_ValueArray[3].m_ID);
    EXPECT_EQ(3, blob.m_DefaultValues->m_IntValues[0]);

    // The blob's tree evaluates as the original does.
    test::FakeClipSet clips(f.allocator, {1.0F, 2.0F, 4.0F});
    BlendTreeOutput* output = CreateBlendTreeOutput(4, f.allocator);
    BlendTreeWorkspace* workspace = CreateBlendTreeWorkspace(4, f.allocator);
    ValueArray* values = CreateValueArray(blob.m_Values.Get(), f.allocator);
    // Speed 1.5 lies halfway between the thresholds 1 and 2, so clips 1 and 2 get 0.5 each and
    // clip 0 nothing, which is why the first leaf listed is clip 1. The durations 2 and 4 give 0.5
    // * 2 + 0.5 * 4 = 3.
    values->m_FloatValues[0] = 1.5F;
    BlendTreeInput input;
    input.m_ValuesConstant = blob.m_Values.Get();
    input.m_Values = values;
    EvaluateBlendTree(*tree, input, *output, *workspace, *clips.set);
    EXPECT_EQ(1u, output->m_Leaves[0].m_ClipIndex);
    EXPECT_EQ(2u, output->m_Leaves[1].m_ClipIndex);
    EXPECT_NEAR(0.5F * 2.0F + 0.5F * 4.0F, output->m_Duration, 1e-6F);
    DestroyValueArray(values, f.allocator);
    DestroyBlendTreeWorkspace(workspace, f.allocator);
    DestroyBlendTreeOutput(output, f.allocator);
}

TEST(AnivoraController, StoredControllerNamesItsLayerFields)
{
    ControllerFixture f;
    const std::string tree = test::DescribeTree(*f.controller);
    EXPECT_NE(std::string::npos, tree.find("m_BodyMask HumanPoseMask"));
    EXPECT_NE(std::string::npos, tree.find("word2 unsigned int"));
    // The enum is stored as an int under a name that contains the cast. That text is part of the
    // stored form, so tidying it would change what readers look for.
    EXPECT_NE(std::string::npos, tree.find("(int&)m_LayerBlendingMode int"));
    // Bit 40 lies beyond the first 32-bit word of the mask, at bit 8 of the second, so the check
    // after the read fails if later words are dropped.
    f.layers[1]->m_BodyMask.set(40);
    const int live = f.allocator.live;
    ControllerConstant* back = f.allocator.Construct<ControllerConstant>();
    dynamic_array<uint8_t> bytes = WriteToBytes<true>(*f.controller);
    ASSERT_TRUE(test::ReadStreamed<true>(bytes, *back, f.allocator));
    ASSERT_TRUE(ValidateControllerConstant(*back, "read"));
    EXPECT_TRUE(back->m_LayerArray[1]->m_BodyMask.test(40));
    EXPECT_EQ(kLayerBlendingModeAdditive, back->m_LayerArray[1]->m_LayerBlendingMode);
    EXPECT_EQ(1u, back->m_LayerArray[1]->m_StateMachineMotionSetIndex);
    EXPECT_EQ(0.75F, back->m_LayerArray[1]->m_DefaultWeight);
    EXPECT_EQ(crc32("Weapon"), back->m_Values->m_ValueArray[3].m_ID);
    EXPECT_EQ(3, back->m_DefaultValues->m_IntValues[0]);
    const StateConstant& idle = *back->m_StateMachineArray[0]->m_StateConstantArray[0];
    EXPECT_EQ(4u, GetBlendTreeConstant(idle, 0)->m_NodeCount);
    EXPECT_EQ(1u, GetBlendTreeConstant(idle, 1)->m_NodeCount);
    // Reading made records for what the controller links to, and they belong to it, unlike in the
    // fixture, where the linked records are destroyed one by one.
    DestroyControllerConstantAndRecords(back, f.allocator);
    EXPECT_EQ(live, f.allocator.live) << "every record read is given back";
}

TEST(AnivoraController, SynchronisedLayersCountInTimingOnlyWithTheirFlag)
{
    struct Case
    {
        bool affectsTiming;
        float layerWeight;
        float timing;
    };
    // The expected timing is the layer's weight if the flag is set and 0 if not. Even a weight of
    // 1 counts for nothing without the flag.
    const Case cases[] = {{true, 0.6F, 0.6F}, {true, 0.0F, 0.0F}, {false, 0.6F, 0.0F}, {false, 1.0F, 0.0F}};
    for (const Case& c : cases)
    {
        ControllerFixture f;
        f.layers[1]->m_SyncedLayerAffectsTiming = c.affectsTiming;
        ControllerMemory* memory = CreateControllerMemory(f.controller, f.allocator);
        memory->m_LayerWeights[1] = c.layerWeight;
        // -1 is no possible weight, so an entry the function failed to write stays visible.
        float weights[2] = {-1.0F, -1.0F};
        // Returns the layer that owns the machine, here 0, and gives its set full weight although
        // the layer's own weight is 0.25.
        EXPECT_EQ(0, FillMotionSetTimingWeights(*f.controller, *memory, 0, weights, 2)) << "the owning layer";
        EXPECT_EQ(1.0F, weights[0]);
        EXPECT_EQ(c.timing, weights[1]) << c.affectsTiming << " " << c.layerWeight;
        // No layer plays state machine 5. The result is -1 and the entry that held 1 is cleared,
        // so a caller that ignores the result does not go on with old weights.
        EXPECT_EQ(-1, FillMotionSetTimingWeights(*f.controller, *memory, 5, weights, 2)) << "no layer plays it";
        EXPECT_EQ(0.0F, weights[0]);
        DestroyControllerMemory(memory, f.allocator);
    }
}

TEST(AnivoraController, LayerZeroMixesAtOneAndTriggersResetAfterTheFrame)
{
    ControllerFixture f;
    ControllerMemory* memory = CreateControllerMemory(f.controller, f.allocator);
    ControllerWorkspace* workspace = CreateControllerWorkspace(f.controller, f.allocator);
    // Layer 1's mix weight is its layer weight times the automatic weight of its motion set, 0.75
    // * 0.5 = 0.375, while layer 0 stays at 1.
    memory->m_StateMachineMemory[0]->m_MotionSetAutoWeightArray[1] = 0.5F;
    EXPECT_EQ(1.0F, GetLayerMixWeight(*f.controller, *memory, 0)) << "whatever its default weight (0.25)";
    EXPECT_EQ(0.75F * 0.5F, GetLayerMixWeight(*f.controller, *memory, 1));
    EXPECT_EQ(0.0F, GetLayerMixWeight(*f.controller, *memory, 2));

    // The trigger (bool slot 0) was consumed; the plain bool (slot 1) stays.
    memory->m_Values->m_BoolValues[0] = true;
    memory->m_Values->m_BoolValues[1] = true;
    // Order matters: the flags are cleared first, the transition then marks the triggers it used,
    // and the values change at the apply. Flags left from before would reset a trigger that
    // nothing has consumed yet.
    ClearTriggerResets(*workspace);
    // The condition of this transition names Jump, so the flag of bool slot 0 is marked. Grounded
    // shares the bool array but appears in no condition here, so its flag stays clear.
    ResetTriggerConditions(f.transition->m_ConditionConstantArray.Get(), f.transition->m_ConditionConstantCount, f.layout,
                           workspace->m_StateMachineWorkspace[0]);
    ApplyTriggerResets(*workspace, *memory->m_Values);
    EXPECT_FALSE(memory->m_Values->m_BoolValues[0]);
    EXPECT_TRUE(memory->m_Values->m_BoolValues[1]);
    ClearTriggerResets(*workspace);
    // The trigger is set again for a new frame in which no transition used it, so it has to stay
    // set.
    memory->m_Values->m_BoolValues[0] = true;
    ApplyTriggerResets(*workspace, *memory->m_Values);
    EXPECT_TRUE(memory->m_Values->m_BoolValues[0]) << "flags of an earlier frame are cleared";
    DestroyControllerWorkspace(workspace, f.allocator);
    DestroyControllerMemory(memory, f.allocator);
}

TEST(AnivoraController, OldFieldNamesAreRegisteredForTypeCheckedReads)
{
    // These calls register the conversions, so the lookups below depend on them. Making them here
    // keeps the test independent of whether something else has initialised the classes.
    ControllerConstant::InitializeClass();
    StateConstant::InitializeClass();
    AvatarConstant::InitializeClass();
    struct Case
    {
        const char* type;
        const char* oldName;
        const char* newName;
    };
    const Case cases[] = {{"ControllerConstant", "m_HumanLayerCount", "m_LayerCount"},
                          {"ControllerConstant", "m_HumanLayerArray", "m_LayerArray"},
                          {"StateConstant", "m_ID", "m_PathID"},
                          {"AvatarConstant", "m_Skeleton", "m_AvatarSkeleton"},
                          {"AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose"}};
    for (const Case& c : cases)
    {
        EXPECT_TRUE(IsNameConversionAllowed(GetAllowNameConversions(GetGlobalAllowNameConversions(), c.type, c.newName), c.oldName)) << c.oldName;
    }
}

TEST(AnivoraController, DampingMovesTowardsTheTarget)
{
    struct Case
    {
        float dampTime, deltaTime, start, target, expected;
    };
    // The step is (target - start) * |dt| / (dampTime + |dt|): with 0.3 and 0.1 that is 4 * 0.1 /
    // 0.4 = 1, so 1 becomes 2. A damp time of zero or less jumps to the target, even when no time
    // has passed, as the last row shows.
    const Case cases[] = {
        {0.0F, 0.1F, 1.0F, 5.0F, 5.0F},                          // no damping: a jump
        {0.3F, 0.1F, 1.0F, 5.0F, 1.0F + 4.0F * 0.1F / 0.4F},
        {0.3F, -0.1F, 1.0F, 5.0F, 1.0F + 4.0F * 0.1F / 0.4F},    // a negative step damps the same
        {0.3F, 0.0F, 1.0F, 5.0F, 1.0F},                          // no time: no change
        {-1.0F, 0.0F, 1.0F, 5.0F, 5.0F},
    };
    for (const Case& c : cases)
    {
        dynamics::ScalDamp scalar;
        scalar.m_DampTime = c.dampTime;
        scalar.m_Value = c.start;
        scalar.Evaluate(c.target, c.deltaTime);
        EXPECT_NEAR(c.expected, scalar.m_Value, 1e-6F) << c.dampTime << " " << c.deltaTime;
        dynamics::VectorDamp vector;
        vector.m_DampTime = c.dampTime;
        // The lanes cover the scalar case, its mirror image, a zero that must stay exactly zero,
        // and a value already at its target.
        vector.m_Value = math::float4(c.start, -c.start, 0.0F, c.target);
        vector.Evaluate(math::float4(c.target, -c.target, 0.0F, c.target), c.deltaTime);
        EXPECT_NEAR(c.expected, vector.m_Value[0], 1e-5F);
        EXPECT_NEAR(-c.expected, vector.m_Value[1], 1e-5F);
        EXPECT_EQ(0.0F, vector.m_Value[2]);
        EXPECT_NEAR(c.target, vector.m_Value[3], 1e-5F);
    }
}
}

#include "Runtime/anivora/human/HumanoidFixture.h"
#include "Testing/FuzzSeedWriter.h"

namespace anivora_controller_tests
{
    // Writes one record as three seeds: streamed, typed and swapped. The selector byte is passed
    // apart from the data, so the data stays exactly what WriteToBytes produced.
    template<class T>
    void WriteControllerSeeds(const char* name, uint8_t record, T& value)
    {
        dynamic_array<uint8_t> plain = WriteToBytes<false>(value);
        dynamic_array<uint8_t> swapped = WriteToBytes<true>(value);
        // Record numbers run from 0 to 7 and take the low three bits; 8 marks the typed form and
        // 16 the swapped one. For record 5 the selectors are 5, 13 and 21.
        const uint8_t typed = uint8_t(record | 8), swap = uint8_t(record | 16);
        EXPECT_TRUE(WriteFuzzSeed("ControllerConstantFuzzer", (std::string(name) + "-streamed").c_str(), plain.data(), plain.size(), &record, 1));
        EXPECT_TRUE(WriteFuzzSeed("ControllerConstantFuzzer", (std::string(name) + "-typed").c_str(), plain.data(), plain.size(), &typed, 1));
        EXPECT_TRUE(WriteFuzzSeed("ControllerConstantFuzzer", (std::string(name) + "-swapped").c_str(), swapped.data(), swapped.size(), &swap, 1));
    }

// Run with --gtest_also_run_disabled_tests and KORVI_FUZZ_SEED_DIR=fuzz.
TEST(AnivoraController, DISABLED_WriteFuzzSeeds)
{
    ControllerFixture f;
    ControllerMemory* memory = CreateControllerMemory(f.controller, f.allocator);
    WriteControllerSeeds("blend-tree", 0, *f.idleTree);
    WriteControllerSeeds("leaf", 1, *f.walkTree->m_NodeArray[0]);
    WriteControllerSeeds("state", 2, *f.states[0]);
    WriteControllerSeeds("state-machine", 3, *f.machine);
    WriteControllerSeeds("controller", 4, *f.controller);
    WriteControllerSeeds("memory", 5, *memory);
    ControllerConstant* single = CreateSingleClipControllerConstant(1, nullptr, f.allocator);
    ControllerMemory* singleMemory = CreateControllerMemory(single, f.allocator);
    WriteControllerSeeds("single-clip-memory", 5, *singleMemory);
    DestroyControllerMemory(singleMemory, f.allocator);
    DestroyControllerConstantAndRecords(single, f.allocator);
    test::Humanoid humanoid = test::MakeHumanoid(f.allocator);
    AvatarConstant* avatar = CreateAvatarConstant(humanoid.skeleton, humanoid.localPose, humanoid.localPose, humanoid.human, nullptr, 3,
                                                  math::trsIdentity(), f.allocator);
    // The same avatar goes out twice; number 7 differs from 6 by the selector alone.
    WriteControllerSeeds("avatar", 6, *avatar);
    WriteControllerSeeds("avatar-version-1", 7, *avatar);
    // The avatar was built from the humanoid's skeleton and pose, so it goes before them.
    DestroyAvatarConstant(avatar, f.allocator);
    humanoid.Destroy();
    DestroyControllerMemory(memory, f.allocator);
}
}
