#include "Runtime/GfxDevice/opengles/VertexInputGLES.h"
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    BufferNameResolverGLES s_BufferNameResolver = nullptr;
    const int kDefaultBufferColorKind = 1;
}

VertexDeclaration* VertexDeclarationCacheGLES::CreateVertexDeclaration(const VertexChannelsInfo& channels)
{
    VertexDeclarationGLES* decl = KORVI_NEW_ALIGNED(VertexDeclarationGLES, kMemGfxDevice, 16)();
    std::memcpy(&decl->channels, &channels, sizeof(channels));
    return reinterpret_cast<VertexDeclaration*>(decl);
}

void VertexDeclarationCacheGLES::DestroyVertexDeclaration(VertexDeclaration* decl)
{
    VertexDeclarationGLES* own = reinterpret_cast<VertexDeclarationGLES*>(decl);
    KORVI_DELETE(own, kMemGfxDevice);
}

void SetBufferNameResolverGLES(BufferNameResolverGLES resolver) { s_BufferNameResolver = resolver; }

GLuint GetBufferNameGLES(const GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return 0;
    // Every buffer the device makes is a draw buffer; tests may put their own in.
    if (s_BufferNameResolver != nullptr)
        return s_BufferNameResolver(buffer);
    return static_cast<const DrawBufferGLES*>(buffer)->GetGLName();
}

void RecordBufferRenderGLES(GfxBuffer* buffer)
{
    if (buffer != nullptr && s_BufferNameResolver == nullptr)
        static_cast<DrawBufferGLES*>(buffer)->RecordRender();
}

int GetVertexAttributeForInputGLES(int input, bool& normalized)
{
    normalized = input == 1 || input >= 12;
    if (input <= 2)
        return input;
    if (input == 3)
        return -1;
    if (input <= 11)
        return input - 1;
    return input - 12;
}

uint32_t SetVertexStateGLES(GfxDevice& device, const ChannelAssigns& channels, const VertexDeclarationGLES* decl,
    const VertexStreamSource* streams, unsigned firstVertex, unsigned streamCount, unsigned vertexCount)
{
    const int maxAttributes = GetGraphicsCaps().gles.maxVertexAttributes;
    const uint32_t mask = channels.GetTargetMap();
    uint32_t bound = 0;
    for (int input = 0; input < kVertexCompCount && (mask >> input) != 0; input++)
    {
        if ((mask & (1u << input)) == 0)
            continue;
        const int channel = channels.GetSourceForTarget(input);
        if (channel < 0 || channel >= kShaderChannelCount)
            continue;
        const ChannelInfo& info = decl->channels.channels[channel];
        if (info.dimension == 0)
            continue;
        VertexStreamSource source;
        if (info.stream > streamCount)
            continue;
        if (info.stream == streamCount)
        {
            if (vertexCount == 0)
                continue;
            const int kind = (channel == kShaderChannelNormal || channel == kShaderChannelTangent) ? kDefaultBufferColorKind : 0;
            source = device.GetDefaultVertexBuffer(kind, vertexCount);
        }
        else
            source = streams[info.stream];
        const GLuint buffer = GetBufferNameGLES(source.buffer);
        if (buffer == 0)
            continue;
        bool normalized = false;
        const int attribute = GetVertexAttributeForInputGLES(input, normalized);
        if (attribute < 0)
        {
            printf_console("Warning: unspecified texcoord bound\n");
            continue;
        }
        if (attribute >= maxAttributes)
        {
            printf_console("Warning: Exceeds maximum vertex attributes.\n");
            continue;
        }
        const gl::VertexArrayAttribKind kind = info.format == kChannelFormatUInt32 ? gl::kVertexArrayAttribInteger
            : normalized ? gl::kVertexArrayAttribNormalized : gl::kVertexArrayAttribFloat;
        const GLint components = info.format == kChannelFormatColor ? 4 : info.dimension;
        const uintptr_t offset = info.offset + static_cast<uintptr_t>(source.stride) * firstVertex;
        gGL->EnableVertexArrayAttrib(static_cast<GLuint>(attribute), buffer, kind, components, info.format,
            static_cast<GLsizei>(source.stride), reinterpret_cast<const void*>(offset));
        bound |= 1u << attribute;
    }
    for (int attribute = 1; attribute < maxAttributes; attribute++)
        if ((bound & (1u << attribute)) == 0)
            gGL->DisableVertexArrayAttrib(static_cast<GLuint>(attribute));
    return bound;
}

int GetDrawPrimitiveCountGLES(GfxPrimitiveType topology, int count)
{
    switch (topology)
    {
        case kPrimitiveTriangles: return count / 3;
        case kPrimitiveTriangleStrip: return count > 2 ? count - 2 : 0;
        case kPrimitiveQuads: return (count / 4) * 2;
        case kPrimitiveLines: return count / 2;
        case kPrimitiveLineStrip: return count > 1 ? count - 1 : 0;
        case kPrimitivePoints: return count;
        default: return 0;
    }
}
