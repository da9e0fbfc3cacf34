/*
 * Turns the remote's raw accelerometer and gyroscope events into the motion values that the free
 * getter functions return. ProcessSensors writes each converted sample into one shared state: an
 * accelerometer sample is split into gravity and the remainder, a gyroscope sample is stored as
 * the rate and then integrated into the attitude. Update compares the time of the last gyroscope
 * event with the present and clears the values when it is too old. SetGyroEnabled asks the host to
 * switch both kinds of event on or off.
 */
#include "PlatformDependent/LYRPlayer/LYRSensors.h"
#include <cmath>
#include <cstring>
#include "External/Zorbex/Zorbex.h"
#include "PlatformDependent/LYRPlayer/LYREvents.h"
#include "PlatformDependent/LYRPlayer/LYRInput.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const float kSensorStandardGravity = 9.8f;
    // The low-pass weight of a new gravity sample: the single-precision
    // value just below 0.2, as the remote's values were tuned with.
    const float kSensorGravityNewWeight = 0.199999988f;
    const float kSensorGravityOldWeight = 0.8f;
    // Below this rotation rate the axis is not normalised.
    const float kSensorMinimumRate = 0.01f;
    // Without a gyroscope event for this long, the sensors are at rest.
    const double kSensorRestAfter = 0.1;

    struct SensorState
    {
        Vector3f acceleration = Vector3f(0.0f, 0.0f, 0.0f);
        Vector3f gravity = Vector3f(0.0f, 0.0f, 0.0f);
        Vector3f rate = Vector3f(0.0f, 0.0f, 0.0f);
        Quaternionf attitude = Quaternionf::identity();
        double lastGyroTime = 0.0;
        // Tells a first event apart from one at time 0.0, so that the first sample adds no
        // rotation.
        bool haveGyroTime = false;
        bool gyroEnabled = false;
    };
    SensorState s_Sensors;

    ZorbexEventManager::IZXEventManager* SensorEventManager()
    {
        return ZorbexEventManager::IZXEventManager::ZX_GetInstance();
    }

    void IntegrateGyro(double now)
    {
        // After a rest the time since the last event is not a rotation step:
        // integration starts over from the rest attitude.
        double dt = now - s_Sensors.lastGyroTime;
        // Also covers a time that runs backwards. With dt at 0 the step below is the identity, so
        // such an event only sets the new start time.
        if (!s_Sensors.haveGyroTime || dt > kSensorRestAfter || dt < 0.0)
        {
            s_Sensors.attitude = Quaternionf::identity();
            dt = 0.0;
        }
        const Vector3f& rate = s_Sensors.rate;
        const float magnitude = Magnitude(rate);
        // Dividing gives the unit axis a rotation quaternion needs; the threshold also keeps a
        // zero rate from dividing by zero.
        const Vector3f axis = magnitude > kSensorMinimumRate ? rate / magnitude : rate;
        // Quaternions take half the angle: 1 rad/s over 0.05 s gives 0.025.
        const float halfAngle = static_cast<float>(magnitude * dt * 0.5);
        const float s = std::sin(halfAngle);
        // The step goes on the right, so it turns about the remote's current axes; swapping the
        // factors would turn about fixed ones.
        s_Sensors.attitude = s_Sensors.attitude * Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(halfAngle));
        s_Sensors.lastGyroTime = now;
        s_Sensors.haveGyroTime = true;
    }
}

void LYRSensors::Init()
{
    s_Sensors.gyroEnabled = false;
    Reset();
}

// Leaves gyroEnabled and the time of the last gyroscope event alone, so a rest does not switch the
// sensors off.
void LYRSensors::Reset()
{
    s_Sensors.acceleration = Vector3f(0.0f, 0.0f, 0.0f);
    s_Sensors.gravity = Vector3f(0.0f, 0.0f, 0.0f);
    s_Sensors.rate = Vector3f(0.0f, 0.0f, 0.0f);
    s_Sensors.attitude = Quaternionf::identity();
}

void LYRSensors::Disable()
{
    SetGyroEnabled(0, false);
}

void LYRSensors::ProcessSensors(const SDL_Event& event)
{
    ProcessSensors(event, GetTimeSinceStartup());
}

