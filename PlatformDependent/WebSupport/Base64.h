#pragma once
// Base64 of RFC 4648 (standard alphabet, "=" padding), as the preferences
// file stores its strings. Pure; any thread.
#include <cstddef>
#include <string>

std::string base64_encode(const unsigned char* bytes, size_t length);
// Stops at the first "=" or at any character outside the alphabet; a final
// group of two or three characters gives one or two bytes.
std::string base64_decode(const std::string& text);
