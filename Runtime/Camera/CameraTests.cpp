// Cameras as components on the recording null device: defaults and Reset,
// the consistency repairs, the setters' side effects, targets and their
// errors, the render manager's order and deferred changes, and rendering
// that sets the device from the camera and clears only its part of the
// screen. The matrix and conversion helpers have CameraUtilTests.cpp.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Testing/LogCapture.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Graphics/RenderTexture.h"

namespace
{
    // Drives cameras through their setters and reads the outcome from the getters, the render
    // manager's lists, the captured log and the calls the null device recorded. A callback appends
    // each camera about to draw to g_Rendered, and RenderFrame turns that into the drawing order
    // of one frame. Expected pixel values follow from the 200 x 100 screen of the base fixture, so
    // half its width is 100 pixels. Changes to global state, such as the colour space, the
    // tiled-GPU flag or a manager slot, sit in scope objects that undo them.
    std::vector<const Camera*> g_Rendered;
    // Keeps only the address, so the comparison has to happen while the cameras are alive.
    void RecordRender(const Camera& camera) { g_Rendered.push_back(&camera); }

    // Hooks the recorder into the engine's callback for the length of a test. It is unhooked
    // before the base fixture destroys the cameras.
    class CameraTest : public CameraTestBase
    {
    protected:
        void SetUp() override
        {
            CameraTestBase::SetUp();
            g_Rendered.clear();
            RenderCallbacks::Get().beforeCameraRender.Register(&RecordRender);
        }
        void TearDown() override
        {
            RenderCallbacks::Get().beforeCameraRender.Unregister(&RecordRender);
            CameraTestBase::TearDown();
        }
        // Draws one frame, off-screen cameras first and then display 0, and returns the cameras in
        // the order they drew. The list is cleared on entry and returned as a copy, so frames do
        // not add up and an earlier result survives a later frame.
        std::vector<const Camera*> RenderFrame()
        {
            g_Rendered.clear();
            GetRenderManager().RenderOffscreenCameras();
            GetRenderManager().RenderCameras(0, nullptr);
            return g_Rendered;
        }
    };

}

TEST_F(CameraTest, ANewCameraHasTheDefaultsAndResetKeepsTheConstructionOnlyOnes)
{
    Camera& camera = MakeCamera();
    EXPECT_EQ(Camera::kClearSkybox, camera.GetClearFlags());
    EXPECT_EQ(ColorRGBAf(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 0.0f), camera.GetBackgroundColor());
    EXPECT_EQ(Rectf(0, 0, 1, 1), camera.GetNormalizedViewportRect());
    EXPECT_FLOAT_EQ(0.3f, camera.GetNear());
    EXPECT_FLOAT_EQ(1000.0f, camera.GetFar());
    EXPECT_FLOAT_EQ(60.0f, camera.GetFov());
    EXPECT_FLOAT_EQ(5.0f, camera.GetOrthographicSize());
    EXPECT_FLOAT_EQ(0.0f, camera.GetDepth());
    EXPECT_EQ(0xFFFFFFFFu, camera.GetCullingMask());
    EXPECT_TRUE(camera.GetOcclusionCulling());
    EXPECT_EQ(3, camera.GetStereoTargetEye());
    EXPECT_FLOAT_EQ(0.022f, camera.GetStereoSeparation());
    EXPECT_FLOAT_EQ(10.0f, camera.GetStereoConvergence());
    EXPECT_EQ(1, camera.GetCameraType());

    // The culling mask and occlusion culling are changed along with the parameters that Reset does
    // restore, so the checks below separate the two groups.
    camera.SetCullingMask(1);
    camera.SetOcclusionCulling(false);
    camera.SetNear(2.0f);
    camera.SetFar(3.0f);
    camera.SetFov(20.0f);
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0, 0.5f, 1));
    camera.SetBackgroundColor(ColorRGBAf(1, 0, 0, 1));
    camera.SetClearFlags(Camera::kClearNothing);
    camera.Reset();
    EXPECT_EQ(1u, camera.GetCullingMask()) << "the culling mask is set by construction only";
    EXPECT_FALSE(camera.GetOcclusionCulling());
    EXPECT_FLOAT_EQ(0.3f, camera.GetNear());
    EXPECT_FLOAT_EQ(1000.0f, camera.GetFar());
    EXPECT_FLOAT_EQ(60.0f, camera.GetFov());
    EXPECT_EQ(Rectf(0, 0, 1, 1), camera.GetNormalizedViewportRect());
    EXPECT_EQ(ColorRGBAf(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 0.0f), camera.GetBackgroundColor());
    EXPECT_EQ(Camera::kClearSkybox, camera.GetClearFlags());
}

