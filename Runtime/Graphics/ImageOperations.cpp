/*
 * Changes pixels in place and copies compressed blocks between buffers that the caller owns.
 * Packed 32-bit pixels are visited row by row, with the channel masks and shifts of their format
 * picking out the bits to change. Four-float images take another path: a per-pixel function is
 * handed to a job that splits the rows into ranges, and the calling thread waits on its fence
 * before returning. The block copies work out pitches in whole blocks from the image sizes and the
 * format. Unsuitable input, such as a null pointer or a pixel size that does not fit, mostly ends
 * a call early with the data untouched, so callers get no result to test.
 */
#include "Runtime/Graphics/ImageOperations.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Goes through memcpy because a row pointer need not be aligned for uint32_t. The word is in
    // the machine's byte order, and the channel masks are applied to it in that form.
    inline uint32_t Read32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
    inline void Write32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

    inline uint32_t Field(uint32_t pixel, const TextureFormatChannelInfo& c) { return (pixel & c.mask) >> c.shift; }
    // Clears the channel's bits and then masks the shifted value, so a value too wide for the
    // channel loses its high bits instead of spilling into a neighbour. With a zero mask the pixel
    // comes back unchanged.
    inline uint32_t Place(uint32_t pixel, const TextureFormatChannelInfo& c, uint32_t value) { return (pixel & ~c.mask) | ((value << c.shift) & c.mask); }

    template<typename F>
    void ForEach32BitPixel(int width, int height, uint8_t* data, int rowBytes, F f)
    {
        if (data == nullptr)
            return;
        for (int y = 0; y < height; ++y)
        {
            // Each row starts from rowBytes, not from where the last one ended, so padding after
            // the last pixel is never touched. The cast comes before the multiplication to keep
            // large offsets from overflowing int.
            uint8_t* p = data + static_cast<ptrdiff_t>(y) * rowBytes;
            for (int x = 0; x < width; ++x, p += 4)
                Write32(p, f(Read32(p)));
        }
    }

    // Both tests are needed: 16 bytes a pixel alone does not say that the content is floats, and a
    // float format may have fewer channels. RunRowRange copies 16 bytes per pixel on the strength
    // of this check.
    bool IsFourFloatImage(const ImageReference& image)
    {
        return image.GetImageData() != nullptr && GetImagePixelBytes(image.GetFormat()) == 16 && IsFloatTextureFormat(image.GetFormat());
    }

    typedef void (*FloatPixelTransform)(float* pixel);

    // Shared by all ranges and only read by them. The ranges cover separate rows, so they write
    // pixels without locking.
    struct RowRangeJob
    {
        const ImageReference* image;
        FloatPixelTransform transform;
        int ranges;
    };

    // Range 0 takes what the others leave; every other range floor(height / n) rows.
    void RunRowRange(void* userData, unsigned index)
    {
        const RowRangeJob& job = *static_cast<const RowRangeJob*>(userData);
        const int height = job.image->GetHeight();
        // For 200 rows in 64 ranges, perRange is 3 and first is 200 - 63 * 3 = 11: range 0 does
        // rows 0 to 10, range 1 rows 11 to 13, and range 63 ends exactly at row 200. The division
        // needs ranges to be at least 1.
        const int perRange = height / job.ranges;
        const int first = height - (job.ranges - 1) * perRange;
        const int begin = index == 0 ? 0 : first + (static_cast<int>(index) - 1) * perRange;
        const int end = index == 0 ? first : begin + perRange;
        for (int y = begin; y < end; ++y)
        {
            uint8_t* row = job.image->GetRowPtr(y);
            for (int x = 0; x < job.image->GetWidth(); ++x)
            {
                float pixel[4];
                memcpy(pixel, row + x * 16, 16);
                job.transform(pixel);
                memcpy(row + x * 16, pixel, 16);
            }
        }
    }

    void TransformFourFloatImage(ImageReference& image, FloatPixelTransform transform)
    {
        // The height test also keeps the range count above zero, which RunRowRange divides by.
        if (!IsFourFloatImage(image) || image.GetHeight() <= 0)
            return;
        // The job data lives on this stack frame and points at the caller's image, so the fence
        // must be synced before returning.
        RowRangeJob job = { &image, transform, std::min(image.GetHeight(), 64) };
        JobFence fence;
        ScheduleJobForEachInternal(fence, RunRowRange, &job, job.ranges, nullptr);
        SyncFence(fence);
    }

    // Starts at element 1, so the alpha in element 0 keeps its value.
    void GammaToLinearPixel(float* p) { for (int i = 1; i < 4; ++i) p[i] = GammaToLinearSpace(p[i]); }
    void LinearToGammaPixel(float* p) { for (int i = 1; i < 4; ++i) p[i] = LinearToGammaSpace(p[i]); }

    // Encodes a colour as a multiplier in element 0 and a remainder in the other three. The
    // multiplier is worked out in linear space, while the remainders are stored gamma-encoded
    // again.
    void RGBMPixel(float* p)
    {
        const float r = GammaToLinearSpace(p[1]), g = GammaToLinearSpace(p[2]), b = GammaToLinearSpace(p[3]);
        // The lower bound keeps h above zero for the divisions below: black gets m = 7 / 255 and
        // remainders of 0.
        float m = std::max(std::max(r, g), std::max(b, 0.010022826F));
        // Rounds the multiplier up to a step of 1/255, so that h does not fall below the largest
        // channel and the quotients stay within 1. A linear maximum of 4 gives about 95.8, rounded
        // up to 96, so m is about 0.376, h about 4.02 and that channel's quotient about 0.995.
        m = std::ceil(std::pow(m, 1.0F / 2.2F) * 0.2F * 255.0F) / 255.0F;
        const float h = std::pow(5.0F * m, 2.2F);
        p[0] = m;
        p[1] = LinearToGammaSpace(Clamp01(r / h));
        p[2] = LinearToGammaSpace(Clamp01(g / h));
        p[3] = LinearToGammaSpace(Clamp01(b / h));
        for (int i = 0; i < 4; ++i)
            p[i] = p[i] > 1.0F ? 1.0F : p[i];
    }

    // Halving makes room for values up to 2: 1.5 is stored as 0.75, and anything above 2 clips to
    // 1. Alpha is dropped to 0.
    void DoubleLDRPixel(float* p)
    {
        p[0] = 0.0F;
        for (int i = 1; i < 4; ++i)
            p[i] = std::min(1.0F, p[i] * 0.5F);
    }

    // Straight segments that meet at their ends: 0.25 gives 0.0625, 0.375 gives 0.125, 0.75 gives
    // 0.5 and 1 gives 1. Changing one segment means adjusting its neighbours, or the curve jumps.
    float XenonCurve(float x)
    {
        if (x < 0.0F) return 0.0F;
        if (x < 0.25F) return x * 0.25F;
        if (x < 0.375F) return 0.0625F + (x - 0.25F) * 0.5F;
        if (x < 0.75F) return x - 0.375F + 0.125F;
        if (x < 1.0F) return (x - 0.75F) * 2.0F + 0.5F;
        if (x == 1.0F) return 1.0F;
        return std::pow(x, 2.2F);
    }

    // Bytes for one square of BlockEdge pixels a side; the two must agree for each format. A
    // format not listed counts as 16 bytes, so a new 8-byte format has to be added here.
    int BlockBytes(int format)
    {
        switch (format)
        {
            case kTexFormatDXT1: case kTexFormatETC1RGB: case kTexFormatATCRGB: case kTexFormatEACR: case kTexFormatEACRSigned:
            case kTexFormatETC2RGB: case kTexFormatETC2RGBAlpha1: case kTexFormatETC1RGB3DS: case kTexFormatPVRTC4RGB:
            case kTexFormatPVRTC4RGBA:
                return 8;
            case kTexFormatPVRTC2RGB: case kTexFormatPVRTC2RGBA:
                // Two bits a pixel: a 4 x 4 area is 4 bytes of its 8 x 4 blocks.
                return 4;
            default:
                return 16;
        }
    }

    int BlockEdge(int format)
    {
        switch (format)
        {
            case kTexFormatASTCRGB5x5: case kTexFormatASTCRGBA5x5: return 5;
            case kTexFormatASTCRGB6x6: case kTexFormatASTCRGBA6x6: return 6;
            case kTexFormatASTCRGB8x8: case kTexFormatASTCRGBA8x8: return 8;
            case kTexFormatASTCRGB10x10: case kTexFormatASTCRGBA10x10: return 10;
            case kTexFormatASTCRGB12x12: case kTexFormatASTCRGBA12x12: return 12;
            default: return 4;
        }
    }
}

