/*
 * Draws geometry given one vertex at a time. Attribute calls change a current vertex, Vertex
 * copies it into a mapped buffer, and End or a full buffer submits the batch through FlushBuffer.
 * The storage is either a chunk of the device's dynamic VBO or a vertex buffer owned here, chosen
 * once at construction. A non-null m_WritePtr means a batch is open: Begin is ignored while it is
 * set, and Vertex and End do nothing without it.
 */
#include "Runtime/GfxDevice/DrawImmediate.h"
#include <cstring>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/VertexChannelsInfo.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const uint32_t kStride = sizeof(DrawImmediate::ImmediateVert);
    const uint32_t kOwnBufferBytes = DrawImmediate::kMaxVertices * kStride;   // 67584
    // Channels 0-6 present: position, normal, colour, four texture coordinates.
    const uint32_t kImmediateChannelMask = 0x7F;

    // The layout above as the device's vertex declaration key.
    VertexChannelsInfo ImmediateLayout()
    {
        VertexChannelsInfo info;
        // Offsets in bytes, following from float counts: the normal starts at 3 * 4 = 12 and the
        // four-float colour at 24 pushes the first texture coordinate to 40. The last ends at 76 +
        // 12 = 88. They must match the field order of ImmediateVert, which is copied as raw bytes.
        const uint8_t offsets[7] = { 0, 12, 24, 40, 52, 64, 76 };
        const uint8_t dims[7] = { 3, 3, 4, 3, 3, 3, 3 };
        for (int c = 0; c < 7; c++)
        {
            info.channels[c].offset = offsets[c];
            info.channels[c].dimension = dims[c];
        }
        return info;
    }
}

DrawImmediate::DrawImmediate(GfxDevice& device)
    : m_Device(device)
    , m_UseDynamicVBO(GetGraphicsCaps().immediateUsesDynamicVBO)
{
    Create();
    Invalidate();
    m_StripVertex = m_Current;
}

DrawImmediate::~DrawImmediate()
{
    if (m_VertexBuffer != nullptr)
        m_Device.DeleteBuffer(m_VertexBuffer);
    if (m_QuadIndexBuffer != nullptr)
        m_Device.DeleteBuffer(m_QuadIndexBuffer);
}

void DrawImmediate::Create()
{
    const bool generic = GetGraphicsCaps().immediateUsesGenericAttributes;
    if (!generic)
    {
        m_DefaultChannels.Bind(kShaderChannelVertex, 0);
        m_DefaultChannels.Bind(kShaderChannelNormal, 2);
        m_DefaultChannels.Bind(kShaderChannelColor, 1);
        for (int t = 0; t < 4; t++)
            m_DefaultChannels.Bind(static_cast<ShaderChannel>(kShaderChannelTexCoord0 + t), 4 + t);
    }
    else
    {
        // With generic attributes, channels 0-6 go to components 12-18 in order.
        for (int c = 0; c < 7; c++)
            m_DefaultChannels.Bind(static_cast<ShaderChannel>(c), 12 + c);
    }
}

void DrawImmediate::Invalidate()
{
    memset(static_cast<void*>(&m_Current), 0, sizeof(m_Current));
    // White is the neutral colour, so vertices without a Color call are not drawn black.
    for (float& c : m_Current.color)
        c = 1.0f;
}

void DrawImmediate::Color(float r, float g, float b, float a)
{
    m_Current.color[0] = r;
    m_Current.color[1] = g;
    m_Current.color[2] = b;
    m_Current.color[3] = a;
}

void DrawImmediate::TexCoord(int unit, float x, float y, float z)
{
    if (unit < 0 || unit > 3)
        return;
    m_Current.texCoords[unit] = Vector3f(x, y, z);
}

void DrawImmediate::TexCoordAll(float x, float y, float z)
{
    for (Vector3f& t : m_Current.texCoords)
        t = Vector3f(x, y, z);
}

void DrawImmediate::Begin(GfxPrimitiveType type, const ChannelAssigns* channels)
{
    if (m_WritePtr != nullptr)
        return;
    // A lost buffer keeps its object but needs its storage specified again, so creation and sizing
    // are separate steps.
    if (!m_UseDynamicVBO && (m_VertexBuffer == nullptr || m_VertexBuffer->IsLost()))
    {
        if (m_VertexBuffer == nullptr)
            m_VertexBuffer = m_Device.CreateVertexBuffer();
        if (m_VertexBuffer != nullptr)
            m_Device.UpdateBuffer(m_VertexBuffer, kGfxBufferModeDynamic, kGfxBufferLabelInternal, kOwnBufferBytes, nullptr, 0);
    }
    // Copied, so the caller's object need not outlive this call.
    m_Channels = channels != nullptr ? *channels : m_DefaultChannels;
    m_Mode = type;
    BeginBuffer();
    // Resets the current vertex, so colours and texture coordinates must be set after Begin to
    // take effect.
    Invalidate();
}

