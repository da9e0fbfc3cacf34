#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/TextureFormat.h"

namespace
{
    bool WithinDecodeLimits(uint32_t width, uint32_t height)
    {
        if (width > static_cast<uint32_t>(kMaxDecodedImageSide) || height > static_cast<uint32_t>(kMaxDecodedImageSide))
            return false;
        return static_cast<uint64_t>(width) * height * 4 <= kMaxDecodedImageBytes;
    }
}

bool DecodedImageSizeIsPlausible(uint32_t width, uint32_t height, size_t encodedSize)
{
    if (!WithinDecodeLimits(width, height))
        return false;
    // Every row carries a filter byte and at least one bit per pixel, and
    // deflate packs at most 1032 bytes into one: a header claiming more than
    // the data can hold is refused before its pixels are allocated.
    const uint64_t kMaxDeflateRatio = 1032;
    const uint64_t leastFilteredBytes = static_cast<uint64_t>(height) * (1 + (static_cast<uint64_t>(width) + 7) / 8);
    return leastFilteredBytes <= static_cast<uint64_t>(encodedSize) * kMaxDeflateRatio;
}

bool DecodedJpegSizeIsPlausible(uint32_t width, uint32_t height, size_t encodedSize)
{
    if (!WithinDecodeLimits(width, height))
        return false;
    // Huffman coding spends at least one bit on the DC value of every 8 x 8
    // block of the first component; arithmetic coding packs uniform blocks
    // tighter, so up to eight blocks a bit are allowed. A header claiming
    // more blocks than that is refused before anything is allocated (a cut
    // file is otherwise filled out with empty blocks).
    const uint64_t kMaxBlocksPerByte = 64;
    const uint64_t blocks = ((static_cast<uint64_t>(width) + 7) / 8) * ((static_cast<uint64_t>(height) + 7) / 8);
    return blocks <= static_cast<uint64_t>(encodedSize) * kMaxBlocksPerByte;
}

bool DecodePNGToRGBA32(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels, int& width, int& height)
{
    if (data == nullptr || size == 0)
        return false;
    PngDecoder decoder;
    decoder.SetData(data, size);
    if (decoder.HasError())
        return false;
    std::vector<uint8_t> decoded(static_cast<size_t>(decoder.GetWidth()) * decoder.GetHeight() * 4);
    decoder.DecodePixelsImpl(decoded.data(), decoder.GetWidth() * 4, false, kTexFormatRGBA32);
    if (decoder.HasError())
        return false;
    width = decoder.GetWidth();
    height = decoder.GetHeight();
    pixels.swap(decoded);
    return true;
}

bool WriteRGBA32BottomUpAsPNGFile(const uint8_t* pixels, int width, int height, const char* path)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || path == nullptr)
        return false;
    // The stored picture has no alpha.
    Image rgb(width, height, kTexFormatRGB24);
    rgb.BlitImage(ImageReference(width, height, width * 4, kTexFormatRGBA32, const_cast<uint8_t*>(pixels)));
    return ConvertImageToPNGFile(rgb, path);
}