void Premultiply(uint8_t* data, int format, int count)
{
    if (data == nullptr)
        return;
    int alpha, first;
    if (format == kTexFormatRGBA32) { alpha = 3; first = 0; }
    else if (format == kTexFormatARGB32) { alpha = 0; first = 1; }
    else
    {
        ErrorString("Unsupported");
        return;
    }
    // The division truncates: colour 200 with alpha 128 gives 25600 / 255 = 100. The alpha byte is
    // not among the three written, so it stays valid for the whole pixel.
    for (int i = 0; i < count; ++i, data += 4)
        for (int c = first; c < first + 3; ++c)
            data[c] = static_cast<uint8_t>(data[c] * data[alpha] / 255);
}

void Premultiply(ImageReference& image)
{
    if (image.GetImageData() == nullptr)
        return;
    // The count comes from the row pitch, so padding at the row ends is processed too. Pixels stay
    // in step across rows only when the pitch is a multiple of 4.
    Premultiply(image.GetImageData(), image.GetFormat(), image.GetRowBytes() * image.GetHeight() / 4);
}

void DecodeRGBM(int width, int height, uint8_t* data, int rowBytes, int format, float ranges)
{
    if (GetImagePixelBytes(format) != 4)
        return;
    const TextureFormatInfo& info = GetTextureFormatInfo(format);
    ForEach32BitPixel(width, height, data, rowBytes, [&](uint32_t p)
    {
        // The multiplier is taken from alpha before the last step overwrites alpha with 255. With
        // ranges 5 and alpha 102, m is 510 and colours stay as they are; alpha 204 doubles them,
        // up to the limit of 255. The 64-bit product leaves room for a saturated m.
        const int m = SaturatingFloatToInt<int>(ranges * static_cast<float>(Field(p, info.alpha)));
        const auto decode = [m](uint32_t c) { return static_cast<uint32_t>(std::min<int64_t>(255, static_cast<int64_t>(m) * c / 510)); };
        p = Place(p, info.red, decode(Field(p, info.red)));
        p = Place(p, info.green, decode(Field(p, info.green)));
        p = Place(p, info.blue, decode(Field(p, info.blue)));
        return Place(p, info.alpha, 255);
    });
}

