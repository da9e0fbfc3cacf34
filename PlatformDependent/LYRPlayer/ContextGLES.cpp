/*
 * Keeps a single display context in file-scope variables that the functions below share. Create
 * sets s_Surface first and then reads the three EGL handles back from the context SDL made, so the
 * other functions work on whatever Create left there. A non-null s_Surface is what IsValid and
 * Destroy test, while Acquire and Release test s_Display. RegisterDisplayContext passes the
 * functions to the device layer as plain pointers, so Create can run after registration.
 */
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include <SDL/SDL.h>
#include "PlatformDependent/LYRPlayer/SDLGLES.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/egl/EGLApi.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    SDL_Surface* s_Surface = nullptr;
    EGLDisplay s_Display = EGL_NO_DISPLAY;
    EGLSurface s_DrawSurface = EGL_NO_SURFACE;
    EGLContext s_Context = EGL_NO_CONTEXT;
    // Copied from the settings by Create, so a change to the setting takes effect at the next
    // Create.
    bool s_IgnoreAlphaClear = false;
    // The TV port's full-screen video-mode flag.
    const Uint32 kVideoModeFlags = SDL_FULLSCREEN;
}

bool ContextGLES::Create()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    // Without a settings manager the context gets 32-bit colour with depth and stencil.
    const bool use32 = settings == nullptr || settings->use32BitDisplayBuffer;
    const bool depth = settings == nullptr || !settings->disableDepthAndStencilBuffers;
    if (use32)
        printf_console("using 32 bit\n");
    if (depth)
        printf_console("using 24 bit depth\n");
    s_IgnoreAlphaClear = settings != nullptr && settings->ignoreAlphaClear;

    // Anti-aliasing comes from the current quality level, which has none until
    // quality settings exist.
    const int antiAliasing = 0;
    // These must be set before SDL_GLES_CreateContext, which chooses its configuration from them.
    // The 16-bit case splits as 5 + 6 + 5 and so has no bits for alpha.
    SDL_GLES_SetAttribute(SDL_GLES_BUFFER_SIZE, use32 ? 32 : 16);
    SDL_GLES_SetAttribute(SDL_GLES_RED_SIZE, use32 ? 8 : 5);
    SDL_GLES_SetAttribute(SDL_GLES_GREEN_SIZE, use32 ? 8 : 6);
    SDL_GLES_SetAttribute(SDL_GLES_BLUE_SIZE, use32 ? 8 : 5);
    SDL_GLES_SetAttribute(SDL_GLES_ALPHA_SIZE, use32 ? 8 : 0);
    SDL_GLES_SetAttribute(SDL_GLES_DEPTH_SIZE, depth ? 24 : 0);
    SDL_GLES_SetAttribute(SDL_GLES_STENCIL_SIZE, depth ? 8 : 0);
    SDL_GLES_SetAttribute(SDL_GLES_ATTRIBUTE_5, 0);
    SDL_GLES_SetAttribute(SDL_GLES_CONTEXT_CLIENT_VERSION, 2);
    SDL_GLES_SetAttribute(SDL_GLES_MULTISAMPLEBUFFERS, antiAliasing != 0 ? 1 : 0);
    SDL_GLES_SetAttribute(SDL_GLES_MULTISAMPLESAMPLES, antiAliasing);

    int width = settings != nullptr ? settings->defaultScreenWidth : 0;
    int height = settings != nullptr ? settings->defaultScreenHeight : 0;
    const bool native = settings != nullptr && settings->defaultIsNativeResolution;
    // The native flag replaces both sizes, but a size below 1 is replaced on its own: 0 x 480
    // becomes 1280 x 480.
    if (width < 1 || native)
        width = kNativeWidth;
    if (height < 1 || native)
        height = kNativeHeight;
    // The size comes from the game's data: refuse what no display has
    // rather than let it size the frame buffer.
    if (width > kMaxDimension || height > kMaxDimension)
    {
        printf_console("SetVideoMode failed\n");
        return false;
    }
    s_Surface = SDL_SetVideoMode(width, height, use32 ? 32 : 16, kVideoModeFlags);
    if (s_Surface == nullptr)
    {
        // No display means no device: report it rather than start a device
        // that can never render.
        printf_console("SetVideoMode failed\n");
        return false;
    }
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    // Falls back to the surface's own size when SDL gives no video info or a size that isn't
    // positive.
    const int currentWidth = info != nullptr && info->current_w > 0 ? info->current_w : s_Surface->w;
    const int currentHeight = info != nullptr && info->current_h > 0 ? info->current_h : s_Surface->h;
    PlayerPrefs::SetInt("Screenmanager Resolution Width", currentWidth);
    PlayerPrefs::SetInt("Screenmanager Resolution Height", currentHeight);

    // Non-zero means failure. Clearing s_Surface then keeps IsValid false and makes a later
    // Destroy do nothing.
    if (SDL_GLES_CreateContext(s_Surface->w, s_Surface->h) != 0)
    {
        SDL_FreeSurface(s_Surface);
        s_Surface = nullptr;
        return false;
    }
    EGLApi& egl = GetEGLApi();
    s_Display = eglGetCurrentDisplay();
    s_DrawSurface = egl.GetCurrentSurface(EGL_DRAW);
    s_Context = egl.GetCurrentContext();
    return Acquire();
}

