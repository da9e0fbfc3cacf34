// The preload manager with operations of the tests' own: priority order,
// integration in the order performed, a held activation, must-complete-next-
// frame, the budget table, Stop, an operation that holds the thread, the
// re-entry guard, and a LoadOperation awakening objects of a written file.
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>
#include "Runtime/PreloadManager/LoadOperation.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

namespace
{
    // Perform records on the loading thread and IntegrateMainThread on the main thread, so both
    // appending and taking the log need this lock.
    Mutex s_LogMutex;
    std::vector<std::string> s_Log;

    void Record(const std::string& line)
    {
        Mutex::AutoLock lock(s_LogMutex);
        s_Log.push_back(line);
    }

    // Hands out the lines recorded so far and leaves the shared log empty, so a second call
    // returns only what came later. SetUp calls it to discard lines left over from an earlier
    // test.
    std::vector<std::string> TakeLog()
    {
        Mutex::AutoLock lock(s_LogMutex);
        std::vector<std::string> log;
        log.swap(s_Log);
        return log;
    }

    class TestOperation : public PreloadManagerOperation
    {
    public:
        TestOperation(const std::string& name, int priority = 0) : m_Name(name) { SetPriority(priority); }
        void Perform() override
        {
            // Set before the gate is looked at: a test that sees it knows the operation has left
            // the pending queue and is still inside Perform. The "perform" line is recorded only
            // once the gate is open.
            m_Entered = true;
            if (m_Gate != nullptr)
                WaitUntil([this] { return m_Gate->load(); });
            Record("perform " + m_Name);
        }
        void IntegrateMainThread() override
        {
            Record("integrate " + m_Name);
            // Runs on the main thread inside the manager's integration call, which lets a test
            // change priorities, queue more work or try a nested wait from there.
            if (m_OnIntegrate)
                m_OnIntegrate();
        }
        bool GetAllowSceneActivation() override { return m_Allow; }
        void SetAllowSceneActivation(bool allow) override { m_Allow = allow; }
        bool MustCompleteNextFrame() override { return m_MustComplete; }
        bool GetAllowParallelExecution() override { return m_Parallel; }
        static int s_Destroyed;

        std::string m_Name;
        // Not owned: it points at an atomic local to the test, which has to outlive Perform. Null
        // means that Perform does not wait.
        std::atomic<bool>* m_Gate = nullptr;
        std::atomic<bool> m_Entered{false};  // the loading thread has taken it
        bool m_Allow = true;
        bool m_MustComplete = false;
        bool m_Parallel = true;
        std::function<void()> m_OnIntegrate;

    private:
        // Private, so an operation can neither live on the stack nor be deleted directly; it goes
        // when its last reference is released, and the count shows whether that happened.
        ~TestOperation() override { s_Destroyed++; }
    };
    int TestOperation::s_Destroyed = 0;

    class PreloadManagerTest : public ::testing::Test
    {
    protected:
        void SetUp() override { TakeLog(); TestOperation::s_Destroyed = 0; }
        // Joins the loading thread, so nothing of this test is still performing or recording when
        // the next one starts.
        void TearDown() override { m_Manager.Stop(); }
        // Frames until the queues are empty.
        void RunFrames()
        {
            // The queues are looked at before each frame, so a call with nothing queued runs no
            // frame at all.
            EXPECT_TRUE(WaitUntil([this] {
                if (!m_Manager.IsLoadingOrQueued())
                    return true;
                m_Manager.UpdatePreloading();
                return false;
            }));
        }
        // Frames until the condition holds.
        template<class Condition>
        void RunFramesUntil(Condition condition)
        {
            // Here the frame comes first: at least one UpdatePreloading runs even when the
            // condition already holds.
            EXPECT_TRUE(WaitUntil([&] {
                m_Manager.UpdatePreloading();
                return condition();
            }));
        }
        PreloadManager m_Manager;
    };
}

