#pragma once
// The recording null device (renderer 4): draws nothing and logs every
// operation it implements as "Name" or "Name(arg,arg,...)", so the engine's
// device traffic can be checked. Its validity (a lost device and whether
// HandleInvalidState brings it back) and present mode are settable; buffers
// keep what was uploaded so it can be read back. The player renders through
// it until the GL device exists. Const queries are not logged.
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/GfxDevice/GfxTimerQuery.h"
#include "Runtime/Graphics/Mesh/VertexChannelsInfo.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Utilities/RecentEntries.h"

// A buffer of the null device: keeps the bytes of the last upload.
class GfxBufferNull : public GfxBuffer
{
public:
    explicit GfxBufferNull(GfxBufferTarget target) : GfxBuffer(target) {}
    void Reset() override { m_ResetCount++; }
    // Set by tests for a buffer the device lost; cleared by the next upload.
    bool IsLost() const override { return m_Lost; }
    void SetLost()
    {
        m_Lost = true;
        CountBufferLost();
    }
    std::vector<uint8_t> data;
    int m_ResetCount = 0;
    bool m_Lost = false;
};

class GfxDeviceNull : public GfxThreadableDevice
{
public:
    GfxDeviceNull();
    ~GfxDeviceNull() override;

    void Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, unsigned int stencil) override;
    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state) override { Record("SetBlendState", state); }
    void SetRasterState(const DeviceRasterState* state) override { Record("SetRasterState", state); }
    void SetDepthState(const DeviceDepthState* state) override { Record("SetDepthState", state); }
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override { Record("SetStencilState", state, stencilRef); }
    void SetSRGBWrite(bool enable) override { Record("SetSRGBWrite", enable); m_SRGBWrite = enable; }
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetUserBackfaceMode(bool enable) override { Record("SetUserBackfaceMode", enable); m_UserBackfaceMode = enable; }
    void SetForceCullMode(CullMode mode) override { Record("SetForceCullMode", static_cast<int>(mode)); m_ForceCullMode = mode; }
    void SetWireframe(bool wire) override { Record("SetWireframe", wire); m_Wireframe = wire; }
    bool GetWireframe() const override { return m_Wireframe; }
    void SetBackfaceMode(bool backface) override { Record("SetBackfaceMode", backface); m_Backface = backface; }
    void SetViewport(const RectInt& rect) override { Record("SetViewport", rect.x, rect.y, rect.width, rect.height); m_Viewport = rect; }
    RectInt GetViewport() const override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override { Record("DisableScissor"); m_ScissorEnabled = false; }
    bool IsScissorEnabled() const override { return m_ScissorEnabled; }
    RectInt GetScissorRect() const override { return m_Scissor; }
    void SetTextures(ShaderType shaderType, int count, const GfxTextureParam* textures) override;
    void SetTextureParams(TextureID texture, TextureDimension texDim, TextureFilterMode filter, TextureWrapMode wrap,
        int anisoLevel, float mipBias, bool hasMipMap, TextureColorSpace colorSpace, ShadowSamplingMode shadowSamplingMode) override;
    void SetShaderPropertiesCopied(const ShaderPropertySheet& properties) override { Record("SetShaderPropertiesCopied", &properties); }
    bool IsShaderActive(ShaderType type) const override { return m_ShadersActive[type]; }
    // Logged with the mask of stages that have a program and a hash of
    // their prepared values, so two devices fed the same values log the same.
    void SetShadersThreadable(GpuProgram** programs, const GpuProgramParameters** params, const uint8_t* const* paramsBuffer) override;
    void DestroySubProgram(Prismel::SubProgram* subprogram) override { Record("DestroySubProgram", subprogram); }
    GfxBuffer* CreateIndexBuffer() override;
    GfxBuffer* CreateVertexBuffer() override;
    void UpdateBuffer(GfxBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, unsigned int size, const void* data, unsigned int flags) override;
    void DeleteBuffer(GfxBuffer* buffer) override;
    // Skinning on the device: pose buffers of the device's own, logged with
    // the bone count and a hash of the matrices; SkinOnGPU logs its
    // arguments and writes nothing.
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override;
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) override;
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* poses, int boneCount) override;
    void SkinOnGPU(const VertexStreamSource& source, GfxBuffer* skinBuffer, GPUSkinPoseBuffer* poses, GfxBuffer* dest,
        int vertexCount, int bonesPerVertex, unsigned int channelMask, bool lastThisFrame) override;
    // Writes go straight into the buffer's kept bytes; size 0 means to its end.
    void* BeginBufferWrite(GfxBuffer* buffer, unsigned int offset, unsigned int size) override;
    void EndBufferWrite(GfxBuffer* buffer, unsigned int bytesWritten) override { Record("EndBufferWrite", buffer, bytesWritten); }
    void DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
        const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels) override;
    void SetWorldMatrixAndType(const Matrix4x4f& matrix, TransformType type) override;
    void SetBufferName(GfxBuffer* buffer, const char* name) override { Record("SetBufferName", buffer, name); }
    // One declaration per distinct layout, kept for the device's life;
    // GetDeclarationChannels tells which layout a declaration was made for.
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) override;
    static const VertexChannelsInfo& GetDeclarationChannels(const VertexDeclaration* declaration);
    size_t GetDeclarationCount() const { return m_Declarations.size(); }
    // The bound surfaces follow the setup so that callers can ask what is active.
    void SetRenderTargets(const GfxRenderTargetSetup& rt) override
    {
        Record("SetRenderTargets", &rt);
        m_ActiveColor = RenderSurfaceHandle(rt.color[0]);
        m_ActiveDepth = RenderSurfaceHandle(rt.depth);
    }
    void ResolveColorSurface(RenderSurfaceHandle src, RenderSurfaceHandle dst) override { Record("ResolveColorSurface", src.object, dst.object); }
    void DiscardContents(RenderSurfaceHandle& rs) override { Record("DiscardContents", rs.object); }
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) const override { return index == 0 ? m_ActiveColor : RenderSurfaceHandle(); }
    RenderSurfaceHandle GetActiveRenderDepthSurface() const override { return m_ActiveDepth; }
    int GetActiveRenderTargetCount() const override { return m_ActiveColor.IsValid() ? 1 : 0; }
    size_t RenderSurfaceStructMemorySize(bool colorSurface) override { (void)colorSurface; return sizeof(RenderSurfaceBase); }
    bool CreateColorRenderSurfacePlatform(RenderSurfaceBase* rs, RenderTextureFormat format) override;
    bool CreateDepthRenderSurfacePlatform(RenderSurfaceBase* rs, DepthBufferFormat format) override;
    void DestroyRenderSurfacePlatform(RenderSurfaceBase* rs) override { Record("DestroyRenderSurfacePlatform", rs->width, rs->height); }
    void SetSurfaceFlags(RenderSurfaceHandle surf, unsigned int flags, unsigned int keepFlags) override;
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode, TextureColorSpace colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width, int height,
        TextureFormat_t format, TextureColorSpace colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* srcData, int faceDataSize, int size, TextureFormat_t format, int mipCount,
        unsigned int uploadFlags, TextureColorSpace colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth, TextureFormat_t format,
        int mipCount, unsigned int uploadFlags) override;
    void DeleteTexture(TextureID texture) override { Record("DeleteTexture", texture.m_ID); }
    // Array, copy and sparse calls are logged without their data pointers.
    void UploadTexture2DArray(TextureID texture, const uint8_t* srcData, unsigned int elementSize, int width, int height, int depth,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace) override
    { Record("UploadTexture2DArray", texture.m_ID, srcData != nullptr ? 1 : 0, elementSize, width, height, depth, format, mipCount, uploadFlags, colorSpace); }
    void CopyTexture(TextureID src, TextureID dst) override { Record("CopyTexture", src.m_ID, dst.m_ID); }
    void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, TextureID dst, int dstElement, int dstMip, int dstMipCount) override
    { Record("CopyTextureElement", src.m_ID, srcElement, srcMip, srcMipCount, dst.m_ID, dstElement, dstMip, dstMipCount); }
    void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, int srcX, int srcY, int srcWidth, int srcHeight,
        TextureID dst, int dstElement, int dstMip, int dstMipCount, int dstX, int dstY) override
    { Record("CopyTextureRegion", src.m_ID, srcElement, srcMip, srcMipCount, srcX, srcY, srcWidth, srcHeight, dst.m_ID, dstElement, dstMip,
        dstMipCount, dstX, dstY); }
    // Answers with the tile size tests set (SetSparseTileSize).
    SparseTextureInfo CreateSparseTexture(TextureID texture, int width, int height, TextureFormat_t format, int mipCount,
        TextureColorSpace colorSpace) override
    { Record("CreateSparseTexture", texture.m_ID, width, height, format, mipCount, colorSpace); return m_SparseTile; }
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const uint8_t* srcData, int srcSize, int srcPitch) override
    { Record("UploadSparseTextureTile", texture.m_ID, tileX, tileY, mip, srcData != nullptr ? 1 : 0, srcSize, srcPitch); }
    void SetSparseTileSize(int width, int height) { m_SparseTile.tileWidth = width; m_SparseTile.tileHeight = height; }
    GfxPresentMode GetPresentMode() override { return m_PresentMode; }
    void BeginFrame() override;
    void EndFrame() override;
    using GfxDevice::PresentFrame;
    void PresentFrame() override;
    bool IsValidState() override { return m_Valid; }
    bool HandleInvalidState() override;
    void FinishRendering() override { Record("FinishRendering"); }
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height) override;
    void BeforeDrawCall() override { Record("BeforeDrawCall"); }
    void DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount) override
    { Record("DrawNullGeometry", topology, vertexCount, instanceCount); }
    void DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID bufferHandle, unsigned int bufferOffset) override
    { Record("DrawNullGeometryIndirect", topology, bufferHandle.m_ID, bufferOffset); }
    void SetComputeBufferCounterValue(ComputeBufferID buffer, unsigned int value) override { Record("SetComputeBufferCounterValue", buffer.m_ID, value); }
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer) override { Record("SetRandomWriteTargetBuffer", index, buffer.m_ID); }
    void SetStereoTarget(StereoscopicEye eye) override { Record("SetStereoTarget", eye); }
    void SetSinglePassStereo(SinglePassStereo mode) override { Record("SetSinglePassStereo", mode); m_SinglePassStereo = mode; }
    // Queries answer with the elapsed time set on them, after as many
    // unanswered polls without waiting as SetTimerQueryDelay says.
    GfxTimerQuery* CreateTimerQuery() override;
    void DeleteTimerQuery(GfxTimerQuery* query) override;
    void SetTimerQueryDelay(int polls) { m_TimerQueryDelay = polls; }
    int GetTimerQueryDelay() const { return m_TimerQueryDelay; }
    void BeginTimerQueries() override { Record("BeginTimerQueries"); }
    void EndTimerQueries() override { Record("EndTimerQueries"); }
    void ReloadResources() override { Record("ReloadResources"); }
    // Recorded, then run as on any device that owns its thread.
    void AsyncResourceUpload(int timeSliceMs, int bufferSizeMB, TextureID texture) override
    {
        Record("AsyncResourceUpload", timeSliceMs, bufferSizeMB, texture.m_ID);
        GfxThreadableDevice::AsyncResourceUpload(timeSliceMs, bufferSizeMB, texture);
    }
    void SyncAsyncResourceUpload(TextureID texture, AsyncFence* fence, int bufferSizeMB) override
    {
        Record("SyncAsyncResourceUpload", texture.m_ID, bufferSizeMB);
        GfxThreadableDevice::SyncAsyncResourceUpload(texture, fence, bufferSizeMB);
    }
    DynamicVBO* CreateDynamicVBO() override;

    // Controls and what was recorded.
    void SetPresentMode(GfxPresentMode mode) { m_PresentMode = mode; }
    // A lost device; recover decides whether HandleInvalidState brings it back.
    void SetLost(bool lost, bool recover) { m_Valid = !lost; m_RecoverOnHandle = recover; }
    // Makes the next platform surface creations fail.
    void SetFailSurfaceCreation(bool fail) { m_FailSurfaceCreation = fail; }
    void SetActiveRenderSurfaces(RenderSurfaceHandle color, RenderSurfaceHandle depth) { m_ActiveColor = color; m_ActiveDepth = depth; }
    void SetDeviceLevel(int level) { m_DeviceLevel = level; }
    int GetDeviceLevel() const override { return m_DeviceLevel; }
    // The recent kMaxLoggedEntries calls and draw ranges at most: a device
    // that runs a whole session records no more.
    enum { kMaxLoggedEntries = 1 << 16 };
    const std::vector<std::string>& GetCalls() const { return m_Calls; }
    void ClearCalls() { m_Calls.clear(); m_TextureUploads.clear(); m_TextureSubUploads.clear(); }
    // Every 2D texture upload while recording (the recent kMaxLoggedEntries),
    // with a hash of its bytes; the bytes themselves only while kept.
    struct TextureUpload
    {
        uint32_t id;
        int dimension, size, width, height, format, mipCount;
        unsigned int flags;
        int usageMode, colorSpace;
        uint64_t hash;
        std::vector<uint8_t> bytes;
    };
    const std::vector<TextureUpload>& GetTextureUploads() const { return m_TextureUploads; }
    void SetKeepTextureBytes(bool keep) { m_KeepTextureBytes = keep; }
    // Every sub-image upload while recording and keeping bytes (the recent
    // kMaxLoggedEntries), so that a texture filled piece by piece (a glyph
    // atlas) can be read back.
    struct TextureSubUpload
    {
        uint32_t id;
        int mipLevel, x, y, width, height, format;
        std::vector<uint8_t> bytes;
    };
    const std::vector<TextureSubUpload>& GetTextureSubUploads() const { return m_TextureSubUploads; }
    // Off: neither calls nor draw ranges are recorded (counts still are), for
    // measurements.
    void SetRecording(bool record) { m_Recording = record; }
    // The state every draw (DrawBuffers; immediate and dynamic-buffer draws end there) saw:
    // the built-in values, the world matrix and the keywords the last pass
    // was applied with (as SetAppliedKeywords was told), with the index of
    // the draw's entry in the call log. Off until SetSnapshotDraws(true).
    struct DrawSnapshot
    {
        size_t callIndex;
        Matrix4x4f worldMatrix;
        BuiltinShaderParamValues values;
        ShaderKeywordSet keywords;
    };
    void SetSnapshotDraws(bool snapshot) { m_SnapshotDraws = snapshot; }
    void SetAppliedKeywords(const ShaderKeywordSet& keywords) { m_AppliedKeywords = keywords; }
    const std::vector<DrawSnapshot>& GetDrawSnapshots() const { return m_DrawSnapshots; }
    void ClearDrawSnapshots() { m_DrawSnapshots.clear(); }
    int GetPresentCount() const { return m_PresentCount; }
    int GetDrawCount() const { return m_DrawCount; }
    const std::vector<DrawBuffersRange>& GetDrawRanges() const { return m_DrawRanges; }

    template<typename... Args>
    void Record(const char* name, const Args&... args)
    {
        if (!m_Recording)
            return;
        if (sizeof...(args) == 0)
        {
            m_Calls.push_back(name);
            KeepRecentEntries(m_Calls, kMaxLoggedEntries);
            return;
        }
        std::ostringstream out;
        out << name << '(';
        bool first = true;
        (AppendArg(out, args, first), ...);
        (void)first;
        out << ')';
        m_Calls.push_back(out.str());
        KeepRecentEntries(m_Calls, kMaxLoggedEntries);
    }

