// The camera's derived values: the built-in shader values it writes, pixel
// rectangles and their rounding, the validity rules, projection between
// world and screen (including the failing cases), rays, and the VR
// overrides, which apply to cameras of type 1 only.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // The fixture reads shader values back from m_Device by their built-in names, so a test sees
    // what the camera wrote there and not what it was asked to write.
    class CameraUtilTest : public CameraTestBase
    {
    protected:
        // The name must be one GetBuiltinVectorIndex knows, because -1, its answer for an unknown
        // name, is not an element of the array. The reference shows the device's present value, so
        // copy the vector to keep it across another SetupRender.
        const Vector4f& Vector(const char* name) { return m_Device.GetBuiltinParamValues().vectors[GetBuiltinVectorIndex(name)]; }
        const Matrix4x4f& Matrix(const char* name) { return m_Device.GetBuiltinParamValues().matrices[GetBuiltinMatrixIndex(name)]; }
    };
}

TEST_F(CameraUtilTest, ShaderValuesFollowTheClipRangeAndTheScreen)
{
    // The camera keeps its defaults in the first block: near 0.3, far 1000, perspective, on a 200
    // x 100 screen. The expected numbers below follow from these.
    Camera& camera = MakeCamera();
    // SetupRender is what brings the values to the device. Each later block changes the camera and
    // calls it again before reading, since the setters alone are not expected to update the shader
    // values.
    camera.SetupRender(*g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    const float m = 1000.0f / 0.3f;
    // With m = far / near = 3333.33, x is 1 - m = -3332.33, y is m, and z is x divided by the far
    // distance, about -3.332.
    EXPECT_FLOAT_EQ(1.0f - m, Vector("_ZBufferParams").x);
    EXPECT_FLOAT_EQ(m, Vector("_ZBufferParams").y);
    EXPECT_FLOAT_EQ((1.0f - m) / 1000.0f, Vector("_ZBufferParams").z);
    EXPECT_EQ(Vector4f(1.0f, 0.3f, 1000.0f, 0.001f), Vector("_ProjectionParams"));
    // The screen size comes first, then 1 plus the size of a pixel: 1.005 for 200 pixels and 1.01
    // for 100.
    EXPECT_EQ(Vector4f(200.0f, 100.0f, 1.0f + 1.0f / 200.0f, 1.0f + 1.0f / 100.0f), Vector("_ScreenParams"));
    EXPECT_EQ(0.0f, Vector("korvi_OrthoParams").w);

    camera.SetOrthographic(true);
    // Near and far are both 0 here to reach the division by the far distance. The last component
    // of _ProjectionParams is normally 1 / far, as in the 0.001 above, and must be a finite 1
    // instead.
    camera.SetNear(0.0f);
    camera.SetFar(0.0f);
    camera.SetupRender(*g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    EXPECT_EQ(1.0f, Vector("_ProjectionParams").w) << "1 when far is 0";
    // The orthographic size 5 is half the height. Times the aspect of 2 it gives 10 for x, and w
    // is 1 for an orthographic camera where it was 0 for a perspective one.
    EXPECT_EQ(Vector4f(5.0f * 2.0f, 5.0f, 0.0f, 1.0f), Vector("korvi_OrthoParams"));

    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(1, 2, 3));
    camera.SetOrthographic(false);
    camera.SetNear(0.3f);
    camera.SetFar(100.0f);
    camera.SetupRender(*g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    EXPECT_EQ(Vector4f(1, 2, 3, 0), Vector("_WorldSpaceCameraPos"));
    // The expected matrix is the flip times the view matrix, in that order, so that the z of the
    // result grows in front of the camera. The other order would flip world z instead.
    Matrix4x4f worldToCamera = CameraFlipZMatrix();
    worldToCamera *= camera.GetWorldToCameraMatrixRef();
    EXPECT_TRUE(CompareApproximately(worldToCamera, Matrix("korvi_WorldToCamera")));
    EXPECT_TRUE(CompareApproximately(camera.GetProjectionMatrix(), Matrix("korvi_CameraProjection")));
    // The near clip plane faces forward: a point in front of the camera is inside.
    // The camera looks along +z: (1, 2, 4) is in front, (1, 2, 2) behind.
    const Vector4f nearPlane = Vector("korvi_CameraWorldClipPlanes4");
    // The camera stands at z = 3 with near 0.3, so the plane lies at z = 3.3. The point at z = 4
    // is 0.7 inside it and the one at z = 2 is 1.3 outside, so a normal with the wrong sign fails
    // both checks.
    EXPECT_GT(nearPlane.x * 1 + nearPlane.y * 2 + nearPlane.z * (3 + 1) + nearPlane.w, 0.0f);
    EXPECT_LT(nearPlane.x * 1 + nearPlane.y * 2 + nearPlane.z * (3 - 1) + nearPlane.w, 0.0f);
}

TEST(CameraUtil, RectanglesRoundTowardsMinusInfinityAndShareEdges)
{
    struct Case { Rectf in; RectInt out; };
    // The size comes from the rounded edges, not from the rounded size. In the third row y = 2.4
    // gives 2 and the far edge 2.6 gives 3, so a height of 0.2 becomes 1. In the fourth the left
    // edge 49.5 gives 50, which is also what a neighbour ending at 49.5 gets. NaN must come out as
    // 0 for the position and the width.
    const Case cases[] = {
        {Rectf(0.5f, -0.5f, 10.0f, 10.0f), RectInt(1, 0, 10, 10)},
        {Rectf(0.0f, 0.0f, 100.0f, 50.0f), RectInt(0, 0, 100, 50)},
        {Rectf(-1.7f, 2.4f, 3.0f, 0.2f), RectInt(-2, 2, 3, 1)},
        {Rectf(49.5f, 0.0f, 50.5f, 1.0f), RectInt(50, 0, 50, 1)},
        {Rectf(NAN, 0.0f, 1.0f, 1.0f), RectInt(0, 0, 0, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, RectfToRectInt(c.in)) << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
}

TEST_F(CameraUtilTest, TheViewportIsClampedToTheTarget)
{
    // A 100 x 100 target makes each normalized fraction read directly as a percentage in pixels.
    UseScreen(100, 100);
    struct Case { Rectf normalized; Rectf pixels; };
    // Both edges are clamped, not the size alone. In the first row 50..150 is cut to 50..100, and
    // in the second -50..50 becomes 0..50, which leaves a width of 50. In the third the left edge
    // stays at 150 beyond the target, and the width ends at 0, not below it.
    const Case cases[] = {
        {Rectf(0.5f, 0.5f, 1.0f, 1.0f), Rectf(50, 50, 50, 50)},
        {Rectf(-0.5f, 0.0f, 1.0f, 0.5f), Rectf(0, 0, 50, 50)},
        {Rectf(1.5f, 0.0f, 1.0f, 1.0f), Rectf(150, 0, 0, 100)},  // only raised to the target's origin
        {Rectf(0.25f, 0.25f, 0.5f, 0.25f), Rectf(25, 25, 50, 25)},
    };
    Camera& camera = MakeCamera();
    for (const Case& c : cases)
    {
        camera.SetNormalizedViewportRect(c.normalized);
        EXPECT_EQ(c.pixels, camera.GetCameraRect(true)) << c.normalized.x << "," << c.normalized.y;
    }
    // Half the width at full height is 50 x 100 pixels, so the aspect is 0.5 although the target
    // is square.
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    EXPECT_FLOAT_EQ(0.5f, camera.GetAspect()) << "the aspect follows the viewport";
    // This goes the other way: pixels are divided by the target size, so 10, 20, 30, 40 become
    // 0.1, 0.2, 0.3, 0.4.
    camera.SetScreenViewportRect(Rectf(10, 20, 30, 40));
    EXPECT_EQ(Rectf(0.1f, 0.2f, 0.3f, 0.4f), camera.GetNormalizedViewportRect());
}

TEST_F(CameraUtilTest, DegenerateCamerasAreNotValidToRender)
{
    struct Case { const char* what; Rectf viewport; float nearPlane, farPlane; bool orthographic; float size, fov; bool valid; };
    // A viewport that only touches the target's edge counts as outside, as with x = 1 or x = -1 at
    // width 1. The orthographic size is judged by its magnitude, so -2 is valid. Near 0 is
    // accepted for an orthographic camera and refused for a perspective one.
    const Case cases[] = {
        {"default", Rectf(0, 0, 1, 1), 0.3f, 1000, false, 5, 60, true},
        {"tiny width", Rectf(0, 0, 0.00001f, 1), 0.3f, 1000, false, 5, 60, false},
        {"tiny height", Rectf(0, 0, 1, 0.000009f), 0.3f, 1000, false, 5, 60, false},
        {"right of the target", Rectf(1, 0, 1, 1), 0.3f, 1000, false, 5, 60, false},
        {"left of the target", Rectf(-1, 0, 1, 1), 0.3f, 1000, false, 5, 60, false},
        {"above the target", Rectf(0, 1, 1, 1), 0.3f, 1000, false, 5, 60, false},
        {"near at far", Rectf(0, 0, 1, 1), 5, 5, false, 5, 60, false},
        {"orthographic size 0", Rectf(0, 0, 1, 1), 0.3f, 1000, true, 0.0000001f, 60, false},
        {"orthographic near 0", Rectf(0, 0, 1, 1), 0.0f, 1000, true, -2, 60, true},
        {"perspective near 0", Rectf(0, 0, 1, 1), 0.0f, 1000, false, 5, 60, false},
        {"fov 0", Rectf(0, 0, 1, 1), 0.3f, 1000, false, 5, 0.0000001f, false},
    };
    Camera& camera = MakeCamera();
    for (const Case& c : cases)
    {
        // Every property in the row is set each time because the rows share one camera. A property
        // left out would keep the value of the row before and could decide the result.
        camera.SetNormalizedViewportRect(c.viewport);
        camera.SetNear(c.nearPlane);
        camera.SetFar(c.farPlane);
        camera.SetOrthographic(c.orthographic);
        camera.SetOrthographicSize(c.size);
        camera.SetFov(c.fov);
        EXPECT_EQ(c.valid, camera.IsValidToRender()) << c.what;
    }
}

TEST_F(CameraUtilTest, PointsProjectToTheScreenAndBack)
{
    Camera& camera = MakeCamera();
    // At z = -10 the origin is 10 units ahead on the view axis. It must land in the middle of the
    // 200 x 100 screen, at (100, 50), with z = 10.
    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 0, -10));
    bool ok = false;
    // The camera looks along its transform's forward (+z) from z = -10: the origin is straight ahead.
    const Vector3f center = camera.WorldToScreenPoint(Vector3f(0, 0, 0), &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(100.0f, center.x, 1e-3f);
    EXPECT_NEAR(50.0f, center.y, 1e-3f);
    EXPECT_NEAR(10.0f, center.z, 1e-4f);
    // The point is off centre and differs in x, y and z, so the round trip would show swapped axes
    // or a flipped y, which the centre point cannot.
    const Vector3f back = camera.ScreenToWorldPoint(Vector3f(150.0f, 20.0f, 7.0f), &ok);
    EXPECT_TRUE(ok);
    const Vector3f again = camera.WorldToScreenPoint(back);
    EXPECT_NEAR(150.0f, again.x, 1e-2f);
    EXPECT_NEAR(20.0f, again.y, 1e-2f);
    EXPECT_NEAR(7.0f, again.z, 1e-3f);

    // The point shares the camera's z of -10, so its distance in front of the camera is 0 and so
    // is its clip w. The x and y offsets do not matter.
    const Vector3f inPlane = camera.WorldToScreenPoint(Vector3f(3, 1, -10), &ok);
    EXPECT_FALSE(ok) << "a point in the camera plane has w = 0";
    EXPECT_EQ(Vector3f::zero, inPlane);
}

// The camera keeps its inverses and its integer viewport between queries:
// after each change a repeated query must answer as the maths on freshly
// taken matrices and rectangles does, never from what an earlier query kept.
TEST_F(CameraUtilTest, RepeatedQueriesFollowEveryChangeOfTheCamera)
{
    Camera& camera = MakeCamera();
    Camera& other = MakeCamera();
    // The second camera differs in position, field of view and viewport, so copying it changes
    // both the matrices and the viewport rectangle.
    other.GetGameObject().GetComponentTransform().SetPosition(Vector3f(4, -3, 2));
    other.SetFov(35.0f);
    other.SetNormalizedViewportRect(Rectf(0.1f, 0.2f, 0.5f, 0.6f));
    Matrix4x4f explicitView;
    explicitView.SetTranslate(Vector3f(0.5f, 1.5f, 12.0f));
    RenderSurfaceBase color, depth;
    color.width = depth.width = 96;
    color.height = depth.height = 40;
    // The handle refers to the local surface, so a later write to color.width resizes the target
    // without any call on the camera. The screen and the eye texture are resized in the same way,
    // so a cache refreshed only by the camera's setters would fail those rows.
    RenderSurfaceHandle colorHandle(&color);
    RecordingVRDevice vr;
    vr.eyeWidth = 120;
    vr.eyeHeight = 90;
    Matrix4x4f explicitProjection;
    explicitProjection.SetPerspective(50.0f, 1.5f, 0.2f, 300.0f);
    Camera::MatrixState savedMatrices;
    const Vector3f world(0.5f, -0.25f, 6.0f);
    struct Case
    {
        const char* what;
        std::function<void()> change;
    };
    // The rows run in this order on one camera and build on each other: the buffer's size matters
    // only while the buffers are set, and each "again" row undoes an earlier one. Some rows also
    // query halfway through, so that a passing state is cached before the final one. The lambdas
    // capture by reference, so everything they use is declared above the table.
    const Case cases[] = {
        {"the transform moves", [&] { camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(1, 2, -8)); }},
        {"the transform turns", [&] { camera.GetGameObject().GetComponentTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 0.3f)); }},
        {"an explicit view matrix", [&] { camera.SetWorldToCameraMatrix(explicitView); }},
        {"the implicit view matrix again", [&] { camera.ResetWorldToCameraMatrix(); }},
        {"the field of view", [&] { camera.SetFov(80.0f); }},
        {"orthographic", [&] { camera.SetOrthographic(true); }},
        {"perspective again", [&] { camera.SetOrthographic(false); }},
        {"the normalized viewport", [&] { camera.SetNormalizedViewportRect(Rectf(0.25f, 0.5f, 0.5f, 0.5f)); }},
        {"the screen size", [&] { UseScreen(320, 240); }},
        {"the screen resized in place", [&] { GetScreenManager().SetResolutionImmediate(300, 150, false, 0); }},
        {"explicit colour buffers", [&] { camera.SetTargetBuffers(1, &colorHandle, RenderSurfaceHandle(&depth), nullptr); }},
        {"the explicit buffer's size", [&] { color.width = 80; }},
        {"the back buffer as target", [&] { camera.SetTargetTexture(PPtr<RenderTexture>()); }},
        {"no target buffers", [&] { camera.CopyFrom(other); }},
        {"a VR device with its eye texture", [&] { SetIVRDevice(&vr); }},
        {"the eye texture's size", [&] { vr.eyeWidth = 100; }},
        {"the VR device gone", [&] { SetIVRDevice(nullptr); }},
        {"a copy of another camera", [&] { other.SetNormalizedViewportRect(Rectf(0.0f, 0.5f, 0.5f, 0.5f)); camera.CopyFrom(other); }},
        {"the near plane", [&] { camera.SetNear(0.5f); }},
        {"the far plane", [&] { camera.SetFar(400.0f); }},
        {"an explicit aspect", [&] { camera.SetAspect(2.0f); }},
        {"the orthographic size", [&] { camera.SetOrthographic(true); camera.WorldToScreenPoint(world); camera.SetOrthographicSize(2.5f); }},
        {"perspective once more", [&] { camera.SetOrthographic(false); }},
        {"an explicit projection matrix", [&] { camera.SetProjectionMatrix(explicitProjection); }},
        {"the implicit projection matrix again", [&] { camera.ResetProjectionMatrix(); }},
        {"saved matrices restored", [&] {
             // The query between setting the explicit matrices and restoring fills the caches with
             // the explicit ones. Without it a restore that forgot to invalidate them could go
             // unnoticed.
             camera.SaveMatrixState(savedMatrices);
             camera.SetWorldToCameraMatrix(explicitView);
             camera.SetProjectionMatrix(explicitProjection);
             camera.WorldToScreenPoint(world);
             camera.RestoreMatrixState(savedMatrices);
         }},
        {"temporary settings", [&] {
             CameraTemporarySettings settings;
             camera.GetTemporarySettings(settings);
             settings.fieldOfView = 90.0f;
             settings.aspect = 0.75f;
             // Clearing the implicit flags marks the given 90 degrees and 0.75 as explicit values.
             settings.implicitFieldOfView = settings.implicitAspect = false;
             camera.SetTemporarySettings(settings);
         }},
        {"a clip range repaired", [&] { camera.SetFar(camera.GetNear()); camera.WorldToScreenPoint(world); camera.CheckConsistency(); }},
        {"the camera reset", [&] { camera.Reset(); }},
    };
    const Vector2f screen(61.0f, 37.0f);
    for (const Case& c : cases)
    {
        Vector3f origin, direction;
        // These two queries fill the caches with the state before the change. Without them nothing
        // stale would exist for the later queries to return.
        camera.WorldToScreenPoint(world);
        camera.ScreenPointToRay(screen, origin, direction);
        c.change();

        // The camera answers first: the getters below refresh its caches
        // and would hide a change the queries missed.
        const Vector3f projected = camera.WorldToScreenPoint(world);
        camera.ScreenPointToRay(screen, origin, direction);
        const RectInt queriedViewport = camera.GetScreenViewportRectInt();

        Matrix4x4f cameraToWorld, clipToWorld;
        // The expected values are built from scratch: the inverse of the view matrix, projection
        // times view, and the inverse of that product.
        Matrix4x4f::Invert_Full(camera.GetWorldToCameraMatrix(), cameraToWorld);
        const Matrix4x4f worldToClip = MultiplyMatrices(camera.GetProjectionMatrix(), camera.GetWorldToCameraMatrix());
        Matrix4x4f::Invert_Full(worldToClip, clipToWorld);
        const RectInt viewport = RectfToRectInt(camera.GetCameraRect(true));
        EXPECT_EQ(viewport, queriedViewport) << c.what;
        // The implicit projection is recomputed from the camera's settings and compared entry by
        // entry. While an explicit matrix is set the two have no reason to agree, so the check is
        // skipped.
        if (camera.IsImplicitProjectionMatrix())
        {
            Matrix4x4f fresh;
            camera.GetImplicitProjectionMatrix(camera.GetNear(), fresh);
            for (int i = 0; i < 16; i++)
                EXPECT_NEAR(fresh.GetPtr()[i], camera.GetProjectionMatrix().GetPtr()[i], 1e-5f) << c.what;
        }
        Vector3f expected;
        CameraProject(world, cameraToWorld, worldToClip, viewport, expected);
        EXPECT_NEAR(expected.x, projected.x, 1e-3f) << c.what;
        EXPECT_NEAR(expected.y, projected.y, 1e-3f) << c.what;
        EXPECT_NEAR(expected.z, projected.z, 1e-3f) << c.what;
        Vector3f expectedOrigin;
        // The ray's origin is the screen point unprojected at the near distance, so it lies on the
        // near plane and not at the camera's position.
        CameraUnProject(Vector3f(screen.x, screen.y, camera.GetNear()), cameraToWorld, clipToWorld, viewport, expectedOrigin);
        EXPECT_NEAR(expectedOrigin.x, origin.x, 1e-3f) << c.what;
        EXPECT_NEAR(expectedOrigin.y, origin.y, 1e-3f) << c.what;
        EXPECT_NEAR(expectedOrigin.z, origin.z, 1e-3f) << c.what;
    }
}

