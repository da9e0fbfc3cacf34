#pragma once
// Fixtures of the camera tests: the engine's classes started once per
// process (the render manager with them), a recording null device, a
// screen of a chosen size, the shared pass context, cameras on game objects made and destroyed per
// test, and a VR device fake that records what the camera asks of it.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/EngineTestSupport.h"

class CameraTestScreen : public HeadlessScreenManager
{
public:
    CameraTestScreen(int width, int height) { HeadlessScreenManager::SetResolutionImmediate(width, height, false, 0); }
};

// Records the camera-facing calls; overrides are off until a test sets them.
class RecordingVRDevice : public IVRDevice
{
public:
    bool GetActive() override { return active; }
    uint64_t GetAdapterId() override { return 0; }
    bool GetDisableBackBufferMSAA() override { return false; }
    bool GetStereoscopicBackbuffer() override { return false; }
    void CleanupGfxResources() override {}
    bool CreateEyeTextureResources(void*, RenderSurfaceBase*, bool*, void**) override { return false; }
    void ReleaseEyeTextureResources(void*, RenderSurfaceBase*) override {}
    void ApplyExpensiveQualitySettings() override { calls.push_back("ApplyExpensiveQualitySettings"); }
    void BeforeRendering() override {}
    void Update() override {}
    void FixedUpdate() override {}
    void RenderOcclusionMesh() override {}
    void AfterRendering() override {}
    void PostPresent() override {}
    void SetPause(bool) override {}
    void PreCull(IVRCamera&, bool) override { calls.push_back("PreCull"); }
    void SetStereoRenderTarget(IVRCamera*, int, int) override {}
    void EndEye(IVRCamera*, int) override {}
    void PostRender(IVRCamera&) override {}
    bool GetStereoRenderingEnabled() override { return stereoRendering; }
    Matrix4x4f GetViewMatrix(IVRCamera&, int eye) override { calls.push_back("GetViewMatrix" + std::to_string(eye)); return view[eye]; }
    Matrix4x4f GetProjectionMatrix(IVRCamera&, int eye) override
    {
        calls.push_back("GetProjectionMatrix" + std::to_string(eye));
        return projection[eye];
    }
    void GetCullingParameters(IVRCamera&, Matrix4x4f&, Matrix4x4f&, float&) override {}
    bool GetDisableVSync() override { return false; }
    bool GetViewportForEye(int, Rectf&) override { return false; }
    bool GetIsParallelProjection() override { return false; }
    bool GetOverrideFieldOfView() override { return overrideFov; }
    float GetFieldOfView() override { return fov; }
    bool GetOverrideAspect() override { return overrideAspect; }
    float GetAspect() override { return aspect; }
    bool GetOverrideStereoSeparation() override { return overrideSeparation; }
    float GetStereoSeparation() override { return separation; }
    int GetEyeTextureWidth() override { return eyeWidth; }
    int GetEyeTextureHeight() override { return eyeHeight; }
    void InsertCameraReferenceTransform(IVRCamera&) override { calls.push_back("Insert"); }
    void RemoveCameraReferenceTransform(IVRCamera&) override { calls.push_back("Remove"); }
    void SendVRDeviceEvent(unsigned int, unsigned int) override {}
    bool GetShowVRSplashScreen() override { return false; }
    void CreateVRSplashScreen() override {}
    bool GetOverrideApplicationPause() override { return false; }
    bool CanSetPlayerPauseValue(bool) override { return true; }
    bool SetCompositorLayer(void*, const Vector3f&, const Vector3f&) override { return false; }
    void ResetCompositorLayer() override {}
    const char* GetDeviceName() override { return "RecordingVR"; }
    const char* GetDeviceModel() override { return "RecordingVR"; }

    bool active = true;
    bool stereoRendering = true;
    bool overrideFov = false, overrideAspect = false, overrideSeparation = false;
    float fov = 100.0f, aspect = 0.9f, separation = 0.064f;
    int eyeWidth = 64, eyeHeight = 32;
    Matrix4x4f view[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    Matrix4x4f projection[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    std::vector<std::string> calls;
};

// Takes a manager slot for the test and gives it back.
struct ManagerSlotScope
{
    ManagerSlotScope(int slot, Object* manager) : slot(slot), previous(GetManagerPtrFromContext(slot)) { SetManagerPtrInContext(slot, manager); }
    ~ManagerSlotScope() { SetManagerPtrInContext(slot, previous); }
    ManagerSlotScope(const ManagerSlotScope&) = delete;
    ManagerSlotScope& operator=(const ManagerSlotScope&) = delete;
    int slot;
    Object* previous;
};

// A reset object of the class, which the test destroys.
template<class T>
T* ProduceForTests()
{
    T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}

// The render messages a camera sent to its game object, as a Skybox
// component on it (standing in for a script) received them; tests clear it.
inline std::vector<std::string>& CameraMessageLog()
{
    static std::vector<std::string> s_Log;
    return s_Log;
}
inline void RegisterCameraMessageRecorder()
{
    GameObject::RegisterMessageHandler(Skybox::GetClassIDStatic(), kPreRender, [](void*, int, MessageData&) { CameraMessageLog().push_back("OnPreRender"); }, 0);
    GameObject::RegisterMessageHandler(Skybox::GetClassIDStatic(), kPostRender, [](void*, int, MessageData&) { CameraMessageLog().push_back("OnPostRender"); }, 0);
}

class CameraTestBase : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        // The transform-changed handler the camera registers joins the
        // forwarders here, with the recorder of the camera's render messages.
        static const bool s_Handlers = (RegisterCameraMessageRecorder(), GameObject::InitializeMessageHandlers(), true);
        (void)s_Handlers;
        SetGfxDevice(&m_Device);
        ShaderPassContextInitialize();
        UseScreen(200, 100);
    }
    void TearDown() override
    {
        SetIVRDevice(nullptr);
        for (GameObject* gameObject : m_Objects)
            DestroyObjectHighLevel(gameObject);
        m_Objects.clear();
        ReleaseScreenManager();
        SetScreenManagerCreator(nullptr);
        InitScreenManager();
        ShaderPassContextCleanup();
        SetGfxDevice(nullptr);
    }
    void UseScreen(int width, int height)
    {
        ReleaseScreenManager();
        s_Width = width;
        s_Height = height;
        SetScreenManagerCreator([]() -> ScreenManager* { return new CameraTestScreen(s_Width, s_Height); });
        InitScreenManager();
    }
    // An active game object with a transform and an enabled camera.
    Camera& MakeCamera(const char* name = "Camera")
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", "Camera", nullptr);
        m_Objects.push_back(&gameObject);
        return *gameObject.QueryComponent<Camera>();
    }
    void Destroy(Camera& camera)
    {
        GameObject* gameObject = camera.GetGameObjectPtr();
        m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), gameObject), m_Objects.end());
        DestroyObjectHighLevel(gameObject);
    }

    GfxDeviceNull m_Device;
    std::vector<GameObject*> m_Objects;
    static inline int s_Width = 0, s_Height = 0;
};
