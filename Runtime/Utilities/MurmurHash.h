#pragma once
// MurmurHash2A (32-bit, incremental-safe variant): the hash of method names
// in the script method caches. Bytes are read little-endian on every host.
#include <cstddef>
#include <cstdint>

uint32_t MurmurHash2A(const void* key, size_t length, uint32_t seed);
