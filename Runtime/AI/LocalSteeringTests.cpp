// The crowd's steering aids: the local wall list, the proximity grid (its
// query orders, its limits, and its neighbour sets against a brute-force
// scan over random crowds), and velocity-sampling avoidance.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <map>
#include <cfloat>
#include <cmath>
#include <random>
#include <set>
#include <vector>
#include "Runtime/AI/LocalBoundary.h"
#include "Runtime/AI/ObstacleAvoidance.h"
#include "Runtime/AI/ProximityGrid.h"
#include "Testing/NavMeshCrowdTestSupport.h"



// These tests run the wall list, the proximity grid and the avoidance sampler on small hand-worked
// scenes, then on random ones checked against slow reference code. LiteralGrid stands in for the
// grid, while LiteralPenalty and SampleEverything stand in for the sampler. Both sides get the
// same input and must agree exactly, in id order and in the last float bit. A grid here is
// initialised, given its cell size, filled and then queried. An avoidance query is reset, filled
// and prepared before a single sample is scored. The random engines have fixed seeds.
TEST(ObstacleAvoidanceBoundary, KeepsTheEightNearestWallsInOrder)
{
    dtLocalBoundary boundary;
    // A boundary that has not been updated has its origin at FLT_MAX, which no real agent position
    // comes near.
    EXPECT_EQ(FLT_MAX, boundary.getCenter()[0]);
    const float wall[6] = {0, 0, 0, 1, 0, 0};
    // The order makes addSegment insert in every place: 3 goes before 5, 8 goes at the end, 7 goes
    // between 5 and 8. The walls share one set of endpoints, so the order can come from the
    // distance argument alone, and equal walls must not be merged.
    for (float d : {5.0f, 3.0f, 8.0f, 1.0f, 7.0f, 2.0f, 6.0f, 4.0f})
        boundary.addSegment(d, wall);
    ASSERT_EQ(8, boundary.getSegmentCount());
    boundary.addSegment(9.0f, wall);
    EXPECT_EQ(8.0f, boundary.getWall(7).distance) << "a ninth, farther wall is dropped";
    boundary.addSegment(0.5f, wall);
    ASSERT_EQ(8, boundary.getSegmentCount());
    // After 0.5 goes in, the list reads 0.5, 1, 2, up to 7. Index i therefore holds distance i
    // from 1 on, and the old last entry, 8, has fallen out.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i == 0 ? 0.5f : float(i), boundary.getWall(i).distance) << "a ninth, closest wall drops the farthest";
}

TEST(ObstacleAvoidanceBoundary, PortalsIntoExcludedPolygonsAreWalls)
{
    NavMeshTestMesh t;
    NavMeshTileWriter::GridSpec spec = NavGrid(0, 0);
    // Cell (1, 0) is of area 1.
    spec.cellArea = [](int x, int z) { return x == 1 && z == 0 ? 1 : 0; };
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(spec)));
    crowd_tests::Query q(t.mesh);
    dtQueryFilter all;
    dtQueryFilter noArea1;
    // The mask has one bit per area, and ~2u clears bit 1, so this filter refuses area 1 and still
    // passes area 0.
    noArea1.setAreaMask(~2u);
    const float pos[3] = {1.5f, 0, 1};
    const dtPolyRef start = crowd_tests::PolyAt(q.q, 1.5f, 1);
    dtLocalBoundary open, blocked;
    open.update(start, pos, 1.0f, q.q, &all);
    blocked.update(start, pos, 1.0f, q.q, &noArea1);
    EXPECT_EQ(pos[0], open.getCenter()[0]);
    // Within 1 of (1.5, 1): the outer edge z = 0 of cell 0; with area 1
    // excluded, also the portal at x = 2 into cell 1.
    ASSERT_EQ(1, open.getSegmentCount());
    // The portal at x = 2 is 0.5 away and the edge z = 0 is exactly 1 away, so a wall at the full
    // range still counts. Stored distances are squared: 0.25 and 1.
    ASSERT_EQ(2, blocked.getSegmentCount());
    bool portal = false;
    for (int i = 0; i < blocked.getSegmentCount(); ++i)
    {
        const float* s = blocked.getSegment(i);
        // Endpoints are two x, y, z triples, so indices 0 and 3 are the two x values. Testing both
        // finds the portal whichever way round it was stored.
        portal |= s[0] == 2.0f && s[3] == 2.0f;
    }
    EXPECT_TRUE(portal);
    for (int i = 1; i < blocked.getSegmentCount(); ++i)
        EXPECT_LE(blocked.getWall(i - 1).distance, blocked.getWall(i).distance);
    // Polygon 0 is the null reference. Updating from it must empty the list, or the agent would go
    // on avoiding walls from its former place.
    blocked.update(0, pos, 1.0f, q.q, &all);
    EXPECT_EQ(0, blocked.getSegmentCount());
}

TEST(ProximityGridQueries, OrdersLimitsAndBounds)
{
    dtProximityGrid* grid = dtAllocProximityGrid();
    ASSERT_NE(nullptr, grid);
    // The 8 counts records, one per covered cell, and not ids. The rest of the test spends them
    // one by one.
    ASSERT_TRUE(grid->init(8));
    grid->resetCellSize(1.0f, 1.0f);
    const float cell[4] = {0.1f, 0.1f, 0.9f, 0.9f};
    for (int id = 0; id < 3; ++id)
        grid->addItem(id, cell);
    uint16_t ids[16];
    ASSERT_EQ(3, grid->queryItems(cell, ids, 16));
    EXPECT_EQ(2, ids[0]) << "newest first";
    EXPECT_EQ(0, ids[2]);
    EXPECT_EQ(2, grid->queryItems(cell, ids, 2));
    // An item covering four cells appears once in a wide query.
    const float wide[4] = {0.1f, 0.1f, 1.5f, 1.5f};
    grid->addItem(7, wide);
    // Three one-cell items and one item over four cells make 3 + 4 = 7 records, which leaves room
    // for a single one.
    EXPECT_EQ(7, grid->getItemsUsed());
    ASSERT_EQ(4, grid->queryItems(wide, ids, 16));
    EXPECT_EQ(1, int(std::count(ids, ids + 4, uint16_t(7))));
    EXPECT_EQ(4, grid->getItemCountAt(0, 0));
    int bounds[4];
    grid->getBounds(bounds);
    // Bounds are min x, min y, max x, max y in cells. The wide item reaches cell 1 on both axes,
    // so they run from 0 to 1.
    EXPECT_EQ(0, bounds[0]);
    EXPECT_EQ(1, bounds[3]);
    const float outside[4] = {10, 10, 11, 11};
    EXPECT_EQ(0, grid->queryItems(outside, ids, 16));
    {
        // Laid out as tables: a limit met by the last id of the centre cell
        // or of a side ends the answer there, whatever the cells after hold.
        dtProximityGrid tables;
        ASSERT_TRUE(tables.init(16));
        tables.resetCellSize(1.0f, 1.0f);
        for (int id = 0; id < 3; ++id)
            tables.addItem(id, cell);
        const float right[4] = {1.2f, 0.2f, 1.4f, 0.4f}, top[4] = {0.2f, 1.2f, 0.4f, 1.4f};
        tables.addItem(5, right);
        tables.addItem(6, top);
        tables.indexCells();
        // The query covers cells 0 to 1 on both axes and its centre cell is (0, 0). That cell
        // gives 2, 1, 0; the spiral then goes right to 5, through the empty cell (1, 1), and on to
        // 6. Limit 3 is met by the centre's last id, limit 4 by the right cell's.
        const uint16_t expected[5] = {2, 1, 0, 5, 6};
        for (int limit = 1; limit <= 6; ++limit)
        {
            // The buffer holds exactly the limit, so a query that wrote one id more would run past
            // its end. Limit 6 is larger than the five ids there are, and the count must then be
            // 5.
            std::vector<uint16_t> out(static_cast<size_t>(limit));
            const int n = tables.queryItems(wide, out.data(), limit);
            ASSERT_EQ(std::min(limit, 5), n) << "limit " << limit;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, expected)) << "limit " << limit;
        }
    }
    // All items used: later items insert nothing.
    grid->addItem(9, cell);
    EXPECT_EQ(8, grid->getItemsUsed());
    grid->addItem(10, cell);
    EXPECT_EQ(8, grid->getItemsUsed());
    EXPECT_EQ(9, grid->queryItems(cell, ids, 16) ? ids[0] : -1);
    float size[2];
    // Changing the cell size also empties the grid, since records filed under the old cells would
    // be wrong. Items have to be added after this call.
    grid->resetCellSize(2.0f, 4.0f);
    grid->getCellSize(size);
    EXPECT_EQ(2.0f, size[0]);
    EXPECT_EQ(4.0f, size[1]);
    EXPECT_EQ(0, grid->getItemsUsed());
    dtFreeProximityGrid(grid);
}

