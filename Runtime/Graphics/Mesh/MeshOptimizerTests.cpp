// The vertex-cache reordering: the greedy choices of both cache classes on
// small lists, their output as a permutation of the input's triangles, the
// optimiser's cache miss ratio against the original order and (where
// installed) against meshoptimizer's, the per-sub-mesh mesh operations, and
// the vertex renumbering with skin and blend shapes following their vertices.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <random>
#include <vector>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshOptimizer.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#if KORVI_HAVE_MESHOPT_ORACLE
#include <meshoptimizer.h>
#endif

namespace
{
    // A flat triangle list, three entries per triangle in winding order; the helpers take size() /
    // 3 as the triangle count.
    typedef std::vector<uint32_t> CacheIndices;

    // Runs a new optimiser per call, because its cache and counters are reset only in the
    // constructor and a reused one would let an earlier list steer this order.
    CacheIndices Optimized(const CacheIndices& in, uint32_t vertexCount)
    {
        // Sized up front: the reordering writes by position and never appends. It must also be a
        // separate buffer, since the input is read again for each emitted triangle.
        CacheIndices out(in.size());
        VertexCacheOptimizer<unsigned int, 16> optimizer;
        optimizer.OptimizeTriangles(out.data(), vertexCount, in.data(), uint32_t(in.size() / 3));
        return out;
    }

    // The counterpart of Optimized with the same parameters, so a test can run both over one input
    // and compare the results.
    CacheIndices DeOptimized(const CacheIndices& in, uint32_t vertexCount)
    {
        CacheIndices out(in.size());
        VertexCacheDeOptimizer<unsigned int, 16> optimizer;
        optimizer.DeOptimizeTriangles(out.data(), vertexCount, in.data(), uint32_t(in.size() / 3));
        return out;
    }

    // Plain FIFO simulation of a 16-entry cache: transformed vertices per triangle.
    double Acmr(const CacheIndices& indices)
    {
        // The front is the oldest entry.
        std::vector<uint32_t> fifo;
        size_t misses = 0;
        for (uint32_t v : indices)
        {
            // A hit leaves the entry where it is. Moving it to the back would make this a
            // least-recently-used cache, while the classes under test call AddToCache on misses
            // only.
            if (std::find(fifo.begin(), fifo.end(), v) != fifo.end())
                continue;
            misses++;
            fifo.push_back(v);
            // The new vertex goes in before the oldest leaves, so the list holds 17 entries for a
            // moment and 16 after the erase.
            if (fifo.size() > 16)
                fifo.erase(fifo.begin());
        }
        // Misses per triangle: 0 1 2, 0 2 1, 3 4 5 misses six times over three triangles and gives
        // 2.0. An empty list gives 0 instead of dividing by zero.
        return indices.empty() ? 0.0 : double(misses) / double(indices.size() / 3);
    }

    // Makes two lists comparable whatever the order of their triangles. The corners inside a
    // triangle are not sorted, so a flipped or rotated triangle still counts as a difference; a
    // duplicate triangle must occur equally often in both lists.
    std::vector<std::array<uint32_t, 3>> SortedTriangles(const CacheIndices& indices)
    {
        std::vector<std::array<uint32_t, 3>> t;
        for (size_t i = 0; i + 2 < indices.size(); i += 3)
            t.push_back({indices[i], indices[i + 1], indices[i + 2]});
        std::sort(t.begin(), t.end());
        return t;
    }

    // A grid of quads whose triangles come in a shuffled order.
    CacheIndices ShuffledGrid(uint32_t side, uint32_t seed)
    {
        // A row has side + 1 vertices, one more than its quads. With side 2, the quad at x = 1, y
        // = 0 has a = 1, b = 2, c = 4 and d = 5, giving the triangles 1 4 2 and 2 4 5.
        CacheIndices out;
        for (uint32_t y = 0; y < side; y++)
            for (uint32_t x = 0; x < side; x++)
            {
                const uint32_t a = y * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
                out.insert(out.end(), {a, c, b, b, c, d});
            }
        // Grouping the indices by triangle first lets the shuffle move whole triangles and leave
        // their corners alone.
        std::vector<std::array<uint32_t, 3>> t = SortedTriangles(out);
        // The generator's sequence is fixed for a seed, but std::shuffle may use it differently in
        // each standard library, so tests on these grids should bound ratios and not expect exact
        // orders.
        std::mt19937 random(seed);
        std::shuffle(t.begin(), t.end(), random);
        out.clear();
        for (const std::array<uint32_t, 3>& tri : t)
            out.insert(out.end(), tri.begin(), tri.end());
        return out;
    }