TEST_F(CameraTest, ConsistencyRepairsTheClipRangeAndTheRenderingPath)
{
    // The In values go through the setters, the Out values are what CheckConsistency must leave.
    struct Case { bool orthographic; float nearIn, farIn; int pathIn; float nearOut, farOut; int pathOut; };
    // A perspective near plane is raised to at least 0.01, while an orthographic one may be
    // smaller or negative. The far plane then ends up at least 0.01 beyond near: 0.001 to 0.005
    // becomes 0.01 to 0.02 in perspective and 0.001 to 0.011 in orthographic. The rendering path
    // is clamped to -1 through 3, so 7 becomes 3 and -5 becomes -1.
    const Case cases[] = {
        {false, 0.001f, 0.005f, 1, 0.01f, 0.02f, 1},
        {true, 0.001f, 0.005f, 0, 0.001f, 0.011f, 0},
        {false, 0.3f, 1000.0f, 7, 0.3f, 1000.0f, 3},
        {false, 0.3f, 1000.0f, -5, 0.3f, 1000.0f, -1},
        {true, -2.0f, -1.995f, 2, -2.0f, -1.99f, 2},
    };
    Camera& camera = MakeCamera();
    for (const Case& c : cases)
    {
        camera.SetOrthographic(c.orthographic);
        camera.SetNear(c.nearIn);
        camera.SetFar(c.farIn);
        camera.SetRenderingPath(c.pathIn);
        camera.CheckConsistency();
        EXPECT_FLOAT_EQ(c.nearOut, camera.GetNear()) << c.nearIn << " " << c.farIn;
        // Compared with a tolerance because the repaired far plane is a float sum, such as -2 +
        // 0.01.
        EXPECT_NEAR(c.farOut, camera.GetFar(), 1e-6f) << c.nearIn << " " << c.farIn;
        EXPECT_EQ(c.pathOut, camera.GetRenderingPath());
    }
}

TEST_F(CameraTest, MotionVectorsWithoutDepthAddTheDepthBitWithAWarning)
{
    Camera& camera = MakeCamera();
    struct Case { uint32_t mode; uint32_t stored; size_t warnings; };
    // Bit 4 asks for motion vectors and bit 1 for depth. 4 is stored as 5 and 6 as 7, with one
    // warning each; 5 already has both bits, and 2 and 0 ask for no motion vectors, so these stay
    // as they are and log nothing.
    const Case cases[] = {{4, 5, 1}, {5, 5, 0}, {6, 7, 1}, {2, 2, 0}, {0, 0, 0}};
    for (const Case& c : cases)
    {
        // A fresh capture per case, so the count covers this setter call alone.
        LogCapture log;
        camera.SetDepthTextureMode(c.mode);
        EXPECT_EQ(c.stored, camera.GetDepthTextureMode()) << c.mode;
        EXPECT_EQ(c.warnings, log.Count("Motion vectors require depth texture. Adding this flag to depthTexureMode")) << c.mode;
    }
}

