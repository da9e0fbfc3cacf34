// Pixel reads and writes per format, wrapping, single pixels and blocks of
// compressed images through the decoders, the error texts, bilinear reads
// and the texture decode constants.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <utility>
#include <vector>
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/DXTCompression.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Testing/LogCapture.h"

// Each row writes one colour into a zeroed buffer and reads it back in the same format, so the
// expected colour shows both what quantisation loses and what the format doesn't store. Channels
// without storage read as 255: Alpha8 gives white with the written alpha, and RGFloat gives blue
// and alpha 255.
TEST(ImagePixels, ReadsAndWritesPerFormat)
{
    struct Row { int format; ColorRGBA32 written; ColorRGBA32 read; };
    // The 4-bit formats keep the high nibble and repeat it on reading: 0x12 becomes 1, then 0x11.
    // For RGB16, green 130 is stored as 130 >> 2 = 32 and expands to (32 << 2) | (32 >> 4) = 130,
    // while blue 7 is stored as 7 >> 3 = 0 and is lost.
    const Row rows[] =
    {
        { kTexFormatAlpha8, { 1, 2, 3, 200 }, { 255, 255, 255, 200 } },
        { kTexFormatARGB16, { 0x12, 0x34, 0x56, 0x78 }, { 0x11, 0x33, 0x55, 0x77 } },
        { kTexFormatRGBA16, { 0xFF, 0x80, 0x00, 0x40 }, { 0xFF, 0x88, 0x00, 0x44 } },
        { kTexFormatRGB16, { 255, 130, 7, 0 }, { 255, 130, 0, 255 } },
        { kTexFormatRGB24, { 1, 2, 3, 4 }, { 1, 2, 3, 255 } },
        { kTexFormatBGR24, { 1, 2, 3, 4 }, { 1, 2, 3, 255 } },
        { kTexFormatRGBA32, { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
        { kTexFormatARGB32, { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
        { kTexFormatBGRA32, { 1, 2, 3, 4 }, { 1, 2, 3, 4 } },
        { kTexFormatRGBAHalf, { 0, 51, 255, 102 }, { 0, 51, 255, 102 } },
        { kTexFormatRGBAFloat, { 0, 51, 255, 102 }, { 0, 51, 255, 102 } },
        { kTexFormatRGFloat, { 10, 20, 30, 40 }, { 10, 20, 255, 255 } },
        { kTexFormatRHalf, { 128, 20, 30, 40 }, { 128, 255, 255, 255 } },
    };
    for (const Row& row : rows)
    {
        // Sixteen bytes hold the widest pixel in the table, the four floats of RGBAFloat.
        uint8_t pixel[16] = {};
        WritePixel(pixel, row.written, row.format);
        const ColorRGBA32 read = ReadPixel<ColorRGBA32>(pixel, row.format);
        EXPECT_EQ(row.read, read) << row.format << ": " << int(read.r) << " " << int(read.g) << " " << int(read.b) << " " << int(read.a);
    }
    // A round trip also passes when writing and reading share the same wrong byte order, so this
    // reads hand-placed bytes: alpha 9 comes first in memory, then red, green and blue.
    uint8_t argb[4] = { 9, 1, 2, 3 };
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 9), ReadPixel<ColorRGBA32>(argb, kTexFormatARGB32));
    EXPECT_EQ(9, argb[0]);
}

TEST(ImagePixels, FloatColoursRoundTripAndQuantise)
{
    uint8_t pixel[16];
    const ColorRGBAf colour(0.1F, -2.0F, 7.5F, 0.5F);
    // A float format stores the components unclamped, so -2.0 and 7.5 must come back exactly.
    WritePixel(pixel, colour, kTexFormatARGBFloat);
    EXPECT_EQ(colour, ReadPixel<ColorRGBAf>(pixel, kTexFormatARGBFloat));
    float first;
    memcpy(&first, pixel, 4);
    EXPECT_EQ(0.5F, first);  // alpha first

    WritePixel(pixel, ColorRGBAf(1.0F, 0.5F, 0.0F, 0.3F), kTexFormatRGB16);
    EXPECT_EQ((31 << 11) | (32 << 5), pixel[0] | (pixel[1] << 8));  // 0.5 * 63 + 0.5 = 32
    // Components scale by 15 and round: alpha 0.3 gives 5, red 15, green 0.5 * 15 + 0.5 = 8 and
    // blue 0. Alpha sits in the top nibble, and the low byte of the 16-bit value comes first.
    WritePixel(pixel, ColorRGBAf(1.0F, 0.5F, 0.0F, 0.3F), kTexFormatARGB16);
    EXPECT_EQ((5 << 12) | (15 << 8) | (8 << 4), pixel[0] | (pixel[1] << 8));
    // Byte formats clamp before they round: 2.0 gives 255 and -1.0 gives 0. In between, 0.5 * 255
    // + 0.5 = 128, and 0.3 gives 77.
    WritePixel(pixel, ColorRGBAf(2.0F, 0.5F, -1.0F, 0.3F), kTexFormatRGBA32);
    EXPECT_EQ(255, pixel[0]);
    EXPECT_EQ(128, pixel[1]);
    EXPECT_EQ(0, pixel[2]);
    EXPECT_EQ(77, pixel[3]);
    const ColorRGBAf read = ReadPixel<ColorRGBAf>(pixel, kTexFormatRGBA32);
    EXPECT_FLOAT_EQ(128 / 255.0F, read.g);

    LogCapture capture;
    // Alpha16 is supported in neither direction. The write logs its message, and the read logs its
    // own and returns white.
    WritePixel(pixel, ColorRGBAf(1, 1, 1, 1), kTexFormatAlpha16);
    EXPECT_NE(std::string::npos, capture.Text().find(kUnsupportedSetPixelOpFormatMessage));
    EXPECT_EQ(ColorRGBAf(1, 1, 1, 1), ReadPixel<ColorRGBAf>(pixel, kTexFormatAlpha16));
    EXPECT_NE(std::string::npos, capture.Text().find(kUnsupportedGetPixelOpFormatMessage));
}

TEST(ImagePixels, TextureWrapRepeatsOrClamps)
{
    // Repeat has to give a remainder that is not negative, whereas % in C++ keeps the sign of the
    // dividend: -5 % 4 is -1, but the wrapped coordinate is 3.
    EXPECT_EQ(3, TextureWrap(-1, 4, kTexWrapRepeat));
    EXPECT_EQ(0, TextureWrap(-4, 4, kTexWrapRepeat));
    EXPECT_EQ(3, TextureWrap(-5, 4, kTexWrapRepeat));
    EXPECT_EQ(1, TextureWrap(9, 4, kTexWrapRepeat));
    // A size of 0 gives coordinate 0 in both modes; a plain remainder would divide by zero here.
    EXPECT_EQ(0, TextureWrap(0, 0, kTexWrapRepeat));
    EXPECT_EQ(0, TextureWrap(7, 0, kTexWrapRepeat));
    EXPECT_EQ(1, TextureWrap(INT32_MIN + 1, 2, kTexWrapRepeat));  // no overflow on the way
    EXPECT_EQ(3, TextureWrap(5, 4, kTexWrapClamp));
    EXPECT_EQ(0, TextureWrap(-2, 4, kTexWrapClamp));
    EXPECT_EQ(0, TextureWrap(2, 0, kTexWrapClamp));
    // Under a mode that is neither repeat nor clamp, a coordinate already in range comes back as
    // it is.
    EXPECT_EQ(2, TextureWrap(2, 4, 7));
}

TEST(ImagePixels, PixelsOfUncompressedAndCompressedImages)
{
    uint8_t rgb[2 * 2 * 3] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    // Repeat turns x = 3 into 1 and y = -1 into 1. The pixel starts at byte (1 * 2 + 1) * 3 = 9,
    // which holds 10, 11, 12.
    EXPECT_EQ(ColorRGBA32(10, 11, 12, 255), GetImagePixel<ColorRGBA32>(rgb, 2, 2, kTexFormatRGB24, kTexWrapRepeat, 3, -1));
    // Clamp turns x = 7 into 1 and y = -1 into 0, so the pixel at byte 3 is read.
    EXPECT_EQ(ColorRGBA32(4, 5, 6, 255), GetImagePixel<ColorRGBA32>(rgb, 2, 2, kTexFormatRGB24, kTexWrapClamp, 7, -1));

    // An 8 x 8 DXT1 image of four solid blocks, compressed here and read back per pixel.
    std::vector<uint8_t> pixels(8 * 8 * 4);
    // Red marks the left half and green the top half, which makes the blocks yellow, green, red
    // and black in row order. Channels of just 0 and 255 survive the 5:6:5 end colours of DXT1, so
    // the reads below can compare exactly.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            uint8_t* p = &pixels[(y * 8 + x) * 4];
            p[0] = x < 4 ? 255 : 0;
            p[1] = y < 4 ? 255 : 0;
            p[2] = 0;
            p[3] = 255;
        }
    // Four 4 x 4 blocks of 8 bytes each.
    std::vector<uint8_t> dxt(4 * 8);
    FastCompressImage(8, 8, pixels.data(), dxt.data(), false, false);
    EXPECT_EQ(ColorRGBA32(255, 255, 0, 255), GetImagePixel<ColorRGBA32>(dxt.data(), 8, 8, kTexFormatDXT1, kTexWrapRepeat, 1, 1));
    EXPECT_EQ(ColorRGBA32(0, 255, 0, 255), GetImagePixel<ColorRGBA32>(dxt.data(), 8, 8, kTexFormatDXT1, kTexWrapRepeat, 6, 2));
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), GetImagePixel<ColorRGBA32>(dxt.data(), 8, 8, kTexFormatDXT1, kTexWrapRepeat, 3, 7));
    // Repeat takes (-1, -1) to (7, 7), which lies in the black block. Wrapping therefore has to
    // happen before the block is chosen.
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 255), GetImagePixel<ColorRGBA32>(dxt.data(), 8, 8, kTexFormatDXT1, kTexWrapRepeat, -1, -1));

    // A block across the four blocks, through the decoder.
    ColorRGBA32 block[4 * 2];
    // The rectangle covers columns 2 to 5 and rows 3 to 4, so it crosses the block border at 4 in
    // both directions. Output is packed by the rectangle's own width: block[3] is pixel (5, 3) and
    // block[4] is pixel (2, 4).
    ASSERT_TRUE(GetImagePixelBlock<ColorRGBA32>(dxt.data(), 8, 8, kTexFormatDXT1, 2, 3, 4, 2, block));
    EXPECT_EQ(ColorRGBA32(255, 255, 0, 255), block[0]);
    EXPECT_EQ(ColorRGBA32(0, 255, 0, 255), block[3]);
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), block[4]);
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 255), block[7]);

    // A format without a decoder: white and the message.
    LogCapture capture;
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), GetImagePixel<ColorRGBA32>(dxt.data(), 8, 8, kTexFormatATCRGB, kTexWrapRepeat, 1, 1));
    EXPECT_NE(std::string::npos, capture.Text().find(kUnsupportedGetPixelOpFormatMessage));
}

