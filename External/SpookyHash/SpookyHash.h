#pragma once
// A fast 128-bit hash of a byte run (version 2 of the public-domain
// algorithm). Not cryptographic: it keys caches and identifies data, never
// guards anything. Messages under 192 bytes take the short form, longer ones
// the 96-byte block form; both read the message as little-endian words and
// take it at any alignment. Pure functions, callable from any thread.
#include <cstddef>
#include <cstdint>

class SpookyHash
{
public:
    // hash1 and hash2 are the two seeds going in and the two halves of the
    // hash coming out.
    static void Hash128(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2);
    // The first half of Hash128 with both seeds set to seed.
    static uint64_t Hash64(const void* message, size_t length, uint64_t seed);
    // The low 32 bits of Hash64.
    static uint32_t Hash32(const void* message, size_t length, uint32_t seed);
};
