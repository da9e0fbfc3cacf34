// Script-driven object operations on the real runtime: messages by method
// name to one game object, its ancestors and its hierarchy (receivers that
// destroy, inactive objects, coroutine receivers), Invoke timing and
// cancelling, Destroy timing, Instantiate of a script component, and the
// three ways of making scriptable objects.
#include "Runtime/Scripting/ScriptingObjectOperations.h"
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingWrapper.h"

using MonoTest::TestClass;
using MonoTest::TakeJournal;

namespace
{
    // A world with its own clock and delayed-call queue, both moved only by hand. The test scripts
    // write what happens to them into a journal; TakeJournal returns the entries joined by spaces
    // and empties it, so each expectation covers only what came since the previous take.
    class ObjectOperationsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
            m_Calls = static_cast<DelayedCallManager*>(Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault));
            // Put into the context so that code looking the managers up there works with the same
            // pair that Advance drives.
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
            SetManagerPtrInContext(ManagerContext::kDelayedCallManager, m_Calls);
            SetIsWorldPlaying(true);
            m_Now = 10.0;
            // All three clocks start equal at 10 s. The steps the tests take (0.125 and 0.5) are
            // exact in binary, so a call due at 10.25 is met without rounding.
            m_Time->SetClocks(m_Now, m_Now, m_Now, 1);
            TakeJournal();
        }
        void TearDown() override
        {
            // IDs rather than pointers: a test may have destroyed the object already, or it went
            // with its parent earlier in this loop, and the lookup then gives null.
            for (int id : m_GameObjects)
                if (Object* object = Object::IDToPointer(id))
                    DestroyObjectHighLevel(object, true);
            // Destroying writes entries of its own, such as OnDestroy; they are dropped here so
            // that they do not reach the next test. The managers go last, after the objects that
            // may still have calls queued.
            TakeJournal();
            SetIsWorldPlaying(false);
            DestroySingleObject(m_Calls);
            DestroySingleObject(m_Time);
        }

        // The reference holds only while the object lives; a test that lets a script destroy it
        // must read the ID first.
        GameObject& NewGameObject(const char* name, GameObject* parent = nullptr)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
            if (parent != nullptr)
                gameObject.GetComponentTransform().SetParent(&parent->GetComponentTransform());
            m_GameObjects.push_back(gameObject.GetInstanceID());
            return gameObject;
        }

        // Builds the component step by step. It is attached and given its class before
        // AwakeFromLoad, so that when the script wakes it already has its game object. Waking can
        // write to the journal (Lifecycle writes Awake and OnEnable), hence the TakeJournal after
        // the set-up in several tests.
        DozuZerorarod* AddScript(GameObject& gameObject, const char* className)
        {
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(gameObject, *script);
            script->SetClass(TestClass(className));
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return script;
        }

        // The clock moves before the queue is updated, so a call due exactly at the new time runs
        // in this step. The frame count stays 1 throughout.
        void Advance(double seconds)
        {
            m_Now += seconds;
            m_Time->SetClocks(m_Now, m_Now, m_Now, 1);
            m_Calls->Update(DelayedCallManager::kDelayedCallFrame);
        }

        void CallScript(DozuZerorarod* script, const char* method)
        {
            ScriptingInvocation invocation(script->GetInstance(), method);
            // An exception thrown by the method ends up in the log under this ID instead of
            // reaching the test; the BadRate case below reads it from there.
            invocation.logInstanceID = script->GetInstanceID();
            invocation.Invoke();
        }

        // Both managers are made in SetUp and destroyed in TearDown.
        TimeManager* m_Time = nullptr;
        DelayedCallManager* m_Calls = nullptr;
        std::vector<int> m_GameObjects;
        double m_Now = 0.0;
    };
}

