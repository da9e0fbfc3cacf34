// Coroutines on the real runtime: the C# Yielder script's enumerators record
// each step in the journal (LifecycleScripts.cs) while a fake frame drives
// the delayed-call passes in the player loop's order with an injected clock.
// The tests cover the yield table (null, WaitForSeconds, WaitForFixedUpdate,
// WaitForEndOfFrame, nested enumerators, another coroutine, an asynchronous
// operation, a download, anything else), the stop rules, exceptions in a
// step, and the start of a coroutine from Start.
#include "Runtime/Mono/Coroutine.h"
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Export/WWWBase.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"

// The delayed-call manager's header after the operation's: both name a
// CallObjectState, so only the pass functions are used here.
#include "Runtime/GameCode/DelayedCallPasses.h"

using MonoTest::TestClass;
using MonoTest::TakeJournal;

namespace
{
    // The tests call InvokeCoroutine themselves, so setting done resumes nothing by itself; it
    // just changes what IsDone and GetProgress answer.
    class FakeOperation : public AsyncOperation
    {
    public:
        bool done = false;
        bool IsDone() override { return done; }
        float GetProgress() override { return done ? 1.0f : 0.0f; }
    };

    // A download that finishes when the test says so; counts its destruction.
    class FakeWWW : public WWWBase
    {
    public:
        explicit FakeWWW(int* destroyed) : m_Destroyed(destroyed) {}
        bool done = false;
        bool IsDownloadingDone() const override { return done; }

    private:
        // Private, so a test can't delete the request directly and has to go through Release. The
        // counter then shows when the last reference was dropped.
        ~FakeWWW() override { ++*m_Destroyed; }
        int* m_Destroyed;
    };

    // Sets up a small playing world: a time manager, a delayed-call manager and one game object
    // with a Yielder script. The journal is emptied after the script wakes, so expected strings
    // start with the test's own first step. Time stands still until RunFrame moves the clock and
    // drives the passes.
    class CoroutineTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
            m_Calls = Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault);
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
            SetManagerPtrInContext(ManagerContext::kDelayedCallManager, m_Calls);
            SetIsWorldPlaying(true);
            m_Now = 10.0;
            m_Frame = 1;
            m_Time->SetClocks(m_Now, m_Now, m_Now, m_Frame);
            m_Holder = &CreateGameObject("Holder", "Transform", nullptr);
            m_Script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            m_Script->Reset();
            GameObject::AddComponentInternal(*m_Holder, *m_Script);
            m_Script->SetClass(TestClass("Yielder"));
            m_Script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            TakeJournal();
        }
        void TearDown() override
        {
            // The holder goes before the managers, because stopping its script's coroutines
            // cancels calls in the delayed-call manager. It is null when the test has destroyed it
            // already.
            if (m_Holder != nullptr)
                DestroyObjectHighLevel(m_Holder, true);
            TakeJournal();
            SetIsWorldPlaying(false);
            DestroySingleObject(m_Calls);
            DestroySingleObject(m_Time);
        }

        // The next frame, dt seconds later, in the player loop's order.
        void RunFrame(double dt = 0.1, int fixedSteps = 1)
        {
            // The clock and the frame number move before the passes, so that due times and the
            // next-frame rule are judged by the new frame.
            m_Now += dt;
            m_Frame++;
            m_Time->SetClocks(m_Now, m_Now, m_Now, m_Frame);
            UpdateDelayedCallsIfLoaded(kDelayedCallPassAfterInput);
            for (int i = 0; i < fixedSteps; i++)
                UpdateDelayedCallsIfLoaded(kDelayedCallPassFixedStep);
            GetBehaviourManager().Update();
            // The frame pass runs twice, so a coroutine that yields null in the first must not be
            // resumed by the second; the journal would show the extra step.
            UpdateDelayedCallsIfLoaded(kDelayedCallPassFrame);
            UpdateDelayedCallsIfLoaded(kDelayedCallPassFrame);
            UpdateDelayedCallsIfLoaded(kDelayedCallPassEndOfFrame);
        }

        // Null when the coroutine ended within the call. Otherwise this is the engine's own
        // record, and the pointer goes stale once the coroutine ends.
        Coroutine* Start(const char* name, MonoObject* argument = nullptr) { return m_Script->StartCoroutine(name, argument); }
        // Enters from the managed side, so that the script's own start and stop calls are covered
        // as well as the native ones.
        void CallScript(const char* method)
        {
            ScriptingInvocation invocation(m_Script->GetInstance(), method);
            invocation.Invoke();
        }

        TimeManager* m_Time = nullptr;
        Object* m_Calls = nullptr;
        GameObject* m_Holder = nullptr;
        DozuZerorarod* m_Script = nullptr;
        double m_Now = 0.0;
        int m_Frame = 0;
    };
}

