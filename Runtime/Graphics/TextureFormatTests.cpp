// The format table as golden data (one row per number), the layout records,
// the classifiers and the size helpers that read the device capabilities.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    // One expected answer per query for a single format number. The number is stored in the row
    // instead of taken from its position, so the table may leave gaps.
    struct FormatRow
    {
        int number;
        const char* display;
        int bytes;
        int multiple;
        // Differ only for the 2-bit PVRTC formats, 16 by 8.
        int minWidth, minHeight;
        // Besides its own check, compressed decides whether the per-pixel and row sizes are
        // expected to be 0.
        bool alpha, compressed;
        const char* compression;
        bool valid;
    };

    // Expected values are written out as literals, not built from the enumerators, so renumbering
    // a format fails here. The unused numbers 24-27 and 37-40 have no row and are checked by a
    // separate loop. Some rows pin combinations that look odd: 21 is valid but named
    // "Unsupported", 23 has 12 bytes but is not valid, and 60 and 61 do not count as compressed.
    const FormatRow kRows[] =
    {
        { 0, "Unsupported", 0, 1, 1, 1, false, false, "Uncompressed", false },
        { 1, "Alpha 8", 1, 1, 1, 1, true, false, "Uncompressed", true },
        { 2, "ARGB 16 bit", 2, 1, 1, 1, true, false, "Uncompressed", true },
        { 3, "RGB 24 bit", 3, 1, 1, 1, false, false, "Uncompressed", true },
        { 4, "RGBA 32 bit", 4, 1, 1, 1, true, false, "Uncompressed", true },
        { 5, "ARGB 32 bit", 4, 1, 1, 1, true, false, "Uncompressed", true },
        { 6, "ARGB float", 16, 1, 1, 1, true, false, "Uncompressed", true },
        { 7, "RGB 16 bit", 2, 1, 1, 1, false, false, "Uncompressed", true },
        { 8, "BGR 24 bit", 3, 1, 1, 1, false, false, "Uncompressed", true },
        { 9, "Alpha 16 bit", 2, 1, 1, 1, true, false, "Uncompressed", true },
        { 10, "RGB Compressed DXT1", 0, 4, 4, 4, false, true, "DXT1", true },
        { 11, "RGBA Compressed DXT3", 0, 4, 4, 4, true, true, "DXT3", true },
        { 12, "RGBA Compressed DXT5", 0, 4, 4, 4, true, true, "DXT5", true },
        { 13, "RGBA 16 bit", 2, 1, 1, 1, true, false, "Uncompressed", true },
        { 14, "BGRA 32 bit", 4, 1, 1, 1, true, false, "Uncompressed", true },
        { 15, "R Half", 2, 1, 1, 1, false, false, "Uncompressed", true },
        { 16, "RG Half", 4, 1, 1, 1, false, false, "Uncompressed", true },
        { 17, "RGBA Half", 8, 1, 1, 1, true, false, "Uncompressed", true },
        { 18, "R Float", 4, 1, 1, 1, false, false, "Uncompressed", true },
        { 19, "RG Float", 8, 1, 1, 1, false, false, "Uncompressed", true },
        { 20, "RGBA Float", 16, 1, 1, 1, true, false, "Uncompressed", true },
        { 21, "Unsupported", 2, 1, 1, 1, false, false, "Uncompressed", true },
        { 22, "Unsupported", 0, 1, 1, 1, false, false, "Uncompressed", true },
        { 23, "Unsupported", 12, 1, 1, 1, false, false, "Uncompressed", false },
        { 28, "RGB Crunched DXT1", 0, 4, 1, 1, false, true, "Crunch", false },
        { 29, "RGBA Crunched DXT5", 0, 4, 1, 1, false, true, "Crunch", false },
        { 30, "RGB Compressed PVRTC 2 bits", 0, 1, 16, 8, false, true, "PVRTC", true },
        { 31, "RGBA Compressed PVRTC 2 bits", 0, 1, 16, 8, true, true, "PVRTC", true },
        { 32, "RGB Compressed PVRTC 4 bits", 0, 1, 8, 8, false, true, "PVRTC", true },
        { 33, "RGBA Compressed PVRTC 4 bits", 0, 1, 8, 8, true, true, "PVRTC", true },
        { 34, "RGB Compressed ETC 4 bits", 0, 4, 4, 4, false, true, "ETC1", true },
        { 35, "RGB Compressed ATC 4 bits", 0, 4, 4, 4, false, true, "ATC", true },
        { 36, "RGBA Compressed ATC 8 bits", 0, 4, 4, 4, true, true, "ATC", true },
        { 41, "11-bit R Compressed EAC 4 bit", 0, 4, 4, 4, false, true, "EAC", true },
        { 42, "11-bit signed R Compressed EAC 4 bit", 0, 4, 4, 4, false, true, "EAC", true },
        { 43, "11-bit RG Compressed EAC 8 bit", 0, 4, 4, 4, false, true, "EAC", true },
        { 44, "11-bit signed RG Compressed EAC 8 bit", 0, 4, 4, 4, false, true, "EAC", true },
        { 45, "RGB Compressed ETC2 4 bits", 0, 4, 4, 4, false, true, "ETC2", true },
        { 46, "RGB + 1-bit Alpha Compressed ETC2 4 bits", 0, 4, 4, 4, true, true, "ETC2", true },
        { 47, "RGBA Compressed ETC2 8 bits", 0, 4, 4, 4, true, true, "ETC2", true },
        { 48, "RGB Compressed ASTC 4x4 block", 0, 1, 1, 1, false, true, "ASTC", true },
        { 49, "RGB Compressed ASTC 5x5 block", 0, 1, 1, 1, false, true, "ASTC", true },
        { 50, "RGB Compressed ASTC 6x6 block", 0, 1, 1, 1, false, true, "ASTC", true },
        { 51, "RGB Compressed ASTC 8x8 block", 0, 1, 1, 1, false, true, "ASTC", true },
        { 52, "RGB Compressed ASTC 10x10 block", 0, 1, 1, 1, false, true, "ASTC", true },
        { 53, "RGB Compressed ASTC 12x12 block", 0, 1, 1, 1, false, true, "ASTC", true },
        { 54, "RGBA Compressed ASTC 4x4 block", 0, 1, 1, 1, true, true, "ASTC", true },
        { 55, "RGBA Compressed ASTC 5x5 block", 0, 1, 1, 1, true, true, "ASTC", true },
        { 56, "RGBA Compressed ASTC 6x6 block", 0, 1, 1, 1, true, true, "ASTC", true },
        { 57, "RGBA Compressed ASTC 8x8 block", 0, 1, 1, 1, true, true, "ASTC", true },
        { 58, "RGBA Compressed ASTC 10x10 block", 0, 1, 1, 1, true, true, "ASTC", true },
        { 59, "RGBA Compressed ASTC 12x12 block", 0, 1, 1, 1, true, true, "ASTC", true },
        { 60, "RGB Compressed ETC 4 bits (3DS)", 0, 1, 8, 8, false, false, "ETC1 (3DS)", true },
        { 61, "RGBA Compressed ETC 8 bits (3DS)", 0, 1, 8, 8, true, false, "ETC1 (3DS)", true },
    };

    // Copies the shared device capabilities when built and writes the copy back when destroyed. A
    // test must create it before its first change, as later it would save the changed values. The
    // destructor also runs when a fatal assertion leaves the test early, so other tests don't
    // inherit the changes.
    class CapsOverride
    {
    public:
        CapsOverride() : m_Saved(GetGraphicsCaps()) {}
        ~CapsOverride() { GetGraphicsCaps() = m_Saved; }
    private:
        // A full copy, not a reference; a reference would follow the test's own edits and restore
        // nothing.
        GraphicsCaps m_Saved;
    };
}

