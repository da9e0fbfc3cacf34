// Read-back, multisample resolve and grab of the framebuffer manager: the
// choice between glReadPixels, glCopyTexSubImage2D, a framebuffer blit and a
// draw with the blit quad. Every path restores the caller's framebuffer
// bindings.
#include <algorithm>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLEnumsGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Colour components and alpha a GL pixel format carries, for copies.
    struct CopyComponentClassGLES { bool known; int colors; bool alpha; };

    // Depth formats come back as known but with no colours and no alpha, which lets the caller
    // tell them apart from formats the switch does not list. Integer formats are counted like
    // their normalised counterparts, so the integer check has to be made separately.
    CopyComponentClassGLES CopyComponentClass(GLenum format)
    {
        switch (format)
        {
            case GL_RED: case GL_RED_INTEGER: return { true, 1, false };
            case GL_RG: case GL_RG_INTEGER: return { true, 2, false };
            case GL_RGB: case GL_RGB_INTEGER: return { true, 3, false };
            case GL_RGBA: case GL_RGBA_INTEGER: return { true, 3, true };
            case GL_ALPHA: return { true, 0, true };
            case GL_DEPTH_COMPONENT: case GL_DEPTH_STENCIL: return { true, 0, false };
            default: return { false, 0, false };
        }
    }

    // Whether glCopyTexSubImage2D may copy from source format s into destination format d.
    bool IsCopyCompatibleGLES(const TranslateGLES& translate, gl::TexFormat s, gl::TexFormat d)
    {
        // Equal formats pass before any other rule, so even float, depth or unlisted formats count
        // as compatible with themselves.
        if (s == d)
            return true;
        const gl::FormatDesc& src = translate.GetFormatDesc(s);
        const gl::FormatDesc& dst = translate.GetFormatDesc(d);
        if (gl::IsFormatInteger(src) != gl::IsFormatInteger(dst))
            return false;
        // At a core feature level matching integerness is enough; the component rules below apply
        // only to the other levels.
        if (IsGfxLevelCore(GetGraphicsCaps().gles.featureLevel))
            return true;
        if (gl::IsFormatIEEE754(src) || gl::IsFormatIEEE754(dst))
            return false;
        const CopyComponentClassGLES a = CopyComponentClass(src.format), b = CopyComponentClass(dst.format);
        if (!a.known || !b.known)
            return false;
        if ((a.colors == 0 && !a.alpha) || (b.colors == 0 && !b.alpha))
            return false;
        // The source must carry every component the destination stores. RGBA into RGB passes (3
        // colours against 3, alpha dropped), while RGB into RGBA fails for lack of alpha and RG
        // into RGB fails because 2 is less than 3.
        if (a.colors < b.colors || (b.alpha && !a.alpha))
            return false;
        return true;
    }

    // Bytes per pixel of the image formats read-back can fill; 0 for the others.
    int ReadbackBytesPerPixelGLES(int format)
    {
        switch (format)
        {
            case kTexFormatAlpha8: return 1;
            case kTexFormatRGB24: return 3;
            case kTexFormatRGBA32: case kTexFormatARGB32: return 4;
            case kTexFormatARGBFloat: case kTexFormatRGBAFloat: return 16;
            case kTexFormatRGB16: return 2;
            case kTexFormatRGBAHalf: return 8;
            default: return 0;
        }
    }

    // The GL format a driver must read in for pixels to land in the image without conversion.
    // GL_NONE matches no read format, so those images go through the temporary buffer in
    // ReadbackImage.
    GLenum ReadbackNeededFormatGLES(int format)
    {
        switch (format)
        {
            case kTexFormatAlpha8: return GL_ALPHA;
            case kTexFormatRGB24: return GL_RGB;
            case kTexFormatRGBA32: case kTexFormatRGBAHalf: case kTexFormatRGBAFloat: return GL_RGBA;
            default: return GL_NONE;
        }
    }

    // The core and OES enums have different values for the same half type, and a driver may report
    // either, so both are tested.
    bool IsHalfFloatReadTypeGLES(GLenum type) { return type == GL_HALF_FLOAT || type == GL_HALF_FLOAT_OES; }

    // Remembers both framebuffer bindings at construction. There is no destructor doing the
    // restore: each exit after the bindings change must call the restore methods itself. They are
    // separate so that a temporary surface can be released between them.
    struct SavedFramebuffersGLES
    {
        ApiGLES& api;
        GLuint draw, read;
        explicit SavedFramebuffersGLES(ApiGLES& a)
            : api(a), draw(a.GetFramebufferBinding(gl::kDrawFramebuffer)), read(a.GetFramebufferBinding(gl::kReadFramebuffer)) {}
        // An unknown cached binding is restored as 0, the default framebuffer, since the invalid
        // marker is not a name GL could bind.
        static GLuint Valid(GLuint name) { return name == ApiGLES::kInvalidValue ? 0 : name; }
        void RestoreDraw() { api.BindFramebuffer(gl::kDrawFramebuffer, Valid(draw)); }
        void RestoreRead() { api.BindFramebuffer(gl::kReadFramebuffer, Valid(read)); }
    };
}

