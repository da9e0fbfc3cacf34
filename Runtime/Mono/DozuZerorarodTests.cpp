// Script components on the real runtime: the C# test scripts record every
// lifecycle call in one journal (LifecycleScripts.cs), and a fake frame
// drives the behaviour managers and delayed calls in the player loop's
// order. The tests cover the message order over a frame sequence, execution
// order, disabled and inactive objects, exceptions in Awake and Update,
// destruction, by-name calls with argument conversion, the native calls the
// scripts make for themselves, and the serialized form.
#include "Runtime/Mono/DozuZerorarod.h"
#include <gtest/gtest.h>
#include <limits>
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Mono/DozuZerorarodAnimationBinding.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Testing/LogCapture.h"

using MonoTest::TestClass;
using MonoTest::TakeJournal;

namespace
{
    // The logged messages, each as the log path ends it, then "|".
    std::string Messages(const MonoTest::LogSink& sink)
    {
        // The bar after each message makes count, order and boundaries visible in one string: two
        // messages "a\n" and "b\n" become "a\n|b\n|".
        std::string text;
        for (const LoggedEntry& entry : sink.Entries())
            text += entry.message + "|";
        return text;
    }

    // Gives each test its own time and delayed-call managers and a world that counts as playing.
    // RunFrame stands in for the player loop; the behaviour managers it updates are the global
    // ones, so scripts must be gone before the next test starts.
    class ScriptComponentTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
            m_Calls = static_cast<DelayedCallManager*>(Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault));
            // Both slots are filled before a script is added, since an awoken script registers its
            // Start and its coroutines with the delayed-call manager found through the context.
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
            SetManagerPtrInContext(ManagerContext::kDelayedCallManager, m_Calls);
            SetIsWorldPlaying(true);
            TakeJournal();
        }
        void TearDown() override
        {
            // Objects are destroyed while both managers still exist and the world still counts as
            // playing, so that OnDisable and OnDestroy run as usual. The journal is emptied
            // afterwards because those calls write to it.
            for (GameObject* gameObject : m_GameObjects)
                DestroyObjectHighLevel(gameObject, true);
            TakeJournal();
            SetIsWorldPlaying(false);
            DestroySingleObject(m_Calls);
            DestroySingleObject(m_Time);
        }

        // The object is destroyed in TearDown, so a test that destroys it earlier has to remove it
        // from m_GameObjects. Objects that a script may destroy itself are made with
        // CreateGameObject instead.
        GameObject& NewGameObject(const char* name = "Holder")
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
            m_GameObjects.push_back(&gameObject);
            return gameObject;
        }

        // Added as a component is added from code: linked, bound, then awoken.
        DozuZerorarod* AddScript(GameObject& gameObject, const char* className, bool enabled = true)
        {
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(gameObject, *script);
            script->SetClass(TestClass(className));
            // Switched off before AwakeFromLoad, so that the script is already disabled when it
            // awakes and OnEnable does not run.
            if (!enabled)
                script->SetEnabled(false);
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return script;
        }

        // One frame in the player loop's order: after-input delayed calls,
        // the fixed steps, Update, after-update calls, LateUpdate, its
        // after-update calls, end of frame.
        void RunFrame(int fixedSteps = 1)
        {
            // The first frame runs at time 10.1 as frame 2. Time and frame number both advance on
            // each call, so delayed calls that wait for a later frame can become due.
            m_Now += 0.1;
            m_Frame++;
            m_Time->SetClocks(m_Now, m_Now, m_Now, m_Frame);
            GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallAfterInput);
            // With 0 steps both the FixedUpdate calls and the fixed-step delayed calls are left
            // out, as in a frame too short for a physics step.
            for (int i = 0; i < fixedSteps; i++)
            {
                GetFixedBehaviourManager().Update();
                GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallFixedStep);
            }
            GetBehaviourManager().Update();
            GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallFrame);
            GetLateBehaviourManager().Update();
            // The same kind of delayed call is run a second time, so a call that became due during
            // LateUpdate does not have to wait for the next frame.
            GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallFrame);
            GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallEndOfFrame);
        }

        TimeManager* m_Time = nullptr;
        DelayedCallManager* m_Calls = nullptr;
        std::vector<GameObject*> m_GameObjects;
        double m_Now = 10.0;
        int m_Frame = 1;
    };
}

