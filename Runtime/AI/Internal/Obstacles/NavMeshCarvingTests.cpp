// Tile carving on tiles made by the tile writer: the welder, the dynamic
// mesh's clipping and merging, the detail trees, carved tiles' holes and
// borders, and the carving rounds of the live navmesh.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>
#include "Runtime/AI/Internal/Obstacles/CarveNavMeshTile.h"
#include "Runtime/AI/Internal/Obstacles/DetailMesh.h"
#include "Runtime/AI/Internal/Obstacles/DynamicMesh.h"
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveShapes.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshTile.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"
#include "Testing/LogCapture.h"
#include "Testing/NavMeshTestMesh.h"

namespace
{
// Owns the buffer the carver hands out and gives it back through dtFree. Pass it by reference: a
// copy would free the same buffer a second time. The readers below dereference data unchecked, so
// a test has to know that a tile was built before it uses them.
struct CarvedTile
{
    unsigned char* data = nullptr;
    int size = 0;
    int status = -1;
    ~CarvedTile() { dtFree(data); }
    const dtTileHeader& Header() const { return *reinterpret_cast<const dtTileHeader*>(data); }
    const float* Verts() const { return reinterpret_cast<const float*>(data + sizeof(dtTileHeader)); }
    // The vertices follow the header and the polygons follow the vertices, at 12 bytes a vertex
    // for three floats.
    const dtPoly* Polys() const { return reinterpret_cast<const dtPoly*>(data + sizeof(dtTileHeader) + 12 * Header().vertCount); }
    // Twice the x-z area the polygons cover.
    float Area() const
    {
        // Each polygon is summed as a fan from its first corner, which is right for convex
        // outlines. The absolute value makes the winding irrelevant.
        float area = 0.0f;
        for (int p = 0; p < Header().polyCount; ++p)
        {
            const dtPoly& poly = Polys()[p];
            for (int k = 2; k < poly.vertCount; ++k)
                area += std::fabs(dtTriArea2D(Verts() + 3 * poly.verts[0], Verts() + 3 * poly.verts[k - 1], Verts() + 3 * poly.verts[k]));
        }
        // dtTriArea2D gives twice a triangle's area, so after this halving the sum is the plain
        // area: 64 for the whole 8 x 8 tile, as the tests below expect.
        return area * 0.5f;
    }
    // Tests the point against each polygon in x-z, so height plays no part. The corner buffer has
    // room for six corners, which a polygon must not exceed.
    bool Covers(float x, float z) const
    {
        const float pt[3] = {x, 0.0f, z};
        for (int p = 0; p < Header().polyCount; ++p)
        {
            const dtPoly& poly = Polys()[p];
            float verts[3 * 6];
            for (int k = 0; k < poly.vertCount; ++k)
                for (int a = 0; a < 3; ++a)
                    verts[3 * k + a] = Verts()[3 * poly.verts[k] + a];
            if (dtPointInPolygon(pt, verts, poly.vertCount))
                return true;
        }
        return false;
    }
};

std::vector<unsigned char> FlatTile(int cells = 4)
{
    NavMeshTileWriter::GridSpec spec;
    spec.tileSize = 8.0f;
    spec.cells = cells;
    return NavMeshTileWriter::Grid(spec).Write();
}

// The extents are half sizes: 0.5 gives a box 1 wide. The bounds are derived from the same centre
// and extents, so the two descriptions of the box agree.
NavMeshCarveData Box(const Vector3f& centre, const Vector3f& extents)
{
    NavMeshCarveData data;
    data.shape = kObstacleShapeBox;
    data.position = centre;
    data.extents = extents;
    data.bounds = MinMaxAABB(centre - extents, centre + extents);
    return data;
}

// Runs the carver with the settings shared by the tile tests. The 0.5 is the agent radius that the
// expected holes are grown by.
void Carve(CarvedTile& out, const std::vector<unsigned char>& source, const std::vector<NavMeshCarveData>& records)
{
    out.status = CarveNavMeshTile(&out.data, &out.size, source.data(), int(source.size()), unsigned(records.size()), records.data(), 2.0f,
                                  0.5f, 8.0f);
}
}

