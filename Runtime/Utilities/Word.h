#pragma once
// Free functions on C strings and standard strings: comparison, trimming,
// splitting, replacing, numbers, formatting, hexadecimal texts, line-break
// escaping and a reversible byte scrambling.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Core/Containers/String.h"

// Comparison. Case folding is ASCII only: 'A'..'Z' compare as 'a'..'z'.
bool BeginsWith(const char* text, const char* prefix);
bool BeginsWith(const std::string& text, const std::string& prefix);
bool BeginsWithCaseInsensitive(const char* text, const char* prefix);
bool BeginsWithCaseInsensitive(const std::string& text, const std::string& prefix);
bool EndsWith(const char* text, size_t textLength, const char* suffix, size_t suffixLength);
bool EndsWith(const std::string& text, const std::string& suffix);
bool EndsWithCaseInsensitive(const char* text, size_t textLength, const char* suffix, size_t suffixLength);
bool EndsWithCaseInsensitive(const std::string& text, const std::string& suffix);
// Difference of the first differing characters (as unsigned bytes); 0 when equal.
int StrCmp(const char* a, const char* b);
int StrICmp(const char* a, const char* b);
// At most n characters, stopping early at the end of a.
int StrNICmp(const char* a, const char* b, size_t n);

// The part of text between the first and the last character not in characters.
std::string Trim(const std::string& text, const std::string& characters);
std::string TrimChars(const std::string& text, const char* characters);

// Splits at any of the separator characters; empty pieces are skipped. A
// positive limit is the largest number of pieces: the last one keeps the rest.
void Split(const std::string& text, const char* separators, std::vector<std::string>& pieces, int limit = 0);
void Split(const std::string& text, char separator, std::vector<std::string>& pieces, int limit = 0);

// a + separator + b when both are non-empty, otherwise a + b.
TempString ConcatWithSeparator(const TempString& a, const TempString& separator, const TempString& b);
std::string Append(const char* a, const std::string& b);
std::string Append(const char* a, const char* b);
std::string Append(const std::string& a, const char* b);

// Replaces every occurrence of find at or after start. Single characters are
// replaced in place over the whole text.
void replace_string(std::string& text, const std::string& find, const std::string& replacement, size_t start = 0);
void replace_string(TempString& text, const TempString& find, const TempString& replacement, size_t start = 0);
void replace_string(KorviStr& text, const KorviStr& find, const KorviStr& replacement, size_t start = 0);

// Numbers.
// At least one digit; otherwise only a leading sign and one '.' or ','.
bool IsStringNumber(const char* text);
bool IsStringNumber(const std::string& text);
// The leading decimal number (0 when there is none), clamped to the int range.
int StringToInt(const char* text);
inline int StringToInt(const std::string& text) { return StringToInt(text.c_str()); }
uint64_t StringToUInt64(const char* text);
inline uint64_t StringToUInt64(const std::string& text) { return StringToUInt64(text.c_str()); }
// Sign, digits, '.' and digits (no exponent, no locale); consumed receives the
// number of characters used.
float SimpleStringToFloat(const char* text, int* consumed = nullptr);
std::string IntToString(int value);
std::string UnsignedIntToString(unsigned int value);
std::string Int64ToString(long long value);
std::string UnsignedInt64ToString(unsigned long long value);
std::string DoubleToString(double value);
// "NaN", "-Infinity" and "Infinity" whatever the format.
std::string FloatToString(float value, const char* format = "%f");

// Formatting into a 10240-byte buffer (longer results are cut).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* format, va_list arguments);
int VFormatLength(const char* format, va_list arguments);
int VFormatBuffer(char* buffer, size_t size, const char* format, va_list arguments);
// The same into a core::string under the temporary label.
core::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Numbered placeholders {0}..{9}; the C-string arguments end with a null pointer.
std::string FormatOrdered(const char* format, ...);
// "Unknown", "%lld B", "%01.1f KB", "%01.1f MB" or "%01.2f GB".
core::string FormatBytes(int64_t count);

// Hexadecimal and digests (lowercase, high nibble first).
// The sixteen lowercase digits, indexed by a nibble's value.
extern const char kHexDigits[17];
// The value of one hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);
void BytesToHexString(const void* data, size_t count, char* out);
std::string BytesToHexString(const void* data, size_t count);
// Reads 2 * count hexadecimal digits into count bytes. Anything else than a
// hexadecimal digit among them (the end of the text included) leaves out
// unchanged and answers false.
bool HexStringToBytes(const char* text, size_t count, void* out);
std::string SHA1ToString(const unsigned char digest[20]);
std::string MD5ToString(const unsigned char digest[16]);

// Line breaks as the escapes \r and \n (and \\), in place.
void EncodeStringWithNewlines(std::string& text);
void DecodeStringWithNewlines(std::string& text);

// Reversible obfuscation, not a cipher: out[i] = in[i] ^ (key[i % keyLength] + i).
void XORCrypt(const void* key, size_t keyLength, const void* input, size_t length, void* output);
void XOREncryptToHexString(const std::string& key, const std::string& text, std::string& result);
// false (result unchanged) when hexText holds anything else than hexadecimal digits.
bool XORDecryptFromHexString(const std::string& key, const std::string& hexText, std::string& result);
