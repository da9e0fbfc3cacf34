// The height query: geometry heights from height meshes (through their
// trees or without), terrain heights through the terrain manager, which of
// them wins, and the tree builder.
#include <gtest/gtest.h>
#include "Runtime/AI/Internal/HeightMeshQuery.h"
#include "Runtime/Interfaces/TerrainManagerTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace navigation_tests
{
namespace
{
    // A square floor of two triangles at height y over [x0, x1] x [z0, z1].
    HeightMeshData Floor(float y, float x0 = -10, float x1 = 10, float z0 = -10, float z1 = 10)
    {
        HeightMeshData mesh;
        mesh.m_Vertices.push_back(Vector3f(x0, y, z0));
        mesh.m_Vertices.push_back(Vector3f(x0, y, z1));
        mesh.m_Vertices.push_back(Vector3f(x1, y, z1));
        mesh.m_Vertices.push_back(Vector3f(x1, y, z0));
        // The triangles share the diagonal from (x0, z0) to (x1, z1). On the default floor the
        // point (1, 1) used by Snap lies on it, so both triangles cover part of the sampled
        // square.
        const int indices[] = {0, 1, 2, 0, 2, 3};
        for (int i : indices)
            mesh.m_Indices.push_back(i);
        // A box with no height still passes the bounds test, because touching counts as overlap.
        mesh.m_Bounds = AABB(Vector3f((x0 + x1) / 2, y, (z0 + z1) / 2), Vector3f((x1 - x0) / 2, 0, (z1 - z0) / 2));
        return mesh;
    }

    // Terrain heights at a constant level for every heightmap.
    class FlatTerrains : public RecordingTerrainManagerForTests
    {
    public:
        explicit FlatTerrains(float height) : m_Height(height) {}
        bool GetInterpolatedHeight(const Object*, const Vector3f&, const Vector3f&, float& out) const override
        {
            // Ignores the terrain and the position, so even a default HeightmapData entry yields
            // the level.
            out = m_Height;
            return true;
        }
        float m_Height;
    };
}

class HeightMeshQueryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Query.Init(0.42f, 0.1f);
    }
    float Snap(float y) const
    {
        float pos[3] = {1.0f, y, 1.0f};
        // The result can be ignored: on a miss pos is unchanged and the given y comes back.
        m_Query.SetPositionHeight(pos);
        return pos[1];
    }
    HeightMeshQuery m_Query;
    NavMeshData::HeightMeshArray m_Meshes{kMemTempAlloc};
    NavMeshData::HeightmapArray m_Heightmaps{kMemTempAlloc};
};

TEST_F(HeightMeshQueryTest, NothingRegisteredLeavesTheHeight)
{
    m_Query.AddHeightData(1, &m_Meshes, &m_Heightmaps);
    EXPECT_EQ(m_Query.GetLayerCount(), 0u);
    float pos[3] = {1, 5, 1};
    EXPECT_FALSE(m_Query.SetPositionHeight(pos));
    EXPECT_EQ(pos[1], 5.0f);
}

TEST_F(HeightMeshQueryTest, APointBelowTheFloorSnapsUpOnlyWithinTheVerticalOffset)
{
    m_Meshes.push_back(Floor(1.0f));
    m_Query.AddHeightData(1, &m_Meshes, &m_Heightmaps);
    const struct
    {
        float y;
        float snapped;
    } cases[] = {{0.7f, 1.0f}, {0.5f, 0.5f}, {3.0f, 1.0f}};
    // With the offset of 0.42, 0.7 asks at 1.12, above the floor at 1.0, while 0.5 asks at 0.92
    // and stays. Downwards there is no limit, so 3.0 drops to the floor.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(Snap(c.y), c.snapped) << c.y;
    m_Query.RemoveHeightData(1);
    EXPECT_EQ(Snap(3.0f), 3.0f);
}

