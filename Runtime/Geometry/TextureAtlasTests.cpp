// Atlas packing on the recording null device: placement and rectangles, the
// repeated and null inputs of the simple form, the choice of the atlas
// format (compressed, 16-bit, plain) and the block copies, the growth and
// shrink limits, and that a failed pack leaves the atlas as it was.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include "Runtime/Geometry/TextureAtlas.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
class TextureAtlasTest : public TextureDeviceTest
{
protected:
    // A DXT texture whose every block is the given 8 bytes (DXT1) or 16 (DXT5).
    Texture2D* MakeBlocks(int size, int format, uint8_t seed, int flags = Texture2D::kNoMipmap)
    {
        Texture2D* t = Make();
        EXPECT_TRUE(t->InitTexture(size, size, format, flags, 1, -1));
        uint8_t* data = t->GetWritableImageData(0);
        const int block = format == kTexFormatDXT1 ? 8 : 16;
        for (uint32_t i = 0; i < t->GetTextureData()->GetImageSize(); ++i)
            data[i] = uint8_t(seed + i % block);
        return t;
    }
};

bool Overlap(const Rectf& a, const Rectf& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
}

TEST_F(TextureAtlasTest, OneTextureFillsItsAtlasAndKeepsItsPixels)
{
    Texture2D* source = MakeFilled(64, 64, kTexFormatRGBA32, Texture2D::kNoMipmap);
    Texture2D* atlas = Make();
    Rectf rect;
    ASSERT_TRUE(PackTextureAtlasSimple(atlas, 2048, 1, &source, &rect, 0, false, false));
    EXPECT_EQ(64, atlas->GetDataWidth());
    EXPECT_EQ(64, atlas->GetDataHeight());
    EXPECT_EQ(kTexFormatARGB32, atlas->GetTextureFormat());
    EXPECT_EQ(Rectf(0, 0, 1, 1), rect);
    ColorRGBA32 pixel;
    ASSERT_TRUE(atlas->GetPixels(13, 21, 1, 1, 0, &pixel));
    EXPECT_EQ(13, pixel.r);
    EXPECT_EQ(21, pixel.g);
    EXPECT_EQ(34, pixel.b);
}

TEST_F(TextureAtlasTest, RepeatedTexturesArePackedOnceAndNullInputsGetEmptyRects)
{
    Texture2D* a = MakeFilled(32, 32, kTexFormatRGBA32, Texture2D::kNoMipmap);
    Texture2D* b = MakeFilled(16, 16, kTexFormatRGBA32, Texture2D::kNoMipmap);
    Texture2D* atlas = Make();
    Texture2D* inputs[4] = {a, nullptr, b, a};
    Rectf rects[4];
    ASSERT_TRUE(PackTextureAtlasSimple(atlas, 2048, 4, inputs, rects, 0, false, false));
    EXPECT_EQ(Rectf(0, 0, 0, 0), rects[1]);
    EXPECT_EQ(rects[0], rects[3]);
    EXPECT_FALSE(Overlap(rects[0], rects[2]));
    EXPECT_GT(rects[2].width, 0.0F);
    // The area of 32 x 32 + 16 x 16 once: 64 x 32 (sqrt 35 to 64, 1280 / 64 to 32).
    EXPECT_EQ(64, atlas->GetDataWidth());
    EXPECT_EQ(32, atlas->GetDataHeight());

    // Only null inputs: nothing packed, and still true.
    Texture2D* none[2] = {nullptr, nullptr};
    Texture2D* untouched = MakeFilled(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap);
    EXPECT_TRUE(PackTextureAtlasSimple(untouched, 2048, 2, none, rects, 0, false, false));
    EXPECT_EQ(4, untouched->GetDataWidth());
}

TEST_F(TextureAtlasTest, ThreeSquaresShareTheAtlasTheirAreaSuggests)
{
    Texture2D* t[3] = {MakeFilled(32, 32, kTexFormatRGBA32, 0), MakeFilled(32, 32, kTexFormatRGBA32, 0),
                       MakeFilled(32, 32, kTexFormatRGBA32, 0)};
    Texture2D* atlas = Make();
    Rectf rects[3];
    ASSERT_TRUE(PackTextureAtlas(atlas, 4096, 3, t, rects, 0, 0));
    EXPECT_EQ(64, atlas->GetDataWidth());
    EXPECT_EQ(64, atlas->GetDataHeight());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(0.5F, rects[i].width);
        EXPECT_EQ(0.5F, rects[i].height);
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(Overlap(rects[i], rects[j])) << i << " " << j;
    }
}