TEST_F(CameraTest, AnObliqueProjectionLeavesTheSkyboxProjectionImplicit)
{
    Camera& camera = MakeCamera();
    Matrix4x4f oblique;
    oblique.SetPerspective(60.0f, 2.0f, 0.3f, 100.0f);
    // A symmetric perspective matrix has zero here. A value in the x column of the depth row tilts
    // the near plane, which makes the projection oblique.
    oblique.Get(2, 0) = 0.25f;
    camera.SetProjectionMatrix(oblique);
    EXPECT_FALSE(camera.IsImplicitProjectionMatrix());
    EXPECT_TRUE(camera.IsImplicitSkyboxProjectionMatrix());
    Matrix4x4f skybox, implicitSkybox;
    camera.GetSkyboxProjectionMatrix(0.3f, skybox);
    // Built from the camera's parameters: aspect 2 from the 200 x 100 screen and the default far
    // plane of 1000, not the 100 that the oblique matrix was made with.
    implicitSkybox.SetPerspective(60.0f, 2.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(CompareApproximately(implicitSkybox, skybox)) << "the skybox keeps the projection of the parameters";

    Matrix4x4f plain;
    // Without the tilt the sky has no reason to keep its own projection, so it takes the set
    // matrix too and is no longer implicit.
    plain.SetOrtho(-1, 1, -1, 1, 0.5f, 50.0f);
    camera.SetProjectionMatrix(plain);
    EXPECT_FALSE(camera.IsImplicitSkyboxProjectionMatrix());
    camera.ResetProjectionMatrix();
    EXPECT_TRUE(camera.IsImplicitProjectionMatrix());
    EXPECT_TRUE(camera.IsImplicitSkyboxProjectionMatrix());
}

TEST_F(CameraTest, ProjectionFollowsTheParametersUntilAMatrixIsSet)
{
    Camera& camera = MakeCamera();
    camera.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.5f, 1.0f));  // 100 x 100 pixels
    Matrix4x4f expected;
    // Half of the 200 pixel width by the full 100 pixel height gives an aspect of 1.
    expected.SetPerspective(60.0f, 1.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(CompareApproximately(expected, camera.GetProjectionMatrix()));
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(2.0f);
    // The orthographic size is half the view's height, so 2 gives -2 to 2, and the aspect of 1
    // makes the width the same.
    expected.SetOrtho(-2.0f, 2.0f, -2.0f, 2.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(CompareApproximately(expected, camera.GetProjectionMatrix()));

    Matrix4x4f custom;
    // Runs from -1 to 3 horizontally, an off-centre shape that no field of view or aspect can
    // produce, so it cannot be mistaken for a computed one.
    custom.SetFrustum(-1.0f, 3.0f, -1.0f, 1.0f, 1.0f, 10.0f);
    camera.SetProjectionMatrix(custom);
    camera.SetOrthographicSize(7.0f);
    EXPECT_TRUE(CompareApproximately(custom, camera.GetProjectionMatrix())) << "a set matrix ignores the parameters";
    camera.ResetProjectionMatrix();
    // The size set while the custom matrix was in force was stored all the same, and counts from
    // the reset on.
    expected.SetOrtho(-7.0f, 7.0f, -7.0f, 7.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(CompareApproximately(expected, camera.GetProjectionMatrix()));
}

TEST_F(CameraTest, TheViewFollowsTheTransformUntilAMatrixIsSet)
{
    Camera& camera = MakeCamera();
    Transform& transform = camera.GetGameObject().GetComponentTransform();
    transform.SetPosition(Vector3f(1, 2, 3));
    // The world origin seen from (1, 2, 3) is (-1, -2, -3), and the flipped z axis turns that into
    // (-1, -2, 3).
    EXPECT_EQ(Vector3f(-1, -2, 3), camera.GetWorldToCameraMatrixRef().MultiplyPoint3(Vector3f::zero))
        << "scale(1, 1, -1) x world-to-local";
    transform.SetPosition(Vector3f(0, 0, 5));
    EXPECT_EQ(Vector3f(0, 0, 5), camera.GetWorldToCameraMatrixRef().MultiplyPoint3(Vector3f::zero)) << "a move marks it dirty";
    const Matrix4x4f clip = camera.GetWorldToClipMatrix();
    Matrix4x4f expected = camera.GetProjectionMatrix();
    // Multiplies on the right, giving projection x view, so the view is applied to a point first.
    expected *= camera.GetWorldToCameraMatrixRef();
    EXPECT_TRUE(CompareApproximately(expected, clip));

    Matrix4x4f fixedView;
    fixedView.SetTranslate(Vector3f(7, 0, 0));
    camera.SetWorldToCameraMatrix(fixedView);
    // This move must not show while the matrix is fixed, yet the reset below has to pick it up.
    transform.SetPosition(Vector3f(9, 9, 9));
    EXPECT_TRUE(CompareApproximately(fixedView, camera.GetWorldToCameraMatrixRef()));
    camera.ResetWorldToCameraMatrix();
    EXPECT_EQ(Vector3f(-9, -9, 9), camera.GetWorldToCameraMatrixRef().MultiplyPoint3(Vector3f::zero));
}

TEST_F(CameraTest, ShearedScriptProjectionsReportTheStoredPlanes)
{
    Camera& camera = MakeCamera();
    // The stored planes 0.5 and 40 differ from the 2 and 20 of the matrix, so each result tells
    // which source answered.
    camera.SetNear(0.5f);
    camera.SetFar(40.0f);
    Matrix4x4f plain;
    plain.SetPerspective(60.0f, 1.0f, 2.0f, 20.0f);
    camera.SetProjectionMatrix(plain);
    // These planes are worked back out of the matrix, hence the tolerance.
    EXPECT_NEAR(2.0f, camera.GetProjectionNear(), 1e-4f);
    EXPECT_NEAR(20.0f, camera.GetProjectionFar(), 1e-3f);
    Matrix4x4f sheared = plain;
    // Mixes y into the x row. For such a matrix the getters fall back to the camera's stored
    // planes.
    sheared.Get(0, 1) = 0.3f;
    camera.SetProjectionMatrix(sheared);
    EXPECT_FLOAT_EQ(0.5f, camera.GetProjectionNear());
    EXPECT_FLOAT_EQ(40.0f, camera.GetProjectionFar());
}

TEST_F(CameraTest, DestroyingTheTargetTextureSendsTheCameraBackToTheScreen)
{
    Camera& camera = MakeCamera();
    // Any live object stands in for the render texture until render textures exist.
    GameObject& stand = CreateGameObject("target", nullptr);
    // Registered with the fixture, which destroys it in TearDown.
    m_Objects.push_back(&stand);
    const PPtr<RenderTexture> texture(stand.GetInstanceID());
    camera.SetTargetTexture(texture);
    // Setting a target moves the camera from the on-screen list to the off-screen one, so it is
    // found in exactly one of them.
    EXPECT_EQ(1u, GetRenderManager().GetOffscreenCameras().size());
    EXPECT_TRUE(GetRenderManager().GetOnscreenCameras().empty());

    LogCapture log;
    // Sends the notification directly; the object itself stays alive.
    GetRenderManager().OnRenderTextureDestroyed(texture);
    EXPECT_EQ(1u, log.Count("Releasing render texture that is set as Camera.targetTexture!"));
    EXPECT_TRUE(camera.GetTargetTexture().IsNull());
    EXPECT_TRUE(GetRenderManager().GetOffscreenCameras().empty());
    ASSERT_EQ(1u, GetRenderManager().GetOnscreenCameras().size());
    // The camera goes on drawing, now as an on-screen one.
    EXPECT_EQ(std::vector<const Camera*>{&camera}, RenderFrame());
}

TEST_F(CameraTest, ScriptTargetBuffersAreRefusedWhenMixedUnequalOrMiscounted)
{
    Camera& camera = MakeCamera();
    RenderSurfaceBase a, b, small, depth;
    // The surfaces need nothing but sizes here: 64 x 32 for the matching ones and 16 x 16 for the
    // odd one out.
    a.width = b.width = depth.width = 64;
    a.height = b.height = depth.height = 32;
    small.width = small.height = 16;
    RenderTexture* const someTexture = reinterpret_cast<RenderTexture*>(&a);  // only compared, never used
    typedef Camera::ScriptRenderBuffer Buffer;
    // Each buffer pairs a surface with the texture it belongs to, and a null texture marks a
    // buffer of the screen.
    struct Case { const char* what; int count; Buffer colors[2]; Buffer depth; const char* error; };
    // The case of nine buffers passes an array of two, so the count has to be refused before the
    // colours are read.
    const Case cases[] = {
        {"mixed colours", 2, {{&a, someTexture}, {&b, nullptr}}, {&depth, someTexture},
         "You're trying to mix color buffers from RenderTexture and from screen."},
        {"mixed depth", 1, {{&a, someTexture}, {}}, {&depth, nullptr},
         "You're trying to mix color and depth buffers from RenderTexture and from screen."},
        {"unequal colours", 2, {{&a, someTexture}, {&small, someTexture}}, {&depth, someTexture},
         "Camera.SetTargetBuffers can only accept RenderBuffers with same size."},
        {"unequal depth", 1, {{&a, someTexture}, {}}, {&small, someTexture},
         "Camera.SetTargetBuffers can only accept RenderBuffers with same size."},
        {"no buffer", 0, {{&a, someTexture}, {}}, {&depth, someTexture}, "Camera.SetTargetBuffers needs between 1 and 8 color buffers."},
        {"nine buffers", 9, {{&a, someTexture}, {}}, {&depth, someTexture}, "Camera.SetTargetBuffers needs between 1 and 8 color buffers."},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_FALSE(camera.SetTargetBuffersScript(c.count, c.colors, c.depth)) << c.what;
        EXPECT_EQ(1u, log.Count(c.error)) << c.what << ": " << log.Text();
        // A refused call leaves the camera at its starting state: a count of 1 with an invalid
        // buffer in slot 0.
        EXPECT_FALSE(camera.GetTargetColorBuffer(0).IsValid()) << c.what << " changes nothing";
        EXPECT_EQ(1, camera.GetTargetColorBufferCount());
    }
    const Buffer good[2] = {{&a, someTexture}, {&b, someTexture}};
    EXPECT_TRUE(camera.SetTargetBuffersScript(2, good, Buffer{&depth, someTexture}));
    EXPECT_EQ(2, camera.GetTargetColorBufferCount());
    EXPECT_EQ(&b, camera.GetTargetColorBuffer(1).object);
    EXPECT_EQ(Rectf(0, 0, 64, 32), camera.GetCameraRect(true)) << "the buffers' size is the target";
    EXPECT_EQ(1u, GetRenderManager().GetOffscreenCameras().size()) << "texture buffers make an off-screen camera";

    LogCapture log;
    // Losing one surface drops the whole set and not just its slot, so slot 0 is invalid
    // afterwards although its surface still exists.
    camera.OnRenderSurfaceDestroyed(RenderSurfaceHandle(&b), PPtr<RenderTexture>());
    EXPECT_EQ(1u, log.Count("Releasing render texture whose render buffer is set as Camera's target buffer with Camera.SetTargetBuffers!"));
    EXPECT_EQ(1, camera.GetTargetColorBufferCount());
    EXPECT_FALSE(camera.GetTargetColorBuffer(0).IsValid());
}

// A target texture's size is the target rectangle (a cube-map render's
// temporary and a probe's capture set one): the viewport and the pixel
// rectangle follow it, also after a screen-sized viewport was cached, and
// follow the screen again without it.
TEST_F(CameraTest, ATargetTexturesSizeIsTheTargetRectangle)
{
    Camera& camera = MakeCamera();
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    const ScreenManager& screen = GetScreenManager();
    // The right half of the screen, (100, 0, 100, 100) in pixels.
    const Rectf screenRect(0.5f * screen.GetWidth(), 0, 0.5f * screen.GetWidth(), float(screen.GetHeight()));
    // With a screen as wide as the target, the checks on the target rectangle could pass by
    // accident.
    ASSERT_NE(64, screen.GetWidth());
    EXPECT_EQ(screenRect, camera.GetCameraRect(true));
    EXPECT_EQ(RectfToRectInt(screenRect), camera.GetScreenViewportRectInt()) << "a screen viewport is cached";

    RenderTexture* target = ProduceForTests<RenderTexture>();
    target->SetWidth(64);
    target->SetHeight(32);
    camera.SetTargetTexture(PPtr<RenderTexture>(target));
    // The normalized rectangle is applied to 64 x 32: x is 0.5 * 64 = 32, the width is also 32,
    // and the height is the full 32.
    EXPECT_EQ(Rectf(32, 0, 32, 32), camera.GetCameraRect(true));
    EXPECT_EQ(RectInt(32, 0, 32, 32), camera.GetScreenViewportRectInt());
    // Detached before the texture is destroyed at the end; the cached viewport must return to the
    // screen's as well.
    camera.SetTargetTexture(PPtr<RenderTexture>());
    EXPECT_EQ(screenRect, camera.GetCameraRect(true));
    EXPECT_EQ(RectfToRectInt(screenRect), camera.GetScreenViewportRectInt());
    DestroySingleObject(target);
}

TEST_F(CameraTest, TargetBufferCountsOutsideOneToEightAreRefusedBeforeAnyCopy)
{
    Camera& camera = MakeCamera();
    // One entry more than the limit, so a count of nine stays inside the arrays.
    RenderSurfaceBase surfaces[Camera::kMaxColorBuffers + 1], depth;
    RenderSurfaceHandle colors[Camera::kMaxColorBuffers + 1];
    for (int i = 0; i <= Camera::kMaxColorBuffers; i++)
        colors[i] = RenderSurfaceHandle(&surfaces[i]);
    // The counts -1 and 1000 do not fit the arrays at all, so the check has to come before any
    // copying.
    for (int count : {0, -1, Camera::kMaxColorBuffers + 1, 1000})
    {
        LogCapture log;
        EXPECT_FALSE(camera.SetTargetTextureBuffers(PPtr<RenderTexture>(), count, colors, RenderSurfaceHandle(&depth), nullptr)) << count;
        EXPECT_FALSE(camera.SetTargetBuffers(count, colors, RenderSurfaceHandle(&depth), nullptr)) << count;
        // One message from each of the two setters.
        EXPECT_EQ(2u, log.Count("Camera.SetTargetBuffers needs between 1 and 8 color buffers.")) << count;
        EXPECT_EQ(1, camera.GetTargetColorBufferCount()) << count << " changes nothing";
        EXPECT_FALSE(camera.GetTargetColorBuffer(0).IsValid()) << count;
        EXPECT_FALSE(camera.GetTargetDepthBuffer().IsValid()) << count;
    }
    // The limit itself is accepted, and the check on the last slot shows that the copy reached it.
    EXPECT_TRUE(camera.SetTargetBuffers(Camera::kMaxColorBuffers, colors, RenderSurfaceHandle(&depth), nullptr));
    EXPECT_EQ(Camera::kMaxColorBuffers, camera.GetTargetColorBufferCount());
    EXPECT_EQ(&surfaces[Camera::kMaxColorBuffers - 1], camera.GetTargetColorBuffer(Camera::kMaxColorBuffers - 1).object);
    camera.SetTargetTexture(PPtr<RenderTexture>());  // the surfaces go with this scope
}

TEST_F(CameraTest, CamerasRenderByDepthThenOrderOfAdding)
{
    Camera& first = MakeCamera("first");
    Camera& deeper = MakeCamera("minus one");
    deeper.SetDepth(-1.0f);
    Camera& second = MakeCamera("second");
    // The depth of -1 puts that camera first although it was added second; the two at depth 0 keep
    // the order in which they were added.
    EXPECT_EQ((std::vector<const Camera*>{&deeper, &first, &second}), RenderFrame());

    // Sets the value it already has, which still takes the camera out and adds it again.
    first.SetDepth(0.0f);
    EXPECT_EQ((std::vector<const Camera*>{&deeper, &second, &first}), RenderFrame()) << "re-added goes behind its equals";
    second.SetDepth(-2.0f);
    EXPECT_EQ((std::vector<const Camera*>{&second, &deeper, &first}), RenderFrame());
}

namespace
{
    // Entry 0 is the camera whose depth changes and entry 1 the one that is disabled. The test
    // fills this in before the pass.
    std::vector<Camera*> g_ChangeDuringPass;
    Camera* g_Enable = nullptr;
    // Records like RecordRender, and on the first camera of the pass also changes the set of
    // cameras while the manager is walking it.
    void ChangeCamerasDuringPass(const Camera& camera)
    {
        g_Rendered.push_back(&camera);
        // Only the first camera triggers the changes; repeating them for later cameras would
        // re-add the moved one again.
        if (g_Rendered.size() != 1)
            return;
        // The first camera's drawing moves a camera, disables one and enables one.
        g_ChangeDuringPass[0]->SetDepth(-10.0f);
        g_ChangeDuringPass[1]->SetEnabled(false);
        g_Enable->SetEnabled(true);
    }
}

TEST_F(CameraTest, ChangesDuringAPassTakeEffectAfterIt)
{
    Camera& a = MakeCamera("a");
    Camera& b = MakeCamera("b");
    Camera& c = MakeCamera("c");
    Camera& late = MakeCamera("late");
    late.SetEnabled(false);
    g_ChangeDuringPass = {&c, &b};
    g_Enable = &late;
    // Both callbacks append to g_Rendered, so leaving this one registered would list the cameras
    // twice.
    RenderCallbacks::Get().beforeCameraRender.Unregister(&RecordRender);
    RenderCallbacks::Get().beforeCameraRender.Register(&ChangeCamerasDuringPass);
    g_Rendered.clear();
    GetRenderManager().RenderCameras(0, nullptr);
    RenderCallbacks::Get().beforeCameraRender.Unregister(&ChangeCamerasDuringPass);
    // Put back for the RenderFrame below and for TearDown, which unregisters it.
    RenderCallbacks::Get().beforeCameraRender.Register(&RecordRender);
    EXPECT_EQ((std::vector<const Camera*>{&a, &c}), g_Rendered)
        << "c keeps its place in this pass; b, disabled meanwhile, is skipped; late waits";
    // The postponed changes are in place one frame later: c leads with its depth of -10, late has
    // joined behind a, and b is gone.
    EXPECT_EQ((std::vector<const Camera*>{&c, &a, &late}), RenderFrame());
}

TEST_F(CameraTest, OnlyDisplayZeroIsDrawnAndOffscreenCamerasComeFirst)
{
    Camera& screen = MakeCamera("screen");
    Camera& other = MakeCamera("display 1");
    other.SetTargetDisplay(1);
    EXPECT_TRUE(GetRenderManager().IsDisplayReferencedByCameras(1));
    g_Rendered.clear();
    // Display 1 has a camera aimed at it, so the empty list is not simply due to nothing being
    // there to draw.
    GetRenderManager().RenderCameras(1, nullptr);
    EXPECT_TRUE(g_Rendered.empty()) << "this player draws display 0 only";

    RenderTexture* target = ProduceForTests<RenderTexture>();
    Camera& offscreen = MakeCamera("offscreen");
    // A depth this high would put the camera last if it were sorted together with the on-screen
    // ones.
    offscreen.SetDepth(50.0f);
    offscreen.SetTargetTexture(PPtr<RenderTexture>(target));
    EXPECT_EQ((std::vector<const Camera*>{&offscreen, &screen}), RenderFrame());
    // The camera goes before its target, so the texture is not destroyed while a camera still uses
    // it.
    Destroy(offscreen);
    DestroySingleObject(target);
}

TEST_F(CameraTest, RemovingTheCurrentCameraMakesTheLowestOnscreenOneCurrent)
{
    Camera& low = MakeCamera("low");
    low.SetDepth(-3.0f);
    Camera& high = MakeCamera("high");
    RenderFrame();
    EXPECT_EQ(&high, GetCurrentCameraPtr()) << "the last drawn camera stays current";
    // Disabling takes the camera out of the lists, and the current camera must not go on pointing
    // at it.
    high.SetEnabled(false);
    EXPECT_EQ(&low, GetCurrentCameraPtr());
    low.SetEnabled(false);
    EXPECT_EQ(nullptr, GetCurrentCameraPtr());
}

TEST_F(CameraTest, ProjectorsOfEqualKeysKeepTheirOrder)
{
    RenderManager& manager = GetRenderManager();
    // Made-up addresses that serve as identities only; the test never reads through them.
    Projector* const p[4] = {reinterpret_cast<Projector*>(0x10), reinterpret_cast<Projector*>(0x20),
                             reinterpret_cast<Projector*>(0x30), reinterpret_cast<Projector*>(0x40)};
    manager.AddCameraProjector(p[0], 2501);
    manager.AddCameraProjector(p[1], 2000);
    manager.AddCameraProjector(p[2], 2501);
    manager.AddCameraProjector(p[3], 2501);
    // The same projector under a second key is a second entry and does not move the first.
    manager.AddCameraProjector(p[0], 3000);
    manager.RemoveCameraProjector(p[3]);
    std::vector<std::pair<int, Projector*> > walked(manager.GetProjectors().begin(), manager.GetProjectors().end());
    // Sorted by key. Under 2501 the order of adding holds, with p[0] before p[2]; p[3] was
    // removed.
    const std::vector<std::pair<int, Projector*> > expected = {{2000, p[1]}, {2501, p[0]}, {2501, p[2]}, {3000, p[0]}};
    EXPECT_EQ(expected, walked);
    manager.RemoveCameraProjector(p[0]);
    EXPECT_EQ(2u, manager.GetProjectors().size()) << "every entry of a removed projector goes";
    // The manager outlives the test, so the remaining made-up pointers are taken out of it.
    manager.RemoveCameraProjector(p[1]);
    manager.RemoveCameraProjector(p[2]);
}

TEST_F(CameraTest, MotionVectorsAndPreviousMatricesWalkResolvingCameras)
{
    Camera& camera = MakeCamera();
    EXPECT_FALSE(GetRenderManager().AreCamerasUsingMotionVectors());
    // Setting both bits together avoids the warning that motion vectors alone would log.
    camera.SetDepthTextureMode(Camera::kDepthTexMotionVectorsBit | Camera::kDepthTexDepthBit);
    EXPECT_TRUE(GetRenderManager().AreCamerasUsingMotionVectors());
    camera.SetEnabled(false);
    EXPECT_FALSE(GetRenderManager().AreCamerasUsingMotionVectors()) << "a disabled camera leaves the lists";

    camera.SetEnabled(true);
    // Moved off the origin, so a stored matrix from before the move would not match.
    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 0, 4));
    GetRenderManager().UpdatePreviousFrameMatrices();
    // The stored matrix is projection x view as they stand at the update, built here in the same
    // order.
    Matrix4x4f expected = camera.GetProjectionMatrix();
    expected *= camera.GetWorldToCameraMatrixRef();
    EXPECT_TRUE(CompareApproximately(expected, camera.GetPreviousViewProjectionMatrix(), 1e-4f));
}