// Tells whether src must go through a resolve before it can be read or copied. dst may be null
// when only the sample count matters, and a null src needs none.
bool GfxFramebufferGLES::NeedsMSAAResolve(const RenderSurfaceGLES* src, const RenderSurfaceGLES* dst) const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (src == nullptr || !caps.hasMultiSample || caps.hasMultiSampleAutoResolve)
        return false;
    // With framebuffer blits available, a float source and a non-float destination (or the
    // reverse) force the intermediate step even when src has a single sample.
    if (dst != nullptr && caps.gles.hasBlitFramebuffer)
    {
        const bool srcFloat = gl::IsFormatIEEE754(m_Api.translate.GetFormatDesc(gles::SurfaceTexFormat(src)));
        const bool dstFloat = gl::IsFormatIEEE754(m_Api.translate.GetFormatDesc(gles::SurfaceTexFormat(dst)));
        if (srcFloat != dstFloat)
            return true;
    }
    // The back buffer's count comes from GL, which answers for the framebuffer bound at that
    // moment, so the result depends on the binding when this is called.
    if (src->backBuffer)
        return m_Api.Get(GL_SAMPLES) > 0;
    return src->samples > 1;
}

// Returns null when no resolve is needed, which callers take as "read the source itself".
// Otherwise the caller owns the returned surface and must hand it to ReleaseTemporarySurface. The
// read framebuffer is left bound to the new surface.
RenderSurfaceGLES* GfxFramebufferGLES::ResolveIntoTemporarySurface(RenderSurfaceGLES* src, RenderSurfaceGLES* dst)
{
    if (!NeedsMSAAResolve(src, dst))
        return nullptr;
    GfxDevice& device = GetRealGfxDevice();
    RenderSurfaceGLES* temp = static_cast<RenderSurfaceGLES*>(device.AllocRenderSurface(true));
    temp->textureID = device.CreateTextureID();
    // The copy has the full size of the source, not that of a requested rectangle, so the caller's
    // x and y mean the same place in either surface.
    temp->width = src->width;
    temp->height = src->height;
    temp->depth = 1;
    temp->dim = kTexDim2D;
    temp->samples = 1;
    temp->flags = 0;
    temp->backBuffer = false;
    // The destination's format is used when there is one, so the later copy out of the temporary
    // surface runs between equal formats.
    gles::CreateColorRenderSurface(&m_Api, temp, gles::SurfaceTexFormat(dst != nullptr ? dst : src));
    ReadbackResolveMSAA(temp, src);
    // glReadPixels and glCopyTexSubImage2D read from the bound read framebuffer and fail on a
    // multisampled one, so the single-sampled surface has to be bound in its place.
    m_Api.BindFramebuffer(gl::kReadFramebuffer, GetFramebufferNameFromColorAttachment(temp));
    return temp;
}

