#pragma once
// The immediate-mode drawer every device owns: vertices given one at a time
// (with the current normal, colour and texture coordinates) are written
// straight into storage and drawn in batches of up to 768, one draw per
// batch. Storage is a dynamic-VBO chunk, or the drawer's own vertex buffer
// on devices that do not draw immediate geometry from the dynamic VBO.
// Without storage, vertices are dropped until the next Begin. The device's
// thread only.
#include <cstdint>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Math/Vector3.h"

class GfxDevice;

class DrawImmediate
{
public:
    enum { kMaxVertices = 768, kQuadIndexCount = 1152 };

    struct ImmediateVert
    {
        Vector3f vertex;
        Vector3f normal;
        float color[4];
        Vector3f texCoords[4];
    };
    static_assert(sizeof(ImmediateVert) == 88, "an immediate vertex is 88 bytes");

    explicit DrawImmediate(GfxDevice& device);
    ~DrawImmediate();

    void Begin(GfxPrimitiveType type, const ChannelAssigns* channels);
    void Vertex(float x, float y, float z);
    void Normal(float x, float y, float z) { m_Current.normal = Vector3f(x, y, z); }
    void Color(float r, float g, float b, float a);
    void TexCoord(int unit, float x, float y, float z);
    void TexCoordAll(float x, float y, float z);
    void End();
    // The current vertex becomes a fresh one (colour white).
    void Invalidate();

    const ChannelAssigns& GetDefaultChannels() const { return m_DefaultChannels; }
    bool IsOpen() const { return m_WritePtr != nullptr; }

private:
    void Create();
    bool BeginBuffer();
    void FlushBuffer();
    void BuildQuadBuffer();
    void WriteVertex(const ImmediateVert& v);

    GfxDevice& m_Device;
    ChannelAssigns m_Channels;
    ChannelAssigns m_DefaultChannels;
    GfxBuffer* m_VertexBuffer = nullptr;
    GfxBuffer* m_QuadIndexBuffer = nullptr;
    uint8_t* m_WritePtr = nullptr;
    DynamicVBOChunkHandle m_Chunk;
    ImmediateVert m_Current;
    ImmediateVert m_StripVertex;
    GfxPrimitiveType m_Mode = kPrimitiveTriangles;
    int m_VertexCount = 0;
    bool m_UseDynamicVBO;
};
