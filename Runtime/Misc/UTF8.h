#pragma once
// Text conversion between UTF-8, UTF-16 and UTF-32, and a UTF-8 validity
// test. Pure functions; any thread.
//
// Conventions:
// - UTF-8 text is bytes, UTF-16 text 16-bit units, UTF-32 text 32-bit units
//   (fixed width on every host; a 64-bit `unsigned long` would double the
//   memory of UTF-32 text for nothing).
// - The low-level forms advance *source and *target as far as they got, so a
//   caller sees where a conversion stopped and why (ConversionResult).
// - The convenience forms are lenient and need room as documented at each.
//   They fail (false, nothing written) only for an illegal sequence; an
//   incomplete sequence at the end of the text is dropped.
// - Characters above U+FFFF become U+FFFD in UTF-16 (no surrogate pairs are
//   produced, except by ConvertUTF8toUTF16KeepingPairs); in UTF-32 they are
//   kept whole.
#include <cstdint>
#include <string>
#include "Runtime/Utilities/dynamic_array.h"

typedef uint8_t UTF8Unit;
typedef uint16_t UTF16Unit;
typedef uint32_t UTF32Unit;

enum ConversionFlags
{
    kStrictConversion = 0,
    kLenientConversion = 1
};

enum ConversionResult
{
    kConversionOK = 0,
    kSourceExhausted = 1,   // the source ends inside a multi-byte sequence
    kTargetExhausted = 2,   // the next character does not fit
    kSourceIllegal = 3      // the source holds an illegal sequence
};

const UTF32Unit kUnicodeReplacementCharacter = 0xFFFD;

// Low-level forms. The UTF-8 decoders write at most one unit per source
// byte and do not check targetEnd: the caller provides that much room.
ConversionResult ConvertUTF8toUTF16(const UTF8Unit** source, const UTF8Unit* sourceEnd, UTF16Unit** target, UTF16Unit* targetEnd, ConversionFlags flags);
// For text that must keep every character (managed strings): characters
// above U+FFFF become surrogate pairs; the same room of one unit per byte.
ConversionResult ConvertUTF8toUTF16KeepingPairs(const UTF8Unit** source, const UTF8Unit* sourceEnd, UTF16Unit** target, UTF16Unit* targetEnd);
ConversionResult ConvertUTF8toUTF32(const UTF8Unit** source, const UTF8Unit* sourceEnd, UTF32Unit** target, UTF32Unit* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16Unit** source, const UTF16Unit* sourceEnd, UTF8Unit** target, UTF8Unit* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32Unit** source, const UTF32Unit* sourceEnd, UTF8Unit** target, UTF8Unit* targetEnd, ConversionFlags flags);

// Convenience forms (lenient). The UTF-8 decoders need room for `length`
// units at out; the encoders for 4 x `length` bytes. count is the number of
// units or bytes written, 0 on failure.
bool ConvertUTF8toUTF16(const UTF8Unit* source, int length, UTF16Unit* out, int& count);
bool ConvertUTF8toUTF16(const char* source, int length, UTF16Unit* out, int& count);
bool ConvertUTF8toUTF32(const UTF8Unit* source, int length, UTF32Unit* out, int& count);
bool ConvertUTF16toUTF8(const UTF16Unit* source, int length, UTF8Unit* out, int& count);
bool ConvertUTF32toUTF8(const UTF32Unit* source, int length, UTF8Unit* out, int& count);

// The same into containers, which end sized to what was written.
bool ConvertUTF8toUTF16(const UTF8Unit* source, int length, dynamic_array<UTF16Unit>& out);
bool ConvertUTF8toUTF16(const std::string& source, dynamic_array<UTF16Unit>& out);
bool ConvertUTF8toUTF32(const std::string& source, dynamic_array<UTF32Unit>& out);
bool ConvertUTF16toUTF8(const UTF16Unit* source, int length, std::string& out);
bool ConvertUTF16toUTF8(const dynamic_array<UTF16Unit>& source, std::string& out);
bool ConvertUTF32toUTF8(const dynamic_array<UTF32Unit>& source, std::string& out);

// Structural UTF-8 check: sequence lengths, continuation bytes and overlong
// forms. Encoded surrogates and values above U+10FFFF are not tested. An
// empty text is valid.
bool IsStringValidUTF8(const char* data, int length);