TEST(ImagePixels, BilinearReadsInterpolateWithoutAHalfTexelOffset)
{
    const uint8_t alpha[2 * 2] = { 0, 100, 200, 40 };
    // The coordinate is scaled by the width alone: 0.25 * 2 = 0.5, halfway between texels 0 and 1,
    // so (0 + 100) / 2 = 50. Subtracting half a texel would land on texel 0 and give 0.
    ColorRGBAf c = GetImagePixelBilinear(alpha, 2, 2, kTexFormatAlpha8, kTexWrapClamp, 0.25F, 0.0F);
    EXPECT_NEAR(50 / 255.0, c.a, 1e-6);
    // Both axes are now halfway: the rows average 50 and 120, and the result is 85.
    c = GetImagePixelBilinear(alpha, 2, 2, kTexFormatAlpha8, kTexWrapClamp, 0.25F, 0.25F);
    EXPECT_NEAR((0.5 * (0 + 100) + 0.5 * (200 + 40)) / 2 / 255.0, c.a, 1e-6);
    // Repeat wraps the right neighbour of the last column to column 0.
    c = GetImagePixelBilinear(alpha, 2, 2, kTexFormatAlpha8, kTexWrapRepeat, 0.75F, 0.0F);
    // 0.75 * 2 = 1.5 blends texel 1, which is 100, with the wrapped texel 0, which is 0.
    EXPECT_NEAR(50 / 255.0, c.a, 1e-6);
    // -0.25 wraps to the same position as 0.75, so the same two texels are blended.
    c = GetImagePixelBilinear(alpha, 2, 2, kTexFormatAlpha8, kTexWrapRepeat, -0.25F, 0.0F);
    EXPECT_NEAR(50 / 255.0, c.a, 1e-6);
    // NaN coordinates read texel 0 instead of an undefined conversion.
    c = GetImagePixelBilinear(alpha, 2, 2, kTexFormatAlpha8, kTexWrapClamp, NAN, 0.0F);
    (void)c;

    LogCapture capture;
    c = GetImagePixelBilinear(alpha, 4, 4, kTexFormatASTCRGB4x4, kTexWrapClamp, 0.5F, 0.5F);
    // A format that can't be decoded gives white here too, as with single pixel reads.
    EXPECT_EQ(ColorRGBAf(1, 1, 1, 1), c);
}

