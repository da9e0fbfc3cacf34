#pragma once
// The per-frame vertex/index arena that devices draw transient geometry
// from. This is the least CPU form the device layer needs: a chunk is
// requested with its stride and counts, written through the returned
// pointers, then released with the counts actually written (and drawn by
// the meshes subsystem's draw path). One thread (the device's) at a time.
#include <cstdint>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class ChannelAssigns;
class VertexDeclaration;

// A chunk in use: index -1 when none.
struct DynamicVBOChunkHandle
{
    int32_t id = -1;
    bool IsValid() const { return id >= 0; }
};

class DynamicVBO
{
public:
    // Chunk requests beyond this many vertex bytes are refused.
    enum { kDefaultMaxChunkBytes = 16 * 1024 * 1024 };

    virtual ~DynamicVBO() {}

    // Fills outVB/outIB (either may be null when its count is 0); false and
    // no chunk when the request cannot be served.
    virtual bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType topology,
        void** outVB, void** outIB, DynamicVBOChunkHandle* outHandle);
    // The handle stays set so the released chunk can still be drawn; the
    // caller clears it afterwards.
    virtual void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices);
    // Draws the last released chunk (counted; the meshes subsystem draws it
    // through the device).
    virtual void DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t channelMask,
        VertexDeclaration* vertexDecl);
    int GetDrawCount() const { return m_DrawCount; }
    // frameNumber is the low 16 bits of the frame counter.
    virtual void SwapBuffers(uint16_t frameNumber) { m_LastSwapFrame = frameNumber; m_SwapCount++; }
    bool IsHandleValid(const DynamicVBOChunkHandle& handle) const { return handle.IsValid() && handle.id == m_ChunkID && m_ChunkActive; }

    uint64_t GetMaxChunkBytes() const { return m_MaxChunkBytes; }
    void SetMaxChunkBytes(uint64_t bytes) { m_MaxChunkBytes = bytes; }

    struct ChunkRecord
    {
        uint32_t stride, maxVertices, maxIndices, actualVertices, actualIndices;
        GfxPrimitiveType topology;
    };
    // What was requested and released, for checks and statistics: the
    // recent kMaxChunkRecords chunks at most.
    enum { kMaxChunkRecords = 4096 };
    const std::vector<ChunkRecord>& GetChunkRecords() const { return m_Records; }
    uint16_t GetLastSwapFrame() const { return m_LastSwapFrame; }
    int GetSwapCount() const { return m_SwapCount; }
    const uint8_t* GetVertexData() const { return m_Vertices.data(); }
    const uint16_t* GetIndexData() const { return m_Indices.data(); }

private:
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
    std::vector<ChunkRecord> m_Records;
    uint64_t m_MaxChunkBytes = kDefaultMaxChunkBytes;
    int32_t m_ChunkID = -1;
    bool m_ChunkActive = false;
    uint16_t m_LastSwapFrame = 0;
    int m_SwapCount = 0;
    int m_DrawCount = 0;
};
