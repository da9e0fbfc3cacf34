/*
 * Offers two separate ways to a SHA-1 digest. The context routines gather input into 64-byte
 * blocks and run the transform on each, with init first, then any number of updates, then final.
 * GenerateHash leaves the whole computation to OpenSSL and returns hex text.
 */
#include "PlatformDependent/WebSupport/SHA1.h"
#include <openssl/evp.h>
#include <cstring>
#include "Runtime/Utilities/BitUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    inline uint32_t ReadBigEndian32(const unsigned char* p)
    {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    }
}

void SHA1_Transform(uint32_t state[5], const unsigned char block[64])
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = ReadBigEndian32(block + 4 * i);
    // Stretches the 16 message words to 80; each new word depends on four earlier ones, so they
    // must be filled in ascending order.
    for (int i = 16; i < 80; i++)
        w[i] = RotateLeft32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++)
    {
        uint32_t f, k;
        if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999u; }
        else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1u; }
        else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDCu; }
        else { f = b ^ c ^ d; k = 0xCA62C1D6u; }
        // Computed before the shifts below, which overwrite the values it reads. The sums wrap
        // modulo 2^32, as the algorithm requires.
        const uint32_t t = RotateLeft32(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = RotateLeft32(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void SHA1_Init(SHA1_CTX* context)
{
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->state[4] = 0xC3D2E1F0u;
    context->count[0] = 0;
    context->count[1] = 0;
    memset(context->buffer, 0, sizeof(context->buffer));
}

void SHA1_Update(SHA1_CTX* context, const unsigned char* data, uint32_t size)
{
    // count is in bits, so it is divided by 8 to get the bytes waiting in the buffer.
    uint32_t used = (context->count[0] >> 3) & 63;
    const uint32_t bits = size << 3;
    context->count[0] += bits;
    if (context->count[0] < bits)
        context->count[1]++;
    // The three bits that size << 3 pushes out belong in the high word.
    context->count[1] += size >> 29;

    uint32_t i = 0;
    if (used + size >= 64)
    {
        i = 64 - used;
        memcpy(context->buffer + used, data, i);
        SHA1_Transform(context->state, context->buffer);
        for (; i + 63 < size; i += 64)
            SHA1_Transform(context->state, data + i);
        used = 0;
    }
    if (size > i)
        memcpy(context->buffer + used, data + i, size - i);
}

void SHA1_Final(SHA1_CTX* context, unsigned char digest[20])
{
    // Saved before padding, because each SHA1_Update below raises count. The high word goes first,
    // big-endian: a 3-byte message gives seven zero bytes and then 24.
    unsigned char length[8];
    for (int i = 0; i < 8; i++)
        length[i] = static_cast<unsigned char>(context->count[i < 4 ? 1 : 0] >> ((3 - (i & 3)) * 8));
    const unsigned char pad = 0x80;
    SHA1_Update(context, &pad, 1);
    const unsigned char zero = 0;
    // Stops where exactly the 8 length bytes still fit. After 3 message bytes and the marker it
    // adds 52 zeros; after 60 it adds 59 and passes into another block.
    while (((context->count[0] >> 3) & 63) != 56)
        SHA1_Update(context, &zero, 1);
    SHA1_Update(context, length, 8);
    for (int i = 0; i < 20; i++)
        digest[i] = static_cast<unsigned char>(context->state[i >> 2] >> ((3 - (i & 3)) * 8));
    // Nothing of the message may stay behind in the caller's memory.
    memset(context, 0, sizeof(*context));
}

void sha1_32a(const void* data, int size, uint32_t seed, void* out)
{
    (void)seed;
    SHA1_CTX context;
    SHA1_Init(&context);
    // A negative size is hashed as an empty message rather than cast to a huge length.
    SHA1_Update(&context, static_cast<const unsigned char*>(data), size > 0 ? static_cast<uint32_t>(size) : 0);
    unsigned char digest[20];
    SHA1_Final(&context, digest);
    memcpy(out, digest, 4);
}

std::string GenerateHash(const unsigned char* data, uint32_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty input may come with a null pointer, so a valid address is passed in its place.
    if (EVP_Digest(size > 0 ? data : reinterpret_cast<const unsigned char*>(""), size, digest, &length, EVP_sha1(), nullptr) != 1 || length != 20)
    {
        ErrorString("GenerateHash: the crypto library could not compute a SHA-1 digest");
        // Callers can tell failure by the empty result, as a real digest has 40 digits.
        return std::string();
    }
    return SHA1ToString(digest);
}
