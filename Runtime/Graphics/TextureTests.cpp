// The texture base on the recording null device: which setter calls reach
// the device, the anisotropic policy and its limits, non-power-of-two
// clamping, the 2D upload's mip skipping and too-large stand-in, extra
// owners, and the identifier registry. (The object system is set up by the
// graphics tests' environment.)
#include <gtest/gtest.h>
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    class TextureBaseTest : public TextureDeviceTest
    {
    protected:
        // The anisotropic policy is static and would leak into later tests. It is put back before
        // the base teardown, while the null device is still current, and the plain 1 to 16 range
        // is set last so that it stands whatever the two policy calls left.
        void TearDown() override
        {
            Texture::SetAnisoLimit(Texture::kAnisoEnable);
            Texture::SetGlobalAnisoLimits(-1, -1);
            TextureSettings::SetAnisoLimits(1, 16);
            TextureDeviceTest::TearDown();
        }
    };

    int GetAnisoFor(int filter, int aniso)
    {
        TextureSettings settings;
        settings.m_FilterMode = filter;
        settings.m_Aniso = aniso;
        return settings.GetAniso();
    }
}

TEST_F(TextureBaseTest, OnlyChangedSamplingValuesReachTheDevice)
{
    Texture2D* t = MakeFilled(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap);
    // Drops the calls recorded while the texture was set up, so the counts below cover the setters
    // alone.
    m_Device.ClearCalls();
    // These four values are the ones TextureSettings::Reset stores, so the setters find no change
    // and send nothing.
    t->SetFilterMode(kTexFilterBilinear);
    t->SetWrapMode(kTexWrapModeRepeat);
    t->SetAnisoLevel(1);
    t->SetMipMapBias(0.0f);
    EXPECT_EQ(0, CountCalls("SetTextureParams("));
    t->SetFilterMode(kTexFilterTrilinear);
    t->SetMipMapBias(-0.5f);
    // One call for the filter and one for the bias: changes are sent one by one, not gathered.
    EXPECT_EQ(2, CountCalls("SetTextureParams("));
}

// The settings object belongs to no texture, so the mode can act on it only through the
// process-wide range. Forcing lifts a stored 1 to the minimum of 9 but leaves 12, which is already
// inside the range; enabling cuts 40 to 16; disabling brings 8 down to 1. Level 0 and point
// filtering come out as 1 before the range is looked at.
TEST_F(TextureBaseTest, AnisotropicLevelByModeAndFilter)
{
    struct Case { Texture::AnisotropicFiltering mode; int filter; int aniso; int expected; };
    const Case cases[] = {
        {Texture::kAnisoDisable, kTexFilterBilinear, 8, 1},
        {Texture::kAnisoEnable, kTexFilterBilinear, 8, 8},
        {Texture::kAnisoEnable, kTexFilterBilinear, 40, 16},
        {Texture::kAnisoEnable, kTexFilterBilinear, 0, 1},
        {Texture::kAnisoForceEnable, kTexFilterBilinear, 1, 9},
        {Texture::kAnisoForceEnable, kTexFilterTrilinear, 12, 12},
        {Texture::kAnisoDisable, kTexFilterNearest, 8, 1},
        {Texture::kAnisoEnable, kTexFilterNearest, 8, 1},
        {Texture::kAnisoForceEnable, kTexFilterNearest, 8, 1},
    };
    for (const Case& c : cases)
    {
        Texture::SetAnisoLimit(c.mode);
        EXPECT_EQ(c.expected, GetAnisoFor(c.filter, c.aniso)) << "mode " << c.mode << " filter " << c.filter << " aniso " << c.aniso;
    }
}

TEST_F(TextureBaseTest, OutOfRangeAnisoLimitsAreReportedAndKept)
{
    LogCapture log;
    // Both values lie one step outside the allowed 1 to 16, so a single call has to produce both
    // messages and still store the pair.
    TextureSettings::SetAnisoLimits(0, 17);
    int minAniso = 0, maxAniso = 0;
    TextureSettings::GetAnisoLimits(minAniso, maxAniso);
    EXPECT_EQ(0, minAniso);
    EXPECT_EQ(17, maxAniso);
    EXPECT_EQ(1u, CountText(log.Text(), "gUserMinAniso < 1"));
    EXPECT_EQ(1u, CountText(log.Text(), "gUserMaxAniso > 16"));
}