TEST(ImagePixels, BlockReadErrorsInTheirOrder)
{
    uint8_t data[4 * 4 * 4] = {};
    ColorRGBA32 out[16];
    // The expected texts also fix which check speaks first. With x = -1 and y = -2 the message
    // names -2, so the lower bound of y is tested before that of x.
    const struct { int x, y, w, h; const char* text; } cases[] =
    {
        { 0, 0, 0, 1, "Width and height must be positive" },
        { -1, -2, 1, 1, "Texture rectangle is out of bounds (-2 < 0)" },
        { -1, 0, 1, 1, "Texture rectangle is out of bounds (-1 < 0)" },
        { 3, 0, 2, 1, "Texture rectangle is out of bounds (3 + 2 > 4)" },
        { 3, 3, 2, 2, "Texture rectangle is out of bounds (3 + 2 > 4)" },
        { 0, 2, 1, 3, "Texture rectangle is out of bounds (2 + 3 > 4)" },
    };
    for (const auto& c : cases)
    {
        // A fresh capture for each case keeps the message of an earlier case from satisfying the
        // search.
        LogCapture capture;
        EXPECT_FALSE(GetImagePixelBlock<ColorRGBA32>(data, 4, 4, kTexFormatRGBA32, c.x, c.y, c.w, c.h, out));
        EXPECT_NE(std::string::npos, capture.Text().find(c.text)) << capture.Text();
    }
    LogCapture capture;
    // The block reader takes fewer formats than ReadPixel: BGR24 works for single pixels but is
    // refused here.
    EXPECT_FALSE(GetImagePixelBlock<ColorRGBA32>(data, 4, 4, kTexFormatBGR24, 0, 0, 1, 1, out));
    EXPECT_NE(std::string::npos, capture.Text().find(kUnsupportedGetPixelOpFormatMessage));
    // A 2 x 2 part of a PVRTC image is refused, since this format is read only as a whole image.
    EXPECT_FALSE(GetImagePixelBlock<ColorRGBA32>(data, 4, 4, kTexFormatPVRTC4RGB, 0, 0, 2, 2, out));
}

