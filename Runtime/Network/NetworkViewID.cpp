/*
 * Turns view identifiers into text and moves them through a bit stream in the smallest form that
 * holds them. Write picks the form from the kind and from the ranges of ID and prefix; Read finds
 * it again from the leading bits, so the two must change together. Fields pass through one pair of
 * helpers that fix the byte order. Read resets the object first, so a failed read leaves the
 * unassigned identifier and not the old value.
 */
#include "Runtime/Network/NetworkViewID.h"
#include <cstdio>
#include "External/RakNet/BitStream.h"

namespace
{
    const uint32_t kShortAllocatedLimit = 1u << 14;
    const uint32_t kLongAllocatedLimit = 1u << 29;
    const uint32_t kShortSceneIDLimit = 1u << 10;
    const uint32_t kShortPrefixLimit = 1u << 4;
    const uint32_t kLongSceneIDLimit = 1u << 14;
    const uint32_t kLongPrefixLimit = 1u << 15;
    const size_t kShortFormBits = 16;
    // What a long form needs after its first two bits.
    const size_t kLongFormRestBits = 30;
    const size_t kReservedFormRestBits = 62;

    // The low byte goes first whatever the host's byte order, and a last partial byte gives its
    // low bits: 0x1234 in 14 bits goes out as 00110100, then 010010. Bits above the width are
    // dropped, so Write checks the range first.
    void WriteField(RakNet::BitStream& stream, uint32_t value, size_t bits)
    {
        const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        stream.WriteBits(bytes, bits);
    }

    uint32_t ReadField(RakNet::BitStream& stream, size_t bits)
    {
        // A field narrower than 32 bits leaves the upper bytes untouched, so they must start as
        // zero.
        unsigned char bytes[4] = {0, 0, 0, 0};
        stream.ReadBits(bytes, bits);
        return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16 |
               static_cast<uint32_t>(bytes[3]) << 24;
    }

    bool ReadFlag(RakNet::BitStream& stream)
    {
        bool flag = false;
        stream.Read(flag);
        return flag;
    }
}

std::string NetworkViewID::ToString() const
{
    char text[128];
    if (m_Type == kSceneID)
        snprintf(text, sizeof(text), "SceneID: %u Level Prefix: %u", m_ID, m_LevelPrefix);
    else
        snprintf(text, sizeof(text), "AllocatedID: %u", m_ID);
    return text;
}

void NetworkViewID::Write(RakNet::BitStream& stream) const
{
    if (m_Type == kAllocatedID)
    {
        if (m_ID < kShortAllocatedLimit)
        {
            stream.Write0();
            stream.Write1();
            WriteField(stream, m_ID, 14);
        }
        else if (m_ID < kLongAllocatedLimit)
        {
            stream.Write1();
            stream.Write0();
            stream.Write1();
            WriteField(stream, m_ID, 29);
        }
        return;
    }
    if (m_ID < kShortSceneIDLimit && m_LevelPrefix < kShortPrefixLimit)
    {
        stream.Write0();
        stream.Write0();
        WriteField(stream, m_LevelPrefix, 4);
        WriteField(stream, m_ID, 10);
    }
    else if (m_ID < kLongSceneIDLimit && m_LevelPrefix < kLongPrefixLimit)
    {
        stream.Write1();
        stream.Write0();
        stream.Write0();
        WriteField(stream, m_LevelPrefix, 15);
        WriteField(stream, m_ID, 14);
    }
}

bool NetworkViewID::Read(RakNet::BitStream& stream)
{
    *this = GetUnassigned();
    // Both short forms are exactly 16 bits, so this one check covers every read in the next
    // branch.
    if (stream.GetNumberOfUnreadBits() < kShortFormBits)
        return false;
    if (!ReadFlag(stream))
    {
        if (ReadFlag(stream))
            SetAllocatedID(ReadField(stream, 14));
        else
        {
            m_LevelPrefix = ReadField(stream, 4);
            SetSceneID(ReadField(stream, 10));
        }
        return true;
    }
    if (ReadFlag(stream))
    {
        if (stream.GetNumberOfUnreadBits() < kReservedFormRestBits)
            return false;
        m_Type = ReadFlag(stream) ? kAllocatedID : kSceneID;
        return true;
    }
    // The rest is one kind bit and 29 more: the ID alone, or 15 for the prefix and 14 for the ID.
    if (stream.GetNumberOfUnreadBits() < kLongFormRestBits)
        return false;
    if (ReadFlag(stream))
        SetAllocatedID(ReadField(stream, 29));
    else
    {
        m_LevelPrefix = ReadField(stream, 15);
        SetSceneID(ReadField(stream, 14));
    }
    return true;
}
