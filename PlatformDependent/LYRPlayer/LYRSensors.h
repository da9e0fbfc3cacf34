#pragma once
// The motion remote's accelerometer and gyroscope, which arrive as SDL sensor
// events (LYREvents.h), turned into the values of the script input API:
// acceleration without gravity, a low-pass gravity estimate, the rotation
// rate and an attitude integrated from it. When no gyroscope event came for
// a tenth of a second, everything returns to rest (zero, identity attitude).
// Main thread only.
//
// Every sensor event carries two data blocks owned by the host library;
// ProcessSensors hands both back to it, whatever the event holds.
#include <SDL/SDL.h>
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

class LYRSensors
{
public:
    // Gyroscope off, values at rest.
    static void Init();
    static void Reset();
    // Switches the remote's sensor events off.
    static void Disable();
    static void ProcessSensors(const SDL_Event& event);
    // Once a frame.
    static void Update();

    // The same with the time (seconds since start-up) given, for tests.
    static void ProcessSensors(const SDL_Event& event, double now);
    static void Update(double now);
};

Vector3f GetAcceleration();
Vector3f GetUserAcceleration();
Vector3f GetGravity();
Vector3f GetGyroRotationRate();
Vector3f GetGyroRotationRateUnbiased();
Quaternionf GetAttitude();
bool IsGyroEnabled();
// Switches the remote's accelerometer and gyroscope events on or off (the
// index is not used: there is one remote). Enabling turns the touch-pad and
// gesture modes off, which would take the same events.
void SetGyroEnabled(int index, bool enabled);
// A motion remote is connected.
bool IsGyroAvailable();
float GetGyroUpdateInterval();
void SetGyroUpdateInterval(float seconds);
// This platform has no gyroscope object of its own: null.
void* GetGyro();
