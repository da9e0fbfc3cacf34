/*
 * Compresses an RGBA image of 8 bits per channel into DXT1 or DXT5, one 4x4 block at a time.
 * FastCompressImage gathers the pixels of a block, repeating some at the right and bottom edges,
 * and writes an alpha block for DXT5, then a colour block. A colour block gets two endpoints from
 * the spread of its pixels, a two-bit index per pixel by projection onto the line between them,
 * and one refinement of the endpoints, after which the indices are matched again if the endpoints
 * moved. The lookup tables are built on first use and stay constant, and blocks share no other
 * state.
 */
#include "Runtime/Graphics/DXTCompression.h"
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace dxtcompress;

namespace
{
    // Everything here is filled by the constructor and only read afterwards. Expansion repeats the
    // top bits in the low ones so that the full range is reached: 31 becomes 248 | 7 = 255, and 0
    // stays 0.
    struct CompressorTables
    {
        uint8_t expand5[32];
        uint8_t expand6[64];
        // Indexed with an offset of 8, so that values from -8 to 263 are valid.
        uint8_t quantRB[256 + 16];
        uint8_t quantG[256 + 16];
        MatchEntry match5[256];
        MatchEntry match6[256];

        // The order matters: the quantisation and match tables are computed from expand5 and
        // expand6, so those two must be filled first.
        CompressorTables()
        {
            for (int i = 0; i < 32; ++i)
                expand5[i] = static_cast<uint8_t>((i << 3) | (i >> 2));
            for (int i = 0; i < 64; ++i)
                expand6[i] = static_cast<uint8_t>((i << 2) | (i >> 4));
            for (int k = 0; k < 256 + 16; ++k)
            {
                // Turns the table position back into a channel value and clamps it, so positions 0
                // to 7 act as 0 and positions 264 to 271 act as 255. Dithering can then step a
                // little outside the byte range without a clamp per pixel.
                const int v = k < 8 ? 0 : (k < 264 ? k - 8 : 255);
                quantRB[k] = expand5[Mul8Bit(v, 31)];
                quantG[k] = expand6[Mul8Bit(v, 63)];
            }
            BuildMatch(match5, expand5, 32);
            BuildMatch(match6, expand6, 64);
        }

        // For each 8-bit value, searches all endpoint pairs for the one whose blend, one third of
        // the way from hi to lo, comes closest. That blend is palette entry 2, so the result is
        // only right for pixels that use index 2. The search tries 32 * 32 or 64 * 64 pairs per
        // value, which is why it runs once and is kept.
        static void BuildMatch(MatchEntry* table, const uint8_t* expand, int size)
        {
            for (int i = 0; i < 256; ++i)
            {
                // One more than the largest possible error of a pair with equal ends, so a pair is
                // always stored. The strict comparison below keeps the first of equally good
                // pairs.
                int bestError = 256;
                for (int lo = 0; lo < size; ++lo)
                    for (int hi = 0; hi < size; ++hi)
                    {
                        const int error = std::abs(expand[hi] + Mul8Bit(expand[lo] - expand[hi], 85) - i);
                        if (error < bestError)
                        {
                            table[i].hi = static_cast<uint8_t>(hi);
                            table[i].lo = static_cast<uint8_t>(lo);
                            bestError = error;
                        }
                    }
            }
        }
    };

    // A function-local static: built once, thread-safely, before its first use.
    const CompressorTables& Tables()
    {
        static const CompressorTables s_Tables;
        return s_Tables;
    }

    // Palette of (max16, min16) as RGBA bytes: c0, c1, 1/3 and 2/3 of the way.
    void EvalColors(const CompressorTables& t, uint8_t* color, uint16_t c0, uint16_t c1)
    {
        const uint16_t c[2] = { c0, c1 };
        for (int i = 0; i < 2; ++i)
        {
            color[i * 4 + 0] = t.expand5[c[i] >> 11];
            color[i * 4 + 1] = t.expand6[(c[i] >> 5) & 63];
            color[i * 4 + 2] = t.expand5[c[i] & 31];
            color[i * 4 + 3] = 0;
        }
        for (int ch = 0; ch < 3; ++ch)
        {
            // Entries 2 and 3 must stay in this order, as ChooseStep, kW1 and the match tables all
            // rely on entry 2 lying nearer to c0.
            color[8 + ch] = static_cast<uint8_t>(Lerp13(color[ch], color[4 + ch], 85));
            color[12 + ch] = static_cast<uint8_t>(Lerp13(color[ch], color[4 + ch], 170));
        }
        color[11] = color[15] = 0;
    }

