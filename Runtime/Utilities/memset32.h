#pragma once
#include <cstdint>

// Fills byteCount bytes with the repeated 32-bit value: whole words first,
// then byte j of a partial word gets byte j % 4 of the value (memory order).
void memset32(void* destination, uint32_t value, uint64_t byteCount);
