/*
 * Collects the device definitions that plug-ins register and turns a list of names into at most
 * one live device, trying the names in order. The engine's hooks drive it: a device is created
 * before graphics starts, initialised and started when the first scene loads, then polled each
 * frame for quitting, focus and requested reloads. The module's device pointer and the global
 * IVRDevice are set and cleared together, except during destruction, when the global one outlives
 * the other. Definitions must be registered before a device is created, since unknown names are
 * skipped.
 */
#include "Runtime/VR/VRModule.h"
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/PluginInterface/PluginInterface.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/VR/VRDevice.h"

const char* const kVRNoDeviceName = "None";
const char* const VRModule::kVRStartupMode = "vrmode";
VRModule* VRModule::s_Instance = nullptr;

namespace
{
    VRDeviceDefinitions* s_VRRegisteredDevices = nullptr;
    // Static because the plug-in registry is handed its address and gives it out to plug-ins
    // later.
    KorviVRInterface s_VRInterface;

    // Without build settings no device counts as enabled, so RegisterVRDevice then drops every
    // definition, the built-in one included.
    bool VRNameIsEnabledInBuild(const core::string& name)
    {
        const BuildSettings* build = GetBuildSettingsPtr();
        if (build == nullptr)
            return false;
        for (const core::string& enabled : build->enabledVRDevices)
            if (VRDeviceNamesEqual(enabled.c_str(), name.c_str()))
                return true;
        return false;
    }

    void VRApplyExpensiveQualitySettings()
    {
        // The interface's contract: a device exists. A plug-in calling it
        // without one gets nothing done rather than a crash.
        if (IVRDevice* device = GetIVRDevice())
            device->ApplyExpensiveQualitySettings();
    }

    void VRRegisterInterface(void*)
    {
        s_VRInterface.RegisterDevice = &RegisterVRDevice;
        s_VRInterface.ApplyExpensiveQualitySettings = &VRApplyExpensiveQualitySettings;
        GetKorviInterfaces()->RegisterInterface(KorviInterfaceGUID(kKorviVRInterfaceGUIDHigh, kKorviVRInterfaceGUIDLow),
            reinterpret_cast<IKorviInterface*>(&s_VRInterface));
    }
    RegisterRuntimeInitializeAndCleanup s_VRInterfaceInit(VRRegisterInterface, nullptr, 0);

    // Zeroing first leaves every callback null and every flag off until the caller sets them, and
    // keeps both strings terminated when they are cut to fit.
    KorviVRDeviceDefinition VRMakeDefinition(const char* name, const char* description)
    {
        KorviVRDeviceDefinition definition;
        memset(&definition, 0, sizeof(definition));
        strncpy(definition.deviceName, name, sizeof(definition.deviceName) - 1);
        strncpy(definition.deviceDescription, description, sizeof(definition.deviceDescription) - 1);
        return definition;
    }

    bool VRStereoDisplayInitialize(KorviVRDeviceSpecificConfiguration* configuration)
    {
        configuration->perspectiveProjection = true;
        configuration->negateEyeOffset = true;
        return true;
    }

    bool VRSplitDisplayInitialize(KorviVRDeviceSpecificConfiguration* configuration)
    {
        configuration->eyeTextures.stageCount = 1;
        configuration->blitMode = kKorviVRBlitModeBothEyes;
        return true;
    }

    // Needs no hardware, so the two displays defined in code always report themselves connected.
    bool VRTestDisplayConnected() { return true; }

