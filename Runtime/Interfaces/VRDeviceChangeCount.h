#pragma once
// How many times the registered VR device was set or cleared (SetIVRDevice
// counts every call). What keeps values that depend on the device compares
// this one number per use instead of asking for the device every time.
#include <cstdint>

extern uint32_t gVRDeviceChangeCount;
inline uint32_t GetVRDeviceChangeCount() { return gVRDeviceChangeCount; }
