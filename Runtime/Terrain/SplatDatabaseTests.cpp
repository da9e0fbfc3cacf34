// The splat database: one alphamap per four layers, the weights read and
// written interleaved per texel, the resolution repair of alphamap 0, and the
// base map and specular/metallic map blended from the layers (sizes, the
// integer and linear blends, the mip rule, white with no layers, deferred
// updates, refusals of sizes a file may hold, and the loading-thread path
// taken only for sources the main thread has not integrated).
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Terrain/SplatDatabase.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace splat_database_tests
{
// Drives SplatDatabase on the processor with flat-coloured textures, so each expected texel can be
// worked out by hand from one colour and one set of weights. The fixture swaps in a null graphics
// device and a colour-space query that answers from the variable below. Tests make terrain data,
// wrap textures into layers, hand these to the database, repaint alphamaps where needed and read
// single texels back. Objects are tracked by instance ID, because the database may destroy some of
// them before teardown.
int s_ColorSpace = 0;
// A plain function handed over by address, so the answer has to come from a namespace variable and
// not from a fixture member.
int ColorSpaceForTest() { return s_ColorSpace; }

// A new fixture is built for each test, so the device and both ID lists start fresh; s_ColorSpace
// is the one piece of state here that outlives a test.
class SplatDatabaseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        // Null when no device was set; TearDown puts back whatever is stored here.
        m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        // The linear-space test leaves this at 1, so it is reset before the query is installed.
        s_ColorSpace = 0;
        SetValidatedColorSpaceQuery(&ColorSpaceForTest);
    }
    // The order matters: alphamap IDs are collected while the terrain data still lists them, then
    // the data goes, then the textures, and the device comes last so that everything is destroyed
    // with the test's device in place.
    void TearDown() override
    {
        // The alphamaps a database makes for itself are known only through its reference list,
        // which is gone once the terrain data is destroyed.
        for (int id : m_Data)
            if (TerrainData* data = static_cast<TerrainData*>(Object::IDToPointer(id)))
                for (int i = 0; i < data->GetSplatDatabase().GetAlphamapTextureCount(); ++i)
                    m_Textures.push_back(GetObjectInstanceID(data->GetSplatDatabase().GetAlphaTexture(i)));
        objects.DestroyAll();
        // An ID can be listed twice, as when a test passes a MakeTexture result as an alphamap.
        // The lookup gives null after the first destruction, so the second entry is skipped, as
        // are alphamaps the database already destroyed.
        for (int id : m_Textures)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        SetValidatedColorSpaceQuery(nullptr);
        GetActiveColorSpace();
        // m_Device dies with the fixture, so the global device must stop pointing to it here.
        SetGfxDevice(m_PreviousDevice);
    }

    // Terrain data 100 x 100 wide with small maps, so every blend is quick.
    TerrainData& MakeData(int alphamapResolution = 16, int baseMapResolution = 64)
    {
        TerrainData& data = objects.MakeTerrainData(33, Vector3f(100.0f, 10.0f, 100.0f));
        data.GetSplatDatabase().Init(alphamapResolution, baseMapResolution);
        m_Data.push_back(data.GetInstanceID());
        return data;
    }
    // Makes a square, single-coloured texture and notes its ID for teardown. A format without
    // alpha, such as RGB24, drops the alpha of the colour given.
    Texture2D* MakeTexture(int size, int format, const ColorRGBA32& color, bool mips = false)
    {
        Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        texture->InitTexture(size, size, format, mips ? Texture2D::kMipmapMask : 0);
        // Filling each level keeps the result independent of the mip the blend picks; the mip test
        // then overwrites one level to make the choice visible.
        for (int mip = 0; mip < texture->GetMipmapCount(); ++mip)
            Fill(*texture, mip, color);
        m_Textures.push_back(texture->GetInstanceID());
        return texture;
    }
    // Writes straight into the pixels of one level. The database is not told, so its base map
    // stays as it was until something recomputes it.
    static void Fill(Texture2D& texture, int mip, const ColorRGBA32& color)
    {
        ImageReference image;
        // A failure returns from this helper alone; the calling test carries on.
        ASSERT_TRUE(texture.GetWriteImageReference(&image, 0, mip));
        image.ClearImage(color);
    }
    // The default tile of 100 equals the terrain width, so the layer covers the terrain exactly
    // once. Whatever is not set here keeps the SplatPrototype defaults, such as zero smoothness.
    SplatPrototype Layer(Texture2D* texture, float tile = 100.0f)
    {
        SplatPrototype layer;
        layer.texture = PPtr<Texture2D>(texture);
        layer.tileSize = Vector2f(tile, tile);
        return layer;
    }
    // Copies out the whole level and picks one texel from it. x and y are not checked, so they
    // must lie inside the level's size, which is the data size shifted down by mip.
    static ColorRGBA32 Texel(Texture2D* texture, int x, int y, int mip = 0)
    {
        std::vector<ColorRGBA32> pixels(size_t(texture->GetDataWidth() >> mip) * size_t(texture->GetDataHeight() >> mip));
        // EXPECT and not ASSERT, since an ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(texture->GetPixels32(mip, pixels.data(), int64_t(pixels.size())));
        return pixels[size_t(y) * size_t(texture->GetDataWidth() >> mip) + size_t(x)];
    }
    // Every texel of alphamap t gets the four weights.
    static void PaintAlphamap(SplatDatabase& splats, int t, const ColorRGBA32& weights)
    {
        // Changes level 0 and leaves the dirty flag alone. A test that wants the new weights in
        // the base map must call RecalculateBasemap, or use a setter that marks it dirty before
        // RecalculateBasemapIfDirty.
        Texture2D* alphamap = splats.GetAlphaTexture(t);
        ASSERT_NE(alphamap, nullptr);
        Fill(*alphamap, 0, weights);
    }

    GfxDeviceNull m_Device;
    GfxDevice* m_PreviousDevice = nullptr;
    TerrainTestObjects objects;
    std::vector<int> m_Data;
    std::vector<int> m_Textures;
};

