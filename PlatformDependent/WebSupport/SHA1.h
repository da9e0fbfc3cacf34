#pragma once
// SHA-1 (FIPS 180-1): the engine's own routines, used where a digest is
// built up piece by piece (the code-trust file digest), and GenerateHash, the
// one-shot hex digest that names cache entries. Pure; any thread, one context
// per thread.
#include <cstdint>
#include <string>

struct SHA1_CTX
{
    uint32_t state[5];
    uint32_t count[2];   // bits hashed: low word, then high word
    unsigned char buffer[64];
};

void SHA1_Init(SHA1_CTX* context);
void SHA1_Update(SHA1_CTX* context, const unsigned char* data, uint32_t size);
// Writes the 20-byte digest, then clears the whole context.
void SHA1_Final(SHA1_CTX* context, unsigned char digest[20]);
void SHA1_Transform(uint32_t state[5], const unsigned char block[64]);

// The first 4 digest bytes of the data; seed is not used.
void sha1_32a(const void* data, int size, uint32_t seed, void* out);

// 40 lowercase hexadecimal digits of the SHA-1 of the bytes, computed by the
// platform's crypto library.
std::string GenerateHash(const unsigned char* data, uint32_t size);