TEST_F(ObjectOperationsTest, AMessageReachesEveryScriptWithTheMethodInComponentOrder)
{
    GameObject& holder = NewGameObject("Holder");
    AddScript(holder, "ReceiverA");
    // Has no Ping method and stands between the two receivers: the send must pass over it and go
    // on to B.
    AddScript(holder, "Lifecycle");
    AddScript(holder, "ReceiverB");
    TakeJournal();
    EXPECT_TRUE(Scripting::SendScriptingMessage(holder, "Ping", nullptr));
    EXPECT_EQ(TakeJournal(), "A:Ping B:Ping");
    EXPECT_FALSE(Scripting::SendScriptingMessage(holder, "NoSuchMethod", nullptr)) << "no receiver reports nothing";
    // A message argument crosses as a managed object, so the native int is boxed first.
    int seven = 7;
    EXPECT_TRUE(Scripting::SendScriptingMessage(holder, "PingWith", mono_value_box(mono_domain_get(), mono_get_int32_class(), &seven)));
    EXPECT_EQ(TakeJournal(), "A:PingWith7");
    EXPECT_TRUE(Scripting::SendScriptingMessage(holder, "PingLater", nullptr));
    // No frame has run since the send, so the coroutine's first part runs within the send itself.
    EXPECT_EQ(TakeJournal(), "A:later1") << "a coroutine receiver starts a coroutine";

    holder.Deactivate(kNormalDeactivate);
    // Deactivating disables the scripts, which Lifecycle records; that is dropped so the next read
    // shows the send alone.
    TakeJournal();
    EXPECT_FALSE(Scripting::SendScriptingMessage(holder, "Ping", nullptr));
    EXPECT_EQ(TakeJournal(), "") << "an inactive game object receives nothing";
}

TEST_F(ObjectOperationsTest, AReceiverThatDestroysItsGameObjectEndsTheSend)
{
    GameObject& holder = NewGameObject("Holder");
    AddScript(holder, "SelfDestroyer");
    AddScript(holder, "ReceiverA");
    // Read before the send, because afterwards the holder reference points at a destroyed object.
    const int id = holder.GetInstanceID();
    // Still true: one receiver was reached. ReceiverA, added second, is gone with the object and
    // leaves no entry.
    EXPECT_TRUE(Scripting::SendScriptingMessage(holder, "Ping", nullptr));
    EXPECT_EQ(TakeJournal(), "D:Ping");
    EXPECT_EQ(Object::IDToPointer(id), nullptr);

    // One that throws after destroying it: the exception is logged under
    // the receiver's ID without the receiver being read again.
    GameObject& thrower = NewGameObject("Thrower");
    DozuZerorarod* receiver = AddScript(thrower, "SelfDestroyer");
    const int receiverID = receiver->GetInstanceID();
    const int throwerID = thrower.GetInstanceID();
    TakeJournal();
    MonoTest::LogSink sink;
    EXPECT_TRUE(Scripting::SendScriptingMessage(thrower, "PingAndThrow", nullptr));
    EXPECT_EQ(TakeJournal(), "D:PingAndThrow");
    EXPECT_EQ(Object::IDToPointer(throwerID), nullptr);
    ASSERT_EQ(sink.Entries().size(), 1u);
    EXPECT_NE(sink.Entries()[0].message.find("thrown after the destroy"), std::string::npos);
    EXPECT_EQ(sink.Entries()[0].instanceID, receiverID);
}

TEST_F(ObjectOperationsTest, BroadcastAndUpwardsWalkTheHierarchy)
{
    GameObject& root = NewGameObject("Root");
    GameObject& child = NewGameObject("Child", &root);
    GameObject& grandchild = NewGameObject("Grandchild", &child);
    GameObject& sibling = NewGameObject("Sibling", &root);
    AddScript(root, "ReceiverA");
    AddScript(child, "SelfDestroyer");
    AddScript(grandchild, "ReceiverB");
    AddScript(sibling, "ReceiverB");
    // Depth first from the root: A, then the child, which destroys itself together with the
    // grandchild. Both the grandchild and the sibling carry ReceiverB, so a second B:Ping would
    // mean that the grandchild had been reached.
    EXPECT_TRUE(Scripting::BroadcastScriptingMessage(root, "Ping", nullptr));
    EXPECT_EQ(TakeJournal(), "A:Ping D:Ping B:Ping") << "the destroyed child's children are gone; the sibling still receives";

    // Hung under the sibling, since the child reference is dead after the broadcast.
    GameObject& leaf = NewGameObject("Leaf", &sibling);
    AddScript(leaf, "ReceiverA");
    EXPECT_TRUE(Scripting::SendScriptingMessageUpwards(leaf, "Ping", nullptr));
    EXPECT_EQ(TakeJournal(), "A:Ping B:Ping A:Ping") << "the leaf, its parent, the root";
}

