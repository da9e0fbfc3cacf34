/*
 * Copies, scales, converts and measures blocks of pixels in CPU memory. A view hands its blits to
 * the kernels in prcore, except in the resampling mode, which first brings both sides to one
 * working layout. The owning type gets its buffer from a single allocation routine, and a size or
 * format refused there leaves null data, which the blits test for. The size rules work on numbers
 * alone and describe a packed mip chain, whose levels are then made in place, one from the next.
 */
#include "Runtime/Graphics/Image.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/GfxImage/Blitter.h"
#include "Runtime/Graphics/HalfFloat.h"
#include "Runtime/Graphics/ImageResample.h"
#include "Runtime/Utilities/BitUtility.h"

namespace
{
    // Slack after the last row: one pixel of the widest format.
    const int kImageSlackBytes = 16;

    // Row bytes are 32-bit fields; a width whose row would not fit gives 0,
    // which no allocation accepts.
    int RowBytesFor(int width, int format)
    {
        // The product is taken in 64 bits so that it cannot wrap before the test. At 16 bytes per
        // pixel a width of 134217727 still fits (2147483632 bytes); one more pixel gives 2^31 and
        // so 0.
        const int64_t rowBytes = static_cast<int64_t>(width) * GetImagePixelBytes(format);
        return rowBytes < 0 || rowBytes > INT32_MAX ? 0 : static_cast<int>(rowBytes);
    }
}

bool CheckImageFormatValid(int width, int height, int format)
{
    if (width < 1 || height < 1)
        return false;
    return (format >= kTexFormatAlpha8 && format <= kTexFormatBGR24) || (format >= kTexFormatRGBA16 && format <= 21) ||
           format == kTexFormatRGBFloat || format == kTexFormatABGR32Internal;
}

int GetImagePixelBytes(int format)
{
    if (format == kTexFormatABGR32Internal)
        return 4;
    if (format == kTexFormatLuminance8Internal)
        return 1;
    return GetBytesFromTextureFormat(format);
}

// ------------------------------------------------------------ ImageReference

ImageReference::ImageReference(int width, int height, int rowBytes, int format, void* image)
    : m_Format(format), m_Width(width), m_Height(height), m_RowBytes(rowBytes), m_Image(nullptr)
{
    // When the pointer, size or format is refused, the fields above stay set, so a non-zero width
    // does not prove that there are pixels; test the data pointer.
    if (image != nullptr && CheckImageFormatValid(width, height, format))
        m_Image = static_cast<uint8_t*>(image);
}

ImageReference::ImageReference(int width, int height, int format)
    : m_Format(format), m_Width(width), m_Height(height), m_RowBytes(RowBytesFor(width, format)), m_Image(nullptr)
{
}

void ImageReference::BlitImage(const ImageReference& source, int mode)
{
    BlitImage(source, kColorSpaceLinear, mode);
}

namespace
{
    // How ResampleImage has to read a pixel of one format; alphaChannel is an index into the
    // pixel's channels, or -1 for none. A format without an entry in the table must be converted
    // first.
    struct ResampleFormat { int format; int channels; int alphaChannel; bool isFloat; };

    // Alpha8's single channel is its alpha (index 0), so sRGB resampling leaves it linear.
    const ResampleFormat kResampleFormats[] =
    {
        { kTexFormatAlpha8, 1, 0, false },
        { kTexFormatRGB24, 3, -1, false },
        { kTexFormatBGR24, 3, -1, false },
        { kTexFormatRGBA32, 4, 3, false },
        { kTexFormatBGRA32, 4, 3, false },
        { kTexFormatARGB32, 4, 0, false },
        { kTexFormatRGBFloat, 3, -1, true },
        { kTexFormatARGBFloat, 4, 0, true },
        { kTexFormatRGBAFloat, 4, 3, true },
    };

    const ResampleFormat* FindResampleFormat(int format)
    {
        for (const ResampleFormat& f : kResampleFormats)
            if (f.format == format)
                return &f;
        return nullptr;
    }

