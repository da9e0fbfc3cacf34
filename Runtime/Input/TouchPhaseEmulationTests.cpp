// Touch phase emulation, fed with raw pointer events frame by frame as a
// platform layer would (AddTouchEvent during the frame, Preprocess before
// the touches are read, Postprocess after). Covered: tap counts by time and
// distance, phases across frames (a tap within one frame still shows began
// and ended), the half-pixel move threshold, a cancel spreading to the other
// touches, finger IDs, the multi-touch switch and the timestamp rates.
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/Input/TouchPhaseEmulation.h"

namespace
{
    // 100 dpi: a tap radius of 0.4 cm is 15.75 pixels.
    const float kTouchTestDpi = 100.0f;
    const uint64_t kTouchTestTicksPerSecond = 1000000;

    struct TouchDriver
    {
        explicit TouchDriver(bool multiTouchUnavailable = false) : touches(kTouchTestDpi, multiTouchUnavailable) {}

        void Event(unsigned pointer, float x, float y, int type, double seconds)
        {
            touches.AddTouchEvent(pointer, x, y, type, static_cast<uint64_t>(seconds * 1e6 + 0.5), kTouchTestTicksPerSecond);
        }
        // The frame's touches as scripts read them, then the frame ends.
        std::vector<Touch> Frame()
        {
            touches.PreprocessTouches();
            std::vector<Touch> result(static_cast<size_t>(touches.GetTouchCount()));
            for (size_t i = 0; i < result.size(); i++)
                EXPECT_TRUE(touches.GetTouch(static_cast<int>(i), result[i]));
            Touch beyond;
            EXPECT_FALSE(touches.GetTouch(static_cast<int>(result.size()), beyond));
            touches.PostprocessTouches();
            return result;
        }
        // A tap: down in one frame, up in the next.
        int Tap(float x, double seconds)
        {
            Event(0, x, 100.0f, kTouchEventDown, seconds);
            const std::vector<Touch> began = Frame();
            Event(0, x, 100.0f, kTouchEventUp, seconds + 0.01);
            Frame();
            return began.empty() ? -1 : began.back().tapCount;
        }

        TouchPhaseEmulation touches;
    };
}

TEST(TouchPhaseEmulation, TapCountsNeedTheNextDownWithin150MillisecondsAndPointFourCentimetres)
{
    // Seconds from the first tap's release to the second down, and how far away it is.
    struct Case { double gap; float distance; int secondTapCount; };
    const Case kCases[] = {
        {0.09, 0.0f, 2}, {0.1499, 0.0f, 2}, {0.1501, 0.0f, 1}, {0.19, 0.0f, 1},
        {0.09, 15.0f, 2}, {0.09, 16.0f, 1},
    };
    for (const Case& c : kCases)
    {
        TouchDriver driver;
        EXPECT_EQ(driver.Tap(100.0f, 1.0), 1);
        // The release is at 1.01 s.
        EXPECT_EQ(driver.Tap(100.0f + c.distance, 1.01 + c.gap), c.secondTapCount) << c.gap << " s, " << c.distance << " px";
    }

    // Two downs 0.1 s apart give 1 and 2, then 3; 0.2 s apart give 1 and 1.
    TouchDriver quick;
    EXPECT_EQ(quick.Tap(50.0f, 2.0), 1);
    EXPECT_EQ(quick.Tap(50.0f, 2.1), 2);
    EXPECT_EQ(quick.Tap(50.0f, 2.2), 3);
    EXPECT_EQ(quick.touches.CalculateTapCount(static_cast<uint64_t>(2.3 * 1e6), Vector2f(50.0f, 100.0f)), 3);
    EXPECT_EQ(quick.touches.CalculateTapCount(static_cast<uint64_t>(2.5 * 1e6), Vector2f(50.0f, 100.0f)), 0);
    TouchDriver slow;
    EXPECT_EQ(slow.Tap(50.0f, 2.0), 1);
    EXPECT_EQ(slow.Tap(50.0f, 2.2), 1);
}

