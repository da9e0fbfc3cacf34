#include "PlatformDependent/LYRPlayer/ScreenManagerLYR.h"
#include "Runtime/Misc/PlayerPrefs.h"

namespace
{
    const int kRefreshRate = 60;
    ScreenManager* CreateScreenManagerLYR() { return new ScreenManagerLYR(); }
}

void ScreenManagerLYR::SetResolutionImmediate(int width, int height, bool fullScreen, int preferredRefreshRate)
{
    (void)fullScreen;
    (void)preferredRefreshRate;
    if (width == GetWidth() && height == GetHeight())
        return;
    ScreenManager::SetResolutionImmediate(width, height, true, kRefreshRate);
    PlayerPrefs::SetInt("Screenmanager Resolution Width", GetWidth());
    PlayerPrefs::SetInt("Screenmanager Resolution Height", GetHeight());
    PlayerPrefs::SetInt("Screenmanager Is Fullscreen mode", IsFullScreen() ? 1 : 0);
}

void RegisterScreenManagerLYR()
{
    SetScreenManagerCreator(&CreateScreenManagerLYR);
}
