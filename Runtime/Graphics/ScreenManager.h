#pragma once
// The engine's one object that knows the output window: its size, full
// screen, the resolution request that waits for the end of the frame, cursor
// visibility and lock, orientation and the orientations allowed for
// automatic rotation, focus, and an optional lower-resolution blit texture
// with its material.
//
// ScreenManager is an abstract base: the player makes exactly one instance
// of the platform's subclass (InitScreenManager through the registered
// creator; ScreenManagerLYR on the TV) and destroys it at shutdown. Without
// a registered creator a HeadlessScreenManager stands in (tests, tools).
// GetScreenManager must not be called outside InitScreenManager ...
// ReleaseScreenManager; code that may run then uses GetScreenManagerPtr.
// Main thread only.
//
// Size changes are counted (GetSizeChangeCount): a subclass whose
// GetWidth/GetHeight answer changes calls SizeChanged, and making or
// destroying a screen manager counts too. Cameras ask the screen size for
// every point they convert; the count lets them keep their pixel viewport
// until the size really changes.
#include <cstdint>
#include <vector>
#include "Runtime/Math/Rect.h"

class LowerResBlitTexture;
class Material;

enum ScreenOrientation
{
    kScreenOrientationUnknown = 0,
    kPortrait = 1,
    kPortraitUpsideDown = 2,
    kLandscapeLeft = 3,
    kLandscapeRight = 4
};

enum EnabledOrientation
{
    kAutorotateToPortrait = 1,
    kAutorotateToPortraitUpsideDown = 2,
    kAutorotateToLandscapeLeft = 4,
    kAutorotateToLandscapeRight = 8
};

// 0 not locked, 1 locked; a platform may know more values.
enum CursorLockMode { kCursorLockNone = 0, kCursorLocked = 1, kCursorConfined = 2 };

// The player settings' orientation index 0..3 (portrait, portrait upside
// down, landscape right, landscape left): the orientation and the rotation
// bit; 0 for any other index.
int PlayerSettingsOrientationToScreenOrientation(int index);
int PlayerSettingsOrientationToEnabledBit(int index);

class ScreenManager
{
public:
    struct Resolution
    {
        int32_t width = 0;
        int32_t height = 0;
        int32_t refreshRate = 0;   // 0 when the platform gives none
    };
    typedef void DidSwitchResolutions();

    ScreenManager();
    virtual ~ScreenManager();

    // --- virtual operations, in slot order, with the base behaviour
    virtual void RequestResolution(int width, int height, bool fullscreen, int refreshRate);
    // Applies a pending request (missing values from the current state);
    // false when nothing was pending.
    virtual bool SetRequestedResolution();
    virtual bool SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate);
    virtual std::vector<Resolution> GetResolutions(int display, bool highestRefreshRateOnly);
    virtual Resolution GetSystemResolution();
    virtual Resolution GetCurrentResolution();
    virtual bool GetShowCursor() const;
    virtual void SetShowCursor(bool show);
    virtual int GetLockCursor() const;
    virtual void SetLockCursor(int mode);
    virtual bool GetAllowLayeredRendering() const;
    virtual void SetAllowLayeredRendering(bool allow);
    virtual int GetScreenTimeout() const;
    virtual void SetScreenTimeout(int timeout);
    virtual bool GetIsFocused() const;
    virtual void SetIsFocused(bool focused);
    virtual bool GetCursorInsideWindow() const;
    // Hides a locked cursor from the platform while keeping the user's setting.
    virtual void SetCursorInsideWindow(bool inside);
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    // Re-requests the current values, applied by the next SetRequestedResolution.
    virtual void ReapplyRequestedResolution();
    virtual float GetDPI() const;
    virtual bool IsFullScreen() const;
    virtual bool IsStereoscopic() const;
    virtual bool IsMultiDisplayEnabled() const;
    // ScreenOrientation values.
    virtual void RequestOrientation(int orientation);
    virtual int GetScreenOrientation() const;
    virtual void SetScreenOrientation(int orientation);
    virtual void SetIsOrientationEnabled(int enabledOrientationBit, bool enabled);
    virtual void OnWindowRegainedFocus();

    // --- non-virtual operations
    Rectf GetRect() const;
    int GetRefreshRate() { return GetCurrentResolution().refreshRate; }
    int GetRefreshRateAsRequested();
    void RequestSetFullscreen(bool fullscreen);
    bool HasFullscreenRequested() const { return m_RequestedFullscreen == 1; }
    // -1 while no full-screen request is pending, else the requested 0 or 1.
    int GetRequestedFullscreen() const { return m_RequestedFullscreen; }
    int GetRequestedOrientation() const { return m_RequestedOrientation; }
    int GetEnabledOrientations() const { return m_EnabledOrientations; }
    // The index of the entry nearest width x height (sum of both
    // differences; the first wins ties), -1 for an empty list.
    static int FindClosestResolution(const std::vector<Resolution>& list, int width, int height, int* outWidth, int* outHeight);
    static int FindClosestResolution(const std::vector<Resolution>& list, int width, int height);
    void RegisterDidSwitchResolutions(DidSwitchResolutions* callback) { m_DidSwitchResolutions = callback; }
    void SetIsFullScreenImmediate(bool fullscreen);
    void SetAllowCursorHide(bool allow);
    void SetAllowCursorLock(bool allow);
    bool GetAllowCursorHide() const { return m_AllowCursorHide; }
    bool GetAllowCursorLock() const { return m_AllowCursorLock; }
    void EnableOrientationsFromPlayerSettings();
    void SetConcreteOrientationFromPlayerSettings(int index);
    void RequestConcreteOrientationFromPlayerSettings(int index);
    // The lower-resolution blit texture and its material are made on first
    // use. They are engine objects (hide flags 61): the object clean-up at
    // shutdown may destroy them before the screen manager goes, so they are
    // looked up by instance ID before each use; the screen manager destroys
    // what is still alive when it goes.
    bool HasBlitTexture() const;
    LowerResBlitTexture* GetBlitTexture();
    // Sizes the blit texture to the screen (texel size 1/width, 1/height),
    // makes on first use the material of "Hidden/BlitCopy" (through the
    // script mapper) sampling it as "_MainTex", and applies its pass 0 with
    // the shared pass context. Without that shader nothing is applied and
    // an error says so.
    void SetBlitMaterial();
    Material* GetBlitMaterial() const;

    // Grows whenever the size any screen manager reports may have changed.
    static uint32_t GetSizeChangeCount() { return s_SizeChangeCount; }