    // The module's hooks: each forwards to the instance while it exists.
    void VRHookBeforeGraphics()
    {
        if (VRModule* module = VRModule::s_Instance)
        {
            // Registration has to come before creation, which looks each name up among the
            // registered definitions.
            RegisterBuiltinVRDevices();
            VRDeviceNames names;
            VRModule::GetEnabledVRDevices(names);
            // The device is only created here, not initialised; StartRenderingToDevice does that
            // once the first scene is about to awake.
            module->CreateVRModule(names, false);
        }
    }
    void VRHookStartRendering()
    {
        if (VRModule::s_Instance != nullptr)
            VRModule::s_Instance->StartRenderingToDevice();
    }
    void VRHookCleanupGfx()
    {
        if (VRModule::s_Instance != nullptr)
            VRModule::s_Instance->VRCleanupGfxResources();
    }
    void VRHookDestroyDevice()
    {
        if (VRModule::s_Instance != nullptr)
            VRModule::s_Instance->DestroyVRDevice();
    }
    void VRHookMainLoopProcess()
    {
        if (VRModule::s_Instance != nullptr)
            VRModule::s_Instance->VRMainLoopProcess();
    }
    void VRHookAudioConfigurationChanged()
    {
        // The device is tested here as well, because this call goes straight to it and not through
        // a module method that checks.
        if (VRModule::s_Instance != nullptr && VRModule::s_Instance->GetDevice() != nullptr)
            VRModule::s_Instance->GetDevice()->OnAudioConfigurationChanged();
    }
    void VRHookSceneLoaded(int sceneHandle, AwakeFromLoadQueue& queue, int loadingMode)
    {
        if (VRModule::s_Instance != nullptr)
            VRModule::s_Instance->VRLoadScene(sceneHandle, queue, loadingMode);
    }
    void VRHookEarlyUpdate()
    {
        if (VRModule::s_Instance != nullptr)
            VRModule::s_Instance->EarlyUpdate();
    }

    // There are no classes to register, but the module manager is still given a function to call.
    void RegisterVRClasses(ClassRegistrationContext&) {}
}

core::string VRDefinitionName(const KorviVRDeviceDefinition& definition)
{
    // A name that fills its whole array has no terminator, so the length is bounded by the array's
    // size.
    return core::string(definition.deviceName, strnlen(definition.deviceName, sizeof(definition.deviceName)));
}

bool VRDeviceNamesEqual(const char* a, const char* b)
{
    return StrICmp(a, b) == 0;
}

VRDeviceDefinitions& GetRegisteredVRDevices()
{
    // Made on first use, so registration does not depend on the module having been created.
    if (s_VRRegisteredDevices == nullptr)
        s_VRRegisteredDevices = KORVI_NEW(VRDeviceDefinitions, kMemVR)();
    return *s_VRRegisteredDevices;
}

void ClearRegisteredVRDevices()
{
    GetRegisteredVRDevices().clear();
}

// The pointer leads into the list's own storage, so registering or clearing devices can invalidate
// it.
const KorviVRDeviceDefinition* GetVRDeviceDefinition(const char* name)
{
    for (const KorviVRDeviceDefinition& definition : GetRegisteredVRDevices())
        if (VRDeviceNamesEqual(VRDefinitionName(definition).c_str(), name))
            return &definition;
    return nullptr;
}

void RegisterVRDevice(KorviVRDeviceDefinition definition)
{
    const core::string name = VRDefinitionName(definition);
    if (!VRNameIsEnabledInBuild(name))
        return;
    VRDeviceDefinitions& devices = GetRegisteredVRDevices();
    // A later definition with the same name, ignoring case, replaces the earlier one. The
    // pointer's distance from the start gives the index to erase: the third entry gives 2. The new
    // one goes to the end, which is harmless because devices are chosen by name and not by
    // position here.
    if (const KorviVRDeviceDefinition* earlier = GetVRDeviceDefinition(name.c_str()))
        devices.erase(devices.begin() + (earlier - devices.data()));
    devices.push_back(definition);
}

KorviVRInterface* GetKorviVRInterface()
{
    return reinterpret_cast<KorviVRInterface*>(
        GetKorviInterfaces()->GetInterface(KorviInterfaceGUID(kKorviVRInterfaceGUIDHigh, kKorviVRInterfaceGUIDLow)));
}

