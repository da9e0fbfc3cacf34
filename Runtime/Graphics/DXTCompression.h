#pragma once
// Run-time compression of 8-bit RGBA pixels into DXT1 or DXT5 blocks: fast,
// one refinement pass, no allocation. Endpoints come from the principal axis
// of each block's colours, refined once by least squares; DXT5 alpha uses the
// block's minimum and maximum as endpoints.
//
// src: width x height pixels of 4 bytes (R, G, B, A), rows packed, row 0
// first. dst: ceil(width / 4) x ceil(height / 4) blocks of 8 (DXT1) or 16
// (DXT5) bytes, block rows in order; the caller provides that room
// (CalculateImageSize of DXT1 / DXT5). Blocks at the right and bottom edges
// repeat the last columns and rows. Any thread; the lookup tables are built
// once, before the first use.
#include <cstdint>

void FastCompressImage(int width, int height, const uint8_t* src, uint8_t* dst, bool useDXT5, bool dither);

namespace dxtcompress
{
    // a * b / 255, rounded.
    inline int Mul8Bit(int a, int b)
    {
        const int t = a * b + 128;
        return (t + (t >> 8)) >> 8;
    }

    inline uint16_t To565(int r, int g, int b)
    {
        return static_cast<uint16_t>((Mul8Bit(r, 31) << 11) | (Mul8Bit(g, 63) << 5) | Mul8Bit(b, 31));
    }

    // c0 + (c1 - c0) * f / 255 for one channel.
    inline int Lerp13(int c0, int c1, int f)
    {
        return c0 + Mul8Bit(c1 - c0, f);
    }

    // The endpoint pairs (hi, lo) whose one-third point is nearest to each 8-bit value.
    struct MatchEntry { uint8_t hi, lo; };
    const MatchEntry* GetMatch5Table();
    const MatchEntry* GetMatch6Table();
}
