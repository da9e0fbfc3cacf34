// The heightmap on synthetic grids (flat, a ramp of 1 per sample, sine
// hills): sizes and level counts, the float-to-sample conversion both builds
// share, interpolation on the grid's far edge, the patch boxes and errors,
// Sobel normals, heights read across a neighbour's edge, and stored level
// counts the heightmap refuses.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace heightmap_tests
{
// The expected sizes fit an integer division by 17 whose quotient is rounded up to a power of two,
// with two patches per side as the least. 50 / 17 = 2 gives 33 and 51 / 17 = 3 rounds up to 4,
// giving 65; likewise 560 / 17 = 32 gives 513, while 561 / 17 = 33 rounds up to 64 and gives 1025.
TEST(Heightmap, AdjustedSizesDivideBy17AndStayWithinTheLevelLimit)
{
    // The calls made here need no owner, so the grid is tested without a TerrainData.
    Heightmap heightmap(nullptr);
    const struct { int requested, adjusted; } cases[] = {
        { -5, 33 }, { 0, 33 }, { 17, 33 }, { 50, 33 }, { 51, 65 }, { 129, 129 }, { 513, 513 }, { 560, 513 }, { 561, 1025 },
        // Past the largest level count: the largest size, never a size that
        // overflows 32 bits.
        { 100000, 8193 }, { std::numeric_limits<int>::max(), 8193 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(heightmap.GetAdjustedSize(c.requested), c.adjusted) << c.requested;
}

TEST(Heightmap, SetResolutionSizesSamplesErrorsAndRanges)
{
    Heightmap heightmap(nullptr);
    // Each level has a quarter of the patches of the one below it: 33 samples give 4 + 1 = 5, 129
    // give 64 + 16 + 4 + 1 = 85, and 513 give 1024 + 256 + 64 + 16 + 4 + 1 = 1365.
    const struct { int size, levels, patches; } cases[] = { { 33, 1, 5 }, { 129, 3, 85 }, { 513, 5, 1365 } };
    for (const auto& c : cases)
    {
        // One object goes through the growing sizes, so an array that kept its earlier length
        // would fail the checks below.
        heightmap.SetResolution(c.size);
        EXPECT_EQ(heightmap.GetLevels(), c.levels);
        EXPECT_EQ(heightmap.GetWidth(), c.size);
        EXPECT_EQ(heightmap.GetHeight(), c.size);
        ASSERT_EQ(heightmap.GetHeightSamples().size(), size_t(c.size) * size_t(c.size));
        for (int16_t s : heightmap.GetHeightSamples())
            ASSERT_EQ(s, 0);
        EXPECT_EQ(heightmap.GetPrecomputedErrors().size(), size_t(c.patches));
        // Two floats per patch: its lowest and its highest height.
        EXPECT_EQ(heightmap.GetMinMaxPatchHeights().size(), size_t(c.patches) * 2);
        EXPECT_EQ(heightmap.GetTotalPatchCount(), c.patches);
    }
}

TEST(Heightmap, SetHeightsLimitsInFloatSoEveryValueStoresTheSameSampleOnBothBuilds)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(33);
    // NaN compares false with everything, so limits written as plain comparisons can let it
    // through to the integer conversion; the expected sample is 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 1e10 and the infinities would convert differently on x86_64 and ARM
    // without the limit in float; the armhf run of this test checks it.
    const struct { float value; int16_t sample; } cases[] = {
        { 1.0f, 32766 }, { 1.5f, 32766 }, { -0.2f, 0 }, { 0.5f, 16383 }, { 0.0f, 0 }, { 1e10f, 32766 }, { -1e10f, 0 },
        { nan, 0 }, { inf, 32766 }, { -inf, 0 }, { 1.0f / 32766.0f, 1 },
    };
    for (const auto& c : cases)
    {
        // Writing one sample and reading it back raw keeps the world scale out of the result: 0.5
        // × 32766 = 16383.
        heightmap.SetHeights(4, 5, 1, 1, &c.value, false);
        EXPECT_EQ(heightmap.GetRawHeight(4, 5), c.sample) << c.value;
    }
}

TEST(Heightmap, SetHeightsClipsARectangleToTheGrid)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(33);
    // A 4 × 3 rectangle from (31, -1): only (31..32, 0..1) exist.
    std::vector<float> values(12);
    // The input runs along x first, one row per z, while the grid stores z first. Each value names
    // its source cell as 1 + i + 10 × j, so a mix-up of the two orders shows in the samples read
    // back.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i)
            values[size_t(j) * 4 + size_t(i)] = float(1 + i + 10 * j) / 32766.0f;
    // The source has to be offset by what is clipped off. Row j = 0 lies at z = -1 and is dropped,
    // so (31, 0) takes i = 0, j = 1, which is 11, and (32, 1) takes i = 1, j = 2, which is 22.
    heightmap.SetHeights(31, -1, 4, 3, values.data(), false);
    EXPECT_EQ(heightmap.GetRawHeight(31, 0), 11);
    EXPECT_EQ(heightmap.GetRawHeight(32, 0), 12);
    EXPECT_EQ(heightmap.GetRawHeight(31, 1), 21);
    EXPECT_EQ(heightmap.GetRawHeight(32, 1), 22);
    // Nothing else changed: no wrap into the next row.
    size_t nonZero = 0;
    for (int16_t s : heightmap.GetHeightSamples())
        nonZero += s != 0;
    // All twelve inputs are nonzero, so a value written outside the clipped rectangle raises this
    // count. Unclipped, (32, -1) would have index 32 × 33 - 1 = 1055, which is sample (31, 32).
    EXPECT_EQ(nonZero, 4u);
    // Wholly outside: nothing.
    heightmap.SetHeights(40, 40, 4, 3, values.data(), false);
    // This rectangle covers x from -10 to -7, so its right end is left of the grid as well, and
    // the clipped width must not go negative.
    heightmap.SetHeights(-10, 0, 4, 3, values.data(), false);
    nonZero = 0;
    for (int16_t s : heightmap.GetHeightSamples())
        nonZero += s != 0;
    EXPECT_EQ(nonZero, 4u);
}

TEST(Heightmap, InterpolatedHeightOnTheFarEdgeReadsTheLastSample)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(33);
    heightmap.SetSize(Vector3f(32.0f, 10.0f, 32.0f));
    const float one = 1.0f;
    heightmap.SetHeights(32, 32, 1, 1, &one, false);
    // At u = v = 1 the cell is 32 with fraction 0 on both axes. There is no sample 33 to form a
    // cell with, so this takes the path through InterpolatedHeightAtEdge rather than the direct
    // read of four samples.
    EXPECT_FLOAT_EQ(heightmap.GetInterpolatedHeight(1.0f, 1.0f), 10.0f);
    EXPECT_FLOAT_EQ(heightmap.GetHeight(32, 32), 10.0f);
    // Only sample (32, 32) is raised, which tells the two ways of clamping apart: the linear index
    // 100 × 33 - 100 = 3200, limited to the last index 1088, would read that sample and give 10
    // instead of 0.
    EXPECT_FLOAT_EQ(heightmap.GetHeight(100, -100), heightmap.GetHeight(32, 0)) << "clamped per axis";
}

