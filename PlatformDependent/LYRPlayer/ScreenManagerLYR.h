#pragma once
// The TV's screen manager: the screen is always full screen; a size change
// is stored in the preferences so the next start opens at it. Main thread.
#include "Runtime/Graphics/ScreenManager.h"

class ScreenManagerLYR : public ScreenManager
{
public:
    // Stores the size and writes "Screenmanager Resolution Width/Height" and
    // "Screenmanager Is Fullscreen mode" only when the size changes;
    // full-screen and refresh-rate requests are not used.
    void SetResolutionImmediate(int width, int height, bool fullScreen, int preferredRefreshRate) override;
};

// Registers ScreenManagerLYR as the screen manager InitScreenManager makes.
void RegisterScreenManagerLYR();
