// The TV display context on Mesa: the GLES attribute table the player
// settings give, checked against the EGL configuration the context really
// got (sizes read back from EGL and GL); the video-mode size and the size
// preferences; the alpha clear before the swap and the setting that skips
// it; and the screen manager writing its preferences only on a size change.
#include <gtest/gtest.h>
#include "Testing/EngineTestSupport.h"
#include <SDL/SDL.h>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "PlatformDependent/LYRPlayer/LYREvents.h"
#include "PlatformDependent/LYRPlayer/SDLGLES.h"
#include "PlatformDependent/LYRPlayer/ScreenManagerLYR.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // Under SDL's X11 driver the context is made on SDL's window.
    bool OnX11Window()
    {
        // SDL gives null here until its video subsystem is initialised, so the answer counts only
        // after SDL_Init.
        char driver[16] = {};
        return SDL_VideoDriverName(driver, sizeof(driver)) != nullptr && std::string(driver) == "x11";
    }

    // Reads one attribute of the configuration the current ContextGLES context was made with: the
    // context gives its configuration's id, the id is turned back into an EGLConfig, and that is
    // queried. The value stays -1 if the query fails, which matches none of the expected sizes.
    int ConfigAttribute(EGLint attribute)
    {
        EGLint id = 0, value = -1, count = 0;
        eglQueryContext(ContextGLES::GetDisplay(), ContextGLES::GetContext(), EGL_CONFIG_ID, &id);
        // EGL ignores other attributes once EGL_CONFIG_ID is given, so this list can match just
        // the one configuration.
        const EGLint wanted[] = { EGL_CONFIG_ID, id, EGL_NONE };
        EGLConfig config = nullptr;
        eglChooseConfig(ContextGLES::GetDisplay(), wanted, &config, 1, &count);
        eglGetConfigAttrib(ContextGLES::GetDisplay(), config, attribute, &value);
        return value;
    }

    // Gives each test its own PlayerSettings to fill in before it calls Create. SDL's video stays
    // initialised after the test.
    class ContextGLESTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
            settings = InstallManager<PlayerSettings>(ManagerContext::kPlayerSettings);
        }
        void TearDown() override
        {
            // Covers a test that stopped at a failed ASSERT with its context still alive; after a
            // normal end the surface is already null and this does nothing.
            ContextGLES::Destroy();
            RemoveManager(ManagerContext::kPlayerSettings);
        }
        PlayerSettings* settings = nullptr;
    };
}

TEST_F(ContextGLESTest, AttributesFromTheSettingsPickTheMatchingMesaConfig)
{
    struct Case { bool use32; bool disableDepth; int red, green, blue, alpha, depth, stencil; const char* printed; };
    // Disabling depth removes the stencil as well, so the second row expects 0 for both while its
    // colour sizes stay at 8.
    const Case cases[] =
    {
        { true, false, 8, 8, 8, 8, 24, 8, "using 32 bit\nusing 24 bit depth\n" },
        { true, true, 8, 8, 8, 8, 0, 0, "using 32 bit\n" },
        { false, true, 5, 6, 5, 0, 0, 0, "" },
    };
    for (const Case& c : cases)
    {
        settings->use32BitDisplayBuffer = c.use32;
        settings->disableDepthAndStencilBuffers = c.disableDepth;
        LogCapture log;
        ASSERT_TRUE(ContextGLES::Create()) << log.Text();
        // Position 0 means the expected lines must open the log, ahead of anything else Create
        // prints.
        EXPECT_EQ(log.Text().find(c.printed), 0u) << log.Text();
        int value = -1;
        // This gives back the requested value, not the size obtained: 16 is expected even on X11,
        // where the configuration may be deeper. The checks through ConfigAttribute cover what EGL
        // really chose.
        SDL_GLES_GetAttribute(SDL_GLES_BUFFER_SIZE, &value);
        EXPECT_EQ(value, c.use32 ? 32 : 16);
        SDL_GLES_GetAttribute(SDL_GLES_CONTEXT_CLIENT_VERSION, &value);
        EXPECT_EQ(value, 2);
        if (OnX11Window())
        {
            // A window takes the screen's visuals: a 16-bit request on a
            // 24-bit screen relaxes to the 24 or 32-bit configurations.
            EXPECT_NE(ConfigAttribute(EGL_SURFACE_TYPE) & EGL_WINDOW_BIT, 0);
            EXPECT_GE(ConfigAttribute(EGL_RED_SIZE), c.red);
        }
        else
        {
            EXPECT_EQ(ConfigAttribute(EGL_RED_SIZE), c.red);
            EXPECT_EQ(ConfigAttribute(EGL_GREEN_SIZE), c.green);
            EXPECT_EQ(ConfigAttribute(EGL_BLUE_SIZE), c.blue);
            EXPECT_EQ(ConfigAttribute(EGL_ALPHA_SIZE), c.alpha);
        }
        // Depth and stencil must match exactly under either driver, as the screen's visual relaxes
        // just the colour sizes.
        EXPECT_EQ(ConfigAttribute(EGL_DEPTH_SIZE), c.depth);
        EXPECT_EQ(ConfigAttribute(EGL_STENCIL_SIZE), c.stencil);
        EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
        EXPECT_TRUE(ContextGLES::IsValid());
        // ContextGLES holds one surface at a time, so each case has to end its context before the
        // next Create overwrites the handles.
        ContextGLES::Destroy();
        EXPECT_FALSE(ContextGLES::IsValid());
    }
}