TEST(Heightmap, InterpolationSplitsEachCellAlongTheDiagonalThroughItsOrigin)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(33);
    heightmap.SetSize(Vector3f(32.0f, 1.0f, 32.0f));
    // One raised corner (1, 0) of cell (0, 0): on the triangle (0,0)-(1,0)-(1,1)
    // it counts, on the other one (0,0)-(0,1)-(1,1) it does not.
    const float one = 1.0f;
    heightmap.SetHeights(1, 0, 1, 1, &one, false);
    // A side of 33 samples has 32 cells, so dividing by 32 puts the point in cell 0 at fractions
    // 0.75 and 0.25.
    const float u = 0.75f / 32.0f, v = 0.25f / 32.0f;
    // With a = 0.75 > c = 0.25 the slopes are h10 - h00 = 1 along x and h11 - h10 = -1 along z, so
    // the height is 0.75 - 0.25 = 0.5. Swapping u and v selects the other triangle, whose three
    // corners are 0.
    EXPECT_NEAR(heightmap.GetInterpolatedHeight(u, v), 0.75f - 0.25f, 1e-5f);
    EXPECT_NEAR(heightmap.GetInterpolatedHeight(v, u), 0.0f, 1e-5f);
    // Here index 1 is the corner one step along x, whereas in the stored samples the next index is
    // one step along z.
    const float corners[4] = { 0.0f, 1.0f, 0.0f, 0.0f };
    // Despite its name, Bilerp follows the same diagonal split. A true bilinear blend would give
    // 0.75 × 0.75 = 0.5625 here and 0.25 × 0.25 = 0.0625 for the swapped point.
    EXPECT_NEAR(Heightmap::Bilerp(corners, 0.75f, 0.25f), 0.5f, 1e-6f);
    EXPECT_NEAR(Heightmap::Bilerp(corners, 0.25f, 0.75f), 0.0f, 1e-6f);
}

