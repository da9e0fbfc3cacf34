/*
 * Finds the surface height closest below a raised query point, from triangles and from terrains.
 * Each layer's meshes are checked once when added, and the resulting flags let later lookups walk
 * the triangles without range checks. SetPositionHeight lifts the point, asks both sources and
 * keeps the closer answer. Triangles are cut to a small square around the point, and the best
 * height so far narrows the box that rejects meshes and tree nodes. BuildBVTree lays out the
 * depth-first node array this walk steps through.
 */
#include "Runtime/AI/Internal/HeightMeshQuery.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Interfaces/ITerrainManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Keeps the part of the polygon on the side where sign * (p[axis] - plane) >= 0,
    // points on the plane included.
    int ClipPolygon(const Vector3f* in, int n, Vector3f* out, int axis, float plane, float sign)
    {
        // Begins with the closing edge from the last point to the first. One plane adds at most
        // one point to a convex polygon, so a triangle has at most 7 points after four cuts and
        // fits the caller's buffers of 8.
        int m = 0;
        for (int i = 0, j = n - 1; i < n; j = i, ++i)
        {
            const float di = sign * ((&in[i].x)[axis] - plane);
            const float dj = sign * ((&in[j].x)[axis] - plane);
            // Only an edge whose ends lie strictly on both sides crosses: an
            // end on the plane is kept as it is, never doubled.
            if ((di > 0.0f && dj < 0.0f) || (di < 0.0f && dj > 0.0f))
            {
                // The crossing as a fraction of the way from j to i: with dj = 1 and di = -3, s =
                // 1 / 4. The signs differ here, so the divisor is not zero.
                const float s = dj / (dj - di);
                out[m++] = Vector3f(in[j].x + (in[i].x - in[j].x) * s, in[j].y + (in[i].y - in[j].y) * s, in[j].z + (in[i].z - in[j].z) * s);
            }
            if (di >= 0.0f)
                out[m++] = in[i];
        }
        return m;
    }

    // The highest point of the triangle inside the square; false when the
    // clipped rest is a segment or less.
    bool TriangleHeight(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& pos, float r, float* height)
    {
        // The cuts alternate between the two buffers, and the fourth writes into bufA, which is
        // why the heights are read from there. Height is linear over a triangle, so the maximum
        // lies at a corner of the cut polygon.
        Vector3f bufA[8], bufB[8];
        bufA[0] = a;
        bufA[1] = b;
        bufA[2] = c;
        int n = ClipPolygon(bufA, 3, bufB, 0, pos.x - r, 1.0f);
        if (n <= 2)
            return false;
        n = ClipPolygon(bufB, n, bufA, 0, pos.x + r, -1.0f);
        if (n <= 2)
            return false;
        n = ClipPolygon(bufA, n, bufB, 2, pos.z - r, 1.0f);
        if (n <= 2)
            return false;
        n = ClipPolygon(bufB, n, bufA, 2, pos.z + r, -1.0f);
        if (n <= 2)
            return false;
        float best = bufA[0].y;
        for (int i = 1; i < n; ++i)
            best = std::max(best, bufA[i].y);
        *height = best;
        return true;
    }

    struct BVItem
    {
        Vector3f min;
        Vector3f max;
        int triangle;
    };

    template<int kAxis>
    struct NodeSorter
    {
        bool operator()(const BVItem& a, const BVItem& b) const
        {
            return ((&a.min.x)[kAxis] + (&a.max.x)[kAxis]) * 0.5f < ((&b.min.x)[kAxis] + (&b.max.x)[kAxis]) * 0.5f;
        }
    };
    typedef NodeSorter<0> NodeXSorter;
    typedef NodeSorter<1> NodeYSorter;
    typedef NodeSorter<2> NodeZSorter;

    void Subdivide(BVItem* items, int start, int end, const dynamic_array<int>& source, dynamic_array<int>& indices,
                   dynamic_array<HeightMeshBVNode>& nodes, int maxLeafTriangles)
    {
        // Nodes are reached by index, not by reference, because the recursive calls append to the
        // array and may move its storage.
        const int index = int(nodes.size());
        nodes.push_back(HeightMeshBVNode());
        Vector3f bmin = items[start].min, bmax = items[start].max;
        for (int k = start + 1; k < end; ++k)
        {
            bmin = Vector3f(std::min(bmin.x, items[k].min.x), std::min(bmin.y, items[k].min.y), std::min(bmin.z, items[k].min.z));
            bmax = Vector3f(std::max(bmax.x, items[k].max.x), std::max(bmax.y, items[k].max.y), std::max(bmax.z, items[k].max.z));
        }
        nodes[index].min = bmin;
        nodes[index].max = bmax;
        if (end - start <= maxLeafTriangles)
        {
            // The leaf starts at the number of triangles already written out, which keeps its
            // range contiguous.
            nodes[index].i = int(indices.size() / 3);
            nodes[index].n = end - start;
            for (int k = start; k < end; ++k)
                for (int c = 0; c < 3; ++c)
                    indices.push_back(source[size_t(items[k].triangle) * 3 + c]);
            return;
        }
        const float ex = bmax.x - bmin.x, ey = bmax.y - bmin.y, ez = bmax.z - bmin.z;
        int axis = ey > ex ? 1 : 0;
        if (ez > (axis == 1 ? ey : ex))
            axis = 2;
        if (axis == 0)
            std::sort(items + start, items + end, NodeXSorter());
        else if (axis == 1)
            std::sort(items + start, items + end, NodeYSorter());
        else
            std::sort(items + start, items + end, NodeZSorter());
        // Halves by count, so triangles with equal centres still separate. At least two items
        // remain here, as the leaf limit is 1 or more, so neither half is empty: 3 items give 1
        // and 2.
        const int mid = start + (end - start) / 2;
        // The first half must directly follow its parent, because the walk goes to the next node
        // when a box overlaps.
        Subdivide(items, start, mid, source, indices, nodes, maxLeafTriangles);
        Subdivide(items, mid, end, source, indices, nodes, maxLeafTriangles);
        // Negative marks an inner node; the amount is the distance to the last node of its
        // subtree. A root at 0 with five nodes gets 0 - 4 = -4. A skip lands on that last leaf,
        // whose box lies inside the one just missed, and the walk moves on from there.
        nodes[index].i = index - (int(nodes.size()) - 1);
    }
}