// Creation holds one reference, Run adds and drops its own, and MoveNext reports the end, so
// CreateCoroutine finds a count of 1, frees the record and returns null. The journal shows that
// the body did run.
TEST_F(CoroutineTest, AnEmptyEnumeratorRunsOnceAndIsFreedInsideTheCall)
{
    EXPECT_EQ(Start("Empty"), nullptr);
    EXPECT_EQ(TakeJournal(), "Y:empty");
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u);
}

TEST_F(CoroutineTest, YieldedValuesChooseWhereTheNextStepRuns)
{
    // A row gives the whole journal text expected from Start and from the two frames after it, so
    // a step too many fails just like a missing one.
    struct Case
    {
        const char* method;
        const char* atStart;
        const char* firstFrame;
        const char* secondFrame;
    };
    // Each frame is 0.3 s: a half-second wait ends in the second frame.
    const Case cases[] = {
        {"YieldNull", "Y:null1", "Y:null2", ""},
        {"Other", "Y:x1", "Y:x2", ""},
        {"Seconds", "Y:s1", "", "Y:s2"},
        {"Fixed", "Y:f1", "Y:f2", ""},
        {"Outer", "Y:o1 Y:i1", "Y:i2 Y:o2", ""},
        {"WaitOnCoroutine", "Y:q", "Y:after-quick", ""},
    };
    // The rows share one script and run in turn, so a coroutine left over from one would disturb
    // the next. In the Outer row the nested end runs the outer step in the same call, which puts
    // both entries in one frame.
    for (const Case& c : cases)
    {
        Coroutine* coroutine = Start(c.method);
        EXPECT_NE(coroutine, nullptr) << c.method;
        EXPECT_EQ(TakeJournal(), c.atStart) << c.method;
        RunFrame(0.3);
        EXPECT_EQ(TakeJournal(), c.firstFrame) << c.method;
        RunFrame(0.3);
        EXPECT_EQ(TakeJournal(), c.secondFrame) << c.method;
        EXPECT_EQ(m_Script->GetCoroutineCount(), 0u) << c.method << ": finished coroutines leave the list";
    }
}

TEST_F(CoroutineTest, NullResumesInTheAfterUpdatePassOfTheNextFrameAndEndOfFrameInTheSameFrame)
{
    Start("YieldNull");
    TakeJournal();
    // The clock hasn't moved since Start, so this is a pass of the very frame that scheduled the
    // wait.
    UpdateDelayedCallsIfLoaded(kDelayedCallPassFrame);
    EXPECT_EQ(TakeJournal(), "") << "never in the scheduling frame";
    Start("EndOfFrame");
    EXPECT_EQ(TakeJournal(), "Y:e1");
    // Again without a new frame: the end-of-frame wait is due at once, while the null wait stays
    // pending beside it.
    UpdateDelayedCallsIfLoaded(kDelayedCallPassEndOfFrame);
    EXPECT_EQ(TakeJournal(), "Y:e2") << "the end of the current frame";
    RunFrame();
    EXPECT_EQ(TakeJournal(), "Y:null2");
}