TEST_F(CameraTest, RenderingSetsTheDeviceFromTheCamera)
{
    Camera& camera = MakeCamera();
    camera.SetNormalizedViewportRect(Rectf(0.25f, 0.5f, 0.5f, 0.5f));
    camera.SetOrthographic(true);
    EXPECT_EQ(std::vector<const Camera*>{&camera}, RenderFrame());
    // On the 200 x 100 screen x is 0.25 * 200 = 50, y is 0.5 * 100 = 50, the width 100 and the
    // height 50.
    EXPECT_EQ(RectInt(50, 50, 100, 50), m_Device.GetViewport());
    EXPECT_TRUE(CompareApproximately(camera.GetProjectionMatrix(), m_Device.GetProjectionMatrix()));
}

namespace
{
    // Restores the colour-space query a test changed.
    struct CameraColorSpaceScope
    {
        explicit CameraColorSpaceScope(bool linear)
        {
            SetValidatedColorSpaceQuery(linear ? [] { return 1; } : [] { return 0; });
            GetActiveColorSpace();
        }
        ~CameraColorSpaceScope()
        {
            // Removes the query, so later tests do not run in the colour space chosen here.
            SetValidatedColorSpaceQuery(nullptr);
            GetActiveColorSpace();
        }
    };

    struct TiledGPUScope
    {
        // The member initializer reads the old flag before the body overwrites it; the destructor
        // writes it back.
        explicit TiledGPUScope(bool tiled) : previous(GetGraphicsCaps().hasTiledGPU) { GetGraphicsCaps().hasTiledGPU = tiled; }
        ~TiledGPUScope() { GetGraphicsCaps().hasTiledGPU = previous; }
        bool previous;
    };

