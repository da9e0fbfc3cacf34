#pragma once
// A mesh's CPU geometry in one reference-counted record that the mesh and the
// device threads drawing it share; the last reference frees it. A held
// record never changes: the mesh copies it before changing its geometry.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

struct SubMesh
{
    uint32_t trianglesFirstByte = 0;
    uint32_t trianglesIndexCount = 0;
    AABB localAABB;
    uint32_t firstByte = 0;
    uint32_t indexCount = 0;
    int32_t topology = kPrimitiveTriangles;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;

    static const char* GetTypeString() { return "SubMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

class SharedMeshData : public ThreadSharedObject
{
public:
    SharedMeshData() : m_IndexBuffer(kMemVertexData), m_SubMeshes(kMemVertexData) {}
    // A copy of every part: all present channels, indices, sub-meshes, skinning.
    explicit SharedMeshData(const SharedMeshData& other);

    VertexData m_VertexData;
    dynamic_array<uint8_t> m_IndexBuffer; // 16-bit indices, native order
    dynamic_array<SubMesh> m_SubMeshes;
    MeshSkinningData m_Skinning;

    uint32_t GetVertexCount() const { return m_VertexData.GetVertexCount(); }
    uint32_t GetIndexCount() const { return static_cast<uint32_t>(m_IndexBuffer.size() / 2); }
};

