// The GLES device's buffer, constant-buffer and texture operations: thin
// calls into the buffer pool (DataBuffersGLES), the vertex and index buffers
// (DrawBuffersGLES), the constant buffers and the texture code (TexturesGLES).
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Set once the device waited for the GPU before a texture update this
    // frame (the finish-before-upload workaround); EndFrame clears it.
    bool s_FinishedBeforeTextureUploadGLES = false;

    // Texture storage is tracked under the record's address (see gles::DeleteTexture).
    void* TextureStorageTagGLES(const GLESTexture* texture) { return const_cast<GLESTexture*>(texture); }
}

// The flag is file-local, so code outside this file can re-arm the wait only through this call.
// After it, the next update of an existing texture may wait for the GPU again.
void GfxDeviceGLES::ClearTextureUploadFinishFlag() { s_FinishedBeforeTextureUploadGLES = false; }

// Sizes above the largest int are dropped before the narrowing cast. Without the test, 0x80000000
// would reach UpdateCB as -2147483648.
void GfxDeviceGLES::UpdateConstantBuffer(int id, unsigned int size, const void* data)
{
    if (size > 0x7FFFFFFFu)
        return;
    m_State.constantBuffers.UpdateCB(id, static_cast<int>(size), data);
}

// The returned object is a DrawBufferGLES behind the GfxBuffer pointer. The other buffer methods
// downcast without checking, so only buffers made by this device's create calls may be handed to
// them.
GfxBuffer* GfxDeviceGLES::CreateIndexBuffer()
{
    DrawBufferGLES* buffer = KORVI_NEW_ALIGNED(DrawBufferGLES, kMemGfxDevice, 16)(kGfxBufferTargetIndex);
    // Pairs with OnDeleteBuffer in DeleteBuffer; a buffer made without this call would be reported
    // as deleted but never as created.
    OnCreateBuffer(buffer);
    return buffer;
}

GfxBuffer* GfxDeviceGLES::CreateVertexBuffer()
{
    DrawBufferGLES* buffer = KORVI_NEW_ALIGNED(DrawBufferGLES, kMemGfxDevice, 16)(kGfxBufferTargetVertex);
    OnCreateBuffer(buffer);
    return buffer;
}

void GfxDeviceGLES::UpdateBuffer(GfxBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, unsigned int size, const void* data, unsigned int flags)
{
    (void)flags;
    // A null buffer is ignored, and the write and delete calls tolerate null in the same way.
    if (buffer != nullptr)
        static_cast<DrawBufferGLES*>(buffer)->Update(mode, label, size, data);
}

// Returns the address to write to, or null for a null buffer, so callers must test the result
// before writing. EndBufferWrite then closes the write with the number of bytes actually written.
void* GfxDeviceGLES::BeginBufferWrite(GfxBuffer* buffer, unsigned int offset, unsigned int size)
{
    return buffer != nullptr ? static_cast<DrawBufferGLES*>(buffer)->BeginWrite(offset, size) : nullptr;
}

void GfxDeviceGLES::EndBufferWrite(GfxBuffer* buffer, unsigned int bytesWritten)
{
    if (buffer != nullptr)
        static_cast<DrawBufferGLES*>(buffer)->EndWrite(bytesWritten);
}

void GfxDeviceGLES::DeleteBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    // Runs while the object is still alive, since the hook receives the buffer pointer itself. The
    // delete then uses the same memory label as the allocation in the create calls.
    OnDeleteBuffer(buffer);
    DrawBufferGLES* drawBuffer = static_cast<DrawBufferGLES*>(buffer);
    KORVI_DELETE(drawBuffer, kMemGfxDevice);
}

