/*
 * Keeps an EGL context and a window surface usable across changes of configuration, window and
 * device state. Setters record a value and raise a stale flag; Update, or HandleInvalidState for
 * the combined object, destroys the old EGL object and creates its replacement, and a failed
 * creation leaves the flag raised. The combined object embeds a ContextEGL but manages its own
 * surface, sharing CreateWindowSurfaceEGL with the stand-alone surface class. Its order of use is
 * Initialize, HandleInvalidState, Acquire, then Present; after a failed swap the owner returns to
 * HandleInvalidState and Acquire.
 */
#include "Runtime/GfxDevice/egl/WindowContextEGL.h"
#include "Runtime/GfxDevice/egl/ConfigEGL.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Utilities/LogAssert.h"

#ifndef EGL_PROTECTED_CONTENT_EXT
// Defined here for EGL headers that lack the extension; whether the display supports it is asked
// at run time before the token is used.
#define EGL_PROTECTED_CONTENT_EXT 0x32C0
#endif

// The mutex has to be recursive because locked methods call each other: HandleInvalidState reaches
// Release through CreateSurface and DestroySurface, and Release locks again.
typedef std::lock_guard<std::recursive_mutex> Lock;

// ---- ContextEGL

void ContextEGL::Reset()
{
    // Forgets the handles without destroying them, so Destroy calls DestroyContext first. The
    // post-create callback is left alone and survives a Destroy and a new Initialize.
    m_EGLDisplay = EGL_NO_DISPLAY;
    m_EGLConfig = nullptr;
    m_EGLContext = EGL_NO_CONTEXT;
    m_ClientVersion = 0;
    m_LinkedContext = EGL_NO_CONTEXT;
    m_NeedsUpdate = true;
}

void ContextEGL::Initialize(EGLDisplay display, int clientVersion, EGLConfig config)
{
    Lock lock(m_Mutex);
    m_EGLDisplay = display;
    m_ClientVersion = clientVersion;
    m_EGLConfig = config;
}

bool ContextEGL::SetConfig(EGLConfig config)
{
    Lock lock(m_Mutex);
    // Setting the same configuration again must not raise the flag, or the next Update would throw
    // away a working context.
    if (config == m_EGLConfig)
        return false;
    m_EGLConfig = config;
    m_NeedsUpdate = true;
    return true;
}

bool ContextEGL::SetLinkedContext(EGLContext context)
{
    Lock lock(m_Mutex);
    // Refuses the object's own context as the one to share with: Update destroys that context
    // before creating the new one, so the share handle would already be dead. EGL_NO_CONTEXT is
    // accepted and ends the sharing.
    if (context == m_LinkedContext || (context != EGL_NO_CONTEXT && context == m_EGLContext))
        return false;
    m_LinkedContext = context;
    // EGL fixes the share context at creation, so a new link takes effect only through a new
    // context.
    m_NeedsUpdate = true;
    return true;
}

bool ContextEGL::Update()
{
    if (!m_NeedsUpdate)
        return true;
    Lock lock(m_Mutex);
    // Without a display or configuration nothing is touched and the flag stays raised, so Update
    // can be called again after Initialize.
    if (m_EGLDisplay == EGL_NO_DISPLAY || m_EGLConfig == nullptr)
        return false;
    // The old context goes first; if creation then fails, the object holds EGL_NO_CONTEXT and not
    // the previous context.
    DestroyContext();
    const EGLint attributes[] = { EGL_CONTEXT_CLIENT_VERSION, m_ClientVersion, EGL_NONE };
    m_EGLContext = GetEGLApi().CreateContext(m_EGLDisplay, m_EGLConfig, m_LinkedContext, attributes);
    if (m_EGLContext == EGL_NO_CONTEXT)
        EGL_CHECK("Unable to create context!");
    else if (m_PostCreate != nullptr)
        m_PostCreate(m_EGLDisplay, m_EGLConfig, m_EGLContext);
    // The flag follows the result: a failed creation keeps it raised, and the next Update makes
    // another attempt instead of returning early.
    m_NeedsUpdate = m_EGLContext == EGL_NO_CONTEXT;
    return !m_NeedsUpdate;
}

void ContextEGL::DestroyContext()
{
    if (m_EGLDisplay == EGL_NO_DISPLAY || m_EGLContext == EGL_NO_CONTEXT)
        return;
    GetEGLApi().DestroyContext(m_EGLDisplay, m_EGLContext);
    EGL_CHECK("eglDestroyContext(m_EGLDisplay, m_EGLContext)");
    m_EGLContext = EGL_NO_CONTEXT;
}