    // Picks the layout both sides are brought to, or 0 when none fits. The first table entry that
    // matches either side wins, so a byte layout is taken before a float one. The destination's
    // format is passed over when it would lose the source's alpha: ARGB32 to RGB24 works in
    // ARGB32, although RGB24 stands earlier in the table.
    int ChooseResampleWorkingFormat(int srcFormat, int dstFormat)
    {
        const bool dstAllowed = !(HasAlphaTextureFormat(srcFormat) && !HasAlphaTextureFormat(dstFormat));
        for (const ResampleFormat& f : kResampleFormats)
            if (f.format == srcFormat || (f.format == dstFormat && dstAllowed))
                return f.format;
        // Packed 16-bit formats are widened to one byte per channel. The two with alpha are tested
        // before RGB16, so ARGB16 to RGB16 works in ARGB32 and keeps its alpha through the filter.
        if (srcFormat == kTexFormatARGB16 || dstFormat == kTexFormatARGB16)
            return kTexFormatARGB32;
        if (srcFormat == kTexFormatRGBA16 || dstFormat == kTexFormatRGBA16)
            return kTexFormatRGBA32;
        if (srcFormat == kTexFormatRGB16 || dstFormat == kTexFormatRGB16)
            return kTexFormatRGB24;
        return 0;
    }

    void Resample(const ImageReference& src, const ImageReference& dst, int colorSpace)
    {
        if (src.GetWidth() == dst.GetWidth() && src.GetHeight() == dst.GetHeight())
        {
            prcore::BlitImage(src, dst, ImageReference::kBlitCopy);
            return;
        }
        const int working = ChooseResampleWorkingFormat(src.GetFormat(), dst.GetFormat());
        const ResampleFormat* layout = FindResampleFormat(working);
        if (layout == nullptr)
            return;  // no common layout (two different half formats, say): nothing is drawn

        // The views from and to may point into these two images, so the images must live until the
        // last blit below.
        Image srcTemp, dstTemp;
        ImageReference from = src;
        ImageReference to = dst;
        if (src.GetFormat() != working)
        {
            srcTemp.SetImage(src.GetWidth(), src.GetHeight(), working, false);
            prcore::BlitImage(src, srcTemp, ImageReference::kBlitCopy);
            from = srcTemp;
        }
        if (dst.GetFormat() != working)
        {
            dstTemp.SetImage(dst.GetWidth(), dst.GetHeight(), working, false);
            to = dstTemp;
        }
        // SetImage leaves null data when it cannot allocate, so a temporary may have no pixels
        // even though both arguments had them.
        if (from.GetImageData() == nullptr || to.GetImageData() == nullptr)
            return;

        ResampleImageParameters parameters;
        parameters.input = from.GetImageData();
        parameters.inputWidth = from.GetWidth();
        parameters.inputHeight = from.GetHeight();
        parameters.inputRowBytes = from.GetRowBytes();
        parameters.output = to.GetImageData();
        parameters.outputWidth = to.GetWidth();
        parameters.outputHeight = to.GetHeight();
        parameters.outputRowBytes = to.GetRowBytes();
        parameters.isFloat = layout->isFloat;
        parameters.channels = layout->channels;
        parameters.alphaChannel = layout->alphaChannel;
        parameters.sRGB = colorSpace != ImageReference::kColorSpaceLinear;
        // Returning here, before the copy back, keeps the undefined pixels of dstTemp out of dst.
        if (!ResampleImage(parameters))
            return;
        if (dst.GetFormat() != working)
            prcore::BlitImage(dstTemp, dst, ImageReference::kBlitCopy);
    }
}

// The colour space comes before the mode here, whereas in the two-argument form the second
// argument is the mode. The colour space matters only to kBlitResample, and a mode below 0 or
// above kBlitResample draws nothing.
void ImageReference::BlitImage(const ImageReference& source, int colorSpace, int mode)
{
    if (m_Image == nullptr || source.m_Image == nullptr || mode < 0)
        return;
    if (mode <= kBlitScaleBilinear)
        prcore::BlitImage(source, *this, mode);
    else if (mode == kBlitResample)
        Resample(source, *this, colorSpace);
}

void ImageReference::BlitImage(int x, int y, const ImageReference& source)
{
    if (m_Image == nullptr || source.m_Image == nullptr)
        return;
    prcore::BlitImage(source, *this, x, y);
}

