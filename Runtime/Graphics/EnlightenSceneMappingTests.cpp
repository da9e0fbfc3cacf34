// The realtime GI scene mapping: appending a scene's systems behind the
// existing ones, erasing a scene's run, the renderer and terrain queries,
// and the validation that clears a mapping whose indices leave their arrays.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Graphics/EnlightenSceneMapping.h"
#include "Testing/LogCapture.h"

namespace enlighten_mapping_tests
{
// Equal inputs give equal hashes and different inputs differ in the first word, so a test can name
// a system or renderer by a small number.
Hash128 HashOf(uint32_t value)
{
    Hash128 hash;
    hash.hashData.u32[0] = value;
    return hash;
}

// systems[i] = renderer count of system i; every system gets its own atlas
// unless atlasOf says otherwise; renderer instance IDs start at firstID.
EnlightenSceneMapping MakeMapping(std::initializer_list<int> systems, std::initializer_list<int> atlasOf, int atlasCount, int firstID,
                                  uint32_t hashBase)
{
    EnlightenSceneMapping mapping;
    int id = firstID;
    int s = 0;
    const int* atlas = atlasOf.begin();
    for (int rendererCount : systems)
    {
        EnlightenSystemInformation system;
        // Taken before this system's renderers are pushed, so the runs lie back to back: counts 2,
        // 1, 1 give rendererIndex 0, 2, 3.
        system.rendererIndex = uint32_t(mapping.GetRenderers().size());
        system.rendererSize = uint32_t(rendererCount);
        // Once atlasOf runs out, the system's own index is used, so an empty list gives system i
        // atlas i. The caller must then pass an atlasCount that covers every system.
        system.atlasIndex = atlas != atlasOf.end() ? *atlas++ : s;
        system.inputSystemHash = HashOf(hashBase + uint32_t(s));
        system.radiositySystemHash = HashOf(hashBase + 100 + uint32_t(s));
        for (int r = 0; r < rendererCount; ++r)
        {
            EnlightenRendererInformation renderer;
            renderer.renderer.SetInstanceID(id++);
            renderer.systemId = s;
            // id was already incremented above, so the hash holds the instance ID plus one: with
            // hashBase 50, renderer 202 gets 50 + 1000 + 203.
            renderer.instanceHash = HashOf(hashBase + 1000 + uint32_t(id));
            mapping.GetRenderers().push_back(renderer);
        }
        mapping.GetSystems().push_back(system);
        ++s;
    }
    for (int a = 0; a < atlasCount; ++a)
    {
        EnlightenSystemAtlasInformation info;
        // This only has to be a valid system index, so atlasCount must not exceed the number of
        // systems. It need not be the first system placed in that atlas.
        info.firstSystemId = a;
        mapping.GetSystemAtlases().push_back(info);
    }
    // The arrays were filled directly through the getters, so the lookup by instance ID has to be
    // built before any renderer query.
    mapping.BuildRemapTables();
    return mapping;
}

// Covers each kind of index that Append shifts: renderer runs by the renderer count, atlas indices
// by the atlas count, system IDs by the system count.
TEST(EnlightenSceneMapping, AppendingShiftsTheAppendedIndicesBehindTheExistingOnes)
{
    // 3 systems, 4 renderers, 2 atlases; then 2 systems with renderers 0-2 in atlas 0.
    EnlightenSceneMapping mapping = MakeMapping({ 2, 1, 1 }, { 0, 0, 1 }, 2, 100, 0);
    // Gives the existing three systems a range of their own; the appended scene then becomes the
    // second range, starting at system 3.
    mapping.SetSceneHandle(1);
    EnlightenSceneMapping other = MakeMapping({ 2, 1 }, { 0, 0 }, 1, 200, 50);
    mapping.Append(2, other);

    ASSERT_EQ(5u, mapping.GetSystems().size());
    // The existing systems hold 2 + 1 + 1 = 4 renderers, so the appended runs starting at 0 and 2
    // now start at 4 and 6.
    EXPECT_EQ(4u, mapping.GetSystems()[3].rendererIndex);
    EXPECT_EQ(6u, mapping.GetSystems()[4].rendererIndex);
    // Both appended systems shared atlas 0, which sits behind the two existing atlases as atlas 2.
    EXPECT_EQ(2, mapping.GetSystems()[3].atlasIndex);
    EXPECT_EQ(2, mapping.GetSystems()[4].atlasIndex);
    EXPECT_EQ(3, mapping.GetRenderers()[4].systemId);
    EXPECT_EQ(3, mapping.GetRenderers()[5].systemId);
    EXPECT_EQ(4, mapping.GetRenderers()[6].systemId);
    EXPECT_EQ(3, mapping.GetSystemAtlases()[2].firstSystemId);
    ASSERT_EQ(2u, mapping.GetSceneRanges().size());
    EXPECT_EQ(3, mapping.GetSceneRanges()[1].firstIndex);
    EXPECT_EQ(2, mapping.GetSceneRanges()[1].count);
    // Queries reach the appended renderers through the rebuilt remap table.
    EXPECT_EQ(HashOf(51), mapping.GetInputSystemHash(202));
    // 203 rather than 202, because MakeMapping hashes the already incremented ID.
    EXPECT_EQ(HashOf(50 + 1000 + 203), mapping.GetInstanceHash(202));
    EXPECT_EQ(Hash128(), mapping.GetInstanceHash(999)) << "not in the mapping";
    EXPECT_EQ(3, mapping.GetSystemIdFromInputSystemHash(HashOf(50)));
    EXPECT_TRUE(mapping.RadiositySystemExists(HashOf(151)));
    EXPECT_EQ(&mapping.GetSystemAtlases()[2], mapping.GetSystemAtlasForInputSystemHash(HashOf(51)));
    // With five systems, 5 is the first index past the end; it and -1 must give an empty answer
    // instead of an array access.
    EXPECT_EQ(nullptr, mapping.GetRenderersBegin(5));
    EXPECT_EQ(0, mapping.GetRenderersSize(-1));
}

// Erases either the first or the last of two scenes, since only the first leaves survivors whose
// indices must move down.
TEST(EnlightenSceneMapping, ErasingAScenesRunClosesTheGap)
{
    struct Case { int erase; int firstIndex, delta; size_t systems, renderers, atlases; };
    // Scene 1: systems 0-1 (3 renderers, atlases 0-1); scene 2: systems 2-4 (3 renderers, atlases 2-3).
    const Case cases[] = {
        { 0, 2, -2, 3, 3, 2 },     // the first: atlases from 2 on move down by 2
        { 1, -1, 0, 2, 3, 2 },     // the last: nothing moves
    };
    for (const Case& c : cases)
    {
        EnlightenSceneMapping mapping = MakeMapping({ 2, 1 }, { 0, 1 }, 2, 100, 0);
        mapping.SetSceneHandle(1);
        mapping.Append(2, MakeMapping({ 1, 1, 1 }, { 0, 0, 1 }, 2, 200, 50));
        const RemapLightmapIndex remap = mapping.Erase(c.erase);
        SCOPED_TRACE(c.erase);
        EXPECT_EQ(c.firstIndex, remap.firstIndex);
        EXPECT_EQ(c.delta, remap.delta);
        EXPECT_EQ(c.systems, mapping.GetSystems().size());
        EXPECT_EQ(c.renderers, mapping.GetRenderers().size());
        EXPECT_EQ(c.atlases, mapping.GetSystemAtlases().size());
        ASSERT_EQ(1u, mapping.GetSceneRanges().size());
        EXPECT_EQ(0, mapping.GetSceneRanges()[0].firstIndex);
        // Checks all remaining indices against the shortened arrays at once, including those not
        // compared one by one below.
        EXPECT_EQ(nullptr, mapping.FindInconsistency());
        if (c.erase == 0)
        {
            EXPECT_EQ(0u, mapping.GetSystems()[0].rendererIndex);
            EXPECT_EQ(0, mapping.GetSystems()[0].atlasIndex);
            // This system came with atlas 1, became atlas 3 on Append and returns to 1 when the
            // first scene's two atlases go.
            EXPECT_EQ(1, mapping.GetSystems()[2].atlasIndex);
            EXPECT_EQ(0, mapping.GetRenderers()[0].systemId);
            // Renderer 201 belongs to the second scene's system 1, hash 50 + 1. Finding it shows
            // that the lookup follows the moved renderers.
            EXPECT_EQ(HashOf(51), mapping.GetInputSystemHash(201));
            EXPECT_EQ(nullptr, mapping.GetRendererInformation(100));
        }
    }
    // SetSceneHandle is not called here, so the mapping has a system but no scene range.
    EnlightenSceneMapping mapping = MakeMapping({ 1 }, {}, 1, 1, 0);
    EXPECT_EQ(-1, mapping.Erase(0).firstIndex) << "no ranges: nothing to erase";
}

TEST(EnlightenSceneMapping, ARendererListedTwiceResolvesToItsFirstEntry)
{
    EnlightenSceneMapping mapping = MakeMapping({ 1, 1 }, {}, 2, 10, 0);
    // Both entries now carry ID 10 but stay in different systems, so the hash found below tells
    // which entry won.
    mapping.GetRenderers()[1].renderer.SetInstanceID(10);
    mapping.BuildRemapTables();
    EXPECT_EQ(&mapping.GetRenderers()[0], mapping.GetRendererInformation(10));
    EXPECT_EQ(HashOf(0), mapping.GetInputSystemHash(10));
}

// Systems 0 to 6 have one renderer each, IDs 10 to 16, so system i is found by HashOf(i) and its
// renderer is 10 + i.
TEST(EnlightenSceneMapping, TerrainChunksAreFoundRowByRow)
{
    // A 2 x 3 terrain: systems 1..6, the terrain is system 1's first renderer (ID 11).
    EnlightenSceneMapping mapping = MakeMapping({ 1, 1, 1, 1, 1, 1, 1 }, {}, 7, 10, 0);
    EnlightenTerrainChunksInformation chunks;
    chunks.firstSystemId = 1;
    chunks.numChunksInX = 2;
    chunks.numChunksInY = 3;
    mapping.GetTerrainChunks().push_back(chunks);
    ASSERT_EQ(nullptr, mapping.FindInconsistency());
    Vector4f st;
    // k counts from the terrain's first system: 5 - 1 = 4. With two chunks per row that is column
    // 4 mod 2 = 0, row 4 div 2 = 2, so the offset is (0, 2/3).
    ASSERT_TRUE(mapping.GetTerrainChunkUVST(st, 11, HashOf(5)));   // the 5th system (k = 4)
    EXPECT_FLOAT_EQ(0.5f, st.x);
    EXPECT_FLOAT_EQ(1.0f / 3.0f, st.y);
    EXPECT_FLOAT_EQ(0.0f, st.z);
    EXPECT_FLOAT_EQ(2.0f / 3.0f, st.w);
    EXPECT_FALSE(mapping.GetTerrainChunkUVST(st, 11, HashOf(0))) << "system 0 is no chunk";
    // ID 12 is the renderer of system 2, itself a chunk, but a terrain is identified only by the
    // first renderer of its first system.
    EXPECT_FALSE(mapping.GetTerrainChunkUVST(st, 12, HashOf(5))) << "not the terrain";
    int id = -1, x = 0, y = 0;
    ASSERT_TRUE(mapping.GetTerrainMainChunkSystemId(id, 11, &x, &y));
    EXPECT_EQ(1, id);
    EXPECT_EQ(2, x);
    EXPECT_EQ(3, y);
    EXPECT_TRUE(mapping.GetTerrainNumChunks(x, y, HashOf(1)));
}

// An entry without a renderer reports instance ID 0, so a query for 0 can meet it. System 0's
// empty run also starts at index 0, where system 1's renderer is stored; reading it without
// checking the size would mistake ID 10 for the terrain.
TEST(EnlightenSceneMapping, ChunksWhoseFirstSystemHasNoRendererGiveThePlainInstanceHash)
{
    // System 0 lists no renderer; system 1's renderer is ID 10.
    EnlightenSceneMapping mapping = MakeMapping({ 0, 1 }, {}, 2, 10, 0);
    EnlightenTerrainChunksInformation chunks;
    chunks.firstSystemId = 0;
    chunks.numChunksInX = 1;
    chunks.numChunksInY = 1;
    mapping.GetTerrainChunks().push_back(chunks);
    ASSERT_EQ(nullptr, mapping.FindInconsistency());
    EXPECT_EQ(mapping.GetInstanceHash(0), mapping.GetTerrainInstanceHash(0));
    EXPECT_EQ(mapping.GetInstanceHash(10), mapping.GetTerrainInstanceHash(10));
}

// Damage a consistent mapping one field at a time: validation clears it.
TEST(EnlightenSceneMapping, AMappingWhoseIndicesLeaveTheirArraysIsCleared)
{
    struct Case { const char* what; void (*damage)(EnlightenSceneMapping&); };
    // The baseline has 3 systems, 4 renderers and 3 atlases, so index 3 is just past the end. Two
    // cases target 32-bit arithmetic: 0xFFFFFFFF + 2 wraps to 1, and 0x7FFFFFFF squared keeps only
    // 1 in its low 32 bits, so both would look in range if computed that narrowly. The last case
    // makes 2 x 2 chunks from system 1, ending at 5 of 3 systems.
    const Case cases[] = {
        { "systemId", [](EnlightenSceneMapping& m) { m.GetRenderers()[0].systemId = 3; } },
        { "negative systemId", [](EnlightenSceneMapping& m) { m.GetRenderers()[0].systemId = -1; } },
        { "renderer run", [](EnlightenSceneMapping& m) { m.GetSystems()[2].rendererSize = 2; } },
        { "renderer run wrap", [](EnlightenSceneMapping& m) { m.GetSystems()[0].rendererIndex = 0xFFFFFFFFu; } },
        { "atlasIndex", [](EnlightenSceneMapping& m) { m.GetSystems()[1].atlasIndex = 3; } },
        { "atlas firstSystemId", [](EnlightenSceneMapping& m) { m.GetSystemAtlases()[0].firstSystemId = 3; } },
        { "terrain firstSystemId", [](EnlightenSceneMapping& m) { m.GetTerrainChunks()[0].firstSystemId = -2; } },
        { "negative chunks", [](EnlightenSceneMapping& m) { m.GetTerrainChunks()[0].numChunksInX = -1; } },
        { "chunk product", [](EnlightenSceneMapping& m) { m.GetTerrainChunks()[0].numChunksInX = 0x7FFFFFFF; m.GetTerrainChunks()[0].numChunksInY = 0x7FFFFFFF; } },
        { "chunk run", [](EnlightenSceneMapping& m) { m.GetTerrainChunks()[0].numChunksInY = 2; } },
    };
    for (const Case& c : cases)
    {
        EnlightenSceneMapping mapping = MakeMapping({ 2, 1, 1 }, { 0, 1, 2 }, 3, 1, 0);
        EnlightenTerrainChunksInformation chunks;
        chunks.firstSystemId = 1;
        chunks.numChunksInX = 2;
        chunks.numChunksInY = 1;
        mapping.GetTerrainChunks().push_back(chunks);
        // The undamaged mapping must pass first, otherwise the clearing below could come from a
        // fault in the setup and not from the damage.
        ASSERT_EQ(nullptr, mapping.FindInconsistency()) << c.what;
        c.damage(mapping);
        // Has to exist before ValidateOrClear runs in order to catch its warning.
        LogCapture log;
        EXPECT_FALSE(mapping.ValidateOrClear()) << c.what;
        EXPECT_NE(std::string::npos, log.Text().find("scene mapping is damaged")) << c.what;
        EXPECT_FALSE(mapping.HasRealtimeSystems()) << c.what;
        Vector4f st;
        EXPECT_FALSE(mapping.GetTerrainChunkUVST(st, 2, HashOf(1))) << c.what;
        EXPECT_EQ(-1, mapping.Erase(0).firstIndex) << c.what;
    }
}

// The bad index arrives through Append rather than by reading, and the intact first scene is lost
// with it, because clearing covers the whole merged mapping.
TEST(EnlightenSceneMapping, AnAppendedDamagedPartClearsTheMergedMapping)
{
    EnlightenSceneMapping mapping = MakeMapping({ 1 }, {}, 1, 1, 0);
    mapping.SetSceneHandle(1);
    EnlightenSceneMapping damaged = MakeMapping({ 1 }, {}, 1, 5, 0);
    // The part has one atlas, so 7 is out of range, and it stays so after the shift: 7 + 1 = 8
    // with two atlases in the merged mapping.
    damaged.GetSystems()[0].atlasIndex = 7;
    LogCapture log;
    mapping.Append(2, damaged);
    EXPECT_FALSE(mapping.HasRealtimeSystems());
    // Range 1 would have been the appended scene; after the clearing it is gone and Erase reports
    // that nothing moves.
    EXPECT_EQ(-1, mapping.Erase(1).firstIndex);
}
}  // namespace enlighten_mapping_tests
