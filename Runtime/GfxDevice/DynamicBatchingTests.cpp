// Dynamic batching on the recording null device: the index and vertex
// helpers (strip joins, quads as triangles, fills, both transform paths),
// the device's batch from chunk request to draw and statistics, a refused
// chunk, a mesh beyond the chunk, and sprites.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexBufferData.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Testing/LogCapture.h"

namespace
{
    // Checks the index and vertex helpers on plain byte arrays first, then the same work through a
    // null device, whose dynamic VBO keeps the chunk records, indices and vertices to compare. The
    // device tests begin a batch with vertex and index limits, add meshes one at a time, and end
    // it, which draws the chunk. Mesh contents are computed from the vertex number, so an expected
    // output value can be worked out by hand from its source vertex and the matrix.
    const uint32_t kPosNormalUV = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTexCoord0);

    // A mesh of n vertices: position (v, 2v, 3v), normal (0, 2, 0), uv (v, -v).
    SharedMeshData* MakeBatchMesh(uint32_t n, uint32_t channels = kPosNormalUV)
    {
        // The caller owns the returned mesh and gives it back with Release under the same memory
        // label.
        SharedMeshData* mesh = KORVI_NEW(SharedMeshData, kMemVertexData)();
        mesh->m_VertexData.Resize(n, channels, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
        VertexData& data = mesh->m_VertexData;
        for (uint32_t v = 0; v < n; v++)
        {
            const float f = static_cast<float>(v);
            data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[v] = Vector3f(f, 2 * f, 3 * f);
            // The normal has length 2, not 1, so a renormalised result can be told from one that
            // was only transformed.
            if (channels & (1u << kShaderChannelNormal))
                data.MakeStrideIterator<Vector3f>(kShaderChannelNormal)[v] = Vector3f(0, 2, 0);
            if (channels & (1u << kShaderChannelTexCoord0))
                data.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[v] = Vector2f(f, -f);
        }
        return mesh;
    }

    template<typename T>
    T At(const uint8_t* p, size_t offset)
    {
        // Copied bytewise because packed vertex data gives no alignment guarantee for T at an
        // arbitrary offset.
        T v;
        memcpy(&v, p + offset, sizeof(T));
        return v;
    }

    Matrix4x4f Moved(float x)
    {
        // Moves x and doubles y. A mesh position (f, 2f, 3f) becomes (f + x, 4f, 3f), while a
        // normal (0, 2, 0), transformed as a vector, becomes (0, 4, 0) with no trace of the move.
        Matrix4x4f m = Matrix4x4f::identity;
        m.Get(0, 3) = x;
        m.Get(1, 1) = 2.0f;
        return m;
    }
}

TEST(DynamicBatchingIndices, StripsAreJoinedByDegenerateIndicesAndKeepTheirWinding)
{
    struct Case { unsigned count, firstVertex, vertexOffset; bool strip; std::vector<uint16_t> expected; };
    const uint16_t source[] = { 10, 11, 12, 13, 14 };
    // The source values start at 10, so firstVertex 10 rebases them to 0 before vertexOffset is
    // added. In the third case the join writes 99 and 10 + 4 - 10 = 4, the strip itself gives 4 to
    // 8, and the odd count repeats 8: 2 + 5 + 1 = 8 indices.
    const Case cases[] = {
        { 4, 10, 0, true, { 0, 1, 2, 3 } },                    // the first strip: no join
        { 5, 10, 0, true, { 0, 1, 2, 3, 4, 4 } },              // odd: the last repeats
        { 5, 10, 4, true, { 99, 4, 4, 5, 6, 7, 8, 8 } },       // joined to the previous index (99)
        { 3, 10, 7, false, { 7, 8, 9 } },                      // a list just moves
        { 0, 10, 7, true, {} },
    };
    for (const Case& c : cases)
    {
        // The helper gets out + 1 as its destination, so the 99 in out[0] is the dst[-1] that a
        // strip join reads. Without that leading element the join would read before the array.
        uint16_t out[16] = { 99, 0 };
        EXPECT_EQ(TransformIndices(out + 1, source, 0, c.count, c.firstVertex, c.vertexOffset, c.strip), c.expected.size());
        // The predicted count has to agree with the written one in every case, joins and repeats
        // included.
        EXPECT_EQ(GetTransformedIndexCount(c.count, c.vertexOffset, c.strip), c.expected.size());
        EXPECT_EQ(std::vector<uint16_t>(out + 1, out + 1 + c.expected.size()), c.expected) << c.count << " at " << c.vertexOffset;
    }
    // The byte offset selects where the source starts.
    uint16_t out[2];
    // Six bytes skip three 16-bit indices, so reading starts at 13, and 13 + 0 - 10 = 3.
    TransformIndices(out, source, 6, 2, 10, 0, false);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
}