// Runs every query that takes just a format number and has a column here against each row, then
// checks the gaps and the numbers outside the table.
TEST(TextureFormat, EveryNumberMatchesTheFormatTable)
{
    for (const FormatRow& row : kRows)
    {
        // Adds the format number to each failure message, since the line alone would not say which
        // row failed.
        SCOPED_TRACE(row.number);
        EXPECT_STREQ(row.display, GetTextureFormatString(row.number));
        EXPECT_EQ(row.bytes, GetBytesFromTextureFormat(row.number));
        EXPECT_EQ(row.multiple, GetTextureSizeAllowedMultiple(row.number));
        EXPECT_EQ(row.minWidth, GetMinimumTextureMipWidthForFormat(row.number));
        EXPECT_EQ(row.minHeight, GetMinimumTextureMipHeightForFormat(row.number));
        // Compared with the width column because the size query gives the wider side: 16 for
        // format 30, whose height is 8.
        EXPECT_EQ(row.minWidth, GetMinimumTextureMipSizeForFormat(row.number));
        EXPECT_EQ(row.alpha, HasAlphaTextureFormat(row.number));
        EXPECT_EQ(row.compressed, IsAnyCompressedTextureFormat(row.number));
        EXPECT_STREQ(row.compression, GetCompressionTypeString(row.number));
        EXPECT_EQ(row.valid, IsValidTextureFormat(row.number));
        // Derived from the row instead of having a column: uncompressed formats must agree with
        // the byte table, compressed ones must give 0.
        EXPECT_EQ(row.compressed ? 0u : static_cast<unsigned>(row.bytes), GetBytesForOnePixel(row.number));
        // A width of 10 shows that rows have no padding: RGB24 gives exactly 30, not 32.
        EXPECT_EQ(row.compressed ? 0 : 10 * row.bytes, GetRowBytesFromWidthAndFormat(10, row.number));
        EXPECT_EQ(16, GetMaxBytesPerPixel(row.number));
    }
    // These numbers lie inside the tables but belong to no format, so this checks that the filler
    // entries are in place.
    for (int unused : { 24, 25, 26, 27, 37, 38, 39, 40 })
    {
        // The validity rule is by range (1-22, 30-61), so 37-40 pass it.
        EXPECT_EQ(unused >= 37, IsValidTextureFormat(unused));
        EXPECT_STREQ("Unsupported", GetTextureFormatString(unused));
        EXPECT_EQ(0, GetBytesFromTextureFormat(unused));
    }
    // One number below the table and one far above it, to exercise both bounds checks; without
    // them the lookup would read outside the array.
    EXPECT_EQ(0, GetBytesFromTextureFormat(-1));
    EXPECT_EQ(0, GetBytesFromTextureFormat(5000));
    EXPECT_STREQ("Unsupported", GetTextureFormatString(5000));
}

