#pragma once
// The network-wide identity of a network view: level prefix, identifier
// and kind (1 for an identifier given to a view saved in a scene, 0 for
// one allocated at run time). All zeros is the unassigned identifier; two
// identifiers are equal when all three fields are.
//
// On the wire it takes a compressed form of 16 or 32 bits:
//   allocated, ID < 16,384                  0, 1, ID in 14 bits
//   allocated, ID < 2^29                    1, 0, 1, ID in 29 bits
//   scene, ID < 1,024 and prefix < 16       0, 0, prefix in 4 bits, ID in 10 bits
//   scene, ID < 16,384 and prefix < 32,768  1, 0, 0, prefix in 15 bits, ID in 14 bits
// (fields as the bit stream's right-aligned bit fields). A value outside
// these limits is not written at all; any non-zero kind is written as a
// scene identifier. The form 1, 1 is reserved: its reader checks that its
// 64 bits are there and takes only the next bit (scene when 0), giving ID 0
// with prefix 0. A read from a received message never goes past its end:
// too few bits give the unassigned identifier and false.
#include <cstdint>
#include <string>

namespace RakNet
{
    class BitStream;
}

struct NetworkViewID
{
    enum
    {
        kAllocatedID = 0,
        kSceneID = 1
    };

    uint32_t m_LevelPrefix = 0;
    uint32_t m_ID = 0;
    uint32_t m_Type = kAllocatedID;

    static NetworkViewID GetUnassigned() { return NetworkViewID(); }

    void SetSceneID(uint32_t id)
    {
        m_ID = id;
        m_Type = kSceneID;
    }
    void SetAllocatedID(uint32_t id)
    {
        m_ID = id;
        m_Type = kAllocatedID;
    }
    void ReplaceLevelPrefix(uint32_t prefix) { m_LevelPrefix = prefix; }
    bool IsSceneID() const { return m_Type == kSceneID; }
    uint32_t GetIDValue() const { return m_ID; }
    uint32_t GetLevelPrefix() const { return m_LevelPrefix; }

    // "SceneID: %u Level Prefix: %u" or "AllocatedID: %u".
    std::string ToString() const;

    void Write(RakNet::BitStream& stream) const;
    bool Read(RakNet::BitStream& stream);

    // The stored form names these fields; the level prefix is not stored.
    static const char* GetTypeString() { return "NetworkViewID"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_Type, "m_Type");
    }

    bool operator==(const NetworkViewID& other) const
    {
        return m_LevelPrefix == other.m_LevelPrefix && m_ID == other.m_ID && m_Type == other.m_Type;
    }
    bool operator!=(const NetworkViewID& other) const { return !(*this == other); }
};