TEST(Heightmap, FlatPatchesKeepABoxOfSomeHeight)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(65);
    heightmap.SetSize(Vector3f(64.0f, 20.0f, 64.0f));
    for (int level = 0; level <= heightmap.GetLevels(); ++level)
    {
        const int n = 1 << (heightmap.GetLevels() - level);
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x)
            {
                const AABB box = heightmap.CalculateBounds(x, z, level);
                // The lowest and highest heights are equal on flat ground, so the 0.0002 comes
                // from the bounds themselves, which keep the box from having no volume. GetExtent
                // is half the size, hence the doubling.
                EXPECT_FLOAT_EQ(box.GetExtent().y * 2.0f, 0.0002f);
                // 64 world units over 64 quads make one unit per quad, so a patch is 16 units wide
                // at level 0 and doubles with each level.
                EXPECT_FLOAT_EQ(box.GetExtent().x * 2.0f, float(16 << level));
            }
    }
}

TEST(Heightmap, ADelayedChangeMarksItsPatchesUntilTheyAreRecomputed)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(65);
    heightmap.SetSize(Vector3f(64.0f, 10.0f, 64.0f));
    const std::vector<float> hill(9, 0.5f);
    // With the delay flag set, the affected patches get an infinite error as their mark instead of
    // a computed one. Samples 40 to 42 lie in patch 2 of level 0 (32 to 48), in patch 1 of level 1
    // (32 to 64) and in the single patch of level 2.
    heightmap.SetHeights(40, 40, 3, 3, hill.data(), true);
    EXPECT_EQ(heightmap.GetMaximumHeightError(2, 2, 0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(heightmap.GetMaximumHeightError(1, 1, 1), std::numeric_limits<float>::infinity());
    EXPECT_EQ(heightmap.GetMaximumHeightError(0, 0, 2), std::numeric_limits<float>::infinity());
    EXPECT_EQ(heightmap.GetMaximumHeightError(0, 0, 0), 0.0f) << "a patch far from the change";

    dynamic_array<int> recomputed(kMemTempAlloc);
    heightmap.RecomputeInvalidPatches(recomputed);
    ASSERT_FALSE(recomputed.empty());
    EXPECT_NE(std::find(recomputed.begin(), recomputed.end(), heightmap.GetPatchIndex(2, 2, 0)), recomputed.end());
    EXPECT_NE(std::find(recomputed.begin(), recomputed.end(), heightmap.GetPatchIndex(0, 0, 2)), recomputed.end());
    EXPECT_TRUE(std::isfinite(heightmap.GetMaximumHeightError(0, 0, 2)));
    // Level 2 draws every fourth sample. Between sample 40 at height 5 and sample 44 at 0 it
    // interpolates 2.5 at (42, 42), where the grid holds 5.
    EXPECT_GT(heightmap.GetMaximumHeightError(0, 0, 2), 0.0f) << "the coarsest patch misses the hill";
    EXPECT_EQ(heightmap.GetMaximumHeightError(2, 2, 0), 0.0f) << "level 0 draws every sample";
    // The list still holds the indices of the first call, so an empty result shows both that the
    // call clears it and that no patch is left marked.
    heightmap.RecomputeInvalidPatches(recomputed);
    EXPECT_TRUE(recomputed.empty());
}

// Each patch goes from coordinates to index and back. Since the triple of x, z and count differs
// for every patch, a full round trip also proves that no two patches share an index.
TEST(Heightmap, PatchIndicesAndRegionsAgree)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(129);
    int total = 0;
    for (int level = 0; level <= heightmap.GetLevels(); ++level)
    {
        const int n = 1 << (heightmap.GetLevels() - level);
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x)
            {
                // Starting at -1, which is no valid result, makes an output that was not written
                // fail.
                int rx = -1, rz = -1, count = -1;
                heightmap.GetPatchRegion(heightmap.GetPatchIndex(x, z, level), rx, rz, count);
                ASSERT_EQ(rx, x);
                ASSERT_EQ(rz, z);
                // The count is the number of patches along one side of the level, 8, 4, 2 and 1
                // here, and so identifies the level.
                ASSERT_EQ(count, n);
                ++total;
            }
    }
    EXPECT_EQ(total, heightmap.GetTotalPatchCount());
}