    // Reduces the block to the colours that 5:6:5 can hold, spreading the rounding error with
    // Floyd-Steinberg weights: 7/16 from the left, 5/16 from above, 3/16 from above right and 1/16
    // from above left. Each channel is handled alone, and neighbours outside the block contribute
    // nothing.
    void DitherBlock(const CompressorTables& t, uint8_t* dest, const uint8_t* block)
    {
        for (int ch = 0; ch < 3; ++ch)
        {
            int err[8] = {};
            // ep1 collects the errors of the current row and ep2 holds those of the row above, all
            // zero for the first row. They trade places after each row; the old values left in ep1
            // are overwritten before they are read.
            int* ep1 = err;
            int* ep2 = err + 4;
            const uint8_t* bp = block + ch;
            uint8_t* dp = dest + ch;
            // Moving the pointer by 8 makes quant[0] the entry for value 0, so small negative
            // indices still land inside the table.
            const uint8_t* quant = (ch == 1 ? t.quantG : t.quantRB) + 8;
            for (int y = 0; y < 4; ++y)
            {
                dp[0] = quant[bp[0] + ((3 * ep2[1] + 5 * ep2[0]) >> 4)];
                ep1[0] = bp[0] - dp[0];
                dp[4] = quant[bp[4] + ((7 * ep1[0] + 3 * ep2[2] + 5 * ep2[1] + ep2[0]) >> 4)];
                ep1[1] = bp[4] - dp[4];
                dp[8] = quant[bp[8] + ((7 * ep1[1] + 3 * ep2[3] + 5 * ep2[2] + ep2[1]) >> 4)];
                ep1[2] = bp[8] - dp[8];
                dp[12] = quant[bp[12] + ((7 * ep1[2] + 5 * ep2[3] + ep2[2]) >> 4)];
                ep1[3] = bp[12] - dp[12];
                bp += 16;
                dp += 16;
                int* swap = ep1;
                ep1 = ep2;
                ep2 = swap;
            }
        }
        // The loops above write only red, green and blue, and the caller's buffer starts
        // uninitialised, so alpha is carried over here.
        for (int i = 0; i < 16; ++i)
            dest[i * 4 + 3] = block[i * 4 + 3];
    }

    // Two comparisons pick one of four stops, which lie along the line in the order 1, 3, 2, 0.
    // With stops at 0, 30, 60 and 90 the crossovers are 15, 45 and 75, so a dot of 50 is not below
    // 45 but is below 75 and gives index 2. A dot exactly on a crossover goes to the higher stop.
    inline int ChooseStep(int dot, int c0Point, int halfPoint, int c3Point)
    {
        if (dot < halfPoint)
            return dot < c0Point ? 1 : 3;
        return dot < c3Point ? 2 : 0;
    }

