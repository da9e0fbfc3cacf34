// The delayed-call manager: due-time order with FIFO among equal times, the
// pass rules (mode mask, calls queued during a pass, the next-frame bit,
// repeats), dropped calls of dead objects with their cleanup, cancelling
// from inside a call, and ClearAll. Calls log into one shared list.
#include "Runtime/GameCode/GameCodeTestSupport.h"
#include "Runtime/Misc/GameObjectUtility.h"

namespace
{
    // Names logged by Record. Join empties the list it reads, so an expectation sees just the
    // calls made since the previous Join.
    std::vector<std::string> s_Calls;
    std::vector<std::string> s_Cleanups;
    // Run by Record after the name is logged and before it returns, which is how a test queues or
    // cancels while a pass is under way.
    std::function<void(const char*)> s_Hook;
    CallObjectState s_Result = kCallObjectStateFinished;

    CallObjectState Record(Object*, void* userData)
    {
        const char* name = static_cast<const char*>(userData);
        s_Calls.push_back(name);
        if (s_Hook)
            s_Hook(name);
        return s_Result;
    }
    // A second function address with the same behaviour. Cancelling compares function pointers, so
    // the tests need two that differ.
    CallObjectState Other(Object*, void* userData) { return Record(nullptr, userData); }
    CallObjectState Cleanup(void* userData)
    {
        s_Cleanups.push_back(static_cast<const char*>(userData));
        return kCallObjectStateNone;
    }
    // Takes the list by reference and clears it, so reading a log also resets it for the next step
    // of the test.
    std::string Join(std::vector<std::string>& list)
    {
        std::string text;
        for (const std::string& s : list)
            text += (text.empty() ? "" : " ") + s;
        list.clear();
        return text;
    }

    class CallDelayedTest : public ManagersFixture
    {
    protected:
        // The logs, hook and result are statics that outlive a fixture, so they are reset here.
        // The clocks take fixed, frame and active time and then the frame number: a test starts at
        // time 10 in frame 1.
        void SetUp() override
        {
            ManagersFixture::SetUp();
            s_Calls.clear();
            s_Cleanups.clear();
            s_Hook = nullptr;
            s_Result = kCallObjectStateFinished;
            m_Target = NewTestObject<TestBaseObject>();
            m_Time->SetClocks(10.0, 10.0, 10.0, 1);
        }
        // The hook is dropped first because the hooks capture this fixture. A test that destroys
        // m_Target itself must set it to null, or it would be destroyed twice.
        void TearDown() override
        {
            s_Hook = nullptr;
            if (m_Target != nullptr)
                DestroySingleObject(m_Target);
            ManagersFixture::TearDown();
        }
        // The name serves as user data for both the call and its cleanup, so the two logs can be
        // compared entry by entry. With the clocks at 10, a delay of 0.5 is due at 10.5.
        void Queue(const char* name, float delay, int mode, float repeat = 0.0f)
        {
            CallDelayed(&Record, PPtr<Object>(m_Target), delay, const_cast<char*>(name), repeat, &Cleanup, mode);
        }
        Object* m_Target = nullptr;
    };

    const int kFrame = DelayedCallManager::kDelayedCallFrame;
}

// From base 10 the due times are 12 for late, 11 for a and b, and 10.5 for c. The pass at 11
// therefore runs c, then a and b in queue order, and stops at late.
TEST_F(CallDelayedTest, EqualDueTimesRunInTheOrderQueuedAndLaterOnesWait)
{
    Queue("late", 2.0f, kFrame);
    Queue("a", 1.0f, kFrame);
    Queue("b", 1.0f, kFrame);
    Queue("c", 0.5f, kFrame);
    m_Time->SetClocks(11.0, 11.0, 11.0, 2);
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("c a b", Join(s_Calls));
    EXPECT_EQ("c a b", Join(s_Cleanups));
    EXPECT_EQ(1u, GetDelayedCallManager().GetQueuedCallCount());
}

// The clock that a delay counts from depends on the mode bits. Fixed step wins when combined with
// frame: mode 0x3 with delay 1 is due at 4 + 1 = 5, not 7.
TEST_F(CallDelayedTest, BaseTimeFollowsTheModesClock)
{
    struct Case { int mode; double expectedBase; };
    // fixed 4, frame 6, active 8
    const Case cases[] = {{0x1, 4.0}, {0x2, 6.0}, {0x3, 4.0}, {0x4, 8.0}, {0x20, 8.0}};
    for (const Case& c : cases)
    {
        // Set again for each case because the base is taken when the call is queued. The passes
        // below zero the other two clocks, so dueness is judged by the third one alone.
        m_Time->SetClocks(4.0, 6.0, 8.0, 1);
        Queue("x", 1.0f, c.mode);
        // Due exactly at base + 1: not before, but at it.
        m_Time->SetClocks(0, 0, c.expectedBase + 0.999, 1);
        GetDelayedCallManager().Update(c.mode);
        EXPECT_EQ("", Join(s_Calls)) << c.mode;
        m_Time->SetClocks(0, 0, c.expectedBase + 1.0, 1);
        GetDelayedCallManager().Update(c.mode);
        EXPECT_EQ("x", Join(s_Calls)) << c.mode;
    }
}

