#pragma once
// MD5 (RFC 1321) with the engine's fixed interface: start a context, add
// bytes in any pieces, finish into a 16-byte digest. Plain functions on a
// caller-owned context; no allocation, any thread.
#include <cstdint>

struct md5_context
{
    uint32_t total[2];   // bytes added: low word, then high word
    uint32_t state[4];
    unsigned char buffer[64];
};

void md5_starts(md5_context* ctx);
// A size of 0 or less adds nothing.
void md5_update(md5_context* ctx, const unsigned char* data, int size);
void md5_finish(md5_context* ctx, unsigned char digest[16]);
// One-shot digest; the context is cleared afterwards.
void md5(const unsigned char* data, int size, unsigned char digest[16]);
