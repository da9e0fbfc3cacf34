#pragma once
// The device's view of its GL context: the default framebuffer and vertex
// array of the context, and the framebuffer manager that tracks what the
// device renders into. Handle 1 is the main (window) context.
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class ApiGLES;
struct DeviceStateGLES;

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
    void Invalidate() { m_DefaultVertexArray = 0; m_Framebuffer.Invalidate(); }

private:
    GfxFramebufferGLES m_Framebuffer;
    GLuint m_DefaultVertexArray = 0;
};
