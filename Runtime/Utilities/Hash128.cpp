/*
 * Converts a 128-bit value between bytes, words and hexadecimal text through one union, so text
 * follows memory order while word values depend on the machine's byte order.
 */
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/Word.h"
#include <cstring>

// A character that is no hexadecimal digit reads as 0.
static int DigitOrZero(char c)
{
    const int value = HexDigitValue(c);
    return value < 0 ? 0 : value;
}

void Hash128::Set(const void* bytes, size_t length)
{
    // Clearing first keeps old bytes from surviving behind a short input.
    Reset();
    memcpy(hashData.u8, bytes, length < sizeof(hashData.u8) ? length : sizeof(hashData.u8));
}

void Hash128::Reset()
{
    hashData.u64[0] = 0;
    hashData.u64[1] = 0;
}

uint32_t Hash128::PackToUInt32() const
{
    return hashData.u32[0] ^ hashData.u32[1] ^ hashData.u32[2] ^ hashData.u32[3];
}

core::string Hash128ToString(const Hash128& hash)
{
    // Has no terminator, so the length is passed on explicitly.
    char text[32];
    BytesToHexString(hash.hashData.u8, sizeof(hash.hashData.u8), text);
    return core::string(text, sizeof(text));
}

core::string Hash128ToString(uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3)
{
    Hash128 hash;
    hash.hashData.u32[0] = word0;
    hash.hashData.u32[1] = word1;
    hash.hashData.u32[2] = word2;
    hash.hashData.u32[3] = word3;
    return Hash128ToString(hash);
}

Hash128 StringToHash128(const char* text, size_t length)
{
    Hash128 hash;
    // Five characters give two bytes and drop the last digit; forty stop at 16 bytes.
    const size_t byteCount = length / 2 < 16 ? length / 2 : 16;
    // For "1z" the byte becomes 1 << 4 | 0, which is 0x10.
    for (size_t i = 0; i < byteCount; ++i)
        hash.hashData.u8[i] = static_cast<uint8_t>(DigitOrZero(text[2 * i]) << 4 | DigitOrZero(text[2 * i + 1]));
    return hash;
}

Hash128 StringToHash128(const core::string& text)
{
    return StringToHash128(text.c_str(), text.size());
}
