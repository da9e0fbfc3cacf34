// The terrain data asset: its stored form through files of the build writer
// in both byte orders and both readers, the byte layout of the padded
// fields, the old prototype forms the readers convert, and the user list
// with the notices that reach it.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace terrain_data_tests
{
// Owns what a round trip leaves behind: the source objects, the open files and the IDs of the
// objects read. They stay alive until TearDown, so a test can compare several results with one
// source.
class TerrainDataStoredForm : public TemporaryFolderTest
{
protected:
    void SetUp() override
    {
        TemporaryFolderTest::SetUp();
        ASSERT_TRUE(StartEngineClassesOnce());
    }
    void TearDown() override
    {
        // IDs are kept instead of pointers, so an object that is already destroyed resolves to
        // null and is passed over.
        for (int id : m_Read)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        for (SerializedFile* file : m_Files)
            file->Release();
        m_Objects.DestroyAll();
        // The base fixture cleans up last, after the files opened from its folder have been
        // released.
        TemporaryFolderTest::TearDown();
    }
    // Writes source as the single object of a new file and reads it into a fresh terrain data. The
    // returned reference belongs to the fixture and must not be destroyed by the caller.
    TerrainData& RoundTrip(TerrainData& source, bool trees, bool bigEndian)
    {
        SerializedFileWriter::Settings settings;
        settings.typeTrees = trees;
        settings.bigEndian = bigEndian;
        SerializedFileWriter writer(settings);
        writer.AddObject(source, 1);
        // The number of files opened so far makes the name unique within a test: four round trips
        // write terrain0 to terrain3, and none overwrites a file that is still open.
        const core::string path = Path(("terrain" + std::to_string(m_Files.size()) + ".assets").c_str());
        EXPECT_TRUE(writer.Build().WriteToFile(path.c_str()));
        SerializedFile* file = SerializedFile::Create();
        // Recorded before the read is checked, so TearDown releases the file even if
        // InitializeRead fails.
        m_Files.push_back(file);
        ResourceImageGroup group;
        EXPECT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
        TerrainData* object = static_cast<TerrainData*>(Object::Produce(TerrainData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        m_Read.push_back(object->GetInstanceID());
        bool changed = false;
        // Reads the object under the identifier 1 that AddObject gave it above.
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, *object);
        return *object;
    }
    TerrainTestObjects m_Objects;
    std::vector<int> m_Read;
    std::vector<SerializedFile*> m_Files;
};

TEST_F(TerrainDataStoredForm, HeightsSizesAndTreesReadBackInBothByteOrdersWithBothReaders)
{
    TerrainData& source = m_Objects.MakeTerrainData(129, Vector3f(40.0f, 4.0f, 40.0f));
    FillHeights(source.GetHeightmap(), SineHills);
    source.GetHeightmap().SetThickness(2.5f);
    TreePrototype prototype;
    prototype.bendFactor = 0.25f;
    source.GetTreeDatabase().GetTreePrototypes().push_back(prototype);
    TreeInstance tree;
    tree.position = Vector3f(0.25f, 0.0f, 0.75f);
    // Four different bytes make a wrong swap visible: a colour treated as one 32-bit number would
    // come back as 4, 3, 2, 1 in the other byte order.
    tree.color = ColorRGBA32(1, 2, 3, 4);
    source.GetTreeDatabase().GetInstances().push_back(tree);

    // Crosses files with and without type trees with both byte orders, since each pair takes its
    // own way through reading.
    const struct { bool trees, bigEndian; } cases[] = { { false, false }, { false, true }, { true, false }, { true, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.trees ? "type tree" : "streamed") + (c.bigEndian ? ", big-endian" : ", little-endian"));
        TerrainData& read = RoundTrip(source, c.trees, c.bigEndian);
        const Heightmap& a = source.GetHeightmap();
        const Heightmap& b = read.GetHeightmap();
        // Has to stop the test on a mismatch: std::equal below takes its length from the source
        // and would run past the end of a shorter result.
        ASSERT_EQ(b.GetHeightSamples().size(), a.GetHeightSamples().size());
        EXPECT_TRUE(std::equal(a.GetHeightSamples().begin(), a.GetHeightSamples().end(), b.GetHeightSamples().begin()));
        EXPECT_TRUE(std::equal(a.GetPrecomputedErrors().begin(), a.GetPrecomputedErrors().end(), b.GetPrecomputedErrors().begin()));
        EXPECT_EQ(b.GetLevels(), 3);
        EXPECT_EQ(b.GetWidth(), 129);
        EXPECT_FLOAT_EQ(b.GetThickness(), 2.5f);
        EXPECT_FLOAT_EQ(b.GetSize().x, 40.0f);
        EXPECT_FLOAT_EQ(b.GetSize().y, 4.0f);
        ASSERT_EQ(read.GetTreeDatabase().GetInstances().size(), 1u);
        EXPECT_EQ(read.GetTreeDatabase().GetInstances()[0].color, ColorRGBA32(1, 2, 3, 4)) << "colour bytes keep their order";
        EXPECT_FLOAT_EQ(read.GetTreeDatabase().GetInstances()[0].position.z, 0.75f);
        ASSERT_EQ(read.GetTreeDatabase().GetTreePrototypes().size(), 1u);
        EXPECT_FLOAT_EQ(read.GetTreeDatabase().GetTreePrototypes()[0].bendFactor, 0.25f);
        // Data stored in the current form must not be taken for old data; the version 1 test below
        // expects the opposite value.
        EXPECT_FALSE(read.GetTreeDatabase().GetLegacyUnscaledPrototypes());
    }
}

// The samples are two bytes wide, so an odd count ends off a four-byte boundary. An even count
// would need no padding and would not show whether it is written.
TEST(TerrainDataLayout, AnOddSampleCountIsPaddedBeforeTheErrors)
{
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(33);  // 1089 samples
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(heightmap, "Heightmap", 0, bytes, tree);
    // Count, 1089 samples, two bytes of padding, then the error count.
    const size_t errorsAt = 4 + 1089 * 2 + 2;
    // The errors start at 4 + 2178 + 2 = 2184. The buffer must reach beyond 2188, or the four-byte
    // copy below would read outside it.
    ASSERT_GT(bytes.size(), errorsAt + 4);
    int32_t errors = 0;
    std::memcpy(&errors, &bytes[errorsAt], 4);
    EXPECT_EQ(errors, 5);
    // Offsets 2182 and 2183 are the padding; it has to be zero so that equal heightmaps give equal
    // bytes.
    EXPECT_EQ(bytes[errorsAt - 1], 0);
    EXPECT_EQ(bytes[errorsAt - 2], 0);
}

// Pins the total size, so a field added to the patch or a change in the padding after its two
// lists shows up as a number other than 40.
TEST(TerrainDataLayout, ADetailPatchOfThreeAndThreeEntriesIs40Bytes)
{
    DetailPatch patch;
    patch.layerIndices = { 1, 2, 3 };
    patch.numberOfObjects = { 4, 5, 6 };
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(patch, "DetailPatch", 0, bytes, tree);
    EXPECT_EQ(bytes.size(), 40u);
}

// These values matter beyond new prototypes: a field that an old file lacks keeps the one set by
// the constructor, which the version 1 test relies on.
TEST(TerrainDataLayout, ANewDetailPrototypeHasItsDefaults)
{
    DetailPrototype prototype;
    EXPECT_EQ(prototype.minWidth, 1.0f);
    EXPECT_EQ(prototype.maxWidth, 2.0f);
    EXPECT_EQ(prototype.noiseSpread, 10.0f);
    // Compared as byte colours, so the expected values can be written as whole channel numbers
    // from 0 to 255.
    EXPECT_EQ(ColorRGBA32(prototype.healthyColor), ColorRGBA32(67, 249, 42, 255));
    EXPECT_EQ(ColorRGBA32(prototype.dryColor), ColorRGBA32(205, 188, 26, 255));
    EXPECT_EQ(prototype.renderMode, 2);
    EXPECT_EQ(prototype.usePrototypeMesh, 0);
}

// A version-1 detail database: its prototypes had no mesh flag, its trees
// were placed unscaled.
struct StoredVersion1Details
{
    struct Prototype
    {
        // Returns the name of the current type, so the stored description names DetailPrototype
        // although a different struct writes it.
        static const char* GetTypeString() { return "DetailPrototype"; }
        PPtr<GameObject> prototype;
        // Differs from the default of 1.0 that a new DetailPrototype has, so a value really read
        // can be told from one left untouched.
        float minWidth = 3.0f;
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            // Marks the stored form as version 1, which is what lets the reader choose the
            // conversion; usePrototypeMesh is left out, as that form had no such field.
            transfer.SetVersion(1);
            transfer.Transfer(prototype, "prototype");
            transfer.Transfer(minWidth, "minWidth");
        }
    };
    // Holds the trees next to the prototypes, the same nesting the current class uses when
    // TerrainData stores its detail database.
    struct Database
    {
        static const char* GetTypeString() { return "DetailDatabase"; }
        std::vector<Prototype> m_DetailPrototypes;
        std::vector<TreeInstance> m_TreeInstances;
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(m_DetailPrototypes, "m_DetailPrototypes");
            transfer.Transfer(m_TreeInstances, "m_TreeInstances");
        }
    };
    static const char* GetTypeString() { return "TerrainData"; }
    std::string m_Name = "old";
    Database m_DetailDatabase;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        // The name can have any length, so the position is brought back to a multiple of four.
        // Three characters after a four-byte count end at 7, and the database starts at 8.
        transfer.Align();
        transfer.Transfer(m_DetailDatabase, "m_DetailDatabase");
    }
};

