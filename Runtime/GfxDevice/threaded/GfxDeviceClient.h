#pragma once
// The device the engine talks to when the device layer runs through a client.
// Each operation is either recorded into the current command stream (for the
// render-thread worker, or for a display list being recorded) or forwarded to
// the real device on the calling thread, with proxies turned into real
// objects. Getters answer from the client's own copies and never wait for the
// render thread.
//
// Threads: a client is used by one thread at a time (the main thread for the
// main client). It shares only the command stream, the proxies, reply
// locations and the worker's signals with the render thread.
//
// Waiting operations: FinishRendering, CaptureScreenshot, ReadbackImage,
// SetActiveContext, the thread-ownership changes and destruction wait for the
// worker's signal; BeginFrame waits for the previous frame's present, so the
// main thread runs at most one presented frame ahead; WaitOnCPUFence waits
// for a fence. Writing never fails: a full ring blocks the writer.
#include <map>
#include <vector>
#include <cstring>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "Runtime/GfxDevice/threaded/GfxStreamItems.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedResources.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"

class GfxDeviceWorker;

// Creation bits beyond those of GfxDeviceTypes.h that only the client reads.
enum
{
    kGfxCreateFlagForceRef = 2,
    kGfxCreateFlagNoRealDevice = 8,
    kGfxCreateFlagNoRenderThread = 0x10
};

// The recording state of one stream: index 0 is the main queue, 1 the
// display list being recorded.
struct DisplayListContext
{
    ThreadedStreamBuffer* stream = nullptr;
    bool recordFailed = false;
    bool shadersSet = false;
    bool shadersActive[kShaderTypeCount] = {};
    int stencilRefWhenSkipped = 0;
    GfxPatchInfo patchInfo;
    // The nesting depth of the deepest list called while recording.
    int nestedListDepth = 0;
    // References to the lists called while recording, handed to the new list.
    std::vector<ThreadedDisplayList*> heldLists;
    // References of one-shot commands recorded (shared sheets, released
    // shared data): the list keeps them and drops them when it goes.
    std::vector<const ThreadSharedObject*> heldObjects;

    void ClearState();
    void Reset();
};

// Orders render-state descriptions by all their bytes.
template<typename T>
struct memcmp_less
{
    bool operator()(const T& a, const T& b) const { return memcmp(&a, &b, sizeof(T)) < 0; }
};

class GfxDeviceClient : public GfxDevice
{
public:
    GfxDeviceClient(bool threaded, unsigned int flags, unsigned int commandQueueSize);
    ~GfxDeviceClient() override;

    // Own operations.
    void SetRealGfxDevice(GfxThreadableDevice* device);
    GfxThreadableDevice* GetRealDevice() const { return m_RealDevice; }
    GfxDeviceWorker* GetWorker() const { return m_Worker; }
    bool IsThreaded() const { return m_Threaded; }
    bool IsSerializing() const { return m_Serialize; }
    ThreadedStreamBuffer* GetCurrentCommandQueue() const { return m_CurrentStream; }
    void SubmitCommands();
    void WaitForSignal();
    void WaitForPendingPresent();
    // A buffer-data block: a pointer, inline (at most half the ring, or
    // always while a display list is recorded) or streamed in chunks.
    void WriteBufferData(const void* data, unsigned int length, bool byPointer);
    bool BeginRecording();
    // False and a null list when the recording touched an operation that
    // may run only once; the recorded commands have then run once.
    bool EndRecording(ThreadedDisplayList** outList, const ShaderPropertySheet* properties);
    DisplayListContext& GetCurrentContext() { return *m_CurrentContext; }
    int GetRecordingDepth() const { return m_RecordingDepth; }
    unsigned int GetPresentFrameNumber() const { return m_PresentFrameNumber; }
    bool IsPresentPending() const { return m_PresentPending; }
    void UpdateShadersActive(bool outFlags[kShaderTypeCount]) const;
    // On the main thread outside display-list recording: publishes and waits
    // until the worker's lockstep lets it go on.
    void DoLockstep();
    // Runs the shared buffers' cleanup with queue as the current stream, so
    // that their deletion reaches the worker that reads queue.
    void SubmitCleanupToQueue(ThreadedStreamBuffer* queue);