// Checks the fallback's contents first and then that other formats receive that very object.
TEST(TextureFormat, FormatsWithoutALayoutRecordYieldTheRGBA32Record)
{
    const TextureFormatInfo& rgba = GetTextureFormatInfo(kTexFormatRGBA32);
    EXPECT_TRUE(rgba.isInteger);
    EXPECT_EQ(4, rgba.bytesPerPixel);
    // Alpha in the top byte tells this record from ARGB32, which is also 4 bytes but has its alpha
    // mask at 0xFF.
    EXPECT_EQ(0xFF000000u, rgba.alpha.mask);
    EXPECT_EQ(24, rgba.alpha.shift);
    // Compares addresses, so an equal copy would not pass. The list mixes valid formats without a
    // record (DXT1, Alpha16, 21, 22), the zero format and a number no enumerator has.
    for (int format : { static_cast<int>(kTexFormatDXT1), static_cast<int>(kTexFormatAlpha16), 0, 21, 22, 1234 })
        EXPECT_EQ(&rgba, &GetTextureFormatInfo(format)) << format;
}

// Checks the masks of every layout record except RGBA32, which the fallback test covers.
TEST(TextureFormat, LayoutRecordsGiveChannelFieldsAndElementIndices)
{
    // The mask columns run alpha, red, green, blue, like the records' builders. For integer
    // formats they are bit masks in the pixel word; for float and half formats 1 << element index,
    // so 0x8 means the fourth element.
    struct Row { int format; int bytes; uint32_t a, r, g, b; bool isFloat, isHalf; };
    const Row rows[] =
    {
        { kTexFormatAlpha8, 1, 0xFF, 0, 0, 0, false, false },
        { kTexFormatARGB16, 2, 0xF000, 0xF00, 0xF0, 0xF, false, false },
        { kTexFormatRGB24, 3, 0, 0xFF, 0xFF00, 0xFF0000, false, false },
        { kTexFormatARGB32, 4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, false, false },
        { kTexFormatRGB16, 2, 0, 0xF800, 0x7E0, 0x1F, false, false },
        { kTexFormatBGR24, 3, 0, 0xFF0000, 0xFF00, 0xFF, false, false },
        { kTexFormatRGBA16, 2, 0xF, 0xF000, 0xF00, 0xF0, false, false },
        { kTexFormatBGRA32, 4, 0xFF000000, 0xFF0000, 0xFF00, 0xFF, false, false },
        { kTexFormatABGR32Internal, 4, 0xFF, 0xFF000000, 0xFF0000, 0xFF00, false, false },
        { kTexFormatARGBFloat, 16, 0x1, 0x2, 0x4, 0x8, true, false },
        { kTexFormatRGBAFloat, 16, 0x8, 0x1, 0x2, 0x4, true, false },
        { kTexFormatRGBFloat, 12, 0, 0x1, 0x2, 0x4, true, false },
        { kTexFormatRFloat, 4, 0, 0x1, 0, 0, true, false },
        { kTexFormatRGFloat, 8, 0, 0x1, 0x2, 0, true, false },
        { kTexFormatRHalf, 2, 0, 0x1, 0, 0, false, true },
        { kTexFormatRGHalf, 4, 0, 0x1, 0x2, 0, false, true },
        { kTexFormatRGBAHalf, 8, 0x8, 0x1, 0x2, 0x4, false, true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.format);
        const TextureFormatInfo& info = GetTextureFormatInfo(row.format);
        EXPECT_EQ(row.bytes, info.bytesPerPixel);
        EXPECT_EQ(row.a, info.alpha.mask);
        EXPECT_EQ(row.r, info.red.mask);
        EXPECT_EQ(row.g, info.green.mask);
        EXPECT_EQ(row.b, info.blue.mask);
        EXPECT_EQ(row.isFloat, info.isFloat);
        EXPECT_EQ(row.isHalf, info.isHalf);
        // Integer is expected exactly when neither of the other two flags is set, so the rows need
        // no third column.
        EXPECT_EQ(!row.isFloat && !row.isHalf, info.isInteger);
        EXPECT_EQ(0u, info.luminance.mask);
    }
    // The loop compares masks alone, so these samples cover shift and bits: red of RGB16 starts at
    // bit 11, green is 6 bits wide, and alpha of RGBAFloat is element 3.
    EXPECT_EQ(11, GetTextureFormatInfo(kTexFormatRGB16).red.shift);
    EXPECT_EQ(6, GetTextureFormatInfo(kTexFormatRGB16).green.bits);
    EXPECT_EQ(3, GetTextureFormatInfo(kTexFormatRGBAFloat).alpha.shift);
}