TEST(ProximityGridQueries, HugeAndBrokenRectanglesStayInTheSixteenBitCells)
{
    dtProximityGrid grid;
    ASSERT_TRUE(grid.init(64));
    grid.resetCellSize(1.0f, 1.0f);
    // At this magnitude adding 1 does not change a float, so the rectangle is a single point,
    // which clamps to cell -32767 on both axes.
    const float huge[4] = {-1e30f, -1e30f, -1e30f + 1, -1e30f + 1};
    const float far[4] = {1e9f, 1e9f, 1e9f, 1e9f};
    const float nan = std::nanf("");
    const float broken[4] = {nan, nan, nan, nan};
    grid.addItem(1, huge);
    grid.addItem(2, far);
    grid.addItem(3, broken);
    int bounds[4];
    grid.getBounds(bounds);
    EXPECT_EQ(-32767, bounds[0]);
    EXPECT_EQ(32767, bounds[2]);
    EXPECT_EQ(1, grid.getItemCountAt(32767, 32767));
    // The NaN rectangle lands in cell 0. Converting NaN to an integer is undefined in C++, so the
    // grid has to settle this case before it converts.
    EXPECT_EQ(1, grid.getItemCountAt(0, 0));
    // A query over the whole clamped range ends quickly and finds all three.
    const float everything[4] = {-1e30f, -1e30f, 1e30f, 1e30f};
    uint16_t ids[8];
    EXPECT_EQ(3, grid.queryItems(everything, ids, 8));
    EXPECT_EQ(3, ids[0]) << "the centre cell's item first";
}

TEST(ProximityGridQueries, CellsAreTheFloorClampedToSixteenBits)
{
    // A point's cell is floor(v / size) kept within +-32767 (NaN in cell 0),
    // on both sides of zero, of whole cells and of the clamps.
    const float nan = std::nanf(""), inf = INFINITY;
    // Values just below zero tell floor from truncation: -1e-7 belongs to cell -1, while -0.0
    // belongs to cell 0. With size 1, -32766.5 reaches -32767 by floor alone, and -32767.5 gets
    // there through the clamp.
    const float values[] = {-1e30f, -inf, -32768.5f, -32767.5f, -32767.0f, -32766.5f, -2.0f, -1.5f, -1.0f, -0.5f, -1e-7f, -0.0f, 0.0f,
        1e-7f, 0.5f, 1.0f, 1.5f, 32766.5f, 32767.0f, 32767.5f, 32768.0f, 32768.5f, 1e30f, inf, nan};
    for (const float size : {1.0f, 0.37f, 2.5f})
        for (const float v : values)
        {
            dtProximityGrid grid;
            ASSERT_TRUE(grid.init(4));
            grid.resetCellSize(size, size);
            const float rect[4] = {v, v, v, v};
            grid.addItem(0, rect);
            // The expected cell multiplies by the reciprocal of the size instead of dividing. The
            // two can round differently next to a cell border, and one bit there changes the cell.
            const float c = std::floor(v * (1.0f / size));
            // Only NaN differs from itself, so this picks cell 0 for it. The clamp comes before
            // the conversion because an infinity or 1e30 does not fit an int.
            const int expected = c != c ? 0 : int(std::max(-32767.0f, std::min(32767.0f, c)));
            int bounds[4];
            grid.getBounds(bounds);
            // The rectangle is one point, so the smallest x cell and the largest y cell must both
            // be the expected one.
            EXPECT_EQ(expected, bounds[0]) << v << " in cells of " << size;
            EXPECT_EQ(expected, bounds[3]) << v << " in cells of " << size;
        }
}

TEST(ProximityGridQueries, NeighbourSetsEqualABruteForceScan)
{
    std::mt19937 rng(141);
    std::uniform_real_distribution<float> coord(-40.0f, 40.0f), radius(0.2f, 1.5f);
    for (int round = 0; round < 5; ++round)
    {
        const int n = 200;
        std::vector<float> rects(size_t(n) * 4);
        for (int i = 0; i < n; ++i)
        {
            const float x = coord(rng), z = coord(rng), r = radius(rng);
            float* rect = &rects[size_t(i) * 4];
            rect[0] = x - r;
            rect[1] = z - r;
            rect[2] = x + r;
            rect[3] = z + r;
        }
        dtProximityGrid grid;
        // The scan below knows nothing of capacity. A record dropped for lack of room could make
        // an id vanish from the grid's answer alone, so the store has to hold every cell the
        // rectangles cover.
        ASSERT_TRUE(grid.init(8 * n));
        const float cellSize = 1.0f + float(round);
        grid.resetCellSize(cellSize, cellSize);
        for (int i = 0; i < n; ++i)
            grid.addItem(i, &rects[size_t(i) * 4]);
        for (int i = 0; i < n; ++i)
        {
            const float* a = &rects[size_t(i) * 4];
            const float query[4] = {a[0] - 2, a[1] - 2, a[2] + 2, a[3] + 2};
            // Brute force: every item sharing a cell with the query rectangle.
            std::set<int> expected;
            const int q0 = int(std::floor(query[0] / cellSize)), q1 = int(std::floor(query[1] / cellSize));
            const int q2 = int(std::floor(query[2] / cellSize)), q3 = int(std::floor(query[3] / cellSize));
            for (int j = 0; j < n; ++j)
            {
                const float* b = &rects[size_t(j) * 4];
                const int b0 = int(std::floor(b[0] / cellSize)), b1 = int(std::floor(b[1] / cellSize));
                const int b2 = int(std::floor(b[2] / cellSize)), b3 = int(std::floor(b[3] / cellSize));
                // Two inclusive cell ranges overlap when each starts no later than the other ends.
                // Query cells 3 to 7 and item cells 7 to 8 share cell 7, so that item counts even
                // if the rectangles themselves do not touch.
                if (b0 <= q2 && b2 >= q0 && b1 <= q3 && b3 >= q1)
                    expected.insert(j);
            }
            // There are 200 ids at most, so a limit of 512 cannot cut an answer short and whole
            // sets can be compared.
            uint16_t ids[512];
            const int got = grid.queryItems(query, ids, 512);
            const std::set<int> found(ids, ids + got);
            // The set drops repeats, so a size below the returned count means that the query
            // listed an id twice.
            ASSERT_EQ(size_t(got), found.size()) << "no id twice";
            ASSERT_EQ(expected, found) << "round " << round << " item " << i;
        }
    }
}