void LYRSensors::ProcessSensors(const SDL_Event& event, double now)
{
    LYRSensorEvent sensor;
    memcpy(&sensor, &event, sizeof(sensor));
    const float* values = static_cast<const float*>(sensor.data1);
    if (values == nullptr && (sensor.sensor == kLYRSensorAccelerometer || sensor.sensor == kLYRSensorGyroscope))
    {
        printf_console("LYRSensors: Event %d without data\n", sensor.sensor);
    }
    else if (sensor.sensor == kLYRSensorAccelerometer)
    {
        Vector3f& a = s_Sensors.acceleration;
        Vector3f& g = s_Sensors.gravity;
        // Remote (x, y, z) becomes engine (-x, z, -y) in multiples of 9.8: a raw (9.8, -19.6, 4.9)
        // gives (-1, 0.5, 2).
        a = Vector3f(-values[0] / kSensorStandardGravity, values[2] / kSensorStandardGravity, -values[1] / kSensorStandardGravity);
        printf_console("ZX_EVENT_SENSOR_ACCELEROMETER: %2.2f %2.2f %2.2f\n", a.x, a.y, a.z);
        g = Vector3f(kSensorGravityNewWeight * a.x + kSensorGravityOldWeight * g.x, kSensorGravityNewWeight * a.y + kSensorGravityOldWeight * g.y,
                     kSensorGravityNewWeight * a.z + kSensorGravityOldWeight * g.z);
        // Gravity has to be updated first, while a still holds the full sample. From rest, an a.x
        // of -1 gives a g.x of about -0.2 and leaves -0.8; the same sample again gives -0.36 and
        // -0.64.
        a = Vector3f(a.x - g.x, a.y - g.y, a.z - g.z);
    }
    else if (sensor.sensor == kLYRSensorGyroscope)
    {
        Vector3f& rate = s_Sensors.rate;
        rate = Vector3f(-values[0], values[2], -values[1]);
        printf_console("ZX_EVENT_SENSOR_GYROSCOPE: %2.2f %2.2f %2.2f\n", rate.x, rate.y, rate.z);
        // Reads the new rate from s_Sensors, so the rate must be stored before this call.
        IntegrateGyro(now);
    }
    else
    {
        printf_console("LYRSensors: Unhandled Event %d\n", sensor.sensor);
    }
    // values points into data1, so the blocks can only be given back once the sample has been
    // used.
    if (sensor.data1 != nullptr)
        ZX_FreeUserEvent(sensor.data1);
    if (sensor.data2 != nullptr)
        ZX_FreeUserEvent(sensor.data2);
}

void LYRSensors::Update()
{
    Update(GetTimeSinceStartup());
}

void LYRSensors::Update(double now)
{
    // Accelerometer events do not extend the time: with the last gyroscope event at 5.05, an
    // update at 5.1 keeps the values and one at 5.16 clears them, gravity included.
    if (now - s_Sensors.lastGyroTime > kSensorRestAfter)
        Reset();
}

Vector3f GetAcceleration() { return s_Sensors.acceleration; }
Vector3f GetUserAcceleration() { return s_Sensors.acceleration; }
Vector3f GetGravity() { return s_Sensors.gravity; }
Vector3f GetGyroRotationRate() { return s_Sensors.rate; }
Vector3f GetGyroRotationRateUnbiased() { return s_Sensors.rate; }
Quaternionf GetAttitude() { return s_Sensors.attitude; }
bool IsGyroEnabled() { return s_Sensors.gyroEnabled; }

void SetGyroEnabled(int, bool enabled)
{
    // When an earlier enable found no supported sensor the flag is still false, so another enable
    // gets past this check and asks the host again.
    if (enabled == s_Sensors.gyroEnabled)
        return;
    ZorbexEventManager::IZXEventManager* events = SensorEventManager();
    if (enabled)
    {
        s_Sensors.gyroEnabled = false;
        // Runs before the support checks, so both modes end up off even when neither sensor is
        // supported; the disable path does not restore them.
        LYRInput::SetTouchPadMode(LYRInput::kTouchPadOff);
        LYRInput::SetGestureMode(LYRInput::kGestureOff);
        printf_console("Checking Accel..\n");
        if (events != nullptr && events->IsEventSupported(kZXEventAccelerometer))
        {
            printf_console("Enabling Accel..\n");
            events->EnableEvent(kZXEventAccelerometer);
            s_Sensors.gyroEnabled = true;
        }
        printf_console("Checking Gyro..\n");
        if (events != nullptr && events->IsEventSupported(kZXEventGyroscope))
        {
            printf_console("Enabling Gyro..\n");
            events->EnableEvent(kZXEventGyroscope);
            s_Sensors.gyroEnabled = true;
        }
        return;
    }
    printf_console("Disabling Accel / Gyro..\n");
    s_Sensors.gyroEnabled = false;
    if (events != nullptr)
    {
        events->DisableEvent(kZXEventAccelerometer);
        events->DisableEvent(kZXEventGyroscope);
    }
}

// Depends on the connected remote, not on whether the events are enabled.
bool IsGyroAvailable() { return LYRInput::GetAirMouseConnected(); }
float GetGyroUpdateInterval() { return 0.0f; }
void SetGyroUpdateInterval(float) {}
void* GetGyro() { return nullptr; }
