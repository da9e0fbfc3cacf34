// Triangle strips: the joined strips of small lists (winding, bridges,
// parity indices), refusal of non-manifold input, the strip-to-list forms
// with their index types and capacity, random meshes whose strip must give
// back exactly their triangles, and the parts the stripifier is built of
// (the radix sorter against std::stable_sort, adjacency links, the block store).
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <vector>
#include "Runtime/Graphics/Mesh/Adjacencies.h"
#include "Runtime/Graphics/Mesh/CustomArray.h"
#include "Runtime/Graphics/Mesh/RadixSort.h"
#include "Runtime/Graphics/Mesh/TriangleStrips.h"

namespace
{
    typedef std::vector<uint32_t> StripIndices;

    // Runs Stripify on an array that already holds an entry, so each use also checks that old
    // contents are dropped, on failure as well as on success.
    bool StripOf(const StripIndices& list, StripIndices& strip)
    {
        dynamic_array<uint32_t> out(kMemTempAlloc);
        out.push_back(99); // must be emptied
        const bool ok = Stripify(list.data(), uint32_t(list.size()), out);
        strip.assign(out.begin(), out.end());
        return ok;
    }

    // Uses the appending form on an empty array, which needs no capacity from the caller.
    StripIndices ListOf(const StripIndices& strip)
    {
        dynamic_array<uint32_t> out(kMemTempAlloc);
        Destripify(strip.data(), uint32_t(strip.size()), out);
        return StripIndices(out.begin(), out.end());
    }

    // Each triangle rotated to start at its smallest index (winding kept), then sorted.
    std::multiset<std::array<uint32_t, 3>> Canonical(const StripIndices& list)
    {
        // A multiset keeps repeated triangles, so one that is lost or emitted twice changes the
        // result.
        std::multiset<std::array<uint32_t, 3>> out;
        for (size_t i = 0; i + 2 < list.size(); i += 3)
        {
            std::array<uint32_t, 3> t = {list[i], list[i + 1], list[i + 2]};
            // Rotation keeps the cyclic order: {2, 0, 1} becomes {0, 1, 2}, while the reversed {2,
            // 1, 0} becomes {0, 2, 1} and stays different.
            std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
            out.insert(t);
        }
        return out;
    }
}