    // Returns two bits per pixel, with pixel 0 in the lowest bits. The colour argument is the
    // palette from EvalColors, and its first two entries should differ, since the line has no
    // direction otherwise.
    uint32_t MatchColorsBlock(const uint8_t* block, const uint8_t* color, bool dither)
    {
        // The direction runs from entry 1 to entry 0, so entry 0 projects highest and entry 1
        // lowest. ChooseStep depends on that order.
        const int dirR = color[0] - color[4];
        const int dirG = color[1] - color[5];
        const int dirB = color[2] - color[6];
        int dots[16];
        int stops[4];
        for (int i = 0; i < 16; ++i)
            dots[i] = block[i * 4 + 0] * dirR + block[i * 4 + 1] * dirG + block[i * 4 + 2] * dirB;
        for (int i = 0; i < 4; ++i)
            stops[i] = color[i * 4 + 0] * dirR + color[i * 4 + 1] * dirG + color[i * 4 + 2] * dirB;

        // The four colours lie on a line: project each pixel onto it and pick
        // the nearest stop through the three crossover points.
        int c0Point = (stops[1] + stops[3]) >> 1;
        int halfPoint = (stops[3] + stops[2]) >> 1;
        int c3Point = (stops[2] + stops[0]) >> 1;

        uint32_t mask = 0;
        if (!dither)
        {
            // Runs backwards because each shift pushes earlier results up, which leaves pixel 0 at
            // the bottom, the same layout as the dithered path.
            for (int i = 15; i >= 0; --i)
            {
                mask <<= 2;
                mask |= static_cast<uint32_t>(ChooseStep(dots[i], c0Point, halfPoint, c3Point));
            }
            return mask;
        }

        // Sixteenths, as multiplications: dots and stops may be negative.
        c0Point *= 16;
        halfPoint *= 16;
        c3Point *= 16;
        // The same error diffusion as in DitherBlock, but on one number per pixel, its position
        // along the line, instead of on three channels.
        int err[8] = {};
        int* ep1 = err;
        int* ep2 = err + 4;
        const int* dp = dots;
        for (int y = 0; y < 4; ++y)
        {
            int step = ChooseStep(dp[0] * 16 + (3 * ep2[1] + 5 * ep2[0]), c0Point, halfPoint, c3Point);
            // Kept in plain dot units. The factor of 16 enters only in the comparison, where the
            // weights supply it for the errors.
            ep1[0] = dp[0] - stops[step];
            uint32_t rowMask = static_cast<uint32_t>(step);

            step = ChooseStep(dp[1] * 16 + (7 * ep1[0] + 3 * ep2[2] + 5 * ep2[1] + ep2[0]), c0Point, halfPoint, c3Point);
            ep1[1] = dp[1] - stops[step];
            rowMask |= static_cast<uint32_t>(step) << 2;

            step = ChooseStep(dp[2] * 16 + (7 * ep1[1] + 3 * ep2[3] + 5 * ep2[2] + ep2[1]), c0Point, halfPoint, c3Point);
            ep1[2] = dp[2] - stops[step];
            rowMask |= static_cast<uint32_t>(step) << 4;

            step = ChooseStep(dp[3] * 16 + (7 * ep1[2] + 5 * ep2[3] + ep2[2]), c0Point, halfPoint, c3Point);
            ep1[3] = dp[3] - stops[step];
            rowMask |= static_cast<uint32_t>(step) << 6;

            dp += 4;
            // Four pixels of two bits fill one byte, so row y occupies byte y of the mask.
            mask |= rowMask << (y * 8);
            int* swap = ep1;
            ep1 = ep2;
            ep2 = swap;
        }
        return mask;
    }

