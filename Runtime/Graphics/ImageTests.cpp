// Image and ImageReference: the size table of every format family (and that
// the largest textures do not wrap), clipping, copy blits between sizes,
// resampling through stb_image_resize, mip-map chains, buffer reuse.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImagePixels.h"

TEST(Image, SizeTableByFormatFamily)
{
    struct Row { int format; int w, h; int64_t bytes; };
    // Block formats round each side up to whole blocks: DXT1 at 5 x 5 takes 2 x 2 blocks of 8
    // bytes. PVRTC has a minimum size instead: 4 x 4 at 4 bits is charged as 8 x 8, and 8 x 8 at 2
    // bits as 16 x 8, both 32 bytes. A zero or negative side gives 0.
    const Row rows[] =
    {
        { kTexFormatDXT1, 5, 5, 4 * 8 }, { kTexFormatATCRGB, 4, 4, 8 },
        { kTexFormatDXT5, 5, 3, 2 * 16 }, { kTexFormatDXT3, 1, 1, 16 }, { kTexFormatATCRGBA, 8, 8, 64 },
        { kTexFormatASTCRGB4x4, 6, 6, 4 * 16 }, { kTexFormatASTCRGBA4x4, 4, 4, 16 },
        { kTexFormatPVRTC4RGB, 4, 4, 32 }, { kTexFormatPVRTC4RGBA, 16, 8, 64 },
        { kTexFormatPVRTC2RGB, 8, 8, 32 }, { kTexFormatPVRTC2RGBA, 32, 16, 128 },
        { kTexFormatETC1RGB, 2, 2, 8 }, { kTexFormatETC2RGB, 8, 4, 16 }, { kTexFormatETC2RGBAlpha1, 4, 4, 8 },
        { kTexFormatEACR, 4, 8, 16 }, { kTexFormatEACRSigned, 4, 4, 8 }, { kTexFormatETC1RGB3DS, 8, 8, 32 },
        { kTexFormatETC2RGBA, 4, 4, 16 }, { kTexFormatEACRG, 1, 1, 16 }, { kTexFormatEACRGSigned, 8, 4, 32 }, { kTexFormatETC1RGBA3DS, 8, 8, 64 },
        { 21, 3, 5, 30 },
        { kTexFormatASTCRGB5x5, 11, 6, 3 * 2 * 16 }, { kTexFormatASTCRGBA6x6, 6, 7, 2 * 16 }, { kTexFormatASTCRGB8x8, 9, 9, 4 * 16 },
        { kTexFormatASTCRGBA10x10, 10, 10, 16 }, { kTexFormatASTCRGB12x12, 25, 1, 3 * 16 },
        { kTexFormatRGB24, 3, 3, 27 }, { kTexFormatRGBAFloat, 2, 2, 64 }, { kTexFormatAlpha8, 7, 1, 7 },
        { kTexFormatRGBA32, 0, 4, 0 }, { kTexFormatRGBA32, 4, -1, 0 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.bytes, CalculateImageSize(row.w, row.h, row.format)) << row.format << " " << row.w << "x" << row.h;
    // The typical GPU size counts three-byte pixels as four: 2 * 2 * 4 = 16. RGB16 keeps its two
    // bytes.
    EXPECT_EQ(16, CalculateImageSizeForTypicalGPU(2, 2, kTexFormatRGB24));
    EXPECT_EQ(16, CalculateImageSizeForTypicalGPU(2, 2, kTexFormatBGR24));
    EXPECT_EQ(8, CalculateImageSizeForTypicalGPU(2, 2, kTexFormatRGB16));
    // 16384 x 16384 RGBAFloat is 4 GiB: far beyond 32 bits, exact here.
    EXPECT_EQ(int64_t(16384) * 16384 * 16, CalculateImageSize(16384, 16384, kTexFormatRGBAFloat));
    // The chain adds smaller levels to the base, so its total must exceed the base size; a wrapped
    // sum would fall below it.
    EXPECT_GT(CalculateImageMipMapSize(16384, 16384, kTexFormatRGBAFloat), int64_t(16384) * 16384 * 16);
}

TEST(Image, MipChainSizesAndOffsets)
{
    EXPECT_EQ(1, CalculateMipMapCount3D(1, 1, 1));
    // Levels are counted until the largest side reaches 1, halving with rounding down: 100, 50,
    // 25, 12, 6, 3, 1 makes 7. Depth counts too, so 4 x 4 x 32 has 6.
    EXPECT_EQ(9, CalculateMipMapCount3D(256, 3, 1));
    EXPECT_EQ(7, CalculateMipMapCount3D(100, 60, 1));
    EXPECT_EQ(6, CalculateMipMapCount3D(4, 4, 32));
    EXPECT_EQ(0, CalculateMipMapOffset(64, 64, kTexFormatRGBA32, 0));
    EXPECT_EQ(64 * 64 * 4, CalculateMipMapOffset(64, 64, kTexFormatRGBA32, 1));
    // The offset of a level is the sum of the levels before it: 16384 + 4096 bytes for level 2.
    EXPECT_EQ(64 * 64 * 4 + 32 * 32 * 4, CalculateMipMapOffset(64, 64, kTexFormatRGBA32, 2));
    // An empty image has offset 0 whatever the level.
    EXPECT_EQ(0, CalculateMipMapOffset(0, 64, kTexFormatRGBA32, 3));
    // DXT1 8 x 8: 32 + 8 + 8 + 8 (the 1 x 1 levels still take a block).
    EXPECT_EQ(56, CalculateImageMipMapSize(8, 8, kTexFormatDXT1));
    EXPECT_EQ(4 * 2 * 4, CalculateImageMipLevelSize(16, 8, kTexFormatRGBA32, 2));
    EXPECT_EQ(16 * 8 * 4, CalculateImageMipLevelSize(16, 8, kTexFormatRGBA32, 256));  // level taken modulo 256
    // Even at a shift of 31 each side stays at least 1, so the level is one pixel of 4 bytes.
    EXPECT_EQ(4, CalculateImageMipLevelSize(16, 8, kTexFormatRGBA32, 200));           // shift limited to 31
}

TEST(Image, ClipKeepsTheRectangleInside)
{
    Image image(100, 100, kTexFormatRGBA32);
    struct Case { int x, y, w, h; int ex, ey, ew, eh; };
    // A negative origin moves to 0 without shortening the rectangle: x = -5 with width 10 still
    // gives width 10. Only the far edge cuts: at x = 98 just 2 columns remain. An origin beyond
    // the image stops at its edge with width 0, and a negative height becomes 0.
    const Case cases[] =
    {
        { -5, 0, 10, 4, 0, 0, 10, 4 },
        { 98, 0, 10, 4, 98, 0, 2, 4 },
        { 150, 20, 10, 10, 100, 20, 0, 10 },
        { 10, 99, 5, -3, 10, 99, 5, 0 },
        { 0, -50, 100, 200, 0, 0, 100, 100 },
    };
    for (const Case& c : cases)
    {
        const ImageReference clipped = image.ClipImage(c.x, c.y, c.w, c.h);
        EXPECT_EQ(c.ew, clipped.GetWidth()) << c.x << "," << c.y;
        EXPECT_EQ(c.eh, clipped.GetHeight()) << c.x << "," << c.y;
        EXPECT_EQ(image.GetRowBytes(), clipped.GetRowBytes());
        // The clipped reference shares the image's memory and row pitch, so its data pointer is
        // the origin's byte offset from the start.
        EXPECT_EQ(image.GetImageData() + c.ey * image.GetRowBytes() + c.ex * 4, clipped.GetImageData());
    }
    // Without pixel data there is nothing to offset, and the pointer must stay null.
    EXPECT_EQ(nullptr, ImageReference(4, 4, kTexFormatRGBA32).ClipImage(1, 1, 2, 2).GetImageData());
}

TEST(Image, ReferencesRefuseInvalidImagesAndCompareByBytes)
{
    uint8_t bytes[64] = {};
    // A compressed format, a zero width and Alpha16 each leave the reference without data, even
    // though a valid pointer was passed in.
    EXPECT_EQ(nullptr, ImageReference(4, 4, 16, kTexFormatDXT1, bytes).GetImageData());
    EXPECT_EQ(nullptr, ImageReference(0, 4, 16, kTexFormatRGBA32, bytes).GetImageData());
    EXPECT_EQ(nullptr, ImageReference(4, 4, 16, kTexFormatAlpha16, bytes).GetImageData());
    EXPECT_NE(nullptr, ImageReference(4, 4, 16, kTexFormatABGR32Internal, bytes).GetImageData());
    EXPECT_TRUE(CheckImageFormatValid(1, 1, kTexFormatRGBFloat));
    EXPECT_FALSE(CheckImageFormatValid(1, 1, 22));
    EXPECT_TRUE(CheckImageFormatValid(1, 1, 21));

    uint8_t other[64] = {};
    const ImageReference a(4, 4, 16, kTexFormatRGBA32, bytes), b(4, 4, 16, kTexFormatRGBA32, other);
    EXPECT_TRUE(a == b);
    // Byte 63 is the last of 4 rows of 16 bytes, so the comparison has to reach the very end.
    other[63] = 1;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == ImageReference(4, 4, 16, kTexFormatBGRA32, other));
    // Two references without data are equal when size and format agree.
    EXPECT_TRUE(ImageReference(4, 4, kTexFormatRGBA32) == ImageReference(4, 4, kTexFormatRGBA32));
    EXPECT_TRUE(a.NeedsReformat(4, 5, kTexFormatRGBA32));
    EXPECT_FALSE(a.NeedsReformat(4, 4, kTexFormatRGBA32));
}

