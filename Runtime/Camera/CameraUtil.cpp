/*
 * Moves points between world and screen space, builds pixel and full-screen projections, and fills
 * the built-in shader values that depend on the camera. Matrices act on column vectors:
 * translation sits in column 3, and a camera looks along its negative Z axis. Much of the state
 * lives in the graphics device, so the render target, viewport, view and projection must be set
 * before the functions that read them back. Clip planes are derived from the device's current
 * matrices and need recomputing when these change; the scoped state classes do so after restoring
 * what they saved.
 */
#include "Runtime/Camera/CameraUtil.h"
#include <cmath>
#include <cstring>
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/MatrixKernels.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    // Smallest view distance that CameraUnProject accepts before dividing by it.
    const float kProjectEpsilon = 1e-6f;

    Vector4f Row(const Matrix4x4f& m, int r)
    {
        return Vector4f(m.Get(r, 0), m.Get(r, 1), m.Get(r, 2), m.Get(r, 3));
    }

    // Adds or subtracts two matrix rows and scales the result to a unit normal, so that plugging a
    // point into the plane gives a true distance.
    Plane PlaneFrom(const Vector4f& a, const Vector4f& b, float sign)
    {
        Plane plane(Vector3f(a.x + sign * b.x, a.y + sign * b.y, a.z + sign * b.z), a.w + sign * b.w);
        plane.NormalizeUnsafe();
        return plane;
    }

    // Returns the first index whose name matches exactly, or -1. Indices without a name are
    // skipped, as strcmp can't take null.
    int FindBuiltinByName(const char* name, const char* (*nameOf)(int), int count)
    {
        for (int i = 0; i < count; i++)
        {
            const char* candidate = nameOf(i);
            if (candidate != nullptr && strcmp(candidate, name) == 0)
                return i;
        }
        return -1;
    }

    // A negative index means the lookup found no such built-in; the write is then dropped, so
    // callers needn't check.
    void SetVector(BuiltinShaderParamValues& values, int index, const Vector4f& value)
    {
        if (index >= 0)
            values.vectors[index] = value;
    }

    void SetMatrix(BuiltinShaderParamValues& values, int index, const Matrix4x4f& value)
    {
        if (index >= 0)
            values.matrices[index] = value;
    }

    // Numbers of the built-ins a camera writes, looked up once by name.
    struct CameraBuiltins
    {
        int worldSpaceCameraPos = GetBuiltinVectorIndex("_WorldSpaceCameraPos");
        int projectionParams = GetBuiltinVectorIndex("_ProjectionParams");
        int screenParams = GetBuiltinVectorIndex("_ScreenParams");
        int zBufferParams = GetBuiltinVectorIndex("_ZBufferParams");
        int orthoParams = GetBuiltinVectorIndex("korvi_OrthoParams");
        // Start of a run of consecutive vectors, one per frustum plane;
        // SetClippingPlaneShaderProps writes the rest by offset from here.
        int clipPlanes0 = GetBuiltinVectorIndex("korvi_CameraWorldClipPlanes0");
        int worldToCamera = GetBuiltinMatrixIndex("korvi_WorldToCamera");
        int cameraToWorld = GetBuiltinMatrixIndex("korvi_CameraToWorld");
        int cameraProjection = GetBuiltinMatrixIndex("korvi_CameraProjection");
        int cameraInvProjection = GetBuiltinMatrixIndex("korvi_CameraInvProjection");
    };

    const CameraBuiltins& GetCameraBuiltins()
    {
        // Built on the first call, so the string searches don't run again for each camera.
        static const CameraBuiltins s_Builtins;
        return s_Builtins;
    }
}

// Applies b first, then a, to a column vector. The product goes into a local, so the caller may
// assign it back to either operand.
Matrix4x4f MultiplyMatrices(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f result;
    _MultiplyMatrices4x4_NEON(&a, &b, &result);
    return result;
}

Matrix4x4f CameraFlipZMatrix()
{
    Matrix4x4f m;
    m.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    return m;
}

