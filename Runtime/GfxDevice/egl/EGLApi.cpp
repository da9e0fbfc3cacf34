#include "Runtime/GfxDevice/egl/EGLApi.h"

namespace
{
    const EGLApi kSystemApi =
    {
        eglGetDisplay, eglInitialize, eglGetError, eglQueryString, eglChooseConfig, eglGetConfigAttrib,
        eglCreateContext, eglDestroyContext, eglCreateWindowSurface, eglDestroySurface, eglQuerySurface,
        eglMakeCurrent, eglGetCurrentContext, eglGetCurrentSurface, eglSwapBuffers, eglSwapInterval,
        eglGetCurrentDisplay, eglGetProcAddress,
    };
    EGLApi s_Api = kSystemApi;
}

EGLApi& GetEGLApi() { return s_Api; }
const EGLApi& GetSystemEGLApi() { return kSystemApi; }