void GfxDeviceGLES::SetBufferName(GfxBuffer* buffer, const char* name)
{
    if (buffer == nullptr || name == nullptr)
        return;
    // The label goes onto the GL buffer object held at this moment. A draw buffer that has no data
    // buffer yet is skipped, and the name is not kept for later.
    DataBufferGLES* data = static_cast<DrawBufferGLES*>(buffer)->GetBuffer();
    if (data != nullptr)
        m_Api.DebugLabel(gl::kBuffer, data->GetBuffer(), static_cast<GLsizei>(std::strlen(name)), name);
}

void GfxDeviceGLES::SetTextureName(TextureID texture, const char* name)
{
    if (name == nullptr)
        return;
    // A plain query, so naming a texture never creates a record or a GL name. A name given before
    // the GL texture exists is dropped.
    const GLESTexture* record = TextureIdMapGLES_Query(texture);
    if (record != nullptr && record->texture != 0)
        m_Api.DebugLabel(gl::kTexture, record->texture, static_cast<GLsizei>(std::strlen(name)), name);
}

void GfxDeviceGLES::SetRenderSurfaceName(RenderSurfaceBase* rs, const char* name)
{
    // The dummy test comes before the downcast, so a dummy surface is never treated as a
    // RenderSurfaceGLES.
    if (rs == nullptr || name == nullptr || !GetGraphicsCaps().gles.hasDebugLabel || gles::IsDummySurface(rs))
        return;
    RenderSurfaceGLES* surface = static_cast<RenderSurfaceGLES*>(rs);
    const GLsizei length = static_cast<GLsizei>(std::strlen(name));
    // A surface with a texture gets the label there; only one without a texture falls back to its
    // renderbuffer. If it has neither, nothing is labelled.
    if (const GLuint texture = gles::SurfaceTexture(surface))
        m_Api.DebugLabel(gl::kTexture, texture, length, name);
    else if (surface->buffer != 0)
        m_Api.DebugLabel(gl::kRenderbuffer, surface->buffer, length, name);
}

void GfxDeviceGLES::SetGpuProgramName(GpuProgram* program, const char* name)
{
    // Every program of this device comes from its GLSL factory.
    if (program == nullptr || name == nullptr || !program->IsSupported())
        return;
    const GLuint glProgram = static_cast<GlslGpuProgramGLES*>(program)->GetGLProgram();
    if (glProgram != 0)
        m_Api.DebugLabel(gl::kProgram, glProgram, static_cast<GLsizei>(std::strlen(name)), name);
}

// Ties an externally made GL texture name to an engine ID, allocating the record if the ID has
// none. No GL call is made: the caller's dim is taken on trust and later picks the bind target, so
// it must match how the texture was created.
void GfxDeviceGLES::RegisterNativeTexture(TextureID texture, intptr_t nativeTex, TextureDimension dim)
{
    GLESTexture* record = TextureIdMapGLES_QueryOrAlloc(texture);
    record->texture = static_cast<GLuint>(nativeTex);
    record->texDim = dim;
    // Marks the storage as not coming from an upload through this device.
    record->uploadedStorage = false;
}

void GfxDeviceGLES::UnregisterNativeTexture(TextureID texture)
{
    TextureIdMapGLES_Remove(texture);
}

void* GfxDeviceGLES::GetNativeTexturePointer(TextureID id)
{
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    // The result is the GL name widened to pointer size, not an address: name 7 comes back as the
    // pointer value 7. It must not be dereferenced. Null means either no record or a record with
    // name 0.
    return record != nullptr ? reinterpret_cast<void*>(static_cast<uintptr_t>(record->texture)) : nullptr;
}

// Gives back the record to upload into, creating the GL texture if needed. On devices with the
// finish workaround it first waits for the GPU, but only for a texture that already exists and
// only once until the flag is cleared. With three such updates in one frame, the first waits and
// the other two go straight on.
GLESTexture* GfxDeviceGLES::PrepareTextureUpload(TextureID texture, TextureDimension dimension)
{
    GLESTexture* record = TextureIdMapGLES_Query(texture);
    // Must be worked out before QueryOrCreate below, which gives the ID a GL texture and would
    // hide whether there was one before.
    const bool existing = record != nullptr && record->texture != 0;
    if (existing && GetGraphicsCaps().gles.finishBeforeTextureUpload && !s_FinishedBeforeTextureUploadGLES)
    {
        m_Api.Submit(gl::kSubmitFinish);
        s_FinishedBeforeTextureUploadGLES = true;
    }
    return TextureIdMapGLES_QueryOrCreate(&m_Api, dimension, texture);
}