TEST(NavMeshCarvingTile, ABoxOnAFlatTileCutsItsFootprintGrownByTheAgentRadius)
{
    const std::vector<unsigned char> source = FlatTile();
    CarvedTile tile;
    Carve(tile, source, {Box(Vector3f(3.0f, 0.5f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f))});
    ASSERT_EQ(tile.status, kCarveTileBuilt);
    ASSERT_NE(tile.data, nullptr);
    EXPECT_TRUE(dtValidateTileData(tile.data, tile.size));
    // A carved tile comes without bounding volume nodes, while its detail meshes still match its
    // polygons one to one.
    EXPECT_EQ(tile.Header().bvNodeCount, 0);
    EXPECT_EQ(tile.Header().detailMeshCount, tile.Header().polyCount);
    for (int p = 0; p < tile.Header().polyCount; ++p)
        EXPECT_LE(tile.Polys()[p].vertCount, 6);
    // The 1 x 1 footprint grown by 0.5 on every side: [2, 4] in x and z
    // (right-angled corners get no bevel).
    EXPECT_FALSE(tile.Covers(3.0f, 3.0f));
    // Just inside the hole's corner at (2, 4): a bevel there could leave this point walkable. The
    // next two points lie 0.1 outside two of its sides.
    EXPECT_FALSE(tile.Covers(2.1f, 3.9f));
    EXPECT_TRUE(tile.Covers(3.0f, 4.1f));
    EXPECT_TRUE(tile.Covers(1.9f, 3.0f));
    EXPECT_NEAR(tile.Area(), 64.0f - 4.0f, 1e-3f);
    // Every open edge is the hole's: the tile's own border keeps its links.
    const float* v = tile.Verts();
    for (int p = 0; p < tile.Header().polyCount; ++p)
    {
        const dtPoly& poly = tile.Polys()[p];
        for (int k = 0; k < poly.vertCount; ++k)
        {
            // A neighbour entry of 0 marks an open edge. Edges between pieces and edges on the
            // tile's border hold other values, so those are passed over here.
            if (poly.neis[k] != 0)
                continue;
            const float* a = v + 3 * poly.verts[k];
            const float* b = v + 3 * poly.verts[(k + 1) % poly.vertCount];
            EXPECT_TRUE(a[0] >= 1.99f && a[0] <= 4.01f && a[2] >= 1.99f && a[2] <= 4.01f && b[0] >= 1.99f && b[0] <= 4.01f)
                << "open edge (" << a[0] << ", " << a[2] << ") - (" << b[0] << ", " << b[2] << ")";
        }
    }
}

namespace
{
// The shortest walk from a to b round an open rectangle: a plain Dijkstra
// over a, b and the rectangle's corners, two of them joined when the
// segment between them keeps out of the rectangle's inside.
float ShortestWalkRoundRectangle(const float* a, const float* b, float minX, float minZ, float maxX, float maxZ)
{
    // Shrinking the rectangle a little lets a walk run along a side or touch a corner. From (2.5,
    // 2.5) to (2.5, 5.5) on a hole starting at x = 2.5, x stays below 2.5001 and the way counts as
    // free.
    const float e = 1e-4f;
    // Narrows the range of t in which the segment is inside the x limits and then the z limits.
    // What remains after both is the part inside the rectangle.
    auto blocked = [&](const float* p, const float* q) {
        // Clips the segment against the rectangle shrunk by e.
        float t0 = 0.0f, t1 = 1.0f;
        const float d[2] = {q[0] - p[0], q[2] - p[2]};
        const float lo[2] = {minX + e, minZ + e}, hi[2] = {maxX - e, maxZ - e}, o[2] = {p[0], p[2]};
        for (int k = 0; k < 2; ++k)
        {
            // A segment that hardly moves on this axis would divide by almost zero. It is either
            // outside the limits all along, and so free, or inside them all along, and then this
            // axis narrows nothing.
            if (std::fabs(d[k]) < 1e-9f)
            {
                if (o[k] <= lo[k] || o[k] >= hi[k])
                    return false;
                continue;
            }
            float ta = (lo[k] - o[k]) / d[k], tb = (hi[k] - o[k]) / d[k];
            // A segment running towards lower values meets the high limit first, so the two
            // crossings are put in order.
            if (ta > tb)
                std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
        }
        // An empty range or a single point is no crossing; a range of some length is.
        return t0 < t1;
    };
    // The order matters: node 0 is the start, whose distance is set to 0, and node 1 is the goal,
    // whose distance is returned. Heights are 0, so lengths are measured in x-z.
    std::vector<std::array<float, 3>> nodes = {{a[0], 0.0f, a[2]}, {b[0], 0.0f, b[2]}, {minX, 0.0f, minZ}, {maxX, 0.0f, minZ}, {maxX, 0.0f, maxZ},
                                               {minX, 0.0f, maxZ}};
    std::vector<float> best(nodes.size(), std::numeric_limits<float>::infinity());
    std::vector<bool> done(nodes.size(), false);
    best[0] = 0.0f;
    for (size_t round = 0; round < nodes.size(); ++round)
    {
        // The node count stands for none found yet, so the first open node is taken whatever its
        // distance.
        size_t u = nodes.size();
        for (size_t i = 0; i < nodes.size(); ++i)
            if (!done[i] && (u == nodes.size() || best[i] < best[u]))
                u = i;
        // An infinite best distance means the nodes still open cannot be reached from the start.
        if (u == nodes.size() || best[u] == std::numeric_limits<float>::infinity())
            break;
        done[u] = true;
        // Visibility is worked out as needed instead of being stored. Opposite corners of the
        // rectangle are not joined, as the diagonal runs through its inside.
        for (size_t v = 0; v < nodes.size(); ++v)
            if (!done[v] && !blocked(nodes[u].data(), nodes[v].data()))
                best[v] = std::min(best[v], best[u] + std::hypot(nodes[v][0] - nodes[u][0], nodes[v][2] - nodes[u][2]));
    }
    // Stays infinite if no chain of free segments leads to the goal.
    return best[1];
}
}

