// The navigation core's geometry routines, allocation hooks, tiled navmesh
// (layers, links, references, lookups) and off-mesh connections. Geometry is
// checked at the epsilons and tie-breaks that queries depend on and against
// brute-force computations; the navmesh on writer-made tiles.
#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Testing/NavMeshTestMesh.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"

// Writes slot salts directly, so a test can stand just before the 16-bit wrap without tens of
// thousands of add and remove cycles. References issued before the change stop matching the slot,
// so a test must read or encode a new one afterwards.
class NavMeshTestAccess
{
public:
    static void SetTileSalt(dtNavMesh& mesh, int slot, unsigned int salt) { mesh.m_Tiles[slot].salt = salt; }
    static void SetConnectionSalt(dtNavMesh& mesh, int slot, unsigned int salt) { mesh.m_OffMeshConnections[slot].salt = salt; }
};

namespace
{
// The unit square in x-z, wound as the navmesh stores polygons.
const float kSquare[] = {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0};

// Brackets the threshold from both sides: points 0.00005 apart count as equal, points 0.0001 apart
// do not. A changed tolerance passes only if it stays between those two distances.
TEST(NavMeshCoreGeometry, VequalAtItsThreshold)
{
    struct Case { float apart; bool equal; } cases[] = {{1.0f / 20000.0f, true}, {1.0f / 10000.0f, false}, {0.0f, true}};
    for (const Case& c : cases)
    {
        const float a[3] = {3, 2, 1};
        // The offset is added to 3, where neighbouring floats are about 2.4e-7 apart. That
        // rounding is far smaller than the gap between the cases, so it cannot flip a result.
        const float b[3] = {3 + c.apart, 2, 1};
        EXPECT_EQ(c.equal, dtVequal(a, b)) << c.apart;
    }
}

TEST(NavMeshCoreGeometry, SegmentPolygonClipping)
{
    // tmin and tmax are fractions of the way from p0 to p1, and segMin and segMax the edges
    // crossed there, with -1 where the segment starts or ends inside. Edge i runs from vertex i to
    // the next, so the square's edges 0 to 3 lie on x=0, z=1, x=1 and z=0. The last case goes from
    // z 0.5 to 3 and meets z=1 after 0.5 of 2.5 units, hence 0.2 on edge 1.
    struct Case
    {
        float p0[3], p1[3];
        bool hit;
        float tmin, tmax;
        int segMin, segMax;
    } cases[] = {
        {{0.25f, 0, 0.5f}, {0.75f, 0, 0.5f}, true, 0, 1, -1, -1},           // wholly inside
        {{-1, 0, 0.5f}, {2, 0, 0.5f}, true, 1.0f / 3, 2.0f / 3, 0, 2},     // through, enters -x, leaves +x
        {{0.2f, 0, -1}, {0.8f, 0, -1}, false, 0, 1, -1, -1},               // parallel outside an edge
        {{0.5f, 0, 0.2f}, {0.5f, 0, 0.8f}, true, 0, 1, -1, -1},            // parallel to two edges, inside
        {{0.5f, 0, 0.5f}, {0.5f, 0, 3.0f}, true, 0, 0.2f, -1, 1},          // leaves through +z
    };
    for (const Case& c : cases)
    {
        float tmin, tmax;
        int segMin, segMax;
        const bool hit = dtIntersectSegmentPoly2D(c.p0, c.p1, kSquare, 4, tmin, tmax, segMin, segMax);
        ASSERT_EQ(c.hit, hit) << c.p0[0] << "," << c.p0[2];
        // After a miss the outputs are not compared, so the numbers in the row of the missing
        // segment are only fillers.
        if (!hit)
            continue;
        EXPECT_NEAR(c.tmin, tmin, 1e-6f);
        EXPECT_NEAR(c.tmax, tmax, 1e-6f);
        EXPECT_EQ(c.segMin, segMin);
        EXPECT_EQ(c.segMax, segMax);
    }
}

TEST(NavMeshCoreGeometry, PointInPolygonCountsTheOutlineAsInside)
{
    // Edge midpoints and corners must count as inside, while a point only 0.001 below the z=0 edge
    // must not. The test therefore leaves room for hardly any tolerance outside the outline.
    struct Case { float x, z; bool inside; } cases[] = {
        {0.5f, 0.5f, true}, {0, 0.5f, true}, {1, 1, true}, {0, 0, true}, {0.5f, 1, true},
        {1.01f, 0.5f, false}, {0.5f, -0.001f, false}, {-0.5f, -0.5f, false}};
    for (const Case& c : cases)
    {
        // The height of 7 is far from the square's plane at 0, which shows that only x and z
        // decide.
        const float p[3] = {c.x, 7, c.z};
        EXPECT_EQ(c.inside, dtPointInPolygon(p, kSquare, 4)) << c.x << "," << c.z;
    }
}

TEST(NavMeshCoreGeometry, PolygonOverlapNeedsMoreThanTouching)
{
    // A shift of exactly 1 leaves a shared edge, or a shared corner for (1, 1), and is no overlap.
    // A shift of 0.999 leaves a strip 0.001 wide and is one.
    struct Case { float dx, dz; bool overlap; } cases[] = {
        {1, 0, false}, {0, 1, false}, {1, 1, false}, {0.999f, 0, true}, {0, 0.999f, true}, {0.5f, 0.5f, true}, {3, 0, false}};
    for (const Case& c : cases)
    {
        float moved[12];
        for (int i = 0; i < 4; ++i)
        {
            moved[i * 3] = kSquare[i * 3] + c.dx;
            moved[i * 3 + 1] = 0;
            moved[i * 3 + 2] = kSquare[i * 3 + 2] + c.dz;
        }
        EXPECT_EQ(c.overlap, dtOverlapPolyPoly2D(kSquare, 4, moved, 4)) << c.dx << "," << c.dz;
        // The same pair with the arguments swapped, since the answer must not depend on which
        // polygon supplies the separating edges.
        EXPECT_EQ(c.overlap, dtOverlapPolyPoly2D(moved, 4, kSquare, 4)) << c.dx << "," << c.dz;
    }
}

TEST(NavMeshCoreGeometry, HeightPointToleranceAtTheEdges)
{
    // y = 2 + 3x + 5z over the triangle (0,0), (1,0), (0,1).
    const float a[3] = {0, 2, 0}, b[3] = {1, 5, 0}, c[3] = {0, 7, 1};
    // Each edge is probed just outside at two distances, and the tolerance has to fall between
    // them. For the slanted edge x + z = 1, a sum of 1.00005 is accepted and 1.00015 refused.
    struct Case { float x, z; bool accepted; } cases[] = {
        {0.5f, -5e-5f, true}, {0.5f, -2e-4f, false}, {-5e-5f, 0.5f, true}, {-2e-4f, 0.5f, false},
        {0.5f + 2.5e-5f, 0.5f + 2.5e-5f, true}, {0.5f + 1.5e-4f, 0.5f, false}, {0.25f, 0.25f, true}};
    for (const Case& k : cases)
    {
        const float p[3] = {k.x, 100, k.z};
        // The -1 is a marker: the expected heights here are all well above it, so finding it again
        // after a refusal proves that the output was left untouched.
        float h = -1;
        ASSERT_EQ(k.accepted, dtClosestHeightPointTriangle(p, a, b, c, h)) << k.x << "," << k.z;
        if (k.accepted)
            EXPECT_NEAR(2 + 3 * k.x + 5 * k.z, h, 1e-4f);
        else
            EXPECT_EQ(-1, h);
    }
    // Degenerate in x-z: refused.
    const float d[3] = {2, 9, 0};
    float h = -1;
    // Corners a, b and d all have z = 0, so the triangle has no area in x-z. The point lies on
    // that same line between a and b, so the refusal comes from the triangle and not from the
    // point being outside.
    const float p[3] = {0.5f, 0, 0};
    EXPECT_FALSE(dtClosestHeightPointTriangle(p, a, b, d, h));
}

TEST(NavMeshCoreGeometry, ClassifyPointGivesTheBorderSide)
{
    const float bmin[3] = {0, 0, 0}, bmax[3] = {1, 1, 1};
    // Sides are numbered in eighths of a turn from +x towards +z: 0 is +x, 2 is +z, 4 is -x, 6 is
    // -z, and the odd numbers are the corners between them. 255 means within the box. On x the box
    // is half open: x = 1 already belongs to side 0, while x = 0 is still inside.
    struct Case { float x, z; int side; } cases[] = {
        {0.5f, 0.5f, 255}, {1.5f, 1.5f, 1}, {1.5f, 0.5f, 0}, {1.0f, 0.5f, 0}, {0.5f, 1.5f, 2}, {-0.5f, 1.5f, 3},
        {-0.5f, 0.5f, 4}, {-0.5f, -0.5f, 5}, {0.5f, -0.5f, 6}, {1.5f, -0.5f, 7}, {0.0f, 0.5f, 255}};
    for (const Case& c : cases)
    {
        const float p[3] = {c.x, 0, c.z};
        EXPECT_EQ(c.side, classifyPoint(p, bmin, bmax)) << c.x << "," << c.z;
    }
}

TEST(NavMeshCoreGeometry, ClosestPointOnTriangleMatchesADenseSearch)
{
    // The fixed seed makes a failing trial repeatable with the same library.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2, 2);
    for (int trial = 0; trial < 200; ++trial)
    {
        float a[3], b[3], c[3], p[3];
        for (int k = 0; k < 3; ++k)
        {
            a[k] = u(rng);
            b[k] = u(rng);
            c[k] = u(rng);
            // The query point ranges over twice the span of the corners, so that many trials lie
            // well away from the triangle and the nearest feature may be a corner, an edge or the
            // face.
            p[k] = u(rng) * 2;
        }
        float closest[3];
        dtClosestPtPointTriangle(closest, p, a, b, c);
        float best = FLT_MAX;
        const int steps = 120;
        // Walks a grid of weights s and t with s + t at most 1, which covers the triangle
        // including its edges and corners. The smallest distance found is an upper bound for the
        // true one.
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; i + j <= steps; ++j)
            {
                const float s = float(i) / steps, t = float(j) / steps;
                float q[3];
                for (int k = 0; k < 3; ++k)
                    q[k] = a[k] + (b[k] - a[k]) * s + (c[k] - a[k]) * t;
                best = std::min(best, dtVdist(p, q));
            }
        const float got = dtVdist(p, closest);
        // The true closest point cannot be farther than a sample, apart from rounding.
        EXPECT_LE(got, best + 1e-4f);
        // A result much nearer than the best sample would lie off the triangle. Corners span at
        // most 4 per axis, so an edge is at most about 6.93 long and a grid step about 0.058. The
        // true distance is thus less than 0.1 below the best sample.
        EXPECT_GE(got, best - 0.1f);
    }
}