TEST(Image, OwnedBuffersHaveZeroedSlackAndAreReused)
{
    Image image(3, 2, kTexFormatRGB24);
    ASSERT_NE(nullptr, image.GetImageData());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(image.GetImageData()) % 16);
    // The pixels take 3 * 2 * 3 = 18 bytes, and the 16 bytes behind them must be zero.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, image.GetImageData()[18 + i]);
    uint8_t* buffer = image.GetImageData();
    // The new size needs 12 bytes, which fit into the existing 18, so the buffer stays where it
    // is.
    image.SetImage(2, 2, kTexFormatRGB24, false);
    EXPECT_EQ(buffer, image.GetImageData());
    image.SetImage(2, 2, kTexFormatRGB24, true);  // not the exact size: a new buffer
    EXPECT_EQ(2 * 3, image.GetRowBytes());
    // Image holds only uncompressed formats, so DXT1 leaves it with no data.
    image.SetImage(4, 4, kTexFormatDXT1, false);
    EXPECT_EQ(nullptr, image.GetImageData());

    // A row too long for the 32-bit row-bytes field: no image, nothing wrapped.
    Image tooWide(200000000, 2, kTexFormatRGBAFloat);
    // One row would take 200000000 * 16 = 3.2 billion bytes, more than a signed 32-bit value can
    // hold.
    EXPECT_EQ(nullptr, tooWide.GetImageData());
    EXPECT_EQ(0, tooWide.GetRowBytes());

    const uint8_t foreign[2 * 8] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    Image copy(2, 2, 8, kTexFormatRGBA32, foreign);  // row pitch 8 in, packed inside
    EXPECT_EQ(8, copy.GetRowBytes());
    EXPECT_EQ(0, memcmp(copy.GetImageData(), foreign, 16));
}

