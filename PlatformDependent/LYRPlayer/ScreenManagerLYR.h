#pragma once
// The TV's screen manager: the screen is always full screen, landscape left,
// at 60 Hz; a size change is stored in the preferences so the next start
// opens at it. Main thread.
#include "Runtime/Graphics/ScreenManager.h"

class ScreenManagerLYR : public ScreenManager
{
public:
    ScreenManagerLYR();
    ~ScreenManagerLYR() override {}

    // Stores the size, tells the cameras, and writes "Screenmanager
    // Resolution Width/Height" and "Screenmanager Is Fullscreen mode" only
    // when the size changes; full-screen and refresh-rate requests are not
    // used.
    bool SetResolutionImmediate(int width, int height, bool fullScreen, int preferredRefreshRate) override;
    Resolution GetCurrentResolution() override;
    bool GetShowCursor() const override { return m_ShowCursor; }
    void SetShowCursor(bool show) override { m_ShowCursor = show; }
    int GetLockCursor() const override { return m_LockCursor; }
    // Locked: SDL drops pointer motion and the pointer is re-centred once
    // (a user event the input layer handles). Any other mode lets motion in.
    void SetLockCursor(int mode) override;
    // The TV's panel never dims for the player, and it does not rotate.
    int GetScreenTimeout() const override { return 0; }
    void SetScreenTimeout(int) override {}
    int GetWidth() const override { return m_Width; }
    int GetHeight() const override { return m_Height; }
    void RequestOrientation(int) override {}
    void SetScreenOrientation(int) override {}

private:
    int m_Width = 0;
    int m_Height = 0;
    int m_LockCursor = kCursorLockNone;
};

// Registers ScreenManagerLYR as the screen manager InitScreenManager makes.
void RegisterScreenManagerLYR();
