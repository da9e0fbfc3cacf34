// The physics manager's functions in the player loop: the loop runs with
// the other fixed-step slots recording their numbers, and the physics slots
// recording theirs before they call the manager, so one frame of several fixed steps
// shows where the interpolation reset, the fixed step and the frame's
// interpolation fall among the fixed behaviours (between slots 10 and 11)
// and the other fixed-step slots, and that they did their work.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Misc/PlayerLoop.h"

namespace
{
    std::vector<int> s_Calls;
    void Record9() { s_Calls.push_back(9); }
    void Record11() { s_Calls.push_back(11); }
    void Record16() { s_Calls.push_back(16); }
    PlayerLoopCallbacks::Callback s_Physics10 = nullptr;
    PlayerLoopCallbacks::Callback s_Physics14 = nullptr;
    PlayerLoopCallbacks::Callback s_Physics17 = nullptr;
    void Record10() { s_Calls.push_back(10); s_Physics10(); }
    void Record14() { s_Calls.push_back(14); s_Physics14(); }
    void Record17() { s_Calls.push_back(17); s_Physics17(); }

    class PhysicsPlayerLoopTest : public PhysicsTest
    {
    protected:
        void SetUp() override
        {
            PhysicsTest::SetUp();
            ResetPlayerLoopState();
            SetIsWorldPlaying(true);
            clock.now = 10.0;
            GetTimeManager().SetClock(clock.Get());
            GetTimeManager().ResetTime(true);
            s_Physics10 = gPlayerLoopCallbacks.Physics10;
            s_Physics14 = gPlayerLoopCallbacks.Physics14;
            s_Physics17 = gPlayerLoopCallbacks.Physics17;
            ASSERT_NE(s_Physics10, nullptr);
            ASSERT_NE(s_Physics14, nullptr);
            ASSERT_NE(s_Physics17, nullptr);
            m_SavedSlots = gPlayerLoopCallbacks;
            gPlayerLoopCallbacks.Director9 = &Record9;
            gPlayerLoopCallbacks.Director11 = &Record11;
            gPlayerLoopCallbacks.Director16 = &Record16;
            gPlayerLoopCallbacks.Physics10 = &Record10;
            gPlayerLoopCallbacks.Physics14 = &Record14;
            gPlayerLoopCallbacks.Physics17 = &Record17;
        }
        void TearDown() override
        {
            gPlayerLoopCallbacks = m_SavedSlots;
            ResetPlayerLoopState();
            SetIsWorldPlaying(false);
            GetTimeManager().SetClock(TimeManagerClock());
            GetTimeManager().ResetTime(false);
            // Restarting the kit fills the physics slots again.
            PhysicsTest::TearDown();
        }

        // One frame after moving the clock: the fixed-step slots it called, in order.
        std::vector<int> Frame(double seconds)
        {
            clock.now += seconds;
            s_Calls.clear();
            PlayerLoop(false, false, nullptr);
            return s_Calls;
        }

        ManualClock clock;
        PlayerLoopCallbacks m_SavedSlots;
    };
}

TEST_F(PhysicsPlayerLoopTest, TheResetPrecedesTheFirstStepsBehavioursTheStepFollowsThemAndInterpolationEndsTheFrame)
{
    Rigidbody& body = MakeBody("Faller", Vector3f(0, 10, 0), "SphereCollider");
    body.SetInterpolation(kInterpolate);
    Frame(0.0);
    Frame(0.0);
    const int simulatedBefore = manager->GetSimulationCount();

    // 0.07 s of real time hold three steps of 0.02 s.
    const std::vector<int> calls = Frame(0.07);
    const std::vector<int> expected = {9, 10, 11, 14, 16, 9, 11, 14, 16, 9, 11, 14, 16, 17};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(manager->GetSimulationCount(), simulatedBefore + 3) << "each fixed-step slot simulated";

    // The frame ends 0.01 s past the last step: its interpolation put the
    // transform between the last two simulated poses, above the body's.
    const float transformY = body.GetTransform().GetPosition().y;
    const float bodyY = body.GetPosition().y;
    EXPECT_GE(transformY, bodyY) << "the falling body's transform never runs ahead of its simulated pose";

    // A frame without a fixed step still interpolates, and resets nothing.
    EXPECT_EQ(Frame(0.001), std::vector<int>{17});
}
