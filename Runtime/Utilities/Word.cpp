/*
 * Collects the string helpers: comparison, trimming and splitting, replacement, number and
 * byte-count formatting, hexadecimal, newline escaping and a reversible XOR scramble. Most helpers
 * are stateless and return a new string, while replacing and newline escaping build a result and
 * swap it into the caller's text. Variants for C strings stop at the NUL, whereas those taking a
 * std::string mostly go by its size. The hexadecimal routines carry the digest and scramble
 * functions, and WorkBuffer supplies scratch memory where the output size is known beforehand.
 */
#include "Runtime/Utilities/Word.h"
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
    // Folds ASCII letters alone and ignores the locale. Bytes from 0x80 up pass through unchanged,
    // so UTF-8 sequences must match exactly even in the case-insensitive comparisons.
    inline unsigned char FoldCase(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
    }

    // A work buffer on the stack when it is small, else under the temporary label.
    class WorkBuffer
    {
    public:
        enum { kStackBytes = 2000, kSlack = 15 };
        explicit WorkBuffer(size_t bytes) : m_heap(nullptr)
        {
            // A request for 1984 bytes makes 1999 and stays on the stack; 1985 makes 2000 and goes
            // to the heap. m_heap stays null in the first case, which tells the destructor there
            // is nothing to free.
            if (bytes + kSlack < kStackBytes)
                m_data = m_stack;
            else
                m_data = m_heap = static_cast<char*>(malloc_internal(bytes + kSlack, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
        }
        ~WorkBuffer()
        {
            if (m_heap)
                free_alloc_internal(m_heap, kMemTempAlloc);
        }
        // A copy would point into the other object's m_stack or free the same heap block twice.
        WorkBuffer(const WorkBuffer&) = delete;
        WorkBuffer& operator=(const WorkBuffer&) = delete;
        char* data() { return m_data; }
    private:
        char* m_data;
        char* m_heap;
        char m_stack[kStackBytes];
    };

    template<typename TString>
    void ReplaceStringImpl(TString& text, const TString& find, const TString& replacement, size_t start)
    {
        // An empty string is found at every position without moving forward, so the loop below
        // would not end.
        if (find.empty())
            return;
        if (find.size() == 1 && replacement.size() == 1)
        {
            const char from = find[0], to = replacement[0];
            for (size_t i = 0; i < text.size(); ++i)
                if (text[i] == from)
                    text[i] = to;
            return;
        }
        // Without the clamp, the final append would start past the end of text and throw.
        if (start > text.size())
            start = text.size();
        // Shares text's allocator, so the closing swap exchanges storage between strings with
        // matching allocators.
        TString result(text.get_allocator());
        result.reserve(text.size());
        result.append(text, 0, start);
        size_t position = start;
        for (;;)
        {
            size_t found = text.find(find, position);
            if (found == TString::npos)
                break;
            result.append(text, position, found - position);
            result.append(replacement);
            // Continues after the match in the source text, so replacements are not searched
            // again: "aaa" with "aa" replaced by "a" gives "aa".
            position = found + find.size();
        }
        result.append(text, position, TString::npos);
        text.swap(result);
    }

    std::string FormatNumber(const char* format, ...) __attribute__((format(printf, 1, 2)));
    std::string FormatNumber(const char* format, ...)
    {
        // Output beyond 255 characters is cut off by vsnprintf, which still ends it with a NUL.
        char buffer[256];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        return std::string(buffer);
    }

    // Expands the numbered placeholders of FormatOrdered into out (when not
    // null) and returns the length of the expansion.
    size_t ExpandOrdered(const char* format, const char* const* arguments, const size_t* lengths, int count, char* out)
    {
        // n advances whether or not out is given. The measuring pass and the writing pass must
        // take the same branches, or the buffer sized by the first would not fit the second.
        size_t n = 0;
        const char* p = format;
        while (*p)
        {
            // Doubled braces are tested before a single '{', so that "{{0}}" comes out as "{0}"
            // instead of being read as a placeholder.
            if (p[0] == '{' && p[1] == '{')
            {
                if (out) out[n] = '{';
                ++n;
                p += 2;
            }
            else if (p[0] == '}' && p[1] == '}')
            {
                if (out) out[n] = '}';
                ++n;
                p += 2;
            }
            else if (p[0] == '{')
            {
                if (p[1] >= '0' && p[1] <= '9')
                {
                    int index = p[1] - '0';
                    // An index with no matching argument expands to nothing. Only one digit is
                    // read, so "{12}" refers to argument 1 and the 2 is skipped with the rest of
                    // the placeholder.
                    if (index < count)
                    {
                        if (out) memcpy(out + n, arguments[index], lengths[index]);
                        n += lengths[index];
                    }
                }
                // Everything up to and including the next '}' belongs to the placeholder.
                const char* close = strchr(p + 1, '}');
                // An unclosed placeholder ends the expansion; the argument already added stays and
                // the rest of the format is dropped.
                if (close == nullptr)
                    break;
                p = close + 1;
            }
            else
            {
                if (out) out[n] = *p;
                ++n;
                ++p;
            }
        }
        return n;
    }
}

// ---- comparison

bool BeginsWith(const char* text, const char* prefix)
{
    // No length check is needed: if text ends first, its NUL differs from the prefix character and
    // the loop returns. An empty prefix matches any text.
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}

bool BeginsWith(const std::string& text, const std::string& prefix)
{
    // Compares by size, so embedded NULs count as ordinary characters here.
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool BeginsWithCaseInsensitive(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (FoldCase(static_cast<unsigned char>(*text)) != FoldCase(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

bool BeginsWithCaseInsensitive(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (FoldCase(static_cast<unsigned char>(text[i])) != FoldCase(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool EndsWith(const char* text, size_t textLength, const char* suffix, size_t suffixLength)
{
    // Must come before the subtraction below, which is unsigned and would wrap for a suffix longer
    // than the text.
    if (suffixLength > textLength)
        return false;
    return memcmp(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return EndsWith(text.data(), text.size(), suffix.data(), suffix.size());
}

bool EndsWithCaseInsensitive(const char* text, size_t textLength, const char* suffix, size_t suffixLength)
{
    if (suffixLength > textLength)
        return false;
    const char* tail = text + textLength - suffixLength;
    for (size_t i = 0; i < suffixLength; ++i)
        if (FoldCase(static_cast<unsigned char>(tail[i])) != FoldCase(static_cast<unsigned char>(suffix[i])))
            return false;
    return true;
}

bool EndsWithCaseInsensitive(const std::string& text, const std::string& suffix)
{
    return EndsWithCaseInsensitive(text.data(), text.size(), suffix.data(), suffix.size());
}

int StrCmp(const char* a, const char* b)
{
    // Bytes are compared as unsigned, so those from 0x80 up sort after ASCII whatever the
    // signedness of char. The result is the difference of the first unequal bytes, not just -1, 0
    // or 1.
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y)
        ++x, ++y;
    return int(*x) - int(*y);
}

int StrICmp(const char* a, const char* b)
{
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    // Testing x for the NUL is enough: once the folded bytes are equal, y has not ended either.
    while (*x && FoldCase(*x) == FoldCase(*y))
        ++x, ++y;
    return int(FoldCase(*x)) - int(FoldCase(*y));
}

int StrNICmp(const char* a, const char* b, size_t n)
{
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i)
    {
        int d = int(FoldCase(x[i])) - int(FoldCase(y[i]));
        // A zero difference at a NUL means both strings ended together. Returning here keeps the
        // loop from reading past the terminators when n is larger than the strings.
        if (d != 0 || x[i] == 0)
            return d;
    }
    return 0;
}

// ---- trimming, splitting, joining, replacing

std::string TrimChars(const std::string& text, const char* characters)
{
    size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return std::string();
    // Finds something whenever first did, so the length is at least 1: " ab " gives first 1, last
    // 2 and a length of 2.
    size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::string Trim(const std::string& text, const std::string& characters)
{
    // The set passes through a C string, so characters after an embedded NUL are not trimmed.
    return TrimChars(text, characters.c_str());
}

namespace
{
    // Splits at every position findNext reports, dropping empty pieces; with a
    // limit, the last piece keeps the rest of the text.
    template<typename FindNext>
    void SplitAt(const std::string& text, FindNext findNext, std::vector<std::string>& pieces, int limit)
    {
        size_t position = 0;
        // The limit falls by one for each piece stored and the loop stops at 1, so a starting
        // limit of 0 or less means no limit. With "a,,b,c" and limit 2, "a" is stored, the limit
        // reaches 1 and the last piece is ",b,c". Pieces are added to whatever the vector already
        // holds.
        while (limit != 1)
        {
            size_t found = findNext(position);
            if (found == std::string::npos)
                break;
            // Adjacent or leading separators give an empty piece, which is skipped without using
            // up the limit.
            if (found > position)
            {
                pieces.push_back(text.substr(position, found - position));
                --limit;
            }
            position = found + 1;
        }
        if (position < text.size())
            pieces.push_back(text.substr(position));
    }
}

void Split(const std::string& text, const char* separators, std::vector<std::string>& pieces, int limit)
{
    SplitAt(text, [&](size_t from) { return text.find_first_of(separators, from); }, pieces, limit);
}

void Split(const std::string& text, char separator, std::vector<std::string>& pieces, int limit)
{
    // A NUL separator cannot be part of a character set: search for the character itself.
    SplitAt(text, [&](size_t from) { return text.find(separator, from); }, pieces, limit);
}

TempString ConcatWithSeparator(const TempString& a, const TempString& separator, const TempString& b)
{
    TempString result;
    result.reserve(a.size() + separator.size() + b.size());
    result += a;
    // The separator joins two non-empty parts, so "a" with an empty b gives "a" and no trailing
    // separator.
    if (!a.empty() && !b.empty())
        result += separator;
    result += b;
    return result;
}

std::string Append(const char* a, const std::string& b)
{
    std::string result;
    size_t n = strlen(a);
    result.reserve(n + b.size());
    result.append(a, n);
    result.append(b);
    return result;
}

std::string Append(const char* a, const char* b)
{
    std::string result;
    size_t n = strlen(a), m = strlen(b);
    result.reserve(n + m);
    result.append(a, n);
    result.append(b, m);
    return result;
}

std::string Append(const std::string& a, const char* b)
{
    std::string result;
    size_t m = strlen(b);
    result.reserve(a.size() + m);
    result.append(a);
    result.append(b, m);
    return result;
}

void replace_string(std::string& text, const std::string& find, const std::string& replacement, size_t start)
{
    ReplaceStringImpl(text, find, replacement, start);
}

void replace_string(TempString& text, const TempString& find, const TempString& replacement, size_t start)
{
    ReplaceStringImpl(text, find, replacement, start);
}

void replace_string(KorviStr& text, const KorviStr& find, const KorviStr& replacement, size_t start)
{
    // Naming the type runs the template on KorviStrBase, so the temporary result and the swap use
    // the base type.
    ReplaceStringImpl<KorviStrBase>(text, find, replacement, start);
}

// ---- numbers

bool IsStringNumber(const char* text)
{
    // At least one digit is required, so "-" and "." fail. A sign may stand at the start and one
    // '.' or ',' anywhere after it: "-.5", "1," and "1,5" pass, while "1e5", " 1" and "1,000.5" do
    // not.
    bool digit = false, separator = false;
    for (const char* p = text; *p; ++p)
    {
        char c = *p;
        if (c >= '0' && c <= '9')
            digit = true;
        else if ((c == '+' || c == '-') && p == text)
            continue;
        else if ((c == '.' || c == ',') && !separator)
            separator = true;
        else
            return false;
    }
    return digit;
}

bool IsStringNumber(const std::string& text)
{
    // An embedded NUL is a character like any other here: not part of a number.
    if (text.find('\0') != std::string::npos)
        return false;
    return IsStringNumber(text.c_str());
}

int StringToInt(const char* text)
{
    // The conversion to long is 64-bit on the host and 32-bit on the target:
    // clamping to the int range gives both the same answer.
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

uint64_t StringToUInt64(const char* text)
{
    // Text without leading digits gives 0, and a value too large for the type gives its maximum.
    return static_cast<uint64_t>(strtoull(text, nullptr, 10));
}

float SimpleStringToFloat(const char* text, int* consumed)
{
    // Accepts a sign, digits and a '.' with more digits, whatever the locale; spaces and exponents
    // are not handled. For "-2.75x" the value is 2, fraction 75 and scale 100, giving -2.75 with 5
    // characters consumed.
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    double value = 0.0;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10.0 + (*p - '0');
        ++p;
    }
    if (*p == '.')
    {
        ++p;
        // The fraction is gathered as a whole number and divided once, which avoids adding up the
        // rounding errors of separate tenths and hundredths.
        double fraction = 0.0, scale = 1.0;
        while (*p >= '0' && *p <= '9')
        {
            fraction = fraction * 10.0 + (*p - '0');
            scale *= 10.0;
            ++p;
        }
        value += fraction / scale;
    }
    // A sign or point without digits still counts as consumed: "-" reports 1.
    if (consumed)
        *consumed = static_cast<int>(p - text);
    return static_cast<float>(negative ? -value : value);
}

std::string IntToString(int value) { return FormatNumber("%i", value); }
std::string UnsignedIntToString(unsigned int value) { return FormatNumber("%u", value); }
std::string Int64ToString(long long value) { return FormatNumber("%lli", value); }
std::string UnsignedInt64ToString(unsigned long long value) { return FormatNumber("%llu", value); }
std::string DoubleToString(double value) { return FormatNumber("%f", value); }

std::string FloatToString(float value, const char* format)
{
    // NaN compares false with everything, so the two range tests below would let it through to
    // snprintf.
    if (std::isnan(value))
        return "NaN";
    // No finite float lies beyond FLT_MAX, so these two tests catch the infinities and give them a
    // fixed spelling.
    if (value < -FLT_MAX)
        return "-Infinity";
    if (value > FLT_MAX)
        return "Infinity";
    char buffer[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format comes from the caller and must take exactly one floating-point argument; value is
    // promoted to double in the call.
    snprintf(buffer, sizeof(buffer), format, value);
#pragma GCC diagnostic pop
    return std::string(buffer);
}

// ---- formatting

namespace
{
    enum { kFormatBufferSize = 10240 };
}

std::string VFormat(const char* format, va_list arguments)
{
    // Results are cut at 10239 characters. Use VFormatLength with VFormatBuffer when longer text
    // must be kept.
    char buffer[kFormatBufferSize];
    vsnprintf(buffer, sizeof(buffer), format, arguments);
    return std::string(buffer);
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string result = VFormat(format, args);
    va_end(args);
    return result;
}

int VFormatLength(const char* format, va_list arguments)
{
    va_list copy;
    // Measuring uses up a va_list, so it works on a copy and the caller can still format with the
    // original.
    va_copy(copy, arguments);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return length < 0 ? -1 : length;
}

int VFormatBuffer(char* buffer, size_t size, const char* format, va_list arguments)
{
    // Returns the length the full text needs, so a result of size or more means the output was
    // cut.
    return vsnprintf(buffer, size, format, arguments);
}

core::string FormatString(const char* format, ...)
{
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // Allocated under the temporary label, unlike the std::string from Format, so the result suits
    // short-lived use.
    return core::string(buffer, kMemTempAlloc);
}

std::string FormatOrdered(const char* format, ...)
{
    enum { kMaxArguments = 10 };
    const char* arguments[kMaxArguments];
    size_t lengths[kMaxArguments];
    int count = 0;
    va_list args;
    va_start(args, format);
    // Arguments must be C strings closed by a null pointer, unless all ten are given: the loop
    // then stops by count and does not read an eleventh.
    while (count < kMaxArguments)
    {
        const char* argument = va_arg(args, const char*);
        if (argument == nullptr)
            break;
        arguments[count] = argument;
        lengths[count] = strlen(argument);
        ++count;
    }
    va_end(args);

    // Without arguments the format is returned as it stands, so doubled braces stay doubled.
    if (count == 0)
        return std::string(format);

    // The first pass measures and the second writes. No NUL is written, which is why the string is
    // built with an explicit length.
    size_t length = ExpandOrdered(format, arguments, lengths, count, nullptr);
    WorkBuffer work(length + 1);
    ExpandOrdered(format, arguments, lengths, count, work.data());
    return std::string(work.data(), length);
}

core::string FormatBytes(int64_t count)
{
    if (count < 0)
        return core::string("Unknown", kMemString);
    if (count < 512)
        return FormatString("%lld B", static_cast<long long>(count));
    // 0x7FFFF is 524287, one byte short of 512 KB, so each unit takes over at half of its size:
    // 512 gives "0.5 KB" and 524288 gives "0.5 MB".
    if (count <= 0x7FFFF)
        return FormatString("%01.1f KB", static_cast<double>(count) / 1024.0);
    int64_t kilobytes = count / 1024;
    if (kilobytes <= 0x7FFFF)
        return FormatString("%01.1f MB", static_cast<double>(kilobytes) / 1024.0);
    // Drops to whole megabytes first: 1610612736 bytes are 1536 MB, shown as "1.50 GB".
    return FormatString("%01.2f GB", static_cast<double>(count / 1048576) / 1024.0);
}

// ---- hexadecimal and digests

const char kHexDigits[17] = "0123456789abcdef";

void BytesToHexString(const void* data, size_t count, char* out)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i)
    {
        // Each byte becomes two lowercase digits, high half first, so 0x3F gives "3f". The caller
        // provides 2 * count characters; no NUL is added.
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
    }
}

std::string BytesToHexString(const void* data, size_t count)
{
    std::string result(count * 2, '\0');
    BytesToHexString(data, count, &result[0]);
    return result;
}

bool HexStringToBytes(const char* text, size_t count, void* out)
{
    // Check every digit first so that bad input leaves out as it was; a NUL
    // before 2 * count digits is not a digit, so the text is never over-read.
    for (size_t i = 0; i < 2 * count; ++i)
        if (HexDigitValue(text[i]) < 0)
            return false;
    unsigned char* bytes = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>((HexDigitValue(text[2 * i]) << 4) | HexDigitValue(text[2 * i + 1]));
    return true;
}

std::string SHA1ToString(const unsigned char digest[20])
{
    return BytesToHexString(digest, 20);
}

std::string MD5ToString(const unsigned char digest[16])
{
    return BytesToHexString(digest, 16);
}

// ---- line breaks

void EncodeStringWithNewlines(std::string& text)
{
    // Escaping stops at the first NUL; whatever follows it is copied unchanged at the end.
    size_t end = text.find('\0');
    if (end == std::string::npos)
        end = text.size();
    // npos is the largest size_t, so one comparison covers both no match and a match that lies
    // beyond the NUL.
    if (text.find_first_of("\r\n\\") >= end)
        return;
    std::string result;
    result.reserve(text.size() + 16);
    for (size_t i = 0; i < end; ++i)
    {
        char c = text[i];
        if (c == '\r')
            result += "\\r";
        else if (c == '\n')
            result += "\\n";
        else if (c == '\\')
            result += "\\\\";
        else
            result += c;
    }
    result.append(text, end, std::string::npos);
    text.swap(result);
}

void DecodeStringWithNewlines(std::string& text)
{
    if (text.find('\\') == std::string::npos)
        return;
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    for (; i < text.size(); ++i)
    {
        char c = text[i];
        if (c != '\\')
        {
            result += c;
            continue;
        }
        // A backslash with nothing after it, or with a NUL after it, is kept as it is.
        if (i + 1 >= text.size() || text[i + 1] == '\0')
        {
            result += c;
            continue;
        }
        // Stepping over the escaped character keeps it from being read again: two backslashes
        // followed by n become one backslash and the letter n, not a line break. Unknown escapes
        // lose just their backslash.
        char next = text[++i];
        if (next == 'n')
            result += '\n';
        else if (next == 'r')
            result += '\r';
        else
            result += next;
    }
    text.swap(result);
}

// ---- scrambling

void XORCrypt(const void* key, size_t keyLength, const void* input, size_t length, void* output)
{
    const unsigned char* k = static_cast<const unsigned char*>(key);
    const unsigned char* in = static_cast<const unsigned char*>(input);
    unsigned char* out = static_cast<unsigned char*>(output);
    for (size_t i = 0; i < length; ++i)
    {
        // An empty key contributes nothing but the position.
        unsigned char keyByte = keyLength ? k[i % keyLength] : 0;
        // XOR with the same key byte and position undoes itself, so one function scrambles and
        // restores. With key byte 0x10 at position 2 the mask is 0x12: 0x41 becomes 0x53, and 0x53
        // becomes 0x41 again. The sum wraps at 256. Each byte is read before its own place is
        // written, so input and output may be the same buffer.
        out[i] = static_cast<unsigned char>(in[i] ^ static_cast<unsigned char>(keyByte + i));
    }
}

void XOREncryptToHexString(const std::string& key, const std::string& text, std::string& result)
{
    WorkBuffer work(text.size());
    XORCrypt(key.data(), key.size(), text.data(), text.size(), work.data());
    // Scrambled bytes can have any value, NUL included; hexadecimal makes them plain text of twice
    // the length.
    result = BytesToHexString(work.data(), text.size());
}

bool XORDecryptFromHexString(const std::string& key, const std::string& hexText, std::string& result)
{
    // Rounds down, so an odd last digit is ignored without being checked.
    size_t count = hexText.size() / 2;
    WorkBuffer work(count);
    // A character that is not a hex digit fails here, before result has been touched.
    if (!HexStringToBytes(hexText.c_str(), count, work.data()))
        return false;
    XORCrypt(key.data(), key.size(), work.data(), count, work.data());
    result.assign(work.data(), count);
    return true;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The negative value is what HexStringToBytes tests for, and it also covers the NUL at the end
    // of a short text.
    return -1;
}
