// The stored forms of the camera and the quality, render and graphics
// settings through files of the build writer: each current form round-trips
// through the streamed reader (no type trees) and the safe reader (type
// trees) in both byte orders, and each older form the readers convert is
// written by hand (a structure of that layout) and read through the safe
// reader.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    using StoredFormTest = ObjectStoredFormTest;

    // Index false is the streamed reader and true the safe one; in the second array false is
    // little-endian and true big-endian. The nested loops over both give four passes per test.
    const bool kTrees[] = {false, true};
    const bool kByteOrders[] = {false, true};
}

// The float settings all have different values, so two fields read in swapped order would show.
// They are compared exactly, since the binary form keeps their bits and swapping bytes twice gives
// the same bits back. The source is written afresh in each pass and must not be changed by a round
// trip.
TEST_F(StoredFormTest, CameraVersionTwoRoundTrips)
{
    Camera& source = Make<Camera>();
    source.SetClearFlags(Camera::kClearSolidColor);
    source.SetBackgroundColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 1.0f));
    source.SetNormalizedViewportRect(Rectf(0.1f, 0.2f, 0.5f, 0.6f));
    source.SetNear(0.5f);
    source.SetFar(80.0f);
    source.SetFov(45.0f);
    source.SetOrthographic(true);
    source.SetOrthographicSize(3.0f);
    source.SetDepth(-2.0f);
    source.SetCullingMask(0x55u);
    source.SetRenderingPath(1);
    source.SetTargetDisplay(2);
    source.SetHDR(true);
    source.SetOcclusionCulling(false);
    for (bool trees : kTrees)
        for (bool bigEndian : kByteOrders)
        {
            SCOPED_TRACE(testing::Message() << (trees ? "safe" : "streamed") << (bigEndian ? " big" : " little"));
            const Camera& read = RoundTrip(source, trees, bigEndian);
            EXPECT_EQ(Camera::kClearSolidColor, read.GetClearFlags());
            EXPECT_EQ(ColorRGBAf(0.1f, 0.2f, 0.3f, 1.0f), read.GetBackgroundColor());
            EXPECT_EQ(Rectf(0.1f, 0.2f, 0.5f, 0.6f), read.GetNormalizedViewportRect());
            EXPECT_EQ(0.5f, read.GetNear());
            EXPECT_EQ(80.0f, read.GetFar());
            EXPECT_EQ(45.0f, read.GetFov());
            EXPECT_TRUE(read.GetOrthographic());
            EXPECT_EQ(3.0f, read.GetOrthographicSize());
            EXPECT_EQ(-2.0f, read.GetDepth());
            EXPECT_EQ(0x55u, read.GetCullingMask());
            EXPECT_EQ(1, read.GetRenderingPath());
            EXPECT_EQ(2, read.GetTargetDisplay());
            EXPECT_TRUE(read.GetHDR());
            EXPECT_FALSE(read.GetOcclusionCulling());
        }
}

namespace
{
    struct OldBitField
    {
        // Has no initial value; the test sets it before the structure is written.
        uint32_t m_Bits;
        static const char* GetTypeString() { return "BitField"; }
        template<class T> void Transfer(T& transfer)
        {
            // The version is written into the type tree, and it is what makes the reader convert
            // the mask instead of taking the bits as they are.
            transfer.SetVersion(1);
            transfer.Transfer(m_Bits, "m_Bits");
        }
    };

    // A version-1 camera: the old orthographic name and a version-1 mask.
    struct CameraV1
    {
        // Stored as one byte under a name with spaces; the reader must map that name to the
        // current one.
        uint8_t isOrtho = 1;
        float nearPlane = 2.0f;
        OldBitField mask;
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(isOrtho, "is ortho graphic");
            // Pads the one-byte flag so that the float after it starts on a four-byte boundary, as
            // the reader expects from the tree.
            transfer.Align();
            transfer.Transfer(nearPlane, "near clip plane");
            transfer.Transfer(mask, "m_CullingMask");
        }
    };
}

