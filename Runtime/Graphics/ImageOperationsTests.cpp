// In-place image transforms: premultiplied alpha, RGBM, alpha rewrites,
// four-float curves (every row range of the job-for-each), normal maps,
// border padding and compressed block copies.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/ImageOperations.h"
#include "Testing/LogCapture.h"

TEST(ImageOperations, PremultiplyRGBA32AndARGB32Only)
{
    Image rgba(2, 1, kTexFormatRGBA32);
    const uint8_t pixels[8] = { 200, 100, 50, 128, 255, 255, 255, 0 };
    memcpy(rgba.GetImageData(), pixels, 8);
    Premultiply(rgba);
    const uint8_t expected[8] = { 100, 50, 25, 128, 0, 0, 0, 0 };
    EXPECT_EQ(0, memcmp(expected, rgba.GetImageData(), 8));

    // The raw byte overload, with alpha first. 51 / 255 is exactly 0.2, so 255, 100 and 10 scale
    // to 51, 20 and 2 and the result does not hinge on rounding.
    uint8_t argb[4] = { 51, 255, 100, 10 };
    Premultiply(argb, kTexFormatARGB32, 1);
    EXPECT_EQ(51, argb[0]);
    EXPECT_EQ(51, argb[1]);
    EXPECT_EQ(20, argb[2]);
    EXPECT_EQ(2, argb[3]);

    // The capture has to exist before the call, or the message would be logged unseen.
    LogCapture capture;
    Image rgb(1, 1, kTexFormatRGB24);
    // A refused format must leave the bytes alone, so the fill value is looked for again
    // afterwards.
    memset(rgb.GetImageData(), 77, 3);
    Premultiply(rgb);
    EXPECT_NE(std::string::npos, capture.Text().find("Unsupported"));
    EXPECT_EQ(77, rgb.GetImageData()[2]);
}