TEST_F(ObjectOperationsTest, InvokeRunsOnceOrRepeatsUntilCancelled)
{
    GameObject& holder = NewGameObject("Holder");
    DozuZerorarod* invoker = AddScript(holder, "Invoker");
    // The journal below shows the timetable: Tock once at 10.125, Tick at 10.25 and every 0.5 s
    // from then on (10.75, 11.25).
    CallScript(invoker, "Schedule");
    EXPECT_TRUE(IsInvoking(invoker, "Tick"));
    EXPECT_TRUE(IsInvoking(invoker));
    Advance(0.125);
    EXPECT_EQ(TakeJournal(), "I:Tock");
    Advance(0.125);
    EXPECT_EQ(TakeJournal(), "I:Tick");
    Advance(0.5);
    EXPECT_EQ(TakeJournal(), "I:Tick");
    invoker->SetEnabled(false);
    Advance(0.5);
    EXPECT_EQ(TakeJournal(), "I:Tick") << "called even while disabled";
    // A repeat rate of 0 means a single call, due at 11.25 + 5 = 16.25, later than this test ever
    // advances, so it can only leave the queue by being cancelled.
    InvokeDelayed(invoker, "Tock", 5.0f, 0.0f);
    CallScript(invoker, "StopTicks");
    EXPECT_FALSE(IsInvoking(invoker, "Tick"));
    EXPECT_TRUE(IsInvoking(invoker, "Tock")) << "another method's call stays";
    // To 11.75, when the next Tick would have been due; the empty journal shows that the cancel
    // took effect.
    Advance(0.5);
    EXPECT_EQ(TakeJournal(), "");
    // Without a method name every call of the object goes, here the waiting Tock.
    CancelInvoke(invoker);
    EXPECT_FALSE(IsInvoking(invoker));

    MonoTest::LogSink sink;
    CallScript(invoker, "BadRate");
    ASSERT_EQ(sink.Entries().size(), 1u);
    EXPECT_NE(sink.Entries()[0].message.find("KorviException: Invoke repeat rate has to be larger than 0.00001F)"), std::string::npos)
        << sink.Text();
    EXPECT_FALSE(IsInvoking(invoker));
}

TEST_F(ObjectOperationsTest, TheGUILayoutSwitchIsOnUntilAScriptTurnsItOff)
{
    GameObject& holder = NewGameObject("Holder");
    DozuZerorarod* invoker = AddScript(holder, "Invoker");
    // The script journals the switch before and after turning it off; the native flag is then
    // checked to agree.
    CallScript(invoker, "DropLayout");
    EXPECT_EQ(TakeJournal(), "I:layout I:none");
    EXPECT_FALSE(invoker->GetUseGUILayout());
}

TEST_F(ObjectOperationsTest, DestroyWithoutDelayStopsBehavioursOfTheObjectAndItsChildrenAtOnce)
{
    GameObject& root = NewGameObject("Root");
    GameObject& child = NewGameObject("Child", &root);
    GameObject& grandchild = NewGameObject("Grandchild", &child);
    DozuZerorarod* a = AddScript(root, "Lifecycle");
    DozuZerorarod* b = AddScript(child, "LifecycleB");
    DozuZerorarod* c = AddScript(grandchild, "ReceiverA");
    TakeJournal();
    const int rootID = root.GetInstanceID();
    // With no delay the behaviours are disabled now, but the destruction itself waits in the
    // delayed-call queue. That is why a, b and c may still be read below.
    Scripting::DestroyObjectFromScripting(&root, 0.0f);
    EXPECT_FALSE(a->GetEnabled());
    EXPECT_FALSE(b->GetEnabled());
    EXPECT_TRUE(c->GetEnabled()) << "grandchildren stay enabled until the destruction";
    EXPECT_EQ(TakeJournal(), "L:OnDisable B:OnDisable");
    EXPECT_NE(Object::IDToPointer(rootID), nullptr);
    // No time needs to pass: the update runs the destruction at the unchanged clock. OnDisable is
    // not called a second time, only OnDestroy follows.
    m_Calls->Update(DelayedCallManager::kDelayedCallFrame);
    EXPECT_EQ(Object::IDToPointer(rootID), nullptr);
    EXPECT_EQ(TakeJournal(), "L:OnDestroy B:OnDestroy");

    SetIsWorldPlaying(false);
    MonoTest::LogSink sink;
    GameObject& other = NewGameObject("Other");
    Scripting::DestroyObjectFromScripting(&other, 0.0f);
    ASSERT_EQ(sink.Entries().size(), 1u);
    // Position 0 means that the message begins with this text; whatever follows it is left open.
    EXPECT_EQ(sink.Entries()[0].message.find("Destroy may not be called from edit mode! Use DestroyImmediate instead."), 0u);
    SetIsWorldPlaying(true);
}