TEST_F(SplatDatabaseTest, LayerCountsGetOneAlphamapPerFourLayersFirstFilledRedTheRestEmpty)
{
    TerrainData& data = MakeData();
    SplatDatabase& splats = data.GetSplatDatabase();
    Texture2D* white = MakeTexture(4, kTexFormatRGB24, ColorRGBA32(255, 255, 255, 255));
    // Nine layers need three alphamaps: two full ones and a third whose red channel carries layer
    // 8.
    splats.SetSplatPrototypes(std::vector<SplatPrototype>(9, Layer(white)));
    ASSERT_EQ(splats.GetAlphamapTextureCount(), 3);
    Texture2D* first = splats.GetAlphaTexture(0);
    // IDs are kept because the shrink below destroys alphamaps, after which a pointer to one could
    // not be used.
    const int firstID = first->GetInstanceID();
    Texture2D* third = splats.GetAlphaTexture(2);
    const int thirdID = third->GetInstanceID();
    EXPECT_EQ(first->GetTextureFormat(), kTexFormatARGB32);
    EXPECT_EQ(first->GetDataWidth(), 16);
    EXPECT_TRUE(first->HasMipMap());
    EXPECT_EQ(std::string(first->GetName()), "SplatAlpha 0");
    EXPECT_EQ(std::string(third->GetName()), "SplatAlpha 2");
    EXPECT_EQ(Texel(first, 5, 5), ColorRGBA32(255, 0, 0, 0)) << "all weight on layer 0";
    EXPECT_EQ(Texel(third, 5, 5), ColorRGBA32(0, 0, 0, 0));
    // 9 layers to 4: the last two alphamaps go, the first stays.
    const int secondID = splats.GetAlphaTexture(1)->GetInstanceID();
    splats.SetSplatPrototypes(std::vector<SplatPrototype>(4, Layer(white)));
    ASSERT_EQ(splats.GetAlphamapTextureCount(), 1);
    EXPECT_EQ(GetObjectInstanceID(splats.GetAlphaTexture(0)), firstID);
    EXPECT_EQ(Object::IDToPointer(secondID), nullptr);
    EXPECT_EQ(Object::IDToPointer(thirdID), nullptr);

    // The cases run in order on one database that starts with one alphamap: 5 layers add a second,
    // 4 remove it, 0 remove all, and 6 build two from nothing.
    const struct { size_t layers; int alphamaps; } cases[] = { { 5, 2 }, { 4, 1 }, { 0, 0 }, { 6, 2 } };
    for (const auto& c : cases)
    {
        splats.SetSplatPrototypes(std::vector<SplatPrototype>(c.layers, Layer(white)));
        EXPECT_EQ(splats.GetAlphamapTextureCount(), c.alphamaps) << c.layers << " layers";
    }
    EXPECT_NE(GetObjectInstanceID(splats.GetAlphaTexture(0)), firstID) << "from none, a new first alphamap";
    EXPECT_EQ(Texel(splats.GetAlphaTexture(0), 0, 0), ColorRGBA32(255, 0, 0, 0));
    EXPECT_EQ(Texel(splats.GetAlphaTexture(1), 0, 0), ColorRGBA32(0, 0, 0, 0));
}

