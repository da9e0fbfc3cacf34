/*
 * Runs real threads against the thread, mutex and per-thread slot classes, and compares the sleep
 * and priority arithmetic with tables. Entry functions take their input from the user data pointer
 * or from statics and leave their findings there. Each test joins the thread through WaitForExit
 * before it reads them, so plain fields need no lock.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include "Runtime/Threads/Thread.h"
#include "Runtime/Threads/ThreadHelper.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/ThreadSpecificValue.h"
#include "Runtime/Utilities/LogAssert.h"
#include <string>

namespace
{
    struct ThreadProbe
    {
        Thread* thread;
        char name[16];
        bool sawMain;
        bool wasRunning;
        int loops;
    };

    // Records what the new thread sees of itself, then loops until told to quit. RunThreadWrapper
    // sets the name before it calls the entry function, so the name can be read back at once.
    void* ProbeEntry(void* userData)
    {
        ThreadProbe* probe = static_cast<ThreadProbe*>(userData);
        pthread_getname_np(pthread_self(), probe->name, sizeof(probe->name));
        probe->sawMain = Thread::CurrentThreadIsMainThread();
        probe->wasRunning = probe->thread->IsRunning();
        while (!probe->thread->IsQuitSignaled())
        {
            probe->loops++;
            Thread::Sleep(0.001);
        }
        return probe;
    }
}

TEST(Thread, RunsEntryNamedOffTheMainThreadUntilQuitIsSignalled)
{
    Thread thread;
    thread.SetName("KorviWorkerThreadName");
    // sawMain and wasRunning start as the opposite of what is expected, so an entry function that
    // never ran fails the test.
    ThreadProbe probe = {&thread, {}, true, false, 0};
    ASSERT_EQ(0, thread.Run(ProbeEntry, &probe));
    // The signal may come before the entry function starts: Run raises the running flag before
    // creating the thread, so SignalQuit is still called and loops may stay 0.
    thread.WaitForExit(true);

    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(&probe, thread.GetExitResult());
    EXPECT_STREQ("KorviWorkerThre", probe.name);  // the system keeps 15 characters
    EXPECT_FALSE(probe.sawMain);
    EXPECT_TRUE(probe.wasRunning);
    EXPECT_TRUE(Thread::CurrentThreadIsMainThread());
}

TEST(Thread, SleepIntervalCountsWholeMicroseconds)
{
    // 2.25 splits into 2 whole seconds and 0.25, which is 250000 microseconds or 250000000
    // nanoseconds.
    struct Case { double seconds; time_t sec; long nsec; } cases[] = {
        {0.0015, 0, 1500000},
        {2.25, 2, 250000000},
        {0.0000015, 0, 1000},   // below a microsecond is cut
        {0.0, 0, 0},
    };
    for (const Case& c : cases)
    {
        timespec interval = ThreadHelper::SleepInterval(c.seconds);
        EXPECT_EQ(c.sec, interval.tv_sec) << c.seconds;
        EXPECT_EQ(c.nsec, interval.tv_nsec) << c.seconds;
    }
}

TEST(Thread, SchedulerPriorityTable)
{
    // With minimum 10 and normal 30, below normal is expected halfway between them, at 20.
    struct Case { int priority, minimum, maximum, normal, expected; } cases[] = {
        {kNormalPriority, 1, 99, 0, 0},
        {kHighestPriority, 1, 99, 0, 99},
        {kBelowNormalPriority, 0, 0, 0, 0},  // minimum 0, normal 0: stays 0
        {kBelowNormalPriority, 10, 99, 30, 20},
        {kLowestPriority, 1, 99, 0, 1},
        {kUnusedPriority, 1, 99, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, PlatformThread::SchedulerPriorityFor(c.priority, c.minimum, c.maximum, c.normal)) << c.priority;
}

TEST(Mutex, IsRecursiveAndOwnerSeesItUnlocked)
{
    Mutex mutex;
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_FALSE(mutex.IsLocked());

    // -1 stands for no answer yet; resetting to it before each run keeps an earlier result from
    // passing.
    std::atomic<int> otherSaw{-1};
    auto probe = [](void* userData) -> void* {
        auto* args = static_cast<std::pair<Mutex*, std::atomic<int>*>*>(userData);
        args->second->store(args->first->IsLocked() ? 1 : 0);
        return nullptr;
    };
    std::pair<Mutex*, std::atomic<int>*> args(&mutex, &otherSaw);

    Thread other;
    other.Run(probe, &args);
    other.WaitForExit(false);
    EXPECT_EQ(1, otherSaw.load());

    mutex.Unlock();  // one of two
    otherSaw = -1;
    other.Run(probe, &args);
    other.WaitForExit(false);
    EXPECT_EQ(1, otherSaw.load());

    mutex.Unlock();
    otherSaw = -1;
    other.Run(probe, &args);
    other.WaitForExit(false);
    EXPECT_EQ(0, otherSaw.load());
}

TEST(ThreadSpecificValue, EachThreadHasItsOwnSlot)
{
    // Static, so the lambda can use them without captures and still convert to a plain
    // EntryFunction.
    static ThreadSpecificValue<int> s_Value;
    static ThreadSpecificValue<const char*> s_Text;
    s_Value = 42;
    s_Text = "main";
    static std::atomic<int> seenValue;
    static std::atomic<bool> seenNullText;
    Thread other;
    other.Run([](void*) -> void* {
        seenValue = s_Value;
        seenNullText = (const char*)s_Text == nullptr;
        s_Value = 7;
        return nullptr;
    }, nullptr);
    other.WaitForExit(false);
    EXPECT_EQ(0, seenValue.load());
    EXPECT_TRUE(seenNullText.load());
    EXPECT_EQ(42, (int)s_Value);
    EXPECT_STREQ("main", (const char*)s_Text);
}

namespace
{
    std::string s_Console;
    bool Capture(LogType, const char* format, va_list args)
    {
        char buffer[512];
        vsnprintf(buffer, sizeof(buffer), format, args);
        s_Console += buffer;
        return false;
    }

    void* JoinSelf(void* userData)
    {
        static_cast<Thread*>(userData)->WaitForExit(false);
        return nullptr;
    }
}

TEST(Thread, JoiningItselfIsReportedAndDoesNotHang)
{
    s_Console.clear();
    SetLogEntryHandler(Capture);
    Thread thread;
    thread.SetName("SelfJoiner");
    // The thread receives its own Thread object, so JoinSelf waits for the thread it runs on. That
    // inner call has to return before the outer WaitForExit can finish.
    thread.Run(JoinSelf, &thread);
    thread.WaitForExit(false);
    SetLogEntryHandler(nullptr);
    EXPECT_NE(std::string::npos, s_Console.find("***Thread 'SelfJoiner' tried to join itself!***"));
}