TEST(NavMeshCoreGeometry, EdgeDistancesAndCrossingTestAgreeWithTheSideTest)
{
    // A convex hexagon wound like the square. The random points spread at least one unit beyond it
    // on each side, so both answers of the inside test occur.
    const float hexagon[] = {0, 0, 0, -1, 0, 1, 0, 0, 2, 2, 0, 2, 3, 0, 1, 2, 0, 0};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-2, 4);
    for (int trial = 0; trial < 500; ++trial)
    {
        const float p[3] = {u(rng), 0, u(rng)};
        float ed[6], et[6];
        const bool inside = dtDistancePtPolyEdgesSqr(p, hexagon, 6, ed, et);
        // Two separate routines decide inside or outside here, and they have to agree on each
        // random point.
        EXPECT_EQ(dtPointInPolygon(p, hexagon, 6), inside) << p[0] << "," << p[2];
        for (int j = 0; j < 6; ++j)
        {
            const float* va = &hexagon[j * 3];
            const float* vb = &hexagon[((j + 1) % 6) * 3];
            float best = FLT_MAX;
            // Samples the edge at 1001 points including both ends. The longest edge is 2, so the
            // nearest sample is at most 0.001 from the true foot of the perpendicular, which
            // changes the squared distance by about 1e-6. The tolerance of 2e-3 is ample for that
            // and for rounding.
            for (int s = 0; s <= 1000; ++s)
            {
                float q[3];
                dtVlerp(q, va, vb, s / 1000.0f);
                best = std::min(best, dtVdist2DSqr(p, q));
            }
            EXPECT_NEAR(best, ed[j], 2e-3f);
        }
    }
    // A zero-length segment: t 0, the distance to its point.
    const float q[3] = {1, 0, 1}, pt[3] = {4, 9, 5};
    // Starts at 0.5 so that the 0 checked below must have been written by the call. The offsets
    // are 3 in x, 9 in y and 4 in z: 9 + 16 = 25 without height, and 81 more with it.
    float t = 0.5f;
    EXPECT_FLOAT_EQ(25.0f, dtDistancePtSegSqr2D(pt, q, q, t));
    EXPECT_EQ(0.0f, t);
    EXPECT_FLOAT_EQ(25.0f + 81.0f, dtDistancePtSegSqr(pt, q, q, t));
}

