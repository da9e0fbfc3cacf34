#pragma once
// The camera's free helpers: projecting points between world and screen,
// frustum planes from a matrix, the built-in shader values a camera sets
// before drawing, pixel and full-screen orthographic matrices, rectangle
// rounding, and scope guards for device matrices and GPU events.
//
// Device functions act on the device they are given, or on the current one
// (GetGfxDevice) where none is passed; main thread only.
#include "Runtime/Geometry/Plane.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class GfxDevice;

// a x b.
Matrix4x4f MultiplyMatrices(const Matrix4x4f& a, const Matrix4x4f& b);
// scale(1, 1, -1): camera space looks down -z.
Matrix4x4f CameraFlipZMatrix();

// The view, projection and position a camera renders with.
struct CameraRenderingParams
{
    Matrix4x4f matView;
    Matrix4x4f matProj;
    Vector3f worldPosition;
};

// The translation of the camera's camera-to-world matrix.
Vector3f CameraWorldPosition(const Camera& camera);

enum { kFrustumPlaneLeft = 0, kFrustumPlaneRight, kFrustumPlaneBottom, kFrustumPlaneTop, kFrustumPlaneNear, kFrustumPlaneFar,
       kFrustumPlaneCount };

// Screen coordinates of a world point (z: its distance in front of the
// camera). A point whose clip w is within 1e-7 of 0 fails: zero and false.
bool CameraProject(const Vector3f& world, const Matrix4x4f& cameraToWorld, const Matrix4x4f& worldToClip,
                   const RectInt& viewport, Vector3f& out);
// The world point at screen (x, y) and distance z in front of the camera.
bool CameraUnProject(const Vector3f& screen, const Matrix4x4f& cameraToWorld, const Matrix4x4f& clipToWorld,
                     const RectInt& viewport, Vector3f& out);
// Normals point inwards, normalized.
void ExtractProjectionPlanes(const Matrix4x4f& matrix, Plane planes[kFrustumPlaneCount]);
void ExtractProjectionNearPlane(const Matrix4x4f& matrix, Plane& plane);

// "korvi_CameraWorldClipPlanes0-5" from the device's projection x view.
void SetClippingPlaneShaderProps(GfxDevice& device);
// The nine steps of per-camera shader values ("_WorldSpaceCameraPos" ... "_Reflection").
void SetCameraShaderProps(const Camera& camera, const CameraRenderingParams& params);
// Loads what is given: projection then view (or recomputes the
// view-projection without a view), then the world matrix.
void SetWorldViewAndProjection(GfxDevice& device, const Matrix4x4f* world, const Matrix4x4f* view, const Matrix4x4f* projection);

// Built-in vector and matrix numbers by name; -1 when unknown.
int GetBuiltinVectorIndex(const char* name);
int GetBuiltinMatrixIndex(const char* name);

// An orthographic matrix mapping rect to the viewport, depth -1..100.
void CalcPixelMatrix(const Rectf& rect, Matrix4x4f& out);
void GetHalfTexelOffsets(float& x, float& y, bool flipped);
void ApplyTexelOffsetsToPixelMatrix(bool negate, Matrix4x4f& matrix, bool flipped);
void LoadPixelMatrix(const Rectf& rect, GfxDevice& device, bool setIdentityView, bool negate);
void CreateFullScreenOrthoMatrix(Matrix4x4f& out, float nearPlane, float farPlane, bool noTexelOffset, GfxDevice& device);
void LoadFullScreenOrthoMatrix(float nearPlane, float farPlane, bool noTexelOffset, GfxDevice& device);

// x + 0.5 rounded towards minus infinity, likewise y; width and height from
// the rounded far edges, so adjacent rectangles share their edges.
RectInt RectfToRectInt(const Rectf& rect);
Rectf RectIntToRectf(const RectInt& rect);
void SetGLViewport(const Rectf& rect);
// Viewport on the whole screen and a pixel matrix with an identity view.
void SetupPixelCorrectCoordinates();

// A GPU profile event for the scope (BeginProfileEvent ... EndProfileEvent);
// nothing without a device.
class AutoGfxEventMainThread
{
public:
    explicit AutoGfxEventMainThread(const char* name);
    ~AutoGfxEventMainThread();

private:
    AutoGfxEventMainThread(const AutoGfxEventMainThread&) = delete;
    AutoGfxEventMainThread& operator=(const AutoGfxEventMainThread&) = delete;
    bool m_Open;
};

// Saves the device's world, view and projection matrices; the destructor
// loads them back and refreshes the clip planes. Nothing without a device.
class DeviceMVPMatricesState
{
public:
    DeviceMVPMatricesState();
    ~DeviceMVPMatricesState();

private:
    DeviceMVPMatricesState(const DeviceMVPMatricesState&) = delete;
    DeviceMVPMatricesState& operator=(const DeviceMVPMatricesState&) = delete;
    bool m_Saved;
    Matrix4x4f m_World, m_View, m_Projection;
};

// The same for view and projection only.
class DeviceViewProjMatricesState
{
public:
    DeviceViewProjMatricesState();
    ~DeviceViewProjMatricesState();

private:
    DeviceViewProjMatricesState(const DeviceViewProjMatricesState&) = delete;
    DeviceViewProjMatricesState& operator=(const DeviceViewProjMatricesState&) = delete;
    bool m_Saved;
    Matrix4x4f m_View, m_Projection;
};
