#pragma once
// A description of a mesh's CPU vertex data as the device's dynamic batcher
// reads it: the channel and stream tables, the data and its vertex count.
// It points into the mesh's shared record and is valid while a reference to
// that record is held.
#include <cstdint>
#include "Runtime/Graphics/Mesh/VertexData.h"

class SharedMeshData;

struct VertexBufferData
{
    ChannelInfo channels[kShaderChannelCount];
    StreamInfo streams[kMaxVertexStreams];
    const uint8_t* buffer = nullptr;
    uint32_t vertexCount = 0;
    // The caller's own value, carried along unchanged.
    int32_t userValue = 0;
};

// Fills out from the record's vertex data.
void GetVertexBufferData(const SharedMeshData* mesh, VertexBufferData& out, int userValue);
static_assert(sizeof(void*) != 4 || sizeof(VertexBufferData) == 92, "the vertex data description has its 32-bit size");
