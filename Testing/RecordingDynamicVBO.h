#pragma once
// A dynamic vertex buffer for tests, fuzz targets and benchmarks of code
// that writes straight into chunks: it hands out heap chunks (marked with
// 0xCD, so a vertex left unwritten shows) and keeps, per chunk, the bytes
// written, the counts it was released with and how often it was drawn.
// Nothing reaches a device.
#include <cstdint>
#include <utility>
#include <vector>
#include "Runtime/Graphics/Mesh/DynamicVBO.h"

class RecordingDynamicVBO : public DynamicVBO
{
public:
    struct Chunk
    {
        uint32_t stride = 0, maxVertices = 0;
        int primitive = -1;
        std::vector<uint8_t> bytes;
        uint32_t releasedVertices = ~0u;
        int draws = 0;
    };
    bool refuse = false;      // every chunk refused
    bool keepChunks = true;   // false: one chunk's memory reused (benchmarks)
    std::vector<Chunk> chunks;

    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitive, DynamicVBOChunkHandle* handle) override
    {
        if (refuse || maxIndices != 0)
            return false;
        if (!keepChunks && !chunks.empty() && chunks.back().bytes.size() >= size_t(stride) * maxVertices)
        {
            handle->id = int32_t(chunks.size() - 1);
            handle->vbPtr = chunks.back().bytes.data();
            handle->ibPtr = nullptr;
            return true;
        }
        Chunk chunk;
        chunk.stride = stride;
        chunk.maxVertices = maxVertices;
        chunk.primitive = primitive;
        chunk.bytes.assign(size_t(stride) * maxVertices, 0xCD);
        chunks.push_back(std::move(chunk));
        handle->id = int32_t(chunks.size() - 1);
        handle->vbPtr = chunks.back().bytes.data();
        handle->ibPtr = nullptr;
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t vertices, uint32_t) override { chunks[size_t(handle.id)].releasedVertices = vertices; }
    void DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns&, uint32_t, VertexDeclaration*, const DrawParams*, int) override
    {
        chunks[size_t(handle.id)].draws++;
    }

protected:
    void* AllocateVB(uint32_t, uint32_t, GenericDynamicVBOChunk&) override { return nullptr; }
    void* AllocateIB(uint32_t, GenericDynamicVBOChunk&) override { return nullptr; }
    void DrawChunkInternal(const DynamicVBOChunkHandle&, const ChannelAssigns&, uint32_t, VertexDeclaration*, DrawBuffersRange*, int, uint32_t) override {}
    void ReleaseChunkInternal(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
};
