// Index lists from the input through the strip builder and back, the
// vertex-cache reordering (raw and on a mesh) and vertex welding. Whatever
// the indices, each step stays inside its inputs and outputs: strips hold
// only input vertices and give back exactly the input's triangles, the
// reordering keeps every triangle, the weld maps every vertex to a kept one.
//
// Input: byte 0 is the vertex count (1-256) the indices are wrapped into,
// byte 1 picks the weld tolerance, then 16-bit indices; vertex positions
// come from a small lattice chosen by the input bytes, so welds happen.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshOptimizer.h"
#include "Runtime/Graphics/Mesh/TriangleStrips.h"
#include "Runtime/Graphics/Mesh/WeldVertices.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    typedef std::array<uint32_t, 3> Triangle;

    // Rotated to start at the smallest index (winding kept), then sorted.
    std::vector<Triangle> Canonical(const uint32_t* list, size_t count)
    {
        std::vector<Triangle> out;
        for (size_t i = 0; i + 2 < count; i += 3)
        {
            Triangle t = {list[i], list[i + 1], list[i + 2]};
            std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
            out.push_back(t);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    void Check(bool condition)
    {
        if (!condition)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 2)
        return 0;
    const uint32_t vertexCount = 1u + data[0];
    const float tolerance = float(data[1] % 4) * 0.25F;
    std::vector<uint32_t> indices;
    for (size_t at = 2; at + 1 < size && indices.size() < 3 * 600; at += 2)
        indices.push_back((uint32_t(data[at]) | uint32_t(data[at + 1]) << 8) % vertexCount);
    indices.resize(indices.size() - indices.size() % 3);
    bool degenerate = false;
    for (size_t i = 0; i < indices.size(); i += 3)
        degenerate |= indices[i] == indices[i + 1] || indices[i + 1] == indices[i + 2] || indices[i] == indices[i + 2];

    dynamic_array<uint32_t> strip(kMemTempAlloc);
    if (Stripify(indices.data(), uint32_t(indices.size()), strip))
    {
        for (uint32_t v : strip)
            Check(v < vertexCount);
        const int triangles = CountTrianglesInStrip(strip.data(), uint32_t(strip.size()));
        std::vector<uint32_t> list(size_t(triangles) * 3 + 1, 0xDEADBEEFu);
        Destripify(strip.data(), uint32_t(strip.size()), list.data(), uint32_t(triangles) * 3);
        Check(list.back() == 0xDEADBEEFu);
        const std::vector<Triangle> in = Canonical(indices.data(), indices.size());
        const std::vector<Triangle> out = Canonical(list.data(), list.size() - 1);
        if (!degenerate)
            Check(in == out);
        Check(std::includes(in.begin(), in.end(), out.begin(), out.end()));
    }
    else
        Check(strip.empty());

    // The raw optimiser with a vertex count below some indices passes them through.
    std::vector<uint32_t> reordered(indices.size());
    VertexCacheOptimizer<unsigned int, 16> optimizer;
    optimizer.OptimizeTriangles(reordered.data(), vertexCount / 2, indices.data(), uint32_t(indices.size() / 3));
    Check(Canonical(indices.data(), indices.size()) == Canonical(reordered.data(), reordered.size()));

    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<Vector3f> points(vertexCount);
    for (uint32_t v = 0; v < vertexCount; v++)
    {
        const uint8_t b = data[(2 + v) % size];
        points[v] = Vector3f(float(b & 3), float((b >> 2) & 3) * 0.5F, float(b >> 4) * 0.25F);
    }
    mesh->SetVertices(points.data(), points.size());
    if (mesh->SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles))
    {
        OptimizeIndexBuffers(*mesh);
        dynamic_array<uint32_t> after(kMemTempAlloc);
        mesh->GetTriangles(after, 0);
        Check(Canonical(indices.data(), indices.size()) == Canonical(after.data(), after.size()));
    }
    WeldVerticesOutput weld;
    WeldVertices(mesh->GetVertexData(), dynamic_array<uint32_t>(kMemTempAlloc), tolerance, weld);
    Check(weld.remap.size() == vertexCount);
    Check(!weld.vertices.empty() && weld.vertices.size() <= vertexCount);
    for (uint32_t v = 0; v < vertexCount; v++)
    {
        Check(weld.remap[v] < weld.vertices.size());
        Check(weld.vertices[weld.remap[v]] < vertexCount);
    }
    DestroySingleObject(mesh);
    return 0;
}
