#pragma once
// Software decoders of the PVRTC 2 and 4 bits-per-pixel formats. Blocks are
// 8 bytes (modulation word, then colour word, both little-endian), 8 x 4
// texels at 2 bpp and 4 x 4 at 4 bpp, laid out in Morton order over a grid of
// at least 2 x 2 blocks. width and height must be powers of two: other sizes
// are refused (false, nothing written), as is a source shorter than the
// grid. Output is RGBA bytes, rows of dstWidth pixels, clipped to
// dstWidth x dstHeight. Pure functions: any thread.
#include <cstddef>
#include <cstdint>

bool DecompressPVRTC2bpp(const void* src, size_t srcBytes, int width, int height, void* dst, int dstWidth, int dstHeight);
bool DecompressPVRTC4bpp(const void* src, size_t srcBytes, int width, int height, void* dst, int dstWidth, int dstHeight);

// The bytes of a PVRTC image of that size (the whole block grid).
uint64_t GetPVRTCImageBytes(int width, int height, bool twoBitsPerPixel);
