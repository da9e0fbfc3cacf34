/*
 * Answers questions about pixel formats by number: byte size, name, compression, alpha, channel
 * layout and the texture sizes the device accepts. Two tables indexed by the format number hold
 * sizes and names, numeric ranges and switches do the classifying, and constant records say where
 * each channel sits in a pixel. The compressed-format test feeds the per-pixel, row and next-size
 * queries, so a change to its ranges moves all three. No state is kept here, but the NPOT helpers
 * read the device capabilities at every call, so their answers follow those.
 */
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/BitUtility.h"
#include <cstdint>

namespace
{
    // Bytes per pixel by format number; compressed formats count 0.
    const int kBytesFromTextureFormat[kTexFormatTotalCount] =
    {
        0, 1, 2, 3, 4, 4, 16, 2, 3, 2,   // 0-9
        0, 0, 0, 2, 4, 2, 4, 8, 4, 8,    // 10-19
        16, 2, 0, 12, 0, 0, 0, 0, 0, 0,  // 20-29
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // 30-39
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // 40-49
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // 50-59
        0, 0                             // 60-61
    };

    // Both strings are literals that live as long as the program, so the getters hand out the
    // pointers directly and nobody frees them.
    struct FormatNames { const char* display; const char* compression; };
    const char* const kUnsupported = "Unsupported";
    const char* const kUncompressed = "Uncompressed";

    // Indexed by format number, so position is meaning: the gaps at 24-27 and 37-40 need their
    // filler rows, or every later name would shift. A row missing at the end would still compile
    // and leave null pointers.
    const FormatNames kFormatNames[kTexFormatTotalCount] =
    {
        { kUnsupported, kUncompressed },
        { "Alpha 8", kUncompressed },
        { "ARGB 16 bit", kUncompressed },
        { "RGB 24 bit", kUncompressed },
        { "RGBA 32 bit", kUncompressed },
        { "ARGB 32 bit", kUncompressed },
        { "ARGB float", kUncompressed },
        { "RGB 16 bit", kUncompressed },
        { "BGR 24 bit", kUncompressed },
        { "Alpha 16 bit", kUncompressed },
        { "RGB Compressed DXT1", "DXT1" },
        { "RGBA Compressed DXT3", "DXT3" },
        { "RGBA Compressed DXT5", "DXT5" },
        { "RGBA 16 bit", kUncompressed },
        { "BGRA 32 bit", kUncompressed },
        { "R Half", kUncompressed },
        { "RG Half", kUncompressed },
        { "RGBA Half", kUncompressed },
        { "R Float", kUncompressed },
        { "RG Float", kUncompressed },
        { "RGBA Float", kUncompressed },
        { kUnsupported, kUncompressed },  // 21
        { kUnsupported, kUncompressed },  // 22
        { kUnsupported, kUncompressed },  // 23 RGBFloat
        { kUnsupported, kUncompressed },
        { kUnsupported, kUncompressed },
        { kUnsupported, kUncompressed },
        { kUnsupported, kUncompressed },
        { "RGB Crunched DXT1", "Crunch" },
        { "RGBA Crunched DXT5", "Crunch" },
        { "RGB Compressed PVRTC 2 bits", "PVRTC" },
        { "RGBA Compressed PVRTC 2 bits", "PVRTC" },
        { "RGB Compressed PVRTC 4 bits", "PVRTC" },
        { "RGBA Compressed PVRTC 4 bits", "PVRTC" },
        { "RGB Compressed ETC 4 bits", "ETC1" },
        { "RGB Compressed ATC 4 bits", "ATC" },
        { "RGBA Compressed ATC 8 bits", "ATC" },
        { kUnsupported, kUncompressed },
        { kUnsupported, kUncompressed },
        { kUnsupported, kUncompressed },
        { kUnsupported, kUncompressed },
        { "11-bit R Compressed EAC 4 bit", "EAC" },
        { "11-bit signed R Compressed EAC 4 bit", "EAC" },
        { "11-bit RG Compressed EAC 8 bit", "EAC" },
        { "11-bit signed RG Compressed EAC 8 bit", "EAC" },
        { "RGB Compressed ETC2 4 bits", "ETC2" },
        { "RGB + 1-bit Alpha Compressed ETC2 4 bits", "ETC2" },
        { "RGBA Compressed ETC2 8 bits", "ETC2" },
        { "RGB Compressed ASTC 4x4 block", "ASTC" },
        { "RGB Compressed ASTC 5x5 block", "ASTC" },
        { "RGB Compressed ASTC 6x6 block", "ASTC" },
        { "RGB Compressed ASTC 8x8 block", "ASTC" },
        { "RGB Compressed ASTC 10x10 block", "ASTC" },
        { "RGB Compressed ASTC 12x12 block", "ASTC" },
        { "RGBA Compressed ASTC 4x4 block", "ASTC" },
        { "RGBA Compressed ASTC 5x5 block", "ASTC" },
        { "RGBA Compressed ASTC 6x6 block", "ASTC" },
        { "RGBA Compressed ASTC 8x8 block", "ASTC" },
        { "RGBA Compressed ASTC 10x10 block", "ASTC" },
        { "RGBA Compressed ASTC 12x12 block", "ASTC" },
        { "RGB Compressed ETC 4 bits (3DS)", "ETC1 (3DS)" },
        { "RGBA Compressed ETC 8 bits (3DS)", "ETC1 (3DS)" },
    };