TEST_F(TextureBaseTest, GlobalAnisoLimitsReapplyOnlyWhenTheyChange)
{
    MakeFilled(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap);
    // Forcing sets the range to 9 and 16, the same pair that -1, -1 selects in this mode, so the
    // first global call changes nothing. The later 4 and 8 move both ends, and a stored level of 1
    // then resolves to 4.
    Texture::SetAnisoLimit(Texture::kAnisoForceEnable);
    m_Device.ClearCalls();
    Texture::SetGlobalAnisoLimits(-1, -1);
    EXPECT_EQ(0, CountCalls("SetTextureParams(")) << "already 9 and 16";
    Texture::SetGlobalAnisoLimits(4, 8);
    // A lower bound: the test requires that the new range reaches the device, not how many calls
    // that takes.
    EXPECT_GE(CountCalls("SetTextureParams("), 1);
    EXPECT_EQ(4, GetAnisoFor(kTexFilterBilinear, 1));
    m_Device.ClearCalls();
    Texture::SetGlobalAnisoLimits(-1, -1);
    EXPECT_GE(CountCalls("SetTextureParams("), 1);
    EXPECT_EQ(9, GetAnisoFor(kTexFilterBilinear, 1));
    EXPECT_EQ(16, GetAnisoFor(kTexFilterBilinear, 30));
}

TEST_F(TextureBaseTest, NonPowerOfTwoRepeatIsClampedOnlyFor2DOnRestrictedDevices)
{
    struct Case { NPOTCaps npot; TextureDimension dimension; bool isNPOT; int wrap; };
    const Case cases[] = {
        {kNPOTRestricted, kTexDim2D, true, kTexWrapModeClamp},
        {kNPOTNone, kTexDim2D, true, kTexWrapModeClamp},
        {kNPOTFull, kTexDim2D, true, kTexWrapModeRepeat},
        {kNPOTRestricted, kTexDim2D, false, kTexWrapModeRepeat},
        {kNPOTRestricted, kTexDimTex3D, true, kTexWrapModeRepeat},
    };
    // Default settings ask for repeat wrapping, so a clamp in the recorded call can only come from
    // the override inside Apply.
    TextureSettings settings;
    for (const Case& c : cases)
    {
        m_Caps.SetNPOT(c.npot);
        m_Device.ClearCalls();
        settings.Apply(m_Device, TextureID(5), c.dimension, false, kTexColorSpaceLinear, kShadowSamplingNone, c.isNPOT);
        ASSERT_EQ(1u, m_Device.GetCalls().size());
        // The recorded text follows the argument order of SetTextureParams: identifier, dimension,
        // filter 1, wrap, anisotropic level 1, bias 0, no mips, linear colour, and 2 for
        // kShadowSamplingNone.
        EXPECT_EQ("SetTextureParams(5," + std::to_string(c.dimension) + ",1," + std::to_string(c.wrap) + ",1,0,false,0,2)",
            m_Device.GetCalls()[0]);
    }
    // A 100 x 60 texture with repeat wrapping on a restricted device.
    m_Caps.SetNPOT(kNPOTRestricted);
    // The same override reached through a live texture, which has to find out by itself that 100 x
    // 60 is not a power of two. The fourth value expected below, wrap 1, is the clamp.
    Texture2D* t = MakeFilled(100, 60, kTexFormatRGBA32, Texture2D::kNoMipmap);
    m_Device.ClearCalls();
    t->ApplySettings();
    EXPECT_EQ("SetTextureParams(" + std::to_string(t->GetTextureID().m_ID) + ",2,1,1,1,0,false,0,2)", m_Device.GetCalls()[0]);
}

