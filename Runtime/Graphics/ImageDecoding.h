#pragma once
// Plain-buffer helpers over the image codec of ImageConversion.h, for callers
// that want decoded pixels rather than a texture (screenshots, tests). Any
// thread.
#include <cstddef>
#include <cstdint>
#include <vector>

// Larger images are refused before anything is allocated.
const int kMaxDecodedImageSide = 16384;
// The most RGBA32 bytes one decode may produce: an 8192 x 8192 image, about
// what a 32-bit TV can hold at all. The decoders' settable budget
// (GetImageDecodeByteBudget) is tighter by default.
const uint64_t kMaxDecodedImageBytes = 256ull << 20;

// Whether an encoded PNG of encodedSize bytes can hold width x height pixels
// within the limits above (the pixel data's least compressed size).
bool DecodedImageSizeIsPlausible(uint32_t width, uint32_t height, size_t encodedSize);
// The same for an encoded JPEG (the least bits its blocks are coded in).
bool DecodedJpegSizeIsPlausible(uint32_t width, uint32_t height, size_t encodedSize);

// Decodes a PNG of any colour type and bit depth into RGBA32 pixels, top row
// first, rows packed. False, with the outputs unchanged, for data that is no
// complete PNG, whose size exceeds the limits, or whose header claims more
// pixels than its data can hold (refused before the pixels are allocated).
bool DecodePNGToRGBA32(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels, int& width, int& height);

// Writes RGBA32 pixels (bottom row first, as the device reads the frame back)
// as an RGB24 PNG file, top row first; false when the file cannot be written.
bool WriteRGBA32BottomUpAsPNGFile(const uint8_t* pixels, int width, int height, const char* path);
