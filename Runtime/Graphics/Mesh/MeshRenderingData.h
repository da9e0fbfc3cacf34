#pragma once
// What a renderer holds to draw a mesh: the mesh's shared CPU record and the
// device buffers its upload made. The meshes subsystem fills both; the
// device layer only reads them while it draws.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/VertexData.h"

class SharedMeshData;
class VertexDeclaration;

// The device buffers of one mesh for one draw.
struct MeshBuffers
{
    GfxBuffer* indexBuffer = nullptr;
    VertexStreamSource vertexStreams[kMaxVertexStreams];
    int vertexStreamCount = 0;
    VertexDeclaration* vertexDecl = nullptr;
};

class MeshRenderingData
{
public:
    MeshRenderingData() = default;
    MeshRenderingData(SharedMeshData* shared, const MeshBuffers& buffers) : m_SharedMeshData(shared), m_Buffers(buffers) {}

    // Null for a renderer without mesh.
    SharedMeshData* GetSharedMeshData() const { return m_SharedMeshData; }
    // The buffers for a pass reading channels; false when the mesh has no
    // usable device buffers (nothing uploaded). The two flags are the
    // meshes subsystem's own (skinned or instanced forms); this form ignores
    // them.
    bool ExtractMeshBuffers(unsigned int channels, MeshBuffers& out, bool flagA, bool flagB) const;

private:
    SharedMeshData* m_SharedMeshData = nullptr;
    MeshBuffers m_Buffers;
};
