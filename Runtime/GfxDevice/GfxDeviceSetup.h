#pragma once
// Which device the engine renders through, on which thread the graphics API
// is driven, and the process-wide pointers to the current and the real
// device. The pointers and the mode are written on start-up and shutdown and
// read afterwards without locks.
#include <atomic>
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;
class GfxDeviceNull;

// Creates the device (see GfxDeviceSetup.cpp for the steps); null on failure.
// The platform's display context, when one is set, is made first.
GfxDevice* InitializeGfxDevice(unsigned int flags);
// The real device for a renderer of the GL family, else null.
GfxDevice* CreateRealGfxDevice(GfxDeviceRenderer renderer, bool forceRef);
// Creates the device the arrangement asks for: with kGfxCreateFlagDirect the
// real device; else the recording client with its worker, which the threaded
// device layer provides through SetClientGfxDeviceFactory.
GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, unsigned int flags);

typedef GfxDevice* (*GfxDeviceFactory)(GfxDeviceRenderer renderer, unsigned int flags);
// The GL device fills the first; the threaded client the second. Null puts
// back the stand-ins: the recording null device for the real device, and the
// real device made directly (mode 0) for the client.
void SetGLESGfxDeviceFactory(GfxDeviceFactory factory);
void SetClientGfxDeviceFactory(GfxDeviceFactory factory);

// The flags InitializeGfxDevice adds for the arrangement: direct (4) when the
// player's run-time multithreaded rendering is off, else threaded (1) when a
// human controls the player on more than one processor.
unsigned int GetGfxDeviceArrangementFlags(bool haveSettings, bool mtRenderingSetting, bool humanControl, int processorCount);

// The current device: read inline, since every draw asks for it.
namespace GfxDeviceSetupDetail
{
    extern GfxDevice* g_CurrentDevice;
    extern std::atomic<uint32_t> g_DeviceGeneration;
}
// Counts, from 1 up, every device made or destroyed and every change of the
// current or the real device. Whoever keeps objects a device made beyond
// one call (declarations, the default streams, a kept draw answer) keeps
// the count they were made at and asks the device again once it moved: a
// device made anew may sit at the old one's address, so its pointer cannot
// tell them apart. Drawing compares it per draw, so it is a plain load: a
// device reaches another thread only through the hand-over that publishes
// it (the command queue, the ownership change), which orders it already.
inline uint32_t GetGfxDeviceGeneration() { return GfxDeviceSetupDetail::g_DeviceGeneration.load(std::memory_order_relaxed); }
// Moves the count on; the device layer calls it (devices' constructors and destructors, the setters below).
void AdvanceGfxDeviceGeneration();
GfxDevice& GetGfxDevice();
inline GfxDevice& GetUncheckedGfxDevice() { return *GfxDeviceSetupDetail::g_CurrentDevice; }
inline bool IsGfxDevice() { return GfxDeviceSetupDetail::g_CurrentDevice != nullptr; }
void SetGfxDevice(GfxDevice* device);
GfxDevice& GetRealGfxDevice();
GfxDevice& GetUncheckedRealGfxDevice();
void SetRealGfxDevice(GfxDevice* device);
void SetRealGfxDeviceThreadOwnership();
bool IsRealGfxDeviceThreadOwner();
void SetGfxThreadingMode(GfxThreadingMode mode);
GfxThreadingMode GetGfxThreadingMode();
void GfxDeviceWaitForAllRenderJobsToComplete();
void DestroyRealGfxDevice();
// Deletes the current device, then clears the capabilities and the texture
// maps; nothing at all when there is no current device.
void DestroyGfxDevice();

// The current device as the recording null device, or null.
GfxDeviceNull* GetNullGfxDevice();

// The platform's display context: made before the device, destroyed after it.
// Create answers false when no display could be set up.
struct GfxDisplayContext
{
    bool (*create)() = nullptr;
    void (*destroy)() = nullptr;
    // What the GL device asks of the platform context once it exists: make it
    // current on the calling thread, release it, present a frame, whether it
    // is usable, and recover it (recreated set when the GL context is new).
    // Any of them may be null: the device then does without.
    bool (*acquire)() = nullptr;
    void (*release)() = nullptr;
    void (*present)() = nullptr;
    bool (*isValid)() = nullptr;
    bool (*handleInvalidState)(bool* recreated) = nullptr;
};
void SetGfxDisplayContext(const GfxDisplayContext& context);
const GfxDisplayContext& GetGfxDisplayContext();