void SetAlphaChannel(int width, int height, uint8_t* data, int rowBytes, int format, uint8_t alpha)
{
    if (GetImagePixelBytes(format) != 4)
        return;
    const TextureFormatInfo& info = GetTextureFormatInfo(format);
    ForEach32BitPixel(width, height, data, rowBytes, [&](uint32_t p) { return Place(p, info.alpha, alpha); });
}

void SetAlphaToRedChannel(int width, int height, uint8_t* data, int rowBytes, int format)
{
    if (GetImagePixelBytes(format) != 4)
        return;
    const TextureFormatInfo& info = GetTextureFormatInfo(format);
    ForEach32BitPixel(width, height, data, rowBytes, [&](uint32_t p) { return Place(p, info.alpha, Field(p, info.red)); });
}

void XenonToNormalSRGBTexture(int width, int height, uint8_t* data, int rowBytes, int format)
{
    if (GetImagePixelBytes(format) != 4)
        return;
    const TextureFormatInfo& info = GetTextureFormatInfo(format);
    // Scales the channel by 255, undoes the piecewise curve to get a linear value, then applies
    // the gamma curve. Alpha is never placed, so its bits remain.
    const auto convert = [](uint32_t v)
    {
        const float x = LinearToGammaSpace(XenonCurve(static_cast<float>(v) / 255.0F)) * 255.0F;
        return static_cast<uint32_t>(std::min(255, std::max(0, SaturatingFloatToInt<int>(x))));
    };
    ForEach32BitPixel(width, height, data, rowBytes, [&](uint32_t p)
    {
        p = Place(p, info.red, convert(Field(p, info.red)));
        p = Place(p, info.green, convert(Field(p, info.green)));
        return Place(p, info.blue, convert(Field(p, info.blue)));
    });
}

