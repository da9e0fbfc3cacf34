/*
 * Converts between stored pixel bytes and colours, for one pixel, a filtered sample or a
 * rectangle. Uncompressed reads compute a byte address and pass it to ReadPixel, while compressed
 * reads go through DecodeCompressedRegion, which unpacks the covering blocks into temporary RGBA
 * bytes. Writes go through WritePixel and exist for uncompressed formats only. The bilinear
 * sampler is built on the single pixel and rectangle readers, and out-of-range coordinates are
 * folded by TextureWrap, whereas the rectangle functions refuse them. The closing functions are
 * separate and just return constant vectors for a usage mode and colour space.
 */
#include "Runtime/Graphics/ImagePixels.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/HalfFloat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Utilities/LogAssert.h"

// A const at namespace scope is private to its source file by default. The extern declarations in
// the header are what let other files link to these two.
const char* const kUnsupportedGetPixelOpFormatMessage =
    "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8, RGBAFloat, RGBAHalf or one of supported compressed formats.";
const char* const kUnsupportedSetPixelOpFormatMessage =
    "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats";

namespace
{
    // Puts the value together byte by byte, low byte first, so it works at odd addresses and on
    // hosts of either byte order.
    inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
    inline void Write16(uint8_t* p, int v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
    // memcpy instead of a pointer cast, because pixel data need not be aligned for float and a
    // cast would break the aliasing rules.
    inline float ReadFloat(const uint8_t* p, int index) { float f; memcpy(&f, p + 4 * index, 4); return f; }
    inline void WriteFloat(uint8_t* p, int index, float f) { memcpy(p + 4 * index, &f, 4); }
    inline float ReadHalf(const uint8_t* p, int index) { return HalfToFloat(Read16(p + 2 * index)); }
    inline void WriteHalf(uint8_t* p, int index, float f) { Write16(p + 2 * index, FloatToHalf(f)); }
    // Clamping comes first so the sum stays within 0.5 to scale + 0.5 and the cast cannot
    // overflow. The added half turns truncation into rounding: 0.5 at scale 255 is 127.5 + 0.5 =
    // 128.
    inline uint8_t ToByteRounded(float v, float scale) { return static_cast<uint8_t>(0.5F + Clamp01(v) * scale); }

    const ColorRGBA32 kWhite32(255, 255, 255, 255);
    const ColorRGBAf kWhiteF(1.0F, 1.0F, 1.0F, 1.0F);

    // Decides which formats the byte reader hands to the float reader. The float reader hands
    // 8-bit formats the other way, so a format forwarded there needs its own case in the byte
    // reader, or the two would call each other without end.
    bool IsFloatReadable(int format)
    {
        return IsFloatTextureFormat(format) || IsHalfTextureFormat(format);
    }

    // DXT and ETC decode per block region; PVRTC only as a whole image.
    bool IsBlockDecodable(int format)
    {
        switch (format)
        {
            case kTexFormatDXT1: case kTexFormatDXT3: case kTexFormatDXT5:
            case kTexFormatETC1RGB: case kTexFormatETC2RGB: case kTexFormatETC2RGBAlpha1: case kTexFormatETC2RGBA:
                return true;
            default:
                return false;
        }
    }

    // Relies on the PVRTC enum values being contiguous, from PVRTC2RGB up to PVRTC4RGBA.
    bool IsPVRTC(int format) { return format >= kTexFormatPVRTC2RGB && format <= kTexFormatPVRTC4RGBA; }

    // Decodes the rectangle into RGBA bytes (width x height, packed). False for
    // formats without a decoder here or when the decoder refuses the data.
    bool DecodeCompressedRegion(const uint8_t* data, int width, int height, int format, int x, int y, int w, int h, uint8_t* out)
    {
        // The stored size of the whole image, used below to keep the decoder from being pointed
        // beyond the data.
        const int64_t totalBytes = CalculateImageSize(width, height, format);
        if (IsPVRTC(format))
        {
            // PVRTC blocks depend on their neighbours, so no part is decoded alone and any smaller
            // rectangle is refused.
            if (x != 0 || y != 0 || w != width || h != height)
                return false;
            return DecompressNativeTextureFormat(format, width, height, data, static_cast<size_t>(totalBytes), w, h, out);
        }
        if (!IsBlockDecodable(format))
            return false;
        const int edge = GetTextureSizeAllowedMultiple(format);
        // Widens the rectangle to whole blocks, start rounded down and end rounded up. With edge
        // 4, x = 3 and w = 2 give x0 = 0 and x1 = 8, so two blocks are decoded for two pixels.
        const int x0 = x / edge * edge, y0 = y / edge * edge;
        const int x1 = (x + w + edge - 1) / edge * edge, y1 = (y + h + edge - 1) / edge * edge;
        const int decodedWidth = x1 - x0;
        // Scratch space for a single row of blocks, reused on each pass. Memory therefore grows
        // with the width of the rectangle but not with its height.
        uint8_t* rows = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(kMemTempAlloc, static_cast<size_t>(decodedWidth) * edge * 4, 16));
        if (rows == nullptr)
            return false;
        bool ok = true;
        for (int row = y0; row < y1 && ok; row += edge)
        {
            // Bytes of all block rows above, plus the blocks left of x0 in this row. For DXT1, 16
            // pixels wide, row 4 and x0 = 8 give 32 + 16 = 48. An image narrower than a block
            // still stores a full block per row, hence the max.
            const int64_t offset = CalculateImageSize(std::max(width, edge), row, format) + CalculateImageSize(x0, edge, format);
            // Checked before the subtraction below, which would otherwise turn a negative
            // remainder into a huge size_t.
            if (offset >= totalBytes)
            {
                ok = false;
                // Leaves the loop instead of returning, so that the scratch buffer is still freed.
                break;
            }
            ok = DecompressNativeTextureFormat(format, decodedWidth, edge, data + offset, static_cast<size_t>(totalBytes - offset),
                                               decodedWidth, edge, rows);
            for (int r = 0; r < edge && ok; ++r)
            {
                const int imageRow = row + r;
                // Rounding to blocks also decodes rows outside the request. For y = 5 and h = 1
                // only r = 1 of the block row at 4 is kept.
                if (imageRow < y || imageRow >= y + h)
                    continue;
                // The output is packed at w pixels per row while the scratch rows are decodedWidth
                // wide, and x - x0 skips the columns added on the left.
                memcpy(out + static_cast<size_t>(imageRow - y) * w * 4, rows + (static_cast<size_t>(r) * decodedWidth + (x - x0)) * 4,
                       static_cast<size_t>(w) * 4);
            }
        }
        KORVI_FREE(kMemTempAlloc, rows);
        // After a failure, out may already hold some finished rows, so callers must not use it
        // unless this is true.
        return ok;
    }

