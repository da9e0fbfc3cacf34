// Software decoders: golden blocks for every DXT, ETC2 and PVRTC mode, built
// bit by bit from the format definitions with the expected texels worked out
// by hand; random blocks against Debian's libsquish (DXT, within 1) and
// libETC1 (ETC1, exact) where they are installed; refusal of short sources,
// odd PVRTC sizes and undecodable formats; clipping to small destinations.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/Graphics/DXTDecompression.h"
#include "Runtime/Graphics/ETC2Decompression.h"
#include "Runtime/Graphics/PVRTCDecompression.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

#if KORVI_HAVE_SQUISH_ORACLE
#include <squish.h>
#endif
#if KORVI_HAVE_ETC1_ORACLE
#include <android/ETC1/etc1.h>
#endif

namespace
{
    // The channels are int, not bytes, so that expected values computed at run time, such as
    // eight[k & 7], can stand in a braced initialiser without a narrowing error, and so that a
    // failure message prints numbers instead of characters.
    struct RGBA { int r, g, b, a; };

    // The width is the row length of the buffer, which may be larger than the decoded image. No
    // bounds are checked, so x and y must lie inside the destination that the test allocated.
    RGBA PixelAt(const std::vector<uint8_t>& image, int width, int x, int y)
    {
        const uint8_t* p = &image[(static_cast<size_t>(y) * width + x) * 4];
        return RGBA{ p[0], p[1], p[2], p[3] };
    }

    // Uses EXPECT, so one run reports each wrong texel. The failure is located in this helper
    // rather than in the calling test, which is why the message carries the coordinates and all
    // four channels of both colours.
    void ExpectPixel(const std::vector<uint8_t>& image, int width, int x, int y, RGBA expected)
    {
        const RGBA got = PixelAt(image, width, x, y);
        EXPECT_TRUE(got.r == expected.r && got.g == expected.g && got.b == expected.b && got.a == expected.a)
            << "texel (" << x << ", " << y << ") is (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
            << "), expected (" << expected.r << ", " << expected.g << ", " << expected.b << ", " << expected.a << ")";
    }

    // DXT colour block: two 5-6-5 colours and one 2-bit index per texel.
    void PutDXTColorBlock(uint8_t* out, uint16_t c0, uint16_t c1, const int index[16])
    {
        // Both colours are stored low byte first. Their order matters as much as their values: for
        // DXT1, c0 > c1 selects the four-colour palette and c0 <= c1 the three-colour one.
        out[0] = c0 & 0xFF; out[1] = c0 >> 8;
        out[2] = c1 & 0xFF; out[3] = c1 >> 8;
        for (int y = 0; y < 4; ++y)
        {
            // One byte holds one row, with the leftmost texel in the lowest bits. A row of indices
            // 0, 1, 2, 3 gives 0 + 4 + 32 + 192 = 0xE4.
            out[4 + y] = 0;
            for (int x = 0; x < 4; ++x)
                out[4 + y] |= static_cast<uint8_t>(index[y * 4 + x] << (2 * x));
        }
    }

    // DXT5 alpha block: endpoints and sixteen 3-bit indices, texel 4y + x.
    void PutDXT5AlphaBlock(uint8_t* out, uint8_t a0, uint8_t a1, const int index[16])
    {
        out[0] = a0; out[1] = a1;
        // The indices are gathered in a 64-bit word first because three-bit fields cross byte
        // borders: texel 2 takes bits 6 to 8 and so lands partly in the first and partly in the
        // second index byte. The 48 bits are then written lowest byte first.
        uint64_t bits = 0;
        for (int k = 0; k < 16; ++k)
            bits |= static_cast<uint64_t>(index[k] & 7) << (3 * k);
        for (int i = 0; i < 6; ++i)
            out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
    }

    // An ETC block as one big-endian 64-bit word built field by field.
    struct ETCWord
    {
        // Starts at zero, so a test names just the fields it cares about; the others, including
        // texel indices that were not set, read as 0.
        uint64_t w = 0;
        // Replaces bits high to low, both inclusive, and cuts off value bits that do not fit.
        // Set(55, 52, 0x8) clears four bits and stores 1000 there. The field must be narrower than
        // 64 bits, or the shift in the mask is undefined. Negative deltas are passed as their
        // three-bit two's complement: 4 means -4 and 6 means -2.
        ETCWord& Set(int high, int low, uint64_t value)
        {
            const uint64_t mask = ((uint64_t(1) << (high - low + 1)) - 1) << low;
            w = (w & ~mask) | ((value << low) & mask);
            return *this;
        }
        // Two index bits of texel (x, y): MSB at 16 + 4x + y, LSB at 4x + y.
        ETCWord& Index(int x, int y, int index)
        {
            // Texels run down the columns, unlike in the DXT helpers, and the two bits of an index
            // lie 16 apart. Index 2 at texel (1, 2) sets bit 22 and clears bit 6.
            Set(16 + 4 * x + y, 16 + 4 * x + y, (index >> 1) & 1);
            return Set(4 * x + y, 4 * x + y, index & 1);
        }
        void Store(uint8_t* out) const
        {
            // The most significant byte goes first, so bits 63 to 56 become byte 0 and bit 33, the
            // differential bit, becomes bit 1 of byte 3.
            for (int i = 0; i < 8; ++i)
                out[i] = static_cast<uint8_t>(w >> (56 - 8 * i));
        }
    };

    // Decodes a single block into a 4 x 4 destination. The 0xEE fill makes a texel that the
    // decoder skipped differ from the expected colours. The result is checked with EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::vector<uint8_t> DecodeOneETCBlock(bool (*decode)(void*, const void*, size_t, int, int, int, int), const uint8_t* block, size_t bytes)
    {
        std::vector<uint8_t> out(16 * 4, 0xEE);
        EXPECT_TRUE(decode(out.data(), block, bytes, 4, 4, 4, 4));
        return out;
    }
}

// ---------------------------------------------------------------- DXT

