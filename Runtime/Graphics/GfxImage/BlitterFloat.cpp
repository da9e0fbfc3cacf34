/*
 * Copies, converts, scales and clears images whose channels are 32-bit floats or 16-bit halves.
 * BlitImageFloat decides by which side is float and whether the sizes differ, then copies rows,
 * runs one of the converters, or combines a converter with ScaleFloatBilinear. FloatLayout knows
 * where each channel sits in a pixel, so the converters can work on four plain floats in the order
 * r, g, b, a. Integer formats are reached through rows of ARGB32 bytes, which BlitterRemapAny
 * takes to or from the other layout. A blit with no float side goes back to BlitImage, which in
 * turn sends its float conversions and scaling here.
 */
#include "Runtime/Graphics/GfxImage/Blitter.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Graphics/HalfFloat.h"
#include "Runtime/Utilities/LogAssert.h"

namespace prcore
{
namespace
{
    bool IsFloatOrHalf(int format) { return IsFloatTextureFormat(format) || IsHalfTextureFormat(format); }

    // Element access of a float or half layout; a channel the layout lacks reads as 1.
    struct FloatLayout
    {
        bool isHalf;
        int bytesPerPixel;
        int index[4];  // element of r, g, b, a, or -1

        explicit FloatLayout(int format)
        {
            const TextureFormatInfo& info = GetTextureFormatInfo(format);
            isHalf = info.isHalf;
            bytesPerPixel = info.bytesPerPixel;
            const TextureFormatChannelInfo* channels[4] = { &info.red, &info.green, &info.blue, &info.alpha };
            // For these formats shift counts whole elements, not bits: the accessors multiply it
            // by 2 or 4 to get a byte offset. A channel with zero bits is stored as -1, and that
            // must be tested before the index is used as an offset.
            for (int c = 0; c < 4; ++c)
                index[c] = channels[c]->bits > 0 ? channels[c]->shift : -1;
        }

        // Copies the bytes out instead of casting the pointer, so the address needs no alignment.
        // The offset counts elements: e = 2 lies at byte 4 of a half pixel and at byte 8 of a
        // float pixel.
        float Element(const uint8_t* p, int e) const
        {
            if (isHalf)
            {
                uint16_t h;
                memcpy(&h, p + e * 2, 2);
                return HalfToFloat(h);
            }
            float f;
            memcpy(&f, p + e * 4, 4);
            return f;
        }

        void Decode(const uint8_t* p, float rgba[4]) const
        {
            for (int c = 0; c < 4; ++c)
                rgba[c] = index[c] >= 0 ? Element(p, index[c]) : 1.0F;
        }

        // Converters store halves rounded through `half`.
        void Encode(uint8_t* p, const float rgba[4]) const
        {
            for (int c = 0; c < 4; ++c)
            {
                // A channel the target lacks is dropped without touching any byte, the counterpart
                // of Decode filling in 1.
                if (index[c] < 0)
                    continue;
                if (isHalf)
                {
                    const uint16_t h = half(rgba[c]).bits();
                    memcpy(p + index[c] * 2, &h, 2);
                }
                else
                {
                    memcpy(p + index[c] * 4, &rgba[c], 4);
                }
            }
        }
    };

    // Clamps, then rounds to nearest by adding 0.5 before the cast truncates: 0.5 becomes 0.5 +
    // 127.5 = 128, and 1.0 becomes 255.5, cut to 255. The clamp has to come first, because casting
    // a float outside the byte range is undefined.
    inline uint8_t FloatToByte(float v)
    {
        const float clamped = v > 0.0F ? (v < 1.0F ? v : 1.0F) : 0.0F;  // NaN fails both tests: 0
        return static_cast<uint8_t>(0.5F + clamped * 255.0F);
    }