TEST_F(SplatDatabaseTest, WeightsReadInterleavedPerTexelAndWrittenBackAsFloats)
{
    TerrainData& data = MakeData();
    SplatDatabase& splats = data.GetSplatDatabase();
    Texture2D* white = MakeTexture(4, kTexFormatRGB24, ColorRGBA32(255, 255, 255, 255));
    splats.SetSplatPrototypes(std::vector<SplatPrototype>(6, Layer(white)));
    PaintAlphamap(splats, 0, ColorRGBA32(10, 20, 30, 40));
    PaintAlphamap(splats, 1, ColorRGBA32(50, 60, 70, 80));
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    splats.GetAlphamaps(bytes, true);
    // Layers 4 and 5 take red and green of the second alphamap, so its 70 and 80 must not show up:
    // 6 x 256 = 1536 bytes.
    ASSERT_EQ(bytes.size(), 6u * 16u * 16u) << "6 bytes per texel";
    const uint8_t expected[6] = { 10, 20, 30, 40, 50, 60 };
    // The first texel, the one at (1, 1) in a 16-wide map, and the last; texel 17 starts at byte
    // 102.
    for (size_t k : { size_t(0), size_t(17), size_t(255) })
        for (size_t layer = 0; layer < 6; ++layer)
            EXPECT_EQ(bytes[k * 6 + layer], expected[layer]) << "texel " << k << " layer " << layer;

    // A 2 x 1 rectangle at (3, 4): texel (4, 4) gets weights 0.1 ... 0.6.
    std::vector<float> weights(2 * 6, 0.0f);
    // The first six entries stay 0, so texel (3, 4) loses the weights painted above and only its
    // neighbour gets new ones.
    for (size_t layer = 0; layer < 6; ++layer)
        weights[6 + layer] = 0.1f * float(layer + 1);
    // Read before the write: SetSplatPrototypes left the base map computed, and painting directly
    // did not mark it dirty.
    const bool dirtyBefore = splats.IsBaseMapDirty();
    splats.SetAlphamaps(3, 4, 2, 1, weights.data());
    EXPECT_FALSE(dirtyBefore);
    EXPECT_TRUE(splats.IsBaseMapDirty());
    // Starts at -1, which is no valid weight, so an entry left unwritten would fail the
    // comparison.
    std::vector<float> back(2 * 6, -1.0f);
    splats.GetAlphamaps(3, 4, 2, 1, back.data());
    // Weights are stored as bytes, so a value may move by up to one step: 0.1 is 25.5 / 255 and
    // must land on 25 or 26.
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_NEAR(back[i], weights[i], 1.0f / 255.0f) << i;
    // Blue held 70 from the painting above, and with six layers no layer owns it.
    EXPECT_EQ(Texel(splats.GetAlphaTexture(1), 4, 4).b, 0) << "channels beyond the layers are cleared";
}

