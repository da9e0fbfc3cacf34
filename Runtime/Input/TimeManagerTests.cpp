// The time manager driven through a hand-moved clock: the frames after a
// reset, clamping, capture frame rate, time scale 0 and exactly 1, the fixed
// steps, the setters' limits and the frame-rate wait of Sync.
#include <gtest/gtest.h>
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Testing/LogCapture.h"
#include <cstring>

namespace
{
    // Gives each test a fresh manager on a clock that starts at 100 and moves only when told to.
    class TimeManagerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
            clock.now = 100.0;
            // The clock has to be in place before ResetTime, which takes the zero times from it.
            time->SetClock(clock.Get());
            time->ResetTime(true);
        }
        void TearDown() override { RemoveManager(ManagerContext::kTimeManager); }

        // One frame at now + seconds; returns the dynamic time after it.
        double Frame(double seconds)
        {
            clock.now += seconds;
            time->Update();
            return time->GetCurTime();
        }
        // Runs to the first false, so the getters read the frame clock again afterwards.
        int FixedSteps()
        {
            int steps = 0;
            while (time->StepFixedTime())
                steps++;
            return steps;
        }

        ManualClock clock;
        TimeManager* time = nullptr;
    };
}

TEST_F(TimeManagerTest, FirstFrameAfterResetKeepsTheTimeAndTheSecondAdvancesByTheNominalStep)
{
    // ResetTime(true) sets the nominal step before any frame has run.
    EXPECT_FLOAT_EQ(time->GetDeltaTime(), 0.02f);
    EXPECT_EQ(Frame(0.5), 0.0);
    EXPECT_FLOAT_EQ(time->GetDeltaTime(), 0.02f);
    EXPECT_EQ(time->GetFrameCount(), 1);
    time->SetTimeScale(2.0f);
    // The half second is ignored: the step is 0.02 at scale 2.
    EXPECT_NEAR(Frame(0.5), 0.04, 1e-7);
    // Then real time counts again, from the time reached.
    EXPECT_NEAR(Frame(0.1), 0.04 + 0.1 * 2.0, 1e-6);
    // Unscaled time sums all three frames, 0.5 + 0.5 + 0.1, untouched by the scale or the held
    // frame.
    EXPECT_NEAR(time->GetUnscaledTime(), 1.1, 1e-9);
}

TEST_F(TimeManagerTest, FirstFixedStepAfterResetRunsAtTheFixedTimeItHas)
{
    Frame(0.0);
    EXPECT_TRUE(time->StepFixedTime());
    EXPECT_EQ(time->GetFixedTime(), 0.0);
    EXPECT_TRUE(time->IsUsingFixedTimeStep());
    EXPECT_FLOAT_EQ(time->GetDeltaTime(), 0.02f);
    // The next step would end at 0.02, but the frame time is still 0.
    EXPECT_FALSE(time->StepFixedTime());
    EXPECT_FALSE(time->IsUsingFixedTimeStep());
    Frame(0.0);  // advances by the nominal 0.02
    // Fixed time reaches exactly the frame time here; a step is refused only when it would end
    // later than the frame.
    EXPECT_EQ(FixedSteps(), 1);
    // The frame time becomes 0.09, so steps run at 0.04, 0.06 and 0.08 and the last 0.01 waits.
    Frame(0.07);
    EXPECT_EQ(FixedSteps(), 3);
    EXPECT_NEAR(time->GetFixedTime(), 0.08, 1e-7);
}

TEST_F(TimeManagerTest, ALongFrameIsClampedAndTheLostTimeIsDropped)
{
    // The first two frames use up the held frame and the nominal step, so that the next one is
    // measured by the clock.
    Frame(0.0);
    Frame(0.0);
    const double before = time->GetCurTime();
    // Two seconds exceed the default maximum step of a third of a second.
    EXPECT_NEAR(Frame(2.0) - before, 1.0f / 3.0f, 1e-6);
    // The next frame measures from the clamped time.
    EXPECT_NEAR(Frame(0.05) - before, 1.0f / 3.0f + 0.05, 1e-6);
    EXPECT_NEAR(time->GetUnscaledDeltaTime(), 0.05, 1e-9);
}

// No frames are run first: the capture step also applies to the frame right after the reset, which
// would otherwise keep the time.
TEST_F(TimeManagerTest, CaptureFramerateStepsExactlyWhateverTheRealFrameTime)
{
    time->SetCaptureFramerate(25);
    double previous = time->GetCurTime();
    for (double real : {0.001, 0.5, 0.02})
    {
        const double now = Frame(real);
        // One 25th of a second, while the unscaled step below still follows the real one.
        EXPECT_NEAR(now - previous, 0.04, 1e-7);
        EXPECT_NEAR(time->GetUnscaledDeltaTime(), real, 1e-9);
        previous = now;
    }
}

TEST_F(TimeManagerTest, TimeScaleZeroStopsTimeAndFixedStepsButNotRealTime)
{
    time->SetTimeScale(0.0f);
    Frame(0.1);
    EXPECT_EQ(FixedSteps(), 1);  // the one after the reset
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(Frame(0.1), 0.0);
        EXPECT_EQ(time->GetDeltaTime(), 0.0f);
        // The step is 0, for which the inverse is defined as 1.
        EXPECT_EQ(time->GetInvDeltaTime(), 1.0f);
        EXPECT_EQ(FixedSteps(), 0);
    }
    // One frame before the loop and three in it, each of 0.1 s.
    EXPECT_NEAR(time->GetUnscaledTime(), 0.4, 1e-9);
}

