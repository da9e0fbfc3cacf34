#pragma once
// MurmurHash2A (32-bit, incremental-safe variant): the hash of method names
// in the script method caches. Bytes are read little-endian on every host.
#include <cstddef>
#include <cstdint>

uint32_t MurmurHash2A(const void* key, size_t length, uint32_t seed);

// MurmurHash64A (64-bit, for 64-bit hosts and keys): the particle collision
// plane cache's keys. Bytes are read little-endian on every host, so keys
// agree between the development host and the target.
uint64_t MurmurHash64A(const void* key, size_t length, uint64_t seed);