    // These small specialisations let one template body serve both colour types. Another type
    // would need FromRGBA8, White and ReadPixel versions of its own.
    template<typename T> T FromRGBA8(const uint8_t* p);
    template<> ColorRGBA32 FromRGBA8<ColorRGBA32>(const uint8_t* p) { return ColorRGBA32(p[0], p[1], p[2], p[3]); }
    template<> ColorRGBAf FromRGBA8<ColorRGBAf>(const uint8_t* p) { return ColorRGBAf(p[0] / 255.0F, p[1] / 255.0F, p[2] / 255.0F, p[3] / 255.0F); }
    template<typename T> T White();
    template<> ColorRGBA32 White<ColorRGBA32>() { return kWhite32; }
    template<> ColorRGBAf White<ColorRGBAf>() { return kWhiteF; }
}

// Yields channels as floats: integer formats are divided by their maximum, and float formats pass
// through unclamped. The byte version is called here ahead of its definition, which works because
// the header declares both specialisations.
template<>
ColorRGBAf ReadPixel<ColorRGBAf>(const uint8_t* p, int format)
{
    switch (format)
    {
        case kTexFormatAlpha8: case kTexFormatRGB24: case kTexFormatBGR24: case kTexFormatRGBA32: case kTexFormatARGB32: case kTexFormatBGRA32:
        {
            const ColorRGBA32 c = ReadPixel<ColorRGBA32>(p, format);
            return ColorRGBAf(c.r / 255.0F, c.g / 255.0F, c.b / 255.0F, c.a / 255.0F);
        }
        case kTexFormatARGB16:
        {
            // Alpha sits in the top four bits, then red, green and blue. 0xF80F reads as alpha 1,
            // red 8 / 15 = 0.533, green 0 and blue 1.
            const int w = Read16(p);
            return ColorRGBAf(((w >> 8) & 15) / 15.0F, ((w >> 4) & 15) / 15.0F, (w & 15) / 15.0F, (w >> 12) / 15.0F);
        }
        case kTexFormatRGBA16:
        {
            const int w = Read16(p);
            return ColorRGBAf((w >> 12) / 15.0F, ((w >> 8) & 15) / 15.0F, ((w >> 4) & 15) / 15.0F, (w & 15) / 15.0F);
        }
        case kTexFormatRGB16:
        {
            const int w = Read16(p);
            return ColorRGBAf((w >> 11) / 31.0F, ((w >> 5) & 63) / 63.0F, (w & 31) / 31.0F, 1.0F);
        }
        // Channels the format lacks read as 1, not 0, so a stored 0 comes back as (0, 1, 1, 1).
        case kTexFormatRHalf: return ColorRGBAf(ReadHalf(p, 0), 1.0F, 1.0F, 1.0F);
        case kTexFormatRGHalf: return ColorRGBAf(ReadHalf(p, 0), ReadHalf(p, 1), 1.0F, 1.0F);
        case kTexFormatRGBAHalf: return ColorRGBAf(ReadHalf(p, 0), ReadHalf(p, 1), ReadHalf(p, 2), ReadHalf(p, 3));
        case kTexFormatRFloat: return ColorRGBAf(ReadFloat(p, 0), 1.0F, 1.0F, 1.0F);
        case kTexFormatRGFloat: return ColorRGBAf(ReadFloat(p, 0), ReadFloat(p, 1), 1.0F, 1.0F);
        case kTexFormatRGBFloat: return ColorRGBAf(ReadFloat(p, 0), ReadFloat(p, 1), ReadFloat(p, 2), 1.0F);
        case kTexFormatRGBAFloat: return ColorRGBAf(ReadFloat(p, 0), ReadFloat(p, 1), ReadFloat(p, 2), ReadFloat(p, 3));
        // Alpha is stored first, so the indices are rotated to return it last.
        case kTexFormatARGBFloat: return ColorRGBAf(ReadFloat(p, 1), ReadFloat(p, 2), ReadFloat(p, 3), ReadFloat(p, 0));
        default:
            ErrorString(kUnsupportedGetPixelOpFormatMessage);
            return kWhiteF;
    }
}

