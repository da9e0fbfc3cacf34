/*
 * Computes a 128-bit hash by adding the message, in 64-bit words, to a state seeded by the caller
 * and scrambling it with rotations, additions and xors. Hash128 chooses the path by length: small
 * messages go through Short, which keeps four words of state, and larger ones through Mix, which
 * keeps twelve. Each path folds in the leftover bytes and the length, then runs its own finishing
 * rounds before two state words are returned. Nothing is kept between calls, and the order of the
 * steps and the rotation counts determine the result.
 */
#include "External/SpookyHash/SpookyHash.h"
#include <cstring>

namespace
{
    const size_t kNumVars = 12;
    const size_t kBlockSize = kNumVars * 8;
    // Messages shorter than this take the short path.
    const size_t kBufferSize = 2 * kBlockSize;
    const uint64_t kConst = 0xdeadbeefdeadbeefULL;

    // k must stay within 1..63, because a count of 0 would shift right by 64, which is undefined.
    inline uint64_t Rot64(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    // Copying through memcpy permits any alignment; the word takes the machine's own byte order.
    inline uint64_t Read64(const uint8_t* p)
    {
        uint64_t v;
        memcpy(&v, p, sizeof(v));
        return v;
    }
    inline uint32_t Read32(const uint8_t* p)
    {
        uint32_t v;
        memcpy(&v, p, sizeof(v));
        return v;
    }

    // The steps must run in order, since each uses words the previous ones changed: step 0 alters
    // s[0], s[2] and s[11], and step 1 then alters s[1], s[3] and s[0].
    inline void Mix(const uint64_t* data, uint64_t* s)
    {
        // (state index, rotation) of the twelve steps; each step reads word i.
        static const int kRot[kNumVars] = { 11, 32, 43, 31, 17, 28, 39, 57, 55, 54, 22, 46 };
        for (size_t i = 0; i < kNumVars; i++)
        {
            s[i] += data[i];
            s[(i + 2) % kNumVars] ^= s[(i + 10) % kNumVars];
            s[(i + 11) % kNumVars] ^= s[i];
            s[i] = Rot64(s[i], kRot[i]);
            s[(i + 11) % kNumVars] += s[(i + 1) % kNumVars];
        }
    }

    inline void EndPartial(uint64_t* h)
    {
        static const int kRot[kNumVars] = { 44, 15, 34, 21, 38, 33, 10, 13, 38, 53, 42, 54 };
        // Step i: h[i-1] += h[i+1]; h[i+2] ^= h[i-1]; h[i+1] = rot(h[i+1]).
        for (size_t i = 0; i < kNumVars; i++)
        {
            const size_t a = (i + 11) % kNumVars, b = (i + 1) % kNumVars, c = (i + 2) % kNumVars;
            h[a] += h[b];
            h[c] ^= h[a];
            h[b] = Rot64(h[b], kRot[i]);
        }
    }

    inline void End(const uint64_t* data, uint64_t* h)
    {
        for (size_t i = 0; i < kNumVars; i++)
            h[i] += data[i];
        EndPartial(h);
        EndPartial(h);
        EndPartial(h);
    }

    inline void ShortMix(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
    {
        h2 = Rot64(h2, 50); h2 += h3; h0 ^= h2;
        h3 = Rot64(h3, 52); h3 += h0; h1 ^= h3;
        h0 = Rot64(h0, 30); h0 += h1; h2 ^= h0;
        h1 = Rot64(h1, 41); h1 += h2; h3 ^= h1;
        h2 = Rot64(h2, 54); h2 += h3; h0 ^= h2;
        h3 = Rot64(h3, 48); h3 += h0; h1 ^= h3;
        h0 = Rot64(h0, 38); h0 += h1; h2 ^= h0;
        h1 = Rot64(h1, 37); h1 += h2; h3 ^= h1;
        h2 = Rot64(h2, 62); h2 += h3; h0 ^= h2;
        h3 = Rot64(h3, 34); h3 += h0; h1 ^= h3;
        h0 = Rot64(h0, 5);  h0 += h1; h2 ^= h0;
        h1 = Rot64(h1, 36); h1 += h2; h3 ^= h1;
    }

    inline void ShortEnd(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3)
    {
        h3 ^= h2; h2 = Rot64(h2, 15); h3 += h2;
        h0 ^= h3; h3 = Rot64(h3, 52); h0 += h3;
        h1 ^= h0; h0 = Rot64(h0, 26); h1 += h0;
        h2 ^= h1; h1 = Rot64(h1, 51); h2 += h1;
        h3 ^= h2; h2 = Rot64(h2, 28); h3 += h2;
        h0 ^= h3; h3 = Rot64(h3, 9);  h0 += h3;
        h1 ^= h0; h0 = Rot64(h0, 47); h1 += h0;
        h2 ^= h1; h1 = Rot64(h1, 54); h2 += h1;
        h3 ^= h2; h2 = Rot64(h2, 32); h3 += h2;
        h0 ^= h3; h3 = Rot64(h3, 25); h0 += h3;
        h1 ^= h0; h0 = Rot64(h0, 63); h1 += h0;
    }

    // With length 0 no message byte is read. For 60 bytes, one 32-byte round leaves 28, the
    // 16-byte step leaves 12, and the final branch reads bytes 48..59.
    void Short(const uint8_t* p, size_t length, uint64_t* hash1, uint64_t* hash2)
    {
        size_t remainder = length % 32;
        uint64_t a = *hash1, b = *hash2, c = kConst, d = kConst;
        if (length > 15)
        {
            const uint8_t* end = p + (length / 32) * 32;
            for (; p < end; p += 32)
            {
                c += Read64(p);
                d += Read64(p + 8);
                ShortMix(a, b, c, d);
                // These words enter after the mix, so the next ShortMix or the closing ShortEnd is
                // what spreads them.
                a += Read64(p + 16);
                b += Read64(p + 24);
            }
            if (remainder >= 16)
            {
                c += Read64(p);
                d += Read64(p + 8);
                ShortMix(a, b, c, d);
                p += 16;
                remainder -= 16;
            }
        }
        // The last 0..15 bytes: the first eight into c, the rest into d,
        // the length in d's top byte.
        d += uint64_t(length) << 56;
        // Also reached by non-empty messages whose length is a multiple of 16, such as 48.
        if (remainder == 0)
        {
            c += kConst;
            d += kConst;
        }
        else if (remainder >= 12)
        {
            // For 13 bytes left, p[12] lands at bit 32, just above the four bytes Read32 supplies.
            // Even with 15 left, the bytes stop at bit 55, below the length.
            for (size_t i = 12; i < remainder; i++)
                d += uint64_t(p[i]) << (8 * (i - 8));
            d += Read32(p + 8);
            c += Read64(p);
        }
        else if (remainder >= 8)
        {
            for (size_t i = 8; i < remainder; i++)
                d += uint64_t(p[i]) << (8 * (i - 8));
            c += Read64(p);
        }
        else if (remainder >= 4)
        {
            for (size_t i = 4; i < remainder; i++)
                c += uint64_t(p[i]) << (8 * i);
            c += Read32(p);
        }
        else
        {
            for (size_t i = 0; i < remainder; i++)
                c += uint64_t(p[i]) << (8 * i);
        }
        ShortEnd(a, b, c, d);
        *hash1 = a;
        *hash2 = b;
    }
}

// Both seeds are read before either output is written.
void SpookyHash::Hash128(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2)
{
    const uint8_t* p = static_cast<const uint8_t*>(message);
    if (length < kBufferSize)
    {
        Short(p, length, hash1, hash2);
        return;
    }
    uint64_t h[kNumVars];
    for (size_t i = 0; i < kNumVars; i += 3)
    {
        h[i] = *hash1;
        h[i + 1] = *hash2;
        h[i + 2] = kConst;
    }
    uint64_t block[kNumVars];
    const size_t whole = (length / kBlockSize) * kBlockSize;
    for (size_t at = 0; at < whole; at += kBlockSize)
    {
        memcpy(block, p + at, kBlockSize);
        Mix(block, h);
    }
    // The tail, zero-padded, its length in the block's last byte.
    const size_t remainder = length - whole;
    uint8_t tail[kBlockSize] = {};
    // At most 95 bytes remain, so the last byte is always free for the count: 200 bytes give whole
    // = 192 and a count of 8.
    memcpy(tail, p + whole, remainder);
    tail[kBlockSize - 1] = uint8_t(remainder);
    memcpy(block, tail, kBlockSize);
    // Runs even when nothing remains, as for 192 bytes, because the state still needs its
    // finishing rounds.
    End(block, h);
    *hash1 = h[0];
    *hash2 = h[1];
}
