#pragma once
// What the legacy multiplayer tests share: a stream's bits as text (and
// back), and view identifiers of either kind.
#include <string>
#include "External/RakNet/BitStream.h"
#include "Runtime/Network/NetworkViewID.h"

namespace NetworkTest
{
    inline std::string Bits(const RakNet::BitStream& stream)
    {
        std::string bits;
        for (size_t i = 0; i < stream.GetNumberOfBitsUsed(); i++)
            bits += (stream.GetData()[i >> 3] & (0x80 >> (i & 7))) ? '1' : '0';
        return bits;
    }

    inline RakNet::BitStream StreamOfBits(const std::string& bits)
    {
        RakNet::BitStream stream;
        for (char c : bits)
            stream.Write(c == '1');
        return stream;
    }

    inline NetworkViewID SceneID(uint32_t id, uint32_t prefix)
    {
        NetworkViewID value;
        value.SetSceneID(id);
        value.ReplaceLevelPrefix(prefix);
        return value;
    }

    inline NetworkViewID AllocatedID(uint32_t id, uint32_t prefix = 0)
    {
        NetworkViewID value;
        value.SetAllocatedID(id);
        value.ReplaceLevelPrefix(prefix);
        return value;
    }
}