// The result shares this image's pixels and row bytes, so it must not outlive them, and drawing
// into it changes this image. In an image 100 pixels wide, x = 90 with width = 20 gives a width of
// 10, and x = 100 gives 0.
ImageReference ImageReference::ClipImage(int x, int y, int width, int height) const
{
    x = std::clamp(x, 0, m_Width);
    y = std::clamp(y, 0, m_Height);
    width = std::max(0, std::min(width, m_Width - x));
    height = std::max(0, std::min(height, m_Height - y));
    ImageReference clipped;
    clipped.m_Format = m_Format;
    clipped.m_Width = width;
    clipped.m_Height = height;
    clipped.m_RowBytes = m_RowBytes;
    clipped.m_Image = m_Image == nullptr ? nullptr : m_Image + static_cast<ptrdiff_t>(y) * m_RowBytes + static_cast<ptrdiff_t>(x) * GetImagePixelBytes(m_Format);
    return clipped;
}

void ImageReference::FlipImageY()
{
    if (m_Image != nullptr)
        prcore::FlipImageY(*this);
}

void ImageReference::ClearImage(const ColorRGBA32& color, int clearMode)
{
    if (m_Image != nullptr)
        prcore::ClearImage(*this, color, clearMode);
}

bool ImageReference::NeedsReformat(int width, int height, int format) const
{
    // Row bytes do not count: a padded view and a tightly packed image of one size and format are
    // taken as the same.
    return width != m_Width || height != m_Height || format != m_Format;
}

bool ImageReference::operator==(const ImageReference& other) const
{
    if (m_Width != other.m_Width || m_Height != other.m_Height || m_RowBytes != other.m_RowBytes || m_Format != other.m_Format)
        return false;
    if (m_Image == nullptr || other.m_Image == nullptr)
        return m_Image == other.m_Image;
    return memcmp(m_Image, other.m_Image, static_cast<size_t>(m_RowBytes) * static_cast<size_t>(m_Height)) == 0;
}

// ------------------------------------------------------------ Image

Image::Image(int width, int height, int format)
{
    m_Format = format;
    m_Width = width;
    m_Height = height;
    m_RowBytes = RowBytesFor(width, format);
    // Allocate reads the four fields above, so they must be set first.
    Allocate();
}

Image::Image(int width, int height, int rowBytes, int format, const void* image)
{
    m_Format = format;
    m_Width = width;
    m_Height = height;
    m_RowBytes = RowBytesFor(width, format);
    Allocate();
    if (m_Image != nullptr && image != nullptr)
        BlitImage(ImageReference(width, height, rowBytes, format, const_cast<void*>(image)), kBlitCopy);
}

// ~ImageReference is not virtual, so an Image has to be deleted as an Image, not through an
// ImageReference pointer.
Image::~Image()
{
    Free();
}

// Overwrites m_Image without releasing it, so a caller that holds a buffer must call Free first.
// Each refusal returns with null data and leaves the size and format as they are.
void Image::Allocate()
{
    m_Image = nullptr;
    if (!CheckImageFormatValid(m_Width, m_Height, m_Format) || m_RowBytes <= 0)
        return;
    // In 64 bits, and refused when it exceeds what this host can address.
    const uint64_t bytes = static_cast<uint64_t>(m_RowBytes) * static_cast<uint64_t>(m_Height);
    // The slack is taken off the limit instead of being added to bytes, so the test itself cannot
    // wrap. The product above stays below 2^62, as both factors are positive ints.
    if (bytes > static_cast<uint64_t>(SIZE_MAX) - kImageSlackBytes)
        return;
    m_Image = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(kMemNewDelete, static_cast<size_t>(bytes) + kImageSlackBytes, 16));
    if (m_Image != nullptr)
        memset(m_Image + bytes, 0, kImageSlackBytes);
}

void Image::Free()
{
    if (m_Image != nullptr)
        KORVI_FREE(kMemNewDelete, m_Image);
    m_Image = nullptr;
}