TEST(TouchPhaseEmulation, PhasesFollowTheTouchAcrossFrames)
{
    TouchDriver driver;
    driver.Event(0, 10.0f, 20.0f, kTouchEventDown, 1.0);
    std::vector<Touch> frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, kTouchBegan);
    EXPECT_EQ(frame[0].fingerId, 0);
    EXPECT_EQ(frame[0].startPosition, Vector2f(10.0f, 20.0f));
    EXPECT_EQ(frame[0].pressure, 1.0f);
    EXPECT_EQ(frame[0].maximumPressure, 1.0f);

    frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, kTouchStationary);

    // A move of 0.3 pixels keeps the touch stationary, but it is still followed.
    driver.Event(0, 10.3f, 20.0f, kTouchEventMove, 1.1);
    frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, kTouchStationary);
    EXPECT_EQ(frame[0].position, Vector2f(10.3f, 20.0f));
    EXPECT_EQ(frame[0].deltaPosition.x, 10.3f - 10.0f);
    EXPECT_FLOAT_EQ(frame[0].deltaTime, 0.1f);

    driver.Event(0, 12.0f, 20.0f, kTouchEventMove, 1.15);
    frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, kTouchMoved);
    EXPECT_EQ(frame[0].deltaPosition.x, 12.0f - 10.3f);
    EXPECT_EQ(frame[0].startPosition, Vector2f(10.0f, 20.0f));
    // The delta is only for the frame of the move.
    EXPECT_EQ(driver.Frame()[0].deltaPosition, Vector2f(0.0f, 0.0f));

    driver.Event(0, 12.0f, 20.0f, kTouchEventUp, 1.2);
    EXPECT_EQ(driver.touches.GetActiveTouchCount(), 0);
    frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, kTouchEnded);
    EXPECT_TRUE(driver.Frame().empty());

    // Moves and releases of a pointer that is not down are dropped.
    driver.Event(3, 1.0f, 1.0f, kTouchEventMove, 2.0);
    driver.Event(3, 1.0f, 1.0f, kTouchEventUp, 2.0);
    EXPECT_TRUE(driver.Frame().empty());
}

TEST(TouchPhaseEmulation, ADownAndUpInOneFrameIsSeenAsBeganThenEnded)
{
    TouchDriver driver;
    driver.Event(0, 10.0f, 20.0f, kTouchEventDown, 1.0);
    driver.Event(0, 10.0f, 20.0f, kTouchEventUp, 1.005);
    EXPECT_EQ(driver.touches.GetActiveTouchCount(), 1);
    std::vector<Touch> frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, kTouchBegan);
    frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].phase, kTouchEnded);
    EXPECT_TRUE(driver.Frame().empty());

    // A double tap inside one frame is reported once, as the second tap, on finger 0.
    driver.Event(0, 10.0f, 20.0f, kTouchEventDown, 3.0);
    driver.Event(0, 10.0f, 20.0f, kTouchEventUp, 3.01);
    driver.Event(0, 10.0f, 20.0f, kTouchEventDown, 3.05);
    frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].tapCount, 2);
    EXPECT_EQ(frame[0].fingerId, 0);
    EXPECT_EQ(frame[0].phase, kTouchBegan);
}

