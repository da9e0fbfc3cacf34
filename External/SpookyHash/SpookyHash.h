#pragma once
// The 128-bit SpookyHash (version 2) of a byte string: two 64-bit seeds in,
// two 64-bit words out. Public-domain algorithm; this is our own port of its
// one-shot form, reading the message as little-endian words whatever its
// alignment (the engine's targets are little-endian).
#include <cstddef>
#include <cstdint>

class SpookyHash
{
public:
    // hash1 and hash2 carry the seeds in and the hash out.
    static void Hash128(const void* message, size_t length, uint64_t* hash1, uint64_t* hash2);
};
