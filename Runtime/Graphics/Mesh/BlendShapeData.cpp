#include "Runtime/Graphics/Mesh/BlendShapeData.h"

const char* BlendShapeData::FindBrokenInvariant(uint32_t vertexCount) const
{
    for (const BlendShapeVertex& v : vertices)
        if (v.index >= vertexCount)
            return "blend-shape vertex index outside the vertices";
    for (const MeshBlendShape& s : shapes)
        if (uint64_t(s.firstVertex) + s.vertexCount > vertices.size())
            return "blend shape outside its vertex records";
    for (const MeshBlendShapeChannel& c : channels)
        if (c.frameIndex < 0 || c.frameCount < 0 || int64_t(c.frameIndex) + c.frameCount > int64_t(shapes.size()) ||
            int64_t(c.frameIndex) + c.frameCount > int64_t(fullWeights.size()))
            return "blend-shape channel outside its shapes";
    return nullptr;
}