TEST_F(SplatDatabaseTest, AlphamapZeroOfAnotherSizeRepairsTheResolutionWithAWarning)
{
    TerrainData& data = MakeData(32, 64);
    SplatDatabase& splats = data.GetSplatDatabase();
    Texture2D* white = MakeTexture(4, kTexFormatRGB24, ColorRGBA32(255, 255, 255, 255));
    // The stored-form setters make nothing and compute nothing, so the 16-texel alphamap sits
    // beside a setting of 32 just as a file could hold it.
    splats.SetAlphaTextures({ PPtr<Texture2D>(MakeTexture(16, kTexFormatARGB32, ColorRGBA32(255, 0, 0, 0))) });
    splats.SetStoredSplatPrototypes({ Layer(white) });
    LogCapture capture;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    splats.GetAlphamaps(bytes, true);
    EXPECT_NE(capture.Text().find("splatdatabase alphamap 0 texture size doesn't match alphamap resolution setting: please resave the terrain asset."),
        std::string::npos) << capture.Text();
    // The texture wins over the setting, and the byte count below follows: 16 x 16 texels with one
    // layer each.
    EXPECT_EQ(splats.GetAlphamapResolution(), 16);
    EXPECT_EQ(bytes.size(), 16u * 16u);
    EXPECT_EQ(bytes[0], 255);
}

TEST_F(SplatDatabaseTest, MapSizesFollowBothResolutionsAndNoLayersGiveWhiteAndZero)
{
    // A base map under 4 texels still has a one-texel companion.
    const struct { int alpha, base, specular; } cases[] = { { 512, 1024, 256 }, { 512, 2048, 512 }, { 16, 64, 16 }, { 8, 64, 8 }, { 16, 2, 1 } };
    // The specular side is a quarter of the base side, held between 1 and the alphamap side: 1024
    // / 4 = 256, 64 / 4 = 16 is cut to 8 by an alphamap of 8, and 2 / 4 = 0 is raised to 1.
    for (const auto& c : cases)
    {
        TerrainData& data = MakeData(c.alpha, c.base);
        SplatDatabase& splats = data.GetSplatDatabase();
        splats.RecalculateBasemap(false);
        Texture2D* base = splats.GetBasemap();
        Texture2D* specular = splats.GetSpecularMetallicMap();
        ASSERT_NE(base, nullptr);
        ASSERT_NE(specular, nullptr);
        EXPECT_EQ(base->GetDataWidth(), c.base);
        EXPECT_EQ(specular->GetDataWidth(), c.specular) << c.base << " / " << c.alpha;
        EXPECT_EQ(base->GetTextureFormat(), kTexFormatRGBA32);
        // A one-texel map has no smaller level, so mips are not asked of it.
        EXPECT_TRUE(base->HasMipMap() && (c.specular == 1 || specular->HasMipMap()));
        EXPECT_EQ(base->GetHideFlags(), 61);
        EXPECT_EQ(Texel(base, c.base - 1, c.base - 1), ColorRGBA32(255, 255, 255, 255)) << "no layers: white";
        EXPECT_EQ(Texel(specular, 0, 0), ColorRGBA32(0, 0, 0, 0)) << "no layers: zero";
        EXPECT_FALSE(splats.IsBaseMapDirty());
    }
}