// The fixed call is due at 10 and sorts ahead of the frame call at 10.5. The frame pass must step
// over it and leave it queued, not stop there.
TEST_F(CallDelayedTest, MismatchedModeStaysQueuedWithoutBlockingLaterEntries)
{
    Queue("fixed", 0.0f, DelayedCallManager::kDelayedCallFixedStep);
    Queue("frame", 0.5f, kFrame);
    m_Time->SetClocks(11, 11, 11, 1);
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("frame", Join(s_Calls));
    GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallFixedStep);
    EXPECT_EQ("fixed", Join(s_Calls));
}

// With delay -100 the second call is due at -90, long past and ahead of the running one, yet it
// must not run in the pass that queued it. Otherwise a call that requeues itself could keep a pass
// going forever.
TEST_F(CallDelayedTest, CallQueuedDuringAPassWaitsForTheNextPass)
{
    Queue("first", 0.0f, kFrame);
    s_Hook = [&](const char* name) {
        if (std::string(name) == "first")
            Queue("second", -100.0f, kFrame);
    };
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("first", Join(s_Calls));
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("second", Join(s_Calls));
}

// The call is overdue from the start, due at -40, so only the frame number can hold it back: it
// was queued in frame 1 and first runs in frame 2.
TEST_F(CallDelayedTest, NextFrameBitHoldsTheCallUntilTheFollowingFrame)
{
    Queue("poll", -50.0f, DelayedCallManager::kDelayedCallNextFrame | kFrame);
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("", Join(s_Calls));
    m_Time->SetClocks(10, 10, 10, 2);
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("poll", Join(s_Calls));
}

// The queue holds a PPtr, not a raw pointer, so a destroyed target is noticed when its call comes
// up. The cleanup still has to run, as nothing else would release the user data.
TEST_F(CallDelayedTest, DeadObjectsCallIsDroppedButItsCleanupRuns)
{
    Queue("gone", 0.0f, kFrame);
    DestroySingleObject(m_Target);
    m_Target = nullptr;
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("", Join(s_Calls));
    EXPECT_EQ("gone", Join(s_Cleanups));
    EXPECT_EQ(0u, GetDelayedCallManager().GetQueuedCallCount());

    // Instance ID 0 is never called either.
    CallDelayed(&Record, PPtr<Object>(), 0.0f, const_cast<char*>("null"), 0.0f, &Cleanup, kFrame);
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("", Join(s_Calls));
    EXPECT_EQ("null", Join(s_Cleanups));
}

// Any result but finished means the user data is still in use, so running the cleanup would pull
// it away from whoever holds it.
TEST_F(CallDelayedTest, CallReturningOtherThanFinishedKeepsItsUserData)
{
    s_Result = kCallObjectStateNone;
    Queue("keep", 0.0f, kFrame);
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("keep", Join(s_Calls));
    EXPECT_EQ("", Join(s_Cleanups));
}

TEST_F(CallDelayedTest, RepeatsCatchUpWithinAPassButANegativeRateRunsOncePerPass)
{
    // The calls of r fall due at 10, 10.25, 10.5 and 10.75, between x at 10.1, y at 10.4 and z at
    // 10.7. Its cleanup waits for the cancel, since a repeating call still needs its user data.
    Queue("r", 0.0f, kFrame, 0.25f);
    Queue("x", 0.1f, kFrame);
    Queue("y", 0.4f, kFrame);
    Queue("z", 0.7f, kFrame);
    m_Time->SetClocks(11.0, 11.0, 11.0, 1);
    GetDelayedCallManager().Update(kFrame);
    // A repeat runs again while its new due time sorts after the pass
    // position; the last one (due 11) sorts before the end and waits.
    EXPECT_EQ("r x r y r z r", Join(s_Calls));
    CancelAllCallDelayed(PPtr<Object>(m_Target));
    EXPECT_EQ("x y z r", Join(s_Cleanups));

    Queue("n", 0.0f, kFrame, -1.0f);
    for (int pass = 0; pass < 3; pass++)
        GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("n n n", Join(s_Calls));
    // With the next-frame bit: once per frame.
    CancelAllCallDelayed(PPtr<Object>(m_Target));
    // Time stays at 11 and just the frame number moves, so the second pass in frame 2 finds
    // nothing to run and frame 3 gives the second f.
    Queue("f", 0.0f, kFrame | DelayedCallManager::kDelayedCallNextFrame, -1.0f);
    m_Time->SetClocks(11.0, 11.0, 11.0, 2);
    GetDelayedCallManager().Update(kFrame);
    GetDelayedCallManager().Update(kFrame);
    m_Time->SetClocks(11.0, 11.0, 11.0, 3);
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("f f", Join(s_Calls));
}