// The byte counterpart. Packed formats are widened with integers alone, so their largest value
// becomes exactly 255, and float formats take a detour through the float reader.
template<>
ColorRGBA32 ReadPixel<ColorRGBA32>(const uint8_t* p, int format)
{
    switch (format)
    {
        case kTexFormatAlpha8: return ColorRGBA32(255, 255, 255, p[0]);
        case kTexFormatARGB16:
        {
            // Multiplying by 17 repeats the four bits in both halves of the byte: 8 becomes 136
            // and 15 becomes 255.
            const int w = Read16(p);
            return ColorRGBA32(static_cast<uint8_t>(((w >> 8) & 15) * 17), static_cast<uint8_t>(((w >> 4) & 15) * 17),
                               static_cast<uint8_t>((w & 15) * 17), static_cast<uint8_t>((w >> 12) * 17));
        }
        case kTexFormatRGBA16:
        {
            const int w = Read16(p);
            return ColorRGBA32(static_cast<uint8_t>((w >> 12) * 17), static_cast<uint8_t>(((w >> 8) & 15) * 17),
                               static_cast<uint8_t>(((w >> 4) & 15) * 17), static_cast<uint8_t>((w & 15) * 17));
        }
        case kTexFormatRGB16:
        {
            const int w = Read16(p);
            // The top bits are repeated in the gap left by the shift, so the full range is
            // reached: red 31 gives 248 | 7 = 255 and red 16 gives 128 | 4 = 132. A bare shift
            // would stop at 248.
            const int r = w >> 11, g = (w >> 5) & 63, b = w & 31;
            return ColorRGBA32(static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
                               static_cast<uint8_t>((b << 3) | (b >> 2)), 255);
        }
        case kTexFormatRGB24: return ColorRGBA32(p[0], p[1], p[2], 255);
        case kTexFormatBGR24: return ColorRGBA32(p[2], p[1], p[0], 255);
        case kTexFormatRGBA32: return ColorRGBA32(p[0], p[1], p[2], p[3]);
        case kTexFormatARGB32: return ColorRGBA32(p[1], p[2], p[3], p[0]);
        case kTexFormatBGRA32: return ColorRGBA32(p[2], p[1], p[0], p[3]);
        default:
            if (IsFloatReadable(format))
            {
                const ColorRGBAf c = ReadPixel<ColorRGBAf>(p, format);
                return ColorRGBA32(NormalizedToByte(c.r), NormalizedToByte(c.g), NormalizedToByte(c.b), NormalizedToByte(c.a));
            }
            ErrorString(kUnsupportedGetPixelOpFormatMessage);
            return kWhite32;
    }
}