    // Endpoints from the principal axis of the block's colours.
    void OptimizeColorsBlock(const uint8_t* block, uint16_t* pmax16, uint16_t* pmin16)
    {
        int minC[3], maxC[3], mean[3];
        for (int ch = 0; ch < 3; ++ch)
        {
            const uint8_t* bp = block + ch;
            int sum = bp[0], mn = bp[0], mx = bp[0];
            for (int i = 4; i < 64; i += 4)
            {
                sum += bp[i];
                mn = bp[i] < mn ? bp[i] : mn;
                mx = bp[i] > mx ? bp[i] : mx;
            }
            mean[ch] = (sum + 8) >> 4;
            minC[ch] = mn;
            maxC[ch] = mx;
        }

        // The covariance matrix is symmetric, so only six sums are kept, in the order rr, rg, rb,
        // gg, gb, bb.
        int cov[6] = {};
        for (int i = 0; i < 16; ++i)
        {
            const int r = block[i * 4 + 0] - mean[0];
            const int g = block[i * 4 + 1] - mean[1];
            const int b = block[i * 4 + 2] - mean[2];
            cov[0] += r * r;
            cov[1] += r * g;
            cov[2] += r * b;
            cov[3] += g * g;
            cov[4] += g * b;
            cov[5] += b * b;
        }
        float covf[6];
        for (int i = 0; i < 6; ++i)
            covf[i] = static_cast<float>(cov[i]) / 255.0F;

        // Power iteration: multiplying a vector by the covariance matrix repeatedly turns it
        // towards the direction of greatest spread. The diagonal of the bounding box is a close
        // starting guess, so four rounds are used, with no normalising in between.
        float vr = static_cast<float>(maxC[0] - minC[0]);
        float vg = static_cast<float>(maxC[1] - minC[1]);
        float vb = static_cast<float>(maxC[2] - minC[2]);
        for (int iteration = 0; iteration < 4; ++iteration)
        {
            const float r = vr * covf[0] + vg * covf[1] + vb * covf[2];
            const float g = vr * covf[1] + vg * covf[3] + vb * covf[4];
            const float b = vr * covf[2] + vg * covf[4] + vb * covf[5];
            vr = r;
            vg = g;
            vb = b;
        }
        double magnitude = std::fabs(vr);
        if (std::fabs(vg) > magnitude)
            magnitude = std::fabs(vg);
        if (std::fabs(vb) > magnitude)
            magnitude = std::fabs(vb);

        int axisR, axisG, axisB;
        if (magnitude < 4.0)
        {
            // Too little spread for an axis: weigh the channels by their visibility.
            axisR = 148;
            axisG = 300;
            axisB = 58;
        }
        else
        {
            // Scales the largest component to about 512 in size, so the axis keeps enough
            // precision as integers while a dot product, at most 3 * 255 * 512 = 391680, fits
            // easily in an int.
            const double scale = 512.0 / magnitude;
            axisR = static_cast<int>(vr * scale);
            axisG = static_cast<int>(vg * scale);
            axisB = static_cast<int>(vb * scale);
        }

        int minDot = 0x7FFFFFFF, maxDot = -0x7FFFFFFF;
        const uint8_t* minP = block;
        const uint8_t* maxP = block;
        for (int i = 0; i < 16; ++i)
        {
            const uint8_t* p = block + i * 4;
            const int dot = p[0] * axisR + p[1] * axisG + p[2] * axisB;
            // The endpoints are real pixels of the block, not points on the axis. If all pixels
            // project equally, both pointers stay on the first pixel and the two endpoints come
            // out equal.
            if (dot < minDot) { minDot = dot; minP = p; }
            if (dot > maxDot) { maxDot = dot; maxP = p; }
        }
        *pmax16 = To565(maxP[0], maxP[1], maxP[2]);
        *pmin16 = To565(minP[0], minP[1], minP[2]);
    }

    // Only truncates; callers add 0.5 first to get rounding. The negated test also sends NaN to 0.
    inline int ClampRounded(float value, int high)
    {
        // Clamped before the conversion, so no out-of-range float reaches an int.
        if (!(value > 0.0F))
            return 0;
        if (value >= static_cast<float>(high))
            return high;
        return static_cast<int>(value);
    }

