/*
 * Holds the screen size and cursor lock, and passes changes on to the render manager, the
 * preferences and SDL's event queue. A new size is stored first and announced afterwards, so that
 * code reading it back sees the new value. Registration only hands over a creator function.
 */
#include "PlatformDependent/LYRPlayer/ScreenManagerLYR.h"
#include <SDL/SDL.h>
#include <cstring>
#include "PlatformDependent/LYRPlayer/LYREvents.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Misc/PlayerPrefs.h"

namespace
{
    const int kRefreshRate = 60;
    ScreenManager* CreateScreenManagerLYR() { return new ScreenManagerLYR(); }
}

ScreenManagerLYR::ScreenManagerLYR()
{
    m_IsFullscreen = true;
    m_ScreenOrientation = kLandscapeLeft;
}

bool ScreenManagerLYR::SetResolutionImmediate(int width, int height, bool fullScreen, int preferredRefreshRate)
{
    (void)fullScreen;
    (void)preferredRefreshRate;
    // A manager starts at 0 by 0, so the first real size always gets past this check; repeating
    // the current size writes no preferences.
    if (width == GetWidth() && height == GetHeight())
        return true;
    m_Width = width;
    m_Height = height;
    SizeChanged();
    // The pointer may be null, in which case the size is still stored and saved.
    if (RenderManager* renderManager = GetRenderManagerPtr())
        renderManager->OnWindowSizeHasChanged();
    PlayerPrefs::SetInt("Screenmanager Resolution Width", GetWidth());
    PlayerPrefs::SetInt("Screenmanager Resolution Height", GetHeight());
    PlayerPrefs::SetInt("Screenmanager Is Fullscreen mode", IsFullScreen() ? 1 : 0);
    return true;
}

ScreenManager::Resolution ScreenManagerLYR::GetCurrentResolution()
{
    Resolution resolution;
    resolution.width = m_Width;
    resolution.height = m_Height;
    resolution.refreshRate = kRefreshRate;
    return resolution;
}

void ScreenManagerLYR::SetLockCursor(int mode)
{
    // Repeating the locked mode must not queue another re-centring event.
    if (mode == m_LockCursor)
        return;
    m_LockCursor = mode;
    if (mode == kCursorLocked)
    {
        SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
        SDL_Event centre;
        memset(&centre, 0, sizeof(centre));
        centre.type = SDL_USEREVENT;
        centre.user.code = kLYRUserCodeCentrePointer;
        // SDL copies the event into its queue, so the local variable may go out of scope.
        SDL_PushEvent(&centre);
    }
    else
        SDL_EventState(SDL_MOUSEMOTION, SDL_ENABLE);
}

void RegisterScreenManagerLYR()
{
    SetScreenManagerCreator(&CreateScreenManagerLYR);
}