TEST(Image, CopyBlitConvertsOnlyTheCommonArea)
{
    Image src(4, 3, kTexFormatRGBA32), dst(2, 5, kTexFormatARGB32);
    for (int i = 0; i < 4 * 3 * 4; ++i)
        src.GetImageData()[i] = static_cast<uint8_t>(i);
    // The fill marks bytes the blit must not reach. The common area is 2 x 3, so rows 3 and 4 keep
    // 0xEE.
    memset(dst.GetImageData(), 0xEE, 2 * 5 * 4);
    dst.BlitImage(src, ImageReference::kBlitCopy);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 2; ++x)
        {
            const uint8_t* d = dst.GetRowPtr(y) + x * 4;
            if (y < 3)
            {
                const uint8_t* s = src.GetRowPtr(y) + x * 4;
                // The alpha byte moves from the end of the RGBA pixel to the front of the ARGB
                // one, and red follows it.
                EXPECT_EQ(s[3], d[0]);
                EXPECT_EQ(s[0], d[1]);
            }
            else
            {
                EXPECT_EQ(0xEE, d[0]);
            }
        }
}

TEST(Image, ResamplingGoesThroughAWorkingFormat)
{
    // RGBA16 has no resampler layout: it is resampled as RGBA32. A flat colour stays flat.
    Image src(4, 4, kTexFormatRGBA16), dst(9, 7, kTexFormatRGBA16);
    for (int i = 0; i < 16; ++i)
    {
        // Each nibble survives the trip through 8 bits: 4 expands to 0x44 and is cut back to 4.
        // The result can therefore be compared exactly.
        const uint16_t pixel = 0x48C3;
        memcpy(src.GetImageData() + i * 2, &pixel, 2);
    }
    dst.BlitImage(src, ImageReference::kBlitResample);
    for (int i = 0; i < 9 * 7; ++i)
    {
        uint16_t pixel;
        memcpy(&pixel, dst.GetImageData() + i * 2, 2);
        ASSERT_EQ(0x48C3, pixel) << i;
    }

    // Same size: a plain copy, bit for bit.
    Image same(4, 4, kTexFormatRGBA16);
    // The varied bytes would change under a filter, so equality shows that no resampling took
    // place.
    for (int i = 0; i < 32; ++i)
        src.GetImageData()[i] = static_cast<uint8_t>(i * 7);
    same.BlitImage(src, ImageReference::kBlitResample);
    EXPECT_TRUE(same == src);

    // A gradient shrinks to a gradient; edges clamp.
    Image ramp(16, 1, kTexFormatAlpha8), small(4, 1, kTexFormatAlpha8);
    // The ramp runs from 0 to 240. Four source pixels fall on each output pixel, and the first
    // four average (0 + 16 + 32 + 48) / 4 = 24. The tolerance of 12 leaves room for the filter
    // reaching beyond them and for the clamped edge.
    for (int x = 0; x < 16; ++x)
        ramp.GetImageData()[x] = static_cast<uint8_t>(x * 16);
    small.BlitImage(ramp, ImageReference::kBlitResample);
    for (int x = 1; x < 4; ++x)
        EXPECT_GT(small.GetImageData()[x], small.GetImageData()[x - 1]);
    EXPECT_NEAR(24, small.GetImageData()[0], 12);

    // Float images resample as floats; sRGB resampling keeps a flat colour too.
    Image floats(2, 2, kTexFormatRGBAFloat), bigger(5, 5, kTexFormatRGBAFloat);
    for (int i = 0; i < 16; ++i)
    {
        const float v = 0.25F;
        memcpy(floats.GetImageData() + i * 4, &v, 4);
    }
    bigger.BlitImage(floats, ImageReference::kColorSpaceSRGB, ImageReference::kBlitResample);
    float v;
    // This is red of the middle pixel: row 2, column 2, at 16 bytes a pixel. Filter weights and
    // the sRGB conversion round, hence the tolerance.
    memcpy(&v, bigger.GetRowPtr(2) + 2 * 16, 4);
    EXPECT_NEAR(0.25F, v, 1e-3);

    // Negative and unknown modes do nothing.
    Image untouched(4, 4, kTexFormatRGBA16);
    // Any write by the two refused blits would disturb this fill.
    memset(untouched.GetImageData(), 0x11, 32);
    untouched.BlitImage(src, -1);
    untouched.BlitImage(src, 4);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(0x11, untouched.GetImageData()[i]);
}