TEST_F(SplatDatabaseTest, IntegerBlendSumsEachChannelTimesItsWeightShiftedDown)
{
    TerrainData& data = MakeData();
    SplatDatabase& splats = data.GetSplatDatabase();
    Texture2D* grass = MakeTexture(4, kTexFormatRGBA32, ColorRGBA32(40, 200, 30, 255));
    Texture2D* rock = MakeTexture(4, kTexFormatRGBA32, ColorRGBA32(150, 120, 100, 255));
    std::vector<SplatPrototype> layers = { Layer(grass), Layer(rock) };
    // As bytes, 0.5 becomes 128 and 0.25 becomes 64. The fourth component is the metallic value;
    // it does not reach the map's alpha, which blends 255 for both layers.
    layers[0].specularMetallic = Vector4f(1.0f, 0.5f, 0.0f, 0.25f);
    layers[1].specularMetallic = Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    splats.SetSplatPrototypes(layers);
    PaintAlphamap(splats, 0, ColorRGBA32(100, 155, 0, 0));
    splats.RecalculateBasemap(false);
    // Each product is shifted before the sum, and this shows in the result: red is 15 + 90 = 105,
    // while shifting the sum once would give 27250 >> 8 = 106.
    const auto blend = [](int a, int b) { return uint8_t(((a * 100) >> 8) + ((b * 155) >> 8)); };
    const ColorRGBA32 expected(blend(40, 150), blend(200, 120), blend(30, 100), blend(255, 255));
    EXPECT_EQ(Texel(splats.GetBasemap(), 0, 0), expected);
    EXPECT_EQ(Texel(splats.GetBasemap(), 63, 17), expected);

    // The specular map: the specular colours, or the metallic values once the materials use them.
    EXPECT_EQ(Texel(splats.GetSpecularMetallicMap(), 2, 2), ColorRGBA32(blend(255, 0), blend(128, 0), blend(0, 255), blend(255, 255)));
    splats.SetMaterialRequiresMetallic(true);
    EXPECT_TRUE(splats.IsBaseMapDirty());
    splats.RecalculateBasemapIfDirty();
    // Layer 0 gives (64 x 100) >> 8 = 25 and layer 1 gives 154, so red, green and blue all hold
    // 179.
    const uint8_t metallic = blend(64, 255);
    EXPECT_EQ(Texel(splats.GetSpecularMetallicMap(), 2, 2), ColorRGBA32(metallic, metallic, metallic, blend(255, 255)));

    // Smoothness replaces the alpha of layers without an alpha channel.
    Texture2D* opaque = MakeTexture(4, kTexFormatRGB24, ColorRGBA32(0, 0, 0, 255));
    layers = { Layer(opaque) };
    layers[0].smoothness = 0.5f;
    splats.SetSplatPrototypes(layers);
    // One layer still needs one alphamap, so the old one stays with its weights of 100 and 155 and
    // has to be repainted.
    PaintAlphamap(splats, 0, ColorRGBA32(255, 0, 0, 0));
    // Besides turning smoothness on, this marks the base map dirty; painting did not, and without
    // it the next call would leave the map alone.
    splats.SetMaterialRequiresSmoothness(true);
    splats.RecalculateBasemapIfDirty();
    EXPECT_EQ(Texel(splats.GetBasemap(), 1, 1).a, (128 * 255) >> 8);
}

TEST_F(SplatDatabaseTest, LinearPlayersBlendSRGBLayersInLinearSpaceGammaPlayersInIntegers)
{
    TerrainData& data = MakeData();
    SplatDatabase& splats = data.GetSplatDatabase();
    Texture2D* red = MakeTexture(4, kTexFormatRGBA32, ColorRGBA32(255, 0, 0, 255));
    Texture2D* black = MakeTexture(4, kTexFormatRGBA32, ColorRGBA32(0, 0, 0, 255));
    red->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceSRGB);
    splats.SetSplatPrototypes({ Layer(red), Layer(black) });
    // The weights add up to 255, and black adds nothing, so red shows the weight of 128 alone.
    PaintAlphamap(splats, 0, ColorRGBA32(128, 127, 0, 0));
    splats.RecalculateBasemap(false);
    EXPECT_EQ(Texel(splats.GetBasemap(), 4, 4).r, 127) << "gamma: (255 x 128) >> 8";
    EXPECT_EQ(splats.GetBasemap()->GetStoredColorSpace(), kTexColorSpaceSRGB);

    // Nothing else changes from here on, so the different red comes from the colour space alone:
    // 0.7085 x 255 = 180.66, cut to 180.
    s_ColorSpace = 1;
    Texture2D* linear = splats.GetBasemap();
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(Texel(linear, 4, 4).r, 180) << "linear: sqrt(128 / 255) x 255, recomputed on the colour-space change";
    EXPECT_EQ(Texel(linear, 4, 4).g, 0);
}

