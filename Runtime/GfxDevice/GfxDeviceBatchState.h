#pragma once
// The device's dynamic batch in progress (BeginDynamicBatching to
// EndDynamicBatching): part of every device's shared state.
#include <cstdint>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"

struct GfxDevice::DynamicBatchState
{
    bool active = false;
    uint64_t startTimeNs = 0;
    ChannelAssigns channels;
    uint32_t availableChannels = 0;
    uint32_t stride = 0;
    // What the chunk was sized for (indices after quads became triangles).
    uint32_t maxVertices = 0;
    uint32_t maxIndices = 0;
    GfxPrimitiveType topology = kPrimitiveTriangles;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    uint32_t batchedItems = 0;
    DynamicVBOChunkHandle chunk;
    uint8_t* vertexWrite = nullptr;
    uint16_t* indexWrite = nullptr;
    VertexDeclaration* vertexDecl = nullptr;
};