TEST(NavMeshCarvingTile, PathsRoundTheHoleAreAsShortAsAPlainDijkstraRoundItsCorners)
{
    // A hole in the middle of the tile, so walks from one side to the other
    // have two ways round it and the search must take the shorter.
    const std::vector<unsigned char> source = FlatTile();
    CarvedTile tile;
    Carve(tile, source, {Box(Vector3f(4.0f, 0.5f, 4.0f), Vector3f(1.0f, 0.5f, 1.0f))});
    ASSERT_EQ(tile.status, kCarveTileBuilt);
    // Only the 3 x 3 footprint grown by the agent radius goes: a piece of
    // the cell beside it lost with the cut would leave a gap paths go round.
    EXPECT_NEAR(tile.Area(), 64.0f - 9.0f, 1e-3f);
    // The hole as the carved tile has it: the bounds of its open edges.
    float minX = 1e9f, minZ = 1e9f, maxX = -1e9f, maxZ = -1e9f;
    for (int p = 0; p < tile.Header().polyCount; ++p)
        for (int k = 0; k < tile.Polys()[p].vertCount; ++k)
            if (tile.Polys()[p].neis[k] == 0)
            {
                // The start corner of each open edge is enough: the hole's outline is a closed
                // ring, so each of its corners starts one of the edges.
                const float* v = tile.Verts() + 3 * tile.Polys()[p].verts[k];
                minX = std::min(minX, v[0]), maxX = std::max(maxX, v[0]);
                minZ = std::min(minZ, v[2]), maxZ = std::max(maxZ, v[2]);
            }
    // Centre 4, less the half size 1 and the radius 0.5, gives 2.5; the far sides lie at 4 + 1 +
    // 0.5 = 5.5.
    EXPECT_NEAR(minX, 2.5f, 1e-3f);
    EXPECT_NEAR(minZ, 2.5f, 1e-3f);
    EXPECT_NEAR(maxX, 5.5f, 1e-3f);
    EXPECT_NEAR(maxZ, 5.5f, 1e-3f);

    NavMeshTestMesh made;
    // The mesh gets a copy of the bytes, because the CarvedTile still frees its own buffer when
    // the test ends.
    ASSERT_TRUE(dtStatusSucceed(made.AddBytes(std::vector<unsigned char>(tile.data, tile.data + tile.size))));
    dtNavMeshQuery* q = dtAllocNavMeshQuery(&made.mesh, 2048);
    ASSERT_NE(q, nullptr);
    dtQueryFilter filter;
    // A narrow search box in x and z keeps the nearest point from landing far from the one asked
    // for, while 2 in y leaves room for height.
    const float extents[3] = {0.1f, 2.0f, 0.1f};
    struct Case { float from[2], to[2]; } cases[] = {
        {{3.0f, 1.0f}, {3.0f, 7.0f}},  // the near side is much shorter
        {{5.2f, 0.5f}, {4.8f, 7.5f}},  // the other side
        {{1.0f, 3.0f}, {7.0f, 3.2f}},  // the other axis
        {{4.0f, 1.0f}, {4.0f, 7.0f}},  // through the middle: either way the same
        {{0.5f, 4.0f}, {2.0f, 7.5f}},  // not round it at all
    };
    for (const Case& c : cases)
    {
        const float pa[3] = {c.from[0], 0.0f, c.from[1]}, pb[3] = {c.to[0], 0.0f, c.to[1]};
        dtPolyRef a = 0, b = 0;
        float na[3], nb[3];
        q->findNearestPoly(pa, extents, &filter, &a, na);
        q->findNearestPoly(pb, extents, &filter, &b, nb);
        ASSERT_NE(a, 0u) << c.from[0] << ", " << c.from[1];
        ASSERT_NE(b, 0u) << c.to[0] << ", " << c.to[1];
        std::vector<dtPolyRef> path;
        // The path must reach the goal polygon. A partial one would give a shorter walk and spoil
        // the comparison of lengths.
        ASSERT_EQ(FindPath(q, a, b, na, nb, filter, path), kStatusSuccess);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.back(), b);
        float corners[3 * 64];
        unsigned char flags[64];
        dtPolyRef refs[64];
        int count = 0;
        // Pulls the polygon path tight into corner points. If the polygons went round the wrong
        // side of the hole, the tightened walk would come out too long.
        ASSERT_TRUE(dtStatusSucceed(q->findStraightPath(na, nb, path.data(), int(path.size()), corners, flags, refs, &count, 64)));
        float walked = 0.0f;
        // This length is measured in three dimensions, but the tile is flat, so it can be compared
        // with the x-z length from the plain search.
        for (int i = 1; i < count; ++i)
            walked += dtVdist(corners + 3 * (i - 1), corners + 3 * i);
        // For (4, 1) to (4, 7) both sides give 2.121 to the first corner, 3 along the hole and
        // 2.121 to the goal, 7.243 in all. For (3, 1) to (3, 7) the side at x = 2.5 gives 6.162
        // and the other about 8.83.
        EXPECT_NEAR(walked, ShortestWalkRoundRectangle(na, nb, minX, minZ, maxX, maxZ), 1e-3f)
            << "from (" << c.from[0] << ", " << c.from[1] << ") to (" << c.to[0] << ", " << c.to[1] << ")";
    }
    dtFreeNavMeshQuery(q);
}

