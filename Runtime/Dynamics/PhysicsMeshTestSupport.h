#pragma once
// Meshes the physics tests build in code: a readable mesh of given positions
// and one sub-mesh of indices, and a flat square.
#include <vector>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"

// A readable mesh of the positions and one sub-mesh of the indices.
inline void FillMesh(Mesh& mesh, const std::vector<Vector3f>& positions, const std::vector<uint16_t>& indices, int topology = kPrimitiveTriangles)
{
    mesh.ResizeVertices(static_cast<uint32_t>(positions.size()), MeshTestMasks::kPos);
    VertexData& data = mesh.GetWritableVertexData();
    for (size_t v = 0; v < positions.size(); v++)
        data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[v] = positions[v];
    mesh.SetIndexBuffer(indices.data(), indices.size());
    dynamic_array<SubMesh>& subMeshes = mesh.GetWritableSubMeshes();
    subMeshes.resize_initialized(1);
    subMeshes[0].indexCount = static_cast<uint32_t>(indices.size());
    subMeshes[0].vertexCount = static_cast<uint32_t>(positions.size());
    subMeshes[0].topology = topology;
    mesh.SetReadableAndKeepFlags(true, true, true);
}

// A flat square of side 2 × half in the y = 0 plane, facing up.
inline void FillPlane(Mesh& mesh, float half)
{
    FillMesh(mesh, {Vector3f(-half, 0, -half), Vector3f(half, 0, -half), Vector3f(half, 0, half), Vector3f(-half, 0, half)}, {0, 2, 1, 0, 3, 2});
}

