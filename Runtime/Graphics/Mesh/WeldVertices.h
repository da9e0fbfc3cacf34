#pragma once
// Finding vertices equal within a tolerance in every channel. The result is
// the list of vertices to keep and, for each input vertex, the output vertex
// replacing it; the caller rebuilds its vertex data (RemapVertexDataChannels
// with the kept list) and rewrites its indices through the remap.
//
// Output vertices come in the order of their lowest source vertex and take
// that vertex's data. Channel pointers and strides are the caller's: each
// must address vertexCount elements.
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

class VertexDataInfo;

struct WeldVerticesChannel
{
    uint8_t format = 0;       // VertexChannelFormat
    uint8_t dimension = 0;
    const uint8_t* data = nullptr; // the first vertex's element
    uint32_t stride = 0;      // bytes from one vertex's element to the next
    float tolerance = 0.0F;   // float channels: largest distance still equal
};

struct WeldVerticesInput
{
    // The first channel is the positions (32-bit float, three components).
    dynamic_array<WeldVerticesChannel> channels{kMemTempAlloc};
    uint32_t vertexCount = 0;
};

struct WeldVerticesOutput
{
    dynamic_array<uint32_t> vertices{kMemTempAlloc}; // per output vertex: the input vertex it takes
    dynamic_array<uint32_t> remap{kMemTempAlloc};    // per input vertex: its output vertex
};

// Leaves output as it is, with an error, when the first channel is not
// float3 positions.
void WeldVertices(const WeldVerticesInput& input, WeldVerticesOutput& output);
// Every present channel of info, each with the tolerance; groups, when it
// holds one value per vertex, keeps vertices of different values apart.
void WeldVertices(const VertexDataInfo& info, const dynamic_array<uint32_t>& groups, float tolerance, WeldVerticesOutput& output);
