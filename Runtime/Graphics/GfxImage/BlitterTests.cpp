// Pixel blitters: the converter table against the per-pixel readers and
// writers, the documented conversion cases of each format pair, nearest and bilinear scaling (and
// that scaling never reads past exactly sized foreign buffers), the float and
// half paths, clearing and flipping.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/Graphics/GfxImage/Blitter.h"
#include "Runtime/Graphics/HalfFloat.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Testing/LogCapture.h"

namespace
{
    // A buffer of exactly width x height pixels: no slack for ASan to forgive.
    struct ExactImage
    {
        // Declared before ref because members are initialised in declaration order and ref takes
        // bytes.data(). Swapping the two would hand ref a pointer from a vector that has not been
        // constructed yet.
        std::vector<uint8_t> bytes;
        ImageReference ref;
        // Rows are packed with no padding, so the pitch is width times pixel size, and the vector
        // starts zeroed. Several tests rely on those zeros for pixels or channels that a call must
        // leave alone. A test that assigns a list to bytes must give exactly as many bytes as the
        // image has, so that the storage is reused and ref stays valid.
        ExactImage(int width, int height, int format)
            : bytes(static_cast<size_t>(width) * height * GetImagePixelBytes(format)),
              ref(width, height, width * GetImagePixelBytes(format), format, bytes.data()) {}
        uint8_t* Pixel(int x, int y) { return ref.GetRowPtr(y) + x * GetImagePixelBytes(ref.GetFormat()); }
    };

    // The pair tests below run over this list squared, so adding a format here also demands that
    // it convert to and from each of the others.
    const int kPublicIntegerFormats[] =
    {
        kTexFormatAlpha8, kTexFormatRGB16, kTexFormatRGB24, kTexFormatARGB16, kTexFormatARGB32,
        kTexFormatBGR24, kTexFormatRGBA16, kTexFormatBGRA32, kTexFormatRGBA32
    };

    // Alpha8 is the one entry of the list above without colour; a new colourless format would have
    // to be added here too.
    bool HasRGB(int format) { return format != kTexFormatAlpha8; }
}

TEST(Blitter, SpecifiedConversionCases)
{
    // 255, 128, 0 narrows to the fields 31, 32, 0, which pack to 0xF800 | 0x0400 = 0xFC00, stored
    // low byte first. Widening repeats the top bits of a field in its low bits, so green comes
    // back as (32 << 2) | (32 >> 4) = 130 rather than 128, while 31 returns to a full 255.
    ExactImage rgb24(1, 1, kTexFormatRGB24), rgb16(1, 1, kTexFormatRGB16), back(1, 1, kTexFormatRGB24);
    const uint8_t orange[3] = { 255, 128, 0 };
    memcpy(rgb24.bytes.data(), orange, 3);
    prcore::BlitImage(rgb24.ref, rgb16.ref, ImageReference::kBlitCopy);
    EXPECT_EQ(0xFC00, rgb16.bytes[0] | (rgb16.bytes[1] << 8));
    prcore::BlitImage(rgb16.ref, back.ref, ImageReference::kBlitCopy);
    EXPECT_EQ(255, back.bytes[0]);
    EXPECT_EQ(130, back.bytes[1]);
    EXPECT_EQ(0, back.bytes[2]);

    // The two bytes form 0x8F42, whose nibbles from the top are A = 8, R = F, G = 4, B = 2. Each
    // nibble is doubled into a byte (8 becomes 0x88), and ARGB32 stores them with alpha first.
    ExactImage argb16(1, 1, kTexFormatARGB16), argb32(1, 1, kTexFormatARGB32);
    argb16.bytes[0] = 0x42;
    argb16.bytes[1] = 0x8F;
    prcore::BlitImage(argb16.ref, argb32.ref, ImageReference::kBlitCopy);
    EXPECT_EQ((std::vector<uint8_t>{ 0x88, 0xFF, 0x44, 0x22 }), argb32.bytes);

    ExactImage alpha8(1, 1, kTexFormatAlpha8), black(1, 1, kTexFormatRGB24);
    alpha8.bytes[0] = 200;
    // The destination is filled with a non-zero value so that black must come from the blit and
    // not from the zeroed buffer.
    memset(black.bytes.data(), 0x77, 3);
    prcore::BlitImage(alpha8.ref, black.ref, ImageReference::kBlitCopy);
    EXPECT_EQ((std::vector<uint8_t>{ 0, 0, 0 }), black.bytes);
}