TEST(DynamicBatchingVertices, PositionsAndNormalsAreTransformedAndOtherChannelsCopied)
{
    SharedMeshData* mesh = MakeBatchMesh(5);
    VertexBufferData data;
    GetVertexBufferData(mesh, data, 3);
    EXPECT_EQ(data.vertexCount, 5u);
    EXPECT_EQ(data.userValue, 3);
    // Position 12 + normal 12 + uv 8 bytes.
    const uint32_t stride = GetTransformedVertexStride(data, kPosNormalUV, 0);
    EXPECT_EQ(stride, 32u);

    // Flags 0 take the strided kernel; a normalisation the per-vertex path.
    for (GfxTransformVerticesFlags flags : { 0u, static_cast<unsigned>(kTransformVerticesNormalizeNormals) })
    {
        std::vector<uint8_t> out(stride * 3);
        // Starting at vertex 2 shows that firstVertex is honoured: output vertex v comes from
        // source vertex v + 2.
        EXPECT_EQ(TransformVertices(out.data(), Moved(10.0f), data, 2, 3, kPosNormalUV, flags), 3u);
        for (int v = 0; v < 3; v++)
        {
            const float f = static_cast<float>(v + 2);
            const uint8_t* vertex = out.data() + v * stride;
            // For v = 0, f is 2: the source (2, 4, 6) becomes (12, 8, 6).
            EXPECT_EQ(At<Vector3f>(vertex, 0), Vector3f(f + 10.0f, 4 * f, 3 * f));
            EXPECT_EQ(At<Vector3f>(vertex, 12), flags ? Vector3f(0, 1, 0) : Vector3f(0, 4, 0));
            EXPECT_EQ(At<Vector2f>(vertex, 24).x, f);
            EXPECT_EQ(At<Vector2f>(vertex, 24).y, -f);
        }
    }
    mesh->Release(kMemVertexData);
}

TEST(DynamicBatchingVertices, ChannelsTheMeshLacksAreFilledInTheirDefaultFormats)
{
    const uint32_t posUV = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    SharedMeshData* mesh = MakeBatchMesh(2, posUV);
    VertexBufferData data;
    GetVertexBufferData(mesh, data, 0);
    const GfxTransformVerticesFlags flags = kTransformVerticesFillNormal | kTransformVerticesFillColor;
    // Position, filled normal, filled colour, uv.
    const uint32_t stride = GetTransformedVertexStride(data, posUV, flags);
    EXPECT_EQ(stride, 12u + 12 + 4 + 8);
    // The 0x55 pattern makes an unwritten byte visible; a buffer of zeros would let a missing
    // normal fill pass.
    std::vector<uint8_t> out(stride * 2, 0x55);
    TransformVertices(out.data(), Matrix4x4f::identity, data, 0, 2, posUV, flags);
    // Looking at the second vertex also checks the step from one vertex to the next.
    const uint8_t* second = out.data() + stride;
    EXPECT_EQ(At<Vector3f>(second, 0), Vector3f(1, 2, 3));
    EXPECT_EQ(At<Vector3f>(second, 12), Vector3f(0, 0, 0));
    EXPECT_EQ(At<uint32_t>(second, 24), 0xFFFFFFFFu);
    // The uv sits at 28, behind the filled channels, because packing follows channel order whether
    // a channel is copied or filled.
    EXPECT_EQ(At<Vector2f>(second, 28).x, 1.0f);
    mesh->Release(kMemVertexData);
}

