#pragma once
// Controls of our stand-in for the gamepad client library, for the tests and
// the desktop host: they plug and unplug pads (from any thread, as real pads
// come and go), queue events on a pad, set its axis ranges, make its reads
// fail, and read back what the player did. All controls are thread-safe.
//
// A pad's reads wait up to a few milliseconds for a queued event. Plugging or
// unplugging calls every registered callback on the calling thread, after
// the change. An unplugged pad's device fails its reads with
// kGamepadReadGone from then on (the read in progress returns at once).
#include "External/PimClientGamepad/PimClientGamepad.h"

extern "C"
{
    // No pads, no callbacks, counters zero, creation succeeds.
    PIMGAMEPAD_API void PimGamepadStandIn_Reset();
    // Gamepad_Create reports this result from now on.
    PIMGAMEPAD_API void PimGamepadStandIn_SetCreateResult(bool succeeds);
    // Plugs a pad in at the device index 0-7; its axes have no range until set.
    PIMGAMEPAD_API void PimGamepadStandIn_Plug(int index, const char* name);
    PIMGAMEPAD_API void PimGamepadStandIn_Unplug(int index);
    // The range the pad reports for an axis code (the query fails for unset codes).
    PIMGAMEPAD_API void PimGamepadStandIn_SetAxisRange(int index, int code, int minimum, int maximum);
    PIMGAMEPAD_API void PimGamepadStandIn_QueueEvent(int index, int kind, int code, int value);
    // From now on the pad's reads fail with kGamepadReadError (the pad stays plugged).
    PIMGAMEPAD_API void PimGamepadStandIn_FailReads(int index);

    // Read calls made on the pad's devices since it was plugged; events still queued.
    PIMGAMEPAD_API int PimGamepadStandIn_GetReadCount(int index);
    PIMGAMEPAD_API int PimGamepadStandIn_GetQueuedEventCount(int index);
    // Devices open now; registered callbacks; whether Gamepad_Create has run
    // without a Gamepad_Destroy since.
    PIMGAMEPAD_API int PimGamepadStandIn_GetOpenDeviceCount();
    PIMGAMEPAD_API int PimGamepadStandIn_GetCallbackCount();
    PIMGAMEPAD_API bool PimGamepadStandIn_IsCreated();
}