bool DrawImmediate::BeginBuffer()
{
    m_VertexCount = 0;
    if (m_UseDynamicVBO)
    {
        void* vb = nullptr;
        void* ib = nullptr;
        DynamicVBO& vbo = m_Device.GetDynamicVBO();
        // Reserves room for a full batch, as the final count is unknown. On failure the null
        // pointer turns the following Vertex calls into no-ops.
        m_WritePtr = vbo.GetChunk(kStride, kMaxVertices, 0, m_Mode, &vb, &ib, &m_Chunk) ? static_cast<uint8_t*>(vb) : nullptr;
    }
    else
    {
        m_WritePtr = m_VertexBuffer != nullptr ? static_cast<uint8_t*>(m_Device.BeginBufferWrite(m_VertexBuffer, 0, 0)) : nullptr;
    }
    return m_WritePtr != nullptr;
}

void DrawImmediate::WriteVertex(const ImmediateVert& v)
{
    memcpy(m_WritePtr, &v, kStride);
    m_WritePtr += kStride;
    m_VertexCount++;
}

void DrawImmediate::Vertex(float x, float y, float z)
{
    if (m_WritePtr == nullptr)
        return;
    m_Current.vertex = Vector3f(x, y, z);
    WriteVertex(m_Current);
    if (m_VertexCount <= kMaxVertices - 2)
        return;
    // One slot is left. A strip has to remember this vertex with all its attributes now, because
    // the next call overwrites m_Current and a split needs the last two.
    if (m_VertexCount == kMaxVertices - 1)
    {
        if (m_Mode == kPrimitiveTriangleStrip)
            m_StripVertex = m_Current;
        return;
    }
    FlushBuffer();
    // A strip continues across the split from its last two vertices.
    if (BeginBuffer() && m_Mode == kPrimitiveTriangleStrip)
    {
        WriteVertex(m_StripVertex);
        WriteVertex(m_Current);
    }
}

void DrawImmediate::End()
{
    if (m_WritePtr != nullptr)
        FlushBuffer();
}

void DrawImmediate::FlushBuffer()
{
    if (m_WritePtr == nullptr)
        return;
    // Can be zero, for instance when End comes straight after Begin. The buffer is still released
    // below, but nothing is drawn.
    const int primitives = GetPrimitiveCount(m_VertexCount, m_Mode);
    VertexDeclaration* decl = m_Device.GetVertexDeclaration(ImmediateLayout());
    if (m_UseDynamicVBO)
    {
        DynamicVBO& vbo = m_Device.GetDynamicVBO();
        // Writing must be finished before the draw reads the data; the other branch keeps the same
        // order with EndBufferWrite.
        vbo.ReleaseChunk(m_Chunk, m_VertexCount, 0);
        if (primitives > 0)
            vbo.DrawChunk(m_Chunk, m_Channels, kImmediateChannelMask, decl);
        m_Chunk.id = -1;
    }
    else
    {
        m_Device.EndBufferWrite(m_VertexBuffer, m_VertexCount * kStride);
        if (primitives > 0)
        {
            DrawBuffersRange range;
            range.topology = m_Mode;
            range.vertexCount = m_VertexCount;
            GfxBuffer* indices = nullptr;
            if (m_Mode == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads)
            {
                BuildQuadBuffer();
                indices = m_QuadIndexBuffer;
                range.topology = kPrimitiveTriangles;
                // Each quad becomes two triangles: 8 vertices give 8 / 4 * 6 = 12 indices. Integer
                // division drops an incomplete last quad.
                range.indexCount = m_VertexCount / 4 * 6;
            }
            VertexStreamSource stream;
            stream.buffer = m_VertexBuffer;
            stream.stride = kStride;
            m_Device.DrawBuffers(indices, &stream, 1, &range, 1, decl, m_Channels);
        }
    }
    // Closes the batch, which allows the next Begin or the BeginBuffer after a split.
    m_WritePtr = nullptr;
    m_VertexCount = 0;
}

void DrawImmediate::BuildQuadBuffer()
{
    // The pattern does not depend on the vertices, so one immutable buffer sized for the largest
    // batch serves every draw.
    if (m_QuadIndexBuffer != nullptr)
        return;
    m_QuadIndexBuffer = m_Device.CreateIndexBuffer();
    if (m_QuadIndexBuffer == nullptr)
        return;
    uint16_t indices[kQuadIndexCount];
    for (int q = 0; q < kQuadIndexCount / 6; q++)
    {
        // For q = 1, v is 4 and the triangles are 5, 6, 4 and 6, 7, 4. Both keep the quad's
        // winding and end on its first corner.
        const uint16_t v = static_cast<uint16_t>(q * 4);
        const uint16_t quad[6] = { static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2), v,
                                   static_cast<uint16_t>(v + 2), static_cast<uint16_t>(v + 3), v };
        memcpy(&indices[q * 6], quad, sizeof(quad));
    }
    m_Device.UpdateBuffer(m_QuadIndexBuffer, kGfxBufferModeImmutable, kGfxBufferLabelInternal, sizeof(indices), indices, 0);
}