namespace
{
// The grid as the crowd fills it, kept as a plain list, and its queries
// answered by walking the square spiral step by step.
struct LiteralGrid
{
    float inverse;
    // Zero means that the z axis uses the same factor as x.
    float inverseZ = 0.0f; // along z when not the same as along x
    int capacity;
    int used = 0;
    std::map<std::pair<int, int>, std::vector<int>> cells; // ids in insertion order
    // The bounds start inside out, so the first item replaces all four. A query made before that
    // clamps to an empty range and returns nothing.
    int bounds[4] = {65535, 65535, -65535, -65535};
    void Cells(const float* rect, int* r) const
    {
        // Odd indices are the z values and take their own factor when one is set. There is no
        // clamp and no care for NaN here, so this model suits moderate coordinates only.
        for (int k = 0; k < 4; ++k)
            r[k] = int(std::floor(rect[k] * ((k & 1) && inverseZ != 0.0f ? inverseZ : inverse)));
    }
    // Files the id under each cell of the rectangle, row by row. When the store fills halfway, the
    // id stays in the first cells of that order, so the order decides what later queries find. The
    // bounds grow even for records that were dropped, and they help to place the centre of a
    // query.
    void Add(int id, const float* rect)
    {
        int r[4];
        Cells(rect, r);
        bounds[0] = std::min(bounds[0], r[0]);
        bounds[1] = std::min(bounds[1], r[1]);
        bounds[2] = std::max(bounds[2], r[2]);
        bounds[3] = std::max(bounds[3], r[3]);
        for (int y = r[1]; y <= r[3]; ++y)
            for (int x = r[0]; x <= r[2]; ++x)
                if (used < capacity)
                {
                    cells[{x, y}].push_back(id);
                    ++used;
                }
    }
    // Newest first, as a cell's chain holds them.
    std::vector<int> At(int x, int y) const
    {
        const auto it = cells.find({x, y});
        return it == cells.end() ? std::vector<int>() : std::vector<int>(it->second.rbegin(), it->second.rend());
    }
    // Clamps the rectangle to the occupied bounds, then visits cells in a square spiral from the
    // centre and gathers each id once until the limit is met. The limit has to be at least 1,
    // because it is compared after an id has been added.
    std::vector<int> Query(const float* rect, int limit) const
    {
        int r[4];
        Cells(rect, r);
        // Clamping comes before the centre is worked out, so it changes the order of the answer as
        // well as its extent.
        r[0] = std::max(r[0], bounds[0]);
        r[1] = std::max(r[1], bounds[1]);
        r[2] = std::min(r[2], bounds[2]);
        r[3] = std::min(r[3], bounds[3]);
        std::vector<int> out;
        if (r[0] > r[2] || r[1] > r[3])
            return out;
        // A single cell is answered straight from its list. Nothing looks for repeats here, so an
        // id added twice to that cell comes back twice. The min keeps resize from padding a short
        // list with zeros.
        if (r[0] == r[2] && r[1] == r[3])
        {
            out = At(r[0], r[1]);
            out.resize(std::min(out.size(), size_t(limit)));
            return out;
        }
        // Integer division rounds towards zero, so cells -3 to 0 have their centre at -1 and not
        // at -2. A floor here would start the spiral in another cell and change the order.
        const int cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
        int side = std::max(r[2] - r[0] + 1, r[3] - r[1] + 1);
        // An odd side gives the spiral a true middle. Cells 0 to 3 are four wide with centre 1,
        // and a side of 5 covers -1 to 3; a side of 4 would end before every cell was reached.
        side += (side & 1) == 0;
        // The starting direction is turned at once, since x == y holds at the origin. The first
        // step therefore goes to (1, 0), then to (1, 1) and (0, 1).
        int x = 0, y = 0, dx = 0, dy = -1;
        for (long long s = 0; s < (long long)side * side; ++s)
        {
            // The spiral's square can stick out of a long or even-sided rectangle. Cells outside
            // are skipped but still stepped through, or the walk would lose its shape.
            if (cx + x >= r[0] && cx + x <= r[2] && cy + y >= r[1] && cy + y <= r[3])
                for (int id : At(cx + x, cy + y))
                    if (std::find(out.begin(), out.end(), id) == out.end())
                    {
                        out.push_back(id);
                        if (int(out.size()) == limit)
                            return out;
                    }
            // These are the corners of the spiral. The last condition is the one that moves
            // outwards: it turns at (1, 0) and then at (2, -1), one step beyond the ring just
            // finished.
            if (x == y || (x < 0 && x == -y) || (x > 0 && x == 1 - y))
            {
                // A quarter turn takes (dx, dy) to (-dy, dx): right, up, left, down. The old dx
                // has to be saved before it is overwritten.
                const int t = dx;
                dx = -dy;
                dy = t;
            }
            x += dx;
            y += dy;
        }
        return out;
    }
};
}