TEST(NavMeshCarvingTile, ResultsForNothingToCutAndForWhatIsNoTile)
{
    const std::vector<unsigned char> source = FlatTile();
    struct Case
    {
        const char* what;
        std::vector<NavMeshCarveData> records;
        int status;
    };
    NavMeshCarveData unknown = Box(Vector3f(3.0f, 0.5f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f));
    // The record sits where a box cuts the tile in the first test, so the shape alone can be what
    // leaves the tile unchanged.
    unknown.shape = 5;
    const Case cases[] = {
        {"no records", {}, kCarveTileUnchanged},
        {"a box floating above the walkable height", {Box(Vector3f(3.0f, 5.0f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f))}, kCarveTileUnchanged},
        {"a box beside the tile", {Box(Vector3f(20.0f, 0.5f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f))}, kCarveTileUnchanged},
        {"an unknown shape", {unknown}, kCarveTileUnchanged},
    };
    for (const Case& c : cases)
    {
        CarvedTile tile;
        Carve(tile, source, c.records);
        EXPECT_EQ(tile.status, c.status) << c.what;
        // An unchanged tile hands out no buffer and a size of 0, so there is nothing for the
        // caller to free or install.
        EXPECT_EQ(tile.data, nullptr) << c.what;
        EXPECT_EQ(tile.size, 0) << c.what;
    }
    std::vector<unsigned char> damaged = source;
    // Inverting the first byte of the header is enough for the source to be refused, although the
    // box is one that cuts the good tile.
    damaged[0] ^= 0xFF;
    CarvedTile notATile;
    Carve(notATile, damaged, {Box(Vector3f(3.0f, 0.5f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f))});
    EXPECT_EQ(notATile.status, kCarveTileNotATile);
}

