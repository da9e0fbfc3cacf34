#pragma once
// The enumerations, identifiers and handle types of the device interface.
// Numbers are fixed: they travel between the engine, devices and native
// plug-ins, and the threaded device records them in its command stream.
#include <cstdint>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Graphics/TextureFormat.h"

enum GfxClearFlags
{
    kGfxClearColor = 1,
    kGfxClearDepth = 2,
    kGfxClearStencil = 4,
    kGfxClearAll = kGfxClearColor | kGfxClearDepth | kGfxClearStencil
};

// 0: the frame drawn in one loop is presented at the start of the next (GLES);
// 1: presented right after drawing.
enum GfxPresentMode { kPresentBeforeUpdate = 0, kPresentAfterDraw = 1 };

enum GfxPrimitiveType
{
    kPrimitiveTriangles = 0,
    kPrimitiveTriangleStrip = 1,
    kPrimitiveQuads = 2,
    kPrimitiveLines = 3,
    kPrimitiveLineStrip = 4,
    kPrimitivePoints = 5,
    kPrimitiveTypeCount
};

// Primitives drawn from indexCount indices; a quad counts as one.
int GetPrimitiveCount(int indexCount, GfxPrimitiveType topology);

// The vertex inputs a shader reads; a channel set has bit i for channel i.
enum ShaderChannel
{
    kShaderChannelNone = -1,
    kShaderChannelVertex = 0,
    kShaderChannelNormal = 1,
    kShaderChannelColor = 2,
    kShaderChannelTexCoord0 = 3,
    kShaderChannelTexCoord1 = 4,
    kShaderChannelTexCoord2 = 5,
    kShaderChannelTexCoord3 = 6,
    kShaderChannelTangent = 7,
    kShaderChannelCount = 8
};

enum GfxDeviceRenderer
{
    kGfxRendererNull = 4,
    kGfxRendererOpenGLES20 = 8,
    kGfxRendererOpenGLES3x = 11,
    kGfxRendererOpenGLCore = 17
};

// The renderers driven through the shared GL code path.
inline bool IsUnifiedGLRenderer(GfxDeviceRenderer renderer)
{
    return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x || renderer == kGfxRendererOpenGLCore;
}

enum ShaderType
{
    kShaderNone = 0,
    kShaderVertex = 1,
    kShaderFragment = 2,
    kShaderGeometry = 3,
    kShaderHull = 4,
    kShaderDomain = 5,
    kShaderTypeCount = 6
};

// TransformType (world-matrix flags) comes from Runtime/Math/Matrix4x4.h.

// Device events passed to native plug-ins.
enum GfxDeviceEventType { kGfxDeviceEventInitialize = 0, kGfxDeviceEventShutdown = 1 };

enum GfxBufferTarget { kGfxBufferTargetIndex = 0, kGfxBufferTargetVertex = 1, kGfxBufferTargetCount = 2 };
// 0 static; 1 and 2 are the dynamic modes whose contents are dropped on reset.
enum GfxBufferMode { kGfxBufferModeImmutable = 0, kGfxBufferModeDynamic = 1, kGfxBufferModeStream = 2 };
// Label 0 is the whole; the others classify buffers for the statistics.
enum GfxBufferLabel { kGfxBufferLabelDefault = 0, kGfxBufferLabelInternal = 1 };

enum GfxBatchStatsType { kGfxBatchStatic = 0, kGfxBatchDynamic = 1, kGfxBatchInstanced = 2 };

// 0 direct or failed start, 1 threaded client, 2 single-threaded client.
enum GfxThreadingMode { kGfxThreadingModeDirect = 0, kGfxThreadingModeThreaded = 1, kGfxThreadingModeNonThreaded = 2 };

enum GfxCreateDeviceFlags
{
    kGfxCreateFlagThreaded = 1,
    kGfxCreateFlagDirect = 4,
    // A secondary device: no start-up callbacks, not made current, maps left alone.
    kGfxCreateFlagSecondary = 0x20
};

enum CullMode { kCullUnknown = -1, kCullOff = 0, kCullFront = 1, kCullBack = 2 };