TEST_F(SplatDatabaseTest, LayersAreSampledAtTheMipMatchingTheBaseMapDensity)
{
    // A 64-texel layer once across the terrain: a 64 base map reads mip 0,
    // a 16 base map mip 2 (64 x 64 / (16 x 16) = 16, half its log2).
    Texture2D* layer = MakeTexture(64, kTexFormatRGBA32, ColorRGBA32(255, 0, 0, 255), true);
    // Level 2 of a 64-texel texture is 16 x 16. Blue there and red elsewhere make the sampled
    // level readable from the colour.
    Fill(*layer, 2, ColorRGBA32(0, 0, 255, 255));
    // Full weight still loses one step in the integer blend: (255 x 255) >> 8 = 254.
    const struct { int base; ColorRGBA32 colour; } cases[] = { { 64, ColorRGBA32(254, 0, 0, 254) }, { 16, ColorRGBA32(0, 0, 254, 254) } };
    for (const auto& c : cases)
    {
        TerrainData& data = MakeData(16, c.base);
        data.GetSplatDatabase().SetSplatPrototypes({ Layer(layer) });
        EXPECT_EQ(Texel(data.GetSplatDatabase().GetBasemap(), 1, 1), c.colour) << c.base;
    }
}

TEST_F(SplatDatabaseTest, SetAlphamapsDefersTheBaseMapUntilTheDirtyCheck)
{
    TerrainData& data = MakeData();
    SplatDatabase& splats = data.GetSplatDatabase();
    Texture2D* red = MakeTexture(4, kTexFormatRGBA32, ColorRGBA32(255, 0, 0, 255));
    Texture2D* green = MakeTexture(4, kTexFormatRGBA32, ColorRGBA32(0, 255, 0, 255));
    splats.SetSplatPrototypes({ Layer(red), Layer(green) });
    const ColorRGBA32 before = Texel(splats.GetBasemap(), 0, 0);
    EXPECT_EQ(before, ColorRGBA32(254, 0, 0, 254));
    std::vector<float> weights(16 * 16 * 2);
    // The vector starts at zero and only layer 1 is set, so the full weight layer 0 had is taken
    // away across the whole map.
    for (size_t k = 0; k < 16 * 16; ++k)
        weights[k * 2 + 1] = 1.0f;
    splats.SetAlphamaps(0, 0, 16, 16, weights.data());
    // GetBasemap recomputes for a changed colour space, not for the dirty flag, so the old colours
    // are still returned.
    EXPECT_EQ(Texel(splats.GetBasemap(), 0, 0), before) << "unchanged until the dirty check";
    splats.RecalculateBasemapIfDirty();
    EXPECT_EQ(Texel(splats.GetBasemap(), 0, 0), ColorRGBA32(0, 254, 0, 254));
}

TEST_F(SplatDatabaseTest, SizesAFileMayHoldAreRefusedOrClampedNeverUndefined)
{
    // Zero or oversized resolutions: the message, and the map stays dirty.
    const struct { int alpha, base; } refused[] = { { 16, 0 }, { 0, 64 }, { 16, 40000 }, { -3, 64 } };
    // One bad side is enough to refuse: 0 and -3 are below one texel, and 40000 is above
    // kMaxMapResolution.
    for (const auto& c : refused)
    {
        TerrainData& data = MakeData();
        // A second database beside the one inside data, which is only its owner. It is destroyed
        // at the end of each pass, before the terrain data.
        SplatDatabase splats(&data);
        splats.Init(c.alpha, c.base);
        // Made anew in each pass, so a message from an earlier case can't satisfy this one.
        LogCapture capture;
        splats.RecalculateBasemap(false);
        EXPECT_EQ(splats.GetBasemap(), nullptr);
        EXPECT_NE(capture.Text().find("Unable to create base map"), std::string::npos) << c.alpha << " / " << c.base;
        EXPECT_TRUE(splats.IsBaseMapDirty());
    }
    // A zero tile size or terrain size makes the steps infinite: they are
    // limited, and the blend still reads inside the layer.
    TerrainData& data = MakeData();
    Texture2D* red = MakeTexture(4, kTexFormatRGBA32, ColorRGBA32(255, 0, 0, 255));
    std::vector<SplatPrototype> layers = { Layer(red, 0.0f) };
    // Offsets far outside the range of an int, where a plain conversion from float would be
    // undefined in C++.
    layers[0].tileOffset = Vector2f(1e30f, -1e30f);
    data.GetSplatDatabase().SetSplatPrototypes(layers);
    EXPECT_EQ(Texel(data.GetSplatDatabase().GetBasemap(), 7, 7), ColorRGBA32(254, 0, 0, 254));
    // Changing the terrain size here does not rebuild the base map, hence the explicit call that
    // follows.
    data.GetHeightmap().SetSize(Vector3f(0.0f, 0.0f, 0.0f));
    data.GetSplatDatabase().RecalculateBasemap(false);
    EXPECT_EQ(Texel(data.GetSplatDatabase().GetBasemap(), 7, 7), ColorRGBA32(254, 0, 0, 254));

    // A missing layer texture samples white, with the message.
    LogCapture capture;
    data.GetSplatDatabase().SetSplatPrototypes({ Layer(nullptr) });
    EXPECT_NE(capture.Text().find("TerrainData is missing splat texture 0."), std::string::npos);
    EXPECT_EQ(Texel(data.GetSplatDatabase().GetBasemap(), 0, 0), ColorRGBA32(254, 254, 254, 254));
}

