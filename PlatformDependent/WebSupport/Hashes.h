#pragma once
// Digests of the web-support layer.
#include <cstdint>
#include <string>

// The SHA-1 of the bytes as 40 lower-case hexadecimal digits.
std::string GenerateHash(const unsigned char* data, uint32_t size);