TEST(ProximityGridQueries, AnswersInTheSpiralsOrderOnRandomCrowds)
{
    // Order and cut-off both matter to the crowd (the first 64 ids, the
    // ties between neighbours), so the answers must be the spiral's own:
    // scattered and dense crowds, moving agents' long rectangles, a full
    // item store, small and large limits, and queries over far more cells
    // than there are items.
    struct Case
    {
        int agents;
        float area, cellSize, streak, range;
        int capacityPerAgent, limit;
    };
    const Case cases[] = {
        {300, 64.0f, 1.0f, 7.0f, 7.3f, 8, 64},   // the crowd's usual query
        {500, 40.0f, 1.0f, 3.0f, 7.3f, 8, 64},   // dense: more ids than kept
        {200, 30.0f, 0.37f, 2.0f, 2.5f, 8, 16},  // off-grid cell size
        {150, 80.0f, 2.5f, 9.0f, 12.0f, 2, 64},  // the store runs out
        {400, 10.0f, 1.0f, 0.5f, 6.0f, 8, 512},  // everything in range, large limit
        {30, 100.0f, 1.0f, 0.0f, 60.0f, 8, 64},  // more cells than items
        {12, 260.0f, 1.0f, 1.0f, 170.0f, 8, 20}, // far more: the items walked
    };
    std::mt19937 rng(1411);
    for (const Case& c : cases)
    {
        std::uniform_real_distribution<float> coord(-c.area * 0.5f, c.area * 0.5f), unit(-1.0f, 1.0f);
        dtProximityGrid grid;
        ASSERT_TRUE(grid.init(c.capacityPerAgent * c.agents));
        grid.resetCellSize(c.cellSize, c.cellSize);
        LiteralGrid literal;
        literal.inverse = 1.0f / c.cellSize;
        // The capacity is read back from the grid, so both stores run full on the same record
        // whatever size init settled on.
        literal.capacity = grid.getItemCapacity();
        std::vector<float> at(size_t(c.agents) * 2);
        for (int i = 0; i < c.agents; ++i)
        {
            const float x = coord(rng), z = coord(rng), vx = c.streak * unit(rng), vz = c.streak * unit(rng);
            // The rectangle spans the agent's position and its streak end with a margin of 0.3.
            // The min and max are needed because a streak can point either way.
            const float rect[4] = {std::min(x, x + vx) - 0.3f, std::min(z, z + vz) - 0.3f, std::max(x, x + vx) + 0.3f, std::max(z, z + vz) + 0.3f};
            grid.addItem(i, rect);
            literal.Add(i, rect);
            at[size_t(i) * 2] = x;
            at[size_t(i) * 2 + 1] = z;
        }
        std::vector<uint16_t> ids(size_t(c.limit));
        // From the hash chains, then from the cell tables.
        for (int indexed = 0; indexed < 2; ++indexed)
        {
            // Indexing comes after the first pass and adds no items, so both passes ask the same
            // questions of the same content.
            if (indexed)
                grid.indexCells();
            for (int i = 0; i < c.agents; ++i)
            {
                const float x = at[size_t(i) * 2], z = at[size_t(i) * 2 + 1];
                const float rect[4] = {x - c.range, z - c.range, x + c.range, z + c.range};
                const std::vector<int> expected = literal.Query(rect, c.limit);
                const int n = grid.queryItems(rect, ids.data(), c.limit);
                ASSERT_EQ(std::vector<int>(ids.begin(), ids.begin() + n), expected)
                    << "agents " << c.agents << " cell " << c.cellSize << " query " << i << " indexed " << indexed;
            }
        }
    }
}

TEST(ProximityGridQueries, CellTablesAnswerLikeTheChainsAndGiveWayToNewItems)
{
    // Ids far above the bit set's range, one id in several rectangles, and
    // items added after the tables were made: the answers stay the spiral's.
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> coord(-12.0f, 12.0f), size(0.0f, 3.0f);
    dtProximityGrid grid;
    ASSERT_TRUE(grid.init(4000));
    grid.resetCellSize(0.8f, 1.3f);
    LiteralGrid literal;
    literal.inverse = 1.0f / 0.8f;
    literal.inverseZ = 1.0f / 1.3f;
    literal.capacity = grid.getItemCapacity();
    auto add = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            // Every third id lies between 60000 and 60096, the others between 0 and 299. Both
            // ranges are small enough for ids to recur, so a query has to drop repeats among high
            // ids as well as low ones.
            const int id = (i % 3 == 0) ? 60000 + i % 97 : int(rng() % 300);
            const float x = coord(rng), z = coord(rng);
            // Braced initialisers are evaluated left to right, so the random draws fall in the
            // same order on every compiler.
            const float rect[4] = {x, z, x + size(rng), z + size(rng)};
            grid.addItem(id, rect);
            literal.Add(id, rect);
        }
    };
    auto check = [&](const char* stage) {
        uint16_t ids[256];
        for (int q = 0; q < 300; ++q)
        {
            const float x = coord(rng), z = coord(rng), h = 0.5f + size(rng) * 3.0f;
            const float rect[4] = {x - h, z - h, x + h, z + h};
            const int limit = 1 + int(rng() % 200);
            const std::vector<int> expected = literal.Query(rect, limit);
            const int n = grid.queryItems(rect, ids, limit);
            // A failed ASSERT returns from the lambda alone, so the stages after it still run and
            // the stage name tells them apart. It also requires the lambda to return nothing.
            ASSERT_EQ(std::vector<int>(ids, ids + n), expected) << stage << " query " << q;
            // Small limits, met at the end of a side (or of the centre cell)
            // as often as within one.
            for (int small = 1; small <= 6; ++small)
            {
                const int m = grid.queryItems(rect, ids, small);
                ASSERT_EQ(std::vector<int>(ids, ids + m), literal.Query(rect, small)) << stage << " query " << q << " limit " << small;
            }
        }
    };
    add(400);
    grid.indexCells();
    check("indexed");
    add(50);
    // These 50 items arrived after the tables were built. An answer taken from the old tables
    // alone would lack them, and because they are the newest they also come first in their cells.
    check("added after indexing");
    grid.indexCells();
    check("indexed again");
}

namespace
{
// The floats are the velocity bias, the weights for straying from the desired and from the current
// velocity, and the impact weight. The expected penalties in the tests below are worked from these
// numbers.
dtObstacleAvoidanceParams AvoidanceSlot(int divisions, int rings, int depth)
{
    return dtObstacleAvoidanceParams{0.7f, 0.2f, 0.1f, 2.0f, uint8_t(divisions), uint8_t(rings), uint8_t(depth)};
}
}

