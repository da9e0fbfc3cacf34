#pragma once
// The real graphics device over OpenGL ES. It owns the GL context wrapper,
// the state-caching GL wrapper (published as gGL) and the device render
// state (g_DeviceStateGLES); all of it runs on the thread that owns the GL
// context and takes no locks. The player always starts it at OpenGL ES 2.0
// (level 1, renderer 8); tests reach the ES 3.x paths through Init(2 or 3).
//
// Buffers and textures (GfxDeviceGLESResources.cpp) and render targets and
// read-back (GfxDeviceGLESTargets.cpp) are thin calls into their own units;
// GLSL programs (GlslGpuProgramGLES.h), their parameters and vertex input
// (VertexInputGLES.h) and the draws are the device's own. Draws are preceded
// by the framebuffer manager's Prepare (the target is bound lazily). Compute
// buffers, the draw's random-write targets and the memory barriers that
// draws issue are in ComputeBuffersGLES.cpp (ES 3.1 levels only).
#include <map>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/TimerQueryGLES.h"
#include "Runtime/GfxDevice/opengles/VertexInputGLES.h"

struct GraphicsCaps;

class DataBufferGLES;
class GfxContextGLES;
class GfxFramebufferGLES;
struct GLESTexture;
class GlslGpuProgramGLES;

class GfxDeviceGLES : public GfxThreadableDevice
{
public:
    GfxDeviceGLES();
    ~GfxDeviceGLES() override;