protected:
    // Called by a subclass after its GetWidth/GetHeight answer changed.
    static void SizeChanged() { s_SizeChangeCount++; }

    int32_t m_RequestedWidth;
    int32_t m_RequestedHeight;
    int32_t m_RequestedFullscreen;
    int32_t m_RequestedRefreshRate;
    DidSwitchResolutions* m_DidSwitchResolutions;
    bool m_ShowCursor;
    bool m_AllowCursorHide;
    bool m_AllowCursorLock;
    bool m_CursorInsideWindow;
    bool m_IsFullscreen;
    int32_t m_EnabledOrientations;
    int32_t m_ScreenOrientation;
    int32_t m_RequestedOrientation;
    LowerResBlitTexture* m_BlitTexture;
    Material* m_BlitMaterial;

private:
    static uint32_t s_SizeChangeCount;
    int32_t m_BlitTextureInstanceID;
    int32_t m_BlitMaterialInstanceID;
    ScreenManager(const ScreenManager&) = delete;
    ScreenManager& operator=(const ScreenManager&) = delete;
};

// A window of a settable size with no platform behind it: the screen
// manager of tests and tools. SetResolutionImmediate stores the size, full
// screen and a refresh rate above 0; the cursor flags are kept.
class HeadlessScreenManager : public ScreenManager
{
public:
    bool SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate) override;
    Resolution GetCurrentResolution() override;
    bool GetShowCursor() const override { return m_ShowCursor; }
    void SetShowCursor(bool show) override { m_ShowCursor = show; }
    int GetLockCursor() const override { return m_LockCursor; }
    void SetLockCursor(int mode) override { m_LockCursor = mode; }
    bool GetIsFocused() const override { return m_IsFocused; }
    void SetIsFocused(bool focused) override { m_IsFocused = focused; }
    int GetWidth() const override { return m_Width; }
    int GetHeight() const override { return m_Height; }

private:
    int m_Width = 0;
    int m_Height = 0;
    int m_RefreshRate = 0;
    int m_LockCursor = 0;
    bool m_IsFocused = true;
};

// The platform's screen manager: InitScreenManager makes it through the
// registered creator, else a HeadlessScreenManager.
typedef ScreenManager* (*ScreenManagerCreator)();
void SetScreenManagerCreator(ScreenManagerCreator creator);
void InitScreenManager();
void ReleaseScreenManager();
ScreenManager& GetScreenManager();
ScreenManager* GetScreenManagerPtr();