TEST(NavMeshCoreGeometry, BoxCornersAndDistance)
{
    const float center[3] = {1, 2, 3}, extents[3] = {1, 2, 3};
    const float ax[3] = {1, 0, 0}, ay[3] = {0, 1, 0}, az[3] = {0, 0, 1};
    float corners[24];
    CalculateOrientedBoxCorners(corners, center, extents, ax, ay, az);
    // The bits of the corner index choose the sign along each axis: bit 0 for x, bit 1 for y, bit
    // 2 for z. Corner 5 has bits 0 and 2 set and is therefore (2, 0, 6).
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ((i & 1) ? 2.0f : 0.0f, corners[i * 3 + 0]) << i;
        EXPECT_EQ((i & 2) ? 4.0f : 0.0f, corners[i * 3 + 1]) << i;
        EXPECT_EQ((i & 4) ? 6.0f : 0.0f, corners[i * 3 + 2]) << i;
    }
    const float bmin[3] = {0, 0, 0}, bmax[3] = {1, 1, 1};
    // The distance is plain, not squared: (2, 2, 2) is one unit past the box on each axis and
    // gives the root of 3. Points inside give 0.
    struct Case { float p[3]; float d; } cases[] = {{{0.5f, 0.5f, 0.5f}, 0}, {{3, 0.5f, 0.5f}, 2}, {{2, 2, 2}, std::sqrt(3.0f)}, {{-1, 0, 1}, 1}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.d, dtDistancePtAABB(c.p, bmin, bmax));
}

