// The stored tile: the size rule, the byte-order conversions against the
// writer's own foreign-order output, edge codes, and the validation that
// refuses damaged blobs before anything is linked.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshTile.h"
#include "Testing/FuzzSeedWriter.h"
#include "Testing/NavMeshTestMesh.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"

namespace
{
// Turns on detail vertices and the node tree, so that the size, byte-order and damage tests have
// more than plain polygons to work on.
NavMeshTileWriter DetailedTile()
{
    NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, 3);
    // A checkerboard of two kinds: cell (0, 0) gets 1 and cell (1, 0) gets 2.
    spec.cellKind = [](int x, int z) { return (x + z) % 2 ? 2 : 1; };
    spec.height = [](float x, float z) { return 0.1f * x + (z > 4 ? 0.3f : 0.0f); };
    spec.detailCentre = true;
    spec.detailEdgePoints = true;
    spec.bvTree = true;
    NavMeshTileWriter w = NavMeshTileWriter::Grid(spec);
    // Four different bytes make a missed or wrong swap visible; a field left at zero looks the
    // same in both orders.
    w.reserved = 0x01020304;
    w.polygons[1].flags = 0x00010203;
    return w;
}

TEST(NavMeshTileFormat, EmptyTileIsTheBareHeader)
{
    NavMeshTileWriter w;
    const std::vector<unsigned char> blob = w.Write();
    ASSERT_EQ(72u, blob.size());
    // The bytes of 0x444E4156 with the lowest first, so the writer's default output is expected to
    // be little-endian.
    const unsigned char magic[4] = {0x56, 0x41, 0x4E, 0x44};
    EXPECT_EQ(0, std::memcmp(magic, blob.data(), 4));
    NavMeshTestMesh t;
    dtTileRef ref = 0;
    ASSERT_EQ(kStatusSuccess, t.AddBytes(blob, 0, &ref));
    EXPECT_EQ(0, t.mesh.getTileByRef(ref)->header->polyCount);
    // With no nodes the tree pointer must be null, not an address just past the header.
    EXPECT_EQ(nullptr, t.mesh.getTileByRef(ref)->bvTree);
}

TEST(NavMeshTileFormat, SizeRuleIsExact)
{
    const std::vector<unsigned char> blob = DetailedTile().Write();
    for (int delta : {-1, 1})
    {
        std::vector<unsigned char> wrong = blob;
        // One byte is cut from the end or one zero byte is added; the header keeps the counts of
        // the full blob.
        wrong.resize(blob.size() + delta, 0);
        NavMeshTestMesh t;
        EXPECT_EQ(kStatusFailure, t.AddBytes(wrong)) << delta;
        EXPECT_EQ(0, t.mesh.getTileCount());
        std::vector<unsigned char> swapped = wrong;
        EXPECT_FALSE(dtNavMeshDataSwapEndian(swapped.data(), int(swapped.size())));
        // Short: nothing converted (a lying header cannot make it write past
        // the buffer). Long: converted, still reported.
        if (delta < 0)
            EXPECT_EQ(wrong, swapped);
        else
            EXPECT_NE(wrong, swapped);
    }
    // The control: the same blob at its right length is accepted, so the refusals above come from
    // the length alone.
    NavMeshTestMesh t;
    EXPECT_EQ(kStatusSuccess, t.AddBytes(blob));
}

TEST(NavMeshTileFormat, CountsThatWrapOrGoNegativeAreRefused)
{
    // 12 * 0x15555556 wraps to 8 in 32 bits: a 32-bit size rule would take
    // this 80-byte blob for one of that many vertices.
    std::vector<unsigned char> blob = NavMeshTileWriter().Write();
    blob.resize(80, 0);
    dtTileHeader* h = reinterpret_cast<dtTileHeader*>(blob.data());
    h->vertCount = 0x15555556;
    // The 64-bit result is 4294967376, far from the 80 that wrapped arithmetic would give.
    EXPECT_EQ(72LL + 12LL * 0x15555556, dtTileDataSize(*h));
    EXPECT_NE(80, dtTileDataSize(*h));
    std::vector<unsigned char> copy = blob;
    EXPECT_FALSE(dtNavMeshDataSwapEndian(copy.data(), int(copy.size())));
    EXPECT_EQ(blob, copy);
    NavMeshTestMesh t;
    EXPECT_EQ(kStatusFailure, t.AddBytes(blob));

    std::vector<unsigned char> negative = NavMeshTileWriter().Write();
    // Two nodes add 32 bytes and -2 triangles take away 16, so the plain sum is exactly this
    // buffer's 88 bytes. Only the sign test can refuse it.
    negative.resize(72 + 16, 0);
    h = reinterpret_cast<dtTileHeader*>(negative.data());
    h->bvNodeCount = 2;
    h->detailTriCount = -2;
    EXPECT_EQ(-1, dtTileDataSize(*h));
    EXPECT_EQ(kStatusFailure, t.AddBytes(negative));
    // The body conversion has to refuse the same header without touching a byte, hence the
    // comparison with the untouched blob.
    copy = negative;
    EXPECT_FALSE(dtNavMeshDataSwapEndian(copy.data(), int(copy.size())));
    EXPECT_EQ(negative, copy);
}

