/*
 * Two file-local variables hold the frame-rate target and the splash flag; the accessors read and
 * write them without a lock, and the reset repeats their initial values.
 */
#include "Runtime/Misc/PlayerLoopSettings.h"

namespace
{
    int s_TargetFrameRate = -1;
    bool s_ShowingSplashScreen = false;
}

int GetTargetFrameRate() { return s_TargetFrameRate; }
void SetTargetFrameRate(int rate) { s_TargetFrameRate = rate; }
int GetTargetFrameRateFromScripting() { return s_TargetFrameRate; }
bool IsShowingSplashScreen() { return s_ShowingSplashScreen; }
void SetShowingSplashScreen(bool showing) { s_ShowingSplashScreen = showing; }

void ResetPlayerLoopSettings()
{
    s_TargetFrameRate = -1;
    s_ShowingSplashScreen = false;
}