// Queued as first (0), low (0), high (5), alsoHigh (5). "first" is taken before the others exist,
// then the thread chooses among three: high and alsoHigh by priority, in the order queued, and low
// last.
TEST_F(PreloadManagerTest, HigherPriorityIsPerformedFirstAndEqualPrioritiesInQueueOrder)
{
    std::atomic<bool> gate(false);
    TestOperation* first = new TestOperation("first");
    first->m_Gate = &gate;  // holds the thread while the rest are queued
    TestOperation* low = new TestOperation("low", 0);
    TestOperation* high = new TestOperation("high", 5);
    TestOperation* alsoHigh = new TestOperation("alsoHigh", 5);
    m_Manager.AddToQueue(first);
    m_Manager.UpdatePreloading();  // launches the thread, which takes "first"
    // Once "first" is entered, the thread's choice is made and the later, higher priorities cannot
    // overtake it. Without this wait, "high" could be performed before it.
    ASSERT_TRUE(WaitUntil([&] { return first->m_Entered.load(); }));
    m_Manager.AddToQueue(low);
    m_Manager.AddToQueue(high);
    m_Manager.AddToQueue(alsoHigh);
    gate = true;
    RunFrames();
    const std::vector<std::string> expected = {"perform first", "integrate first", "perform high", "integrate high",
                                               "perform alsoHigh", "integrate alsoHigh", "perform low", "integrate low"};
    std::vector<std::string> log = TakeLog();
    // Performing may run ahead of integrating; the relative orders are what count.
    std::vector<std::string> performs, integrates;
    // Splits the log into two lists of bare names: "integrate high" has its space at index 9, so
    // substr(10) yields "high". The lists can then be compared however the two threads
    // interleaved.
    for (const std::string& line : log)
        (line.compare(0, 7, "perform") == 0 ? performs : integrates).push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(performs, (std::vector<std::string>{"first", "high", "alsoHigh", "low"}));
    EXPECT_EQ(integrates, performs) << "integration follows the order of performing";
    for (TestOperation* op : {first, low, high, alsoHigh})
    {
        EXPECT_TRUE(op->IsDone());
        op->Release();
    }
    // The releases above drop the creator's references. Reaching 4 shows that the manager kept
    // none of its own after integration.
    EXPECT_EQ(TestOperation::s_Destroyed, 4);
}

TEST_F(PreloadManagerTest, HeldActivationBlocksTheQueueUntilAllowedOrForcedBySynchronousWait)
{
    TestOperation* held = new TestOperation("held");
    held->m_Allow = false;
    TestOperation* behind = new TestOperation("behind");
    m_Manager.AddToQueue(held);
    m_Manager.AddToQueue(behind);
    // Equal priorities are performed in queue order, one at a time, so when "behind" is performed,
    // "held" has been as well.
    RunFramesUntil([&] { return behind->GetStatus() == PreloadManagerOperation::kPerformed; });
    m_Manager.UpdatePreloading();  // a frame with both performed
    EXPECT_EQ(held->GetStatus(), PreloadManagerOperation::kPerformed);
    EXPECT_EQ(behind->GetStatus(), PreloadManagerOperation::kPerformed) << "the thread goes on performing";
    EXPECT_FALSE(behind->IsDone()) << "nothing behind the held operation is integrated";
    held->SetAllowSceneActivation(true);
    RunFrames();
    EXPECT_TRUE(held->IsDone());
    EXPECT_TRUE(behind->IsDone());

    TestOperation* forced = new TestOperation("forced");
    forced->m_Allow = false;
    // Activation is never allowed for this one; the synchronous wait integrates it all the same,
    // where UpdatePreloading would leave it at kPerformed.
    m_Manager.AddToQueue(forced);
    m_Manager.WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(forced->IsDone()) << "a synchronous wait integrates a held operation";
    held->Release();
    behind->Release();
    forced->Release();
}

TEST_F(PreloadManagerTest, AnyOperationThatMustCompleteNextFrameMakesOneFrameFinishEverything)
{
    TestOperation* plain = new TestOperation("plain");
    TestOperation* urgent = new TestOperation("urgent");
    urgent->m_MustComplete = true;
    m_Manager.AddToQueue(plain);
    m_Manager.AddToQueue(urgent);
    // A single frame, without a loop. "urgent" is second in the queue, and integration keeps the
    // order, so "plain" must be finished first for it to complete.
    m_Manager.UpdatePreloading();
    EXPECT_TRUE(plain->IsDone());
    EXPECT_TRUE(urgent->IsDone());
    EXPECT_FALSE(m_Manager.IsLoadingOrQueued());
    EXPECT_EQ(m_Manager.GetThreadPriority(), kNormalPriority) << "the wait restores the thread's priority";
    plain->Release();
    urgent->Release();
}