    void InvalidateState() override;
    void BeforePluginRender() override;
    void AfterPluginRender() override;
    int GetDeviceLevel() const override;
    void Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, unsigned int stencil) override;
    void SetInvertProjectionMatrix(bool enable) override { (void)enable; }
    void RenderTargetBarrier() override;
    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override;
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(CullMode mode) override;
    void SetWireframe(bool wire) override { (void)wire; }
    bool GetWireframe() const override { return false; }
    // Final: the draw's own calls to them are direct.
    void SetWorldMatrix(const Matrix4x4f& matrix) final;
    void SetWorldMatrixAndType(const Matrix4x4f& matrix, TransformType type) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void SetBackfaceMode(bool backface) final;
    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() const override { return m_State.viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return m_State.scissorEnabled; }
    RectInt GetScissorRect() const override { return m_State.scissor; }
    void SetTextures(ShaderType shaderType, int count, const GfxTextureParam* textures) override;
    void SetTextureParams(TextureID texture, TextureDimension texDim, TextureFilterMode filter, TextureWrapMode wrap,
        int anisoLevel, float mipBias, bool hasMipMap, TextureColorSpace colorSpace, ShadowSamplingMode shadowSamplingMode) override;
    void SetShaderPropertiesCopied(const ShaderPropertySheet& properties) override;
    bool IsShaderActive(ShaderType type) const override;
    void DestroyGpuProgram(const GpuProgram* program) override;
    void SetShadersThreadable(GpuProgram** programs, const GpuProgramParameters** params, const uint8_t* const* paramsBuffer) override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) override;
    void DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
        const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels) override;
    void DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount) override;
    void DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID bufferHandle, unsigned int bufferOffset) override;
    void CreateComputeBuffer(ComputeBufferID id, unsigned int count, unsigned int stride, unsigned int flags) override;
    void DestroyComputeBuffer(ComputeBufferID id) override;
    void SetComputeBufferData(ComputeBufferID id, const void* data, unsigned int size) override;
    void GetComputeBufferData(ComputeBufferID id, void* dest, unsigned int size) override;
    void SetComputeBufferCounterValue(ComputeBufferID id, unsigned int value) override;
    void CopyComputeBufferCount(ComputeBufferID src, ComputeBufferID dst, unsigned int dstOffset) override;
    // Compute programs and their constant buffers (ComputeProgramsGLES.cpp).
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, unsigned int size) override;
    void DestroyComputeProgram(ComputeProgramHandle& handle) override;
    void ResolveComputeProgramResources(ComputeProgramHandle handle, ComputeShaderKernel& kernel, std::vector<ComputeShaderCB>& cbs,
        std::vector<ComputeShaderParam>& params, bool updateOnly) override;
    void SetComputeUniform(ComputeProgramHandle handle, ComputeShaderParam& param, unsigned int byteSize, const void* data) override;
    void CreateComputeConstantBuffers(unsigned int count, const unsigned int* sizes, ConstantBufferHandle* handles) override;
    void DestroyComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles) override;
    void UpdateComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles, unsigned int dirtyMask, unsigned int dataSize,
        const uint8_t* data, const unsigned int* sizes, const unsigned int* offsets, const int* bindPoints) override;
    void UpdateComputeResources(unsigned int textureCount, const TextureID* textures, const TextureDimension* textureDims,
        const int* textureBindings, unsigned int samplerCount, const unsigned int* samplers, unsigned int bufferCount,
        const ComputeBufferID* buffers, const int* bufferBindings, const ComputeBufferCounter* bufferCounters, unsigned int targetCount,
        const ComputeBufferID* targetBuffers, const TextureID* targetTextures, const TextureDimension* targetDims,
        const unsigned int* targetBindings, const ComputeBufferCounter* targetCounters) override;
    void DispatchComputeProgram(ComputeProgramHandle handle, unsigned int x, unsigned int y, unsigned int z) override;
    void DispatchComputeProgram(ComputeProgramHandle handle, ComputeBufferID args, unsigned int offset) override;
    void SetRandomWriteTargetTexture(int index, TextureID id) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID id) override;
    void ClearRandomWriteTargets() override;
    bool HasActiveRandomWriteTarget() const override;
    void DestroySubProgram(Prismel::SubProgram* subprogram) override { (void)subprogram; }
    void UpdateConstantBuffer(int id, unsigned int size, const void* data) override;
    GfxBuffer* CreateIndexBuffer() override;
    GfxBuffer* CreateVertexBuffer() override;
    void UpdateBuffer(GfxBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, unsigned int size, const void* data, unsigned int flags) override;
    void* BeginBufferWrite(GfxBuffer* buffer, unsigned int offset, unsigned int size) override;
    void EndBufferWrite(GfxBuffer* buffer, unsigned int bytesWritten) override;
    void DeleteBuffer(GfxBuffer* buffer) override;
    void SetRenderTargets(const GfxRenderTargetSetup& rt) override;
    void ResolveColorSurface(RenderSurfaceHandle src, RenderSurfaceHandle dst) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle) override;
    void DiscardContents(RenderSurfaceHandle& rs) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() const override;
    int GetActiveRenderTargetCount() const override;
    size_t RenderSurfaceStructMemorySize(bool colorSurface) override;
    bool CreateColorRenderSurfacePlatform(RenderSurfaceBase* rs, RenderTextureFormat format) override;
    bool CreateDepthRenderSurfacePlatform(RenderSurfaceBase* rs, DepthBufferFormat format) override;
    void DestroyRenderSurfacePlatform(RenderSurfaceBase* rs) override;
    void AliasRenderSurfacePlatform(RenderSurfaceBase* rs, TextureID origTexID) override;
    void SetSurfaceFlags(RenderSurfaceHandle surf, unsigned int flags, unsigned int keepFlags) override;
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode, TextureColorSpace colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width, int height,
        TextureFormat_t format, TextureColorSpace colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* srcData, int faceDataSize, int size, TextureFormat_t format, int mipCount,
        unsigned int uploadFlags, TextureColorSpace colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth, TextureFormat_t format,
        int mipCount, unsigned int uploadFlags) override;
    void DeleteTexture(TextureID texture) override;
    void UploadTexture2DArray(TextureID texture, const uint8_t* srcData, unsigned int elementSize, int width, int height, int depth,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace) override;
    void RegisterNativeTexture(TextureID texture, intptr_t nativeTex, TextureDimension dim) override;
    void UnregisterNativeTexture(TextureID texture) override;
    void* GetNativeTexturePointer(TextureID id) override;
    void SetBufferName(GfxBuffer* buffer, const char* name) override;
    // Readable labels of GL objects, seen by GL debuggers and debug output.
    void SetTextureName(TextureID texture, const char* name) override;
    void SetRenderSurfaceName(RenderSurfaceBase* rs, const char* name) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;
    void CopyTexture(TextureID src, TextureID dst) override;
    void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, TextureID dst, int dstElement, int dstMip, int dstMipCount) override;
    void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, int srcX, int srcY, int srcWidth, int srcHeight,
        TextureID dst, int dstElement, int dstMip, int dstMipCount, int dstX, int dstY) override;
    void SetStereoTarget(StereoscopicEye eye) override;
    GfxPresentMode GetPresentMode() override { return kPresentBeforeUpdate; }
    void BeginFrame() override;
    void EndFrame() override;
    using GfxDevice::PresentFrame;
    void PresentFrame() override;
    bool IsValidState() override;
    bool HandleInvalidState() override;
    void Flush() override { m_Api.Submit(gl::kSubmitFlush); }
    void FinishRendering() override { m_Api.Submit(gl::kSubmitFinish); }
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height) override;
    void BeforeDrawCall() override;
    void SetActiveContext(void* context) override;
    void BeginProfileEvent(const char* name) override { m_Api.DebugPushMarker(name); }
    void EndProfileEvent() override { m_Api.DebugPopMarker(); }
    GfxTimerQuery* CreateTimerQuery() override { return CreateTimerQueryGLES(); }
    void DeleteTimerQuery(GfxTimerQuery* query) override { DeleteTimerQueryGLES(query); }
    void BeginTimerQueries() override { BeginTimerQueriesGLES(); }
    void EndTimerQueries() override { EndTimerQueriesGLES(); }
    void ReloadResources() override;
    RenderTextureFormat GetDefaultRTFormat() const override;
    RenderTextureFormat GetDefaultHDRRTFormat() const override;
    DynamicVBO* CreateDynamicVBO() override;
    void OnDeviceCreated(bool callingFromRenderThread) override { (void)callingFromRenderThread; }

    // The device starts at this level (GfxDeviceLevelGL); false when no GL
    // context is current or the driver lacks an ES 2.0 core function.
    virtual bool Init(GfxDeviceLevelGL level);
    void SetAntiAliasFlag(bool enable);

    GfxFramebufferGLES& GetFramebuffer();
    ApiGLES& GetApi() { return m_Api; }
    // Skinning through transform feedback (GfxDeviceGLESSkinning.cpp), at
    // ES 3.0 and later only (the caps' hasGPUSkinning).
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override;
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) override;
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* poses, int boneCount) override;
    void SkinOnGPU(const VertexStreamSource& source, GfxBuffer* skinBuffer, GPUSkinPoseBuffer* poses, GfxBuffer* dest,
        int vertexCount, int bonesPerVertex, unsigned int channelMask, bool lastThisFrame) override;
    DeviceStateGLES& GetState() { return m_State; }
    // How many times ReloadResources ran (context recreations).
    int GetReloadCount() const { return m_ReloadCount; }
    // How many SetRenderTargets calls changed the target.
    int GetRenderTargetChangeCount() const { return m_RenderTargetChanges; }

    // Clears the once-per-frame flag of the finish-before-upload workaround.
    static void ClearTextureUploadFinishFlag();
    // Binds a compute buffer for the next draw (ComputeBuffersGLES.cpp): at
    // that storage binding (2147483647: none), its counter in the pool.
    void SetComputeBuffer(ComputeBufferID id, int binding, const ComputeBufferCounter& counter, bool recordRender, bool written);
    // Binds the texture as a write-only image on the unit.
    void SetImageTexture(TextureID id, int unit);
    ComputeBufferGLES* FindComputeBuffer(ComputeBufferID id);
    GlslGpuProgramGLES* GetActiveProgram() const { return m_ActiveProgram; }
    const GpuProgramParameters* GetActiveParams() const { return m_ActiveParams; }
    // Whether DrawBuffers takes its thin path for the frame's common draw and
    // the draws take the shortcuts of kept state (the vertex set-up skipped
    // when it repeats, the model-view-projection uploaded alone). On by
    // default; tests turn it off to compare the GL calls with those of the
    // whole path, which must be the same.
    void SetThinDrawPath(bool enable) { m_ThinDrawPath = enable; }

