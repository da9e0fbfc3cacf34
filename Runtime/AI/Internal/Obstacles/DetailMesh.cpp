/*
 * Copies the detail surface of a tile blob into arrays relative to a centre point and answers box
 * queries on it in the xz plane. DetailMesh::Build has to run first: it copies vertices and
 * triangles polygon by polygon, then has SubdivideDetailNodes lay out a depth-first tree for the
 * larger polygons. QueryDetailBVTree walks that layout without a stack and passes triangle numbers
 * to a callback. PickHeightCallback is such a callback and carries its best result from one batch
 * to the next.
 */
#include "Runtime/AI/Internal/Obstacles/DetailMesh.h"
#include <algorithm>
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshTile.h"

namespace
{
    // Boxes that merely touch count as overlapping, and y is ignored.
    bool Overlap2D(const Vector3f& amin, const Vector3f& amax, const Vector3f& bmin, const Vector3f& bmax)
    {
        return amin.x <= bmax.x && amax.x >= bmin.x && amin.z <= bmax.z && amax.z >= bmin.z;
    }

    struct CentreSorter
    {
        int axis;
        bool operator()(const DetailMeshBuildItem& a, const DetailMeshBuildItem& b) const
        {
            // Min plus max is twice the centre, which sorts the same as the centre itself.
            return (&a.bmin.x)[axis] + (&a.bmax.x)[axis] < (&b.bmin.x)[axis] + (&b.bmax.x)[axis];
        }
    };
}

// The returned pointers lead into the blob, so it must outlive them. Each offset builds on the
// header counts of the sections before it.
TileSections GetTileSections(const unsigned char* tile)
{
    TileSections s;
    s.header = reinterpret_cast<const dtTileHeader*>(tile);
    const unsigned char* p = tile + sizeof(dtTileHeader);
    s.verts = reinterpret_cast<const float*>(p);
    p += 12 * s.header->vertCount;
    s.polys = reinterpret_cast<const dtPoly*>(p);
    p += sizeof(dtPoly) * s.header->polyCount;
    s.detailMeshes = reinterpret_cast<const dtDetailMesh*>(p);
    p += sizeof(dtDetailMesh) * s.header->detailMeshCount;
    s.detailVerts = reinterpret_cast<const float*>(p);
    p += 12 * s.header->detailVertCount;
    s.detailTris = reinterpret_cast<const dtDetailTri*>(p);
    return s;
}

// Expects an empty mesh, since vertices and polygon records are appended, and a detail mesh entry
// for each polygon.
void DetailMesh::Build(const unsigned char* tile, const Vector3f& centre)
{
    const TileSections s = GetTileSections(tile);
    const dtTileHeader& h = *s.header;
    m_Vertices.reserve(size_t(h.vertCount + h.detailVertCount));
    // Sized up front because triangles are written at their source positions, which keeps triBase
    // valid in both the tile and the copy.
    m_Triangles.resize_initialized(size_t(4 * h.detailTriCount), 0);
    m_Polys.reserve(size_t(h.polyCount));
    int treeTriangles = 0;
    for (int p = 0; p < h.polyCount; ++p)
    {
        const dtPoly& poly = s.polys[p];
        const dtDetailMesh& dm = s.detailMeshes[p];
        // Corners come first, so a triangle's vertex number below poly.vertCount is a corner and
        // the rest are detail vertices. With 4 corners and 2 detail vertices, number 5 is the
        // second detail vertex.
        DetailMeshPoly record = {int(m_Vertices.size()), poly.vertCount + dm.vertCount, int(dm.triBase), dm.triCount, 0, 0};
        for (int k = 0; k < poly.vertCount; ++k)
        {
            const float* v = s.verts + 3 * poly.verts[k];
            m_Vertices.push_back(Vector3f(v[0], v[1], v[2]) - centre);
        }
        for (int k = 0; k < dm.vertCount; ++k)
        {
            const float* v = s.detailVerts + 3 * (dm.vertBase + k);
            m_Vertices.push_back(Vector3f(v[0], v[1], v[2]) - centre);
        }
        for (int t = 0; t < dm.triCount; ++t)
        {
            const dtDetailTri& tri = s.detailTris[dm.triBase + t];
            uint16_t* out = &m_Triangles[4 * (dm.triBase + t)];
            out[0] = tri.verts[0];
            out[1] = tri.verts[1];
            out[2] = tri.verts[2];
            out[3] = tri.flags;
        }
        if (dm.triCount > 6)
            treeTriangles += dm.triCount;
        m_Polys.push_back(record);
    }
    if (treeTriangles == 0)
        return;
    // A tree with n leaves has 2n - 1 nodes, so 7 triangles need 13 and this reserve covers all
    // trees.
    m_Nodes.reserve(size_t(2 * treeTriangles));
    dynamic_array<DetailMeshBuildItem> items(kMemTempAlloc);
    dynamic_array<DetailMeshBVNode> scratch(kMemTempAlloc);
    for (DetailMeshPoly& record : m_Polys)
    {
        if (record.triCount <= 6)
            continue;
        items.resize_uninitialized(size_t(record.triCount));
        for (int t = 0; t < record.triCount; ++t)
        {
            const uint16_t* tri = &m_Triangles[4 * (record.triBase + t)];
            DetailMeshBuildItem& item = items[t];
            item.bmin = item.bmax = m_Vertices[record.vertBase + tri[0]];
            for (int k = 1; k < 3; ++k)
            {
                const Vector3f& v = m_Vertices[record.vertBase + tri[k]];
                item.bmin = Vector3f(std::min(item.bmin.x, v.x), std::min(item.bmin.y, v.y), std::min(item.bmin.z, v.z));
                item.bmax = Vector3f(std::max(item.bmax.x, v.x), std::max(item.bmax.y, v.y), std::max(item.bmax.z, v.z));
            }
            item.index = t;
        }
        // Each tree is built from position 0; its inner nodes hold relative counts, so it can be
        // appended at any nodeBase unchanged.
        scratch.resize_uninitialized(0);
        SubdivideDetailNodes(scratch, items.data(), 0, record.triCount);
        record.nodeBase = int(m_Nodes.size());
        record.nodeCount = int(scratch.size());
        for (const DetailMeshBVNode& node : scratch)
            m_Nodes.push_back(node);
    }
}

