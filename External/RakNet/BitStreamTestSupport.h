#pragma once
// A stream's written bits as a text of '0' and '1', first bit first: what
// the layout tests compare against.
#include <string>
#include "External/RakNet/BitStream.h"

namespace RakNetTest
{
    inline std::string Bits(const RakNet::BitStream& stream)
    {
        std::string bits;
        for (size_t i = 0; i < stream.GetNumberOfBitsUsed(); i++)
            bits += (stream.GetData()[i >> 3] & (0x80 >> (i & 7))) ? '1' : '0';
        return bits;
    }
}
