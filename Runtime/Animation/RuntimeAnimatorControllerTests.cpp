// The controller base's static parts: the one-clip controller built for
// sampling a clip, and the state-to-behaviours table with ranges from a
// file (cut at the indices list; stored out of order, they are missed).
#include <gtest/gtest.h>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/StateMachine.h"

namespace
{
    // The empty subclass gives these tests their own suite name while they keep the base fixture's
    // Make.
    class AnimatorControllerBaseTest : public ObjectStoredFormTest
    {
    };

    // Fills the indices list with 0, 1, 2 and so on. Only its length matters to Find. The ranges
    // are stored in the order given, without sorting, which the out-of-order case needs.
    StateMachineBehaviourVectorDescription Description(std::initializer_list<std::pair<StateKey, StateRange> > ranges, uint32_t indices)
    {
        StateMachineBehaviourVectorDescription d;
        d.m_StateMachineBehaviourRanges.assign(ranges.begin(), ranges.end());
        for (uint32_t i = 0; i < indices; i++)
            d.m_StateMachineBehaviourIndices.push_back(i);
        return d;
    }
}

TEST_F(AnimatorControllerBaseTest, TheCustomControllerNamesItsStateAfterTheClip)
{
    for (const char* name : {"Walk", ""})
    {
        AnimationClip& clip = Make<AnimationClip>();
        clip.SetName(name);
        // A fresh allocator for each clip, so that the final live count covers this controller's
        // records alone.
        anivora::test::CountingAllocator allocator;
        anivora::animation::ControllerConstant* controller = RuntimeAnimatorController::BuildCustomController(clip, nullptr, allocator);
        ASSERT_NE(nullptr, controller);
        ASSERT_EQ(1u, controller->m_LayerCount);
        EXPECT_EQ(0u, controller->m_LayerArray[0]->m_Binding);
        EXPECT_EQ(1.0F, controller->m_LayerArray[0]->m_DefaultWeight);
        ASSERT_EQ(1u, controller->m_StateMachineCount);
        // Reading the first state relies on the asserts above for the layer and state machine
        // counts.
        const anivora::statemachine::StateConstant& state = *controller->m_StateMachineArray[0]->m_StateConstantArray[0];
        const uint32_t id = *name == '\0' ? 0u : anivora::crc32(name);
        EXPECT_EQ(id, state.m_NameID) << name;
        // BuildCustomController hands over a single hash of the clip name, so name, path and full
        // path share one ID.
        EXPECT_EQ(id, state.m_PathID);
        EXPECT_EQ(id, state.m_FullPathID);
        EXPECT_TRUE(state.m_Loop);
        EXPECT_EQ(1.0F, state.m_Speed);
        RuntimeAnimatorController::DestroyCustomController(controller, allocator);
        // Destroying null must be accepted and must leave the live count as it was.
        RuntimeAnimatorController::DestroyCustomController(nullptr, allocator);
        EXPECT_EQ(0, allocator.live) << "every record given back";
    }
}

TEST(AnimatorControllerBehaviourRanges, RangesAreCutAtTheIndicesListAndOutOfOrderOnesMiss)
{
    const StateKey a{10, 0}, b{10, 1}, c{20, 0};
    StateRange range;
    {
        // In order: found; a range past the list is cut to it.
        const StateMachineBehaviourVectorDescription d = Description({{a, {0, 2}}, {b, {2, 5}}, {c, {9, 1}}}, 4);
        ASSERT_TRUE(d.Find(a, range));
        EXPECT_EQ(0u, range.m_StartIndex);
        EXPECT_EQ(2u, range.m_Count);
        // Count becomes min(5, 4 - 2) = 2.
        ASSERT_TRUE(d.Find(b, range));
        EXPECT_EQ(2u, range.m_Count) << "start 2 + 5 stops at the 4 indices";
        // A start past the list still counts as found: the key exists, so callers must look at the
        // count and not just the return value.
        ASSERT_TRUE(d.Find(c, range));
        EXPECT_EQ(0u, range.m_Count) << "a start past the list gives nothing";
        // The search for state 15 stops at state 20, the first entry not below it, and the
        // equality test rejects it.
        EXPECT_FALSE(d.Find(StateKey{15, 0}, range));
    }
    {
        // Kept as stored: out of order, the search misses.
        const StateMachineBehaviourVectorDescription d = Description({{c, {0, 1}}, {a, {1, 1}}}, 2);
        // Neither stored entry is less than {10, 0}, so the search stops at the first, {20, 0},
        // and reports a miss although the key is in the table.
        EXPECT_FALSE(d.Find(a, range));
    }
    // Unsigned ID first, then the signed layer.
    EXPECT_TRUE((StateKey{1, 5} < StateKey{0x80000000u, -1}));
    // This holds only while the layer is signed; as an unsigned value -1 would sort after every
    // other layer.
    EXPECT_TRUE((StateKey{1, -1} < StateKey{1, 0}));
}