    // An absent channel has a zero mask, which is how a reader of the record can tell it from a
    // present one.
    constexpr TextureFormatChannelInfo kNone = { 0, 0, 0 };
    // The mask is built from the width, then moved into place: Int(5, 11) gives (32 - 1) << 11 =
    // 0xF800. A width of 32 is handled apart because shifting a 32-bit value by 32 is undefined;
    // 0u - 1u yields the full mask instead.
    constexpr TextureFormatChannelInfo Int(int bits, int shift) { return { bits, shift, ((bits >= 32 ? 0u : (1u << bits)) - 1u) << shift }; }
    // Here shift counts whole elements, not bits: Elem(2) is the third float or half in the pixel,
    // with mask 4.
    constexpr TextureFormatChannelInfo Elem(int index) { return { 1, index, 1u << index }; }
    // The channel arguments run alpha, red, green, blue whatever the format's name says; swapping
    // two of them still compiles and silently swaps the channels.
    constexpr TextureFormatInfo IntegerLayout(int bytes, TextureFormatChannelInfo a, TextureFormatChannelInfo r, TextureFormatChannelInfo g, TextureFormatChannelInfo b)
    { return { true, false, false, bytes, kNone, a, r, g, b }; }
    // The three builders differ in which of the leading flags they set, so a record is exactly one
    // of integer, float or half.
    constexpr TextureFormatInfo FloatLayout(int bytes, TextureFormatChannelInfo a, TextureFormatChannelInfo r, TextureFormatChannelInfo g, TextureFormatChannelInfo b)
    { return { false, true, false, bytes, kNone, a, r, g, b }; }
    constexpr TextureFormatInfo HalfLayout(int bytes, TextureFormatChannelInfo a, TextureFormatChannelInfo r, TextureFormatChannelInfo g, TextureFormatChannelInfo b)
    { return { false, false, true, bytes, kNone, a, r, g, b }; }

    // Constant records: no start-up work and nothing another thread can see half made.
    constexpr TextureFormatInfo kAlpha8Info = IntegerLayout(1, Int(8, 0), kNone, kNone, kNone);
    // In the 16-bit formats the name reads from the highest bits down: alpha is at bits 12-15 and
    // blue at 0-3.
    constexpr TextureFormatInfo kARGB16Info = IntegerLayout(2, Int(4, 12), Int(4, 8), Int(4, 4), Int(4, 0));
    // In the formats with 8-bit channels the name follows memory order instead, so red, the first
    // byte, has shift 0 in the little-endian word.
    constexpr TextureFormatInfo kRGB24Info = IntegerLayout(3, kNone, Int(8, 0), Int(8, 8), Int(8, 16));
    // Also the fallback of GetTextureFormatInfo, so an edit here changes the answer for formats
    // without a record too.
    constexpr TextureFormatInfo kRGBA32Info = IntegerLayout(4, Int(8, 24), Int(8, 0), Int(8, 8), Int(8, 16));
    // Alpha is the first byte in memory and therefore the lowest in the word, unlike ARGB16, where
    // it is the highest.
    constexpr TextureFormatInfo kARGB32Info = IntegerLayout(4, Int(8, 0), Int(8, 8), Int(8, 16), Int(8, 24));
    // Alpha comes first here, at element 0; in RGBAFloat it is element 3. Both take 16 bytes, so
    // size alone can't tell them apart.
    constexpr TextureFormatInfo kARGBFloatInfo = FloatLayout(16, Elem(0), Elem(1), Elem(2), Elem(3));
    // Green has the sixth bit: 5 + 6 + 5 fills the 16-bit word, with masks 0xF800, 0x7E0 and 0x1F.
    constexpr TextureFormatInfo kRGB16Info = IntegerLayout(2, kNone, Int(5, 11), Int(6, 5), Int(5, 0));
    constexpr TextureFormatInfo kBGR24Info = IntegerLayout(3, kNone, Int(8, 16), Int(8, 8), Int(8, 0));
    constexpr TextureFormatInfo kRGBA16Info = IntegerLayout(2, Int(4, 0), Int(4, 12), Int(4, 8), Int(4, 4));
    constexpr TextureFormatInfo kBGRA32Info = IntegerLayout(4, Int(8, 24), Int(8, 16), Int(8, 8), Int(8, 0));
    constexpr TextureFormatInfo kRHalfInfo = HalfLayout(2, kNone, Elem(0), kNone, kNone);
    constexpr TextureFormatInfo kRGHalfInfo = HalfLayout(4, kNone, Elem(0), Elem(1), kNone);
    constexpr TextureFormatInfo kRGBAHalfInfo = HalfLayout(8, Elem(3), Elem(0), Elem(1), Elem(2));
    constexpr TextureFormatInfo kRFloatInfo = FloatLayout(4, kNone, Elem(0), kNone, kNone);
    constexpr TextureFormatInfo kRGFloatInfo = FloatLayout(8, kNone, Elem(0), Elem(1), kNone);
    constexpr TextureFormatInfo kRGBAFloatInfo = FloatLayout(16, Elem(3), Elem(0), Elem(1), Elem(2));
    // Format 23 has a layout and a size of 12 bytes although IsValidTextureFormat rejects it and
    // its name is "Unsupported".
    constexpr TextureFormatInfo kRGBFloatInfo = FloatLayout(12, kNone, Elem(0), Elem(1), Elem(2));
    constexpr TextureFormatInfo kABGR32Info = IntegerLayout(4, Int(8, 0), Int(8, 24), Int(8, 16), Int(8, 8));