// Tries the whole name first, then treats a final digit as an array element. With an array
// "Planes" of size 6 at index 20, "Planes4" gives 24 and "Planes7" gives -1. Only one digit is
// split off, so elements past 9 can't be reached by name.
int GetBuiltinVectorIndex(const char* name)
{
    const int index = FindBuiltinByName(name, &GetBuiltinVectorParamName, kShaderVecCount);
    if (index >= 0)
        return index;
    // Array elements are named by their run's name and number.
    const size_t length = strlen(name);
    // A name made of a single digit is rejected here, as it would leave an empty base name.
    if (length > 1 && name[length - 1] >= '0' && name[length - 1] <= '9')
    {
        std::string base(name, length - 1);
        const int first = FindBuiltinByName(base.c_str(), &GetBuiltinVectorParamName, kShaderVecCount);
        if (first >= 0 && name[length - 1] - '0' < GetBuiltinVectorParamArraySize(first))
            return first + (name[length - 1] - '0');
    }
    return -1;
}

int GetBuiltinMatrixIndex(const char* name)
{
    return FindBuiltinByName(name, &GetBuiltinMatrixParamName, kShaderMatCount);
}

// Maps clip coordinates from -1..1 onto the viewport: with x = 100 and width = 800, clip x = 0
// lands at 500. The z result is the distance along the view direction in world units, not a depth
// buffer value. If the perspective divide fails, out is zero and the result false. Don't pass the
// same vector as world and out, since world is read again after out.x and out.y are written.
bool CameraProject(const Vector3f& world, const Matrix4x4f& cameraToWorld, const Matrix4x4f& worldToClip,
                   const RectInt& viewport, Vector3f& out)
{
    Vector3f clip;
    if (!worldToClip.PerspectiveMultiplyPoint3(world, clip))
    {
        out = Vector3f::zero;
        return false;
    }
    const Vector3f position(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
    // Column 2 is the camera's backward axis, hence the negation.
    const Vector3f forward(-cameraToWorld.Get(0, 2), -cameraToWorld.Get(1, 2), -cameraToWorld.Get(2, 2));
    out.x = static_cast<float>(viewport.x) + (clip.x + 1.0f) * static_cast<float>(viewport.width) * 0.5f;
    out.y = static_cast<float>(viewport.y) + (clip.y + 1.0f) * static_cast<float>(viewport.height) * 0.5f;
    out.z = Dot(world - position, forward);
    return true;
}

// Inverse of CameraProject: screen.z is a distance along the view direction. A helper point is
// unprojected through the pixel at a fixed clip depth, then slid to the wanted distance. The
// viewport's width and height must not be zero, as both are divisors.
bool CameraUnProject(const Vector3f& screen, const Matrix4x4f& cameraToWorld, const Matrix4x4f& clipToWorld,
                     const RectInt& viewport, Vector3f& out)
{
    const Vector3f ndc((screen.x - static_cast<float>(viewport.x)) * 2.0f / static_cast<float>(viewport.width) - 1.0f,
                       (screen.y - static_cast<float>(viewport.y)) * 2.0f / static_cast<float>(viewport.height) - 1.0f, 0.95f);
    Vector3f world;
    if (!clipToWorld.PerspectiveMultiplyPoint3(ndc, world))
    {
        out = Vector3f::zero;
        return false;
    }
    const Vector3f position(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
    const Vector3f forward(-cameraToWorld.Get(0, 2), -cameraToWorld.Get(1, 2), -cameraToWorld.Get(2, 2));
    const float distance = Dot(world - position, forward);
    // The helper point lies level with the camera, so the division by distance below would blow
    // up.
    if (std::fabs(distance) < kProjectEpsilon)
    {
        out = Vector3f::zero;
        return false;
    }
    // A last row of exactly 0, 0, 0, 1 leaves w at 1, which marks an orthographic projection.
    const bool perspective = clipToWorld.Get(3, 0) != 0.0f || clipToWorld.Get(3, 1) != 0.0f || clipToWorld.Get(3, 2) != 0.0f ||
                             clipToWorld.Get(3, 3) != 1.0f;
    // Perspective rays meet at the camera, so the offset from it is scaled: a helper at distance
    // 50 and screen.z = 10 gives a factor of 0.2. Orthographic rays are parallel, so the point
    // instead moves back along the view axis, here by 50 - 10 = 40.
    if (perspective)
        out = position + (world - position) * (screen.z / distance);
    else
        out = world + Vector3f(cameraToWorld.Get(0, 2), cameraToWorld.Get(1, 2), cameraToWorld.Get(2, 2)) * (distance - screen.z);
    return true;
}

// A point is inside when -w <= x <= w, and likewise for y and z. The left test x >= -w becomes row
// 3 + row 0 >= 0, the right one row 3 - row 0 >= 0, so normals point inwards. For an identity
// matrix the left plane has normal (1, 0, 0) and distance 1. The planes are in the space the
// matrix maps from: world space for projection x view.
void ExtractProjectionPlanes(const Matrix4x4f& matrix, Plane planes[kFrustumPlaneCount])
{
    const Vector4f r0 = Row(matrix, 0), r1 = Row(matrix, 1), r2 = Row(matrix, 2), r3 = Row(matrix, 3);
    planes[kFrustumPlaneLeft] = PlaneFrom(r3, r0, 1.0f);
    planes[kFrustumPlaneRight] = PlaneFrom(r3, r0, -1.0f);
    planes[kFrustumPlaneBottom] = PlaneFrom(r3, r1, 1.0f);
    planes[kFrustumPlaneTop] = PlaneFrom(r3, r1, -1.0f);
    planes[kFrustumPlaneNear] = PlaneFrom(r3, r2, 1.0f);
    planes[kFrustumPlaneFar] = PlaneFrom(r3, r2, -1.0f);
}

void ExtractProjectionNearPlane(const Matrix4x4f& matrix, Plane& plane)
{
    plane = PlaneFrom(Row(matrix, 3), Row(matrix, 2), 1.0f);
}

// Reads the view and projection from the device, so call it after both are set.
void SetClippingPlaneShaderProps(GfxDevice& device)
{
    Plane planes[kFrustumPlaneCount];
    ExtractProjectionPlanes(MultiplyMatrices(device.GetDeviceProjectionMatrix(), device.GetViewMatrix()), planes);
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    const int first = GetCameraBuiltins().clipPlanes0;
    if (first < 0)
        return;
    for (int i = 0; i < kFrustumPlaneCount; i++)
        values.vectors[first + i] = Vector4f(planes[i].normal, planes[i].distance);
}

Vector3f CameraWorldPosition(const Camera& camera)
{
    const Matrix4x4f& cameraToWorld = camera.GetCameraToWorldMatrix();
    return Vector3f(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
}

// The camera matrices and position come from params, but the clip planes come from the device,
// whose view and projection must therefore already be set for this camera.
void SetCameraShaderProps(const Camera& camera, const CameraRenderingParams& params)
{
    GfxDevice& device = GetGfxDevice();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    const CameraBuiltins& builtins = GetCameraBuiltins();
    // (The global time values join here once the shader system sets them.)
    SetVector(values, builtins.worldSpaceCameraPos, Vector4f(params.worldPosition, 0.0f));

    // The view matrix has negative Z in front of the camera; the flip makes Z grow forwards in the
    // published matrix.
    const Matrix4x4f worldToCamera = MultiplyMatrices(CameraFlipZMatrix(), params.matView);
    Matrix4x4f cameraToWorld;
    Matrix4x4f::Invert_General3D(worldToCamera, cameraToWorld);
    SetMatrix(values, builtins.worldToCamera, worldToCamera);
    SetMatrix(values, builtins.cameraToWorld, cameraToWorld);
    // "_Reflection" (world-to-camera x scale(1, -1, 1)) belongs to the shared
    // pass context's sheet, which the shader system provides.

    SetClippingPlaneShaderProps(device);

    const float nearPlane = camera.GetProjectionNear();
    const float farPlane = camera.GetProjectionFar();
    // A far plane of 0 would divide by zero, so 1 stands in for the reciprocal.
    const float invFar = farPlane == 0.0f ? 1.0f : 1.0f / farPlane;
    SetVector(values, builtins.projectionParams,
              Vector4f(device.GetInvertProjectionMatrix() ? -1.0f : 1.0f, nearPlane, farPlane, invFar));

    const Rectf rect = camera.GetCameraRect(true);
    SetVector(values, builtins.screenParams,
              Vector4f(rect.width, rect.height, 1.0f + 1.0f / rect.width, 1.0f + 1.0f / rect.height));

    // Lets a shader linearise a perspective depth d that runs from 0 at the near plane to 1 at the
    // far plane. Near 1 and far 100 give (-99, 100, -0.99, 1): 1 / (x * d + y) is the distance as
    // a fraction of far, 0.01 to 1, and 1 / (z * d + w) is the distance itself, 1 to 100.
    const float m = nearPlane == 0.0f ? farPlane : farPlane / nearPlane;
    SetVector(values, builtins.zBufferParams, Vector4f(1.0f - m, m, (1.0f - m) * invFar, m * invFar));

    const Matrix4x4f& projection = params.matProj;
    // Judged from the matrix in use, not from a camera setting, so a custom projection is classed
    // correctly too. The size values are written either way; w tells a shader whether they apply.
    const bool orthographic = projection.Get(3, 0) == 0.0f && projection.Get(3, 1) == 0.0f && projection.Get(3, 2) == 0.0f &&
                              projection.Get(3, 3) == 1.0f;
    const float orthoSize = camera.GetOrthographicSize();
    SetVector(values, builtins.orthoParams, Vector4f(orthoSize * camera.GetAspect(), orthoSize, 0.0f, orthographic ? 1.0f : 0.0f));

    Matrix4x4f inverseProjection;
    Matrix4x4f::Invert_Full(projection, inverseProjection);
    SetMatrix(values, builtins.cameraProjection, projection);
    SetMatrix(values, builtins.cameraInvProjection, inverseProjection);
}

// A null matrix leaves the device's current one in place.
void SetWorldViewAndProjection(GfxDevice& device, const Matrix4x4f* world, const Matrix4x4f* view, const Matrix4x4f* projection)
{
    if (projection != nullptr)
    {
        // With no view to follow, the combined matrix is refreshed explicitly, so that a
        // projection passed alone takes effect in it.
        device.SetProjectionMatrix(*projection);
        if (view != nullptr)
            device.SetViewMatrix(*view);
        else
            device.UpdateViewProjectionMatrix();
    }
    else if (view != nullptr)
    {
        device.SetViewMatrix(*view);
    }
    if (world != nullptr)
        device.SetWorldMatrix(*world);
}

// One unit equals one pixel of rect. The depth range of -1 to 100 keeps geometry drawn at z = 0
// inside the volume.
void CalcPixelMatrix(const Rectf& rect, Matrix4x4f& out)
{
    out.SetOrtho(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, -1.0f, 100.0f);
}

void GetHalfTexelOffsets(float& x, float& y, bool flipped)
{
    if (GetGraphicsCaps().usesHalfTexelOffset)
    {
        x = 0.5f;
        y = flipped ? -0.5f : 0.5f;
    }
    else
    {
        x = 0.0f;
        y = 0.0f;
    }
}

// Shifts drawing by a texel offset, given in pixels and scaled into clip units. At 800 pixels wide
// the x scale is 0.0025, so half a pixel takes 0.00125 off the translation. Only the diagonal is
// used, so the matrix must be a plain scale and translation.
void ApplyTexelOffsetsToPixelMatrix(bool negate, Matrix4x4f& matrix, bool flipped)
{
    float x, y;
    GetHalfTexelOffsets(x, y, flipped);
    // Flipped and negate each reverse y, so together they cancel out.
    if (negate)
        y = -y;
    matrix.Get(0, 3) -= x * matrix.Get(0, 0);
    matrix.Get(1, 3) -= y * matrix.Get(1, 1);
}

namespace
{
    bool IsRenderingToBackBuffer(const GfxDevice& device)
    {
        // Compares the identity of the surface bound to colour slot 0, not its size or format.
        return device.GetActiveRenderColorSurface(0).object == const_cast<GfxDevice&>(device).GetBackBufferColorSurface().object;
    }
}

// Bind the render target first: whether it is the back buffer decides the sign of the vertical
// offset.
void LoadPixelMatrix(const Rectf& rect, GfxDevice& device, bool setIdentityView, bool negate)
{
    Matrix4x4f matrix;
    CalcPixelMatrix(rect, matrix);
    ApplyTexelOffsetsToPixelMatrix(negate, matrix, IsRenderingToBackBuffer(device));
    device.SetProjectionMatrix(matrix);
    if (setIdentityView)
        device.SetViewMatrix(Matrix4x4f::identity);
}

// Maps the unit square onto the whole viewport. Offsets are therefore fractions of it: half a
// pixel at width 800 is 0.000625. Viewport and render target must be set beforehand, as both are
// read here.
void CreateFullScreenOrthoMatrix(Matrix4x4f& out, float nearPlane, float farPlane, bool noTexelOffset, GfxDevice& device)
{
    float x = 0.0f, y = 0.0f;
    if (GetGraphicsCaps().usesHalfTexelOffset && !noTexelOffset)
    {
        const RectInt viewport = device.GetViewport();
        x = viewport.width != 0 ? 0.5f / static_cast<float>(viewport.width) : 0.0f;
        y = viewport.height != 0 ? 0.5f / static_cast<float>(viewport.height) : 0.0f;
        if (IsRenderingToBackBuffer(device))
            y = -y;
    }
    out.SetOrtho(x, x + 1.0f, y, y + 1.0f, nearPlane, farPlane);
}

// Overwrites the device's projection and view without saving them; hold a
// DeviceViewProjMatricesState around the call to get them back.
void LoadFullScreenOrthoMatrix(float nearPlane, float farPlane, bool noTexelOffset, GfxDevice& device)
{
    Matrix4x4f matrix;
    CreateFullScreenOrthoMatrix(matrix, nearPlane, farPlane, noTexelOffset, device);
    device.SetProjectionMatrix(matrix);
    device.SetViewMatrix(Matrix4x4f::identity);
}

// Rounds the edges and takes the size from their difference, so that neighbouring rectangles with
// non-negative edges share a border without gap or overlap. For x = 10.3 and width = 20.4 the
// edges become 10 and 31, so the width is 21. An x of -0.7 becomes -0.2 after adding a half, then
// about -1.2, and truncates to -1.
RectInt RectfToRectInt(const Rectf& rect)
{
    // Truncation rounds towards zero; a negative value is first moved down so
    // that it rounds towards minus infinity as well.
    // Conversions saturate, so a huge or NaN rectangle gives a defined result.
    const auto floorHalf = [](float value) {
        value += 0.5f;
        return SaturatingFloatToInt<int>(value < 0.0f ? value - 0.99999994f : value);
    };
    // The far edges convert as unsigned values: below zero is 0.
    const auto unsignedHalf = [](float value) {
        value += 0.5f;
        return value > 0.0f ? SaturatingFloatToInt<int>(value) : 0;
    };
    const int x = floorHalf(rect.x);
    const int y = floorHalf(rect.y);
    const int right = unsignedHalf(rect.x + rect.width);
    const int top = unsignedHalf(rect.y + rect.height);
    return RectInt(x, y, right - x, top - y);
}

Rectf RectIntToRectf(const RectInt& rect)
{
    return Rectf(static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width), static_cast<float>(rect.height));
}

void SetGLViewport(const Rectf& rect)
{
    GetGfxDevice().SetViewport(RectfToRectInt(rect));
}

// Viewport and matrix take the same rectangle, which is what makes one unit match one screen
// pixel. Does nothing without a device or screen manager.
void SetupPixelCorrectCoordinates()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    if (!IsGfxDevice() || screen == nullptr)
        return;
    const Rectf rect(0.0f, 0.0f, static_cast<float>(screen->GetWidth()), static_cast<float>(screen->GetHeight()));
    GfxDevice& device = GetGfxDevice();
    SetGLViewport(rect);
    LoadPixelMatrix(rect, device, true, false);
}

// Remembers whether an event was begun, so that a device appearing later doesn't receive an end
// without its begin.
AutoGfxEventMainThread::AutoGfxEventMainThread(const char* name) : m_Open(IsGfxDevice())
{
    if (m_Open)
        GetGfxDevice().BeginProfileEvent(name);
}

AutoGfxEventMainThread::~AutoGfxEventMainThread()
{
    if (m_Open && IsGfxDevice())
        GetGfxDevice().EndProfileEvent();
}

// Without a device nothing is captured, and the destructor then leaves the matrices alone.
DeviceMVPMatricesState::DeviceMVPMatricesState() : m_Saved(IsGfxDevice())
{
    if (!m_Saved)
        return;
    const GfxDevice& device = GetGfxDevice();
    m_World = device.GetWorldMatrix();
    m_View = device.GetViewMatrix();
    m_Projection = device.GetProjectionMatrix();
}

DeviceMVPMatricesState::~DeviceMVPMatricesState()
{
    if (!m_Saved || !IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    SetWorldViewAndProjection(device, &m_World, &m_View, &m_Projection);
    // Must follow the restore, since the planes are computed from the device's matrices and would
    // otherwise describe the ones just replaced.
    SetClippingPlaneShaderProps(device);
}

DeviceViewProjMatricesState::DeviceViewProjMatricesState() : m_Saved(IsGfxDevice())
{
    if (!m_Saved)
        return;
    const GfxDevice& device = GetGfxDevice();
    m_View = device.GetViewMatrix();
    m_Projection = device.GetProjectionMatrix();
}

DeviceViewProjMatricesState::~DeviceViewProjMatricesState()
{
    if (!m_Saved || !IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    // The world matrix was not saved, so one set during the scope stays in force.
    SetWorldViewAndProjection(device, nullptr, &m_View, &m_Projection);
    SetClippingPlaneShaderProps(device);
}