// The stored prototypes differ in their prefab alone, so the two mesh flags checked below can come
// from nothing but the conversion.
TEST_F(TerrainDataStoredForm, AVersion1PrototypeWithAPrefabDrawsItsMesh)
{
    GameObject& prefab = m_Objects.MakeGameObject("Grass", Vector3f::zero);
    TerrainData& data = m_Objects.MakeTerrainData(33, Vector3f(32.0f, 1.0f, 32.0f));
    StoredVersion1Details stored;
    StoredVersion1Details::Prototype withPrefab, without;
    withPrefab.prototype = PPtr<GameObject>(&prefab);
    stored.m_DetailDatabase.m_DetailPrototypes = { withPrefab, without };
    ReadTerrainDataThroughSafeReader(stored, data);
    const std::vector<DetailPrototype>& prototypes = data.GetDetailDatabase().GetDetailPrototypes();
    ASSERT_EQ(prototypes.size(), 2u);
    EXPECT_EQ(prototypes[0].usePrototypeMesh, 1);
    EXPECT_EQ(prototypes[1].usePrototypeMesh, 0);
    EXPECT_EQ(prototypes[0].minWidth, 3.0f);
    EXPECT_EQ(prototypes[0].maxHeight, 2.0f) << "absent fields keep the new prototype's values";
    // The version was stored on the detail database, yet the mark is read from the tree database:
    // the conversion has to pass it on to the object that holds the trees.
    EXPECT_TRUE(data.GetTreeDatabase().GetLegacyUnscaledPrototypes());
}

