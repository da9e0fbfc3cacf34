// The run-time DXT compressor: solid blocks, edge repetition, the DXT5 alpha
// block, endpoint order, and the round trip through the software decoder
// (PSNR floors on a generated test picture, with and without dithering).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/DXTCompression.h"
#include "Runtime/Graphics/DXTDecompression.h"

namespace
{
    uint16_t Color0(const uint8_t* colorBlock) { return static_cast<uint16_t>(colorBlock[0] | (colorBlock[1] << 8)); }
    uint16_t Color1(const uint8_t* colorBlock) { return static_cast<uint16_t>(colorBlock[2] | (colorBlock[3] << 8)); }
    // Gathers the four index bytes so that texel i sits at bits 2i and 2i + 1, texel 0 lowest. A
    // whole-block pattern then compares as one number: 0xAAAAAAAA is index 2 in all sixteen
    // places.
    uint32_t Mask(const uint8_t* colorBlock)
    {
        return static_cast<uint32_t>(colorBlock[4]) | (static_cast<uint32_t>(colorBlock[5]) << 8) |
               (static_cast<uint32_t>(colorBlock[6]) << 16) | (static_cast<uint32_t>(colorBlock[7]) << 24);
    }

    std::vector<uint8_t> SolidBlock(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        std::vector<uint8_t> pixels(64);
        for (int i = 0; i < 16; ++i)
        {
            pixels[i * 4 + 0] = r;
            pixels[i * 4 + 1] = g;
            pixels[i * 4 + 2] = b;
            pixels[i * 4 + 3] = a;
        }
        return pixels;
    }

    // A fixed picture: smooth gradients, a hard edge and mild noise.
    std::vector<uint8_t> TestPicture(int width, int height)
    {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        // The fixed seed makes the same noise on each run, which the PSNR floors depend on; the
        // unsigned multiply wraps without undefined behaviour.
        uint32_t seed = 12345;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                seed = seed * 1664525u + 1013904223u;
                // Three bits taken from the top byte, less 4, give noise from -4 to 3. The low
                // bits of such a generator repeat with a short period, so they are not used.
                const int noise = static_cast<int>((seed >> 24) & 7) - 4;
                uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
                auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
                // Dividing by width - 1 makes the last column reach 255 before noise, but needs a
                // width of at least 2; the green line asks the same of height.
                p[0] = clamp(x * 255 / (width - 1) + noise);
                p[1] = clamp(y * 255 / (height - 1) + noise);
                p[2] = clamp((x < width / 2 ? 40 : 220) + noise);
                p[3] = clamp((x + y) * 255 / (width + height - 2));
            }
        return pixels;
    }

    // Takes the mean squared error over the first channels bytes of each 4-byte pixel and turns it
    // into decibels against a peak of 255: an error of 1 gives about 48.1 dB. b must be at least
    // as long as a, and a must not be empty, as the sum is divided by the count.
    double PSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channels)
    {
        double sum = 0;
        size_t count = 0;
        for (size_t i = 0; i < a.size(); i += 4)
            for (int c = 0; c < channels; ++c)
            {
                const double d = static_cast<double>(a[i + c]) - b[i + c];
                sum += d * d;
                ++count;
            }
        const double mse = sum / static_cast<double>(count);
        // Equal pictures would divide by zero, so they get 99 dB, well above the floors used
        // below.
        return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    }
}