TEST(NavMeshTileFormat, ByteOrderRoundTripsAgainstTheWriter)
{
    const NavMeshTileWriter w = DetailedTile();
    const std::vector<unsigned char> native = w.Write();
    // Comparing with separately written foreign bytes finds a field the conversion forgets;
    // converting there and back would hide it, as the field would return unchanged.
    const std::vector<unsigned char> foreign = w.Write(true);
    ASSERT_EQ(native.size(), foreign.size());

    // Native to foreign: body first, then header.
    std::vector<unsigned char> b = native;
    // Swapping the header first would leave a foreign magic, and the body conversion would then
    // refuse to run.
    ASSERT_TRUE(dtNavMeshDataSwapEndian(b.data(), int(b.size())));
    ASSERT_TRUE(dtNavMeshHeaderSwapEndian(b.data()));
    EXPECT_EQ(foreign, b);

    // The body cannot be converted while the header is still foreign.
    std::vector<unsigned char> still = foreign;
    EXPECT_FALSE(dtNavMeshDataSwapEndian(still.data(), int(still.size())));
    EXPECT_EQ(foreign, still);

    // Foreign to native: header first, then body.
    ASSERT_TRUE(dtNavMeshHeaderSwapEndian(b.data()));
    ASSERT_TRUE(dtNavMeshDataSwapEndian(b.data(), int(b.size())));
    EXPECT_EQ(native, b);

    // Polygon bytes 28-31 (vertex count, area, padding) never change.
    const dtTileHeader* h = reinterpret_cast<const dtTileHeader*>(native.data());
    // Polygons follow the 72-byte header and 12 bytes per vertex. The fixed offsets below rest on
    // the 32-byte polygon: two six-entry 16-bit arrays and the 4-byte flags fill bytes 0 to 27.
    const size_t polys = 72 + 12 * size_t(h->vertCount);
    for (int p = 0; p < h->polyCount; ++p)
        for (int k = 28; k < 32; ++k)
            EXPECT_EQ(native[polys + 32 * p + k], foreign[polys + 32 * p + k]);

    // The header alone, twice, is itself again; a header of neither order is left alone.
    std::vector<unsigned char> header(native.begin(), native.begin() + 72);
    ASSERT_TRUE(dtNavMeshHeaderSwapEndian(header.data()));
    EXPECT_EQ(std::vector<unsigned char>(foreign.begin(), foreign.begin() + 72), header);
    ASSERT_TRUE(dtNavMeshHeaderSwapEndian(header.data()));
    EXPECT_EQ(std::vector<unsigned char>(native.begin(), native.begin() + 72), header);
    // One flipped bit in the magic makes it match neither order, so the conversion must return
    // false before it writes.
    header[0] ^= 1;
    std::vector<unsigned char> damaged = header;
    EXPECT_FALSE(dtNavMeshHeaderSwapEndian(damaged.data()));
    EXPECT_EQ(header, damaged);
}

TEST(NavMeshTileFormat, EdgeCodesNameBorderSidesAndPolygons)
{
    EXPECT_TRUE(dtIsBorderEdge(0x8002));
    EXPECT_EQ(2, dtBorderSide(0x8002));
    EXPECT_FALSE(dtIsBorderEdge(0x0001));
    // (2 + 4) & 7 is 6, and applying it to 6 gives 2 again, so the two sides of a border name each
    // other.
    EXPECT_EQ(6, dtOppositeTile(2));

    // Polygon 1's edge 0 says 0x0001: its internal link leads to polygon 0.
    NavMeshTileWriter w;
    // A unit square split along the diagonal from a to c into two triangles.
    const int a = w.AddVertex(0, 0, 0), b = w.AddVertex(0, 0, 1), c = w.AddVertex(1, 0, 1), d = w.AddVertex(1, 0, 0);
    // Edge b-c lies on z = 1 and is coded as border side 2. Edge c-a holds 2, which is polygon 1,
    // since internal codes are the index plus one.
    w.AddPolygon({a, b, c}, {0, 0x8002, 2});
    w.AddPolygon({a, c, d}, {0x0001, 0, 0});
    NavMeshTestMesh t(1.0f);
    dtTileRef ref = 0;
    ASSERT_EQ(kStatusSuccess, t.Add(w, 0, &ref));
    // A polygon's reference is the tile's reference with the polygon index in its low bits.
    const dtLink* link = t.mesh.getFirstLink(ref | 1);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(ref | 0, link->ref);
    EXPECT_EQ(0, link->edge);
    // 0xff marks a link inside the tile; border sides run from 0 to 7. The other two edges are
    // walls with code 0, so no second link may follow.
    EXPECT_EQ(0xff, link->side);
    EXPECT_EQ(nullptr, t.mesh.getNextLink(link));
}

