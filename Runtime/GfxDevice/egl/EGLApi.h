#pragma once
// The EGL entry points the EGL layer calls, as one table. By default it holds
// the system's libEGL functions; tests replace single entries with scripted
// ones to drive driver behaviour Mesa does not show (rejected attributes,
// lost surfaces, 16-bit-only drivers). Not thread-safe to swap: tests set it
// before use and restore it after.
#include <EGL/egl.h>
#include <EGL/eglext.h>

// The platform's native window type for window surfaces.
typedef EGLNativeWindowType bitblt_window;

struct EGLApi
{
    EGLDisplay (*GetDisplay)(EGLNativeDisplayType);
    EGLBoolean (*Initialize)(EGLDisplay, EGLint*, EGLint*);
    EGLint (*GetError)();
    const char* (*QueryString)(EGLDisplay, EGLint);
    EGLBoolean (*ChooseConfig)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*);
    EGLBoolean (*GetConfigAttrib)(EGLDisplay, EGLConfig, EGLint, EGLint*);
    EGLContext (*CreateContext)(EGLDisplay, EGLConfig, EGLContext, const EGLint*);
    EGLBoolean (*DestroyContext)(EGLDisplay, EGLContext);
    EGLSurface (*CreateWindowSurface)(EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*);
    EGLBoolean (*DestroySurface)(EGLDisplay, EGLSurface);
    EGLBoolean (*QuerySurface)(EGLDisplay, EGLSurface, EGLint, EGLint*);
    EGLBoolean (*MakeCurrent)(EGLDisplay, EGLSurface, EGLSurface, EGLContext);
    EGLContext (*GetCurrentContext)();
    EGLSurface (*GetCurrentSurface)(EGLint);
    EGLBoolean (*SwapBuffers)(EGLDisplay, EGLSurface);
    EGLBoolean (*SwapInterval)(EGLDisplay, EGLint);
    EGLDisplay (*GetCurrentDisplay)();
    __eglMustCastToProperFunctionPointerType (*GetProcAddress)(const char*);
};

// The table in use; never null.
EGLApi& GetEGLApi();
// The system's functions.
const EGLApi& GetSystemEGLApi();

// The EGL layer's classes and the level query leave the player library for
// the host (the library is built with hidden visibility).
#if defined(__GNUC__)
#define KORVI_EGL_EXPORT __attribute__((visibility("default")))
#else
#define KORVI_EGL_EXPORT
#endif