// These counters track live blocks, not calls. An allocation adds one, as does a realloc of null,
// while resizing an existing block changes nothing and freeing null is not counted. Equal totals
// therefore mean that each block handed out was given back.
int g_Allocs = 0;
int g_Frees = 0;
void* CountingAlloc(int size)
{
    g_Allocs++;
    return std::malloc(size_t(size));
}
void CountingFree(void* p)
{
    if (p)
        g_Frees++;
    std::free(p);
}
void* CountingRealloc(void* p, int size)
{
    if (!p)
        g_Allocs++;
    return std::realloc(p, size_t(size));
}

TEST(NavMeshCoreHooks, CustomHooksServeTheNavmeshAndNullRestoresTheEngineAllocator)
{
    // Before any hook is installed the engine allocator serves.
    void* p = dtAlloc(64);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
    // Freed before the hooks change, so that the block returns to the allocator it came from. The
    // same order holds below, where the mesh is freed before the hooks are taken out.
    dtFree(p);

    dtAllocSetCustom(CountingAlloc, CountingFree, CountingAlloc, CountingFree, CountingRealloc);
    g_Allocs = g_Frees = 0;
    dtNavMesh* mesh = dtAllocNavMesh();
    ASSERT_NE(nullptr, mesh);
    dtNavMeshParams params = {8, 2, 0.5f, 0.5f, 0.25f};
    ASSERT_EQ(kStatusSuccess, mesh->init(&params));
    // The mesh works on this buffer and does not free it, so the vector has to outlive the tile.
    std::vector<unsigned char> blob = NavMeshTileWriter::Grid(NavGrid(0, 0)).Write();
    ASSERT_EQ(kStatusSuccess, mesh->addTile(blob.data(), int(blob.size()), 0, 0, nullptr));
    dtFreeNavMesh(mesh);
    // More than two allocations shows that the mesh's own tables go through the hooks as well, not
    // just the mesh object.
    EXPECT_GT(g_Allocs, 2);
    EXPECT_EQ(g_Allocs, g_Frees);

    dtAllocSetCustom(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Reset so that a single later call into the counting hooks would show up in the final check.
    g_Allocs = 0;
    void* q = dtAllocTemp(100);
    ASSERT_NE(nullptr, q);
    dtFreeTemp(q);
    q = dtRealloc(nullptr, 40);
    ASSERT_NE(nullptr, q);
    dtFree(q);
    EXPECT_EQ(0, g_Allocs);
}

TEST(NavMeshCore, LocationHashAndTileLocation)
{
    // The mask of 1023 keeps ten bits, so hashes add modulo 1024: x contributes 835 and y 65,
    // which gives 900 for (1, 1). For x = -1 the result is 1024 - 835 = 189, so negative
    // coordinates stay within the table.
    struct Case { int x, y; unsigned hash; } cases[] = {{0, 0, 0}, {1, 0, 835}, {0, 1, 65}, {-1, 0, 189}, {1, 1, 900}};
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, dtComputeTileHash(c.x, c.y, 1023)) << c.x << "," << c.y;
    NavMeshTestMesh t(1.0f);
    // Locations are rounded down, not towards zero, so -0.5 is in tile -1. Huge positions are
    // clamped to plus or minus 2^24 before they become ints, since converting 1e30 directly would
    // be undefined.
    struct Loc { float x, z; int tx, ty; } locs[] = {{-0.5f, 1, -1, 1}, {0, 0, 0, 0}, {0.999f, -0.001f, 0, -1}, {1e30f, -1e30f, 16777216, -16777216}};
    for (const Loc& l : locs)
    {
        const float pos[3] = {l.x, 0, l.z};
        int tx, ty;
        t.mesh.calcTileLoc(pos, &tx, &ty);
        EXPECT_EQ(l.tx, tx);
        EXPECT_EQ(l.ty, ty);
    }
}

// Whether any polygon of the tile has a link across a border (side != 0xff).
int CountBorderLinks(const dtNavMesh& mesh, const dtMeshTile* tile)
{
    int n = 0;
    // Polygon references are the tile's base reference with the polygon index in the low bits. The
    // return value is the number of such links, so callers can compare it exactly.
    for (int p = 0; p < tile->header->polyCount; ++p)
        for (const dtLink* l = mesh.getFirstLink(mesh.getPolyRefBase(tile) | dtPolyRef(p)); l; l = mesh.getNextLink(l))
            n += l->side != 0xff;
    return n;
}