// Covers what the format table has no column for: alpha-only, conversion to an alpha format, half
// and float, and the render-texture classifiers.
TEST(TextureFormat, ClassifiersAndConversions)
{
    // The 3DS format is not counted as compressed yet keeps a minimum mip size of 8, so the two
    // queries can't be derived from each other.
    EXPECT_FALSE(IsAnyCompressedTextureFormat(kTexFormatETC1RGB3DS));
    EXPECT_EQ(8, GetMinimumTextureMipSizeForFormat(kTexFormatETC1RGB3DS));
    EXPECT_TRUE(IsAlphaOnlyTextureFormat(kTexFormatAlpha8));
    // Alpha16 has alpha, but the alpha-only query accepts format 1 alone.
    EXPECT_FALSE(IsAlphaOnlyTextureFormat(kTexFormatAlpha16));

    // The first ten pairs cover each case of the switch. The last three must come back unchanged:
    // RGBA32 and DXT3 already have alpha, and EACR has no counterpart.
    const struct { int from, to; } conversions[] =
    {
        { kTexFormatRGB24, kTexFormatARGB32 }, { kTexFormatBGR24, kTexFormatARGB32 },
        { kTexFormatRGB16, kTexFormatARGB16 }, { kTexFormatETC1RGB, kTexFormatARGB16 },
        { kTexFormatDXT1, kTexFormatDXT5 }, { kTexFormatPVRTC2RGB, kTexFormatPVRTC2RGBA },
        { kTexFormatPVRTC4RGB, kTexFormatPVRTC4RGBA }, { kTexFormatATCRGB, kTexFormatATCRGBA },
        { kTexFormatETC2RGB, kTexFormatETC2RGBA }, { kTexFormatETC1RGB3DS, kTexFormatETC1RGBA3DS },
        { kTexFormatRGBA32, kTexFormatRGBA32 }, { kTexFormatDXT3, kTexFormatDXT3 }, { kTexFormatEACR, kTexFormatEACR },
    };
    for (const auto& c : conversions)
        EXPECT_EQ(c.to, ConvertToAlphaTextureFormat(c.from)) << c.from;

    // Walks every number below kTexFormatTotalCount, so a range that grew by one at either end
    // would be caught, which a few samples could miss.
    for (int f = 0; f < 62; ++f)
    {
        EXPECT_EQ(f >= 15 && f <= 17, IsHalfTextureFormat(f)) << f;
        EXPECT_EQ(f == 6 || (f >= 18 && f <= 20) || f == 23, IsFloatTextureFormat(f)) << f;
    }
    for (int rt = 0; rt < 25; ++rt)
    {
        EXPECT_EQ(rt == 1 || rt == 3, IsDepthRTFormat(rt)) << rt;
        // The half set contains the depth formats 1 and 3 on purpose; the float set does not
        // overlap it.
        EXPECT_EQ(rt == 1 || rt == 2 || rt == 3 || rt == 13 || rt == 15, IsHalfRTFormat(rt)) << rt;
        EXPECT_EQ(rt == 11 || rt == 12 || rt == 14, IsFloatRTFormat(rt)) << rt;
    }
}