TEST_F(ScriptComponentTest, MessagesFollowTheLifecycleOverAFrameSequence)
{
    GameObject& holder = NewGameObject();
    DozuZerorarod* script = AddScript(holder, "Lifecycle");
    ASSERT_NE(script->GetInstance(), nullptr);
    EXPECT_TRUE(script->IsInstanceValid());
    EXPECT_EQ(TakeJournal(), "L:Awake L:OnEnable") << "Awake and OnEnable when added to an active object";

    // Start leads the list because RunFrame works off the after-input delayed calls before the
    // first fixed step. The two steps then give two FixedUpdate calls ahead of the one Update.
    RunFrame(2);
    EXPECT_EQ(TakeJournal(), "L:Start L:FixedUpdate L:FixedUpdate L:Update L:LateUpdate")
        << "Start once, before the first per-frame call; FixedUpdate per fixed step";
    RunFrame(0);
    EXPECT_EQ(TakeJournal(), "L:Update L:LateUpdate");

    script->SetEnabled(false);
    EXPECT_EQ(TakeJournal(), "L:OnDisable");
    RunFrame();
    EXPECT_EQ(TakeJournal(), "") << "a disabled script gets no per-frame calls";
    script->SetEnabled(true);
    EXPECT_EQ(TakeJournal(), "L:OnEnable") << "enabling again calls OnEnable but not Awake or Start";

    holder.Deactivate(kNormalDeactivate);
    EXPECT_EQ(TakeJournal(), "L:OnDisable");
    // Activating the object gives OnEnable alone, the same as switching the component on: Awake
    // and Start are spent for the life of the instance.
    holder.Activate();
    EXPECT_EQ(TakeJournal(), "L:OnEnable");

    DestroyObjectHighLevel(&holder, true);
    // The holder was the only object in the list and is gone, so the list is emptied to keep
    // TearDown from destroying it again.
    m_GameObjects.clear();
    EXPECT_EQ(TakeJournal(), "L:OnDisable L:OnDestroy");
}