TEST(ImageOperations, RGBMDecodeAndAlphaRewrites)
{
    // Alpha 128 times the range 4 gives m = 512. Green would reach 512 * 255 / 510 = 256, which is
    // why it must saturate, and the used-up alpha becomes 255.
    uint8_t rgba[4] = { 100, 255, 10, 128 };
    DecodeRGBM(1, 1, rgba, 4, kTexFormatRGBA32, 4.0F);  // m = 512
    EXPECT_EQ(100, rgba[0]);   // 512 * 100 / 510
    EXPECT_EQ(255, rgba[1]);   // min(255, 256)
    EXPECT_EQ(10, rgba[2]);
    EXPECT_EQ(255, rgba[3]);

    // Two pixels with alpha at bytes 0 and 4, so a wrong pixel stride or alpha offset shows.
    uint8_t argb[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    SetAlphaChannel(2, 1, argb, 8, kTexFormatARGB32, 99);
    EXPECT_EQ(99, argb[0]);
    EXPECT_EQ(99, argb[4]);
    EXPECT_EQ(2, argb[1]);
    // Builds on the previous call: the red bytes 2 and 6 must have survived it to be copied over
    // the 99s.
    SetAlphaToRedChannel(2, 1, argb, 8, kTexFormatARGB32);
    EXPECT_EQ(2, argb[0]);
    EXPECT_EQ(6, argb[4]);

    // 0 and 255 are fixed points of the curve and alpha bypasses it. The blue value ends near
    // 70.99, so rounding instead of truncating would give 71.
    uint8_t xenon[4] = { 0, 255, 64, 17 };
    XenonToNormalSRGBTexture(1, 1, xenon, 4, kTexFormatRGBA32);
    EXPECT_EQ(0, xenon[0]);
    EXPECT_EQ(255, xenon[1]);
    EXPECT_EQ(17, xenon[3]);
    // 64 / 255 = 0.251: 0.0625 + 0.00098 * 0.5 = 0.0630, gamma 0.2784, times 255 truncated.
    EXPECT_EQ(70, xenon[2]);
}

TEST(ImageOperations, FourFloatTransformsReachEveryRowRange)
{
    // 100 rows: 64 ranges, the first of 37 rows, the others of one.
    for (int height : { 1, 63, 64, 100, 130 })
    {
        // Each pixel is 16 bytes, four floats with alpha first. A row that some range skipped
        // would still hold 0.7 in its first float.
        Image image(3, height, kTexFormatARGBFloat);
        for (int i = 0; i < 3 * height; ++i)
        {
            const float pixel[4] = { 0.7F, 1.0F, 0.5F, 3.0F };
            memcpy(image.GetImageData() + i * 16, pixel, 16);
        }
        // Alpha is cleared and the colours are halved, then capped at 1: 3.0 becomes 1.5 and ends
        // as 1.0. The other halves are exact in binary, so plain equality works.
        ConvertImageToDoubleLDR(image);
        for (int i = 0; i < 3 * height; ++i)
        {
            float pixel[4];
            memcpy(pixel, image.GetImageData() + i * 16, 16);
            // ASSERT stops at the first bad pixel, since a skipped range could otherwise report
            // hundreds of failures.
            ASSERT_EQ(0.0F, pixel[0]) << height << " pixel " << i;
            ASSERT_EQ(0.5F, pixel[1]);
            ASSERT_EQ(0.25F, pixel[2]);
            ASSERT_EQ(1.0F, pixel[3]);
        }
    }

    Image image(1, 1, kTexFormatARGBFloat);
    // One value for each path: 0.3 is alpha and must bypass the curve, 0.5 takes the power branch,
    // 0.04 lies under the 0.04045 threshold and is only divided by 12.92, and 1.0 maps to itself.
    const float pixel[4] = { 0.3F, 0.5F, 0.04F, 1.0F };
    memcpy(image.GetImageData(), pixel, 16);
    SRGB_GammaToLinear(image);
    float out[4];
    memcpy(out, image.GetImageData(), 16);
    EXPECT_EQ(0.3F, out[0]);
    EXPECT_NEAR(0.214041F, out[1], 1e-5);
    EXPECT_NEAR(0.04F / 12.92F, out[2], 1e-7);
    EXPECT_EQ(1.0F, out[3]);
    // Runs on the converted image, so 0.214041 has to come back as 0.5.
    SRGB_LinearToGamma(image);
    memcpy(out, image.GetImageData(), 16);
    EXPECT_NEAR(0.5F, out[1], 1e-5);

    // RGBM: white in gamma space encodes as M = ceil(1 * 0.2 * 255) / 255.
    const float white[4] = { 1.0F, 1.0F, 1.0F, 1.0F };
    // The alpha slot receives the multiplier: 1 * 0.2 * 255 = 51, already whole, so the ceiling
    // leaves it alone.
    memcpy(image.GetImageData(), white, 16);
    ConvertImageToRGBM(image);
    memcpy(out, image.GetImageData(), 16);
    EXPECT_FLOAT_EQ(51.0F / 255.0F, out[0]);
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(out[i], 1.0F);

    Image bytes(2, 2, kTexFormatRGBA32);  // not four floats: untouched
    memset(bytes.GetImageData(), 9, 16);
    ConvertImageToDoubleLDR(bytes);
    EXPECT_EQ(9, bytes.GetImageData()[0]);
}

TEST(ImageOperations, DXT5nmNormalsRebuildZ)
{
    // Only bytes 1 and 3 of each pixel carry input. The result holds x, y, z and an alpha of 255,
    // with x taken from the old alpha.
    uint8_t pixels[8] = { 0, 128, 0, 128, 0, 255, 0, 255 };
    ConvertDXT5nmNormalMapToPlain(pixels, 2);
    EXPECT_EQ(128, pixels[0]);
    EXPECT_EQ(128, pixels[1]);
    // 128 decodes to slightly more than 0, so the rebuilt z falls just short of 1 and the byte is
    // 254 rather than 255.
    EXPECT_EQ(254, pixels[2]);  // z close to 1
    EXPECT_EQ(255, pixels[3]);
    EXPECT_EQ(255, pixels[4]);
    EXPECT_EQ(0, pixels[6]);    // (1, 1) lies outside the unit disc: z 0
}

TEST(ImageOperations, PadImageBorderRepeatsTheLastColumnAndRow)
{
    Image image(4, 3, kTexFormatAlpha8);
    memset(image.GetImageData(), 0, 12);
    const uint8_t used[2][2] = { { 1, 2 }, { 3, 4 } };
    // The used area is 2 pixels wide but image rows are 4, so each row is placed through its own
    // pointer.
    for (int y = 0; y < 2; ++y)
        memcpy(image.GetRowPtr(y), used[y], 2);
    PadImageBorder(image, 2, 2);
    // Columns are padded before the last row is repeated, so the corner also gets 4: the third row
    // equals the padded second one.
    const uint8_t expected[12] = { 1, 2, 2, 2, 3, 4, 4, 4, 3, 4, 4, 4 };
    EXPECT_EQ(0, memcmp(expected, image.GetImageData(), 12));
    PadImageBorder(image, 5, 2);  // larger than the image: refused
    EXPECT_EQ(0, memcmp(expected, image.GetImageData(), 12));
}

TEST(ImageOperations, CompressedBlockCopies)
{
    // 8 x 4 DXT1 (two blocks) into 12 x 8 (three by two blocks).
    std::vector<uint8_t> src(16);
    // Distinct byte values, so swapped or shifted blocks cannot pass.
    for (int i = 0; i < 16; ++i)
        src[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> dst(3 * 2 * 8, 0xEE);
    // The last argument asks for the uncovered blocks to be zeroed. A DXT1 block takes 8 bytes, so
    // the source fills the first 16 and the 0xEE marker must vanish from the remaining 32.
    BlitCopyCompressedImage(kTexFormatDXT1, src.data(), 8, 4, dst.data(), 12, 8, true);
    EXPECT_EQ(0, memcmp(src.data(), dst.data(), 16));
    for (size_t i = 16; i < dst.size(); ++i)
        ASSERT_EQ(0, dst[i]) << i;
    std::vector<uint8_t> keep(3 * 2 * 8, 0xEE);
    BlitCopyCompressedImage(kTexFormatDXT1, src.data(), 8, 4, keep.data(), 12, 8, false);
    // Without clearing, the third block of the first row keeps its marker.
    EXPECT_EQ(0xEE, keep[16]);
    std::vector<uint8_t> small(8, 0xEE);
    BlitCopyCompressedImage(kTexFormatDXT1, src.data(), 8, 4, small.data(), 4, 4, true);  // too small: refused
    EXPECT_EQ(0xEE, small[0]);

    // ASTC 5x5: 6 x 6 source is 2 x 2 blocks of 16 bytes.
    std::vector<uint8_t> astc(4 * 16, 7), astcDst(3 * 3 * 16, 0);
    // 11 x 11 pixels make 3 x 3 blocks, a row of 48 bytes. Byte 31 ends the second copied block,
    // byte 32 starts the untouched third and byte 48 starts the next block row.
    BlitCopyCompressedImage(kTexFormatASTCRGB5x5, astc.data(), 6, 6, astcDst.data(), 11, 11, false);
    EXPECT_EQ(7, astcDst[16 + 15]);
    EXPECT_EQ(0, astcDst[32]);
    EXPECT_EQ(7, astcDst[48]);

    // Formats whose stored size is a bit-rate formula rather than whole rows
    // of blocks: a padded copy never reads or writes past either image, at
    // sizes that are not multiples of a block and at sizes below the least.
    struct SizeCase { int format, srcWidth, srcHeight, dstWidth, dstHeight; };
    const SizeCase sizeCases[] = {
        {kTexFormatPVRTC4RGB, 45, 43, 64, 64}, {kTexFormatPVRTC4RGBA, 3, 5, 4, 8}, {kTexFormatPVRTC2RGB, 45, 43, 64, 64},
        {kTexFormatPVRTC2RGBA, 5, 3, 8, 4}, {kTexFormatETC1RGB, 45, 43, 64, 64}, {kTexFormatETC1RGB, 1, 1, 2, 2},
        {kTexFormatETC2RGBA, 45, 43, 48, 44}, {kTexFormatEACRG, 7, 9, 8, 16}, {kTexFormatETC1RGB3DS, 45, 43, 64, 64},
        {kTexFormatDXT5, 45, 43, 64, 64}, {kTexFormatASTCRGBA12x12, 45, 43, 64, 64},
    };
    for (const SizeCase& c : sizeCases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.srcWidth << "x" << c.srcHeight);
        // Exactly the stored sizes, so the sanitizer sees a byte past either.
        std::vector<uint8_t> from(static_cast<size_t>(CalculateImageSize(c.srcWidth, c.srcHeight, c.format)), 0x5A);
        std::vector<uint8_t> to(static_cast<size_t>(CalculateImageSize(c.dstWidth, c.dstHeight, c.format)), 0xEE);
        BlitCopyCompressedImage(c.format, from.data(), c.srcWidth, c.srcHeight, to.data(), c.dstWidth, c.dstHeight, true);
        EXPECT_EQ(0x5A, to[0]);
        // After a clearing copy every stored byte is either source data or zero, so a surviving
        // 0xEE marks a byte that was never reached.
        EXPECT_EQ(0, static_cast<int>(std::count(to.begin(), to.end(), uint8_t(0xEE))));
        // The marker is put back so that the second copy, without clearing, has to write the first
        // byte itself.
        std::fill(to.begin(), to.end(), uint8_t(0xEE));
        BlitCopyCompressedImage(c.format, from.data(), c.srcWidth, c.srcHeight, to.data(), c.dstWidth, c.dstHeight, false);
        EXPECT_EQ(0x5A, to[0]);
    }

    // 8 x 8 DXT5 is 2 x 2 blocks of 16 bytes. Each DXT1 block becomes the second half of a DXT5
    // block, behind 8 alpha bytes.
    std::vector<uint8_t> dxt5(2 * 16 * 2, 0);
    BlitCopyCompressedDXT1ToDXT5(src.data(), 8, 4, dxt5.data(), 8, 8);
    for (int b = 0; b < 2; ++b)
    {
        // Eight 0xFF bytes set both alpha endpoints to 255 and every index to 7, which in that
        // mode means 255: fully opaque.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(0xFF, dxt5[b * 16 + i]);
        EXPECT_EQ(0, memcmp(&src[b * 8], &dxt5[b * 16 + 8], 8));
    }
    // Byte 32 starts the second block row, which the 4 pixel high source does not cover.
    EXPECT_EQ(0, dxt5[32]);
}
