#pragma once
// CPU-side pixel work goes through two types: ImageReference, a view of a
// rectangle of pixels in one TextureFormat that owns nothing, and Image, the
// same view owning its pixel memory. Row 0 in memory is the bottom of the
// picture. Null data means "no image": every operation that needs the pixels
// does nothing then. Callers keep two operations off the same pixels at once;
// otherwise any thread.
#include <cstddef>
#include <cstdint>
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/Color.h"

// True for sizes >= 1 and the uncompressed formats an image can hold (1-8,
// 13-21, 23 and the converters' internal layout 1000).
bool CheckImageFormatValid(int width, int height, int format);

// Bytes of one pixel of an image format, the converters' internal layouts included.
int GetImagePixelBytes(int format);

class ImageReference
{
public:
    enum BlitMode
    {
        kBlitCopy = 0,            // convert without scaling; the common area from (0, 0)
        kBlitScaleNearest = 1,
        kBlitScaleBilinear = 2,
        kBlitResample = 3         // high-quality resampling
    };
    enum ColorSpace
    {
        kColorSpaceLinear = 0,
        kColorSpaceSRGB = 1       // any value of 2 or more counts as sRGB
    };
    enum ClearMode
    {
        kClearColor = 1 << 0,     // red, green, blue (or luminance)
        kClearAlpha = 1 << 1,
        kClearColorAlpha = kClearColor | kClearAlpha
    };

    ImageReference() = default;
    // data stays null when image is null or the size and format are no valid image.
    ImageReference(int width, int height, int rowBytes, int format, void* image);
    // Row bytes from the format; no data.
    ImageReference(int width, int height, int format);

    int GetFormat() const { return m_Format; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetRowBytes() const { return m_RowBytes; }
    uint8_t* GetImageData() const { return m_Image; }
    uint8_t* GetRowPtr(int row) const { return m_Image + static_cast<ptrdiff_t>(row) * m_RowBytes; }
    bool IsValidImage() const { return m_Image != nullptr && CheckImageFormatValid(m_Width, m_Height, m_Format); }

    void BlitImage(const ImageReference& source, int mode = kBlitCopy);
    void BlitImage(const ImageReference& source, int colorSpace, int mode);
    // Copies source unscaled with its first pixel at (x, y), clipped to this image.
    void BlitImage(int x, int y, const ImageReference& source);

    ImageReference ClipImage(int x, int y, int width, int height) const;
    void FlipImageY();
    void ClearImage(const ColorRGBA32& color, int clearMode = kClearColorAlpha);

    bool NeedsReformat(int width, int height, int format) const;
    bool operator==(const ImageReference& other) const;

protected:
    int m_Format = 0;
    int m_Width = 0;
    int m_Height = 0;
    int m_RowBytes = 0;
    uint8_t* m_Image = nullptr;
};

// Owns its pixels: rowBytes x height + 16 bytes under kMemNewDelete, aligned to
// 16; the 16 bytes of slack after the last row are zeroed (scaling kernels may
// look one pixel past the pixels they use).
class Image : public ImageReference
{
public:
    Image() = default;
    // Pixels undefined.
    Image(int width, int height, int format);
    // Copies the foreign pixels in; row bytes become width x bytes per pixel.
    Image(int width, int height, int rowBytes, int format, const void* image);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Keeps the buffer when it is large enough (exactly that large with exactSize).
    void SetImage(int width, int height, int format, bool exactSize);
    void SetImage(const ImageReference& source, bool exactSize = false);
    // Converts or scales the pixels into a buffer of the new size and format.
    void ReformatImage(int width, int height, int format, int mode = kBlitCopy);
    void ReformatImage(const ImageReference& source, int width, int height, int format, int mode = kBlitCopy);

private:
    void Allocate();
    void Free();
};

// Size rules, in bytes; 0 for zero or negative sizes. The results are 64-bit
// so that no size can wrap (16384 x 16384 RGBAFloat alone exceeds 32 bits);
// callers that store a 32-bit size refuse what exceeds INT32_MAX.
int64_t CalculateImageSize(int width, int height, int format);
int64_t CalculateImageSizeForTypicalGPU(int width, int height, int format);
int CalculateMipMapCount3D(int width, int height, int depth);
int64_t CalculateMipMapOffset(int width, int height, int format, int level);
int64_t CalculateImageMipMapSize(int width, int height, int format);
int64_t CalculateImageMipLevelSize(int width, int height, int format, int level);

// Fills levels 1 .. n-1 of a packed chain whose level 0 is at data and whose
// buffer holds dataSize bytes from there: a level that would not lie wholly
// inside them is not made, nor any after it (a stored chain may hold fewer
// levels than the size allows).
void CreateMipMap(uint8_t* data, size_t dataSize, int width, int height, int depth, int format);

void ConvertPixels(const void* src, int srcFormat, void* dst, int dstFormat, int count);