// A stored mask with bit 5 set gains bits 16 to 31, and other masks stay as they are. So 0x20
// reads as 0xFFFF0020 and 0x21 as 0xFFFF0021, where bit 0 is kept, while 0x10 has bit 4 alone and
// is unchanged.
TEST_F(StoredFormTest, CameraVersionOneMasksWithLayerFiveGainTheUpperLayers)
{
    struct Case { uint32_t stored, read; };
    const Case cases[] = {{1u << 5, (1u << 5) | 0xFFFF0000u}, {1u << 4, 1u << 4}, {0x21u, 0xFFFF0021u}};
    for (const Case& c : cases)
    {
        CameraV1 old;
        old.mask.m_Bits = c.stored;
        const Camera& read = ReadBack<Camera>(WriteValue(20, old, "Camera"));
        EXPECT_EQ(c.read, read.GetCullingMask()) << c.stored;
        EXPECT_TRUE(read.GetOrthographic()) << "\"is ortho graphic\" reads as \"orthographic\"";
        EXPECT_EQ(2.0f, read.GetNear());
    }
}

TEST_F(StoredFormTest, QualitySettingsVersionFiveRoundTrips)
{
    QualitySettings& source = Make<QualitySettings>();
    // Must come first: the shadow distance and vertical sync setters below act on the current
    // level, and the checks look for their values in level 2.
    source.SetCurrentIndex(2, false);
    source.SetShadowDistance(33.0f);
    source.SetVSyncCount(2);
    source.SetStrippedMaximumLODLevel(1);
    // Edits a level that is not the current one, which shows that the whole list is stored and not
    // just the level in use.
    source.GetQualitySettingsForEditing()[4].name = "Odd name";
    for (bool trees : kTrees)
        for (bool bigEndian : kByteOrders)
        {
            SCOPED_TRACE(testing::Message() << (trees ? "safe" : "streamed") << (bigEndian ? " big" : " little"));
            const QualitySettings& read = RoundTrip(source, trees, bigEndian);
            ASSERT_EQ(6u, read.GetQualitySettings().size());
            EXPECT_EQ(2, read.GetCurrentIndex());
            EXPECT_EQ(1, read.GetStrippedMaximumLODLevel());
            EXPECT_EQ("Odd name", read.GetQualitySettings()[4].name);
            const QualitySettings::QualitySetting& level = read.GetQualitySettings()[2];
            EXPECT_EQ(33.0f, level.shadowDistance);
            EXPECT_EQ(2, level.vSyncCount) << "stored after the four flags";
            // This split and the raycast budget are not set above: they are the built-in values of
            // level 2 and show that untouched fields survive too.
            EXPECT_EQ(1.0f / 3.0f, level.shadowCascade2Split);
            EXPECT_EQ(64, level.particleRaycastBudget);
        }
}

namespace
{
    // A record of version 1: vertical sync as the bool "syncToVBL".
    struct QualityRecordV1
    {
        // The name is none of the built-in ones, so a test can tell whether the reader kept it or
        // replaced it.
        KorviStr name = "Mine";
        int32_t pixelLightCount = 7;
        // Converted to a count of vertical blanks: 1 becomes 1 and 0 becomes 0.
        uint8_t syncToVBL = 1;
        static const char* GetTypeString() { return "QualitySetting"; }
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(1);
            transfer.Transfer(name, "name");
            // A name can have any length, so padding is needed before the integer that follows.
            transfer.Align();
            transfer.Transfer(pixelLightCount, "pixelLightCount");
            transfer.Transfer(syncToVBL, "syncToVBL");
            // Pads after the one-byte flag, so the next record of a list starts aligned as well.
            transfer.Align();
        }
    };

    // Object version 4: the level list plus the per-platform default levels.
    struct QualitySettingsV4
    {
        // Differs from the mobile default below, so a current index of 4 after reading can only
        // have come from that field.
        int32_t current = 0;
        // Empty until the test sizes it; the number of records decides whether the reader renames
        // them.
        std::vector<QualityRecordV1> levels;
        int32_t mobile = 4;
        int32_t stripped = 3;
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(4);
            transfer.Transfer(current, "m_CurrentQuality");
            transfer.Transfer(levels, "m_QualitySettings");
            transfer.Transfer(mobile, "m_DefaultMobileQuality");
            transfer.Transfer(stripped, "m_StrippedMaximumLODLevel");
        }
    };

    // Object version 2 or 3: each built-in level a field of its own.
    struct QualitySettingsV3
    {
        // A member and not a constant, so that one structure can be written as version 2 and as
        // version 3, which the reader treats differently.
        int version = 3;
        // The single level this structure writes. The fields for the other levels are absent from
        // the tree, so those must keep what the object was created with.
        QualityRecordV1 fast;
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(version);
            transfer.Transfer(fast, "Fast");
        }
    };
}