void Image::SetImage(int width, int height, int format, bool exactSize)
{
    const int rowBytes = RowBytesFor(width, format);
    // The old size comes from the current fields, not from what was allocated: an image cut from
    // 100 rows to 10 and then set back to 100 gets a new buffer.
    const int64_t oldSize = static_cast<int64_t>(m_RowBytes) * m_Height + GetImagePixelBytes(m_Format);
    const int64_t newSize = static_cast<int64_t>(rowBytes) * height + GetImagePixelBytes(format);
    const bool keep = m_Image != nullptr && CheckImageFormatValid(width, height, format) && (exactSize ? oldSize == newSize : oldSize >= newSize);
    if (keep)
    {
        // The kept buffer still holds the old bytes, now read in the new layout, so the caller has
        // to draw the pixels it needs.
        m_Width = width;
        m_Height = height;
        m_Format = format;
        m_RowBytes = rowBytes;
        return;
    }
    Free();
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_RowBytes = rowBytes;
    Allocate();
}

void Image::SetImage(const ImageReference& source, bool exactSize)
{
    if (&source == this)
        return;
    SetImage(source.GetWidth(), source.GetHeight(), source.GetFormat(), exactSize);
    BlitImage(source, kBlitCopy);
}

// Draws into a second image and then takes over its buffer; the old pixels are the source, so they
// are freed only after the blit. If the second image could not be allocated, they are freed all
// the same and the data ends up null with the new size.
void Image::ReformatImage(int width, int height, int format, int mode)
{
    if (!NeedsReformat(width, height, format))
        return;
    Image reformatted(width, height, format);
    reformatted.BlitImage(*this, mode);
    Free();
    m_Image = reformatted.m_Image;
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_RowBytes = reformatted.m_RowBytes;
    // The buffer now belongs to this image; left in place, the pointer would be freed a second
    // time by the destructor of reformatted.
    reformatted.m_Image = nullptr;
}

// The source may be a view into this image, such as a ClipImage of it, because the old buffer is
// freed only after the blit; that view dangles afterwards. The early return also compares the data
// pointers, since other pixels of the same size and format still have to be copied in.
void Image::ReformatImage(const ImageReference& source, int width, int height, int format, int mode)
{
    if (!NeedsReformat(width, height, format) && source.GetImageData() == m_Image)
        return;
    Image reformatted(width, height, format);
    reformatted.BlitImage(source, mode);
    Free();
    m_Image = reformatted.m_Image;
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_RowBytes = reformatted.m_RowBytes;
    reformatted.m_Image = nullptr;
}

// ------------------------------------------------------------ size rules

int64_t CalculateImageSize(int width, int height, int format)
{
    if (width <= 0 || height <= 0)
        return 0;
    const int64_t w = width, h = height;
    // Partial blocks count as whole ones: 5 x 5 pixels take 2 x 2 blocks, which is 32 bytes in
    // DXT1 and 64 in DXT5.
    const int64_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
    const int64_t area4 = std::max<int64_t>(w, 4) * std::max<int64_t>(h, 4);
    auto astc = [&](int64_t n) { return ((w + n - 1) / n) * ((h + n - 1) / n) * 16; };
    switch (format)
    {
        case kTexFormatDXT1: case kTexFormatATCRGB:
            return blocks * 8;
        case kTexFormatDXT3: case kTexFormatDXT5: case kTexFormatATCRGBA: case kTexFormatASTCRGB4x4: case kTexFormatASTCRGBA4x4:
            return blocks * 16;
        case kTexFormatPVRTC4RGB: case kTexFormatPVRTC4RGBA:
            // At 4 bits per pixel with each side raised to at least 8, a 1 x 1 mip level still
            // takes 8 * 8 * 4 / 8 = 32 bytes.
            return (std::max<int64_t>(w, 8) * std::max<int64_t>(h, 8) * 4 + 7) / 8;
        case kTexFormatPVRTC2RGB: case kTexFormatPVRTC2RGBA:
            return (std::max<int64_t>(w, 16) * std::max<int64_t>(h, 8) * 2 + 7) / 8;
        case kTexFormatETC1RGB: case kTexFormatETC2RGB: case kTexFormatETC2RGBAlpha1: case kTexFormatEACR: case kTexFormatEACRSigned:
        case kTexFormatETC1RGB3DS:
            return (area4 * 4 + 7) / 8;
        case kTexFormatETC2RGBA: case kTexFormatEACRG: case kTexFormatEACRGSigned: case kTexFormatETC1RGBA3DS:
            return area4;
        case 21:
            return w * h * 2;
        case kTexFormatASTCRGB5x5: case kTexFormatASTCRGBA5x5: return astc(5);
        case kTexFormatASTCRGB6x6: case kTexFormatASTCRGBA6x6: return astc(6);
        case kTexFormatASTCRGB8x8: case kTexFormatASTCRGBA8x8: return astc(8);
        case kTexFormatASTCRGB10x10: case kTexFormatASTCRGBA10x10: return astc(10);
        case kTexFormatASTCRGB12x12: case kTexFormatASTCRGBA12x12: return astc(12);
        default:
            return h * w * GetBytesFromTextureFormat(format);
    }
}

