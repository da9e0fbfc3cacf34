#pragma once
// Shared by the block decoders: a decoded 4 x 4 block is written into the
// destination clipped to its size, so a destination smaller than the block
// grid is never written past. Destination rows are dstWidth pixels of 4 bytes.
#include <cstdint>
#include <cstring>
#include <cstddef>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel words are read as little-endian");

enum { kBlockDecodePixelBytes = 4 };

// Copies the visible part of a 4 x 4 block (16 RGBA pixels, row-major) whose
// top-left texel lands at (x, y).
inline void WriteDecodedBlockClipped(const uint8_t* block, uint8_t* dst, int x, int y, int dstWidth, int dstHeight)
{
    const int columns = dstWidth - x < 4 ? dstWidth - x : 4;
    const int rows = dstHeight - y < 4 ? dstHeight - y : 4;
    if (columns <= 0 || rows <= 0)
        return;
    for (int row = 0; row < rows; ++row)
    {
        uint8_t* out = dst + (static_cast<size_t>(y + row) * static_cast<size_t>(dstWidth) + static_cast<size_t>(x)) * kBlockDecodePixelBytes;
        memcpy(out, block + row * 4 * kBlockDecodePixelBytes, static_cast<size_t>(columns) * kBlockDecodePixelBytes);
    }
}

// Block-grid sizes in 64 bits, so hostile sizes cannot wrap.
inline uint64_t BlockGridBytes(int blocksX, int blocksY, int blockBytes)
{
    return static_cast<uint64_t>(blocksX) * static_cast<uint64_t>(blocksY) * static_cast<uint64_t>(blockBytes);
}