TEST_F(CoroutineTest, StopsByNameByCoroutineAndAll)
{
    Start("Loop");
    Start("Loop");
    EXPECT_EQ(TakeJournal(), "Y:loop1 Y:loop1");
    // Both loops have the same method name and wait on delayed calls, so the cancellation alone
    // frees them and the list search in StopCoroutine finds nothing left.
    m_Script->StopCoroutine("Loop");
    RunFrame();
    EXPECT_EQ(TakeJournal(), "") << "both waiting on delayed calls are stopped";
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u);

    Coroutine* loop = Start("Loop");
    Start("YieldNull");
    TakeJournal();
    m_Script->StopCoroutineManaged(loop);
    RunFrame();
    EXPECT_EQ(TakeJournal(), "Y:null2") << "only the one given";

    m_Script->StopAllCoroutines();  // an empty list
    CallScript("StartByName");
    Start("Loop");
    TakeJournal();
    CallScript("StopAll");
    RunFrame();
    EXPECT_EQ(TakeJournal(), "");
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u);
}

TEST_F(CoroutineTest, DeactivatingTheGameObjectStopsItsCoroutinesAndInactiveObjectsStartNone)
{
    Start("Loop");
    TakeJournal();
    m_Holder->Deactivate(kNormalDeactivate);
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u);
    RunFrame();
    EXPECT_EQ(TakeJournal(), "");
    MonoTest::LogSink sink;
    EXPECT_EQ(Start("Loop"), nullptr);
    // Starting by name and starting by enumerator check the active state separately and log
    // different messages, so both ways are tried.
    CallScript("StartLoopByEnumerator");
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u);
    ASSERT_EQ(sink.Entries().size(), 2u);
    EXPECT_EQ(sink.Entries()[0].message.find("Coroutine 'Loop' couldn't be started because the the game object 'Holder' is inactive!"), 0u);
    EXPECT_EQ(sink.Entries()[1].message.find("Coroutine couldn't be started because the the game object 'Holder' is inactive!"), 0u);
    // Both are the behaviour's own errors, named by the engine's source as
    // the repository names it (no path of the machine that built it).
    EXPECT_EQ(sink.Entries()[0].instanceID, m_Script->GetInstanceID());
    EXPECT_EQ(sink.Entries()[1].instanceID, m_Script->GetInstanceID());
    EXPECT_EQ(sink.Entries()[0].file, "Runtime/Mono/Coroutine.cpp");
    // Needed so that the next start gets past the activity check and fails at the method lookup
    // instead.
    m_Holder->Activate();
    EXPECT_EQ(Start("NoSuchMethod"), nullptr);
    ASSERT_EQ(sink.Entries().size(), 3u);
    EXPECT_EQ(sink.Entries()[2].message.find("Coroutine 'NoSuchMethod' couldn't be started!"), 0u);
}

TEST_F(CoroutineTest, EachCoroutineCallGivenNullRaisesTheNullReferenceOfItsArgumentAndStartsOrStopsNothing)
{
    // The loop is a witness: a null taken as a match for a running coroutine would bring the count
    // down from 1.
    Start("Loop");
    TakeJournal();
    CallScript("CallWithNulls");
    EXPECT_EQ(TakeJournal(),
              "start-enumerator:NullReferenceException=(null) start-name:NullReferenceException=(null) "
              "stop-enumerator:NullReferenceException=(null) stop-handle:NullReferenceException=(null)");
    EXPECT_EQ(m_Script->GetCoroutineCount(), 1u) << "the running loop is left alone";
}

TEST_F(CoroutineTest, AThrowingStepEndsTheCoroutineWithTheExceptionLogged)
{
    Start("Throws");
    TakeJournal();
    MonoTest::LogSink sink;
    RunFrame();
    // InvokeMoveNext logs the exception, and Run returns without queueing anything. The cleanup of
    // the call that resumed the step then drops the last reference, which empties the list.
    ASSERT_EQ(sink.Entries().size(), 1u);
    EXPECT_NE(sink.Entries()[0].message.find("step failed"), std::string::npos);
    EXPECT_EQ(sink.Entries()[0].instanceID, m_Script->GetInstanceID());
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u);
}

