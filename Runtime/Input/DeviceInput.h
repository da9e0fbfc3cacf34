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