// Goes through the old layouts in three blocks: a version 4 list of six records, version 4 lists
// of other lengths, and versions 2 and 3 with a field per level. A fresh object is read in each
// case, so nothing carries over from one to the next.
TEST_F(StoredFormTest, QualitySettingsOldFormsAreConverted)
{
    {
        QualitySettingsV4 old;
        // All six records carry the name "Mine", so the built-in names can appear below only if
        // the reader puts them there.
        old.levels.resize(6);
        const QualitySettings& read = ReadBack<QualitySettings>(WriteValue(47, old, "QualitySettings"));
        ASSERT_EQ(6u, read.GetQualitySettings().size());
        const std::vector<KorviStr> expected = {"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"};
        EXPECT_EQ(expected, read.GetQualitySettingsNames()) << "six records take the built-in names";
        EXPECT_EQ(4, read.GetCurrentIndex()) << "the mobile default becomes current";
        EXPECT_EQ(3, read.GetStrippedMaximumLODLevel());
        EXPECT_EQ(1, read.GetQualitySettings()[0].vSyncCount) << "\"syncToVBL\" true is one vertical blank";
        EXPECT_EQ(7, read.GetQualitySettings()[0].pixelLightCount);
    }
    // One below and one above the built-in count of six, the length at which the names are
    // replaced.
    for (size_t count : {5u, 7u})
    {
        QualitySettingsV4 old;
        old.levels.resize(count);
        // Covers the false value of the old flag; the six-record case above covers true.
        old.levels[0].syncToVBL = 0;
        const QualitySettings& read = ReadBack<QualitySettings>(WriteValue(47, old, "QualitySettings"));
        EXPECT_EQ("Mine", read.GetQualitySettings()[0].name) << count << " records keep their names";
        EXPECT_EQ(0, read.GetQualitySettings()[0].vSyncCount);
    }
    for (int version : {2, 3})
    {
        QualitySettingsV3 old;
        old.version = version;
        const QualitySettings& read = ReadBack<QualitySettings>(WriteValue(47, old, "QualitySettings"));
        ASSERT_EQ(6u, read.GetQualitySettings().size()) << version;
        EXPECT_EQ("Fast", read.GetQualitySettings()[1].name) << "six levels take the built-in names";
        EXPECT_EQ(7, read.GetQualitySettings()[1].pixelLightCount) << "the level read from its field";
        // The built-in count for level 3 is 2, which cannot be confused with the 7 that the old
        // record stores.
        EXPECT_EQ(2, read.GetQualitySettings()[3].pixelLightCount) << "the others keep the built-in values";
        // The last level tells the two versions apart: reading version 2 sets its shadow
        // projection to 0, while version 3 leaves the 1 it had.
        EXPECT_EQ(version <= 2 ? 0 : 1, read.GetQualitySettings()[5].shadowProjection) << version;
    }
}