    // The main queue of the client built on the main thread.
    static ThreadedStreamBuffer* m_MainThreadCommandQueue;

    // The pool of secondary clients for other threads. Reserving takes the
    // client released last, or makes one (null when that fails, never pooled);
    // releasing (not from the main thread) moves a reserved client back;
    // ReleaseThreadedDevices deletes them all, their cleanup going to the
    // main device's queue.
    static GfxDevice* ReserveClientDevice();
    static void ReleaseClientDevice(GfxDevice* device);
    static void ReleaseThreadedDevices(GfxDevice* mainDevice);
    static std::vector<GfxDevice*> m_ReservedDevices;
    static std::vector<GfxDevice*> m_ReleasedDevices;
    static Mutex m_ReserveReleaseMutex;

    // GfxDevice.
    void InvalidateState() override;
    void BeforePluginRender() override {}
    void AfterPluginRender() override {}
    int GetDeviceLevel() const override;
    void SetMaxBufferedFrames(int frames) override;
    void Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, unsigned int stencil) override;
    void SetInvertProjectionMatrix(bool enable) override;
    void RenderTargetBarrier() override;
    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetStencilRefWhenStencilWasSkipped(int stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(CullMode mode) override;
    void SetWireframe(bool wire) override;
    bool GetWireframe() const override { return m_Wireframe; }
    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void UpdateViewProjectionMatrix() override;
    void SetBackfaceMode(bool backface) override;
    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() const override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return m_ScissorState == 1; }
    RectInt GetScissorRect() const override { return m_Scissor; }
    void SetTextures(ShaderType shaderType, int count, const GfxTextureParam* textures) override;
    void SetTextureParams(TextureID texture, TextureDimension texDim, TextureFilterMode filter, TextureWrapMode wrap,
        int anisoLevel, float mipBias, bool hasMipMap, TextureColorSpace colorSpace, ShadowSamplingMode shadowSamplingMode) override;
    void SetShaderPropertiesCopied(const ShaderPropertySheet& properties) override;
    // The worker drops the reference the client takes here, unless a
    // display list records the command: the list holds it then.
    void SetShaderPropertiesShared(const ShaderPropertySheet& properties) override;
    void SetShadersMainThread(const SubPrograms& programs, const ShaderPropertySheet* localProps,
        const ShaderPropertySheet* globalProps) override;
    bool IsShaderActive(ShaderType type) const override { return m_CurrentContext->shadersActive[type]; }
    void DestroySubProgram(Prismel::SubProgram* subprogram) override;
    void DestroyGpuProgram(const GpuProgram* program) override;
    void UpdateConstantBuffer(int id, unsigned int size, const void* data) override;
    GfxBuffer* CreateIndexBuffer() override;
    GfxBuffer* CreateVertexBuffer() override;
    void UpdateBuffer(GfxBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, unsigned int size,
        const void* data, unsigned int flags) override;
    void* BeginBufferWrite(GfxBuffer* buffer, unsigned int offset, unsigned int size) override;
    void EndBufferWrite(GfxBuffer* buffer, unsigned int bytesWritten) override;
    void DeleteBuffer(GfxBuffer* buffer) override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) override;
    void DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
        const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels) override;
    void DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount) override;
    void DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID bufferHandle, unsigned int bufferOffset) override;
    void SetStereoTarget(StereoscopicEye eye) override;
    void SetSinglePassStereo(SinglePassStereo mode) override;
    void AddSetPassStat() override;
    void AddBatchStats(GfxBatchStatsType type, int primitives, int vertices, int batchedItems, unsigned long long nanoseconds) override;
    void BeginDynamicBatching(const ChannelAssigns& shaderChannels, unsigned int availableChannels, unsigned int stride,
        VertexDeclaration* vertexDecl, unsigned int maxVertices, unsigned int maxIndices, GfxPrimitiveType topology) override;
    void DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertices, unsigned int firstVertex,
        unsigned int vertexCount, const uint16_t* indices, unsigned int indexCount, GfxTransformVerticesFlags flags) override;
    void EndDynamicBatching(TransformType transformType) override;
    // The reference passed in goes to the worker, or to the display list
    // being recorded, which keeps it for as long as it exists.
    void ReleaseSharedMeshData(SharedMeshData* data) override;
    void ReleaseSharedTextureData(SharedTextureData* data) override;
    void ReleaseAsyncCommandHeader(GfxDeviceAsyncCommand::Arg* header) override;
    // Skin poses: the proxy is returned at once, the worker makes the real buffer.
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override;
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) override;
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* poses, int boneCount) override;
    void SkinOnGPU(const VertexStreamSource& source, GfxBuffer* skinBuffer, GPUSkinPoseBuffer* poses, GfxBuffer* dest,
        int vertexCount, int bonesPerVertex, unsigned int channelMask, bool lastThisFrame) override;
    void SetRenderTargets(const GfxRenderTargetSetup& rt) override;
    void ResolveColorSurface(RenderSurfaceHandle srcHandle, RenderSurfaceHandle dstHandle) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle) override;
    void DiscardContents(RenderSurfaceHandle& rs) override;
    void IgnoreNextUnresolveOnCurrentRenderTarget() override;
    void IgnoreNextUnresolveOnRS(RenderSurfaceHandle rs) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() const override { return RenderSurfaceHandle(m_ActiveDepth); }
    int GetActiveRenderTargetCount() const override { return m_ActiveColorCount; }
    int GetActiveRenderSurfaceWidth() const override;
    int GetActiveRenderSurfaceHeight() const override;
    void SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    size_t RenderSurfaceStructMemorySize(bool colorSurface) override { (void)colorSurface; return sizeof(ClientDeviceRenderSurface); }
    RenderSurfaceBase* AllocRenderSurface(bool colorSurface) override;
    void DeallocRenderSurface(RenderSurfaceBase* rs) override;
    bool CreateColorRenderSurfacePlatform(RenderSurfaceBase* rs, RenderTextureFormat format) override;
    bool CreateDepthRenderSurfacePlatform(RenderSurfaceBase* rs, DepthBufferFormat format) override;
    void DestroyRenderSurfacePlatform(RenderSurfaceBase* rs) override;
    void CopyRenderSurfaceDesc(RenderSurfaceBase* dst, const RenderSurfaceBase* src) override;
    void AliasRenderSurfacePlatform(RenderSurfaceBase* rs, TextureID origTexID) override;
    bool IsRenderTargetConfigValid(unsigned int width, unsigned int height, RenderTextureFormat colorFormat,
        DepthBufferFormat depthFormat) override;
    void SetSurfaceFlags(RenderSurfaceHandle surf, unsigned int flags, unsigned int keepFlags) override;
    void RegisterNativeTexture(TextureID texture, intptr_t nativeTex, TextureDimension dim) override;
    void UnregisterNativeTexture(TextureID texture) override;
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize,
        int width, int height, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode,
        TextureColorSpace colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y,
        int width, int height, TextureFormat_t format, TextureColorSpace colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* srcData, int faceDataSize, int size,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace) override;
    void UploadTexture2DArray(TextureID texture, const uint8_t* srcData, unsigned int elementSize, int width, int height,
        int depth, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags) override;
    void DeleteTexture(TextureID texture) override;
    void CopyTexture(TextureID src, TextureID dst) override;
    void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, TextureID dst, int dstElement, int dstMip, int dstMipCount) override;
    void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, int srcX, int srcY, int srcWidth, int srcHeight,
        TextureID dst, int dstElement, int dstMip, int dstMipCount, int dstX, int dstY) override;
    // Waits for the render thread, which makes the texture.
    SparseTextureInfo CreateSparseTexture(TextureID texture, int width, int height, TextureFormat_t format, int mipCount,
        TextureColorSpace colorSpace) override;
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const uint8_t* srcData, int srcSize, int srcPitch) override;
    GfxPresentMode GetPresentMode() override;
    void CommitVertexDecls() override;
    void SwapDynamicVBOBuffers(unsigned int frameNumber) override;
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override { PresentFrame(nullptr); }
    void PresentFrame(const ChannelAssigns* channels) override;
    bool IsValidState() override;
    bool HandleInvalidState() override;
    void ResetDynamicResources() override;
    void Flush() override;
    void FinishRendering() override;
    unsigned int InsertCPUFence() override;
    unsigned int GetNextCPUFence() override;
    void WaitOnCPUFence(unsigned int fence) override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height) override;
    void BeforeDrawCall() override;
    void SetActiveContext(void* context) override;
    void ResetFrameStats() override;
    void BeginFrameStats() override;
    void EndFrameStats() override;
    void SaveDrawStats() override;
    void RestoreDrawStats() override;
    void SynchronizeStats() override;
    void SetGlobalDepthBias(float bias, float slopeBias) override;
    void BeginProfileEvent(const char* name) override;
    void EndProfileEvent() override;
    // The frame debugger's slots.
    void SetNextShaderInfo(int shaderInstanceID, int pass) override;
    void SetNextDrawCallInfo(int rendererInstanceID, int meshInstanceID, int submeshIndex) override;
    void BeginGameViewRenderingOffscreen() override;
    void EndGameViewRenderingOffscreen() override;
    void BeginGameViewRendering() override;
    void EndGameViewRendering() override;
    void ProfileControl(GfxProfileControl control, unsigned int param) override;
    GfxTimerQuery* CreateTimerQuery() override;
    void DeleteTimerQuery(GfxTimerQuery* query) override;
    void BeginTimerQueries() override;
    void EndTimerQueries() override;
    void SetTextureName(TextureID texture, const char* name) override;
    void SetRenderSurfaceName(RenderSurfaceBase* rs, const char* name) override;
    void SetBufferName(GfxBuffer* buffer, const char* name) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;
    void ReloadResources() override {}
    void WakeRenderThread() override;
    RenderTextureFormat GetDefaultRTFormat() const override;
    RenderTextureFormat GetDefaultHDRRTFormat() const override;
    void* GetNativeGfxDevice() override;
    void* GetNativeTexturePointer(TextureID id) override;
    void* GetNativeRenderSurfacePointer(RenderSurfaceBase* rs) override { return GetRealSurface(rs); }
    void InsertCustomMarker(int eventId) override;
    // The callback runs on the thread that executes the commands.
    void InsertCustomMarkerCallback(void (*callback)(int), int eventId) override;

    // Compute. Programs and constant buffers are client records returned at
    // once (the worker stores the real objects into them); reading a buffer
    // back and resolving a program's resources wait for the render thread.
    void SetComputeBufferData(ComputeBufferID id, const void* data, unsigned int size) override;
    void GetComputeBufferData(ComputeBufferID id, void* dest, unsigned int size) override;
    void SetComputeBufferCounterValue(ComputeBufferID id, unsigned int value) override;
    void CopyComputeBufferCount(ComputeBufferID src, ComputeBufferID dst, unsigned int offset) override;
    void SetRandomWriteTargetTexture(int index, TextureID id) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID id) override;
    void ClearRandomWriteTargets() override;
    bool HasActiveRandomWriteTarget() const override;
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, unsigned int size) override;
    void DestroyComputeProgram(ComputeProgramHandle& handle) override;
    void ResolveComputeProgramResources(ComputeProgramHandle handle, ComputeShaderKernel& kernel, std::vector<ComputeShaderCB>& constantBuffers,
        std::vector<ComputeShaderParam>& params, bool flag) override;
    void CreateComputeConstantBuffers(unsigned int count, const unsigned int* sizes, ConstantBufferHandle* outHandles) override;
    void DestroyComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles) override;
    void CreateComputeBuffer(ComputeBufferID id, unsigned int count, unsigned int stride, unsigned int flags) override;
    void DestroyComputeBuffer(ComputeBufferID id) override;
    void UpdateComputeConstantBuffers(unsigned int count, ConstantBufferHandle* handles, unsigned int dirtyMask, unsigned int dataSize,
        const uint8_t* data, const unsigned int* sizes, const unsigned int* offsets, const int* bindPoints) override;
    void UpdateComputeResources(unsigned int textureCount, const TextureID* textures, const TextureDimension* textureDims, const int* textureBindings,
        unsigned int samplerCount, const unsigned int* samplers, unsigned int bufferCount, const ComputeBufferID* buffers, const int* bufferBindings,
        const ComputeBufferCounter* bufferCounters, unsigned int targetCount, const ComputeBufferID* targetBuffers, const TextureID* targetTextures,
        const TextureDimension* targetDims, const unsigned int* targetBindings, const ComputeBufferCounter* targetCounters) override;
    void SetComputeProgram(ComputeProgramHandle handle) override;
    void DispatchComputeProgram(ComputeProgramHandle handle, unsigned int x, unsigned int y, unsigned int z) override;
    void DispatchComputeProgram(ComputeProgramHandle handle, ComputeBufferID arguments, unsigned int offset) override;

    using GfxDevice::SendVRDeviceEvent;
    void SendVRDeviceEvent(unsigned int eventID, unsigned int data) override;
    void AsyncResourceUpload(int timeSliceMs, int bufferSizeMB, TextureID texture) override;
    void SyncAsyncResourceUpload(TextureID texture, AsyncFence* fence, int timeSliceMs) override;
    int GetMultiGPUCount() override;
    int GetCurrentGPU() override { return m_CurrentGPU; }
    bool IsPureThreaded() const override { return m_Threaded; }
    void CopyContextDataFrom(const GfxDevice* other) override;
    DynamicVBO* CreateDynamicVBO() override;
    // Made by the render thread while it owns the device; waits for it.
    GpuProgram* CreateGpuProgram(ShaderGpuProgramType shaderProgramType, const dynamic_array<uint8_t>& source,
        CreateGpuProgramOutput& output) override;

