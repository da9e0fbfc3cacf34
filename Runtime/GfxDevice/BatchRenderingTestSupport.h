#pragma once
// A mesh for the batch-drawing tests: one sub-mesh over the given vertices
// and indices, with prepared buffers naming a fake index buffer, so the mesh
// functions draw it on the recording null device.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"

namespace batchtest
{
    const uint32_t kBatchPosNormalUV = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTexCoord0);
    // Two distinct addresses standing for two index buffers.
    inline GfxBuffer* FakeIndexBuffer(int which)
    {
        static char s_FakeBuffers[2];
        return reinterpret_cast<GfxBuffer*>(&s_FakeBuffers[which]);
    }

    struct BatchTestMesh
    {
        BatchTestMesh(uint32_t vertices, uint32_t indices, int topology = kPrimitiveTriangles, uint32_t channels = kBatchPosNormalUV,
            GfxBuffer* indexBuffer = FakeIndexBuffer(0), const VertexChannelsLayout& layout = VertexLayouts::kVertexChannelsDefault)
        {
            shared = KORVI_NEW(SharedMeshData, kMemVertexData)();
            shared->m_VertexData.Resize(vertices, channels, 0, VertexLayouts::kVertexStreamsDefault, layout);
            shared->m_IndexBuffer.resize_initialized(indices * 2, 0);
            uint16_t* index = reinterpret_cast<uint16_t*>(shared->m_IndexBuffer.data());
            for (uint32_t i = 0; i < indices; i++)
                index[i] = static_cast<uint16_t>(vertices != 0 ? i % vertices : 0);
            SubMesh sm;
            sm.topology = topology;
            sm.indexCount = indices;
            sm.vertexCount = vertices;
            sm.trianglesFirstByte = 1000;   // where the triangle-list form would be
            sm.trianglesIndexCount = 6;
            shared->m_SubMeshes.push_back(sm);
            buffers.indexBuffer = indexBuffer;
            buffers.vertexStreamCount = 1;
            buffers.vertexStreams[0].stride = shared->m_VertexData.GetStream(0).stride;
            rendering = MeshRenderingData(shared, &buffers);
        }
        ~BatchTestMesh() { shared->Release(kMemVertexData); }
        // The record reads the buffers where they are.
        BatchTestMesh(const BatchTestMesh&) = delete;
        BatchTestMesh& operator=(const BatchTestMesh&) = delete;
        SharedMeshData* shared;
        MeshBuffers buffers;
        MeshRenderingData rendering;
    };
}
