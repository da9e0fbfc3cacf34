#pragma once
// UTF-8 to UTF-16 conversion for text handed to UTF-16 consumers (managed
// strings, fonts). Pure; any thread.
#include <cstdint>

// Converts byteLength bytes of UTF-8 into UTF-16 units at out, which must have
// room for byteLength units (no sequence yields more units than bytes), and
// sets outLength to the units written. Malformed input (a stray continuation
// byte, a truncated or overlong sequence, an encoded surrogate, a code point
// above U+10FFFF) sets outLength to 0 and answers false.
bool ConvertUTF8toUTF16(const char* utf8, int byteLength, uint16_t* out, int& outLength);