// Accepts null, so callers can pass on the result of ResolveIntoTemporarySurface unchecked. The
// framebuffer goes first, while the surface it belongs to still exists.
void GfxFramebufferGLES::ReleaseTemporarySurface(RenderSurfaceGLES* rs)
{
    if (rs == nullptr)
        return;
    ReleaseFramebuffer(rs);
    GetRealGfxDevice().DeallocRenderSurface(rs);
}

// Blits src into dst over the whole of dst, then invalidates the current attachments. That order
// matters, because the blit still needs the colour contents.
void GfxFramebufferGLES::ReadbackResolveMSAA(RenderSurfaceGLES* dst, RenderSurfaceGLES* src)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasMultiSample || caps.hasMultiSampleAutoResolve || dst == nullptr || src == nullptr)
        return;
    RenderSurfaceGLES* activeDepth = static_cast<RenderSurfaceGLES*>(m_Current.depth);
    if (activeDepth != nullptr && activeDepth->storeAction == kSurfaceStoreActionDiscard)
    {
        // Depth marked for discard is dropped before the blit. The all-false array leaves the
        // colours out, as they are about to be read, and clearing the store action records that
        // the discard has been dealt with.
        const bool none[GfxRenderTargetSetup::kMaxColorSurfaces] = {};
        InvalidateAttachments(none, true);
        activeDepth->storeAction = 0;
    }
    int slot = -1;
    for (int i = 0; i < m_Current.colorCount && i < GfxRenderTargetSetup::kMaxColorSurfaces; i++)
    {
        const RenderSurfaceGLES* rs = static_cast<const RenderSurfaceGLES*>(m_Current.color[i]);
        // Different surface objects can stand for the same storage, so apart from the pointer the
        // renderbuffer name is compared, or the texture ID when src has no renderbuffer.
        if (rs != nullptr && (rs == src || (src->buffer != 0 ? rs->buffer == src->buffer : rs->textureID == src->textureID)))
        {
            slot = i;
            break;
        }
    }
    // A source that is not being rendered into is read through its own framebuffer.
    const GLuint from = slot >= 0 ? m_CurrentFramebuffer : GetFramebufferNameFromColorAttachment(src);
    const GLuint to = GetFramebufferNameFromColorAttachment(dst);
    // The slot is added so that the blit reads the attachment src occupies: slot 2 passes 5. A
    // source outside the current target has slot -1, which is raised to 0 and passes 3.
    m_Api.BlitFramebuffer(from, 3 + std::max(slot, 0), to, dst->width, dst->height, gl::kColorBit);
    InvalidateAttachments();
}

// Does nothing where framebuffer blits are missing, as there is no fallback for depth here.
void GfxFramebufferGLES::ReadbackDepthIntoRenderTexture(RenderSurfaceGLES* dst)
{
    if (!GetGraphicsCaps().gles.hasBlitFramebuffer || dst == nullptr)
        return;
    Prepare();
    m_Api.BlitFramebuffer(m_CurrentFramebuffer, 1, GetFramebufferNameFromDepthAttachment(dst), dst->width, dst->height, gl::kDepthBit);
    // Drawing must continue into the current target rather than into dst, which was the blit's
    // destination.
    m_Api.BindFramebuffer(gl::kDrawFramebuffer, m_CurrentFramebuffer);
}

