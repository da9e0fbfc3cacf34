/*
 * Decodes PVRTC images to RGBA bytes, one output pixel at a time. Both public decoders run
 * DecompressPVRTC, which checks its input and then walks the pixels row by row, holding the four
 * blocks around the current pixel unpacked in a Window. BlockAddress locates those blocks and
 * UnpackBlock fills one quarter of the window from each. A pixel's two colours are blended from
 * the four blocks and then mixed by its modulation weight. The size from GetPVRTCImageBytes is
 * what bounds the reads from the source, so its grid must stay the same as the one built in
 * DecompressPVRTC.
 */
#include "Runtime/Graphics/PVRTCDecompression.h"
#include "Runtime/Graphics/BlockDecodeUtility.h"
#include "Runtime/Utilities/BitUtility.h"
#include <cstring>

namespace
{
    struct UnpackedColor { int r, g, b, a; };

    inline uint32_t ReadU32(const uint8_t* p)
    {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }

    // Colour A has one bit less of blue (its bit 0 is the block's mode bit).
    UnpackedColor UnpackColor(uint32_t c, bool isColorA)
    {
        UnpackedColor out;
        if (c & 0x8000)
        {
            out.r = static_cast<int>((c >> 10) & 31);
            out.g = static_cast<int>((c >> 5) & 31);
            out.b = static_cast<int>(c & 31);
            if (isColorA)
                out.b |= out.b >> 4;
            out.a = 15;
        }
        else
        {
            // Four bits become five by repeating the top bit at the bottom: 1000 gives 10001, and
            // 1111 gives 31, so full intensity stays reachable.
            out.r = static_cast<int>(((c >> 7) & 0x1E) | ((c >> 11) & 1));
            out.g = static_cast<int>(((c >> 3) & 0x1E) | ((c >> 7) & 1));
            out.b = static_cast<int>((c & 0xF) << 1);
            // Colour A has only three blue bits here, so two low bits are filled, against one for
            // colour B. For A with blue bits 111, 28 | 3 gives 31.
            out.b |= isColorA ? (out.b >> 3) : (out.b >> 4);
            // The 3-bit alpha lands in bits 1 to 3, giving even values from 0 to 14; 15 is reached
            // only by the opaque layout.
            out.a = static_cast<int>((c >> 11) & 0xE);
        }
        return out;
    }

    struct Grid
    {
        int blockWidth;
        int blocksX, blocksY;
        int mortonBits;  // n with 2^n = min(blocksX, blocksY)
    };

    // Interleaves the low mortonBits of both coordinates, y in the even bits and x in the odd
    // ones, then puts what is left of the longer side above them. On a grid of 4 x 2 blocks
    // mortonBits is 1, so block (3, 1) gets 3 from the interleaved bits plus (3 >> 1) << 2 = 4,
    // address 7, the last of the eight.
    uint32_t BlockAddress(const Grid& grid, int bx, int by)
    {
        uint32_t address = 0;
        for (int k = 0; k < grid.mortonBits; ++k)
        {
            address |= ((static_cast<uint32_t>(by) >> k) & 1u) << (2 * k);
            address |= ((static_cast<uint32_t>(bx) >> k) & 1u) << (2 * k + 1);
        }
        // On a square grid either choice leaves zero after the shift, so the tie does not matter.
        const uint32_t rest = grid.blocksY >= grid.blocksX ? static_cast<uint32_t>(by) : static_cast<uint32_t>(bx);
        address += (rest >> grid.mortonBits) << (2 * grid.mortonBits);
        return address;
    }

    // Unpacked neighbourhood of four blocks: modulation values and modes in a
    // window of 8 rows by 2 * blockWidth columns, and the colours of each block.
    struct Window
    {
        int8_t value[8][16];  // -1: no stored value (2 bpp interpolated texel)
        int8_t mode[8][16];
        UnpackedColor colorA[4];
        UnpackedColor colorB[4];
    };

