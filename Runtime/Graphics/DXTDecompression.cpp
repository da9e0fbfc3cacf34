/*
 * Unpacks DXT1, DXT3 and DXT5 blocks into 32-bit RGBA pixels on the CPU. The three entry points
 * differ in the block kind they pass to one shared routine, which checks its arguments, walks the
 * block grid and decodes one block at a time into a 16-pixel scratch array. Colour is decoded
 * first and alpha is then laid over it, because the colour step writes whole pixels. The scratch
 * block is copied out with clipping, so the picture size need not be a multiple of four.
 */
#include "Runtime/Graphics/DXTDecompression.h"
#include "Runtime/Graphics/BlockDecodeUtility.h"

namespace
{
    inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

    // Copies the top bits into the empty low bits so that the range ends stay exact: a 6-bit 63
    // gives 255, 0 gives 0, and a 5-bit 16 gives 128 | 4 = 132.
    inline Color8888 Expand565(uint16_t c)
    {
        const int r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
        Color8888 out;
        out.r = static_cast<uint8_t>((r5 << 3) | (r5 >> 2));
        out.g = static_cast<uint8_t>((g6 << 2) | (g6 >> 4));
        out.b = static_cast<uint8_t>((b5 << 3) | (b5 >> 2));
        out.a = 255;
        return out;
    }

    // Red goes into the lowest byte and alpha into the highest, which the 0x00FFFFFF masks below
    // rely on. Read back as bytes on a little-endian host, the order is R, G, B, A.
    inline uint32_t PackPixel(const Color8888& c)
    {
        return static_cast<uint32_t>(c.r) | (static_cast<uint32_t>(c.g) << 8) | (static_cast<uint32_t>(c.b) << 16) | (static_cast<uint32_t>(c.a) << 24);
    }

    enum DXTKind { kDXT1, kDXT3, kDXT5 };

    void DecodeDXTBlock(DXTKind kind, const uint8_t* blockData, uint32_t* pixels)
    {
        // DXT3 and DXT5 blocks are 16 bytes with alpha in the first eight; DXT1 is the colour
        // block alone.
        const uint8_t* colorData = kind == kDXT1 ? blockData : blockData + 8;
        const DXTColBlock* colorBlock = reinterpret_cast<const DXTColBlock*>(colorData);
        Color8888 colors[4];
        GetColorBlockColors(colorBlock, colors);
        DecodeColorBlock(pixels, colorBlock, 4, colors);
        if (kind == kDXT3)
        {
            for (int y = 0; y < 4; ++y)
            {
                const uint16_t word = ReadU16(blockData + 2 * y);
                for (int x = 0; x < 4; ++x)
                {
                    // Multiplying by 17 spreads 4 bits over the full range: 15 gives 255 and 8
                    // gives 136.
                    const uint32_t alpha = ((word >> (4 * x)) & 0xF) * 17u;
                    uint32_t& p = pixels[y * 4 + x];
                    p = (p & 0x00FFFFFFu) | (alpha << 24);
                }
            }
        }
        else if (kind == kDXT5)
        {
            DecodeAlpha3BitLinear(pixels, reinterpret_cast<const DXTAlphaBlock3BitLinear*>(blockData), 4, 0x00FFFFFFu);
        }
    }

    bool DecompressDXT(DXTKind kind, int blocksX, int blocksY, int dstWidth, int dstHeight, const void* src, size_t srcBytes, void* dst)
    {
        if (blocksX < 0 || blocksY < 0 || dstWidth < 0 || dstHeight < 0 || dst == nullptr)
            return false;
        const int blockBytes = kind == kDXT1 ? 8 : 16;
        const uint64_t needed = BlockGridBytes(blocksX, blocksY, blockBytes);
        // The check covers the whole grid, even blocks that clipping later skips, and runs ahead
        // of the first write. A null source passes when the grid is empty.
        if (needed > srcBytes || (src == nullptr && needed != 0))
            return false;
        const uint8_t* in = static_cast<const uint8_t*>(src);
        uint8_t* out = static_cast<uint8_t*>(dst);
        uint32_t pixels[16];
        for (int by = 0; by < blocksY; ++by)
        {
            if (by * 4 >= dstHeight)
                break;
            for (int bx = 0; bx < blocksX; ++bx)
            {
                const uint8_t* block = in + (static_cast<size_t>(by) * blocksX + bx) * blockBytes;
                if (bx * 4 >= dstWidth)
                    break;
                DecodeDXTBlock(kind, block, pixels);
                WriteDecodedBlockClipped(reinterpret_cast<const uint8_t*>(pixels), out, bx * 4, by * 4, dstWidth, dstHeight);
            }
        }
        return true;
    }
}