void ContextEGL::Destroy()
{
    Lock lock(m_Mutex);
    // Must come before Reset, which clears the display and context handles that the EGL call
    // needs.
    DestroyContext();
    Reset();
}

ContextEGL::PostCreateCallback ContextEGL::OnPostCreateContext(PostCreateCallback callback)
{
    // Handing back the previous callback lets the caller restore or chain it, as there is a single
    // slot.
    PostCreateCallback previous = m_PostCreate;
    m_PostCreate = callback;
    return previous;
}

// ---- window surfaces

EGLSurface CreateWindowSurfaceEGL(EGLDisplay display, EGLConfig config, bitblt_window* window)
{
    EGLApi& egl = GetEGLApi();
    // A null window becomes native handle 0; otherwise the handle is read through the pointer at
    // each creation, so a recreated surface uses the value stored there now.
    const EGLNativeWindowType native = window != nullptr ? *window : 0;
    const EGLint normal[] = { EGL_RENDER_BUFFER, EGL_BACK_BUFFER, EGL_NONE };
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    // Protected content needs both the player setting and the display's extension; passing the
    // attribute to a display without the extension would be an EGL error.
    if (settings != nullptr && settings->protectGraphicsMemory && IsEGLExtensionAvailable(display, "EGL_EXT_protected_surface"))
    {
        printf_console("[EGL] Using protected surface (EGL_PROTECTED_CONTENT_EXT)\n");
        const EGLint protectedAttributes[] = { EGL_PROTECTED_CONTENT_EXT, EGL_TRUE, EGL_RENDER_BUFFER, EGL_BACK_BUFFER, EGL_NONE };
        EGLSurface surface = egl.CreateWindowSurface(display, config, native, protectedAttributes);
        if (surface != EGL_NO_SURFACE)
            return surface;
        // A refused protected surface is reported but not final: control falls through to the
        // plain attributes below, so the result may be unprotected.
        EGL_CHECK("Failed to create protected window surface");
    }
    EGLSurface surface = egl.CreateWindowSurface(display, config, native, normal);
    if (surface == EGL_NO_SURFACE)
        EGL_CHECK("Failed to create window surface");
    return surface;
}

void WindowSurfaceEGL::Reset()
{
    m_EGLDisplay = EGL_NO_DISPLAY;
    m_EGLConfig = nullptr;
    m_EGLSurface = EGL_NO_SURFACE;
    m_Window = nullptr;
    m_Width = m_Height = 0;
    m_NeedsUpdate = true;
}

void WindowSurfaceEGL::Initialize(EGLDisplay display, EGLConfig config, bitblt_window* window)
{
    Lock lock(m_Mutex);
    m_EGLDisplay = display;
    m_EGLConfig = config;
    m_Window = window;
}

bool WindowSurfaceEGL::SetConfig(EGLConfig config)
{
    Lock lock(m_Mutex);
    if (config == m_EGLConfig)
        return false;
    m_EGLConfig = config;
    m_NeedsUpdate = true;
    return true;
}

bool WindowSurfaceEGL::SetWindow(bitblt_window* window)
{
    Lock lock(m_Mutex);
    // Compares pointers, not the handles behind them. A new handle stored under the same pointer
    // is not noticed here.
    if (window == m_Window)
        return false;
    m_Window = window;
    m_NeedsUpdate = true;
    return true;
}

bool WindowSurfaceEGL::Update()
{
    if (!m_NeedsUpdate)
        return true;
    Lock lock(m_Mutex);
    if (m_EGLDisplay == EGL_NO_DISPLAY || m_EGLConfig == nullptr || m_Window == nullptr)
        return false;
    // EGL allows one window surface per native window, so the old one has to go before a new one
    // is requested for the same window.
    DestroySurface();
    // Runs after the old surface is gone and before the new one exists, the point at which the
    // window itself can still be adjusted to the configuration.
    if (m_PreCreate != nullptr)
        m_PreCreate(m_EGLDisplay, m_Window, m_EGLConfig);
    m_EGLSurface = CreateWindowSurfaceEGL(m_EGLDisplay, m_EGLConfig, m_Window);
    if (m_EGLSurface != EGL_NO_SURFACE)
    {
        // The callback sees the new surface before the size is stored and the flag is cleared, so
        // GetResolution still gives the earlier values during the call.
        if (m_PostCreate != nullptr)
            m_PostCreate(m_EGLDisplay, m_Window, m_EGLConfig, m_EGLSurface);
        GetEGLApi().QuerySurface(m_EGLDisplay, m_EGLSurface, EGL_WIDTH, &m_Width);
        GetEGLApi().QuerySurface(m_EGLDisplay, m_EGLSurface, EGL_HEIGHT, &m_Height);
    }
    m_NeedsUpdate = m_EGLSurface == EGL_NO_SURFACE;
    return !m_NeedsUpdate;
}