TEST_F(CoroutineTest, AnAsynchronousOperationResumesItsOneWaiterWhenDone)
{
    FakeOperation* operation = new FakeOperation();
    MonoClass* klass = MonoTest::Manager().GetMonoClass("AsyncOperation", "KorviEngine");
    ASSERT_NE(klass, nullptr);
    // mono_object_new runs no constructor, so m_Ptr is filled in by hand with the fake operation.
    MonoObject* managed = mono_object_new(mono_domain_get(), klass);
    void* pointer = operation;
    mono_field_set_value(managed, mono_class_get_field_from_name(klass, "m_Ptr"), &pointer);
    ASSERT_NE(Start("WaitOp", managed), nullptr);
    EXPECT_EQ(TakeJournal(), "Y:op1");
    EXPECT_TRUE(operation->HasCoroutineCallback());
    {
        MonoTest::LogSink sink;
        // The operation's one slot is taken, so CoroutineWaitForAsyncOperation logs and returns
        // false. This coroutine then falls back to a next-frame wait and does not end.
        Start("WaitOp", managed);
        ASSERT_EQ(sink.Entries().size(), 1u);
        EXPECT_EQ(sink.Entries()[0].message.find("This asynchronous operation is already being yielded from another coroutine. "
                                                 "An asynchronous operation can only be yielded once."), 0u);
    }
    TakeJournal();
    RunFrame();
    EXPECT_EQ(TakeJournal(), "Y:op2") << "the second waiter goes on next frame without waiting";
    RunFrame();
    EXPECT_EQ(TakeJournal(), "") << "the first still waits";
    operation->done = true;
    operation->InvokeCoroutine();
    EXPECT_EQ(TakeJournal(), "Y:op2");
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u);
    EXPECT_FALSE(operation->HasCoroutineCallback());
    operation->Release();
}

TEST_F(CoroutineTest, AStepResumedByItsOperationThatStopsItsCoroutineReleasesItOnce)
{
    // The operation releases its waiter's reference after the step it
    // resumed; a stop inside that step must not release it as well (the
    // record was freed, then released again by the operation).
    MonoClass* klass = MonoTest::Manager().GetMonoClass("AsyncOperation", "KorviEngine");
    ASSERT_NE(klass, nullptr);
    // Three ways to stop a coroutine from the step that its operation resumed. By then
    // ContinueFromOperation has cleared m_WaitsOnAsyncOperation, so Stop leaves the wait's
    // reference to CleanupFromOperation.
    for (const char* method : {"WaitOpThenStopAll", "WaitOpThenStopByName", "WaitOpThenDeactivate"})
    {
        FakeOperation* operation = new FakeOperation();
        MonoObject* managed = mono_object_new(mono_domain_get(), klass);
        void* pointer = operation;
        mono_field_set_value(managed, mono_class_get_field_from_name(klass, "m_Ptr"), &pointer);
        ASSERT_NE(Start(method, managed), nullptr) << method;
        EXPECT_EQ(TakeJournal(), "Y:op1") << method;
        // One reference is the test's from creation, the other comes from AddRef in
        // CoroutineWaitForAsyncOperation. The teardown must give the second back and bring the
        // count to 1.
        EXPECT_EQ(operation->GetRefCount(), 2) << method << ": the wait holds the operation";
        operation->done = true;
        operation->InvokeCoroutine();
        EXPECT_EQ(TakeJournal(), "Y:op2") << method;
        EXPECT_EQ(m_Script->GetCoroutineCount(), 0u) << method;
        EXPECT_EQ(operation->GetRefCount(), 1) << method << ": the stopped coroutine let go of the operation";
        RunFrame();
        EXPECT_EQ(TakeJournal(), "") << method << ": a stopped coroutine never resumes";
        operation->Release();
        // StartCoroutine refuses an inactive object, so the holder is activated again in case the
        // step deactivated it.
        m_Holder->Activate();
    }

    // Stopped while it still waits, the coroutine takes its wait back from
    // the operation and lets go of it.
    FakeOperation* operation = new FakeOperation();
    MonoObject* managed = mono_object_new(mono_domain_get(), klass);
    void* pointer = operation;
    mono_field_set_value(managed, mono_class_get_field_from_name(klass, "m_Ptr"), &pointer);
    ASSERT_NE(Start("WaitOp", managed), nullptr);
    // Here m_WaitsOnAsyncOperation is still true, so Stop drops the wait's reference itself and
    // CoroutineReleaseAsyncOperation empties the slot. Invoking the operation later must add
    // nothing to the journal.
    m_Script->StopAllCoroutines();
    EXPECT_FALSE(operation->HasCoroutineCallback());
    EXPECT_EQ(operation->GetRefCount(), 1);
    operation->done = true;
    operation->InvokeCoroutine();
    EXPECT_EQ(TakeJournal(), "Y:op1");
    operation->Release();
}