    // Reads back whatever triangle list the sub-mesh holds now, without optimising anything, as a
    // std::vector that can be compared with a literal.
    std::vector<uint32_t> OptimizedMeshTriangles(const Mesh& mesh, uint32_t subMesh)
    {
        dynamic_array<uint32_t> out(kMemTempAlloc);
        mesh.GetTriangles(out, subMesh);
        return std::vector<uint32_t>(out.begin(), out.end());
    }
}

// Pins the exact output order, so a change to the scoring, to the tie rule or to the immediate
// pick shows up here as a different list.
TEST(MeshOptimizer, CacheClassesPickTrianglesByCachedVertices)
{
    struct Case
    {
        const char* name;
        CacheIndices in;
        CacheIndices optimized;
        CacheIndices deOptimized;
    };
    // In the second case 0 1 2 goes first, as nothing is cached yet. Then 5 6 2 scores 2, 7 1 2
    // scores 3 and 8 9 10 scores 1: the optimiser takes 7 1 2, while the de-optimiser takes 8 9 10
    // at once because none of it is cached.
    const Case cases[] = {
        {"a reversed copy follows its original at once, the unrelated one waits",
         {0, 1, 2, 3, 4, 5, 0, 2, 1}, {0, 1, 2, 0, 2, 1, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 0, 2, 1}},
        {"two cached vertices beat one, the first of equals wins",
         {0, 1, 2, 5, 6, 2, 7, 1, 2, 8, 9, 10}, {0, 1, 2, 7, 1, 2, 5, 6, 2, 8, 9, 10}, {0, 1, 2, 8, 9, 10, 5, 6, 2, 7, 1, 2}},
        {"the de-optimiser takes the last of equally cached triangles",
         {0, 1, 2, 0, 3, 4, 1, 5, 6}, {0, 1, 2, 0, 3, 4, 1, 5, 6}, {0, 1, 2, 1, 5, 6, 0, 3, 4}},
        {"one triangle stays", {2, 0, 1}, {2, 0, 1}, {2, 0, 1}},
        {"no triangles", {}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The highest index in the table is 10, so 11 vertices keep every index in range and able
        // to be cached.
        EXPECT_EQ(c.optimized, Optimized(c.in, 11));
        EXPECT_EQ(c.deOptimized, DeOptimized(c.in, 11));
    }
}

TEST(MeshOptimizer, CacheCountsHitsAndMissesAndForgetsTheOldestOfSixteen)
{
    VertexCacheOptimizer<unsigned int, 16> optimizer;
    // AddToCache writes the flag of the vertex it is given without a range check, so this array
    // must be longer than the highest vertex pushed, 16.
    std::vector<uint8_t> inCache(20, 0);
    // The first sixteen pushes shift out only empty slots, which clear no flag. By the
    // seventeenth, vertex 0 has reached slot 0 and its flag is cleared.
    for (unsigned v = 0; v < 17; v++)
        optimizer.AddToCache(v, inCache.data());
    EXPECT_EQ(0, inCache[0]); // the seventeenth pushed the first out
    for (unsigned v = 1; v < 17; v++)
        EXPECT_EQ(1, inCache[v]) << v;

    // The order becomes 0 1 2, 0 2 1, 3 4 5: three misses, three hits, three misses. A second
    // object is used so that the cache filled above cannot turn misses into hits.
    VertexCacheOptimizer<unsigned int, 16> counted;
    const CacheIndices in = {0, 1, 2, 0, 2, 1, 3, 4, 5};
    CacheIndices out(in.size());
    counted.OptimizeTriangles(out.data(), 6, in.data(), 3);
    EXPECT_EQ(6u, counted.GetCacheMisses());
    EXPECT_EQ(3u, counted.GetCacheHits());
}

TEST(MeshOptimizer, ReorderingKeepsEveryTriangleWithItsWindingAndLowersTheMissRatio)
{
    for (uint32_t seed = 1; seed <= 6; seed++)
    {
        SCOPED_TRACE(seed);
        // Sides run from 9 to 24, so the grids have 100 to 625 vertices, far more than the 16
        // cached ones.
        const uint32_t side = 6 + seed * 3;
        const CacheIndices in = ShuffledGrid(side, seed);
        const uint32_t vertexCount = (side + 1) * (side + 1);
        const CacheIndices optimized = Optimized(in, vertexCount);
        const CacheIndices deOptimized = DeOptimized(in, vertexCount);
        // Triangles are moved whole, their vertices in their stored order.
        EXPECT_EQ(SortedTriangles(in), SortedTriangles(optimized));
        EXPECT_EQ(SortedTriangles(in), SortedTriangles(deOptimized));
        // The optimiser must save more than a quarter of the misses. The de-optimiser has little
        // room to make a shuffled list worse, as a triangle misses three times at most, so it may
        // even end up to 5 % below the input.
        EXPECT_LT(Acmr(optimized), Acmr(in) * 0.75);
        EXPECT_GE(Acmr(deOptimized), Acmr(in) * 0.95);
        EXPECT_LT(Acmr(optimized), Acmr(deOptimized));
    }
}

TEST(MeshOptimizer, IndicesOutsideTheVertexCountPassThroughWithoutEnteringTheCache)
{
    // With three vertices the flag array has three entries, so 7, 8, 9 and the huge index would
    // all read past it without the range check. The second triangle still scores through 0 and 1,
    // and its third corner counts as a miss each time.
    const CacheIndices in = {0, 1, 2, 0, 1, 0xFFFFFFF0u, 7, 8, 9};
    const CacheIndices out = Optimized(in, 3);
    EXPECT_EQ(SortedTriangles(in), SortedTriangles(out));
    EXPECT_EQ(SortedTriangles(in), SortedTriangles(DeOptimized(in, 3)));
}

#if KORVI_HAVE_MESHOPT_ORACLE
// The greedy FIFO order is simpler than the oracle's scoring: on shuffled
// grids it lands 21-26 % above the oracle's miss ratio (0.83-0.84 against
// 0.66-0.70), far below the shuffled input's. The bound catches a choice
// rule gone wrong (ties, the immediate pick), which costs far more.
TEST(MeshOptimizer, MissRatioStaysWithinThirtyPercentOfMeshoptimizer)
{
    for (uint32_t seed = 1; seed <= 3; seed++)
    {
        SCOPED_TRACE(seed);
        // 961 vertices and 1800 triangles.
        const uint32_t side = 30;
        const uint32_t vertexCount = (side + 1) * (side + 1);
        const CacheIndices in = ShuffledGrid(side, seed);
        CacheIndices oracle(in.size());
        meshopt_optimizeVertexCache(oracle.data(), in.data(), in.size(), vertexCount);
        // A cache of 16 matches the template argument of our optimiser, and the two zeros switch
        // off the warp and primitive-group limits, so both orders are measured against the same
        // plain cache.
        const meshopt_VertexCacheStatistics oracleStats =
            meshopt_analyzeVertexCache(oracle.data(), oracle.size(), vertexCount, 16, 0, 0);
        const CacheIndices ours = Optimized(in, vertexCount);
        const meshopt_VertexCacheStatistics ourStats = meshopt_analyzeVertexCache(ours.data(), ours.size(), vertexCount, 16, 0, 0);
        // The tolerance covers the float result of the library against our double.
        EXPECT_NEAR(Acmr(ours), ourStats.acmr, 1e-4); // our FIFO model is the oracle's too
        EXPECT_LE(ourStats.acmr, oracleStats.acmr * 1.3F) << "ours " << ourStats.acmr << ", oracle " << oracleStats.acmr;
    }
}
#endif

namespace
{
    // Six vertices, vertex 4 unused; sub-mesh 0 uses 3, 5, 1 and sub-mesh 1
    // uses 1, 0, 2; two bones of skin; two blend shapes over all six.
    void MakeReorderMesh(Mesh& mesh)
    {
        // Position, skin and deltas all carry the vertex's old number, so after a renumbering each
        // element tells where it came from.
        std::vector<Vector3f> points;
        for (int v = 0; v < 6; v++)
            points.push_back(Vector3f(float(v), float(10 * v), 0));
        mesh.SetVertices(points.data(), points.size());
        mesh.SetSubMeshCount(2, false);
        const uint32_t first[] = {3, 5, 1};
        const uint32_t second[] = {1, 0, 2};
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void
        // and fill a mesh passed by reference.
        ASSERT_TRUE(mesh.SetIndices(first, 3, 0, kPrimitiveTriangles));
        ASSERT_TRUE(mesh.SetIndices(second, 3, 1, kPrimitiveTriangles));
        MeshSkinningData& skin = mesh.GetWritableSkinningData();
        skin.m_Skin.resize_initialized(6);
        for (int v = 0; v < 6; v++)
        {
            // Vertex 5, for example, gets weight 0.5 and bone index 5.
            skin.m_Skin[v].weight[0] = 0.1F * float(v);
            skin.m_Skin[v].boneIndex[0] = v;
        }
        BlendShapeData& shapes = mesh.GetWritableBlendShapeData();
        for (int s = 0; s < 2; s++)
        {
            BlendShape shape;
            // Taken before the deltas are pushed: both shapes share one array, so shape 0 starts
            // at 0 and shape 1 at 6.
            shape.firstVertex = uint32_t(shapes.vertices.size());
            for (uint32_t v = 0; v < 6; v++)
            {
                BlendShapeVertex d;
                d.index = v;
                // x holds the old vertex number, which ShapeDeltas reads back, and y the shape.
                d.vertex = Vector3f(float(v), float(s), 0);
                shapes.vertices.push_back(d);
            }
            shape.vertexCount = 6;
            shapes.shapes.push_back(shape);
        }
    }

    // Pairs each delta's current vertex index with its x, which MakeReorderMesh set to the old
    // vertex number; the list therefore reads as new number to old number.
    std::vector<std::pair<uint32_t, float>> ShapeDeltas(const Mesh& mesh, int shape)
    {
        const BlendShapeData& data = mesh.GetBlendShapeData();
        const BlendShape& s = data.shapes[shape];
        std::vector<std::pair<uint32_t, float>> out;
        for (uint32_t k = 0; k < s.vertexCount; k++)
            out.push_back({data.vertices[s.firstVertex + k].index, data.vertices[s.firstVertex + k].vertex.x});
        return out;
    }
}

TEST(MeshOptimizer, IndexBuffersAreReorderedSubMeshBySubMesh)
{
    MeshHolder m;
    // Only the index order is checked, so all positions may be the same.
    std::vector<Vector3f> points(6, Vector3f::zero);
    m->SetVertices(points.data(), points.size());
    m->SetSubMeshCount(2, false);
    const uint32_t first[] = {0, 1, 2, 3, 4, 5, 0, 2, 1};
    const uint32_t second[] = {5, 4, 3, 0, 1, 2, 3, 5, 4};
    ASSERT_TRUE(m->SetIndices(first, 9, 0, kPrimitiveTriangles));
    ASSERT_TRUE(m->SetIndices(second, 9, 1, kPrimitiveTriangles));

    OptimizeIndexBuffers(*m);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 1, 3, 4, 5}), OptimizedMeshTriangles(*m, 0));
    // This order depends on the fresh cache. Had the vertices 0 to 5 stayed cached from sub-mesh
    // 0, every triangle here would count as fully cached and the list would keep its input order.
    EXPECT_EQ((std::vector<uint32_t>{5, 4, 3, 3, 5, 4, 0, 1, 2}), OptimizedMeshTriangles(*m, 1));
    // Works on the lists just optimised. After the first triangle it takes the one with no cached
    // vertex, which for this data happens to restore both original orders.
    DeOptimizeIndexBuffers(*m);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 0, 2, 1}), OptimizedMeshTriangles(*m, 0));
    EXPECT_EQ((std::vector<uint32_t>{5, 4, 3, 0, 1, 2, 3, 5, 4}), OptimizedMeshTriangles(*m, 1));
}

