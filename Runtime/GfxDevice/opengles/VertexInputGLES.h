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
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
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
// 0 for a null buffer; without a registered resolver, the device draw buffer's GL name.
GLuint GetBufferNameGLES(const GfxBuffer* buffer);
// Tells a device draw buffer that this frame's draws read it (so the pool
// does not reuse its storage too early); nothing for a test's own buffers.
void RecordBufferRenderGLES(GfxBuffer* buffer);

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
    void Apply(GfxDevice& device, const ChannelAssigns& channels, const VertexDeclarationGLES* decl, const VertexStreamSource* streams,
        unsigned firstVertex, unsigned streamCount, unsigned vertexCount);

private:
    bool Matches(const ChannelAssigns& channels, const VertexDeclarationGLES* decl, const VertexStreamSource* streams, unsigned firstVertex,
        unsigned streamCount) const;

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

// Primitives drawn from count vertices or indices, as the draw statistics count them.
int GetDrawPrimitiveCountGLES(GfxPrimitiveType topology, int count);
