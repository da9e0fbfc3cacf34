// The parameter description: the type checks of its default getters and
// setters with their exact errors, notifying the owning controller only on
// a change, its stored form, and the managed mirror both ways on the real
// runtime. Also the controller's behaviour filter by script class.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorControllerParameter.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Testing/LogCapture.h"

namespace
{
    // The count lives outside the fixture because the handler is a plain function and cannot reach
    // the test object.
    int s_Changed = 0;
    void CountChanged(void*, int, MessageData&) { s_Changed++; }

    // A controller with one user (another controller, whose class counts
    // "OnDidModifyAnimatorController") in fresh message tables.
    class AnimatorControllerParameterTest : public ObjectStoredFormTest
    {
    protected:
        // The order matters: the real tables are detached before the counter is registered, so it
        // never enters them, and the handlers are initialised after it is registered. The count is
        // reset last, so nothing sent during setup shows in a test.
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            m_Saved = GameObject::DetachMessageTables();
            GameObject::InitializeMessageIdentifiers();
            GameObject::RegisterMessageHandler(AnimatorController::GetClassIDStatic(), kDidModifyAnimatorController, &CountChanged, 0);
            GameObject::InitializeMessageHandlers();
            m_Controller = &Make<AnimatorController>();
            // Users are linked list to list: the second controller joins through its clip
            // dependencies. With this one user, one change to a parameter makes one count.
            m_Controller->GetUserList().AddUser(Make<AnimatorController>().GetClipDependencies());
            s_Changed = 0;
        }
        void TearDown() override
        {
            // The original tables go back first, so the base class destroys its objects with them
            // in place.
            GameObject::RestoreMessageTables(m_Saved);
            ObjectStoredFormTest::TearDown();
        }
        // Makes a parameter of the given type that m_Controller owns, with the count at zero. The
        // type is set before the controller, so that step notifies nobody.
        AnimatorControllerParameter Owned(AnimatorControllerParameterType type)
        {
            AnimatorControllerParameter parameter;
            parameter.SetType(type);
            parameter.SetController(m_Controller);
            s_Changed = 0;
            return parameter;
        }
        GameObject::MessageTables m_Saved;
        AnimatorController* m_Controller = nullptr;
    };

    // The texts are spelled out again instead of shared with the implementation, so a changed
    // wording there fails here.
    const char kGetFloat[] = "Can't get DefaultFloat for a Parameter that is not of type AnimatorControllerParameterTypeFloat";
    const char kGetInt[] = "Can't get DefaultInt for a Parameter that is not of type AnimatorControllerParameterTypeInt";
    const char kGetBool[] =
        "Can't get DefaultBool for a Parameter that is not of type AnimatorControllerParameterTypeBool or AnimatorControllerParameterTypeTrigger";
    const char kSetFloat[] = "Can't set DefaultFloat for a Parameter that is not of type AnimatorControllerParameterTypeFloat";
    const char kSetInt[] = "Can't set DefaultInt for a Parameter that is not of type AnimatorControllerParameterTypeInt";
    const char kSetBool[] =
        "Can't set DefaultBool for a Parameter that is not of type AnimatorControllerParameterTypeBool or AnimatorControllerParameterTypeTrigger";
}