TEST_F(CameraUtilTest, OrthographicRaysAreParallelToTheViewAxis)
{
    Camera& camera = MakeCamera();
    camera.SetOrthographic(true);
    Transform& transform = camera.GetGameObject().GetComponentTransform();
    transform.SetPosition(Vector3f(1, 2, 3));
    // The turn of 0.5 radians about y moves forward to about (0.48, 0, 0.88), so a ray that
    // ignored the rotation and stayed on +z would fail.
    transform.SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 0.5f));
    const Vector3f forward = transform.TransformDirection(Vector3f(0, 0, 1));
    for (const Vector2f& point : {Vector2f(0, 0), Vector2f(200, 100), Vector2f(37, 81)})
    {
        Vector3f origin, direction;
        camera.ScreenPointToRay(point, origin, direction);
        EXPECT_NEAR(forward.x, direction.x, 1e-5f);
        EXPECT_NEAR(forward.y, direction.y, 1e-5f);
        EXPECT_NEAR(forward.z, direction.z, 1e-5f);
    }
    camera.SetOrthographic(false);
    Vector3f origin, direction;
    camera.ScreenPointToRay(Vector2f(100, 50), origin, direction);
    EXPECT_NEAR(forward.x, direction.x, 1e-4f) << "the centre ray of a perspective camera looks forward too";
    Vector3f corner;
    camera.ScreenPointToRay(Vector2f(0, 0), origin, corner);
    // Forward has y = 0, as the turn is about y. With a 60 degree field of view and aspect 2 the
    // unit ray through the corner has y of about -0.35, well past 0.1.
    EXPECT_GT(std::fabs(corner.y - forward.y), 0.1f);
}