TEST(ObstacleAvoidanceSampling, EdgeCasesOfTheChosenVelocity)
{
    dtObstacleAvoidanceQuery* q = dtAllocObstacleAvoidanceQuery();
    ASSERT_NE(nullptr, q);
    const dtObstacleAvoidanceParams params = AvoidanceSlot(7, 3, 3);
    const float pos[3] = {0, 0, 0}, vel[3] = {0, 0, 0}, desired[3] = {1.5f, 0, 0.5f};
    float chosen[3];

    // No neighbours, no walls: exactly the desired velocity.
    q->reset(pos, 0.5f, 2.0f);
    EXPECT_EQ(0, q->sampleVelocityAdaptive(vel, desired, 0.5f, 2.0f, 2.0f, chosen, 2.0f, &params, nullptr));
    EXPECT_EQ(desired[0], chosen[0]);
    EXPECT_EQ(desired[2], chosen[2]);

    // Neighbours but no speed: stand.
    const float other[3] = {3, 0, 0};
    q->addCircle(other, 0.5f, 1.0f, vel, vel);
    // A top speed below 0.00001 gives the zero velocity without scoring anything, hence the count
    // of 0.
    EXPECT_EQ(0, q->sampleVelocityAdaptive(vel, desired, 0.5f, 2.0f, 0.000001f, chosen, 2.0f, &params, nullptr));
    EXPECT_EQ(0.0f, chosen[0]);
    EXPECT_EQ(0.0f, chosen[2]);

    // Nothing reachable within the horizon: the desired velocity wins.
    q->reset(pos, 0.5f, 2.0f);
    const float behind[3] = {-30, 0, 0};
    q->addCircle(behind, 0.5f, 1.0f, vel, vel);
    const int samples = q->sampleVelocityAdaptive(vel, desired, 0.5f, 2.0f, 2.0f, chosen, 2.0f, &params, nullptr);
    EXPECT_GT(samples, 0);
    // Seven divisions on three rings and the centre make 1 + 21 = 22 points, over three levels.
    // The count may be lower, as candidates above the speed limit are not counted.
    EXPECT_LE(samples, 3 * 22);
    EXPECT_FLOAT_EQ(desired[0], chosen[0]);
    EXPECT_FLOAT_EQ(desired[2], chosen[2]);
    const float pair[2] = {desired[0], desired[2]}, zero[2] = {0, 0};
    // The sampling call above has left the query prepared, which processSample relies on. The
    // candidate equals the desired velocity, so that term is zero. The current-velocity term is
    // 0.1 * 1.58 / 2, about 0.08, and with no hit the impact term is 2 / (0.1 + 1), about 1.82.
    EXPECT_FLOAT_EQ(0.1f * std::sqrt(2.5f) / 2.0f + 2.0f / 1.1f, q->processSample(pair, zero, zero, pair, 0));

    // A neighbour straight ahead is steered around.
    q->reset(pos, 0.5f, 2.0f);
    const float ahead[3] = {2, 0, 0}, east[3] = {1.5f, 0, 0};
    q->addCircle(ahead, 0.5f, 1.0f, vel, vel);
    q->sampleVelocityAdaptive(vel, east, 0.5f, 2.0f, 2.0f, chosen, 2.0f, &params, nullptr);
    // The absolute value accepts a swerve to either side.
    EXPECT_GT(std::fabs(chosen[2]), 0.1f);

    // Type 4 scores more samples than type 1.
    const dtObstacleAvoidanceParams type1 = AvoidanceSlot(5, 2, 1);
    const int fewer = q->sampleVelocityAdaptive(vel, east, 0.5f, 2.0f, 2.0f, chosen, 2.0f, &type1, nullptr);
    const int more = q->sampleVelocityAdaptive(vel, east, 0.5f, 2.0f, 2.0f, chosen, 2.0f, &params, nullptr);
    // Five divisions on two rings and the centre give 11 points, and a depth of 1 scores them
    // once.
    EXPECT_LE(fewer, 11);
    EXPECT_GT(more, fewer);
    dtFreeObstacleAvoidanceQuery(q);
}

TEST(ObstacleAvoidanceSampling, WallsCapacityAndShapes)
{
    dtObstacleAvoidanceQuery q;
    const float pos[3] = {0, 0, 0};
    q.reset(pos, 0.5f, 2.0f);
    // A wall touching the agent along x = 0.02, facing it: heading into it
    // costs an impact now, heading away costs nothing.
    const float a[3] = {0.02f, 0, 5}, b[3] = {0.02f, 0, -5};
    q.addBoundarySegment(a, b);
    ASSERT_EQ(1, q.getBoundarySegmentCount());
    EXPECT_TRUE(q.getBoundarySegment(0).touch);
    const dtObstacleAvoidanceParams params = AvoidanceSlot(7, 3, 3);
    const float vel[3] = {0, 0, 0}, desired[3] = {1, 0, 0};
    float chosen[3];
    q.sampleVelocityAdaptive(vel, desired, 0.5f, 2.0f, 1.0f, chosen, 2.0f, &params, nullptr);
    const float into[2] = {1, 0}, away[2] = {-1, 0}, zero[2] = {0, 0};
    const float intoPenalty = q.processSample(into, zero, zero, into, 0);
    const float awayPenalty = q.processSample(away, zero, zero, into, 0);
    // A touching wall sets the impact time to 0, so the last term is 2 / 0.1 = 20 and the total is
    // 20.1. Heading away costs about 2.32, although it strays further from the desired velocity.
    EXPECT_FLOAT_EQ(0.1f * 1.0f + 2.0f / 0.1f, intoPenalty);
    EXPECT_FLOAT_EQ(0.2f * 2.0f + 0.1f * 1.0f + 2.0f / 1.1f, awayPenalty);
    // A wall seen from behind is dropped.
    const float c[3] = {1, 0, -5}, d[3] = {1, 0, 5};
    q.addBoundarySegment(c, d);
    EXPECT_EQ(1, q.getBoundarySegmentCount());

    // The 105th circle and segment are ignored.
    q.reset(pos, 0.5f, 2.0f);
    for (int i = 0; i < 110; ++i)
    {
        const float p[3] = {float(i), 0, 3};
        q.addCircle(p, 0.5f, 1.0f, vel, vel);
        const float s0[3] = {float(i), 0, 3}, s1[3] = {float(i) + 1, 0, 3};
        q.addBoundarySegment(s0, s1);
    }
    EXPECT_EQ(104, q.getCircleCount());
    EXPECT_EQ(104, q.getBoundarySegmentCount());
    // Circle 103 lies at x = 103, so the first 104 were kept and later ones did not replace them.
    EXPECT_EQ(103.0f, q.getCircle(103).position[0]);

    // Shapes: a lying capsule gives two circles and a segment, a box in
    // front gives its facing edges and their corners.
    q.reset(pos, 0.5f, 2.0f);
    const float centre[3] = {3, 1, 0}, ext[3] = {0.5f, 2, 0.5f}, xAxis[3] = {1, 0, 0}, yAxis[3] = {0, 1, 0}, zAxis[3] = {0, 0, 1};
    EXPECT_EQ(2, q.addCapsule(centre, ext, zAxis, vel));
    EXPECT_EQ(2, q.getCircleCount());
    ASSERT_EQ(1, q.getObstacleSegmentCount());
    // The capsule's own radius of 0.5 is grown by the agent's 0.5, which lets the sampler treat
    // the agent as a point.
    EXPECT_EQ(1.0f, q.getObstacleSegment(0).radius);
    q.reset(pos, 0.5f, 2.0f);
    const float boxExt[3] = {1, 1, 1}, boxCentre[3] = {3, 1.5f, 0};
    q.addBox(boxCentre, boxExt, xAxis, yAxis, zAxis, vel);
    // The box spans x from 2 to 4 and z from -1 to 1. The agent at the origin is in front of the
    // face x = 2 alone: it lies between the planes of the two side faces and behind that of the
    // far one.
    EXPECT_EQ(1, q.getObstacleSegmentCount()) << "only the near face";
    EXPECT_EQ(2, q.getCircleCount());
    EXPECT_EQ(2.0f, q.getObstacleSegment(0).start[0]);
    EXPECT_EQ(2.0f, q.getObstacleSegment(0).end[0]);
}

