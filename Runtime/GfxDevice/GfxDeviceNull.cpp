/*
 * Stands in for a graphics device by turning calls into text entries through Record and keeping
 * just enough state for the engine to carry on. Buffers hold real bytes, so what UpdateBuffer or
 * BeginBufferWrite puts in them can be read back, while textures and skin poses are reduced to
 * hashes, with texture bytes kept on request. Draws add to a counter and, while recording is on,
 * leave their ranges and an optional state snapshot tied to the call log. Record comes before the
 * related bookkeeping in a draw because the snapshot looks up the last log entry. The recording
 * switch stops the logs but not the state changes or the counters.
 */
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GPUSkinPoseBuffer.h"
#include "Runtime/Graphics/Mesh/GenericDynamicVBO.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"

namespace
{
    // The null device has one state object of each kind: every description
    // maps to it, which is what deduplication gives for a device that
    // ignores state.
    char s_BlendState, s_DepthState, s_StencilState, s_RasterState;
}

GfxDeviceNull::GfxDeviceNull()
{
    m_Renderer = kGfxRendererNull;
}

GfxDeviceNull::~GfxDeviceNull()
{
    // The base destructor deletes the shared buffers through DeleteBuffer,
    // which is this class's: release them while it still exists, after the
    // frame's geometry jobs have given their chunks back.
    EndGeometryJobFrame();
    CleanupSharedBuffers();
    DeleteDynamicVBO();
}

void GfxDeviceNull::Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, unsigned int stencil)
{
    // Record streams its arguments with operator<<, so the color goes in by component. Flags 7,
    // opaque black, depth 1 and stencil 0 give "Clear(7,0,0,0,1,1,0)".
    Record("Clear", clearFlags, color.r, color.g, color.b, color.a, depth, stencil);
}

DeviceBlendState* GfxDeviceNull::CreateBlendState(const GfxBlendState& state)
{
    Record("CreateBlendState", &state);
    // The address serves as an identity only: a single char lies behind it, so nothing may read
    // blend state through the pointer. Two different descriptions compare equal here, and the same
    // holds for the other three state kinds.
    return reinterpret_cast<DeviceBlendState*>(&s_BlendState);
}

DeviceDepthState* GfxDeviceNull::CreateDepthState(const GfxDepthState& state)
{
    Record("CreateDepthState", &state);
    return reinterpret_cast<DeviceDepthState*>(&s_DepthState);
}

DeviceStencilState* GfxDeviceNull::CreateStencilState(const GfxStencilState& state)
{
    Record("CreateStencilState", &state);
    return reinterpret_cast<DeviceStencilState*>(&s_StencilState);
}

DeviceRasterState* GfxDeviceNull::CreateRasterState(const GfxRasterState& state)
{
    Record("CreateRasterState", &state);
    return reinterpret_cast<DeviceRasterState*>(&s_RasterState);
}

// Setting a rectangle also switches the scissor on. DisableScissor clears only the flag, so
// GetScissorRect keeps answering with the last rectangle.
void GfxDeviceNull::SetScissorRect(const RectInt& rect)
{
    Record("SetScissorRect", rect.x, rect.y, rect.width, rect.height);
    m_Scissor = rect;
    m_ScissorEnabled = true;
}

