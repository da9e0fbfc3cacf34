#pragma once
// Vertex input of the OpenGL ES device: declarations (one per vertex layout)
// and the binding of vertex attributes from vertex streams for a draw.
//
// The device's buffers reach GL through their buffer object names:
// GetBufferNameGLES asks the resolver the buffer classes registered (a
// buffer without one, or a null buffer, draws nothing from that stream).
// Thread of the GL context only.
#include <cstdint>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/Graphics/Mesh/VertexChannelsInfo.h"

class GfxBuffer;
class GfxDevice;

// The layout a declaration was made from; handed around as VertexDeclaration*.
struct VertexDeclarationGLES
{
    VertexChannelsInfo channels;
};

class VertexDeclarationCacheGLES : public VertexDeclarationCache
{
public:
    ~VertexDeclarationCacheGLES() override { Clear(); }

protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& channels) override;
    void DestroyVertexDeclaration(VertexDeclaration* decl) override;
};

inline const VertexDeclarationGLES* AsVertexDeclarationGLES(const VertexDeclaration* decl)
{
    return reinterpret_cast<const VertexDeclarationGLES*>(decl);
}

typedef GLuint (*BufferNameResolverGLES)(const GfxBuffer* buffer);
void SetBufferNameResolverGLES(BufferNameResolverGLES resolver);
namespace gles
{
    // The registered resolver (null: every buffer is a device draw buffer).
    extern BufferNameResolverGLES g_BufferNameResolver;
}
// 0 for a null buffer; without a registered resolver, the device draw buffer's GL name.
// Inline: every draw asks it for its index buffer and each stream.
inline GLuint GetBufferNameGLES(const GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return 0;
    // Every buffer the device makes is a draw buffer; tests may put their own in.
    if (gles::g_BufferNameResolver != nullptr) [[unlikely]]
        return gles::g_BufferNameResolver(buffer);
    return static_cast<const DrawBufferGLES*>(buffer)->GetGLName();
}
// Tells a device draw buffer that this frame's draws read it (so the pool
// does not reuse its storage too early); nothing for a test's own buffers.
inline void RecordBufferRenderGLES(GfxBuffer* buffer)
{
    if (buffer != nullptr && gles::g_BufferNameResolver == nullptr)
        static_cast<DrawBufferGLES*>(buffer)->RecordRender();
}

// The GL attribute that a shader vertex input (0-27) feeds, -1 for none,
// and whether it is read normalised.
int GetVertexAttributeForInputGLES(int input, bool& normalized);

// Points every attribute the program reads (channels) at its stream;
// unbound attributes from 1 up are disabled. A channel whose stream index is
// the stream count reads the device's default vertex buffer (skipped for a
// vertex count of 0). Answers the attributes bound, one bit each; repeatable
// (when given) tells whether the same call would do the same again, which
// it would not after reading the default buffer (it may be made anew) or
// warning.
uint32_t SetVertexStateGLES(GfxDevice& device, const ChannelAssigns& channels, const VertexDeclarationGLES* decl,
    const VertexStreamSource* streams, unsigned firstVertex, unsigned streamCount, unsigned vertexCount, bool* repeatable = nullptr);

// SetVertexStateGLES that remembers its last repeatable call: a call with the
// same channels, layout, streams (GL buffer names and strides) and
// first vertex, made while the API's attribute state is still the one that
// call left, would only meet cache hits and is skipped. The device's draws
// set their vertex state through one of these.
class VertexStateCacheGLES
{
public:
    // The repeated call is decided inline (a draw of the frame's common
    // case repeats its last); a call that sets attributes is out of line.
    void Apply(GfxDevice& device, const ChannelAssigns& channels, const VertexDeclarationGLES* decl, const VertexStreamSource* streams,
        unsigned firstVertex, unsigned streamCount, unsigned vertexCount)
    {
        if (streamCount <= kMaxVertexStreams && Matches(channels, decl, streams, firstVertex, streamCount)) [[likely]]
            return;
        ApplyChanged(device, channels, decl, streams, firstVertex, streamCount, vertexCount);
    }
    // The set-up made whatever the last call was (what Apply skips must
    // issue no GL call here either).
    void ApplyWhole(GfxDevice& device, const ChannelAssigns& channels, const VertexDeclarationGLES* decl, const VertexStreamSource* streams,
        unsigned firstVertex, unsigned streamCount, unsigned vertexCount)
    {
        ApplyChanged(device, channels, decl, streams, firstVertex, streamCount, vertexCount);
    }

private:
    bool Matches(const ChannelAssigns& channels, const VertexDeclarationGLES* decl, const VertexStreamSource* streams, unsigned firstVertex,
        unsigned streamCount) const;
    void ApplyChanged(GfxDevice& device, const ChannelAssigns& channels, const VertexDeclarationGLES* decl, const VertexStreamSource* streams,
        unsigned firstVertex, unsigned streamCount, unsigned vertexCount);

    struct Stream
    {
        GLuint name;
        uint32_t stride;
    };
    bool m_Valid = false;
    uint32_t m_AttribVersion = 0;
    unsigned m_FirstVertex = 0;
    unsigned m_StreamCount = 0;
    Stream m_Streams[kMaxVertexStreams] = {};
    const VertexDeclarationGLES* m_Decl = nullptr;
    ChannelAssigns m_Channels;
};

inline bool VertexStateCacheGLES::Matches(const ChannelAssigns& channels, const VertexDeclarationGLES* decl, const VertexStreamSource* streams,
    unsigned firstVertex, unsigned streamCount) const
{
    // The device's attribute count is fixed for its life: no part of the key.
    if (!m_Valid || m_AttribVersion != gGL->GetVertexAttribVersion() || firstVertex != m_FirstVertex || streamCount != m_StreamCount ||
        decl != m_Decl)
        return false;
    for (unsigned i = 0; i < streamCount; i++)
    {
        const Stream& s = m_Streams[i];
        // The GL buffer, not the device's object: one object may be given another.
        if (streams[i].stride != s.stride || GetBufferNameGLES(streams[i].buffer) != s.name)
            return false;
    }
    // The device's cache makes one declaration per layout and keeps it for
    // the device's life: the same layout is the same declaration. The
    // channels are compared whole, inline (both masks and every source: the
    // record has no padding).
    static_assert(sizeof(ChannelAssigns) == 8 + kVertexCompCount, "ChannelAssigns is its two masks and its sources");
    return __builtin_memcmp(&channels, &m_Channels, sizeof(ChannelAssigns)) == 0;
}

// Primitives drawn from count vertices or indices, as the draw statistics count them.
int GetDrawPrimitiveCountGLES(GfxPrimitiveType topology, int count);