TEST(DXTDecompression, FourColourBlockInterpolatesThirdsTruncating)
{
    // The first two arguments of the DecompressDXT functions count blocks, the next two give the
    // destination in pixels. 0xF800 is greater than 0x001F, so this block uses the four-colour
    // palette, whose indices 2 and 3 lie one third and two thirds of the way from red to blue.
    uint8_t block[8];
    const int index[16] = { 0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0, 3, 3, 3, 3 };
    PutDXTColorBlock(block, 0xF800, 0x001F, index);  // red > blue
    std::vector<uint8_t> out(64);
    ASSERT_TRUE(DecompressDXT1(1, 1, 4, 4, block, sizeof(block), out.data()));
    ExpectPixel(out, 4, 0, 0, { 255, 0, 0, 255 });
    ExpectPixel(out, 4, 1, 0, { 0, 0, 255, 255 });
    ExpectPixel(out, 4, 2, 0, { 170, 0, 85, 255 });  // (2 * 255 + 0) / 3, (0 + 255) / 3
    ExpectPixel(out, 4, 3, 0, { 85, 0, 170, 255 });
    ExpectPixel(out, 4, 1, 1, { 170, 0, 85, 255 });
    ExpectPixel(out, 4, 3, 3, { 85, 0, 170, 255 });
}

// Swapping the two colours of the previous test makes c0 the smaller one. Index 2 then means the
// truncated midpoint, and index 3 means black with alpha 0 instead of a fourth colour.
TEST(DXTDecompression, ThreeColourModeHasTheMidpointAndTransparentBlack)
{
    uint8_t block[8];
    const int index[16] = { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 };
    std::vector<uint8_t> out(64);

    PutDXTColorBlock(block, 0x001F, 0xF800, index);  // blue < red
    ASSERT_TRUE(DecompressDXT1(1, 1, 4, 4, block, sizeof(block), out.data()));
    ExpectPixel(out, 4, 0, 0, { 0, 0, 255, 255 });
    ExpectPixel(out, 4, 1, 0, { 255, 0, 0, 255 });
    ExpectPixel(out, 4, 2, 0, { 127, 0, 127, 255 });  // (255 + 0) >> 1
    ExpectPixel(out, 4, 3, 0, { 0, 0, 0, 0 });

    // Pins the boundary of the mode choice: only c0 strictly greater than c1 gives four colours.
    // The midpoint of two equal greens is that green, so index 3 being transparent is what tells
    // the modes apart here.
    PutDXTColorBlock(block, 0x07E0, 0x07E0, index);  // equal colours: three-colour mode
    ASSERT_TRUE(DecompressDXT1(1, 1, 4, 4, block, sizeof(block), out.data()));
    ExpectPixel(out, 4, 2, 1, { 0, 255, 0, 255 });
    ExpectPixel(out, 4, 3, 1, { 0, 0, 0, 0 });
}

// The colours are in ascending order, so the colour half is read with the three-colour palette
// although DXT3 carries its own alpha. Index 3 still gives black, but its alpha comes from the
// explicit nibble, widened by 17 so that 15 becomes 255.
TEST(DXTDecompression, DXT3KeepsTheThreeColourPaletteAndExplicitAlpha)
{
    uint8_t block[16];
    for (int y = 0; y < 4; ++y)
    {
        // Texel x of row y gets the nibble 4y + x.
        const uint16_t word = static_cast<uint16_t>((4 * y) | ((4 * y + 1) << 4) | ((4 * y + 2) << 8) | ((4 * y + 3) << 12));
        // The alpha rows are 16-bit words stored low byte first, with the leftmost texel in the
        // lowest nibble. Row 1 holds 4, 5, 6, 7, that is the word 0x7654 and the bytes 0x54, 0x76.
        block[2 * y] = word & 0xFF;
        block[2 * y + 1] = word >> 8;
    }
    const int index[16] = { 3, 3, 3, 3, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1 };
    PutDXTColorBlock(block + 8, 0x001F, 0xF800, index);
    std::vector<uint8_t> out(64);
    ASSERT_TRUE(DecompressDXT3(1, 1, 4, 4, block, sizeof(block), out.data()));
    ExpectPixel(out, 4, 0, 0, { 0, 0, 0, 0 });
    ExpectPixel(out, 4, 3, 0, { 0, 0, 0, 51 });       // black, explicit alpha 17 * 3
    ExpectPixel(out, 4, 1, 1, { 127, 0, 127, 85 });   // midpoint, 17 * 5
    ExpectPixel(out, 4, 2, 2, { 0, 0, 255, 170 });
    ExpectPixel(out, 4, 3, 3, { 255, 0, 0, 255 });
}

TEST(DXTDecompression, DXT5AlphaPalettesInBothModes)
{
    uint8_t block[16];
    int alphaIndex[16];
    // Texels 0 to 7 use the indices in order and 8 to 15 repeat them, so the eight-value check
    // below also covers the upper 24 index bits.
    for (int k = 0; k < 16; ++k)
        alphaIndex[k] = k & 7;
    const int colorIndex[16] = {};
    PutDXTColorBlock(block + 8, 0xFFFF, 0x0000, colorIndex);
    std::vector<uint8_t> out(64);

    // With the first endpoint larger, indices 2 to 7 are steps of one seventh, rounded to nearest
    // and not truncated as colours are. Index 2 is (6 * 200 + 100) / 7 = 185.7, expected as 186.
    PutDXT5AlphaBlock(block, 200, 100, alphaIndex);  // eight-value mode
    ASSERT_TRUE(DecompressDXT5(1, 1, 4, 4, block, sizeof(block), out.data()));
    const int eight[8] = { 200, 100, 186, 171, 157, 143, 129, 114 };
    for (int k = 0; k < 16; ++k)
        ExpectPixel(out, 4, k & 3, k >> 2, { 255, 255, 255, eight[k & 7] });

    // With the first endpoint not larger, indices 2 to 5 are steps of one fifth (20, 40, 60, 80),
    // while 6 and 7 are the constants 0 and 255 whatever the endpoints are.
    PutDXT5AlphaBlock(block, 0, 100, alphaIndex);  // six-value mode
    ASSERT_TRUE(DecompressDXT5(1, 1, 4, 4, block, sizeof(block), out.data()));
    const int six[8] = { 0, 100, 20, 40, 60, 80, 0, 255 };
    for (int k = 0; k < 8; ++k)
        ExpectPixel(out, 4, k & 3, k >> 2, { 255, 255, 255, six[k] });

    // Equal endpoints separate "greater" from "greater or equal" in the mode test: the eight-value
    // mode would give 50 for indices 6 and 7 as well, not 0 and 255.
    PutDXT5AlphaBlock(block, 50, 50, alphaIndex);  // equal endpoints: six-value mode
    ASSERT_TRUE(DecompressDXT5(1, 1, 4, 4, block, sizeof(block), out.data()));
    const int equal[8] = { 50, 50, 50, 50, 50, 50, 0, 255 };
    for (int k = 0; k < 8; ++k)
        ExpectPixel(out, 4, k & 3, k >> 2, { 255, 255, 255, equal[k] });
}

