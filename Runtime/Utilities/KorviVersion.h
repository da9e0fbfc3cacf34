#pragma once
// An engine version text ("5.4.5p5") as five numbers ordered major, minor,
// patch, release type, release number. Release types: 'a' 0, 'b' 1, 'f' 2
// (also what a text without one means), 'p' 3, 'x' 4. A malformed text keeps
// the fields read before the fault, logs one error and leaves the rest 0.
#include <cstdint>

class KorviVersion
{
public:
    enum ReleaseType { kAlpha = 0, kBeta = 1, kFinal = 2, kPatch = 3, kExperimental = 4 };

    explicit KorviVersion(const char* text);
    KorviVersion(int32_t major, int32_t minor, int32_t patch, int32_t releaseType, int32_t releaseNumber)
        : m_Major(major), m_Minor(minor), m_Patch(patch), m_ReleaseType(releaseType), m_ReleaseNumber(releaseNumber) {}

    bool operator==(const KorviVersion& other) const;
    bool operator!=(const KorviVersion& other) const { return !(*this == other); }
    bool operator<(const KorviVersion& other) const;
    bool operator>(const KorviVersion& other) const { return other < *this; }

    int32_t GetMajor() const { return m_Major; }
    int32_t GetMinor() const { return m_Minor; }
    int32_t GetPatch() const { return m_Patch; }
    int32_t GetReleaseType() const { return m_ReleaseType; }
    int32_t GetReleaseNumber() const { return m_ReleaseNumber; }

private:
    int32_t m_Major;
    int32_t m_Minor;
    int32_t m_Patch;
    int32_t m_ReleaseType;
    int32_t m_ReleaseNumber;
};