private:
    // Its creation, measures and deletion are commands of this client.
    friend class ThreadedTimerQuery;

    template<typename Desc, typename DeviceState, typename Map>
    DeviceState* CreateState(Map& map, const Desc& desc, GfxCommand command, DeviceState* (GfxDevice::*create)(const Desc&));
    ThreadedStreamBuffer& Stream() { return *m_CurrentStream; }
    void WriteCommand(GfxCommand command)
    {
        Stream().PrefetchWrite(kGfxWritePrefetchDistance);
        Stream().WriteValueType<uint32_t>(command);
    }
    // A command with one payload item, filled in place by the caller; null
    // where the stream refuses the write.
    template<typename T>
    T* PlaceCommand(GfxCommand command)
    {
        const uint32_t head[1] = { static_cast<uint32_t>(command) };
        return static_cast<T*>(PlaceCommandItems(head, sizeof(T), GfxItemAlignment<T>()));
    }
    // The same for a command whose id is followed by more 4-byte items
    // before its payload of size bytes (head[0] is the id).
    template<size_t N>
    void* PlaceCommandItems(const uint32_t (&head)[N], ThreadedStreamBuffer::size_type size, ThreadedStreamBuffer::size_type alignment)
    {
        ThreadedStreamBuffer& stream = Stream();
        stream.PrefetchWrite(kGfxWritePrefetchDistance);
        return stream.WriteValuesAndGetDataPointer(head, size, alignment);
    }
    template<typename T>
    void WriteCommand(GfxCommand command, const T& payload)
    {
        if (T* destination = PlaceCommand<T>(command))
            memcpy(static_cast<void*>(destination), &payload, sizeof(T));
    }
    // A draw in the packed form (GfxCommandRecords.h); false where the draw
    // needs the unpacked one.
    bool WritePackedDraw(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
        const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels);
    // A draw on the real device (not threaded), or in the unpacked form.
    void DrawBuffersDirectOrUnpacked(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
        const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels);
    // Marks an operation that must not be kept in a display list.
    void FailRecordingIfNeeded() { if (m_RecordingDepth > 0) m_CurrentContext->recordFailed = true; }
    // An operation that waits for the worker's answer cannot be recorded:
    // the worker would answer only when the list is called, so the wait
    // would never end, and an answer written later through the caller's
    // pointers would land in a finished call. While a list records, such an
    // operation fails the recording, is reported and does nothing (true).
    bool RefuseWaitWhileRecording(const char* operation);
    // Writes a command naming a shared object whose reference goes with it.
    void WriteSharedObjectCommand(GfxCommand command, const ThreadSharedObject* object);
    void AllocCommandQueue(unsigned int size);
    void ReleaseCommandQueue();
    void BeforeRenderTargetChange(int newCount, RenderSurfaceBase* const* newColor, RenderSurfaceBase* newDepth);
    void AfterRenderTargetChange();
    void ForgetActiveRenderSurface(const RenderSurfaceBase* rs);
    bool ShouldRecordUploads() const { return m_Threaded || m_Serialize; }

    unsigned int m_Flags;
    GfxDeviceWorker* m_Worker = nullptr;
    GfxThreadableDevice* m_RealDevice = nullptr;
    bool m_Threaded;
    bool m_Serialize;
    int m_RecordingDepth = 0;
    // Patches of one stage's values before they are placed in the list's bytes.
    GfxPatchInfo m_ShaderPatches;
    ThreadedStreamBuffer* m_CurrentStream = nullptr;
    DisplayListContext m_Contexts[2];
    DisplayListContext* m_CurrentContext = nullptr;
    std::map<GfxBlendState, ClientDeviceBlendState*, memcmp_less<GfxBlendState> > m_BlendStates;
    std::map<GfxDepthState, ClientDeviceDepthState*, memcmp_less<GfxDepthState> > m_DepthStates;
    std::map<GfxStencilState, ClientDeviceStencilState*, memcmp_less<GfxStencilState> > m_StencilStates;
    std::map<GfxRasterState, ClientDeviceRasterState*, memcmp_less<GfxRasterState> > m_RasterStates;
    RectInt m_Viewport = RectInt(0, 0, 0, 0);
    RectInt m_Scissor = RectInt(0, 0, 0, 0);
    int m_ScissorState = -1;
    RenderSurfaceBase* m_ActiveColor[GfxRenderTargetSetup::kMaxColorSurfaces] = {};
    RenderSurfaceBase* m_ActiveDepth = nullptr;
    int m_ActiveColorCount = 1;
    int m_ThreadOwnershipDepth = 0;
    unsigned int m_CPUFence = 0;
    int m_CurrentGPU = 0;
    unsigned int m_PresentFrameNumber = 0;
    bool m_PresentPending = false;
    bool m_Wireframe = false;
    bool m_SRGBWrite = false;
    bool m_RandomWriteTargetSet = false;
    // The layout the last packed draw that carried one sent: the one the
    // worker keeps for the packed draws after it.
    bool m_PackedDrawLayoutSent = false;
    VertexDeclaration* m_PackedDrawDeclaration = nullptr;
    ChannelAssigns m_PackedDrawChannels;
};

// Builds the client arrangement for InitializeGfxDevice (see GfxDeviceClient.cpp).
GfxDevice* CreateThreadedClientGfxDevice(GfxDeviceRenderer renderer, unsigned int flags);
