/*
 * Sits between the engine's per-frame calls and a headset plug-in's definition. The frame hooks
 * arrive through IVRDevice, while lifecycle calls such as Initialize, SetEnabled and
 * StartRenderingToDevice are the class's own. Its answers draw on the copied definition, the
 * configuration, and the enabled and connected flags that GetActive joins. Many getters ask
 * GetActive first, so an idle device falls back to false, zero or null. Input, eye textures and
 * splash screen hang off pointers that start null, and their accessors return them unchecked.
 */
#pragma once
// The engine's one VR device: it wraps a definition a plug-in registered and
// the configuration the definition's Initialize filled, and turns the
// engine's frame into the events and calls a headset driver needs (see
// IVRDevice for the operations others call). Created by the VR module,
// initialised, then started (enabled) when the first scene loads and the
// device is connected; stopped on quit, on disconnection or by script.
//
// Main thread only, but SendVRDeviceEvent (the render thread).
#include "External/KorviVR/KorviVR.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/VR/VRGlobalSettingsState.h"
#include "Runtime/VR/VRModule.h"

// Forward declarations are enough because this header holds these types by pointer; code that
// calls through GetInput, GetEyeTextureManager or GetSplashScreen has to include their own
// headers.
class VRInput;
class VREyeTextureManager;
class VRSplashScreen;

class VRDevice final : public IVRDevice
{
public:
    typedef VRSplashScreen* (*SplashScreenFactory)();
    typedef void (*SplashUpdateCallback)(const Quaternionf& cameraRotation, const Vector3f& offset, const Vector3f& velocity);
    static const float kDefaultStereoSeparation;   // 0.064

    explicit VRDevice(const KorviVRDeviceDefinition& definition);
    ~VRDevice() override;

    // Both flags have to hold: a device that is enabled but unplugged counts as inactive, and so
    // does one that is connected but disabled. Getters that go through here change their answer as
    // soon as either flag does.
    bool GetActive() override { return m_Enabled && m_DeviceConnected; }
    uint64_t GetAdapterId() override;
    bool GetDisableBackBufferMSAA() override { return GetActive() && m_Definition.disableBackBufferMSAA; }
    // Read straight from the definition without asking GetActive, so the answer is the same before
    // the device starts and after it stops.
    bool GetStereoscopicBackbuffer() override { return m_Definition.stereoscopicBackbuffer; }
    void CleanupGfxResources() override;
    bool CreateEyeTextureResources(void* nativeDevice, RenderSurfaceBase* surface, bool* createdOut, void** nativeOut) override;
    void ReleaseEyeTextureResources(void* nativeDevice, RenderSurfaceBase* surface) override;
    // Raises a flag and touches no texture during the call, so several quality changes made before
    // the flag is read collapse into one request.
    void ApplyExpensiveQualitySettings() override { m_RecreateEyeTextures = true; }
    void BeforeRendering() override;
    void Update() override;
    void FixedUpdate() override;
    void RenderOcclusionMesh() override;
    void AfterRendering() override;
    void PostPresent() override;
    void SetPause(bool pause) override;
    void PreCull(IVRCamera& camera, bool flag) override;
    void SetStereoRenderTarget(IVRCamera* camera, int eye, int singlePassStereo) override;
    void EndEye(IVRCamera* camera, int value) override;
    void PostRender(IVRCamera& camera) override;
    bool GetStereoRenderingEnabled() override { return m_StereoRenderingEnabled; }
    Matrix4x4f GetViewMatrix(IVRCamera& camera, int eye) override;
    Matrix4x4f GetProjectionMatrix(IVRCamera& camera, int eye) override;
    void GetCullingParameters(IVRCamera& camera, Matrix4x4f& view, Matrix4x4f& projection, float& separation) override;
    bool GetDisableVSync() override { return GetActive() && m_Configuration.disableVSync; }
    bool GetViewportForEye(int eye, Rectf& rect) override;
    bool GetIsParallelProjection() override { return GetActive() && !m_Configuration.perspectiveProjection; }
    bool GetOverrideFieldOfView() override { return GetActive() && m_Configuration.overrideFieldOfView; }
    // Not gated: an inactive device still returns the configured value, so ask
    // GetOverrideFieldOfView first to learn whether it applies. GetAspect pairs with
    // GetOverrideAspect in the same way.
    float GetFieldOfView() override { return m_Configuration.fieldOfView; }
    bool GetOverrideAspect() override { return GetActive() && m_Configuration.overrideAspect; }
    float GetAspect() override { return m_Configuration.aspect; }
    bool GetOverrideStereoSeparation() override { return GetActive() && m_Configuration.overrideStereoSeparation; }
    float GetStereoSeparation() override;
    int GetEyeTextureWidth() override;
    int GetEyeTextureHeight() override;
    void InsertCameraReferenceTransform(IVRCamera& camera) override;
    void RemoveCameraReferenceTransform(IVRCamera& camera) override;
    void SendVRDeviceEvent(unsigned int type, unsigned int value) override;
    bool GetShowVRSplashScreen() override;
    void CreateVRSplashScreen() override;
    bool GetOverrideApplicationPause() override;
    bool CanSetPlayerPauseValue(bool pause) override;
    bool SetCompositorLayer(void* texture, const Vector3f& position, const Vector3f& scale) override;
    void ResetCompositorLayer() override;
    const char* GetDeviceName() override { return m_Name.c_str(); }
    // Points into this object's own buffer: the text can change when the model is refreshed and
    // the pointer dies with the device, so copy the text to keep it.
    const char* GetDeviceModel() override { return m_Model; }