    // Equal formats only: every element interpolated in float. The second row
    // is the next source row, or the row itself at the bottom.
    void ScaleFloatBilinear(const ImageReference& src, const ImageReference& dst)
    {
        const FloatLayout layout(src.GetFormat());
        // The loop walks elements, not channels: with equal formats only the position in the pixel
        // matters. A half pixel of 8 bytes has 8 / 2 = 4 elements.
        const int elements = layout.bytesPerPixel / (layout.isHalf ? 2 : 4);
        // Positions are 16.16 fixed point: the upper 16 bits pick the source pixel, the lower 16
        // are the blend weight. The integer scaler takes its bilinear steps from the same
        // function, so both sample at the same places.
        uint32_t xStart, xStep, yStart, yStep;
        BilinearSteps(src.GetWidth(), dst.GetWidth(), xStart, xStep);
        BilinearSteps(src.GetHeight(), dst.GetHeight(), yStart, yStep);
        const uint32_t lastColumn = static_cast<uint32_t>(src.GetWidth() - 1);
        const int lastRow = src.GetHeight() - 1;
        uint32_t y = yStart;
        for (int row = 0; row < dst.GetHeight(); ++row, y += yStep)
        {
            const int r0 = std::min(static_cast<int>(y >> 16), lastRow);
            const int r1 = std::min(r0 + 1, lastRow);
            // The fraction becomes a weight in 0 to just below 1; 0x8000 gives 0.5.
            const float fy = static_cast<float>(y & 0xFFFF) / 65536.0F;
            const uint8_t* s0 = src.GetRowPtr(r0);
            const uint8_t* s1 = src.GetRowPtr(r1);
            uint8_t* d = dst.GetRowPtr(row);
            uint32_t x = xStart;
            for (int column = 0; column < dst.GetWidth(); ++column, x += xStep, d += layout.bytesPerPixel)
            {
                const uint32_t i0 = std::min(x >> 16, lastColumn);
                const uint32_t i1 = std::min(i0 + 1, lastColumn);
                const float fx = static_cast<float>(x & 0xFFFF) / 65536.0F;
                for (int e = 0; e < elements; ++e)
                {
                    const float a0 = layout.Element(s0 + i0 * layout.bytesPerPixel, e);
                    const float b0 = layout.Element(s0 + i1 * layout.bytesPerPixel, e);
                    const float a1 = layout.Element(s1 + i0 * layout.bytesPerPixel, e);
                    const float b1 = layout.Element(s1 + i1 * layout.bytesPerPixel, e);
                    // Blends along both rows first, then between them. With fx = 0.25, a0 = 0 and
                    // b0 = 8, h0 is 2. Nothing is clamped, so values outside 0 to 1 survive
                    // scaling.
                    const float h0 = a0 * (1.0F - fx) + b0 * fx;
                    const float h1 = a1 * (1.0F - fx) + b1 * fx;
                    const float v = h0 * (1.0F - fy) + h1 * fy;
                    if (layout.isHalf)
                    {
                        uint16_t h;
                        g_FloatToHalf.Convert(v, h);
                        memcpy(d + e * 2, &h, 2);
                    }
                    else
                    {
                        memcpy(d + e * 4, &v, 4);
                    }
                }
            }
        }
    }

    int MinWidth(const ImageReference& a, const ImageReference& b) { return std::min(a.GetWidth(), b.GetWidth()); }
    int MinHeight(const ImageReference& a, const ImageReference& b) { return std::min(a.GetHeight(), b.GetHeight()); }

    // Takes each pixel through four floats, so layouts with different channel counts or element
    // sizes can meet. Only the overlap of the two images is written.
    void ConvertFloatToFloat(const ImageReference& src, const ImageReference& dst)
    {
        const FloatLayout from(src.GetFormat()), to(dst.GetFormat());
        for (int y = 0; y < MinHeight(src, dst); ++y)
        {
            const uint8_t* s = src.GetRowPtr(y);
            uint8_t* d = dst.GetRowPtr(y);
            for (int x = 0; x < MinWidth(src, dst); ++x, s += from.bytesPerPixel, d += to.bytesPerPixel)
            {
                float rgba[4];
                from.Decode(s, rgba);
                to.Encode(d, rgba);
            }
        }
    }

