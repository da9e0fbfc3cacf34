#include "Runtime/Graphics/ImageDecoding.h"
#include <png.h>
#include <cstring>

bool DecodedImageSizeIsPlausible(uint32_t width, uint32_t height, size_t encodedSize)
{
    if (width > static_cast<uint32_t>(kMaxDecodedImageSide) || height > static_cast<uint32_t>(kMaxDecodedImageSide))
        return false;
    if (static_cast<uint64_t>(width) * height * 4 > kMaxDecodedImageBytes)
        return false;
    // Every row carries a filter byte and at least one bit per pixel, and
    // deflate packs at most 1032 bytes into one: a header claiming more than
    // the data can hold is refused before its pixels are allocated.
    const uint64_t kMaxDeflateRatio = 1032;
    const uint64_t leastFilteredBytes = static_cast<uint64_t>(height) * (1 + (static_cast<uint64_t>(width) + 7) / 8);
    return leastFilteredBytes <= static_cast<uint64_t>(encodedSize) * kMaxDeflateRatio;
}

bool DecodePNGToRGBA32(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels, int& width, int& height)
{
    if (data == nullptr || size == 0)
        return false;
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return false;
    if (image.width == 0 || image.height == 0 || !DecodedImageSizeIsPlausible(image.width, image.height, size))
    {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr))
    {
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    pixels.swap(decoded);
    return true;
}

bool WriteRGBA32BottomUpAsPNGFile(const uint8_t* pixels, int width, int height, const char* path)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || path == nullptr)
        return false;
    // The stored picture has no alpha: an RGB24 copy, written with a negative
    // stride so the top row comes first.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> rgb(rowBytes * static_cast<size_t>(height));
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; i++)
        memcpy(&rgb[i * 3], &pixels[i * 4], 3);
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const png_int_32 stride = -static_cast<png_int_32>(rowBytes);
    const bool written = png_image_write_to_file(&image, path, 0, rgb.data(), stride, nullptr) != 0;
    png_image_free(&image);
    return written;
}