TEST(NavMeshCore, LayersKeepTilesApart)
{
    NavMeshTestMesh t;
    const NavMeshTileWriter a = NavMeshTileWriter::Grid(NavGrid(0, 0));
    dtTileRef first = 0, second = 0;
    ASSERT_EQ(kStatusSuccess, t.Add(a, 0, &first));
    // The same location and layer are already taken, so the second add must fail and leave the
    // first tile in place.
    EXPECT_EQ(kStatusFailure, t.Add(a, 0));
    ASSERT_EQ(kStatusSuccess, t.Add(a, 1, &second));
    EXPECT_NE(first, second);
    EXPECT_EQ(0, CountBorderLinks(t.mesh, t.mesh.getTileByRef(first)));
    EXPECT_EQ(0, CountBorderLinks(t.mesh, t.mesh.getTileByRef(second)));
    EXPECT_EQ(first, t.mesh.getTileRefAt(0, 0, 0));
    EXPECT_EQ(second, t.mesh.getTileRefAt(1, 0, 0));
    dtMeshTile* tiles[4];
    EXPECT_EQ(2, t.mesh.getTilesAt(0, 0, tiles, 4));

    // A neighbour of another layer links to nothing; one of the same layer does.
    dtTileRef other = 0, same = 0;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(1, 0)), 2, &other));
    EXPECT_EQ(0, CountBorderLinks(t.mesh, t.mesh.getTileByRef(other)));
    EXPECT_EQ(0, CountBorderLinks(t.mesh, t.mesh.getTileByRef(first)));
    // The tile at x = -1 shares layer 0 with the first one. Each gets four border links to the
    // other, while the layer 1 tile at the same location still has none.
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(-1, 0)), 0, &same));
    EXPECT_EQ(4, CountBorderLinks(t.mesh, t.mesh.getTileByRef(same)));
    EXPECT_EQ(4, CountBorderLinks(t.mesh, t.mesh.getTileByRef(first)));
    EXPECT_EQ(0, CountBorderLinks(t.mesh, t.mesh.getTileByRef(second)));
}

TEST(NavMeshCore, RemovedTilesInvalidateTheirReferences)
{
    NavMeshTestMesh t;
    const NavMeshTileWriter a = NavMeshTileWriter::Grid(NavGrid(0, 0));
    dtTileRef ref = 0;
    ASSERT_EQ(kStatusSuccess, t.Add(a, 0, &ref));
    const std::vector<dtPolyRef> polys = t.AllPolygons();
    for (dtPolyRef p : polys)
        EXPECT_TRUE(t.mesh.isValidPolyRef(p));
    const unsigned char* data = nullptr;
    int size = 0;
    // Removal hands back the very pointer and size that were added, which lets the owner of the
    // buffer release it.
    ASSERT_EQ(kStatusSuccess, t.mesh.removeTile(ref, &data, &size));
    EXPECT_EQ(t.blobs.back().data(), data);
    EXPECT_EQ(int(t.blobs.back().size()), size);
    for (dtPolyRef p : polys)
        EXPECT_FALSE(t.mesh.isValidPolyRef(p));
    EXPECT_EQ(kStatusFailure | kStatusInvalidParam, t.mesh.removeTile(ref, nullptr, nullptr));
    dtTileRef again = 0;
    ASSERT_EQ(kStatusSuccess, t.Add(a, 0, &again));
    // The freed slot is used again, and only the salt tells the new tile from the old one. That is
    // why the earlier polygon references fail although slot and index are the same.
    EXPECT_EQ(dtDecodePolyIdSalt(ref) + 1, dtDecodePolyIdSalt(again));
    EXPECT_EQ(dtDecodePolyIdTile(ref), dtDecodePolyIdTile(again));

    // The salt after 0xffff is 1, and references issued with it validate.
    NavMeshTestAccess::SetTileSalt(t.mesh, int(dtDecodePolyIdTile(again)), 0xffff);
    // The reference has to be read again, because the one in again still carries the salt from
    // before the change.
    const dtTileRef wrapped = t.mesh.getTileRefAt(0, 0, 0);
    ASSERT_EQ(kStatusSuccess, t.mesh.removeTile(wrapped, nullptr, nullptr));
    dtTileRef fresh = 0;
    ASSERT_EQ(kStatusSuccess, t.Add(a, 0, &fresh));
    EXPECT_EQ(1u, dtDecodePolyIdSalt(fresh));
    EXPECT_TRUE(t.mesh.isValidPolyRef(fresh | 3));
    EXPECT_FALSE(t.mesh.isValidPolyRef(wrapped | 3));
}

TEST(NavMeshCore, TileArrayGrowsAndOlderReferencesStayValid)
{
    NavMeshTestMesh t;
    std::vector<dtTileRef> refs;
    for (int i = 0; i < 5; ++i)
    {
        dtTileRef ref = 0;
        ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(i, 0, 2)), 0, &ref));
        refs.push_back(ref);
        // The first four tiles fit the initial array, and the fifth doubles it to 8.
        EXPECT_EQ(i < 4 ? 4 : 8, t.mesh.getMaxTiles());
    }
    for (int i = 0; i < 5; ++i)
    {
        // References name a slot and a salt instead of an address, so they have to survive the
        // growth. Each one must still lead to the tile with its own x.
        ASSERT_NE(nullptr, t.mesh.getTileByRef(refs[i]));
        EXPECT_EQ(i, t.mesh.getTileByRef(refs[i])->header->x);
        EXPECT_TRUE(t.mesh.isValidPolyRef(refs[i] | 1));
    }
}