void ContextGLES::Destroy()
{
    if (s_Surface == nullptr)
        return;
    // Release may have left no context current on this thread, so it is bound again before SDL
    // tears it down.
    Acquire();
    SDL_GLES_DestroyContext();
    SDL_FreeSurface(s_Surface);
    s_Surface = nullptr;
    s_Display = EGL_NO_DISPLAY;
    s_DrawSurface = EGL_NO_SURFACE;
    s_Context = EGL_NO_CONTEXT;
}

bool ContextGLES::IsValid() { return s_Surface != nullptr; }

bool ContextGLES::HandleInvalidState(bool* recreated)
{
    (void)recreated;
    return IsValid();
}

bool ContextGLES::Acquire()
{
    if (s_Display == EGL_NO_DISPLAY)
        return false;
    // One surface serves for both drawing and reading.
    return GetEGLApi().MakeCurrent(s_Display, s_DrawSurface, s_DrawSurface, s_Context) == EGL_TRUE;
}

void ContextGLES::Release()
{
    // EGL refuses to make a context current while another thread holds it, so the holder has to
    // unbind it here before another thread calls Acquire.
    if (s_Display != EGL_NO_DISPLAY)
        GetEGLApi().MakeCurrent(s_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void ContextGLES::Present()
{
    if (!s_IgnoreAlphaClear && GetGraphicsCaps().gles.clearBeforePresent && gGL != nullptr)
    {
        // The TV composites the video plane under the UI plane by alpha: an
        // opaque back buffer keeps the game from showing through.
        gGL->BindFramebuffer(gl::kDrawFramebuffer, 0);
        // Only the colour buffer bit is set, so the depth and stencil values passed here have no
        // effect.
        gGL->Clear(GL_COLOR_BUFFER_BIT, ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f), true, 1.0f, 0);
    }
    SDL_GLES_SwapBuffers();
}

EGLDisplay ContextGLES::GetDisplay() { return s_Display; }
EGLSurface ContextGLES::GetSurface() { return s_DrawSurface; }
EGLContext ContextGLES::GetContext() { return s_Context; }

void ContextGLES::RegisterDisplayContext()
{
    GfxDisplayContext display;
    display.create = &ContextGLES::Create;
    display.destroy = &ContextGLES::Destroy;
    display.acquire = &ContextGLES::Acquire;
    display.release = &ContextGLES::Release;
    display.present = &ContextGLES::Present;
    display.isValid = &ContextGLES::IsValid;
    display.handleInvalidState = &ContextGLES::HandleInvalidState;
    SetGfxDisplayContext(display);
}