    // Keeps the calls whose name starts with Clear and those that mention Scissor, in recorded
    // order, so a comparison also proves that the clear lies between setting and disabling the
    // scissor.
    std::vector<std::string> ClearAndScissorCalls(const GfxDeviceNull& device)
    {
        std::vector<std::string> calls;
        for (const std::string& call : device.GetCalls())
            if (call.rfind("Clear", 0) == 0 || call.find("Scissor") != std::string::npos)
                calls.push_back(call);
        return calls;
    }
}

TEST_F(CameraTest, TheClearFlagsChooseWhatIsClearedInsideTheCamerasPixelsAndTheSkyGetsBlack)
{
    struct Case
    {
        int clearFlags;
        bool skyMaterial;
        bool tiledGPU;
        bool colorOnly;
        bool linear;
        // The first number is the set of buffers: 1 is colour and 6 the rest, so 7 clears
        // everything. The next four are the colour.
        const char* clear;  // null: nothing at all
    };
    // Colour-only keeps just bit 1: a solid clear goes from 7 to 1, and a depth-only clear from 6
    // to nothing. A skybox clear without a material falls back to the background colour. With one,
    // colour is left to the sky, except on a tiled GPU, which clears it to black. In linear space
    // 0.5 becomes 0.214041, while 0, 1 and the alpha of 0.25 stay.
    const Case cases[] = {
        {Camera::kClearSolidColor, false, false, false, false, "Clear(7,1,0,0.5,0.25,1,0)"},
        {Camera::kClearSolidColor, true, false, true, false, "Clear(1,1,0,0.5,0.25,1,0)"},
        {Camera::kClearDepthOnly, false, false, false, false, "Clear(6,1,0,0.5,0.25,1,0)"},
        {Camera::kClearDepthOnly, false, false, true, false, nullptr},
        {Camera::kClearNothing, true, false, false, false, nullptr},
        {Camera::kClearSkybox, false, false, false, false, "Clear(7,1,0,0.5,0.25,1,0)"},
        {Camera::kClearSkybox, true, false, false, false, "Clear(6,0,0,0,0,1,0)"},
        {Camera::kClearSkybox, true, true, false, false, "Clear(7,0,0,0,0,1,0)"},
        {Camera::kClearSkybox, true, false, false, true, "Clear(6,0,0,0,0,1,0)"},
        {Camera::kClearSolidColor, false, false, false, true, "Clear(7,1,0,0.214041,0.25,1,0)"},
    };
    GameObject& holder = CreateGameObject("sky material", nullptr);
    m_Objects.push_back(&holder);
    Material* sky = ProduceForTests<Material>();
    for (const Case& c : cases)
    {
        // Both scopes end with the iteration, so no case sees the settings of the one before.
        TiledGPUScope tiled(c.tiledGPU);
        CameraColorSpaceScope colorSpace(c.linear);
        Camera& camera = MakeCamera();
        camera.SetNormalizedViewportRect(Rectf(0.5f, 0, 0.5f, 1));
        camera.SetClearFlags(c.clearFlags);
        camera.SetBackgroundColor(ColorRGBAf(1, 0, 0.5f, 0.25f));
        if (c.skyMaterial)
        {
            AddComponent(camera.GetGameObject(), "Skybox");
            camera.GetGameObject().QueryComponent<Skybox>()->SetMaterial(sky);
        }
        // Drops what the setup recorded, so that only ClearNoSkybox is compared.
        m_Device.ClearCalls();
        camera.ClearNoSkybox(c.colorOnly);
        // The right half of the 200 x 100 screen is (100, 0, 100, 100). When nothing is cleared,
        // the scissor is not touched either.
        const std::vector<std::string> expected =
            c.clear == nullptr ? std::vector<std::string>{}
                               : std::vector<std::string>{"SetScissorRect(100,0,100,100)", c.clear, "DisableScissor"};
        EXPECT_EQ(expected, ClearAndScissorCalls(m_Device)) << "flags " << c.clearFlags << " sky " << c.skyMaterial << " tiled "
                                                             << c.tiledGPU << " colour only " << c.colorOnly << " linear " << c.linear;
        // Destroyed per case, so cameras do not pile up and none with the sky material on it is
        // left when that is destroyed.
        Destroy(camera);
    }
    DestroySingleObject(sky);
}