TEST_F(CoroutineTest, ADownloadResumesItsWaiterAFrameAfterItIsDoneAndIsLetGoOnEveryPath)
{
    MonoClass* klass = MonoTest::Manager().GetMonoClass("WWW", "KorviEngine");
    ASSERT_NE(klass, nullptr);
    MonoClassField* field = mono_class_get_field_from_name(klass, "m_Ptr");
    auto managedFor = [&](WWWBase* www) {
        MonoObject* managed = mono_object_new(mono_domain_get(), klass);
        void* pointer = www;
        mono_field_set_value(managed, field, &pointer);
        return managed;
    };
    enum Ending { kFinishes, kStopAll, kOwnerDestroyed };
    // The order matters: the last ending destroys the holder and its script, after which no
    // coroutine could be started for another round.
    for (Ending ending : {kFinishes, kStopAll, kOwnerDestroyed})
    {
        int destroyed = 0;
        FakeWWW* www = new FakeWWW(&destroyed);
        ASSERT_NE(Start("WaitWWW", managedFor(www)), nullptr) << ending;
        EXPECT_EQ(TakeJournal(), "Y:w1");
        EXPECT_EQ(www->GetRefCount(), 2) << "the wait holds the request";
        RunFrame();
        EXPECT_EQ(TakeJournal(), "") << "not done yet";
        if (ending == kFinishes)
        {
            www->done = true;
            EXPECT_EQ(TakeJournal(), "") << "the poll runs at the frame's pass";
            RunFrame();
            EXPECT_EQ(TakeJournal(), "Y:w2");
        }
        else if (ending == kStopAll)
        {
            m_Script->StopAllCoroutines();
            www->done = true;
            RunFrame();
            EXPECT_EQ(TakeJournal(), "") << "a stopped waiter never resumes";
        }
        else
        {
            DestroyObjectHighLevel(m_Holder, true);
            // Cleared so that the check below and TearDown don't use destroyed objects.
            m_Holder = nullptr;
            m_Script = nullptr;
            www->done = true;
            RunFrame();
            EXPECT_EQ(TakeJournal(), "");
        }
        EXPECT_EQ(www->GetRefCount(), 1) << ending << ": the wait let go of the request";
        if (m_Script != nullptr)
        {
            EXPECT_EQ(m_Script->GetCoroutineCount(), 0u) << ending;
        }
        www->Release();
        // The test's reference has to be the last one, so a destruction right after this Release
        // shows that the wait kept none.
        EXPECT_EQ(destroyed, 1) << ending;
    }
}

TEST_F(CoroutineTest, StoppingCoroutinesThatWaitOnDownloadsCancelsTheirWaits)
{
    MonoClass* klass = MonoTest::Manager().GetMonoClass("WWW", "KorviEngine");
    ASSERT_NE(klass, nullptr);
    MonoClassField* field = mono_class_get_field_from_name(klass, "m_Ptr");
    int destroyed = 0;
    // One download is for the stop by record and two are for the stop by name. The loop started
    // beside them must survive both stops.
    FakeWWW* downloads[3] = {new FakeWWW(&destroyed), new FakeWWW(&destroyed), new FakeWWW(&destroyed)};
    Coroutine* coroutines[3] = {};
    for (int i = 0; i < 3; i++)
    {
        MonoObject* managed = mono_object_new(mono_domain_get(), klass);
        void* pointer = downloads[i];
        mono_field_set_value(managed, field, &pointer);
        coroutines[i] = Start("WaitWWW", managed);
        ASSERT_NE(coroutines[i], nullptr);
    }
    Start("Loop");
    TakeJournal();
    MonoTest::LogSink sink;
    // The wait is queued under the download's callback, so it is found through MatchDownloadWait,
    // which applies the comparison to the coroutine stored in the wait. Cancelling it takes the
    // request's count from 2 to 1.
    m_Script->StopCoroutineManaged(coroutines[2]);
    EXPECT_EQ(downloads[2]->GetRefCount(), 1) << "the stopped coroutine's wait is cancelled";
    EXPECT_EQ(downloads[0]->GetRefCount(), 2);
    m_Script->StopCoroutine("WaitWWW");
    EXPECT_EQ(m_Script->GetCoroutineCount(), 1u) << "both waiting on downloads are stopped, the loop runs on";
    for (FakeWWW* www : downloads)
    {
        EXPECT_EQ(www->GetRefCount(), 1);
        // A wait left behind would now resume, and either the journal or a failure message in the
        // sink would give it away.
        www->done = true;
    }
    RunFrame();
    EXPECT_EQ(TakeJournal(), "Y:loop2") << "no stopped coroutine resumes";
    EXPECT_TRUE(sink.Entries().empty()) << sink.Text();
    for (FakeWWW* www : downloads)
        www->Release();
    EXPECT_EQ(destroyed, 3);
}