// Reduces the bound programs and their values to two numbers for the log. The hash runs on from
// one stage to the next in stage order, so with stages 0 and 1 present the mask is 3 and the hash
// covers stage 0's bytes followed by stage 1's.
void GfxDeviceNull::SetShadersThreadable(GpuProgram** programs, const GpuProgramParameters** params, const uint8_t* const* paramsBuffer)
{
    unsigned int mask = 0;
    uint32_t hash = 2166136261u;   // FNV-1a over every present stage's values
    for (int stage = 0; stage < kShaderTypeCount; stage++)
    {
        // A stage counts only with its program, its parameters and its value buffer all there; the
        // size query below needs the last two. The three arrays themselves must not be null.
        if (programs[stage] == nullptr || params[stage] == nullptr || paramsBuffer[stage] == nullptr)
            continue;
        mask |= 1u << stage;
        const size_t size = params[stage]->GetPreparedValuesSize(paramsBuffer[stage]);
        for (size_t i = 0; i < size; i++)
            hash = (hash ^ paramsBuffer[stage][i]) * 16777619u;
    }
    // This refreshes the array that IsShaderActive reads, and it happens whether or not recording
    // is on.
    GetActiveShaderStages(programs, m_ShadersActive);
    Record("SetShadersThreadable", mask, hash);
}

GfxTimerQuery* GfxDeviceNull::CreateTimerQuery()
{
    Record("CreateTimerQuery");
    // The query keeps a reference to this device and uses it in Measure and GetElapsed, so it must
    // not be used after the device is gone.
    return KORVI_NEW(TimerQueryNull, kMemGfxDevice)(*this);
}

void GfxDeviceNull::DeleteTimerQuery(GfxTimerQuery* query)
{
    Record("DeleteTimerQuery", query);
    KORVI_DELETE(query, kMemGfxDevice);
}

void TimerQueryNull::Measure()
{
    m_Device.Record("TimerQuery.Measure");
    m_Measures++;
    // Restarting the poll count makes the delay apply afresh to each measurement.
    m_PollsSinceMeasure = 0;
}

// With the default elapsed time of 1000, a delay of 2 and one Measure, two polls without waiting
// return kNotReady and the third returns 1001. Passing kWaitForResult returns 1001 at once.
// Reading does not use the result up: it stays the same until the next Measure or SetElapsed.
uint64_t TimerQueryNull::GetElapsed(unsigned int flags)
{
    // Without a measurement there is nothing to wait for, so even kWaitForResult gets kNotReady.
    if (m_Measures == 0)
        return kNotReady;
    if ((flags & kWaitForResult) == 0 && m_PollsSinceMeasure < m_Device.GetTimerQueryDelay())
    {
        m_PollsSinceMeasure++;
        return kNotReady;
    }
    return m_Elapsed + static_cast<uint64_t>(m_Measures);
}

void GfxDeviceNull::SetTextures(ShaderType shaderType, int count, const GfxTextureParam* textures)
{
    Record("SetTextures", shaderType, count, textures);
}

void GfxDeviceNull::SetTextureParams(TextureID texture, TextureDimension texDim, TextureFilterMode filter, TextureWrapMode wrap,
    int anisoLevel, float mipBias, bool hasMipMap, TextureColorSpace colorSpace, ShadowSamplingMode shadowSamplingMode)
{
    Record("SetTextureParams", texture.m_ID, texDim, filter, wrap, anisoLevel, mipBias, hasMipMap, colorSpace, shadowSamplingMode);
}

GfxBuffer* GfxDeviceNull::CreateIndexBuffer()
{
    Record("CreateIndexBuffer");
    GfxBufferNull* buffer = KORVI_NEW(GfxBufferNull, kMemGfxDevice)(kGfxBufferTargetIndex);
    // Each created buffer is announced to the base class here, and DeleteBuffer makes the matching
    // OnDeleteBuffer call.
    OnCreateBuffer(buffer);
    return buffer;
}

GfxBuffer* GfxDeviceNull::CreateVertexBuffer()
{
    Record("CreateVertexBuffer");
    GfxBufferNull* buffer = KORVI_NEW(GfxBufferNull, kMemGfxDevice)(kGfxBufferTargetVertex);
    OnCreateBuffer(buffer);
    return buffer;
}

