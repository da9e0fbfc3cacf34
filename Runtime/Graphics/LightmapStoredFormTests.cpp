// The stored forms of the lightmap settings (version 7, with the scene
// mapping and the GI settings) through files of the build writer: the
// current form round-trips through the streamed and the safe reader in both
// byte orders, and the older forms the readers convert are written by hand.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace lightmap_stored_form_tests
{
// Every test sends a value the same way: the writer builds an image, the image goes to a file in
// the temporary folder, and a SerializedFile reads it into a fresh object. The fixture owns all
// objects and files made on the way, so the references that Make and ReadBack return stay valid
// until TearDown.
class LightmapStoredFormTest : public TemporaryFolderTest
{
protected:
    void SetUp() override
    {
        TemporaryFolderTest::SetUp();
        ASSERT_TRUE(StartEngineClassesOnce());
    }
    void TearDown() override
    {
        // The objects and files go before the base fixture's TearDown, because the files were
        // opened from paths in its folder.
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        for (SerializedFile* file : m_Files)
            file->Release();
        TemporaryFolderTest::TearDown();
    }
    LightmapSettings& Make()
    {
        // 157 has to be the type number of LightmapSettings, since the static_cast checks nothing.
        // ReadValue stores its values under the same number.
        LightmapSettings* object = static_cast<LightmapSettings*>(Object::Produce(157, 0, kMemBaseObject, kCreateObjectDefault));
        object->Reset();
        m_Objects.push_back(object);
        return *object;
    }
    LightmapSettings& ReadBack(const SerializedFileImage& image)
    {
        // The number of files opened so far makes the name unique within a test: the first read
        // uses lightmaps0.assets, the second lightmaps1.assets. A fixed name would overwrite a
        // file that an earlier SerializedFile still holds.
        const core::string path = Path(("lightmaps" + std::to_string(m_Files.size()) + ".assets").c_str());
        EXPECT_TRUE(image.WriteToFile(path.c_str()));
        SerializedFile* file = SerializedFile::Create();
        // Stored before InitializeRead, so TearDown releases the file even when opening it fails.
        // The checks here are EXPECT because ASSERT needs a function that returns void.
        m_Files.push_back(file);
        ResourceImageGroup group;
        EXPECT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
        // Unlike Make, this doesn't call Reset, so settings that Reset would supply can't hide a
        // value that failed to come from the file.
        LightmapSettings* object = static_cast<LightmapSettings*>(Object::Produce(157, 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(object);
        bool changed = false;
        // Object 1 is the identifier that RoundTrip and ReadValue both write under; the three have
        // to agree.
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, *object);
        return *object;
    }
    LightmapSettings& RoundTrip(LightmapSettings& source, bool trees, bool bigEndian)
    {
        SerializedFileWriter::Settings settings;
        // This selects the reader under test: with type trees the file goes through the safe
        // reader, without them through the streamed one.
        settings.typeTrees = trees;
        settings.bigEndian = bigEndian;
        SerializedFileWriter writer(settings);
        writer.AddObject(source, 1);
        return ReadBack(writer.Build());
    }
    template<class V>
    LightmapSettings& ReadValue(const V& value)
    {
        // The value may be any type with a Transfer method. Stored under the number and name of
        // LightmapSettings, a hand-written layout reaches that class's own reading code.
        SerializedFileWriter writer;
        writer.AddValue(1, 157, value, "LightmapSettings");
        return ReadBack(writer.Build());
    }
    std::vector<Object*> m_Objects;
    std::vector<SerializedFile*> m_Files;
};

// Builds a small mapping whose parts agree: two systems with one renderer each, both in atlas 0,
// and one terrain chunk entry of 1 x 2 that covers systems 0 and 1. Keep the indices consistent
// when changing it, because a mapping that fails the reader's check comes back cleared.
void FillMapping(EnlightenSceneMapping& mapping)
{
    for (int s = 0; s < 2; ++s)
    {
        EnlightenRendererInformation renderer;
        renderer.systemId = s;
        renderer.dynamicLightmapSTInSystem = Vector4f(0.5f, 0.25f, 0.125f, float(s));
        // The marks sit at opposite ends of the two hashes, byte 15 here and byte 0 for the input
        // system, so a shifted or cut hash shows up. System 1 gets 0xA1 and 2.
        renderer.instanceHash.hashData.u8[15] = uint8_t(0xA0 + s);
        mapping.GetRenderers().push_back(renderer);
        EnlightenSystemInformation system;
        // System s owns the renderers from index s on, one of them, so the two ranges fill the
        // renderer list without overlap.
        system.rendererIndex = uint32_t(s);
        system.rendererSize = 1;
        system.atlasIndex = 0;
        system.atlasOffsetX = 7 * s;
        system.inputSystemHash.hashData.u8[0] = uint8_t(s + 1);
        mapping.GetSystems().push_back(system);
    }
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 128;
    mapping.GetSystemAtlases().push_back(atlas);
    Hash128 probes;
    // All four bytes differ, so a word with its bytes reversed would read as 0x78563412 and fail
    // the comparison.
    probes.hashData.u32[2] = 0x12345678u;
    mapping.GetProbesets().push_back(probes);
    EnlightenTerrainChunksInformation chunks;
    chunks.firstSystemId = 0;
    chunks.numChunksInX = 1;
    chunks.numChunksInY = 2;
    mapping.GetTerrainChunks().push_back(chunks);
}

TEST_F(LightmapStoredFormTest, VersionSevenRoundTripsWithItsMappingAndGISettings)
{
    LightmapSettings& source = Make();
    FillMapping(source.GetEnlightenSceneMapping());
    source.SetLightmapsMode(kLightmapsModeSeparateDirectional);
    source.GetGISettings().m_BounceScale = 2.5f;
    // Baked mode depends on m_EnableBakedLightmaps, which stays here as Reset left it. With that
    // flag off, the GI settings test expects mode 1 to be stored as 0.
    source.GetGISettings().m_EnvironmentLightingMode = GISettings::kEnvironmentLightingBaked;
    source.GetGISettings().m_EnableRealtimeLightmaps = false;
    for (bool trees : { false, true })
        for (bool bigEndian : { false, true })
        {
            SCOPED_TRACE(testing::Message() << (trees ? "safe" : "streamed") << (bigEndian ? " big" : " little"));
            const LightmapSettings& read = RoundTrip(source, trees, bigEndian);
            EXPECT_EQ(kLightmapsModeSeparateDirectional, read.GetLightmapsMode());
            EXPECT_EQ(2.5f, read.GetGISettings().m_BounceScale);
            EXPECT_EQ(uint32_t(GISettings::kEnvironmentLightingBaked), read.GetGISettings().m_EnvironmentLightingMode);
            EXPECT_FALSE(read.GetGISettings().m_EnableRealtimeLightmaps);
            // Nothing in this test sets the CPU usage, so 25 is the default.
            EXPECT_EQ(25, read.GetRuntimeCPUUsage());
            const EnlightenSceneMapping& mapping = read.GetEnlightenSceneMapping();
            // An ASSERT, because the next lines index element 1 and would run past the end of a
            // shorter list.
            ASSERT_EQ(2u, mapping.GetSystems().size());
            EXPECT_EQ(7, mapping.GetSystems()[1].atlasOffsetX);
            EXPECT_EQ(2, mapping.GetSystems()[1].inputSystemHash.hashData.u8[0]);
            EXPECT_EQ(0xA1, mapping.GetRenderers()[1].instanceHash.hashData.u8[15]);
            // The last component is the system number, 1. All four values have exact binary forms,
            // so comparing for equality is sound.
            EXPECT_EQ(Vector4f(0.5f, 0.25f, 0.125f, 1.0f), mapping.GetRenderers()[1].dynamicLightmapSTInSystem);
            EXPECT_EQ(128, mapping.GetSystemAtlases()[0].atlasSize);
            ASSERT_EQ(1u, mapping.GetTerrainChunks().size());
            EXPECT_EQ(2, mapping.GetTerrainChunks()[0].numChunksInY);
            dynamic_array<Hash128> probes(kMemTempAlloc);
            mapping.GetProbesetHashes(probes);
            ASSERT_EQ(1u, probes.size());
            EXPECT_EQ(0x12345678u, probes[0].hashData.u32[2]);
        }
}

TEST_F(LightmapStoredFormTest, ADamagedMappingReadsAsAClearedMappingWithAWarning)
{
    LightmapSettings& source = Make();
    FillMapping(source.GetEnlightenSceneMapping());
    // System 1 starts at renderer 1, so a size of 5 claims renderers 1 to 5 while the list holds
    // only 0 and 1.
    source.GetEnlightenSceneMapping().GetSystems()[1].rendererSize = 5;
    source.SetLightmapsMode(kLightmapsModeNonDirectional);
    for (bool trees : { false, true })
    {
        // A new capture for each pass makes both readers give the warning themselves.
        LogCapture log;
        const LightmapSettings& read = RoundTrip(source, trees, false);
        EXPECT_FALSE(read.GetEnlightenSceneMapping().HasRealtimeSystems());
        EXPECT_NE(std::string::npos, log.Text().find("scene mapping is damaged")) << log.Text();
        EXPECT_EQ(kLightmapsModeNonDirectional, read.GetLightmapsMode()) << "the rest reads on";
    }
}

TEST_F(LightmapStoredFormTest, GISettingsWriteBakedModeAsRealtimeWhenNothingIsBaked)
{
    // The first three fields are set on the source. The field read is the mode expected back from
    // the file, and realtimeEnvironment is the answer expected from the source before it is
    // written.
    struct Case { uint32_t mode; bool baked, realtime; uint32_t read; bool realtimeEnvironment; };
    // In the first row mode 1 has no baked lightmaps to go with, so the environment counts as
    // realtime and 0 is stored. In the last row the mode stays 0, yet the environment isn't
    // realtime because realtime lightmaps are off.
    const Case cases[] = {
        { 1, false, true, 0, true },
        { 1, true, true, 1, false },
        { 0, true, true, 0, true },
        { 0, true, false, 0, false },
    };
    for (const Case& c : cases)
    {
        LightmapSettings& source = Make();
        GISettings& gi = source.GetGISettings();
        gi.m_EnvironmentLightingMode = c.mode;
        gi.m_EnableBakedLightmaps = c.baked;
        gi.m_EnableRealtimeLightmaps = c.realtime;
        EXPECT_EQ(c.realtimeEnvironment, gi.IsRealtimeEnvironmentLighting()) << c.mode << c.baked << c.realtime;
        const LightmapSettings& read = RoundTrip(source, false, false);
        EXPECT_EQ(c.read, read.GetGISettings().m_EnvironmentLightingMode) << c.mode << c.baked;
    }
}

// Hand-written older layouts.
struct GISettingsV1
{
    static const char* GetTypeString() { return "GISettings"; }
    bool dynamicEnvironment = false;
    bool realtime = true;
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        // The order of the calls is the stored order, so m_EnableRealtimeLightmaps comes first
        // although the members are declared the other way round.
        transfer.Transfer(realtime, "m_EnableRealtimeLightmaps");
        transfer.Transfer(dynamicEnvironment, "m_DynamicEnv");
        transfer.Align();
    }
};

// The version is a member so that one struct can stand for versions 1, 3 and 4. The nested GI
// settings stay at version 1 in all of them.
struct LightmapSettingsOld
{
    int version = 3;
    // Stored as non-directional in every case, so a combined directional mode after reading can
    // only come from the conversion.
    int32_t mode = kLightmapsModeNonDirectional;
    GISettingsV1 gi;
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(mode, "m_LightmapsMode");
        transfer.Transfer(gi, "m_GISettings");
    }
};