TEST(Blitter, EveryPairOfIntegerLayoutsConvertsAsItsChannelsSay)
{
    // A fixed seed keeps a failure repeatable from run to run.
    std::mt19937 random(7);
    for (int srcFormat : kPublicIntegerFormats)
        for (int dstFormat : kPublicIntegerFormats)
            for (int trial = 0; trial < 20; ++trial)
            {
                const ColorRGBA32 color(static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                        static_cast<uint8_t>(random()), static_cast<uint8_t>(random()));
                ExactImage src(1, 1, srcFormat), dst(1, 1, dstFormat);
                // Writing the colour into the source format first drops the bits that format
                // cannot hold. The expected result therefore starts from what is read back, not
                // from the random colour itself.
                WritePixel(src.Pixel(0, 0), color, srcFormat);
                // What the source holds, with an alpha-only source giving black.
                ColorRGBA32 held = ReadPixel<ColorRGBA32>(src.Pixel(0, 0), srcFormat);
                // The colour that the reader reports for an alpha-only pixel is overridden here,
                // because a blit from such a source writes black.
                if (!HasRGB(srcFormat))
                    held.r = held.g = held.b = 0;
                ExactImage expected(1, 1, dstFormat);
                WritePixel(expected.Pixel(0, 0), held, dstFormat);

                prcore::BlitImage(src.ref, dst.ref, ImageReference::kBlitCopy);
                ASSERT_EQ(expected.bytes, dst.bytes) << srcFormat << " -> " << dstFormat << " trial " << trial;
            }
}

namespace
{
    // The source's bytes: every value of a one- or two-byte layout in order,
    // then random bytes; wider layouts are random throughout.
    void FillEveryValue(ExactImage& image, std::mt19937& random)
    {
        const int bytes = GetImagePixelBytes(image.ref.GetFormat());
        // Everything is randomised first, so pixels beyond the last enumerated value still hold
        // varied data.
        for (size_t i = 0; i < image.bytes.size(); ++i)
            image.bytes[i] = static_cast<uint8_t>(random());
        if (bytes > 2)
            return;
        const size_t values = bytes == 1 ? 256u : 65536u;
        // The loop stops at whichever ends first, the values or the buffer: a row of 67 two-byte
        // pixels gets only the values 0 to 66. The copy takes the first bytes of v in memory,
        // which are its low-order bytes on a little-endian machine.
        for (size_t v = 0; v < values && (v + 1) * bytes <= image.bytes.size(); ++v)
            memcpy(&image.bytes[v * bytes], &v, static_cast<size_t>(bytes));
    }

    // Each pixel as the per-pixel reader and writer convert it.
    ExactImage ExpectedConversion(ExactImage& src, int dstFormat)
    {
        // The reference result goes pixel by pixel through ReadPixel and WritePixel and never
        // calls BlitImage, so it stays independent of the row converters being checked.
        ExactImage expected(src.ref.GetWidth(), src.ref.GetHeight(), dstFormat);
        for (int y = 0; y < src.ref.GetHeight(); ++y)
            for (int x = 0; x < src.ref.GetWidth(); ++x)
            {
                ColorRGBA32 held = ReadPixel<ColorRGBA32>(src.Pixel(x, y), src.ref.GetFormat());
                if (!HasRGB(src.ref.GetFormat()))
                    held.r = held.g = held.b = 0;
                WritePixel(expected.Pixel(x, y), held, dstFormat);
            }
        // Whether the return is elided or moves the vector, the pixel buffer keeps its address, so
        // ref in the returned image still points at its own bytes.
        return expected;
    }
}