TEST(MeshOptimizer, ReorderNumbersVerticesByFirstUseAndDropsTheUnusedOneEverywhere)
{
    MeshHolder m;
    MakeReorderMesh(*m);
    OptimizeReorderVertexBuffer(*m);

    // First use: 3, 5, 1 in sub-mesh 0, then 0, 2 in sub-mesh 1; 4 is gone.
    const uint32_t newToOld[] = {3, 5, 1, 0, 2};
    // Fatal on failure, because the loop below indexes five vertices.
    ASSERT_EQ(5u, m->GetVertexCount());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), OptimizedMeshTriangles(*m, 0));
    // Vertex 1 already got number 2 in sub-mesh 0 and keeps it, so 1 0 2 becomes 2 3 4.
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4}), OptimizedMeshTriangles(*m, 1));
    StrideIterator<Vector3f> position = m->GetVertexBegin();
    const dynamic_array<BoneInfluence, 16>& skin = m->GetSkinningData().m_Skin;
    ASSERT_EQ(5u, skin.size());
    for (uint32_t k = 0; k < 5; k++)
    {
        // New vertex 1 was old vertex 5, for example, and must have position 5, 50, bone index 5
        // and weight 0.5.
        EXPECT_EQ(float(newToOld[k]), position[k].x) << k;
        EXPECT_EQ(float(10 * newToOld[k]), position[k].y) << k;
        EXPECT_EQ(int32_t(newToOld[k]), skin[k].boneIndex[0]) << k;
        EXPECT_FLOAT_EQ(0.1F * float(newToOld[k]), skin[k].weight[0]) << k;
    }
    // Each shape keeps five deltas sorted by new number; the second shape's
    // range moved down by the one delta the first lost.
    const BlendShapeData& shapes = m->GetBlendShapeData();
    ASSERT_EQ(10u, shapes.vertices.size());
    EXPECT_EQ(0u, shapes.shapes[0].firstVertex);
    EXPECT_EQ(5u, shapes.shapes[1].firstVertex);
    for (int s = 0; s < 2; s++)
    {
        // The pairs are 0-3, 1-5, 2-1, 3-0 and 4-2: ascending in the new number although the old
        // ones are not.
        std::vector<std::pair<uint32_t, float>> expected;
        for (uint32_t k = 0; k < 5; k++)
            expected.push_back({k, float(newToOld[k])});
        EXPECT_EQ(expected, ShapeDeltas(*m, s)) << s;
    }
    EXPECT_EQ(nullptr, m->FindBrokenInvariant());
}

