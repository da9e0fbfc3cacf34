/*
 * Cuts obstacle shapes out of one stored navmesh tile and writes what remains as a new tile. Each
 * obstacle record becomes a set of planes, and clipping the source detail triangles to them gives
 * upright convex hulls. The tile's polygons are loaded into a dynamic mesh, cut by those hulls,
 * set back on the source surface's height and linked anew. The work is done relative to the tile's
 * centre, which is added back before the result is stored. Polygons the cut left alone keep their
 * detail triangles, while pieces get clipped or fanned ones.
 */
#include "Runtime/AI/Internal/Obstacles/CarveNavMeshTile.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/AI/Internal/Obstacles/DetailMesh.h"
#include "Runtime/AI/Internal/Obstacles/DynamicMesh.h"
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveShapes.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshProfilerMarkers.h"
#include "Runtime/AI/NavMeshTile.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The stored form numbers vertices and polygon links in 16 bits.
    const int kMaxCarvedVertices = 65535;
    // A link is a polygon's index plus 1, and the bit 0x8000 marks a border side. With 32767
    // polygons the highest link is 32767, which still leaves that bit clear.
    const int kMaxCarvedPolygons = 32767;

    Vector3f NormalizedOrZero(const Vector3f& v)
    {
        const float length = std::sqrt(SqrMagnitude(v));
        // A vector too short to have a direction, or one with a NaN length, becomes zero. A plane
        // with a zero normal has distance 0 everywhere, so a repeated outline point clips nothing
        // away.
        return length > 1e-6f ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
    }

    // The upright plane through a and b whose negative side is the inside of
    // a clockwise outline.
    Plane EdgePlane(float x0, float z0, float x1, float z1)
    {
        // For the edge from (0, 0) to (0, 1) in x and z the normal is (-1, 0, 0), so the point (1,
        // 0) has distance -1 and is inside. An outline running the other way would turn inside and
        // outside round.
        Plane plane;
        plane.SetNormalAndPosition(NormalizedOrZero(Vector3f(-(z1 - z0), 0.0f, x1 - x0)), Vector3f(x0, 0.0f, z0));
        return plane;
    }

    // Clips the points of one detail triangle to the inside (distance at
    // most 0) of every plane, Sutherland-Hodgman, stopping once empty.
    void ClipTriangle(dynamic_array<Vector3f>& points, dynamic_array<Vector3f>& next, const DetailMesh& mesh, const DetailMeshPoly& poly,
                      int triangle, const dynamic_array<Plane>& planes)
    {
        // Each triangle takes four 16-bit values, of which the first three are corner indices
        // counted from the polygon's vertBase.
        const uint16_t* tri = &mesh.m_Triangles[4 * triangle];
        points.resize_uninitialized(0);
        for (int k = 0; k < 3; ++k)
            points.push_back(mesh.m_Vertices[poly.vertBase + tri[k]]);
        for (const Plane& plane : planes)
        {
            next.resize_uninitialized(0);
            const size_t m = points.size();
            for (size_t k = 0; k < m; ++k)
            {
                const Vector3f& a = points[k];
                const Vector3f& b = points[(k + 1) % m];
                const float da = plane.GetDistanceToPoint(a), db = plane.GetDistanceToPoint(b);
                // A point exactly on the plane is kept, so shapes that only touch a plane can
                // leave a single point or an edge.
                if (da <= 0.0f)
                    next.push_back(a);
                // Adds the crossing point only when the two ends lie on different sides, so da -
                // db cannot be zero. With da = -1 and db = 3 the crossing is at -1 / -4 = 0.25 of
                // the way from a to b.
                if ((da <= 0.0f) != (db <= 0.0f))
                    next.push_back(a + (b - a) * (da / (da - db)));
            }
            points = next;
            if (points.empty())
                return;
        }
    }

    // Welds what the obstacle's planes leave of each triangle into the
    // outline points of a hull.
    class HullClipCallback : public QueryDetailBVTreeCallback
    {
    public:
        HullClipCallback(const dynamic_array<Plane>& planes, VertexWelder<64>& welder) : m_Planes(planes), m_Welder(welder) {}
        void Process(const DetailMesh& mesh, const DetailMeshPoly& poly, const int* triangles, int count) override
        {
            for (int n = 0; n < count; ++n)
            {
                ClipTriangle(m_Points, m_Next, mesh, poly, triangles[n], m_Planes);
                for (const Vector3f& p : m_Points)
                    m_Welder.AddUnique(p);
                m_Found = m_Found || !m_Points.empty();
            }
        }
        // Set once any triangle keeps a point, even if the welder merged it into an earlier one.
        // BuildDetailHulls drops a source polygon for which this stays false.
        bool m_Found = false;

    private:
        const dynamic_array<Plane>& m_Planes;
        VertexWelder<64>& m_Welder;
        dynamic_array<Vector3f> m_Points{kMemTempAlloc};
        dynamic_array<Vector3f> m_Next{kMemTempAlloc};
    };

    // The source detail surface inside a new polygon: its vertices and
    // triangles (three indices each, into its own vertices).
    struct ClippedDetailMesh
    {
        dynamic_array<Vector3f> vertices{kMemTempAlloc};
        // Indices are narrowed to 16 bits as they are stored. The size test after clipping turns
        // down a piece with 0xFF00 or more vertices before they are used.
        dynamic_array<uint16_t> triangles{kMemTempAlloc};
    };

    // Clips each triangle to the polygon's edge planes and fans what is left.
    class DetailClipCallback : public QueryDetailBVTreeCallback
    {
    public:
        // The welder works directly on out.vertices, so the numbers AddUnique returns serve as the
        // triangles' indices.
        DetailClipCallback(const dynamic_array<Plane>& planes, ClippedDetailMesh& out, float weldDistance)
            : m_Planes(planes), m_Out(out), m_Welder(out.vertices, weldDistance) {}
        void Process(const DetailMesh& mesh, const DetailMeshPoly& poly, const int* triangles, int count) override
        {
            for (int n = 0; n < count; ++n)
            {
                ClipTriangle(m_Points, m_Next, mesh, poly, triangles[n], m_Planes);
                // Guards the reads of the first two points. A remainder of two points can still
                // add vertices but makes no triangle.
                if (m_Points.size() < 2)
                    continue;
                const int a = m_Welder.AddUnique(m_Points[0]);
                int b = m_Welder.AddUnique(m_Points[1]);
                // Five points 0 to 4 give the triangles 0-1-2, 0-2-3 and 0-3-4.
                for (size_t k = 2; k < m_Points.size(); ++k)
                {
                    const int f = m_Welder.AddUnique(m_Points[k]);
                    // Corners welded into one another would make a triangle without area, so it is
                    // skipped; b still moves on and the fan continues from the next point.
                    if (a != b && b != f && a != f)
                    {
                        m_Out.triangles.push_back(uint16_t(a));
                        m_Out.triangles.push_back(uint16_t(b));
                        m_Out.triangles.push_back(uint16_t(f));
                    }
                    b = f;
                }
            }
        }

    private:
        const dynamic_array<Plane>& m_Planes;
        ClippedDetailMesh& m_Out;
        VertexWelder<64> m_Welder;
        dynamic_array<Vector3f> m_Points{kMemTempAlloc};
        dynamic_array<Vector3f> m_Next{kMemTempAlloc};
    };

    // Records come from component data: one with broken or far-off numbers
    // cuts nothing (the same bound the crowd keeps agents within).
    bool IsUsable(const Vector3f& v) { return std::fabs(v.x) <= 1e7f && std::fabs(v.y) <= 1e7f && std::fabs(v.z) <= 1e7f; }
    bool IsUsableRecord(const NavMeshCarveData& r)
    {
        // The comparisons are false for NaN, so a record with a single NaN component is refused as
        // well.
        return IsUsable(r.position) && IsUsable(r.extents) && IsUsable(r.xAxis) && IsUsable(r.yAxis) && IsUsable(r.zAxis) &&
               IsUsable(r.bounds.m_Min) && IsUsable(r.bounds.m_Max);
    }

    bool Overlaps(const Vector3f& amin, const Vector3f& amax, const Vector3f& bmin, const Vector3f& bmax)
    {
        // Boxes that only touch count as overlapping.
        return amin.x <= bmax.x && amax.x >= bmin.x && amin.y <= bmax.y && amax.y >= bmin.y && amin.z <= bmax.z && amax.z >= bmin.z;
    }

    // Handles the records one at a time. Polygons whose bounds meet the obstacle's box are marked
    // and gathered through their links into connected groups, and each group yields one hull.
    // Surfaces that are not joined within the box, such as two floors above each other, therefore
    // get hulls of their own and are not merged into one outline.
    void BuildDetailHulls(std::vector<DynamicMesh::DetailHull>& hulls, const DetailMesh& detail, const TileSections& tile, const Vector3f& c,
                          unsigned int carveCount, const NavMeshCarveData* carveData, float walkableHeight, float walkableRadius)
    {
        PROFILER_AUTO(NavMeshProfiler::kCarvingConvexHulls, nullptr);
        const int polyCount = tile.header->polyCount;
        dynamic_array<Plane> planes(kMemTempAlloc);
        dynamic_array<Vector3f> points(kMemTempAlloc);
        VertexWelder<64> welder(points, 0.01f);
        std::vector<uint8_t> marked(static_cast<size_t>(polyCount), 0), visited(static_cast<size_t>(polyCount), 0);
        for (unsigned int r = 0; r < carveCount; ++r)
        {
            const NavMeshCarveData& record = carveData[r];
            if (!IsUsableRecord(record))
                continue;
            planes.resize_uninitialized(0);
            bool built = false;
            if (record.shape == kObstacleShapeCapsule)
                built = BuildCapsuleCarvePlanes(planes, record, c, walkableHeight, walkableRadius);
            else if (record.shape == kObstacleShapeBox)
                built = BuildBoxCarvePlanes(planes, record, c, walkableHeight, walkableRadius);
            // A record of any other shape, or one its builder made no planes for, cuts nothing.
            if (!built)
                continue;
            const Vector3f grow(1.415f * walkableRadius, 1.415f * walkableHeight, 1.415f * walkableRadius);
            // The record's bounds are moved into centre-relative space and grown sideways and
            // downward, but not upward. With radius 0.5 and height 2 that is 0.7075 to each side
            // and 2.83 down, so surface lying beneath the obstacle is reached too.
            const Vector3f hmin = record.bounds.GetMin() - c - grow;
            const Vector3f hmax = record.bounds.GetMax() - c + Vector3f(grow.x, 0.0f, grow.z);
            for (int p = 0; p < polyCount; ++p)
            {
                const DetailMeshPoly& dp = detail.m_Polys[p];
                Vector3f bmin = detail.m_Vertices[dp.vertBase], bmax = bmin;
                for (int k = 1; k < dp.vertCount; ++k)
                {
                    const Vector3f& v = detail.m_Vertices[dp.vertBase + k];
                    bmin = Vector3f(std::min(bmin.x, v.x), std::min(bmin.y, v.y), std::min(bmin.z, v.z));
                    bmax = Vector3f(std::max(bmax.x, v.x), std::max(bmax.y, v.y), std::max(bmax.z, v.z));
                }
                marked[p] = Overlaps(bmin, bmax, hmin, hmax) ? 1 : 0;
                // Both arrays are reused for every record, so each polygon's two entries are
                // rewritten here before the search begins.
                visited[p] = 0;
            }
            for (int seed = 0; seed < polyCount; ++seed)
            {
                if (!marked[seed] || visited[seed])
                    continue;
                DynamicMesh::DetailHull hull;
                std::vector<int> stack(1, seed);
                // Marked as visited when pushed, not when popped, so no polygon enters the stack
                // twice.
                visited[seed] = 1;
                while (!stack.empty())
                {
                    const int p = stack.back();
                    stack.pop_back();
                    hull.m_SourcePolys.push_back(p);
                    for (int k = 0; k < tile.polys[p].vertCount; ++k)
                    {
                        // As a signed number a border link such as 0x8002 is negative and an open
                        // edge is 0; neither leads to a polygon of this tile. A link of 5 means
                        // polygon 4.
                        const int16_t nei = int16_t(tile.polys[p].neis[k]);
                        if (nei <= 0 || nei - 1 >= polyCount)
                            continue;
                        const int q = nei - 1;
                        if (marked[q] && !visited[q])
                        {
                            visited[q] = 1;
                            stack.push_back(q);
                        }
                    }
                }
                // The welder and the list it fills are emptied together, so one group's points
                // never enter the next group's outline.
                welder.Reset();
                points.resize_uninitialized(0);
                for (size_t i = 0; i < hull.m_SourcePolys.size();)
                {
                    // The callback is new for each polygon, so m_Found starts false, while the
                    // welder goes on collecting points for the whole group.
                    HullClipCallback clip(planes, welder);
                    QueryDetailBVTree(detail, detail.m_Polys[hull.m_SourcePolys[i]], hmin, hmax, clip);
                    if (clip.m_Found)
                        ++i;
                    else
                    {
                        // The last polygon takes the removed one's place and is tested next, which
                        // is why i does not advance. The order of the list is not kept.
                        hull.m_SourcePolys[i] = hull.m_SourcePolys.back();
                        hull.m_SourcePolys.pop_back();
                    }
                }
                if (points.empty())
                    hull.m_SourcePolys.resize_uninitialized(0);
                else
                {
                    // Only x and z enter the outline, so the hull is an upright prism without top
                    // or bottom. Its limit in height comes from the list of source polygons it may
                    // cut.
                    dynamic_array<Vector2f> flat(kMemTempAlloc), outline(kMemTempAlloc);
                    for (const Vector3f& v : points)
                        flat.push_back(Vector2f(v.x, v.z));
                    CalculateConvexHull(outline, flat);
                    SimplifyHull2D(outline, 0.01f);
                    // Fewer than three points enclose no area, so the hull is left with no polygon
                    // to cut and no planes.
                    if (outline.size() < 3)
                        hull.m_SourcePolys.resize_uninitialized(0);
                    else
                        for (size_t j = 0; j < outline.size(); ++j)
                        {
                            const Vector2f& a = outline[j];
                            const Vector2f& b = outline[(j + 1) % outline.size()];
                            // The y of a flat point holds z. EdgePlane needs a clockwise outline,
                            // so this relies on the order in which CalculateConvexHull returns its
                            // points.
                            hull.m_Planes.push_back(EdgePlane(a.x, a.y, b.x, b.y));
                        }
                }
                // Appended even when its polygon list was emptied; such a hull has no planes
                // either.
                hulls.push_back(hull);
            }
        }
    }

    // The tile-border side an open edge from a to b lies on, 0 when none.
    uint16_t BorderCode(const Vector3f& a, const Vector3f& b, const float* bmin, const float* bmax)
    {
        const float e = 0.01f;
        // Direction counts as well as position, because a clockwise polygon runs towards lower z
        // along its highest x. In a tile from 0 to 8 the edge from (8, 6) to (8, 2) gets 0x8000,
        // and the same edge reversed gets 0. Points and bounds must both be in world space.
        if (b.z < a.z && std::fabs(a.x - bmax[0]) < e && std::fabs(b.x - bmax[0]) < e)
            return 0x8000;
        if (b.x > a.x && std::fabs(a.z - bmax[2]) < e && std::fabs(b.z - bmax[2]) < e)
            return 0x8002;
        if (b.z > a.z && std::fabs(a.x - bmin[0]) < e && std::fabs(b.x - bmin[0]) < e)
            return 0x8004;
        if (b.x < a.x && std::fabs(a.z - bmin[2]) < e && std::fabs(b.z - bmin[2]) < e)
            return 0x8006;
        return 0;
    }
}