// Whole rows (of widths that leave every remainder after a vector loop)
// give the per-pixel results for every source value of the narrow layouts.
TEST(Blitter, WholeRowsConvertEveryPixelAsOnePixelDoes)
{
    std::mt19937 random(11);
    for (int srcFormat : kPublicIntegerFormats)
        for (int dstFormat : kPublicIntegerFormats)
        {
            // Equal formats are left to the one-pixel test above, which includes them.
            if (srcFormat == dstFormat)
                continue;
            // 257 x 256 is 65792 pixels, enough for all 65536 values of a two-byte layout with 256
            // random pixels left over. The odd width also leaves a remainder in each row for any
            // even block size.
            ExactImage src(257, 256, srcFormat), dst(257, 256, dstFormat);
            FillEveryValue(src, random);
            prcore::BlitImage(src.ref, dst.ref, ImageReference::kBlitCopy);
            ASSERT_EQ(ExpectedConversion(src, dstFormat).bytes, dst.bytes) << srcFormat << " -> " << dstFormat;
            // Widths 1 to 67 include rows shorter than a vector block and, for blocks of up to 32
            // pixels, every remainder after at least one full block. Both buffers are exactly
            // sized, so a tail that runs too far leaves its allocation.
            for (int width = 1; width <= 67; ++width)
            {
                ExactImage row(width, 1, srcFormat), out(width, 1, dstFormat);
                FillEveryValue(row, random);
                prcore::BlitImage(row.ref, out.ref, ImageReference::kBlitCopy);
                ASSERT_EQ(ExpectedConversion(row, dstFormat).bytes, out.bytes) << srcFormat << " -> " << dstFormat << " width " << width;
            }
        }
}

TEST(Blitter, InternalLayoutsRoundTripThroughARGB32)
{
    // 1000 holds A, B, G, R; 1001 holds the grey of the luminance table.
    ExactImage argb(1, 1, kTexFormatARGB32), abgr(1, 1, kTexFormatABGR32Internal), back(1, 1, kTexFormatARGB32);
    const uint8_t pixel[4] = { 10, 20, 30, 40 };
    memcpy(argb.bytes.data(), pixel, 4);
    prcore::BlitImage(argb.ref, abgr.ref, ImageReference::kBlitCopy);
    EXPECT_EQ((std::vector<uint8_t>{ 10, 40, 30, 20 }), abgr.bytes);
    prcore::BlitImage(abgr.ref, back.ref, ImageReference::kBlitCopy);
    EXPECT_EQ(argb.bytes, back.bytes);

    // 1001 is no image format: its converters are reached as row functions.
    uint8_t greyByte = 0;
    // Zeroing the whole structure first matters because only the source, destination and pixel
    // count are set for this direct call.
    prcore::InnerInfo info = {};
    info.src = argb.bytes.data();
    info.dst = &greyByte;
    info.count = 1;
    prcore::GetIntegerBlitter(kTexFormatARGB32, kTexFormatLuminance8Internal, 0)(&info);
    // Each weighted channel is truncated before the sum: 5.98, 17.61 and 4.56 give 5 + 17 + 4 =
    // 26. Truncating the total of 28.15 instead would give 28 and fail.
    EXPECT_EQ(static_cast<int>(20 * 0.299) + static_cast<int>(30 * 0.587) + static_cast<int>(40 * 0.114), greyByte);
    uint8_t rgb16[2];
    info.src = &greyByte;
    info.dst = rgb16;
    prcore::GetIntegerBlitter(kTexFormatLuminance8Internal, kTexFormatRGB16, 0)(&info);
    // Grey 26 goes into all three fields at their own widths: 26 >> 3 = 3 for red and blue and 26
    // >> 2 = 6 for green, giving 0x18C3.
    EXPECT_EQ(((greyByte >> 3) << 11) | ((greyByte >> 2) << 5) | (greyByte >> 3), rgb16[0] | (rgb16[1] << 8));
    EXPECT_EQ(greyByte, prcore::Luminance(20, 30, 40));
}

