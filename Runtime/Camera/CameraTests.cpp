// Cameras on the recording null device: the projection follows the
// parameters until a matrix is set, the viewport is clipped to the screen,
// and the render manager draws its enabled cameras in order, skipping one
// that an earlier camera's drawing destroyed.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ScreenManager.h"

namespace
{
    class CameraTestScreen : public ScreenManager
    {
    public:
        CameraTestScreen() { ScreenManager::SetResolutionImmediate(200, 100, false, 0); }
    };

    std::vector<const Camera*> g_CameraTestRendered;
    std::unique_ptr<Camera> g_CameraTestVictim;
    void CameraTestRecordRender(const Camera& camera)
    {
        g_CameraTestRendered.push_back(&camera);
        // The first camera's drawing destroys the victim.
        if (g_CameraTestRendered.size() == 1)
            g_CameraTestVictim.reset();
    }

    class CameraTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            SetGfxDevice(&m_Device);
            SetScreenManagerCreator([]() -> ScreenManager* { return new CameraTestScreen(); });
            // A screen manager an earlier test's engine start-up left is not this test's screen.
            ReleaseScreenManager();
            InitScreenManager();
            InitializeRenderManager();
            g_CameraTestRendered.clear();
            GlobalCallbacks::Get().cameraRender.Register(&CameraTestRecordRender);
        }
        void TearDown() override
        {
            GlobalCallbacks::Get().cameraRender.Unregister(&CameraTestRecordRender);
            g_CameraTestVictim.reset();
            CleanupRenderManager();
            ReleaseScreenManager();
            SetScreenManagerCreator(nullptr);
            SetGfxDevice(nullptr);
        }
        GfxDeviceNull m_Device;
    };
}

