// The motion remote's sensors: sensor events made as the host makes them
// (data blocks from the stand-in host library), fed with the time given.
// Covered: the accelerometer's axes and low-pass gravity (with its exact
// weight), the gyroscope's rate and integrated attitude, the rest after a
// tenth of a second without the gyroscope, both blocks handed back to the
// host for every sensor, and switching the sensor events on and off.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include "External/Zorbex/ZorbexStandIn.h"
#include "PlatformDependent/LYRPlayer/LYREvents.h"
#include "PlatformDependent/LYRPlayer/LYRInput.h"
#include "PlatformDependent/LYRPlayer/LYRSensors.h"

namespace
{
    class LYRSensorsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ZorbexStandIn_Reset();
            LYRSensors::Init();
        }
        void TearDown() override
        {
            LYRSensors::Init();
            ZorbexStandIn_Reset();
        }

        void Feed(int sensor, float x, float y, float z, double now)
        {
            float* values = static_cast<float*>(ZorbexStandIn_AllocateUserEvent(3 * sizeof(float)));
            values[0] = x;
            values[1] = y;
            values[2] = z;
            LYRSensorEvent event = {};
            event.type = kLYREventSensor;
            event.sensor = static_cast<uint8_t>(sensor);
            event.data1 = values;
            event.data2 = ZorbexStandIn_AllocateUserEvent(8);
            SDL_Event sdl;
            memset(&sdl, 0, sizeof(sdl));
            memcpy(&sdl, &event, sizeof(event));
            LYRSensors::ProcessSensors(sdl, now);
        }
    };

    void ExpectSensorQuaternionNear(const Quaternionf& q, float x, float y, float z, float w)
    {
        EXPECT_NEAR(q.x, x, 1e-6f);
        EXPECT_NEAR(q.y, y, 1e-6f);
        EXPECT_NEAR(q.z, z, 1e-6f);
        EXPECT_NEAR(q.w, w, 1e-6f);
    }
}

TEST_F(LYRSensorsTest, AccelerometerSplitsGravityWithALowPassFilter)
{
    Feed(kLYRSensorAccelerometer, 9.8f, -19.6f, 4.9f, 1.0f);
    const Vector3f a1(-9.8f / 9.8f, 4.9f / 9.8f, 19.6f / 9.8f);
    // The weight of a new sample is the float just below 0.2.
    const float w = std::nextafter(0.2f, 0.0f);
    ASSERT_EQ(w, 0.199999988f);
    const Vector3f g1(w * a1.x, w * a1.y, w * a1.z);
    EXPECT_EQ(GetGravity().x, g1.x);
    EXPECT_EQ(GetGravity().y, g1.y);
    EXPECT_EQ(GetGravity().z, g1.z);
    EXPECT_EQ(GetAcceleration().x, a1.x - g1.x);
    EXPECT_EQ(GetUserAcceleration().z, a1.z - g1.z);

    Feed(kLYRSensorAccelerometer, 9.8f, -19.6f, 4.9f, 1.01f);
    const Vector3f g2(w * a1.x + 0.8f * g1.x, w * a1.y + 0.8f * g1.y, w * a1.z + 0.8f * g1.z);
    EXPECT_EQ(GetGravity().x, g2.x);
    EXPECT_EQ(GetGravity().z, g2.z);
    EXPECT_EQ(GetAcceleration().y, a1.y - g2.y);
    EXPECT_EQ(ZorbexStandIn_GetLiveUserEventCount(), 0);
    EXPECT_EQ(ZorbexStandIn_GetFreeCount(), 4);
}

