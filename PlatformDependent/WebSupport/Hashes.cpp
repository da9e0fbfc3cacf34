/*
 * Computes MD5 digests incrementally over a context the caller owns. md5_update counts the bytes,
 * runs Md5Block on each full 64-byte block and keeps the rest in the buffer; md5_finish pads
 * through md5_update itself and writes out the state. A context needs md5_starts before its first
 * update and again before reuse after md5_finish.
 */
#include "PlatformDependent/WebSupport/Hashes.h"
#include <cstring>

namespace
{
    // n must be 1 to 31, as a shift by 32 is undefined; the shift table stays within 4 to 23.
    inline uint32_t Md5Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    const uint32_t kMd5Sines[64] =
    {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391
    };
    const int kMd5Shifts[64] =
    {
        7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
        5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21
    };

    void Md5Block(uint32_t state[4], const unsigned char block[64])
    {
        uint32_t m[16];
        // The words are assembled byte by byte, low byte first, so the result does not depend on
        // the machine's byte order or on the block's alignment.
        for (int i = 0; i < 16; i++)
            m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; i++)
        {
            uint32_t f;
            int g;
            // Each group of 16 steps has its own mixing function and its own order g of reading
            // the message words; the & 15 keeps g inside m.
            if (i < 16) { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) & 15; }
            else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) & 15; }
            else { f = c ^ (b | ~d); g = (7 * i) & 15; }
            const uint32_t next = d;
            d = c;
            c = b;
            b = b + Md5Rotl(a + f + kMd5Sines[i] + m[g], kMd5Shifts[i]);
            a = next;
        }
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    }
}

void md5_starts(md5_context* ctx)
{
    ctx->total[0] = ctx->total[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void md5_update(md5_context* ctx, const unsigned char* data, int size)
{
    if (size <= 0)
        return;
    uint32_t used = ctx->total[0] & 63;
    const uint32_t before = ctx->total[0];
    ctx->total[0] += static_cast<uint32_t>(size);
    // Unsigned wrap-around of the low word is the carry into the high one.
    if (ctx->total[0] < before)
        ctx->total[1]++;
    uint32_t left = static_cast<uint32_t>(size);
    // Completes a partly filled block first. If the new data cannot fill it, the loop below does
    // not run either and the bytes are appended at used.
    if (used != 0 && left >= 64 - used)
    {
        memcpy(ctx->buffer + used, data, 64 - used);
        Md5Block(ctx->state, ctx->buffer);
        data += 64 - used;
        left -= 64 - used;
        used = 0;
    }
    while (left >= 64)
    {
        Md5Block(ctx->state, data);
        data += 64;
        left -= 64;
    }
    if (left > 0)
        memcpy(ctx->buffer + used, data, left);
}

void md5_finish(md5_context* ctx, unsigned char digest[16])
{
    // The length in bits must be taken before the padding, because the updates below advance total
    // as well. The three bits shifted out of the low word move into the high one.
    const uint32_t low = ctx->total[0] << 3;
    const uint32_t high = (ctx->total[1] << 3) | (ctx->total[0] >> 29);
    unsigned char length[8];
    for (int i = 0; i < 4; i++)
    {
        length[i] = static_cast<unsigned char>(low >> (8 * i));
        length[4 + i] = static_cast<unsigned char>(high >> (8 * i));
    }
    const uint32_t used = ctx->total[0] & 63;
    // Pads to 56 bytes modulo 64, always by at least one byte: 3 used bytes take 53, 60 used bytes
    // take 60 and spill into another block. The largest pad is 64, at 56 used bytes, which is just
    // the size of kPadding.
    const uint32_t pad = used < 56 ? 56 - used : 120 - used;
    static const unsigned char kPadding[64] = { 0x80 };
    md5_update(ctx, kPadding, static_cast<int>(pad));
    // These eight bytes complete the last block, so the state is final after this call.
    md5_update(ctx, length, 8);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            digest[i * 4 + j] = static_cast<unsigned char>(ctx->state[i] >> (8 * j));
}

void md5(const unsigned char* data, int size, unsigned char digest[16])
{
    md5_context ctx;
    md5_starts(&ctx);
    md5_update(&ctx, data, size);
    md5_finish(&ctx, digest);
    memset(&ctx, 0, sizeof(ctx));
}