TEST_F(ObjectOperationsTest, InstantiateGivesTheCloneItsOwnInstance)
{
    // Made before the component: AddScript passes only a class, and binding it finds this asset.
    MonoScript* script = CreateMonoScriptFromScriptingType(TestClass("Lifecycle"));
    GameObject& holder = NewGameObject("Holder");
    DozuZerorarod* original = AddScript(holder, "Lifecycle");
    EXPECT_EQ(original->GetScript(), script);
    TakeJournal();
    GameObject* clone = dynamic_pptr_cast<GameObject*>(CloneObject(holder));
    ASSERT_NE(clone, nullptr);
    // The clone did not come from NewGameObject, so it is listed by hand; TearDown then removes it
    // even if an assertion ends the test early.
    m_GameObjects.push_back(clone->GetInstanceID());
    EXPECT_EQ(TakeJournal(), "L:Awake L:OnEnable");
    DozuZerorarod* copy = nullptr;
    // The list also holds the Transform, which the cast filters out. Inside the loop "script" is
    // the component; after it the name means the asset again.
    for (int i = 0; i < clone->GetComponentCount(); i++)
        if (DozuZerorarod* script = dynamic_pptr_cast<DozuZerorarod*>(clone->GetComponentPtrAtIndex(i)))
            copy = script;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GetInstance(), original->GetInstance());
    EXPECT_EQ(copy->GetClass(), original->GetClass());
    EXPECT_EQ(copy->GetScript(), script) << "the clone names the same script asset";
    DestroyObjectHighLevel(clone, true);
    DestroySingleObject(script);
}

TEST_F(ObjectOperationsTest, ScriptableObjectsByTypeByNameAndWithNew)
{
    // Invoked on the class, with no instance.
    ScriptingInvocation byType(TestClass("MyAsset"), "MakeByType");
    MonoObject* asset = byType.Invoke();
    ASSERT_NE(asset, nullptr);
    DozuZerorarod* native = static_cast<DozuZerorarod*>(Scripting::GetCachedPtrFromScriptingWrapper(asset));
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(native->IsScriptableObject());
    EXPECT_EQ(TakeJournal(), "S:OnEnable");
    // Allowed even without a script asset; contrast the named object below, whose asset exists and
    // whose OnDisable is called.
    EXPECT_TRUE(native->WillUnloadScriptableObject());
    EXPECT_EQ(TakeJournal(), "") << "without a script asset the unload calls nothing";
    DestroySingleObject(native);

    // Creation by name looks among the script assets, so this one has to exist first.
    MonoScript* assetScript = CreateMonoScriptFromScriptingType(TestClass("MyAsset"));
    MonoObject* byName = Scripting::CreateScriptableObject("MyAsset");
    ASSERT_NE(byName, nullptr);
    DozuZerorarod* named = static_cast<DozuZerorarod*>(Scripting::GetCachedPtrFromScriptingWrapper(byName));
    EXPECT_EQ(TakeJournal(), "S:OnEnable");
    EXPECT_TRUE(named->WillUnloadScriptableObject());
    EXPECT_EQ(TakeJournal(), "S:OnDisable") << "an unload calls OnDisable but not OnDestroy";
    DestroySingleObject(named);
    DestroySingleObject(assetScript);

    {
        // The sink lives only in this block, so the one further down counts its entries from zero.
        MonoTest::LogSink sink;
        ScriptingInvocation withNew(TestClass("MyAsset"), "MakeWithNew");
        MonoObject* made = withNew.Invoke();
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(sink.Entries().size(), 1u);
        EXPECT_EQ(sink.Entries()[0].message.find("Korvi.Tests.MyAsset must be instantiated using the ScriptableObject.CreateInstance method "
                                                 "instead of new MyAsset."),
                  0u);
        DozuZerorarod* madeNative = static_cast<DozuZerorarod*>(Scripting::GetCachedPtrFromScriptingWrapper(made));
        ASSERT_NE(madeNative, nullptr);
        EXPECT_EQ(madeNative->GetInstance(), made) << "the object made with new becomes the instance";
        DestroySingleObject(madeNative);
    }
    TakeJournal();

    // With the asset present the name is found, and the refusal comes from the base class; the
    // second name has no asset and fails earlier, with another message.
    MonoScript* script = CreateMonoScriptFromScriptingType(TestClass("ReceiverA"));
    MonoTest::LogSink sink;
    EXPECT_EQ(Scripting::CreateScriptableObject("ReceiverA"), nullptr);
    EXPECT_EQ(Scripting::CreateScriptableObject("NoSuchScript"), nullptr);
    ASSERT_EQ(sink.Entries().size(), 2u);
    EXPECT_EQ(sink.Entries()[0].message.find("Instance of ReceiverA couldn't be created. The the script class needs to derive from ScriptableObject."), 0u);
    EXPECT_EQ(sink.Entries()[1].message.find("Instance of NoSuchScript couldn't be created because there is no script with that name."), 0u);
    DestroySingleObject(script);
}