// Narrow formats keep just the high bits and do not round. 200 stored in four bits is 12 and reads
// back as 204.
void WritePixel(uint8_t* p, const ColorRGBA32& c, int format)
{
    switch (format)
    {
        case kTexFormatAlpha8: p[0] = c.a; return;
        case kTexFormatARGB16: Write16(p, ((c.a >> 4) << 12) | ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4)); return;
        case kTexFormatRGBA16: Write16(p, ((c.r >> 4) << 12) | ((c.g >> 4) << 8) | ((c.b >> 4) << 4) | (c.a >> 4)); return;
        case kTexFormatRGB16: Write16(p, ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)); return;
        case kTexFormatRGB24: p[0] = c.r; p[1] = c.g; p[2] = c.b; return;
        case kTexFormatBGR24: p[0] = c.b; p[1] = c.g; p[2] = c.r; return;
        case kTexFormatRGBA32: p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a; return;
        case kTexFormatARGB32: p[0] = c.a; p[1] = c.r; p[2] = c.g; p[3] = c.b; return;
        case kTexFormatBGRA32: p[0] = c.b; p[1] = c.g; p[2] = c.r; p[3] = c.a; return;
        // Neither ReadPixel has a case for this layout, so it can be written here but not read
        // back.
        case kTexFormatABGR32Internal: p[0] = c.a; p[1] = c.b; p[2] = c.g; p[3] = c.r; return;
        case kTexFormatRHalf: WriteHalf(p, 0, c.r * (1.0F / 255.0F)); return;
        case kTexFormatRGHalf: WriteHalf(p, 0, c.r * (1.0F / 255.0F)); WriteHalf(p, 1, c.g * (1.0F / 255.0F)); return;
        case kTexFormatRGBAHalf:
            WriteHalf(p, 0, c.r * (1.0F / 255.0F)); WriteHalf(p, 1, c.g * (1.0F / 255.0F));
            WriteHalf(p, 2, c.b * (1.0F / 255.0F)); WriteHalf(p, 3, c.a * (1.0F / 255.0F));
            return;
        // The factor is about 1 / 255 and brings bytes into the 0 to 1 range that the float
        // formats use.
        case kTexFormatRFloat: WriteFloat(p, 0, c.r * 0.003921569F); return;
        case kTexFormatRGFloat: WriteFloat(p, 0, c.r * 0.003921569F); WriteFloat(p, 1, c.g * 0.003921569F); return;
        case kTexFormatRGBFloat:
            WriteFloat(p, 0, c.r * 0.003921569F); WriteFloat(p, 1, c.g * 0.003921569F); WriteFloat(p, 2, c.b * 0.003921569F);
            return;
        case kTexFormatRGBAFloat:
            WriteFloat(p, 0, c.r * 0.003921569F); WriteFloat(p, 1, c.g * 0.003921569F);
            WriteFloat(p, 2, c.b * 0.003921569F); WriteFloat(p, 3, c.a * 0.003921569F);
            return;
        default:
            ErrorString(kUnsupportedSetPixelOpFormatMessage);
            return;
    }
}