TEST_F(TextureAtlasTest, AtlasFormatFollowsItsInputs)
{
    const struct
    {
        const char* name;
        int formats[2];
        int flags[2];
        int sizes[2];
        int maxSize;
        int expected;
    } cases[] = {
        {"all DXT1", {kTexFormatDXT1, kTexFormatDXT1}, {0, 0}, {16, 8}, 2048, kTexFormatDXT1},
        {"DXT1 and DXT5", {kTexFormatDXT1, kTexFormatDXT5}, {0, 0}, {16, 8}, 2048, kTexFormatDXT5},
        {"mipmaps and none", {kTexFormatDXT1, kTexFormatDXT1}, {Texture2D::kMipmapMask, 0}, {16, 8}, 2048, kTexFormatARGB32},
        {"larger than the atlas", {kTexFormatDXT1, kTexFormatDXT1}, {0, 0}, {64, 8}, 32, kTexFormatARGB32},
        {"a plain format among them", {kTexFormatDXT1, kTexFormatRGBA32}, {0, 0}, {16, 8}, 2048, kTexFormatARGB32},
    };
    for (const auto& c : cases)
    {
        Texture2D* t[2];
        for (int i = 0; i < 2; ++i)
        {
            if (c.formats[i] == kTexFormatRGBA32)
                t[i] = MakeFilled(c.sizes[i], c.sizes[i], c.formats[i], c.flags[i]);
            else
                t[i] = MakeBlocks(c.sizes[i], c.formats[i], uint8_t(16 * i), c.flags[i]);
        }
        Texture2D* atlas = Make();
        Rectf rects[2];
        ASSERT_TRUE(PackTextureAtlas(atlas, c.maxSize, 2, t, rects, 0, 0)) << c.name;
        EXPECT_EQ(c.expected, atlas->GetTextureFormat()) << c.name;
        EXPECT_LE(atlas->GetDataWidth(), std::max(c.maxSize, 8)) << c.name;
    }

    // All 16-bit: the first 16-bit format the device takes.
    const struct
    {
        bool argb16, rgba16;
        int expected;
    } sixteen[] = {{true, true, kTexFormatARGB16}, {false, true, kTexFormatRGBA16}, {false, false, kTexFormatARGB32}};
    for (const auto& s : sixteen)
    {
        m_Caps->supportsTextureFormat[kTexFormatARGB16] = s.argb16;
        m_Caps->supportsTextureFormat[kTexFormatRGBA16] = s.rgba16;
        Texture2D* t[2] = {MakeFilled(8, 8, kTexFormatARGB16, 0), MakeFilled(8, 8, kTexFormatRGBA16, 0)};
        Texture2D* atlas = Make();
        Rectf rects[2];
        ASSERT_TRUE(PackTextureAtlas(atlas, 2048, 2, t, rects, 0, 0));
        EXPECT_EQ(s.expected, atlas->GetTextureFormat()) << s.argb16 << s.rgba16;
    }
}

TEST_F(TextureAtlasTest, DXT1BlocksAreConvertedIntoADXT5Atlas)
{
    Texture2D* dxt1 = MakeBlocks(8, kTexFormatDXT1, 0x40);
    Texture2D* dxt5 = MakeBlocks(8, kTexFormatDXT5, 0x80);
    Texture2D* t[2] = {dxt1, dxt5};
    Texture2D* atlas = Make();
    Rectf rects[2];
    ASSERT_TRUE(PackTextureAtlas(atlas, 2048, 2, t, rects, 0, 0));
    ASSERT_EQ(kTexFormatDXT5, atlas->GetTextureFormat());
    const int blocksPerRow = atlas->GetDataWidth() / 4;
    const uint8_t* data = atlas->GetTextureData()->GetImageData(0);
    auto block = [&](const Rectf& r) {
        const int bx = int(r.x * atlas->GetDataWidth()) / 4, by = int(r.y * atlas->GetDataHeight()) / 4;
        return data + (by * blocksPerRow + bx) * 16;
    };
    const uint8_t* converted = block(rects[0]);
    // The DXT1 colour block follows the alpha block unchanged.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(uint8_t(0x40 + i), converted[8 + i]) << i;
    const uint8_t* copied = block(rects[1]);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(uint8_t(0x80 + i), copied[i]) << i;
}