TEST(TriangleStrips, StripifyJoinsTrianglesIntoOneStripWithTheirWinding)
{
    struct Case
    {
        const char* name;
        StripIndices list;
        StripIndices strip;
    };
    // In the second case window 0 gives (3, 2, 1) and window 1, being odd, swaps (2, 1, 0) to (1,
    // 2, 0); both are rotations of the input triangles. In the third, the third 5 puts the window
    // (5, 3, 4) at position 6. Without it the window would sit at 5, an odd position, and come out
    // reversed.
    const Case cases[] = {
        {"one triangle", {0, 1, 2}, {2, 0, 1}},
        {"two triangles on one edge", {0, 1, 2, 2, 1, 3}, {3, 2, 1, 0}},
        {"two separate triangles: a bridge and a parity index", {0, 1, 2, 3, 4, 5}, {2, 0, 1, 1, 5, 5, 5, 3, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StripIndices strip;
        ASSERT_TRUE(StripOf(c.list, strip));
        EXPECT_EQ(c.strip, strip);
        // The exact strips above depend on the order in which the stripifier works, but this check
        // and the count hold for any correct strip.
        EXPECT_EQ(Canonical(c.list), Canonical(ListOf(strip)));
        EXPECT_EQ(int(c.list.size() / 3), CountTrianglesInStrip(strip.data(), uint32_t(strip.size())));
    }
}

TEST(TriangleStrips, StripifyRefusesNoIndicesAndAnEdgeOfThreeTriangles)
{
    StripIndices strip;
    EXPECT_FALSE(StripOf({}, strip));
    EXPECT_TRUE(strip.empty());
    // The edge between 0 and 1 belongs to all three triangles, whichever way each one runs along
    // it.
    EXPECT_FALSE(StripOf({0, 1, 2, 1, 0, 3, 0, 1, 4}, strip));
    EXPECT_TRUE(strip.empty());
}

TEST(TriangleStrips, DestripifyWritesEveryIndexTypeAndSkipsDegenerateWindows)
{
    struct Case
    {
        const char* name;
        StripIndices strip;
        StripIndices list;
    };
    // Among the four windows of {0, 1, 2, 3} and the like, odd ones swap their first two indices:
    // window 1 of the first case, (1, 2, 3), is listed as 2, 1, 3.
    const Case cases[] = {
        {"four indices", {0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
        {"a bridged strip", {2, 0, 1, 1, 5, 5, 5, 3, 4}, {2, 0, 1, 5, 3, 4}},
        {"too short", {0, 1}, {}},
        {"only degenerate windows", {0, 0, 1, 1}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint32_t n = uint32_t(c.strip.size());
        // The same strip in 16 bits, so that both source widths must give the same triangles.
        const std::vector<uint16_t> strip16(c.strip.begin(), c.strip.end());
        EXPECT_EQ(int(c.list.size() / 3), CountTrianglesInStrip(c.strip.data(), n));
        EXPECT_EQ(int(c.list.size() / 3), CountTrianglesInStrip(strip16.data(), n));

        // One element more than the list needs, holding a marker. The capacity passed below leaves
        // that element out, so it must survive, even for the cases that expect no triangles at
        // all.
        std::vector<uint32_t> a(c.list.size() + 1, 77), b(c.list.size() + 1, 77);
        std::vector<uint16_t> d(c.list.size() + 1, 77);
        Destripify(c.strip.data(), n, a.data(), uint32_t(c.list.size()));
        Destripify(strip16.data(), n, b.data(), uint32_t(c.list.size()));
        Destripify(strip16.data(), n, d.data(), uint32_t(c.list.size()));
        StripIndices expected = c.list;
        expected.push_back(77); // nothing past the triangles
        EXPECT_EQ(expected, a);
        EXPECT_EQ(expected, b);
        EXPECT_EQ(std::vector<uint16_t>(expected.begin(), expected.end()), d);
    }
}

TEST(TriangleStrips, DestripifyIntoAnArrayStopsAtItsCapacity)
{
    const uint32_t strip[] = {0, 1, 2, 3, 4};
    // The full list has 9 indices, so every capacity here is too small. 0 and 2 allow no triangle,
    // 3 and 5 allow one, and 8 allows two.
    for (uint32_t capacity : {0u, 2u, 3u, 5u, 8u})
    {
        SCOPED_TRACE(capacity);
        std::vector<uint32_t> out(12, 77);
        Destripify(strip, 5, out.data(), capacity);
        const StripIndices all = {0, 1, 2, 2, 1, 3, 2, 3, 4};
        // Rounds down to whole triangles: 5 / 3 * 3 = 3, so the two remaining places must still
        // hold the marker.
        const size_t written = capacity / 3 * 3;
        for (size_t i = 0; i < out.size(); i++)
            EXPECT_EQ(i < written ? all[i] : 77u, out[i]) << i;
    }
}

TEST(TriangleStrips, DestripifyIntoAnArrayKeepsItsEarlierEntriesInFront)
{
    const uint16_t strip[] = {0, 1, 2, 3};
    dynamic_array<uint16_t> sixteen(kMemTempAlloc);
    sixteen.push_back(9);
    // The appended part starts at the old size, 1 here and 2 for the wide array below, which also
    // widens the indices from 16 to 32 bits.
    Destripify(strip, 4, sixteen);
    EXPECT_EQ((std::vector<uint16_t>{9, 0, 1, 2, 2, 1, 3}), std::vector<uint16_t>(sixteen.begin(), sixteen.end()));
    dynamic_array<uint32_t> wide(kMemTempAlloc);
    wide.push_back(7);
    wide.push_back(8);
    Destripify(strip, 4, wide);
    EXPECT_EQ((StripIndices{7, 8, 0, 1, 2, 2, 1, 3}), StripIndices(wide.begin(), wide.end()));
}

TEST(TriangleStrips, RandomMeshesComeBackAsExactlyTheirTriangles)
{
    // The fixed seed makes a failing round repeatable; the round number is in the trace.
    std::mt19937 random(735);
    for (int round = 0; round < 60; round++)
    {
        SCOPED_TRACE(round);
        // A grid with holes, triangles shuffled and rotated, either
        // diagonal per quad, plus a few loose triangles.
        const uint32_t w = 1 + random() % 12, h = 1 + random() % 12;
        StripIndices list;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
            {
                // The corners of a quad, a and b on one row and c and d on the next, with w + 1
                // vertices to a row. Both splits run along their diagonal in opposite directions
                // in the two triangles, so the whole grid has one winding.
                const uint32_t a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
                const bool diagonal = random() % 2 == 0;
                // Each triangle is left out about one time in five, which makes the holes. An edge
                // still has at most two triangles, so Stripify has no reason to refuse the mesh.
                if (random() % 5 != 0)
                    list.insert(list.end(), diagonal ? std::initializer_list<uint32_t>{a, c, b} : std::initializer_list<uint32_t>{a, c, d});
                if (random() % 5 != 0)
                    list.insert(list.end(), diagonal ? std::initializer_list<uint32_t>{b, c, d} : std::initializer_list<uint32_t>{a, d, b});
            }
        const uint32_t loose = random() % 4;
        for (uint32_t k = 0; k < loose; k++)
        {
            // The largest grid has 13 * 13 vertices, so its indices end at 168. Starting at 1000
            // keeps the loose triangles from sharing a vertex with the grid or with each other,
            // and the strip needs bridges to reach them.
            const uint32_t base = 1000 + 3 * k;
            list.insert(list.end(), {base, base + 1, base + 2});
        }
        std::vector<std::array<uint32_t, 3>> triangles;
        for (size_t i = 0; i < list.size(); i += 3)
        {
            std::array<uint32_t, 3> t = {list[i], list[i + 1], list[i + 2]};
            // Changes which corner comes first but not the winding, so the edge numbers shared by
            // neighbours vary.
            std::rotate(t.begin(), t.begin() + random() % 3, t.end());
            triangles.push_back(t);
        }
        std::shuffle(triangles.begin(), triangles.end(), random);
        list.clear();
        for (const std::array<uint32_t, 3>& t : triangles)
            list.insert(list.end(), t.begin(), t.end());
        // Small grids can lose every triangle, and Stripify returns false for an empty list.
        if (list.empty())
            continue;

        StripIndices strip;
        ASSERT_TRUE(StripOf(list, strip));
        EXPECT_EQ(Canonical(list), Canonical(ListOf(strip)));
        EXPECT_EQ(int(list.size() / 3), CountTrianglesInStrip(strip.data(), uint32_t(strip.size())));
    }
}

TEST(TriangleStrips, AdjacencyLinksNameTheNeighbourAndItsEdge)
{
    // (0, 1, 2) and (2, 1, 3) share edge 2 of the first and edge 0 of the second.
    const uint32_t list[] = {0, 1, 2, 2, 1, 3};
    Korvi::Adjacencies adjacencies;
    // The first argument takes 16-bit indices and the second 32-bit ones; the unused one is null.
    ASSERT_TRUE(adjacencies.Init(nullptr, list, 2));
    const AdjTriangle* t = adjacencies.GetTriangles();
    EXPECT_EQ(kNoAdjacency, t[0].aTri[0]);
    EXPECT_EQ(kNoAdjacency, t[0].aTri[1]);
    // A link holds the neighbour's index in the low bits and the neighbour's own edge number above
    // kAdjacencyEdgeShift. Edges are numbered by corners: 0 joins the first and second, 1 the
    // first and third, 2 the second and third.
    EXPECT_EQ(1u | (0u << kAdjacencyEdgeShift), t[0].aTri[2]);
    EXPECT_EQ(0u | (2u << kAdjacencyEdgeShift), t[1].aTri[0]);
    EXPECT_EQ(1u, t[0].CountLinks());

    const uint16_t words[] = {0, 1, 2, 2, 1, 3};
    Korvi::Adjacencies fromWords;
    ASSERT_TRUE(fromWords.Init(words, nullptr, 2));
    // Compares the complete records, vertices and links, so the index width must make no
    // difference.
    EXPECT_EQ(0 == memcmp(t, fromWords.GetTriangles(), 2 * sizeof(AdjTriangle)), true);

    const uint32_t nonManifold[] = {0, 1, 2, 1, 0, 3, 0, 1, 4};
    // Initializes the object t was taken from again, so the checks that read t have to come before
    // this.
    EXPECT_FALSE(adjacencies.Init(nullptr, nonManifold, 3));

    struct EdgeCase
    {
        uint32_t a, b;
        uint8_t undirected, directed, flipped;
        uint32_t opposite;
    };
    // Triangle (4, 5, 6): directed edges 4 to 5 (0), 6 to 4 (1), 5 to 6 (2).
    const EdgeCase edges[] = {
        {4, 5, 0, 0, kNoEdge, 6},       {5, 4, 0, kNoEdge, 0, 6},       {4, 6, 1, kNoEdge, 1, 5},
        {6, 4, 1, 1, kNoEdge, 5},       {5, 6, 2, 2, kNoEdge, 4},       {6, 5, 2, kNoEdge, 2, 4},
        {4, 7, kNoEdge, kNoEdge, kNoEdge, 0xFFFFFFFFu},
    };
    AdjTriangle tri = {{4, 5, 6}, {kNoAdjacency, kNoAdjacency, kNoAdjacency}};
    for (const EdgeCase& e : edges)
    {
        SCOPED_TRACE(testing::Message() << e.a << "-" << e.b);
        EXPECT_EQ(e.undirected, tri.FindEdge(e.a, e.b));
        EXPECT_EQ(e.directed, tri.FindEdgeDirectional(e.a, e.b, false));
        EXPECT_EQ(e.flipped, tri.FindEdgeDirectional(e.a, e.b, true));
        EXPECT_EQ(e.opposite, tri.OppositeVertex(e.a, e.b));
    }
}

TEST(TriangleStrips, RadixRanksCarryOverSoSuccessivePassesSortLexicographically)
{
    std::mt19937 random(11);
    const uint32_t n = 500;
    std::vector<uint32_t> a(n), b(n), c(n);
    for (uint32_t i = 0; i < n; i++)
    {
        // Only 7 different values among 500 leave many ties in a, which b and then c must settle.
        a[i] = random() % 7;
        b[i] = random() % 300;
        c[i] = random();
    }
    RadixSorter sorter;
    // The least important key goes first. Each Sort starts from the ranks of the one before and is
    // stable, so ties in a keep the order given by b, and ties in b that given by c.
    const uint32_t* ranks = sorter.Sort(c.data(), n).Sort(b.data(), n).Sort(a.data(), n).GetRanks();
    std::vector<uint32_t> expected(n);
    for (uint32_t i = 0; i < n; i++)
        expected[i] = i;
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t x, uint32_t y) {
        return std::make_tuple(a[x], b[x], c[x]) < std::make_tuple(a[y], b[y], c[y]);
    });
    EXPECT_EQ(expected, std::vector<uint32_t>(ranks, ranks + n));

    // Another count starts from the identity again.
    const uint32_t sorted[] = {1, 2, 3};
    ranks = sorter.Sort(sorted, 3).GetRanks();
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), std::vector<uint32_t>(ranks, ranks + 3));
}

TEST(TriangleStrips, RadixSortMatchesStableSortForUnsignedSignedAndFloatKeys)
{
    std::mt19937 random(5);
    for (int round = 0; round < 30; round++)
    {
        SCOPED_TRACE(round);
        const uint32_t n = 1 + random() % 700;
        // Narrow key ranges make passes with one shared byte, which are skipped.
        const uint32_t spread = round % 3 == 0 ? 0xFFFFFFFFu : (round % 3 == 1 ? 0xFFFu : 3u);
        std::vector<uint32_t> keys(n);
        std::vector<float> floats(n);
        for (uint32_t i = 0; i < n; i++)
        {
            // The full spread is used as the modulus directly, since adding 1 would wrap it to
            // zero. In odd rounds the keys start at 0xFFFFFF00, where an offset of 256 or more
            // wraps round to small values, so keys from both ends of the range meet in one array.
            keys[i] = (round % 2 == 0 ? 0u : 0xFFFFFF00u) + random() % (spread == 0xFFFFFFFFu ? spread : spread + 1);
            // Even rounds reach from -370 to 370 and odd ones from -1 to 1. Every fourth round is
            // shifted down by 5000, which makes all its keys negative.
            floats[i] = (float(int(random() % 2001) - 1000)) * (round % 2 == 0 ? 0.37F : 1e-3F) - (round % 4 == 3 ? 5000.0F : 0.0F);
        }
        std::vector<uint32_t> order(n);
        for (uint32_t i = 0; i < n; i++)
            order[i] = i;

        std::vector<uint32_t> expected = order;
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t x, uint32_t y) { return keys[x] < keys[y]; });
        // Each key type gets a fresh sorter. A reused one would start from the previous ranks for
        // the same count, and equal keys would no longer be in index order.
        RadixSorter unsignedSorter;
        const uint32_t* ranks = unsignedSorter.Sort(keys.data(), n, false).GetRanks();
        EXPECT_EQ(expected, std::vector<uint32_t>(ranks, ranks + n));

        expected = order;
        // The same bits read as signed numbers: keys from 0x80000000 upward now come before the
        // others.
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t x, uint32_t y) { return int32_t(keys[x]) < int32_t(keys[y]); });
        RadixSorter signedSorter;
        ranks = signedSorter.Sort(keys.data(), n, true).GetRanks();
        EXPECT_EQ(expected, std::vector<uint32_t>(ranks, ranks + n));

        // Equal negative floats may trade places: compare the keys in order.
        std::vector<float> expectedFloats = floats;
        std::sort(expectedFloats.begin(), expectedFloats.end());
        RadixSorter floatSorter;
        ranks = floatSorter.Sort(floats.data(), n).GetRanks();
        std::vector<float> sortedFloats(n);
        for (uint32_t i = 0; i < n; i++)
            sortedFloats[i] = floats[ranks[i]];
        EXPECT_EQ(expectedFloats, sortedFloats);
        // Equal floats would hide an index that is used twice in place of another, so the ranks
        // are also checked to contain each index exactly once.
        std::vector<uint32_t> permutation(ranks, ranks + n);
        std::sort(permutation.begin(), permutation.end());
        EXPECT_EQ(order, permutation);
    }
}