    // The project colour space numbers of the player settings.
    const int kProjectGammaColorSpace = 0;
    const int kProjectLinearColorSpace = 1;

    // Both ends are included. Callers rely on related formats having neighbouring numbers, so a
    // new enumerator inside a range joins its class.
    bool InRange(int format, int first, int last) { return format >= first && format <= last; }
}

int GetBytesFromTextureFormat(int format)
{
    // Beyond the table no caller passes a number; answer 0 rather than read past it.
    if (format < 0 || format >= kTexFormatTotalCount)
        return 0;
    return kBytesFromTextureFormat[format];
}

unsigned GetBytesForOnePixel(int format)
{
    // The table already holds 0 for compressed formats; the test states the rule apart from the
    // table's contents.
    return IsAnyCompressedTextureFormat(format) ? 0u : static_cast<unsigned>(GetBytesFromTextureFormat(format));
}

int GetRowBytesFromWidthAndFormat(int width, int format)
{
    // Rows are tightly packed, with no alignment padding: 10 pixels of RGB24 give 30 bytes.
    // Compressed formats have no per-pixel size and give 0, which a caller must not take for an
    // empty row.
    return IsAnyCompressedTextureFormat(format) ? 0 : width * GetBytesFromTextureFormat(format);
}

int GetMaxBytesPerPixel(int)
{
    // The largest entry of the byte table, four 32-bit floats, so a buffer of this size holds one
    // pixel of any format in it.
    return 16;
}

bool IsValidTextureFormat(int format)
{
    // Judged by range alone: 23, 28 and 29 fall between the two ranges and are refused even though
    // they have table entries.
    return InRange(format, 1, 22) || InRange(format, 30, 61);
}

bool IsAnyCompressedTextureFormat(int format)
{
    // Covers 10-12 and 28-59. The 3DS formats 60 and 61 lie outside and answer false, a result the
    // tests pin.
    return InRange(format, kTexFormatDXT1, kTexFormatDXT5) || InRange(format, kTexFormatDXT1Crunch, kTexFormatASTCRGBA12x12);
}

int GetTextureSizeAllowedMultiple(int format)
{
    // These formats store 4x4 blocks, so a side must be a whole number of blocks. PVRTC and ASTC
    // take the 1 below, with no rounding from here.
    if (InRange(format, 10, 12) || format == 28 || format == 29 || InRange(format, 34, 36) || InRange(format, 41, 47))
        return 4;
    return 1;
}

