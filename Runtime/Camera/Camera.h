#pragma once
// A camera as the render loop and the player's frame steps see it: where it
// draws on the screen (its normalized viewport rectangle), how it projects
// (perspective or orthographic, derived from its parameters until a matrix
// is set explicitly) and what it clears. The scene-object side of a camera
// (its game object, culling, renderers) builds on this.
//
// A camera draws only while it is in the render manager's list
// (RenderManager::AddCamera); it leaves the list when destroyed. Main
// thread only.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"

class Camera
{
public:
    // The stored values of the clear-flags setting.
    enum ClearFlags { kClearSkybox = 1, kClearSolidColor = 2, kClearDepthOnly = 3, kClearNothing = 4 };

    Camera();
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }

    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool orthographic) { m_Orthographic = orthographic; }
    // Half the view's height in world units, for orthographic projection.
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float size) { m_OrthographicSize = size; }
    // Vertical field of view in degrees, for perspective projection.
    float GetFov() const { return m_FieldOfView; }
    void SetFov(float degrees) { m_FieldOfView = degrees; }
    float GetNear() const { return m_NearClip; }
    void SetNear(float distance) { m_NearClip = distance; }
    float GetFar() const { return m_FarClip; }
    void SetFar(float distance) { m_FarClip = distance; }
    // Width over height of the pixel rectangle; 1 when it has no height.
    float GetAspect() const;

    // Fractions of the screen; GetCameraRect clips them to it.
    const Rectf& GetNormalizedViewportRect() const { return m_NormalizedViewportRect; }
    void SetNormalizedViewportRect(const Rectf& rect) { m_NormalizedViewportRect = rect; }
    // The viewport clipped to 0..1, in screen pixels when pixels is true (an
    // empty rectangle without a screen), otherwise normalized.
    Rectf GetCameraRect(bool pixels) const;

    // The set matrix, or the one the parameters give.
    Matrix4x4f GetProjectionMatrix() const;
    // From now on the projection is this matrix, whatever the parameters say.
    void SetProjectionMatrix(const Matrix4x4f& matrix);
    // Back to the projection the parameters give.
    void ResetProjectionMatrix();
    bool IsImplicitProjectionMatrix() const { return m_ImplicitProjectionMatrix; }

    const Matrix4x4f& GetWorldToCameraMatrix() const { return m_WorldToCameraMatrix; }
    void SetWorldToCameraMatrix(const Matrix4x4f& matrix) { m_WorldToCameraMatrix = matrix; }

    int GetClearFlags() const { return m_ClearFlags; }
    void SetClearFlags(int flags) { m_ClearFlags = flags; }
    const ColorRGBAf& GetBackgroundColor() const { return m_BackgroundColor; }
    void SetBackgroundColor(const ColorRGBAf& color) { m_BackgroundColor = color; }

    // Sets the device's viewport, view and projection, clears as the flags
    // say, then lets the renderers draw (GlobalCallbacks::cameraRender).
    void Render();

private:
    Matrix4x4f m_ProjectionMatrix;
    Matrix4x4f m_WorldToCameraMatrix;
    Rectf m_NormalizedViewportRect;
    ColorRGBAf m_BackgroundColor;
    float m_FieldOfView;
    float m_NearClip;
    float m_FarClip;
    float m_OrthographicSize;
    int m_ClearFlags;
    bool m_Orthographic;
    bool m_ImplicitProjectionMatrix;
    bool m_Enabled;
};