TEST_F(LYRSensorsTest, GyroscopeRateIntegratesIntoTheAttitude)
{
    // The remote's (x, y, z) is the engine's (-x, z, -y): a turn about the engine's x axis.
    Feed(kLYRSensorGyroscope, -1.0f, 0.0f, 0.0f, 2.0);
    EXPECT_EQ(GetGyroRotationRate(), Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(GetGyroRotationRateUnbiased(), Vector3f(1.0f, 0.0f, 0.0f));
    // The first event only starts the clock.
    ExpectSensorQuaternionNear(GetAttitude(), 0.0f, 0.0f, 0.0f, 1.0f);
    Feed(kLYRSensorGyroscope, -1.0f, 0.0f, 0.0f, 2.05);
    Feed(kLYRSensorGyroscope, -1.0f, 0.0f, 0.0f, 2.1);
    // 1 rad/s for 0.1 s about x, the attitude on the left of each step.
    ExpectSensorQuaternionNear(GetAttitude(), std::sin(0.05f), 0.0f, 0.0f, std::cos(0.05f));

    // About the engine's y axis (the remote's z), 2 rad/s for 0.05 s, after the turn about x.
    Feed(kLYRSensorGyroscope, 0.0f, 0.0f, 2.0f, 2.15);
    const Quaternionf expected = Quaternionf(std::sin(0.05f), 0.0f, 0.0f, std::cos(0.05f)) * Quaternionf(0.0f, std::sin(0.05f), 0.0f, std::cos(0.05f));
    ExpectSensorQuaternionNear(GetAttitude(), expected.x, expected.y, expected.z, expected.w);

    // A rate of at most 0.01 is not normalised: the step is (rate * sin, cos).
    LYRSensors::Init();
    Feed(kLYRSensorGyroscope, -0.005f, 0.0f, 0.0f, 3.0);
    Feed(kLYRSensorGyroscope, -0.005f, 0.0f, 0.0f, 3.08);
    const float half = static_cast<float>(0.005f * (3.08 - 3.0) * 0.5);
    ExpectSensorQuaternionNear(GetAttitude(), 0.005f * std::sin(half), 0.0f, 0.0f, std::cos(half));
}

TEST_F(LYRSensorsTest, WithoutGyroscopeEventsForATenthOfASecondEverythingRests)
{
    Feed(kLYRSensorGyroscope, -1.0f, 0.0f, 0.0f, 5.0);
    Feed(kLYRSensorGyroscope, -1.0f, 0.0f, 0.0f, 5.05);
    Feed(kLYRSensorAccelerometer, 9.8f, 0.0f, 0.0f, 5.06);
    LYRSensors::Update(5.1);
    EXPECT_NE(GetAttitude().w, 1.0f);
    EXPECT_NE(GetGravity().x, 0.0f);
    LYRSensors::Update(5.16);
    EXPECT_EQ(GetAttitude().x, 0.0f);
    EXPECT_EQ(GetAttitude().w, 1.0f);
    EXPECT_EQ(GetGravity(), Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(GetAcceleration(), Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(GetGyroRotationRate(), Vector3f(0.0f, 0.0f, 0.0f));

    // The next event after a rest starts from rest: the pause is no rotation.
    Feed(kLYRSensorGyroscope, -1.0f, 0.0f, 0.0f, 8.0);
    ExpectSensorQuaternionNear(GetAttitude(), 0.0f, 0.0f, 0.0f, 1.0f);
}

TEST_F(LYRSensorsTest, EverySensorEventHandsBothBlocksBackToTheHost)
{
    Feed(kLYRSensorAccelerometer, 0.0f, 0.0f, 0.0f, 1.0);
    Feed(kLYRSensorGyroscope, 0.0f, 0.0f, 0.0f, 1.0);
    Feed(7, 1.0f, 2.0f, 3.0f, 1.0);
    EXPECT_EQ(ZorbexStandIn_GetLiveUserEventCount(), 0);
    EXPECT_EQ(ZorbexStandIn_GetFreeCount(), 6);
    EXPECT_EQ(GetGyroRotationRate(), Vector3f(0.0f, 0.0f, 0.0f));
}

TEST_F(LYRSensorsTest, EnablingTheGyroTakesTheSensorEventsTheRemoteSupports)
{
    struct Case { std::vector<int> supported; bool enabled; };
    const Case kCases[] = {{{3, 7, 8, 9}, true}, {{8}, true}, {{9}, true}, {{3, 7}, false}};
    for (const Case& c : kCases)
    {
        ZorbexStandIn_SetSupportedEvents(c.supported.data(), static_cast<int>(c.supported.size()));
        SetGyroEnabled(0, true);
        EXPECT_EQ(IsGyroEnabled(), c.enabled) << c.supported.size();
        EXPECT_EQ(ZorbexStandIn_IsEventEnabled(8), std::count(c.supported.begin(), c.supported.end(), 8) != 0);
        EXPECT_EQ(ZorbexStandIn_IsEventEnabled(9), std::count(c.supported.begin(), c.supported.end(), 9) != 0);
        EXPECT_EQ(LYRInput::GetTouchPadMode(), LYRInput::kTouchPadOff);
        LYRSensors::Disable();
        EXPECT_FALSE(IsGyroEnabled());
        EXPECT_FALSE(ZorbexStandIn_IsEventEnabled(8));
        EXPECT_FALSE(ZorbexStandIn_IsEventEnabled(9));
    }
    ZorbexStandIn_SetSupportedEvents(nullptr, 0);
    EXPECT_FALSE(IsGyroAvailable());
    const int motion[] = {8, 9};
    ZorbexStandIn_SetSupportedEvents(motion, 2);
    EXPECT_TRUE(IsGyroAvailable());
    EXPECT_EQ(GetGyroUpdateInterval(), 0.0f);
}
