/*
 * Starts the engine without graphics once per test process, then gives a VR test its own build
 * settings, player settings, graphics caps and recording graphics device, and puts the old ones
 * back afterwards. A test picks device names, the plug-in registers its devices, and the module
 * creates and starts one. The plug-in's control block carries data both ways: the configure
 * callback goes in, and logged calls come out through TakeEvents.
 */
#include "Runtime/VR/VRTestSupport.h"
#include <algorithm>
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Modules/ModuleManager.h"

namespace
{
    class VRTestEnvironment : public testing::Environment
    {
    public:
        void SetUp() override { InitializeEngineNoGraphics(); }
    };
    // Registered during static initialisation. googletest takes ownership of the environment, so
    // nothing here deletes it.
    testing::Environment* const s_VRTestEnvironment = testing::AddGlobalTestEnvironment(new VRTestEnvironment);

    void* VRTestPlugin()
    {
        // The static handle is opened once and not closed, so symbols looked up through it stay
        // valid across tests.
        static void* handle = dlopen(KORVI_VR_TEST_DEVICE_PATH, RTLD_NOW | RTLD_LOCAL);
        return handle;
    }
}

void VRTest::SetUp()
{
    ASSERT_NE(VRTestPlugin(), nullptr) << dlerror();
    if (VRModule::s_Instance == nullptr)
        InitializeVRModule();
    m_Control = reinterpret_cast<KorviVRTestControl* (*)()>(dlsym(VRTestPlugin(), "KorviVRTestDevice_Control"))();
    m_SavedBuild = GetManagerPtrFromContext(ManagerContext::kBuildSettings);
    m_Build = static_cast<BuildSettings*>(Object::Produce(BuildSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kBuildSettings, m_Build);
    m_SavedPlayerSettings = GetManagerPtrFromContext(ManagerContext::kPlayerSettings);
    m_PlayerSettings = static_cast<PlayerSettings*>(Object::Produce(PlayerSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_PlayerSettings->runInBackground = false;
    m_PlayerSettings->singlePassStereoRendering = false;
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_PlayerSettings);
    ClearRegisteredVRDevices();
    // Copied before the changes below, because TearDown writes this copy back.
    m_SavedCaps = GetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.supportsRenderTextures = true;
    caps.supportsRenderTextureFormat[0] = true;
    caps.supports2DArrayTextures = true;
    caps.maxTextureArraySlices = std::max(caps.maxTextureArraySlices, 2);
    SetGfxDevice(&m_Gfx);
}

void VRTest::TearDown()
{
    // The device is destroyed first, while the test's settings and graphics device are still
    // installed.
    if (VRModule::s_Instance != nullptr)
        VRModule::s_Instance->DestroyVRDevice();
    ClearRegisteredVRDevices();
    SetGfxDevice(nullptr);
    GetGraphicsCaps() = m_SavedCaps;
    // The saved managers go back before the test's own are destroyed, so the context is not left
    // pointing at dead objects.
    SetManagerPtrInContext(ManagerContext::kBuildSettings, m_SavedBuild);
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_SavedPlayerSettings);
    DestroySingleObject(m_Build);
    DestroySingleObject(m_PlayerSettings);
    SetupArgv(0, nullptr);
}

void VRTest::EnableDevices(const std::vector<const char*>& names, bool loadPlugin)
{
    m_Build->enabledVRDevices.clear();
    for (const char* name : names)
        m_Build->enabledVRDevices.push_back(name);
    if (loadPlugin)
    {
        reinterpret_cast<void (*)(KorviInterfaceTable*)>(dlsym(VRTestPlugin(), "KorviPluginLoad"))(GetKorviInterfaces());
        m_LogStart = 0;
    }
}

std::vector<std::string> VRTest::TakeEvents()
{
    std::vector<std::string> events;
    for (int i = m_LogStart; i < m_Control->callCount; i++)
    {
        const KorviVRTestCall& call = m_Control->calls[i];
        // Other kinds of call are left out, but m_LogStart moves past them too. A main-thread
        // event of type 3 with value 1 becomes "e3:1".
        if (call.kind == kKorviVRTestCallEvent || call.kind == kKorviVRTestCallGfxEvent)
            events.push_back((call.kind == kKorviVRTestCallEvent ? "e" : "g") + std::to_string(call.type) + ":" + std::to_string(call.value));
    }
    m_LogStart = m_Control->callCount;
    return events;
}

VRDevice& VRTest::StartDevice(const char* name, void (*configure)(KorviVRDeviceSpecificConfiguration*))
{
    EnableDevices({name});
    // Set before the device is created and started, so it is in place when the device initialises.
    // Null clears an earlier callback.
    Control().configure = configure;
    VRDeviceNames names;
    VRModule::GetEnabledVRDevices(names);
    Module().CreateVRModule(names, false);
    Module().StartRenderingToDevice();
    return *Device();
}

VRDevice& VRTest::StartTestHMD()
{
    VRDevice& device = StartDevice("TestHMD");
    TakeEvents();
    return device;
}
