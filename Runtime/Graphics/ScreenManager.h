#pragma once
// The screen as the player host sees it: the current size and refresh rate,
// focus, full screen, stereo, the cursor flags and resolution requests. The
// platform's screen manager derives from this one; main thread only.
class ScreenManager
{
public:
    virtual ~ScreenManager() {}

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    // Refresh rate of the current resolution in Hz; 0 when unknown.
    int GetRefreshRate() const { return m_RefreshRate; }
    bool GetIsFocused() const { return m_IsFocused; }
    bool IsFullScreen() const { return m_FullScreen; }
    bool IsStereoscopic() const { return false; }

    virtual void SetResolutionImmediate(int width, int height, bool fullScreen, int preferredRefreshRate);
    // Applies a resolution requested since the last frame; true when one was applied.
    bool SetRequestedResolution();
    void RequestResolution(int width, int height, bool fullScreen, int refreshRate);

    void SetCursorInsideWindow(bool inside) { m_CursorInside = inside; }
    bool GetCursorInsideWindow() const { return m_CursorInside; }
    void SetAllowCursorLock(bool allow) { m_AllowCursorLock = allow; }
    void SetShowCursor(bool show) { m_ShowCursor = show; }
    bool GetShowCursor() const { return m_ShowCursor; }
    void SetLockCursor(bool lock) { m_LockCursor = lock; }
    void SetIsFocused(bool focused) { m_IsFocused = focused; }

    // Orientations: 0 none requested, 1 portrait, 2 portrait upside down,
    // 3 landscape left, 4 landscape right. The TV's screen stays landscape
    // left; a request is kept for those who read it back.
    int GetRequestedOrientation() const { return m_RequestedOrientation; }
    int GetScreenOrientation() const { return m_ScreenOrientation; }
    void RequestOrientation(int orientation) { m_RequestedOrientation = orientation; }

private:
    int m_Width = 0;
    int m_Height = 0;
    int m_RefreshRate = 0;
    bool m_FullScreen = true;
    bool m_IsFocused = true;
    bool m_CursorInside = false;
    bool m_AllowCursorLock = true;
    bool m_ShowCursor = true;
    bool m_LockCursor = false;
    bool m_HasRequest = false;
    int m_RequestedWidth = 0;
    int m_RequestedHeight = 0;
    int m_RequestedRefreshRate = 0;
    bool m_RequestedFullScreen = true;
    int m_RequestedOrientation = 0;
    int m_ScreenOrientation = 3;
};

// The platform's screen manager: InitScreenManager makes it through the
// registered creator, else the plain ScreenManager.
typedef ScreenManager* (*ScreenManagerCreator)();
void SetScreenManagerCreator(ScreenManagerCreator creator);
void InitScreenManager();
void ReleaseScreenManager();
ScreenManager& GetScreenManager();
ScreenManager* GetScreenManagerPtr();
