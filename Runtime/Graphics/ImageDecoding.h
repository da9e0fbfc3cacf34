#pragma once
// Decoders of encoded images held in memory. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

// Larger images are refused before anything is allocated.
const int kMaxDecodedImageSide = 16384;

// Decodes a PNG of any colour type and bit depth into RGBA32 pixels, top row
// first, rows packed. False, with the outputs unchanged, for data that is no
// complete PNG or whose size exceeds kMaxDecodedImageSide on a side.
bool DecodePNGToRGBA32(const uint8_t* data, size_t size, std::vector<uint8_t>& pixels, int& width, int& height);

// Writes RGBA32 pixels (bottom row first, as the device reads the frame back)
// as an RGB24 PNG file, top row first; false when the file cannot be written.
bool WriteRGBA32BottomUpAsPNGFile(const uint8_t* pixels, int width, int height, const char* path);