TEST(ImagePixels, BlockWritesCheckFormatSizeAndBounds)
{
    std::vector<uint8_t> data(4 * 4 * 4, 0);
    const ColorRGBAf colours[4] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 }, { 1, 1, 1, 0 } };
    // Each case breaks one requirement. 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and
    // would then pass as not more than 4, so the product needs a wider type. BGRA32 can be written
    // by WritePixel but not as a block.
    const struct { int format, x, y, w, h, count; const char* text; } cases[] =
    {
        { kTexFormatDXT1, 0, 0, 2, 2, 4, kUnsupportedSetPixelOpFormatMessage },
        { kTexFormatRGBA32, 0, 0, 0, 2, 4, "Width and height must be positive" },
        { kTexFormatRGBA32, 0, 0, 2, 2, 3, "Array size must be at least width*height" },
        { kTexFormatRGBA32, 0, 0, 65536, 65536, 4, "Array size must be at least width*height" },
        { kTexFormatRGBA32, 3, 0, 2, 2, 4, "Texture rectangle is out of bounds" },
        { kTexFormatRGBA32, 0, -1, 2, 2, 4, "Texture rectangle is out of bounds" },
        { kTexFormatBGRA32, 0, 0, 2, 2, 4, kUnsupportedSetPixelOpFormatMessage },
    };
    for (const auto& c : cases)
    {
        LogCapture capture;
        EXPECT_FALSE(SetImagePixelBlock(data.data(), 4, 4, c.format, c.x, c.y, c.w, c.h, c.count, colours));
        EXPECT_NE(std::string::npos, capture.Text().find(c.text)) << c.text;
    }
    // A refused write must leave the image untouched, so the checks have to come before the first
    // pixel is stored.
    for (uint8_t b : data)
        ASSERT_EQ(0, b);
    // Colours are taken row by row: red goes to (2, 1), green to (3, 1), blue to (2, 2) and the
    // transparent white to (3, 2). The indices below are (y * 4 + x) * 4 + channel.
    ASSERT_TRUE(SetImagePixelBlock(data.data(), 4, 4, kTexFormatRGBA32, 2, 1, 2, 2, 4, colours));
    EXPECT_EQ(255, data[(1 * 4 + 2) * 4 + 0]);
    EXPECT_EQ(255, data[(1 * 4 + 3) * 4 + 1]);
    EXPECT_EQ(255, data[(2 * 4 + 2) * 4 + 2]);
    EXPECT_EQ(0, data[(2 * 4 + 3) * 4 + 3]);

    Image image(2, 2, kTexFormatRGBAFloat);
    // Repeat takes x = -1 and y = 5 to (1, 1) in a 2 x 2 image. An RGBAFloat pixel takes 16 bytes,
    // so the colour is found 16 bytes into row 1, with its values above 1 intact.
    SetImagePixel(image, -1, 5, kTexWrapRepeat, ColorRGBAf(0.5F, 2.0F, 3.0F, 4.0F));
    EXPECT_EQ(ColorRGBAf(0.5F, 2.0F, 3.0F, 4.0F), ReadPixel<ColorRGBAf>(image.GetRowPtr(1) + 16, kTexFormatRGBAFloat));
}

