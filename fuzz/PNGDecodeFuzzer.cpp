// Any bytes as a PNG: the plain-buffer decoder must refuse what is no
// complete PNG without touching its outputs and give exactly width x height
// RGBA32 pixels for what it accepts; the decoder itself, in the layout and
// CRC mode the last input byte picks, must write exactly its rows.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    std::vector<uint8_t> pixels(3, 0xAB);
    int width = -1;
    int height = -1;
    if (DecodePNGToRGBA32(data, size, pixels, width, height))
    {
        if (width <= 0 || height <= 0 || width > kMaxDecodedImageSide || height > kMaxDecodedImageSide
            || pixels.size() != static_cast<size_t>(width) * height * 4)
            __builtin_trap();
    }
    else if (width != -1 || height != -1 || pixels.size() != 3)
        __builtin_trap();

    static const int kLayouts[3] = { kTexFormatRGBA32, kTexFormatARGB32, kTexFormatBGRA32 };
    const uint8_t pick = size == 0 ? 0 : data[size - 1];
    PngDecoder decoder;
    decoder.SetComputeCrc((pick & 4) != 0);
    decoder.SetData(data, size);
    if (decoder.HasError())
        return 0;
    const size_t rowBytes = size_t(decoder.GetWidth()) * 4;
    // A decoder that fails reports no size any more: the rows are counted now.
    const size_t rows = size_t(decoder.GetHeight());
    std::vector<uint8_t> out(rowBytes * (rows + 1), 0xA5);
    decoder.DecodePixelsImpl(out.data(), static_cast<int>(rowBytes), (pick & 8) != 0, kLayouts[pick % 3]);
    for (size_t i = rowBytes * rows; i < out.size(); i++)
        if (out[i] != 0xA5)
            __builtin_trap();
    return 0;
}