bool HeightMeshIsSound(const HeightMeshData& mesh)
{
    const size_t vertexCount = mesh.m_Vertices.size();
    if (mesh.m_Indices.size() % 3 != 0)
        return false;
    for (int index : mesh.m_Indices)
        if (index < 0 || size_t(index) >= vertexCount)
            return false;
    const long long triangleCount = (long long)(mesh.m_Indices.size() / 3);
    const long long nodeCount = (long long)mesh.m_Nodes.size();
    // A leaf's range must end within the triangles. An inner node may skip as far as nodeCount,
    // which ends the walk, but no further. The sums use 64 bits, so large stored values cannot
    // wrap round and pass.
    for (long long t = 0; t < nodeCount; ++t)
    {
        const HeightMeshBVNode& node = mesh.m_Nodes[size_t(t)];
        if (node.i >= 0)
        {
            if (node.n < 0 || (long long)node.i + node.n > triangleCount)
                return false;
        }
        else if (t + 1 - (long long)node.i > nodeCount + 1)
            return false;
    }
    return true;
}

bool OverlapBounds(const Vector3f& aMin, const Vector3f& aMax, const Vector3f& bMin, const Vector3f& bMax)
{
    return aMin.x <= bMax.x && aMax.x >= bMin.x && aMin.y <= bMax.y && aMax.y >= bMin.y && aMin.z <= bMax.z && aMax.z >= bMin.z;
}

void HeightMeshQuery::Init(float verticalOffset, float sampleRadius)
{
    m_VerticalOffset = verticalOffset;
    // With no width the cuts would leave a segment or less, and no triangle would give a height. A
    // NaN fails the comparison and also becomes 0.001.
    m_SampleRadius = sampleRadius > 0.001f ? sampleRadius : 0.001f;
}

void HeightMeshQuery::AddHeightData(int layer, const NavMeshData::HeightMeshArray* meshes, const NavMeshData::HeightmapArray* heightmaps)
{
    if (meshes->empty() && heightmaps->empty())
        return;
    // Only pointers to the arrays are kept, and the flags are worked out just here. Until
    // RemoveHeightData, the mesh count must not change and the indices and trees must stay within
    // their arrays.
    HeightData data{meshes, heightmaps, std::vector<bool>(meshes->size())};
    for (size_t i = 0; i < meshes->size(); ++i)
    {
        data.usable[i] = HeightMeshIsSound((*meshes)[i]);
        if (!data.usable[i])
            ErrorStringMsg("Height mesh %i is damaged and is skipped", int(i));
    }
    m_HeightData[layer] = std::move(data);
}

void HeightMeshQuery::RemoveHeightData(int layer)
{
    m_HeightData.erase(layer);
}

