#pragma once
// The VR tests' shared set-up: the engine's classes and modules started once
// per process (the VR module among them), a build whose enabled VR devices a
// test chooses, the test plug-in loaded and registering its devices through
// the VR interface, and a recording null graphics device that reports a
// real renderer (reloads are held on the null renderer).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <string>
#include <vector>
#include "External/KorviVR/KorviVRTestDevice.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/PluginInterface/PluginInterface.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/VR/VRDevice.h"
#include "Runtime/VR/VRModule.h"

class VRTestGfxDevice : public GfxDeviceNull
{
public:
    VRTestGfxDevice() { m_Renderer = kGfxRendererOpenGLES3x; }
    void SetRenderer(GfxDeviceRenderer renderer) { m_Renderer = renderer; }
    void BeforePluginRender() override { m_PluginBrackets.push_back("before"); GfxDeviceNull::BeforePluginRender(); }
    void AfterPluginRender() override { m_PluginBrackets.push_back("after"); GfxDeviceNull::AfterPluginRender(); }
    void CopyTexture(TextureID src, TextureID dst) override { m_Copies.push_back(Copy{src.m_ID, dst.m_ID, -1}); }
    void CopyTexture(TextureID src, int srcElement, int, int, TextureID dst, int, int, int) override
    {
        m_Copies.push_back(Copy{src.m_ID, dst.m_ID, srcElement});
    }
    void CopyTexture(TextureID src, int, int, int, int srcX, int, int, int, TextureID dst, int, int, int, int dstX, int) override
    {
        m_Copies.push_back(Copy{src.m_ID, dst.m_ID, srcX * 100000 + dstX});
    }
    void ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns*) override { m_ImmediateBegins++; m_ImmediateType = type; }
    void ImmediateVertex(float x, float y, float z) override { m_ImmediateVertices.push_back(Vector3f(x, y, z)); }
    void ImmediateEnd() override { m_ImmediateEnds++; }
    int m_ImmediateBegins = 0;
    int m_ImmediateEnds = 0;
    int m_ImmediateType = -1;
    std::vector<Vector3f> m_ImmediateVertices;
    unsigned int InsertCPUFence() override { return ++m_LastFence; }
    void WaitOnCPUFence(unsigned int fence) override { m_Waited.push_back(fence); }
    struct Copy { uint32_t src, dst; int detail; };
    unsigned int m_LastFence = 0;
    std::vector<unsigned int> m_Waited;
    std::vector<std::string> m_PluginBrackets;
    std::vector<Copy> m_Copies;
};

// A camera rendering to the headset: the projection settings a test gives
// it, an identity view, and the target and viewport the device last set.
struct VRTestCamera : IVRCamera
{
    Transform* GetVRTransform() override { return transform; }
    Matrix4x4f GetWorldToCameraMatrix() const override { Matrix4x4f m; m.SetIdentity(); return m; }
    float GetFieldOfView() const override { return fieldOfView; }
    float GetAspect() const override { return aspect; }
    float GetNear() const override { return nearPlane; }
    float GetFar() const override { return farPlane; }
    float GetStereoSeparation() const override { return separation; }
    bool GetMonoscopicLeftEye() const override { return false; }
    bool IsEnabledAndRendersToHMD() const override { return true; }
    void SetVRTargetTexture(RenderTexture* texture) override { target = texture; }
    void SetNormalizedViewportRect(const Rectf& rect) override { viewport = rect; }

    Transform* transform = nullptr;
    float fieldOfView = 60.0f;
    float aspect = 1.0f;
    float nearPlane = 0.3f;
    float farPlane = 1000.0f;
    float separation = 0.022f;
    RenderTexture* target = nullptr;
    Rectf viewport;
};

class VRTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The build's enabled names, then the plug-in registers its devices.
    void EnableDevices(const std::vector<const char*>& names, bool loadPlugin = true);
    KorviVRTestControl& Control() { return *m_Control; }
    VRModule& Module() { return *VRModule::s_Instance; }
    VRDevice* Device() { return Module().GetDevice(); }
    // "e<type>:<value>" for main-thread events, "g<type>:<value>" for render-thread ones, from the log since the last call.
    std::vector<std::string> TakeEvents();
    // Enables the name alone, creates its device uninitialised as graphics
    // start-up does and starts it as the first scene's load does; configure,
    // when given, changes the test device's configuration as it initialises.
    VRDevice& StartDevice(const char* name, void (*configure)(KorviVRDeviceSpecificConfiguration*) = nullptr);
    // StartDevice("TestHMD"), its start-up events taken.
    VRDevice& StartTestHMD();

    VRTestGfxDevice m_Gfx;
    // The eye textures are render textures: the caps let the device make
    // ARGB32 targets and two-slice arrays; restored afterwards.
    GraphicsCaps m_SavedCaps;
    BuildSettings* m_Build = nullptr;
    Object* m_SavedBuild = nullptr;
    PlayerSettings* m_PlayerSettings = nullptr;
    Object* m_SavedPlayerSettings = nullptr;
    KorviVRTestControl* m_Control = nullptr;
    int m_LogStart = 0;
};
