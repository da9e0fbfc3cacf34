#include "Runtime/Graphics/ImageDecoding.h"
#include <png.h>
#include <cstring>

bool DecodePNGToRGBA32(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels, int& width, int& height)
{
    if (data == nullptr || size == 0)
        return false;
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return false;
    if (image.width == 0 || image.height == 0 || image.width > static_cast<png_uint_32>(kMaxDecodedImageSide)
        || image.height > static_cast<png_uint_32>(kMaxDecodedImageSide))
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