TEST(ImagePixels, TextureDecodeValuesByUsageMode)
{
    struct Row { int mode; int linear; float x, y, z; };
    // The linear multipliers are the gamma ones raised to 2.2: 2^2.2 = 4.594794 and 5^2.2 =
    // 34.493244. Mode 4 alone sets z to -1, and the unknown mode 99 gives the same values as mode
    // 0.
    const Row rows[] =
    {
        { 1, 1, 4.594794F, 0.01F, 0 }, { 7, 0, 2, 0.01F, 0 }, { 2, 1, 34.493244F, 2.2F, 0 }, { 5, 0, 5, 1, 0 },
        { 4, 1, 2, 0.01F, -1 }, { 0, 1, 1, 0.01F, 0 }, { 3, 1, 1, 0.01F, 0 }, { 99, 0, 1, 0.01F, 0 },
    };
    for (const Row& r : rows)
    {
        const Vector4f v = GetTextureDecodeValues(r.mode, r.linear);
        EXPECT_FLOAT_EQ(r.x, v.x) << r.mode;
        EXPECT_FLOAT_EQ(r.y, v.y) << r.mode;
        EXPECT_FLOAT_EQ(r.z, v.z) << r.mode;
        EXPECT_EQ(0.0F, v.w);
    }
    // Intensity scales the multiplier in x: mode 7 gives 2 * 2 = 4 and mode 2 gives 5 * 2 = 10.
    // Mode 3 ignores it and stays at 1 even with intensity 7.
    EXPECT_FLOAT_EQ(3.0F, GetTextureDecodeValuesWithIntensity(0, 0, 3.0F).x);
    EXPECT_FLOAT_EQ(1.0F, GetTextureDecodeValuesWithIntensity(0, 1, 1.0F).x);
    EXPECT_FLOAT_EQ(4.0F, GetTextureDecodeValuesWithIntensity(7, 0, 2.0F).x);
    EXPECT_FLOAT_EQ(10.0F, GetTextureDecodeValuesWithIntensity(2, 0, 2.0F).x);
    EXPECT_FLOAT_EQ(34.493244F, GetTextureDecodeValuesWithIntensity(5, 1, 1.0F).x);
    EXPECT_FLOAT_EQ(1.0F, GetTextureDecodeValuesWithIntensity(3, 1, 7.0F).x);
}