// Needs imin < imax. Reorders the items in place; their index field keeps the link to the
// triangle.
void SubdivideDetailNodes(dynamic_array<DetailMeshBVNode>& nodes, DetailMeshBuildItem* items, int imin, int imax)
{
    const int self = int(nodes.size());
    // Takes the parent's slot ahead of its children. The node is filled in a local and stored by
    // index, because the recursive calls may reallocate the array.
    nodes.push_back(DetailMeshBVNode());
    DetailMeshBVNode node;
    node.bmin = items[imin].bmin;
    node.bmax = items[imin].bmax;
    for (int i = imin + 1; i < imax; ++i)
    {
        node.bmin = Vector3f(std::min(node.bmin.x, items[i].bmin.x), std::min(node.bmin.y, items[i].bmin.y), std::min(node.bmin.z, items[i].bmin.z));
        node.bmax = Vector3f(std::max(node.bmax.x, items[i].bmax.x), std::max(node.bmax.y, items[i].bmax.y), std::max(node.bmax.z, items[i].bmax.z));
    }
    if (imax - imin == 1)
    {
        node.index = items[imin].index;
        nodes[self] = node;
        return;
    }
    const Vector3f size = node.bmax - node.bmin;
    int axis = 0;
    if (size.y > size.x)
        axis = 1;
    if (size.z > (&size.x)[axis])
        axis = 2;
    std::sort(items + imin, items + imax, CentreSorter{axis});
    // At least two items remain here, so neither half is empty and the recursion ends; 7 items
    // split into 3 and 4.
    const int imid = imin + (imax - imin) / 2;
    SubdivideDetailNodes(nodes, items, imin, imid);
    SubdivideDetailNodes(nodes, items, imid, imax);
    // Two leaves under a root at 0 make the size 3, so the root stores -2. Inner nodes are thus
    // always negative, while leaves are zero or more.
    node.index = -(int(nodes.size()) - self - 1);
    nodes[self] = node;
}

void QueryDetailBVTree(const DetailMesh& mesh, const DetailMeshPoly& poly, const Vector3f& bmin, const Vector3f& bmax,
                       QueryDetailBVTreeCallback& callback)
{
    int batch[32];
    int count = 0;
    auto add = [&](int triangle) {
        batch[count++] = triangle;
        if (count == 32)
        {
            callback.Process(mesh, poly, batch, count);
            count = 0;
        }
    };
    // Small polygons have no tree, so all their triangles are passed on without a box test; a
    // callback may get some outside the box.
    if (poly.nodeCount == 0)
    {
        for (int t = 0; t < poly.triCount; ++t)
            add(poly.triBase + t);
    }
    else
    {
        const int end = poly.nodeBase + poly.nodeCount;
        for (int i = poly.nodeBase; i < end;)
        {
            const DetailMeshBVNode& node = mesh.m_Nodes[i];
            const bool overlap = Overlap2D(bmin, bmax, node.bmin, node.bmax);
            const bool leaf = node.index >= 0;
            if (leaf && overlap)
                add(poly.triBase + node.index);
            if (overlap || leaf)
                ++i;
            else
                i += -node.index;
        }
    }
    // Flushes the remainder: 70 triangles arrive as 32, 32 and 6. With no hits the callback isn't
    // called.
    if (count > 0)
        callback.Process(mesh, poly, batch, count);
}

// The position must be relative to the same centre as the mesh. Use one object per position, as
// the best distance is never reset; if no triangle arrives, the height stays the position's own y.
void PickHeightCallback::Process(const DetailMesh& mesh, const DetailMeshPoly& poly, const int* triangles, int count)
{
    for (int n = 0; n < count; ++n)
    {
        const uint16_t* tri = &mesh.m_Triangles[4 * triangles[n]];
        const Vector3f* v[3] = {&mesh.m_Vertices[poly.vertBase + tri[0]], &mesh.m_Vertices[poly.vertBase + tri[1]],
                                &mesh.m_Vertices[poly.vertBase + tri[2]]};
        float h = 0.0f;
        if (dtClosestHeightPointTriangle(&m_Position.x, &v[0]->x, &v[1]->x, &v[2]->x, h))
        {
            m_Height = h;
            m_BestDistance = 0.0f;
        }
        // Once a triangle has contained the position, edges can't improve on distance 0. Later
        // triangles are still tested for containment, and the last one that contains it sets the
        // height.
        if (m_BestDistance <= 0.0f)
            continue;
        for (int k = 0; k < 3; ++k)
        {
            const Vector3f& a = *v[k];
            const Vector3f& b = *v[(k + 1) % 3];
            float t = 0.0f;
            const float d = dtDistancePtSegSqr2D(&m_Position.x, &a.x, &b.x, t);
            if (d < m_BestDistance)
            {
                m_BestDistance = d;
                // t is the fraction along the edge: heights 1 and 3 with t = 0.25 give 1.5. The
                // distance compared is squared and measured in xz only.
                m_Height = a.y + (b.y - a.y) * t;
            }
        }
    }
}
