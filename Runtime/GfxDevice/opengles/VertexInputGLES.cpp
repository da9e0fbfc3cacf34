/*
 * Turns a mesh's vertex layout and streams into GL vertex attribute pointers for a draw. The
 * declaration cache's hooks make and free the layout copies that the set-up reads.
 * SetVertexStateGLES walks the shader's inputs, finds channel, stream and buffer for each, points
 * the attribute there and disables leftovers. VertexStateCacheGLES runs it when its inline
 * comparison fails, then records the call's inputs and the API's attribute version, so an
 * identical next call can be skipped.
 */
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
    const int kDefaultBufferColorKind = 1;
}

VertexDeclaration* VertexDeclarationCacheGLES::CreateVertexDeclaration(const VertexChannelsInfo& channels)
{
    VertexDeclarationGLES* decl = KORVI_NEW_ALIGNED(VertexDeclarationGLES, kMemGfxDevice, 16)();
    // The declaration holds its own copy, so the caller's layout need not outlive this call.
    std::memcpy(&decl->channels, &channels, sizeof(channels));
    return reinterpret_cast<VertexDeclaration*>(decl);
}

void VertexDeclarationCacheGLES::DestroyVertexDeclaration(VertexDeclaration* decl)
{
    // Cast back to the type that was allocated, so the delete matches the creation above, memory
    // label included.
    VertexDeclarationGLES* own = reinterpret_cast<VertexDeclarationGLES*>(decl);
    KORVI_DELETE(own, kMemGfxDevice);
}

BufferNameResolverGLES gles::g_BufferNameResolver = nullptr;

void SetBufferNameResolverGLES(BufferNameResolverGLES resolver) { gles::g_BufferNameResolver = resolver; }

// Inputs 4 to 11 move down one to fill the gap left by 3, and 12 to 27 start again at attribute 0.
// Two inputs can thus share an attribute: 5 and 16 both give 4, but only 16 is normalised.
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
    const VertexStreamSource* streams, unsigned firstVertex, unsigned streamCount, unsigned vertexCount, bool* repeatable)
{
    const int maxAttributes = GetGraphicsCaps().gles.maxVertexAttributes;
    const uint32_t mask = channels.GetTargetMap();
    uint32_t bound = 0;
    bool same = true;
    // Ends as soon as no wanted input remains at or above this bit.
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
        // Skips like this one leave same true: they follow from the layout, stream count and
        // buffer names, which the cache compares anyway.
        if (info.stream > streamCount)
            continue;
        if (info.stream == streamCount)
        {
            same = false;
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
            same = false;
            continue;
        }
        if (attribute >= maxAttributes)
        {
            printf_console("Warning: Exceeds maximum vertex attributes.\n");
            same = false;
            continue;
        }
        // Integer format wins over normalisation, so 32-bit unsigned data reaches the shader
        // unconverted.
        const gl::VertexArrayAttribKind kind = info.format == kChannelFormatUInt32 ? gl::kVertexArrayAttribInteger
            : normalized ? gl::kVertexArrayAttribNormalized : gl::kVertexArrayAttribFloat;
        // A colour counts as four components whatever dimension the layout gives.
        const GLint components = info.format == kChannelFormatColor ? 4 : info.dimension;
        // The first vertex is folded into the byte offset: offset 12, stride 32 and first vertex
        // 10 give 332.
        const uintptr_t offset = info.offset + static_cast<uintptr_t>(source.stride) * firstVertex;
        gGL->EnableVertexArrayAttrib(static_cast<GLuint>(attribute), buffer, kind, components, info.format,
            static_cast<GLsizei>(source.stride), reinterpret_cast<const void*>(offset));
        bound |= 1u << attribute;
    }
    // Every attribute but the position one that this draw leaves unbound.
    const uint32_t below = maxAttributes >= 32 ? ~0u : (maxAttributes > 0 ? (1u << maxAttributes) - 1u : 0u);
    // With 16 attributes and 0, 1 and 3 bound (0xB), the mask is 0xFFF4.
    gGL->DisableVertexArrayAttribs(below & ~bound & ~1u);
    if (repeatable != nullptr)
        *repeatable = same;
    return bound;
}

__attribute__((noinline)) void VertexStateCacheGLES::ApplyChanged(GfxDevice& device, const ChannelAssigns& channels,
    const VertexDeclarationGLES* decl, const VertexStreamSource* streams, unsigned firstVertex, unsigned streamCount, unsigned vertexCount)
{
    if (streamCount > kMaxVertexStreams)
    {
        // m_Streams cannot hold this many streams, and the attributes are about to stop matching
        // the older record.
        m_Valid = false;
        SetVertexStateGLES(device, channels, decl, streams, firstVertex, streamCount, vertexCount);
        return;
    }
    bool repeatable = false;
    SetVertexStateGLES(device, channels, decl, streams, firstVertex, streamCount, vertexCount, &repeatable);
    // Only a call on a valid cache leaves state that the version describes.
    m_Valid = repeatable && gGL->IsCacheValid();
    if (!m_Valid)
        return;
    // Read after the set-up, so that the version covers the changes it made itself.
    m_AttribVersion = gGL->GetVertexAttribVersion();
    m_FirstVertex = firstVertex;
    m_StreamCount = streamCount;
    for (unsigned i = 0; i < streamCount; i++)
        m_Streams[i] = Stream{ GetBufferNameGLES(streams[i].buffer), streams[i].stride };
    m_Decl = decl;
    m_Channels = channels;
}

int GetDrawPrimitiveCountGLES(GfxPrimitiveType topology, int count)
{
    // Incomplete primitives are dropped, and a quad counts as two triangles: 10 quad vertices give
    // 4. The strip cases guard short counts, which would otherwise go negative.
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