TEST(MeshOptimizer, ReorderDropsBlendShapeDeltasNamingVerticesOutsideTheMesh)
{
    MeshHolder m;
    MakeReorderMesh(*m);
    BlendShapeData& shapes = m->GetWritableBlendShapeData();
    // Entry 1 is shape 0's delta for vertex 1. Index 6 is the first invalid one, which an
    // off-by-one range check would let through.
    shapes.vertices[1].index = 6;           // one past the vertices
    // Shape 1 starts at entry 6, so this is its delta for vertex 1.
    shapes.vertices[7].index = 0xFFFFFFFEu; // far outside
    OptimizeReorderVertexBuffer(*m);

    // Shape 0 lost vertex 4's delta and the damaged one, shape 1 likewise.
    ASSERT_EQ(8u, m->GetBlendShapeData().vertices.size());
    // Six deltas less two; shape 1 therefore starts at 4 and the shared array holds 8.
    EXPECT_EQ(4u, m->GetBlendShapeData().shapes[0].vertexCount);
    EXPECT_EQ(4u, m->GetBlendShapeData().shapes[1].firstVertex);
    EXPECT_EQ(4u, m->GetBlendShapeData().shapes[1].vertexCount);
    // Five vertices remain, so any delta naming 5 or above would point outside the renumbered
    // mesh.
    for (int s = 0; s < 2; s++)
        for (const std::pair<uint32_t, float>& d : ShapeDeltas(*m, s))
            EXPECT_LT(d.first, 5u);
    EXPECT_EQ(nullptr, m->FindBrokenInvariant());
}