// Reads a rectangle of the current target into image at (destX, destY), either directly or through
// a temporary buffer and a conversion. Unsupported formats return false without a message. The
// bounds check adds in 64 bits, so a huge offset plus width cannot wrap round and pass.
bool GfxFramebufferGLES::ReadbackImage(ImageReference& image, int x, int y, int width, int height, int destX, int destY)
{
    const int format = image.GetFormat();
    const int bpp = ReadbackBytesPerPixelGLES(format);
    if (bpp == 0)
        return false;
    // Reads are driven by scripts: a rectangle that leaves the image would write past it.
    if (image.GetImageData() == nullptr || width <= 0 || height <= 0 || destX < 0 || destY < 0
        || int64_t(destX) + width > image.GetWidth() || int64_t(destY) + height > image.GetHeight())
    {
        ErrorStringMsg("ReadbackImage: the %dx%d rectangle at (%d, %d) does not fit the %dx%d image", width, height, destX, destY,
            image.GetWidth(), image.GetHeight());
        return false;
    }
    Prepare();
    // Taken after Prepare, so the bindings put back at the end are the ones Prepare has set up.
    SavedFramebuffersGLES saved(m_Api);
    m_Api.BindFramebuffer(gl::kReadFramebuffer, m_CurrentFramebuffer);
    RenderSurfaceGLES* colour0 = static_cast<RenderSurfaceGLES*>(m_Current.colorCount > 0 ? m_Current.color[0] : nullptr);
    // The assumed format stays on the surface. The temporary surface and the float test below both
    // rely on it.
    if (colour0 != nullptr && !colour0->backBuffer && colour0->format == gl::kTexFormatNone)
        colour0->format = gl::kTexFormatRGBA8;
    // Source and destination are the same surface here, so the float mismatch rule cannot apply
    // and only the sample count decides.
    RenderSurfaceGLES* temp = ResolveIntoTemporarySurface(colour0, colour0);

    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    // ARGB32 is looked up as RGBA32; its different byte order is left to the conversion, which is
    // why the direct path excludes it.
    const gl::FormatDesc& row = m_Api.translate.GetFormatDesc(
        m_Api.translate.GetFormat(format == kTexFormatARGB32 ? kTexFormatRGBA32 : format, kTexColorSpaceLinear));
    const bool floatImage = format == kTexFormatARGBFloat || format == kTexFormatRGBAHalf || format == kTexFormatRGBAFloat;
    const GLenum preferredType = floatImage ? (m_Api.GetLevel() == kGfxLevelES2 ? GLenum(GL_HALF_FLOAT_OES) : GLenum(GL_HALF_FLOAT))
                                            : GLenum(GL_UNSIGNED_BYTE);
    GLenum readFormat = GL_RGBA, readType = preferredType;
    // The driver's preferred pair depends on the bound read framebuffer, so it is asked for only
    // after the resolve has bound the surface that will be read.
    if (g.hasBGRAReadback)
    {
        readFormat = m_Api.Get(GL_IMPLEMENTATION_COLOR_READ_FORMAT);
        readType = m_Api.Get(GL_IMPLEMENTATION_COLOR_READ_TYPE);
    }
    // A direct read ignores the image's own row stride. A 100 pixel wide RGBA32 image qualifies
    // with 400 bytes per row; with 512 the rows would land at wrong offsets, so it is converted
    // instead.
    const bool tightRows = image.GetRowBytes() == width * bpp;
    // Only full-width reads qualify, which together with the bounds check means destX is 0 on the
    // direct path. The height may still cover just part of the image.
    bool direct = readType == row.type && readFormat == row.format && width == image.GetWidth() && readFormat == ReadbackNeededFormatGLES(format)
        && format != kTexFormatARGB32 && format != kTexFormatARGBFloat && format != kTexFormatRGB16;
    // Only a read whose type is the image's own goes straight in: half pixels read into a float
    // image (or floats into a half one) would be the wrong bytes, so those convert below.
    direct &= tightRows;

    // Errors left by earlier calls are drained, so that the one fetched after the read belongs to
    // this read.
    while (m_Api.glGetError() != GL_NO_ERROR) {}
    if (direct)
        m_Api.glReadPixels(x, y, width, height, row.format, row.type, image.GetRowPtr(destY) + int64_t(destX) * bpp);
    else
    {
        // A float target can only be read as floats (GL refuses bytes from it), whatever the image holds.
        const RenderSurfaceGLES* readSurface = temp != nullptr ? temp : colour0;
        const gl::FormatDesc& sourceDesc = m_Api.translate.GetFormatDesc(readSurface != nullptr ? gles::SurfaceTexFormat(readSurface) : gl::kTexFormatNone);
        // The packed 11/11/10 float type is tested by its own enum, in addition to the IEEE 754
        // check.
        const bool floatSource = gl::IsFormatIEEE754(sourceDesc) || sourceDesc.type == GL_UNSIGNED_INT_10F_11F_11F_REV;
        const bool readFloat = floatSource || (floatImage && (readType == GL_FLOAT || IsHalfFloatReadTypeGLES(readType)));
        // Float reads take the driver's half type where it offers one (ES 2.0 has no float reads).
        const bool readHalf = readFloat && IsHalfFloatReadTypeGLES(readType);
        // Half reads come in the driver's own layout (R, RG or RGBA halves); float reads are RGBA.
        const GLenum tempGLFormat = readHalf ? readFormat : GLenum(GL_RGBA);
        const int halfChannels = tempGLFormat == GL_RED ? 1 : (tempGLFormat == GL_RG ? 2 : 4);
        const int tempFormat = readHalf ? (halfChannels == 1 ? kTexFormatRHalf : halfChannels == 2 ? kTexFormatRGHalf : kTexFormatRGBAHalf)
                                        : (readFloat ? kTexFormatRGBAFloat : kTexFormatRGBA32);
        const GLenum tempType = readHalf ? readType : (readFloat ? GLenum(GL_FLOAT) : GLenum(GL_UNSIGNED_BYTE));
        // Must agree with the format and type passed to glReadPixels, or the buffer is too small.
        // RG halves take 2 * 2 = 4 bytes, so a row of 64 pixels is 256 bytes.
        const int tempBpp = readHalf ? 2 * halfChannels : (readFloat ? 16 : 4);
        // Multiplied in 64 bits: 16384 x 16384 pixels of 16 bytes come to 4 GiB, which would
        // overflow an int.
        const size_t bytes = size_t(int64_t(width) * height * tempBpp);
        uint8_t* buffer = static_cast<uint8_t*>(KORVI_MALLOC(kMemTempAlloc, bytes));
        m_Api.glReadPixels(x, y, width, height, tempGLFormat, tempType, buffer);
        ImageReference source(width, height, width * tempBpp, tempFormat, buffer);
        // The target covers just the destination rectangle, and the blit converts from the
        // temporary format to the image's. The buffer can be freed only after that.
        ImageReference target = image.ClipImage(destX, destY, width, height);
        target.BlitImage(source);
        KORVI_FREE(kMemTempAlloc, buffer);
    }
    // Fetched before the bindings are restored, so errors from the clean-up do not decide the
    // result.
    const GLenum err = m_Api.glGetError();
    const bool ok = err == GL_NO_ERROR;
    // The temporary surface may still be bound for reading, and GL resets a binding to 0 when its
    // framebuffer is deleted. The read binding is therefore restored after the release.
    saved.RestoreDraw();
    ReleaseTemporarySurface(temp);
    saved.RestoreRead();
    return ok;
}

