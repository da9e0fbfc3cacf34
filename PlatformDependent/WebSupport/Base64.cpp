/*
 * Converts bytes to Base64 text and back by moving 24 bits at a time through an integer: three
 * bytes on one side, four characters of six bits on the other. Both directions handle the
 * incomplete last group separately. Nothing is shared between calls except the constant alphabet,
 * whose order DecodeChar must mirror.
 */
#include "PlatformDependent/WebSupport/Base64.h"

namespace
{
    const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    int DecodeChar(char c)
    {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    }
}

std::string base64_encode(const unsigned char* bytes, size_t length)
{
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < length; i += 3)
    {
        const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < length)
    {
        // One or two bytes remain; the missing ones count as zero bits. The single byte "M" (0x4D)
        // gives the values 19 and 16, so "TQ==".
        const bool two = i + 1 < length;
        const unsigned v = (unsigned(bytes[i]) << 16) | (two ? unsigned(bytes[i + 1]) << 8 : 0u);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned group = 0;
    int count = 0;
    for (char c : text)
    {
        const int value = DecodeChar(c);
        if (value < 0)
            break;
        group = (group << 6) | static_cast<unsigned>(value);
        if (++count == 4)
        {
            out += static_cast<char>((group >> 16) & 0xFF);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // Two characters hold 12 bits, of which the low 4 are filler; three hold 18 with 2 of filler.
    // "TQ" gives (19 << 6 | 16) >> 4 = 77, again "M". A lone character has too few bits and gives
    // nothing.
    if (count == 2)
        out += static_cast<char>((group >> 4) & 0xFF);
    else if (count == 3)
    {
        out += static_cast<char>((group >> 10) & 0xFF);
        out += static_cast<char>((group >> 2) & 0xFF);
    }
    return out;
}
