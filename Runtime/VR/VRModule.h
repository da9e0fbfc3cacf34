#pragma once
// The VR module: the registry of device definitions that plug-ins register
// through the VR interface, the choice of the device to create (the build's
// enabled VR devices, in front of them the engine argument "vrmode"), the
// one VRDevice it creates and publishes as the IVRDevice, and the hooks that
// drive it from start-up, the frame and shutdown.
//
// Without a registered device, or when the build enables none, GetIVRDevice()
// stays null and every hook does nothing. The definition named "None" is the
// engine's own; creating it creates no device. Main thread only.
#include <vector>
#include "External/KorviVR/KorviVR.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Core/Containers/String.h"

class AwakeFromLoadQueue;
class VRDevice;

extern const char* const kVRNoDeviceName;   // "None"

typedef std::vector<KorviVRDeviceDefinition, stl_allocator<KorviVRDeviceDefinition, kMemVRId, 16> > VRDeviceDefinitions;
typedef std::vector<core::string> VRDeviceNames;

// The registered definitions, in registration order.
VRDeviceDefinitions& GetRegisteredVRDevices();
void ClearRegisteredVRDevices();
// The first definition whose name equals name without ASCII case; null when none.
const KorviVRDeviceDefinition* GetVRDeviceDefinition(const char* name);
// The definition's name: the field is NUL-padded but may fill all 64 bytes.
core::string VRDefinitionName(const KorviVRDeviceDefinition& definition);
// Names compared as the registry does: ASCII letters folded, equal length.
bool VRDeviceNamesEqual(const char* a, const char* b);

// Entry 1 of the VR interface: a definition whose name the build does not
// enable is ignored; otherwise it replaces an earlier one of its name and
// moves to the end.
void RegisterVRDevice(KorviVRDeviceDefinition definition);
// The VR interface's table, registered with the native-plug-in registry at start-up.
KorviVRInterface* GetKorviVRInterface();

// "None" (unless the engine runs its unit tests).
void RegisterBuiltinVRDevices();
// Two test devices the player itself never registers; each returns its name.
const char* RegisterVRDeviceStereoDisplay();   // "stereo"
const char* RegisterVRDeviceDebug();           // "split"

class VRModule
{
public:
    static const char* const kVRStartupMode;   // "vrmode"
    static VRModule* s_Instance;

    VRModule();
    ~VRModule();

    // The build's enabled names ("None" alone when it lists none), with the
    // comma-separated pieces of "vrmode" in front of them.
    static void GetEnabledVRDevices(VRDeviceNames& out);

    // Destroys the current device, then tries names in order until one is
    // created (and, with initialize, initialised) or "None" is reached.
    void CreateVRModule(const VRDeviceNames& names, bool initialize);
    void DestroyVRDevice();
    void StartRenderingToDevice();
    // The next early update performs the reload.
    void RequestReload(const VRDeviceNames& names, bool startRendering);
    void VRMainLoopProcess();
    void EarlyUpdate();
    void VRCleanupGfxResources();
    void VRLoadScene(int sceneHandle, AwakeFromLoadQueue& awakeQueue, int loadingMode);

    VRDevice* GetDevice() const { return m_Device; }
    const char* GetCurrentDeviceName() const { return m_CurrentDeviceName.c_str(); }
    bool GetInitialized() const { return m_Initialized; }
    bool GetReloadRequested() const { return m_ReloadRequested; }

private:
    void SetCurrent(const char* name, bool initialized);

    bool m_ReloadRequested = false;
    bool m_StartAfterReload = false;
    VRDeviceNames m_RequestedDeviceNames;
    core::string m_CurrentDeviceName;
    bool m_Initialized = false;
    VRDevice* m_Device = nullptr;
};

void RegisterModule_VR();
void InitializeVRModule();
void CleanupVRModule();
// The VR native calls of the script API.
void ExportVRBindings();
