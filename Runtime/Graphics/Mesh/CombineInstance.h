#pragma once
// One mesh (or one sub-mesh of it) as a part of a combined mesh: the part's
// geometry, an optional second mesh with more vertex streams for the same
// vertices, the transform it is combined with and its own vertex offset.
#include <cstdint>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

struct CombineInstance
{
    const Mesh* mesh = nullptr;
    const Mesh* additionalVertexStreams = nullptr;
    int32_t subMeshIndex = 0;
    Matrix4x4f transform;
    // Scale x, scale y, offset x, offset y of the lightmap coordinates
    // (texture coordinate 1) and the realtime ones (2); (1, 1, 0, 0) is none.
    Vector4f lightmapScaleOffset = Vector4f(1, 1, 0, 0);
    Vector4f realtimeLightmapScaleOffset = Vector4f(1, 1, 0, 0);
    uint32_t vertexOffset = 0;

    CombineInstance() { transform.SetIdentity(); }
};

// The mesh is set and has vertices, the sub-mesh exists, and a second mesh,
// when set, has as many vertices.
bool IsCombineInstanceValid(const CombineInstance& instance);
// The mesh a channel is read from: the second mesh when it has the channel
// (channel -1: never), else the instance's mesh. Returns IsCombineInstanceValid.
bool GetMeshForChannel(const CombineInstance& instance, int channel, const Mesh*& out);
// Writes the sub-mesh's triangles moved to the instance's place (its own
// offset with useInstanceOffset, else runningVertexOffset, which grows by the
// mesh's vertex count) into destination as 16-bit indices, reversed when the
// transform mirrors (so the winding stays outward). out is scratch. Returns
// the index count; 0 for a sub-mesh outside the mesh, and 0 with an error
// when the moved indices would not fit 16 bits (more than 65,535 vertices
// combined). destination holds the sub-mesh's triangle-list count.
uint32_t ExtractMeshIndices(dynamic_array<uint32_t>& out, const CombineInstance& instance, bool useInstanceOffset,
                            uint32_t& runningVertexOffset, uint16_t* destination);