TEST(Image, ReformatConvertsIntoANewBuffer)
{
    Image image(2, 2, kTexFormatRGB24);
    for (int i = 0; i < 12; ++i)
        image.GetImageData()[i] = static_cast<uint8_t>(10 * i);
    image.ReformatImage(2, 2, kTexFormatARGB32, ImageReference::kBlitCopy);
    EXPECT_EQ(kTexFormatARGB32, image.GetFormat());
    EXPECT_EQ(8, image.GetRowBytes());
    // Pixel 1 of the RGB24 source holds 30, 40, 50. ARGB32 puts alpha first, and the missing alpha
    // becomes 255.
    const uint8_t expected[4] = { 255, 30, 40, 50 };
    EXPECT_EQ(0, memcmp(image.GetImageData() + 4, expected, 4));
    image.ReformatImage(4, 4, kTexFormatARGB32, ImageReference::kBlitScaleNearest);
    EXPECT_EQ(4, image.GetWidth());
    // Doubling the width with nearest sampling takes output pixels 0 and 1 both from source pixel
    // 0.
    EXPECT_EQ(0, memcmp(image.GetImageData(), image.GetImageData() + 4, 4));
}

TEST(Image, MipMapChains)
{
    std::vector<uint8_t> one(1 + 16, 0x42);
    // A 1 x 1 x 1 image has no further level, so none of the 16 bytes behind the pixel may change.
    CreateMipMap(one.data(), one.size(), 1, 1, 1, kTexFormatAlpha8);
    for (size_t i = 1; i < one.size(); ++i)
        EXPECT_EQ(0x42, one[i]);

    // 4 x 1 -> 2 x 1 -> 1 x 1.
    std::vector<uint8_t> row = { 0, 100, 200, 250, 0xEE, 0xEE, 0xEE, 0xEE };
    CreateMipMap(row.data(), row.size(), 4, 1, 1, kTexFormatAlpha8);
    // With a height of 1, just two pixels are averaged: (0 + 100) / 2 = 50 and (200 + 250) / 2 =
    // 225. The last level is built from those two, and 137.5 is cut to 137. Byte 7 lies behind the
    // chain and keeps its fill.
    EXPECT_EQ(50, row[4]);
    EXPECT_EQ(225, row[5]);
    EXPECT_EQ(137, row[6]);
    EXPECT_EQ(0xEE, row[7]);

    // 2 x 2 x 3: the second level averages slices 0 and 1 only.
    std::vector<uint8_t> volume(2 * 2 * 3 + 1 + 16, 0xEE);
    for (int i = 0; i < 4; ++i)
    {
        volume[i] = 10;
        volume[4 + i] = 30;
        volume[8 + i] = 250;
    }
    CreateMipMap(volume.data(), volume.size(), 2, 2, 3, kTexFormatAlpha8);
    // Four pixels of 10 and four of 30 average to 20; with the third slice included the result
    // would be above 90. The next byte must keep its fill, as the chain ends here.
    EXPECT_EQ(20, volume[12]);
    EXPECT_EQ(0xEE, volume[13]);

    // Float and half volumes average in float.
    std::vector<uint8_t> halves((2 * 2 * 2 + 1) * 2 + 16);
    for (int i = 0; i < 8; ++i)
    {
        const uint16_t h = i < 4 ? 0x3C00 : 0x4000;  // 1 and 2
        memcpy(&halves[i * 2], &h, 2);
    }
    CreateMipMap(halves.data(), halves.size(), 2, 2, 2, kTexFormatRHalf);
    uint16_t mip;
    // The base level takes 8 halves of 2 bytes, so the next level starts at byte 16.
    memcpy(&mip, &halves[16], 2);
    EXPECT_EQ(0x3E00, mip);  // 1.5
}