// Replaces the whole contents rather than a part. The buffer must be one this device created,
// since it is cast without a check. The flags are only logged.
void GfxDeviceNull::UpdateBuffer(GfxBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, unsigned int size, const void* data, unsigned int flags)
{
    Record("UpdateBuffer", buffer, mode, label, size, flags);
    GfxBufferNull* nullBuffer = static_cast<GfxBufferNull*>(buffer);
    nullBuffer->SetDescription(mode, label, size);
    nullBuffer->m_Lost = false;
    // Zero-filling first means a null data pointer still yields a buffer of the full size, ready
    // for BeginBufferWrite. The assignment may move the storage, so pointers from an earlier
    // BeginBufferWrite must not be used afterwards.
    nullBuffer->data.assign(size, 0);
    if (data != nullptr && size != 0)
        memcpy(nullBuffer->data.data(), data, size);
}

GPUSkinPoseBuffer* GfxDeviceNull::CreateGPUSkinPoseBuffer()
{
    Record("CreateGPUSkinPoseBuffer");
    return KORVI_NEW(GPUSkinPoseBuffer, kMemGfxDevice)();
}

void GfxDeviceNull::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer)
{
    Record("DeleteGPUSkinPoseBuffer", buffer);
    if (buffer != nullptr)
        KORVI_DELETE(buffer, kMemGfxDevice);
}

void GfxDeviceNull::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* poses, int boneCount)
{
    uint64_t hash = 1469598103934665603ull;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(poses);
    // The count is tested for being positive before the conversion to size_t, where a negative one
    // would become a huge length. Null poses or a count of zero or less leave the hash at its
    // starting value.
    for (size_t i = 0; bytes != nullptr && boneCount > 0 && i < sizeof(Matrix4x4f) * size_t(boneCount); i++)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    if (buffer != nullptr)
        buffer->m_BoneCount = boneCount;
    Record("UpdateSkinPoseBuffer", buffer, boneCount, hash);
}

void GfxDeviceNull::SkinOnGPU(const VertexStreamSource& source, GfxBuffer* skinBuffer, GPUSkinPoseBuffer* poses, GfxBuffer* dest,
    int vertexCount, int bonesPerVertex, unsigned int channelMask, bool lastThisFrame)
{
    Record("SkinOnGPU", source.buffer, source.stride, skinBuffer, poses, dest, vertexCount, bonesPerVertex, channelMask, lastThisFrame);
}

void* GfxDeviceNull::BeginBufferWrite(GfxBuffer* buffer, unsigned int offset, unsigned int size)
{
    Record("BeginBufferWrite", buffer, offset, size);
    std::vector<uint8_t>& data = static_cast<GfxBufferNull*>(buffer)->data;
    // The sum is widened to 64 bits because offset 0xFFFFFFF0 plus size 32 would wrap to 16 in 32
    // bits and pass. In a 64-byte buffer, offset 48 with size 16 fits and size 17 gets null. The
    // second test refuses offset 64 with size 0, which has no byte to point at.
    if (static_cast<uint64_t>(offset) + size > data.size() || offset >= data.size())
        return nullptr;
    return data.data() + offset;
}

void GfxDeviceNull::DeleteBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    Record("DeleteBuffer", buffer);
    // The base class is told while the buffer object still exists.
    OnDeleteBuffer(buffer);
    GfxBufferNull* nullBuffer = static_cast<GfxBufferNull*>(buffer);
    KORVI_DELETE(nullBuffer, kMemGfxDevice);
}

void GfxDeviceNull::DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
    const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels)
{
    (void)vertexStreams;
    (void)channels;
    // This has to come before SnapshotDraw, which takes the last log entry to be this draw's.
    Record("DrawBuffers", indexBuf, vertexStreamCount, drawRangeCount, vertexDecl);
    m_DrawCount++;
    SnapshotDraw();
    if (!m_Recording)
        return;
    for (int i = 0; i < drawRangeCount; i++)
        m_DrawRanges.push_back(drawRanges[i]);
    KeepRecentEntries(m_DrawRanges, kMaxLoggedEntries);
}

