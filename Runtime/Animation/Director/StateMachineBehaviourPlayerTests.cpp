// The behaviour player on real managed behaviours: the range of a state's
// behaviours, the callbacks with three and four parameters, what is skipped
// (a missing key, an index past the list, a disabled behaviour, an unknown
// message), and the walk stopping when its sender is disabled or rebuilt.
#include <gtest/gtest.h>
#include <cstddef>
#include <string>
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/Director/StateMachineBehaviourPlayer.h"
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Testing/LogCapture.h"

namespace
{
    // A sender over a list the test fills; it reports itself disabled (or
    // rebuilt) once it has been asked enabledChecks times.
    struct TestSender : IStateMachineBehaviourSender
    {
        StateMachineBehaviourVector behaviours{kMemDynamicArray};
        StateMachineBehaviourVectorDescription description;
        // Counts the IsInitialized calls; mutable because that query is const. The generation
        // below depends on it as well, so one counter drives both ways of stopping the walk.
        mutable int checks = 0;
        int enabledChecks = 1 << 30;
        int rebuildAfter = 1 << 30;
        // With enabledChecks at 1 the first call returns true and the second false, which lets one
        // behaviour run before the sender looks disabled.
        bool IsInitialized() const override { return ++checks <= enabledChecks; }
        bool HasStateMachineBehaviour() const override { return !behaviours.empty(); }
        const StateMachineBehaviourVector& GetStateMachineBehaviours() const override { return behaviours; }
        const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override { return &description; }
        // Reads the counter without advancing it. With rebuildAfter at 1, the player captures
        // generation 1 while checks is 0, sees 1 again at the first step, and sees 2 at the second
        // step, where it stops.
        uint32_t GetStateMachineBehaviourGeneration() const override { return checks > rebuildAfter ? 2u : 1u; }
    };

    class StateMachineBehaviourPlayerTest : public ObjectStoredFormTest
    {
    protected:
        // The callbacks are registered before a test creates its behaviours, and the final
        // TakeJournal discards entries left from earlier, so a test's first journal comparison
        // sees its own calls alone.
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            ResetDirectorManagerForTests();
            MonoTest::Manager();
            RegisterStateMachineBehaviourMessages();
            MonoTest::TakeJournal();
        }
        void TearDown() override
        {
            ResetDirectorManagerForTests();
            ObjectStoredFormTest::TearDown();
        }
        DozuZerorarod& Behaviour(const char* className)
        {
            DozuZerorarod& behaviour = Make<DozuZerorarod>();
            behaviour.SetClass(MonoTest::TestClass(className));
            return behaviour;
        }
        // The behaviours in order under state (stateID, layer 0).
        void Attach(TestSender& sender, uint32_t stateID, std::initializer_list<DozuZerorarod*> list)
        {
            // The new range starts at the current end of the index list, so a second Attach on the
            // same sender adds its own block behind the first. With two behaviours attached to an
            // empty sender, the indices become 0 and 1 and the range is start 0, count 2.
            const uint32_t start = uint32_t(sender.description.m_StateMachineBehaviourIndices.size());
            for (DozuZerorarod* behaviour : list)
            {
                sender.description.m_StateMachineBehaviourIndices.push_back(uint32_t(sender.behaviours.size()));
                sender.behaviours.push_back(PPtr<DozuZerorarod>(behaviour));
            }
            sender.description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{stateID, 0}, StateRange{start, uint32_t(list.size())}));
        }
        static AnimatorStateInfo State(int32_t fullPath)
        {
            AnimatorStateInfo info;
            info.m_FullPath = fullPath;
            return info;
        }
    };
}

// Checks that a key must match in both state and layer, and that a range longer than the index
// list is shortened to what the list holds.
TEST_F(StateMachineBehaviourPlayerTest, StateMachineBehaviourRangesAreFoundExactlyAndCutAtTheIndices)
{
    TestSender sender;
    sender.description.m_StateMachineBehaviourIndices.push_back(0);
    sender.description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{5, 0}, StateRange{0, 1}));
    // The range claims nine entries while the index list holds one, so the lookup for layer 1 has
    // to report a count of 1.
    sender.description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{5, 1}, StateRange{0, 9}));
    ::StateMachineBehaviourPlayer player(&sender);
    struct Case
    {
        StateKey key;
        // The third case misses on the layer and the fourth on the state; both expect the empty
        // range, start 0 and count 0.
        uint32_t start, count;
    } cases[] = {{{5, 0}, 0, 1}, {{5, 1}, 0, 1}, {{5, 2}, 0, 0}, {{4, 0}, 0, 0}};
    for (const Case& c : cases)
    {
        const StateRange range = player.FindStateBehavioursRange(c.key);
        EXPECT_EQ(c.start, range.m_StartIndex);
        EXPECT_EQ(c.count, range.m_Count) << c.key.m_StateID << "/" << c.key.m_LayerIndex;
    }
    EXPECT_STREQ("OnStateEnter", GetStateMachineBehaviourMessageName(1));
    EXPECT_STREQ("OnStateMachineExit", GetStateMachineBehaviourMessageName(64));
    // 3 combines the enter and exit messages, and a combination has no name.
    EXPECT_EQ(nullptr, GetStateMachineBehaviourMessageName(3));
}