TEST_F(TextureAtlasTest, PackingThatNeverFitsGivesUpAndLeavesTheAtlasAlone)
{
    Texture2D* t[2] = {MakeFilled(8, 8, kTexFormatRGBA32, 0), MakeFilled(8, 8, kTexFormatRGBA32, 0)};
    Texture2D* atlas = MakeFilled(4, 4, kTexFormatRGBA32, 0);
    Rectf rects[2] = {Rectf(9, 9, 9, 9), Rectf(9, 9, 9, 9)};
    // A padding as wide as the largest atlas: no shrink ever makes room.
    EXPECT_FALSE(PackTextureAtlas(atlas, 8, 2, t, rects, 8, 0));
    EXPECT_EQ(4, atlas->GetDataWidth());
    EXPECT_EQ(kTexFormatRGBA32, atlas->GetTextureFormat());
    ColorRGBA32 pixel;
    ASSERT_TRUE(atlas->GetPixels(3, 2, 1, 1, 0, &pixel));
    EXPECT_EQ(3, pixel.r);
    EXPECT_FALSE(PackTextureAtlasSimple(atlas, 8, 2, t, rects, 8, true, false));
    EXPECT_EQ(0, CountCalls("UploadTexture2D")) << "nothing is uploaded after a failed pack";
}

TEST_F(TextureAtlasTest, AreaSumsPastTwoGigapixelsKeepTheSizeTheyAskFor)
{
    // Eight 16384 x 16384 inputs sum to 2^31 pixels. The atlas starts at
    // 65536 x 32768 (the square root's power of two, then the area over that
    // width); a sum wrapped to 32 bits would start from a 1-pixel width and
    // grow it to 32768 x 65536, handing out rectangles of the wrong shape.
    // Registered as a native texture, the input holds sizes but no pixels.
    Texture2D* huge = Make();
    ASSERT_TRUE(huge->InitTexture(16384, 16384, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1, 1));
    ASSERT_FALSE(huge->HasTextureData());
    Texture2D* inputs[8];
    std::fill(inputs, inputs + 8, huge);
    Texture2D* atlas = MakeFilled(4, 4, kTexFormatRGBA32, 0);
    Rectf rects[8];

    SerializeLogCapture log;
    // No device takes an atlas this large: placement is decided, the
    // texture refuses the size.
    EXPECT_FALSE(PackTextureAtlas(atlas, 65536, 8, inputs, rects, 0, 0));
    EXPECT_EQ(1u, log.Count("Unable to init atlas texture")) << log.Get();
    EXPECT_EQ(4, atlas->GetDataWidth());
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(0.25F, rects[i].width) << i;
        EXPECT_EQ(0.5F, rects[i].height) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(Overlap(rects[i], rects[j])) << i << " " << j;
    }
}

TEST_F(TextureAtlasTest, UploadRebuildsMipmapsAndCanDropTheCPUCopy)
{
    Texture2D* t = MakeFilled(16, 16, kTexFormatRGBA32, Texture2D::kMipmapMask);
    Texture2D* atlas = Make();
    Rectf rect;
    ASSERT_TRUE(PackTextureAtlasSimple(atlas, 2048, 1, &t, &rect, 0, true, true));
    EXPECT_TRUE(atlas->HasMipMap());
    EXPECT_FALSE(atlas->IsReadable());
    EXPECT_FALSE(atlas->IsUnreloadable());
    EXPECT_TRUE(atlas->IsTextureUploaded());
}

TEST(Geometry, AtlasNodesSplitAlongTheLongerLeftoverAndAlignToBlocks)
{
    Node root;
    root.width = 64;
    root.height = 32;
    float w = 10, h = 10;
    Node* a = root.Insert(w, h, 0, 0, false);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0.0F, a->x);
    EXPECT_EQ(10.0F, a->width);
    EXPECT_EQ(10.0F, a->height);
    // Wider leftover first: the first cut was vertical at 10.
    EXPECT_EQ(10.0F, root.child[1]->x);
    Node aligned;
    aligned.width = 64;
    aligned.height = 64;
    w = h = 10;
    Node* b = aligned.Insert(w, h, 0, 0, true);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(12.0F, aligned.child[0]->height) << "cuts round up to whole blocks of 4";
    w = h = 100;
    EXPECT_EQ(nullptr, aligned.Insert(w, h, 0, 0, true));
    aligned.Reset();
    EXPECT_EQ(nullptr, aligned.child[0]);
    EXPECT_FALSE(aligned.taken);
}
