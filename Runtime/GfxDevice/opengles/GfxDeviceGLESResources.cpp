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

void GfxDeviceGLES::ClearTextureUploadFinishFlag() { s_FinishedBeforeTextureUploadGLES = false; }

void GfxDeviceGLES::UpdateConstantBuffer(int id, unsigned int size, const void* data)
{
    if (size > 0x7FFFFFFFu)
        return;
    m_State.constantBuffers.UpdateCB(id, static_cast<int>(size), data);
}

GfxBuffer* GfxDeviceGLES::CreateIndexBuffer()
{
    DrawBufferGLES* buffer = KORVI_NEW_ALIGNED(DrawBufferGLES, kMemGfxDevice, 16)(kGfxBufferTargetIndex);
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
    if (buffer != nullptr)
        static_cast<DrawBufferGLES*>(buffer)->Update(mode, label, size, data);
}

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
    OnDeleteBuffer(buffer);
    DrawBufferGLES* drawBuffer = static_cast<DrawBufferGLES*>(buffer);
    KORVI_DELETE(drawBuffer, kMemGfxDevice);
}

void GfxDeviceGLES::SetBufferName(GfxBuffer* buffer, const char* name)
{
    if (buffer == nullptr || name == nullptr)
        return;
    DataBufferGLES* data = static_cast<DrawBufferGLES*>(buffer)->GetBuffer();
    if (data != nullptr)
        m_Api.DebugLabel(gl::kBuffer, data->GetBuffer(), static_cast<GLsizei>(std::strlen(name)), name);
}

void GfxDeviceGLES::RegisterNativeTexture(TextureID texture, intptr_t nativeTex, TextureDimension dim)
{
    GLESTexture* record = TextureIdMapGLES_QueryOrAlloc(texture);
    record->texture = static_cast<GLuint>(nativeTex);
    record->texDim = dim;
}

void GfxDeviceGLES::UnregisterNativeTexture(TextureID texture)
{
    TextureIdMapGLES_Remove(texture);
}

void* GfxDeviceGLES::GetNativeTexturePointer(TextureID id)
{
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    return record != nullptr ? reinterpret_cast<void*>(static_cast<uintptr_t>(record->texture)) : nullptr;
}

GLESTexture* GfxDeviceGLES::PrepareTextureUpload(TextureID texture, TextureDimension dimension)
{
    GLESTexture* record = TextureIdMapGLES_Query(texture);
    const bool existing = record != nullptr && record->texture != 0;
    if (existing && GetGraphicsCaps().gles.finishBeforeTextureUpload && !s_FinishedBeforeTextureUploadGLES)
    {
        m_Api.Submit(gl::kSubmitFinish);
        s_FinishedBeforeTextureUploadGLES = true;
    }
    return TextureIdMapGLES_QueryOrCreate(&m_Api, dimension, texture);
}

void GfxDeviceGLES::UploadTextureCommon(TextureID texture, TextureDimension dimension, const uint8_t* srcData, size_t srcSize,
    size_t faceStride, int width, int height, int depth, TextureFormat_t format, int mipCount, TextureUsageMode usage,
    TextureColorSpace colorSpace)
{
    if (!texture.IsValid())
        return;
    GLESTexture* record = PrepareTextureUpload(texture, dimension);
    const int64_t bytes = gles::UploadTexture(&m_Api, record, format, srcData, srcSize, faceStride, width, height, depth, mipCount,
        colorSpace, usage);
    register_external_gfx_deallocation(TextureStorageTagGLES(record), __FILE__, __LINE__);
    if (bytes > 0)
        register_external_gfx_allocation(TextureStorageTagGLES(record), static_cast<size_t>(bytes), texture.m_ID, __FILE__, __LINE__);
}

void GfxDeviceGLES::UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height,
    TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode, TextureColorSpace colorSpace)
{
    (void)uploadFlags;
    UploadTextureCommon(texture, dimension, srcData, srcSize < 0 ? 0 : size_t(srcSize), 0, width, height, 1, format, mipCount,
        usageMode, colorSpace);
}

void GfxDeviceGLES::UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width,
    int height, TextureFormat_t format, TextureColorSpace colorSpace)
{
    if (!texture.IsValid())
        return;
    GLESTexture* record = PrepareTextureUpload(texture, kTexDim2D);
    gles::UploadTexture2DSubData(&m_Api, record->texture, format, srcData, srcSize < 0 ? 0 : size_t(srcSize), mipLevel, x, y,
        width, height, colorSpace);
}

void GfxDeviceGLES::UploadTextureCube(TextureID texture, const uint8_t* srcData, int faceDataSize, int size, TextureFormat_t format,
    int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace)
{
    (void)uploadFlags;
    const size_t face = faceDataSize < 0 ? 0 : size_t(faceDataSize);
    UploadTextureCommon(texture, 4, srcData, face * 6, face, size, size, 1, format, mipCount, 0, colorSpace);
}

void GfxDeviceGLES::UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth,
    TextureFormat_t format, int mipCount, unsigned int uploadFlags)
{
    (void)uploadFlags;
    UploadTextureCommon(texture, 3, srcData, srcSize < 0 ? 0 : size_t(srcSize), 0, width, height, depth, format, mipCount, 0,
        kTexColorSpaceLinear);
}

void GfxDeviceGLES::UploadTexture2DArray(TextureID texture, const uint8_t* srcData, unsigned int elementSize, int width, int height,
    int depth, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace)
{
    (void)uploadFlags;
    UploadTextureCommon(texture, 5, srcData, size_t(elementSize) * size_t(depth > 0 ? depth : 0), elementSize, width, height, depth,
        format, mipCount, 0, colorSpace);
}

void GfxDeviceGLES::DeleteTexture(TextureID texture)
{
    gles::DeleteTexture(&m_Api, m_State, texture);
}

void GfxDeviceGLES::SetTextures(ShaderType shaderType, int count, const GfxTextureParam* textures)
{
    (void)shaderType;
    for (int i = 0; i < count; i++)
    {
        const GLESTexture* record = TextureIdMapGLES_Query(textures[i].textureID);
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
    if (texDim < 2 || texDim > 5)
        return;
    GLESTexture* record = TextureIdMapGLES_QueryOrCreate(&m_Api, texDim, texture);
    gles::SetTexture(m_State, record->texture, texDim, 0, kSamplerNone);
    if (filter == 2 && !hasMipMap)
        filter = 1;
    m_Api.TextureSampler(record->texture, texDim, filter, wrap, anisoLevel, mipBias, hasMipMap, shadowSamplingMode);
}