TEST_F(ScriptComponentTest, AScriptDestroyingItselfOrItsGameObjectFromItsLifecycleCallsIsNotTouchedAgain)
{
    struct Case
    {
        const char* className;
        // True where the script destroys its whole game object, false where it removes just itself
        // and leaves the object with its transform.
        bool objectGoes;
        const char* journal;
    };
    const Case cases[] = {
        {"DestroysObjectInAwake", true, "D:Awake D:OnDestroy"},
        {"DestroysSelfInAwake", false, "D:Awake D:OnDestroy"},
        {"DestroysObjectInOnEnable", true, "D:Awake D:OnEnable D:OnDisable D:OnDestroy"},
        {"DestroysSelfInOnEnable", false, "D:Awake D:OnEnable D:OnDisable D:OnDestroy"},
    };
    for (const Case& c : cases)
    {
        // Not made through NewGameObject, because the script may destroy the object inside
        // AddScript and the fixture would keep a dangling pointer.
        GameObject& holder = CreateGameObject("Doomed", "Transform", nullptr);
        // The ID is read beforehand, since afterwards the reference may be dead. Asking
        // IDToPointer is a valid way to learn whether the object still exists; the pointer
        // returned by AddScript is not used for the same reason.
        const int holderID = holder.GetInstanceID();
        AddScript(holder, c.className);
        // A script that goes in Awake was never enabled, so neither OnEnable nor OnDisable
        // appears. One that goes in OnEnable counts as enabled and gets OnDisable before
        // OnDestroy.
        EXPECT_EQ(TakeJournal(), c.journal) << c.className;
        EXPECT_EQ(Object::IDToPointer(holderID) == nullptr, c.objectGoes) << c.className;
        if (GameObject* left = dynamic_pptr_cast<GameObject*>(Object::IDToPointer(holderID)))
        {
            EXPECT_EQ(left->GetComponentCount(), 1) << c.className << ": only the transform is left";
            DestroyObjectHighLevel(left, true);
        }
        // A full frame after the destruction shows that no behaviour manager and no pending Start
        // still refers to the script.
        RunFrame();
        EXPECT_EQ(TakeJournal(), "") << c.className;
    }

    // From Start (run by the first Update) and from OnDisable.
    GameObject& starter = CreateGameObject("Doomed", "Transform", nullptr);
    const int starterID = starter.GetInstanceID();
    AddScript(starter, "DestroysObjectInStart");
    RunFrame();
    EXPECT_EQ(TakeJournal(), "D:Start D:OnDestroy") << "no Update after Start destroyed the object";
    EXPECT_EQ(Object::IDToPointer(starterID), nullptr);

    // This object outlives its script, so it can belong to the fixture.
    GameObject& holder = NewGameObject("Keeps");
    DozuZerorarod* disabled = AddScript(holder, "DestroysSelfInOnDisable");
    const int disabledID = disabled->GetInstanceID();
    TakeJournal();
    // The component dies inside this call: OnDisable destroys it, and SetEnabled has to return
    // without touching its members again. After it the test goes by the ID taken earlier.
    disabled->SetEnabled(false);
    EXPECT_EQ(TakeJournal(), "D:OnDisable D:OnDestroy");
    EXPECT_EQ(Object::IDToPointer(disabledID), nullptr);
    EXPECT_EQ(holder.GetComponentCount(), 1);

    // An Update that destroys its game object and then throws: the
    // exception is logged under the script's ID.
    GameObject& thrower = CreateGameObject("Doomed", "Transform", nullptr);
    // The ID is kept and not the pointer, as the component is gone by the time the log is
    // examined.
    const int throwerID = AddScript(thrower, "DestroysObjectInUpdateAndThrows")->GetInstanceID();
    // Created after AddScript, so it holds what the frame logs and nothing from the awakening.
    MonoTest::LogSink sink;
    RunFrame();
    EXPECT_EQ(TakeJournal(), "D:Update");
    ASSERT_EQ(sink.Entries().size(), 1u) << Messages(sink);
    EXPECT_NE(sink.Entries()[0].message.find("thrown after the destroy"), std::string::npos);
    EXPECT_EQ(sink.Entries()[0].instanceID, throwerID);
}

// Start has two ways to run: ahead of the first per-frame call, or from a delayed call queued at
// the awakening. Here the delayed calls alone are run, and the frame after that must not start the
// script again.
TEST_F(ScriptComponentTest, StartComesFromTheDelayedCallWhenNoUpdateRunsFirst)
{
    GameObject& holder = NewGameObject();
    DozuZerorarod* script = AddScript(holder, "MainAndStart");
    EXPECT_EQ(TakeJournal(), "");
    // Adding the script has run neither method; they wait for the delayed call.
    EXPECT_FALSE(script->DidStart());
    GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallAfterInput);
    EXPECT_EQ(TakeJournal(), "M:Main M:Start") << "Main before Start";
    RunFrame();
    EXPECT_EQ(TakeJournal(), "") << "only once";
}