TEST(DXTCompression, SolidBlocksUseTheMatchTablesAndIndexTwo)
{
    uint8_t out[8];
    const std::vector<uint8_t> white = SolidBlock(255, 255, 255, 255);
    FastCompressImage(4, 4, white.data(), out, false, false);
    EXPECT_EQ(0xFFFF, Color0(out));
    EXPECT_EQ(0xFFFF, Color1(out));
    // Equal endpoints put the decoder in its three-colour mode, where index 2 is the average of
    // the two, so white still decodes as white.
    EXPECT_EQ(0xAAAAAAAAu, Mask(out));

    const std::vector<uint8_t> color = SolidBlock(200, 100, 30, 255);
    // Dithering is on here, yet the expected values are the plain table entries: a solid block has
    // to bypass it.
    FastCompressImage(4, 4, color.data(), out, false, true);
    const dxtcompress::MatchEntry* m5 = dxtcompress::GetMatch5Table();
    const dxtcompress::MatchEntry* m6 = dxtcompress::GetMatch6Table();
    uint16_t hi = static_cast<uint16_t>((m5[200].hi << 11) | (m6[100].hi << 5) | m5[30].hi);
    uint16_t lo = static_cast<uint16_t>((m5[200].lo << 11) | (m6[100].lo << 5) | m5[30].lo);
    uint32_t mask = 0xAAAAAAAAu;
    // A smaller first endpoint would select the three-colour palette, so the pair is swapped.
    // Indices 2 and 3 then trade places, and the XOR turns binary 10 into 11 in each slot:
    // 0xAAAAAAAA becomes 0xFFFFFFFF.
    if (hi < lo)
        std::swap(hi, lo), mask ^= 0x55555555u;
    EXPECT_EQ(hi, Color0(out));
    EXPECT_EQ(lo, Color1(out));
    EXPECT_EQ(mask, Mask(out));

    // The one-third point of the chosen pair is the colour itself, give or take the table's best error.
    uint8_t decoded[64];
    ASSERT_TRUE(DecompressDXT1(1, 1, 4, 4, out, 8, decoded));
    EXPECT_NEAR(200, decoded[0], 2);
    EXPECT_NEAR(100, decoded[1], 1);
    EXPECT_NEAR(30, decoded[2], 2);
}

TEST(DXTCompression, MatchTablesReproduceEveryValueClosely)
{
    const dxtcompress::MatchEntry* m5 = dxtcompress::GetMatch5Table();
    const dxtcompress::MatchEntry* m6 = dxtcompress::GetMatch6Table();
    for (int i = 0; i < 256; ++i)
    {
        // Widens by copying the top bits into the low ones, as the decoder does: 31 becomes 248 |
        // 7 = 255.
        const int hi5 = (m5[i].hi << 3) | (m5[i].hi >> 2), lo5 = (m5[i].lo << 3) | (m5[i].lo >> 2);
        const int hi6 = (m6[i].hi << 2) | (m6[i].hi >> 4), lo6 = (m6[i].lo << 2) | (m6[i].lo >> 4);
        // 85 / 255 is one third, so this is the point index 2 stands for when the first endpoint
        // is larger. Ends 255 and 0 give 255 - 85 = 170.
        EXPECT_LE(std::abs(hi5 + dxtcompress::Mul8Bit(lo5 - hi5, 85) - i), 1) << i;
        EXPECT_LE(std::abs(hi6 + dxtcompress::Mul8Bit(lo6 - hi6, 85) - i), 1) << i;
    }
    EXPECT_EQ(31, m5[255].hi);
    EXPECT_EQ(31, m5[255].lo);
    EXPECT_EQ(0, m6[0].hi);
    EXPECT_EQ(0, m6[0].lo);
}

TEST(DXTCompression, ABlockDifferingOnlyInAlphaIsNotSolid)
{
    std::vector<uint8_t> block = SolidBlock(255, 255, 255, 255);
    block[7] = 0;  // pixel 1 transparent
    uint8_t out[8];
    FastCompressImage(4, 4, block.data(), out, false, false);
    // The axis search gives 0xFFFF for both ends and the refinement keeps them:
    // the mask stays 0 instead of the solid path's 0xAAAAAAAA.
    EXPECT_EQ(0xFFFF, Color0(out));
    EXPECT_EQ(0xFFFF, Color1(out));
    EXPECT_EQ(0u, Mask(out));
}