    // Builds ARGB32 rows and lets the remapper take them to the final layout. When the target is
    // ARGB32 the bytes go straight into the image and no row buffer is needed. A target the
    // remapper cannot handle ends the call before anything is allocated, with dst unchanged.
    void ConvertFloatToInteger(const ImageReference& src, const ImageReference& dst)
    {
        const FloatLayout from(src.GetFormat());
        const int width = MinWidth(src, dst);
        BlitterRemapAny post(kTexFormatARGB32, dst.GetFormat());
        const bool direct = dst.GetFormat() == kTexFormatARGB32;
        if (!direct && !post.IsValid())
            return;
        uint8_t* row = direct ? nullptr : new uint8_t[(static_cast<size_t>(width) + 1) * 4];
        for (int y = 0; y < MinHeight(src, dst); ++y)
        {
            const uint8_t* s = src.GetRowPtr(y);
            uint8_t* out = direct ? dst.GetRowPtr(y) : row;
            for (int x = 0; x < width; ++x, s += from.bytesPerPixel)
            {
                float rgba[4];
                from.Decode(s, rgba);
                // ARGB32 keeps alpha in the first byte, while rgba starts with red, hence index 3
                // first.
                out[x * 4 + 0] = FloatToByte(rgba[3]);
                out[x * 4 + 1] = FloatToByte(rgba[0]);
                out[x * 4 + 2] = FloatToByte(rgba[1]);
                out[x * 4 + 3] = FloatToByte(rgba[2]);
            }
            if (!direct)
            {
                InnerInfo info = {};
                info.src = row;
                info.dst = dst.GetRowPtr(y);
                info.count = static_cast<uint32_t>(width);
                info.srcCount = info.count;
                post.Blit(info);
            }
        }
        delete[] row;
    }