class TerrainDataUsers : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartEngineClassesOnce()); }
    void TearDown() override { m_Objects.DestroyAll(); }
    TerrainTestObjects m_Objects;
};

TEST_F(TerrainDataUsers, StaySortedByInstanceIDWithoutDuplicates)
{
    TerrainData& data = m_Objects.MakeTerrainData(33, Vector3f(32.0f, 1.0f, 32.0f));
    std::vector<GameObject*> made = { &m_Objects.MakeGameObject("A", Vector3f::zero), &m_Objects.MakeGameObject("B", Vector3f::zero),
                                      &m_Objects.MakeGameObject("C", Vector3f::zero) };
    // The test does not assume that IDs grow in the order of creation, so it sorts the objects
    // before naming them.
    std::sort(made.begin(), made.end(), [](GameObject* x, GameObject* y) { return x->GetInstanceID() < y->GetInstanceID(); });
    // a < b < c by instance ID, added as c, a, b (like 7, 3, 5).
    GameObject& a = *made[0];
    GameObject& b = *made[1];
    GameObject& c = *made[2];
    data.AddUser(&c);
    data.AddUser(&a);
    data.AddUser(&b);
    // The search lands on a itself, the IDs match and nothing is inserted, so the size below stays
    // at 3.
    data.AddUser(&a);
    ASSERT_EQ(data.GetUsers().size(), 3u);
    EXPECT_EQ(data.GetUsers()[0].GetInstanceID(), a.GetInstanceID());
    EXPECT_EQ(data.GetUsers()[1].GetInstanceID(), b.GetInstanceID());
    EXPECT_EQ(data.GetUsers()[2].GetInstanceID(), c.GetInstanceID());
    EXPECT_TRUE(data.HasUser(&b));
    data.RemoveUser(&b);
    // With a and c left, the search for b lands on c. The ID comparison in RemoveUser is what
    // keeps c from being erased in its place.
    data.RemoveUser(&b);
    EXPECT_FALSE(data.HasUser(&b));
    ASSERT_EQ(data.GetUsers().size(), 2u);
    EXPECT_EQ(data.GetUsers()[1].GetInstanceID(), c.GetInstanceID());
}

