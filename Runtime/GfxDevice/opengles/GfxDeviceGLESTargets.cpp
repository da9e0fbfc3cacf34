// The GLES device's render-target, render-surface, resolve and read-back
// operations: when each is called; the framebuffer manager
// (FrameBufferGLES), the surfaces (RenderSurfaceGLES) and the read-back code
// (TextureReadbackGLES) do the work.
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxContextGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

#ifndef GL_BACK_LEFT
// The ES headers do not name the two stereo back buffers, so they get their desktop GL values here
// for SetStereoTarget.
#define GL_BACK_LEFT 0x0402
#define GL_BACK_RIGHT 0x0403
#endif

namespace
{
    // Setup flag: make the framebuffer ready now, even when it is already the target.
    const uint32_t kRenderTargetFlagForceActivate = 0x10;
}

// Colour and depth surfaces use the same struct, so the argument does not change the size. The
// casts to RenderSurfaceGLES further down depend on surfaces being allocated with this size.
size_t GfxDeviceGLES::RenderSurfaceStructMemorySize(bool colorSurface)
{
    (void)colorSurface;
    return sizeof(RenderSurfaceGLES);
}

bool GfxDeviceGLES::CreateColorRenderSurfacePlatform(RenderSurfaceBase* rs, RenderTextureFormat format)
{
    // The colour space comes from the surface's sRGB flag, not from the format, so the same
    // RenderTextureFormat can give two different GL formats.
    const gl::TexFormat glFormat = m_Api.translate.GetRenderTextureFormat(format,
        (rs->flags & kSurfaceSRGB) ? kTexColorSpaceSRGB : kTexColorSpaceLinear);
    // A format without a GL form (or unknown) makes no surface: the base marks it as failed (no storage).
    if (glFormat == gl::kTexFormatNone)
        return false;
    gles::CreateColorRenderSurface(&m_Api, static_cast<RenderSurfaceGLES*>(rs), glFormat);
    return true;
}

bool GfxDeviceGLES::CreateDepthRenderSurfacePlatform(RenderSurfaceBase* rs, DepthBufferFormat format)
{
    const gl::TexFormat glFormat = m_Api.translate.GetDepthFormat(format);
    // Unlike a colour surface, a depth format without a GL form is no failure. The surface is
    // flagged as a dummy before the creation call, so that call already sees the flag, and the
    // method still returns true.
    if (glFormat == gl::kTexFormatNone)
        rs->flags |= kSurfaceDummy;
    gles::CreateDepthRenderSurface(&m_Api, static_cast<RenderSurfaceGLES*>(rs), glFormat);
    return true;
}

void GfxDeviceGLES::DestroyRenderSurfacePlatform(RenderSurfaceBase* rs)
{
    // The release goes through the framebuffer manager because it keeps the pending setup, which
    // can still point at this surface.
    m_Context->GetFramebuffer().ReleaseFramebuffer(rs, m_Context);
}

void GfxDeviceGLES::AliasRenderSurfacePlatform(RenderSurfaceBase* rs, TextureID origTexID)
{
    gles::AliasRenderSurface(static_cast<RenderSurfaceGLES*>(rs), origTexID);
}

void GfxDeviceGLES::SetRenderTargets(const GfxRenderTargetSetup& setup)
{
    GfxFramebufferGLES& framebuffer = m_Context->GetFramebuffer();
    const bool force = (setup.flags & kRenderTargetFlagForceActivate) != 0;
    // The caller's setup is const, so the back-buffer entries are replaced in a copy. This must
    // come before the comparison below: the pending setup holds the manager's default surfaces,
    // and an unreplaced back-buffer surface would look like a change of target.
    GfxRenderTargetSetup wanted = setup;
    if (wanted.color[0] != nullptr && wanted.color[0]->backBuffer)
        wanted.color[0] = framebuffer.GetDefaultColorSurface();
    if (wanted.depth != nullptr && wanted.depth->backBuffer)
        wanted.depth = framebuffer.GetDefaultDepthSurface();
    // The comparison is with the pending setup, which may not be bound in GL yet. An equal setup
    // leaves early and keeps the current viewport and the change counter; the force flag skips
    // this exit.
    if (!force && GLESRenderTargetSetup(wanted) == GLESRenderTargetSetup(framebuffer.GetPendingSetup()))
        return;
    m_RenderTargetChanges++;
    framebuffer.Activate(wanted);
    // A new target resets the viewport to its full size, taken from the first colour surface, or
    // from depth when there is none. A depth-only 1024x1024 target gives (0, 0, 1024, 1024).
    const RenderSurfaceBase* first = wanted.colorCount > 0 && wanted.color[0] != nullptr ? wanted.color[0] : wanted.depth;
    if (first != nullptr)
        m_State.viewport = RectInt(0, 0, first->width, first->height);
    // Otherwise the GL binding waits for a later Prepare, so a target that is replaced before use
    // costs no bind here.
    if (GetGraphicsCaps().gles.prepareFramebufferOnActivate || force)
        framebuffer.Prepare();
    if (GetGraphicsCaps().srgbWriteOnlyToBackBuffer)
    {
        // The flag becomes 1 for an off-screen first colour surface when no colour surface in the
        // set is sRGB. One linear texture gives 1, a linear and an sRGB texture together give 0,
        // and depth alone gives 0. It is stored before UpdateSRGBWrite so that the update works
        // from the new target.
        bool anySRGB = false;
        for (int i = 0; i < wanted.colorCount && i < GfxRenderTargetSetup::kMaxColorSurfaces; i++)
            anySRGB |= wanted.color[i] != nullptr && (wanted.color[i]->flags & kSurfaceSRGB) != 0;
        m_State.targetHasNoSRGBSurface = (!anySRGB && wanted.color[0] != nullptr && !wanted.color[0]->backBuffer) ? 1 : 0;
        UpdateSRGBWrite();
    }
}