TEST(NavMeshCarvingTile, OverlappingFootprintsMakeOneHoleAndACoveringBoxLeavesNothing)
{
    const std::vector<unsigned char> source = FlatTile();
    CarvedTile two;
    // Grown separately, the footprints cover 4 each and share 1.2 x 2 = 2.4. The hole is therefore
    // 4 + 4 - 2.4 = 5.6, where counting the overlap twice would take 8.
    Carve(two, source, {Box(Vector3f(3.0f, 0.5f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f)), Box(Vector3f(3.8f, 0.5f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f))});
    ASSERT_EQ(two.status, kCarveTileBuilt);
    EXPECT_TRUE(dtValidateTileData(two.data, two.size));
    // [2, 4] and [2.8, 4.8] in x over [2, 4] in z: one hole of 2.8 x 2.
    EXPECT_NEAR(two.Area(), 64.0f - 5.6f, 1e-3f);
    // On the first footprint's edge at x = 4 but inside the second: no strip may be left between
    // the two cuts.
    EXPECT_FALSE(two.Covers(4.0f, 3.0f));

    CarvedTile none;
    // Grown by the radius, the box spans -1.5 to 9.5 in x and z, past the tile's 0 to 8 on all
    // sides.
    Carve(none, source, {Box(Vector3f(4.0f, 0.5f, 4.0f), Vector3f(5.0f, 0.5f, 5.0f))});
    EXPECT_EQ(none.status, kCarveTileBuilt);
    // Built with no data means that nothing walkable is left, which differs from unchanged.
    // Callers have to look at the status as well as the pointer.
    EXPECT_EQ(none.data, nullptr);
}

TEST(NavMeshCarvingWelder, PointsWeldWithinTheDistanceInEveryCell)
{
    struct Case
    {
        Vector3f first;
        Vector3f offset;
        bool welded;
    };
    const float d = 0.1f;
    // The first two cases bracket the distance at 0.09 and 0.11. The third pair runs from -0.02 to
    // 0.03, so it is close enough to weld although it straddles 0, and the last one repeats a
    // point far out on the negative side.
    const Case cases[] = {
        {Vector3f(0.3f, 0.0f, 0.3f), Vector3f(0.9f * d, 0.0f, 0.0f), true},
        {Vector3f(0.3f, 0.0f, 0.3f), Vector3f(1.1f * d, 0.0f, 0.0f), false},
        // Cells on both sides of 0, and a negative cell (-1, 0, 0).
        {Vector3f(-0.02f, 0.0f, 0.0f), Vector3f(0.05f, 0.0f, 0.0f), true},
        {Vector3f(-0.5f, 0.2f, 0.3f), Vector3f(0.0f, 0.0f, -0.9f * d), true},
        {Vector3f(-1e6f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f), true},
    };
    for (const Case& c : cases)
    {
        // Each case starts with an empty array, so the first point gets index 0. The second point
        // returns 0 if it welded to the first and 1 if it was added as new.
        dynamic_array<Vector3f> vertices(kMemTempAlloc);
        VertexWelder<2048> welder(vertices, d);
        EXPECT_EQ(welder.AddUnique(c.first), 0);
        EXPECT_EQ(welder.AddUnique(c.first + c.offset), c.welded ? 0 : 1) << c.first.x << " + " << c.offset.x;
    }
}