// Checks names and both directions of the mapping with plain numbers, so a renumbered enumerator
// would show up.
TEST(TextureFormat, ColorSpaceNamesAndMappings)
{
    EXPECT_STREQ("Linear", GetTextureColorSpaceString(0));
    EXPECT_STREQ("sRGB", GetTextureColorSpaceString(1));
    EXPECT_STREQ("sRGB (Xenon)", GetTextureColorSpaceString(2));
    EXPECT_STREQ("Unsupported", GetTextureColorSpaceString(3));
    EXPECT_STREQ("Unsupported", GetTextureColorSpaceString(-1));
    // Linear wins even on platform 11; the special sRGB value appears only with gamma.
    EXPECT_EQ(kTexColorSpaceLinear, ColorSpaceToTextureColorSpace(11, 1));
    // Anything but 0 counts as linear, even a number such as 7 that is no project colour space.
    EXPECT_EQ(kTexColorSpaceLinear, ColorSpaceToTextureColorSpace(0, 7));
    EXPECT_EQ(kTexColorSpaceSRGBXenon, ColorSpaceToTextureColorSpace(11, 0));
    EXPECT_EQ(kTexColorSpaceSRGB, ColorSpaceToTextureColorSpace(13, 0));
    EXPECT_EQ(1, TextureColorSpaceToColorSpace(0));  // linear
    EXPECT_EQ(0, TextureColorSpaceToColorSpace(1));  // gamma
    // The Xenon variant maps back to gamma like plain sRGB.
    EXPECT_EQ(0, TextureColorSpaceToColorSpace(2));
}