TEST_F(SplatDatabaseTest, TheLoadingThreadLeavesIntegratedSourcesToTheMainThread)
{
    TerrainData& data = MakeData();
    SplatDatabase& splats = data.GetSplatDatabase();
    Texture2D* red = MakeTexture(4, kTexFormatRGBA32, ColorRGBA32(255, 0, 0, 255));
    splats.SetAlphaTextures({ PPtr<Texture2D>(MakeTexture(16, kTexFormatARGB32, ColorRGBA32(255, 0, 0, 0))) });
    splats.SetStoredSplatPrototypes({ Layer(red) });
    // Drops derived textures made so far, so that the check below sees only what the threaded step
    // does.
    splats.MainThreadCleanup();
    // The layer and alphamap are integrated objects: the main thread may be
    // uploading them, so the loading thread builds nothing.
    splats.AwakeFromLoadThreaded();
    EXPECT_FALSE(splats.DidCreateOnLoadingThread());
    splats.AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(splats.GetBasemap(), nullptr) << "the main thread computed it";
    EXPECT_EQ(Texel(splats.GetBasemap(), 0, 0), ColorRGBA32(254, 0, 0, 254));

    // A missing alphamap reference is replaced on awake, red for the first.
    splats.SetAlphaTextures({ PPtr<Texture2D>() });
    // The alphamap pushed out of the list is still destroyed in TearDown, through the ID
    // MakeTexture noted.
    splats.AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(splats.GetAlphaTexture(0), nullptr);
    EXPECT_EQ(Texel(splats.GetAlphaTexture(0), 0, 0), ColorRGBA32(255, 0, 0, 0));
    EXPECT_TRUE(splats.CheckAlphamaps(true));
}

TEST_F(SplatDatabaseTest, ScriptLayersCopyEveryNumberAndNullTextures)
{
    // Filled by position, so the values depend on the field order of MonoSplatPrototype. They all
    // differ, which exposes swapped fields.
    MonoSplatPrototype mono = { nullptr, nullptr, Vector2f(3.0f, 4.0f), Vector2f(5.0f, 6.0f), Vector4f(0.1f, 0.2f, 0.3f, 0.4f), 0.75f };
    SplatPrototype layer;
    // Starts with a real texture, so the null script reference has to overwrite it and not merely
    // leave it alone.
    layer.texture = PPtr<Texture2D>(MakeTexture(4, kTexFormatRGBA32, ColorRGBA32(0, 0, 0, 0)));
    SplatPrototypeToCpp(mono, layer);
    EXPECT_EQ(layer.texture.GetInstanceID(), 0);
    EXPECT_EQ(layer.tileSize, Vector2f(3.0f, 4.0f));
    EXPECT_EQ(layer.tileOffset, Vector2f(5.0f, 6.0f));
    EXPECT_EQ(layer.specularMetallic, Vector4f(0.1f, 0.2f, 0.3f, 0.4f));
    // Exact comparison is fine, as the numbers are copied without arithmetic.
    EXPECT_EQ(layer.smoothness, 0.75f);
    MonoSplatPrototype back = {};
    SplatPrototypeToMono(layer, back);
    EXPECT_EQ(back.texture, nullptr);
    EXPECT_EQ(back.tileOffset, Vector2f(5.0f, 6.0f));
    EXPECT_EQ(back.smoothness, 0.75f);
}
}
