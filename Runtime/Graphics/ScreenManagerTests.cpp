// The screen manager base through a subclass that records what the base
// asks of the platform: resolution requests and their completion from the
// current state, nearest resolutions, cursor visibility against the lock,
// and the player settings' orientation indices.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Graphics/ScreenManager.h"

namespace
{
    // Stands for a platform that never changes: setters write their call as text into calls, while
    // size, refresh rate, showCursor and lock answer what the test fixed. An expected value can
    // thus be traced either to the request or to this state.
    class RecordingScreen : public ScreenManager
    {
    public:
        // Records without storing the size, so the screen stays 640 x 480 even after a request for
        // 800 x 600.
        bool SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate) override
        {
            calls.push_back("SetResolutionImmediate(" + std::to_string(width) + "," + std::to_string(height) + "," +
                            (fullscreen ? "1" : "0") + "," + std::to_string(refreshRate) + ")");
            return true;
        }
        Resolution GetCurrentResolution() override
        {
            Resolution r;
            r.width = GetWidth();
            r.height = GetHeight();
            // Unlike the 30 requested in the test, so a 50 in a recorded call must have come from
            // the current state.
            r.refreshRate = 50;
            return r;
        }
        bool GetShowCursor() const override { return showCursor; }
        void SetShowCursor(bool show) override
        {
            calls.push_back(std::string("SetShowCursor(") + (show ? "1" : "0") + ")");
            // Overwrites the user's setting as a platform would. The base therefore has to put the
            // old value back after hiding a locked cursor.
            m_ShowCursor = show;
        }
        int GetLockCursor() const override { return lock; }
        void SetLockCursor(int mode) override { calls.push_back("SetLockCursor(" + std::to_string(mode) + ")"); }
        int GetWidth() const override { return 640; }
        int GetHeight() const override { return 480; }
        // Reads the protected field itself, since GetShowCursor answers with the test's showCursor
        // instead.
        bool GetUserShowCursor() const { return m_ShowCursor; }

        std::vector<std::string> calls;
        bool showCursor = true;
        int lock = kCursorLockNone;
    };
}

TEST(ScreenManager, RequestsApplyOnceAndFillMissingValuesFromTheCurrentState)
{
    RecordingScreen screen;
    EXPECT_FALSE(screen.SetRequestedResolution()) << "nothing pending";
    EXPECT_TRUE(screen.calls.empty());

    // Only full screen is requested; 640, 480 and 50 are filled in from the current state, giving
    // (640,480,1,50).
    screen.RequestSetFullscreen(true);
    EXPECT_TRUE(screen.HasFullscreenRequested());
    EXPECT_TRUE(screen.SetRequestedResolution());
    EXPECT_FALSE(screen.SetRequestedResolution()) << "a request applies once";

    screen.RequestResolution(800, 600, false, 30);
    EXPECT_TRUE(screen.SetRequestedResolution());

    screen.ReapplyRequestedResolution();
    EXPECT_EQ(2u, screen.calls.size()) << "re-applying only requests";
    EXPECT_TRUE(screen.SetRequestedResolution());
    // The third entry is the re-applied state: 640 x 480 at 50, not the 800 x 600 at 30 requested
    // before it, because the recorder kept its own size.
    const std::vector<std::string> expected = {"SetResolutionImmediate(640,480,1,50)", "SetResolutionImmediate(800,600,0,30)",
                                               "SetResolutionImmediate(640,480,0,50)"};
    EXPECT_EQ(expected, screen.calls);
    EXPECT_EQ(Rectf(0, 0, 640, 480), screen.GetRect());
}