int64_t CalculateImageSizeForTypicalGPU(int width, int height, int format)
{
    // The three-byte formats are counted at four bytes per pixel: 100 x 100 in RGB24 gives 40000
    // bytes instead of 30000.
    if (format == kTexFormatRGB24 || format == kTexFormatBGR24)
        format = kTexFormatARGB32;
    return CalculateImageSize(width, height, format);
}

// The largest side sets the count: 100 x 30 x 1 gives 7, for the widths 100, 50, 25, 12, 6, 3 and
// 1.
int CalculateMipMapCount3D(int width, int height, int depth)
{
    const int highest = std::max(HighestBit(static_cast<uint32_t>(std::max(width, 0))),
                                 std::max(HighestBit(static_cast<uint32_t>(std::max(height, 0))), HighestBit(static_cast<uint32_t>(std::max(depth, 0)))));
    return 1 + highest;
}

// Adds up the levels before the one asked for, in a chain packed without gaps. For 4 x 4 RGBA32,
// level 2 starts at 64 + 16 = 80.
int64_t CalculateMipMapOffset(int width, int height, int format, int level)
{
    if (width == 0 || height == 0)
        return 0;
    int64_t offset = 0;
    for (int i = 0; i < level; ++i)
    {
        // Shifting a 32-bit int by 32 or more is undefined; 31 already takes a positive size to 0,
        // which max raises to 1.
        const int shift = std::min(i, 31);
        offset += CalculateImageSize(std::max(1, width >> shift), std::max(1, height >> shift), format);
    }
    return offset;
}

int64_t CalculateImageMipMapSize(int width, int height, int format)
{
    // The offset of the level just past the last one is the size of the whole chain: 64 + 16 + 4 =
    // 84 bytes for 4 x 4 RGBA32.
    return CalculateMipMapOffset(width, height, format, CalculateMipMapCount3D(width, height, 1));
}

int64_t CalculateImageMipLevelSize(int width, int height, int format, int level)
{
    // Only the low 8 bits of level count, so the shift cannot be negative.
    const int shift = std::min(level & 0xFF, 31);
    return CalculateImageSize(std::max(1, width >> shift), std::max(1, height >> shift), format);
}

// ------------------------------------------------------------ mip maps and conversion

