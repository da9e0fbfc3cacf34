#pragma once
// Software decoders of the DXT1, DXT3 and DXT5 block formats, used when the
// device cannot sample them and when their pixels are read on the CPU.
// Output is RGBA bytes, rows from the top, dstWidth pixels per row. The
// decoders refuse a source shorter than the block grid (false, nothing
// written) and clip what they write to dstWidth x dstHeight.
// Pure functions: any thread.
#include <cstddef>
#include <cstdint>

// One palette entry of a colour block.
struct Color8888
{
    uint8_t r, g, b, a;
};

// The 8-byte colour block as stored: two little-endian 5-6-5 colours, then one
// byte of four 2-bit indices per texel row.
struct DXTColBlock
{
    uint8_t col0[2];
    uint8_t col1[2];
    uint8_t row[4];
};

// The interpolated alpha block of DXT5: two endpoints and sixteen 3-bit
// indices in two little-endian 24-bit groups.
struct DXTAlphaBlock3BitLinear
{
    uint8_t alpha0;
    uint8_t alpha1;
    uint8_t stuff[6];
};

static_assert(sizeof(DXTColBlock) == 8 && sizeof(DXTAlphaBlock3BitLinear) == 8, "stored block sizes");

void GetColorBlockColors(const DXTColBlock* block, Color8888 colors[4]);
// Writes the 4 x 4 texels of one block as palette entries; dst rows are dstWidth pixels.
void DecodeColorBlock(uint32_t* dst, const DXTColBlock* block, int dstWidth, const Color8888 colors[4]);
// Each pixel word becomes (alpha word & ~keepMask) | (pixel & keepMask).
void DecodeAlpha3BitLinear(uint32_t* dst, const DXTAlphaBlock3BitLinear* block, int dstWidth, uint32_t keepMask);

// blocksY rows of blocksX blocks from src (srcBytes long) into dst.
bool DecompressDXT1(int blocksX, int blocksY, int dstWidth, int dstHeight, const void* src, size_t srcBytes, void* dst);
bool DecompressDXT3(int blocksX, int blocksY, int dstWidth, int dstHeight, const void* src, size_t srcBytes, void* dst);
bool DecompressDXT5(int blocksX, int blocksY, int dstWidth, int dstHeight, const void* src, size_t srcBytes, void* dst);