void WindowSurfaceEGL::GetResolution(int* width, int* height) const
{
    // Either pointer may be null when the caller wants one dimension. The values date from the
    // last successful creation; the surface is not queried again here.
    if (width != nullptr)
        *width = m_Width;
    if (height != nullptr)
        *height = m_Height;
}

void WindowSurfaceEGL::DestroySurface()
{
    if (m_EGLDisplay == EGL_NO_DISPLAY || m_EGLSurface == EGL_NO_SURFACE)
        return;
    GetEGLApi().DestroySurface(m_EGLDisplay, m_EGLSurface);
    EGL_CHECK("eglDestroySurface(m_EGLDisplay, m_EGLSurface)");
    m_EGLSurface = EGL_NO_SURFACE;
}

void WindowSurfaceEGL::Destroy()
{
    Lock lock(m_Mutex);
    DestroySurface();
    Reset();
}

WindowSurfaceEGL::PreCreateCallback WindowSurfaceEGL::OnPreCreateSurface(PreCreateCallback callback)
{
    PreCreateCallback previous = m_PreCreate;
    m_PreCreate = callback;
    return previous;
}

WindowSurfaceEGL::PostCreateCallback WindowSurfaceEGL::OnPostCreateSurface(PostCreateCallback callback)
{
    PostCreateCallback previous = m_PostCreate;
    m_PostCreate = callback;
    return previous;
}

// ---- WindowContextEGL

void WindowContextEGL::Reset()
{
    m_EGLDisplay = EGL_NO_DISPLAY;
    m_EGLConfig = nullptr;
    m_EGLSurface = EGL_NO_SURFACE;
    m_Window = nullptr;
    m_Width = m_Height = 0;
    // Placeholder range until a surface is created and CreateSurface reads the real limits from
    // the configuration.
    m_MinSwapInterval = m_MaxSwapInterval = 1;
    // Starts out stale, so the first HandleInvalidState after Initialize creates the surface by
    // the same path as a later recovery.
    m_SurfaceInvalid = true;
}

void WindowContextEGL::ResetCallbacks()
{
    m_PreCreateSurface = nullptr;
    m_PrePresent = nullptr;
    m_PostCreateSurface = nullptr;
    m_PostPresent = nullptr;
    m_PostUpdateContext = nullptr;
    m_Context.ResetCallbacks();
}

void WindowContextEGL::Initialize(EGLDisplay display, int clientVersion, EGLConfig config, bitblt_window* window)
{
    Lock lock(m_Mutex);
    m_EGLDisplay = display;
    m_EGLConfig = config;
    m_Window = window;
    m_Context.Initialize(display, clientVersion, config);
}

bool WindowContextEGL::SetConfig(EGLConfig config)
{
    Lock lock(m_Mutex);
    if (config == m_EGLConfig)
        return false;
    m_SurfaceInvalid = true;
    // The embedded context raises its own flag, so one configuration change makes
    // HandleInvalidState replace both objects and keeps surface and context on the same
    // configuration.
    m_Context.SetConfig(config);
    m_EGLConfig = config;
    return true;
}

bool WindowContextEGL::SetTargetWindow(bitblt_window* window)
{
    Lock lock(m_Mutex);
    if (window == m_Window)
        return false;
    m_Window = window;
    // Only the surface is stale: the context is not tied to a window and keeps its resources when
    // the window changes.
    m_SurfaceInvalid = true;
    return true;
}

void WindowContextEGL::GetResolution(int* width, int* height) const
{
    if (width != nullptr)
        *width = m_Width;
    if (height != nullptr)
        *height = m_Height;
}

void WindowContextEGL::GetVSyncIntervalRange(int* minimum, int* maximum) const
{
    if (minimum != nullptr)
        *minimum = m_MinSwapInterval;
    if (maximum != nullptr)
        *maximum = m_MaxSwapInterval;
}