TEST(DXTDecompression, BlocksLandInRowMajorOrderAtTheCallersRowLength)
{
    // 8 x 4 image of two blocks into a destination 10 pixels wide.
    uint8_t blocks[16];
    const int zero[16] = {};
    PutDXTColorBlock(blocks, 0xF800, 0x0000, zero);
    PutDXTColorBlock(blocks + 8, 0x001F, 0x0000, zero);
    // The destination is wider than the two blocks. A decoder that advanced by the image width of
    // 8 instead of the row length of 10 would put every row after the first in the wrong place.
    std::vector<uint8_t> out(10 * 4 * 4, 0x11);
    ASSERT_TRUE(DecompressDXT1(2, 1, 10, 4, blocks, sizeof(blocks), out.data()));
    ExpectPixel(out, 10, 3, 3, { 255, 0, 0, 255 });
    ExpectPixel(out, 10, 4, 0, { 0, 0, 255, 255 });
    ExpectPixel(out, 10, 7, 3, { 0, 0, 255, 255 });
    ExpectPixel(out, 10, 8, 0, { 0x11, 0x11, 0x11, 0x11 });  // beyond the blocks: untouched
}

TEST(DXTDecompression, ASmallImageWritesAWholeBlockOnlyWhenTheDestinationHoldsIt)
{
    uint8_t block[8];
    const int zero[16] = {};
    PutDXTColorBlock(block, 0xF800, 0x0000, zero);

    // A 2 x 2 image decodes one block; a caller that rounded up to 4 x 4 gets all of it.
    std::vector<uint8_t> rounded(4 * 4 * 4, 0);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatDXT1, 2, 2, block, sizeof(block), 4, 4, rounded.data()));
    ExpectPixel(rounded, 4, 3, 3, { 255, 0, 0, 255 });

    // A 2 x 2 destination (with guard bytes after it) is not written past.
    std::vector<uint8_t> exact(2 * 2 * 4 + 64, 0x5A);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatDXT1, 2, 2, block, sizeof(block), 2, 2, exact.data()));
    ExpectPixel(exact, 2, 1, 1, { 255, 0, 0, 255 });
    // The 2 x 2 destination takes 2 * 2 * 4 = 16 bytes, so the guard begins at byte 16. Writing
    // the whole block at this row length would run into it.
    for (size_t i = 16; i < exact.size(); ++i)
        ASSERT_EQ(0x5A, exact[i]) << "byte " << i << " past the destination";
}

TEST(DXTDecompression, AShortSourceIsRefusedAndNothingIsWritten)
{
    // Four blocks of 8 bytes make 32, so the source is exactly one byte short for DXT1, ETC2 RGB
    // and four-bit PVRTC; DXT5 would need 64.
    std::vector<uint8_t> src(8 * 4 - 1, 0xFF);  // 8 x 8 DXT1 needs 32 bytes
    std::vector<uint8_t> out(8 * 8 * 4, 0x33);
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatDXT1, 8, 8, src.data(), src.size(), 8, 8, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatDXT5, 8, 8, src.data(), src.size(), 8, 8, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatETC2RGB, 8, 8, src.data(), src.size(), 8, 8, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGB, 8, 8, src.data(), src.size(), 8, 8, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatDXT1, -4, 8, src.data(), src.size(), 8, 8, out.data()));
    // The byte count is stated as 32, which is enough, so the null destination is the reason left
    // for refusing. The buffer really holds 31 bytes, so the refusal has to come before the source
    // is read.
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatDXT1, 8, 8, src.data(), src.size() + 1, 8, 8, nullptr));
    // Sizes near the 32-bit limit neither wrap nor pass the source check.
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatDXT5, INT32_MAX, INT32_MAX, src.data(), src.size(), 8, 8, out.data()));
    // INT32_MAX texels round up to 2^29 blocks, and at 16 bytes each that is 2^33 bytes, which is
    // 0 in 32-bit arithmetic and would pass the source check. Rounding up by adding 3 to the width
    // would already overflow an int. The PVRTC case below needs 2^58 bytes, also 0 when cut to 32
    // bits.
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatETC2RGBA, INT32_MAX, 4, src.data(), src.size(), 8, 8, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatPVRTC2RGB, 1 << 30, 1 << 30, src.data(), src.size(), 8, 8, out.data()));
    // One check after all the calls is enough, since a write by any of them would leave a byte
    // other than 0x33.
    for (uint8_t b : out)
        ASSERT_EQ(0x33, b);
}

#if KORVI_HAVE_SQUISH_ORACLE
TEST(DXTDecompression, RandomBlocksAgreeWithLibsquishWithinOne)
{
    // The seed is fixed and the output of mt19937 is defined by the standard, so a failing block
    // comes back on every run.
    std::mt19937 random(1234);
    int worst = 0;
    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        const int kind = iteration % 3;
        uint8_t block[16];
        for (uint8_t& b : block)
            b = static_cast<uint8_t>(random());
        // DXT1 consists of the colour block alone; in DXT3 and DXT5 the eight alpha bytes come
        // first. For DXT1 the random endpoints stay in either order, so both palettes are
        // compared.
        uint8_t* color = kind == 0 ? block : block + 8;
        const uint16_t c0 = static_cast<uint16_t>(color[0] | (color[1] << 8));
        const uint16_t c1 = static_cast<uint16_t>(color[2] | (color[3] << 8));
        // libsquish decodes DXT3/5 colour blocks always in four-colour mode.
        if (kind != 0 && c0 <= c1)
            std::swap(color[0], color[2]), std::swap(color[1], color[3]);
        // Swapping cannot put equal endpoints in descending order, so such a block would still
        // select the three-colour palette here and the four-colour one in libsquish. c0 and c1
        // hold the values from before the swap, which does not matter for equality.
        if (kind != 0 && c0 == c1)
            continue;
        std::vector<uint8_t> ours(64);
        const int format = kind == 0 ? kTexFormatDXT1 : (kind == 1 ? kTexFormatDXT3 : kTexFormatDXT5);
        ASSERT_TRUE(DecompressNativeTextureFormat(format, 4, 4, block, kind == 0 ? 8 : 16, 4, 4, ours.data()));
        uint8_t theirs[64];
        squish::Decompress(theirs, block, kind == 0 ? squish::kDxt1 : (kind == 1 ? squish::kDxt3 : squish::kDxt5));
        for (int i = 0; i < 64; ++i)
        {
            const int d = std::abs(ours[i] - theirs[i]);
            worst = std::max(worst, d);
            ASSERT_LE(d, 1) << "kind " << kind << " byte " << i;
        }
    }
    EXPECT_LE(worst, 1);
}
#endif

