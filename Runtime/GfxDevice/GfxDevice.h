/*
 * Declares the device interface and the state behind its default operations. A frame's data flows
 * through setters that store into m_BuiltinParamValues and the matrix fields, then through buffer,
 * surface and draw calls that a concrete device carries out. Creation calls with a default body
 * return null or an empty handle, so callers have to cope with a device that lacks the feature.
 * The threadable subclass changes how programs arrive, and the restore struct at the end puts back
 * a viewport when its scope closes.
 */
#pragma once
// The one interface through which the engine renders. Cameras, renderers,
// textures and meshes hold no graphics-API objects: they call the current
// device (GetGfxDevice). The base class keeps the state every device shares
// (matrices, built-in values, statistics, back-buffer surfaces, live buffers,
// default vertex buffers) and gives many operations a working default, so a
// concrete device overrides only what its API needs; "pure" operations it
// must implement.
//
// Threads: a device is used by the thread that owns it (see
// IsRealGfxDeviceThreadOwner); only CreateTextureID and CreateComputeBufferID
// may be called from any thread. Virtual operations are declared in their
// fixed slot order, which the threaded client's command table follows.
#include <cstdint>
#include <vector>
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Core/Callbacks/CallbackArray.h"

struct GfxBlendState;
struct GfxDepthState;
struct GfxStencilState;
struct GfxRasterState;
struct DeviceBlendState;
struct DeviceDepthState;
struct DeviceStencilState;
struct DeviceRasterState;
class ShaderPropertySheet;
struct CreateGpuProgramOutput;
struct SubPrograms;
namespace Prismel { class SubProgram; }
class GpuProgram;
class GpuProgramParameters;
struct VertexChannelsInfo;
class VertexDeclaration;
class ChannelAssigns;
struct GeometryJobData;
struct GeometryJobInstruction;
struct DynamicVBOChunkHandle;
struct VertexBufferData;
class SharedMeshData;
class SharedTextureData;
// A nested type cannot be forward-declared from outside its enclosing type, so this struct is
// defined here with both inner types left incomplete. Their definitions have to be written as
// GfxDeviceAsyncCommand::Arg and ::ArgScratch; defining the outer struct again would not compile.
struct GfxDeviceAsyncCommand
{
    struct Arg;
    struct ArgScratch;
};
class GPUSkinPoseBuffer;
struct GfxRenderTargetSetup;
class ImageReference;
class GfxTimerQuery;
struct ComputeShaderKernel;
struct ComputeShaderCB;
struct ComputeShaderParam;
struct ComputeBufferCounter;
struct AsyncFence;
struct JobFence;
class DynamicVBO;
class DrawImmediate;
struct GeometryJobTasks;
struct BuiltinShaderParamIndices;

// The per-object matrix bindings of one program stage: GPU index -1 when
// absent; cbID 0 for a plain uniform, else the index + 1 of the program's
// constant buffer that holds it (the GPU index is then its byte offset).
struct BuiltinMatrixParamBinding
{
    int gpuIndex = -1;
    int rows = 0;
    int cols = 0;
    // For example, cbID 3 with gpuIndex 64 means byte 64 of the constant buffer at index 2. The
    // offset by one leaves 0 free to mean a plain uniform.
    int cbID = 0;
    bool isVectorized = false;
};
// One table describes one program stage. Its entries start with GPU index -1, so a matrix the
// program does not use stays marked as absent.
struct BuiltinShaderParamIndices
{
    enum { kMatrixCount = 6 };
    BuiltinMatrixParamBinding mat[kMatrixCount];

    // When name is a per-object matrix (or its alias), binds it here and
    // answers true; otherwise changes nothing.
    bool CheckMatrixParam(const char* name, int gpuIndex, int rowCount, int columnCount, int cbCode, bool vectorized);
};

// Several default bodies ignore their arguments, so a call to a feature the device lacks has no
// effect and reports nothing. The slot numbers beside the declarations follow their order:
// inserting, removing or moving a virtual method shifts the slots after it, and the threaded
// client's table has to change with it.
class GfxDevice
{
public:
    enum ImmediateShapeType { kShapeCube = 0, kShapeDodecahedron = 1 };
    typedef int GfxProfileControl;
    // 0xC000 is 49152, which divides evenly by 3, so a batch of triangles filled to this limit
    // holds 16384 whole ones.
    enum { kMaxStaticBatchIndices = 0xC000 };

    typedef CallbackArrayBase<void (*)(), void (*)(void*)> ResourceCallbackArray;
    // Registered by other subsystems (fonts, canvas); no device operation invokes them.
    static ResourceCallbackArray InitializeGfxDeviceResourcesCallbacks;
    static ResourceCallbackArray ResetGfxDeviceDynamicResourcesCallbacks;
    static ResourceCallbackArray CleanupGfxDeviceResourcesCallbacks;

    GfxDevice();
    // The destructor takes two slots under the Itanium C++ ABI, one for destroying the object and
    // one for destroying and freeing it, so the next method starts at 2.
    virtual ~GfxDevice();                                                           // 0, 1

