/*
 * Parses a version text into five numbers and compares versions by them. The constructor moves one
 * cursor through the text; the readers advance it past what they accept and leave it on the next
 * character, so each step starts where the last one ended. When a reader returns false the error
 * is already logged, and the constructor stops with the remaining fields still 0.
 */
#include "Runtime/Utilities/KorviVersion.h"
#include <cctype>
#include <limits>
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const char* const kVersionFile = "Runtime/Utilities/KorviVersion";
// Passed to the log as the line number, one per kind of fault. Being constants, they do not shift
// when this code is edited.
enum { kNumberErrorLine = 24, kSeparatorErrorLine = 39, kReleaseTypeErrorLine = 55 };

void LogInvalidVersion(const char* expected, char got, int line)
{
    const std::string message = Format("Invalid version provided - %s or end of string expected, got %c", expected, got);
    DebugStringToFile(message.c_str(), 0, kVersionFile, line, kError);
}

// A run of digits (0 at the end of the text); false after logging when
// another character stands where the digits should be. Values beyond the
// 32-bit range stay at its limit.
bool ReadNumber(const char*& p, int32_t& out)
{
    if (*p == '\0')
    {
        out = 0;
        return true;
    }
    // The cast matters: isdigit is undefined for the negative values a plain char can hold.
    if (!isdigit(static_cast<unsigned char>(*p)))
    {
        LogInvalidVersion("number digit(0 - 9)", *p, kNumberErrorLine);
        return false;
    }
    int64_t value = 0;
    while (isdigit(static_cast<unsigned char>(*p)))
    {
        value = value * 10 + (*p - '0');
        // Clamping after every digit keeps the next multiplication far inside 64 bits, while the
        // loop still consumes the whole run. "99999999999" reaches 9999999999, drops to
        // 2147483647, and is clamped again after the last digit.
        if (value > std::numeric_limits<int32_t>::max())
            value = std::numeric_limits<int32_t>::max();
        p++;
    }
    out = static_cast<int32_t>(value);
    return true;
}

bool IsReleaseTypeLetter(char c)
{
    const int lower = tolower(static_cast<unsigned char>(c));
    return lower == 'a' || lower == 'b' || lower == 'f' || lower == 'p' || lower == 'x';
}

// '.' then a number; the end of the text, or a release type following
// early ("5.4x"), gives 0.
bool ReadSeparatedNumber(const char*& p, int32_t& out)
{
    // The cursor stays on the letter, so in "5.4x" the patch becomes 0 and the constructor's
    // switch still sees the 'x'.
    if (*p == '\0' || IsReleaseTypeLetter(*p))
    {
        out = 0;
        return true;
    }
    if (*p != '.')
    {
        LogInvalidVersion("separator (.)", *p, kSeparatorErrorLine);
        return false;
    }
    p++;
    return ReadNumber(p, out);
}
}

KorviVersion::KorviVersion(const char* text) : m_Major(0), m_Minor(0), m_Patch(0), m_ReleaseType(0), m_ReleaseNumber(0)
{
    const char* p = text != nullptr ? text : "";
    if (!ReadNumber(p, m_Major) || !ReadSeparatedNumber(p, m_Minor) || !ReadSeparatedNumber(p, m_Patch))
        return;

    switch (tolower(static_cast<unsigned char>(*p)))
    {
        // No release type means final with number 0, so "5.4.5" equals "5.4.5f0".
        case '\0': m_ReleaseType = kFinal; return;
        case 'a': m_ReleaseType = kAlpha; break;
        case 'b': m_ReleaseType = kBeta; break;
        case 'f': m_ReleaseType = kFinal; break;
        case 'p': m_ReleaseType = kPatch; break;
        // Returns without reading a number: "5.4x7" has release number 0.
        case 'x': m_ReleaseType = kExperimental; return;
        default:
            LogInvalidVersion("release type(a|b|f|p|x)", *p, kReleaseTypeErrorLine);
            return;
    }
    p++;
    // The result can be ignored because nothing is parsed after it; on a fault the number stays 0.
    ReadNumber(p, m_ReleaseNumber);
}

bool KorviVersion::operator==(const KorviVersion& o) const
{
    return m_Major == o.m_Major && m_Minor == o.m_Minor && m_Patch == o.m_Patch && m_ReleaseType == o.m_ReleaseType &&
        m_ReleaseNumber == o.m_ReleaseNumber;
}

// The first differing field decides, so 5.4.0p1 is above 5.4.0f9: patch (3) beats final (2) before
// the release numbers are looked at.
bool KorviVersion::operator<(const KorviVersion& o) const
{
    if (m_Major != o.m_Major)
        return m_Major < o.m_Major;
    if (m_Minor != o.m_Minor)
        return m_Minor < o.m_Minor;
    if (m_Patch != o.m_Patch)
        return m_Patch < o.m_Patch;
    if (m_ReleaseType != o.m_ReleaseType)
        return m_ReleaseType < o.m_ReleaseType;
    return m_ReleaseNumber < o.m_ReleaseNumber;
}