// ---------------------------------------------------------------- ETC2

TEST(ETC2Decompression, IndividualModeUsesFourBitBasesPerSubBlock)
{
    ETCWord w;
    // With bit 33 clear each channel has two independent four-bit bases, first half then second
    // half: red F and 0, green 8 and 4, blue 2 and 1. Each is widened by 17, so 8 becomes 136 and
    // 4 becomes 68. With bit 32 clear the halves are the left and right pairs of columns.
    w.Set(63, 60, 0xF).Set(59, 56, 0x0).Set(55, 52, 0x8).Set(51, 48, 0x4).Set(47, 44, 0x2).Set(43, 40, 0x1);
    w.Set(39, 37, 0).Set(36, 34, 7).Set(33, 33, 0).Set(32, 32, 0);  // tables 0 and 7, no flip
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            w.Index(x, y, (x + y) & 3);
    uint8_t block[8];
    w.Store(block);
    const std::vector<uint8_t> out = DecodeOneETCBlock(DecompressETC2_RGB8, block, 8);
    // Left: base (255, 136, 34), table {2, 8, -2, -8}; right: base (0, 68, 17), table {47, 183, -47, -183}.
    ExpectPixel(out, 4, 0, 0, { 255, 138, 36, 255 });
    // Index 1 adds 8 to each channel of the left base and red clamps at 255. The right half below
    // clamps at the other end: index 2 subtracts 47 from (0, 68, 17), which leaves (0, 21, 0).
    ExpectPixel(out, 4, 1, 0, { 255, 144, 42, 255 });
    ExpectPixel(out, 4, 0, 2, { 253, 134, 32, 255 });
    ExpectPixel(out, 4, 1, 2, { 247, 128, 26, 255 });
    ExpectPixel(out, 4, 2, 0, { 0, 21, 0, 255 });
    ExpectPixel(out, 4, 3, 0, { 0, 0, 0, 255 });
    ExpectPixel(out, 4, 2, 2, { 47, 115, 64, 255 });
    ExpectPixel(out, 4, 3, 2, { 183, 251, 200, 255 });
}

