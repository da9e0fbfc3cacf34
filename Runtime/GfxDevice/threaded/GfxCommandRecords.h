#pragma once
// The payload records of the commands whose fields share one item. They are
// copied byte for byte in their host layout, so pointer fields are as wide as
// the host's pointers; the static_asserts give the sizes on the 32-bit target.
#include <cstdint>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/VertexBufferData.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"

class ThreadedBuffer;
class GpuProgram;
class GpuProgramParameters;
class VertexDeclaration;
class ImageReference;

struct GfxCmdClear
{
    uint32_t flags;
    ColorRGBAf color;
    float depth;
    uint32_t stencil;
};

struct GfxCmdSetTextureParams
{
    TextureID texture;
    int32_t dimension, filter, wrap, aniso;
    float mipBias;
    bool hasMipMap;
    int32_t colorSpace, shadowSampling;
};

struct GfxCmdUpdateConstantBuffer
{
    int32_t id;
    uint32_t size;
    bool hasData;
};

struct GfxCmdUpdateBuffer
{
    ThreadedBuffer* buffer;
    int32_t mode, label;
    uint32_t size, flags, hasData;
};

struct GfxCmdWriteBufferRange
{
    ThreadedBuffer* buffer;
    uint32_t offset, size;
};

struct GfxCmdDrawBuffers
{
    ThreadedBuffer* indexBuffer;
    int32_t streamCount, rangeCount;
    VertexDeclaration* declaration;
    ChannelAssigns channels;
};

// The real streams of one draw, built from the recorded ones. Left
// uninitialised: a draw fills only as many as it names, and zeroing all
// sixteen would cost more than the rest of the command.
struct GfxRealVertexStreams
{
    static constexpr uint32_t kMaxStreams = 16;
    union { VertexStreamSource items[kMaxStreams]; };
    GfxRealVertexStreams() {}
};

// The packed draw, which a client writes only into its own queue, and a
// pooled client never: a uint32 of counts and flags, then one item of
// 4-byte aligned fields without padding: the index buffer (when flagged),
// the vertex declaration and channel assignments (when flagged: the worker
// keeps them for the packed draws after it), each stream's buffer and
// stride, and the ranges. Most draws repeat the previous draw's layout, so
// most carry neither, and a draw of one stream and one range is 48 bytes
// where the unpacked form is 116. Lists and other queues keep the unpacked
// form: the worker runs them between that queue's draws, and the layout it
// keeps stays that queue's.
constexpr uint32_t kGfxPackedDrawStreamMask = 0x1F;
constexpr uint32_t kGfxPackedDrawHasIndexBuffer = 1u << 5;
constexpr uint32_t kGfxPackedDrawHasLayout = 1u << 6;
constexpr uint32_t kGfxPackedDrawRangeShift = 8;
// More streams than a draw uses, or more ranges, take the unpacked form.
constexpr uint32_t kGfxPackedDrawMaxStreams = GfxRealVertexStreams::kMaxStreams;
static_assert(kGfxPackedDrawMaxStreams <= kGfxPackedDrawStreamMask, "the counts word holds every stream count a packed draw may carry");
constexpr uint32_t kGfxPackedDrawMaxRanges = 255;
constexpr uint32_t kGfxPackedDrawPointerBytes = sizeof(void*);
constexpr uint32_t kGfxPackedDrawStreamBytes = sizeof(void*) + sizeof(uint32_t);
constexpr uint32_t kGfxPackedDrawLayoutBytes = sizeof(void*) + sizeof(ChannelAssigns);
static_assert(sizeof(ChannelAssigns) == 36 && alignof(ChannelAssigns) == 4, "channel assignments copy as 36 bytes at any 4-byte place");
static_assert(alignof(DrawBuffersRange) == 4, "packed ranges are used in place");

// The body's size from its parts (the client, which has them at hand) or
// from the counts word (the worker).
inline uint32_t GfxPackedDrawBodySize(bool hasIndexBuffer, bool hasLayout, uint32_t streamCount, uint32_t rangeCount)
{
    return (hasIndexBuffer ? kGfxPackedDrawPointerBytes : 0) + (hasLayout ? kGfxPackedDrawLayoutBytes : 0) +
        streamCount * kGfxPackedDrawStreamBytes + rangeCount * static_cast<uint32_t>(sizeof(DrawBuffersRange));
}