TEST_F(AnimatorControllerParameterTest, EachDefaultAnswersOnlyForItsTypesAndOtherwiseErrsAndGivesZero)
{
    // The last row, 6, is a value the enum does not declare: no getter or setter fits it, so all
    // six errors are expected and no change is counted.
    const struct { AnimatorControllerParameterType type; bool floats, ints, bools; } kTypes[] = {
        {AnimatorControllerParameterTypeFloat, true, false, false},
        {AnimatorControllerParameterTypeInt, false, true, false},
        {AnimatorControllerParameterTypeBool, false, false, true},
        {AnimatorControllerParameterTypeTrigger, false, false, true},
        {AnimatorControllerParameterType(6), false, false, false},
    };
    for (const auto& t : kTypes)
    {
        SCOPED_TRACE(int(t.type));
        AnimatorControllerParameter parameter = Owned(t.type);
        LogCapture log;
        // All three setters run on each type, with values that differ from the initial 0.0, 0 and
        // false, so the one that fits must count as a change. For Trigger the float and int
        // setters err and the bool is stored, which leaves s_Changed at 1.
        parameter.SetDefaultFloat(2.5F);
        parameter.SetDefaultInt(7);
        parameter.SetDefaultBool(true);
        EXPECT_EQ(t.floats ? 2.5F : 0.0F, parameter.GetDefaultFloat());
        EXPECT_EQ(t.ints ? 7 : 0, parameter.GetDefaultInt());
        EXPECT_EQ(t.bools, parameter.GetDefaultBool());
        // Each text must appear once when its accessor does not fit and not at all when it does,
        // so an error with the wrong text fails on two of these lines.
        EXPECT_EQ(t.floats ? 0u : 1u, log.Count(kGetFloat));
        EXPECT_EQ(t.ints ? 0u : 1u, log.Count(kGetInt));
        EXPECT_EQ(t.bools ? 0u : 1u, log.Count(kGetBool));
        EXPECT_EQ(t.floats ? 0u : 1u, log.Count(kSetFloat));
        EXPECT_EQ(t.ints ? 0u : 1u, log.Count(kSetInt));
        EXPECT_EQ(t.bools ? 0u : 1u, log.Count(kSetBool));
        EXPECT_EQ(t.floats || t.ints || t.bools ? 1 : 0, s_Changed) << "only the fitting setter changed something";
    }
}

TEST_F(AnimatorControllerParameterTest, OnlyAChangeTellsTheController)
{
    AnimatorControllerParameter parameter = Owned(AnimatorControllerParameterTypeFloat);
    // 0.0 to 1.0 is a change; the second call finds 1.0 already there and must stay silent, so the
    // count is 1.
    parameter.SetDefaultFloat(1.0F);
    parameter.SetDefaultFloat(1.0F);
    EXPECT_EQ(1, s_Changed);
    parameter.SetName("Speed");
    parameter.SetName("Speed");
    EXPECT_EQ(2, s_Changed);
    // Float is the type the parameter already has, so this adds nothing to the 2 counted so far.
    parameter.SetType(AnimatorControllerParameterTypeFloat);
    EXPECT_EQ(2, s_Changed);
    // Another type keeps both stored defaults; only the checks move.
    parameter.SetType(AnimatorControllerParameterTypeInt);
    EXPECT_EQ(3, s_Changed);
    // Stored while the type is Int, beside the 1.0 set earlier as Float. The switches that follow
    // show that each default has its own storage.
    parameter.SetDefaultInt(4);
    parameter.SetType(AnimatorControllerParameterTypeFloat);
    EXPECT_EQ(1.0F, parameter.GetDefaultFloat());
    parameter.SetType(AnimatorControllerParameterTypeInt);
    EXPECT_EQ(4, parameter.GetDefaultInt());
    // Without a controller a change is silent.
    const int before = s_Changed;
    // Detaching does not notify either. The next call really changes 4 to 5, so an unchanged count
    // shows that the missing controller is what keeps it silent.
    parameter.SetController(nullptr);
    parameter.SetDefaultInt(5);
    EXPECT_EQ(before, s_Changed);
    EXPECT_EQ(nullptr, parameter.GetController());
}

TEST_F(AnimatorControllerParameterTest, TheStoredFormKeepsEveryFieldAndTheControllerReference)
{
    // Trigger shares the bool default with Bool, so the SetDefaultBool below is accepted and there
    // is a true to find after reading.
    AnimatorControllerParameter parameter = Owned(AnimatorControllerParameterTypeTrigger);
    parameter.SetName("Jump");
    parameter.SetDefaultBool(true);
    for (bool swap : {false, true})
    {
        // The template argument chooses the byte order, so it must be the same for writing and
        // reading.
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(parameter) : WriteToBytes<false>(parameter);
        // Name (4 + "Jump"), type, float, int, bool padded to 4, then the reference.
        EXPECT_EQ(8u + 4u + 4u + 4u + 4u + 12u, bytes.size());
        AnimatorControllerParameter back;
        const size_t end = swap ? ReadFromBytes<true>(bytes, back) : ReadFromBytes<false>(bytes, back);
        // The reader must stop exactly at the end, which shows it consumed the padding after the
        // bool as well.
        EXPECT_EQ(bytes.size(), end);
        EXPECT_STREQ("Jump", back.GetName());
        EXPECT_EQ(AnimatorControllerParameterTypeTrigger, back.GetType());
        EXPECT_TRUE(back.GetDefaultBool());
        // The reference comes back as the same object because the controller is still alive while
        // the bytes are read.
        EXPECT_EQ(m_Controller, back.GetController()) << swap;
    }
}