TEST(NavMeshCarvingDynamicMesh, ClippingLeavesWhatIsOutsideAndMergesPiecesUpToSixCorners)
{
    DynamicMesh mesh(0.001f);
    // A 2 x 2 square, clockwise in x-z as tiles have them.
    const uint16_t ids[4] = {uint16_t(mesh.AddVertex(Vector3f(0, 0, 0))), uint16_t(mesh.AddVertex(Vector3f(0, 0, 2))),
                             uint16_t(mesh.AddVertex(Vector3f(2, 0, 2))), uint16_t(mesh.AddVertex(Vector3f(2, 0, 0)))};
    mesh.AddPolygon(ids, 0, 4);
    // Builds an upright prism from four planes facing outwards: a point inside has a negative
    // distance to each. For x from 5 to 6, the point x = 5.5 gives -5.5 + 5 = -0.5 and 5.5 - 6 =
    // -0.5. Height is not limited.
    auto square = [](float x0, float z0, float x1, float z1) {
        dynamic_array<Plane> planes(kMemTempAlloc);
        planes.push_back(Plane(Vector3f(-1, 0, 0), x0));
        planes.push_back(Plane(Vector3f(1, 0, 0), -x1));
        planes.push_back(Plane(Vector3f(0, 0, -1), z0));
        planes.push_back(Plane(Vector3f(0, 0, 1), -z1));
        return planes;
    };
    struct Case
    {
        const char* what;
        dynamic_array<Plane> planes;
        bool cut;
        int polys;
    };
    // The square's corners are saved before the mesh is cut, as the copies and the merge test
    // below start from them.
    DynamicMesh::Polygon original(kMemTempAlloc);
    mesh.FromPoly(original, mesh.GetPoly(0));
    std::vector<DynamicMesh::Polygon> pieces;
    const Case cases[] = {
        {"outside", square(5, 5, 6, 6), false, 1},
        {"touching along an edge", square(2, 0, 3, 2), false, 1},
    };
    for (const Case& c : cases)
    {
        // Clipping changes the mesh itself, so each case cuts a fresh square.
        DynamicMesh copy(0.001f);
        const uint16_t cid[4] = {uint16_t(copy.AddVertex(original[0])), uint16_t(copy.AddVertex(original[1])),
                                 uint16_t(copy.AddVertex(original[2])), uint16_t(copy.AddVertex(original[3]))};
        copy.AddPolygon(cid, 0, 4);
        std::vector<dynamic_array<Plane> > hulls(1, c.planes);
        // The result says whether anything was cut. Sharing the edge at x = 2 takes away no area
        // and must not count as a cut.
        EXPECT_EQ(copy.ClipPolys(hulls), c.cut) << c.what;
        EXPECT_EQ(copy.PolyCount(), c.polys) << c.what;
    }
    // Inside: nothing is left.
    {
        std::vector<dynamic_array<Plane> > hulls(1, square(-1, -1, 3, 3));
        DynamicMesh inside(0.001f);
        const uint16_t cid[4] = {uint16_t(inside.AddVertex(original[0])), uint16_t(inside.AddVertex(original[1])),
                                 uint16_t(inside.AddVertex(original[2])), uint16_t(inside.AddVertex(original[3]))};
        inside.AddPolygon(cid, 0, 4);
        EXPECT_TRUE(inside.ClipPolys(hulls));
        EXPECT_EQ(inside.PolyCount(), 0);
    }
    // A hole in the middle: the ring's pieces merge to at most 6 corners, no
    // vertex is left unused and every shared edge links both sides.
    std::vector<dynamic_array<Plane> > hole(1, square(0.5f, 0.5f, 1.5f, 1.5f));
    EXPECT_TRUE(mesh.ClipPolys(hole));
    // The links read below belong to the polygons as they are now, so they are found after the
    // cut.
    mesh.FindNeighbors();
    std::vector<int> uses(size_t(mesh.VertCount()), 0);
    int links = 0;
    for (int p = 0; p < mesh.PolyCount(); ++p)
    {
        const DynamicMesh::Poly& poly = mesh.GetPoly(p);
        EXPECT_LE(poly.m_VertexCount, 6);
        for (int k = 0; k < poly.m_VertexCount; ++k)
        {
            ++uses[poly.m_VertexIDs[k]];
            // A link holds the neighbour's index plus 1, which keeps 0 free for an open edge:
            // polygon 0 is stored as 1. Hence the - 1 on looking up the other polygon and the p +
            // 1 on looking for the way back.
            if (poly.m_Neighbours[k] != 0)
            {
                const DynamicMesh::Poly& other = mesh.GetPoly(poly.m_Neighbours[k] - 1);
                bool back = false;
                for (int m = 0; m < other.m_VertexCount; ++m)
                    back = back || other.m_Neighbours[m] == p + 1;
                EXPECT_TRUE(back);
                ++links;
            }
        }
    }
    // Without this, a mesh with no links at all would pass the check of both sides.
    EXPECT_GT(links, 0);
    for (int u : uses)
        EXPECT_GT(u, 0);

    // Two triangles sharing an edge merge into the square; a 7-gon is refused.
    DynamicMesh::Polygon a(kMemTempAlloc), b(kMemTempAlloc), merged(kMemTempAlloc);
    // Both triangles use the diagonal between corners 0 and 2, each in the opposite direction, as
    // neighbours of the same winding do. The merged outline has 3 + 3 - 2 = 4 corners.
    a.push_back(original[0]);
    a.push_back(original[1]);
    a.push_back(original[2]);
    b.push_back(original[0]);
    b.push_back(original[2]);
    b.push_back(original[3]);
    ASSERT_TRUE(mesh.MergePolygons(merged, a, b));
    EXPECT_EQ(merged.size(), 4u);
    DynamicMesh::Polygon big(kMemTempAlloc);
    // Six points about 60 degrees apart on a unit circle, already the largest corner count
    // allowed.
    for (int k = 0; k < 6; ++k)
        big.push_back(Vector3f(std::sin(k * 1.0472f) * -1.0f, 0.0f, std::cos(k * 1.0472f)));
    DynamicMesh::Polygon tri(kMemTempAlloc);
    // The triangle takes the edge between the first two points in reverse, so the pair does share
    // an edge, but the union would have 6 + 3 - 2 = 7 corners.
    tri.push_back(big[1]);
    tri.push_back(big[0]);
    tri.push_back(Vector3f(0.0f, 0.0f, 3.0f));
    EXPECT_FALSE(mesh.MergePolygons(merged, big, tri));
}

