/*
 * Keeps a table of GLES attributes and builds one EGL context from it, either on SDL's X11 window
 * or on a headless pbuffer. Attributes have to be set before the context is created, because they
 * are read only then. Creation fills the static handles step by step, and the destroy function
 * releases whichever of them are set, so it also cleans up after a creation that stopped halfway.
 * The swap picks its path by whether a window context exists.
 */
#include "PlatformDependent/LYRPlayer/SDLGLES.h"
#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <cstring>
#include <vector>
#include "Runtime/GfxDevice/egl/ConfigEGL.h"
#include "Runtime/GfxDevice/egl/WindowContextEGL.h"
#include "Runtime/Utilities/LogAssert.h"

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif
#ifndef EGL_PLATFORM_X11_KHR
#define EGL_PLATFORM_X11_KHR 0x31D5
#endif

namespace
{
    // Defaults in the order of the attribute numbers: a 32-bit buffer with 8 bits per channel,
    // depth 24, stencil 8, no multisampling, client version 2.
    int s_Attributes[SDL_GLES_ATTRIBUTE_COUNT] = { 32, 8, 8, 8, 8, 0, 24, 8, 0, 0, 0, 0, 0, 0, 2 };

    // Both paths store their display here, the X11 window's as well as the headless one.
    EGLDisplay s_PbufferDisplay = EGL_NO_DISPLAY;
    EGLSurface s_PbufferSurface = EGL_NO_SURFACE;
    EGLContext s_PbufferContext = EGL_NO_CONTEXT;
    WindowContextEGL* s_Window = nullptr;
    bitblt_window s_NativeWindow = 0;

    // Tries the extension's entry point first and then the core name; with neither present the
    // result is EGL_NO_DISPLAY, which callers treat as a failure.
    EGLDisplay GetPlatformDisplay(EGLenum platform, void* nativeDisplay)
    {
        typedef EGLDisplay (*GetPlatformDisplayFunc)(EGLenum, void*, const EGLint*);
        GetPlatformDisplayFunc get = reinterpret_cast<GetPlatformDisplayFunc>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get == nullptr)
            get = reinterpret_cast<GetPlatformDisplayFunc>(eglGetProcAddress("eglGetPlatformDisplay"));
        return get != nullptr ? get(platform, nativeDisplay, nullptr) : EGL_NO_DISPLAY;
    }

    // The request the attributes describe: colour depth, depth, stencil, samples.
    ConfigEGL RequestFromAttributes(EGLDisplay display)
    {
        const int version = s_Attributes[SDL_GLES_CONTEXT_CLIENT_VERSION];
        ConfigEGL request(display, version >= 3 ? kGLApiES3 : kGLApiES2);
        int bpp = s_Attributes[SDL_GLES_BUFFER_SIZE];
        // A 32-bit buffer without alpha is really a 24-bit colour request: the default alpha of 8
        // keeps 32, while setting alpha to 0 asks for 24.
        if (bpp == 32 && s_Attributes[SDL_GLES_ALPHA_SIZE] == 0)
            bpp = 24;
        request.SetBpp(bpp);
        request.m_Depth = s_Attributes[SDL_GLES_DEPTH_SIZE];
        request.m_Stencil = s_Attributes[SDL_GLES_STENCIL_SIZE];
        // The sample count matters only while multisample buffers are on: buffers 0 with samples 4
        // still requests 0 samples.
        request.m_Samples = s_Attributes[SDL_GLES_MULTISAMPLEBUFFERS] != 0 ? s_Attributes[SDL_GLES_MULTISAMPLESAMPLES] : 0;
        return request;
    }

    // False sends the caller down the headless path, so a different SDL driver or a missing window
    // is not an error here.
    bool FindX11Window(void*& nativeDisplay, bitblt_window& window)
    {
        char driver[32] = {};
        if (SDL_VideoDriverName(driver, sizeof(driver)) == nullptr || std::strcmp(driver, "x11") != 0)
            return false;
        SDL_SysWMinfo info;
        // SDL_GetWMInfo checks the version in the structure, so it has to be filled in before the
        // call.
        SDL_VERSION(&info.version);
        if (SDL_GetWMInfo(&info) <= 0)
            return false;
        nativeDisplay = info.info.x11.display;
        window = static_cast<bitblt_window>(info.info.x11.window);
        return nativeDisplay != nullptr && window != 0;
    }

    int CreateWindowContext(void* nativeDisplay)
    {
        s_PbufferDisplay = GetPlatformDisplay(EGL_PLATFORM_X11_KHR, nativeDisplay);
        if (s_PbufferDisplay == EGL_NO_DISPLAY || eglInitialize(s_PbufferDisplay, nullptr, nullptr) != EGL_TRUE)
        {
            printf_console("SDL_GLES: no EGL display for the X11 window\n");
            return -1;
        }
        ConfigEGL request = RequestFromAttributes(s_PbufferDisplay);
        EGLConfig config = request.FindClosestMatchingConfig();
        if (config == nullptr)
        {
            printf_console("SDL_GLES: no EGL configuration for the window\n");
            return -1;
        }
        // Stored in the static before it is initialised, so that the caller's cleanup finds and
        // deletes it when a later step fails.
        s_Window = new WindowContextEGL();
        // The window goes in by address, which is why it lives in a static that is filled before
        // this function runs.
        s_Window->Initialize(s_PbufferDisplay, s_Attributes[SDL_GLES_CONTEXT_CLIENT_VERSION], config, &s_NativeWindow);
        if (!s_Window->HandleInvalidState(nullptr) || !s_Window->Acquire())
        {
            printf_console("SDL_GLES: could not make the window context\n");
            return -1;
        }
        return 0;
    }

    int CreatePbufferContext(int width, int height)
    {
        s_PbufferDisplay = GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
        if (s_PbufferDisplay == EGL_NO_DISPLAY || eglInitialize(s_PbufferDisplay, nullptr, nullptr) != EGL_TRUE)
        {
            printf_console("SDL_GLES: no headless EGL display\n");
            return -1;
        }
        ConfigEGL request = RequestFromAttributes(s_PbufferDisplay);
        // Only narrows the list to ES2 configurations that can back a pbuffer; colour, depth,
        // stencil and samples are matched against the request further down.
        const EGLint attributes[] = { EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE };
        EGLint count = 0;
        // The first call has no array and only asks how many configurations there are; the second
        // fills an array of that size and updates the count to what was written.
        if (eglChooseConfig(s_PbufferDisplay, attributes, nullptr, 0, &count) != EGL_TRUE || count < 1)
        {
            printf_console("SDL_GLES: no headless EGL configuration\n");
            return -1;
        }
        std::vector<EGLConfig> configs(count);
        eglChooseConfig(s_PbufferDisplay, attributes, configs.data(), count, &count);
        printf_console("[EGL] Request: %s\n", request.Describe().c_str());
        EGLConfig config = request.FindClosestMatchingConfig(configs.data(), count);
        if (config == nullptr)
        {
            printf_console("SDL_GLES: no headless EGL configuration matches\n");
            return -1;
        }
        const EGLint surfaceAttributes[] = { EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE };
        s_PbufferSurface = eglCreatePbufferSurface(s_PbufferDisplay, config, surfaceAttributes);
        const EGLint contextAttributes[] = { EGL_CONTEXT_CLIENT_VERSION, s_Attributes[SDL_GLES_CONTEXT_CLIENT_VERSION], EGL_NONE };
        s_PbufferContext = eglCreateContext(s_PbufferDisplay, config, EGL_NO_CONTEXT, contextAttributes);
        // On failure the handles made so far stay in the statics, and SDL_GLES_CreateContext
        // releases them.
        if (s_PbufferSurface == EGL_NO_SURFACE || s_PbufferContext == EGL_NO_CONTEXT
            || eglMakeCurrent(s_PbufferDisplay, s_PbufferSurface, s_PbufferSurface, s_PbufferContext) != EGL_TRUE)
        {
            EGL_CHECK("SDL_GLES: headless context");
            return -1;
        }
        return 0;
    }
}