TEST(ETC2Decompression, DifferentialModeWithFlipAddsTheSignedDelta)
{
    ETCWord w;
    // Each channel has a five-bit base followed by a three-bit signed delta. The delta is added
    // before widening: green 20 - 4 = 16, then (16 << 3) | (16 >> 2) = 132. All three sums must
    // stay within 0 to 31, otherwise the block changes to another mode.
    w.Set(63, 59, 10).Set(58, 56, 3).Set(55, 51, 20).Set(50, 48, 4).Set(47, 43, 31).Set(42, 40, 0);
    // Bits 39 to 37 choose modifier table 2 for the first half and bits 36 to 34 table 3 for the
    // second. Bit 33 selects differential mode, and bit 32 makes the halves the top and bottom
    // pairs of rows.
    w.Set(39, 37, 2).Set(36, 34, 3).Set(33, 33, 1).Set(32, 32, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            w.Index(x, y, x);
    uint8_t block[8];
    w.Store(block);
    const std::vector<uint8_t> out = DecodeOneETCBlock(DecompressETC2_RGB8, block, 8);
    // Top: (82, 165, 255) with {9, 29, -9, -29}; bottom: 10+3, 20-4, 31+0 = (107, 132, 255) with {13, 42, -13, -42}.
    const RGBA top[4] = { { 91, 174, 255, 255 }, { 111, 194, 255, 255 }, { 73, 156, 246, 255 }, { 53, 136, 226, 255 } };
    const RGBA bottom[4] = { { 120, 145, 255, 255 }, { 149, 174, 255, 255 }, { 94, 119, 242, 255 }, { 65, 90, 213, 255 } };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ExpectPixel(out, 4, x, y, y < 2 ? top[x] : bottom[x]);
}

TEST(ETC2Decompression, TModeFromRedOverflow)
{
    ETCWord w;
    // Bits 63 to 59 read as 1 and bits 58 to 56 as 110, which is -2, so the sum is -1. The first
    // red nibble is split around bit 58: 01 from bits 60 and 59, then 10 from bits 57 and 56,
    // together 6, which widens to 102. Bit 58 is set only to force the overflow.
    w.Set(63, 61, 0).Set(60, 59, 1).Set(58, 58, 1).Set(57, 56, 2);  // R 1 + dR -2 overflows; R1 = 0110
    w.Set(55, 52, 0x3).Set(51, 48, 0xC).Set(47, 44, 0x8).Set(43, 40, 0x8).Set(39, 36, 0x8);
    // The distance index joins bits 35 and 34 with bit 32: (2 << 1) | 1 = 5. Bit 33 lies between
    // them and must stay set, or the block would be read in individual mode.
    w.Set(35, 34, 2).Set(33, 33, 1).Set(32, 32, 1);  // distance index 5: 32
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            w.Index(x, y, y);
    uint8_t block[8];
    w.Store(block);
    const std::vector<uint8_t> out = DecodeOneETCBlock(DecompressETC2_RGB8, block, 8);
    // Index 0 is the first colour unchanged; indices 1, 2 and 3 are the second colour (136, 136,
    // 136) plus the distance, unchanged, and minus the distance. Every row uses its own number as
    // index.
    const RGBA paint[4] = { { 102, 51, 204, 255 }, { 168, 168, 168, 255 }, { 136, 136, 136, 255 }, { 104, 104, 104, 255 } };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ExpectPixel(out, 4, x, y, paint[y]);
}

TEST(ETC2Decompression, HModeFromGreenOverflowWithTheOrderingBit)
{
    ETCWord w;
    // Red must stay in range, because a red overflow would select the T mode: bits 63 to 59 read
    // as 10 and the delta as 2, giving 12. The first green nibble is 010 from bits 58 to 56
    // followed by bit 52.
    w.Set(63, 63, 0).Set(62, 59, 0xA).Set(58, 56, 0x2).Set(52, 52, 1);  // R1 = A, G1 = 0101
    w.Set(55, 53, 0).Set(51, 51, 1).Set(50, 50, 1).Set(49, 47, 1);      // G 3 + dG -4 overflows; B1 = 1001
    // The second colour is 4 in each channel, so 68. Bits 34 and 32 supply the upper two bits of
    // the distance index, 1 and 0; the lowest is not stored but comes from comparing the two
    // colours, giving 4 + 0 + 1 = 5. Exchanging the colours would change the distance.
    w.Set(46, 43, 0x4).Set(42, 39, 0x4).Set(38, 35, 0x4).Set(34, 34, 1).Set(33, 33, 1).Set(32, 32, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            w.Index(x, y, x);
    uint8_t block[8];
    w.Store(block);
    const std::vector<uint8_t> out = DecodeOneETCBlock(DecompressETC2_RGB8, block, 8);
    // c1 = (170, 85, 153) >= c2 = (68, 68, 68): ordering bit 1, distance index 5 = 32.
    const RGBA paint[4] = { { 202, 117, 185, 255 }, { 138, 53, 121, 255 }, { 100, 100, 100, 255 }, { 36, 36, 36, 255 } };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ExpectPixel(out, 4, x, y, paint[x]);
}

TEST(ETC2Decompression, PlanarModeFromBlueOverflow)
{
    // Planar blocks have no texel indices. The low 32 bits carry colour fields too, which is why
    // this test does not call Index.
    ETCWord w;
    // Six-bit channels widen as (v << 2) | (v >> 4), so 32 becomes 128 + 2 = 130. Red and green
    // must not overflow, since either would select another mode before blue is looked at.
    w.Set(62, 57, 32);                                  // RO 32 -> 130; R 8 + dR 0 in range
    w.Set(47, 45, 0).Set(42, 42, 1).Set(33, 33, 1);     // B 0 + dB -4 overflows
    // The six bits of this value are split around the differential bit: five in bits 38 to 34 and
    // the last in bit 32.
    w.Set(38, 34, 31).Set(32, 32, 1);                   // RH 63 -> 255
    w.Set(12, 6, 127);                                  // GV 127 -> 255
    uint8_t block[8];
    w.Store(block);
    const std::vector<uint8_t> out = DecodeOneETCBlock(DecompressETC2_RGB8, block, 8);
    // R = (x (255 - 130) + y (0 - 130) + 4 * 130 + 2) / 4, G = (255 y + 2) / 4, B = 0.
    ExpectPixel(out, 4, 0, 0, { 130, 0, 0, 255 });
    ExpectPixel(out, 4, 3, 0, { 224, 0, 0, 255 });
    ExpectPixel(out, 4, 0, 3, { 33, 191, 0, 255 });
    // Red is (375 - 390 + 522) / 4 = 126.75, truncated to 126. The negative vertical slope has to
    // be summed before the division; dividing the terms separately would round differently.
    ExpectPixel(out, 4, 3, 3, { 126, 191, 0, 255 });
    ExpectPixel(out, 4, 1, 2, { 96, 128, 0, 255 });   // (125 - 260 + 522) / 4, (510 + 2) / 4
}

TEST(ETC2Decompression, PunchThroughIndexTwoIsTransparentOnlyWhenNotOpaque)
{
    for (int opaque = 0; opaque <= 1; ++opaque)
    {
        ETCWord w;
        // In this format bit 33 means opaque rather than differential. The colours are read as
        // five-bit bases with deltas either way; the deltas are zero here, so both halves have the
        // base 16, which widens to 132.
        w.Set(63, 59, 16).Set(55, 51, 16).Set(47, 43, 16).Set(33, 33, static_cast<uint64_t>(opaque));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                w.Index(x, y, x);
        uint8_t block[8];
        w.Store(block);
        const std::vector<uint8_t> out = DecodeOneETCBlock(DecompressETC2_RGB8_A1, block, 8);
        SCOPED_TRACE(opaque);
        // Base 132 in both sub-blocks, table 0: {2, 8, -2, -8}, or {0, 8, -, -8} when not opaque.
        ExpectPixel(out, 4, 0, 1, { opaque ? 134 : 132, opaque ? 134 : 132, opaque ? 134 : 132, 255 });
        ExpectPixel(out, 4, 1, 1, { 140, 140, 140, 255 });
        // Without the opaque bit, index 2 clears the colour as well as the alpha, and index 0
        // loses its modifier of 2, which is why the first check above expects 132 instead of 134.
        ExpectPixel(out, 4, 2, 1, opaque ? RGBA{ 130, 130, 130, 255 } : RGBA{ 0, 0, 0, 0 });
        ExpectPixel(out, 4, 3, 1, { 124, 124, 124, 255 });
    }
}

TEST(ETC2Decompression, EACAlphaBlockAppliesModifiersTimesMultiplier)
{
    uint8_t block[16];
    ETCWord color;
    color.Set(63, 59, 16).Set(55, 51, 16).Set(47, 43, 16).Set(33, 33, 1);  // (132, 132, 132) +/- modifiers
    color.Store(block + 8);
    // The expected alpha is base + modifier * multiplier, with no clamping needed for these
    // inputs: with multiplier 2 the extremes are 100 - 30 = 70 and 100 + 28 = 128. Multiplier 0
    // must leave the base of 100 in every texel.
    const int table0[8] = { -3, -6, -9, -15, 2, 5, 8, 14 };

    for (int multiplier : { 0, 2 })
    {
        ETCWord alpha;
        // The alpha block begins with the eight-bit base, the four-bit multiplier and the four-bit
        // table number. Sixteen three-bit indices follow from bit 47 downwards, column by column,
        // so texel (0, 1) is the second one.
        alpha.Set(63, 56, 100).Set(55, 52, static_cast<uint64_t>(multiplier)).Set(51, 48, 0);
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y)
                alpha.Set(47 - 3 * (4 * x + y), 45 - 3 * (4 * x + y), static_cast<uint64_t>((4 * x + y) & 7));
        alpha.Store(block);
        const std::vector<uint8_t> out = DecodeOneETCBlock(DecompressETC2_RGBA8, block, 16);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(100 + table0[(4 * x + y) & 7] * multiplier, PixelAt(out, 4, x, y).a) << x << "," << y;
        // Shows that the colour comes from the second eight bytes: 132 plus the modifier 2 of
        // index 0, unaffected by the alpha multiplier.
        EXPECT_EQ(134, PixelAt(out, 4, 0, 0).r);
    }

    ETCWord clamped;
    clamped.Set(63, 56, 250).Set(55, 52, 15).Set(51, 48, 0).Set(47, 45, 7).Set(44, 42, 3);  // texels (0,0), (0,1)
    clamped.Store(block);
    const std::vector<uint8_t> out = DecodeOneETCBlock(DecompressETC2_RGBA8, block, 16);
    EXPECT_EQ(255, PixelAt(out, 4, 0, 0).a);  // 250 + 14 * 15
    EXPECT_EQ(25, PixelAt(out, 4, 0, 1).a);   // 250 - 15 * 15
}

TEST(ETC2Decompression, ASixBySixImageReadsFourBlocksAndWritesThirtySixTexels)
{
    std::vector<uint8_t> src(4 * 8);
    for (int b = 0; b < 4; ++b)
    {
        ETCWord w;
        // The red base tells the blocks apart: 4, 8, 12 and 16 for blocks 0 to 3. Indices and
        // table are zero, so each channel gets + 2 after widening.
        w.Set(63, 59, static_cast<uint64_t>(4 + 4 * b)).Set(55, 51, 16).Set(47, 43, 16).Set(33, 33, 1);
        w.Store(&src[b * 8]);
    }
    std::vector<uint8_t> out(6 * 6 * 4 + 64, 0x77);
    ASSERT_TRUE(DecompressETC2_RGB8(out.data(), src.data(), src.size(), 6, 6, 6, 6));
    int written = 0;
    // The fill is 0x77, so an alpha of 255 shows that the texel was written. The 64 bytes after
    // the 36 texels are the guard against writing the blocks' unused columns and rows.
    for (int i = 0; i < 36; ++i)
        written += out[i * 4 + 3] == 255;
    EXPECT_EQ(36, written);
    for (size_t i = 36 * 4; i < out.size(); ++i)
        ASSERT_EQ(0x77, out[i]);
    // Blocks in row-major order: block 1 covers columns 4-5 of the top rows.
    EXPECT_EQ(((8 << 3) | (8 >> 2)) + 2, PixelAt(out, 6, 4, 0).r);
    // Block 2 begins the second row of blocks, at texel row 4. Its red is 12 widened to 99, plus
    // 2, so 101.
    EXPECT_EQ(((12 << 3) | (12 >> 2)) + 2, PixelAt(out, 6, 0, 4).r);
    EXPECT_EQ(((16 << 3) | (16 >> 2)) + 2, PixelAt(out, 6, 5, 5).r);
}

#if KORVI_HAVE_ETC1_ORACLE
TEST(ETC2Decompression, ETC1BlocksDecodeExactlyAsLibETC1Does)
{
    std::mt19937 random(99);
    for (int iteration = 0; iteration < 5000; ++iteration)
    {
        uint8_t block[8];
        for (uint8_t& b : block)
            b = static_cast<uint8_t>(random());
        // Bit 1 of byte 3 is the differential bit. Individual-mode blocks need no change, since
        // their bytes hold two nibbles per channel and no sum that could overflow.
        if (block[3] & 2)
        {
            // ETC1 never overflows its differential sums: keep each sum in range.
            for (int c = 0; c < 3; ++c)
            {
                const int base = block[c] >> 3;
                int delta = block[c] & 7;
                if (delta & 4)
                    delta -= 8;
                if (base + delta < 0 || base + delta > 31)
                    block[c] = static_cast<uint8_t>(block[c] & ~7);
            }
        }
        // libETC1 writes three bytes per texel and no alpha, hence 16 * 3 bytes here and the
        // different strides in the comparison below.
        uint8_t expected[48];
        etc1_decode_block(block, expected);
        std::vector<uint8_t> ours(64);
        ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatETC1RGB, 4, 4, block, 8, 4, 4, ours.data()));
        for (int i = 0; i < 16; ++i)
        {
            ASSERT_EQ(expected[i * 3 + 0], ours[i * 4 + 0]) << "texel " << i;
            ASSERT_EQ(expected[i * 3 + 1], ours[i * 4 + 1]) << "texel " << i;
            ASSERT_EQ(expected[i * 3 + 2], ours[i * 4 + 2]) << "texel " << i;
            ASSERT_EQ(255, ours[i * 4 + 3]);
        }
    }
}
#endif