// Built trees must find what the plain loop over every triangle finds.
TEST_F(HeightMeshQueryTest, TheTreeAndThePlainLoopGiveTheSameHeights)
{
    // Eight steps, each 1 wide in x and 4 deep in z, rise by 0.25 from 0 to 1.75.
    HeightMeshData stairs;
    for (int step = 0; step < 8; ++step)
    {
        HeightMeshData one = Floor(0.25f * step, float(step), float(step + 1), 0, 4);
        // Taken before the step's vertices are appended, since Floor numbers its own from 0. Step
        // 1 has base 4, so its index 2 becomes 6.
        const int base = int(stairs.m_Vertices.size());
        for (const Vector3f& v : one.m_Vertices)
            stairs.m_Vertices.push_back(v);
        for (int i : one.m_Indices)
            stairs.m_Indices.push_back(base + i);
    }
    stairs.m_Bounds = AABB(Vector3f(4, 1, 2), Vector3f(4, 1, 2));
    HeightMeshData withTree = stairs;
    // A limit of 2 halves the 16 triangles to 8, 4 and 2, giving 8 leaves and 15 nodes, so the
    // walk has inner nodes to pass.
    ASSERT_TRUE(BuildBVTree(withTree.m_Vertices, withTree.m_Indices, withTree.m_Nodes, 2));
    NavMeshData::HeightMeshArray plain(kMemTempAlloc), tree(kMemTempAlloc);
    plain.push_back(stairs);
    tree.push_back(withTree);
    HeightMeshQuery plainQuery, treeQuery;
    plainQuery.Init(0.42f, 0.1f);
    treeQuery.Init(0.42f, 0.1f);
    plainQuery.AddHeightData(1, &plain, &m_Heightmaps);
    treeQuery.AddHeightData(1, &tree, &m_Heightmaps);
    // Some samples straddle a step edge, where the higher step must win: x near 3.01 covers 2.91
    // to 3.11, so step 3 at 0.75 beats step 2 at 0.5.
    for (float x = 0.05f; x < 8.0f; x += 0.37f)
    {
        float a = 0, b = 0;
        const bool foundA = plainQuery.GetGeometryHeight(Vector3f(x, 3.0f, 2.0f), &a);
        const bool foundB = treeQuery.GetGeometryHeight(Vector3f(x, 3.0f, 2.0f), &b);
        EXPECT_EQ(foundA, foundB) << x;
        // Exact equality can be asked for, because the tree reorders whole triangles and keeps the
        // vertex order inside each.
        EXPECT_EQ(a, b) << x;
    }
}

TEST_F(HeightMeshQueryTest, TheCloserOfTerrainAndGeometryWinsAndATieGoesToTheTerrain)
{
    m_Meshes.push_back(Floor(1.0f));
    m_Heightmaps.push_back(HeightmapData());
    // No offset, so the y given to Snap is the height asked at.
    m_Query.Init(0.0f, 0.1f);
    m_Query.AddHeightData(1, &m_Meshes, &m_Heightmaps);
    {
        // No terrain module: only the geometry.
        EXPECT_FLOAT_EQ(Snap(1.3f), 1.0f);
    }
    {
        // Distances from 1.3 are 0.3 to the floor and 0.1 to the terrain.
        FlatTerrains terrains(1.2f);
        EXPECT_FLOAT_EQ(Snap(1.3f), 1.2f);
    }
    {
        FlatTerrains terrains(0.7f);
        EXPECT_FLOAT_EQ(Snap(1.3f), 1.0f);
    }
    {
        FlatTerrains terrains(0.7f);
        // Changed in place without adding it again: the query holds a pointer to the array, and
        // the flag still fits because the new floor has the same indices and vertex count.
        m_Meshes[0] = Floor(1.9f);
        // Geometry above the query point does not count.
        EXPECT_FLOAT_EQ(Snap(1.3f), 0.7f);
    }
}

TEST_F(HeightMeshQueryTest, ATriangleTouchingTheSampledSquareAlongAnEdgeGivesNoHeight)
{
    // Its edge x = 1.1 is the square's side for a point at x 1.0, radius 0.1.
    HeightMeshData mesh = Floor(0.5f, 1.1f, 3.0f, -1.0f, 3.0f);
    m_Meshes.push_back(mesh);
    m_Query.AddHeightData(1, &m_Meshes, &m_Heightmaps);
    float h = 0;
    // The cut at x 1.1 leaves two points of one triangle and one of the other, and fewer than
    // three give no height.
    EXPECT_FALSE(m_Query.GetGeometryHeight(Vector3f(1.0f, 2.0f, 1.0f), &h));
    // A miss writes the query's own y, not the initial 0.
    EXPECT_EQ(h, 2.0f);
    // The square now reaches x 1.15, which leaves a strip 0.05 wide.
    EXPECT_TRUE(m_Query.GetGeometryHeight(Vector3f(1.05f, 2.0f, 1.0f), &h));
    EXPECT_EQ(h, 0.5f);
}

