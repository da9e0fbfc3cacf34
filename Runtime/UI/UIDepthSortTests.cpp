// The depth sort: the grid's answer is checked against a plain O(n^2)
// sorter on random overlapping rectangles, and the rules that matter to
// what the user sees (strict overlap, batch breaks, non-flat runs, cell
// sizes, rectangles too large for the grid) get cases of their own.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>
#include "Runtime/UI/DepthSort.h"

using namespace UI;

namespace
{
    RenderableUIInstruction Record(const Rectf& r, int material, uint32_t texture = 1, bool flat = true)
    {
        RenderableUIInstruction record = {};
        record.material = PPtr<Material>(material);
        record.texture = TextureID(texture);
        record.canvasBounds = MinMaxAABB(Vector3f(r.x, r.y, 0), Vector3f(r.GetXMax(), r.GetYMax(), 0));
        record.canvasRect = VectorizedBox::FromBounds(record.canvasBounds);
        record.flat = flat;
        record.drawable = true;
        record.color = ColorRGBAf(1, 1, 1, 1);
        record.inheritedAlpha = 1;
        return record;
    }

    // Every earlier record of the same run is compared: a record lands one
    // above the highest overlapping record it would not batch with, and at
    // the height of the highest overlapping record it would batch with.
    std::vector<int> ReferenceDepths(const std::vector<RenderableUIInstruction>& in)
    {
        std::vector<int> depths(in.size());
        int current = 0, base = 0;
        size_t runStart = 0;
        bool inRun = false;
        for (size_t i = 0; i < in.size(); i++)
        {
            if (!in[i].flat || in[i].nestedCanvas)
            {
                depths[i] = ++current;
                inRun = true;
                continue;
            }
            if (inRun)
            {
                base = current + 1;
                current = base;
                runStart = i;
                inRun = false;
            }
            int depth = 0;
            for (size_t j = runStart; j < i; j++)
                if (in[j].canvasRect.Overlaps(in[i].canvasRect))
                    depth = std::max(depth, depths[j] - base + (BreaksBatch(in[j], in[i]) ? 1 : 0));
            depths[i] = depth + base;
            current = std::max(current, depths[i]);
        }
        return depths;
    }

    std::vector<int> ReferenceOrder(const std::vector<RenderableUIInstruction>& in)
    {
        const std::vector<int> depths = ReferenceDepths(in);
        std::vector<int> order(in.size());
        for (size_t i = 0; i < in.size(); i++)
            order[i] = int(i);
        auto key = [&](int i) {
            const bool grid = in[i].flat && !in[i].nestedCanvas;
            return std::make_tuple(depths[i], grid ? in[i].material.GetInstanceID() : 0, grid ? in[i].texture.m_ID : 0u, i);
        };
        std::sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
        return order;
    }

    std::vector<int> GridOrder(std::vector<RenderableUIInstruction> in, int cellSize)
    {
        for (size_t i = 0; i < in.size(); i++)
            in[i].index = int(1000 + i); // whatever the caller left there; the sort must not rely on it
        // The index field tells the outputs apart: give each record a unique clip x.
        for (size_t i = 0; i < in.size(); i++)
            in[i].clipRect.x = float(i);
        std::vector<RenderableUIInstruction> out(in.size());
        SortForBatching(in.data(), int(in.size()), out.data(), cellSize);
        std::vector<int> order;
        for (const RenderableUIInstruction& r : out)
            order.push_back(int(r.clipRect.x));
        return order;
    }
}