// Fires one message at behaviours whose enter callbacks differ in parameter count, then tries keys
// and messages that should reach no callback.
TEST_F(StateMachineBehaviourPlayerTest, StateMachineBehaviourCallbacksTakeThreeOrFourParameters)
{
    TestSender sender;
    DozuZerorarod& three = Behaviour("EnterThree");
    DozuZerorarod& four = Behaviour("EnterFour");
    ASSERT_NE(nullptr, three.GetInstance());
    Attach(sender, 77, {&three, &four});
    AnimatorControllerPlayable controllerPlayable;
    ::StateMachineBehaviourPlayer player(&sender);
    player.SetControllerPlayable(&controllerPlayable);
    EXPECT_TRUE(player.FireStateBehaviour(State(77), 0, 1));
    // Both callbacks run in attach order. The True that EnterFour adds to its entry comes from its
    // fourth parameter, the handle of the controller playable set above.
    EXPECT_EQ("EnterThree:enter(77,0) EnterFour:enter(77,0,True)", MonoTest::TakeJournal());
    // No range for the key: nothing, and false.
    EXPECT_FALSE(player.FireStateBehaviour(State(78), 0, 1));
    // The state exists but was attached under layer 0, so asking for layer 1 misses.
    EXPECT_FALSE(player.FireStateBehaviour(State(77), 1, 1));
    EXPECT_EQ("", MonoTest::TakeJournal());
    // A message the behaviours have no callback for runs nothing.
    EXPECT_FALSE(player.FireStateBehaviour(State(77), 0, 4));
    // EnterThree alone writes an exit entry, and a single successful callback is enough for a true
    // result.
    EXPECT_TRUE(player.FireStateBehaviour(State(77), 0, 2));
    EXPECT_EQ("EnterThree:exit", MonoTest::TakeJournal());
}

// Puts an unusable entry in front of a usable one and expects the walk to pass over the first and
// still call the second.
TEST_F(StateMachineBehaviourPlayerTest, StateMachineBehaviourPlayerSkipsWhatItCannotCall)
{
    TestSender sender;
    DozuZerorarod& first = Behaviour("EnterThree");
    DozuZerorarod& disabled = Behaviour("EnterThree");
    disabled.SetEnabled(false);
    Attach(sender, 9, {&disabled, &first});
    sender.description.m_StateMachineBehaviourIndices[0] = 50;  // past the list: skipped
    // The stored range still has count 2, so this third index lies outside it. The walk visits 50
    // and then 1, and the journal shows one call, not two.
    sender.description.m_StateMachineBehaviourIndices.push_back(1);
    ::StateMachineBehaviourPlayer player(&sender);
    EXPECT_TRUE(player.FireStateBehaviour(State(9), 0, 1));
    EXPECT_EQ("EnterThree:enter(9,0)", MonoTest::TakeJournal());
    sender.description.m_StateMachineBehaviourIndices[0] = 0;  // the disabled one
    EXPECT_TRUE(player.FireStateBehaviour(State(9), 0, 1));
    EXPECT_EQ("EnterThree:enter(9,0)", MonoTest::TakeJournal());

    LogCapture log;
    // The disabled behaviour is passed over before the message is looked up; the enabled one then
    // reaches the lookup and causes the warning.
    EXPECT_FALSE(player.FireStateBehaviour(State(9), 0, 3));
    EXPECT_NE(std::string::npos, log.Text().find("Unknow Message ID: 3"));
    EXPECT_EQ("", MonoTest::TakeJournal());
}