inline uint32_t GfxPackedDrawBodySize(uint32_t counts)
{
    return GfxPackedDrawBodySize((counts & kGfxPackedDrawHasIndexBuffer) != 0, (counts & kGfxPackedDrawHasLayout) != 0,
        counts & kGfxPackedDrawStreamMask, counts >> kGfxPackedDrawRangeShift);
}

struct GfxCmdSetSurfaceFlags
{
    RenderSurfaceBase* surface;
    uint32_t flags, keepFlags;
};

struct GfxCmdRegisterNativeTexture
{
    TextureID texture;
    // Pointer-wide: a native handle may be an address.
    intptr_t native;
    int32_t dimension;
};

struct GfxCmdUploadTexture2D
{
    TextureID texture;
    int32_t dimension;
    uint32_t dataSize;
    int32_t width, height, format, mipCount;
    uint32_t uploadFlags;
    int32_t usageMode, colorSpace;
};

struct GfxCmdUploadTextureSubData2D
{
    TextureID texture;
    uint32_t dataSize;
    int32_t mipLevel, x, y, width, height, format, colorSpace;
};

struct GfxCmdUploadTexture2DArray
{
    TextureID texture;
    uint32_t elementSize;
    int32_t width, height, elementCount, format, mipCount;
    uint32_t uploadFlags;
    int32_t colorSpace;
};

struct GfxCmdUploadTextureCube
{
    TextureID texture;
    uint32_t dataSize;
    int32_t faceDataSize, size, format, mipCount;
    uint32_t uploadFlags;
    int32_t colorSpace;
};

struct GfxCmdUploadTexture3D
{
    TextureID texture;
    uint32_t dataSize;
    int32_t width, height, depth, format, mipCount;
    uint32_t uploadFlags;
};

struct GfxCmdPresentFrame
{
    uint8_t signalPresent;
    uint8_t hasChannels;
    uint8_t padding[2];
    uint32_t frameNumber;
};

struct GfxCmdCaptureScreenshot
{
    int32_t x, y, width, height;
    uint8_t* pixels;
    bool* reply;
};

struct GfxCmdReadbackImage
{
    ImageReference* image;
    int32_t left, bottom, width, height, destX, destY;
    bool* reply;
};

struct GfxCmdGrabIntoRenderTexture
{
    RenderSurfaceBase* src;
    RenderSurfaceBase* dst;
    int32_t x, y, width, height;
};

struct GfxCmdSetTextures
{
    int32_t type, count;
};

struct GfxCmdSurfacePair
{
    RenderSurfaceBase* src;
    RenderSurfaceBase* dst;
};

struct GfxCmdTexturePair
{
    TextureID src, dst;
};

// Per stage (null when absent); each present stage's prepared values follow
// as a uint32 size and an inline block.
struct GfxCmdSetShaders
{
    GpuProgram* programs[kShaderTypeCount];
    const GpuProgramParameters* params[kShaderTypeCount];
};

struct GfxCmdAddBatchStats
{
    int32_t type, primitives, vertices, batchedItems;
    uint64_t nanoseconds;
};

struct GfxCmdBeginDynamicBatching
{
    ChannelAssigns channels;
    uint32_t availableChannels, stride;
    VertexDeclaration* declaration;
    uint32_t maxVertices, maxIndices;
    int32_t topology;
};

// The vertex and index memory named here stays valid until the worker has
// run the command (the batch references its meshes until it is drawn).
struct GfxCmdDynamicBatchMesh
{
    Matrix4x4f matrix;
    VertexBufferData vertices;
    uint32_t firstVertex, vertexCount;
    const uint16_t* indices;
    uint32_t indexCount, flags;
};

struct GfxCmdCopyTextureElement
{
    TextureID src;
    int32_t srcElement, srcMip, srcMipCount;
    TextureID dst;
    int32_t dstElement, dstMip, dstMipCount;
};

struct GfxCmdCopyTextureRegion
{
    TextureID src;
    int32_t srcElement, srcMip, srcMipCount, srcX, srcY, srcWidth, srcHeight;
    TextureID dst;
    int32_t dstElement, dstMip, dstMipCount, dstX, dstY;
};

