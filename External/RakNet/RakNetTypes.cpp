/*
 * Converts addresses and GUIDs between their values and text. Both parsers first set the value to
 * unassigned and store a result only at the end, so no failure leaves an old or half-parsed value
 * behind.
 */
#include "External/RakNet/RakNetTypes.h"
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;
const RakNetGUID UNASSIGNED_RAKNET_GUID;

namespace
{
    // inet_pton takes exactly the dotted form (no octal, no short forms);
    // the length limit keeps it from reading far into a hostile text.
    const size_t kMaxDottedLength = 15;
    // The largest 64-bit value, 18446744073709551615, has 20 digits.
    const size_t kMaxDecimalDigits = 20;
}

bool SystemAddress::SetBinaryAddress(const char* text)
{
    binaryAddress = UNASSIGNED_SYSTEM_ADDRESS.binaryAddress;
    if (text == nullptr)
        return false;
    // Looks one character past the limit, so a result of 16 means too long.
    const size_t length = strnlen(text, kMaxDottedLength + 1);
    if (length == 0 || length > kMaxDottedLength)
        return false;
    in_addr parsed;
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    binaryAddress = parsed.s_addr;
    return true;
}

std::string SystemAddress::ToString(bool writePort) const
{
    in_addr address;
    address.s_addr = binaryAddress;
    // INET_ADDRSTRLEN covers the longest address and its terminator; the 8 extra bytes hold a port
    // such as ":65535", which needs 6.
    char text[INET_ADDRSTRLEN + 8];
    if (inet_ntop(AF_INET, &address, text, INET_ADDRSTRLEN) == nullptr)
        text[0] = '\0';
    if (writePort)
    {
        const size_t length = strlen(text);
        snprintf(text + length, sizeof(text) - length, ":%u", static_cast<unsigned>(port));
    }
    return text;
}

bool RakNetGUID::FromString(const char* text)
{
    g = UNASSIGNED_RAKNET_GUID.g;
    if (text == nullptr || text[0] == '\0')
        return false;
    uint64_t value = 0;
    size_t digits = 0;
    for (; text[digits] != '\0'; digits++)
    {
        const char c = text[digits];
        if (c < '0' || c > '9' || digits == kMaxDecimalDigits)
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value at 1844674407370955161, a digit of 5
        // still passes and gives the maximum, while 6 is refused.
        if (value > (~uint64_t(0) - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    g = value;
    return true;
}

std::string RakNetGUID::ToString() const
{
    char text[24];
    snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(g));
    return text;
}
