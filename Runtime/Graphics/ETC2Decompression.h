#pragma once
// Software decoders of the ETC2 family (which includes ETC1): RGB8, RGB8 with
// punch-through alpha, and RGBA8 (EAC alpha block, then the colour block).
// width x height gives the block grid of src (ceil(n / 4) blocks per axis);
// output is RGBA bytes with rows of dstWidth pixels, clipped to
// dstWidth x dstHeight. A source shorter than the grid is refused (false,
// nothing written). Pure functions: any thread.
#include <cstddef>
#include <cstdint>

bool DecompressETC2_RGB8(void* dst, const void* src, size_t srcBytes, int width, int height, int dstWidth, int dstHeight);
bool DecompressETC2_RGB8_A1(void* dst, const void* src, size_t srcBytes, int width, int height, int dstWidth, int dstHeight);
bool DecompressETC2_RGBA8(void* dst, const void* src, size_t srcBytes, int width, int height, int dstWidth, int dstHeight);