TEST_F(TextureBaseTest, UploadSkipsMipsForTheMasterLimitAndTheDeviceSize)
{
    // Large enough for the biggest chain in the table: 256 x 256 RGBA32 with 9 mips takes 349524
    // bytes and the buffer has 524288. The surplus is harmless because the size check compares
    // differences.
    std::vector<uint8_t> bytes(256 * 256 * 4 * 2, 7);
    struct Case { int width, height, mips, skip, maxSize; int upWidth, upHeight, upMips, upFormat; };
    const Case cases[] = {
        {64, 16, 7, 3, 16384, 32, 8, 6, kTexFormatRGBA32},     // 16 >> 2 is 4: only one skipped
        {256, 256, 9, 2, 16384, 64, 64, 7, kTexFormatRGBA32},
        {16, 16, 5, 2, 16384, 8, 8, 4, kTexFormatRGBA32},      // never below 8
        {256, 256, 9, 0, 64, 64, 64, 7, kTexFormatRGBA32},     // device maximum
        {256, 256, 1, 0, 64, 1, 1, 1, kTexFormatARGB32},       // too large even at its last mip
    };
    for (const Case& c : cases)
    {
        m_Caps->maxTextureSize = c.maxSize;
        // Has to run for every row, since the check after the upload expects exactly one recorded
        // upload.
        m_Device.ClearCalls();
        m_Device.SetKeepTextureBytes(true);
        UploadTextureDataParams params;
        params.texture = TextureID(9);
        params.data = bytes.data();
        params.dataSize = static_cast<int64_t>(bytes.size());
        params.width = c.width;
        params.height = c.height;
        params.mipCount = c.mips;
        params.skipMipLevels = c.skip;
        params.device = &m_Device;
        EXPECT_TRUE(UploadTexture2DData(params));
        ASSERT_EQ(1u, m_Device.GetTextureUploads().size());
        const GfxDeviceNull::TextureUpload& u = m_Device.GetTextureUploads()[0];
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " skip " << c.skip << " max " << c.maxSize);
        EXPECT_EQ(c.upWidth, u.width);
        EXPECT_EQ(c.upHeight, u.height);
        EXPECT_EQ(c.upMips, u.mipCount);
        EXPECT_EQ(c.upFormat, u.format);
        // With a single mip there is nothing smaller to fall back to, so the device gets one fixed
        // ARGB32 pixel, alpha first, that owes nothing to the source bytes, which are all 7.
        if (c.upFormat == kTexFormatARGB32)
        {
            ASSERT_EQ(4u, u.bytes.size());
            EXPECT_EQ(255, u.bytes[0]);
            EXPECT_EQ(128, u.bytes[1]);
            EXPECT_EQ(128, u.bytes[2]);
            EXPECT_EQ(255, u.bytes[3]);
        }
        else
        {
            int64_t skipped = 0;
            // Sums the levels above the uploaded one. Watching the width is enough, as both sides
            // halve together. For 256 x 256 uploaded at 64 x 64 that is 262144 + 65536 = 327680
            // bytes, which leaves 196608 of the buffer.
            for (int w = c.width, h = c.height; w > c.upWidth; w /= 2, h = std::max(h / 2, 1))
                skipped += CalculateImageSize(w, h, kTexFormatRGBA32);
            EXPECT_EQ(static_cast<int64_t>(bytes.size()) - skipped, u.size) << "the byte count shrinks with the skipped mips";
        }
    }
}

TEST_F(TextureBaseTest, RetainAndReleaseCountExtraOwners)
{
    // Made without the fixture's Make, because its teardown would destroy the texture a second
    // time.
    Texture2D* kept = NewTexture2D();
    const int keptID = kept->GetInstanceID();
    kept->Release();
    EXPECT_EQ(-1, kept->GetRefCount());
    EXPECT_EQ(kept, Object::IDToPointer(keptID)) << "a release without a retain leaves the texture alive";
    DestroySingleObject(kept);

    Texture2D* owned = NewTexture2D();
    const int ownedID = owned->GetInstanceID();
    owned->Retain();
    // The count covers extra owners only: the retain raises it from 0 to 1 and this release brings
    // it back to 0, which destroys the texture. From here on only the saved ID may be used, not
    // the pointer.
    owned->Release();
    EXPECT_EQ(nullptr, Object::IDToPointer(ownedID));
}

TEST_F(TextureBaseTest, RegistryKeepsTheFirstTextureOfAnIdentifier)
{
    Texture2D* a = Make();
    Texture2D* b = Make();
    const TextureID id(0x7FFF0001);
    EXPECT_EQ(nullptr, Texture::FindTextureByID(id));
    Texture::TextureIDMapInsert(std::make_pair(id, static_cast<Texture*>(a)));
    // A duplicate insert is ignored rather than replacing the entry, so the lookup still finds the
    // first texture.
    Texture::TextureIDMapInsert(std::make_pair(id, static_cast<Texture*>(b)));
    EXPECT_EQ(a, Texture::FindTextureByID(id));
    // One erase empties the slot, and the ignored second texture does not surface. It also keeps
    // the static registry from holding a texture the teardown is about to destroy.
    Texture::TextureIDMapErase(id);
    EXPECT_EQ(nullptr, Texture::FindTextureByID(id));
}