private:
    // The copy check: both textures exist and share a block size; logs and answers false otherwise.
    bool CheckCopyTexture(TextureID src, TextureID dst, GLESTexture*& srcTexture, GLESTexture*& dstTexture);
    void CopyTextureRegion(const GLESTexture& src, int srcElement, int srcMip, int srcX, int srcY, const GLESTexture& dst, int dstElement,
        int dstMip, int dstX, int dstY, int width, int height, int depth);
    GLESTexture* PrepareTextureUpload(TextureID texture, TextureDimension dimension);
    void UploadTextureCommon(TextureID texture, TextureDimension dimension, const uint8_t* srcData, size_t srcSize, size_t faceStride,
        int width, int height, int depth, TextureFormat_t format, int mipCount, TextureUsageMode usage, TextureColorSpace colorSpace);
    void ApplyBackfaceMode();
    // After GL and the pipeline records were reset: the records kept beside them follow.
    void ResetRecordsAfterPipelineInvalidate();
    void UpdateSRGBWrite();
    // The built-in matrices a draw needs, inline for the common program
    // (one model-view-projection uniform); every other case is the whole upload.
    void UploadBuiltinMatrices();
    void UploadBuiltinMatricesWhole();
    // What BeforeDrawCall does, inline in the draw; thin takes the kept
    // state's shortcuts (off: every shortcut's whole work instead).
    void PrepareDraw(bool thin);
    void ApplyVertexState(const ChannelAssigns& channels, const VertexDeclarationGLES* decl, const VertexStreamSource* streams,
        unsigned firstVertex, unsigned streamCount, unsigned vertexCount)
    {
        if (m_ThinDrawPath)
            m_VertexState.Apply(*this, channels, decl, streams, firstVertex, streamCount, vertexCount);
        else
            m_VertexState.ApplyWhole(*this, channels, decl, streams, firstVertex, streamCount, vertexCount);
    }
    // Every draw that is not one indexed range of one instance of a
    // program without a geometry stage, on a device with base vertices.
    void DrawBuffersWhole(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
        const DrawBuffersRange* drawRanges, int drawRangeCount, const VertexDeclarationGLES* decl, const ChannelAssigns& channels);
    void AddDrawStats(const DrawBuffersRange& range, bool indexed, int64_t instances, bool newBatch);
    // Device projection times view, made again when either has changed since.
    const Matrix4x4f& GetDeviceViewProjection()
    {
        if (!m_DeviceViewProjectionValid) [[unlikely]]
            MakeDeviceViewProjection();
        return m_DeviceViewProjection;
    }
    void MakeDeviceViewProjection();
    void StoreBuiltinMatrixInConstantBuffer(const BuiltinMatrixParamBinding& binding, const Matrix4x4f& m);
    void BindRandomWriteTargets();
    void ReleaseComputeBuffer(ComputeBufferGLES* record);
    // Back to the pool, every compute buffer and the counter pool.
    void ReleaseAllComputeBuffers();
    // After the context was lost: every compute buffer and compute constant
    // buffer lets its GL buffers go and gets new, empty ones of its shape,
    // under the same ID (the engine objects holding the IDs stay valid).
    void ReleaseComputeStorageForReload();
    void RecreateComputeStorageAfterReload();
    void ReleaseAllComputeConstantBuffers();

    // The matrix slots (bit per slot) the vertex stage's bindings use, for
    // the bindings last asked about; made again when a program is set.
    uint32_t BoundMatrixSlots(const BuiltinShaderParamIndices& indices)
    {
        return m_MatrixSlotsOf == &indices ? m_MatrixSlots : FindBoundMatrixSlots(indices);
    }
    uint32_t FindBoundMatrixSlots(const BuiltinShaderParamIndices& indices);

    ApiGLES m_Api;
    DeviceStateGLES m_State;
    // The raster object the engine set, before forced cull or global bias.
    const DeviceRasterState* m_RequestedRaster = nullptr;
    int m_ReloadCount = 0;
    int m_RenderTargetChanges = 0;
    bool m_Initialized = false;
    // What every draw reads of the device's own, side by side (the driver's
    // work between two draws evicts each cache line they span).
    // The draws' vertex attribute set-up, skipped when a draw repeats the last.
    VertexStateCacheGLES m_VertexState;
    GfxContextGLES* m_Context = nullptr;
    // The program of the last SetShadersThreadable and its parameters (not owned).
    GlslGpuProgramGLES* m_ActiveProgram = nullptr;
    // The capabilities, read on every draw (their record lives as long as the process).
    const GraphicsCaps& m_Caps;
    const BuiltinShaderParamIndices* m_MatrixSlotsOf = nullptr;
    uint32_t m_MatrixSlots = 0;
    // For those bindings: the location of the model-view-projection when it
    // is the only matrix and a plain uniform, else -1.
    int m_LoneMvpLocation = -1;
    // Whether that program has a geometry stage (its draws check their topology).
    bool m_ActiveProgramHasGeometry = false;
    bool m_ThinDrawPath = true;
    bool m_DeviceViewProjectionValid = false;
    Matrix4x4f m_DeviceViewProjection;
    const GpuProgramParameters* m_ActiveParams = nullptr;
    VertexDeclarationCacheGLES m_VertexDeclarations;
    // Compute buffers by ID (owned), and which buffer's counter each slot of
    // the shared counter pool holds.
    std::map<uint32_t, ComputeBufferGLES*> m_ComputeBuffers;
    DataBufferGLES* m_CounterPool = nullptr;
    ComputeBufferGLES* m_CounterPoolOwners[kCounterPoolSlotsGLES] = {};
    // Constant buffers of compute shaders by their ID (owned), with their sizes.
    struct ComputeConstantBufferGLES
    {
        DataBufferGLES* buffer;
        int size;
    };
    std::map<uint32_t, ComputeConstantBufferGLES> m_ComputeConstantBuffers;
};

// The factory behind the device layer's seam: Init at level 1 (OpenGL ES
// 2.0) whatever renderer is asked; null (device freed) when Init fails.
GfxDevice* CreateGLESGfxDevice(GfxDeviceRenderer renderer);
// Installs CreateGLESGfxDevice as the device layer's GL factory.
void RegisterGLESGfxDeviceFactory();

const char* GetGfxDeviceLevelString(GfxDeviceLevelGL level);
const char* GetGfxDeviceLevelNames();
// Advances the buffer manager's frame when the real device is a GL one.
void GfxDeviceAdvanceFrameGLES();

namespace gles
{
    GfxFramebufferGLES& GetFramebufferGLES();
}
