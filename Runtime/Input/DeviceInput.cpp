/*
 * Answers the handheld part of the script input API with fixed values and forwards the motion
 * sensors to a table of functions registered at run time. Setters of the fixed part drop their
 * argument, so the matching getters answer the same afterwards. The ScriptSensors calls look at
 * the registered pointer on every call, so a new registration, or null, takes effect from the next
 * call on.
 */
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
// All four components are zero, so this is not the identity rotation that Attitude falls back to.
Quaternionf GetRotation(int) { return Quaternionf(0.0f, 0.0f, 0.0f, 0.0f); }
void SetActuator(int, unsigned) {}
namespace
{
    // Borrowed, not copied: the table has to outlive its registration.
    const SensorFunctions* s_Sensors = nullptr;
    const Vector3f kAtRest(0.0f, 0.0f, 0.0f);
}

void SetSensorFunctions(const SensorFunctions* functions) { s_Sensors = functions; }

namespace ScriptSensors
{
    Vector3f Acceleration() { return s_Sensors != nullptr ? s_Sensors->acceleration() : kAtRest; }
    bool IsGyroAvailable() { return s_Sensors != nullptr && s_Sensors->gyroAvailable(); }
    int MainGyroIndex() { return 0; }
    bool IsGyroEnabled(int) { return s_Sensors != nullptr && s_Sensors->gyroEnabled(); }
    // Unlike the other gyroscope calls, this one passes its index on.
    void SetGyroEnabled(int index, bool enabled)
    {
        if (s_Sensors != nullptr)
            s_Sensors->setGyroEnabled(index, enabled);
    }
    float GetGyroUpdateInterval(int) { return s_Sensors != nullptr ? s_Sensors->gyroUpdateInterval() : 0.0f; }
    void SetGyroUpdateInterval(int, float seconds)
    {
        if (s_Sensors != nullptr)
            s_Sensors->setGyroUpdateInterval(seconds);
    }
    // The fallback is the identity rotation (w is 1), which turns nothing.
    Quaternionf Attitude(int) { return s_Sensors != nullptr ? s_Sensors->attitude() : Quaternionf(0.0f, 0.0f, 0.0f, 1.0f); }
    Vector3f RotationRate(int) { return s_Sensors != nullptr ? s_Sensors->rotationRate() : kAtRest; }
    Vector3f RotationRateUnbiased(int) { return s_Sensors != nullptr ? s_Sensors->rotationRateUnbiased() : kAtRest; }
    Vector3f Gravity(int) { return s_Sensors != nullptr ? s_Sensors->gravity() : kAtRest; }
    Vector3f UserAcceleration(int) { return s_Sensors != nullptr ? s_Sensors->userAcceleration() : kAtRest; }
}