RenderSurfaceHandle GfxDeviceGLES::GetActiveRenderColorSurface(int index) const
{
    // The answer comes from the pending setup, so it is right even before the target is bound. An
    // index outside the colour count gives an empty handle.
    const GfxRenderTargetSetup& setup = m_Context->GetFramebuffer().GetPendingSetup();
    if (index < 0 || index >= setup.colorCount || index >= GfxRenderTargetSetup::kMaxColorSurfaces)
        return RenderSurfaceHandle();
    return RenderSurfaceHandle(setup.color[index]);
}

RenderSurfaceHandle GfxDeviceGLES::GetActiveRenderDepthSurface() const
{
    return RenderSurfaceHandle(m_Context->GetFramebuffer().GetPendingSetup().depth);
}

int GfxDeviceGLES::GetActiveRenderTargetCount() const
{
    return m_Context->GetFramebuffer().GetPendingSetup().colorCount;
}

void GfxDeviceGLES::DiscardContents(RenderSurfaceHandle& rs)
{
    if (rs.IsValid())
        m_Context->GetFramebuffer().DiscardContents(rs);
}

void GfxDeviceGLES::ResolveColorSurface(RenderSurfaceHandle srcHandle, RenderSurfaceHandle dstHandle)
{
    RenderSurfaceGLES* src = static_cast<RenderSurfaceGLES*>(srcHandle.object);
    RenderSurfaceGLES* dst = static_cast<RenderSurfaceGLES*>(dstHandle.object);
    // The null tests come first because the colour tests read through both pointers.
    if (src == nullptr || dst == nullptr || !src->colorSurface || !dst->colorSurface)
    {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    // The source is read from its GL buffer and the destination is written as a texture, so each
    // side is tested for a different object.
    if (src->buffer == 0 || gles::SurfaceTexture(dst) == 0)
    {
        WarningString("RenderTexture: Resolving NULL buffers.");
        return;
    }
    // Pending targets are bound first, so the resolve starts from the state that the manager has
    // recorded.
    m_Context->GetFramebuffer().Prepare();
    m_Context->GetFramebuffer().ReadbackResolveMSAA(dst, src);
}

void GfxDeviceGLES::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle)
{
    (void)colorHandle;
    if (depthHandle.IsValid())
        m_Context->GetFramebuffer().ReadbackDepthIntoRenderTexture(static_cast<RenderSurfaceGLES*>(depthHandle.object));
}

void GfxDeviceGLES::GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height)
{
    (void)rd;
    // The destination has to be an off-screen surface; an empty handle or the back buffer is
    // ignored without a message.
    if (!rs.IsValid() || rs.object->backBuffer)
        return;
    m_Context->GetFramebuffer().GrabIntoRenderTexture(static_cast<RenderSurfaceGLES*>(rs.object), x, y, width, height);
}

bool GfxDeviceGLES::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY)
{
    return m_Context->GetFramebuffer().ReadbackImage(image, left, bottom, width, height, destX, destY);
}

bool GfxDeviceGLES::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    // The caller's buffer must hold width * height * 4 bytes, so a 4x4 capture needs 64.
    if (rgba32 == nullptr || width <= 0 || height <= 0)
        return false;
    GfxFramebufferGLES& framebuffer = m_Context->GetFramebuffer();
    // Without this the bindings saved below could belong to an earlier target, and the restore
    // would bring that one back.
    framebuffer.Prepare();
    const GLuint previousRead = m_Api.GetFramebufferBinding(gl::kReadFramebuffer);
    const GLuint previousDraw = m_Api.GetFramebufferBinding(gl::kDrawFramebuffer);
    // GL keeps errors until they are asked for. Older ones are drained here, or they would make a
    // good read look failed.
    while (m_Api.glGetError() != GL_NO_ERROR) {}
    m_Api.BindFramebuffer(gl::kReadFramebuffer, framebuffer.GetDefaultFramebufferName());
    m_Api.glReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba32);
    // A failed read leaves the buffer untouched: report it instead of success.
    const bool ok = m_Api.glGetError() == GL_NO_ERROR;
    // A binding that could not be queried is restored as framebuffer 0. The draw binding is
    // restored as well as the read one, since ES 2.0 has a single binding point for both.
    m_Api.BindFramebuffer(gl::kReadFramebuffer, previousRead == ApiGLES::kInvalidValue ? 0 : previousRead);
    m_Api.BindFramebuffer(gl::kDrawFramebuffer, previousDraw == ApiGLES::kInvalidValue ? 0 : previousDraw);
    return ok;
}

void GfxDeviceGLES::SetStereoTarget(StereoscopicEye eye)
{
    // Eye 0 is the left one; any other value selects the right buffer.
    const GLenum buffer = eye == 0 ? GL_BACK_LEFT : GL_BACK_RIGHT;
    m_Api.BindFramebufferDrawBuffers(m_Context->GetFramebuffer().GetCurrentFramebufferName(), 1, &buffer);
}