TEST(Heightmap, SobelNormalsOfFlatGroundAndOfARampOfOnePerSample)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(33);
    // A world height of 1000 samples × 32.766 / 32766 = 1 per sample step.
    heightmap.SetSize(Vector3f(32.0f, 32.766f, 32.0f));
    const Vector3f flat = heightmap.CalculateNormalSobel(16, 16);
    EXPECT_NEAR(flat.x, 0.0f, 1e-4f);
    // The engine's fast normalisation is good to about 0.2%.
    EXPECT_NEAR(flat.y, 1.0f, 2e-3f);
    EXPECT_NEAR(flat.z, 0.0f, 1e-4f);

    // The highest sample is 32 × 1000 = 32000, below the limit of 32766, so the ramp is not
    // flattened at its far end.
    FillHeights(heightmap, [](int x, int) { return float(1000 * x) / 32766.0f; });
    EXPECT_NEAR(heightmap.GetHeight(5, 3), 5.0f, 1e-3f);
    const Vector3f ramp = heightmap.CalculateNormalSobel(16, 16);
    // A rise of 1 per unit along x gives a normal in the direction (-1, 1, 0), which is ±0.7071
    // after normalisation.
    EXPECT_NEAR(ramp.x, -0.7071f, 2e-3f);
    EXPECT_NEAR(ramp.y, 0.7071f, 2e-3f);
    // The fast normalisation scales both components by the same factor, so their ratio can be held
    // to a much tighter tolerance than their values.
    EXPECT_NEAR(ramp.x, -ramp.y, 1e-5f);
    EXPECT_NEAR(ramp.z, 0.0f, 1e-4f);
    EXPECT_NEAR(heightmap.GetSteepness(0.5f, 0.5f), 45.0f, 0.1f);
}