    virtual void InvalidateState();                                                 // 2
    // Plugin code may change API state without the device knowing. A device that caches such state
    // should drop it in its InvalidateState override, which both plugin hooks then reach.
    virtual void BeforePluginRender() { InvalidateState(); }                        // 3
    virtual void AfterPluginRender() { InvalidateState(); }                         // 4
    virtual int GetDeviceLevel() const { return 0; }                                // 5
    virtual void SetShaderHardwareTier(GfxShaderHardwareTier tier);                 // 6
    // The value is stored without a range check. It starts at 1 and OnCreate does not reset it.
    virtual void SetMaxBufferedFrames(int frames) { m_MaxBufferedFrames = frames; } // 7
    virtual void Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, unsigned int stencil) = 0; // 8
    // Changes the sign of the stored device projection and the x of the projection parameters, -1
    // when inverted and 1 when not. Calling it with the current value does nothing.
    virtual void SetInvertProjectionMatrix(bool enable);                            // 9
    virtual void RenderTargetBarrier() {}                                           // 10
    virtual DeviceBlendState* CreateBlendState(const GfxBlendState& state) = 0;    // 11
    virtual DeviceDepthState* CreateDepthState(const GfxDepthState& state) = 0;    // 12
    virtual DeviceStencilState* CreateStencilState(const GfxStencilState& state) = 0; // 13
    virtual DeviceRasterState* CreateRasterState(const GfxRasterState& state) = 0; // 14
    virtual void SetBlendState(const DeviceBlendState* state) = 0;                  // 15
    virtual void SetRasterState(const DeviceRasterState* state) = 0;                // 16
    virtual void SetDepthState(const DeviceDepthState* state) = 0;                  // 17
    // The reference value is passed beside the state object, so one stencil state can serve draws
    // with different references.
    virtual void SetStencilState(const DeviceStencilState* state, int stencilRef) = 0; // 18
    // The base merely remembers the value for GetStencilRefWhenStencilWasSkipped; OnCreate sets it
    // back to 0.
    virtual void SetStencilRefWhenStencilWasSkipped(int stencilRef) { m_StencilRefWhenSkipped = stencilRef; } // 19
    virtual void SetSRGBWrite(bool enable) = 0;                                     // 20
    virtual bool GetSRGBWrite() = 0;                                                // 21
    virtual void SetUserBackfaceMode(bool enable) = 0;                              // 22
    virtual void SetForceCullMode(CullMode mode) = 0;                               // 23
    virtual void SetWireframe(bool wire) = 0;                                       // 24
    virtual bool GetWireframe() const = 0;                                          // 25
    virtual void SetWorldMatrixAndType(const Matrix4x4f& matrix, TransformType type); // 26
    // Inline: every draw of an object sets it, and devices call it from their own.
    virtual void SetWorldMatrix(const Matrix4x4f& matrix)                           // 27
    {
        m_WorldMatrix = matrix;
        // Marks the world-view product as stale without computing it, so setting several world
        // matrices in a row costs no multiplication until GetWorldViewMatrix is called.
        m_MatrixDirty |= 1;
    }
    virtual void SetViewMatrix(const Matrix4x4f& matrix);                           // 28
    // Does not rebuild the view-projection matrix. Follow it with SetViewMatrix or
    // UpdateViewProjectionMatrix, both of which build that matrix from the projection stored here.
    virtual void SetProjectionMatrix(const Matrix4x4f& matrix);                     // 29
    virtual void UpdateViewProjectionMatrix();                                      // 30
    // Returns a reference to a cache that is refilled in place, so copy the result to keep it
    // across a matrix change. Although const, it may write the cache and the dirty mask, so two
    // threads must not call it at once.
    virtual const Matrix4x4f& GetWorldViewMatrix() const;                           // 31
    virtual const Matrix4x4f& GetWorldMatrix() const { return m_WorldMatrix; }      // 32
    virtual const Matrix4x4f& GetViewMatrix() const { return m_BuiltinParamValues.matrices[kShaderMatView]; } // 33
    // Returns the projection as the caller set it. GetDeviceProjectionMatrix returns the converted
    // one, which may differ in its depth row and in the sign of y.
    virtual const Matrix4x4f& GetProjectionMatrix() const { return m_ProjectionMatrix; } // 34
    virtual const Matrix4x4f& GetDeviceProjectionMatrix() const { return m_BuiltinParamValues.matrices[kShaderMatProj]; } // 35
    // Rewrites m in place. The new depth row is half the old depth row plus half the w row: with w
    // = 1, depth -1 becomes 0, 0 becomes 0.5 and 1 stays 1. Applying it twice would squeeze the
    // range again, so start from an unconverted matrix. With invertY the whole second row is
    // negated, which flips an off-centre projection correctly too.
    virtual void CalculateDeviceProjectionMatrix(Matrix4x4f& m, bool usesOpenGLDepthRange, bool invertY) const; // 36
    virtual void SetBackfaceMode(bool backface) = 0;                                // 37
    virtual void SetViewport(const RectInt& rect) = 0;                              // 38
    virtual RectInt GetViewport() const = 0;                                        // 39
    virtual void SetScissorRect(const RectInt& rect) = 0;                           // 40
    virtual void DisableScissor() = 0;                                              // 41
    virtual bool IsScissorEnabled() const = 0;                                      // 42
    virtual RectInt GetScissorRect() const = 0;                                     // 43
    virtual void SetTextures(ShaderType shaderType, int count, const GfxTextureParam* textures) = 0; // 44
    virtual void SetTextureParams(TextureID texture, TextureDimension texDim, TextureFilterMode filter, TextureWrapMode wrap,
        int anisoLevel, float mipBias, bool hasMipMap, TextureColorSpace colorSpace, ShadowSamplingMode shadowSamplingMode) = 0; // 45
    virtual void SetShaderPropertiesCopied(const ShaderPropertySheet& properties) = 0; // 46
    // Falls back on the copying form, so a device that overrides just SetShaderPropertiesCopied
    // handles both calls.
    virtual void SetShaderPropertiesShared(const ShaderPropertySheet& properties) { SetShaderPropertiesCopied(properties); } // 47
    virtual GpuProgram* CreateGpuProgram(ShaderGpuProgramType shaderProgramType, const dynamic_array<uint8_t>& source,
        CreateGpuProgramOutput& output);                                            // 48
    virtual void SetShadersMainThread(const SubPrograms& programs, const ShaderPropertySheet* localProps,
        const ShaderPropertySheet* globalProps) = 0;                                // 49
    virtual bool IsShaderActive(ShaderType type) const = 0;                         // 50
    virtual void DestroySubProgram(Prismel::SubProgram* subprogram) = 0;            // 51
    virtual void DestroyGpuProgram(const GpuProgram* program);                      // 52
    virtual void UpdateConstantBuffer(int id, unsigned int size, const void* data) { (void)id; (void)size; (void)data; } // 53
    virtual GfxBuffer* CreateIndexBuffer() { return nullptr; }                      // 54
    // Null means the device has no vertex buffers. GetDefaultVertexBuffer then returns an empty
    // stream, so its callers must accept one without a buffer.
    virtual GfxBuffer* CreateVertexBuffer() { return nullptr; }                     // 55
    // An override has to record mode, label and size with SetDescription. The live-buffer
    // statistics read label and size, ResetDynamicBuffers picks buffers by mode, and
    // GetDefaultVertexBuffer compares the size: with a size left at 0 it would upload its contents
    // again at each call.
    virtual void UpdateBuffer(GfxBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, unsigned int size,
        const void* data, unsigned int flags) { (void)buffer; (void)mode; (void)label; (void)size; (void)data; (void)flags; } // 56
    // Null means that nothing was mapped, so test the result before writing. A successful write is
    // closed with EndBufferWrite, which is told how many bytes were really filled in.
    virtual void* BeginBufferWrite(GfxBuffer* buffer, unsigned int offset, unsigned int size) { (void)buffer; (void)offset; (void)size; return nullptr; } // 57
    virtual void EndBufferWrite(GfxBuffer* buffer, unsigned int bytesWritten) { (void)buffer; (void)bytesWritten; } // 58
    // An override must call OnDeleteBuffer before it frees a listed buffer. Otherwise the
    // neighbours in the circular list keep pointers to freed memory, and the next count or reset
    // follows them.
    virtual void DeleteBuffer(GfxBuffer* buffer) { (void)buffer; }                  // 59
    virtual VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) { (void)channels; return nullptr; } // 60
    virtual void DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
        const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels)
    { (void)indexBuf; (void)vertexStreams; (void)vertexStreamCount; (void)drawRanges; (void)drawRangeCount; (void)vertexDecl; (void)channels; } // 61
    virtual void ScheduleGeometryJobsInternal(void (*jobFunc)(GeometryJobData*), const GeometryJobInstruction* instructions, unsigned int count); // 62
    virtual void ScheduleDynamicVBOGeometryJobsInternal(void (*jobFunc)(GeometryJobData*), GeometryJobInstruction* instructions,
        unsigned int count, GfxPrimitiveType topology, DynamicVBOChunkHandle* outChunk); // 63
    // Put the fence of a scheduled job before drawing its geometry: until then the target buffers
    // may still be mapped.
    virtual void PutGeometryJobFence(UniqueSmallID fence);                          // 64
    virtual void EndGeometryJobFrame();                                             // 65
    virtual void EndAsyncJobFrame();                                                // 66
    virtual void AddBatchStats(GfxBatchStatsType type, int primitives, int vertices, int batchedItems, unsigned long long nanoseconds); // 67
    // A batch runs from this call through one DynamicBatchMesh per mesh to EndDynamicBatching.
    // What is gathered between them lives in the one DynamicBatchState of the device, so two
    // batches cannot be open at the same time.
    virtual void BeginDynamicBatching(const ChannelAssigns& shaderChannels, unsigned int availableChannels, unsigned int stride,
        VertexDeclaration* vertexDecl, unsigned int maxVertices, unsigned int maxIndices, GfxPrimitiveType topology); // 68
    virtual void DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertices, unsigned int firstVertex,
        unsigned int vertexCount, const uint16_t* indices, unsigned int indexCount, GfxTransformVerticesFlags flags); // 69
    virtual void EndDynamicBatching(TransformType transformType);                   // 70
    virtual void AddSetPassStat() { m_Stats.AddSetPass(); }                          // 71
    virtual void ReleaseSharedMeshData(SharedMeshData* data);                       // 72
    virtual void ReleaseSharedTextureData(SharedTextureData* data);                 // 73
    virtual void ReleaseAsyncCommandHeader(GfxDeviceAsyncCommand::Arg* header);     // 74
    // A device that does not skin on the GPU returns null here and ignores the two pose-buffer
    // calls and SkinOnGPU, so test the pointer before choosing this path.
    virtual GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() { return nullptr; }        // 75
    virtual void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) { (void)buffer; } // 76
    virtual void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* poses, int boneCount) { (void)buffer; (void)poses; (void)boneCount; } // 77
    virtual void SkinOnGPU(const VertexStreamSource& source, GfxBuffer* skinBuffer, GPUSkinPoseBuffer* poses, GfxBuffer* dest,
        int vertexCount, int bonesPerVertex, unsigned int channelMask, bool lastThisFrame)
    { (void)source; (void)skinBuffer; (void)poses; (void)dest; (void)vertexCount; (void)bonesPerVertex; (void)channelMask; (void)lastThisFrame; } // 78
    virtual void SetRenderTargets(const GfxRenderTargetSetup& rt) = 0;              // 79
    // A failure does not give an empty handle: the surface comes back with kSurfaceCreateFailed
    // among its flags. Check that flag, and destroy the surface in either case, since it is
    // allocated and on the live list. The depth version behaves the same way but has no depth
    // parameter and sets one slice.
    virtual RenderSurfaceHandle CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth,
        TextureDimension dim, RenderTextureFormat format, unsigned int createFlags); // 80
    virtual RenderSurfaceHandle CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples,
        TextureDimension dim, DepthBufferFormat depthFormat, unsigned int createFlags); // 81
    // Does nothing for an invalid handle or a back-buffer surface. On success the caller's handle
    // is reset, but other copies of the handle still hold the old pointer and must not be used.
    virtual void DestroyRenderSurface(RenderSurfaceHandle& rs);                     // 82
    virtual void ResolveColorSurface(RenderSurfaceHandle srcHandle, RenderSurfaceHandle dstHandle) = 0; // 83
    virtual void ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle) { (void)colorHandle; (void)depthHandle; } // 84
    virtual void DiscardContents(RenderSurfaceHandle& rs) = 0;                      // 85
    virtual void IgnoreNextUnresolveOnCurrentRenderTarget() {}                      // 86
    virtual void IgnoreNextUnresolveOnRS(RenderSurfaceHandle rs) { (void)rs; }      // 87
    virtual RenderSurfaceHandle GetActiveRenderColorSurface(int index) const = 0;   // 88
    virtual RenderSurfaceHandle GetActiveRenderDepthSurface() const = 0;            // 89
    virtual int GetActiveRenderTargetCount() const = 0;                             // 90
    // Reads colour target 0 and answers 0 when it has no valid surface; the depth surface is not
    // consulted. The height works the same way.
    virtual int GetActiveRenderSurfaceWidth() const;                                // 91
    virtual int GetActiveRenderSurfaceHeight() const;                               // 92
    virtual RenderSurfaceHandle GetBackBufferColorSurface() { return RenderSurfaceHandle(m_BackBufferColor); } // 93
    virtual RenderSurfaceHandle GetBackBufferDepthSurface() { return RenderSurfaceHandle(m_BackBufferDepth); } // 94
    // Copies the descriptions into surfaces the device allocates on first use and then overwrites
    // in place, so a handle taken from GetBackBufferColorSurface keeps pointing at the current
    // description. A null argument leaves that surface as it was.
    virtual void SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth); // 95
    // The size of the device's own surface struct, which has to begin with RenderSurfaceBase.
    // Allocation, clearing and copying go by this number, so too small a value would leave
    // platform fields outside the block.
    virtual size_t RenderSurfaceStructMemorySize(bool colorSurface) = 0;            // 96
    virtual RenderSurfaceBase* AllocRenderSurface(bool colorSurface);               // 97
    virtual void DeallocRenderSurface(RenderSurfaceBase* rs);                       // 98
    // Called with the description already filled in. Returning false makes the creating method set
    // the failure flag; the struct stays allocated.
    virtual bool CreateColorRenderSurfacePlatform(RenderSurfaceBase* rs, RenderTextureFormat format) = 0; // 99
    virtual bool CreateDepthRenderSurfacePlatform(RenderSurfaceBase* rs, DepthBufferFormat format) = 0; // 100
    virtual void DestroyRenderSurfacePlatform(RenderSurfaceBase* rs) = 0;           // 101
    virtual void CopyRenderSurfaceDesc(RenderSurfaceBase* dst, const RenderSurfaceBase* src); // 102
    virtual void AliasRenderSurfacePlatform(RenderSurfaceBase* rs, TextureID origTexID) { (void)rs; (void)origTexID; } // 103
    // The base tests the size alone and ignores both formats. A width or height equal to the limit
    // is valid, and so is 0.
    virtual bool IsRenderTargetConfigValid(unsigned int width, unsigned int height, RenderTextureFormat colorFormat,
        DepthBufferFormat depthFormat);                                             // 104
    virtual void SetSurfaceFlags(RenderSurfaceHandle surf, unsigned int flags, unsigned int keepFlags) = 0; // 105
    virtual TextureID CreateTextureID();                                            // 106
    // The process-wide counter behind CreateTextureID, for textures made before any device exists.
    static TextureID AllocateTextureID();
    // The base does not reuse IDs: each new one comes from the growing counter, so a freed ID has
    // nothing to return to.
    virtual void FreeTextureID(TextureID texture) { (void)texture; }                // 107
    virtual void RegisterNativeTexture(TextureID texture, intptr_t nativeTex, TextureDimension dim); // 108
    virtual void UnregisterNativeTexture(TextureID texture);                        // 109
    virtual void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize,
        int width, int height, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode,
        TextureColorSpace colorSpace) = 0;                                          // 110
    virtual void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y,
        int width, int height, TextureFormat_t format, TextureColorSpace colorSpace) = 0; // 111
    virtual void UploadTextureCube(TextureID texture, const uint8_t* srcData, int faceDataSize, int size,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace) = 0; // 112
    virtual void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth,
        TextureFormat_t format, int mipCount, unsigned int uploadFlags) = 0;       // 113
    virtual void DeleteTexture(TextureID texture) = 0;                              // 114
    virtual void UploadTexture2DArray(TextureID texture, const uint8_t* srcData, unsigned int elementSize, int width, int height,
        int depth, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace)
    { (void)texture; (void)srcData; (void)elementSize; (void)width; (void)height; (void)depth; (void)format; (void)mipCount; (void)uploadFlags; (void)colorSpace; } // 115
    // The three overloads copy a whole texture, a range of mips of one element, or a rectangle. A
    // class that overrides one of them hides the other two for callers using its own type, unless
    // it brings them in with a using declaration.
    virtual void CopyTexture(TextureID src, TextureID dst) { (void)src; (void)dst; } // 116
    virtual void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, TextureID dst, int dstElement, int dstMip, int dstMipCount)
    { (void)src; (void)srcElement; (void)srcMip; (void)srcMipCount; (void)dst; (void)dstElement; (void)dstMip; (void)dstMipCount; } // 117
    virtual void CopyTexture(TextureID src, int srcElement, int srcMip, int srcMipCount, int srcX, int srcY, int srcWidth, int srcHeight,
        TextureID dst, int dstElement, int dstMip, int dstMipCount, int dstX, int dstY)
    { (void)src; (void)srcElement; (void)srcMip; (void)srcMipCount; (void)srcX; (void)srcY; (void)srcWidth; (void)srcHeight;
      (void)dst; (void)dstElement; (void)dstMip; (void)dstMipCount; (void)dstX; (void)dstY; } // 118
    // The default tile is 1 by 1, so dividing a size by the tile dimensions stays valid on a
    // device without sparse textures.
    struct SparseTextureInfo { int tileWidth = 1; int tileHeight = 1; };
    virtual SparseTextureInfo CreateSparseTexture(TextureID texture, int width, int height, TextureFormat_t format, int mipCount,
        TextureColorSpace colorSpace) { (void)texture; (void)width; (void)height; (void)format; (void)mipCount; (void)colorSpace; return SparseTextureInfo(); } // 119
    virtual void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const uint8_t* srcData, int srcSize, int srcPitch)
    { (void)texture; (void)tileX; (void)tileY; (void)mip; (void)srcData; (void)srcSize; (void)srcPitch; } // 120
    virtual GfxPresentMode GetPresentMode() = 0;                                    // 121
    virtual void CommitVertexDecls() {}                                             // 122
    virtual void BeginFrame() = 0;                                                  // 123
    virtual void EndFrame() = 0;                                                    // 124
    virtual void PresentFrame() = 0;                                                // 125
    // Drops the channels and presents in the plain way, so a device needs an override just when it
    // makes use of them.
    virtual void PresentFrame(const ChannelAssigns* channels) { (void)channels; PresentFrame(); } // 126
    virtual void SwapDynamicVBOBuffers(unsigned int frameNumber);                   // 127
    virtual bool IsValidState() = 0;                                                // 128
    virtual bool HandleInvalidState() { return true; }                              // 129
    virtual void ResetDynamicResources() {}                                         // 130
    virtual void Flush() {}                                                         // 131
    virtual void FinishRendering() = 0;                                             // 132
    // A device without fences answers 0 here and in GetNextCPUFence, and WaitOnCPUFence returns at
    // once, so code can use the three without asking for support. A wait that returns therefore
    // does not prove that the GPU has finished.
    virtual unsigned int InsertCPUFence() { return 0; }                             // 133
    virtual unsigned int GetNextCPUFence() { return 0; }                            // 134
    virtual void WaitOnCPUFence(unsigned int fence) { (void)fence; }                // 135
    virtual void AcquireThreadOwnership() {}                                        // 136
    virtual void ReleaseThreadOwnership() {}                                        // 137
    virtual void ImmediateShape(float x, float y, float z, float scale, ImmediateShapeType shape); // 138
    virtual void ImmediateVertex(float x, float y, float z);                        // 139
    virtual void ImmediateNormal(float x, float y, float z);                        // 140
    virtual void ImmediateColor(float r, float g, float b, float a);                // 141
    virtual void ImmediateTexCoordAll(float x, float y, float z);                   // 142
    virtual void ImmediateTexCoord(int unit, float x, float y, float z);            // 143
    virtual void ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels); // 144
    virtual void ImmediateEnd();                                                    // 145
    virtual bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) = 0; // 146
    virtual bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY) = 0; // 147
    virtual void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height) = 0; // 148
    // Required before a draw unless DrawBuffersPreparesDraw answers true.
    virtual void BeforeDrawCall() = 0;                                              // 149
    virtual void AfterDrawCall() {}                                                 // 150
    virtual void SetActiveContext(void* context) { (void)context; }                 // 151
    virtual void ResetFrameStats() { m_Stats.ResetFrame(); }                        // 152
    virtual void BeginFrameStats();                                                 // 153
    virtual void EndFrameStats();                                                   // 154
    // There is one saved copy. A second save before the restore replaces the first, so save and
    // restore pairs cannot be nested.
    virtual void SaveDrawStats() { m_SavedStats.CopyDrawAndClientStats(m_Stats); }  // 155
    virtual void RestoreDrawStats() { m_Stats.CopyDrawAndClientStats(m_SavedStats); } // 156
    virtual void SynchronizeStats() {}                                              // 157
    virtual void SetGlobalDepthBias(float bias, float slopeBias) { m_GlobalDepthBias = bias; m_GlobalSlopeDepthBias = slopeBias; } // 158
    virtual void BeginProfileEvent(const char* name) { (void)name; }                // 159
    virtual void EndProfileEvent() {}                                               // 160
    virtual void ProfileControl(GfxProfileControl control, unsigned int param) { (void)control; (void)param; } // 161
    virtual GfxTimerQuery* CreateTimerQuery() = 0;                                  // 162
    virtual void DeleteTimerQuery(GfxTimerQuery* query) = 0;                        // 163
    virtual void BeginTimerQueries() = 0;                                           // 164
    virtual void EndTimerQueries() = 0;                                             // 165
    virtual bool TimerQueriesIsActive() { return false; }                           // 166
    virtual void SetTextureName(TextureID texture, const char* name) { (void)texture; (void)name; } // 167
    virtual void SetRenderSurfaceName(RenderSurfaceBase* rs, const char* name) { (void)rs; (void)name; } // 168
    virtual void SetBufferName(GfxBuffer* buffer, const char* name) { (void)buffer; (void)name; } // 169
    virtual void SetGpuProgramName(GpuProgram* program, const char* name) { (void)program; (void)name; } // 170
    virtual void SetNextShaderInfo(int shaderID, int passIndex) { (void)shaderID; (void)passIndex; } // 171
    virtual void SetNextDrawCallInfo(int a, int b, int c) { (void)a; (void)b; (void)c; } // 172
    virtual void BeginGameViewRenderingOffscreen() {}                               // 173
    virtual void EndGameViewRenderingOffscreen() {}                                 // 174
    virtual void BeginGameViewRendering() {}                                        // 175
    virtual void EndGameViewRendering() {}                                          // 176
    virtual void ReloadResources() = 0;                                             // 177
    virtual void WakeRenderThread() {}                                              // 178
    virtual RenderTextureFormat GetDefaultRTFormat() const { return 0; }            // 179
    virtual RenderTextureFormat GetDefaultHDRRTFormat() const { return 2; }         // 180
    virtual void* GetNativeGfxDevice() { return nullptr; }                          // 181
    virtual void* GetNativeTexturePointer(TextureID id) { (void)id; return nullptr; } // 182
    // The default hands back the engine's own surface struct and not an API object, unlike the two
    // calls above, which answer null.
    virtual void* GetNativeRenderSurfacePointer(RenderSurfaceBase* rs) { return rs; } // 183
    virtual void InsertCustomMarker(int eventId);                                   // 184
    // Invalidates cached state before and after the callback, as the callback may issue API calls
    // of its own. The callback must not be null.
    virtual void InsertCustomMarkerCallback(void (*callback)(int), int eventId);    // 185
    virtual ComputeBufferID CreateComputeBufferID();                                // 186
    virtual void FreeComputeBufferID(ComputeBufferID id) { (void)id; }              // 187
    virtual void SetComputeBufferData(ComputeBufferID, const void*, unsigned int) {} // 188
    // The default leaves the caller's memory untouched. Initialise it first, or a device without
    // compute support leaves old bytes that look like a result.
    virtual void GetComputeBufferData(ComputeBufferID, void*, unsigned int) {}      // 189
    virtual void SetComputeBufferCounterValue(ComputeBufferID, unsigned int) {}     // 190
    virtual void CopyComputeBufferCount(ComputeBufferID, ComputeBufferID, unsigned int) {} // 191
    virtual void SetRandomWriteTargetTexture(int, TextureID) {}                     // 192
    virtual void SetRandomWriteTargetBuffer(int, ComputeBufferID) {}                // 193
    virtual void ClearRandomWriteTargets() {}                                       // 194
    virtual bool HasActiveRandomWriteTarget() const { return false; }               // 195
    virtual ComputeProgramHandle CreateComputeProgram(const uint8_t*, unsigned int) { return ComputeProgramHandle(); } // 196
    virtual void DestroyComputeProgram(ComputeProgramHandle&) {}                    // 197
    virtual void ResolveComputeProgramResources(ComputeProgramHandle, ComputeShaderKernel&, std::vector<ComputeShaderCB>&,
        std::vector<ComputeShaderParam>&, bool) {}                                  // 198
    virtual void CreateComputeConstantBuffers(unsigned int, const unsigned int*, ConstantBufferHandle*) {} // 199
    virtual void DestroyComputeConstantBuffers(unsigned int, ConstantBufferHandle*) {} // 200
    virtual void CreateComputeBuffer(ComputeBufferID, unsigned int, unsigned int, unsigned int) {} // 201
    virtual void DestroyComputeBuffer(ComputeBufferID) {}                           // 202
    virtual void SetComputeUniform(ComputeProgramHandle, ComputeShaderParam&, unsigned int, const void*) {} // 203
    virtual void UpdateComputeConstantBuffers(unsigned int, ConstantBufferHandle*, unsigned int, unsigned int, const uint8_t*,
        const unsigned int*, const unsigned int*, const int*) {}                    // 204
    virtual void UpdateComputeResources(unsigned int, const TextureID*, const TextureDimension*, const int*, unsigned int,
        const unsigned int*, unsigned int, const ComputeBufferID*, const int*, const ComputeBufferCounter*, unsigned int,
        const ComputeBufferID*, const TextureID*, const TextureDimension*, const unsigned int*, const ComputeBufferCounter*) {} // 205
    virtual void SetComputeProgram(ComputeProgramHandle) {}                         // 206
    virtual void DispatchComputeProgram(ComputeProgramHandle, unsigned int, unsigned int, unsigned int) {} // 207
    virtual void DispatchComputeProgram(ComputeProgramHandle, ComputeBufferID, unsigned int) {} // 208
    virtual void DrawNullGeometry(GfxPrimitiveType, int, int) {}                    // 209
    virtual void DrawNullGeometryIndirect(GfxPrimitiveType, ComputeBufferID, unsigned int) {} // 210
    virtual void SetStereoTarget(StereoscopicEye) {}                                // 211
    // The base ignores the argument, so m_SinglePassStereo keeps its value unless a device stores
    // the new one itself.
    virtual void SetSinglePassStereo(SinglePassStereo) {}                           // 212
    // The float overload further down packs its bits and calls this one, so an override here
    // receives both kinds of event.
    virtual void SendVRDeviceEvent(unsigned int eventID, unsigned int data);        // 213
    virtual int GetMultiGPUCount() { return 1; }                                    // 214
    virtual int GetCurrentGPU() { return 0; }                                       // 215
    virtual void AsyncResourceUpload(int timeSliceMs, int bufferSizeMB, TextureID texture); // 216
    virtual void SyncAsyncResourceUpload(TextureID texture, AsyncFence* fence, int bufferSizeMB); // 217
    virtual bool IsPureThreaded() const { return false; }                           // 218
    // Takes over matrices, built-in values, frame, target, stereo, culling and depth-bias state.
    // Buffers, statistics and the per-stage index pointers are not copied: by default those
    // pointers refer to a table inside the other device.
    virtual void CopyContextDataFrom(const GfxDevice* other);                       // 219
    virtual void ExecuteAsync(int count, void (*func)(GfxDeviceAsyncCommand::ArgScratch*, const GfxDeviceAsyncCommand::Arg*),
        GfxDeviceAsyncCommand::ArgScratch** scratches, const GfxDeviceAsyncCommand::Arg* arg, JobFence& depends); // 220
    // Must not return null, because GetDynamicVBO dereferences the result. The device deletes the
    // object under kMemGfxDevice, so allocate it with that label.
    virtual DynamicVBO* CreateDynamicVBO() = 0;                                     // 221

    // Non-virtual members other code uses.
    void SendVRDeviceEvent(unsigned int eventID, float data);
    // Shaders see 0 for eye 0 and 1 for any other value, while GetStereoActiveEye returns the
    // value exactly as it was set.
    void SetStereoActiveEye(StereoscopicEye eye);
    StereoscopicEye GetStereoActiveEye() const { return m_StereoActiveEye; }
    static unsigned int GetMaxStaticBatchIndices() { return kMaxStaticBatchIndices; }
    // Whether DrawBuffers does all of BeforeDrawCall itself, after binding
    // its vertex state: a caller then need not call it first.
    bool DrawBuffersPreparesDraw() const { return m_DrawBuffersPreparesDraw; }
    // Converts between top-left and bottom-left origin in place; never a negative height.
    static void FlipRectForViewport(RectInt& rect, int targetHeight);
    // Flag 4 reloads textures, 2 reports that shaders cannot be reloaded, 1 releases render textures.
    static void CommonReloadResources(unsigned int flags);

    bool IsInsideFrame() const { return m_InsideFrame; }
    void SetInsideFrame(bool inside) { m_InsideFrame = inside; }
    GfxDeviceRenderer GetRenderer() const { return m_Renderer; }
    // Set by threadable devices: passes reach them through SetShadersThreadable.
    bool UsesThreadableShaders() const { return m_ThreadableShaders; }
    bool GetInvertProjectionMatrix() const { return m_InvertProjectionMatrix; }
    // The culling inversion a script asked for (SetUserBackfaceMode), as stored.
    bool GetUserBackfaceMode() const { return m_UserBackfaceMode; }
    int GetStencilRefWhenStencilWasSkipped() const { return m_StencilRefWhenSkipped; }
    int GetMaxBufferedFrames() const { return m_MaxBufferedFrames; }
    float GetGlobalDepthBias() const { return m_GlobalDepthBias; }
    float GetGlobalSlopeDepthBias() const { return m_GlobalSlopeDepthBias; }
    // Bit 1 is set by a new world matrix, bits 1 and 2 by a new view and bit 4 by a new
    // projection. From 0, setting view and projection gives 7, and GetWorldViewMatrix then brings
    // it down to 4.
    unsigned int GetMatrixDirtyMask() const { return m_MatrixDirty; }

    // Writing a matrix through this reference sets no dirty bit and rebuilds nothing. Use the
    // matrix setters when the cached products have to follow.
    BuiltinShaderParamValues& GetBuiltinParamValues() { return m_BuiltinParamValues; }
    const BuiltinShaderParamValues& GetBuiltinParamValues() const { return m_BuiltinParamValues; }
    const BuiltinShaderParamIndices* GetBuiltinParamIndices(ShaderType stage) const { return m_BuiltinParamIndices[stage]; }
    // Stores the pointer, not a copy, so the table has to outlive its use or be replaced first.
    // The stage indexes an array of kShaderTypeCount entries without a check.
    void SetBuiltinParamIndices(ShaderType stage, const BuiltinShaderParamIndices* indices) { m_BuiltinParamIndices[stage] = indices; }

    GfxDeviceStats& GetFrameStats() { return m_Stats; }
    const GfxDeviceStats& GetFrameStats() const { return m_Stats; }
    const GfxDeviceStats& GetSavedStats() const { return m_SavedStats; }
    void AddUsedTexture(TextureID id) { m_Stats.AddUsedTexture(id); }
    void AccumulateUsedTextureUsage() { m_Stats.AccumulateUsedTextureUsage(); }
    void SetScreenParams(int width, int height, int backBytes, int frontBytes, int depthBytes, int antiAliasing)
    { m_Stats.SetScreenParams(width, height, backBytes, frontBytes, depthBytes, antiAliasing); }

    // Render-surface helpers built on the virtual operations.
    RenderSurfaceBase* CloneRenderSurface(const RenderSurfaceBase* rs);
    // The result is a separate surface struct with its own live-list entry. The caller owns it and
    // releases it apart from the original.
    RenderSurfaceHandle AliasRenderSurface(TextureID textureID, RenderSurfaceBase* rs);

    // Live buffers: a buffer is counted once listed by OnCreateBuffer.
    void OnCreateBuffer(GfxBuffer* buffer);
    void OnDeleteBuffer(GfxBuffer* buffer);
    int GetBufferCount(GfxBufferLabel label, GfxBufferTarget target) const;
    uint64_t GetBufferBytes(GfxBufferLabel label, GfxBufferTarget target) const;
    // Adds the index and vertex lists but counts only buffers with the default label. The shared
    // default vertex buffers are uploaded with the internal label and so stay out of the total,
    // and out of the byte total too.
    int GetTotalBufferCount() const;
    uint64_t GetTotalBufferBytes() const;
    void ResetDynamicBuffers();
    void ResetAllBuffers();
    // A stride-8 stream on one of two shared buffers: type 0 white-and-zero, type 1 the default tangent-like pattern.
    VertexStreamSource GetDefaultVertexBuffer(int type, unsigned int vertexCount);
    // Deletes through the virtual DeleteBuffer, so a device with real buffers must call this from
    // its own destructor. By the time the base destructor runs, that call reaches the empty base
    // version. Streams returned by GetDefaultVertexBuffer must not be used afterwards.
    void CleanupSharedBuffers();

    // Creates the object on first use. The reference ends with DeleteDynamicVBO, which OnDelete
    // also calls.
    DynamicVBO& GetDynamicVBO();
    // Null until GetDynamicVBO made it.
    DynamicVBO* GetDynamicVBOIfCreated() const { return m_DynamicVBO; }
    void DeleteDynamicVBO();

    // Made in OnCreate and deleted in CleanupSharedBuffers, so do not keep the pointer past that
    // call.
    DrawImmediate* GetImmediate() { return m_Immediate; }
    GeometryJobTasks& GetGeometryJobs() { return *m_GeometryJobs; }
    UniqueIDGenerator& GetGeometryJobFenceIDs() { return m_GeometryJobFenceIDs; }

    // The dynamic batch in progress (see BeginDynamicBatching).
    struct DynamicBatchState;
    DynamicBatchState& GetDynamicBatchState() { return *m_DynamicBatch; }