    // One least-squares refinement; true when the endpoints changed.
    bool RefineBlock(const CompressorTables& t, const uint8_t* block, uint16_t* pmax16, uint16_t* pmin16, uint32_t mask)
    {
        // Weight of the first endpoint in thirds for each index; the second endpoint has 3 minus
        // that. Index 2 is two parts first and one part second, which gives the product word 4, 1,
        // 2.
        static const int kW1[4] = { 3, 0, 2, 1 };
        // w1 * w1 << 16 | w2 * w2 << 8 | w1 * w2, summed in one word.
        static const int kProducts[4] = { 0x090000, 0x000900, 0x040102, 0x010402 };
        const uint16_t oldMin = *pmin16;
        const uint16_t oldMax = *pmax16;
        uint16_t min16, max16;

        // Compares each index with its neighbour by shifting the mask one index up. If all are
        // equal, only the lowest two bits can remain: 0xAAAAAAAA ^ 0xAAAAAAA8 is 2. A mask of 1
        // gives 1 ^ 4 = 5, so it goes to the solver.
        if ((mask ^ (mask << 2)) < 4)
        {
            // One index for every pixel: the system is singular, so match the average colour.
            int r = 8, g = 8, b = 8;
            for (int i = 0; i < 16; ++i)
            {
                r += block[i * 4 + 0];
                g += block[i * 4 + 1];
                b += block[i * 4 + 2];
            }
            r >>= 4;
            g >>= 4;
            b >>= 4;
            // These pairs reproduce the average at index 2, whatever index the mask holds now, so
            // the caller has to match again when the endpoints change.
            max16 = static_cast<uint16_t>((t.match5[r].hi << 11) | (t.match6[g].hi << 5) | t.match5[b].hi);
            min16 = static_cast<uint16_t>((t.match5[r].lo << 11) | (t.match6[g].lo << 5) | t.match5[b].lo);
        }
        else
        {
            // The three sums cannot run into each other: sixteen pixels add at most 16 * 9 = 144
            // to a byte.
            int akku = 0;
            int at1[3] = {}, at2[3] = {};
            uint32_t cm = mask;
            for (int i = 0; i < 16; ++i, cm >>= 2)
            {
                const int step = static_cast<int>(cm & 3);
                const int w1 = kW1[step];
                akku += kProducts[step];
                for (int ch = 0; ch < 3; ++ch)
                {
                    at1[ch] += w1 * block[i * 4 + ch];
                    at2[ch] += block[i * 4 + ch];
                }
            }
            for (int ch = 0; ch < 3; ++ch)
                at2[ch] = 3 * at2[ch] - at1[ch];
            const int xx = akku >> 16;
            const int yy = (akku >> 8) & 0xFF;
            const int xy = akku & 0xFF;
            // 3 * 31 / 255 over the determinant (never 0 once two indices differ).
            const float frb = 0.3647059F / static_cast<float>(xx * yy - xy * xy);
            const float fg = frb * 63.0F / 31.0F;
            max16 = static_cast<uint16_t>(ClampRounded(static_cast<float>(at1[0] * yy - at2[0] * xy) * frb + 0.5F, 31) << 11);
            max16 |= static_cast<uint16_t>(ClampRounded(static_cast<float>(at1[1] * yy - at2[1] * xy) * fg + 0.5F, 63) << 5);
            max16 |= static_cast<uint16_t>(ClampRounded(static_cast<float>(at1[2] * yy - at2[2] * xy) * frb + 0.5F, 31));
            min16 = static_cast<uint16_t>(ClampRounded(static_cast<float>(at2[0] * xx - at1[0] * xy) * frb + 0.5F, 31) << 11);
            min16 |= static_cast<uint16_t>(ClampRounded(static_cast<float>(at2[1] * xx - at1[1] * xy) * fg + 0.5F, 63) << 5);
            min16 |= static_cast<uint16_t>(ClampRounded(static_cast<float>(at2[2] * xx - at1[2] * xy) * frb + 0.5F, 31));
        }
        *pmin16 = min16;
        *pmax16 = max16;
        return oldMin != min16 || oldMax != max16;
    }

    void CompressColorBlock(const CompressorTables& t, uint8_t* dest, const uint8_t* block, bool dither)
    {
        uint16_t max16, min16;
        uint32_t mask;
        bool solid = true;
        for (int i = 1; i < 16 && solid; ++i)
            solid = memcmp(block, block + i * 4, 4) == 0;

        if (solid)
        {
            const int r = block[0], g = block[1], b = block[2];
            max16 = static_cast<uint16_t>((t.match5[r].hi << 11) | (t.match6[g].hi << 5) | t.match5[b].hi);
            min16 = static_cast<uint16_t>((t.match5[r].lo << 11) | (t.match6[g].lo << 5) | t.match5[b].lo);
            mask = 0xAAAAAAAAu;
        }
        else
        {
            uint8_t dithered[64];
            const uint8_t* working = block;
            if (dither)
            {
                DitherBlock(t, dithered, block);
                working = dithered;
            }
            OptimizeColorsBlock(working, &max16, &min16);
            uint8_t color[16];
            if (max16 != min16)
            {
                EvalColors(t, color, max16, min16);
                mask = MatchColorsBlock(block, color, dither);
            }
            else
            {
                mask = 0;
            }
            if (RefineBlock(t, working, &max16, &min16, mask))
            {
                if (max16 != min16)
                {
                    EvalColors(t, color, max16, min16);
                    mask = MatchColorsBlock(block, color, dither);
                }
                else
                {
                    mask = 0;
                }
            }
        }

        if (max16 < min16)
        {
            const uint16_t swap = max16;
            max16 = min16;
            min16 = swap;
            mask ^= 0x55555555u;
        }
        dest[0] = static_cast<uint8_t>(max16);
        dest[1] = static_cast<uint8_t>(max16 >> 8);
        dest[2] = static_cast<uint8_t>(min16);
        dest[3] = static_cast<uint8_t>(min16 >> 8);
        dest[4] = static_cast<uint8_t>(mask);
        dest[5] = static_cast<uint8_t>(mask >> 8);
        dest[6] = static_cast<uint8_t>(mask >> 16);
        dest[7] = static_cast<uint8_t>(mask >> 24);
    }