    // Slots 0 to 3 are top left, top right, bottom left and bottom right: bit 0 of the slot picks
    // the column half and bit 1 the row half of the window.
    void UnpackBlock(const uint8_t* block, bool twoBpp, Window& window, int slot)
    {
        const uint32_t modulation = ReadU32(block);
        const uint32_t color = ReadU32(block + 4);
        const int modeBit = static_cast<int>(color & 1);
        // Bit 0 of the colour word is the mode, so it is cleared before the low half is unpacked
        // as colour A.
        window.colorA[slot] = UnpackColor(color & 0xFFFE, true);
        window.colorB[slot] = UnpackColor(color >> 16, false);
        const int bw = twoBpp ? 8 : 4;
        const int row0 = (slot >> 1) * 4;
        const int col0 = (slot & 1) * bw;
        if (!twoBpp)
        {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                {
                    window.value[row0 + y][col0 + x] = static_cast<int8_t>((modulation >> (2 * (4 * y + x))) & 3);
                    window.mode[row0 + y][col0 + x] = static_cast<int8_t>(modeBit);
                }
            return;
        }
        if (modeBit == 0)
        {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x)
                {
                    // One bit per texel, stored as 0 or 3 so that kWeights turns it into 0 or 8,
                    // pure colour A or pure colour B.
                    window.value[row0 + y][col0 + x] = ((modulation >> (8 * y + x)) & 1) ? 3 : 0;
                    window.mode[row0 + y][col0 + x] = 0;
                }
            return;
        }
        int bit = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
            {
                if (((x + y) & 1) == 0)
                {
                    window.value[row0 + y][col0 + x] = static_cast<int8_t>((modulation >> bit) & 3);
                    bit += 2;
                }
                else
                {
                    window.value[row0 + y][col0 + x] = -1;
                }
                window.mode[row0 + y][col0 + x] = 1;
            }
    }

    // Share of colour B in eighths, indexed by the 2-bit modulation value.
    const int kWeights[4] = { 0, 3, 5, 8 };
    // Used by 4 bpp blocks whose mode bit is set. Values 1 and 2 both mix half and half, but 2
    // also makes the pixel transparent.
    const int kPunchWeights[4] = { 0, 4, 4, 8 };

    inline int StoredWeight(const Window& window, int x, int y)
    {
        const int v = window.value[y][x];
        return kWeights[v < 0 ? 0 : v];
    }

    // Returns false before anything is written when an argument is refused. The size of dst is not
    // passed, so the caller must provide dstWidth * 4 bytes for each row written. A destination of
    // zero width or height is accepted and writes nothing.
    bool DecompressPVRTC(bool twoBpp, const void* src, size_t srcBytes, int width, int height, void* dst, int dstWidth, int dstHeight)
    {
        if (width <= 0 || height <= 0 || dstWidth < 0 || dstHeight < 0 || dst == nullptr || src == nullptr)
            return false;
        // The neighbourhood arithmetic wraps with (size - 1) masks.
        if (!IsPowerOfTwo(static_cast<uint32_t>(width)) || !IsPowerOfTwo(static_cast<uint32_t>(height)))
            return false;
        if (GetPVRTCImageBytes(width, height, twoBpp) > srcBytes)
            return false;

        Grid grid;
        grid.blockWidth = twoBpp ? 8 : 4;
        grid.blocksX = width / grid.blockWidth < 2 ? 2 : width / grid.blockWidth;
        grid.blocksY = height / 4 < 2 ? 2 : height / 4;
        // Both counts are powers of two, so the highest set bit of the smaller one is its
        // logarithm.
        grid.mortonBits = HighestBit(static_cast<uint32_t>(grid.blocksX < grid.blocksY ? grid.blocksX : grid.blocksY));
        const int bw = grid.blockWidth;
        const uint8_t* in = static_cast<const uint8_t*>(src);
        uint8_t* out = static_cast<uint8_t*>(dst);

        Window window;
        uint32_t cached[4] = { 0, 0, 0, 0 };
        bool haveCache = false;
        int cachedBx0 = -1, cachedBy0 = -1;
        const int rows = height < dstHeight ? height : dstHeight;
        const int columns = width < dstWidth ? width : dstWidth;
        for (int y = 0; y < rows; ++y)
        {
            for (int x = 0; x < columns; ++x)
            {
                // The window begins half a block to the left of and above the pixel, because a
                // block's colours belong to its centre. The masks wrap at the edges: in a 4 bpp
                // image 16 wide, x = 0 gives (-2 & 15) / 4 = 3, the last block.
                const int bx0 = ((x - bw / 2) & (width - 1)) / bw;
                const int by0 = ((y - 2) & (height - 1)) / 4;
                // The neighbourhood changes once per block-sized step: only then
                // are the four addresses computed and compared with the cache.
                if (!haveCache || bx0 != cachedBx0 || by0 != cachedBy0)
                {
                    const int bx1 = (bx0 + 1) & (grid.blocksX - 1);
                    const int by1 = (by0 + 1) & (grid.blocksY - 1);
                    const uint32_t addresses[4] =
                    {
                        BlockAddress(grid, bx0, by0), BlockAddress(grid, bx1, by0),
                        BlockAddress(grid, bx0, by1), BlockAddress(grid, bx1, by1)
                    };
                    // Both rows must match for the shift; the left pair of the new neighbourhood
                    // is then the right pair of the old one, and only two blocks need unpacking.
                    if (haveCache && addresses[0] == cached[1] && addresses[2] == cached[3])
                    {
                        // One block step to the right: the right half becomes the left half.
                        for (int row = 0; row < 8; ++row)
                        {
                            memcpy(window.value[row], window.value[row] + bw, static_cast<size_t>(bw));
                            memcpy(window.mode[row], window.mode[row] + bw, static_cast<size_t>(bw));
                        }
                        window.colorA[0] = window.colorA[1];
                        window.colorB[0] = window.colorB[1];
                        window.colorA[2] = window.colorA[3];
                        window.colorB[2] = window.colorB[3];
                        // These calls overwrite the right half, so they must come after the moves
                        // above.
                        UnpackBlock(in + static_cast<size_t>(addresses[1]) * 8, twoBpp, window, 1);
                        UnpackBlock(in + static_cast<size_t>(addresses[3]) * 8, twoBpp, window, 3);
                        for (int i = 0; i < 4; ++i)
                            cached[i] = addresses[i];
                    }
                    else if (!haveCache || addresses[0] != cached[0] || addresses[1] != cached[1] || addresses[2] != cached[2] || addresses[3] != cached[3])
                    {
                        for (int i = 0; i < 4; ++i)
                        {
                            UnpackBlock(in + static_cast<size_t>(addresses[i]) * 8, twoBpp, window, i);
                            cached[i] = addresses[i];
                        }
                    }
                    cachedBx0 = bx0;
                    cachedBy0 = by0;
                    haveCache = true;
                }

                // Position of the pixel inside the window. At 4 bpp, x = 0, 1, 2, 3 give wx = 4,
                // 5, 2, 3 and so u = 2, 3, 0, 1. The results stay in the middle, 2 to 5 at 4 bpp
                // and 4 to 11 at 2 bpp, with wy from 2 to 5, so the neighbours one texel away
                // still lie inside the window.
                const int wx = (x & (bw - 1)) | ((~x & (bw / 2)) << 1);
                const int wy = (y & 3) | ((~y & 2) << 1);
                const int u = wx - bw / 2;
                const int v = wy - 2;

                int colors[2][4];
                for (int which = 0; which < 2; ++which)
                {
                    const UnpackedColor* c = which == 0 ? window.colorA : window.colorB;
                    const int p[4] = { c[0].r, c[0].g, c[0].b, c[0].a };
                    const int q[4] = { c[1].r, c[1].g, c[1].b, c[1].a };
                    const int r[4] = { c[2].r, c[2].g, c[2].b, c[2].a };
                    const int s[4] = { c[3].r, c[3].g, c[3].b, c[3].a };
                    for (int ch = 0; ch < 4; ++ch)
                    {
                        const int scale = twoBpp ? 8 : 4;
                        const int t1 = scale * p[ch] + u * (q[ch] - p[ch]);
                        const int t2 = scale * r[ch] + u * (s[ch] - r[ch]);
                        // Bilinear blend without division: the result is scaled by 16 at 4 bpp and
                        // by 32 at 2 bpp, and the shifts below allow for that.
                        const int value = 4 * t1 + v * (t2 - t1);
                        // Widens to 8 bits by repeating the top bits. At 4 bpp full red is 31 * 16
                        // = 496, giving 248 + 7 = 255, and full alpha is 15 * 16 = 240, giving 240
                        // + 15 = 255. At 2 bpp the values are twice as large, hence one more bit
                        // of shift.
                        if (!twoBpp)
                            colors[which][ch] = ch < 3 ? (value >> 1) + (value >> 6) : value + (value >> 4);
                        else
                            colors[which][ch] = ch < 3 ? (value >> 2) + (value >> 7) : (value >> 1) + (value >> 5);
                    }
                }

                int weight;
                bool punched = false;
                const int m = window.value[wy][wx];
                const int mode = window.mode[wy][wx];
                if (!twoBpp)
                {
                    if (mode == 0)
                        weight = kWeights[m];
                    else
                    {
                        weight = kPunchWeights[m];
                        punched = m == 2;
                    }
                }
                else if (mode == 0 || ((wx ^ wy) & 1) == 0)
                {
                    weight = kWeights[m < 0 ? 0 : m];
                }
                else
                {
                    weight = (StoredWeight(window, wx, wy - 1) + StoredWeight(window, wx, wy + 1) +
                              StoredWeight(window, wx - 1, wy) + StoredWeight(window, wx + 1, wy) + 2) / 4;
                }

                // Rows are dstWidth pixels apart even when the image is narrower; the pixels to
                // the right of it are left as they were.
                uint8_t* px = out + (static_cast<size_t>(y) * static_cast<size_t>(dstWidth) + static_cast<size_t>(x)) * 4;
                for (int ch = 0; ch < 4; ++ch)
                {
                    const int a = colors[0][ch];
                    const int b = colors[1][ch];
                    // With a = 40, b = 80 and weight 3 this is (320 + 120) >> 3 = 55.
                    px[ch] = static_cast<uint8_t>((8 * a + weight * (b - a)) >> 3);
                }
                // Only alpha is cleared, after the mix; the colour keeps its half-and-half value.
                if (punched)
                    px[3] = 0;
            }
        }
        return true;
    }
}

// Each side counts at least two blocks, so a 4 x 4 image at 4 bpp still takes 2 * 2 * 8 = 32
// bytes. Sizes that are not powers of two are not refused here; the decoders check that
// themselves.
uint64_t GetPVRTCImageBytes(int width, int height, bool twoBitsPerPixel)
{
    if (width <= 0 || height <= 0)
        return 0;
    const int bw = twoBitsPerPixel ? 8 : 4;
    const uint64_t blocksX = width / bw < 2 ? 2 : static_cast<uint64_t>(width / bw);
    const uint64_t blocksY = height / 4 < 2 ? 2 : static_cast<uint64_t>(height / 4);
    return blocksX * blocksY * 8;
}

bool DecompressPVRTC2bpp(const void* src, size_t srcBytes, int width, int height, void* dst, int dstWidth, int dstHeight)
{
    return DecompressPVRTC(true, src, srcBytes, width, height, dst, dstWidth, dstHeight);
}

bool DecompressPVRTC4bpp(const void* src, size_t srcBytes, int width, int height, void* dst, int dstWidth, int dstHeight)
{
    return DecompressPVRTC(false, src, srcBytes, width, height, dst, dstWidth, dstHeight);
}