void RegisterBuiltinVRDevices()
{
    // Under unit tests not even the built-in definition is added, so the list holds just what a
    // test registers.
    if (IsRunningUnitTests())
        return;
    // Goes through the same interface as a plug-in, and therefore through the same check against
    // the build's enabled devices.
    if (KorviVRInterface* vr = GetKorviVRInterface())
        vr->RegisterDevice(VRMakeDefinition(kVRNoDeviceName, kVRNoDeviceName));
}

const char* RegisterVRDeviceStereoDisplay()
{
    KorviVRDeviceDefinition definition = VRMakeDefinition("stereo", "Stereo Display (non head-mounted)");
    definition.stereoscopicBackbuffer = true;
    definition.Initialize = &VRStereoDisplayInitialize;
    definition.GetDeviceConnected = &VRTestDisplayConnected;
    if (KorviVRInterface* vr = GetKorviVRInterface())
        vr->RegisterDevice(definition);
    // The name is returned even when the definition was dropped because the build does not enable
    // it.
    return "stereo";
}

const char* RegisterVRDeviceDebug()
{
    KorviVRDeviceDefinition definition = VRMakeDefinition("split", "Split Stereo Display (non head-mounted)");
    definition.splitTestFlag = 1;
    definition.Initialize = &VRSplitDisplayInitialize;
    definition.GetDeviceConnected = &VRTestDisplayConnected;
    if (KorviVRInterface* vr = GetKorviVRInterface())
        vr->RegisterDevice(definition);
    return "split";
}

VRModule::VRModule()
    : m_CurrentDeviceName(kVRNoDeviceName)
{
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    callbacks.beforeInitializeEngineGraphics.Register(&VRHookBeforeGraphics);
    callbacks.playerLoadFirstScenePreAwake.Register(&VRHookStartRendering);
    callbacks.enterPlayModePreAwake.Register(&VRHookStartRendering);
    callbacks.playerQuit.Register(&VRHookCleanupGfx);
    callbacks.exitPlayMode.Register(&VRHookDestroyDevice);
    callbacks.whilePaused.Register(&VRHookMainLoopProcess);
    callbacks.audioConfigurationChanged.Register(&VRHookAudioConfigurationChanged);
    SceneCallbacks::Get().beforeSceneAwake.Register(&VRHookSceneLoaded);
    GfxDevice::CleanupGfxDeviceResourcesCallbacks.Register(&VRHookCleanupGfx);
    // This callback is a single slot and not a list, so it is assigned. The destructor empties it
    // only while it still holds this hook, leaving a later owner's function in place.
    gPlayerLoopCallbacks.InitializationVREarlyUpdate = &VRHookEarlyUpdate;
}

VRModule::~VRModule()
{
    // A module made again (tests, a second run in one process) must not
    // find the hooks of the last one still registered.
    GlobalCallbacks& callbacks = GlobalCallbacks::Get();
    callbacks.beforeInitializeEngineGraphics.Unregister(&VRHookBeforeGraphics);
    callbacks.playerLoadFirstScenePreAwake.Unregister(&VRHookStartRendering);
    callbacks.enterPlayModePreAwake.Unregister(&VRHookStartRendering);
    callbacks.playerQuit.Unregister(&VRHookCleanupGfx);
    callbacks.exitPlayMode.Unregister(&VRHookDestroyDevice);
    callbacks.whilePaused.Unregister(&VRHookMainLoopProcess);
    callbacks.audioConfigurationChanged.Unregister(&VRHookAudioConfigurationChanged);
    SceneCallbacks::Get().beforeSceneAwake.Unregister(&VRHookSceneLoaded);
    GfxDevice::CleanupGfxDeviceResourcesCallbacks.Unregister(&VRHookCleanupGfx);
    if (gPlayerLoopCallbacks.InitializationVREarlyUpdate == &VRHookEarlyUpdate)
        gPlayerLoopCallbacks.InitializationVREarlyUpdate = nullptr;
}

