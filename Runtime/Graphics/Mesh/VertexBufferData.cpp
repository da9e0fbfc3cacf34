/*
 * Copies a mesh's channel and stream tables into a flat description, while the vertex bytes stay
 * in the mesh and are passed by pointer only.
 */
#include "Runtime/Graphics/Mesh/VertexBufferData.h"
#include <cstring>
#include "Runtime/Graphics/Mesh/SharedMeshData.h"

void GetVertexBufferData(const SharedMeshData* mesh, VertexBufferData& out, int userValue)
{
    const VertexData& data = mesh->m_VertexData;
    memcpy(out.channels, data.GetChannels(), sizeof(out.channels));
    memcpy(static_cast<void*>(out.streams), data.GetStreams(), sizeof(out.streams));
    out.buffer = data.GetDataPtr();
    out.vertexCount = data.GetVertexCount();
    out.userValue = userValue;
}
