/*
 * Fills a table of EGL function pointers from the system library at run time and hands it out in
 * two forms. Loading starts from a table of failing functions and overwrites each entry whose
 * symbol is found, so callers can call through any entry without testing it for null. The result
 * is kept once as a constant system table and once as a changeable copy that the engine calls
 * through. Tests overwrite entries in the copy and later restore it from the constant one.
 */
#include "Runtime/GfxDevice/egl/EGLApi.h"
#include <dlfcn.h>

namespace
{
    // Without a system EGL (a target that has none installed) every call
    // fails as a driver without a display would.
    const EGLApi kUnavailableApi =
    {
        [](EGLNativeDisplayType) -> EGLDisplay { return EGL_NO_DISPLAY; },
        [](EGLDisplay, EGLint*, EGLint*) -> EGLBoolean { return EGL_FALSE; },
        []() -> EGLint { return EGL_NOT_INITIALIZED; },
        [](EGLDisplay, EGLint) -> const char* { return nullptr; },
        [](EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint* count) -> EGLBoolean { if (count) *count = 0; return EGL_FALSE; },
        [](EGLDisplay, EGLConfig, EGLint, EGLint*) -> EGLBoolean { return EGL_FALSE; },
        [](EGLDisplay, EGLConfig, EGLContext, const EGLint*) -> EGLContext { return EGL_NO_CONTEXT; },
        [](EGLDisplay, EGLContext) -> EGLBoolean { return EGL_FALSE; },
        [](EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*) -> EGLSurface { return EGL_NO_SURFACE; },
        [](EGLDisplay, EGLSurface) -> EGLBoolean { return EGL_FALSE; },
        [](EGLDisplay, EGLSurface, EGLint, EGLint*) -> EGLBoolean { return EGL_FALSE; },
        [](EGLDisplay, EGLSurface, EGLSurface, EGLContext) -> EGLBoolean { return EGL_FALSE; },
        []() -> EGLContext { return EGL_NO_CONTEXT; },
        [](EGLint) -> EGLSurface { return EGL_NO_SURFACE; },
        [](EGLDisplay, EGLSurface) -> EGLBoolean { return EGL_FALSE; },
        [](EGLDisplay, EGLint) -> EGLBoolean { return EGL_FALSE; },
        []() -> EGLDisplay { return EGL_NO_DISPLAY; },
        [](const char*) -> __eglMustCastToProperFunctionPointerType { return nullptr; },
    };

    // Leaves the entry untouched when the symbol is missing, so the failing function already there
    // remains. F is deduced from the table's field, which gives the untyped symbol the right
    // signature.
    template<class F> void Resolve(void* library, const char* name, F& entry)
    {
        if (void* symbol = dlsym(library, name))
            entry = reinterpret_cast<F>(symbol);
    }

    // The system's libEGL, opened at first use as the GLES library is, so the
    // engine links no EGL of its own and runs (without a display) where none
    // is installed. An entry the library lacks keeps its failing stand-in.
    EGLApi LoadSystemApi()
    {
        // A full copy of the failing table comes first, because both the early return and Resolve
        // rely on its entries. That table is initialised by position, so its order must follow the
        // fields of EGLApi.
        EGLApi api = kUnavailableApi;
        // The versioned name is tried first, since the plain one is often installed only with
        // development packages.
        void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL);
        if (library == nullptr)
            library = dlopen("libEGL.so", RTLD_NOW | RTLD_GLOBAL);
        if (library == nullptr)
            return api;
        Resolve(library, "eglGetDisplay", api.GetDisplay);
        Resolve(library, "eglInitialize", api.Initialize);
        Resolve(library, "eglGetError", api.GetError);
        Resolve(library, "eglQueryString", api.QueryString);
        Resolve(library, "eglChooseConfig", api.ChooseConfig);
        Resolve(library, "eglGetConfigAttrib", api.GetConfigAttrib);
        Resolve(library, "eglCreateContext", api.CreateContext);
        Resolve(library, "eglDestroyContext", api.DestroyContext);
        Resolve(library, "eglCreateWindowSurface", api.CreateWindowSurface);
        Resolve(library, "eglDestroySurface", api.DestroySurface);
        Resolve(library, "eglQuerySurface", api.QuerySurface);
        Resolve(library, "eglMakeCurrent", api.MakeCurrent);
        Resolve(library, "eglGetCurrentContext", api.GetCurrentContext);
        Resolve(library, "eglGetCurrentSurface", api.GetCurrentSurface);
        Resolve(library, "eglSwapBuffers", api.SwapBuffers);
        Resolve(library, "eglSwapInterval", api.SwapInterval);
        Resolve(library, "eglGetCurrentDisplay", api.GetCurrentDisplay);
        Resolve(library, "eglGetProcAddress", api.GetProcAddress);
        // The library handle is deliberately left open: the table's pointers lead into the library
        // and would dangle after dlclose.
        return api;
    }

    const EGLApi& SystemApi()
    {
        // Loaded on the first call only; a failed load is kept too and not tried again.
        static const EGLApi s_System = LoadSystemApi();
        return s_System;
    }

    EGLApi& CurrentApi()
    {
        // A copy, not a reference, so overwriting entries here leaves the system table intact for
        // restoring.
        static EGLApi s_Api = SystemApi();
        return s_Api;
    }
}

// Returns a reference to the live table, so a caller's assignment changes what later EGL calls do.
EGLApi& GetEGLApi() { return CurrentApi(); }
const EGLApi& GetSystemEGLApi() { return SystemApi(); }
