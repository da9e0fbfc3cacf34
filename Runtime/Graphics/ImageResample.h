#pragma once
// High-quality resampling of 8-bit or float images (stb_image_resize): Mitchell
// when shrinking, cubic B-spline when growing, clamped edges, alpha taken as
// already premultiplied. Temporary memory comes from the engine's temporary
// label. Any thread.
#include <cstddef>
#include <cstdint>

struct ResampleImageParameters
{
    const void* input;
    int inputWidth, inputHeight, inputRowBytes;
    void* output;
    int outputWidth, outputHeight, outputRowBytes;
    bool isFloat;      // elements are floats, else bytes
    int channels;
    int alphaChannel;  // -1: none
    bool sRGB;         // colour channels are sRGB-encoded
};

bool ResampleImage(const ResampleImageParameters& parameters);

// The allocation pair stb_image_resize calls through its context.
void* stbAllocImpl(size_t size, void* context);
void stbFreeImpl(void* memory, void* context);