TEST_F(LightmapStoredFormTest, OlderVersionsConvertModesAndWorkflow)
{
    // The version and dynamicEnvironment go into the old layout; the other fields are what the
    // converted settings must hold. The old layout always stores realtime as true, so the false
    // expected for version 1 shows the conversion overriding it.
    struct Case { int version; bool dynamicEnvironment; int mode; bool baked, realtime; uint32_t environment; };
    const Case cases[] = {
        { 4, true, kLightmapsModeNonDirectional, true, true, 0 },        // mode as stored
        { 3, true, kLightmapsModeCombinedDirectional, true, true, 0 },   // version 3: mode 1 whatever was stored
        { 1, false, kLightmapsModeCombinedDirectional, true, false, 1 }, // version 1: baked on, realtime off; m_DynamicEnv false: baked environment
    };
    for (const Case& c : cases)
    {
        LightmapSettingsOld old;
        old.version = c.version;
        old.gi.dynamicEnvironment = c.dynamicEnvironment;
        const LightmapSettings& read = ReadValue(old);
        SCOPED_TRACE(c.version);
        EXPECT_EQ(c.mode, read.GetLightmapsMode());
        EXPECT_EQ(c.baked, read.GetGISettings().m_EnableBakedLightmaps);
        EXPECT_EQ(c.realtime, read.GetGISettings().m_EnableRealtimeLightmaps);
        EXPECT_EQ(c.environment, read.GetGISettings().m_EnvironmentLightingMode);
        // The old layout stores no workflow mode, so this value is supplied on the reading side.
        EXPECT_EQ(Lightmaps::kGIWorkflowIterative, read.GetGIWorkflowMode());
    }
}
}  // namespace lightmap_stored_form_tests