// Sums up what a query delivers over all its batches. The largest batch is kept as well, because
// the total alone would not show how the polygons were split.
struct CountingCallback : dtQueryCallback
{
    int calls = 0;
    int polys = 0;
    int largest = 0;
    std::vector<dtPolyRef> refs;
    void process(const dtMeshTile*, const dtPolyRef* r, const dtPoly* const*, int count) override
    {
        calls++;
        polys += count;
        largest = std::max(largest, count);
        refs.insert(refs.end(), r, r + count);
    }
};

TEST(NavMeshCore, PolygonQueriesInBatchesAndTheLastTreeNode)
{
    NavMeshTestMesh empty;
    CountingCallback none;
    const float c[3] = {0, 0, 0}, e[3] = {100, 100, 100};
    EXPECT_EQ(kStatusSuccess, empty.mesh.queryPolygons(c, e, &none));
    EXPECT_EQ(0, none.calls);

    // Runs the same query with and without a bounding volume tree. Both paths must deliver the 64
    // polygons of the 8 by 8 grid as two full batches of 32.
    for (bool tree : {false, true})
    {
        NavMeshTestMesh t;
        NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, 8);
        spec.bvTree = tree;
        ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(spec)));
        CountingCallback all;
        t.mesh.queryPolygons(c, e, &all);
        EXPECT_EQ(64, all.polys);
        EXPECT_EQ(32, all.largest);
        EXPECT_EQ(2, all.calls);
        const dtMeshTile* tile = t.mesh.getTileAt(0, 0, 0);
        if (tree)
        {
            // The polygon of the last stored node (a leaf) is found like every other.
            const dtTileBVNode& last = tile->bvTree[tile->header->bvNodeCount - 1];
            // In a leaf, i is the polygon index and not negative. The check guards the array
            // access that follows.
            ASSERT_GE(last.i, 0);
            const dtPoly& poly = tile->polys[last.i];
            float centre[3] = {0, 0, 0};
            for (int k = 0; k < poly.vertCount; ++k)
                for (int a = 0; a < 3; ++a)
                    centre[a] += tile->verts[poly.verts[k] * 3 + a] / poly.vertCount;
            // A small box around the polygon's own centre makes the expected answer unique. A walk
            // that stopped one node early would miss this leaf in the tree case.
            const float small[3] = {0.1f, 1, 0.1f};
            float nearest[3];
            EXPECT_EQ(t.mesh.getPolyRefBase(tile) | dtPolyRef(last.i), t.mesh.findNearestPoly(centre, small, nearest));
        }
    }
}

TEST(NavMeshCore, LinksInEdgeOrderAndNeighbourBlocks)
{
    NavMeshTestMesh t;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0, 3))));
    // The middle cell links to all four neighbours, in increasing edge order.
    const dtMeshTile* tile = t.mesh.getTileAt(0, 0, 0);
    // In a 3 by 3 grid the middle cell has index 1 * 3 + 1 = 4.
    const dtPolyRef middle = t.mesh.getPolyRefBase(tile) | 4;
    std::vector<int> edges;
    for (const dtLink* l = t.mesh.getFirstLink(middle); l; l = t.mesh.getNextLink(l))
        edges.push_back(l->edge);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), edges);

    // One quad against three cells of its +x neighbour: 3 links on edge 2;
    // room for 2 per edge keeps the first two in list order.
    NavMeshTestMesh b;
    ASSERT_EQ(kStatusSuccess, b.Add(NavMeshTileWriter::Grid(NavGrid(0, 0, 1))));
    ASSERT_EQ(kStatusSuccess, b.Add(NavMeshTileWriter::Grid(NavGrid(1, 0, 3))));
    // The base reference is also the reference of polygon 0, the only one in this tile.
    const dtPolyRef big = b.mesh.getPolyRefBase(b.mesh.getTileAt(0, 0, 0));
    std::vector<dtPolyRef> onEdge;
    for (const dtLink* l = b.mesh.getFirstLink(big); l; l = b.mesh.getNextLink(l))
        if (l->edge == 2)
            onEdge.push_back(l->ref);
    ASSERT_EQ(3u, onEdge.size());
    float verts[18];
    // Neighbours are stored in blocks of two per edge, so edge 2 begins at index 4. The array is
    // not initialised, so the zeros expected for the other edges must come from the call.
    dtPolyRef neis[4 * 2];
    ASSERT_EQ(4, b.mesh.getPolyGeometry(big, verts, neis, 2));
    EXPECT_EQ(onEdge[0], neis[2 * 2 + 0]);
    EXPECT_EQ(onEdge[1], neis[2 * 2 + 1]);
    for (int e : {0, 1, 3})
        EXPECT_EQ(0u, neis[e * 2] | neis[e * 2 + 1]);
}