// Float and half formats store the colour unclamped, so values above 1 survive, while integer
// formats clamp and round. A channel of 15 / 255 becomes 1 in four bits here, but 0 through the
// byte overload, which truncates.
void WritePixel(uint8_t* p, const ColorRGBAf& c, int format)
{
    switch (format)
    {
        case kTexFormatRFloat: WriteFloat(p, 0, c.r); return;
        case kTexFormatRGFloat: WriteFloat(p, 0, c.r); WriteFloat(p, 1, c.g); return;
        case kTexFormatRGBFloat: WriteFloat(p, 0, c.r); WriteFloat(p, 1, c.g); WriteFloat(p, 2, c.b); return;
        case kTexFormatRGBAFloat: WriteFloat(p, 0, c.r); WriteFloat(p, 1, c.g); WriteFloat(p, 2, c.b); WriteFloat(p, 3, c.a); return;
        case kTexFormatARGBFloat: WriteFloat(p, 0, c.a); WriteFloat(p, 1, c.r); WriteFloat(p, 2, c.g); WriteFloat(p, 3, c.b); return;
        case kTexFormatRHalf: WriteHalf(p, 0, c.r); return;
        case kTexFormatRGHalf: WriteHalf(p, 0, c.r); WriteHalf(p, 1, c.g); return;
        case kTexFormatRGBAHalf: WriteHalf(p, 0, c.r); WriteHalf(p, 1, c.g); WriteHalf(p, 2, c.b); WriteHalf(p, 3, c.a); return;
        case kTexFormatAlpha8: p[0] = ToByteRounded(c.a, 255.0F); return;
        case kTexFormatRGB16:
            // The scale is the largest value of each field, so a rounded channel cannot spill into
            // its neighbour. 0.5 in all three gives 16, 32 and 16, packed as 0x8410.
            Write16(p, (ToByteRounded(c.r, 31.0F) << 11) | (ToByteRounded(c.g, 63.0F) << 5) | ToByteRounded(c.b, 31.0F));
            return;
        case kTexFormatARGB16:
            Write16(p, (ToByteRounded(c.a, 15.0F) << 12) | (ToByteRounded(c.r, 15.0F) << 8) | (ToByteRounded(c.g, 15.0F) << 4) | ToByteRounded(c.b, 15.0F));
            return;
        case kTexFormatRGBA16:
            Write16(p, (ToByteRounded(c.r, 15.0F) << 12) | (ToByteRounded(c.g, 15.0F) << 8) | (ToByteRounded(c.b, 15.0F) << 4) | ToByteRounded(c.a, 15.0F));
            return;
        case kTexFormatRGB24: case kTexFormatRGBA32: case kTexFormatARGB32: case kTexFormatBGR24: case kTexFormatBGRA32: case kTexFormatABGR32Internal:
            // Rounds to bytes here and leaves the channel order to the byte overload, so each
            // 8-bit layout is written down once.
            WritePixel(p, ColorRGBA32(ToByteRounded(c.r, 255.0F), ToByteRounded(c.g, 255.0F), ToByteRounded(c.b, 255.0F), ToByteRounded(c.a, 255.0F)), format);
            return;
        default:
            ErrorString(kUnsupportedSetPixelOpFormatMessage);
            return;
    }
}

// Maps any coordinate to a valid index for a positive size, and to 0 when the size is zero or
// negative.
int TextureWrap(int coordinate, int size, int wrapMode)
{
    if (wrapMode == kTexWrapRepeat)
    {
        // A size of 0 has no texel to land on.
        if (size <= 0)
            return 0;
        // Works in 64 bits because the correction for a very negative coordinate does not fit in
        // int.
        int64_t c = coordinate;
        if (c < 0)
            c += (1 - c / size) * static_cast<int64_t>(size);
        // C++ division truncates towards zero and % keeps the sign, so negatives were first lifted
        // by whole multiples of size. For size 4, -5 becomes -5 + 2 * 4 = 3, and -4 becomes 4,
        // which ends as 0.
        return static_cast<int>(c % size);
    }
    if (size < 1 || coordinate < 0)
        return 0;
    return coordinate < size - 1 ? coordinate : size - 1;
}

