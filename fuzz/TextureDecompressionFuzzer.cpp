// Compressed texture data from files: the first byte picks the format, the
// next four bytes the image size and the destination size (1-64 each); the
// rest is the stored data. The decoders must refuse short data and never
// write past the destination, and the pixel readers built on them must stay
// inside the image's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size < 5)
        return 0;
    const int formats[] =
    {
        kTexFormatDXT1, kTexFormatDXT3, kTexFormatDXT5, kTexFormatPVRTC2RGB, kTexFormatPVRTC2RGBA, kTexFormatPVRTC4RGB,
        kTexFormatPVRTC4RGBA, kTexFormatETC1RGB, kTexFormatETC2RGB, kTexFormatETC2RGBAlpha1, kTexFormatETC2RGBA,
        kTexFormatATCRGB, kTexFormatEACR, kTexFormatASTCRGB4x4, kTexFormatDXT1Crunch
    };
    const int format = formats[data[0] % (sizeof(formats) / sizeof(formats[0]))];
    const int width = 1 + (data[1] & 63);
    const int height = 1 + (data[2] & 63);
    const int dstWidth = 1 + (data[3] & 63);
    const int dstHeight = 1 + (data[4] & 63);
    const uint8_t* payload = data + 5;
    const size_t payloadSize = size - 5;

    // The payload in a buffer of exactly its size, the destination likewise.
    std::vector<uint8_t> source(payload, payload + payloadSize);
    std::vector<uint8_t> destination(static_cast<size_t>(dstWidth) * dstHeight * 4);
    DecompressNativeTextureFormat(format, width, height, source.data(), source.size(), dstWidth, dstHeight, destination.data());

    // Pixel reads assume the image's own size: give them exactly that many bytes.
    const int64_t imageBytes = CalculateImageSize(width, height, format);
    if (imageBytes > 0 && static_cast<size_t>(imageBytes) <= payloadSize)
    {
        std::vector<uint8_t> image(payload, payload + imageBytes);
        const int x = data[3] % width, y = data[4] % height;
        GetImagePixel<ColorRGBA32>(image.data(), width, height, format, kTexWrapRepeat, x, y);
        GetImagePixelBilinear(image.data(), width, height, format, kTexWrapClamp, 0.3F, 0.7F);
        ColorRGBAf block[4 * 4];
        const int bw = 1 + (data[1] >> 6) + (x + 2 <= width ? 1 : 0);
        const int bh = 1 + (data[2] >> 6 & 1);
        if (bw * bh <= 16)
            GetImagePixelBlock<ColorRGBAf>(image.data(), width, height, format, x, y, bw, bh, block);
        GetImagePixelBlock<ColorRGBAf>(image.data(), width, height, format, 0, 0, width < 4 ? width : 4, height < 4 ? height : 4, block);
    }
    return 0;
}