// The reply is the tile size the device chose (two int32).
struct GfxCmdCreateSparseTexture
{
    TextureID texture;
    int32_t width, height, format, mipCount, colorSpace;
    void* reply;
};

struct GfxCmdUploadSparseTextureTile
{
    TextureID texture;
    int32_t tileX, tileY, mip;
    uint32_t dataSize;
    int32_t pitch;
};

struct ClientComputeProgram;

// The caller's kernel and lists are filled in place; the client waits.
struct GfxCmdResolveComputeProgramResources
{
    ClientComputeProgram* program;
    void* kernel;
    void* constantBuffers;
    void* params;
    bool flag;
};

class ThreadedGPUSkinPoseBuffer;

struct GfxCmdSkinOnGPU
{
    VertexStreamSource source;
    ThreadedBuffer* skinBuffer;
    ThreadedGPUSkinPoseBuffer* poses;
    ThreadedBuffer* dest;
    int32_t vertexCount, bonesPerVertex;
    uint32_t channelMask;
    bool lastThisFrame;
};

struct GfxCmdSendVRDeviceEvent
{
    uint32_t eventID, data;
};

#define KORVI_GFX_CMD_SIZE_32(type, size) static_assert(sizeof(void*) != 4 || sizeof(type) == size, #type " has its 32-bit size")
KORVI_GFX_CMD_SIZE_32(GfxCmdClear, 28);
KORVI_GFX_CMD_SIZE_32(GfxCmdSetTextureParams, 36);
KORVI_GFX_CMD_SIZE_32(GfxCmdUpdateConstantBuffer, 12);
KORVI_GFX_CMD_SIZE_32(GfxCmdUpdateBuffer, 24);
KORVI_GFX_CMD_SIZE_32(GfxCmdWriteBufferRange, 12);
KORVI_GFX_CMD_SIZE_32(GfxCmdDrawBuffers, 52);
KORVI_GFX_CMD_SIZE_32(GfxCmdSetSurfaceFlags, 12);
KORVI_GFX_CMD_SIZE_32(GfxCmdRegisterNativeTexture, 12);
KORVI_GFX_CMD_SIZE_32(GfxCmdUploadTexture2D, 40);
KORVI_GFX_CMD_SIZE_32(GfxCmdUploadTextureSubData2D, 36);
KORVI_GFX_CMD_SIZE_32(GfxCmdUploadTexture2DArray, 36);
KORVI_GFX_CMD_SIZE_32(GfxCmdUploadTextureCube, 32);
KORVI_GFX_CMD_SIZE_32(GfxCmdUploadTexture3D, 32);
KORVI_GFX_CMD_SIZE_32(GfxCmdPresentFrame, 8);
KORVI_GFX_CMD_SIZE_32(GfxCmdCaptureScreenshot, 24);
KORVI_GFX_CMD_SIZE_32(GfxCmdReadbackImage, 32);
KORVI_GFX_CMD_SIZE_32(GfxCmdGrabIntoRenderTexture, 24);
KORVI_GFX_CMD_SIZE_32(GfxCmdSurfacePair, 8);
KORVI_GFX_CMD_SIZE_32(GfxCmdSetShaders, 48);
KORVI_GFX_CMD_SIZE_32(GfxCmdAddBatchStats, 24);
KORVI_GFX_CMD_SIZE_32(GfxCmdBeginDynamicBatching, 60);
KORVI_GFX_CMD_SIZE_32(GfxCmdDynamicBatchMesh, 176);
KORVI_GFX_CMD_SIZE_32(GfxCmdCopyTextureElement, 32);
KORVI_GFX_CMD_SIZE_32(GfxCmdCopyTextureRegion, 56);
KORVI_GFX_CMD_SIZE_32(GfxCmdCreateSparseTexture, 28);
KORVI_GFX_CMD_SIZE_32(GfxCmdUploadSparseTextureTile, 24);
KORVI_GFX_CMD_SIZE_32(GfxCmdResolveComputeProgramResources, 20);
KORVI_GFX_CMD_SIZE_32(GfxCmdSendVRDeviceEvent, 8);
KORVI_GFX_CMD_SIZE_32(GfxCmdSkinOnGPU, 36);
