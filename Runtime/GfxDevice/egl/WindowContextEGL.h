#pragma once
// An EGL rendering context (ContextEGL), a window surface (WindowSurfaceEGL),
// and a context with its window surface (WindowContextEGL) with acquire,
// release, present and swap-interval control. All three are lazy: setters
// record what changed and mark the object stale; the EGL objects are made
// again the next time the owner asks for a valid state (Update or
// HandleInvalidState). Each object guards its members with its own recursive
// mutex, so a platform thread may invalidate while the render thread draws;
// the stale flags are atomics, read without the lock. Failures are reported
// through CheckEGLError and leave the object stale for a later retry.
#include <atomic>
#include <mutex>
#include "Runtime/GfxDevice/egl/EGLApi.h"

class KORVI_EGL_EXPORT ContextEGL
{
public:
    typedef void (*PostCreateCallback)(EGLDisplay, EGLConfig, EGLContext);

    ContextEGL() { Reset(); }
    void Initialize(EGLDisplay display, int clientVersion, EGLConfig config);
    bool IsInitialized() const { return m_EGLDisplay != EGL_NO_DISPLAY; }
    bool SetConfig(EGLConfig config);
    bool SetLinkedContext(EGLContext context);
    void Invalidate() { std::lock_guard<std::recursive_mutex> lock(m_Mutex); m_NeedsUpdate = true; }
    bool Update();
    bool IsValid() const { return m_EGLContext != EGL_NO_CONTEXT; }
    bool NeedsUpdate() const { return m_NeedsUpdate; }
    EGLContext GetContext() const { return m_EGLContext; }
    void DestroyContext();
    void Destroy();
    PostCreateCallback OnPostCreateContext(PostCreateCallback callback);
    void ResetCallbacks() { m_PostCreate = nullptr; }

private:
    void Reset();

    EGLDisplay m_EGLDisplay;
    EGLConfig m_EGLConfig;
    EGLContext m_EGLContext;
    int m_ClientVersion;
    EGLContext m_LinkedContext;
    std::atomic<bool> m_NeedsUpdate;
    PostCreateCallback m_PostCreate = nullptr;
    std::recursive_mutex m_Mutex;
};

class KORVI_EGL_EXPORT WindowSurfaceEGL
{
public:
    typedef void (*PreCreateCallback)(EGLDisplay, bitblt_window*, EGLConfig);
    typedef void (*PostCreateCallback)(EGLDisplay, bitblt_window*, EGLConfig, EGLSurface);

    WindowSurfaceEGL() { Reset(); }
    void Initialize(EGLDisplay display, EGLConfig config, bitblt_window* window);
    bool IsInitialized() const { return m_EGLDisplay != EGL_NO_DISPLAY; }
    bool SetConfig(EGLConfig config);
    bool SetWindow(bitblt_window* window);
    bool Update();
    bool IsValid() const { return m_EGLSurface != EGL_NO_SURFACE; }
    bool NeedsUpdate() const { return m_NeedsUpdate; }
    EGLSurface GetSurface() const { return m_EGLSurface; }
    void GetResolution(int* width, int* height) const;
    void DestroySurface();
    void Destroy();
    PreCreateCallback OnPreCreateSurface(PreCreateCallback callback);
    PostCreateCallback OnPostCreateSurface(PostCreateCallback callback);
    void ResetCallbacks() { m_PreCreate = nullptr; m_PostCreate = nullptr; }

private:
    void Reset();

    EGLDisplay m_EGLDisplay;
    EGLConfig m_EGLConfig;
    EGLSurface m_EGLSurface;
    bitblt_window* m_Window;
    int m_Width, m_Height;
    PreCreateCallback m_PreCreate = nullptr;
    PostCreateCallback m_PostCreate = nullptr;
    std::atomic<bool> m_NeedsUpdate;
    std::recursive_mutex m_Mutex;
};

class KORVI_EGL_EXPORT WindowContextEGL
{
public:
    typedef void (*SurfaceCallback)(EGLDisplay, bitblt_window*, EGLConfig);
    typedef void (*PostSurfaceCallback)(EGLDisplay, bitblt_window*, EGLConfig, EGLSurface);
    typedef void (*PlainCallback)();

    WindowContextEGL() { Reset(); }
    void Initialize(EGLDisplay display, int clientVersion, EGLConfig config, bitblt_window* window);
    bool IsInitialized() const { return m_Context.IsInitialized(); }
    bool SetConfig(EGLConfig config);
    bool SetTargetWindow(bitblt_window* window);
    bool SetLinkedContext(EGLContext context) { return m_Context.SetLinkedContext(context); }
    void InvalidateSurface() { m_SurfaceInvalid = true; }
    void GetResolution(int* width, int* height) const;
    void GetVSyncIntervalRange(int* minimum, int* maximum) const;
    bool IsValid() const;
    bool IsCurrent() const;
    // Recreates what is stale; newContext receives a recreated context (else null).
    bool HandleInvalidState(EGLContext* newContext);
    bool Acquire();
    bool Release();
    bool Present();
    // The interval applied (clamped to the configuration's range), or -1.
    int SetVSyncInterval(int interval);
    void DestroySurface();
    void DestroyContext();
    void Destroy();
    EGLDisplay GetDisplay() const { return m_EGLDisplay; }
    EGLSurface GetSurface() const { return m_EGLSurface; }
    EGLContext GetContext() const { return m_Context.GetContext(); }
    // Lets tests mark the embedded context lost.
    ContextEGL& GetContextEGL() { return m_Context; }

    SurfaceCallback OnPreCreateWindowSurface(SurfaceCallback callback);
    PostSurfaceCallback OnPostCreateWindowSurface(PostSurfaceCallback callback);
    PlainCallback OnPrePresentContext(PlainCallback callback);
    PlainCallback OnPostPresentContext(PlainCallback callback);
    PlainCallback OnPostUpdateContext(PlainCallback callback);
    void ResetCallbacks();

private:
    void Reset();
    void CreateSurface();

    EGLDisplay m_EGLDisplay;
    EGLConfig m_EGLConfig;
    EGLSurface m_EGLSurface;
    ContextEGL m_Context;
    bitblt_window* m_Window;
    int m_Width, m_Height;
    int m_MinSwapInterval, m_MaxSwapInterval;
    std::atomic<bool> m_SurfaceInvalid;
    SurfaceCallback m_PreCreateSurface = nullptr;
    PlainCallback m_PrePresent = nullptr;
    PostSurfaceCallback m_PostCreateSurface = nullptr;
    PlainCallback m_PostPresent = nullptr;
    PlainCallback m_PostUpdateContext = nullptr;
    mutable std::recursive_mutex m_Mutex;
};

// Creates a window surface the way both surface classes do: protected when
// the player asks for protected graphics memory and the display can.
EGLSurface CreateWindowSurfaceEGL(EGLDisplay display, EGLConfig config, bitblt_window* window);