TEST(NavMeshTileValidation, DamagedTilesAreRefusedAndLinkNothing)
{
    typedef NavMeshTileWriter W;
    // The corner counts sit just outside the allowed 3 to 6, and area 32 is the first value
    // refused, so an off-by-one in either check shows up here.
    struct Case { W::DamageKind kind; int polygon; int value; const char* what; } cases[] = {
        {W::kDamagePolyVertCount, 2, 7, "seven corners"},
        {W::kDamagePolyVertCount, 2, 2, "two corners"},
        {W::kDamageVertexIndex, 3, 0, "corner past the vertices"},
        {W::kDamageNeighbourIndex, 4, 0, "neighbour past the polygons"},
        {W::kDamageBorderSide, 0, 0, "border side 8"},
        {W::kDamageDetailTriIndex, 1, 0, "detail corner past the polygon"},
        {W::kDamageBvLeaf, 0, 0, "tree leaf past the polygons"},
        {W::kDamageBvSkip, 0, 0, "tree skip past the end"},
        {W::kDamageArea, 5, 32, "area 32"},
        {W::kDamageArea, 5, 255, "area 255"},
        {W::kDamageCutDetailTris, 0, 0, "detail triangles cut"},
        {W::kDamageCutDetailVerts, 0, 0, "detail vertices cut"},
    };
    for (const Case& c : cases)
    {
        NavMeshTestMesh t;
        dtTileRef left = 0;
        // An intact neighbour one cell to the left is in place first, so a damaged tile that was
        // linked by mistake would leave traces in it.
        ASSERT_EQ(kStatusSuccess, t.Add(W::Grid(NavGrid(-1, 0, 3)), 0, &left));
        NavMeshTileWriter w = DetailedTile();
        w.damage.push_back({c.kind, c.polygon, c.value});
        const std::vector<unsigned char> blob = w.Write();
        EXPECT_FALSE(dtValidateTileData(blob.data(), int(blob.size()))) << c.what;
        // The validator is called directly above and through addTile here, so a navmesh that
        // skipped the check would fail this line.
        EXPECT_EQ(kStatusFailure | kStatusInvalidParam, t.AddBytes(blob)) << c.what;
        EXPECT_EQ(1, t.mesh.getTileCount()) << c.what;
        EXPECT_EQ(nullptr, t.mesh.getTileAt(0, 0, 0)) << c.what;
        const dtMeshTile* lt = t.mesh.getTileByRef(left);
        // Walks every link of the neighbour. A side other than 0xff would be a border link to the
        // tile that was refused.
        for (int p = 0; p < lt->header->polyCount; ++p)
            for (const dtLink* l = t.mesh.getFirstLink(left | dtPolyRef(p)); l; l = t.mesh.getNextLink(l))
                EXPECT_EQ(0xff, l->side) << c.what;
        // The undamaged tile links to it.
        NavMeshTestMesh ok;
        // Repeats the setup without damage, which shows that the refusal was not caused by the
        // neighbour or the grid cell.
        ASSERT_EQ(kStatusSuccess, ok.Add(W::Grid(NavGrid(-1, 0, 3))));
        EXPECT_EQ(kStatusSuccess, ok.Add(DetailedTile())) << c.what;
    }
    // Wrong magic and version.
    std::vector<unsigned char> blob = DetailedTile().Write();
    NavMeshTestMesh t;
    // The same bit is flipped back below, so the version case starts from a correct magic.
    blob[0] ^= 0x10;
    EXPECT_EQ(kStatusFailure | kStatusWrongMagic, t.AddBytes(blob));
    blob[0] ^= 0x10;
    // Byte 4 is the low byte of the version, which turns 16 into 15.
    blob[4] = 15;
    EXPECT_EQ(kStatusFailure | kStatusWrongVersion, t.AddBytes(blob));
}