// Shared path of the full uploads. srcSize covers all the data, while faceStride is the byte
// distance between cube faces or array layers and is 0 for 2D and volume textures. An invalid ID
// is ignored.
void GfxDeviceGLES::UploadTextureCommon(TextureID texture, TextureDimension dimension, const uint8_t* srcData, size_t srcSize,
    size_t faceStride, int width, int height, int depth, TextureFormat_t format, int mipCount, TextureUsageMode usage,
    TextureColorSpace colorSpace)
{
    if (!texture.IsValid())
        return;
    GLESTexture* existing = TextureIdMapGLES_Query(texture);
    // The cached bindings are forgotten before the name is deleted, because GL may hand the same
    // number out again and a stale entry would then pass for the new texture. Zeroing the name
    // also makes PrepareTextureUpload treat the texture as new, so no GPU wait is spent on it.
    if (existing != nullptr && existing->texture != 0 && existing->texDim != dimension)
    {
        // A GL name keeps the target it was first bound to: an ID whose GL
        // texture was made for another kind (the ID went to a texture of
        // another dimension, or an earlier device bound it as it could)
        // gets a GL texture of the kind now uploaded.
        gles::ForgetTexture(m_State, existing->texture);
        m_Api.DeleteTexture(existing->texture);
        existing->texture = 0;
        existing->uploadedStorage = false;
    }
    GLESTexture* record = PrepareTextureUpload(texture, dimension);
    const int64_t bytes = gles::UploadTexture(&m_Api, record, format, srcData, srcSize, faceStride, width, height, depth, mipCount,
        colorSpace, usage);
    // The old entry is removed before the new one is added, so a repeated upload replaces the
    // tracked size rather than adding to it. Going from 4 MB to 1 MB leaves 1 MB under this
    // record. An upload that reports no bytes leaves no entry.
    register_external_gfx_deallocation(TextureStorageTagGLES(record), __FILE__, __LINE__);
    if (bytes > 0)
        register_external_gfx_allocation(TextureStorageTagGLES(record), static_cast<size_t>(bytes), texture.m_ID, __FILE__, __LINE__);
}

void GfxDeviceGLES::UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height,
    TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode, TextureColorSpace colorSpace)
{
    (void)uploadFlags;
    // A negative size becomes 0. Cast directly to size_t, -1 would turn into the largest possible
    // size.
    UploadTextureCommon(texture, dimension, srcData, srcSize < 0 ? 0 : size_t(srcSize), 0, width, height, 1, format, mipCount,
        usageMode, colorSpace);
}

void GfxDeviceGLES::UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width,
    int height, TextureFormat_t format, TextureColorSpace colorSpace)
{
    if (!texture.IsValid())
        return;
    // Sub-uploads are always prepared as 2D. They write into part of a mip, so the memory tracking
    // of the full upload is left alone.
    GLESTexture* record = PrepareTextureUpload(texture, kTexDim2D);
    gles::UploadTexture2DSubData(&m_Api, record->texture, format, srcData, srcSize < 0 ? 0 : size_t(srcSize), mipLevel, x, y,
        width, height, colorSpace);
}