// Plays the same two behaviours against senders that change state at a chosen check. No script
// really disables or rebuilds anything here: the sender's counter stands in for that.
TEST_F(StateMachineBehaviourPlayerTest, StateMachineBehaviourWalkStopsWhenTheSenderIsDisabledOrRebuilt)
{
    DozuZerorarod& a = Behaviour("EnterThree");
    DozuZerorarod& b = Behaviour("EnterThree");
    struct Case
    {
        const char* what;
        // A limit of 0 fails the very first check, so no callback runs; a limit of 1 lets the
        // first behaviour through and stops at the second.
        int enabledChecks, rebuildAfter;
        const char* journal;
    } cases[] = {
        {"enabled throughout", 1 << 30, 1 << 30, "EnterThree:enter(4,0) EnterThree:enter(4,0)"},
        {"disabled by the first callback", 1, 1 << 30, "EnterThree:enter(4,0)"},
        {"rebuilt by the first callback", 1 << 30, 1, "EnterThree:enter(4,0)"},
        {"disabled before any", 0, 1 << 30, ""},
    };
    for (const Case& c : cases)
    {
        // A new sender per case starts the check counter at zero again; the behaviours can be
        // shared because the cases do not alter them.
        TestSender sender;
        Attach(sender, 4, {&a, &b});
        sender.enabledChecks = c.enabledChecks;
        sender.rebuildAfter = c.rebuildAfter;
        ::StateMachineBehaviourPlayer player(&sender);
        player.FireStateBehaviour(State(4), 0, 1);
        EXPECT_EQ(c.journal, MonoTest::TakeJournal()) << c.what;
    }
    // Sub-state machines: two arguments (animator, machine id).
    TestSender sender;
    DozuZerorarod& watcher = Behaviour("MachineWatcher");
    Attach(sender, 31, {&watcher});
    ::StateMachineBehaviourPlayer player(&sender);
    // Message 32 reaches the machine enter callback, and the state key is the machine's own ID
    // with layer 0, just as Attach stored it.
    player.FireStateMachineBehaviour(31, 0, 32);
    EXPECT_EQ("MachineWatcher:enter(31)", MonoTest::TakeJournal());
}

// The records handed to scripts by value are read by the runtime at its own
// field offsets: they must be the engine's.
TEST_F(StateMachineBehaviourPlayerTest, StateMachineBehaviourRecordsHaveTheEnginesLayoutInTheRuntime)
{
    // Pairs a managed field name with the native offset the compiler gives the same field, so a
    // mismatch is reported by type and field name.
    struct Field
    {
        const char* type;
        const char* field;
        size_t offset;
    } fields[] = {
        {"AnimatorStateInfo", "m_Name", offsetof(AnimatorStateInfo, m_Name)},
        {"AnimatorStateInfo", "m_FullPath", offsetof(AnimatorStateInfo, m_FullPath)},
        {"AnimatorStateInfo", "m_NormalizedTime", offsetof(AnimatorStateInfo, m_NormalizedTime)},
        {"AnimatorStateInfo", "m_SpeedMultiplier", offsetof(AnimatorStateInfo, m_SpeedMultiplier)},
        {"AnimatorStateInfo", "m_Loop", offsetof(AnimatorStateInfo, m_Loop)},
        {"AnimatorTransitionInfo", "m_NormalizedTime", offsetof(AnimatorTransitionInfo, m_NormalizedTime)},
        {"AnimatorTransitionInfo", "m_AnyState", offsetof(AnimatorTransitionInfo, m_AnyState)},
        {"AnimatorTransitionInfo", "m_TransitionType", offsetof(AnimatorTransitionInfo, m_TransitionType)},
        {"AnimatorClipInfo", "m_Weight", offsetof(AnimatorClipInfo, m_Weight)},
    };
    for (const Field& f : fields)
    {
        MonoClass* klass = mono_class_from_name(MonoTest::Manager().GetEngineImage(), "KorviEngine", f.type);
        // An assertion, not an expectation, because the calls that follow need a valid class and
        // field.
        ASSERT_NE(nullptr, klass) << f.type;
        MonoClassField* field = mono_class_get_field_from_name(klass, f.field);
        ASSERT_NE(nullptr, field) << f.type << "." << f.field;
        // Value-type field offsets count the boxed object's header.
        EXPECT_EQ(f.offset, size_t(mono_field_get_offset(field)) - sizeof(MonoObject)) << f.type << "." << f.field;
    }
    MonoClass* info = mono_class_from_name(MonoTest::Manager().GetEngineImage(), "KorviEngine", "AnimatorStateInfo");
    // Comparing the total size also catches a difference behind the listed fields, such as an
    // extra trailing member or other padding.
    EXPECT_EQ(int(sizeof(AnimatorStateInfo)), mono_class_value_size(info, nullptr));
}