TEST(Heightmap, PatchVerticesSpanTheTerrainWithTheirSamplesAndCoordinates)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(33);
    heightmap.SetSize(Vector3f(64.0f, 8.0f, 32.0f));
    FillHeights(heightmap, SineHills);
    // A patch has 17 × 17 = 289 vertices, ordered with i along x as the slow index and j along z
    // as the fast one: vertex (i, j) is at i × 17 + j.
    std::vector<Vector3f> positions(289), normals(289);
    std::vector<Vector2f> uvs(289);
    heightmap.FillPatchVertices(StrideIterator<Vector3f>(positions.data(), sizeof(Vector3f)), StrideIterator<Vector3f>(normals.data(), sizeof(Vector3f)),
                                StrideIterator<Vector2f>(uvs.data(), sizeof(Vector2f)), 0, 0, 1, nullptr);
    // Level 1 of a 33-sample grid: every second sample, the whole terrain.
    EXPECT_FLOAT_EQ(positions[16 * 17 + 16].x, 64.0f);
    EXPECT_FLOAT_EQ(positions[16 * 17 + 16].z, 32.0f);
    // Vertex (3, 5) at a step of 2 samples is sample (6, 10).
    EXPECT_FLOAT_EQ(positions[3 * 17 + 5].y, heightmap.GetHeight(6, 10));
    EXPECT_FLOAT_EQ(uvs[16 * 17 + 16].x, 1.0f);
    EXPECT_FLOAT_EQ(uvs[16 * 17 + 16].y, 1.0f);
    const Vector3f n = heightmap.CalculateNormalSobel(6, 10);
    EXPECT_FLOAT_EQ(normals[3 * 17 + 5].x, n.x);
    dynamic_array<int16_t> raw(kMemTempAlloc);
    // The copy covers x 2 to 5 and z 3 to 7 and keeps the grid's order, so its stride is the
    // height 5, and index 1 × 5 + 2 is sample (3, 5).
    heightmap.ExtractRawHeightData(raw, 2, 3, 4, 5);
    ASSERT_EQ(raw.size(), 20u);
    EXPECT_EQ(raw[1 * 5 + 2], heightmap.GetRawHeight(3, 5));
}

// The renderers are locals of the test bodies and are gone before TearDown runs, so the terrain
// data they point to outlives them.
class HeightmapNeighbours : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartEngineClassesOnce()); }
    void TearDown() override { m_Objects.DestroyAll(); }
    TerrainTestObjects m_Objects;
};

TEST_F(HeightmapNeighbours, AtTheLeftEdgeTheLeftNeighboursSecondToLastColumnIsRead)
{
    TerrainData& left = m_Objects.MakeTerrainData(33, Vector3f(32.0f, 10.0f, 32.0f));
    TerrainData& centre = m_Objects.MakeTerrainData(33, Vector3f(32.0f, 10.0f, 32.0f));
    // The left terrain rises towards its right edge, the centre is flat.
    FillHeights(left.GetHeightmap(), [](int x, int) { return float(x) / 32.0f; });
    TerrainRenderer leftRenderer(0, PPtr<TerrainData>(&left), Vector3f(-32.0f, 0.0f, 0.0f));
    TerrainRenderer centreRenderer(0, PPtr<TerrainData>(&centre), Vector3f::zero);
    centreRenderer.SetNeighbors(&leftRenderer, nullptr, nullptr, nullptr);

    const Heightmap& heightmap = centre.GetHeightmap();
    // Adjacent terrains share their border: the left one's column 32 lies on the centre's column
    // 0. One step to the left of it is therefore column 31, not 32.
    EXPECT_FLOAT_EQ(heightmap.GetHeightRespectingNeighbors(-1, 7, &centreRenderer), left.GetHeightmap().GetHeight(31, 7));
    EXPECT_FLOAT_EQ(heightmap.GetHeightRespectingNeighbors(-1, 7, nullptr), heightmap.GetHeight(0, 7)) << "no renderer: clamped";
    // So the normal at x = 0 leans as the neighbour's slope says, where the
    // clamped copy would call it flat.
    const Vector3f across = heightmap.CalculateNormalSobelRespectingNeighbors(0, 7, &centreRenderer);
    const Vector3f clamped = heightmap.CalculateNormalSobel(0, 7);
    EXPECT_NEAR(clamped.x, 0.0f, 1e-5f);
    EXPECT_GT(across.x, 0.05f) << "the ground falls away to the right of the left slope's top";
    // Away from the edges no neighbour counts: the normals of the sloped
    // terrain are its own grid's, next to the edge too.
    FillHeights(left.GetHeightmap(), [](int x, int z) { return float(x * x + 3 * z) / 1200.0f; });
    // The points next to an edge have it one sample away, so their 3 × 3 heights just fit on the
    // grid: x = 31 reads 30 to 32.
    const struct { int x, z; } points[] = { { 1, 7 }, { 16, 16 }, { 31, 1 }, { 5, 31 } };
    for (const auto& p : points)
    {
        const Vector3f own = left.GetHeightmap().CalculateNormalSobel(p.x, p.z);
        const Vector3f respecting = left.GetHeightmap().CalculateNormalSobelRespectingNeighbors(p.x, p.z, &leftRenderer);
        EXPECT_NEAR(respecting.x, own.x, 1e-6f) << p.x << ", " << p.z;
        EXPECT_NEAR(respecting.y, own.y, 1e-6f);
        EXPECT_NEAR(respecting.z, own.z, 1e-6f);
    }
}

