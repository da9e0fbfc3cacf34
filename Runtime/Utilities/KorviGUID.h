#pragma once
// A 128-bit identifier of assets and temporary names. All zero means none.
// Its text form is 32 lower-case hexadecimal digits: for each of the four
// words in order, its eight nibbles least significant first (so a first word
// of 0x12345678 begins the text with "87654321").
#include <cstddef>
#include <cstdint>
#include "Runtime/Core/Containers/String.h"

struct KorviGUID
{
    uint32_t data[4];

    KorviGUID() : data{0, 0, 0, 0} {}
    KorviGUID(uint32_t a, uint32_t b, uint32_t c, uint32_t d) : data{a, b, c, d} {}

    // Makes a new random (version 4) identifier from the system's random
    // source. When no random bytes can be had the identifier is left all zero,
    // the cause is logged and the answer is false.
    bool Init();

    bool IsValid() const { return (data[0] | data[1] | data[2] | data[3]) != 0; }
    bool operator==(const KorviGUID& o) const
    {
        return data[0] == o.data[0] && data[1] == o.data[1] && data[2] == o.data[2] && data[3] == o.data[3];
    }
    bool operator!=(const KorviGUID& o) const { return !(*this == o); }
};
static_assert(sizeof(KorviGUID) == 16, "KorviGUID is stored as four 32-bit words");

enum { kGUIDStringLength = 32 };

// Writes the 32 characters into buffer (no terminator).
void GUIDToString(const KorviGUID& guid, char* buffer);
core::string GUIDToString(const KorviGUID& guid);
// The text form split 8-4-4-4-12 with hyphens.
core::string GUIDToStringWithHyphens(const KorviGUID& guid);
// Reads the text form back; any length other than 32 or any character that is
// not a hexadecimal digit (either case) gives the all-zero identifier.
KorviGUID StringToGUID(const char* text, size_t length);
KorviGUID StringToGUID(const core::string& text);
// Whether a's text form sorts before b's, character by character.
bool CompareGUIDStringLess(const KorviGUID& a, const KorviGUID& b);

namespace KorviGUIDInternal
{
    // Where Init takes its random bytes: fills the buffer entirely and answers
    // true, or answers false having logged why. Replaceable so tests can make
    // the source fail; null restores the system source.
    typedef bool (*RandomBytesSource)(void* buffer, size_t size);
    void SetRandomBytesSource(RandomBytesSource source);
    // getrandom(), or /dev/urandom where the kernel lacks it.
    bool ReadSystemRandomBytes(void* buffer, size_t size);
    bool ReadRandomDevice(void* buffer, size_t size);
}