// These four differ only in the function run on each pixel; an image that is not four-float is
// left alone without a message.
void SRGB_GammaToLinear(ImageReference& image) { TransformFourFloatImage(image, GammaToLinearPixel); }
void SRGB_LinearToGamma(ImageReference& image) { TransformFourFloatImage(image, LinearToGammaPixel); }
void ConvertImageToRGBM(ImageReference& image) { TransformFourFloatImage(image, RGBMPixel); }
void ConvertImageToDoubleLDR(ImageReference& image) { TransformFourFloatImage(image, DoubleLDRPixel); }

void ConvertDXT5nmNormalMapToPlain(uint8_t* data, int count)
{
    if (data == nullptr)
        return;
    for (int i = 0; i < count; ++i, data += 4)
    {
        // Both inputs are read first because byte 3 is overwritten below. For x = y = 255, nx and
        // ny are 1 and zz is -1, so z becomes 0.
        const uint8_t x = data[3], y = data[1];
        const float nx = x / 255.0F * 2.0F - 1.0F;
        const float ny = y / 255.0F * 2.0F - 1.0F;
        const float zz = 1.0F - nx * nx - ny * ny;
        // Outside the unit disc the square root has no real value: z is 0 there.
        const float z = zz > 0.0F ? std::sqrt(zz) : 0.0F;
        data[0] = x;
        data[1] = y;
        data[2] = static_cast<uint8_t>(std::min(255, SaturatingFloatToInt<int>(z * 255.0F)));
        data[3] = 255;
    }
}

void ConvertDXT5nmNormalMapToPlain(ImageReference& image)
{
    if (image.GetImageData() == nullptr || GetImagePixelBytes(image.GetFormat()) != 4)
        return;
    // Goes by rows so that padding between them is not converted.
    for (int y = 0; y < image.GetHeight(); ++y)
        ConvertDXT5nmNormalMapToPlain(image.GetRowPtr(y), image.GetWidth());
}

void PadImageBorder(ImageReference& image, int usedWidth, int usedHeight)
{
    uint8_t* data = image.GetImageData();
    const int width = image.GetWidth(), height = image.GetHeight();
    if (data == nullptr || usedWidth < 1 || usedHeight < 1 || usedWidth > width || usedHeight > height)
        return;
    const int bpp = GetImagePixelBytes(image.GetFormat());
    // With 2 x 2 pixels used of 4 x 4, this fills columns 2 and 3 of rows 0 and 1 from column 1;
    // the second loop then makes rows 2 and 3 from row 1, repeating its last used pixel to the
    // right.
    for (int y = 0; y < usedHeight; ++y)
    {
        uint8_t* row = image.GetRowPtr(y);
        const uint8_t* last = row + (usedWidth - 1) * bpp;
        for (int x = usedWidth; x < width; ++x)
            memcpy(row + x * bpp, last, static_cast<size_t>(bpp));
    }
    const uint8_t* source = image.GetRowPtr(usedHeight - 1);
    for (int y = usedHeight; y < height; ++y)
    {
        uint8_t* row = image.GetRowPtr(y);
        memcpy(row, source, static_cast<size_t>(usedWidth) * bpp);
        for (int x = usedWidth; x < width; ++x)
            memcpy(row + x * bpp, source + (usedWidth - 1) * bpp, static_cast<size_t>(bpp));
    }
}