TEST(Blitter, BilinearHalvingAveragesPairsOfPairs)
{
    ExactImage src(4, 4, kTexFormatARGB32), dst(2, 2, kTexFormatARGB32);
    std::mt19937 random(3);
    for (uint8_t& b : src.bytes)
        b = static_cast<uint8_t>(random());
    prcore::BlitImage(src.ref, dst.ref, ImageReference::kBlitScaleBilinear);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c)
            {
                const int a = src.Pixel(2 * x, 2 * y)[c], b = src.Pixel(2 * x + 1, 2 * y)[c];
                const int cc = src.Pixel(2 * x, 2 * y + 1)[c], d = src.Pixel(2 * x + 1, 2 * y + 1)[c];
                // The rounding order is part of the expectation: each row's pair is averaged and
                // truncated, then the two results are. With 1, 0 above 1, 2 this gives (0 + 1) / 2
                // = 0, whereas summing all four first would give 1.
                EXPECT_EQ(((a + b) / 2 + (cc + d) / 2) / 2, dst.Pixel(x, y)[c]) << x << "," << y << " channel " << c;
            }
}

TEST(Blitter, StretchingOnePixelUsesAZeroStep)
{
    ExactImage src(1, 1, kTexFormatRGBA32), dst(3, 1, kTexFormatRGBA32);
    const uint8_t pixel[4] = { 9, 99, 199, 249 };
    memcpy(src.bytes.data(), pixel, 4);
    prcore::BlitImage(src.ref, dst.ref, ImageReference::kBlitScaleBilinear);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(0, memcmp(dst.Pixel(x, 0), pixel, 4)) << x;
    uint32_t start, step;
    // With a single source column there is no neighbour to blend towards, so the step must be 0
    // and each destination pixel samples column 0.
    prcore::BilinearSteps(1, 3, start, step);
    EXPECT_EQ(0u, step);
    prcore::BilinearSteps(4, 2, start, step);
    // Positions are fixed point with 65536 to a source pixel. Going from 4 to 2 steps by 2.0
    // pixels and starts at 0.5, halfway between the first two, which is what makes the halving
    // test above a plain average.
    EXPECT_EQ(131072u, step);
    EXPECT_EQ(32768u, start);
}

TEST(Blitter, NearestSamplesTheCentres)
{
    // The centres of the two destination pixels fall at 1.0 and 3.0 in the source, which picks
    // pixels 1 and 3. Sampling from the left edges would give 10 and 30 instead.
    ExactImage src(4, 1, kTexFormatAlpha8), dst(2, 1, kTexFormatAlpha8);
    src.bytes = { 10, 20, 30, 40 };
    prcore::BlitImage(src.ref, dst.ref, ImageReference::kBlitScaleNearest);
    EXPECT_EQ((std::vector<uint8_t>{ 20, 40 }), dst.bytes);
}