// Reads one pixel and still returns a usable colour, white, when there is no image or the format
// cannot be read.
template<typename T>
T GetImagePixel(const uint8_t* data, int width, int height, int format, int wrapMode, int x, int y)
{
    // Must precede the wrapping, which can only produce a valid index for a positive size.
    if (data == nullptr || width <= 0 || height <= 0)
        return White<T>();
    if (x < 0 || x >= width)
        x = TextureWrap(x, width, wrapMode);
    if (y < 0 || y >= height)
        y = TextureWrap(y, height, wrapMode);
    if (!IsAnyCompressedTextureFormat(format))
    {
        const int bpp = GetImagePixelBytes(format);
        // The size_t cast comes before the multiplication, so the offset of a large image is not
        // computed in int.
        return ReadPixel<T>(data + (static_cast<size_t>(y) * width + x) * bpp, format);
    }
    uint8_t decoded[4];
    // Even one pixel costs a scratch allocation and the decoding of its whole block, so loops over
    // compressed images are better served by GetImagePixelBlock.
    if (!DecodeCompressedRegion(data, width, height, format, x, y, 1, 1, decoded))
    {
        ErrorString(kUnsupportedGetPixelOpFormatMessage);
        return White<T>();
    }
    return FromRGBA8<T>(decoded);
}

// The template body is visible only in this source file, so other files can link to just the types
// instantiated here.
template ColorRGBA32 GetImagePixel<ColorRGBA32>(const uint8_t*, int, int, int, int, int, int);
template ColorRGBAf GetImagePixel<ColorRGBAf>(const uint8_t*, int, int, int, int, int, int);

ColorRGBAf GetImagePixelBilinear(const uint8_t* data, int width, int height, int format, int wrapMode, float u, float v)
{
    const float x = u * static_cast<float>(width);
    const float y = v * static_cast<float>(height);
    // A floor made from truncation. -0.25 is moved to about -1.25 and cut to -1, which leaves fx =
    // 0.75. Truncating directly would give 0 and a negative fraction, and the blend would
    // extrapolate.
    const int x0 = SaturatingFloatToInt<int>(x < 0.0F ? x - 0.99999994F : x);
    const int y0 = SaturatingFloatToInt<int>(y < 0.0F ? y - 0.99999994F : y);
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    // Adding 1 to the largest int would be undefined, so the neighbour stays on the same index
    // there.
    const int x1 = x0 < INT32_MAX ? x0 + 1 : x0;
    const int y1 = y0 < INT32_MAX ? y0 + 1 : y0;

    ColorRGBAf s00, s10, s01, s11;
    if (IsAnyCompressedTextureFormat(format))
    {
        // Stops formats without a decoder here, so that one message is logged instead of one for
        // each of the four reads.
        if (!IsBlockDecodable(format) && !IsPVRTC(format))
        {
            ErrorString(kUnsupportedGetPixelOpFormatMessage);
            return kWhiteF;
        }
        ColorRGBAf block[4];
        // When all four texels lie inside the image, a single 2 x 2 read replaces four separate
        // decodes. The bounds are tested first because the block reader logs an error instead of
        // wrapping. If it fails, the single reads below take over.
        if (x0 >= 0 && y0 >= 0 && x1 < width && y1 < height && !IsPVRTC(format) &&
            GetImagePixelBlock<ColorRGBAf>(data, width, height, format, x0, y0, 2, 2, block))
        {
            s00 = block[0]; s10 = block[1]; s01 = block[2]; s11 = block[3];
            return Lerp(Lerp(s00, s10, fx), Lerp(s01, s11, fx), fy);
        }
    }
    // Each corner wraps by itself. On a width of 4 with x0 = 3, x1 = 4 becomes column 0 when
    // repeating and column 3 when clamping.
    s00 = GetImagePixel<ColorRGBAf>(data, width, height, format, wrapMode, x0, y0);
    s10 = GetImagePixel<ColorRGBAf>(data, width, height, format, wrapMode, x1, y0);
    s01 = GetImagePixel<ColorRGBAf>(data, width, height, format, wrapMode, x0, y1);
    s11 = GetImagePixel<ColorRGBAf>(data, width, height, format, wrapMode, x1, y1);
    return Lerp(Lerp(s00, s10, fx), Lerp(s01, s11, fx), fy);
}