TEST(NavMeshCarvingDetailMesh, TreesForMoreThanSixTrianglesAndQueriesInBatchesOf32)
{
    // Notes just the size of each batch, which shows both how many triangles were handed over and
    // how they were split.
    struct Counter : QueryDetailBVTreeCallback
    {
        std::vector<int> batches;
        void Process(const DetailMesh&, const DetailMeshPoly&, const int*, int count) override { batches.push_back(count); }
    };
    struct Case
    {
        int triangles;
        int nodes;
        std::vector<int> batches;
    };
    // Six triangles get no tree. Above that a tree has 2n - 1 nodes, as a binary tree with one
    // triangle per leaf does: 13 for 7 and 79 for 40. The 40 triangles arrive as 32 and 8.
    const Case cases[] = {{6, 0, {6}}, {7, 13, {7}}, {40, 79, {32, 8}}};
    for (const Case& c : cases)
    {
        // One polygon whose fan over extra detail vertices has the count.
        NavMeshTileWriter writer;
        const int a = writer.AddVertex(0, 0, 0), b = writer.AddVertex(0, 0, 8), d = writer.AddVertex(8, 0, 8), e = writer.AddVertex(8, 0, 0);
        writer.AddPolygon({a, b, d, e}, {0, 0, 0, 0});
        NavMeshTileWriter::Polygon& poly = writer.polygons.back();
        // Corners 0..3, then a row of extra points on the edge from 3 back to 0.
        const int extra = c.triangles - 2;
        // A bare quad makes two triangles, and each extra point adds one.
        for (int k = 0; k < extra; ++k)
        {
            // Spaces the points evenly strictly between the corners, so none coincides with them:
            // 7 triangles need 5 points, at x = 6.67, 5.33, 4, 2.67 and 1.33.
            poly.detailVerts.push_back(8.0f - 8.0f * float(k + 1) / float(extra + 1));
            poly.detailVerts.push_back(0.0f);
            poly.detailVerts.push_back(0.0f);
        }
        // The fan from corner 1 over 2, 3, the extras and 0.
        std::vector<int> ring = {2, 3};
        // Detail indices run on from the polygon's four corners, so the first extra point is
        // number 4.
        for (int k = 0; k < extra; ++k)
            ring.push_back(4 + k);
        ring.push_back(0);
        // Each neighbouring pair in the ring makes a triangle with corner 1. The ring has extra +
        // 3 entries, which gives extra + 2 triangles, the count asked for.
        for (size_t k = 0; k + 1 < ring.size(); ++k)
        {
            poly.detailTris.push_back(1);
            poly.detailTris.push_back(uint16_t(ring[k]));
            poly.detailTris.push_back(uint16_t(ring[k + 1]));
            poly.detailTris.push_back(0);
        }
        const std::vector<unsigned char> blob = writer.Write();
        ASSERT_TRUE(dtValidateTileData(blob.data(), int(blob.size()))) << c.triangles;
        DetailMesh mesh(kMemTempAlloc);
        mesh.Build(blob.data(), Vector3f(0, 0, 0));
        ASSERT_EQ(mesh.m_Polys.size(), 1u);
        EXPECT_EQ(mesh.m_Polys[0].triCount, int(ring.size()) - 1);
        EXPECT_EQ(mesh.m_Polys[0].nodeCount, c.nodes) << c.triangles;
        Counter all;
        // The box reaches past the tile on all sides, so the batches must add up to the full
        // triangle count.
        QueryDetailBVTree(mesh, mesh.m_Polys[0], Vector3f(-1, -100, -1), Vector3f(9, 100, 9), all);
        EXPECT_EQ(all.batches, c.batches) << c.triangles;
        // Overlapping in y alone is no overlap.
        Counter beside;
        QueryDetailBVTree(mesh, mesh.m_Polys[0], Vector3f(20, -100, 20), Vector3f(21, 100, 21), beside);
        // Only polygons with a tree are held to this; for the one without, the test leaves the
        // result open.
        if (c.nodes > 0)
            EXPECT_TRUE(beside.batches.empty()) << c.triangles;
    }
}