TEST_F(TerrainDataUsers, LoadingFlushesEveryTerrainBeforeTheHeightmapWakes)
{
    TerrainData& data = m_Objects.MakeTerrainData(33, Vector3f(32.0f, 1.0f, 32.0f));
    Terrain& terrain = m_Objects.MakeTerrain(&data);
    // Checks that making the terrain registered its game object as a user; otherwise the flush
    // sent on loading would reach nobody.
    ASSERT_TRUE(data.HasUser(terrain.GetGameObjectPtr()));
    Camera& camera = *m_Objects.MakeGameObject("Camera", Vector3f::zero, "Camera").QueryComponent<Camera>();
    // Gives the terrain a renderer for the camera. Without one, the check for an empty list after
    // loading would pass even if no flush arrived.
    ASSERT_NE(terrain.GetRenderer(&camera, true), nullptr);
    // Sets a dirty bit beforehand, so the last check can tell a flush that leaves the collected
    // flags alone from one that clears or extends them.
    terrain.OnTerrainChanged(TerrainData::kHeightmapChanged);
    EXPECT_EQ(terrain.GetDirtyFlags(), TerrainData::kHeightmapChanged);
    data.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_TRUE(terrain.GetRenderers().empty());
    // A flush is not collected: what was dirty stays for the next pass.
    EXPECT_EQ(terrain.GetDirtyFlags(), TerrainData::kHeightmapChanged);
}

TEST_F(TerrainDataUsers, ChangesReachTheTerrainAndTheOtherComponents)
{
    TerrainData& data = m_Objects.MakeTerrainData(33, Vector3f(32.0f, 1.0f, 32.0f));
    Terrain& terrain = m_Objects.MakeTerrain(&data);
    const float half = 0.5f;
    // Changes a single sample. The last argument decides which flag the users receive: true gives
    // the delayed one, false the immediate one.
    data.GetHeightmap().SetHeights(3, 3, 1, 1, &half, true);
    EXPECT_EQ(terrain.GetDirtyFlags(), TerrainData::kDelayedHeightmapChanged);
    data.GetHeightmap().SetHeights(3, 3, 1, 1, &half, false);
    // Flags add up until a culling pass, and none runs here: 4 from the first call and 1 from the
    // second make 5.
    EXPECT_EQ(terrain.GetDirtyFlags(), TerrainData::kDelayedHeightmapChanged | TerrainData::kHeightmapChanged);
    // A user whose game object is gone is skipped, not removed.
    GameObject& gone = m_Objects.MakeGameObject("Gone", Vector3f::zero);
    data.AddUser(&gone);
    // The user list still holds the ID afterwards, but it no longer resolves, which is the case
    // NotifyUsers has to step over.
    DestroyObjectHighLevel(&gone, true);
    data.NotifyUsers(TerrainData::kTreeInstancesChanged);
    // Counts the terrain's own game object and the destroyed one.
    EXPECT_EQ(data.GetUsers().size(), 2u);
    // Masked because the earlier bits are still set: the flags are now 4 + 1 + 2 = 7, and 7 & 2 is
    // 2.
    EXPECT_EQ(terrain.GetDirtyFlags() & TerrainData::kTreeInstancesChanged, TerrainData::kTreeInstancesChanged);
}
TEST_F(TerrainDataUsers, TheShutdownsBeforeCleanupStepDestroysEveryTerrainData)
{
    // Takes IDs, not references, because the objects are gone after BeforeShutdown and can then be
    // asked for by ID alone.
    const int a = m_Objects.MakeTerrainData(33, Vector3f(32.0f, 1.0f, 32.0f)).GetInstanceID();
    const int b = m_Objects.MakeTerrainData(33, Vector3f(32.0f, 1.0f, 32.0f)).GetInstanceID();
    TerrainData::BeforeShutdown();
    EXPECT_EQ(Object::IDToPointer(a), nullptr);
    EXPECT_EQ(Object::IDToPointer(b), nullptr);
    dynamic_array<Object*> left(kMemTempAlloc);
    // The search covers the whole process, so it would also find a terrain data that this test did
    // not make.
    Object::FindObjectsOfType(TerrainData::GetClassIDStatic(), left);
    EXPECT_TRUE(left.empty());
}
} // namespace terrain_data_tests