void GfxDeviceGLES::UploadTextureCube(TextureID texture, const uint8_t* srcData, int faceDataSize, int size, TextureFormat_t format,
    int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace)
{
    (void)uploadFlags;
    // The size given is for one face, so the total is six times that and the face size doubles as
    // the stride. At 16384 bytes per face, the total is 98304 and face 2 starts at byte 32768.
    // Dimension 4 is the cube map.
    const size_t face = faceDataSize < 0 ? 0 : size_t(faceDataSize);
    UploadTextureCommon(texture, 4, srcData, face * 6, face, size, size, 1, format, mipCount, 0, colorSpace);
}

void GfxDeviceGLES::UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth,
    TextureFormat_t format, int mipCount, unsigned int uploadFlags)
{
    (void)uploadFlags;
    // Dimension 3 is the volume texture. The caller has no colour space argument, so the data is
    // always taken as linear.
    UploadTextureCommon(texture, 3, srcData, srcSize < 0 ? 0 : size_t(srcSize), 0, width, height, depth, format, mipCount, 0,
        kTexColorSpaceLinear);
}

void GfxDeviceGLES::UploadTexture2DArray(TextureID texture, const uint8_t* srcData, unsigned int elementSize, int width, int height,
    int depth, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace)
{
    (void)uploadFlags;
    // Both factors are widened before multiplying: with a 64-bit size_t, 0x40000000 bytes times 4
    // layers gives 4 GB, where 32-bit arithmetic would wrap to 0. A depth of zero or less gives a
    // total of 0. Dimension 5 is the 2D array.
    UploadTextureCommon(texture, 5, srcData, size_t(elementSize) * size_t(depth > 0 ? depth : 0), elementSize, width, height, depth,
        format, mipCount, 0, colorSpace);
}

void GfxDeviceGLES::DeleteTexture(TextureID texture)
{
    gles::DeleteTexture(&m_Api, m_State, texture);
}

// The shader type is not needed, since GL texture units are shared by all stages and gpuIndex
// alone picks the unit.
void GfxDeviceGLES::SetTextures(ShaderType shaderType, int count, const GfxTextureParam* textures)
{
    (void)shaderType;
    for (int i = 0; i < count; i++)
    {
        const GLESTexture* record = TextureIdMapGLES_Query(textures[i].textureID);
        // An ID without a record still binds: name 0 on the 2D target, which clears that target of
        // the unit instead of leaving an earlier texture there. Entries with a negative gpuIndex
        // are skipped.
        const GLuint name = record != nullptr ? record->texture : 0;
        const TextureDimension dimension = record != nullptr ? record->texDim : kTexDim2D;
        if (textures[i].gpuIndex < 0)
            continue;
        gles::SetTexture(m_State, name, dimension, static_cast<unsigned int>(textures[i].gpuIndex), kSamplerNone);
    }
}

void GfxDeviceGLES::SetTextureParams(TextureID texture, TextureDimension texDim, TextureFilterMode filter, TextureWrapMode wrap,
    int anisoLevel, float mipBias, bool hasMipMap, TextureColorSpace colorSpace, ShadowSamplingMode shadowSamplingMode)
{
    (void)colorSpace;
    // A kind this context level cannot bind gets no GL texture: bound as a
    // stand-in target, the name could never become that kind later.
    if (texDim < 2 || texDim > 5 || m_Api.translate.GetTextureTarget(texDim) == gl::kNotExpressible)
        return;
    // Creates the GL texture if there is none, so parameters may be set before the first upload.
    GLESTexture* record = TextureIdMapGLES_QueryOrCreate(&m_Api, texDim, texture);
    // Binding fixes the target of a fresh GL name. It also replaces whatever this target of unit 0
    // held before.
    gles::SetTexture(m_State, record->texture, texDim, 0, kSamplerNone);
    // Filter 2 is kept only for textures with mips. A mipmapped filter on a texture lacking its
    // mips makes it incomplete in GL, and it would not sample properly.
    if (filter == 2 && !hasMipMap)
        filter = 1;
    m_Api.TextureSampler(record->texture, texDim, filter, wrap, anisoLevel, mipBias, hasMipMap, shadowSamplingMode);
}

