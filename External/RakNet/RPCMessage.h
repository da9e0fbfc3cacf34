#pragma once
// The frame of a remote procedure call as it travels:
//   [27, 64-bit time]   when the call carries a timestamp
//   11                  the RPC identifier
//   1 bit               1: the name follows as text (this peer always
//                       sends text; the kit's name-index form is refused)
//   text                the name (StringCompressor, limit kMaxRPCNameLength)
//   1 bit               blocking flag, 0
//   compressed u32      payload length in bits
//   1 bit               0: no network-object identifier
//   payload bits        unaligned; an empty payload is a compressed 0
#include <string>
#include "External/RakNet/BitStream.h"
#include "External/RakNet/GetTime.h"

namespace RakNet
{
    struct RPCMessage
    {
        bool hasTimestamp = false;
        Time timestamp = 0;
        std::string name;
        BitStream payload;
    };

    // False (nothing written) for a name that is empty or too long.
    bool WriteRPCMessage(BitStream& out, const char* name, const BitStream* payload, const Time* timestamp);
    // The empty text when the frame was whole, else what was wrong. Nothing
    // is allocated beyond what the frame's own bytes back.
    std::string ReadRPCMessage(const unsigned char* data, size_t length, RPCMessage& message);
}