// Copies a rectangle into out, which must have room for blockWidth * blockHeight elements. Nothing
// is wrapped, and on every failure out is left untouched.
template<typename T>
bool GetImagePixelBlock(const uint8_t* data, int width, int height, int format, int x, int y, int blockWidth, int blockHeight, T* out)
{
    char message[256];
    if (blockWidth < 1 || blockHeight < 1)
    {
        ErrorString("Width and height must be positive");
        return false;
    }
    if (x < 0 || y < 0)
    {
        if (x < 0)
            snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d < 0)", x);
        // Reuses the same buffer, so when both coordinates are negative only the one for y is
        // reported.
        if (y < 0)
            snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d < 0)", y);
        ErrorString(message);
        return false;
    }
    // Summed in 64 bits, since a large x plus the block width could overflow int and slip past the
    // test.
    const bool xOut = static_cast<int64_t>(x) + blockWidth > width;
    const bool yOut = static_cast<int64_t>(y) + blockHeight > height;
    if (xOut || yOut)
    {
        if (xOut)
            snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d + %d > %d)", x, blockWidth, width);
        if (yOut)
            snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d + %d > %d)", y, blockHeight, height);
        ErrorString(message);
        return false;
    }
    // The one refusal without a message of its own.
    if (data == nullptr)
        return false;

    if (IsAnyCompressedTextureFormat(format))
    {
        const size_t pixels = static_cast<size_t>(blockWidth) * static_cast<size_t>(blockHeight);
        uint8_t* decoded = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(kMemTempAlloc, pixels * 4, 16));
        const bool ok = decoded != nullptr && DecodeCompressedRegion(data, width, height, format, x, y, blockWidth, blockHeight, decoded);
        // Decoding goes to a temporary buffer first, so a decoder that fails halfway never leaves
        // partial rows in out.
        if (ok)
            for (size_t i = 0; i < pixels; ++i)
                out[i] = FromRGBA8<T>(decoded + i * 4);
        if (decoded != nullptr)
            KORVI_FREE(kMemTempAlloc, decoded);
        if (!ok)
            ErrorString(kUnsupportedGetPixelOpFormatMessage);
        return ok;
    }
    // This list is narrower than what ReadPixel handles: ARGB16, for example, can be read one
    // pixel at a time but is refused here. Testing up front also avoids an error message for each
    // pixel.
    switch (format)
    {
        case kTexFormatAlpha8: case kTexFormatRGB24: case kTexFormatRGBA32: case kTexFormatARGB32: case kTexFormatRGB16:
        case kTexFormatBGRA32: case kTexFormatRGBAHalf: case kTexFormatRGBAFloat:
            break;
        default:
            ErrorString(kUnsupportedGetPixelOpFormatMessage);
            return false;
    }
    const int bpp = GetImagePixelBytes(format);
    for (int row = 0; row < blockHeight; ++row)
    {
        const uint8_t* p = data + (static_cast<size_t>(y + row) * width + x) * bpp;
        for (int column = 0; column < blockWidth; ++column, p += bpp)
            *out++ = ReadPixel<T>(p, format);
    }
    return true;
}

template bool GetImagePixelBlock<ColorRGBA32>(const uint8_t*, int, int, int, int, int, int, int, ColorRGBA32*);
template bool GetImagePixelBlock<ColorRGBAf>(const uint8_t*, int, int, int, int, int, int, int, ColorRGBAf*);

// Wraps coordinates like GetImagePixel and does nothing for an invalid image. The row address
// comes from the image itself, not from width times pixel size.
void SetImagePixel(ImageReference& image, int x, int y, int wrapMode, const ColorRGBAf& color)
{
    if (!image.IsValidImage())
        return;
    if (x < 0 || x >= image.GetWidth())
        x = TextureWrap(x, image.GetWidth(), wrapMode);
    if (y < 0 || y >= image.GetHeight())
        y = TextureWrap(y, image.GetHeight(), wrapMode);
    WritePixel(image.GetRowPtr(y) + static_cast<ptrdiff_t>(x) * GetImagePixelBytes(image.GetFormat()), color, image.GetFormat());
}