protected:
    // Allocates the immediate-mode helper and the list heads without looking at the old pointers.
    // Running it again on a live device therefore has to follow OnDelete and CleanupSharedBuffers.
    void OnCreate();
    void OnDelete();

    // The sole storage of the view matrix and of the converted projection; GetViewMatrix and
    // GetDeviceProjectionMatrix read them from here.
    BuiltinShaderParamValues m_BuiltinParamValues;
    Matrix4x4f m_WorldMatrix;
    Matrix4x4f m_ProjectionMatrix;
    // Valid only while bits 1 and 2 of m_MatrixDirty are clear. It is mutable so that the const
    // getter can refill it.
    mutable Matrix4x4f m_WorldViewMatrix;
    mutable unsigned int m_MatrixDirty = 0;
    GfxDeviceStats m_Stats;
    GfxDeviceStats m_SavedStats;
    bool m_InsideFrame = false;
    bool m_IsRecording = false;
    bool m_UsesFixedFunctionState = false;
    int m_CurrentTargetIndex = -1;
    void* m_CurrentContext = nullptr;
    StereoscopicEye m_StereoActiveEye = 0;
    SinglePassStereo m_SinglePassStereo = 0;
    GfxBuffer* m_DefaultVertexBuffers[2] = { nullptr, nullptr };
    // Has no initial value here: OnCreate points every entry at m_OwnBuiltinParamIndices before a
    // reader can see it.
    const BuiltinShaderParamIndices* m_BuiltinParamIndices[kShaderTypeCount];
    BuiltinShaderParamIndices m_OwnBuiltinParamIndices;
    float m_GlobalDepthBias = 0.0f;
    float m_GlobalSlopeDepthBias = 0.0f;
    int m_StencilRefWhenSkipped = 0;
    bool m_InvertProjectionMatrix = false;
    bool m_UserBackfaceMode = false;
    int m_ForceCullMode = kCullUnknown;
    GfxDeviceRenderer m_Renderer = kGfxRendererNull;
    bool m_ThreadableShaders = false;
    int m_MaxBufferedFrames = 1;
    int m_FramesBuffered = 0;
    // Both are the device's own copies and stay null until the first
    // SetBackBufferColorDepthSurface, so the back-buffer getters wrap null before that.
    RenderSurfaceBase* m_BackBufferColor = nullptr;
    RenderSurfaceBase* m_BackBufferDepth = nullptr;
    DrawImmediate* m_Immediate = nullptr;
    GeometryJobTasks* m_GeometryJobs = nullptr;
    UniqueIDGenerator m_GeometryJobFenceIDs;
    dynamic_array<uint8_t> m_PropertyBuffer;
    DynamicVBO* m_DynamicVBO = nullptr;
    // Heads of the two circular live-buffer lists, one per target.
    GfxBuffer* m_LiveBuffers[kGfxBufferTargetCount] = { nullptr, nullptr };
    DynamicBatchState* m_DynamicBatch = nullptr;
    // Starts false, so a device has to opt in once its DrawBuffers really does that work; callers
    // skip BeforeDrawCall on the strength of it.
    bool m_DrawBuffersPreparesDraw = false;
};

