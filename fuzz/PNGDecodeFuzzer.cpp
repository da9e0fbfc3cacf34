// Any bytes as an encoded start-up image: the decoder must refuse what is no
// complete PNG without touching its outputs, and give exactly width x height
// RGBA32 pixels for what it accepts.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Graphics/ImageDecoding.h"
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
    return 0;
}
