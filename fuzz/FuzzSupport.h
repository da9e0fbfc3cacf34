#pragma once
// Shared by the fuzz targets: the engine's runtime is started once, as the
// player starts it (so the memory manager's real allocators serve the reads,
// and the address sanitizer sees their blocks), and log output is dropped
// (the readers report every damaged input, which is the point of the
// exercise). Every target calls FuzzQuietLog() first.
#include <cstdarg>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/LogAssert.h"

inline bool FuzzDropLog(LogType, const char*, va_list) { return false; }
inline void FuzzQuietLog()
{
    static bool s_Done = false;
    if (!s_Done)
    {
        RuntimeInitialize();
        SetLogEntryHandler(FuzzDropLog);
        s_Done = true;
    }
}

enum FuzzDevice
{
    kFuzzNoDevice,
    // The null device keeps uploaded bytes; a quiet one records no calls
    // (a fuzz run makes millions).
    kFuzzQuietNullDevice,
    kFuzzRecordingNullDevice,
};

// Starts the engine without graphics once, as the player would, with its
// standard safe-read converters, and (when asked) a null device that takes
// uploads. Returns that device, or null.
inline GfxDeviceNull* FuzzStartEngineOnce(FuzzDevice device = kFuzzNoDevice)
{
    static bool s_Started = false;
    static GfxDeviceNull* s_Device = nullptr;
    if (!s_Started)
    {
        s_Started = true;
        FuzzQuietLog();
        InitializeEngineNoGraphics();
        InitializeStdConverters();
        if (device != kFuzzNoDevice)
        {
            s_Device = new GfxDeviceNull();
            s_Device->SetRecording(device == kFuzzRecordingNullDevice);
            SetGfxDevice(s_Device);
        }
    }
    return s_Device;
}
