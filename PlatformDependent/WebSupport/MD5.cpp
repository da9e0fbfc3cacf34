/*
 * Hashes a message with MD5, piece by piece through a context or in one call. Input collects in
 * the context's 64-byte buffer, and each full block is mixed into the four state words. Finishing
 * sends padding and length through the same update path, so a context must be started again before
 * it serves another message. The 32-bit forms keep only the first four digest bytes.
 */
#include "PlatformDependent/WebSupport/MD5.h"
#include <cstring>
#include "Runtime/Utilities/BitUtility.h"

namespace
{
    // Built byte by byte, so neither the host's byte order nor the alignment of p matters.
    inline uint32_t Md5ReadLittleEndian32(const unsigned char* p)
    {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }

    inline void Md5WriteLittleEndian32(uint32_t value, unsigned char* p)
    {
        p[0] = static_cast<unsigned char>(value);
        p[1] = static_cast<unsigned char>(value >> 8);
        p[2] = static_cast<unsigned char>(value >> 16);
        p[3] = static_cast<unsigned char>(value >> 24);
    }

    // Per-round shift amounts and the sine-derived constants of RFC 1321.
    const int kShifts[64] = {
        7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
        5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21 };
    const uint32_t kSines[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391 };

    void ProcessBlock(md5_context* context, const unsigned char block[64])
    {
        uint32_t m[16];
        for (int i = 0; i < 16; i++)
            m[i] = Md5ReadLittleEndian32(block + 4 * i);
        uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
        for (int i = 0; i < 64; i++)
        {
            uint32_t f;
            int g;
            // Each group of 16 steps reads all 16 message words once, in its own order: in the
            // second group i = 16 takes word (5 * 16 + 1) & 15 = 1 and i = 17 takes word 6.
            if (i < 16) { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) & 15; }
            else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) & 15; }
            else { f = c ^ (b | ~d); g = (7 * i) & 15; }
            // The order matters: c must take b before b changes, and t holds the old d until the
            // sum has read the old a.
            const uint32_t t = d;
            d = c;
            c = b;
            b = b + RotateLeft32(a + f + kSines[i] + m[g], kShifts[i]);
            a = t;
        }
        context->state[0] += a;
        context->state[1] += b;
        context->state[2] += c;
        context->state[3] += d;
    }
}

void md5_starts(md5_context* context)
{
    context->total[0] = 0;
    context->total[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    memset(context->buffer, 0, sizeof(context->buffer));
}

void md5_update(md5_context* context, const unsigned char* data, int size)
{
    if (size <= 0)
        return;
    const uint32_t length = static_cast<uint32_t>(size);
    uint32_t used = context->total[0] & 63;
    context->total[0] += length;
    // An unsigned sum smaller than what was added has wrapped, so the carry goes to the high word.
    if (context->total[0] < length)
        context->total[1]++;

    uint32_t i = 0;
    // With 60 bytes waiting and 100 new ones, 4 complete the buffer, 64 are hashed straight from
    // data, and the last 32 wait in the buffer.
    if (used + length >= 64)
    {
        i = 64 - used;
        memcpy(context->buffer + used, data, i);
        ProcessBlock(context, context->buffer);
        for (; i + 63 < length; i += 64)
            ProcessBlock(context, data + i);
        used = 0;
    }
    if (length > i)
        memcpy(context->buffer + used, data + i, length - i);
}

void md5_finish(md5_context* context, unsigned char digest[16])
{
    // Taken before padding, because md5_update would count the padding too. The shifts turn bytes
    // into bits.
    unsigned char bits[8];
    Md5WriteLittleEndian32(context->total[0] << 3, bits);
    Md5WriteLittleEndian32((context->total[1] << 3) | (context->total[0] >> 29), bits + 4);
    const uint32_t used = context->total[0] & 63;
    // Pads to 56 modulo 64, leaving room for the 8 length bytes. With 3 bytes used it adds 53;
    // with 56 used it adds 64 and runs into a further block. The result is at least 1, so the 0x80
    // marker is always written.
    const uint32_t padLength = used < 56 ? 56 - used : 120 - used;
    unsigned char padding[64] = { 0x80 };
    md5_update(context, padding, static_cast<int>(padLength));
    md5_update(context, bits, 8);
    for (int i = 0; i < 4; i++)
        Md5WriteLittleEndian32(context->state[i], digest + 4 * i);
}

void md5(const unsigned char* data, int size, unsigned char digest[16])
{
    md5_context context;
    md5_starts(&context);
    md5_update(&context, data, size);
    md5_finish(&context, digest);
    memset(&context, 0, sizeof(context));
}

uint32_t md5hash(const void* data, int size, uint32_t seed)
{
    (void)seed;
    unsigned char digest[16];
    md5(static_cast<const unsigned char*>(data), size, digest);
    return Md5ReadLittleEndian32(digest);
}

void md5_32(const void* data, int size, uint32_t seed, void* out)
{
    (void)seed;
    unsigned char digest[16];
    md5(static_cast<const unsigned char*>(data), size, digest);
    // Copied in digest order, whatever the host's byte order.
    memcpy(out, digest, 4);
}