namespace
{
inline float LiteralDot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1]; }
inline float LiteralLength(float x, float z) { return std::sqrt(x * x + z * z); }
// When the agent already overlaps an obstacle, its entry time is negative, and this turns it into
// a delay. Times -1 and 4 give 0.5, so going deeper is urgent; times -4 and 1 give 8, so leaving
// is cheap. An overlap that is wholly past stays negative, and callers skip it.
inline float LiteralRemap(float t0, float t1) { return (t0 < 0.0f && t1 > 0.0f) ? -2.0f * t0 / t1 : t0; }
// Solves for the times at which a point moving at v meets the circle's rim, entry in t0 and exit
// in t1. With the circle 2 ahead, radius 0.5 and speed 1, they are 1.5 and 2.5. On a miss, or at a
// speed below 0.01, it returns false and leaves both outputs unset.
bool LiteralSweep(const float* pos, const float* centre, float radius, const float* v, float& t0, float& t1)
{
    const float s[2] = {centre[0] - pos[0], centre[1] - pos[1]};
    const float a = LiteralDot(v, v);
    if (a < 0.0001f)
        return false;
    const float b = LiteralDot(v, s);
    const float c = LiteralDot(s, s) - radius * radius;
    const float d = b * b - a * c;
    if (d < 0.0f)
        return false;
    const float rd = std::sqrt(d);
    t0 = (b - rd) / a;
    t1 = (b + rd) / a;
    return true;
}

// A sample's penalty as the description gives it, obstacle by obstacle in
// the order they were added (the query must be prepared).
float LiteralPenalty(const dtObstacleAvoidanceQuery& q, const float* candidate, const float* position, const float* currentVelocity,
    const float* desiredVelocity, const dtObstacleAvoidanceParams& params, float horizon, float maxSpeed)
{
    const float pos[2] = {position[0], position[1]};
    // Starting from the horizon means that later hits are ignored, and a free path counts as an
    // impact exactly at the horizon.
    float tmin = horizon;
    for (int i = 0; i < q.getCircleCount(); ++i)
    {
        const dtObstacleAvoidanceQuery::Circle& c = q.getCircle(i);
        // The weight blends the obstacle's velocity with the agent's own. At 1 the candidate is
        // taken relative to the obstacle, at 0 relative to the agent's current velocity, and at
        // 0.5 relative to the mean of the two.
        const float v[2] = {candidate[0] - (c.weight * c.velocity[0] + (1.0f - c.weight) * currentVelocity[0]),
                            candidate[1] - (c.weight * c.velocity[1] + (1.0f - c.weight) * currentVelocity[1])};
        float t0, t1;
        if (!LiteralSweep(pos, c.position, c.radius, v, t0, t1))
            continue;
        t0 = LiteralRemap(t0, t1);
        if (t0 >= 0.0f && t0 < tmin)
            tmin = t0;
    }
    for (int i = 0; i < q.getObstacleSegmentCount(); ++i)
    {
        const dtObstacleAvoidanceQuery::ObstacleSegment& s = q.getObstacleSegment(i);
        const float v[2] = {candidate[0] - (s.weight * s.velocity[0] + (1.0f - s.weight) * currentVelocity[0]),
                            candidate[1] - (s.weight * s.velocity[1] + (1.0f - s.weight) * currentVelocity[1])};
        float t0 = 0.0f, t1 = 0.0f;
        // A segment without length has no usable direction, so it is swept as a circle.
        if (s.halfLength == 0.0f)
        {
            if (!LiteralSweep(pos, s.centre, s.radius, v, t0, t1))
                continue;
        }
        else
        {
            const float rel[2] = {pos[0] - s.centre[0], pos[1] - s.centre[1]};
            // The segment is swept as a rectangle, one pair of parallel sides at a time. lo
            // becomes the latest entry and hi the earliest exit, and they cross when the path
            // misses.
            float lo = -FLT_MAX, hi = FLT_MAX;
            bool constrained = false;
            const float p = LiteralDot(s.direction, rel), w = LiteralDot(s.direction, v);
            if (std::fabs(w) > 0.000001f)
            {
                // At p = -3, half-length 1 and w = 1 this gives 4 and 2, which the swap puts in
                // order as entry 2 and exit 4.
                float a = -(p - s.halfLength) / w, b = -(p + s.halfLength) / w;
                if (a > b)
                    std::swap(a, b);
                lo = std::max(lo, a);
                hi = std::min(hi, b);
                constrained = true;
            }
            const float normal[2] = {-s.direction[1], s.direction[0]};
            const float q = LiteralDot(normal, rel), u = LiteralDot(normal, v);
            if (std::fabs(u) > 0.000001f)
            {
                float a = -(q - s.radius) / u, b = -(q + s.radius) / u;
                if (a > b)
                    std::swap(a, b);
                lo = std::max(lo, a);
                hi = std::min(hi, b);
                constrained = true;
            }
            // Without movement along either axis there are no times to compare, and lo and hi
            // would still be at their extreme starting values.
            if (!constrained || lo > hi)
                continue;
            t0 = lo;
            t1 = hi;
        }
        t0 = LiteralRemap(t0, t1);
        // Hits near the middle of an edge count as sooner than at its ends.
        const float h[2] = {pos[0] + v[0] * t0, pos[1] + v[1] * t0};
        const float dx = s.end[0] - s.start[0], dz = s.end[1] - s.start[1];
        const float d = dx * dx + dz * dz;
        float t = d > 0.0f ? ((h[0] - s.start[0]) * dx + (h[1] - s.start[1]) * dz) / d : 0.0f;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        const float k = 1.0f - 2.0f * t;
        // The factor is 0.5 at the middle of the edge, 0.625 a quarter of the way along and 1 at
        // the ends. A hit after 2 seconds in the middle thus counts as 1, which favours passing
        // round an end.
        t0 *= 0.5f + 0.5f * k * k;
        if (t0 >= 0.0f && t0 < tmin)
            tmin = t0;
    }
    for (int i = 0; i < q.getBoundarySegmentCount(); ++i)
    {
        const dtObstacleAvoidanceQuery::BoundarySegment& s = q.getBoundarySegment(i);
        const float ds[2] = {s.end[0] - s.start[0], s.end[1] - s.start[1]};
        if (s.touch)
        {
            // The sign tells whether the candidate heads into the touching wall or along it. Such
            // a hit makes the time 0, which no later wall can lower, so the loop may stop.
            if (ds[1] * candidate[0] - ds[0] * candidate[1] <= 0.0f)
            {
                tmin = 0.0f;
                break;
            }
            continue;
        }
        const float dp[2] = {pos[0] - s.start[0], pos[1] - s.start[1]};
        const float den = candidate[1] * ds[0] - candidate[0] * ds[1];
        if (std::fabs(den) < 0.000001f)
            continue;
        // t is the time until the path crosses the wall's line, and sp is where along the wall
        // that happens, from 0 to 1. The candidate is used as it is, since walls do not move.
        const float t = (ds[1] * dp[0] - ds[0] * dp[1]) / den;
        const float sp = (candidate[1] * dp[0] - candidate[0] * dp[1]) / den;
        if (t < 0.0f || sp < 0.0f || sp > 1.0f)
            continue;
        // A weight below 1 makes the wall seem further off: a hit after 1 second at weight 0.5
        // counts as 2.
        const float time = t / s.weight;
        if (time <= tmin)
            tmin = time;
    }
    const float dvx = desiredVelocity[0] - candidate[0], dvz = desiredVelocity[1] - candidate[1];
    const float cvx = currentVelocity[0] - candidate[0], cvz = currentVelocity[1] - candidate[1];
    // The tests compare bits, so the reciprocals and the order of the terms matter; dividing
    // directly could round differently. The 0.1 keeps the last divisor above zero when the impact
    // time is 0.
    return params.desiredVelocityWeight * LiteralLength(dvx, dvz) * (1.0f / maxSpeed) +
           params.currentVelocityWeight * LiteralLength(cvx, cvz) * (1.0f / maxSpeed) +
           params.impactTimeWeight / (0.1f + tmin * (1.0f / horizon));
}