#include <cstdio>
#include <cstdlib>
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

namespace lightmap_stored_form_tests
{
// Runs a transfer straight into memory and returns the bare object data, without the file around
// it that SerializedFileWriter would build.
template<class Write>
dynamic_array<uint8_t> StreamedBytes(Write write)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite<false> writer;
    CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
    cache.InitWrite(cacher);
    write(writer);
    // The writer works through a cache, so the array may be used only after this call.
    cache.CompleteWriting();
    return bytes;
}

// Writes the seeds of fuzz/LightmapSettingsFuzzer: settings with a mapping
// behind the reader byte (bit 0 safe reader, bit 2 the older tree; little-endian).
TEST_F(LightmapStoredFormTest, DISABLED_WriteFuzzSeeds)
{
    // The DISABLED_ prefix keeps this out of normal runs; it has to be asked for and needs the
    // variable to name an existing folder.
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    // Writes the reader byte, then the object data. A failed ASSERT leaves only the lambda, so the
    // remaining seeds are still attempted.
    auto save = [&](const std::string& name, uint8_t mode, const dynamic_array<uint8_t>& bytes) {
        const std::string path = std::string(folder) + "/" + name;
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        fwrite(&mode, 1, 1, file);
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    };
    LightmapSettings& empty = Make();
    LightmapSettings& filled = Make();
    FillMapping(filled.GetEnlightenSceneMapping());
    filled.SetLightmapsMode(kLightmapsModeSeparateDirectional);
    filled.GetGISettings().m_EnableBakedLightmaps = false;
    filled.GetGISettings().m_EnvironmentLightingMode = 1;
    int index = 0;
    for (LightmapSettings* settings : { &empty, &filled })
    {
        const dynamic_array<uint8_t> bytes = StreamedBytes([&](StreamedBinaryWrite<false>& writer) { settings->VirtualRedirectTransfer(writer); });
        // Both seeds carry the same data and differ only in the first byte, 0 for the streamed
        // reader and 1 for the safe one.
        save("lightmaps" + std::to_string(index) + "-streamed", 0, bytes);
        save("lightmaps" + std::to_string(index) + "-safe", 1, bytes);
        ++index;
    }
    // The older layout: lightmap settings and GI settings version 1.
    LightmapSettingsOld old;
    old.version = 1;
    old.gi.dynamicEnvironment = false;
    const dynamic_array<uint8_t> oldBytes = StreamedBytes([&](StreamedBinaryWrite<false>& writer) { old.Transfer(writer); });
    // 5 is bit 0 plus bit 2 (1 + 4): the safe reader with the older tree.
    save("lightmaps-v1-safe", 5, oldBytes);
}
}  // namespace lightmap_stored_form_tests