namespace terrain_data_tests
{
// The stored bytes of object turned into the other byte order, as a seed
// with mode bit 0 carries them.
void SwapForOtherOrder(Object& object, dynamic_array<uint8_t>& bytes)
{
    // The raw bytes do not say where one field ends and the next begins, so a type tree is built
    // from the same object first. It gives the swap the width of each value.
    TypeTree tree(kMemTempAlloc);
    ProxyTransfer proxy(tree, 0, nullptr, 0);
    object.VirtualRedirectTransfer(proxy);
    ASSERT_TRUE(SwapObjectBytesByTree(tree, bytes.data(), bytes.size(), true, nullptr, "", 0));
}

// Writes the seeds of fuzz/TerrainDataFuzzer into the folder that
// KORVI_FUZZ_SEED_DIR names (run with --gtest_also_run_disabled_tests): the
// mode byte, the rectangle's four 16-bit values, the tree (mode bit 7), then
// the object's bytes; terrain data in both byte orders and both readers, a
// terrain and a collider naming the fixed data (instance ID 1).
TEST_F(TerrainDataStoredForm, DISABLED_WriteFuzzSeeds)
{
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    // Stops here if the variable is not set, before the null pointer is used to build a path.
    ASSERT_NE(nullptr, folder);
    auto write = [&](const std::string& name, uint8_t mode, const std::vector<int16_t>& rectangle, Object& object, bool withTree) {
        dynamic_array<uint8_t> bytes = StoredBytesForTests(object);
        if (mode & 1)
            SwapForOtherOrder(object, bytes);
        // fopen creates no folders, so TerrainDataFuzzer_seeds must already exist inside the named
        // folder.
        FILE* file = fopen((std::string(folder) + "/TerrainDataFuzzer_seeds/" + name).c_str(), "wb");
        ASSERT_NE(nullptr, file) << name;
        fwrite(&mode, 1, 1, file);
        for (int16_t v : rectangle)
        {
            // The rectangle is written low byte first whatever the mode says; bit 0 concerns the
            // object's bytes alone. For example, -5 is 0xFFFB as 16 bits and is stored as FB FF.
            const uint8_t le[2] = { uint8_t(v), uint8_t(uint16_t(v) >> 8) };
            fwrite(le, 1, 2, file);
        }
        // The caller must keep this in step with mode bit 7: the two calls that pass true use 0x80
        // and 0x84.
        if (withTree)
        {
            const dynamic_array<uint8_t> tree = TreeBlobForTests(object);
            fwrite(tree.data(), 1, tree.size(), file);
        }
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    };
    TerrainData& data = m_Objects.MakeTerrainData(65, Vector3f(40.0f, 4.0f, 40.0f));
    FillHeights(data.GetHeightmap(), SineHills);
    data.GetTreeDatabase().GetTreePrototypes().push_back(TreePrototype());
    data.GetTreeDatabase().GetInstances().push_back(TreeInstance());
    write("data-streamed", 0x00, { 3, 4, 10, 12 }, data, false);
    // The rectangles are not all inside the 65 by 65 samples; this one begins at -5, so the seeds
    // also cover input that has to be clipped or refused.
    write("data-swapped", 0x01, { -5, 60, 20, 9 }, data, false);
    write("data-safe", 0x08, { 60, 60, 30, 0x4000 | 30 }, data, false);
    write("data-tree", 0x80, { 0, 0, 64, 64 }, data, true);
    Terrain& terrain = m_Objects.MakeTerrain(nullptr);
    // Replaces the reference with the fixed ID, since the ID of the data made above is given out
    // at run time and would mean nothing to another process.
    terrain.SetTerrainData(PPtr<TerrainData>(1));
    terrain.SetLightmapIndex(3, Terrain::kStaticLightmap);
    write("terrain-streamed", 0x02, { 1, 1, 5, 5 }, terrain, false);
    write("terrain-safe", 0x0A, { 30, 30, 8, 8 }, terrain, false);
    GameObject& holder = m_Objects.MakeGameObject("Collider", Vector3f::zero, "TerrainCollider");
    // The query returns the base class. The cast is unchecked and relies on MakeGameObject having
    // added a TerrainCollider under that name.
    static_cast<Korvi::TerrainCollider*>(holder.QueryComponent<Collider>())->SetTerrainData(PPtr<TerrainData>(1));
    write("collider-streamed", 0x04, { 2, 2, 4, 4 }, *holder.QueryComponent<Collider>(), false);
    write("collider-tree", 0x84, { 31, 31, 4, 4 }, *holder.QueryComponent<Collider>(), true);
}
}

