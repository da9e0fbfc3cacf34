#pragma once
// The device's view of its GL context: the default framebuffer and vertex
// array of the context, and the framebuffer manager that tracks what the
// device renders into. Handle 1 is the main (window) context.
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class ApiGLES;
struct DeviceStateGLES;

// What the device renders into. This player renders to the back buffer; the
// render-texture side arrives with render targets.
class GfxFramebufferGLES
{
public:
    explicit GfxFramebufferGLES(ApiGLES& api) : m_Api(api) {}

    // Makes the back buffer the current target; setViewport resets the
    // viewport to the whole back buffer.
    void Activate(bool setViewport);
    void MakeCurrentFramebuffer(bool defaultFramebuffer);
    void SetViewport(const RectInt& rect);
    void SetScissor(const RectInt& rect);
    void Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, int stencil);
    // Forgets the cached viewport and scissor (after GL state was lost).
    void InvalidateState();
    // Reads the back buffer's size from the current draw surface.
    void UpdateDefaultFramebufferViewport();
    int GetBackBufferWidth() const { return m_BackBufferWidth; }
    int GetBackBufferHeight() const { return m_BackBufferHeight; }

private:
    ApiGLES& m_Api;
    RectInt m_Viewport = RectInt(0, 0, -1, -1);
    RectInt m_Scissor = RectInt(0, 0, -1, -1);
    int m_BackBufferWidth = 0;
    int m_BackBufferHeight = 0;
};

class GfxContextGLES
{
public:
    explicit GfxContextGLES(ApiGLES& api) : m_Framebuffer(api) {}
    ~GfxContextGLES();

    GLuint GetDefaultFramebuffer() const { return 0; }
    GLuint GetDefaultVertexArray() const { return m_DefaultVertexArray; }
    GfxFramebufferGLES& GetFramebuffer() { return m_Framebuffer; }
    // Makes the device's context current; the default vertex array is made
    // once for levels that need one bound.
    void MakeCurrent(ApiGLES& api, int contextHandle);
    // Forgets GL objects of a lost context without deleting them.
    void Invalidate() { m_DefaultVertexArray = 0; }

private:
    GfxFramebufferGLES m_Framebuffer;
    GLuint m_DefaultVertexArray = 0;
};