// Velocity sampling as written: every pattern point of every level scored
// in full, the first lowest penalty kept.
int SampleEverything(dtObstacleAvoidanceQuery& q, const float* agent, const float* vel, const float* desired, float maxSpeed,
    const dtObstacleAvoidanceParams& params, float* chosen)
{
    const float horizon = 2.0f;
    // Obstacle segments are not asked about, so a query holding nothing else would return the
    // desired velocity unchanged.
    if (q.getCircleCount() == 0 && q.getBoundarySegmentCount() == 0)
    {
        std::copy(desired, desired + 3, chosen);
        return 0;
    }
    std::fill(chosen, chosen + 3, 0.0f);
    if (maxSpeed < 0.00001f)
        return 0;
    // The query must be prepared with these same parameters before LiteralPenalty reads its
    // obstacles.
    q.prepare(agent, desired, 0, 0, maxSpeed, horizon, &params);
    const int ndivs = std::min(std::max(int(params.divisions), 1), 7), nrings = std::min(std::max(int(params.rings), 1), 3);
    std::vector<float> pattern = {0.0f, 0.0f};
    const float length = std::sqrt(desired[0] * desired[0] + desired[2] * desired[2]);
    // The pattern is turned to face the desired velocity. When that is zero there is no direction
    // to normalise, and the x axis is used instead.
    const float c0 = length > 0.0f ? desired[0] / length : 1.0f, s0 = length > 0.0f ? desired[2] / length : 0.0f;
    for (int r = 0; r < nrings; ++r)
    {
        // Rings go from the outside in: three rings have radii 1, 2/3 and 1/3. The order matters,
        // as ties go to the earlier point.
        const float ringRadius = float(nrings - r) / float(nrings);
        for (int i = 0; i < ndivs; ++i)
        {
            // Odd rings are turned by half a step, so their points lie between those of the
            // neighbouring rings. With seven divisions a step is about 51.4 degrees and the offset
            // 25.7.
            const double a = double(2 * i + (r & 1)) * 3.14159265358979323846 / double(ndivs);
            const float c = float(std::cos(a)), sn = float(std::sin(a));
            pattern.push_back((c0 * c - s0 * sn) * ringRadius);
            pattern.push_back((s0 * c + c0 * sn) * ringRadius);
        }
    }
    // The search starts at a shortened desired velocity, moved a little to one side. With bias
    // 0.7, a desired (1, 0) gives the centre (0.7, -0.04), and a top speed of 2 gives a radius of
    // 0.6.
    float centre[2] = {params.velocityBias * desired[0] + 0.04f * desired[2], params.velocityBias * desired[2] - 0.04f * desired[0]};
    float cr = maxSpeed * (1.0f - params.velocityBias);
    // The margin of 0.001 keeps a candidate at exactly top speed from being refused through
    // rounding.
    const float limit = (maxSpeed + 0.001f) * (maxSpeed + 0.001f);
    const float pos[2] = {agent[0], agent[2]}, current[2] = {vel[0], vel[2]}, want[2] = {desired[0], desired[2]};
    int samples = 0;
    for (int k = 0; k < int(params.depth); ++k)
    {
        float best[2] = {0, 0}, bestPenalty = FLT_MAX;
        bool any = false;
        for (size_t i = 0; i < pattern.size() / 2; ++i)
        {
            float v[2] = {centre[0] + pattern[i * 2] * cr, centre[1] + pattern[i * 2 + 1] * cr};
            // On the first level the centre point is replaced by the desired velocity itself. It
            // is the first one scored, so it wins any tie.
            if (i == 0 && k == 0)
            {
                v[0] = want[0];
                v[1] = want[1];
            }
            if (v[0] * v[0] + v[1] * v[1] > limit)
                continue;
            const float penalty = LiteralPenalty(q, v, pos, current, want, params, horizon, maxSpeed);
            ++samples;
            // The strict comparison keeps the earliest of equal penalties, and the flag accepts
            // the first candidate whatever its penalty is.
            if (!any || penalty < bestPenalty)
            {
                bestPenalty = penalty;
                best[0] = v[0];
                best[1] = v[1];
                any = true;
            }
        }
        // The next level searches half the radius around this level's best, so 0.6 becomes 0.3 and
        // then 0.15. That best is the next pattern's centre point and is scored again, so it stays
        // in the running.
        cr *= 0.5f;
        centre[0] = best[0];
        centre[1] = best[1];
    }
    chosen[0] = centre[0];
    chosen[1] = 0.0f;
    chosen[2] = centre[1];
    return samples;
}
}

