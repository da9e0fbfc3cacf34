/*
 * Reorders a mesh's triangles and vertices without changing the surface it describes. The two
 * index functions share one loop that reads each sub-mesh as triangles, passes them to a
 * reordering routine and writes the result back as a triangle list. The vertex function numbers
 * vertices by first use, rewrites the indices, then moves vertex data, skin and blend shape deltas
 * through the same maps, so all of these must change together.
 */
#include "Runtime/Graphics/Mesh/MeshOptimizer.h"
#include <algorithm>
#include "Runtime/Graphics/Mesh/Mesh.h"

namespace
{
    const uint32_t kNoVertex = 0xFFFFFFFFu;

    // `reorder` gets separate input and output arrays of equal size. The output is uninitialised,
    // so it has to write every index.
    template<class Reorder>
    void ReorderEverySubMesh(Mesh& mesh, Reorder reorder)
    {
        dynamic_array<uint32_t> triangles(kMemTempAlloc);
        dynamic_array<uint32_t> reordered(kMemTempAlloc);
        for (uint32_t s = 0; s < mesh.GetSubMeshCount(); s++)
        {
            mesh.GetTriangles(triangles, s);
            reordered.resize_uninitialized(triangles.size());
            reorder(reordered.data(), mesh.GetVertexCount(), triangles.data(), uint32_t(triangles.size() / 3));
            mesh.SetIndices(reordered.data(), reordered.size(), s, kPrimitiveTriangles);
        }
    }

    // Renumbers the deltas through oldToNew, then removes those of dropped
    // vertices from each shape's range, closing the gaps.
    void RemapBlendShapes(BlendShapeData& shapes, const dynamic_array<uint32_t>& oldToNew)
    {
        dynamic_array<BlendShapeVertex>& vertices = shapes.vertices;
        for (BlendShapeVertex& v : vertices)
            v.index = v.index < oldToNew.size() ? oldToNew[v.index] : kNoVertex;
        for (size_t s = 0; s < shapes.shapes.size(); s++)
        {
            BlendShape& shape = shapes.shapes[s];
            // The sum is taken in 64 bits so that large values cannot wrap round and pass the
            // check.
            if (uint64_t(shape.firstVertex) + shape.vertexCount > vertices.size())
                continue;
            BlendShapeVertex* begin = vertices.data() + shape.firstVertex;
            BlendShapeVertex* end = begin + shape.vertexCount;
            // kNoVertex is the largest 32-bit value, so sorting by index gathers the dropped
            // deltas at the end of the range, where one erase removes them.
            std::sort(begin, end, [](const BlendShapeVertex& a, const BlendShapeVertex& b) { return a.index < b.index; });
            uint32_t dropped = 0;
            // The signed cast keeps the offset negative; in unsigned arithmetic it would wrap.
            while (dropped < shape.vertexCount && end[-1 - int64_t(dropped)].index == kNoVertex)
                dropped++;
            if (dropped == 0)
                continue;
            const uint32_t rangeEnd = shape.firstVertex + shape.vertexCount;
            vertices.erase(vertices.begin() + (rangeEnd - dropped), vertices.begin() + rangeEnd);
            shape.vertexCount -= dropped;
            // Ranges behind the gap slide down: if a shape covers deltas 4 to 9 and loses two, one
            // that started at 10 now starts at 8.
            for (BlendShape& later : shapes.shapes)
                if (&later != &shape && later.firstVertex >= rangeEnd)
                    later.firstVertex -= dropped;
        }
    }
}

void OptimizeIndexBuffers(Mesh& mesh)
{
    ReorderEverySubMesh(mesh, [](uint32_t* out, uint32_t vertexCount, const uint32_t* in, uint32_t triangleCount) {
        VertexCacheOptimizer<unsigned int, 16> optimizer;
        optimizer.OptimizeTriangles(out, vertexCount, in, triangleCount);
    });
}

void DeOptimizeIndexBuffers(Mesh& mesh)
{
    ReorderEverySubMesh(mesh, [](uint32_t* out, uint32_t vertexCount, const uint32_t* in, uint32_t triangleCount) {
        VertexCacheDeOptimizer<unsigned int, 16> optimizer;
        optimizer.DeOptimizeTriangles(out, vertexCount, in, triangleCount);
    });
}

void OptimizeReorderVertexBuffer(Mesh& mesh)
{
    const uint32_t vertexCount = mesh.GetVertexCount();
    dynamic_array<BoneInfluence> skin(kMemTempAlloc);
    // A copy is needed because m_Skin is overwritten in place below, and an entry may be read
    // after its slot has been refilled.
    skin.assign(mesh.GetSkinningData().m_Skin.begin(), mesh.GetSkinningData().m_Skin.end());

    dynamic_array<uint32_t> oldToNew(kMemTempAlloc);
    oldToNew.resize_initialized(vertexCount, kNoVertex);
    dynamic_array<uint32_t> newToOld(kMemTempAlloc);
    newToOld.resize_initialized(vertexCount, kNoVertex);
    // Both the next free number and the count of vertices kept. Triangles 5 2 7 and 2 5 9 become 0
    // 1 2 and 1 0 3, leaving `next` at 4.
    uint32_t next = 0;
    dynamic_array<uint32_t> triangles(kMemTempAlloc);
    for (uint32_t s = 0; s < mesh.GetSubMeshCount(); s++)
    {
        mesh.GetTriangles(triangles, s);
        for (uint32_t& index : triangles)
        {
            if (index >= vertexCount)
                continue; // the mesh refuses such lists on load; never index past the maps
            if (oldToNew[index] == kNoVertex)
            {
                oldToNew[index] = next;
                newToOld[next] = index;
                next++;
            }
            index = oldToNew[index];
        }
        mesh.SetIndices(triangles.data(), triangles.size(), s, kPrimitiveTriangles);
    }

    // Must wait until all sub-meshes are numbered, when the map is complete. Vertices that no
    // triangle uses have no entry and are dropped.
    RemapVertexDataChannels(newToOld.data(), next, mesh.GetWritableVertexData());
    // Skin is remapped only if it has one entry per old vertex; otherwise newToOld could index
    // past its end.
    if (skin.size() == vertexCount && vertexCount != 0)
    {
        MeshSkinningData& skinning = mesh.GetWritableSkinningData();
        skinning.m_Skin.resize_uninitialized(next);
        for (uint32_t k = 0; k < next; k++)
            skinning.m_Skin[k] = skin[newToOld[k]];
        skinning.ClearSkinCache();
    }
    RemapBlendShapes(mesh.GetWritableBlendShapeData(), oldToNew);
    mesh.SetChannelsDirty(mesh.GetVertexData().GetChannelMask(), true);
}