// Obstacles with huge sizes give infinite and NaN outline points; the hull
// of the rest stays within its room.
TEST(NavMeshCarvingTile, HullsDropNonFinitePointsAndFarRecordsCutNothing)
{
    const float inf = std::numeric_limits<float>::infinity();
    dynamic_array<Vector2f> points(kMemTempAlloc), hull(kMemTempAlloc);
    // Three of the seven points are not finite and stand among the good ones. The four left are
    // the corners of a unit square, all of which belong on the hull.
    const Vector2f given[] = {Vector2f(0, 0), Vector2f(inf, 0), Vector2f(0, 1), Vector2f(std::nanf(""), 2), Vector2f(1, 1), Vector2f(-inf, -inf),
                              Vector2f(1, 0)};
    for (const Vector2f& p : given)
        points.push_back(p);
    CalculateConvexHull(hull, points);
    EXPECT_EQ(hull.size(), 4u);

    const std::vector<unsigned char> source = FlatTile();
    CarvedTile tile;
    // These extents are finite but enormous. The tile must come back unchanged, unlike under the
    // box with extents of 5 above, which empties it.
    Carve(tile, source, {Box(Vector3f(3.0f, 0.5f, 3.0f), Vector3f(1e30f, 0.5f, 1e30f))});
    EXPECT_EQ(tile.status, kCarveTileUnchanged);
}

// On a slope the new corners round the hole take the height of the source
// detail surface under them, and changed pieces carry that surface clipped.
TEST(NavMeshCarvingTile, NewCornersTakeTheSourceSurfaceHeight)
{
    NavMeshTileWriter::GridSpec spec;
    spec.tileSize = 8.0f;
    spec.cells = 4;
    spec.height = [](float x, float) { return 0.25f * x; };
    spec.detailCentre = true;
    const std::vector<unsigned char> source = NavMeshTileWriter::Grid(spec).Write();
    CarvedTile tile;
    // The box spans 0.75 to 1.75 in height and the surface under it is at 0.75 for x = 3, so the
    // two meet and the cut takes place.
    Carve(tile, source, {Box(Vector3f(3.0f, 1.25f, 3.0f), Vector3f(0.5f, 0.5f, 0.5f))});
    ASSERT_EQ(tile.status, kCarveTileBuilt);
    ASSERT_TRUE(dtValidateTileData(tile.data, tile.size));
    int onTheHole = 0;
    for (int v = 0; v < tile.Header().vertCount; ++v)
    {
        const float* p = tile.Verts() + 3 * v;
        // The slope gives the height expected at any x: a corner at x = 2 must lie at 0.5 and one
        // at x = 4 at 1.0. A corner left at the height of the box would fail.
        EXPECT_NEAR(p[1], 0.25f * p[0], 1e-3f) << p[0] << ", " << p[2];
        onTheHole += std::fabs(p[0] - 2.0f) < 1e-3f || std::fabs(p[0] - 4.0f) < 1e-3f ? 1 : 0;
    }
    EXPECT_GT(onTheHole, 0);
    // The pieces whose outline changed carry the clipped source surface.
    EXPECT_GT(tile.Header().detailVertCount, 0);
}
