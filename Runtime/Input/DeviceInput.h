#pragma once
// Device orientation, acceleration events, touch support and actuators of
// the script input API, as this TV answers them: it has no touch screen, no
// orientation and no acceleration events of a handheld. The remotes' motion
// sensors reach scripts through the TV input layer instead.
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

struct Acceleration
{
    Vector3f acc;
    float deltaTime;
};

int GetOrientation();
int GetAccelerationCount();
// Leaves out unchanged: there are no acceleration events.
void GetAcceleration(int index, Acceleration& out);
bool IsTouchSupported();
bool IsCompensatingSensors();
void SetCompensatingSensors(bool compensate);
bool GetBackButtonLeavesApp();
void SetBackButtonLeavesApp(bool leaves);
// Per-device motion: zero for every device.
Vector3f GetAcceleration(int device);
Vector3f GetPosition(int device);
Quaternionf GetRotation(int device);
void SetActuator(int device, unsigned value);

// The motion sensors of the script API (acceleration and the gyroscope),
// which the platform layer provides while it runs: it registers its
// functions (null: none, and every answer is at rest). The gyroscope is
// there while a motion remote is connected. Main thread only.
struct SensorFunctions
{
    bool (*gyroAvailable)();
    bool (*gyroEnabled)();
    void (*setGyroEnabled)(int index, bool enabled);
    float (*gyroUpdateInterval)();
    void (*setGyroUpdateInterval)(float seconds);
    Quaternionf (*attitude)();
    Vector3f (*rotationRate)();
    Vector3f (*rotationRateUnbiased)();
    Vector3f (*gravity)();
    Vector3f (*userAcceleration)();
    Vector3f (*acceleration)();
};
void SetSensorFunctions(const SensorFunctions* functions);

namespace ScriptSensors
{
    Vector3f Acceleration();
    bool IsGyroAvailable();
    // The index of the one gyroscope scripts see.
    int MainGyroIndex();
    bool IsGyroEnabled(int index);
    void SetGyroEnabled(int index, bool enabled);
    float GetGyroUpdateInterval(int index);
    void SetGyroUpdateInterval(int index, float seconds);
    Quaternionf Attitude(int index);
    Vector3f RotationRate(int index);
    Vector3f RotationRateUnbiased(int index);
    Vector3f Gravity(int index);
    Vector3f UserAcceleration(int index);
}
