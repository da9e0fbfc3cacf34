#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include <SDL/SDL.h>
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Utilities/LogAssert.h"

bool ContextGLES::Create()
{
    int width = kNativeWidth;
    int height = kNativeHeight;
    int bitsPerPixel = 32;
    if (PlayerSettings* settings = GetPlayerSettingsPtr())
    {
        if (!settings->defaultIsNativeResolution && settings->defaultScreenWidth > 0 && settings->defaultScreenHeight > 0)
        {
            width = settings->defaultScreenWidth;
            height = settings->defaultScreenHeight;
        }
        bitsPerPixel = settings->use32BitDisplayBuffer ? 32 : 16;
    }
    // The size comes from the game's data: refuse what no display has
    // rather than let it size the frame buffer.
    if (width > kMaxDimension || height > kMaxDimension)
    {
        printf_console("ContextGLES: video mode %d x %d is not supported\n", width, height);
        return false;
    }
    SDL_Surface* surface = SDL_SetVideoMode(width, height, bitsPerPixel, SDL_FULLSCREEN);
    if (surface == nullptr)
    {
        printf_console("ContextGLES: could not set video mode %d x %d: %s\n", width, height, SDL_GetError());
        return false;
    }
    PlayerPrefs::SetInt("Screenmanager Resolution Width", surface->w);
    PlayerPrefs::SetInt("Screenmanager Resolution Height", surface->h);
    return true;
}

void ContextGLES::Destroy()
{
}
