// The lazy EGL context and window surface on a scripted EGL: what a setter
// invalidates, how failed swaps mark the surface or the context stale, and
// what HandleInvalidState makes again.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/egl/FakeEGLForTests.h"
#include "Runtime/GfxDevice/egl/WindowContextEGL.h"
#include "Testing/LogCapture.h"

namespace
{
    // Each test starts with a valid, current context on the fake EGL, so the counters already
    // stand at one surface and one context.
    struct WindowContextTest : public ::testing::Test
    {
        void SetUp() override
        {
            egl.AddConfig(8, 8, 8, 8, 24, 8);
            context.Initialize(egl.Display(), 2, egl.ConfigAt(0), &window);
            // Must precede Acquire, which fails until both the context and the surface exist.
            ASSERT_TRUE(context.HandleInvalidState(nullptr));
            ASSERT_TRUE(context.Acquire());
        }
        // WindowContextEGL has no destructor that frees its EGL objects, so they are destroyed
        // here while the fake is still alive.
        void TearDown() override { context.Destroy(); }
        FakeEGL egl;
        bitblt_window window = 42;
        WindowContextEGL context;
    };
}

TEST_F(WindowContextTest, MakesContextAndSurfaceWithTheConfigsSwapRange)
{
    EXPECT_TRUE(context.IsValid());
    EXPECT_TRUE(context.IsCurrent());
    int width = 0, height = 0, low = 0, high = 0;
    context.GetResolution(&width, &height);
    context.GetVSyncIntervalRange(&low, &high);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 4);
    // The range is 1 to 4, so 0 is raised to 1 and, below, 9 is lowered to 4.
    EXPECT_EQ(context.SetVSyncInterval(0), 1);
    EXPECT_EQ(egl.swapInterval, 1);
    EXPECT_EQ(context.SetVSyncInterval(9), 4);
    // Without protected graphics memory the surface gets the plain attributes.
    ASSERT_EQ(egl.surfaceAttributes.size(), 1u);
    EXPECT_EQ(egl.surfaceAttributes[0], (std::vector<EGLint>{ EGL_RENDER_BUFFER, EGL_BACK_BUFFER }));
}

TEST_F(WindowContextTest, TheSameWindowDoesNotInvalidate)
{
    // The fixture passed this same address to Initialize, so nothing changes.
    EXPECT_FALSE(context.SetTargetWindow(&window));
    EXPECT_TRUE(context.IsValid());
    bitblt_window other = 43;
    EXPECT_TRUE(context.SetTargetWindow(&other));
    EXPECT_FALSE(context.IsValid());
    EXPECT_TRUE(context.HandleInvalidState(nullptr));
    // One surface from SetUp and one for the new window; the context count stays at one because a
    // window change leaves the context alone.
    EXPECT_EQ(egl.surfacesCreated, 2);
    EXPECT_EQ(egl.contextsCreated, 1);
}

TEST_F(WindowContextTest, ABadSurfaceSwapIsReportedOnceAndRecovered)
{
    egl.swapError = EGL_BAD_SURFACE;
    LogCapture log;
    EXPECT_FALSE(context.Present());
    // The surface is flagged but still current, so this call reaches the swap again and fails
    // again, without a second log line.
    EXPECT_FALSE(context.Present());
    const std::string& text = log.Text();
    EXPECT_NE(text.find("[EGL] SwapBuffers: Surface invalid"), std::string::npos);
    // The first and last match are at the same position, so the message occurs exactly once.
    EXPECT_EQ(text.find("[EGL] SwapBuffers: Surface invalid"), text.rfind("[EGL] SwapBuffers: Surface invalid")) << text;
    egl.swapError = EGL_SUCCESS;
    EXPECT_TRUE(context.HandleInvalidState(nullptr));
    EXPECT_EQ(egl.surfacesCreated, 2);
}

TEST_F(WindowContextTest, ALostContextIsMadeAgainWithoutTheSurface)
{
    egl.swapError = EGL_CONTEXT_LOST;
    LogCapture log;
    EXPECT_FALSE(context.Present());
    EXPECT_NE(log.Text().find("[EGL] SwapBuffers: Context lost"), std::string::npos);
    EXPECT_FALSE(context.IsValid());
    EGLContext made = EGL_NO_CONTEXT;
    EXPECT_TRUE(context.HandleInvalidState(&made));
    // The out value is set only because the context was recreated; it would stay null if the
    // surface alone had been stale.
    EXPECT_NE(made, EGL_NO_CONTEXT);
    EXPECT_EQ(egl.contextsCreated, 2);
    // Still the surface from SetUp: a lost context does not raise the surface flag.
    EXPECT_EQ(egl.surfacesCreated, 1);
}

TEST_F(WindowContextTest, OtherSwapErrorsNameTheError)
{
    // Neither a surface error nor a lost context, so Present takes its last branch, which puts the
    // error's name in the log.
    egl.swapError = EGL_BAD_ALLOC;
    LogCapture log;
    EXPECT_FALSE(context.Present());
    EXPECT_NE(log.Text().find("[EGL] SwapBuffer: EGL_BAD_ALLOC"), std::string::npos) << log.Text();
}

TEST_F(WindowContextTest, ReleaseOnlyWhenCurrentAndDestroyResets)
{
    EXPECT_TRUE(context.Release());
    // The first call left nothing current, so there is nothing to release.
    EXPECT_FALSE(context.Release());
    context.Destroy();
    EXPECT_FALSE(context.IsInitialized());
    // Destroy cleared the display, so this returns before trying to create anything. TearDown's
    // second Destroy likewise finds no handles.
    EXPECT_FALSE(context.HandleInvalidState(nullptr));
    EXPECT_EQ(context.SetVSyncInterval(1), -1);
}