// All three are due at 10, and b is the entry the pass would visit next when a removes it. The
// cleanup of b runs inside the cancel, before a has returned, hence the order b a c.
TEST_F(CallDelayedTest, CancellingTheNextEntryFromInsideACallIsSafe)
{
    Queue("a", 0.0f, kFrame);
    CallDelayed(&Other, PPtr<Object>(m_Target), 0.0f, const_cast<char*>("b"), 0.0f, &Cleanup, kFrame);
    Queue("c", 0.0f, kFrame);
    s_Hook = [&](const char* name) {
        if (std::string(name) == "a")
            CancelCallDelayed(PPtr<Object>(m_Target), &Other);
    };
    GetDelayedCallManager().Update(kFrame);
    EXPECT_EQ("a c", Join(s_Calls));
    EXPECT_EQ("b a c", Join(s_Cleanups));
}

// Without a match function, object and call decide alone. With one, only the entry whose user data
// it accepts is affected, so a survives the cancel of b.
TEST_F(CallDelayedTest, CancelAndHasMatchOnObjectCallAndUserData)
{
    Queue("a", 5.0f, kFrame);
    Queue("b", 5.0f, kFrame);
    CallDelayed(&Other, PPtr<Object>(m_Target), 5.0f, const_cast<char*>("o"), 0.0f, &Cleanup, kFrame);
    auto isB = [](void* userData, void*) { return std::string(static_cast<const char*>(userData)) == "b"; };
    EXPECT_TRUE(HasDelayedCall(PPtr<Object>(m_Target), &Record, isB, nullptr));
    CancelCallDelayed(PPtr<Object>(m_Target), &Record, isB, nullptr);
    EXPECT_FALSE(HasDelayedCall(PPtr<Object>(m_Target), &Record, isB, nullptr));
    EXPECT_TRUE(HasDelayedCall(PPtr<Object>(m_Target), &Record));
    EXPECT_FALSE(HasDelayedCall(PPtr<Object>(-9999), &Record));
    CancelCallDelayed2(PPtr<Object>(m_Target), &Record, &Other);
    EXPECT_EQ("b a o", Join(s_Cleanups));
    EXPECT_EQ(0u, GetDelayedCallManager().GetQueuedCallCount());
}

// Clearing ignores due times: these calls are due at 110 with the clock at 10. Only clear has both
// the on-clear bit and a live object, so it alone is called, while all three cleanups run.
TEST_F(CallDelayedTest, ClearAllPerformsOnClearCallsOfLiveObjectsAndRunsEveryCleanup)
{
    Object* dead = NewTestObject<TestBaseObject>();
    Queue("plain", 100.0f, kFrame);
    Queue("clear", 100.0f, kFrame | DelayedCallManager::kDelayedCallOnClear);
    CallDelayed(&Record, PPtr<Object>(dead), 100.0f, const_cast<char*>("deadclear"), 0.0f, &Cleanup,
                DelayedCallManager::kDelayedCallOnClear);
    DestroySingleObject(dead);
    // Destroying the manager clears it.
    DestroySingleObject(m_Calls);
    m_Calls = nullptr;
    EXPECT_EQ("clear", Join(s_Calls));
    EXPECT_EQ("plain clear deadclear", Join(s_Cleanups));
}

// The null entry is due at once and dropped by the first pass; the other is due at 11. A
// fixed-step pass then performs it, so the call must be queued with that bit as well as the frame
// bit.
TEST_F(CallDelayedTest, DestroyObjectDelayedDestroysWhenDueAndNullIsDropped)
{
    GameObject& go = CreateGameObject("doomed", "Transform", nullptr);
    int id = go.GetInstanceID();
    DestroyObjectDelayed(&go, 1.0f);
    DestroyObjectDelayed(nullptr, 0.0f);
    EXPECT_EQ(2u, GetDelayedCallManager().GetQueuedCallCount());
    GetDelayedCallManager().Update(kFrame);
    EXPECT_NE(nullptr, Object::IDToPointer(id));
    EXPECT_EQ(1u, GetDelayedCallManager().GetQueuedCallCount());
    m_Time->SetClocks(11, 11, 11, 2);
    GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallFixedStep);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
}