bool WindowContextEGL::IsValid() const
{
    // Existing handles are not enough, since a failed swap leaves them in place and only raises a
    // flag. Both flags must be down as well.
    return m_Context.IsValid() && m_EGLSurface != EGL_NO_SURFACE && !m_SurfaceInvalid && !m_Context.NeedsUpdate();
}

bool WindowContextEGL::IsCurrent() const
{
    if (!m_Context.IsValid() || m_EGLSurface == EGL_NO_SURFACE)
        return false;
    EGLApi& egl = GetEGLApi();
    // EGL's current state belongs to the calling thread, so the answer is false on a thread that
    // has not acquired. The stale flags are not consulted: a surface marked invalid can still be
    // current.
    return egl.GetCurrentSurface(EGL_READ) == m_EGLSurface && egl.GetCurrentSurface(EGL_DRAW) == m_EGLSurface
        && egl.GetCurrentContext() == m_Context.GetContext();
}

void WindowContextEGL::CreateSurface()
{
    // Also releases the context if it is current on this thread, so the owner has to call Acquire
    // again after a surface is recreated.
    DestroySurface();
    if (m_PreCreateSurface != nullptr)
        m_PreCreateSurface(m_EGLDisplay, m_Window, m_EGLConfig);
    m_EGLSurface = CreateWindowSurfaceEGL(m_EGLDisplay, m_EGLConfig, m_Window);
    if (m_EGLSurface != EGL_NO_SURFACE)
    {
        if (m_PostCreateSurface != nullptr)
            m_PostCreateSurface(m_EGLDisplay, m_Window, m_EGLConfig, m_EGLSurface);
        GetEGLApi().QuerySurface(m_EGLDisplay, m_EGLSurface, EGL_WIDTH, &m_Width);
        GetEGLApi().QuerySurface(m_EGLDisplay, m_EGLSurface, EGL_HEIGHT, &m_Height);
        // Refreshed with each new surface because the configuration may have changed;
        // SetVSyncInterval clamps to these limits.
        m_MinSwapInterval = ConfigEGL::GetConfigAttrib(m_EGLDisplay, m_EGLConfig, EGL_MIN_SWAP_INTERVAL, 1);
        m_MaxSwapInterval = ConfigEGL::GetConfigAttrib(m_EGLDisplay, m_EGLConfig, EGL_MAX_SWAP_INTERVAL, 1);
    }
    m_SurfaceInvalid = m_EGLSurface == EGL_NO_SURFACE;
}

bool WindowContextEGL::HandleInvalidState(EGLContext* newContext)
{
    // Cleared before any return, so a non-null result tells the caller that a new context was made
    // and context-bound resources are to be rebuilt.
    if (newContext != nullptr)
        *newContext = EGL_NO_CONTEXT;
    if (IsValid())
        return true;
    // Before Initialize and after Destroy there is no display to create anything on.
    if (!IsInitialized())
        return false;
    Lock lock(m_Mutex);
    // Without a window the surface stays stale and the result is false, yet the context below is
    // still brought up to date.
    if (m_SurfaceInvalid && m_Window != nullptr)
        CreateSurface();
    if (m_Context.NeedsUpdate())
    {
        m_Context.Update();
        if (newContext != nullptr)
            *newContext = m_Context.GetContext();
        if (m_PostUpdateContext != nullptr)
            m_PostUpdateContext();
    }
    return m_Context.IsValid() && !m_SurfaceInvalid;
}

bool WindowContextEGL::Acquire()
{
    Lock lock(m_Mutex);
    if (!m_Context.IsValid() || m_EGLSurface == EGL_NO_SURFACE)
        return false;
    // The same surface serves for drawing and reading, which is what IsCurrent compares against.
    if (GetEGLApi().MakeCurrent(m_EGLDisplay, m_EGLSurface, m_EGLSurface, m_Context.GetContext()) != EGL_TRUE)
    {
        EGL_CHECK("Unable to acquire context");
        return false;
    }
    return true;
}

bool WindowContextEGL::Release()
{
    Lock lock(m_Mutex);
    // Keeps the call from unbinding a context that belongs to someone else on this thread.
    if (!IsCurrent())
        return false;
    if (GetEGLApi().MakeCurrent(m_EGLDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) != EGL_TRUE)
    {
        EGL_CHECK("Unable to release context");
        return false;
    }
    return true;
}