TEST(UIDepthSort, TheGridSortsRandomOverlapsExactlyAsTheReferenceSorter)
{
    const int cellSizes[] = {7, 30, 120, 1000};
    for (unsigned seed = 1; seed <= 12; seed++)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> position(-50, 400), size(1, 120);
        std::uniform_int_distribution<int> material(1, 4), texture(1, 3), rare(0, 29);
        std::vector<RenderableUIInstruction> records;
        for (int i = 0; i < 300; i++)
        {
            RenderableUIInstruction r = Record(Rectf(position(random), position(random), size(random), size(random)), material(random),
                                               uint32_t(texture(random)), rare(random) != 0);
            // Now and then a whole-number rectangle, so that edges meet exactly.
            if (rare(random) < 5)
                r = Record(Rectf(std::floor(position(random) / 10) * 10, 0, 10, 10), material(random), 1);
            records.push_back(r);
        }
        const std::vector<int> expected = ReferenceOrder(records);
        for (int cellSize : cellSizes)
            ASSERT_EQ(GridOrder(records, cellSize), expected) << "seed " << seed << ", cell size " << cellSize;
    }
}

TEST(UIDepthSort, OverlapIsStrictSoTouchingEdgesShareADepth)
{
    const RenderableUIInstruction a = Record(Rectf(0, 0, 10, 10), 1, 1);
    struct Case { Rectf rect; bool overlaps; } cases[] = {
        {Rectf(10, 0, 10, 10), false}, {Rectf(0, 10, 10, 10), false}, {Rectf(-10, -10, 10, 10), false},
        {Rectf(9.99F, 0, 10, 10), true}, {Rectf(2, 2, 1, 1), true}, {Rectf(-5, -5, 30, 30), true}};
    for (const Case& c : cases)
    {
        const RenderableUIInstruction b = Record(c.rect, 2, 2);
        EXPECT_EQ(a.canvasRect.Overlaps(b.canvasRect), c.overlaps) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(b.canvasRect.Overlaps(a.canvasRect), c.overlaps);
        DepthSortGrid grid;
        RenderableUIInstruction all[2] = {a, b};
        all[0].index = 0;
        all[1].index = 1;
        EXPECT_EQ(grid.AddAndGetDepthFor(all[0], all, 5), 0);
        EXPECT_EQ(grid.AddAndGetDepthFor(all[1], all, 5), c.overlaps ? 1 : 0) << "another material and texture";
    }
}

TEST(UIDepthSort, AnOverlapThatBatchesStaysAtItsDepthAndOneThatBreaksGoesAbove)
{
    // hierarchy: image A (material 1), B (material 2) apart from A, C over A with A's material and texture,
    // D over A with another texture.
    std::vector<RenderableUIInstruction> in = {Record(Rectf(0, 0, 10, 10), 1), Record(Rectf(50, 0, 10, 10), 2),
                                               Record(Rectf(5, 5, 10, 10), 1), Record(Rectf(5, 5, 10, 10), 1, 9)};
    EXPECT_EQ(ReferenceDepths(in), (std::vector<int>{0, 0, 0, 1}));
    // A and C (material 1) first, then B, then D.
    EXPECT_EQ(GridOrder(in, 120), (std::vector<int>{0, 2, 1, 3}));
}