void GfxDeviceNull::SetWorldMatrixAndType(const Matrix4x4f& matrix, TransformType type)
{
    // Only the type reaches the log; the matrix of a draw is found in its snapshot.
    Record("SetWorldMatrixAndType", static_cast<int>(type));
    GfxDevice::SetWorldMatrixAndType(matrix, type);
}

void GfxDeviceNull::SnapshotDraw()
{
    if (!m_SnapshotDraws || !m_Recording)
        return;
    // The entry the draw left in the log (the log keeps the recent entries only).
    const size_t callIndex = m_Calls.empty() ? 0 : m_Calls.size() - 1;
    // With five entries in the log the draw gets index 4. The index is a position in the log as it
    // stands now, and ClearCalls leaves the snapshots in place, so read the two together before
    // clearing.
    m_DrawSnapshots.push_back(DrawSnapshot{ callIndex, m_WorldMatrix, m_BuiltinParamValues, m_AppliedKeywords });
    KeepRecentEntries(m_DrawSnapshots, kMaxLoggedEntries);
}

VertexDeclaration* GfxDeviceNull::GetVertexDeclaration(const VertexChannelsInfo& channels)
{
    // Looking up a new layout inserts an empty entry at once, so the count logged below already
    // includes it: the first declaration logs 1. A layout seen before logs nothing.
    std::unique_ptr<VertexChannelsInfo>& entry = m_Declarations[channels];
    if (entry == nullptr)
    {
        Record("CreateVertexDeclaration", m_Declarations.size());
        entry.reset(new VertexChannelsInfo(channels));
    }
    // The null device's declaration is the layout it was made for.
    return reinterpret_cast<VertexDeclaration*>(entry.get());
}

const VertexChannelsInfo& GfxDeviceNull::GetDeclarationChannels(const VertexDeclaration* declaration)
{
    // Undoes the cast in GetVertexDeclaration, so it accepts only a non-null declaration that came
    // from there.
    return *reinterpret_cast<const VertexChannelsInfo*>(declaration);
}

bool GfxDeviceNull::CreateColorRenderSurfacePlatform(RenderSurfaceBase* rs, RenderTextureFormat format)
{
    Record("CreateColorRenderSurfacePlatform", rs->width, rs->height, format);
    return !m_FailSurfaceCreation;
}

bool GfxDeviceNull::CreateDepthRenderSurfacePlatform(RenderSurfaceBase* rs, DepthBufferFormat format)
{
    Record("CreateDepthRenderSurfacePlatform", rs->width, rs->height, format);
    return !m_FailSurfaceCreation;
}

void GfxDeviceNull::SetSurfaceFlags(RenderSurfaceHandle surf, unsigned int flags, unsigned int keepFlags)
{
    Record("SetSurfaceFlags", surf.object, flags, keepFlags);
    // Bits set in keepFlags stay as they were and the others come from flags. With current flags
    // 0x6, flags 0x9 and keepFlags 0x3 the result is 0x2 | 0x8 = 0xA.
    if (surf.IsValid())
        surf.object->flags = (surf.object->flags & keepFlags) | (flags & ~keepFlags);
}

void GfxDeviceNull::UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height,
    TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode, TextureColorSpace colorSpace)
{
    Record("UploadTexture2D", texture.m_ID, dimension, srcData, srcSize, width, height, format, mipCount, uploadFlags, usageMode, colorSpace);
    // Leaving here also spares the hashing of the bytes while recording is off.
    if (!m_Recording)
        return;
    // The values are matched to TextureUpload's fields by position, so a change of field order
    // there must be made here too.
    TextureUpload upload = { texture.m_ID, dimension, srcSize, width, height, format, mipCount, uploadFlags, usageMode, colorSpace,
        1469598103934665603ull, {} };
    // FNV-1a of the bytes.
    for (int i = 0; srcData != nullptr && i < srcSize; i++)
        upload.hash = (upload.hash ^ srcData[i]) * 1099511628211ull;
    if (m_KeepTextureBytes && srcData != nullptr && srcSize > 0)
        upload.bytes.assign(srcData, srcData + srcSize);
    m_TextureUploads.push_back(std::move(upload));
    KeepRecentEntries(m_TextureUploads, kMaxLoggedEntries);
}