TEST(TouchPhaseEmulation, ACancelCancelsEveryOtherActiveTouchInTheNextFrame)
{
    TouchDriver driver;
    driver.Event(0, 10.0f, 10.0f, kTouchEventDown, 1.0);
    driver.Event(1, 200.0f, 10.0f, kTouchEventDown, 1.0);
    driver.Event(2, 400.0f, 10.0f, kTouchEventDown, 1.0);
    std::vector<Touch> frame = driver.Frame();
    ASSERT_EQ(frame.size(), 3u);
    EXPECT_EQ(frame[1].fingerId, 1);
    EXPECT_EQ(frame[2].fingerId, 2);
    driver.Event(2, 400.0f, 10.0f, kTouchEventUp, 1.05);
    driver.Frame();

    driver.Event(0, 10.0f, 10.0f, kTouchEventCancel, 1.1);
    frame = driver.Frame();
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame[0].phase, kTouchCanceled);
    EXPECT_EQ(frame[1].phase, kTouchStationary);
    frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].fingerId, 1);
    EXPECT_EQ(frame[0].phase, kTouchCanceled);
    EXPECT_EQ(driver.touches.GetActiveTouchCount(), 0);

    // Finished touches are let go once older than 150 ms: the lowest finger ID comes back.
    driver.Event(5, 600.0f, 10.0f, kTouchEventDown, 2.0);
    frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].fingerId, 0);
}

TEST(TouchPhaseEmulation, WithMultiTouchOffOnlyTheFirstPointerCounts)
{
    TouchDriver driver;
    EXPECT_TRUE(driver.touches.IsMultiTouchEnabled());
    driver.touches.SetMultiTouchEnabled(false);
    driver.Event(1, 10.0f, 10.0f, kTouchEventDown, 1.0);
    driver.Event(0, 20.0f, 10.0f, kTouchEventDown, 1.0);
    std::vector<Touch> frame = driver.Frame();
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].position.x, 20.0f);

    TouchDriver unavailable(true);
    EXPECT_FALSE(unavailable.touches.IsMultiTouchEnabled());
    unavailable.touches.SetMultiTouchEnabled(true);
    EXPECT_FALSE(unavailable.touches.IsMultiTouchEnabled());
    unavailable.Event(2, 10.0f, 10.0f, kTouchEventDown, 1.0);
    EXPECT_TRUE(unavailable.Frame().empty());
    EXPECT_FALSE(unavailable.touches.IsTouchPressureSupported());
    EXPECT_TRUE(TouchPhaseEmulation(kTouchTestDpi, false, true).IsTouchPressureSupported());
    EXPECT_FALSE(unavailable.touches.IsStylusTouchSupported());
    EXPECT_TRUE(unavailable.touches.GetMousePresent());
}

TEST(TouchPhaseEmulation, TimestampsOfAnyTickRateBecomeMicroseconds)
{
    struct Case { uint64_t ticksPerSecond; uint64_t start, end; };
    // Rates that are no whole multiple or divisor of a microsecond too: the
    // 19.2 MHz timer of many ARM boards and a 32 kHz clock.
    const Case kCases[] = {{1000000000ull, 2000000000ull, 2250000000ull}, {1000, 2000, 2250}, {1000000, 2000000, 2250000},
        {19200000, 38400000, 43200000}, {32768, 65536, 73728}};
    for (const Case& c : kCases)
    {
        TouchPhaseEmulation touches(kTouchTestDpi, false);
        touches.AddTouchEvent(0, 5.0f, 5.0f, kTouchEventDown, c.start, c.ticksPerSecond);
        touches.PostprocessTouches();
        touches.AddTouchEvent(0, 9.0f, 5.0f, kTouchEventMove, c.end, c.ticksPerSecond);
        Touch touch;
        ASSERT_TRUE(touches.GetTouch(0, touch));
        EXPECT_FLOAT_EQ(touch.deltaTime, 0.25f) << c.ticksPerSecond;
    }
}

TEST(TouchPhaseEmulation, AllThirtyTwoSlotsCanBeUsedAndAThirtyThirdTouchIsDropped)
{
    TouchDriver driver;
    for (unsigned pointer = 0; pointer < 33; pointer++)
        driver.Event(pointer, 40.0f * pointer, 10.0f, kTouchEventDown, 1.0);
    std::vector<Touch> frame = driver.Frame();
    ASSERT_EQ(frame.size(), 32u);
    EXPECT_EQ(frame[31].fingerId, 31);
    EXPECT_EQ(driver.touches.GetActiveTouchCount(), 32);
}