TEST_F(ContextGLESTest, TheVideoModeSizeIsStoredInThePreferences)
{
    struct Case { int width, height; bool native; int expectedWidth, expectedHeight; };
    // The second case shows the native flag overriding a usable size. The third shows a width of 0
    // replaced by 1280 while the height of 480 is kept.
    const Case cases[] = { { 640, 360, false, 640, 360 }, { 640, 360, true, 1280, 720 }, { 0, 480, false, 1280, 480 } };
    for (const Case& c : cases)
    {
        settings->defaultScreenWidth = c.width;
        settings->defaultScreenHeight = c.height;
        settings->defaultIsNativeResolution = c.native;
        LogCapture quiet;
        ASSERT_TRUE(ContextGLES::Create());
        EXPECT_EQ(PlayerPrefs::GetInt("Screenmanager Resolution Width"), c.expectedWidth);
        EXPECT_EQ(PlayerPrefs::GetInt("Screenmanager Resolution Height"), c.expectedHeight);
        EGLint width = 0;
        // Checks that the EGL surface itself has the stored width, not just that the preference
        // was written.
        eglQuerySurface(ContextGLES::GetDisplay(), ContextGLES::GetSurface(), EGL_WIDTH, &width);
        EXPECT_EQ(width, c.expectedWidth);
        ContextGLES::Destroy();
    }
}

TEST_F(ContextGLESTest, AnImpossibleVideoModeFailsTheCreation)
{
    // 100000 is above kMaxDimension (16384), so Create returns before it asks SDL for a mode. The
    // height of 100 is acceptable, which shows that one bad dimension is enough.
    settings->defaultScreenWidth = 100000;
    settings->defaultScreenHeight = 100;
    settings->defaultIsNativeResolution = false;
    LogCapture log;
    EXPECT_FALSE(ContextGLES::Create());
    EXPECT_NE(log.Text().find("SetVideoMode failed\n"), std::string::npos);
    EXPECT_FALSE(ContextGLES::IsValid());
    bool recreated = false;
    EXPECT_FALSE(ContextGLES::HandleInvalidState(&recreated));
}

TEST_F(ContextGLESTest, PresentClearsAlphaUnlessTheSettingSkipsIt)
{
    for (bool ignore : { false, true })
    {
        // Must be set before Create, which copies it; Present doesn't look at the settings.
        settings->ignoreAlphaClear = ignore;
        LogCapture quiet;
        ASSERT_TRUE(ContextGLES::Create());
        // Registered before the device is made, so that PresentFrame ends in ContextGLES::Present.
        ContextGLES::RegisterDisplayContext();
        GfxDevice* device = CreateGLESGfxDevice(kGfxRendererOpenGLES20);
        ASSERT_NE(device, nullptr);
        SetGfxDevice(device);
        device->BeginFrame();
        // Blue with alpha 0 tells the two outcomes apart: alpha reads 255 if Present rewrote it
        // and 0 if it didn't, while blue must stay 255 in both, showing that the clear leaves
        // colour alone.
        device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 0.0f, 1.0f, 0.0f), 1.0f, 0);
        device->EndFrame();
        device->PresentFrame();
        // Starts at 1, which is neither 0 nor 255, so a read that writes nothing fails the checks.
        uint8_t pixel[4] = { 1, 1, 1, 1 };
        gGL->glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        EXPECT_EQ(pixel[2], 255);
        EXPECT_EQ(pixel[3], ignore ? 0 : 255) << ignore;
        // The device goes before the context, since releasing GL objects needs a current context.
        SetGfxDevice(nullptr);
        delete_internal(device, kMemGfxDevice);
        ContextGLES::Destroy();
    }
    // The display context is global: emptying it keeps later tests from calling into ContextGLES.
    SetGfxDisplayContext(GfxDisplayContext());
}