TEST(ObstacleAvoidanceSampling, DroppingHopelessSamplesChoosesWhatScoringEveryOneChooses)
{
    // Random neighbourhoods (agents, touching and distant walls, capsules
    // and boxes, standing and crossing), every slot of the crowd and odd
    // weights (no impact weight, a negative one): the sampler that drops
    // samples which cannot win picks bit for bit the same velocity, having
    // looked at the same number of samples, and the scoring that works out
    // the candidate-free parts once gives bit for bit the literal penalty.
    std::mt19937 rng(4141);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), w01(0.0f, 1.0f);
    const dtObstacleAvoidanceParams slots[] = {
        AvoidanceSlot(5, 2, 1), AvoidanceSlot(5, 2, 2), AvoidanceSlot(7, 2, 3), AvoidanceSlot(7, 3, 3),
        {0.7f, 0.2f, 0.1f, 0.0f, 7, 3, 3}, {0.4f, 0.5f, 0.3f, -1.0f, 6, 3, 4}, {0.7f, 0.05f, 0.6f, 5.0f, 7, 3, 5},
    };
    int differentFromDesired = 0, withinCount = 0, hopelessCount = 0, outsideCount = 0;
    for (int round = 0; round < 400; ++round)
    {
        dtObstacleAvoidanceQuery q;
        const float agent[3] = {4 * u(rng), 0, 4 * u(rng)};
        const float radius = 0.3f + 0.3f * w01(rng);
        q.reset(agent, radius, 2.0f);
        const int circles = int(rng() % 12);
        for (int i = 0; i < circles; ++i)
        {
            const float p[3] = {agent[0] + 4 * u(rng), 0, agent[2] + 4 * u(rng)}, v[3] = {2 * u(rng), 0, 2 * u(rng)};
            // The weight comes out as 0, 0.5 or 1, which covers both ends and the middle of the
            // velocity blend.
            q.addCircle(p, 0.2f + 0.5f * w01(rng), (rng() % 3) * 0.5f, v, v);
        }
        const int walls = int(rng() % 6);
        for (int i = 0; i < walls; ++i)
        {
            // Some pass through the agent's feet (touching), most do not.
            const float off = (rng() % 4 == 0) ? 0.0f : 3 * u(rng);
            const float a[3] = {agent[0] - 3 + u(rng), 0, agent[2] + off}, b[3] = {agent[0] + 3 + u(rng), 0, agent[2] + off + u(rng)};
            // The two draws are independent, so walls come in both directions, and some have the
            // same point at both ends. Those zero-length walls are part of what the two samplers
            // have to agree on.
            q.addBoundarySegment(rng() % 2 ? a : b, rng() % 2 ? b : a);
        }
        const float still[3] = {0, 0, 0}, moving[3] = {u(rng), 0, u(rng)};
        const float* obstacleVelocity = rng() % 2 ? still : moving;
        const float xAxis[3] = {1, 0, 0}, yAxis[3] = {0, 1, 0}, zAxis[3] = {0, 0, 1};
        if (rng() % 3 == 0)
        {
            const float centre[3] = {agent[0] + 3 * u(rng), 1, agent[2] + 3 * u(rng)}, ext[3] = {0.4f, 1.5f, 0.4f};
            q.addCapsule(centre, ext, rng() % 2 ? xAxis : zAxis, obstacleVelocity);
        }
        if (rng() % 3 == 0)
        {
            const float centre[3] = {agent[0] + 3 * u(rng), 1, agent[2] + 3 * u(rng)}, ext[3] = {0.3f + w01(rng), 1, 0.3f + w01(rng)};
            q.addBox(centre, ext, xAxis, yAxis, zAxis, obstacleVelocity);
        }
        // About one round in ten has a top speed under the standstill limit, which exercises the
        // early return.
        const float maxSpeed = rng() % 10 == 0 ? 0.000001f : 1.0f + 3.0f * w01(rng);
        const float desired[3] = {maxSpeed * u(rng), 0, maxSpeed * u(rng)}, vel[3] = {maxSpeed * u(rng), 0, maxSpeed * u(rng)};
        for (const dtObstacleAvoidanceParams& params : slots)
        {
            float fast[3], full[3];
            const int fastSamples = q.sampleVelocityAdaptive(vel, desired, radius, 2.0f, maxSpeed, fast, 2.0f, &params, nullptr);
            // Both samplers run on the same query, so neither may change the obstacles in it. The
            // equal sample counts show that dropped candidates are still counted.
            const int fullSamples = SampleEverything(q, agent, vel, desired, maxSpeed, params, full);
            ASSERT_EQ(fullSamples, fastSamples) << "round " << round;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(full[k], fast[k]) << "round " << round << " axis " << k;
            differentFromDesired += full[0] != desired[0] || full[2] != desired[2];
            // And every penalty, not only the winner, equals the literal one.
            if (maxSpeed < 0.00001f || (q.getCircleCount() == 0 && q.getBoundarySegmentCount() == 0))
                continue;
            const float pos[2] = {agent[0], agent[2]}, current[2] = {vel[0], vel[2]}, want[2] = {desired[0], desired[2]};
            for (int c = 0; c < 20; ++c)
            {
                const float candidate[2] = {maxSpeed * u(rng), maxSpeed * u(rng)};
                ASSERT_EQ(LiteralPenalty(q, candidate, pos, current, want, params, 2.0f, maxSpeed), q.processSample(candidate, pos, current, want, 0.0f))
                    << "round " << round << " candidate " << c;
            }
            // A level's candidates and velocity terms, worked out several at
            // a time, equal the literal ones for any count, centre and radius,
            // and so do the candidates within the speed limit and those whose
            // terms plus a floor reach a bound.
            q.prepare(agent, desired, 0, 0, maxSpeed, 2.0f, &params);
            const int count = 1 + int(rng() % 21);
            float px[dtObstacleAvoidanceQuery::kMaxLevelCandidates] = {}, pz[dtObstacleAvoidanceQuery::kMaxLevelCandidates] = {};
            for (int i = 0; i < count; ++i)
            {
                px[i] = u(rng);
                pz[i] = u(rng);
            }
            const float centre[2] = {maxSpeed * u(rng), maxSpeed * u(rng)}, cr = maxSpeed * w01(rng);
            float lanes[2][dtObstacleAvoidanceQuery::kMaxLevelCandidates], terms[dtObstacleAvoidanceQuery::kMaxLevelCandidates];
            // The bound lies between floor and floor + 1, so a candidate is hopeless once its
            // terms reach that difference. The speed limit is 0.5 to 1.5 times the squared top
            // speed, which leaves candidates on both sides.
            const float limit = maxSpeed * maxSpeed * (0.5f + w01(rng)), floor = 2.0f * w01(rng), bound = floor + w01(rng);
            uint32_t hopeless = 0;
            const uint32_t within = q.levelCandidates(px, pz, count, centre, cr, current, want, limit, floor, bound, lanes, terms, &hopeless);
            // Candidates may be worked out in groups larger than what is left of the count, and
            // bits for the unused places must not be set.
            EXPECT_EQ(0u, within >> count) << "round " << round;
            for (int i = 0; i < count; ++i)
            {
                const float v[2] = {centre[0] + px[i] * cr, centre[1] + pz[i] * cr};
                ASSERT_EQ(v[0], lanes[0][i]) << "round " << round << " point " << i;
                ASSERT_EQ(v[1], lanes[1][i]) << "round " << round << " point " << i;
                const float expected = params.desiredVelocityWeight * LiteralLength(want[0] - v[0], want[1] - v[1]) * (1.0f / maxSpeed) +
                                       params.currentVelocityWeight * LiteralLength(current[0] - v[0], current[1] - v[1]) * (1.0f / maxSpeed);
                ASSERT_EQ(expected, terms[i]) << "round " << round << " point " << i;
                // This is the exact negation of the test by which SampleEverything skips a
                // candidate, so one lying exactly on the limit is in.
                const bool in = !(v[0] * v[0] + v[1] * v[1] > limit);
                ASSERT_EQ(in, bool(within >> i & 1u)) << "round " << round << " point " << i;
                // A candidate beyond the speed limit must not be marked hopeless, however high its
                // terms are. Reaching the bound exactly is enough, since a tie cannot beat the
                // earlier best.
                ASSERT_EQ(in && expected + floor >= bound, bool(hopeless >> i & 1u)) << "round " << round << " point " << i;
                withinCount += in;
                hopelessCount += in && expected + floor >= bound;
                outsideCount += !in;
            }
        }
    }
    // These floors keep the test from passing on scenes where nothing happens. There are 400
    // rounds of seven slots, so over 1000 of 2800 choices have to differ from the desired
    // velocity.
    EXPECT_GT(differentFromDesired, 1000) << "the scenes make the agents swerve";
    EXPECT_GT(hopelessCount, 1000) << "bounds that drop candidates";
    EXPECT_GT(withinCount - hopelessCount, 1000) << "bounds that keep candidates";
    EXPECT_GT(outsideCount, 1000) << "candidates beyond the limit";
}