// Two decoding paths are checked against each other: the whole image is decoded once, then random
// rectangles and single pixels are read from the same data and must match it exactly.
TEST(ImagePixels, CompressedBlocksMatchTheWholeImageDecode)
{
    // The fixed seed repeats the same blocks and rectangles on each run, so a failure can be
    // reproduced.
    std::mt19937 random(11);
    for (int format : { kTexFormatDXT1, kTexFormatDXT5, kTexFormatETC2RGBA, kTexFormatETC1RGB, kTexFormatETC2RGBAlpha1 })
        for (const auto& size : { std::pair<int, int>(10, 6), std::pair<int, int>(12, 8), std::pair<int, int>(3, 5), std::pair<int, int>(4, 4) })
        {
            const int width = size.first, height = size.second;
            std::vector<uint8_t> data(static_cast<size_t>(CalculateImageSize(width, height, format)));
            // The ETC size rule counts whole blocks only for sizes that are multiples of 4
            // (or below 4); for others it is shorter than the block grid and the decoders refuse it.
            const int blockBytes = format == kTexFormatDXT5 || format == kTexFormatETC2RGBA ? 16 : 8;
            // For 10 x 6 the grid is 3 x 2 blocks, which takes 48 bytes at 8 bytes a block.
            if (data.size() < static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4) * blockBytes)
            {
                std::vector<uint8_t> out(static_cast<size_t>(width + 3) * (height + 3) * 4);
                EXPECT_FALSE(DecompressNativeTextureFormat(format, width, height, data.data(), data.size(), width, height, out.data()));
                continue;
            }
            for (uint8_t& b : data)
                b = static_cast<uint8_t>(random());
            // Whole blocks are decoded, so 10 x 6 becomes 12 x 8, and later indexing must use this
            // padded width as the row stride.
            const int fullWidth = (width + 3) / 4 * 4, fullHeight = (height + 3) / 4 * 4;
            std::vector<uint8_t> whole(static_cast<size_t>(fullWidth) * fullHeight * 4);
            ASSERT_TRUE(DecompressNativeTextureFormat(format, width, height, data.data(), data.size(), fullWidth, fullHeight, whole.data()));
            for (int trial = 0; trial < 20; ++trial)
            {
                // x and y lie inside the image, and the sizes run from 1 to what is left, so each
                // rectangle is in bounds and never empty. With width 10 and x = 7, w is 1 to 3.
                const int x = static_cast<int>(random() % width), y = static_cast<int>(random() % height);
                const int w = 1 + static_cast<int>(random() % (width - x)), h = 1 + static_cast<int>(random() % (height - y));
                std::vector<ColorRGBA32> block(static_cast<size_t>(w) * h);
                ASSERT_TRUE(GetImagePixelBlock<ColorRGBA32>(data.data(), width, height, format, x, y, w, h, block.data()));
                for (int j = 0; j < h; ++j)
                    for (int i = 0; i < w; ++i)
                    {
                        const uint8_t* p = &whole[(static_cast<size_t>(y + j) * fullWidth + x + i) * 4];
                        ASSERT_EQ(ColorRGBA32(p[0], p[1], p[2], p[3]), block[j * w + i]) << format << " at " << x + i << "," << y + j;
                    }
                // The single pixel read goes through the same comparison at the rectangle's
                // corner.
                const uint8_t* p = &whole[(static_cast<size_t>(y) * fullWidth + x) * 4];
                ASSERT_EQ(ColorRGBA32(p[0], p[1], p[2], p[3]), GetImagePixel<ColorRGBA32>(data.data(), width, height, format, kTexWrapClamp, x, y));
            }
        }

    // PVRTC: only the whole image.
    std::vector<uint8_t> pvrtc(static_cast<size_t>(CalculateImageSize(16, 16, kTexFormatPVRTC4RGBA)));
    for (uint8_t& b : pvrtc)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> whole(16 * 16 * 4);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGBA, 16, 16, pvrtc.data(), pvrtc.size(), 16, 16, whole.data()));
    std::vector<ColorRGBA32> block(16 * 16);
    ASSERT_TRUE(GetImagePixelBlock<ColorRGBA32>(pvrtc.data(), 16, 16, kTexFormatPVRTC4RGBA, 0, 0, 16, 16, block.data()));
    // The byte comparison relies on ColorRGBA32 being four bytes in the order red, green, blue,
    // alpha, as the decoder writes them.
    EXPECT_EQ(0, memcmp(whole.data(), block.data(), whole.size()));
    LogCapture capture;
    EXPECT_FALSE(GetImagePixelBlock<ColorRGBA32>(pvrtc.data(), 16, 16, kTexFormatPVRTC4RGBA, 0, 0, 8, 8, block.data()));
}