// Builds parameters with both ends at height 0. They are cleared first, so that fields not set
// here hold zero instead of stack contents. Bit 0 of direction makes the connection usable both
// ways.
dtOffMeshConnectionParams Connection(float x0, float z0, float x1, float z1, unsigned char direction)
{
    dtOffMeshConnectionParams p;
    std::memset(&p, 0, sizeof(p));
    dtVset(p.startPos, x0, 0, z0);
    dtVset(p.endPos, x1, 0, z1);
    p.radius = 0.5f;
    p.costModifier = -1;
    p.direction = direction;
    p.flags = 1;
    p.userId = 77;
    return p;
}

// Looks only at links going out of from. A two-way tie needs two calls with the arguments
// exchanged.
bool HasLinkTo(const dtNavMesh& mesh, dtPolyRef from, dtPolyRef to)
{
    for (const dtLink* l = mesh.getFirstLink(from); l; l = mesh.getNextLink(l))
        if (l->ref == to)
            return true;
    return false;
}

TEST(NavMeshCoreOffMesh, ConnectsAsTilesArriveAndLeave)
{
    NavMeshTestMesh t(8.0f, 0.5f, 0.5f);
    const dtOffMeshConnectionParams p = Connection(4, 4, 8.6f, 4, 1);
    // A mesh without tiles refuses the connection and returns 0.
    EXPECT_EQ(0u, t.mesh.addOffMeshConnection(&p));

    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0))));
    const unsigned int stamp = t.mesh.getTimeStamp();
    const dtPolyRef con = t.mesh.addOffMeshConnection(&p);
    ASSERT_NE(0u, con);
    EXPECT_EQ(1u, dtDecodePolyIdType(con));
    EXPECT_EQ(stamp + 1, t.mesh.getTimeStamp());
    const dtOffMeshConnection* c = t.mesh.getOffMeshConnection(con);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(0u, c->ends[0].poly);
    EXPECT_EQ(0u, c->ends[1].poly); // 0.1 beyond the radius from the tile's edge

    dtTileRef right = 0;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(1, 0)), 0, &right));
    c = t.mesh.getOffMeshConnection(con);
    ASSERT_NE(0u, c->ends[1].poly);
    // Clearing the polygon index by way of the tile's base reference shows that the end landed in
    // the newly added tile. At x = 8.6 the point lies within that tile, so snapping leaves it
    // where it was.
    EXPECT_EQ(right, t.mesh.getPolyRefBase(t.mesh.getTileByRef(c->ends[1].poly)));
    EXPECT_FLOAT_EQ(8.6f, c->ends[1].snappedPos[0]);
    EXPECT_TRUE(HasLinkTo(t.mesh, c->ends[1].poly, con));

    const dtPolyRef endPoly = c->ends[1].poly;
    ASSERT_EQ(kStatusSuccess, t.mesh.removeTile(right, nullptr, nullptr));
    c = t.mesh.getOffMeshConnection(con);
    EXPECT_EQ(0u, c->ends[1].poly);
    EXPECT_NE(0u, c->ends[0].poly);
    // The connection survives the loss of its end tile, but none of its own links may still name
    // the removed polygon. Its reference stays valid, so adding the tile again is enough to
    // reattach the end.
    for (const dtLink* l = t.mesh.getFirstLink(con); l; l = t.mesh.getNextLink(l))
        EXPECT_NE(endPoly, l->ref);
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(1, 0))));
    EXPECT_NE(0u, t.mesh.getOffMeshConnection(con)->ends[1].poly);
}