// ---------------------------------------------------------------- PVRTC

namespace
{
    // Morton address of block (bx, by) in a 2 x 2 grid: by in bit 0, bx in bit 1.
    void PutPVRTCBlock(std::vector<uint8_t>& data, int address, uint32_t modulation, uint16_t colorA, uint16_t colorB, int mode)
    {
        // Colour A takes the low half and colour B the high half. The lowest bit of A is the
        // block's mode, so a value passed for it there is dropped and A has one blue bit fewer
        // than B. Both 32-bit words are stored low byte first, modulation before colours.
        const uint32_t color = (static_cast<uint32_t>(colorB) << 16) | (colorA & 0xFFFE) | static_cast<uint32_t>(mode);
        for (int i = 0; i < 4; ++i)
        {
            data[address * 8 + i] = static_cast<uint8_t>(modulation >> (8 * i));
            data[address * 8 + 4 + i] = static_cast<uint8_t>(color >> (8 * i));
        }
    }

    // Bit 15 marks a colour as opaque, with red in bits 14 to 10, green in 9 to 5 and blue in the
    // lowest bits.
    const uint16_t kOpaqueRed = 0x8000 | (31 << 10);
    const uint16_t kOpaqueBlue = 0x8000 | 31;
}

TEST(PVRTCDecompression, FourBppModulationWeightsAndPunchThrough)
{
    std::vector<uint8_t> data(32);
    // Texel (x, y) modulation value x & 3, mode 0: weights 0, 3, 5, 8.
    uint32_t byColumn = 0;
    // Every row gets the values 0, 1, 2, 3, so the word is 0xE4E4E4E4. All four blocks carry the
    // same colours, so interpolating between them changes nothing and the modulation weights are
    // tested alone.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            byColumn |= static_cast<uint32_t>(x) << (2 * (4 * y + x));
    for (int b = 0; b < 4; ++b)
        PutPVRTCBlock(data, b, byColumn, kOpaqueRed, kOpaqueBlue, 0);
    std::vector<uint8_t> out(8 * 8 * 4);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGB, 8, 8, data.data(), data.size(), 8, 8, out.data()));
    for (int y = 0; y < 8; ++y)
    {
        ExpectPixel(out, 8, 0, y, { 255, 0, 0, 255 });
        ExpectPixel(out, 8, 1, y, { 159, 0, 95, 255 });  // (8 * 255 - 3 * 255) >> 3
        ExpectPixel(out, 8, 6, y, { 95, 0, 159, 255 });
        ExpectPixel(out, 8, 7, y, { 0, 0, 255, 255 });
    }

    // Mode 1, value 2 everywhere: colour midway (w = 4) and alpha 0.
    for (int b = 0; b < 4; ++b)
        PutPVRTCBlock(data, b, 0xAAAAAAAA, kOpaqueRed, kOpaqueBlue, 1);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGBA, 8, 8, data.data(), data.size(), 8, 8, out.data()));
    ExpectPixel(out, 8, 3, 5, { 127, 0, 127, 0 });
    // Value 1 in mode 1 is also midway, but opaque.
    for (int b = 0; b < 4; ++b)
        PutPVRTCBlock(data, b, 0x55555555, kOpaqueRed, kOpaqueBlue, 1);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGBA, 8, 8, data.data(), data.size(), 8, 8, out.data()));
    ExpectPixel(out, 8, 3, 5, { 127, 0, 127, 255 });
}

