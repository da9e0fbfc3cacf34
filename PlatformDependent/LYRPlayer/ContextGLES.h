#pragma once
// The TV's display: one full-screen SDL video surface with an OpenGL ES
// context made through the TV's SDL GLES extension (SDLGLES.h) and EGL.
// Create sets the GLES attributes from the player settings (colour depth,
// depth and stencil, multisampling), sets the video mode (the default size,
// or 1280 x 720 when the native resolution is asked for or a size is below
// 1), stores the size in the preferences and makes the context current.
// Present clears the back buffer's alpha to opaque (unless the player asks
// to skip that) and swaps. Main thread, or the thread the device moved the
// context to with Acquire.
#include <EGL/egl.h>

namespace ContextGLES
{
    enum { kNativeWidth = 1280, kNativeHeight = 720, kMaxDimension = 16384 };

    // False when no video mode or no GL context could be made.
    bool Create();
    void Destroy();
    bool IsValid();
    // IsValid; recreated is left as it is (the TV never recreates the context).
    bool HandleInvalidState(bool* recreated);
    bool Acquire();
    void Release();
    void Present();

    // The EGL objects taken when the context was made (null when none).
    EGLDisplay GetDisplay();
    EGLSurface GetSurface();
    EGLContext GetContext();

    // Installs these operations as the device layer's display context.
    void RegisterDisplayContext();
}
