#pragma once
// The VR device as the rest of the engine sees it: cameras, the graphics
// device and the player loop ask GetIVRDevice() and treat null as the
// absence of VR. "Active" below means rendering to the device is enabled and
// the device is connected; an inactive device answers false, 0 or nothing.
// Operations are declared in their fixed slot order. Main thread only, but
// SendVRDeviceEvent, which the render thread runs.
#include <cstdint>
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"

class Transform;
struct RenderSurfaceBase;
class RenderTexture;

// What VR needs of a camera. The camera component implements it; the device
// only reads its projection settings and steers its target and viewport.
class IVRCamera
{
public:
    // Null once the camera's game object has gone.
    virtual Transform* GetVRTransform() = 0;
    virtual Matrix4x4f GetWorldToCameraMatrix() const = 0;
    virtual float GetFieldOfView() const = 0;   // degrees, vertical
    virtual float GetAspect() const = 0;
    virtual float GetNear() const = 0;
    virtual float GetFar() const = 0;
    virtual float GetStereoSeparation() const = 0;
    // The camera renders the left eye only and the right eye shows the same image.
    virtual bool GetMonoscopicLeftEye() const = 0;
    // Enabled and rendering to the head-mounted display.
    virtual bool IsEnabledAndRendersToHMD() const = 0;
    // The eye's render texture; null: back to the camera's own target.
    virtual void SetVRTargetTexture(RenderTexture* texture) = 0;
    virtual void SetNormalizedViewportRect(const Rectf& rect) = 0;

protected:
    ~IVRCamera() {}
};

class IVRDevice
{
public:
    virtual ~IVRDevice() {}                                                                    // 1, 2

    virtual bool GetActive() = 0;                                                              // 3
    virtual uint64_t GetAdapterId() = 0;                                                       // 4
    virtual bool GetDisableBackBufferMSAA() = 0;                                               // 5
    virtual bool GetStereoscopicBackbuffer() = 0;                                              // 6
    virtual void CleanupGfxResources() = 0;                                                    // 7
    // Called by the eye-texture manager when it makes the colour surface of
    // an eye texture, and before it destroys it.
    virtual bool CreateEyeTextureResources(void* nativeDevice, RenderSurfaceBase* surface, bool* createdOut, void** nativeOut) = 0; // 8
    virtual void ReleaseEyeTextureResources(void* nativeDevice, RenderSurfaceBase* surface) = 0; // 9
    virtual void ApplyExpensiveQualitySettings() = 0;                                          // 10
    virtual void BeforeRendering() = 0;                                                        // 11
    virtual void Update() = 0;                                                                 // 12
    virtual void FixedUpdate() = 0;                                                            // 13
    virtual void RenderOcclusionMesh() = 0;                                                    // 14
    virtual void AfterRendering() = 0;                                                         // 15
    virtual void PostPresent() = 0;                                                            // 16
    virtual void SetPause(bool pause) = 0;                                                     // 17
    virtual void PreCull(IVRCamera& camera, bool flag) = 0;                                    // 18
    // camera may be null (a back-buffer eye).
    virtual void SetStereoRenderTarget(IVRCamera* camera, int eye, int singlePassStereo) = 0;  // 19
    virtual void EndEye(IVRCamera* camera, int value) = 0;                                     // 20
    virtual void PostRender(IVRCamera& camera) = 0;                                            // 21
    virtual bool GetStereoRenderingEnabled() = 0;                                              // 22
    virtual Matrix4x4f GetViewMatrix(IVRCamera& camera, int eye) = 0;                          // 23
    virtual Matrix4x4f GetProjectionMatrix(IVRCamera& camera, int eye) = 0;                    // 24
    virtual void GetCullingParameters(IVRCamera& camera, Matrix4x4f& view, Matrix4x4f& projection, float& separation) = 0; // 25
    virtual bool GetDisableVSync() = 0;                                                        // 26
    virtual bool GetViewportForEye(int eye, Rectf& rect) = 0;                                  // 27
    virtual bool GetIsParallelProjection() = 0;                                                // 28
    virtual bool GetOverrideFieldOfView() = 0;                                                 // 29
    virtual float GetFieldOfView() = 0;                                                        // 30
    virtual bool GetOverrideAspect() = 0;                                                      // 31
    virtual float GetAspect() = 0;                                                             // 32
    virtual bool GetOverrideStereoSeparation() = 0;                                            // 33
    virtual float GetStereoSeparation() = 0;                                                   // 34
    virtual int GetEyeTextureWidth() = 0;                                                      // 35
    virtual int GetEyeTextureHeight() = 0;                                                     // 36
    virtual void InsertCameraReferenceTransform(IVRCamera& camera) = 0;                        // 37
    virtual void RemoveCameraReferenceTransform(IVRCamera& camera) = 0;                        // 38
    // Render thread (or the main thread of a device that is not threaded).
    virtual void SendVRDeviceEvent(unsigned int type, unsigned int value) = 0;                 // 39
    virtual bool GetShowVRSplashScreen() = 0;                                                  // 40
    virtual void CreateVRSplashScreen() = 0;                                                   // 41
    virtual bool GetOverrideApplicationPause() = 0;                                            // 42
    virtual bool CanSetPlayerPauseValue(bool pause) = 0;                                       // 43
    virtual bool SetCompositorLayer(void* texture, const Vector3f& position, const Vector3f& scale) = 0; // 44
    virtual void ResetCompositorLayer() = 0;                                                   // 45
    virtual const char* GetDeviceName() = 0;                                                   // 46
    virtual const char* GetDeviceModel() = 0;                                                  // 47
};