// Stored meshes are outside data: a damaged one is skipped with an error
// (under the address checker, walking it would read outside its arrays),
// while a sound one beside it still answers.
TEST_F(HeightMeshQueryTest, ADamagedMeshIsSkippedWithAnError)
{
    HeightMeshBVNode leaf;
    leaf.min = Vector3f(-10, 1, -10);
    leaf.max = Vector3f(10, 1, 10);
    // A value of 0 leaves the index alone, and leafFirst -1 adds no node, so each case damages
    // either one index or the tree.
    const struct
    {
        const char* what;
        int index;
        int value;
        int leafFirst;
        int leafCount;
    } cases[] = {{"index past the vertices", 1, 1000, -1, 0}, {"negative index", 3, -5, -1, 0}, {"leaf past the triangles", 0, 0, 1, 50},
                 {"negative leaf count", 0, 0, 0, -1}, {"skip past the nodes", 0, 0, -9, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        NavMeshData::HeightMeshArray meshes(kMemTempAlloc);
        // Higher than the sound floor and still below the point at y 2, so it would win if it were
        // walked; the result 1.0 shows that it was not.
        HeightMeshData damaged = Floor(1.5f);
        damaged.m_Indices[size_t(c.index)] = c.value == 0 ? damaged.m_Indices[size_t(c.index)] : c.value;
        if (c.leafFirst != -1)
        {
            HeightMeshBVNode node = leaf;
            node.i = c.leafFirst;
            node.n = c.leafCount;
            damaged.m_Nodes.push_back(node);
        }
        meshes.push_back(damaged);
        meshes.push_back(Floor(1.0f));
        EXPECT_FALSE(HeightMeshIsSound(damaged));
        HeightMeshQuery query;
        query.Init(0.0f, 0.1f);
        LogCapture log;
        query.AddHeightData(1, &meshes, &m_Heightmaps);
        EXPECT_EQ(log.Count("Height mesh 0 is damaged and is skipped"), 1u);
        float h = 0;
        EXPECT_TRUE(query.GetGeometryHeight(Vector3f(1, 2, 1), &h));
        EXPECT_EQ(h, 1.0f);
    }
    EXPECT_TRUE(HeightMeshIsSound(Floor(1.0f)));
}

TEST(HeightMeshBVTree, LeafSizesShapeTheTree)
{
    dynamic_array<Vector3f> vertices(kMemTempAlloc);
    dynamic_array<int> indices(kMemTempAlloc);
    for (int t = 0; t < 3; ++t)
    {
        vertices.push_back(Vector3f(2.0f * t, 0, 0));
        vertices.push_back(Vector3f(2.0f * t + 1, 0, 0));
        vertices.push_back(Vector3f(2.0f * t, 0, 1));
    }
    // Given out of order: the tree sorts them along x.
    const int order[] = {2, 0, 1};
    for (int t : order)
        for (int c = 0; c < 3; ++c)
            indices.push_back(t * 3 + c);
    dynamic_array<HeightMeshBVNode> nodes(kMemTempAlloc);
    // BuildBVTree rewrites the indices in place, so each build gets its own copy.
    dynamic_array<int> four = indices;
    ASSERT_TRUE(BuildBVTree(vertices, four, nodes, 4));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].i, 0);
    EXPECT_EQ(nodes[0].n, 3);
    EXPECT_EQ(nodes[0].max.x, 5.0f);

    dynamic_array<int> one = indices;
    // The call clears the nodes of the first build. Three triangles split into 1 and 2, then 1 and
    // 1: three leaves under two inner nodes, with node 4 the last below the root.
    ASSERT_TRUE(BuildBVTree(vertices, one, nodes, 1));
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].i, -4);
    // Leaves follow x: the first leaf holds the triangle at x 0.
    EXPECT_EQ(one[0], 0);
    // Position 6 begins the third triangle in leaf order, the one at x 4, whose first vertex is
    // also number 6.
    EXPECT_EQ(one[6], 6);
    int leaves = 0;
    for (const HeightMeshBVNode& node : nodes)
        leaves += node.i >= 0 ? 1 : 0;
    EXPECT_EQ(leaves, 3);
}

TEST(HeightMeshBVTree, OverlapCountsTouchingAndInitKeepsAMinimumRadius)
{
    EXPECT_TRUE(OverlapBounds(Vector3f(0, 0, 0), Vector3f(1, 1, 1), Vector3f(1, 1, 1), Vector3f(2, 2, 2)));
    // A gap on x alone separates the boxes, although they overlap on y and z.
    EXPECT_FALSE(OverlapBounds(Vector3f(0, 0, 0), Vector3f(1, 1, 1), Vector3f(1.01f, 0, 0), Vector3f(2, 2, 2)));
    HeightMeshQuery query;
    query.Init(0.5f, 0.0f);
    EXPECT_EQ(query.GetSampleRadius(), 0.001f);
    query.Init(0.5f, 0.3f);
    EXPECT_EQ(query.GetSampleRadius(), 0.3f);
}
}