TEST_F(StoredFormTest, RenderAndGraphicsSettingsRoundTrip)
{
    RenderSettings& render = Make<RenderSettings>();
    render.SetUseFog(true);
    render.SetFogMode(kFogLinear);
    render.SetFogColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    render.SetLinearFogEnd(55.0f);
    render.SetAmbientMode(kAmbientTrilight);
    render.SetAmbientGroundColor(ColorRGBAf(0.5f, 0.25f, 0.125f, 1.0f));
    SphericalHarmonicsL2 probe;
    probe.SetZero();
    // The probe holds 9 coefficients for each of 3 colour channels, so index 26 is the last of 27.
    // A read that stopped early or ran out of step would miss it.
    probe.sh[26] = 0.75f;
    render.SetAmbientProbe(probe);
    render.SetReflectionBounces(4);
    GraphicsSettings& graphics = Make<GraphicsSettings>();
    // Changes one shader entry and, below, one tier. The checks also read a neighbour of each, the
    // lens flare entry and tier 1, to show that the change stays in its own slot.
    graphics.GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Mode = 0;
    graphics.GetTierSettings(2).useCascadedShadowMaps = true;
    for (bool trees : kTrees)
        for (bool bigEndian : kByteOrders)
        {
            SCOPED_TRACE(testing::Message() << (trees ? "safe" : "streamed") << (bigEndian ? " big" : " little"));
            const RenderSettings& r = RoundTrip(render, trees, bigEndian);
            EXPECT_TRUE(r.GetUseFog());
            EXPECT_EQ(kFogLinear, r.GetFogMode());
            EXPECT_EQ(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f), r.GetFogColor());
            EXPECT_EQ(55.0f, r.GetLinearFogEnd());
            EXPECT_EQ(kAmbientTrilight, r.GetAmbientMode());
            EXPECT_EQ(ColorRGBAf(0.5f, 0.25f, 0.125f, 1.0f), r.GetAmbientGroundColor());
            EXPECT_EQ(0.75f, r.GetAmbientProbe().sh[26]);
            EXPECT_EQ(4, r.GetReflectionBounces());
            GraphicsSettings& g = RoundTrip(graphics, trees, bigEndian);
            EXPECT_EQ(0, g.GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Mode);
            EXPECT_EQ(1, g.GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Mode);
            EXPECT_FALSE(g.GetTierSettings(1).useCascadedShadowMaps);
            EXPECT_TRUE(g.GetTierSettings(2).useCascadedShadowMaps);
        }
}

namespace
{
    // Render settings of versions 1 to 6: the fields each version kept.
    struct RenderSettingsOld
    {
        // Picks the layout that Transfer writes, so the test must set it before writing.
        int version = 1;
        ColorRGBAf ambient = ColorRGBAf(0.4f, 0.2f, 0.1f, 1.0f);   // version 1: "m_Ambient"
        ColorRGBAf sky = ColorRGBAf(0.8f, 0.6f, 0.4f, 1.0f);
        // Differs from the sky colour, so the result tells which of the two the reader used as the
        // flat ambient colour.
        ColorRGBAf equator = ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f);
        ColorRGBAf ground = ColorRGBAf(0.25f, 0.25f, 0.25f, 1.0f);
        float intensity = 0.5f;                                     // "m_AmbientSkyboxAmount"
        int32_t mode = kAmbientFlat;
        float reflectionIntensity = 0.25f;
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(version);
            // Version 1 stores a single colour and stops. The fields below are then absent from
            // the tree, and the reader must derive all three ambient colours from that one.
            if (version == 1)
            {
                transfer.Transfer(ambient, "m_Ambient");
                return;
            }
            transfer.Transfer(sky, "m_AmbientSkyColor");
            transfer.Transfer(equator, "m_AmbientEquatorColor");
            transfer.Transfer(ground, "m_AmbientGroundColor");
            transfer.Transfer(intensity, "m_AmbientSkyboxAmount");
            transfer.Transfer(mode, "m_AmbientMode");
            transfer.Transfer(reflectionIntensity, "m_ReflectionIntensity");
        }
    };

    // The colour space linear for the scope (the player settings' answer).
    struct LinearColorSpaceScope
    {
        // The query is process-wide. The destructor clears it and does not bring back an earlier
        // one, so two of these scopes must not overlap.
        LinearColorSpaceScope() { SetValidatedColorSpaceQuery([]() { return 1; }); }
        ~LinearColorSpaceScope() { SetValidatedColorSpaceQuery(nullptr); }
    };
}