TEST(ScreenManagerLYR, SizePreferencesAreWrittenOnlyWhenTheSizeChanges)
{
    ScreenManagerLYR screen;
    screen.SetResolutionImmediate(1280, 720, true, 0);
    EXPECT_EQ(PlayerPrefs::GetInt("Screenmanager Resolution Width"), 1280);
    EXPECT_EQ(PlayerPrefs::GetInt("Screenmanager Is Fullscreen mode"), 1);
    // 7 is a marker. The next call repeats 1280 x 720, so the marker survives unless the
    // preference is written again.
    PlayerPrefs::SetInt("Screenmanager Resolution Width", 7);
    // Asks for windowed mode at 30 Hz, yet the screen still reports full screen here and 60 Hz at
    // the end.
    screen.SetResolutionImmediate(1280, 720, false, 30);
    EXPECT_EQ(PlayerPrefs::GetInt("Screenmanager Resolution Width"), 7);
    EXPECT_TRUE(screen.IsFullScreen());
    // A change of width alone is enough to bring the preferences up to date.
    screen.SetResolutionImmediate(1920, 720, false, 0);
    EXPECT_EQ(PlayerPrefs::GetInt("Screenmanager Resolution Width"), 1920);
    EXPECT_EQ(PlayerPrefs::GetInt("Screenmanager Resolution Height"), 720);
    EXPECT_EQ(screen.GetRefreshRate(), 60);
}

TEST(ScreenManagerLYR, LockingTheCursorDropsMotionAndRecentresOnce)
{
    // True when no earlier test left SDL's video running; SDL is shut down at the end just in that
    // case.
    const bool started = SDL_WasInit(SDL_INIT_VIDEO) == 0;
    if (started)
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    SDL_Event drained;
    // Empties the queue so that events left by earlier tests can't be counted as recentre
    // requests.
    while (SDL_PeepEvents(&drained, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0)
    {
    }
    // Removes the queued user events and counts those that ask for a recentre, so each call
    // reports what was posted since the one before.
    auto takeRecentres = []() {
        int count = 0;
        SDL_Event event;
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(SDL_USEREVENT)) > 0)
            count += event.user.code == kLYRUserCodeCentrePointer ? 1 : 0;
        return count;
    };
    {
        ScreenManagerLYR screen;
        screen.SetLockCursor(kCursorLocked);
        // The repeated lock must post nothing, which is why one recentre is expected below and not
        // two.
        screen.SetLockCursor(kCursorLocked);
        EXPECT_EQ(screen.GetLockCursor(), kCursorLocked);
        EXPECT_EQ(takeRecentres(), 1);
        EXPECT_EQ(SDL_EventState(SDL_MOUSEMOTION, SDL_QUERY), SDL_IGNORE);
        // Leaving the locked state turns motion events back on and posts no recentre.
        screen.SetLockCursor(kCursorConfined);
        EXPECT_EQ(SDL_EventState(SDL_MOUSEMOTION, SDL_QUERY), SDL_ENABLE);
        EXPECT_EQ(takeRecentres(), 0);
        // The TV keeps its own screen timeout and orientation.
        screen.SetScreenTimeout(30);
        EXPECT_EQ(screen.GetScreenTimeout(), 0);
        screen.RequestOrientation(kPortrait);
        EXPECT_EQ(screen.GetScreenOrientation(), kLandscapeLeft);
    }
    // SDL's event state is shared by the whole process, so motion is enabled again for later
    // tests.
    SDL_EventState(SDL_MOUSEMOTION, SDL_ENABLE);
    if (started)
        SDL_Quit();
}