TEST(DXTCompression, EdgeBlocksRepeatTheLastColumnAndRow)
{
    // 5 x 5: four blocks; the right column of blocks is column 4 repeated.
    std::vector<uint8_t> pixels(5 * 5 * 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
        {
            uint8_t* p = &pixels[(y * 5 + x) * 4];
            p[0] = static_cast<uint8_t>(x == 4 ? 250 : 10);
            p[1] = static_cast<uint8_t>(y == 4 ? 250 : 10);
            p[2] = 128;
            p[3] = 255;
        }
    // The 0xCC fill exposes a block that was not written: it would decode to red 206 or 0, outside
    // the tolerance of 8 around both 10 and 250.
    std::vector<uint8_t> out(4 * 8, 0xCC);
    FastCompressImage(5, 5, pixels.data(), out.data(), false, false);
    std::vector<uint8_t> decoded(8 * 8 * 4);
    ASSERT_TRUE(DecompressDXT1(2, 2, 8, 8, out.data(), out.size(), decoded.data()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const uint8_t* p = &decoded[(y * 8 + x) * 4];
            EXPECT_NEAR(x >= 4 ? 250 : 10, p[0], 8) << x << "," << y;
            EXPECT_NEAR(y >= 4 ? 250 : 10, p[1], 8) << x << "," << y;
        }
    // The right blocks are solid: every position holds column 4.
    EXPECT_EQ(0xAAAAAAAAu, Mask(&out[3 * 8]));
}

TEST(DXTCompression, DXT5AlphaBlockOfOnlyOpaqueAndTransparent)
{
    std::vector<uint8_t> block = SolidBlock(50, 60, 70, 255);
    for (int i = 0; i < 16; i += 3)
        block[i * 4 + 3] = 0;
    uint8_t out[16];
    FastCompressImage(4, 4, block.data(), out, true, false);
    EXPECT_EQ(255, out[0]);
    EXPECT_EQ(0, out[1]);
    uint64_t bits = 0;
    // Six bytes form one 48-bit little-endian string of 3-bit indices; texel i starts at bit 3i.
    // As 255 > 0, index 0 is the first endpoint, 255, and index 1 the second, 0.
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<uint64_t>(out[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i % 3 == 0 ? 1u : 0u, (bits >> (3 * i)) & 7) << i;
    uint8_t decoded[64];
    ASSERT_TRUE(DecompressDXT5(1, 1, 4, 4, out, 16, decoded));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i % 3 == 0 ? 0 : 255, decoded[i * 4 + 3]);
}

TEST(DXTCompression, Colour0IsNeverBelowColour1)
{
    const std::vector<uint8_t> picture = TestPicture(64, 64);
    for (bool dither : { false, true })
    {
        std::vector<uint8_t> out(16 * 16 * 8);
        FastCompressImage(64, 64, picture.data(), out.data(), false, dither);
        for (int b = 0; b < 16 * 16; ++b)
        {
            const uint8_t* block = &out[b * 8];
            // A larger first endpoint selects four opaque colours in the decoder. With equal ends
            // index 3 would be transparent black, so just the uniform masks of index 0 or index 2
            // pass.
            ASSERT_GE(Color0(block), Color1(block)) << b;
            if (Color0(block) == Color1(block))
            {
                EXPECT_TRUE(Mask(block) == 0 || Mask(block) == 0xAAAAAAAAu) << b;
            }
        }
    }
}

TEST(DXTCompression, RoundTripThroughTheDecoderStaysAbovePSNRFloors)
{
    const int size = 128;
    const std::vector<uint8_t> picture = TestPicture(size, size);
    for (bool dither : { false, true })
    {
        SCOPED_TRACE(dither);
        std::vector<uint8_t> dxt1(static_cast<size_t>(size / 4) * (size / 4) * 8);
        FastCompressImage(size, size, picture.data(), dxt1.data(), false, dither);
        std::vector<uint8_t> decoded(picture.size());
        ASSERT_TRUE(DecompressDXT1(size / 4, size / 4, size, size, dxt1.data(), dxt1.size(), decoded.data()));
        const double psnr1 = PSNR(picture, decoded, 3);
        // 38 dB allows a mean squared error of about 10.3, so the measured figures leave some 3 dB
        // of slack.
        EXPECT_GT(psnr1, 38.0);  // measured 41.2 dB (40.9 dithered)

        std::vector<uint8_t> dxt5(dxt1.size() * 2);
        FastCompressImage(size, size, picture.data(), dxt5.data(), true, dither);
        ASSERT_TRUE(DecompressDXT5(size / 4, size / 4, size, size, dxt5.data(), dxt5.size(), decoded.data()));
        EXPECT_GT(PSNR(picture, decoded, 3), 38.0);
        std::vector<uint8_t> alphaOnly(picture.size()), decodedAlpha(picture.size());
        // Alpha is moved into byte 0 of each pixel, since PSNR with one channel reads just that
        // byte.
        for (size_t i = 3; i < picture.size(); i += 4)
            alphaOnly[i - 3] = picture[i], decodedAlpha[i - 3] = decoded[i];
        EXPECT_GT(PSNR(alphaOnly, decodedAlpha, 1), 40.0);
    }
}