TEST(TriangleStrips, RadixSortOrdersTheEdgesOfSignedAndFloatRanges)
{
    const uint32_t signedKeys[] = {5, 0x80000000u, 0xFFFFFFFFu, 0, 0x7FFFFFFFu};
    RadixSorter sorter;
    const uint32_t* ranks = sorter.Sort(signedKeys, 5, true).GetRanks();
    // Index 1 is the lowest signed value and index 2 is -1, then come 0, 5 and the highest value.
    // An unsigned order would put those two last.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 0, 4}), std::vector<uint32_t>(ranks, ranks + 5));

    // Negatives sharing their top byte, negatives of different top bytes, zero and positives.
    const float floats[] = {-1.0F, -1.5F, 2.0F, -1.25F, 0.0F, -300.0F, 0.5F};
    RadixSorter floatSorter;
    ranks = floatSorter.Sort(floats, 7).GetRanks();
    // The bits of negative floats grow with their magnitude, so their order has to be reversed:
    // -300, -1.5, -1.25, -1, followed by 0, 0.5 and 2.
    EXPECT_EQ((std::vector<uint32_t>{5, 1, 3, 0, 4, 6, 2}), std::vector<uint32_t>(ranks, ranks + 7));
    // All three keys have the top byte 0xBF, so that byte alone cannot order them, yet the
    // reversal for negatives must still take place.
    const float sameTopByte[] = {-1.0F, -1.5F, -1.25F};
    RadixSorter negativeSorter;
    ranks = negativeSorter.Sort(sameTopByte, 3).GetRanks();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 0}), std::vector<uint32_t>(ranks, ranks + 3));
}

TEST(TriangleStrips, BlockStoreCollapsesAcrossDoublingBlocks)
{
    CustomArray store(8);
    // Nothing is stored yet, so there is no block to return.
    EXPECT_EQ(nullptr, store.Collapse());
    for (uint32_t v = 0; v < 100; v++)
        store.StoreU32(v * 3);
    // The size is counted in bytes: 100 values of 4 bytes.
    EXPECT_EQ(400u, store.GetSize());
    const uint32_t* own = static_cast<const uint32_t*>(store.Collapse());
    std::vector<uint32_t> copy(101, 0xABCDu);
    // Collapses a second time, now into the caller's buffer. The loop below still reads the first
    // result, so this call must leave it intact.
    store.Collapse(copy.data());
    for (uint32_t v = 0; v < 100; v++)
    {
        EXPECT_EQ(v * 3, own[v]);
        EXPECT_EQ(v * 3, copy[v]);
    }
    // The buffer has one element more than was stored, and the copy must not touch it.
    EXPECT_EQ(0xABCDu, copy[100]);
}