TEST_F(CameraUtilTest, ViewportRayVectorsReachTheGivenDistance)
{
    Camera& camera = MakeCamera();
    Vector3f corners[4];
    camera.CalculateViewportRayVectors(Rectf(0, 0, 1, 1), 10.0f, Camera::kStereoEyeMono, corners);
    // Half of the 60 degree field of view gives 10 x tan 30 = 5.77 for the half height, and the
    // aspect of 2 doubles it to 11.55 for the half width.
    const float halfHeight = 10.0f * std::tan(30.0f * 3.14159265f / 180.0f);
    EXPECT_NEAR(-halfHeight * 2.0f, corners[0].x, 1e-3f);
    EXPECT_NEAR(-halfHeight, corners[0].y, 1e-3f);
    EXPECT_NEAR(halfHeight, corners[1].y, 1e-3f);
    EXPECT_NEAR(halfHeight * 2.0f, corners[2].x, 1e-3f);
    // The given distance is measured along the view axis, not along the ray: each z is 10, while a
    // corner vector is about 16.3 long.
    for (const Vector3f& c : corners)
        EXPECT_NEAR(10.0f, c.z, 1e-4f);
}

TEST_F(CameraUtilTest, TheVROverridesApplyToStereoCamerasOfTypeOneWhilePlaying)
{
    RecordingVRDevice vr;
    vr.overrideFov = vr.overrideAspect = vr.overrideSeparation = true;
    Camera& camera = MakeCamera();
    // The play state and the VR device are global, so both are put back at the end. The EXPECT
    // checks carry on after a failure and still reach that code; an ASSERT would return before it
    // and leave the global device pointing at the local vr.
    const bool wasPlaying = IsWorldPlaying();
    SetIsWorldPlaying(true);
    SetIVRDevice(&vr);
    EXPECT_TRUE(camera.GetStereoEnabled());
    EXPECT_FLOAT_EQ(100.0f, camera.GetFov());
    EXPECT_FLOAT_EQ(0.9f, camera.GetAspect());
    EXPECT_FLOAT_EQ(0.064f, camera.GetStereoSeparation());
    EXPECT_EQ(Rectf(0, 0, 64, 32), camera.GetTargetRect()) << "a stereo camera renders into the eye texture";

    camera.SetCameraType(2);
    // The 200 x 100 screen and the 64 x 32 eye texture both have an aspect of 2, so this tells the
    // camera's own aspect from the device's 0.9 but not which target it came from.
    EXPECT_FLOAT_EQ(2.0f, camera.GetAspect()) << "type 2 keeps its own aspect";
    camera.SetCameraType(1);
    SetIsWorldPlaying(false);
    EXPECT_FLOAT_EQ(2.0f, camera.GetAspect()) << "nothing is overridden outside play";
    SetIsWorldPlaying(true);
    camera.SetFov(45.0f);
    EXPECT_FLOAT_EQ(45.0f, camera.GetFov()) << "a set field of view is explicit";

    Matrix4x4f eyeView;
    eyeView.SetTranslate(Vector3f(0.03f, 0, 0));
    vr.view[1] = eyeView;
    // The recorded calls are cleared so that the comparison below sees only the request for the
    // right eye, number 1.
    vr.calls.clear();
    EXPECT_TRUE(CompareApproximately(eyeView, camera.GetStereoViewMatrix(Camera::kStereoEyeRight)));
    EXPECT_EQ(std::vector<std::string>{"GetViewMatrix1"}, vr.calls);
    camera.SetStereoViewMatrix(Camera::kStereoEyeRight, Matrix4x4f::identity);
    EXPECT_TRUE(camera.GetStereoViewMatrix(Camera::kStereoEyeRight).IsIdentity()) << "a set eye matrix is not asked for";
    EXPECT_FLOAT_EQ(0.022f, camera.GetStereoSeparation()) << "explicit eye matrices keep the camera's separation";

    vr.calls.clear();
    // The second None changes nothing and must not reach the device. Only the step to None and the
    // step back to an eye are reported, as one Remove and one Insert.
    camera.SetStereoTargetEye(Camera::kTargetEyeNone);
    camera.SetStereoTargetEye(Camera::kTargetEyeNone);
    camera.SetStereoTargetEye(Camera::kTargetEyeLeft);
    EXPECT_EQ((std::vector<std::string>{"Remove", "Insert"}), vr.calls);
    camera.SetStereoTargetEye(Camera::kTargetEyeNone);
    EXPECT_FALSE(camera.GetStereoEnabled()) << "a camera for no eye is mono";
    vr.active = false;
    // Both eyes are selected again, so the inactive device is the only reason left for the camera
    // to be mono.
    camera.SetStereoTargetEye(Camera::kTargetEyeBoth);
    EXPECT_FALSE(camera.GetStereoEnabled()) << "an inactive device renders nothing in stereo";
    SetIVRDevice(nullptr);
    SetIsWorldPlaying(wasPlaying);
}
