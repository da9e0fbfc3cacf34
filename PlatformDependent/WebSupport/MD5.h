#pragma once
// MD5 (RFC 1321): names of cached program binaries and 32-bit hash shims.
// Not for anything that must resist a forger. Pure; any thread, one context
// per thread.
#include <cstdint>

struct md5_context
{
    uint32_t total[2];   // bytes hashed: low word, then high word
    uint32_t state[4];
    unsigned char buffer[64];
};

void md5_starts(md5_context* context);
// A size of 0 or less does nothing.
void md5_update(md5_context* context, const unsigned char* data, int size);
void md5_finish(md5_context* context, unsigned char digest[16]);
// One-shot; its context is cleared afterwards.
void md5(const unsigned char* data, int size, unsigned char digest[16]);
// The first 4 digest bytes as a little-endian word; seed is not used.
uint32_t md5hash(const void* data, int size, uint32_t seed);
void md5_32(const void* data, int size, uint32_t seed, void* out);