// Copies a rectangle of the first colour surface to the origin of dst. Depending on the formats
// and on whether the source has a texture, this is a direct resolve, a framebuffer blit, a read
// and upload, a texture copy or a draw.
void GfxFramebufferGLES::GrabIntoRenderTexture(RenderSurfaceGLES* dst, int x, int y, int width, int height)
{
    if (dst == nullptr || width <= 0 || height <= 0)
        return;
    Prepare();
    SavedFramebuffersGLES saved(m_Api);
    m_Api.BindFramebuffer(gl::kReadFramebuffer, m_CurrentFramebuffer);
    RenderSurfaceGLES* src = static_cast<RenderSurfaceGLES*>(m_Current.colorCount > 0 ? m_Current.color[0] : nullptr);
    if (src == nullptr)
    {
        saved.RestoreRead();
        return;
    }
    RenderSurfaceGLES* temp = nullptr;
    if (NeedsMSAAResolve(src, dst))
    {
        // A grab of the whole source in the same format can resolve straight into dst, which saves
        // the temporary surface and a second copy.
        if (x == 0 && y == 0 && width == src->width && height == src->height && gles::SurfaceTexFormat(src) == gles::SurfaceTexFormat(dst))
        {
            ReadbackResolveMSAA(dst, src);
            saved.RestoreDraw();
            saved.RestoreRead();
            return;
        }
        temp = ResolveIntoTemporarySurface(src, dst);
    }
    const GLuint dstTexture = gles::SurfaceTexture(dst);
    if (dstTexture == 0)
    {
        saved.RestoreRead();
        saved.RestoreDraw();
        ReleaseTemporarySurface(temp);
        return;
    }
    // glCopyTexSubImage2D writes to whichever texture is bound, so dst has to be bound before the
    // copy below.
    gles::SetTexture(*g_DeviceStateGLES, dstTexture, kTexDim2D, 0, kSamplerNone);
    RenderSurfaceGLES* source = temp != nullptr ? temp : src;
    const gl::TexFormat s = gles::SurfaceTexFormat(source);
    const gl::TexFormat d = gles::SurfaceTexFormat(dst);
    const bool integerSource = gl::IsFormatInteger(m_Api.translate.GetFormatDesc(s));
    const GLuint sourceTexture = gles::SurfaceTexture(source);
    // The blit quad samples its source, so a source without a texture has to be copied from the
    // read framebuffer. Integer sources take this route as well.
    if (sourceTexture == 0 || integerSource)
    {
        if (s != d && !IsCopyCompatibleGLES(m_Api.translate, s, d))
        {
            const bool sameIntegerness = integerSource == gl::IsFormatInteger(m_Api.translate.GetFormatDesc(d));
            // GL refuses to blit colour between integer and non-integer formats, so such a pair
            // must not reach the blit.
            if (GetGraphicsCaps().gles.hasBlitFramebuffer && sameIntegerness)
            {
                const GLuint from = temp != nullptr ? GetFramebufferNameFromColorAttachment(temp) : m_CurrentFramebuffer;
                m_Api.BlitFramebuffer(from, 3, GetFramebufferNameFromColorAttachment(dst), 0, x, y, width, height, 0, 0, width, height,
                    gl::kColorBit);
            }
            else if (d == gl::kTexFormatRGBA8)
            {
                // Without a usable blit the pixels travel through memory, which is done only for
                // RGBA8, the layout that matches the bytes read.
                const size_t bytes = size_t(int64_t(width) * height * 4);
                uint8_t* buffer = static_cast<uint8_t*>(KORVI_MALLOC(kMemTempAlloc, bytes));
                m_Api.glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
                m_Api.TextureImage(dstTexture, kTexDim2D, 0, gl::kTexFormatRGBA8, 0, width, height, 1, int(bytes), buffer);
                KORVI_FREE(kMemTempAlloc, buffer);
            }
            else
                ErrorStringMsg("Unsupported render texture format :%d", d);
        }
        else
            m_Api.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    }
    else
    {
        const GLuint target = GetFramebufferNameFromColorAttachment(dst);
        // The source is sampled as a texture on this path, so the read framebuffer is not needed
        // as a source and both bindings can move to dst.
        m_Api.BindFramebuffer(gl::kDrawFramebuffer, target);
        m_Api.BindFramebuffer(gl::kReadFramebuffer, target);
        gles::BlitFramebuffer(BlitQuad(), GetRealGfxDevice(), source->width, source->height, source->textureID, x, y, width, height,
            0, 0, width, height);
    }
    // Both bindings are restored first, so the temporary surface's framebuffer is no longer bound
    // when it is released.
    saved.RestoreRead();
    saved.RestoreDraw();
    ReleaseTemporarySurface(temp);
}