void GfxDeviceNull::UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width,
    int height, TextureFormat_t format, TextureColorSpace colorSpace)
{
    Record("UploadTextureSubData2D", texture.m_ID, srcData, srcSize, mipLevel, x, y, width, height, format, colorSpace);
    // Sub-image entries carry no hash, so they are stored only when the bytes are kept. A null or
    // empty source still adds an entry, with no bytes.
    if (!m_Recording || !m_KeepTextureBytes)
        return;
    TextureSubUpload upload = { texture.m_ID, mipLevel, x, y, width, height, format, {} };
    if (srcData != nullptr && srcSize > 0)
        upload.bytes.assign(srcData, srcData + srcSize);
    m_TextureSubUploads.push_back(std::move(upload));
    KeepRecentEntries(m_TextureSubUploads, kMaxLoggedEntries);
}

void GfxDeviceNull::UploadTextureCube(TextureID texture, const uint8_t* srcData, int faceDataSize, int size, TextureFormat_t format,
    int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace)
{
    Record("UploadTextureCube", texture.m_ID, srcData, faceDataSize, size, format, mipCount, uploadFlags, colorSpace);
}

void GfxDeviceNull::UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth,
    TextureFormat_t format, int mipCount, unsigned int uploadFlags)
{
    Record("UploadTexture3D", texture.m_ID, srcData, srcSize, width, height, depth, format, mipCount, uploadFlags);
}

void GfxDeviceNull::BeginFrame()
{
    Record("BeginFrame");
    m_InsideFrame = true;
}

void GfxDeviceNull::EndFrame()
{
    Record("EndFrame");
    m_InsideFrame = false;
}

void GfxDeviceNull::PresentFrame()
{
    Record("PresentFrame");
    m_PresentCount++;
}

// After SetLost(true, false) this returns false on each call; after SetLost(true, true) the first
// call makes the device valid again. A device that was not lost simply returns true.
bool GfxDeviceNull::HandleInvalidState()
{
    Record("HandleInvalidState");
    if (m_RecoverOnHandle)
        m_Valid = true;
    return m_Valid;
}

bool GfxDeviceNull::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    Record("CaptureScreenshot", left, bottom, width, height, rgba32);
    // Nothing was drawn, so the caller is told that no image was produced and rgba32 is left
    // untouched.
    return false;
}

bool GfxDeviceNull::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY)
{
    Record("ReadbackImage", &image, left, bottom, width, height, destX, destY);
    return false;
}

void GfxDeviceNull::GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height)
{
    Record("GrabIntoRenderTexture", rs.object, rd.object, x, y, width, height);
}

DynamicVBO* GfxDeviceNull::CreateDynamicVBO()
{
    Record("CreateDynamicVBO");
    // Chunks go into the device's own kept buffers, as on a GL device that streams.
    GenericDynamicVBO* vbo =
        KORVI_NEW(GenericDynamicVBO, kMemGfxDevice)(*this, kGfxBufferModeStream, kDynamicVBOMinVertexBytes, kDynamicVBOMinIndexBytes);
    // What the chunks asked for and released is what checks on this device read.
    vbo->SetKeepChunkRecords(true);
    return vbo;
}

GfxDevice* CreateNullGfxDevice(GfxDeviceRenderer renderer, unsigned int flags)
{
    (void)renderer;
    (void)flags;
    // Both arguments are ignored, so the result is a null device whichever renderer was asked for.
    // It is allocated under kMemGfxDevice, and the caller has to release it to match.
    return KORVI_NEW(GfxDeviceNull, kMemGfxDevice)();
}