// Steps through the three NPOT levels by editing the live capabilities. The steps build on each
// other: a field keeps its last value until it is set again, so reordering the blocks can change
// the expected numbers.
TEST(TextureFormat, NextAllowedSizeFollowsTheDeviceNPOTLevel)
{
    CapsOverride restore;
    GraphicsCaps& caps = GetGraphicsCaps();

    caps.npot = kNPOTRestricted;
    caps.compressedTexturesNeedPOT = false;
    // Restricted support does not extend to mipmapped textures, so 100 goes up to 128; the same
    // size without mips stays on the next line.
    EXPECT_EQ(128, GetNextAllowedTextureSize(100, true, kTexFormatRGBA32));
    EXPECT_EQ(100, GetNextAllowedTextureSize(100, false, kTexFormatRGBA32));
    // Passes through unchanged because 100 is already a multiple of the block size 4 and
    // compressed textures need no power of two yet.
    EXPECT_EQ(100, GetNextAllowedTextureSize(100, false, kTexFormatDXT1));
    caps.compressedTexturesNeedPOT = true;
    EXPECT_EQ(128, GetNextAllowedTextureSize(100, false, kTexFormatDXT1));
    // The compressed-texture flag must leave uncompressed formats alone.
    EXPECT_EQ(100, GetNextAllowedTextureSize(100, false, kTexFormatRGBA32));

    // compressedTexturesNeedPOT is still true from above, so the DXT1 line below also shows that
    // full support overrides it.
    caps.npot = kNPOTFull;
    EXPECT_EQ(100, GetNextAllowedTextureSize(100, true, kTexFormatRGBA32));
    EXPECT_EQ(100, GetNextAllowedTextureSize(100, true, kTexFormatDXT1));
    // Only the block rounding acts here: 99 becomes 100, the next multiple of 4, not 128.
    EXPECT_EQ(100, GetNextAllowedTextureSize(99, true, kTexFormatETC2RGB));

    caps.npot = kNPOTNone;
    EXPECT_EQ(128, GetNextAllowedTextureSize(100, false, kTexFormatRGBA32));
    // A size that is already a power of two must stay as it is, not move to 128.
    EXPECT_EQ(64, GetNextAllowedTextureSize(64, true, kTexFormatRGBA32));

    for (NPOTCaps level : { kNPOTNone, kNPOTRestricted, kNPOTFull })
    {
        caps.npot = level;
        // Block rounding takes 5 to 8, which is also a power of two, so all three levels agree.
        EXPECT_EQ(8, GetNextAllowedTextureSize(5, false, kTexFormatDXT1)) << level;
        // Sizes of damaged data near the int range saturate, never wrap.
        for (int huge : {INT32_MAX, INT32_MAX - 2, (1 << 30) + 1})
            for (int format : {int(kTexFormatRGBA32), int(kTexFormatDXT1)})
                EXPECT_GE(GetNextAllowedTextureSize(huge, true, format), huge) << level << " " << huge << " " << format;
    }
    // The loop leaves the level at full, which would return the size below unrounded.
    caps.npot = kNPOTNone;
    // The next power above 1 << 29 is 1 << 30, the largest that fits an int, so this must be the
    // exact value and not the saturated one.
    EXPECT_EQ(1 << 30, GetNextAllowedTextureSize((1 << 29) + 1, false, kTexFormatRGBA32));
    // The comma expression sets the level before the query runs, keeping each level next to its
    // answer.
    EXPECT_FALSE((caps.npot = kNPOTNone, IsNPOTTextureAllowed(false)));
    EXPECT_TRUE((caps.npot = kNPOTRestricted, IsNPOTTextureAllowed(false)));
    // Uses the restricted level left by the line above, so the two lines must stay in this order.
    EXPECT_FALSE(IsNPOTTextureAllowed(true));
    EXPECT_TRUE((caps.npot = kNPOTFull, IsNPOTTextureAllowed(true)));
}

// Covers shrinking, enlarging, equal sizes, sizes that are no power of two and a blit that shrinks
// along one axis only.
TEST(TextureFormat, SourceMipLevelForBlitSkipsMipsLargerThanTheDestination)
{
    EXPECT_EQ(2, SourceMipLevelForBlit(1024, 512, 256, 256));
    // The level difference is -1 on both axes and must be clamped to mip 0.
    EXPECT_EQ(0, SourceMipLevelForBlit(64, 64, 128, 128));
    EXPECT_EQ(0, SourceMipLevelForBlit(256, 256, 256, 256));
    EXPECT_EQ(1, SourceMipLevelForBlit(100, 60, 64, 64));  // 128 / 64 against 64 / 64
    // The width needs no reduction, but the height goes from 2048 to 256, three halvings, and the
    // larger count is used.
    EXPECT_EQ(3, SourceMipLevelForBlit(16, 2048, 16, 256));
}