TEST(PVRTCDecompression, ColoursInterpolateBetweenBlocksInMortonOrder)
{
    std::vector<uint8_t> data(32);
    // Four different reds make a wrong block order visible: exchanging the roles of x and y in the
    // address would swap the 15 and the 7. Modulation 0 shows colour A alone, so blue plays no
    // part.
    const uint16_t reds[4] = { 0x8000 | (31 << 10), 0x8000 | (15 << 10), 0x8000 | (7 << 10), 0x8000 | (3 << 10) };
    // Addresses: (0,0) 0, (0,1) 1, (1,0) 2, (1,1) 3.
    for (int address = 0; address < 4; ++address)
        PutPVRTCBlock(data, address, 0, reds[address], kOpaqueBlue, 0);
    std::vector<uint8_t> out(8 * 8 * 4);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGB, 8, 8, data.data(), data.size(), 8, 8, out.data()));
    // The four block weights add up to 16, so a texel at a block centre has 16 times its five-bit
    // value. The two shifts widen that to eight bits: 31 gives 248 + 7 = 255, and 7 gives 56 + 1 =
    // 57.
    auto expand = [](int v) { return ((16 * v) >> 1) + ((16 * v) >> 6); };
    // Block centres carry their own block's colour.
    EXPECT_EQ(expand(31), PixelAt(out, 8, 2, 2).r);
    EXPECT_EQ(expand(7), PixelAt(out, 8, 6, 2).r);   // block (1, 0)
    EXPECT_EQ(expand(15), PixelAt(out, 8, 2, 6).r);  // block (0, 1)
    EXPECT_EQ(expand(3), PixelAt(out, 8, 6, 6).r);
    // Halfway between (0, 0) and (1, 0): r = 8 (31 + 7), (r >> 1) + (r >> 6).
    EXPECT_EQ((304 >> 1) + (304 >> 6), PixelAt(out, 8, 4, 2).r);
}

TEST(PVRTCDecompression, TwoBppStoredAndInterpolatedTexels)
{
    std::vector<uint8_t> data(32);
    // 16 x 8: a 2 x 2 grid of 8 x 4 blocks. Mode 0, every bit 1: value 3 -> colour B.
    for (int b = 0; b < 4; ++b)
        PutPVRTCBlock(data, b, 0xFFFFFFFF, kOpaqueRed, kOpaqueBlue, 0);
    std::vector<uint8_t> out(16 * 8 * 4);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC2RGB, 16, 8, data.data(), data.size(), 16, 8, out.data()));
    ExpectPixel(out, 16, 5, 3, { 0, 0, 255, 255 });

    // Mode 1: stored texels (x + y even) hold 3 on even rows and 0 on odd rows;
    // the others average their four neighbours: (8 + 8 + 0 + 0 + 2) / 4 = 4.
    for (int b = 0; b < 4; ++b)
        PutPVRTCBlock(data, b, 0x00FF00FF, kOpaqueRed, kOpaqueBlue, 1);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC2RGBA, 16, 8, data.data(), data.size(), 16, 8, out.data()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
        {
            if (((x + y) & 1) == 0)
                ExpectPixel(out, 16, x, y, (y & 1) == 0 ? RGBA{ 0, 0, 255, 255 } : RGBA{ 255, 0, 0, 255 });
            else
                ExpectPixel(out, 16, x, y, { 127, 0, 127, 255 });
        }
}

TEST(PVRTCDecompression, TranslucentColourUnpacking)
{
    // Colour A translucent: alpha 3 bits, red/green 4 bits, blue 3 bits (bits 3-1).
    // Colour B translucent with blue 1000 widens to 10001 = 17; red 0, green 0, alpha 0.
    std::vector<uint8_t> data(32);
    // Bit 15 is clear, which makes the colour translucent. The three alpha bits 111 get a zero
    // below them and become 14, so full alpha cannot be reached: 16 * 14 + 14 = 238. Red 1111
    // repeats its top bit to become 31.
    const uint16_t colorA = (7 << 12) | (0xF << 8) | (0x0 << 4) | (0x0 << 1);  // alpha 14/15, red 31
    const uint16_t colorB = 0x0008;
    for (int b = 0; b < 4; ++b)
        PutPVRTCBlock(data, b, 0xFFFFFFFF, colorA, colorB, 0);  // w = 8: colour B
    std::vector<uint8_t> out(8 * 8 * 4);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGBA, 8, 8, data.data(), data.size(), 8, 8, out.data()));
    // An alpha of 0 does not clear the colour in this mode: blue remains at 136 + 4 = 140.
    ExpectPixel(out, 8, 1, 1, { 0, 0, (16 * 17 >> 1) + (16 * 17 >> 6), 0 });
    for (int b = 0; b < 4; ++b)
        PutPVRTCBlock(data, b, 0, colorA, colorB, 0);  // w = 0: colour A
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGBA, 8, 8, data.data(), data.size(), 8, 8, out.data()));
    ExpectPixel(out, 8, 1, 1, { 255, 0, 0, 16 * 14 + (16 * 14 >> 4) });
}

