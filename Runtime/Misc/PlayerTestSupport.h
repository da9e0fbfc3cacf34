#pragma once
// Shared by the player host's tests: the engine's class start-up once per
// test process, a clock the tests move by hand, managers put into their
// context slots, and a recorder of which player-loop slots ran.
//
// Tests that run the whole start-up or teardown do so in a fresh process of
// their own (RunInFreshPlayerProcess), where the shared start-up is skipped.
#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Testing/TestRuntime.h"

inline const char* const kFreshPlayerProcessVariable = "KORVI_PLAYER_TEST_FRESH_PROCESS";

inline bool InFreshPlayerProcess()
{
    return getenv(kFreshPlayerProcessVariable) != nullptr;
}

// In the parent: runs the current test again in a fresh process and expects
// it to pass there; returns true. In that fresh process: returns false, and
// the test goes on to do its work.
#define RUN_IN_FRESH_PLAYER_PROCESS() \
    do { \
        if (!InFreshPlayerProcess()) \
        { \
            EXPECT_EQ(RunCurrentTestInFreshProcess(kFreshPlayerProcessVariable, "1"), 0); \
            return; \
        } \
    } while (0)

// Seconds that move only when a test (or a sleep) moves them.
struct ManualClock
{
    double now = 0.0;
    int sleeps = 0;
    double slept = 0.0;

    static double Now(void* userData) { return static_cast<ManualClock*>(userData)->now; }
    static void Sleep(void* userData, double seconds)
    {
        ManualClock* clock = static_cast<ManualClock*>(userData);
        clock->now += seconds;
        clock->slept += seconds;
        clock->sleeps++;
    }
    TimeManagerClock Get()
    {
        TimeManagerClock clock;
        clock.now = &Now;
        clock.sleep = &Sleep;
        clock.userData = this;
        return clock;
    }
};

// Makes a manager of the class and puts it into its slot.
template<class T>
T* InstallManager(int slot)
{
    T* manager = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
    SetManagerPtrInContext(slot, manager);
    return manager;
}

// Empties the slot and destroys its manager.
inline void RemoveManager(int slot)
{
    Object* manager = GetManagerPtrFromContext(slot);
    SetManagerPtrInContext(slot, nullptr);
    if (manager != nullptr)
        DestroySingleObject(manager);
}

// Fills every player-loop slot with a function that records its number.
void InstallRecordingPlayerLoopSlots();
void ClearPlayerLoopSlots();
std::vector<int>& RecordedPlayerLoopSlots();