// A device that may run on the render thread: it receives programs through
// SetShadersThreadable with prepared parameter buffers.
class GfxThreadableDevice : public GfxDevice
{
public:
    // Set in the constructor body, which runs after the base constructor, so code in the base
    // constructor still sees false.
    GfxThreadableDevice() { m_ThreadableShaders = true; }
    // Reports an error and sets no program. Callers holding a plain GfxDevice should test
    // UsesThreadableShaders first and pass prepared programs to SetShadersThreadable.
    void SetShadersMainThread(const SubPrograms& programs, const ShaderPropertySheet* localProps,
        const ShaderPropertySheet* globalProps) override;
    virtual void OnDeviceCreated(bool callingFromRenderThread) { (void)callingFromRenderThread; }
    virtual void SetShadersThreadable(GpuProgram** programs, const GpuProgramParameters** params, const uint8_t* const* paramsBuffer)
    { (void)programs; (void)params; (void)paramsBuffer; }
};

// Restores the viewport, and the scissor rectangle when it was enabled, at the end of a scope.
struct GfxDeviceViewportScissorRestore
{
    // The struct reads nothing from the device by itself: fill in viewport, scissor and
    // scissorEnabled at the start of the scope, along with this pointer. While the pointer is null
    // the destructor does nothing. The device must outlive the scope.
    GfxDevice* device = nullptr;
    bool scissorEnabled = false;
    RectInt scissor = RectInt(0, 0, 0, 0);
    RectInt viewport = RectInt(0, 0, 0, 0);
    ~GfxDeviceViewportScissorRestore()
    {
        if (device == nullptr)
            return;
        device->SetViewport(viewport);
        // When the scissor was off at the start it is not touched, so a scope that turns it on has
        // to turn it off itself.
        if (scissorEnabled)
            device->SetScissorRect(scissor);
    }
};

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