TEST_F(TimeManagerTest, TimeScaleOneFollowsTheClockExactly)
{
    Frame(0.0);
    Frame(0.0);
    // The same subtraction as Update makes for its zero time, so the times below can be compared
    // exactly. The three frames stay under the maximum step, which would break this.
    const double zero = clock.now - time->GetCurTime();
    for (double real : {0.0173, 0.0291, 0.1111})
    {
        const double now = Frame(real);
        EXPECT_EQ(now, clock.now - zero);
    }
}

TEST_F(TimeManagerTest, SettersKeepTheirLimits)
{
    LogCapture log;
    // The upper limit itself is accepted; refused values must then leave it in place.
    time->SetTimeScale(100.0f);
    EXPECT_EQ(time->GetTimeScale(), 100.0f);
    for (float bad : {100.5f, -0.1f})
    {
        time->SetTimeScale(bad);
        EXPECT_EQ(time->GetTimeScale(), 100.0f);
    }
    EXPECT_NE(log.Text().find("Time.timeScale is out of range. Needs to be between 0 and 100."), std::string::npos);

    time->SetFixedDeltaTime(0.0f);
    EXPECT_FLOAT_EQ(time->GetFixedDeltaTime(), 0.0001f);
    time->SetFixedDeltaTime(20.0f);
    EXPECT_FLOAT_EQ(time->GetFixedDeltaTime(), 10.0f);
    EXPECT_FLOAT_EQ(time->GetMaximumDeltaTime(), 10.0f);  // raised to the fixed step
    // A maximum of 1 is below the fixed step of 10 and is raised to it again.
    time->SetMaximumDeltaTime(1.0f);
    EXPECT_FLOAT_EQ(time->GetMaximumDeltaTime(), 10.0f);
}

TEST_F(TimeManagerTest, SyncSleepsThenAdvancesTheDeadlineFromThePreviousOne)
{
    // The last sync time is still 0 and the clock is at 100, so far more than a period has passed
    // and nothing is slept.
    time->Sync(30.0f, false);  // the first wait only starts the count
    EXPECT_EQ(clock.sleeps, 0);
    const double start = time->GetLastSyncTime();
    // Written with the same margin as in Sync, giving about 0.03323 s.
    const double period = 1.0 / 30.0f - 0.0001;
    clock.now += 0.010;  // a frame that took 10 ms
    time->Sync(30.0f, false);
    EXPECT_EQ(clock.sleeps, 1);
    EXPECT_NEAR(clock.slept, period - 0.010, 1e-9);
    // The deadline is the previous one plus a period, independent of when the sleep ended.
    EXPECT_DOUBLE_EQ(time->GetLastSyncTime(), start + period);

    // A late frame waits nothing and restarts the count from now.
    clock.now += 0.5;
    time->Sync(30.0f, false);
    EXPECT_EQ(clock.sleeps, 1);
    EXPECT_DOUBLE_EQ(time->GetLastSyncTime(), clock.now);

    // No target: no wait.
    clock.now += 0.001;
    time->Sync(-1.0f, false);
    EXPECT_EQ(clock.sleeps, 1);
}

TEST_F(TimeManagerTest, APauseMakesTheNextFrameANominalStep)
{
    Frame(0.0);
    Frame(0.0);
    const double before = time->GetCurTime();
    time->SetPause(true);
    time->SetPause(false);
    // Thirty seconds pass on the clock, yet game time moves by the nominal step only.
    EXPECT_NEAR(Frame(30.0) - before, 0.02, 1e-7);
    EXPECT_EQ(time->GetDynamicClock().smoothingWeight, 0.0f);
}

TEST_F(TimeManagerTest, SceneLoadOffsetsTimeSinceLevelLoad)
{
    Frame(0.0);
    Frame(0.0);
    Frame(0.3);
    // This is 0.32: the held frame adds nothing, the second 0.02 and the third 0.3.
    const double loadedAt = time->GetCurTime();
    time->DidFinishLoadingScene();
    EXPECT_EQ(Frame(1.0), loadedAt);  // the frame after keeps the time
    EXPECT_NEAR(time->GetTimeSinceLevelLoad(), 0.0, 1e-9);
    Frame(1.0);
    // The second frame after the load takes the nominal step, whatever the clock says.
    EXPECT_NEAR(time->GetTimeSinceLevelLoad(), 0.02, 1e-7);
}

TEST_F(TimeManagerTest, StoredFormIsTheThreeSettingsAndLoadingChecksThem)
{
    time->SetFixedDeltaTime(0.05f);
    time->SetMaximumDeltaTime(0.25f);
    time->SetTimeScale(0.5f);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    {
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        time->VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
    }
    // Three floats of four bytes, with nothing between or after them.
    ASSERT_EQ(bytes.size(), 12u);
    float stored[3];
    memcpy(stored, bytes.data(), sizeof(stored));
    // Exact comparison works because the values are only copied, never calculated with.
    EXPECT_EQ(stored[0], 0.05f);
    EXPECT_EQ(stored[1], 0.25f);
    EXPECT_EQ(stored[2], 0.5f);

    // A fixed step below the minimum and a maximum below it are repaired.
    stored[0] = 0.0f;
    stored[1] = 0.00001f;
    memcpy(bytes.data(), stored, sizeof(stored));
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<false> reader;
    CachedReader& cache = reader.Init(0);
    cache.InitRead(cacher, 0, bytes.size());
    time->VirtualRedirectTransfer(reader);
    cache.End();
    // Reading stores the raw values; this call brings them into range. The maximum of 0.00001 ends
    // at 0.0001, the step already corrected from 0.
    time->CheckConsistency();
    EXPECT_FLOAT_EQ(time->GetFixedDeltaTime(), 0.0001f);
    EXPECT_FLOAT_EQ(time->GetMaximumDeltaTime(), 0.0001f);
}