// The outputs are cleared first and set only at the very end, so every early return leaves them
// null and 0. kCarveTileUnchanged tells the caller to keep the source. kCarveTileBuilt with no
// data means that the obstacles removed every polygon.
int CarveNavMeshTile(unsigned char** outData, int* outSize, const unsigned char* source, int sourceSize, unsigned int carveCount,
                     const NavMeshCarveData* carveData, float walkableHeight, float walkableRadius, float tileSize)
{
    *outData = nullptr;
    *outSize = 0;
    // Tested before the source is looked at, so a call without obstacles answers unchanged even
    // for a null source.
    if (carveCount == 0)
        return kCarveTileUnchanged;
    // The size is checked first because the header's fields are read directly from these bytes.
    if (source == nullptr || sourceSize < int(sizeof(dtTileHeader)))
        return kCarveTileNotATile;
    const dtTileHeader& header = *reinterpret_cast<const dtTileHeader*>(source);
    if (header.magic != DT_NAVMESH_MAGIC || header.version != DT_NAVMESH_VERSION)
        return kCarveTileNotATile;
    // A source that would be read past its end is no tile either.
    if (!dtValidateTileData(source, sourceSize))
        return kCarveTileNotATile;
    const TileSections tile = GetTileSections(source);
    // Working around the centre keeps coordinates small and so preserves float precision far from
    // the origin: a tile from x = 1000 to 1008 is handled as -4 to 4.
    const Vector3f c((header.bmin[0] + header.bmax[0]) * 0.5f, (header.bmin[1] + header.bmax[1]) * 0.5f,
                     (header.bmin[2] + header.bmax[2]) * 0.5f);

    DetailMesh detail(kMemTempAlloc);
    {
        PROFILER_AUTO(NavMeshProfiler::kCarvingBuildBVTree, nullptr);
        detail.Build(source, c);
    }
    std::vector<DynamicMesh::DetailHull> hulls;
    BuildDetailHulls(hulls, detail, tile, c, carveCount, carveData, walkableHeight, walkableRadius);

    // The tolerance scales with the tile, about 0.00049 for a size of 8. It is also the weld
    // distance for clipped pieces and sets the margin of their surface queries.
    DynamicMesh mesh(tileSize * 6.1035156e-05f);
    {
        PROFILER_AUTO(NavMeshProfiler::kDynamicMeshTileToDynamicMesh, nullptr);
        mesh.Reserve(header.vertCount, header.polyCount);
        // Vertices go in first and in the tile's order, because the polygons below refer to them
        // by the tile's own indices.
        for (int v = 0; v < header.vertCount; ++v)
            mesh.AddVertex(Vector3f(tile.verts[3 * v], tile.verts[3 * v + 1], tile.verts[3 * v + 2]) - c);
        // Each polygon carries its index p as data. Every later GetData relies on it to find the
        // source polygon a piece came from, for its area, its height and its detail surface.
        for (int p = 0; p < header.polyCount; ++p)
            mesh.AddPolygon(tile.polys[p].verts, p, tile.polys[p].vertCount);
    }
    if (!mesh.ClipPolys(hulls))
        return kCarveTileUnchanged;

    if (mesh.PolyCount() > 0)
    {
        PROFILER_AUTO(NavMeshProfiler::kCarvingProjectVertices, nullptr);
        // Records for each vertex a source polygon whose surface gives its height. Vertices used
        // only by untouched polygons keep -1 and are not moved; where several pieces share a
        // vertex, the last one decides.
        std::vector<int> owner(size_t(mesh.VertCount()), -1);
        for (int p = 0; p < mesh.PolyCount(); ++p)
            if (mesh.GetPoly(p).m_Status == 1)
                for (int k = 0; k < mesh.GetPoly(p).m_VertexCount; ++k)
                    owner[mesh.GetPoly(p).m_VertexIDs[k]] = mesh.GetData(p);
        for (int v = 0; v < mesh.VertCount(); ++v)
        {
            if (owner[v] < 0)
                continue;
            Vector3f& vertex = mesh.GetVertex(v);
            PickHeightCallback pick(vertex);
            QueryDetailBVTree(detail, detail.m_Polys[owner[v]], vertex - Vector3f(0.1f, 0.0f, 0.1f), vertex + Vector3f(0.1f, 0.0f, 0.1f), pick);
            // Only the height changes. Polygons refer to vertices by index, so all those sharing
            // this one move together and no gap opens between them.
            vertex.y = pick.GetHeight();
        }
    }
    // Must follow the clipping, which creates new edges; the links are copied into the tile
    // further down.
    mesh.FindNeighbors();

    // Pieces whose outline differs from their source polygon's detail mesh
    // take the source surface clipped to their outline.
    std::vector<ClippedDetailMesh> clipped(size_t(mesh.PolyCount()));
    std::vector<uint8_t> hasClipped(size_t(mesh.PolyCount()), 0);
    {
        PROFILER_AUTO(NavMeshProfiler::kDynamicMeshClipDetailMesh, nullptr);
        dynamic_array<Plane> edges(kMemTempAlloc);
        for (int p = 0; p < mesh.PolyCount(); ++p)
        {
            const DynamicMesh::Poly& poly = mesh.GetPoly(p);
            // Inside this loop source is the detail polygon and hides the parameter holding the
            // tile's bytes.
            const DetailMeshPoly& source = detail.m_Polys[mesh.GetData(p)];
            if (poly.m_Status != 1 || poly.m_VertexCount == source.vertCount)
                continue;
            edges.resize_uninitialized(0);
            Vector3f bmin = mesh.GetVertex(poly.m_VertexIDs[0]), bmax = bmin;
            for (int k = 0; k < poly.m_VertexCount; ++k)
            {
                const Vector3f& v0 = mesh.GetVertex(poly.m_VertexIDs[k]);
                const Vector3f& v1 = mesh.GetVertex(poly.m_VertexIDs[(k + 1) % poly.m_VertexCount]);
                edges.push_back(EdgePlane(v0.x, v0.z, v1.x, v1.z));
                bmin = Vector3f(std::min(bmin.x, v0.x), std::min(bmin.y, v0.y), std::min(bmin.z, v0.z));
                bmax = Vector3f(std::max(bmax.x, v0.x), std::max(bmax.y, v0.y), std::max(bmax.z, v0.z));
            }
            const float grow = 2.0f * mesh.GetTolerance();
            // Widened by twice the tolerance, about 0.001 for a tile of size 8, so that triangles
            // meeting the outline right at its edge are still found.
            bmin -= Vector3f(grow, 0.0f, grow);
            bmax += Vector3f(grow, 0.0f, grow);
            DetailClipCallback clip(edges, clipped[p], mesh.GetTolerance());
            QueryDetailBVTree(detail, source, bmin, bmax, clip);
            // Moved to world space only after the query, since the edge planes and the welder work
            // relative to the centre.
            for (Vector3f& v : clipped[p].vertices)
                v += c;
            // A piece the surface gave nothing keeps the plain fan; a detail
            // mesh numbers its points in 16 bits less the corners.
            hasClipped[p] = !clipped[p].triangles.empty() && clipped[p].vertices.size() < 0xFF00 &&
                            clipped[p].triangles.size() / 3 < 0xFF00 ? 1 : 0;
        }
    }

    const int V = mesh.VertCount();
    const int P = mesh.PolyCount();
    if (V > kMaxCarvedVertices || P > kMaxCarvedPolygons)
    {
        ErrorString("Carving would make a tile of more vertices or polygons than a tile can number; the tile is kept as it was");
        return kCarveTileUnchanged;
    }
    // Nothing is left to store, so the outputs stay null and 0 while the result still says built.
    if (P == 0)
        return kCarveTileBuilt;

    // Detail counts: source polygons keep theirs, pieces get their fans.
    int DV = 0, T = 0;
    // The writing loop further down must add exactly these amounts in the same three cases, or the
    // sections would run into each other. A fan needs no extra vertices: a piece with 5 corners
    // adds 3 triangles and nothing to DV.
    for (int p = 0; p < P; ++p)
    {
        const DynamicMesh::Poly& poly = mesh.GetPoly(p);
        if (poly.m_Status == 0)
        {
            DV += tile.detailMeshes[mesh.GetData(p)].vertCount;
            T += tile.detailMeshes[mesh.GetData(p)].triCount;
        }
        else if (hasClipped[p])
        {
            DV += int(clipped[p].vertices.size());
            T += int(clipped[p].triangles.size() / 3);
        }
        else
            T += poly.m_VertexCount - 2;
    }
    PROFILER_AUTO(NavMeshProfiler::kDynamicMeshDynamicMeshToTile, nullptr);
    // The sections follow one another as header, vertices, polygons, detail meshes, detail
    // vertices and detail triangles, and the cursor below steps through them in that order. A
    // vertex is three floats, hence the 12.
    const int size = int(sizeof(dtTileHeader)) + 12 * V + int(sizeof(dtPoly)) * P + int(sizeof(dtDetailMesh)) * P + 12 * DV +
                     int(sizeof(dtDetailTri)) * T;
    unsigned char* data = static_cast<unsigned char*>(dtAlloc(size));
    if (data == nullptr)
        return kCarveTileUnchanged;
    // Polygon slots beyond vertCount are never written below, so they hold zeros and not leftover
    // memory.
    std::memset(data, 0, size_t(size));
    unsigned char* cursor = data + sizeof(dtTileHeader);
    float* verts = reinterpret_cast<float*>(cursor);
    cursor += 12 * V;
    dtPoly* polys = reinterpret_cast<dtPoly*>(cursor);
    cursor += sizeof(dtPoly) * P;
    dtDetailMesh* detailMeshes = reinterpret_cast<dtDetailMesh*>(cursor);
    cursor += sizeof(dtDetailMesh) * P;
    float* detailVerts = reinterpret_cast<float*>(cursor);
    cursor += 12 * DV;
    dtDetailTri* detailTris = reinterpret_cast<dtDetailTri*>(cursor);

    for (int v = 0; v < V; ++v)
    {
        const Vector3f w = mesh.GetVertex(v) + c;
        verts[3 * v] = w.x;
        verts[3 * v + 1] = w.y;
        verts[3 * v + 2] = w.z;
    }
    for (int p = 0; p < P; ++p)
    {
        const DynamicMesh::Poly& poly = mesh.GetPoly(p);
        const dtPoly& from = tile.polys[mesh.GetData(p)];
        dtPoly& out = polys[p];
        out.vertCount = poly.m_VertexCount;
        out.area = from.area;
        // The flag is the bit of the area number: area 3 gives 8. Areas of 32 and above get no
        // flag, which also avoids a shift by the full width of the type.
        out.flags = from.area < 32 ? 1u << from.area : 0u;
        for (int k = 0; k < poly.m_VertexCount; ++k)
        {
            out.verts[k] = poly.m_VertexIDs[k];
            out.neis[k] = poly.m_Neighbours[k];
            // Only edges without a neighbour are tested against the tile's sides. One made by a
            // cut inside the tile matches none of them and stays 0, a closed edge.
            if (out.neis[k] == 0)
            {
                const Vector3f a = mesh.GetVertex(poly.m_VertexIDs[k]) + c;
                const Vector3f b = mesh.GetVertex(poly.m_VertexIDs[(k + 1) % poly.m_VertexCount]) + c;
                out.neis[k] = BorderCode(a, b, header.bmin, header.bmax);
            }
        }
    }
    {
        PROFILER_AUTO(NavMeshProfiler::kDynamicMeshWriteDetailMesh, nullptr);
        int vertBase = 0, triBase = 0;
        for (int p = 0; p < P; ++p)
        {
            const DynamicMesh::Poly& poly = mesh.GetPoly(p);
            dtDetailMesh& out = detailMeshes[p];
            out.vertBase = unsigned(vertBase);
            out.triBase = unsigned(triBase);
            if (poly.m_Status == 0)
            {
                const dtDetailMesh& from = tile.detailMeshes[mesh.GetData(p)];
                out.vertCount = from.vertCount;
                out.triCount = from.triCount;
                std::memcpy(detailVerts + 3 * vertBase, tile.detailVerts + 3 * from.vertBase, 12 * size_t(from.vertCount));
                // The triangles' indices are local to their polygon, so they are copied unchanged
                // and only the two bases differ from the source.
                std::memcpy(detailTris + triBase, tile.detailTris + from.triBase, sizeof(dtDetailTri) * size_t(from.triCount));
                vertBase += from.vertCount;
                triBase += from.triCount;
                continue;
            }
            const int n = poly.m_VertexCount;
            if (hasClipped[p])
            {
                const ClippedDetailMesh& piece = clipped[p];
                const int count = int(piece.vertices.size());
                // Both counts fit in 16 bits, because hasClipped is set only for pieces with fewer
                // than 0xFF00 of each.
                out.vertCount = uint16_t(count);
                out.triCount = uint16_t(piece.triangles.size() / 3);
                // Per clipped point, the polygon edges it lies on.
                std::vector<unsigned> onEdges(size_t(count), 0u);
                for (int i = 0; i < count; ++i)
                {
                    const Vector3f& v = piece.vertices[i];
                    detailVerts[3 * (vertBase + i)] = v.x;
                    detailVerts[3 * (vertBase + i) + 1] = v.y;
                    detailVerts[3 * (vertBase + i) + 2] = v.z;
                    for (int k = 0; k < n; ++k)
                    {
                        const Vector3f e0 = mesh.GetVertex(poly.m_VertexIDs[k]) + c;
                        const Vector3f e1 = mesh.GetVertex(poly.m_VertexIDs[(k + 1) % n]) + c;
                        float t = 0.0f;
                        // The distance is squared, so a point counts as on an edge within 0.01,
                        // measured in x and z only. A corner lies on two edges: the one between
                        // edges 0 and 1 gets the bits 1 and 2, together 3.
                        if (dtDistancePtSegSqr2D(&v.x, &e0.x, &e1.x, t) < 0.0001f)
                            onEdges[i] |= 1u << k;
                    }
                }
                for (size_t t = 0; t + 2 < piece.triangles.size(); t += 3)
                {
                    dtDetailTri& tri = detailTris[triBase++];
                    const uint16_t* v = &piece.triangles[t];
                    for (int k = 0; k < 3; ++k)
                        tri.verts[k] = uint16_t(n + v[k]);
                    // Each triangle edge has two bits of the flags, with 1, 4 and 0x10 marking
                    // those on the polygon's outline. An edge is on it when both ends share a
                    // polygon edge: masks 3 and 2 share bit 2, while 1 and 2 share nothing.
                    tri.flags = uint16_t(((onEdges[v[0]] & onEdges[v[1]]) ? 1 : 0) | ((onEdges[v[1]] & onEdges[v[2]]) ? 4 : 0) |
                                         ((onEdges[v[2]] & onEdges[v[0]]) ? 0x10 : 0));
                }
                vertBase += count;
                continue;
            }
            out.vertCount = 0;
            out.triCount = uint16_t(n - 2);
            for (int k = 2; k < n; ++k)
            {
                dtDetailTri& tri = detailTris[triBase++];
                tri.verts[0] = 0;
                tri.verts[1] = uint16_t(k - 1);
                tri.verts[2] = uint16_t(k);
                // The middle edge of a fan triangle is always on the outline; the first edge is
                // only in the first triangle and the last edge only in the last. With 4 corners
                // the flags are 5 and 0x14, and a single triangle gets 0x15.
                tri.flags = uint16_t(4 | (k == 2 ? 1 : 0) | (k == n - 1 ? 0x10 : 0));
            }
        }
        dtTileHeader& outHeader = *reinterpret_cast<dtTileHeader*>(data);
        // Copying the source header keeps the tile's bounds and its other fields, so only the
        // counts need replacing.
        outHeader = header;
        outHeader.polyCount = P;
        outHeader.vertCount = V;
        outHeader.detailMeshCount = P;
        outHeader.detailVertCount = DV;
        outHeader.detailTriCount = T;
        // The new buffer has no section for these nodes, so the count copied from the source must
        // not survive.
        outHeader.bvNodeCount = 0;
    }
    // What carving writes is checked like any tile before the navmesh takes it.
    if (!dtValidateTileData(data, size))
    {
        // The outputs have not been set yet, so the buffer is still owned here and has to be freed
        // before returning.
        dtFree(data);
        ErrorString("A carved tile failed its check; the tile is kept as it was");
        return kCarveTileUnchanged;
    }
    *outData = data;
    *outSize = size;
    // The buffer came from dtAlloc and now belongs to the caller, to be released with dtFree.
    return kCarveTileBuilt;
}