TEST(NavMeshTileValidation, FailedLinkArrayLeavesTheSlotFree)
{
    // -1 lets every allocation through, 0 fails them all, and a positive n allows n more before
    // failing. It is static because a local struct's functions cannot use the enclosing function's
    // automatic variables.
    static int s_FailAfter = -1;
    struct Hooks
    {
        static void* Alloc(int size)
        {
            if (s_FailAfter == 0)
                return nullptr;
            if (s_FailAfter > 0)
                s_FailAfter--;
            return std::malloc(size_t(size));
        }
        static void Free(void* p) { std::free(p); }
        static void* Realloc(void* p, int size) { return std::realloc(p, size_t(size)); }
    };
    // The mesh lives in the inner block so that it is destroyed while these hooks are still
    // installed, and its memory goes back through the matching Free.
    dtAllocSetCustom(Hooks::Alloc, Hooks::Free, Hooks::Alloc, Hooks::Free, Hooks::Realloc);
    {
        NavMeshTestMesh t;
        // Set only after the mesh exists, so that its own setup can allocate and the failure falls
        // inside adding the tile.
        s_FailAfter = 0; // the per-polygon link array
        EXPECT_EQ(kStatusFailure | kStatusOutOfMemory, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0))));
        s_FailAfter = -1;
        EXPECT_EQ(0, t.mesh.getTileCount());
        EXPECT_EQ(nullptr, t.mesh.getTileAt(0, 0, 0));
        dtTileRef ref = 0;
        EXPECT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0)), 0, &ref));
        // Slot 0 with salt 1 shows that the failed attempt neither used up the slot nor advanced
        // its salt.
        EXPECT_EQ(0u, dtDecodePolyIdTile(ref));
        EXPECT_EQ(1u, dtDecodePolyIdSalt(ref));
    }
    dtAllocSetCustom(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(NavMeshTileValidation, OwnedTilesAreFreedWithTheNavmeshFreeHook)
{
    NavMeshTestMesh t;
    const std::vector<unsigned char> bytes = NavMeshTileWriter::Grid(NavGrid(0, 0)).Write();
    // The memory has to come from dtAlloc, because a tile added with kTileOwnsData is released
    // with dtFree.
    unsigned char* owned = static_cast<unsigned char*>(dtAlloc(int(bytes.size())));
    std::memcpy(owned, bytes.data(), bytes.size());
    dtTileRef ref = 0;
    ASSERT_EQ(kStatusSuccess, t.mesh.addTile(owned, int(bytes.size()), kTileOwnsData, 0, &ref));
    // Both outputs start with values removeTile must overwrite. Null and 0 afterwards mean that
    // the caller has nothing left to free.
    const unsigned char* back = owned;
    int size = -1;
    ASSERT_EQ(kStatusSuccess, t.mesh.removeTile(ref, &back, &size));
    EXPECT_EQ(nullptr, back);
    EXPECT_EQ(0, size);
    // One left owned at destruction is freed there (the leak check sees it).
    owned = static_cast<unsigned char*>(dtAlloc(int(bytes.size())));
    std::memcpy(owned, bytes.data(), bytes.size());
    ASSERT_EQ(kStatusSuccess, t.mesh.addTile(owned, int(bytes.size()), kTileOwnsData, 0, nullptr));
}

// Writes the fuzz target's seeds: run with --gtest_also_run_disabled_tests
// and KORVI_FUZZ_SEED_DIR naming the fuzz folder.
TEST(NavMeshTileFormat, DISABLED_WriteFuzzSeeds)
{
    const char* target = "NavMeshTileFuzzer";
    // The fuzz input: one byte of mode (bit 0: the foreign order), then the tile.
    auto write = [&](const char* name, const std::vector<unsigned char>& blob, unsigned char mode) {
        EXPECT_TRUE(WriteFuzzSeed(target, name, blob.data(), blob.size(), &mode, 1));
    };
    write("empty", NavMeshTileWriter().Write(), 0);
    NavMeshTileWriter::GridSpec spec = NavGrid(1, 0, 3);
    write("quads", NavMeshTileWriter::Grid(spec).Write(), 0);
    // Cell (0, 0) gets kind 0, (1, 0) gets 2 and (0, 2) gets 1, so this seed mixes all three.
    spec.cellKind = [](int x, int z) { return (x * 3 + z) % 4 == 0 ? 0 : ((x + z) % 2 ? 2 : 1); };
    spec.bvTree = true;
    write("mixed_tree", NavMeshTileWriter::Grid(spec).Write(), 0);
    spec.detailCentre = true;
    spec.detailEdgePoints = true;
    spec.height = [](float x, float) { return 0.2f * x; };
    // The mode byte has to agree with the order passed to Write, as it tells the fuzz target how
    // the tile is stored.
    write("ramp_detail_foreign", NavMeshTileWriter::Grid(spec).Write(true), 1);
    // The spec carries over from the seeds above, so this tile also has the tree, the ramp and the
    // detail vertices, and differs by its damage and native order.
    NavMeshTileWriter damaged = NavMeshTileWriter::Grid(spec);
    damaged.damage.push_back({NavMeshTileWriter::kDamageDetailTriIndex, 2, 1});
    write("damaged_detail", damaged.Write(), 0);
}
}