namespace
{
    // Element-wise average of two slices into the first.
    void AverageSlices(uint8_t* a, const uint8_t* b, size_t bytes, int format)
    {
        if (IsHalfTextureFormat(format))
        {
            for (size_t i = 0; i + 1 < bytes; i += 2)
            {
                uint16_t ha, hb;
                memcpy(&ha, a + i, 2);
                memcpy(&hb, b + i, 2);
                // The mean is formed in float and rounded by half; the truncating FloatToHalf
                // would pull the averages towards zero level after level.
                const uint16_t h = half((HalfToFloat(ha) + HalfToFloat(hb)) * 0.5F).bits();
                memcpy(a + i, &h, 2);
            }
        }
        else if (IsFloatTextureFormat(format))
        {
            for (size_t i = 0; i + 3 < bytes; i += 4)
            {
                float fa, fb;
                memcpy(&fa, a + i, 4);
                memcpy(&fb, b + i, 4);
                const float f = (fa + fb) * 0.5F;
                memcpy(a + i, &f, 4);
            }
        }
        else
        {
            for (size_t i = 0; i < bytes; ++i)
                a[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
        }
    }
}

// Each level is made from the one before it, not from level 0. A volume halves its depth as well:
// output slice j is the mean of the scaled slices 2j and 2j + 1, so with a depth of 5 the last
// slice is not used.
void CreateMipMap(uint8_t* data, size_t dataSize, int width, int height, int depth, int format)
{
    if (data == nullptr || !CheckImageFormatValid(width, height, format) || depth < 1)
        return;
    const int bpp = GetImagePixelBytes(format);
    const int levels = CalculateMipMapCount3D(width, height, depth);
    uint8_t* slice = nullptr;
    size_t sliceCapacity = 0;
    uint8_t* level = data;
    // Bytes of the buffer from the current level on.
    size_t remaining = dataSize;
    for (int i = 1; i < levels; ++i)
    {
        const size_t levelBytes = static_cast<size_t>(bpp) * width * height * depth;
        const int nw = std::max(1, width / 2), nh = std::max(1, height / 2), nd = std::max(1, depth / 2);
        const size_t srcSliceBytes = static_cast<size_t>(bpp) * width * height;
        const size_t dstSliceBytes = static_cast<size_t>(bpp) * nw * nh;
        // Subtracting, which is reached only when levelBytes fits, avoids a sum that could wrap.
        // For 4 x 4 RGBA32, 84 bytes hold levels 1 and 2; with 80 bytes nothing remains for the 4
        // bytes of level 2 and the loop stops.
        if (levelBytes > remaining || dstSliceBytes * nd > remaining - levelBytes)
            break;
        uint8_t* next = level + levelBytes;
        remaining -= levelBytes;
        if (depth == 1)
        {
            prcore::BlitImage(ImageReference(width, height, width * bpp, format, level), ImageReference(nw, nh, nw * bpp, format, next),
                              ImageReference::kBlitScaleBilinear);
        }
        else
        {
            if (slice == nullptr)
            {
                // One temporary slice for the whole chain, one pixel of slack.
                sliceCapacity = dstSliceBytes + 16;
                // The first volume level has the largest output slices, so this one buffer is big
                // enough for the later levels.
                slice = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(kMemTempAlloc, sliceCapacity, 16));
            }
            for (int j = 0; j < nd; ++j)
            {
                uint8_t* out = next + dstSliceBytes * j;
                prcore::BlitImage(ImageReference(width, height, width * bpp, format, level + srcSliceBytes * (2 * j)),
                                  ImageReference(nw, nh, nw * bpp, format, out), ImageReference::kBlitScaleBilinear);
                if (2 * j + 1 < depth)
                {
                    prcore::BlitImage(ImageReference(width, height, width * bpp, format, level + srcSliceBytes * (2 * j + 1)),
                                      ImageReference(nw, nh, nw * bpp, format, slice), ImageReference::kBlitScaleBilinear);
                    AverageSlices(out, slice, dstSliceBytes, format);
                }
            }
        }
        level = next;
        width = nw;
        height = nh;
        depth = nd;
    }
    // The break above also leads here, so the temporary is released on that path too; it is still
    // null when the depth was 1 from the start.
    if (slice != nullptr)
        KORVI_FREE(kMemTempAlloc, slice);
}

void ConvertPixels(const void* src, int srcFormat, void* dst, int dstFormat, int count)
{
    if (src == nullptr || dst == nullptr || count <= 0)
        return;
    if (srcFormat == dstFormat)
    {
        // memcpy on overlapping memory is undefined, so a conversion in place is skipped; buffers
        // that overlap only in part must not be passed.
        if (src != dst)
            memcpy(dst, src, static_cast<size_t>(count) * GetImagePixelBytes(srcFormat));
        return;
    }
    // The run of pixels is wrapped as an image one row high, so the blitter does the conversion.
    const ImageReference from(count, 1, count * GetImagePixelBytes(srcFormat), srcFormat, const_cast<void*>(src));
    const ImageReference to(count, 1, count * GetImagePixelBytes(dstFormat), dstFormat, dst);
    prcore::BlitImage(from, to, ImageReference::kBlitCopy);
}