bool HeightMeshQuery::GetGeometryHeight(const Vector3f& pos, float* height) const
{
    const float r = m_SampleRadius;
    // Starts below every finite height and only rises, across all layers and meshes, so the
    // highest surface strictly under pos.y wins.
    float best = -std::numeric_limits<float>::infinity();
    for (const auto& entry : m_HeightData)
    {
        const NavMeshData::HeightMeshArray& meshes = *entry.second.meshes;
        for (size_t m = 0; m < meshes.size(); ++m)
        {
            if (!entry.second.usable[m])
                continue;
            const HeightMeshData& mesh = meshes[m];
            const size_t triangleCount = mesh.m_Indices.size() / 3;
            Vector3f qmin(pos.x - r, best, pos.z - r), qmax(pos.x + r, pos.y, pos.z + r);
            if (!OverlapBounds(mesh.m_Bounds.m_Center - mesh.m_Bounds.m_Extent, mesh.m_Bounds.m_Center + mesh.m_Bounds.m_Extent, qmin, qmax))
                continue;
            // Indices and leaf ranges were checked when the mesh was added.
            auto testTriangles = [&](size_t first, size_t count) {
                for (size_t t = first; t < first + count; ++t)
                {
                    const int ia = mesh.m_Indices[t * 3], ib = mesh.m_Indices[t * 3 + 1], ic = mesh.m_Indices[t * 3 + 2];
                    float h;
                    if (TriangleHeight(mesh.m_Vertices[ia], mesh.m_Vertices[ib], mesh.m_Vertices[ic], pos, r, &h) && h > best && h < pos.y)
                    {
                        best = h;
                        // Raises the box the walk is using, so nodes wholly below the new best are
                        // skipped from here on.
                        qmin.y = best;
                    }
                }
            };
            if (mesh.m_Nodes.empty())
            {
                testTriangles(0, triangleCount);
                continue;
            }
            const int nodeCount = int(mesh.m_Nodes.size());
            for (int t = 0; t < nodeCount;)
            {
                const HeightMeshBVNode& node = mesh.m_Nodes[t];
                const bool overlap = OverlapBounds(node.min, node.max, qmin, qmax);
                const bool leaf = node.i >= 0;
                if (overlap && leaf)
                    testTriangles(size_t(node.i), size_t(node.n));
                // An overlapping inner node leads to its first child, a leaf to the node after it,
                // and a missed inner node skips ahead by its stored amount.
                t += (overlap || leaf) ? 1 : -node.i;
            }
        }
    }
    if (best == -std::numeric_limits<float>::infinity())
    {
        *height = pos.y;
        return false;
    }
    *height = best;
    return true;
}

bool HeightMeshQuery::GetTerrainHeight(const Vector3f& pos, float* height) const
{
    *height = pos.y;
    ITerrainManager* terrains = GetITerrainManager();
    if (terrains == nullptr)
        return false;
    float best = -std::numeric_limits<float>::infinity();
    for (const auto& entry : m_HeightData)
    {
        for (const HeightmapData& heightmap : *entry.second.heightmaps)
        {
            const Object* terrainData = Object::IDToPointer(heightmap.terrainData.GetInstanceID());
            float h = 0.0f;
            if (terrains->GetInterpolatedHeight(terrainData, heightmap.position, pos, h) && h > best && h < pos.y)
                best = h;
        }
    }
    if (best == -std::numeric_limits<float>::infinity())
        return false;
    *height = best;
    return true;
}

bool HeightMeshQuery::SetPositionHeight(float* pos) const
{
    if (m_HeightData.empty())
        return false;
    // Raising the point lets a surface slightly above the position count. With offset 0.42, y 0.7
    // asks at 1.12 and finds a floor at 1.0; y 0.5 asks at 0.92 and misses it.
    const Vector3f q(pos[0], pos[1] + m_VerticalOffset, pos[2]);
    float geometry = 0.0f, terrain = 0.0f;
    const bool g = GetGeometryHeight(q, &geometry);
    const bool t = GetTerrainHeight(q, &terrain);
    // Both heights lie below q.y, so the closer one is the higher. The strict test gives equal
    // distances to the terrain.
    if (g && t)
        pos[1] = std::fabs(q.y - geometry) < std::fabs(q.y - terrain) ? geometry : terrain;
    else if (g)
        pos[1] = geometry;
    else if (t)
        pos[1] = terrain;
    else
        return false;
    return true;
}

bool BuildBVTree(const dynamic_array<Vector3f>& vertices, dynamic_array<int>& indices, dynamic_array<HeightMeshBVNode>& nodes,
                 int maxLeafTriangles)
{
    nodes.resize_uninitialized(0);
    const int count = int(indices.size() / 3);
    dynamic_array<BVItem> items(kMemTempAlloc);
    items.reserve(size_t(count));
    for (int k = 0; k < count; ++k)
    {
        BVItem item;
        const Vector3f& a = vertices[indices[size_t(k) * 3]];
        item.min = a;
        item.max = a;
        for (int c = 1; c < 3; ++c)
        {
            const Vector3f& v = vertices[indices[size_t(k) * 3 + c]];
            item.min = Vector3f(std::min(item.min.x, v.x), std::min(item.min.y, v.y), std::min(item.min.z, v.z));
            item.max = Vector3f(std::max(item.max.x, v.x), std::max(item.max.y, v.y), std::max(item.max.z, v.z));
        }
        item.triangle = k;
        items.push_back(item);
    }
    // The indices are emptied and rewritten in leaf order, so the leaves read from this copy.
    const dynamic_array<int> source(indices, kMemTempAlloc);
    indices.resize_uninitialized(0);
    // A limit of 0 would split a single triangle into nothing and itself without end, hence at
    // least 1. Without triangles the node array stays empty, and the query then uses its plain
    // loop.
    if (count > 0)
        Subdivide(items.data(), 0, count, source, indices, nodes, maxLeafTriangles < 1 ? 1 : maxLeafTriangles);
    return true;
}