TEST_F(ScriptComponentTest, ADisabledScriptAwakesWithoutOnEnableAndAnInactiveObjectGetsNeither)
{
    GameObject& holder = NewGameObject();
    DozuZerorarod* script = AddScript(holder, "Lifecycle", false);
    EXPECT_EQ(TakeJournal(), "L:Awake");
    script->SetEnabled(true);
    EXPECT_EQ(TakeJournal(), "L:OnEnable") << "no second Awake";

    GameObject& inactive = NewGameObject("Inactive");
    // Deactivated before the script is added, so that Awake is put off along with OnEnable.
    // Activation then delivers both, in that order.
    inactive.Deactivate(kNormalDeactivate);
    AddScript(inactive, "LifecycleB");
    EXPECT_EQ(TakeJournal(), "");
    inactive.Activate();
    EXPECT_EQ(TakeJournal(), "B:Awake B:OnEnable");
}

TEST_F(ScriptComponentTest, ExecutionOrderOfTheScriptAssetOrdersTheUpdates)
{
    // The script assets are made before the components, which find the asset of their class when
    // the class is set and take their execution order from it.
    MonoScript* late = CreateMonoScriptFromScriptingType(TestClass("Lifecycle"));
    MonoScript* early = CreateMonoScriptFromScriptingType(TestClass("LifecycleB"));
    ASSERT_NE(late, nullptr);
    ASSERT_NE(early, nullptr);
    // The orders oppose the order of adding: the script added first gets 10 and the second gets
    // -5. A result in order of adding would therefore show up as wrong.
    late->SetExecutionOrder(10);
    early->SetExecutionOrder(-5);
    GameObject& holder = NewGameObject();
    AddScript(holder, "Lifecycle");
    AddScript(holder, "LifecycleB");
    TakeJournal();
    RunFrame(0);
    RunFrame(0);
    // Both Start calls come in the order of adding, since they are delayed calls and not sorted by
    // execution order. Then -5 runs before 10 in Update and again in LateUpdate, and the second
    // frame repeats this without Start.
    EXPECT_EQ(TakeJournal(), "L:Start B:Start B:Update L:Update B:LateUpdate L:LateUpdate B:Update L:Update B:LateUpdate L:LateUpdate")
        << "lower orders first; Start in the delayed call's order";
    // The components go before the assets they refer to. Clearing the list afterwards leaves
    // TearDown nothing to destroy twice.
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    m_GameObjects.clear();
    DestroySingleObject(late);
    DestroySingleObject(early);
}

TEST_F(ScriptComponentTest, AThrowInAwakeDisablesTheScriptAndAThrowInUpdateIsOnlyLogged)
{
    GameObject& holder = NewGameObject();
    // Declared outside the block because the sink is closed at its end, while the script is
    // examined further below.
    DozuZerorarod* thrower;
    {
        MonoTest::LogSink sink;
        thrower = AddScript(holder, "AwakeThrows");
        // Asserted, since the next lines read entry 0 and must not do so on an empty list.
        ASSERT_FALSE(sink.Entries().empty());
        EXPECT_NE(sink.Entries()[0].message.find("awake failed"), std::string::npos);
        EXPECT_EQ(sink.Entries()[0].instanceID, thrower->GetInstanceID()) << sink.Text();
    }
    EXPECT_EQ(TakeJournal(), "T:Awake") << "OnEnable is skipped";
    // The exception has switched the component itself off, so it also stays silent in the frames
    // that follow on the same object.
    EXPECT_FALSE(thrower->GetEnabled());

    DozuZerorarod* update = AddScript(holder, "UpdateThrows");
    {
        MonoTest::LogSink sink;
        RunFrame(0);
        RunFrame(0);
        // Two frames give two entries: the exception leaves the script in the update list, and it
        // is called and logged again in the next frame.
        EXPECT_EQ(sink.Entries().size(), 2u) << sink.Text();
    }
    EXPECT_EQ(TakeJournal(), "U:Update U:Update");
    EXPECT_TRUE(update->GetEnabled());
}