TEST_F(CameraTest, ProjectionFollowsTheParametersUntilAMatrixIsSet)
{
    Camera camera;
    camera.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.5f, 1.0f));  // 100 x 100 pixels
    Matrix4x4f expected;
    expected.SetPerspective(60.0f, 1.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(CompareApproximately(expected, camera.GetProjectionMatrix()));
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(2.0f);
    expected.SetOrtho(-2.0f, 2.0f, -2.0f, 2.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(CompareApproximately(expected, camera.GetProjectionMatrix()));

    Matrix4x4f custom;
    custom.SetFrustum(-1.0f, 3.0f, -1.0f, 1.0f, 1.0f, 10.0f);
    camera.SetProjectionMatrix(custom);
    camera.SetOrthographicSize(7.0f);
    EXPECT_FALSE(camera.IsImplicitProjectionMatrix());
    EXPECT_TRUE(CompareApproximately(custom, camera.GetProjectionMatrix())) << "a set matrix ignores the parameters";
    camera.ResetProjectionMatrix();
    expected.SetOrtho(-7.0f, 7.0f, -7.0f, 7.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(CompareApproximately(expected, camera.GetProjectionMatrix()));
}

TEST_F(CameraTest, TheViewportIsClippedToTheScreen)
{
    struct Case { Rectf normalized; Rectf pixels; float aspect; };
    const Case cases[] = {
        {Rectf(0.0f, 0.0f, 1.0f, 1.0f), Rectf(0.0f, 0.0f, 200.0f, 100.0f), 2.0f},
        {Rectf(0.5f, 0.5f, 1.0f, 1.0f), Rectf(100.0f, 50.0f, 100.0f, 50.0f), 2.0f},
        {Rectf(-0.5f, 0.0f, 1.0f, 0.5f), Rectf(0.0f, 0.0f, 100.0f, 50.0f), 2.0f},
        {Rectf(0.25f, 0.0f, 0.25f, 1.0f), Rectf(50.0f, 0.0f, 50.0f, 100.0f), 0.5f},
        {Rectf(1.5f, 0.0f, 1.0f, 1.0f), Rectf(200.0f, 0.0f, 0.0f, 100.0f), 0.0f},
        {Rectf(0.0f, 2.0f, 1.0f, 1.0f), Rectf(0.0f, 100.0f, 200.0f, 0.0f), 1.0f},
    };
    Camera camera;
    for (const Case& c : cases)
    {
        camera.SetNormalizedViewportRect(c.normalized);
        EXPECT_EQ(c.pixels, camera.GetCameraRect(true)) << c.normalized.x << "," << c.normalized.y;
        EXPECT_FLOAT_EQ(c.aspect, camera.GetAspect()) << c.normalized.x << "," << c.normalized.y;
    }
}

TEST_F(CameraTest, RenderingSetsTheDeviceFromTheCamera)
{
    Camera camera;
    camera.SetNormalizedViewportRect(Rectf(0.25f, 0.5f, 0.5f, 0.5f));
    camera.SetOrthographic(true);
    GetRenderManager().AddCamera(camera);
    GetRenderManager().RenderCameras();
    ASSERT_EQ(1u, g_CameraTestRendered.size());
    EXPECT_EQ(RectInt(50, 50, 100, 50), m_Device.GetViewport());
    EXPECT_TRUE(CompareApproximately(camera.GetProjectionMatrix(), m_Device.GetProjectionMatrix()));
}

TEST_F(CameraTest, CamerasDrawInListOrderAndOneDestroyedMeanwhileIsSkipped)
{
    Camera first, disabled, last;
    g_CameraTestVictim.reset(new Camera());
    disabled.SetEnabled(false);
    RenderManager& manager = GetRenderManager();
    manager.AddCamera(last);
    manager.AddCamera(first);
    manager.AddCamera(*g_CameraTestVictim);
    manager.AddCamera(disabled);
    manager.AddCamera(last);  // moves to the end
    ASSERT_EQ(4u, manager.GetOnscreenCameras().size());
    manager.RenderCameras();
    const std::vector<const Camera*> expected = {&first, &last};
    EXPECT_EQ(expected, g_CameraTestRendered);
    EXPECT_EQ(3u, manager.GetOnscreenCameras().size()) << "a destroyed camera leaves the list";
    manager.RemoveCamera(first);
    EXPECT_FALSE(manager.HasCamera(&first));
    EXPECT_TRUE(manager.HasCamera(&last));
}

TEST_F(CameraTest, ACameraOnPartOfTheScreenClearsOnlyItsPart)
{
    struct Case
    {
        Rectf normalized;
        int clearFlags;
        bool scissorBefore;
        std::vector<std::string> calls;
        bool scissorAfter;
    };
    const Case cases[] = {
        {Rectf(0, 0, 1, 1), Camera::kClearSolidColor, false, {"Clear(3,0,0,0,0,1,0)"}, false},
        {Rectf(0, 0, 0.5f, 1), Camera::kClearSolidColor, false,
         {"SetScissorRect(0,0,100,100)", "Clear(3,0,0,0,0,1,0)", "DisableScissor"}, false},
        {Rectf(0.5f, 0.5f, 0.5f, 0.5f), Camera::kClearDepthOnly, true,
         {"SetScissorRect(100,50,100,50)", "Clear(2,0,0,0,0,1,0)", "SetScissorRect(1,2,3,4)"}, true},
        {Rectf(0, 0, 0.5f, 1), Camera::kClearNothing, false, {}, false},
    };
    for (const Case& c : cases)
    {
        Camera camera;
        camera.SetNormalizedViewportRect(c.normalized);
        camera.SetClearFlags(c.clearFlags);
        m_Device.DisableScissor();
        if (c.scissorBefore)
            m_Device.SetScissorRect(RectInt(1, 2, 3, 4));
        m_Device.ClearCalls();
        camera.Render();
        std::vector<std::string> calls;
        for (const std::string& call : m_Device.GetCalls())
            if (call.rfind("Clear", 0) == 0 || call.find("Scissor") != std::string::npos)
                calls.push_back(call);
        EXPECT_EQ(c.calls, calls) << c.normalized.x << "," << c.normalized.width;
        EXPECT_EQ(c.scissorAfter, m_Device.IsScissorEnabled());
    }
}