TEST(Blitter, SixteenBitLayoutsScaleFieldByField)
{
    // RGB16: 5-bit weights; a 2 x 1 -> 1 x 1 bilinear shrink lands halfway.
    ExactImage src(2, 1, kTexFormatRGB16), dst(1, 1, kTexFormatRGB16);
    // The values are chosen so that bits leaking between fields show up. Averaging the packed
    // numbers 0xF80A and 0x0FF4 gives 0x83FF, where green's dropped low bit turns blue into 31
    // instead of 15.
    const uint16_t a = (31 << 11) | (0 << 5) | 10, b = (1 << 11) | (63 << 5) | 20;
    memcpy(src.Pixel(0, 0), &a, 2);
    memcpy(src.Pixel(1, 0), &b, 2);
    prcore::BlitImage(src.ref, dst.ref, ImageReference::kBlitScaleBilinear);
    uint16_t out;
    memcpy(&out, dst.bytes.data(), 2);
    EXPECT_EQ((31 + 1) / 2, out >> 11);
    EXPECT_EQ(63 / 2, (out >> 5) & 63);
    EXPECT_EQ((10 + 20) / 2, out & 31);

    ExactImage src4(2, 1, kTexFormatARGB16), dst4(1, 1, kTexFormatARGB16);
    const uint16_t c = 0xF0A2, d = 0x1F04;
    memcpy(src4.Pixel(0, 0), &c, 2);
    memcpy(src4.Pixel(1, 0), &d, 2);
    prcore::BlitImage(src4.ref, dst4.ref, ImageReference::kBlitScaleBilinear);
    memcpy(&out, dst4.bytes.data(), 2);
    EXPECT_EQ(0x8753, out);  // per nibble (a + b) / 2: (15+1)/2, (0+15)/2, (10+0)/2, (2+4)/2
}

TEST(Blitter, ScalingExactlySizedForeignBuffersReadsNothingPastThem)
{
    // Under ASan a read past any of these buffers fails the test run.
    const int sizes[][4] = { { 3, 3, 7, 7 }, { 5, 3, 2, 2 }, { 1, 5, 4, 9 }, { 7, 1, 3, 1 }, { 2, 2, 2, 3 } };
    // Each row is source width, source height, destination width, destination height. Together
    // they cover enlarging, shrinking, and sources with a single row or column, where a bilinear
    // neighbour is easiest to fetch out of bounds.
    for (const auto& s : sizes)
        for (int srcFormat : { kTexFormatRGBA32, kTexFormatRGB24, kTexFormatRGB16, kTexFormatAlpha8, kTexFormatARGB16 })
            for (int dstFormat : { kTexFormatRGBA32, kTexFormatRGB24, kTexFormatBGRA32 })
                for (int mode : { 1, 2 })
                {
                    ExactImage src(s[0], s[1], srcFormat), dst(s[2], s[3], dstFormat);
                    for (size_t i = 0; i < src.bytes.size(); ++i)
                        src.bytes[i] = static_cast<uint8_t>(i * 37);
                    prcore::BlitImage(src.ref, dst.ref, mode);
                }
    // Source and destination share a format here because bilinear scaling of float images refuses
    // differing ones; the source is enlarged to 8 x 5 and then shrunk to 2 x 2.
    for (int format : { kTexFormatRGBAFloat, kTexFormatRHalf, kTexFormatRGFloat })
    {
        ExactImage src(3, 3, format), dst(8, 5, format);
        prcore::BlitImage(src.ref, dst.ref, ImageReference::kBlitScaleBilinear);
        ExactImage small(2, 2, format);
        prcore::BlitImage(src.ref, small.ref, ImageReference::kBlitScaleBilinear);
    }
}

TEST(Blitter, ConvertingAndScalingMatchesConvertingAlone)
{
    // RGB24 scaled into ARGB32 (working layout ARGB32) equals scaling ARGB32 data.
    ExactImage rgb(5, 4, kTexFormatRGB24), argb(5, 4, kTexFormatARGB32), out1(3, 7, kTexFormatARGB32), out2(3, 7, kTexFormatARGB32);
    for (size_t i = 0; i < rgb.bytes.size(); ++i)
        rgb.bytes[i] = static_cast<uint8_t>(i * 53 + 11);
    prcore::BlitImage(rgb.ref, argb.ref, ImageReference::kBlitCopy);
    prcore::BlitImage(rgb.ref, out1.ref, ImageReference::kBlitScaleBilinear);
    prcore::BlitImage(argb.ref, out2.ref, ImageReference::kBlitScaleBilinear);
    EXPECT_EQ(out2.bytes, out1.bytes);
}