    void CompressAlphaBlock(uint8_t* dest, const uint8_t* block)
    {
        int mn = block[3], mx = block[3];
        for (int i = 1; i < 16; ++i)
        {
            const int a = block[i * 4 + 3];
            mn = a < mn ? a : mn;
            mx = a > mx ? a : mx;
        }
        dest[0] = static_cast<uint8_t>(mx);
        dest[1] = static_cast<uint8_t>(mn);
        dest += 2;

        const int d = mx - mn;
        const int d2 = 2 * d;
        const int d4 = 4 * d;
        uint32_t bits = 0;
        int bitCount = 0;
        for (int i = 0; i < 16; ++i)
        {
            int a = block[i * 4 + 3] * 7 - mn * 7 + d / 2;
            int step = 0;
            if (a > d4) { step = 4; a -= d4; }
            if (a > d2) { step += 2; a -= d2; }
            step += a > d ? 1 : 0;
            int index = -step & 7;
            // The palette order is max, min, then the six steps from max to min.
            if (index <= 1)
                index ^= 1;
            bits |= static_cast<uint32_t>(index) << bitCount;
            bitCount += 3;
            if (bitCount >= 8)
            {
                *dest++ = static_cast<uint8_t>(bits);
                bits >>= 8;
                bitCount -= 8;
            }
        }
    }

    // Edge blocks repeat columns and rows as c0 c0 c0 c0 / c0 c1 c0 c1 / c0 c1 c2 c1.
    const int kEdgeRepeat[4][4] = { { 0, 0, 0, 0 }, { 0, 1, 0, 1 }, { 0, 1, 2, 1 }, { 0, 1, 2, 3 } };
    const int kEdgeRepeatRows[4][4] = { { 0, 0, 0, 0 }, { 0, 1, 0, 1 }, { 0, 1, 2, 0 }, { 0, 1, 2, 3 } };
}

namespace dxtcompress
{
    const MatchEntry* GetMatch5Table() { return Tables().match5; }
    const MatchEntry* GetMatch6Table() { return Tables().match6; }
}

void FastCompressImage(int width, int height, const uint8_t* src, uint8_t* dst, bool useDXT5, bool dither)
{
    if (width <= 0 || height <= 0 || src == nullptr || dst == nullptr)
        return;
    const CompressorTables& t = Tables();
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    uint8_t block[64];
    for (int y = 0; y < height; y += 4)
    {
        const int rowsLeft = height - y < 4 ? height - y : 4;
        for (int x = 0; x < width; x += 4)
        {
            const int columnsLeft = width - x < 4 ? width - x : 4;
            for (int by = 0; by < 4; ++by)
            {
                const uint8_t* row = src + static_cast<size_t>(y + kEdgeRepeatRows[rowsLeft - 1][by]) * rowBytes;
                for (int bx = 0; bx < 4; ++bx)
                    memcpy(block + (by * 4 + bx) * 4, row + static_cast<size_t>(x + kEdgeRepeat[columnsLeft - 1][bx]) * 4, 4);
            }
            if (useDXT5)
            {
                CompressAlphaBlock(dst, block);
                dst += 8;
            }
            CompressColorBlock(t, dst, block, dither);
            dst += 8;
        }
    }
}