TEST(ScreenManager, TheClosestResolutionIsTheFirstOfTheSmallestDistance)
{
    std::vector<ScreenManager::Resolution> list(3);
    list[0].width = 640, list[0].height = 480;
    list[1].width = 800, list[1].height = 600;
    list[2].width = 1024, list[2].height = 768;
    struct Case { int width, height, index, outWidth, outHeight; };
    // 720 x 540 is 80 + 60 = 140 away from both of the first two entries, so the first wins. 1000
    // x 700 is 24 + 68 = 92 from the last. In the extreme case one difference alone, 2147483647 +
    // 640, exceeds 32 bits, so the sums need a wider type; the totals are then 4294967294 plus
    // 160, 200 and 256, and index 0 stays nearest.
    const Case cases[] = {{720, 540, 0, 640, 480}, {1000, 700, 2, 1024, 768}, {801, 599, 1, 800, 600},
                          {-2147483647, 2147483647, 0, 640, 480}};
    for (const Case& c : cases)
    {
        // Started at -1 so that an output left unwritten would be noticed.
        int w = -1, h = -1;
        EXPECT_EQ(c.index, ScreenManager::FindClosestResolution(list, c.width, c.height, &w, &h)) << c.width << "x" << c.height;
        EXPECT_EQ(c.outWidth, w);
        EXPECT_EQ(c.outHeight, h);
    }
    int w = -1, h = -1;
    EXPECT_EQ(-1, ScreenManager::FindClosestResolution(std::vector<ScreenManager::Resolution>(), 720, 540, &w, &h));
    // An empty list still writes both outputs, as 0.
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);
}

TEST(ScreenManager, ALockedCursorIsHiddenFromThePlatformButTheUserSettingStays)
{
    struct Case { bool show; int lock; const char* passed; };
    const Case cases[] = {{true, kCursorLocked, "SetShowCursor(0)"}, {true, kCursorLockNone, "SetShowCursor(1)"},
                          {false, kCursorLockNone, "SetShowCursor(0)"}};
    for (const Case& c : cases)
    {
        // A fresh recorder for each case, so calls holds just what this SetCursorInsideWindow
        // passed on.
        RecordingScreen screen;
        screen.showCursor = c.show;
        screen.lock = c.lock;
        screen.SetCursorInsideWindow(true);
        EXPECT_TRUE(screen.GetCursorInsideWindow());
        EXPECT_EQ(std::vector<std::string>{c.passed}, screen.calls);
        EXPECT_TRUE(screen.GetUserShowCursor()) << "m_ShowCursor keeps its value";
    }
    RecordingScreen screen;
    screen.SetAllowCursorLock(false);
    screen.SetAllowCursorHide(false);
    // Forbidding the lock releases it at once and forbidding hiding shows the cursor at once,
    // without waiting for another call.
    EXPECT_EQ((std::vector<std::string>{"SetLockCursor(0)", "SetShowCursor(1)"}), screen.calls);
}

TEST(ScreenManager, PlayerSettingsOrientationIndicesMapToOrientationsAndBits)
{
    struct Case { int index, orientation, bit; };
    // The last two indices are crossed: 2 is landscape right (value 4, bit 8) and 3 is landscape
    // left (value 3, bit 4), so neither result can be computed by adding one or shifting by the
    // index.
    const Case cases[] = {{0, kPortrait, 1}, {1, kPortraitUpsideDown, 2}, {2, kLandscapeRight, 8}, {3, kLandscapeLeft, 4},
                          {7, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.orientation, PlayerSettingsOrientationToScreenOrientation(c.index)) << c.index;
        EXPECT_EQ(c.bit, PlayerSettingsOrientationToEnabledBit(c.index)) << c.index;
    }
    RecordingScreen screen;
    EXPECT_EQ(kPortrait, screen.GetScreenOrientation());
    screen.SetConcreteOrientationFromPlayerSettings(2);
    EXPECT_EQ(kLandscapeRight, screen.GetScreenOrientation());
    screen.SetConcreteOrientationFromPlayerSettings(7);
    EXPECT_EQ(kLandscapeRight, screen.GetScreenOrientation()) << "index 7 does nothing";
    screen.RequestConcreteOrientationFromPlayerSettings(3);
    EXPECT_EQ(kLandscapeLeft, screen.GetRequestedOrientation());

    // The first argument is a mask and may carry several bits: 1 + 4 + 8 = 13 are set, then
    // clearing 4 leaves 9, the other bits untouched.
    screen.SetIsOrientationEnabled(kAutorotateToPortrait | kAutorotateToLandscapeLeft | kAutorotateToLandscapeRight, true);
    screen.SetIsOrientationEnabled(kAutorotateToLandscapeLeft, false);
    EXPECT_EQ(kAutorotateToPortrait | kAutorotateToLandscapeRight, screen.GetEnabledOrientations());
}