// Looks up both records and reports why a copy can't go ahead. The output pointers are set before
// the tests, so they may be null or unusable unless the result is true.
bool GfxDeviceGLES::CheckCopyTexture(TextureID src, TextureID dst, GLESTexture*& srcTexture, GLESTexture*& dstTexture)
{
    srcTexture = TextureIdMapGLES_Query(src);
    dstTexture = TextureIdMapGLES_Query(dst);
    if (srcTexture == nullptr || srcTexture->texture == 0)
    {
        ErrorString("Graphics.CopyTexture could not find source GL texture object. Maybe it is a RenderTexture that is not created yet?");
        return false;
    }
    if (dstTexture == nullptr || dstTexture->texture == 0)
    {
        ErrorString("Graphics.CopyTexture could not find destination GL texture object. Maybe it is a RenderTexture that is not created yet?");
        return false;
    }
    const gl::FormatDesc& s = m_Api.translate.GetFormatDesc(srcTexture->format);
    const gl::FormatDesc& d = m_Api.translate.GetFormatDesc(dstTexture->format);
    // Only the block sizes must agree, not the formats: two different formats with 4-byte blocks
    // pass, while 4 against 8 is refused.
    if (s.blockSize != d.blockSize)
    {
        ErrorStringMsg("Graphics.CopyTexture can only copy between same texture format groups (OpenGL internal formats: src=%i, blockSize=%i ; dst=%i, blockSize=%i)",
            int(s.internalFormat), int(s.blockSize), int(d.internalFormat), int(d.blockSize));
        return false;
    }
    return true;
}

// Copies one mip's rectangle over depth consecutive elements, an element being a cube face, an
// array layer or a volume slice. Callers run CheckCopyTexture first, as neither the names nor the
// formats are checked here.
void GfxDeviceGLES::CopyTextureRegion(const GLESTexture& src, int srcElement, int srcMip, int srcX, int srcY, const GLESTexture& dst,
    int dstElement, int dstMip, int dstX, int dstY, int width, int height, int depth)
{
    const GLenum srcTarget = m_Api.translate.GetTextureTarget(src.texDim);
    const GLenum dstTarget = m_Api.translate.GetTextureTarget(dst.texDim);
    // Image copies need sized storage, which the ES 2.0 level does not make (its textures are unsized).
    if (GetGraphicsCaps().gles.hasCopyImage && m_Api.glCopyImageSubData != nullptr && m_Api.GetLevel() != kGfxLevelES2)
    {
        m_Api.glCopyImageSubData(src.texture, srcTarget, srcMip, srcX, srcY, srcElement, dst.texture, dstTarget, dstMip, dstX, dstY,
            dstElement, width, height, depth);
        return;
    }
    // Without image copies: read the source through a scratch framebuffer into the bound destination
    // (2D and cube faces; compressed data and volumes need image copies).
    if ((m_Api.translate.GetFormatDesc(src.format).flags & gl::kFormatCompressed) || dst.texDim == 3 || dst.texDim == 5)
    {
        ErrorString("Graphics.CopyTexture of compressed, volume or array textures needs copy-image support, which this device lacks");
        return;
    }
    // Remembered so the caller's render target is back in place after the copy.
    const GLuint previousDraw = m_Api.GetFramebufferBinding(gl::kDrawFramebuffer);
    const GLuint previousRead = m_Api.GetFramebufferBinding(gl::kReadFramebuffer);
    GLuint framebuffer = m_Api.CreateFramebuffer();
    // Both bindings are needed: attaching through GL_FRAMEBUFFER changes the draw framebuffer,
    // while glCopyTexSubImage2D reads from the read framebuffer.
    m_Api.BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    m_Api.BindFramebuffer(gl::kReadFramebuffer, framebuffer);
    // glCopyTexSubImage2D takes no texture name and writes to the bound texture, so the
    // destination has to be bound before the loop.
    gles::SetTexture(m_State, dst.texture, dst.texDim, 0, kSamplerNone);
    for (int z = 0; z < depth; z++)
    {
        // Cube faces are consecutive enum values from positive X. With srcElement 2 and z 1 the
        // offset is 3, the negative Y face.
        if (src.texDim == 4)
            m_Api.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + srcElement + z, src.texture, srcMip);
        else if (src.texDim == 3 || src.texDim == 5)
            m_Api.glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, src.texture, srcMip, srcElement + z);
        else
            m_Api.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, src.texture, srcMip);
        if (dst.texDim == 4)
            m_Api.glCopyTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + dstElement + z, dstMip, dstX, dstY, srcX, srcY, width, height);
        else
            m_Api.glCopyTexSubImage2D(GL_TEXTURE_2D, dstMip, dstX, dstY, srcX, srcY, width, height);
    }
    // The old bindings return before the scratch framebuffer is deleted, since deleting a bound
    // framebuffer resets its binding to 0. An invalid saved value is replaced by framebuffer 0.
    m_Api.BindFramebuffer(gl::kReadFramebuffer, previousRead == ApiGLES::kInvalidValue ? 0 : previousRead);
    m_Api.BindFramebuffer(gl::kDrawFramebuffer, previousDraw == ApiGLES::kInvalidValue ? 0 : previousDraw);
    m_Api.DeleteFramebuffer(framebuffer, 0);
}

