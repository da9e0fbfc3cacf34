#include "Runtime/GfxDevice/opengles/GfxContextGLES.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/egl/EGLApi.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/RenderStatesGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

GfxContextGLES::~GfxContextGLES()
{
    if (m_DefaultVertexArray != 0 && gGL != nullptr && gGL->glDeleteVertexArrays != nullptr)
        gGL->glDeleteVertexArrays(1, &m_DefaultVertexArray);
}

void GfxContextGLES::MakeCurrent(ApiGLES& api, int contextHandle)
{
    (void)contextHandle;
    if (m_DefaultVertexArray == 0 && GetGraphicsCaps().gles.usesDefaultVertexArray)
        m_DefaultVertexArray = api.CreateVertexArray();
}

void GfxFramebufferGLES::UpdateDefaultFramebufferViewport()
{
    EGLApi& egl = GetEGLApi();
    EGLSurface surface = egl.GetCurrentSurface(EGL_DRAW);
    EGLint width = 0, height = 0;
    if (surface != EGL_NO_SURFACE)
    {
        EGLDisplay display = GetEGLApi().GetCurrentDisplay();
        egl.QuerySurface(display, surface, EGL_WIDTH, &width);
        egl.QuerySurface(display, surface, EGL_HEIGHT, &height);
    }
    m_BackBufferWidth = width;
    m_BackBufferHeight = height;
}

void GfxFramebufferGLES::Activate(bool setViewport)
{
    MakeCurrentFramebuffer(true);
    if (setViewport)
        SetViewport(RectInt(0, 0, m_BackBufferWidth, m_BackBufferHeight));
}

void GfxFramebufferGLES::MakeCurrentFramebuffer(bool defaultFramebuffer)
{
    (void)defaultFramebuffer;
    m_Api.BindFramebuffer(gl::kDrawFramebuffer, 0);
}

void GfxFramebufferGLES::SetViewport(const RectInt& rect)
{
    if (rect.x == m_Viewport.x && rect.y == m_Viewport.y && rect.width == m_Viewport.width && rect.height == m_Viewport.height)
        return;
    m_Viewport = rect;
    m_Api.glViewport(rect.x, rect.y, rect.width, rect.height);
}

void GfxFramebufferGLES::SetScissor(const RectInt& rect)
{
    if (rect.x == m_Scissor.x && rect.y == m_Scissor.y && rect.width == m_Scissor.width && rect.height == m_Scissor.height)
        return;
    m_Scissor = rect;
    m_Api.glScissor(rect.x, rect.y, rect.width, rect.height);
}

void GfxFramebufferGLES::Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, int stencil)
{
    gles::ClearCurrentFramebuffer(&m_Api, (clearFlags & kGfxClearColor) != 0, (clearFlags & kGfxClearDepth) != 0,
        (clearFlags & kGfxClearStencil) != 0, color, depth, stencil);
}

void GfxFramebufferGLES::InvalidateState()
{
    m_Viewport = RectInt(0, 0, -1, -1);
    m_Scissor = RectInt(0, 0, -1, -1);
}