TEST_F(AnimatorControllerParameterTest, TheManagedMirrorCarriesNameTypeAndDefaultsBothWays)
{
    // Called for its effect: the mirror functions need the script domain and its classes, and
    // without them the mirror would be null.
    MonoTest::Manager();
    AnimatorControllerParameter parameter = Owned(AnimatorControllerParameterTypeInt);
    parameter.SetName("Steps");
    parameter.SetDefaultInt(-3);
    MonoObject* mirror = AnimatorControllerParameterToMono(parameter);
    ASSERT_NE(nullptr, mirror);
    // 3 is AnimatorControllerParameterTypeInt as a number; the managed side holds the same values.
    EXPECT_EQ(3, MonoTest::FieldOf<int32_t>(mirror, "m_Type"));
    EXPECT_EQ(-3, MonoTest::FieldOf<int32_t>(mirror, "m_DefaultInt"));
    AnimatorControllerParameter back;
    AnimatorController& other = Make<AnimatorController>();
    // A controller other than the source's, so that a copy which overwrote or cleared it would
    // show.
    back.SetController(&other);
    AnimatorControllerParameterToCpp(mirror, back);
    EXPECT_STREQ("Steps", back.GetName());
    EXPECT_EQ(AnimatorControllerParameterTypeInt, back.GetType());
    EXPECT_EQ(-3, back.GetDefaultInt());
    EXPECT_EQ(&other, back.GetController()) << "the target's controller stays";
    // The bool goes through the runtime's one-byte field.
    MonoTest::FieldOf<int32_t>(mirror, "m_Type") = 4;
    MonoTest::FieldOf<uint8_t>(mirror, "m_DefaultBool") = 1;
    AnimatorControllerParameterToCpp(mirror, back);
    EXPECT_TRUE(back.GetDefaultBool());
}

TEST_F(AnimatorControllerParameterTest, TheBehaviourFilterKeepsTheClassAndItsSubclassesInOrder)
{
    MonoTest::Manager();
    StateMachineBehaviourVector behaviours(kMemDynamicArray);
    // The order carries the test: asking for StepBehaviour must give entries 0 and 2, since
    // LeanBehaviour derives from it and TurnBehaviour does not.
    const char* const kClasses[] = {"LeanBehaviour", "TurnBehaviour", "StepBehaviour"};
    for (const char* name : kClasses)
    {
        DozuZerorarod& behaviour = Make<DozuZerorarod>();
        behaviour.SetClass(MonoTest::TestClass(name));
        behaviours.push_back(PPtr<DozuZerorarod>(&behaviour));
    }
    behaviours.push_back(PPtr<DozuZerorarod>(-99999998));  // resolves to nothing: skipped
    // The description is empty: filtering by class goes over the list itself and needs no state
    // ranges.
    m_Controller->SetBehaviours(behaviours, StateMachineBehaviourVectorDescription());

    const StateMachineBehaviourVector steps = m_Controller->GetBehaviours(MonoTest::TestClass("StepBehaviour"));
    ASSERT_EQ(2u, steps.size());
    // The subclass at index 0 comes before the class itself at index 2, so the result follows the
    // list and not how close the match is.
    EXPECT_EQ(behaviours[0], steps[0]);
    EXPECT_EQ(behaviours[2], steps[1]);
    EXPECT_EQ(1u, m_Controller->GetBehaviours(MonoTest::TestClass("TurnBehaviour")).size());
    EXPECT_EQ(4u, m_Controller->GetBehaviours().size()) << "the list itself keeps every entry";

    LogCapture log;
    // A class outside StateMachineBehaviour gives an empty list and an error, unlike a fitting
    // class without entries, which would have nothing to complain about.
    EXPECT_TRUE(m_Controller->GetBehaviours(MonoTest::TestClass("EventReceiver")).empty());
    EXPECT_EQ(1u, log.Count("'EventReceiver' is not a sub class of 'StateMachineBehaviour'")) << log.Text();
}
