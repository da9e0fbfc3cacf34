/*
 * Turns ETC2 blocks into RGBA bytes on the CPU. The three public functions differ only in the
 * variant they hand to one shared driver, which checks the sizes and then, block by block, decodes
 * 4x4 texels into a scratch array and copies the part inside the destination. The colour decoder
 * picks its mode from the 64-bit word itself. For blocks with a separate alpha half it leaves the
 * alpha bytes unwritten, so the alpha decoder must fill them before the copy. No state is kept
 * between blocks.
 */
#include "Runtime/Graphics/ETC2Decompression.h"
#include "Runtime/Graphics/BlockDecodeUtility.h"

// Block layouts, tables and rounding are those of the published ETC2 / EAC
// format definition: each 8-byte half is one big-endian 64-bit word, and the
// index bits of texel (x, y) sit at position 4x + y (column-major).
namespace
{
    // A sub-block's 3-bit table number picks the row and PixelIndex the column: its high bit is
    // the sign, its low bit the size, so index 3 of row 0 gives -8.
    const int kModifierTable[8][4] =
    {
        { 2, 8, -2, -8 }, { 5, 17, -5, -17 }, { 9, 29, -9, -29 }, { 13, 42, -13, -42 },
        { 18, 60, -18, -60 }, { 24, 80, -24, -80 }, { 33, 106, -33, -106 }, { 47, 183, -47, -183 }
    };
    // Punch-through blocks that are not opaque replace the small modifiers by 0.
    const int kModifierTableNonOpaque[8][4] =
    {
        { 0, 8, 0, -8 }, { 0, 17, 0, -17 }, { 0, 29, 0, -29 }, { 0, 42, 0, -42 },
        { 0, 60, 0, -60 }, { 0, 80, 0, -80 }, { 0, 106, 0, -106 }, { 0, 183, 0, -183 }
    };
    const int kDistanceTable[8] = { 3, 6, 11, 16, 23, 32, 41, 64 };
    const int kAlphaModifierTable[16][8] =
    {
        { -3, -6, -9, -15, 2, 5, 8, 14 }, { -3, -7, -10, -13, 2, 6, 9, 12 },
        { -2, -5, -8, -13, 1, 4, 7, 12 }, { -2, -4, -6, -13, 1, 3, 5, 12 },
        { -3, -6, -8, -12, 2, 5, 7, 11 }, { -3, -7, -9, -11, 2, 6, 8, 10 },
        { -4, -7, -8, -11, 3, 6, 7, 10 }, { -3, -5, -8, -11, 2, 4, 7, 10 },
        { -2, -6, -8, -10, 1, 5, 7, 9 }, { -2, -5, -8, -10, 1, 4, 7, 9 },
        { -2, -4, -8, -10, 1, 3, 7, 9 }, { -2, -5, -7, -10, 1, 4, 6, 9 },
        { -3, -4, -7, -10, 2, 3, 6, 9 }, { -1, -2, -3, -10, 0, 1, 2, 9 },
        { -4, -6, -8, -9, 3, 5, 7, 8 }, { -3, -5, -7, -9, 2, 4, 6, 8 }
    };

    inline uint64_t ReadBigEndian64(const uint8_t* p)
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    // Both ends are inclusive, so Bits(w, 63, 60) is the top nibble. A range of all 64 bits is not
    // allowed, because the mask would shift by 64, which is undefined.
    inline uint32_t Bits(uint64_t word, int high, int low)
    {
        return static_cast<uint32_t>((word >> low) & ((uint64_t(1) << (high - low + 1)) - 1));
    }

    inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
    // The Extend helpers widen a value to 8 bits by repeating its top bits below, so 0 stays 0 and
    // the maximum becomes 255. Here 9 gives 0x99 = 153; in Extend5, 16 gives 128 | 4 = 132.
    inline int Extend4(int v) { return (v << 4) | v; }
    inline int Extend5(int v) { return (v << 3) | (v >> 2); }
    inline int Extend6(int v) { return (v << 2) | (v >> 4); }
    inline int Extend7(int v) { return (v << 1) | (v >> 6); }
    // The 3-bit signed delta of differential mode.
    inline int SignExtend3(uint32_t v) { return (v & 4) ? static_cast<int>(v) - 8 : static_cast<int>(v); }

    // Joins a texel's two index bits, which lie 16 apart: texel (1, 2) has its low bit at 6 and
    // its high bit at 22. The result is 0 to 3 and can index a row of four unchecked.
    inline int PixelIndex(uint64_t word, int x, int y)
    {
        const int bit = 4 * x + y;
        return static_cast<int>((((word >> (16 + bit)) & 1) << 1) | ((word >> bit) & 1));
    }