TEST(NavMeshCoreOffMesh, DirectionCostAndEndPoints)
{
    NavMeshTestMesh t;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0))));
    struct Case { unsigned char direction; bool backLink; } cases[] = {{0, false}, {1, true}};
    for (const Case& k : cases)
    {
        const dtOffMeshConnectionParams p = Connection(1, 1, 7, 7, k.direction);
        const dtPolyRef con = t.mesh.addOffMeshConnection(&p);
        const dtOffMeshConnection* c = t.mesh.getOffMeshConnection(con);
        const dtPolyRef a = c->ends[0].poly, b = c->ends[1].poly;
        ASSERT_NE(0u, a);
        ASSERT_NE(0u, b);
        EXPECT_TRUE(HasLinkTo(t.mesh, a, con));
        // Only the polygon's link into the connection depends on the direction. The connection
        // itself links to both end polygons in either case.
        EXPECT_EQ(k.backLink, HasLinkTo(t.mesh, b, con));
        EXPECT_TRUE(HasLinkTo(t.mesh, con, a));
        EXPECT_TRUE(HasLinkTo(t.mesh, con, b));

        float s[3], e[3];
        // The start is the end at which the traveller arrives, so coming from b turns the
        // connection round: it starts at x = 7 and ends at x = 1.
        ASSERT_EQ(kStatusSuccess, t.mesh.getOffMeshConnectionEndPoints(b, con, s, e));
        EXPECT_EQ(7.0f, s[0]);
        EXPECT_EQ(1.0f, e[0]);
        ASSERT_EQ(kStatusSuccess, t.mesh.getOffMeshConnectionEndPoints(a, con, s, e));
        EXPECT_EQ(1.0f, s[0]);
        // The connection is valid here, but polygon 5 is at neither end. This gives a plain
        // failure without the invalid parameter bit.
        EXPECT_EQ(kStatusFailure, t.mesh.getOffMeshConnectionEndPoints(t.mesh.getPolyRefBase(t.mesh.getTileAt(0, 0, 0)) | 5, con, s, e));

        struct Cost { float in, stored; } costs[] = {{-5, -1}, {0, 0}, {2.5f, 2.5f}};
        for (const Cost& cost : costs)
        {
            ASSERT_EQ(kStatusSuccess, t.mesh.setOffMeshConnectionCostModifier(con, cost.in));
            EXPECT_EQ(cost.stored, t.mesh.getOffMeshConnection(con)->costModifier);
        }
        unsigned int id = 0;
        EXPECT_EQ(kStatusSuccess, t.mesh.getOffMeshConnectionUserId(con, &id));
        EXPECT_EQ(77u, id);
        EXPECT_EQ(kStatusSuccess, t.mesh.removeOffMeshConnection(con));
        // The first removal changed the slot's salt, so the same reference is refused from then
        // on, by the setters too.
        EXPECT_EQ(kStatusFailure | kStatusInvalidParam, t.mesh.removeOffMeshConnection(con));
        EXPECT_EQ(kStatusFailure | kStatusInvalidParam, t.mesh.setOffMeshConnectionFlags(con, 1));
        EXPECT_FALSE(HasLinkTo(t.mesh, a, con));
        EXPECT_FALSE(t.mesh.isValidPolyRef(con));
    }
    // A polygon reference is not a connection.
    EXPECT_EQ(kStatusFailure | kStatusInvalidParam, t.mesh.removeOffMeshConnection(t.mesh.getPolyRefBase(t.mesh.getTileAt(0, 0, 0))));
}

TEST(NavMeshCoreOffMesh, SaltWrapsAndThePoolStopsAtSixteenBits)
{
    NavMeshTestMesh t;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0, 1))));
    const dtOffMeshConnectionParams p = Connection(1, 1, 7, 7, 1);
    const dtPolyRef first = t.mesh.addOffMeshConnection(&p);
    NavMeshTestAccess::SetConnectionSalt(t.mesh, int(dtDecodePolyIdPoly(first)), 0xffff);
    // Encodes the reference anew with the salt just written, because first still holds the earlier
    // one.
    const dtPolyRef old = dtEncodePolyId(0xffff, 0, 1, dtDecodePolyIdPoly(first));
    ASSERT_EQ(kStatusSuccess, t.mesh.removeOffMeshConnection(old));
    const dtPolyRef next = t.mesh.addOffMeshConnection(&p);
    EXPECT_EQ(1u, dtDecodePolyIdSalt(next));
    EXPECT_TRUE(t.mesh.isValidPolyRef(next));
    EXPECT_FALSE(t.mesh.isValidPolyRef(old));

    // Fill the pool (ends far from the tile, so no links): every reference
    // distinct and valid, then 0.
    t.mesh.clearAllOffMeshConnection();
    const dtOffMeshConnectionParams far = Connection(100, 100, 200, 200, 1);
    EXPECT_EQ(nullptr, t.mesh.getFirstOffMeshConnection());
    std::vector<dtPolyRef> refs;
    for (int i = 0; i < dtNavMesh::kMaxOffMeshConnections; ++i)
        refs.push_back(t.mesh.addOffMeshConnection(&far));
    // With the pool at its limit, a further add must report 0 and not reuse a slot that is taken.
    EXPECT_EQ(0u, t.mesh.addOffMeshConnection(&far));
    std::vector<unsigned> indices;
    for (dtPolyRef r : refs)
    {
        ASSERT_EQ(1u, dtDecodePolyIdType(r));
        indices.push_back(dtDecodePolyIdPoly(r));
    }
    std::sort(indices.begin(), indices.end());
    // After sorting, equal indices would be neighbours, and unique would then return an earlier
    // end.
    EXPECT_EQ(indices.end(), std::unique(indices.begin(), indices.end()));
    int listed = 0;
    for (const dtOffMeshConnection* c = t.mesh.getFirstOffMeshConnection(); c; c = t.mesh.getNextOffMeshConnection(c))
        listed++;
    EXPECT_EQ(dtNavMesh::kMaxOffMeshConnections, listed);
    const unsigned int stamp = t.mesh.getTimeStamp();
    t.mesh.clearAllOffMeshConnection();
    // Clearing is expected to leave the time stamp alone, unlike adding or removing a single
    // connection.
    EXPECT_EQ(stamp, t.mesh.getTimeStamp());
    EXPECT_FALSE(t.mesh.isValidPolyRef(refs.back()));
}
}