TEST_F(PreloadManagerTest, APrioritySetWhileASynchronousWaitIntegratesOutlastsTheWait)
{
    // A script's Awake run by a synchronous load sets the background loading
    // priority: the wait's own raise is put back to that, not to the old one.
    TestOperation* loading = new TestOperation("loading");
    // Called while the wait has the thread at its highest priority. GetThreadPriority then answers
    // from m_PriorityAfterWait, so the value set is read back and not the raised one.
    loading->m_OnIntegrate = [this] {
        m_Manager.SetThreadPriority(kLowestPriority);
        EXPECT_EQ(m_Manager.GetThreadPriority(), kLowestPriority) << "what was set reads back";
    };
    m_Manager.AddToQueue(loading);
    m_Manager.WaitForAllAsyncOperationsToComplete();
    ASSERT_TRUE(loading->IsDone());
    EXPECT_EQ(m_Manager.GetThreadPriority(), kLowestPriority);
    // The budget is computed from the thread's own priority, so 2 ms shows that the lowest
    // priority has really reached the thread and is not just remembered.
    EXPECT_EQ(m_Manager.GetTimeSliceTimeout(), 2);
    m_Manager.SetThreadPriority(kNormalPriority);
    loading->Release();
}

TEST_F(PreloadManagerTest, TimeSliceBudgetFollowsTheLoadingThreadPriority)
{
    // Only 0, 2 and 4 have budgets of their own (2, 10 and 50 ms). Priority 1 gets 4 ms, and so do
    // values without an entry, such as 3, -1 and 7.
    const struct { int priority, budget; } table[] = {{0, 2}, {1, 4}, {2, 10}, {4, 50}, {3, 4}, {-1, 4}, {7, 4}};
    for (const auto& row : table)
        EXPECT_EQ(PreloadManager::GetTimeSliceTimeout(row.priority), row.budget) << row.priority;
}

TEST_F(PreloadManagerTest, EmptyQueuesLaunchNoThread)
{
    m_Manager.UpdatePreloading();
    EXPECT_FALSE(m_Manager.IsLoadingThreadRunning());
    // With nothing queued there is nothing to integrate, so the step returns false without using
    // its budget.
    EXPECT_FALSE(m_Manager.UpdatePreloadingSingleStep(0, 10));
}

TEST_F(PreloadManagerTest, StopCompletesTheOperationBeingPerformedAndDropsPendingOnesUnrun)
{
    std::atomic<bool> gate(false);
    TestOperation* taken = new TestOperation("taken");
    taken->m_Gate = &gate;
    m_Manager.AddToQueue(taken);
    // Launches the thread. The closed gate keeps "taken" from being integrated in this step,
    // whatever the budget.
    m_Manager.UpdatePreloadingSingleStep(0, 10);
    ASSERT_TRUE(WaitUntil([&] { return taken->m_Entered.load(); }));  // it waits at the gate
    TestOperation* pending = new TestOperation("pending");
    int cleanups = 0;
    // The continuation does nothing and the cleanup counts its calls through the user data, so
    // exactly one cleanup can be checked after Stop.
    pending->SetCoroutineCallback([](Object*, void*) { return kCallObjectStateNone; }, nullptr, &cleanups,
                                  [](void* count) { ++*static_cast<int*>(count); return kCallObjectStateNone; });
    // The count goes from 1 to 2 here, to 3 when the queue takes its reference, and back to 2 when
    // Stop drops the operation. The test's references also keep it alive for the checks.
    pending->AddRef();  // the test's own reference beyond the creator's
    m_Manager.AddToQueue(pending);
    // The gate opens once Stop has told the thread to quit: "pending" is then
    // never taken, however the threads are scheduled.
    std::thread opener([&]() { WaitUntil([&] { return m_Manager.IsStopRequested(); }); gate = true; });
    // Stop blocks the main thread until "taken" has been performed, so the gate has to be opened
    // from another thread.
    m_Manager.Stop();
    opener.join();
    EXPECT_TRUE(taken->IsDone()) << "the operation being performed is completed and integrated";
    EXPECT_FALSE(pending->IsDone());
    EXPECT_EQ(cleanups, 1) << "the pending operation's waiter is cleaned up unrun";
    EXPECT_EQ(pending->GetRefCount(), 2) << "the queue's reference was released";
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"perform taken", "integrate taken"}));
    EXPECT_FALSE(m_Manager.IsLoadingOrQueued());

    // Usable again: the next step launches a new thread.
    TestOperation* again = new TestOperation("again");
    m_Manager.AddToQueue(again);
    m_Manager.WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(again->IsDone());
    taken->Release();
    // Two releases, one for the creator's reference and one for the AddRef above.
    pending->Release();
    pending->Release();
    again->Release();
}