// A patch's normals are filled from shared samples at full detail and per
// vertex at coarser levels: every one must be the normal the per-vertex
// query gives, bit for bit, across each of the four edges to a neighbour of
// another height and scale, at the corners, and without neighbours.
TEST_F(HeightmapNeighbours, PatchNormalsAreThePerVertexNormalsAtEveryLevelAndEdge)
{
    TerrainData& centre = m_Objects.MakeTerrainData(65, Vector3f(64.0f, 10.0f, 48.0f));
    TerrainData* sides[4];
    for (int k = 0; k < 4; ++k)
    {
        // The heights 6, 9, 12 and 15 all differ from the centre's 10, so a neighbour's sample
        // scaled with the centre's scale gives a wrong normal.
        sides[k] = &m_Objects.MakeTerrainData(65, Vector3f(64.0f, 6.0f + 3.0f * float(k), 48.0f));
        FillHeights(sides[k]->GetHeightmap(), [k](int x, int z) { return 0.5f + 0.4f * std::sin(float(x * (k + 1)) * 0.3f + float(z) * 0.2f); });
    }
    FillHeights(centre.GetHeightmap(), [](int x, int z) { return 0.5f + 0.3f * std::sin(float(x) * 0.7f) * std::cos(float(z) * 0.45f); });
    TerrainRenderer left(0, PPtr<TerrainData>(sides[0]), Vector3f(-64.0f, 0.0f, 0.0f));
    TerrainRenderer top(0, PPtr<TerrainData>(sides[1]), Vector3f(0.0f, 0.0f, 48.0f));
    TerrainRenderer right(0, PPtr<TerrainData>(sides[2]), Vector3f(64.0f, 0.0f, 0.0f));
    TerrainRenderer bottom(0, PPtr<TerrainData>(sides[3]), Vector3f(0.0f, 0.0f, -48.0f));
    TerrainRenderer renderer(0, PPtr<TerrainData>(&centre), Vector3f::zero);
    renderer.SetNeighbors(&left, &top, &right, &bottom);

    const Heightmap& heightmap = centre.GetHeightmap();
    std::vector<Vector3f> positions(289), normals(289);
    std::vector<Vector2f> uvs(289);
    for (const TerrainRenderer* neighbours : {static_cast<const TerrainRenderer*>(&renderer), static_cast<const TerrainRenderer*>(nullptr)})
        for (int level = 0; level <= 2; ++level)
        {
            const int patches = 4 >> level, step = 1 << level;
            for (int px = 0; px < patches; ++px)
                for (int pz = 0; pz < patches; ++pz)
                {
                    heightmap.FillPatchVertices(StrideIterator<Vector3f>(positions.data(), sizeof(Vector3f)),
                                                StrideIterator<Vector3f>(normals.data(), sizeof(Vector3f)),
                                                StrideIterator<Vector2f>(uvs.data(), sizeof(Vector2f)), px, pz, level, neighbours);
                    for (int i = 0; i < 17; ++i)
                        for (int j = 0; j < 17; ++j)
                        {
                            // At level 1, patch 1 and i = 16 this is (16 + 16) × 2 = 64, the last
                            // sample, so the loops reach every border and corner.
                            const int sx = (px * 16 + i) * step, sz = (pz * 16 + j) * step;
                            const Vector3f expected = heightmap.CalculateNormalSobelRespectingNeighbors(sx, sz, neighbours);
                            const Vector3f& got = normals[size_t(i * 17 + j)];
                            ASSERT_TRUE(got.x == expected.x && got.y == expected.y && got.z == expected.z)
                                << "level " << level << " sample (" << sx << ", " << sz << ") neighbours " << (neighbours != nullptr);
                            ASSERT_EQ(uvs[size_t(i * 17 + j)].x, float(sx) / 64.0f);
                            ASSERT_EQ(positions[size_t(i * 17 + j)].y, heightmap.GetHeight(sx, sz));
                        }
                }
        }
    // The edges really lean on the neighbours: without them a border normal differs.
    EXPECT_NE(heightmap.CalculateNormalSobelRespectingNeighbors(0, 20, &renderer).x, heightmap.CalculateNormalSobelRespectingNeighbors(0, 20, nullptr).x);
}