typedef int TextureDimension;   // 2 is a 2D texture
enum { kTexDim2D = 2 };
typedef int TextureFilterMode;
typedef int TextureWrapMode;
typedef int ShadowSamplingMode;
typedef int TextureUsageMode;
typedef int RenderTextureFormat;
typedef int DepthBufferFormat;
typedef int GfxShaderHardwareTier;
typedef int GfxDeviceLevelGL;
typedef int StereoscopicEye;
typedef int SinglePassStereo;
typedef int ShaderGpuProgramType;
typedef int TextureFormat_t;
typedef uint32_t GfxTransformVerticesFlags;
typedef uint32_t UniqueSmallID;

// Identifiers from process-wide counters; 0 names nothing.
struct TextureID
{
    uint32_t m_ID = 0;
    TextureID() = default;
    explicit TextureID(uint32_t id) : m_ID(id) {}
    bool IsValid() const { return m_ID != 0; }
    bool operator==(TextureID o) const { return m_ID == o.m_ID; }
    bool operator!=(TextureID o) const { return m_ID != o.m_ID; }
    bool operator<(TextureID o) const { return m_ID < o.m_ID; }
};

struct ComputeBufferID
{
    uint32_t m_ID = 0;
    ComputeBufferID() = default;
    explicit ComputeBufferID(uint32_t id) : m_ID(id) {}
    bool IsValid() const { return m_ID != 0; }
    bool operator==(ComputeBufferID o) const { return m_ID == o.m_ID; }
};

// One texture binding of a prepared parameter buffer (12 bytes).
struct GfxTextureParam
{
    int32_t gpuIndex = -1;
    int32_t samplerIndex = -1;
    TextureID textureID;
};
static_assert(sizeof(GfxTextureParam) == 12, "a texture binding is 12 bytes");

// A one-pointer wrapper; null means none.
template<typename Tag, typename T>
struct ObjectHandle
{
    T object = T();
    ObjectHandle() = default;
    explicit ObjectHandle(T o) : object(o) {}
    bool IsValid() const { return object != T(); }
    void Reset() { object = T(); }
};

struct RenderSurfaceBase;
struct RenderSurface_Tag;
struct ComputeProgram_Tag;
struct ConstantBuffer_Tag;
typedef ObjectHandle<RenderSurface_Tag, RenderSurfaceBase*> RenderSurfaceHandle;
typedef ObjectHandle<ComputeProgram_Tag, void*> ComputeProgramHandle;
typedef ObjectHandle<ConstantBuffer_Tag, void*> ConstantBufferHandle;

class GfxBuffer;

// One vertex stream: a buffer and its layout.
struct VertexStreamSource
{
    GfxBuffer* buffer = nullptr;
    uint32_t stride = 0;
};

// Where a compute buffer's counter lives for a program: the atomic-counter
// buffer binding and the byte offset in it (-1: no counter).
struct ComputeBufferCounter
{
    int32_t bindIndex = -1;
    int32_t offset = -1;

    // Stored form inside a compute shader's kernel resources.
    static const char* GetTypeString() { return "ComputeBufferCounter"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(bindIndex, "bindpoint");
        transfer.Transfer(offset, "offset");
    }
};

// A range of one draw of DrawBuffers.
struct DrawBuffersRange
{
    GfxPrimitiveType topology = kPrimitiveTriangles;
    uint32_t firstIndexByte = 0;
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    // Instances drawn of the range; 0 draws one, as 1 does.
    uint32_t instanceCount = 1;
};

// The render-surface record; a device's own record extends it.
struct RenderSurfaceBase
{
    enum { kSurfaceCreateFailed = 0x40 };
    TextureID textureID;
    int width = 0;
    int height = 0;
    int depth = 0;
    int samples = 1;
    uint32_t flags = 0;
    TextureDimension dim = kTexDim2D;
    bool colorSurface = false;
    bool backBuffer = false;
    // What the next binding of the surface does with its contents: set by
    // whoever asks, taken over (and reset to 0) by the binding.
    uint8_t loadAction = 0;
    uint8_t storeAction = 0;
};

// An all-zero record with one sample and a 2D dimension.
void RenderSurfaceBase_Init(RenderSurfaceBase& rs);