TEST(DynamicBatchingDevice, QuadMeshesBecomeOneTriangleChunkDrawnOnceWithItsStatistics)
{
    GfxDeviceNull device;
    device.BeginFrameStats();
    SharedMeshData* mesh = MakeBatchMesh(4);
    VertexBufferData data;
    GetVertexBufferData(mesh, data, 0);
    const uint16_t quad[4] = { 0, 1, 2, 3 };
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    const uint32_t stride = GetTransformedVertexStride(data, kPosNormalUV, 0);

    // Room for two quads: 8 vertices and 8 quad indices, which the device turns into 8 / 4 * 6 =
    // 12 triangle indices.
    device.BeginDynamicBatching(channels, kPosNormalUV, stride, nullptr, 8, 8, kPrimitiveQuads);
    device.DynamicBatchMesh(Moved(0.0f), data, 0, 4, quad, 4, 0);
    device.DynamicBatchMesh(Moved(5.0f), data, 0, 4, quad, 4, 0);
    DynamicVBO& vbo = device.GetDynamicVBO();
    ASSERT_EQ(vbo.GetChunkRecords().size(), 1u);
    const DynamicVBO::ChunkRecord& record = vbo.GetChunkRecords()[0];
    EXPECT_EQ(record.topology, kPrimitiveTriangles);
    EXPECT_EQ(record.maxIndices, 12u);
    const std::vector<uint16_t> indices(vbo.GetIndexData(), vbo.GetIndexData() + 12);
    // Each quad a, b, c, d is split into a, b, c and a, c, d. The second mesh's indices are moved
    // by the 4 vertices already in the chunk.
    EXPECT_EQ(indices, (std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 }));
    EXPECT_EQ(At<Vector3f>(vbo.GetVertexData(), stride * 5), Vector3f(6, 4, 3));   // second mesh, vertex 1

    // A world matrix other than identity is set on purpose. The vertices are already in world
    // space, so ending the batch must replace it or they would be moved a second time.
    device.SetWorldMatrix(Moved(3.0f));
    device.EndDynamicBatching(kNoScaleTransform);
    EXPECT_EQ(record.actualVertices, 8u);
    EXPECT_EQ(record.actualIndices, 12u);
    EXPECT_EQ(vbo.GetDrawCount(), 1);
    EXPECT_EQ(device.GetWorldMatrix().Get(0, 3), 0.0f);   // drawn in world space
    const GfxDeviceStats::DrawStats& stats = device.GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.dynamicBatches, 1);
    EXPECT_EQ(stats.dynamicBatchedCalls, 2);
    // Counted as triangles, not quads: 12 indices / 3.
    EXPECT_EQ(stats.dynamicBatchedPrimitives, 4);
    EXPECT_EQ(stats.dynamicBatchedVertices, 8);
    // Ended: further meshes and ends do nothing.
    device.DynamicBatchMesh(Moved(0.0f), data, 0, 4, quad, 4, 0);
    device.EndDynamicBatching(kNoScaleTransform);
    EXPECT_EQ(vbo.GetDrawCount(), 1);
    mesh->Release(kMemVertexData);
}

TEST(DynamicBatchingDevice, TwoStripsOfFourAndFiveIndicesHoldTwelve)
{
    GfxDeviceNull device;
    SharedMeshData* mesh = MakeBatchMesh(5);
    VertexBufferData data;
    GetVertexBufferData(mesh, data, 0);
    const uint16_t strip[5] = { 0, 1, 2, 3, 4 };
    ChannelAssigns channels;
    const uint32_t stride = GetTransformedVertexStride(data, kPosNormalUV, 0);
    // The index limit allows 3 extra per strip, the worst case of two join indices and one repeat.
    // Of these 15, 12 are used: 4 for the first strip, which needs neither, and 2 + 5 + 1 for the
    // second.
    device.BeginDynamicBatching(channels, kPosNormalUV, stride, nullptr, 9, 4 + 3 + 5 + 3, kPrimitiveTriangleStrip);
    device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, 4, strip, 4, 0);
    device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, 5, strip, 5, 0);
    device.EndDynamicBatching(kNoScaleTransform);
    const DynamicVBO& vbo = *device.GetDynamicVBOIfCreated();
    EXPECT_EQ(vbo.GetChunkRecords()[0].actualIndices, 12u);
    const std::vector<uint16_t> indices(vbo.GetIndexData(), vbo.GetIndexData() + 12);
    EXPECT_EQ(indices, (std::vector<uint16_t>{ 0, 1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 8 }));
    mesh->Release(kMemVertexData);
}

