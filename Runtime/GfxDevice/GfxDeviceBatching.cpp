// The device side of dynamic batching: small meshes transformed on the CPU
// into one chunk of the dynamic vertex buffer and drawn with one call.
#include <vector>
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GfxDeviceBatchState.h"
#include "Runtime/Graphics/Mesh/VertexBufferData.h"
#include "Runtime/Utilities/LogAssert.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"

namespace
{
    // Converts seconds to whole nanoseconds, so 0.0025 s becomes 2,500,000; only the difference
    // between two readings is used, for the batch statistics.
    uint64_t BatchNowNanoseconds() { return static_cast<uint64_t>(GetTimeSinceStartup() * 1e9); }

    // Quads go into the chunk as two triangles each.
    GfxPrimitiveType BatchChunkTopology(GfxPrimitiveType topology)
    {
        // Chunk sizing and primitive counting both go through this mapping, while the batch state
        // keeps the caller's topology because DynamicBatchMesh still has to know that its input is
        // quads.
        return topology == kPrimitiveQuads ? kPrimitiveTriangles : topology;
    }

    // Per-mesh quad scratch up to this many indices stays on the stack.
    const unsigned int kBatchStackQuadIndices = 900;
}

// Opens a batch that DynamicBatchMesh fills and EndDynamicBatching draws. The maxima are totals
// over all meshes to come, since the chunk is requested once here and does not grow.
void GfxDevice::BeginDynamicBatching(const ChannelAssigns& shaderChannels, unsigned int availableChannels, unsigned int stride,
    VertexDeclaration* vertexDecl, unsigned int maxVertices, unsigned int maxIndices, GfxPrimitiveType topology)
{
    DynamicBatchState& b = *m_DynamicBatch;
    // Resetting the whole state clears the counts, write pointers and chunk handle of the previous
    // batch.
    b = DynamicBatchState();
    b.startTimeNs = BatchNowNanoseconds();
    b.channels = shaderChannels;
    b.availableChannels = availableChannels;
    b.stride = stride;
    b.vertexDecl = vertexDecl;
    b.topology = topology;
    b.maxVertices = maxVertices;
    // Four quad indices become six triangle indices, so a total of 8 reserves room for 12. The
    // division comes first, so an incomplete quad reserves nothing.
    b.maxIndices = topology == kPrimitiveQuads ? maxIndices / 4 * 6 : maxIndices;
    void* vb = nullptr;
    void* ib = nullptr;
    // If no chunk is obtained, active stays false and the later mesh and end calls return without
    // doing anything.
    b.active = GetDynamicVBO().GetChunk(stride, maxVertices, b.maxIndices, BatchChunkTopology(topology), &vb, &ib, &b.chunk);
    b.vertexWrite = static_cast<uint8_t*>(vb);
    b.indexWrite = static_cast<uint16_t*>(ib);
}

void GfxDevice::DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertices, unsigned int firstVertex,
    unsigned int vertexCount, const uint16_t* indices, unsigned int indexCount, GfxTransformVerticesFlags flags)
{
    DynamicBatchState& b = *m_DynamicBatch;
    if (!b.active)
        return;
    // A mesh without indices adds only vertices; a count passed along with a null pointer is
    // ignored.
    if (indices == nullptr)
        indexCount = 0;
    const bool quads = b.topology == kPrimitiveQuads;
    const bool strip = b.topology == kPrimitiveTriangleStrip;
    const unsigned int expanded = quads ? indexCount / 4 * 6 : indexCount;
    // The room needed is computed from the vertices already batched and the strip flag, because
    // joining strips can take a different number of indices than the mesh supplies.
    const unsigned int written = GetTransformedIndexCount(expanded, b.vertexCount, strip);
    // The chunk was sized by the caller's totals; a mesh beyond them would
    // be written past its end.
    if (static_cast<uint64_t>(b.vertexCount) + vertexCount > b.maxVertices || static_cast<uint64_t>(b.indexCount) + written > b.maxIndices ||
        GetTransformedVertexStride(vertices, b.availableChannels, flags) != b.stride)
    {
        ErrorString("Dynamic batch mesh does not fit the batch's chunk; it is not drawn");
        // Nothing in the batch has changed yet, so a later mesh that fits can still be added.
        return;
    }

    unsigned int indexWritten = 0;
    if (quads && expanded != 0)
    {
        // 900 expanded indices are 150 quads, or 600 source indices; only larger meshes pay for a
        // heap allocation.
        uint16_t stackScratch[kBatchStackQuadIndices] = {};
        std::vector<uint16_t> heapScratch;
        uint16_t* triangles = stackScratch;
        if (expanded > kBatchStackQuadIndices)
        {
            heapScratch.resize(expanded);
            triangles = heapScratch.data();
        }
        for (unsigned int q = 0; q < indexCount / 4; q++)
        {
            const uint16_t* quad = indices + q * 4;
            uint16_t* t = triangles + q * 6;
            // Corners 0, 1, 2, 3 become triangles 0, 1, 2 and 0, 2, 3, which share the 0-2
            // diagonal and keep the quad's winding.
            t[0] = quad[0]; t[1] = quad[1]; t[2] = quad[2];
            t[3] = quad[0]; t[4] = quad[2]; t[5] = quad[3];
        }
        indexWritten = TransformIndices(b.indexWrite, triangles, 0, expanded, firstVertex, b.vertexCount, false);
    }
    else if (expanded != 0)
    {
        indexWritten = TransformIndices(b.indexWrite, indices, 0, expanded, firstVertex, b.vertexCount, strip);
    }
    TransformVertices(b.vertexWrite, matrix, vertices, firstVertex, vertexCount, b.availableChannels, flags);

    // The pointers and counts advance only after both transforms, because the index step needs the
    // vertex count from before this mesh as its base.
    b.vertexWrite += static_cast<size_t>(vertexCount) * b.stride;
    b.indexWrite += indexWritten;
    b.vertexCount += vertexCount;
    b.indexCount += indexWritten;
    b.batchedItems++;
}

void GfxDevice::EndDynamicBatching(TransformType transformType)
{
    DynamicBatchState& b = *m_DynamicBatch;
    if (!b.active)
        return;
    DynamicVBO& vbo = GetDynamicVBO();
    // The chunk is released with the counts really written, which may be below the reserved
    // maxima, and this must come before the draw that reads it.
    vbo.ReleaseChunk(b.chunk, b.vertexCount, b.indexCount);
    // Each mesh's matrix was already applied to its vertices on the CPU, so any world matrix other
    // than identity would transform them twice.
    SetWorldMatrixAndType(Matrix4x4f::identity, transformType);
    vbo.DrawChunk(b.chunk, b.channels, b.availableChannels, b.vertexDecl);
    b.chunk = DynamicVBOChunkHandle();
    // The chunk holds quads as triangles.
    const int primitives = GetPrimitiveCount(static_cast<int>(b.indexCount), BatchChunkTopology(b.topology));
    // The time passed on runs from BeginDynamicBatching until after the draw call, so it includes
    // the CPU transforms.
    m_Stats.AddBatch(kGfxBatchDynamic, primitives, static_cast<int>(b.vertexCount), static_cast<int>(b.batchedItems),
        BatchNowNanoseconds() - b.startTimeNs);
    b.active = false;
}