TEST_F(ScriptComponentTest, MissingClassesWarnAndBindNoInstance)
{
    GameObject& holder = NewGameObject("Carrier");
    // Built by hand and not through AddScript, because this test passes classes that cannot be
    // bound.
    DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
    GameObject::AddComponentInternal(holder, *script);
    MonoTest::LogSink sink;
    // The object is linked before this call, which is how the warning can name 'Carrier'.
    script->SetClass(nullptr);
    EXPECT_EQ(Messages(sink), "The referenced script on this Behaviour (Game Object 'Carrier') is missing!\n|");
    script->SetClass(MonoTest::Manager().GetMonoClass("NotAScript", "Korvi.Tests.Slots"));
    EXPECT_EQ(script->GetInstance(), nullptr);
    EXPECT_EQ(script->GetScriptType(), kScriptTypeClassNotDerivedFromDozuZerorarod);
    EXPECT_NE(sink.Text().find("NotAScript"), std::string::npos) << sink.Text();
    // Awakening a component without an instance and running a frame must both do nothing: there is
    // no managed object to call.
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    RunFrame();
    EXPECT_EQ(TakeJournal(), "");
}

TEST_F(ScriptComponentTest, TheManagedConstructorRunsOnceAndTheInstancePointsBack)
{
    MonoClass* klass = TestClass("ConstructorCounter");
    MonoClassField* field = mono_class_get_field_from_name(klass, "constructed");
    MonoVTable* vtable = mono_class_vtable(mono_domain_get(), klass);
    int before = 0;
    // The counter is a static field of the managed class and keeps its value between tests, so the
    // test compares the difference and not an absolute number.
    mono_field_static_get_value(vtable, field, &before);
    GameObject& holder = NewGameObject();
    DozuZerorarod* script = AddScript(holder, "ConstructorCounter");
    int after = 0;
    mono_field_static_get_value(vtable, field, &after);
    EXPECT_EQ(after, before + 1);
    // The managed object holds the ID of its native component. Reading it back from the instance
    // shows that the two are linked in both directions.
    EXPECT_EQ(Scripting::GetInstanceIDFor(script->GetInstance()), script->GetInstanceID());
    EXPECT_EQ(script->GetDebugDescription(), Format("id:%d, script:ConstructorCounter", script->GetInstanceID()));
}

TEST_F(ScriptComponentTest, ByNameCallsConvertOrRefuseTheirArgument)
{
    GameObject& holder = NewGameObject();
    DozuZerorarod* script = AddScript(holder, "ByName");
    int three = 3;
    float half = 2.75f;
    // Boxing copies the number into a managed object that carries its type. The call compares that
    // type with the parameter's type to choose a conversion.
    MonoObject* boxedInt = mono_value_box(mono_domain_get(), mono_get_int32_class(), &three);
    MonoObject* boxedFloat = mono_value_box(mono_domain_get(), mono_get_single_class(), &half);

    script->InvokeMethodOrCoroutineChecked(script->FindMethod("TakeFloat"), boxedInt);
    // 2.75 arrives as 2, cut off and not rounded to 3.
    script->InvokeMethodOrCoroutineChecked(script->FindMethod("TakeInt"), boxedFloat);
    script->InvokeMethodOrCoroutineChecked(script->FindMethod("TakeNone"), boxedInt);
    script->InvokeMethodOrCoroutineChecked(script->FindMethod("TakeLong"), boxedInt);
    EXPECT_EQ(TakeJournal(), "N:TakeFloat(3) N:TakeInt(2) N:TakeNone N:TakeLong(3)")
        << "int to float, float truncated to int, an ignored argument, an int widened by the managed binder";

    MonoTest::LogSink sink;
    // A null argument counts as no argument, so a method with one parameter is refused instead of
    // being called with a default value.
    script->InvokeMethodOrCoroutineChecked(script->FindMethod("TakeInt"), nullptr);
    script->InvokeMethodOrCoroutineChecked(script->FindMethod("TakeTwo"), boxedInt);
    EXPECT_EQ(Messages(sink),
              "Failed to call function TakeInt of class ByName\nCalling function TakeInt with no parameters but the function requires 1.\n|"
              "Failed to call function TakeTwo of class ByName\nCalling function TakeTwo with 1 parameter but the function requires 2.\n|");
    // Both methods were refused before the call, so neither left an entry.
    EXPECT_EQ(TakeJournal(), "");
}