namespace terrain_data_tests
{
// Writes the seeds of fuzz/TerrainTreesFuzzer into the folder that
// KORVI_FUZZ_SEED_DIR names (run with --gtest_also_run_disabled_tests): the
// mode byte, the tree (mode bit 7), then the bytes of a terrain data that
// holds trees. A small forest of two prototypes with the trees validation
// removes (a prototype index naming nothing, a position and a scale that
// are not numbers), in both byte orders and both readers; and a forest of
// 1200 trees, half of them on one spot, which the partition splits.
TEST_F(TerrainDataStoredForm, DISABLED_WriteTreeFuzzSeeds)
{
    auto write = [&](const std::string& name, uint8_t mode, TerrainData& data) {
        dynamic_array<uint8_t> bytes = StoredBytesForTests(data);
        if (mode & 1)
            SwapForOtherOrder(data, bytes);
        // The tree is taken from the mode itself, so bit 7 and the presence of a tree cannot
        // disagree; without the bit an empty array is passed.
        WriteFuzzSeedForTests("TerrainTreesFuzzer", name, mode, (mode & 0x80) ? TreeBlobForTests(data) : dynamic_array<uint8_t>(kMemTempAlloc), bytes);
    };
    // Derives size and rotation from the position, so trees in different places differ. Over 0 to
    // 1 the width runs from 0.8 to 1.2 and the height from 1.2 down to 0.8; at 0.5, 0.5 both are
    // about 1.
    auto tree = [](float x, float z, int index) {
        TreeInstance t;
        t.position = Vector3f(x, 0.25f, z);
        t.widthScale = 0.8f + 0.4f * x;
        t.heightScale = 1.2f - 0.4f * z;
        t.rotation = 6.0f * x;
        t.index = index;
        return t;
    };
    TerrainData& small = m_Objects.MakeTerrainData(17, Vector3f(40.0f, 4.0f, 40.0f));
    FillHeights(small.GetHeightmap(), SineHills);
    TreeDatabase& trees = small.GetTreeDatabase();
    TreePrototype bent;
    bent.bendFactor = 0.5f;
    trees.GetTreePrototypes() = {TreePrototype(), bent};
    // Lays a grid of 8 columns and 5 rows from edge to edge, using whole-number division for the
    // row. Tree 13 is in column 5 and row 1, so it stands at 5/7, 0.25 with prototype 1.
    for (int i = 0; i < 40; ++i)
        trees.GetInstances().push_back(tree(float(i % 8) / 7.0f, float(i / 8) / 4.0f, i % 2));
    // With two prototypes the valid indices are 0 and 1, so 7 names nothing.
    trees.GetInstances().push_back(tree(0.5f, 0.5f, 7));
    // Starts as a valid tree and has one field spoiled, so this entry tests the position check by
    // itself.
    TreeInstance lost = tree(0.1f, 0.9f, 0);
    lost.position.x = NAN;
    trees.GetInstances().push_back(lost);
    lost = tree(0.9f, 0.1f, 1);
    lost.heightScale = INFINITY;
    trees.GetInstances().push_back(lost);
    // The forest now holds 43 trees, 40 valid and 3 for validation to remove. The same content is
    // written four times, so the seeds differ in how they are stored and read.
    write("trees-streamed", 0x00, small);
    write("trees-other-order", 0x01, small);
    write("trees-safe", 0x08, small);
    write("trees-tree", 0x80, small);

    TerrainData& large = m_Objects.MakeTerrainData(17, Vector3f(200.0f, 10.0f, 200.0f));
    large.GetTreeDatabase().GetTreePrototypes() = {TreePrototype(), bent};
    // Even numbers put 600 trees on the one spot, which no split by position can separate. Odd
    // numbers spread the other 600 over the odd columns of a 40 by 30 grid: tree 1199 has column
    // 39 and row 29 and stands at 1, 1.
    for (int i = 0; i < 1200; ++i)
        large.GetTreeDatabase().GetInstances().push_back(i % 2 == 0 ? tree(0.3f, 0.7f, 0) : tree(float(i % 40) / 39.0f, float(i / 40) / 29.0f, 1));
    write("forest-streamed", 0x00, large);
}
}
