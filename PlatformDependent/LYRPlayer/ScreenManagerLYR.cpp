#include "PlatformDependent/LYRPlayer/ScreenManagerLYR.h"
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
    if (width == GetWidth() && height == GetHeight())
        return true;
    m_Width = width;
    m_Height = height;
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

void RegisterScreenManagerLYR()
{
    SetScreenManagerCreator(&CreateScreenManagerLYR);
}