TEST_F(CameraTest, AFrameClearsEachCameraOnceInsideItsPixelsThroughTheRenderLoop)
{
    Camera& left = MakeCamera("left");
    left.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    left.SetClearFlags(Camera::kClearSolidColor);
    left.SetBackgroundColor(ColorRGBAf(0.2f, 0.3f, 0.4f, 1));
    Camera& right = MakeCamera("right");
    right.SetNormalizedViewportRect(Rectf(0.5f, 0, 0.5f, 1));
    right.SetClearFlags(Camera::kClearDepthOnly);
    // Draws after the left camera, which fixes the order of the recorded calls.
    right.SetDepth(1.0f);
    m_Device.ClearCalls();
    EXPECT_EQ((std::vector<const Camera*>{&left, &right}), RenderFrame());
    // The depth-only clear still carries the default background, 49/255 = 0.192157 and so on, but
    // 6 leaves colour out, so it is not written.
    EXPECT_EQ((std::vector<std::string>{"SetScissorRect(0,0,100,100)", "Clear(7,0.2,0.3,0.4,1,1,0)", "DisableScissor",
                                        "SetScissorRect(100,0,100,100)", "Clear(6,0.192157,0.301961,0.47451,0,1,0)", "DisableScissor"}),
              ClearAndScissorCalls(m_Device));
    // The viewport left behind is that of the camera drawn last.
    EXPECT_EQ(RectInt(100, 0, 100, 100), m_Device.GetViewport());
}