void GetColorBlockColors(const DXTColBlock* block, Color8888 colors[4])
{
    const uint16_t c0 = ReadU16(block->col0);
    const uint16_t c1 = ReadU16(block->col1);
    colors[0] = Expand565(c0);
    colors[1] = Expand565(c1);
    // The order of the raw 16-bit values picks the palette. Larger first gives two blends at
    // thirds, so channels 255 and 0 give 170 and 85; otherwise there is one midpoint, and index 3
    // is transparent black.
    if (c0 > c1)
    {
        colors[2].r = static_cast<uint8_t>((2 * colors[0].r + colors[1].r) / 3);
        colors[2].g = static_cast<uint8_t>((2 * colors[0].g + colors[1].g) / 3);
        colors[2].b = static_cast<uint8_t>((2 * colors[0].b + colors[1].b) / 3);
        colors[2].a = 255;
        colors[3].r = static_cast<uint8_t>((colors[0].r + 2 * colors[1].r) / 3);
        colors[3].g = static_cast<uint8_t>((colors[0].g + 2 * colors[1].g) / 3);
        colors[3].b = static_cast<uint8_t>((colors[0].b + 2 * colors[1].b) / 3);
        colors[3].a = 255;
    }
    else
    {
        colors[2].r = static_cast<uint8_t>((colors[0].r + colors[1].r) >> 1);
        colors[2].g = static_cast<uint8_t>((colors[0].g + colors[1].g) >> 1);
        colors[2].b = static_cast<uint8_t>((colors[0].b + colors[1].b) >> 1);
        colors[2].a = 255;
        colors[3] = Color8888{ 0, 0, 0, 0 };
    }
}

void DecodeColorBlock(uint32_t* dst, const DXTColBlock* block, int dstWidth, const Color8888 colors[4])
{
    uint32_t words[4];
    for (int i = 0; i < 4; ++i)
        words[i] = PackPixel(colors[i]);
    for (int y = 0; y < 4; ++y)
    {
        // The lowest two bits are the leftmost texel: 0xE4 is 11 10 01 00, giving indices 0, 1, 2,
        // 3 across the row.
        const uint8_t bits = block->row[y];
        uint32_t* out = dst + y * dstWidth;
        for (int x = 0; x < 4; ++x)
            out[x] = words[(bits >> (2 * x)) & 3];
    }
}

void DecodeAlpha3BitLinear(uint32_t* dst, const DXTAlphaBlock3BitLinear* block, int dstWidth, uint32_t keepMask)
{
    const uint32_t a0 = block->alpha0;
    const uint32_t a1 = block->alpha1;
    uint32_t alphas[8];
    alphas[0] = a0;
    alphas[1] = a1;
    // Larger first gives six blends between the ends; adding 3 before dividing by 7 rounds to
    // nearest, so 255 and 0 start with 1533 / 7 = 219. Otherwise there are four blends in fifths,
    // and indices 6 and 7 are fixed at 0 and 255.
    if (a0 > a1)
    {
        for (uint32_t i = 1; i <= 6; ++i)
            alphas[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
    }
    else
    {
        for (uint32_t i = 1; i <= 4; ++i)
            alphas[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
        alphas[6] = 0;
        alphas[7] = 255;
    }
    const uint8_t* s = block->stuff;
    // Eight 3-bit indices fill 24 bits exactly, so no index straddles the two groups. Texel 9 is
    // in group 1 at shift 3.
    const uint32_t groups[2] =
    {
        static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8) | (static_cast<uint32_t>(s[2]) << 16),
        static_cast<uint32_t>(s[3]) | (static_cast<uint32_t>(s[4]) << 8) | (static_cast<uint32_t>(s[5]) << 16)
    };
    for (int k = 0; k < 16; ++k)
    {
        const uint32_t index = (groups[k >> 3] >> (3 * (k & 7))) & 7;
        uint32_t& p = dst[(k >> 2) * dstWidth + (k & 3)];
        p = ((alphas[index] << 24) & ~keepMask) | (p & keepMask);
    }
}

bool DecompressDXT1(int blocksX, int blocksY, int dstWidth, int dstHeight, const void* src, size_t srcBytes, void* dst)
{
    return DecompressDXT(kDXT1, blocksX, blocksY, dstWidth, dstHeight, src, srcBytes, dst);
}

bool DecompressDXT3(int blocksX, int blocksY, int dstWidth, int dstHeight, const void* src, size_t srcBytes, void* dst)
{
    return DecompressDXT(kDXT3, blocksX, blocksY, dstWidth, dstHeight, src, srcBytes, dst);
}

bool DecompressDXT5(int blocksX, int blocksY, int dstWidth, int dstHeight, const void* src, size_t srcBytes, void* dst)
{
    return DecompressDXT(kDXT5, blocksX, blocksY, dstWidth, dstHeight, src, srcBytes, dst);
}
