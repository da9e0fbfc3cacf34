#pragma once
// A fast 32-bit string hash: FNV-1a over the bytes, then a final mix that
// spreads the low bits so the value can be used modulo small table sizes.
#include <cstdint>

uint32_t FNVHash(const char* text);