// Gives the names to try, in order of preference. With stereo and None in the build and split on
// the command line, the result is split, stereo, None.
void VRModule::GetEnabledVRDevices(VRDeviceNames& out)
{
    out.clear();
    if (const BuildSettings* build = GetBuildSettingsPtr())
        out.assign(build->enabledVRDevices.begin(), build->enabledVRDevices.end());
    // A build without devices settles on None at once, before the command line is looked at.
    if (out.empty())
    {
        out.push_back(kVRNoDeviceName);
        return;
    }
    if (!HasARGV(kVRStartupMode))
        return;
    const std::string value = GetFirstValueForARGV(kVRStartupMode);
    if (value.empty())
        return;
    std::vector<std::string> pieces;
    Split(value, ',', pieces);
    // Inserting at the running index keeps the command line's own order and pushes the build's
    // names behind it, where they stay as fallbacks.
    for (size_t i = 0; i < pieces.size(); i++)
        out.insert(out.begin() + i, core::string(pieces[i].c_str()));
}

// Settling on a device also drops a reload request that is still held.
void VRModule::SetCurrent(const char* name, bool initialized)
{
    m_CurrentDeviceName = name;
    m_Initialized = initialized;
    m_ReloadRequested = false;
}

void VRModule::CreateVRModule(const VRDeviceNames& names, bool initialize)
{
    // The old device goes before the new one is made, so two never exist at once, even if none of
    // the names works out.
    DestroyVRDevice();
    for (const core::string& name : names)
    {
        const KorviVRDeviceDefinition* definition = GetVRDeviceDefinition(name.c_str());
        if (definition == nullptr)
            continue;
        // None is a valid choice and ends the search without a device, so names after it are never
        // tried. The comparison is exact in case, unlike the lookup above.
        if (strncmp(definition->deviceName, kVRNoDeviceName, sizeof(definition->deviceName)) == 0)
        {
            SetCurrent(kVRNoDeviceName, initialize);
            return;
        }
        VRDevice* device = KORVI_NEW(VRDevice, kMemVR)(*definition);
        m_Device = device;
        // Set before Initialize, so code that runs during initialisation can already reach the
        // device through the global pointer.
        SetIVRDevice(device);
        // Without initialisation the first registered name is accepted untested. With it, a device
        // that fails is deleted and the next name gets its turn.
        if (!initialize || device->Initialize())
        {
            SetCurrent(device->GetDeviceName(), initialize);
            if (initialize)
                printf_console("[VRDevice] Successfully created device %s.\n", device->GetDeviceName());
            return;
        }
        // The device's destructor still sends its last render-thread event
        // through the IVRDevice, so that is cleared after it.
        KORVI_DELETE(device, kMemVR);
        m_Device = nullptr;
        SetIVRDevice(nullptr);
    }
}

void VRModule::DestroyVRDevice()
{
    if (m_Device != nullptr)
    {
        VRDevice* device = m_Device;
        // Cleared before the delete, so code that asks the module during destruction finds no
        // device, while the IVRDevice stays set until the destructor has finished.
        m_Device = nullptr;
        KORVI_DELETE(device, kMemVR);
        m_CurrentDeviceName = kVRNoDeviceName;
        m_Initialized = false;
    }
    SetIVRDevice(nullptr);
}

void VRModule::StartRenderingToDevice()
{
    VRDeviceNames names;
    GetEnabledVRDevices(names);
    // Only the first name counts as current. A device running as a fallback is therefore replaced
    // by a fresh pass through the list, which gives the preferred one another try.
    const bool current = m_Device != nullptr && m_Initialized && !names.empty()
        && VRDeviceNamesEqual(m_Device->GetDeviceName(), names.front().c_str());
    if (!current)
    {
        // The usual first start: the device made before graphics is initialised in place. If that
        // fails, the whole list is tried again with initialisation.
        if (!m_Initialized && m_Device != nullptr && m_Device->Initialize())
            m_Initialized = true;
        else
            CreateVRModule(names, true);
    }
    if (m_Device != nullptr)
        m_Device->StartRenderingToDevice();
}