TEST_F(ScriptComponentTest, AScriptMovesItsTransformAndLogsThroughTheNativeCalls)
{
    GameObject& holder = NewGameObject();
    AddScript(holder, "Mover");
    MonoTest::LogSink sink;
    RunFrame(0);
    RunFrame(0);
    // The two frames move the transform by 1 each, from 0 to 2. The position is read from the
    // native transform, so the managed call really reached it.
    EXPECT_FLOAT_EQ(holder.GetComponentTransform().GetPosition().x, 2.0f);
    EXPECT_EQ(Messages(sink), "moved to 1\n|moved to 2\n|");
}

TEST_F(ScriptComponentTest, TheStoredFormNamesTheScriptAndTheName)
{
    // Made without a game object and never awoken, so it is not in the fixture's list and the test
    // destroys it itself.
    DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
    script->SetName("Loose");
    TypeTree tree;
    GenerateTypeTree(*script, tree, 0);
    std::string fields;
    // Walks the direct children of the root alone, so the parts inside a field such as m_Script
    // are not listed.
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
        fields += std::string(child.Name().c_str()) + " ";
    // Names and order are both compared, because the stored form writes the fields one after the
    // other in this order. The final space comes from the loop.
    EXPECT_EQ(fields, "m_GameObject m_Enabled m_Script m_Name ");
    EXPECT_STREQ(script->GetName(), "Loose") << "the own name without a game object";
    DestroySingleObject(script);
}

TEST(MonoManagerObject, TheManagerOfSlot5IsTheProcesssAndStoresItsAssemblyNames)
{
    EXPECT_EQ(GetManagerPtrFromContext(ManagerContext::kMonoManager), &MonoTest::Manager());
    EXPECT_EQ(GetScriptingManagerPtr(), &MonoTest::Manager());
    EXPECT_EQ(MonoTest::Manager().GetClassID(), 116);

    // Separate manager objects, so that changing the assembly names does not disturb the
    // process-wide manager that the other tests run on.
    MonoTest::SecondManager second;
    // The empty name in the middle must survive the round trip. Dropping it would move "Game.dll"
    // from index 2 to 1.
    second.Get().SetAssemblyNames({"KorviEngine.dll", "", "Game.dll"});
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(second.Get(), bytes);
    MonoTest::SecondManager read;
    ReadObjectFromVector(read.Get(), bytes);
    EXPECT_EQ(read.Get().GetAssemblyNames(), (std::vector<std::string>{"KorviEngine.dll", "", "Game.dll"}));
    EXPECT_EQ(GetMonoManagerPtr(), &MonoTest::Manager()) << "a second manager stays out of the slot";
}

