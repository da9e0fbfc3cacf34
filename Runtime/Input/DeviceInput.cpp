#include "Runtime/Input/DeviceInput.h"

int GetOrientation() { return 0; }
int GetAccelerationCount() { return 0; }
void GetAcceleration(int, Acceleration&) {}
bool IsTouchSupported() { return false; }
bool IsCompensatingSensors() { return false; }
void SetCompensatingSensors(bool) {}
bool GetBackButtonLeavesApp() { return false; }
void SetBackButtonLeavesApp(bool) {}
Vector3f GetAcceleration(int) { return Vector3f(0.0f, 0.0f, 0.0f); }
Vector3f GetPosition(int) { return Vector3f(0.0f, 0.0f, 0.0f); }
Quaternionf GetRotation(int) { return Quaternionf(0.0f, 0.0f, 0.0f, 0.0f); }
void SetActuator(int, unsigned) {}