// Only records the wish; EarlyUpdate carries it out, so the caller's device is not destroyed in
// the middle of its own call. A second request before then overwrites the first.
void VRModule::RequestReload(const VRDeviceNames& names, bool startRendering)
{
    m_ReloadRequested = true;
    m_RequestedDeviceNames = names;
    m_StartAfterReload = startRendering;
}

// Also runs from the paused hook, so quitting and focus are still handled while the player is
// paused. A device that wants to quit gets no focus processing.
void VRModule::VRMainLoopProcess()
{
    if (m_Device == nullptr)
        return;
    if (m_Device->ShouldQuit())
    {
        if (InputManager* input = GetInputManagerPtr())
            input->QuitApplication();
    }
    else
        m_Device->ProcessFocus();
}

void VRModule::EarlyUpdate()
{
    VRMainLoopProcess();
    if (m_Device != nullptr)
        m_Device->EarlyUpdate();
    // The request is held while the graphics device is the null renderer, and goes ahead when
    // there is no graphics device at all.
    if (m_ReloadRequested && (!IsGfxDevice() || GetGfxDevice().GetRenderer() != kGfxRendererNull))
    {
        // One attempt per request: a list that yields no device is not
        // retried (and its devices re-initialised) every frame.
        m_ReloadRequested = false;
        // Copied because creating a device runs its code, and a new request from there would
        // overwrite the list being walked.
        const VRDeviceNames names = m_RequestedDeviceNames;
        CreateVRModule(names, true);
    }
    // The start belongs to the reloaded device: while the reload is held,
    // the device about to be replaced is not started.
    if (m_StartAfterReload && !m_ReloadRequested && m_Device != nullptr)
    {
        // Tried again on each frame until the device reports itself enabled, since one call may
        // not be enough.
        m_Device->StartRenderingToDevice();
        if (m_Device->GetEnabled())
            m_StartAfterReload = false;
    }
    // Tested again because the reload above may have left no device.
    if (m_Device != nullptr)
        m_Device->UpdateVRSplashScreen();
}

void VRModule::VRCleanupGfxResources()
{
    if (m_Device != nullptr)
        m_Device->CleanupGfxResources();
}

void VRModule::VRLoadScene(int, AwakeFromLoadQueue&, int loadingMode)
{
    const int kVRLoadSceneSingle = 0;
    // Only a single-mode load resets the poses; other modes keep the scene that is already there,
    // along with its registered transforms.
    if (m_Device != nullptr && loadingMode == kVRLoadSceneSingle)
        m_Device->InitializePoses();
}

void InitializeVRModule()
{
    // A second call keeps the existing module, so its hooks are registered only once.
    if (VRModule::s_Instance == nullptr)
        VRModule::s_Instance = KORVI_NEW(VRModule, kMemVR)();
}

void CleanupVRModule()
{
    if (VRModule::s_Instance == nullptr)
        return;
    // The device is destroyed while the instance is still set, so its teardown can still reach the
    // module. Deleting the module then unregisters the hooks.
    VRModule::s_Instance->DestroyVRDevice();
    KORVI_DELETE(VRModule::s_Instance, kMemVR);
    VRModule::s_Instance = nullptr;
}

// Only hands functions to the module manager; the module itself is created when the manager runs
// the initialise callbacks.
void RegisterModule_VR()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterVRClasses);
    manager.m_ExportCallbacks.Register(&ExportVRBindings);
    manager.m_InitializeCallbacks.Register(&InitializeVRModule);
    manager.m_CleanupCallbacks.Register(&CleanupVRModule);
}
