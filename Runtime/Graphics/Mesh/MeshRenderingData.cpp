#include "Runtime/Graphics/Mesh/MeshRenderingData.h"

bool MeshRenderingData::ExtractMeshBuffers(unsigned int channels, MeshBuffers& out, bool flagA, bool flagB) const
{
    (void)channels;
    (void)flagA;
    (void)flagB;
    if (m_SharedMeshData == nullptr || m_Buffers.vertexStreamCount == 0)
        return false;
    out = m_Buffers;
    return true;
}
