#include "Runtime/Camera/Camera.h"
#include <algorithm>
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ScreenManager.h"

Camera::Camera()
    : m_NormalizedViewportRect(0.0f, 0.0f, 1.0f, 1.0f), m_BackgroundColor(0.0f, 0.0f, 0.0f, 0.0f), m_FieldOfView(60.0f),
      m_NearClip(0.3f), m_FarClip(1000.0f), m_OrthographicSize(5.0f), m_ClearFlags(kClearSolidColor), m_Orthographic(false),
      m_ImplicitProjectionMatrix(true), m_Enabled(true)
{
    m_ProjectionMatrix.SetIdentity();
    m_WorldToCameraMatrix.SetIdentity();
}

Camera::~Camera()
{
    // The render manager must not keep drawing a camera that is gone.
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->RemoveCamera(*this);
}

Rectf Camera::GetCameraRect(bool pixels) const
{
    const Rectf& n = m_NormalizedViewportRect;
    const float left = std::clamp(n.x, 0.0f, 1.0f), right = std::clamp(n.x + n.width, 0.0f, 1.0f);
    const float bottom = std::clamp(n.y, 0.0f, 1.0f), top = std::clamp(n.y + n.height, 0.0f, 1.0f);
    Rectf rect(left, bottom, std::max(right - left, 0.0f), std::max(top - bottom, 0.0f));
    if (!pixels)
        return rect;
    const ScreenManager* screen = GetScreenManagerPtr();
    const float width = screen != nullptr ? static_cast<float>(screen->GetWidth()) : 0.0f;
    const float height = screen != nullptr ? static_cast<float>(screen->GetHeight()) : 0.0f;
    return Rectf(rect.x * width, rect.y * height, rect.width * width, rect.height * height);
}

float Camera::GetAspect() const
{
    const Rectf rect = GetCameraRect(true);
    return rect.height > 0.0f ? rect.width / rect.height : 1.0f;
}

Matrix4x4f Camera::GetProjectionMatrix() const
{
    if (!m_ImplicitProjectionMatrix)
        return m_ProjectionMatrix;
    Matrix4x4f projection;
    const float aspect = GetAspect();
    if (m_Orthographic)
        projection.SetOrtho(-m_OrthographicSize * aspect, m_OrthographicSize * aspect, -m_OrthographicSize, m_OrthographicSize,
                            m_NearClip, m_FarClip);
    else
        projection.SetPerspective(m_FieldOfView, aspect, m_NearClip, m_FarClip);
    return projection;
}

void Camera::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_ProjectionMatrix = matrix;
    m_ImplicitProjectionMatrix = false;
}

void Camera::ResetProjectionMatrix()
{
    m_ImplicitProjectionMatrix = true;
}

void Camera::Render()
{
    GfxDevice& device = GetGfxDevice();
    const Rectf rect = GetCameraRect(true);
    const int x = static_cast<int>(rect.x + 0.5f), y = static_cast<int>(rect.y + 0.5f);
    const RectInt viewport(x, y, static_cast<int>(rect.x + rect.width + 0.5f) - x, static_cast<int>(rect.y + rect.height + 0.5f) - y);
    device.SetViewport(viewport);
    device.SetViewMatrix(m_WorldToCameraMatrix);
    device.SetProjectionMatrix(GetProjectionMatrix());
    // No sky is drawn yet: a sky-cleared camera clears to its background colour.
    unsigned int clearFlags = 0;
    if (m_ClearFlags == kClearSkybox || m_ClearFlags == kClearSolidColor)
        clearFlags = kGfxClearColor | kGfxClearDepth;
    else if (m_ClearFlags == kClearDepthOnly)
        clearFlags = kGfxClearDepth;
    if (clearFlags != 0)
    {
        // A clear ignores the viewport: a camera covering part of the screen
        // clears only its part, keeping what cameras before it drew.
        const ScreenManager* screen = GetScreenManagerPtr();
        const bool partial = screen == nullptr || viewport != RectInt(0, 0, screen->GetWidth(), screen->GetHeight());
        const bool scissored = device.IsScissorEnabled();
        const RectInt scissor = device.GetScissorRect();
        if (partial)
            device.SetScissorRect(viewport);
        device.Clear(clearFlags, m_BackgroundColor, 1.0f, 0);
        if (partial && scissored)
            device.SetScissorRect(scissor);
        else if (partial)
            device.DisableScissor();
    }
    GlobalCallbacks::Get().cameraRender.Invoke(*this);
}