TEST(PVRTCDecompression, SmallMipsWrapOntoTheSameTwoByTwoGrid)
{
    std::vector<uint8_t> data(32);
    for (int b = 0; b < 4; ++b)
        PutPVRTCBlock(data, b, 0, kOpaqueRed, kOpaqueBlue, 0);
    // Images smaller than a 4 x 4 block still need the full 32 bytes of four blocks, and only size
    // x size texels may be written, which the 16 guard bytes check.
    for (int size : { 1, 2, 4 })
    {
        std::vector<uint8_t> out(static_cast<size_t>(size * size) * 4 + 16, 0x44);
        ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGB, size, size, data.data(), data.size(), size, size, out.data())) << size;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ExpectPixel(out, size, x, y, { 255, 0, 0, 255 });
        for (size_t i = static_cast<size_t>(size * size) * 4; i < out.size(); ++i)
            ASSERT_EQ(0x44, out[i]);
    }
}

TEST(PVRTCDecompression, NonPowerOfTwoSizesAndShortDataAreRefused)
{
    std::vector<uint8_t> data(1024, 0);
    // The buffer is smaller than some destinations named below, such as 16 x 16, so these calls
    // depend on being refused before anything is written.
    std::vector<uint8_t> out(12 * 12 * 4, 0x66);
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGB, 12, 8, data.data(), data.size(), 12, 8, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatPVRTC2RGB, 16, 12, data.data(), data.size(), 16, 12, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGB, 0, 8, data.data(), data.size(), 8, 8, out.data()));
    // 16 x 16 texels at four bits take 128 bytes, so 127 is one short, while the buffer itself is
    // large enough.
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGB, 16, 16, data.data(), 127, 16, 16, out.data()));
    for (uint8_t b : out)
        ASSERT_EQ(0x66, b);
    EXPECT_EQ(128u, GetPVRTCImageBytes(16, 16, false));
    // Even a single texel counts as the smallest grid, 2 x 2 blocks of 8 bytes.
    EXPECT_EQ(32u, GetPVRTCImageBytes(1, 1, true));
}

// ---------------------------------------------------------------- dispatch

TEST(TextureDecompression, FormatsWithoutADecoderReturnFalseAndLeaveTheDestination)
{
    // 4096 bytes exceed the 1024 that 16 x 16 texels take at four bytes each, so a short source is
    // not what causes the refusals.
    std::vector<uint8_t> src(4096, 0xAB);
    for (int format : { 35, 36, 41, 42, 43, 44, 48, 53, 54, 59, 28, 29, 0, 4, 60, 61 })
    {
        std::vector<uint8_t> out(16 * 16 * 4, 0x21);
        EXPECT_FALSE(DecompressNativeTextureFormat(format, 16, 16, src.data(), src.size(), 16, 16, out.data())) << format;
        EXPECT_FALSE(DecompressNativeTextureFormatWithMipLevel(format, 16, 16, 2, src.data(), src.size(), 16, 16, out.data()));
        EXPECT_FALSE(HasSoftwareDecoderForTextureFormat(format));
        for (uint8_t b : out)
            ASSERT_EQ(0x21, b) << format;
    }
}

TEST(TextureDecompression, NeedToDecompressReportsCompressedFormatsTheDeviceLacks)
{
    // The capabilities are shared by the whole process: this keeps a copy, and the reference below
    // changes the real ones. The copy is put back on the last line, so the checks use EXPECT; an
    // ASSERT that failed would return early and leave altered capabilities to later tests.
    const GraphicsCaps saved = GetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    for (bool& supported : caps.supportsTextureFormat)
        supported = false;
    for (int f = 0; f < 62; ++f)
    {
        // With every format marked unsupported, the answer depends on the compressed ranges alone:
        // uncompressed formats must give false even though the device table says it lacks them.
        const bool compressed = (f >= 10 && f <= 12) || (f >= 28 && f <= 36) || (f >= 41 && f <= 59);
        EXPECT_EQ(compressed, NeedToDecompressTextureFormat(f)) << f;
    }
    caps.supportsTextureFormat[kTexFormatDXT5] = true;
    EXPECT_FALSE(NeedToDecompressTextureFormat(kTexFormatDXT5));
    // Supporting one format must not affect another: only the DXT5 entry was set.
    EXPECT_TRUE(NeedToDecompressTextureFormat(kTexFormatATCRGB));
    for (bool& supported : caps.supportsTextureFormat)
        supported = true;
    EXPECT_FALSE(NeedToDecompressTextureFormat(kTexFormatRGBA32));
    GetGraphicsCaps() = saved;
}

TEST(TextureDecompression, WarningTextsByFormatFamily)
{
    const struct { int format; const char* text; } rows[] =
    {
        { 11, "WARNING: DXT texture format is not supported, decompressing texture\n" },
        { 31, "WARNING: PVRTC texture format is not supported, decompressing texture\n" },
        { 34, "WARNING: ETC texture format is not supported, decompressing texture\n" },
        { 36, "WARNING: ATC texture format is not supported, decompressing texture\n" },
        { 43, "WARNING: EAC texture format is not supported, decompressing texture\n" },
        { 46, "WARNING: ETC2 texture format is not supported, decompressing texture\n" },
        { 50, "WARNING: ASTC texture format is not supported, decompressing texture\n" },
        { 29, "WARNING: Crunch texture format is not supported, decompressing texture\n" },
        { 60, "WARNING: Compressed texture format (60) is not supported, decompressing texture\n" },
    };
    for (const auto& row : rows)
    {
        LogCapture capture;
        PrintWarningAboutDecompressingTexture(row.format);
        // The second call checks that the warning is printed every time and not just once per
        // format. A new capture for each row keeps the texts of different formats apart.
        PrintWarningAboutDecompressingTexture(row.format);
        EXPECT_EQ(std::string(row.text) + row.text, capture.Text()) << row.format;
    }
}