private:
    void SnapshotDraw();

    template<typename T>
    static void AppendArg(std::ostringstream& out, const T& value, bool& first)
    {
        if (!first)
            out << ',';
        first = false;
        if constexpr (std::is_same<T, bool>::value)
            out << (value ? "true" : "false");
        else if constexpr (std::is_same<T, const char*>::value || std::is_same<T, char*>::value)
            out << (value == nullptr ? "null" : value);
        else if constexpr (std::is_pointer<T>::value)
            out << (value == nullptr ? "null" : "ptr");
        else if constexpr (std::is_enum<T>::value)
            out << static_cast<long long>(value);
        else
            out << value;
    }

    std::vector<std::string> m_Calls;
    std::map<VertexChannelsInfo, std::unique_ptr<VertexChannelsInfo>> m_Declarations;
    std::vector<DrawBuffersRange> m_DrawRanges;
    std::vector<TextureUpload> m_TextureUploads;
    std::vector<TextureSubUpload> m_TextureSubUploads;
    SparseTextureInfo m_SparseTile;
    std::vector<DrawSnapshot> m_DrawSnapshots;
    ShaderKeywordSet m_AppliedKeywords;
    bool m_SnapshotDraws = false;
    bool m_KeepTextureBytes = false;
    RectInt m_Viewport = RectInt(0, 0, 0, 0);
    RectInt m_Scissor = RectInt(0, 0, 0, 0);
    RenderSurfaceHandle m_ActiveColor;
    RenderSurfaceHandle m_ActiveDepth;
    GfxPresentMode m_PresentMode = kPresentBeforeUpdate;
    int m_DeviceLevel = 0;
    int m_PresentCount = 0;
    int m_DrawCount = 0;
    bool m_Valid = true;
    bool m_RecoverOnHandle = true;
    bool m_SRGBWrite = false;
    bool m_Wireframe = false;
    bool m_Backface = false;
    bool m_ScissorEnabled = false;
    bool m_FailSurfaceCreation = false;
    bool m_Recording = true;
    bool m_ShadersActive[kShaderTypeCount] = {};
    int m_TimerQueryDelay = 0;
};

// The null device's timer query: every Measure makes the next result the
// set elapsed time plus the number of measures so far.
class TimerQueryNull : public GfxTimerQuery
{
public:
    explicit TimerQueryNull(GfxDeviceNull& device) : m_Device(device) {}
    void Measure() override;
    uint64_t GetElapsed(unsigned int flags) override;
    void SetElapsed(uint64_t nanoseconds) { m_Elapsed = nanoseconds; }
    int GetMeasureCount() const { return m_Measures; }

private:
    GfxDeviceNull& m_Device;
    uint64_t m_Elapsed = 1000;
    int m_Measures = 0;
    int m_PollsSinceMeasure = 0;
};

// Makes a recording null device (the stand-in real device).
GfxDevice* CreateNullGfxDevice(GfxDeviceRenderer renderer, unsigned int flags);
