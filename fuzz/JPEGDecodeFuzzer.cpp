// Any bytes as a JPEG: the decoder must end every library error in its own
// error state (never in the process's exit), keep to the budget, and write
// exactly height rows of width pixels of the layout asked for (the last
// input byte picks one of the five).
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const int kLayouts[5][2] = { { kTexFormatRGB24, 3 }, { kTexFormatBGR24, 3 }, { kTexFormatRGBA32, 4 }, { kTexFormatARGB32, 4 },
                                        { kTexFormatBGRA32, 4 } };
    const int* layout = kLayouts[size == 0 ? 0 : data[size - 1] % 5];
    JpegDecoder decoder;
    decoder.SetData(data, size);
    if (decoder.HasError())
    {
        if (decoder.GetWidth() != 0 || decoder.GetHeight() != 0)
            __builtin_trap();
        return 0;
    }
    const uint64_t pixels = uint64_t(decoder.GetWidth()) * decoder.GetHeight();
    if (decoder.GetWidth() <= 0 || decoder.GetHeight() <= 0 || pixels * 4 > GetImageDecodeByteBudget())
        __builtin_trap();
    // One guard row past the image catches a decoder that writes too much.
    const size_t rowBytes = size_t(decoder.GetWidth()) * layout[1];
    // A decoder that fails reports no size any more: the rows are counted now.
    const size_t rows = size_t(decoder.GetHeight());
    std::vector<uint8_t> out(rowBytes * (rows + 1), 0xA5);
    decoder.DecodePixelsImpl(out.data(), static_cast<int>(rowBytes), (size & 1) != 0, layout[0]);
    for (size_t i = rowBytes * rows; i < out.size(); i++)
        if (out[i] != 0xA5)
            __builtin_trap();
    return 0;
}