void BlitCopyCompressedImage(int format, const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth, int dstHeight, bool clearRest)
{
    if (src == nullptr || dst == nullptr || srcWidth < 0 || srcHeight < 0 || dstWidth < srcWidth || dstHeight < srcHeight)
        return;
    const int edge = BlockEdge(format);
    const size_t blockBytes = static_cast<size_t>(BlockBytes(format));
    // Partial blocks count as whole ones: a DXT1 source 6 pixels wide has 2 blocks, or 16 bytes a
    // row, and a destination 16 wide has 32, leaving 16 bytes to clear.
    const size_t srcPitch = static_cast<size_t>((srcWidth + edge - 1) / edge) * blockBytes;
    const size_t dstPitch = static_cast<size_t>((dstWidth + edge - 1) / edge) * blockBytes;
    const int srcRows = (srcHeight + edge - 1) / edge;
    const int dstRows = (dstHeight + edge - 1) / edge;
    // Formats whose stored size is not whole rows of blocks (the bit-rate
    // formulas of PVRTC and ETC, with their least sizes and rounding) hold
    // fewer or more bytes than the rows give: no row is read or written past
    // the image's own size.
    const size_t srcBytes = static_cast<size_t>(std::max<int64_t>(CalculateImageSize(srcWidth, srcHeight, format), 0));
    const size_t dstBytes = static_cast<size_t>(std::max<int64_t>(CalculateImageSize(dstWidth, dstHeight, format), 0));
    for (int row = 0; row < dstRows; ++row)
    {
        const size_t to = row * dstPitch;
        if (to >= dstBytes)
            break;
        // The break above guarantees to < dstBytes, so the unsigned subtractions below cannot
        // wrap; the test on from does the same for the source.
        const size_t rowEnd = std::min(to + dstPitch, dstBytes);
        size_t copied = 0;
        const size_t from = row * srcPitch;
        if (row < srcRows && from < srcBytes)
        {
            copied = std::min({srcPitch, srcBytes - from, rowEnd - to});
            memcpy(dst + to, src + from, copied);
        }
        if (clearRest)
            memset(dst + to + copied, 0, rowEnd - to - copied);
    }
    // Bytes the formula keeps past the last row of blocks (least sizes).
    if (clearRest && dstRows * dstPitch < dstBytes)
        memset(dst + dstRows * dstPitch, 0, dstBytes - dstRows * dstPitch);
}

void BlitCopyCompressedDXT1ToDXT5(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth, int dstHeight)
{
    if (src == nullptr || dst == nullptr || srcWidth < 0 || srcHeight < 0 || dstWidth < srcWidth || dstHeight < srcHeight)
        return;
    const int blocksX = (srcWidth + 3) / 4, blocksY = (srcHeight + 3) / 4;
    const size_t dstPitch = static_cast<size_t>((dstWidth + 3) / 4) * 16;
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx)
        {
            // The source is tightly packed at 8 bytes a block, while the destination steps by its
            // own, possibly wider, pitch. Blocks outside the source area are not written.
            uint8_t* out = dst + by * dstPitch + static_cast<size_t>(bx) * 16;
            // Both alpha endpoints become 255 and every 3-bit index 7, which DXT5 decodes as 255
            // when the first endpoint is not the greater. The colour half follows unchanged.
            memset(out, 0xFF, 8);
            memcpy(out + 8, src + (static_cast<size_t>(by) * blocksX + bx) * 8, 8);
        }
}