    // The reverse route: the remapper brings each source row to ARGB32, and those bytes are then
    // spread to floats. It gives up in the same way, leaving dst unchanged.
    void ConvertIntegerToFloat(const ImageReference& src, const ImageReference& dst)
    {
        const FloatLayout to(dst.GetFormat());
        const int width = MinWidth(src, dst);
        BlitterRemapAny pre(src.GetFormat(), kTexFormatARGB32);
        const bool direct = src.GetFormat() == kTexFormatARGB32;
        if (!direct && !pre.IsValid())
            return;
        uint8_t* row = direct ? nullptr : new uint8_t[(static_cast<size_t>(width) + 1) * 4];
        for (int y = 0; y < MinHeight(src, dst); ++y)
        {
            // Reads the image itself when it is ARGB32 already; otherwise it is pointed at the row
            // buffer once the remapper has filled it.
            const uint8_t* argb = src.GetRowPtr(y);
            if (!direct)
            {
                InnerInfo info = {};
                info.src = src.GetRowPtr(y);
                info.dst = row;
                info.count = static_cast<uint32_t>(width);
                info.srcCount = info.count;
                pre.Blit(info);
                argb = row;
            }
            uint8_t* d = dst.GetRowPtr(y);
            for (int x = 0; x < width; ++x, d += to.bytesPerPixel)
            {
                // The factor is about 1/255, so bytes 0 to 255 map onto 0 to 1. Alpha sits in byte
                // 0 and therefore comes last here.
                const float rgba[4] =
                {
                    argb[x * 4 + 1] * 0.003921569F, argb[x * 4 + 2] * 0.003921569F,
                    argb[x * 4 + 3] * 0.003921569F, argb[x * 4 + 0] * 0.003921569F
                };
                to.Encode(d, rgba);
            }
        }
        delete[] row;
    }
}

// Either side may be float, half or integer. Empty images, missing pixel data and unsupported
// pairs return without writing to dst.
void BlitImageFloat(const ImageReference& src, const ImageReference& dst, int mode)
{
    if (src.GetWidth() <= 0 || src.GetHeight() <= 0 || dst.GetWidth() <= 0 || dst.GetHeight() <= 0)
        return;
    if (src.GetImageData() == nullptr || dst.GetImageData() == nullptr)
        return;
    // Only the two scaling modes can scale, and only when the sizes differ; otherwise the overlap
    // is handled pixel for pixel. For float data both modes end in ScaleFloatBilinear.
    const bool scale = (mode == kBlitNearest || mode == kBlitBilinear) &&
                       (src.GetWidth() != dst.GetWidth() || src.GetHeight() != dst.GetHeight());
    const bool srcFloat = IsFloatOrHalf(src.GetFormat());
    const bool dstFloat = IsFloatOrHalf(dst.GetFormat());

    if (srcFloat && dstFloat)
    {
        if (scale)
        {
            // The scaler applies the source layout to both images, so a target with another pixel
            // size must not reach it.
            if (src.GetFormat() != dst.GetFormat())
            {
                ErrorString("Bilinear floating-point blitter is not supported for different pixel formats");
                return;
            }
            ScaleFloatBilinear(src, dst);
        }
        else if (src.GetFormat() == dst.GetFormat())
        {
            // Rows are copied one by one because the two images may have different strides.
            const size_t bytes = static_cast<size_t>(MinWidth(src, dst)) * GetImagePixelBytes(src.GetFormat());
            for (int y = 0; y < MinHeight(src, dst); ++y)
                memcpy(dst.GetRowPtr(y), src.GetRowPtr(y), bytes);
        }
        else
        {
            ConvertFloatToFloat(src, dst);
        }
        return;
    }
    if (srcFloat)
    {
        if (!scale)
        {
            ConvertFloatToInteger(src, dst);
            return;
        }
        // Scaling comes first, into a temporary of the source format. The blend then sees the
        // unclamped floats, and rounding to bytes happens once, at the end.
        Image scaled(dst.GetWidth(), dst.GetHeight(), src.GetFormat());
        if (scaled.GetImageData() == nullptr)
            return;
        ScaleFloatBilinear(src, scaled);
        ConvertFloatToInteger(scaled, dst);
        return;
    }
    if (dstFloat)
    {
        if (!scale)
        {
            ConvertIntegerToFloat(src, dst);
            return;
        }
        // Here the conversion comes first, since the scaler needs float data on both sides. The
        // temporary has the source's size and the target's format.
        Image converted(src.GetWidth(), src.GetHeight(), dst.GetFormat());
        if (converted.GetImageData() == nullptr)
            return;
        ConvertIntegerToFloat(src, converted);
        ScaleFloatBilinear(converted, dst);
        return;
    }
    // Neither side is float, so BlitImage stays on its integer path and does not call back.
    BlitImage(src, dst, mode);
}

// Fills the selected channels with the colour scaled to 0 to 1; images that are not float or half
// are left alone.
void ClearImageFloat(const ImageReference& image, const ColorRGBA32& color, int clearMode)
{
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0 || image.GetImageData() == nullptr || !IsFloatOrHalf(image.GetFormat()))
        return;
    const FloatLayout layout(image.GetFormat());
    const float values[4] = { color.r / 255.0F, color.g / 255.0F, color.b / 255.0F, color.a / 255.0F };
    // Mode value 1 selects red, green and blue together and 2 selects alpha, so 3 clears all four
    // and 0 changes nothing.
    const bool selected[4] = { (clearMode & 1) != 0, (clearMode & 1) != 0, (clearMode & 1) != 0, (clearMode & 2) != 0 };
    for (int y = 0; y < image.GetHeight(); ++y)
    {
        uint8_t* p = image.GetRowPtr(y);
        for (int x = 0; x < image.GetWidth(); ++x, p += layout.bytesPerPixel)
            for (int c = 0; c < 4; ++c)
            {
                // Skipped channels keep their old contents, which is why the pixel is written
                // channel by channel and not as a whole.
                if (!selected[c] || layout.index[c] < 0)
                    continue;
                if (layout.isHalf)
                {
                    const uint16_t h = half(values[c]).bits();
                    memcpy(p + layout.index[c] * 2, &h, 2);
                }
                else
                {
                    memcpy(p + layout.index[c] * 4, &values[c], 4);
                }
            }
    }
}
}
