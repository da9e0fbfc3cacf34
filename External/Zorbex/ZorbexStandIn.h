#pragma once
// Controls of our stand-in for the host library, for the desktop host and the
// tests: they set what the "TV" reports and read back what the player did.
// Every call of the library's own entry points is appended to a call log
// ("Name(arguments)" lines), and every freed sensor block is counted.
// All controls are thread-safe.
#include "External/Zorbex/Zorbex.h"

extern "C"
{
    // Back to the defaults: version 1100, an event manager that supports
    // pointer and gesture events, gesture status 0, empty log and counters.
    ZORBEX_API void ZorbexStandIn_Reset();
    ZORBEX_API void ZorbexStandIn_SetPlatformVersion(unsigned version);
    ZORBEX_API void ZorbexStandIn_SetEventManagerAvailable(bool available);
    // Replaces the set of supported event kinds.
    ZORBEX_API void ZorbexStandIn_SetSupportedEvents(const int* kinds, int count);
    ZORBEX_API void ZorbexStandIn_SetGestureStatus(int status);
    ZORBEX_API void ZorbexStandIn_SetDeviceInfo(const char* timeOnTV, const char* uid, const char* duid, int serverType);

    // What the application announced through Set_USE_ZX_Pfm_VER (0: nothing yet).
    ZORBEX_API unsigned ZorbexStandIn_GetAnnouncedVersion();
    ZORBEX_API bool ZorbexStandIn_IsEventEnabled(int kind);
    // A data block as the host attaches it to a sensor event; free it with ZX_FreeUserEvent.
    ZORBEX_API void* ZorbexStandIn_AllocateUserEvent(unsigned size);
    // Blocks allocated and not freed yet; blocks freed.
    ZORBEX_API int ZorbexStandIn_GetLiveUserEventCount();
    ZORBEX_API int ZorbexStandIn_GetFreeCount();
    // Copies the call log (one call per line) into buffer, always terminated
    // when size > 0; returns the log's full length.
    ZORBEX_API int ZorbexStandIn_CopyCallLog(char* buffer, int size);
}