// All checks come before the first write, so a refused call leaves the image unchanged. Input
// pixels are taken row by row, and any beyond the area are ignored.
bool SetImagePixelBlock(uint8_t* data, int width, int height, int format, int x, int y, int blockWidth, int blockHeight,
                        int pixelCount, const ColorRGBAf* pixels)
{
    if (IsAnyCompressedTextureFormat(format))
    {
        ErrorString(kUnsupportedSetPixelOpFormatMessage);
        return false;
    }
    if (blockWidth < 1 || blockHeight < 1)
    {
        ErrorString("Width and height must be positive");
        return false;
    }
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and make any array look
    // long enough.
    const int64_t area = static_cast<int64_t>(blockWidth) * blockHeight;
    if (area > INT32_MAX || pixelCount < area)
    {
        ErrorString("Array size must be at least width*height");
        return false;
    }
    if (x < 0 || y < 0 || static_cast<int64_t>(x) + blockWidth > width || static_cast<int64_t>(y) + blockHeight > height)
    {
        ErrorString("Texture rectangle is out of bounds");
        return false;
    }
    // Differs from the list for reading blocks: one and two channel float formats are accepted
    // here, and BGRA32 is not.
    switch (format)
    {
        case kTexFormatAlpha8: case kTexFormatRGB24: case kTexFormatRGBA32: case kTexFormatARGB32: case kTexFormatRGB16:
        case kTexFormatRHalf: case kTexFormatRGHalf: case kTexFormatRGBAHalf: case kTexFormatRFloat: case kTexFormatRGFloat:
        case kTexFormatRGBAFloat:
            break;
        default:
            ErrorString(kUnsupportedSetPixelOpFormatMessage);
            return false;
    }
    // Null pointers are refused without a message, after the checks that do log.
    if (data == nullptr || pixels == nullptr)
        return false;
    const int bpp = GetImagePixelBytes(format);
    for (int row = 0; row < blockHeight; ++row)
    {
        uint8_t* p = data + (static_cast<size_t>(y + row) * width + x) * bpp;
        for (int column = 0; column < blockWidth; ++column, p += bpp)
            WritePixel(p, *pixels++, format);
    }
    return true;
}

// Modes that share a case get the same constants, and an unknown mode gets a scale of 1. The
// colour space changes only modes 1, 7, 2 and 5.
Vector4f GetTextureDecodeValues(int usageMode, int linearColorSpace)
{
    const bool linear = linearColorSpace != 0;
    switch (usageMode)
    {
        case 1: case 7: return Vector4f(linear ? 4.594794F : 2.0F, 0.01F, 0.0F, 0.0F);
        case 2: case 5: return Vector4f(linear ? 34.493244F : 5.0F, linear ? 2.2F : 1.0F, 0.0F, 0.0F);
        case 4: return Vector4f(2.0F, 0.01F, -1.0F, 0.0F);
        default: return Vector4f(1.0F, 0.01F, 0.0F, 0.0F);
    }
}

// In gamma space an intensity of 1 gives the same values as the function above. In linear space
// modes 1 and 7 double the intensity before converting it, while modes 2 and 5 convert first and
// scale afterwards, so the factors cannot be swapped.
Vector4f GetTextureDecodeValuesWithIntensity(int usageMode, int linearColorSpace, float intensity)
{
    const bool linear = linearColorSpace != 0;
    switch (usageMode)
    {
        case 1: case 7: return Vector4f(linear ? GammaToLinearSpace(2.0F * intensity) : 2.0F * intensity, 0.01F, 0.0F, 0.0F);
        case 2: case 5: return Vector4f(linear ? GammaToLinearSpace(intensity) * 34.493244F : 5.0F * intensity, linear ? 2.2F : 1.0F, 0.0F, 0.0F);
        // Mode 4 ignores the intensity.
        case 4: return Vector4f(2.0F, 0.01F, -1.0F, 0.0F);
        // Mode 0 has its own case here because its scale follows the intensity, whereas the
        // function above leaves it to the default.
        case 0: return Vector4f(linear ? GammaToLinearSpace(intensity) : intensity, 0.01F, 0.0F, 0.0F);
        default: return Vector4f(1.0F, 0.01F, 0.0F, 0.0F);
    }
}