TEST(MeshOptimizer, ReorderOfAMeshWithoutSkinOrShapesKeepsOtherChannels)
{
    MeshHolder m;
    std::vector<Vector3f> points = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(2, 0, 0), Vector3f(3, 0, 0)};
    std::vector<ColorRGBA32> colors = {ColorRGBA32(1, 2, 3, 4), ColorRGBA32(5, 6, 7, 8), ColorRGBA32(9, 10, 11, 12),
                                       ColorRGBA32(13, 14, 15, 16)};
    m->SetVertices(points.data(), points.size());
    m->SetColors(colors.data(), colors.size());
    // Vertex 1 is unused, and the first uses run 2, 3, 0, so the colours must come out in the
    // order 9, 13, 1 by their red values.
    const uint32_t indices[] = {2, 3, 0};
    ASSERT_TRUE(m->SetIndices(indices, 3, 0, kPrimitiveTriangles));
    OptimizeReorderVertexBuffer(*m);
    ASSERT_EQ(3u, m->GetVertexCount());
    // A mesh without skin must not gain one entry per vertex.
    EXPECT_TRUE(m->GetSkinningData().m_Skin.empty());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), OptimizedMeshTriangles(*m, 0));
    StrideIterator<ColorRGBA32> color = m->GetColorBegin();
    EXPECT_EQ(9, color[0].r);
    EXPECT_EQ(13, color[1].r);
    EXPECT_EQ(1, color[2].r);
}