TEST(Blitter, BlitAtAnOffsetIsClippedToTheDestination)
{
    ExactImage src(3, 3, kTexFormatAlpha8), dst(4, 4, kTexFormatAlpha8);
    for (int i = 0; i < 9; ++i)
        src.bytes[i] = static_cast<uint8_t>(i + 1);
    // At offset (2, -1) the source's first row lies above the destination and its last column
    // beyond the right edge. What remains is 4, 5 from the second row and 7, 8 from the third,
    // landing in destination rows 0 and 1 at columns 2 and 3.
    prcore::BlitImage(src.ref, dst.ref, 2, -1);
    const std::vector<uint8_t> expected = { 0, 0, 4, 5, 0, 0, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ(expected, dst.bytes);
    prcore::BlitImage(src.ref, dst.ref, 4, 0);  // entirely outside: nothing
    EXPECT_EQ(expected, dst.bytes);
}

TEST(Blitter, FlipSwapsRows)
{
    // Height 1 must come back unchanged, and height 3 has a middle row that stays in place, while
    // 2 and 4 swap every row.
    for (int height : { 1, 2, 3, 4 })
    {
        ExactImage image(2, height, kTexFormatRGB24);
        for (size_t i = 0; i < image.bytes.size(); ++i)
            image.bytes[i] = static_cast<uint8_t>(i);
        const std::vector<uint8_t> before = image.bytes;
        prcore::FlipImageY(image.ref);
        // A row is 6 bytes, two pixels of three bytes each; row y must now hold what row height -
        // 1 - y held before.
        for (int y = 0; y < height; ++y)
            EXPECT_EQ(0, memcmp(image.ref.GetRowPtr(y), before.data() + (height - 1 - y) * 6, 6)) << height;
    }
}

TEST(Blitter, ClearSelectsChannelsByTheirFields)
{
    ExactImage rgb16(2, 1, kTexFormatRGB16);
    rgb16.bytes = { 0x34, 0x12, 0x78, 0x56 };
    const std::vector<uint8_t> before = rgb16.bytes;
    // RGB16 has no alpha field, so clearing only alpha must leave its bytes untouched.
    prcore::ClearImage(rgb16.ref, ColorRGBA32(255, 255, 255, 0), ImageReference::kClearAlpha);
    EXPECT_EQ(before, rgb16.bytes);
    prcore::ClearImage(rgb16.ref, ColorRGBA32(255, 128, 8, 0), ImageReference::kClearColor);
    EXPECT_EQ((31 << 11) | (32 << 5) | 1, rgb16.bytes[0] | (rgb16.bytes[1] << 8));

    ExactImage argb16(1, 1, kTexFormatARGB16);
    argb16.bytes = { 0x21, 0x43 };
    // The pixel starts as 0x4321. Only the top nibble is alpha, and 0xA0 reduces to A, so the
    // colour nibbles 321 survive.
    prcore::ClearImage(argb16.ref, ColorRGBA32(0, 0, 0, 0xA0), ImageReference::kClearAlpha);
    EXPECT_EQ(0xA321, argb16.bytes[0] | (argb16.bytes[1] << 8));

    // The capture has to exist before the call whose message it is meant to collect.
    LogCapture capture;
    ExactImage floats(1, 1, kTexFormatRGBAFloat);
    prcore::ClearImage(floats.ref, ColorRGBA32(1, 2, 3, 4), ImageReference::kClearColorAlpha);
    EXPECT_NE(std::string::npos, capture.Text().find("Clearing float images not supported in player"));
    // Bytes are scaled to 0..1, so 255 becomes 1.0 and 51 becomes 0.2. Alpha is not selected and
    // must still be the buffer's initial zero, which also shows that the refused ClearImage call
    // wrote no alpha.
    prcore::ClearImageFloat(floats.ref, ColorRGBA32(255, 0, 51, 102), ImageReference::kClearColor);
    float values[4];
    memcpy(values, floats.bytes.data(), 16);
    EXPECT_FLOAT_EQ(1.0F, values[0]);
    EXPECT_FLOAT_EQ(0.2F, values[2]);
    EXPECT_EQ(0.0F, values[3]);
}

TEST(Blitter, FloatAndIntegerConversions)
{
    ExactImage floats(1, 1, kTexFormatRGBAFloat), argb(1, 1, kTexFormatARGB32);
    const float pixel[4] = { 0.5F, 1.2F, -1.0F, 0.25F };
    memcpy(floats.bytes.data(), pixel, 16);
    prcore::BlitImage(floats.ref, argb.ref, ImageReference::kBlitCopy);
    // Values are clamped to 0..1 and rounded to nearest: 0.25 * 255 = 63.75 gives 64, 0.5 gives
    // 128, 1.2 gives 255 and -1.0 gives 0. The order changes from R, G, B, A to alpha first.
    EXPECT_EQ((std::vector<uint8_t>{ 64, 128, 255, 0 }), argb.bytes);

    // Missing elements become 1: R only gives opaque white-ish green and blue.
    ExactImage red(1, 1, kTexFormatRFloat), rgba(1, 1, kTexFormatRGBA32);
    const float r = 0.2F;
    memcpy(red.bytes.data(), &r, 4);
    prcore::BlitImage(red.ref, rgba.ref, ImageReference::kBlitCopy);
    EXPECT_EQ((std::vector<uint8_t>{ 51, 255, 255, 255 }), rgba.bytes);

    ExactImage halves(1, 1, kTexFormatRGBAHalf);
    // In ARGB order this is opaque with red 0, green 51 and blue 128, so the halves come out as
    // red, green, blue and then alpha, where 0x3C00 is 1.0.
    argb.bytes = { 255, 0, 51, 128 };
    prcore::BlitImage(argb.ref, halves.ref, ImageReference::kBlitCopy);
    uint16_t h[4];
    memcpy(h, halves.bytes.data(), 8);
    EXPECT_EQ(half(0.0F).bits(), h[0]);
    EXPECT_EQ(half(51 * 0.003921569F).bits(), h[1]);
    EXPECT_EQ(half(128 * 0.003921569F).bits(), h[2]);
    EXPECT_EQ(0x3C00, h[3]);

    // Float layouts reorder elements: ARGBFloat keeps alpha first.
    ExactImage argbFloat(1, 1, kTexFormatARGBFloat);
    memcpy(floats.bytes.data(), pixel, 16);
    prcore::BlitImage(floats.ref, argbFloat.ref, ImageReference::kBlitCopy);
    float reordered[4];
    memcpy(reordered, argbFloat.bytes.data(), 16);
    // Between float layouts the values are moved without clamping: blue is still -1.0 here,
    // although the integer destination above turned it into 0.
    EXPECT_EQ(0.25F, reordered[0]);
    EXPECT_EQ(0.5F, reordered[1]);
    EXPECT_EQ(-1.0F, reordered[3]);
}

TEST(Blitter, FloatScalingNeedsEqualFormats)
{
    LogCapture capture;
    ExactImage src(2, 2, kTexFormatRGBAFloat), dst(4, 4, kTexFormatRGBAHalf);
    // The fill pattern makes any write by the refused blit visible; the destination must be left
    // exactly as it was.
    memset(dst.bytes.data(), 0x5C, dst.bytes.size());
    prcore::BlitImage(src.ref, dst.ref, ImageReference::kBlitScaleBilinear);
    EXPECT_NE(std::string::npos, capture.Text().find("Bilinear floating-point blitter is not supported for different pixel formats"));
    for (uint8_t b : dst.bytes)
        ASSERT_EQ(0x5C, b);

    // Equal formats interpolate: 2 x 1 -> 3 x 1 gives the end points and the middle.
    ExactImage line(2, 1, kTexFormatRFloat), wide(3, 1, kTexFormatRFloat);
    const float ends[2] = { 0.0F, 1.0F };
    memcpy(line.bytes.data(), ends, 8);
    prcore::BlitImage(line.ref, wide.ref, ImageReference::kBlitScaleBilinear);
    float out[3];
    memcpy(out, wide.bytes.data(), 12);
    EXPECT_EQ(0.0F, out[0]);
    EXPECT_FLOAT_EQ(0.5F, out[1]);
    EXPECT_FLOAT_EQ(1.0F, out[2]);

    // Integer source scaled into a float destination: converted, then scaled.
    ExactImage bytes(2, 1, kTexFormatRGBA32), floats(3, 1, kTexFormatRGBAFloat);
    bytes.bytes = { 0, 0, 0, 255, 255, 255, 255, 255 };
    // Unlike two differing float formats, an integer source is accepted. The middle pixel lies
    // halfway between black and white, while alpha is 255 at both ends and stays 1. A tolerance is
    // used because byte scaling and blending in floats need not be exact.
    prcore::BlitImage(bytes.ref, floats.ref, ImageReference::kBlitScaleBilinear);
    float mid[4];
    memcpy(mid, floats.Pixel(1, 0), 16);
    EXPECT_NEAR(0.5F, mid[0], 1e-6);
    EXPECT_NEAR(1.0F, mid[3], 1e-6);
}

TEST(Blitter, ConverterLookupsByMode)
{
    EXPECT_NE(nullptr, prcore::GetIntegerBlitter(kTexFormatRGB24, kTexFormatRGB16, 0));
    // A null result for an integer pair does not mean the conversion fails: the pair tests above
    // blit BGR24 to RGB16 successfully.
    EXPECT_EQ(nullptr, prcore::GetIntegerBlitter(kTexFormatBGR24, kTexFormatRGB16, 0));  // through ARGB32
    EXPECT_EQ(nullptr, prcore::GetIntegerBlitter(kTexFormatRGBAFloat, kTexFormatRGB16, 0));
    // For these pairs mode 1 shares one function despite the different channel orders and
    // destination formats.
    EXPECT_EQ(prcore::GetIntegerBlitter(kTexFormatRGBA32, kTexFormatRGBA32, 1), prcore::GetIntegerBlitter(kTexFormatBGRA32, kTexFormatRGB24, 1));
    EXPECT_EQ(prcore::GetIntegerBlitter(kTexFormatRGB24, kTexFormatRGB24, 2), prcore::GetIntegerBlitter(kTexFormatBGR24, kTexFormatBGR24, 2));
    // Both formats take two bytes, but mode 2 needs separate functions because their fields are
    // split differently, 5-6-5 bits against four nibbles.
    EXPECT_NE(prcore::GetIntegerBlitter(kTexFormatRGB16, kTexFormatRGB16, 2), prcore::GetIntegerBlitter(kTexFormatARGB16, kTexFormatARGB16, 2));
    EXPECT_EQ(nullptr, prcore::GetIntegerBlitter(kTexFormatRGB24, kTexFormatRGB24, 3));
    EXPECT_EQ(kTexFormatARGB32, prcore::DefaultIntegerBlitFormat(2));
    // The two arrays run in parallel: format 7 sits at index 1, so the lookup must return
    // functions[1], and a format that is not listed gives null.
    const int formats[2] = { 5, 7 };
    const prcore::InnerFunc functions[2] = { prcore::GetIntegerBlitter(5, 5, 1), prcore::GetIntegerBlitter(7, 7, 1) };
    EXPECT_EQ(functions[1], prcore::SelectBlitFunc(7, 2, formats, functions));
    EXPECT_EQ(nullptr, prcore::SelectBlitFunc(8, 2, formats, functions));
}