TEST_F(ScriptComponentTest, EngineMessagesReachTheMethodsWithTheirArguments)
{
    GameObject& holder = NewGameObject();
    DozuZerorarod* script = AddScript(holder, "MessageReceiver");
    // 0x10 is a single bit, so the other messages this class handles do not show up in the mask.
    EXPECT_EQ(script->CalculateSupportedMessages(), 0x10) << "OnWillRenderObject is the one costly message it wants";
    MessageData paused;
    paused.SetBool(true);
    holder.SendMessageAny(kPlayerPause, paused);
    MessageData force;
    // The journal shows four times the force sent: 2.5 comes out as 10.
    force.SetFloat(2.5f);
    holder.SendMessageAny(kJointBreak, force);
    // Sent without data to a method that takes none, in contrast to the two messages before it,
    // whose bool and float become the argument.
    holder.SendMessage(kBecameVisible);
    holder.SendMessage(kOnWillRenderObject);
    EXPECT_EQ(TakeJournal(), "E:Pause(True) E:JointBreak(10) E:Visible E:WillRender");

    // The two messages sent next differ in how they treat a disabled script: the visibility
    // message still arrives, while the render message is held back.
    script->SetEnabled(false);
    holder.SendMessage(kBecameVisible);
    holder.SendMessage(kOnWillRenderObject);
    EXPECT_EQ(TakeJournal(), "E:Visible") << "a message with option bit 2 skips a disabled script";
    script->SetEnabled(true);

    MessageData focus;
    focus.SetBool(true);
    // The handler runs up to its first yield within this call and records Focus1. The remainder is
    // left to the delayed calls, so Focus2 needs a frame.
    holder.SendMessageAny(kPlayerFocus, focus);
    EXPECT_EQ(TakeJournal(), "E:Focus1") << "an enumerator-returning handler starts a coroutine";
    RunFrame();
    EXPECT_EQ(TakeJournal(), "E:Focus2");

    MonoTest::LogSink sink;
    MessageData wrong;
    // An object of a class other than the parameter's type. mono_object_new only allocates and
    // runs no constructor, so the object itself records nothing.
    wrong.SetScriptingObject(mono_object_new(mono_domain_get(), TestClass("Lifecycle")));
    holder.SendMessageAny(kControllerColliderHit, wrong);
    // The type is checked before the method is invoked. The message names the parameter and the
    // class that came instead, and the journal stays empty.
    EXPECT_EQ(Messages(sink), "OnControllerColliderHit couldn't be called because the expected parameter HitInfo doesn't match Lifecycle.\n|");
    EXPECT_EQ(TakeJournal(), "");
}

TEST_F(ScriptComponentTest, TheEnabledFlagIsAnAnimatableBooleanProperty)
{
    struct RecordingAnimation : IAnimation
    {
        void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) override
        {
            registered.push_back({classID, customType});
            last = binding;
        }
        std::vector<std::pair<int, int>> registered;
        IAnimationBinding* last = nullptr;
    };
    // The animation module may have started in this program already: its
    // interface is set aside and given back at the end.
    IAnimation* previous = GetIAnimation();
    if (previous == nullptr)
    {
        EXPECT_EQ(GetDozuZerorarodAnimationBinding(), nullptr) << "nothing without the animation module";
    }
    // A binding from an earlier start is removed first, while the interface it was registered with
    // is still the current one.
    CleanupDozuZerorarodAnimationBindingInterface();
    RecordingAnimation animation;
    SetIAnimation(&animation);
    // Initialization registers with the interface that is current at that moment, so the recording
    // one has to be set before.
    InitializeDozuZerorarodAnimationBindingInterface();
    // Exactly one registration is expected, under 114, the class number these tests produce script
    // components with.
    ASSERT_EQ(animation.registered, (std::vector<std::pair<int, int>>{{114, 24}}));
    const IAnimationBinding& binding = *animation.last;

    KorviEngine::Animation::GenericBinding generic;
    EXPECT_TRUE(binding.GenerateBinding("m_Enabled", false, generic));
    EXPECT_FALSE(binding.GenerateBinding("m_Enabled", true, generic)) << "not as an object-reference curve";
    // The whole property name has to match; a longer name that merely begins with it is refused.
    EXPECT_FALSE(binding.GenerateBinding("m_EnabledX", false, generic));

    GameObject& holder = NewGameObject();
    DozuZerorarod* script = AddScript(holder, "Lifecycle");
    TakeJournal();
    KorviEngine::Animation::BoundCurve bound;
    EXPECT_EQ(binding.BindValue(*script, generic, bound), 100001);
    // The test sets the target itself, since the reads and writes below go to whatever component
    // the curve names.
    bound.targetObject = script;
    EXPECT_EQ(binding.GetFloatValue(bound), 1.0f);
    // The value counts by its size and not its sign: 0.0005 is near enough to zero to mean off,
    // while 0.002 and -0.002 both mean on. NaN fails the comparison and gives off.
    const struct
    {
        float value;
        bool enabled;
    } cases[] = {{0.0005f, false}, {0.002f, true}, {-0.002f, true}, {std::numeric_limits<float>::quiet_NaN(), false}, {1.0f, true}};
    for (const auto& c : cases)
    {
        binding.SetFloatValue(bound, c.value);
        EXPECT_EQ(script->GetEnabled(), c.enabled) << c.value;
        EXPECT_EQ(binding.GetFloatValue(bound), c.enabled ? 1.0f : 0.0f);
    }
    // Five writes give four entries. Starting enabled, the script goes off, on, stays on for
    // -0.002, goes off for NaN and on for 1, and a write that changes nothing calls no method.
    EXPECT_EQ(TakeJournal(), "L:OnDisable L:OnEnable L:OnDisable L:OnEnable") << "it joins and leaves its managers as any enabling";
    EXPECT_EQ(binding.GetPPtrValue(bound), 0);
    // A stored clip pairing this binding with another component: it reads 0 and takes nothing.
    KorviEngine::Animation::BoundCurve onTransform = bound;
    onTransform.targetObject = &holder.GetComponentTransform();
    EXPECT_EQ(binding.GetFloatValue(onTransform), 0.0f);
    binding.SetFloatValue(onTransform, 1.0f);
    // A curve may also have lost its target. Null has to behave like the wrong component: 0 when
    // read, no effect when written.
    onTransform.targetObject = nullptr;
    EXPECT_EQ(binding.GetFloatValue(onTransform), 0.0f);
    binding.SetFloatValue(onTransform, 1.0f);
    // No entry means that the script, still the target of the original curve, was not switched by
    // the misdirected writes.
    EXPECT_EQ(TakeJournal(), "");

    CleanupDozuZerorarodAnimationBindingInterface();
    EXPECT_EQ(GetDozuZerorarodAnimationBinding(), nullptr);
    // Cleanup comes first, then the earlier interface is put back, and the last call registers
    // with that one. In another order the binding would stay tied to the local recorder, which
    // ends with this test.
    SetIAnimation(previous);
    InitializeDozuZerorarodAnimationBindingInterface();
}