TEST_F(CameraTest, TheSkyIsDrawnOnlyForSkyboxClearsWithASkyMaterialAndAnEnabledSkyboxComponentWins)
{
    Camera& camera = MakeCamera();
    EXPECT_EQ(nullptr, camera.GetSkyboxMaterial());
    Material* own = ProduceForTests<Material>();
    Material* scene = ProduceForTests<Material>();
    RenderSettings* settings = ProduceForTests<RenderSettings>();
    // Makes these settings the scene's for this test, which is where a camera without a skybox
    // material of its own looks.
    ManagerSlotScope slot(ManagerContext::kRenderSettings, settings);
    settings->SetSkyboxMaterial(PPtr<Material>(scene));
    EXPECT_EQ(scene, camera.GetSkyboxMaterial());
    AddComponent(camera.GetGameObject(), "Skybox");
    Skybox* skybox = camera.GetGameObject().QueryComponent<Skybox>();
    EXPECT_EQ(scene, camera.GetSkyboxMaterial()) << "a skybox without a material";
    skybox->SetMaterial(own);
    EXPECT_EQ(own, camera.GetSkyboxMaterial());
    skybox->SetEnabled(false);
    EXPECT_EQ(scene, camera.GetSkyboxMaterial()) << "a disabled skybox";

    // The sky's sun values show whether the sky was drawn.
    Vector4f& sunDirection = m_Device.GetBuiltinParamValues().vectors[GetBuiltinVectorIndex("_WorldSpaceLightPos0")];
    for (int flags : {Camera::kClearSolidColor, Camera::kClearDepthOnly, Camera::kClearNothing, Camera::kClearSkybox})
    {
        camera.SetClearFlags(flags);
        // A marker that drawing the sky replaces with (0, 0, -1, 0). It is written again before
        // each attempt, so an old result cannot pass for a new one.
        sunDirection = Vector4f(9, 9, 9, 9);
        camera.RenderSkybox();
        EXPECT_EQ(flags == Camera::kClearSkybox, sunDirection == Vector4f(0, 0, -1, 0)) << "flags " << flags;
    }
    // With the component disabled and the scene material gone, no sky material remains.
    settings->SetSkyboxMaterial(PPtr<Material>());
    sunDirection = Vector4f(9, 9, 9, 9);
    camera.RenderSkybox();
    EXPECT_EQ(Vector4f(9, 9, 9, 9), sunDirection) << "no sky material";

    // ClearWithSkybox draws whatever the clear flags: a depth clear only when asked.
    ClearWithSkybox(true, nullptr);
    EXPECT_EQ(Vector4f(9, 9, 9, 9), sunDirection) << "no camera";
    ClearWithSkybox(true, &camera);
    EXPECT_EQ(Vector4f(9, 9, 9, 9), sunDirection) << "no sky material";
    settings->SetSkyboxMaterial(PPtr<Material>(scene));
    // A clear mode for which RenderSkybox draws nothing, so a changed sun value shows that
    // ClearWithSkybox ignores the mode.
    camera.SetClearFlags(Camera::kClearSolidColor);
    for (bool clearDepth : {false, true})
    {
        m_Device.ClearCalls();
        ClearWithSkybox(clearDepth, &camera);
        EXPECT_EQ(Vector4f(0, 0, -1, 0), sunDirection);
        // The depth clear is not wrapped in a scissor, unlike the one ClearNoSkybox makes.
        EXPECT_EQ(clearDepth ? std::vector<std::string>{"Clear(6,0,0,0,0,1,0)"} : std::vector<std::string>{}, ClearAndScissorCalls(m_Device));
        sunDirection = Vector4f(9, 9, 9, 9);
    }
    DestroySingleObject(settings);
    DestroySingleObject(own);
    DestroySingleObject(scene);
}

TEST_F(CameraTest, CopyFromTakesTheStateAndTheTransformButStaysRegisteredAsItWas)
{
    Camera& source = MakeCamera("source");
    source.SetFov(33.0f);
    // Set on the source before the copy is made, so the source is registered at 7 and the copy at
    // the default of 0.
    source.SetDepth(7.0f);
    source.SetCullingMask(0x12);
    source.GetGameObject().GetComponentTransform().SetPosition(Vector3f(1, 2, 3));
    source.GetGameObject().SetLayer(4);
    Camera& copy = MakeCamera("copy");
    copy.CopyFrom(source);
    EXPECT_FLOAT_EQ(33.0f, copy.GetFov());
    EXPECT_EQ(0x12u, copy.GetCullingMask());
    EXPECT_EQ(Vector3f(1, 2, 3), copy.GetGameObject().GetComponentTransform().GetPosition());
    EXPECT_EQ(4u, copy.GetGameObject().GetLayer());
    // Registered at 0, the copy still draws before the source at 7. Had it been added again with
    // its new depth of 7, it would have gone behind its equal and drawn second.
    EXPECT_EQ((std::vector<const Camera*>{&copy, &source}), RenderFrame()) << "the copy was not re-sorted by its new depth";
}