TEST_F(CoroutineTest, AScriptDownloadWithoutItsNativeRequestEndsTheCoroutine)
{
    MonoClass* klass = MonoTest::Manager().GetMonoClass("WWW", "KorviEngine");
    ASSERT_NE(klass, nullptr);
    // A newly allocated managed object has a zero m_Ptr, so no wait is set up and no reference is
    // taken. The count is 1 after the first step, and CreateCoroutine frees the record and returns
    // null.
    EXPECT_EQ(Start("WaitWWW", mono_object_new(mono_domain_get(), klass)), nullptr);
    EXPECT_EQ(TakeJournal(), "Y:w1");
    RunFrame();
    EXPECT_EQ(TakeJournal(), "");
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u);
}

TEST_F(CoroutineTest, AStartThatIsACoroutineRunsFromTheFirstFrame)
{
    // A second script on the same holder, woken as in SetUp but with its own class. Waking it
    // writes nothing to the journal; the first frame runs the first step and the frame after it
    // the second.
    DozuZerorarod* starter = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
    starter->Reset();
    GameObject::AddComponentInternal(*m_Holder, *starter);
    starter->SetClass(TestClass("StartIsACoroutine"));
    starter->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_EQ(TakeJournal(), "");
    RunFrame();
    EXPECT_EQ(TakeJournal(), "C:start1") << "the delayed start call begins the coroutine";
    RunFrame();
    EXPECT_EQ(TakeJournal(), "C:start2");
}

TEST_F(CoroutineTest, AReleasedManagedCoroutineFreesAFinishedRecordAndSparesARunningOne)
{
    Coroutine* coroutine = Start("Loop");
    ASSERT_NE(coroutine, nullptr);
    // Set by hand in place of CreateManagedCoroutine, so there is no managed object that could
    // queue a second release.
    coroutine->m_IsReferencedByMono = 1;
    QueueCoroutineRelease(coroutine);
    // The pending wait still holds a reference, so CleanupCoroutineGC just clears the flag, and
    // the record can be read on the next line.
    ProcessReleasedCoroutines();
    EXPECT_EQ(coroutine->m_IsReferencedByMono, 0) << "still running: the final release frees it";
    // With the flag at 0, the count reaching zero now deletes the record, so the pointer must not
    // be used after this.
    m_Script->StopAllCoroutines();
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u);
}

TEST_F(CoroutineTest, AFinishedCoroutineWhoseManagedObjectIsCollectedIsFreedOnTheMainThread)
{
    // Leak-checked runs see a record that is never freed; the sanitizer sees
    // one freed twice.
    CallScript("StartAndForget");
    EXPECT_EQ(TakeJournal(), "Y:q");
    EXPECT_EQ(m_Script->GetCoroutineCount(), 1u);
    RunFrame();
    EXPECT_EQ(m_Script->GetCoroutineCount(), 0u) << "finished, kept for its managed object";
    ScriptingInvocation collect(TestClass("Yielder"), "CollectAll");
    collect.Invoke();
    ProcessReleasedCoroutines();
    // A new coroutine must still run both its steps after the release. Starting and continuing it
    // also carries out releases that the finalizer thread queued late.
    Start("YieldNull");
    RunFrame();
    EXPECT_EQ(TakeJournal(), "Y:null1 Y:null2");
}