TEST(Image, ConvertPixelsConvertsOneRow)
{
    const uint8_t rgba[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    uint8_t bgra[8];
    // The last argument counts pixels, not bytes: 2 pixels fill the 8 bytes. Red and blue swap
    // places while green and alpha stay.
    ConvertPixels(rgba, kTexFormatRGBA32, bgra, kTexFormatBGRA32, 2);
    const uint8_t expected[8] = { 3, 2, 1, 4, 7, 6, 5, 8 };
    EXPECT_EQ(0, memcmp(expected, bgra, 8));
    uint8_t copy[8] = {};
    ConvertPixels(rgba, kTexFormatRGBA32, copy, kTexFormatRGBA32, 2);
    EXPECT_EQ(0, memcmp(rgba, copy, 8));
}

TEST(Image, FlipAndClearThroughTheReference)
{
    Image image(1, 3, kTexFormatAlpha8);
    image.GetImageData()[0] = 1;
    image.GetImageData()[1] = 2;
    image.GetImageData()[2] = 3;
    // The outer rows trade places, and with an odd height the middle row stays put.
    image.FlipImageY();
    EXPECT_EQ(3, image.GetImageData()[0]);
    EXPECT_EQ(1, image.GetImageData()[2]);
    image.ClearImage(ColorRGBA32(0, 0, 0, 9), ImageReference::kClearAlpha);
    EXPECT_EQ(9, image.GetImageData()[1]);
    ImageReference empty;
    // A reference without pixel data must let both calls return without touching memory.
    empty.FlipImageY();
    empty.ClearImage(ColorRGBA32(0, 0, 0, 0));
}
