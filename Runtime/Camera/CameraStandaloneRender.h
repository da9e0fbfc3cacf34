#pragma once
// What a camera rendered on request (Camera::StandaloneRender, the cube-map
// render) saves of the global rendering state and puts back afterwards, and
// the device frame such a render opens when none is open. Main thread.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/RenderClassReferences.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

class Camera;
struct ShaderPassContext;

struct CameraRenderOldState
{
    RectInt viewport;
    RectInt scissorRect;
    PPtr<Camera> camera;
    PPtr<RenderTexture> activeRenderTexture;
    bool sRGBWrite = false;
    bool scissorEnabled = false;
    Matrix4x4f worldMatrix;
    Matrix4x4f viewMatrix;
    Matrix4x4f projectionMatrix;
    // The shared pass context's depth-texture properties, when it held them.
    ShaderPropertySheet::TextureProperty depthTexture = {};
    ShaderPropertySheet::TextureProperty depthNormalsTexture = {};
    bool hasDepthTexture = false;
    bool hasDepthNormalsTexture = false;
};

void StoreRenderState(CameraRenderOldState& state, ShaderPassContext& passContext);
// The saved camera current (and set up again), the saved target active,
// sRGB write, viewport, scissor, matrices, clip planes and the depth-texture
// properties as they were.
void RestoreRenderState(CameraRenderOldState& state, ShaderPassContext& passContext);

// Begins a device frame when none is open and ends it on End or destruction.
class AutoGfxDeviceBeginEndFrame
{
public:
    AutoGfxDeviceBeginEndFrame();
    ~AutoGfxDeviceBeginEndFrame();
    AutoGfxDeviceBeginEndFrame(const AutoGfxDeviceBeginEndFrame&) = delete;
    AutoGfxDeviceBeginEndFrame& operator=(const AutoGfxDeviceBeginEndFrame&) = delete;

    // False when the frame it began found the device in an invalid state.
    bool GetSuccess() const { return m_Success; }
    void End();

private:
    bool m_Success = true;
    bool m_Began = false;
};