// First reads version 1, whose lone colour must reach sky, equator and ground. The table then
// covers versions 4 to 6, where the steps a file still has ahead of it depend on its version, its
// ambient mode and the colour space.
TEST_F(StoredFormTest, RenderSettingsOldVersionsAreConvertedInOrder)
{
    {
        RenderSettingsOld old;
        const RenderSettings& read = ReadBack<RenderSettings>(WriteValue(104, old, "RenderSettings"));
        EXPECT_EQ(kAmbientFlat, read.GetAmbientMode());
        const ColorRGBAf expected = ColorRGBAf(0.4f, 0.2f, 0.1f, 1.0f);
        EXPECT_EQ(expected, read.GetAmbientSkyColor()) << "\"m_Ambient\" is the flat colour (times intensity 1)";
        EXPECT_EQ(expected, read.GetAmbientEquatorColor());
        EXPECT_EQ(expected, read.GetAmbientGroundColor());
    }
    struct Case { int version; int mode; bool linear; ColorRGBAf sky; float intensity; float reflection; };
    // The expected values come from the engine's own conversion, so the test checks where it is
    // applied and not the curve itself.
    const float gammaHalf = LinearToGammaSpace(0.5f), gammaQuarter = LinearToGammaSpace(0.25f);
    // Alpha is scaled together with the colour. In the first row the equator (0.5, 0.5, 0.5, 1)
    // times 0.5 gives (0.25, 0.25, 0.25, 0.5), which is why alpha is checked below.
    const auto scaled = [](const ColorRGBAf& c, float k) { return ColorRGBAf(c.r * k, c.g * k, c.b * k, c.a * k); };
    const ColorRGBAf sky(0.8f, 0.6f, 0.4f, 1.0f), equator(0.5f, 0.5f, 0.5f, 1.0f);
    // The stored reflection intensity 0.25 is converted in the version 4 and 5 rows whatever the
    // colour space, and stays 0.25 in version 6. The ambient intensity 0.5 changes in one row,
    // version 5 with flat mode in linear space. Both trilight rows keep it and scale the sky's red
    // to 0.8 * 0.5 = 0.4.
    const Case cases[] = {
        {4, kAmbientFlat, false, scaled(equator, 0.5f), 0.5f, gammaQuarter},    // flat: the equator colour was the sky
        {4, kAmbientTrilight, false, scaled(sky, 0.5f), 0.5f, gammaQuarter},
        {5, kAmbientFlat, true, scaled(sky, gammaHalf), gammaHalf, gammaQuarter},  // converted, then multiplied
        {5, kAmbientTrilight, true, scaled(sky, 0.5f), 0.5f, gammaQuarter},      // three colours keep their intensity
        {6, kAmbientFlat, true, scaled(sky, 0.5f), 0.5f, 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " mode " << c.mode);
        RenderSettingsOld old;
        old.version = c.version;
        old.mode = c.mode;
        // On the heap because only some rows need it. The conversion happens inside the read, so
        // the scope covers that call and ends before the checks, where a failure cannot leave it
        // set for later tests.
        LinearColorSpaceScope* linear = c.linear ? new LinearColorSpaceScope() : nullptr;
        const RenderSettings& read = ReadBack<RenderSettings>(WriteValue(104, old, "RenderSettings"));
        delete linear;
        EXPECT_FLOAT_EQ(c.intensity, read.GetAmbientIntensity());
        EXPECT_FLOAT_EQ(c.reflection, read.GetReflectionIntensity());
        // Red is enough to tell the source colour, since the stored sky has 0.8 and the equator
        // 0.5.
        EXPECT_FLOAT_EQ(c.sky.r, read.GetAmbientSkyColor().r);
        EXPECT_FLOAT_EQ(c.sky.a, read.GetAmbientSkyColor().a);
    }
}

#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

// Writes the seeds of fuzz/CameraSettingsFuzzer: each class's bytes,
// prefixed by the class byte (little-endian; the fuzzer's byte-order bit
// reaches the swapped reads).
TEST_F(StoredFormTest, DISABLED_WriteFuzzSeeds)
{
    // Names the output folder. Without the variable the test fails at once and writes nothing. The
    // DISABLED_ prefix keeps it out of normal runs.
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    // The position in this array is the class byte written to the file, and the names below follow
    // the same order. Changing the order would change what existing seeds mean.
    Object* objects[4] = {&Make<Camera>(), &Make<QualitySettings>(), &Make<RenderSettings>(), &Make<GraphicsSettings>()};
    const char* const names[4] = {"camera", "quality", "render", "graphics"};
    for (int kind = 0; kind < 4; kind++)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        objects[kind]->VirtualRedirectTransfer(writer);
        // The cache has to be completed before the array is used, or the last part of the data
        // could still be missing from it.
        cache.CompleteWriting();
        const std::string path = std::string(folder) + "/CameraSettingsFuzzer_seeds/" + names[kind];
        // Opening a file does not create folders, so the seed folder must exist already; otherwise
        // the check below stops the run.
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // The values 0 to 3 leave the higher bits of the byte clear.
        const uint8_t mode = static_cast<uint8_t>(kind);
        fwrite(&mode, 1, 1, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}