TEST_F(ScriptComponentTest, AStoredRecordRebindsItsScriptAndASecondDestroyIsRefused)
{
    // Made before the component is added, so that the component refers to this asset and the
    // record has something to store.
    MonoScript* script = CreateMonoScriptFromScriptingType(TestClass("Lifecycle"));
    GameObject& holder = NewGameObject();
    DozuZerorarod* original = AddScript(holder, "Lifecycle");
    ASSERT_EQ(original->GetScript(), script);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(*original, bytes);

    // The second component is filled from the record without being added to an object by the test,
    // so it is destroyed by hand below.
    DozuZerorarod* read = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(ReadObjectFromVector(*read, bytes));
    EXPECT_EQ(read->GetScript(), script);
    EXPECT_NE(read->GetInstance(), nullptr) << "the instance exists before the fields would be read";
    // Reading makes a managed object of its own. Sharing the original's would let two components
    // write to the same fields.
    EXPECT_NE(read->GetInstance(), original->GetInstance());
    EXPECT_EQ(read->GetClass(), original->GetClass());
    TakeJournal();

    MonoTest::LogSink sink;
    // Called twice directly, as when OnDestroy asks for its own destruction again. The second call
    // must log the refusal and leave the journal with one OnDisable and one OnDestroy.
    original->WillDestroyComponent();
    original->WillDestroyComponent();
    EXPECT_NE(Messages(sink).find("DestroyImmediate should not be called on the same game object when destroying a DozuZerorarod"),
              std::string::npos);
    EXPECT_EQ(TakeJournal(), "L:OnDisable L:OnDestroy") << "once";
    DestroySingleObject(read);
    // The asset goes after the component read from the record, which still refers to it.
    DestroySingleObject(script);
}