bool WindowContextEGL::Present()
{
    Lock lock(m_Mutex);
    // Runs before the check below, so the callback may itself make the context current, and it is
    // called even when nothing is swapped.
    if (m_PrePresent != nullptr)
        m_PrePresent();
    if (!IsCurrent())
        return false;
    EGLApi& egl = GetEGLApi();
    if (egl.SwapBuffers(m_EGLDisplay, m_EGLSurface) == EGL_TRUE)
    {
        if (m_PostPresent != nullptr)
            m_PostPresent();
        return true;
    }
    // Read directly because the code decides what to recreate: surface errors mark the surface, a
    // lost context marks the context alone, and other errors mark the surface.
    const EGLint error = egl.GetError();
    if (error == EGL_BAD_SURFACE || error == EGL_BAD_CURRENT_SURFACE)
    {
        // Logs on the first failure only; while the flag is still raised, repeated swaps fail
        // quietly.
        if (!m_SurfaceInvalid)
            printf_console("[EGL] SwapBuffers: Surface invalid\n");
        m_SurfaceInvalid = true;
    }
    else if (error == EGL_CONTEXT_LOST)
    {
        if (m_Context.IsValid() && !m_Context.NeedsUpdate())
            printf_console("[EGL] SwapBuffers: Context lost\n");
        m_Context.Invalidate();
    }
    else
    {
        printf_console("[EGL] SwapBuffer: %s\n", GetEGLErrorString(error).c_str());
        m_SurfaceInvalid = true;
    }
    return false;
}

int WindowContextEGL::SetVSyncInterval(int interval)
{
    Lock lock(m_Mutex);
    // eglSwapInterval acts on the surface bound to the current context, so the call means nothing
    // unless this pair is current.
    if (!IsCurrent())
        return -1;
    // With a range of 1 to 4, a request of 0 becomes 1 and a request of 9 becomes 4; the clamped
    // value is what is returned.
    if (interval < m_MinSwapInterval)
        interval = m_MinSwapInterval;
    if (interval > m_MaxSwapInterval)
        interval = m_MaxSwapInterval;
    if (GetEGLApi().SwapInterval(m_EGLDisplay, interval) != EGL_TRUE)
        return -1;
    return interval;
}

void WindowContextEGL::DestroySurface()
{
    if (m_EGLDisplay == EGL_NO_DISPLAY || m_EGLSurface == EGL_NO_SURFACE)
        return;
    // EGL defers destroying a surface while it is current, so it is unbound first. Release does
    // nothing if this thread does not hold it.
    Release();
    GetEGLApi().DestroySurface(m_EGLDisplay, m_EGLSurface);
    EGL_CHECK("eglDestroySurface(m_EGLDisplay, m_EGLSurface)");
    m_EGLSurface = EGL_NO_SURFACE;
}

void WindowContextEGL::DestroyContext()
{
    // Has to precede the destruction, since IsCurrent reports false once the context handle is
    // gone and Release would then leave it bound.
    Release();
    m_Context.Destroy();
}

void WindowContextEGL::Destroy()
{
    Lock lock(m_Mutex);
    // The context goes first while the surface still exists, so its Release can match both; the
    // Release inside DestroySurface then finds nothing current.
    DestroyContext();
    DestroySurface();
    Reset();
}

// This setter and the four below swap a single slot and return the old callback. Reset leaves the
// slots alone; only ResetCallbacks empties them.
WindowContextEGL::SurfaceCallback WindowContextEGL::OnPreCreateWindowSurface(SurfaceCallback callback)
{ SurfaceCallback previous = m_PreCreateSurface; m_PreCreateSurface = callback; return previous; }
WindowContextEGL::PostSurfaceCallback WindowContextEGL::OnPostCreateWindowSurface(PostSurfaceCallback callback)
{ PostSurfaceCallback previous = m_PostCreateSurface; m_PostCreateSurface = callback; return previous; }
WindowContextEGL::PlainCallback WindowContextEGL::OnPrePresentContext(PlainCallback callback)
{ PlainCallback previous = m_PrePresent; m_PrePresent = callback; return previous; }
WindowContextEGL::PlainCallback WindowContextEGL::OnPostPresentContext(PlainCallback callback)
{ PlainCallback previous = m_PostPresent; m_PostPresent = callback; return previous; }
WindowContextEGL::PlainCallback WindowContextEGL::OnPostUpdateContext(PlainCallback callback)
{ PlainCallback previous = m_PostUpdateContext; m_PostUpdateContext = callback; return previous; }