TEST(DynamicBatchingDevice, ARefusedChunkDrawsNothingAndAMeshBeyondTheChunkIsRefused)
{
    GfxDeviceNull device;
    SharedMeshData* mesh = MakeBatchMesh(4);
    VertexBufferData data;
    GetVertexBufferData(mesh, data, 0);
    const uint16_t triangles[6] = { 0, 1, 2, 1, 2, 3 };
    ChannelAssigns channels;
    const uint32_t stride = GetTransformedVertexStride(data, kPosNormalUV, 0);
    DynamicVBO& vbo = device.GetDynamicVBO();

    // 16 bytes cannot hold even one 32-byte vertex, so the chunk request fails and the mesh and
    // end calls that follow must have no effect.
    vbo.SetMaxChunkBytes(16);
    device.BeginDynamicBatching(channels, kPosNormalUV, stride, nullptr, 4, 6, kPrimitiveTriangles);
    device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, 4, triangles, 6, 0);
    device.EndDynamicBatching(kNoScaleTransform);
    EXPECT_EQ(vbo.GetDrawCount(), 0);
    EXPECT_TRUE(vbo.GetChunkRecords().empty());

    vbo.SetMaxChunkBytes(DynamicVBO::kDefaultMaxChunkBytes);
    LogCapture log;
    // The first mesh takes 4 of 6 vertices and 6 of 9 indices; the second would need 8 and 12. It
    // is refused as a whole, so the counts stay at 4 and 6 and the first mesh is still drawn.
    device.BeginDynamicBatching(channels, kPosNormalUV, stride, nullptr, 6, 9, kPrimitiveTriangles);
    device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, 4, triangles, 6, 0);
    device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, 4, triangles, 6, 0);   // 8 vertices in a chunk of 6
    device.EndDynamicBatching(kNoScaleTransform);
    EXPECT_NE(log.Text().find("Dynamic batch mesh does not fit the batch's chunk; it is not drawn"), std::string::npos);
    EXPECT_EQ(vbo.GetChunkRecords()[0].actualVertices, 4u);
    EXPECT_EQ(vbo.GetChunkRecords()[0].actualIndices, 6u);
    EXPECT_EQ(vbo.GetDrawCount(), 1);
    mesh->Release(kMemVertexData);
}

TEST(DynamicBatchingSprites, OutputPointersAdvanceByTheVertexSizeOfTheMaskAndIndicesMove)
{
    const SpriteVertex vertices[3] = { { Vector3f(0, 0, 0), Vector2f(0, 0) }, { Vector3f(1, 0, 0), Vector2f(1, 0) }, { Vector3f(0, 1, 0), Vector2f(0, 1) } };
    const uint16_t indices[3] = { 0, 1, 2 };
    const Matrix4x4f moved = Moved(1.0f);
    struct Case { uint32_t mask; size_t bytes; };
    // Position 12, colour 4 and uv 8 bytes make 24; the normal adds 12 and the tangent 16.
    const Case cases[] = { { 1u, 24 }, { 1u | 2u, 36 }, { 1u | 2u | 0x80u, 52 } };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> out(52 * 3);
        uint16_t outIndices[3];
        // The output pointers are taken by reference and advanced, so the starts stay available in
        // out and outIndices.
        uint8_t* v = out.data();
        uint16_t* i = outIndices;
        TransformSprite(v, i, c.mask, &moved, vertices, 3, indices, 3, ColorRGBA32(1, 2, 3, 4), 10);
        EXPECT_EQ(static_cast<size_t>(v - out.data()), c.bytes * 3);
        EXPECT_EQ(i, outIndices + 3);
        EXPECT_EQ(outIndices[2], 12);
        // Vertex 1 begins one vertex size into the output, and its x is 1 + 1 = 2.
        EXPECT_EQ(At<Vector3f>(out.data(), c.bytes), Vector3f(2, 0, 0));
    }
}