TEST(UIDepthSort, ANonFlatElementOrANestedCanvasStartsARunAboveEverythingBefore)
{
    std::vector<RenderableUIInstruction> in = {Record(Rectf(0, 0, 10, 10), 1), Record(Rectf(20, 0, 10, 10), 2),
                                               Record(Rectf(100, 100, 10, 10), 1, 1, false), Record(Rectf(200, 0, 10, 10), 1)};
    RenderableUIInstruction nested = Record(Rectf(300, 0, 10, 10), 1);
    nested.nestedCanvas = true;
    in.push_back(nested);
    in.push_back(Record(Rectf(400, 0, 10, 10), 1));
    // The flat element after the rotated one shares nothing with the first two, though it could batch with image 0.
    EXPECT_EQ(ReferenceDepths(in), (std::vector<int>{0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(GridOrder(in, 120), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(UIDepthSort, ARectangleCoveringMoreThan4096CellsOrNotANumberSortsAsARunOfItsOwn)
{
    // A small image (material 2) under a large one (material 1), and one of material 1 elsewhere.
    std::vector<RenderableUIInstruction> in = {Record(Rectf(0, 0, 10, 10), 2), Record(Rectf(0, 0, 641, 641), 1),
                                               Record(Rectf(700, 700, 10, 10), 1)};
    // Cells of 11: 59 x 59 = 3481 cells, sorted in the grid, so the third image batches first.
    EXPECT_EQ(GridOrder(in, 11), (std::vector<int>{2, 0, 1}));
    // Cells of 10: 65 x 65 cells, sorted as a run of its own: nothing after it batches with anything before.
    EXPECT_EQ(GridOrder(in, 10), (std::vector<int>{0, 1, 2}));

    int x0, x1, y0, y1;
    double cells;
    struct Case { Rectf rect; int cellSize; bool covers; double cells; } cases[] = {
        {Rectf(0, 0, 641, 641), 10, true, 65 * 65}, {Rectf(0, 0, 10, 10), 10, true, 1}, {Rectf(10, 0, 0, 5), 10, false, 0},
        {Rectf(15, 0, 0, 5), 10, true, 1}, {Rectf(-1e30F, -1e30F, 2e30F, 2e30F), 1, true, INFINITY}, {Rectf(NAN, 0, 5, 5), 10, false, 0}};
    for (const Case& c : cases)
    {
        const RenderableUIInstruction r = Record(c.rect, 1);
        EXPECT_EQ(GetCoveredCells(r.canvasRect, c.cellSize, x0, x1, y0, y1, cells), c.covers) << c.rect.x << " " << c.rect.width;
        EXPECT_EQ(cells, c.cells) << c.rect.x << " " << c.rect.width;
    }
    // Huge and NaN rectangles are sorted without touching the grid (no 10^60 cells).
    std::vector<RenderableUIInstruction> odd = {Record(Rectf(-1e30F, -1e30F, 2e30F, 2e30F), 1), Record(Rectf(NAN, 0, 5, 5), 1),
                                                Record(Rectf(0, 0, 5, 5), 1)};
    EXPECT_EQ(GridOrder(odd, 1), (std::vector<int>{0, 1, 2}));
}

TEST(UIDepthSort, TheCellSizeFollowsTheCanvasExtent)
{
    const MinMaxAABB wide(Vector3f(0, 0, 0), Vector3f(1280, 720, 0));
    struct Case { int records; MinMaxAABB bounds; float bucket; int minBucket; int expected; } cases[] = {
        {1, wide, 0.1F, 1, 120},        // fewer than two records
        {5, MinMaxAABB(), 0.1F, 1, 120}, // empty bounds
        {5, wide, 0.1F, 1, 128},         // a tenth of the larger side
        {5, wide, 0.1F, 200, 200},       // raised to the canvas's minimum
        {5, wide, 0.0F, 0, 1},           // never below one
        {5, MinMaxAABB(Vector3f(-3e38F, 0, 0), Vector3f(3e38F, 1, 0)), 1.0F, 1, 2147483647}};
    for (const Case& c : cases)
        EXPECT_EQ(CalculateDepthSortCellSize(c.records, c.bounds, c.bucket, c.minBucket), c.expected);
}

TEST(UIDepthSort, EntriesOrderByDepthMaterialUnsignedTextureThenIndex)
{
    auto entry = [](int depth, int material, uint32_t texture, int index) {
        DepthSortEntry e = {};
        e.depth = depth;
        e.material = material;
        e.texture = TextureID(texture);
        e.index = index;
        return e;
    };
    EXPECT_TRUE(entry(0, 5, 9, 9) < entry(1, 1, 1, 1));
    EXPECT_TRUE(entry(1, -3, 9, 9) < entry(1, 2, 1, 1));
    EXPECT_TRUE(entry(1, 2, 1, 9) < entry(1, 2, 0x80000000u, 1)) << "textures compare unsigned";
    EXPECT_TRUE(entry(1, 2, 3, 4) < entry(1, 2, 3, 5));
    EXPECT_FALSE(entry(1, 2, 3, 5) < entry(1, 2, 3, 5));
}