int SDL_GLES_SetAttribute(SDL_GLESattr attribute, int value)
{
    if (attribute < 0 || attribute >= SDL_GLES_ATTRIBUTE_COUNT)
        return -1;
    // The value is stored unchecked and takes effect at the next context creation; a context that
    // already exists does not change.
    s_Attributes[attribute] = value;
    return 0;
}

int SDL_GLES_GetAttribute(SDL_GLESattr attribute, int* value)
{
    if (attribute < 0 || attribute >= SDL_GLES_ATTRIBUTE_COUNT || value == nullptr)
        return -1;
    *value = s_Attributes[attribute];
    return 0;
}

int SDL_GLES_CreateContext(int width, int height)
{
    // An earlier context goes first, so this can be called again for a new video mode without
    // leaking the old handles. It also zeroes s_NativeWindow, so it must come before the window
    // lookup.
    SDL_GLES_DestroyContext();
    void* nativeDisplay = nullptr;
    // The lookup writes s_NativeWindow before CreateWindowContext reads it. Width and height count
    // only for the pbuffer, since a window has its own size.
    const int result = FindX11Window(nativeDisplay, s_NativeWindow) ? CreateWindowContext(nativeDisplay) : CreatePbufferContext(width, height);
    if (result != 0)
        SDL_GLES_DestroyContext();
    return result;
}

void SDL_GLES_DestroyContext()
{
    // Unbound first, because EGL puts off destroying a context or surface for as long as it is
    // current.
    if (s_PbufferDisplay != EGL_NO_DISPLAY)
        eglMakeCurrent(s_PbufferDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (s_Window != nullptr)
    {
        s_Window->Destroy();
        delete s_Window;
        s_Window = nullptr;
    }
    if (s_PbufferContext != EGL_NO_CONTEXT)
        eglDestroyContext(s_PbufferDisplay, s_PbufferContext);
    if (s_PbufferSurface != EGL_NO_SURFACE)
        eglDestroySurface(s_PbufferDisplay, s_PbufferSurface);
    // With the handles reset, a second call finds nothing to release and does no harm.
    s_PbufferContext = EGL_NO_CONTEXT;
    s_PbufferSurface = EGL_NO_SURFACE;
    s_NativeWindow = 0;
    // The display stays initialised: EGL shares it process-wide and other
    // users (the level query) may hold it.
    s_PbufferDisplay = EGL_NO_DISPLAY;
}

int SDL_GLES_SwapBuffers()
{
    // The window context swaps through its own Present; the static pbuffer surface is used only
    // without one.
    if (s_Window != nullptr)
        return s_Window->Present() ? 0 : -1;
    if (s_PbufferDisplay == EGL_NO_DISPLAY || s_PbufferSurface == EGL_NO_SURFACE)
        return -1;
    // EGL defines a swap on a pbuffer as having no effect, so headless success only means that the
    // call was accepted.
    return eglSwapBuffers(s_PbufferDisplay, s_PbufferSurface) == EGL_TRUE ? 0 : -1;
}