void GfxDeviceGLES::CopyTexture(TextureID src, TextureID dst)
{
    GLESTexture* s = nullptr;
    GLESTexture* d = nullptr;
    if (!CheckCopyTexture(src, dst, s, d))
        return;
    // Only mips present in both textures are copied: 9 against 5 copies mips 0 to 4.
    const int mips = std::min(s->mipCount, d->mipCount);
    // Into a 3D destination the source's layers become depth.
    const int layers = s->texDim == 4 ? 6 : s->depth;
    for (int mip = 0; mip < mips; mip++)
    {
        // Halving stops at 1: a 256x4 source at mip 3 is 32x1, as 4 >> 3 would give 0.
        const int w = std::max(s->width >> mip, 1), h = std::max(s->height >> mip, 1);
        // A volume loses depth with each mip, so 8 layers become 8, 4, 2, 1. Cube faces and array
        // layers keep their number at every mip.
        const int depth = d->texDim == 3 ? std::max(layers >> mip, 1) : layers;
        CopyTextureRegion(*s, 0, mip, 0, 0, *d, 0, mip, 0, 0, w, h, depth);
    }
}

// Copies one whole mip of one element to the origin of the destination mip. The extent comes from
// the source mip, so the destination mip must be at least that large.
void GfxDeviceGLES::CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, TextureID dst, int dstElement, int dstMip, int dstMipCount)
{
    (void)srcMipCount;
    (void)dstMipCount;
    GLESTexture* s = nullptr;
    GLESTexture* d = nullptr;
    if (!CheckCopyTexture(src, dst, s, d))
        return;
    CopyTextureRegion(*s, srcElement, srcMip, 0, 0, *d, dstElement, dstMip, 0, 0, std::max(s->width >> srcMip, 1),
        std::max(s->height >> srcMip, 1), 1);
}

void GfxDeviceGLES::CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, int srcX, int srcY, int srcWidth, int srcHeight,
    TextureID dst, int dstElement, int dstMip, int dstMipCount, int dstX, int dstY)
{
    (void)srcMipCount;
    (void)dstMipCount;
    GLESTexture* s = nullptr;
    GLESTexture* d = nullptr;
    if (!CheckCopyTexture(src, dst, s, d))
        return;
    // The rectangle goes on as given, without clamping, so it has to fit within both the source
    // and the destination mip.
    CopyTextureRegion(*s, srcElement, srcMip, srcX, srcY, *d, dstElement, dstMip, dstX, dstY, srcWidth, srcHeight, 1);
}