int GetMinimumTextureMipSizeForFormat(int format)
{
    // Only the 2-bit PVRTC formats are wider than high at their smallest, 16 by 8; this function
    // gives the width and the height query overrides it.
    if (format == kTexFormatPVRTC2RGB || format == kTexFormatPVRTC2RGBA)
        return 16;
    if (format == kTexFormatPVRTC4RGB || format == kTexFormatPVRTC4RGBA || format == kTexFormatETC1RGB3DS || format == kTexFormatETC1RGBA3DS)
        return 8;
    // The same ranges as in GetTextureSizeAllowedMultiple but without 28 and 29, so crunched
    // formats report 1 here and 4 there.
    if (InRange(format, 10, 12) || InRange(format, 34, 36) || InRange(format, 41, 47))
        return 4;
    return 1;
}

int GetMinimumTextureMipWidthForFormat(int format)
{
    return GetMinimumTextureMipSizeForFormat(format);
}

int GetMinimumTextureMipHeightForFormat(int format)
{
    if (format == kTexFormatPVRTC2RGB || format == kTexFormatPVRTC2RGBA)
        return 8;
    return GetMinimumTextureMipSizeForFormat(format);
}

bool IsAlphaOnlyTextureFormat(int format)
{
    return format == kTexFormatAlpha8;
}

bool HasAlphaTextureFormat(int format)
{
    switch (format)
    {
        case 1: case 2: case 4: case 5: case 6: case 9: case 11: case 12: case 13: case 14: case 17: case 20:
        // Numbers from 31 up are compressed formats; 46 counts although its alpha is a single bit.
        case 31: case 33: case 36: case 46: case 47: case 61:
            return true;
        default:
            return InRange(format, kTexFormatASTCRGBA4x4, kTexFormatASTCRGBA12x12);
    }
}

TextureFormat ConvertToAlphaTextureFormat(int format)
{
    // Formats that already have alpha, or have no counterpart listed, come back unchanged, so the
    // result can still lack alpha: EACR stays EACR.
    switch (format)
    {
        case kTexFormatRGB24: case kTexFormatBGR24: return kTexFormatARGB32;
        // ETC1 has no alpha variant, so it becomes an uncompressed 16-bit format, and the caller
        // must be ready for data that is no longer block compressed.
        case kTexFormatRGB16: case kTexFormatETC1RGB: return kTexFormatARGB16;
        case kTexFormatDXT1: return kTexFormatDXT5;
        case kTexFormatPVRTC2RGB: return kTexFormatPVRTC2RGBA;
        case kTexFormatPVRTC4RGB: return kTexFormatPVRTC4RGBA;
        case kTexFormatATCRGB: return kTexFormatATCRGBA;
        case kTexFormatETC2RGB: return kTexFormatETC2RGBA;
        case kTexFormatETC1RGB3DS: return kTexFormatETC1RGBA3DS;
        default: return static_cast<TextureFormat>(format);
    }
}

bool IsHalfTextureFormat(int format)
{
    return InRange(format, kTexFormatRHalf, kTexFormatRGBAHalf);
}

bool IsFloatTextureFormat(int format)
{
    return format == kTexFormatARGBFloat || InRange(format, kTexFormatRFloat, kTexFormatRGBAFloat) || format == kTexFormatRGBFloat;
}

bool IsDepthRTFormat(int renderTextureFormat)
{
    return renderTextureFormat == 1 || renderTextureFormat == 3;
}

bool IsHalfRTFormat(int renderTextureFormat)
{
    // Depth formats 1 and 3 count as half too, so a caller that treats them differently has to ask
    // IsDepthRTFormat first.
    return renderTextureFormat == 2 || renderTextureFormat == 13 || renderTextureFormat == 15 || IsDepthRTFormat(renderTextureFormat);
}

bool IsFloatRTFormat(int renderTextureFormat)
{
    return renderTextureFormat == 11 || renderTextureFormat == 12 || renderTextureFormat == 14;
}

const char* GetTextureFormatString(int format)
{
    // The internal numbers 1000 and 1001 also end here, as they lie beyond the table.
    if (format < 0 || format >= kTexFormatTotalCount)
        return kUnsupported;
    return kFormatNames[format].display;
}

const char* GetCompressionTypeString(int format)
{
    if (format < 0 || format >= kTexFormatTotalCount)
        return kUncompressed;
    return kFormatNames[format].compression;
}

const char* GetTextureColorSpaceString(int colorSpace)
{
    switch (colorSpace)
    {
        case kTexColorSpaceLinear: return "Linear";
        case kTexColorSpaceSRGB: return "sRGB";
        case kTexColorSpaceSRGBXenon: return "sRGB (Xenon)";
        default: return kUnsupported;
    }
}

