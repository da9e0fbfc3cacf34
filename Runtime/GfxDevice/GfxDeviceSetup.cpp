/*
 * Chooses, creates, publishes and destroys the graphics device. InitializeGfxDevice turns the
 * settings and the machine into creation flags, CreateClientGfxDevice picks the client factory or
 * the real device from them, and a main device is then made current before the texture maps are
 * set up. The current and the real device are separate pointers: while no real one is set, the
 * current device answers for it and any thread counts as owner. Setting either pointer to a
 * different device moves the generation count. A display context must be set before
 * InitializeGfxDevice, which runs its create hook ahead of the device.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include <cstdio>
#include <cstdlib>
#include <thread>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Graphics/TextureReloading.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

GfxDevice* GfxDeviceSetupDetail::g_CurrentDevice = nullptr;
std::atomic<uint32_t> GfxDeviceSetupDetail::g_DeviceGeneration{ 1 };

// fetch_add returns the value before the addition, so + 1 gives the new count. At 0xFFFFFFFF the
// first add wraps to 0 and the second moves on to 1.
void AdvanceGfxDeviceGeneration()
{
    // 0 stays free for "never made" in the keepers' records.
    if (GfxDeviceSetupDetail::g_DeviceGeneration.fetch_add(1, std::memory_order_acq_rel) + 1 == 0)
        GfxDeviceSetupDetail::g_DeviceGeneration.fetch_add(1, std::memory_order_acq_rel);
}

namespace
{
    // A reference to the pointer the header's inline accessors read, so a write through this name
    // is what they see.
    GfxDevice*& s_GfxDevice = GfxDeviceSetupDetail::g_CurrentDevice;
    GfxDevice* s_RealGfxDevice = nullptr;
    std::thread::id s_RealGfxDeviceOwner;
    GfxThreadingMode s_ThreadingMode = kGfxThreadingModeDirect;
    GfxDisplayContext s_DisplayContext;
    GfxDeviceFactory s_GLESFactory = nullptr;
    GfxDeviceFactory s_ClientFactory = nullptr;
}

void SetGLESGfxDeviceFactory(GfxDeviceFactory factory) { s_GLESFactory = factory; }
void SetClientGfxDeviceFactory(GfxDeviceFactory factory) { s_ClientFactory = factory; }

GfxDevice* CreateRealGfxDevice(GfxDeviceRenderer renderer, bool forceRef)
{
    (void)forceRef;
    // Checked before the factory, so a renderer outside the GL family gives null even with a
    // factory set.
    if (!IsUnifiedGLRenderer(renderer))
        return nullptr;
    // Until the GL device is linked in, the recording null device renders.
    return s_GLESFactory != nullptr ? s_GLESFactory(renderer, 0) : CreateNullGfxDevice(renderer, 0);
}

GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, unsigned int flags)
{
    // The direct flag wins over an installed client factory. On this path the threading mode is
    // left to the factory; only the direct path below sets it here.
    if ((flags & kGfxCreateFlagDirect) == 0 && s_ClientFactory != nullptr)
        return s_ClientFactory(renderer, flags);
    // Direct, or no client in this build: the real device on this thread.
    SetGfxThreadingMode(kGfxThreadingModeDirect);
    return CreateRealGfxDevice(renderer, false);
}

unsigned int GetGfxDeviceArrangementFlags(bool haveSettings, bool mtRenderingSetting, bool humanControl, int processorCount)
{
    // The setting outranks the machine: with settings present and multithreading off, 8 processors
    // still give direct. Missing settings count as on, so a human on 4 processors gets threaded.
    // The result 0 still allows a client, only without the threaded bit.
    const bool threaded = humanControl && processorCount > 1;
    if (haveSettings && !mtRenderingSetting)
        return kGfxCreateFlagDirect;
    return threaded ? kGfxCreateFlagThreaded : 0;
}

GfxDevice* InitializeGfxDevice(unsigned int flags)
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    if (settings != nullptr && HasARGV("force-gfx-jobs"))
        settings->graphicsJobs = true;

    // A secondary device skips the callback, the display context, the current pointer and the
    // texture maps, all of which belong to the main device.
    const bool secondary = (flags & kGfxCreateFlagSecondary) != 0;
    if (!secondary)
    {
        GlobalCallbacks::Get().beforeInitializeEngineGraphics.Invoke();
        // The platform's display exists before the main device.
        if (s_DisplayContext.create != nullptr && !s_DisplayContext.create())
            return nullptr;
    }

    flags |= GetGfxDeviceArrangementFlags(settings != nullptr, settings != nullptr && settings->GetMTRenderingRuntime(),
        IsHumanControllingUs(), systeminfo::GetProcessorCount());
    GfxDevice* device = CreateClientGfxDevice(kGfxRendererOpenGLES20, flags);
    if (device == nullptr)
    {
        // Undo the display only if this call went through creating it; a secondary device must not
        // take it from the main one.
        if (!secondary && s_DisplayContext.destroy != nullptr)
            s_DisplayContext.destroy();
        return nullptr;
    }
    if (!secondary)
        SetGfxDevice(device);

    GetActiveColorSpace();
    GetGraphicsCaps().SharedCapsPostInitialize();

    if (!secondary)
    {
        TextureIdMap::Initialize();
        InitializeRenderTextureMap();
        SetBackBufferActiveRenderTarget();
    }
    return device;
}

GfxDevice& GetGfxDevice()
{
    // Aborts instead of returning, so code that may run without a device asks IsGfxDevice first.
    if (s_GfxDevice == nullptr)
    {
        printf_console("No graphics device\n");
        abort();
    }
    return *s_GfxDevice;
}

void SetGfxDevice(GfxDevice* device)
{
    // Setting the same device again leaves the generation alone, so objects kept from it need not
    // be asked for anew.
    if (device == s_GfxDevice)
        return;
    s_GfxDevice = device;
    AdvanceGfxDeviceGeneration();
}

GfxDevice& GetRealGfxDevice()
{
    return s_RealGfxDevice != nullptr ? *s_RealGfxDevice : GetGfxDevice();
}

GfxDevice& GetUncheckedRealGfxDevice()
{
    // One of the two pointers must be set; unlike GetGfxDevice there is no check before the
    // dereference.
    return s_RealGfxDevice != nullptr ? *s_RealGfxDevice : *s_GfxDevice;
}

void SetRealGfxDevice(GfxDevice* device)
{
    if (device != s_RealGfxDevice)
        AdvanceGfxDeviceGeneration();
    s_RealGfxDevice = device;
    // The calling thread becomes the owner even when the device is unchanged.
    SetRealGfxDeviceThreadOwnership();
}

void SetRealGfxDeviceThreadOwnership()
{
    s_RealGfxDeviceOwner = std::this_thread::get_id();
}

bool IsRealGfxDeviceThreadOwner()
{
    return s_RealGfxDevice == nullptr || s_RealGfxDeviceOwner == std::this_thread::get_id();
}

void SetGfxThreadingMode(GfxThreadingMode mode) { s_ThreadingMode = mode; }
GfxThreadingMode GetGfxThreadingMode() { return s_ThreadingMode; }

void GfxDeviceWaitForAllRenderJobsToComplete()
{
    if (s_GfxDevice != nullptr)
        s_GfxDevice->EndAsyncJobFrame();
}

void DestroyRealGfxDevice()
{
    if (s_RealGfxDevice == nullptr)
        return;
    KORVI_DELETE(s_RealGfxDevice, kMemGfxDevice);
}

void DestroyGfxDevice()
{
    if (s_GfxDevice == nullptr)
        return;
    KORVI_DELETE(s_GfxDevice, kMemGfxDevice);
    GetGraphicsCaps().CleanupGraphicsCapsMemory();
    TextureIdMap::Cleanup();
    CleanupRenderTextureMap();
    // Last, because the device may need the platform context while it is being deleted.
    if (s_DisplayContext.destroy != nullptr)
        s_DisplayContext.destroy();
}

GfxDeviceNull* GetNullGfxDevice()
{
    // A client device copies the null device's renderer but is not one.
    if (s_RealGfxDevice != nullptr && s_RealGfxDevice != s_GfxDevice)
        return nullptr;
    if (s_GfxDevice == nullptr || s_GfxDevice->GetRenderer() != kGfxRendererNull)
        return nullptr;
    // The renderer check above is what justifies this downcast, as static_cast checks nothing at
    // run time.
    return static_cast<GfxDeviceNull*>(s_GfxDevice);
}

void SetGfxDisplayContext(const GfxDisplayContext& context)
{
    // The struct is copied, but the functions it points to must stay callable until
    // DestroyGfxDevice has run.
    s_DisplayContext = context;
}

const GfxDisplayContext& GetGfxDisplayContext()
{
    return s_DisplayContext;
}