    // False when the definition has no Initialize or it refused.
    bool Initialize();
    void StartRenderingToDevice();
    void StopRenderingToDevice();
    void SetEnabled(bool enabled);
    // The value's type picks the overload. A plain int converts equally well to uint32_t and to
    // float, so SendEventCallback(type, 1) does not compile; write 1u or 1.0f.
    void SendEventCallback(int type, uint32_t value);
    void SendEventCallback(int type, float value);
    void EarlyUpdate();
    void ProcessFocus();
    bool ShouldQuit();
    void SetRenderScale(float scale);
    void SetRenderViewportScale(float scale);
    void SetShowDeviceView(bool show);
    void Recenter();
    Vector3f GetLocalPosition(int node);
    Quaternionf GetLocalRotation(int node);
    static const char* VRNodeToTrackedNodeNameDeprecated(int node);
    // Zero is what an inactive device reports, so check for it before dividing to get a frame
    // time.
    float GetDeviceRefreshRate() { return GetActive() ? m_Configuration.refreshRate : 0.0f; }
    float GetGPUTimeLastFrame() { return GetActive() ? m_Configuration.gpuTimeLastFrame : 0.0f; }
    void* GetNativePtr() { return GetActive() ? m_Configuration.nativePtr : nullptr; }
    bool GetDeviceConnected() const { return m_DeviceConnected; }
    bool GetEnabled() const { return m_Enabled; }
    bool GetShowDeviceView() const { return m_ShowDeviceView; }
    float GetRenderScale() const { return m_RenderScale; }
    float GetRenderViewportScale() const { return m_RenderViewportScale; }
    static int GetSinglePassStereo();
    bool CreateEyeTextures();
    void ReleaseEyeTextures();
    void UpdateInputAndCameraTransforms();
    void OnAudioConfigurationChanged();
    bool HasAudioConfigurationChanged();
    // A plain function pointer: a lambda converts to it only when it captures nothing. Null, the
    // initial value, means no custom factory has been set.
    void SetCustomSplashScreenCallback(SplashScreenFactory factory) { m_SplashScreenFactory = factory; }
    void SetCustomSplashUpdateLoopCallback(SplashUpdateCallback callback) { m_SplashUpdateCallback = callback; }
    void UpdateVRSplashScreen();
    void InitializePoses();

    static void GetSupportedDevices(VRDeviceNames& out) { VRModule::GetEnabledVRDevices(out); }
    static void RequestReloadVRDevice(const VRDeviceNames& names, bool startRendering);

    const KorviVRDeviceSpecificConfiguration& GetConfiguration() const { return m_Configuration; }
    VRInput* GetInput() const { return m_Input; }
    VREyeTextureManager* GetEyeTextureManager() const { return m_EyeTextureManager; }
    VRSplashScreen* GetSplashScreen() const { return m_SplashScreen; }
    unsigned int GetFrameCount() const { return m_FrameCount; }
    int GetActiveEye() const { return m_ActiveEye; }

private:
    bool QueryDeviceConnected();
    // Asks the device for its current model (when it can tell) and keeps it.
    void RefreshDeviceModel();
    void WaitForGPU();
    void QueueGfxThreadEvent(int type, uint32_t value);
    void DrawOcclusionMesh(int eye);

    KorviVRDeviceDefinition m_Definition;   // a copy: a later registration may replace the registry's
    core::string m_Name;
    KorviVRDeviceSpecificConfiguration m_Configuration;
    // One byte longer than the configuration's field, which leaves room for a terminator even when
    // the device fills that field completely.
    char m_Model[sizeof(KorviVRDeviceSpecificConfiguration::deviceModel) + 1];
    // These are plain pointers, so destroying the members does not free what they point to; any
    // release has to be written out.
    VRInput* m_Input = nullptr;
    VRSplashScreen* m_SplashScreen = nullptr;
    VREyeTextureManager* m_EyeTextureManager = nullptr;
    VRGlobalSettingsState m_SavedGlobalState;
    bool m_Enabled = false;
    bool m_DeviceConnected = false;
    bool m_ReloadOnReconnect = false;
    bool m_StereoRenderingEnabled = true;
    bool m_ClearBackBufferPending = false;
    bool m_ShowDeviceView = true;
    bool m_RecreateEyeTextures = false;
    float m_RenderScale = 1.0f;
    float m_RenderViewportScale = 1.0f;
    // Eyes are numbered 0 and 1, so -1 means that no eye is active yet.
    int m_ActiveEye = -1;
    uint32_t m_FrameCount = 0;
    uint32_t m_GPUFence = 0;
    bool m_DidPauseApplication = false;
    bool m_StartOfFramePending = true;
    uint8_t m_LastAudioOutput[16] = {};
    uint8_t m_LastAudioInput[16] = {};
    SplashScreenFactory m_SplashScreenFactory = nullptr;
    SplashUpdateCallback m_SplashUpdateCallback = nullptr;
    // Bare pointers: a camera has to leave the list before it is destroyed, or the next walk over
    // the list reads freed memory.
    std::vector<IVRCamera*> m_Cameras;   // the cameras whose transforms the tracking drives
};