TextureColorSpace ColorSpaceToTextureColorSpace(int buildTargetPlatform, int colorSpace)
{
    // Linear is settled before the platform is looked at, and any number other than 0 counts as
    // linear, so 7 gives the same answer as 1.
    if (colorSpace != kProjectGammaColorSpace)
        return kTexColorSpaceLinear;
    return buildTargetPlatform == kBuildTargetXenon ? kTexColorSpaceSRGBXenon : kTexColorSpaceSRGB;
}

int TextureColorSpaceToColorSpace(int textureColorSpace)
{
    // Both sRGB variants fold into gamma, so going there and back loses the Xenon distinction
    // unless the platform is supplied again.
    return textureColorSpace == kTexColorSpaceLinear ? kProjectLinearColorSpace : kProjectGammaColorSpace;
}

const TextureFormatInfo& GetTextureFormatInfo(int format)
{
    // Returns a reference to a constant with static lifetime, so callers may keep it. Since the
    // default hides unknown formats, check the format first if that matters: DXT1 reports 4 bytes
    // here but 0 from the byte table.
    switch (format)
    {
        case kTexFormatAlpha8: return kAlpha8Info;
        case kTexFormatARGB16: return kARGB16Info;
        case kTexFormatRGB24: return kRGB24Info;
        case kTexFormatARGB32: return kARGB32Info;
        case kTexFormatARGBFloat: return kARGBFloatInfo;
        case kTexFormatRGB16: return kRGB16Info;
        case kTexFormatBGR24: return kBGR24Info;
        case kTexFormatRGBA16: return kRGBA16Info;
        case kTexFormatBGRA32: return kBGRA32Info;
        case kTexFormatRHalf: return kRHalfInfo;
        case kTexFormatRGHalf: return kRGHalfInfo;
        case kTexFormatRGBAHalf: return kRGBAHalfInfo;
        case kTexFormatRFloat: return kRFloatInfo;
        case kTexFormatRGFloat: return kRGFloatInfo;
        case kTexFormatRGBAFloat: return kRGBAFloatInfo;
        case kTexFormatRGBFloat: return kRGBFloatInfo;
        case kTexFormatABGR32Internal: return kABGR32Info;
        default: return kRGBA32Info;
    }
}

bool IsNPOTTextureAllowed(bool mipmapped)
{
    const NPOTCaps npot = GetGraphicsCaps().npot;
    // Mipmapped textures need full support; without mips the restricted level is enough.
    return mipmapped ? npot == kNPOTFull : npot != kNPOTNone;
}

int GetNextAllowedTextureSize(int size, bool mipmapped, int format)
{
    // Sizes from damaged data can be near the int range: no device takes
    // them, and the rounding saturates instead of wrapping into a small size.
    const int64_t multiple = GetTextureSizeAllowedMultiple(format);
    // Rounds up to the block multiple: 99 with 4 gives 102 / 4 * 4 = 100. The 64-bit type keeps
    // the addition from overflowing near the int limit.
    int64_t allowed = (int64_t(size) + multiple - 1) / multiple * multiple;
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The first condition matters for compressed textures without mips at the restricted level;
    // elsewhere the NPOT query already decides. The <= relies on the order of the NPOTCaps values.
    const bool powerOfTwo = (IsAnyCompressedTextureFormat(format) && caps.npot <= kNPOTRestricted && caps.compressedTexturesNeedPOT) ||
                            !IsNPOTTextureAllowed(mipmapped);
    // Zero and negative sizes skip this step, since the cast to unsigned would turn a negative one
    // into a huge size. Above 1 << 30 the next power, 1 << 31, no longer fits an int, hence the
    // cap.
    if (powerOfTwo && allowed > 0)
        allowed = allowed > (int64_t(1) << 30) ? INT32_MAX : int64_t(NextPowerOfTwo(static_cast<uint32_t>(allowed)));
    // Still needed when no power of two is asked for: INT32_MAX rounded up to a multiple of 4 is 1
    // << 31.
    return allowed > INT32_MAX ? INT32_MAX : static_cast<int>(allowed);
}

int SourceMipLevelForBlit(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
{
    // The exponent of the size rounded up to a power of two: 100 becomes 128 and gives 7, so
    // differences of levels count halvings.
    auto level = [](int x) { return HighestBit(NextPowerOfTwo(static_cast<uint32_t>(x))); };
    const int dx = level(srcWidth) - level(dstWidth);
    const int dy = level(srcHeight) - level(dstHeight);
    // The axis that shrinks more decides. For 1024x512 into 256x256 the differences are 2 and 1,
    // so mip 2 is read and the height is 128, below the target.
    const int result = dx > dy ? dx : dy;
    // An enlarging blit gives a negative difference and reads the full-size mip 0.
    return result < 0 ? 0 : result;
}
