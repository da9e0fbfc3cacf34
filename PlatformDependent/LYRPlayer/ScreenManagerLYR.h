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

    // Stores the size and writes "Screenmanager Resolution Width/Height" and
    // "Screenmanager Is Fullscreen mode" only when the size changes;
    // full-screen and refresh-rate requests are not used.
    bool SetResolutionImmediate(int width, int height, bool fullScreen, int preferredRefreshRate) override;
    Resolution GetCurrentResolution() override;
    bool GetShowCursor() const override { return m_ShowCursor; }
    void SetShowCursor(bool show) override { m_ShowCursor = show; }
    int GetLockCursor() const override { return m_LockCursor; }
    void SetLockCursor(int mode) override { m_LockCursor = mode; }
    int GetScreenTimeout() const override { return m_ScreenTimeout; }
    void SetScreenTimeout(int timeout) override { m_ScreenTimeout = timeout; }
    int GetWidth() const override { return m_Width; }
    int GetHeight() const override { return m_Height; }
    // The TV's panel does not rotate: requests are kept for those who read them back.
    void RequestOrientation(int orientation) override { m_RequestedOrientation = orientation; }
    void SetScreenOrientation(int) override {}

private:
    int m_Width = 0;
    int m_Height = 0;
    int m_LockCursor = kCursorLockNone;
    int m_ScreenTimeout = -1;
};

// Registers ScreenManagerLYR as the screen manager InitScreenManager makes.
void RegisterScreenManagerLYR();