TEST_F(PreloadManagerTest, AnOperationWithoutParallelExecutionHoldsTheThreadUntilIntegrated)
{
    TestOperation* exclusive = new TestOperation("exclusive");
    exclusive->m_Parallel = false;
    TestOperation* next = new TestOperation("next");
    // Checked at the moment "exclusive" is integrated: status 0 is kQueuedOrPerforming, so "next"
    // has not been performed by then.
    exclusive->m_OnIntegrate = [&]() { EXPECT_EQ(next->GetStatus(), 0) << "nothing is performed while it waits"; };
    m_Manager.AddToQueue(exclusive);
    m_Manager.AddToQueue(next);
    // While launching is forbidden no main-thread step starts the thread, and the step below has
    // to start it.
    m_Manager.SetForbidLaunchingThread(false);
    // Launch without integrating: a step that finds the head not yet performed.
    std::atomic<bool> gate(false);
    exclusive->m_Gate = &gate;  // the launching step must not find it performed
    m_Manager.UpdatePreloadingSingleStep(0, 0);
    gate = true;
    // Polls the status without calling UpdatePreloading, since a frame could integrate "exclusive"
    // and let the thread go on.
    ASSERT_TRUE(WaitUntil([&] { return exclusive->GetStatus() == PreloadManagerOperation::kPerformed; }));
    // Time in which a thread wrongly let go would take "next". (It can only
    // hide a fault on a slow machine, never fail a correct manager.)
    Thread::Sleep(0.05);
    EXPECT_EQ(exclusive->GetStatus(), PreloadManagerOperation::kPerformed);
    EXPECT_EQ(next->GetStatus(), 0);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"perform exclusive"}));
    RunFrames();
    EXPECT_TRUE(next->IsDone());
    exclusive->Release();
    next->Release();
}

TEST_F(PreloadManagerTest, ContinuationThatWaitsSynchronouslyCannotReenterIntegration)
{
    TestOperation* outer = new TestOperation("outer");
    TestOperation* inner = new TestOperation("inner");
    PreloadManager* manager = &m_Manager;
    outer->m_OnIntegrate = [&]() {
        // Queueing from inside integration is allowed; only stepping or waiting is refused there.
        // "inner" therefore stays queued until the outer wait gets to it.
        manager->AddToQueue(inner);
        EXPECT_FALSE(manager->UpdatePreloadingSingleStep(PreloadManager::kStepIgnoreSceneActivation, 1000));
        // Has to exist before the nested wait, so that the error it logs is caught here and can be
        // searched for "refused".
        LogCapture log;
        manager->WaitForAllAsyncOperationsToComplete();
        EXPECT_NE(log.Text().find("refused"), std::string::npos);
    };
    m_Manager.AddToQueue(outer);
    m_Manager.WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(outer->IsDone());
    EXPECT_TRUE(inner->IsDone()) << "the outer wait integrates what the continuation queued";
    outer->Release();
    inner->Release();
}

TEST_F(PreloadManagerTest, LoadOperationWithNoWorkIsDoneAtOnce)
{
    LoadOperation* operation = new LoadOperation();
    // The operation is never given to a manager: it is done without a thread or a frame, and the
    // creator's reference is the only one to release.
    operation->SetNoWorkToDo();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    operation->Release();
}