    inline void SetRGB(uint8_t* px, int r, int g, int b)
    {
        px[0] = static_cast<uint8_t>(Clamp255(r));
        px[1] = static_cast<uint8_t>(Clamp255(g));
        px[2] = static_cast<uint8_t>(Clamp255(b));
    }

    // Decodes the colour half of a block into 16 RGBA texels (row-major).
    // punchThrough: the RGB8_A1 variant, where bit 33 is the opaque bit.
    // setAlpha: write 255 (or 0 for punched texels) into alpha.
    void DecodeColorBlockETC2(uint64_t w, bool punchThrough, bool setAlpha, uint8_t* out)
    {
        // Bit 33 has one meaning per variant. Without punch-through it chooses individual or
        // differential bases; with it, the bases are always differential and the bit tells whether
        // the block is opaque.
        const bool diffOrOpaque = (w >> 33) & 1;
        const bool differential = punchThrough ? true : diffOrOpaque;
        const bool opaque = punchThrough ? diffOrOpaque : true;

        int base1[3], base2[3];
        if (!differential)
        {
            base1[0] = Extend4(Bits(w, 63, 60)); base2[0] = Extend4(Bits(w, 59, 56));
            base1[1] = Extend4(Bits(w, 55, 52)); base2[1] = Extend4(Bits(w, 51, 48));
            base1[2] = Extend4(Bits(w, 47, 44)); base2[2] = Extend4(Bits(w, 43, 40));
        }
        else
        {
            const int r = static_cast<int>(Bits(w, 63, 59)), dr = SignExtend3(Bits(w, 58, 56));
            const int g = static_cast<int>(Bits(w, 55, 51)), dg = SignExtend3(Bits(w, 50, 48));
            const int b = static_cast<int>(Bits(w, 47, 43)), db = SignExtend3(Bits(w, 42, 40));
            // A sum outside 0 to 31 is no 5-bit colour, so it serves as a mode switch: r = 30 with
            // dr = 3 gives 33 and selects this mode. The tests must run red, green, blue, since
            // each later mode presumes the earlier sums are in range. Bits 63 to 61 and 58 carry
            // no colour here; they are what forces the overflow.
            if (r + dr < 0 || r + dr > 31)
            {
                // T mode.
                const int c1[3] = { Extend4(static_cast<int>((Bits(w, 60, 59) << 2) | Bits(w, 57, 56))), Extend4(Bits(w, 55, 52)), Extend4(Bits(w, 51, 48)) };
                const int c2[3] = { Extend4(Bits(w, 47, 44)), Extend4(Bits(w, 43, 40)), Extend4(Bits(w, 39, 36)) };
                // Bit 33 is skipped because it is already the differential or opaque bit. With
                // bits 35 to 34 holding 2 and bit 32 set, the index is 5 and the distance 32.
                const int d = kDistanceTable[(Bits(w, 35, 34) << 1) | Bits(w, 32, 32)];
                int paint[4][3];
                for (int c = 0; c < 3; ++c)
                {
                    paint[0][c] = c1[c];
                    paint[1][c] = Clamp255(c2[c] + d);
                    paint[2][c] = c2[c];
                    paint[3][c] = Clamp255(c2[c] - d);
                }
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                    {
                        uint8_t* px = out + (y * 4 + x) * 4;
                        const int index = PixelIndex(w, x, y);
                        // Index 2 of a non-opaque block means transparent black, whatever paint[2]
                        // holds.
                        const bool punched = punchThrough && !opaque && index == 2;
                        if (punched)
                            SetRGB(px, 0, 0, 0);
                        else
                            SetRGB(px, paint[index][0], paint[index][1], paint[index][2]);
                        if (setAlpha || punched)
                            px[3] = punched ? 0 : 255;
                    }
                return;
            }
            if (g + dg < 0 || g + dg > 31)
            {
                // H mode.
                const int r1 = static_cast<int>(Bits(w, 62, 59));
                // Green and blue of the first colour are split around bits 55 to 53 and 50, which
                // are spent on making the green sum overflow.
                const int g1 = static_cast<int>((Bits(w, 58, 56) << 1) | Bits(w, 52, 52));
                const int b1 = static_cast<int>((Bits(w, 51, 51) << 3) | Bits(w, 49, 47));
                const int r2 = static_cast<int>(Bits(w, 46, 43));
                const int g2 = static_cast<int>(Bits(w, 42, 39));
                const int b2 = static_cast<int>(Bits(w, 38, 35));
                // The order of the two colours supplies the lowest bit of the distance index, so
                // the block stores only the upper two. 0x234 against 0x235 gives 0; equal colours
                // give 1.
                const int order = ((r1 << 8) | (g1 << 4) | b1) >= ((r2 << 8) | (g2 << 4) | b2) ? 1 : 0;
                const int d = kDistanceTable[(Bits(w, 34, 34) << 2) | (Bits(w, 32, 32) << 1) | static_cast<uint32_t>(order)];
                const int c1[3] = { Extend4(r1), Extend4(g1), Extend4(b1) };
                const int c2[3] = { Extend4(r2), Extend4(g2), Extend4(b2) };
                int paint[4][3];
                for (int c = 0; c < 3; ++c)
                {
                    paint[0][c] = Clamp255(c1[c] + d);
                    paint[1][c] = Clamp255(c1[c] - d);
                    paint[2][c] = Clamp255(c2[c] + d);
                    paint[3][c] = Clamp255(c2[c] - d);
                }
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                    {
                        uint8_t* px = out + (y * 4 + x) * 4;
                        const int index = PixelIndex(w, x, y);
                        const bool punched = punchThrough && !opaque && index == 2;
                        if (punched)
                            SetRGB(px, 0, 0, 0);
                        else
                            SetRGB(px, paint[index][0], paint[index][1], paint[index][2]);
                        if (setAlpha || punched)
                            px[3] = punched ? 0 : 255;
                    }
                return;
            }
            if (b + db < 0 || b + db > 31)
            {
                // Planar mode: always opaque.
                const int ro = Extend6(Bits(w, 62, 57));
                // Bit 55 is stepped over because it belongs to the green sum, which must stay in
                // range to get here. The blue below leaves out bits 47 to 45 and 42, which make
                // the blue sum overflow.
                const int go = Extend7(static_cast<int>((Bits(w, 56, 56) << 6) | Bits(w, 54, 49)));
                const int bo = Extend6(static_cast<int>((Bits(w, 48, 48) << 5) | (Bits(w, 44, 43) << 3) | Bits(w, 41, 39)));
                const int rh = Extend6(static_cast<int>((Bits(w, 38, 34) << 1) | Bits(w, 32, 32)));
                const int gh = Extend7(Bits(w, 31, 25));
                const int bh = Extend6(Bits(w, 24, 19));
                const int rv = Extend6(Bits(w, 18, 13));
                const int gv = Extend7(Bits(w, 12, 6));
                const int bv = Extend6(Bits(w, 5, 0));
                // The three colours sit at (0, 0), at x = 4 and at y = 4; each texel is their
                // weighted sum, with 2 added to round the quarter. With ro = 100, rh = 200 and rv
                // = 100, texel (2, 0) has red (200 + 400 + 2) / 4 = 150. Texels near the far
                // corner extrapolate, so sums can leave 0 to 255 and rely on SetRGB's clamp.
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                    {
                        uint8_t* px = out + (y * 4 + x) * 4;
                        // Negative sums clamp to 0, so truncating division is safe here.
                        SetRGB(px, (x * (rh - ro) + y * (rv - ro) + 4 * ro + 2) / 4,
                               (x * (gh - go) + y * (gv - go) + 4 * go + 2) / 4,
                               (x * (bh - bo) + y * (bv - bo) + 4 * bo + 2) / 4);
                        if (setAlpha)
                            px[3] = 255;
                    }
                return;
            }
            // The three tests above leave each sum within 0 to 31, as Extend5 needs. With r = 10
            // and dr = -3 the bases are Extend5(10) = 82 and Extend5(7) = 57.
            base1[0] = Extend5(r); base2[0] = Extend5(r + dr);
            base1[1] = Extend5(g); base2[1] = Extend5(g + dg);
            base1[2] = Extend5(b); base2[2] = Extend5(b + db);
        }

        // Individual or differential mode: two sub-blocks, each a base colour
        // plus an intensity modifier.
        const bool flip = (w >> 32) & 1;
        const int table1 = static_cast<int>(Bits(w, 39, 37));
        const int table2 = static_cast<int>(Bits(w, 36, 34));
        const int (*modifiers)[4] = (punchThrough && !opaque) ? kModifierTableNonOpaque : kModifierTable;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                uint8_t* px = out + (y * 4 + x) * 4;
                const bool second = flip ? y >= 2 : x >= 2;
                const int* base = second ? base2 : base1;
                const int index = PixelIndex(w, x, y);
                const bool punched = punchThrough && !opaque && index == 2;
                if (punched)
                {
                    SetRGB(px, 0, 0, 0);
                }
                else
                {
                    // One modifier goes to all three channels, so the texels of a sub-block differ
                    // only in brightness until a channel clamps.
                    const int m = modifiers[second ? table2 : table1][index];
                    SetRGB(px, base[0] + m, base[1] + m, base[2] + m);
                }
                if (setAlpha || punched)
                    px[3] = punched ? 0 : 255;
            }
    }

    // Writes the alpha byte of each texel and nothing else, so it can run over the array the
    // colour half has just filled.
    void DecodeAlphaBlockEAC(uint64_t w, uint8_t* out)
    {
        const int base = static_cast<int>(Bits(w, 63, 56));
        const int multiplier = static_cast<int>(Bits(w, 55, 52));
        const int* table = kAlphaModifierTable[Bits(w, 51, 48)];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                // Sixteen 3-bit indices fill the low 48 bits from the top down, column by column:
                // texel (0, 0) is at shift 45, (1, 2) at 45 - 18 = 27 and (3, 3) at 0.
                const int shift = 45 - 3 * (4 * x + y);
                const int index = static_cast<int>((w >> shift) & 7);
                // With base 100, multiplier 3 and table row 0, index 7 gives 100 + 14 * 3 = 142
                // and index 3 gives 100 - 15 * 3 = 55. A multiplier of 0 leaves the base
                // everywhere.
                out[(y * 4 + x) * 4 + 3] = static_cast<uint8_t>(Clamp255(base + table[index] * multiplier));
            }
    }

    enum ETCVariant { kRGB8, kRGB8A1, kRGBA8 };

    bool DecompressETC2(ETCVariant variant, void* dst, const void* src, size_t srcBytes, int width, int height, int dstWidth, int dstHeight)
    {
        if (width < 0 || height < 0 || dstWidth < 0 || dstHeight < 0 || dst == nullptr)
            return false;
        // Rounds up, so width 5 needs 2 blocks; the 64-bit sum keeps the + 3 from overflowing near
        // the int limit.
        const int blocksX = static_cast<int>((static_cast<int64_t>(width) + 3) / 4);
        const int blocksY = static_cast<int>((static_cast<int64_t>(height) + 3) / 4);
        const int blockBytes = variant == kRGBA8 ? 16 : 8;
        // The whole grid is required even where a smaller destination ends the loops early. An
        // empty grid needs no source, so src may be null then.
        const uint64_t needed = BlockGridBytes(blocksX, blocksY, blockBytes);
        if (needed > srcBytes || (src == nullptr && needed != 0))
            return false;
        const uint8_t* in = static_cast<const uint8_t*>(src);
        uint8_t* out = static_cast<uint8_t*>(dst);
        uint8_t texels[16 * 4];
        for (int by = 0; by < blocksY && by * 4 < dstHeight; ++by)
            for (int bx = 0; bx < blocksX && bx * 4 < dstWidth; ++bx)
            {
                // The row stride comes from the source grid, not the destination, since blocks
                // skipped by the loops still take up space in src. The cast widens the product
                // before it can overflow an int.
                const uint8_t* block = in + (static_cast<size_t>(by) * blocksX + bx) * blockBytes;
                if (variant == kRGBA8)
                {
                    // The alpha half comes first in the block but is decoded second, filling the
                    // bytes that setAlpha = false leaves unset.
                    DecodeColorBlockETC2(ReadBigEndian64(block + 8), false, false, texels);
                    DecodeAlphaBlockEAC(ReadBigEndian64(block), texels);
                }
                else
                {
                    DecodeColorBlockETC2(ReadBigEndian64(block), variant == kRGB8A1, true, texels);
                }
                WriteDecodedBlockClipped(texels, out, bx * 4, by * 4, dstWidth, dstHeight);
            }
        // Also reached with no blocks to decode: an empty source or destination succeeds and
        // writes nothing, though dst must still be non-null.
        return true;
    }
}

bool DecompressETC2_RGB8(void* dst, const void* src, size_t srcBytes, int width, int height, int dstWidth, int dstHeight)
{
    return DecompressETC2(kRGB8, dst, src, srcBytes, width, height, dstWidth, dstHeight);
}

bool DecompressETC2_RGB8_A1(void* dst, const void* src, size_t srcBytes, int width, int height, int dstWidth, int dstHeight)
{
    return DecompressETC2(kRGB8A1, dst, src, srcBytes, width, height, dstWidth, dstHeight);
}

bool DecompressETC2_RGBA8(void* dst, const void* src, size_t srcBytes, int width, int height, int dstWidth, int dstHeight)
{
    return DecompressETC2(kRGBA8, dst, src, srcBytes, width, height, dstWidth, dstHeight);
}