TEST_F(HeightmapNeighbours, StoredLevelCountsAboveTheLimitAreRefused)
{
    TerrainData& data = m_Objects.MakeTerrainData(33, Vector3f(32.0f, 10.0f, 32.0f));
    // Three levels give 16 × 2^3 + 1 = 129 samples. With 27 levels, 16 × 2^27 = 2^31 no longer
    // fits a signed 32-bit integer. The same data object serves all cases, so the refusal of 10
    // must also bring it back from 129 to 33 rather than keep the earlier grid.
    const struct { int levels; bool refused; int width; } cases[] = { { 3, false, 129 }, { 10, true, 33 }, { 27, true, 33 }, { -1, true, 33 } };
    for (const auto& c : cases)
    {
        StoredHeightmapLevels stored;
        stored.m_Heightmap.m_Levels = c.levels;
        LogCapture log;
        ReadTerrainDataThroughSafeReader(stored, data);
        // The read only brings in the stored fields; the array sizes checked below are settled
        // here, from the level count.
        data.CheckConsistency();
        EXPECT_EQ(log.Text().find("levels refused") != std::string::npos, c.refused) << c.levels << ": " << log.Text();
        EXPECT_EQ(data.GetHeightmap().GetWidth(), c.width) << c.levels;
        EXPECT_EQ(data.GetHeightmap().GetHeightSamples().size(), size_t(c.width) * size_t(c.width));
        EXPECT_EQ(data.GetHeightmap().GetPrecomputedErrors().size(), size_t(data.GetHeightmap().GetTotalPatchCount()));
    }
}
} // namespace heightmap_tests

namespace heightmap_tests
{
TEST(Heightmap, PositionsFarOffTheGridReadItsEdge)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(33);
    heightmap.SetSize(Vector3f(32.0f, 10.0f, 32.0f));
    FillHeights(heightmap, SineHills);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The position is limited in float before it becomes a cell: 1e9 × 32 is cut to 32, although
    // it would overflow an int. 3e38 × 32 exceeds the float range, becomes infinity and is cut to
    // 32 too, and NaN is replaced by 0.
    const struct { float u, v; int x, z; } cases[] = {
        { 1e9f, 0.5f, 32, 16 }, { -1e9f, 0.5f, 0, 16 }, { 0.5f, 3e38f, 16, 32 }, { 2.0f, -2.0f, 32, 0 }, { nan, 0.25f, 0, 8 },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ(heightmap.GetInterpolatedHeight(c.u, c.v), heightmap.GetHeight(c.x, c.z)) << c.u << ", " << c.v;
        EXPECT_TRUE(std::isfinite(heightmap.GetSteepness(c.u, c.v)));
    }
}
} // namespace heightmap_tests
