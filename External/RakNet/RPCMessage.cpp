/*
 * Writes and reads the frame around a remote procedure call. The two functions mirror each other
 * field by field, so a change to the order or width of a field must be made in both. The reader
 * stops at the first field that does not fit and returns a text that says why.
 */
#include "External/RakNet/RPCMessage.h"
#include <cstring>
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakPeerInterface.h"
#include "External/RakNet/StringCompressor.h"

namespace RakNet
{
    bool WriteRPCMessage(BitStream& out, const char* name, const BitStream* payload, const Time* timestamp)
    {
        // Checked before the first write, so a refused name leaves the stream untouched. The name
        // must be shorter than the limit; one of exactly kMaxRPCNameLength characters is refused.
        if (name == nullptr || name[0] == 0 || strnlen(name, kMaxRPCNameLength) >= static_cast<size_t>(kMaxRPCNameLength))
            return false;
        if (timestamp != nullptr)
        {
            out.Write(static_cast<uint8_t>(ID_TIMESTAMP));
            out.Write(static_cast<uint64_t>(*timestamp));
        }
        out.Write(static_cast<uint8_t>(ID_RPC));
        out.Write1();
        StringCompressor::Instance()->EncodeString(name, kMaxRPCNameLength, &out);
        out.Write0();
        const size_t bits = payload != nullptr ? payload->GetNumberOfBitsUsed() : 0;
        out.WriteCompressed(static_cast<uint32_t>(bits));
        out.Write0();
        // The reader expects this compressed 0 after a zero length and refuses the frame without
        // it.
        if (bits == 0)
            out.WriteCompressed(0);
        else
            out.Write(*payload);
        return true;
    }

    // The message is filled as decoding proceeds, so after an error it can hold some new fields
    // beside an old payload. Use it only when the returned text is empty.
    std::string ReadRPCMessage(const unsigned char* data, size_t length, RPCMessage& message)
    {
        if (data == nullptr || length == 0)
            return "Empty RPC message";
        BitStream in(data, length);
        uint8_t id = 0;
        in.Read(id);
        // The first byte is either the timestamp marker or the RPC identifier. After a marker and
        // its time, the identifier is read again.
        message.hasTimestamp = id == ID_TIMESTAMP;
        if (message.hasTimestamp)
        {
            uint64_t time = 0;
            if (!in.Read(time) || !in.Read(id))
                return "RPC message too short for its timestamp";
            message.timestamp = time;
        }
        if (id != ID_RPC)
            return "Not an RPC message";
        bool nameAsText = false;
        if (!in.Read(nameAsText))
            return "RPC message too short";
        if (!nameAsText)
            return "RPC sent by name index, which this peer does not use";
        if (!StringCompressor::Instance()->DecodeString(&message.name, kMaxRPCNameLength, &in) || message.name.empty())
            return "RPC name is damaged or too long";
        bool blocking = false;
        uint32_t bits = 0;
        bool hasNetworkID = false;
        if (!in.Read(blocking) || !in.ReadCompressed(bits) || !in.Read(hasNetworkID))
            return "RPC message too short";
        if (hasNetworkID)
            return "RPC with a network-object identifier, which this peer does not use";
        message.payload.Reset();
        if (bits == 0)
        {
            uint32_t zero = 1;
            if (!in.ReadCompressed(zero) || zero != 0)
                return "RPC message too short";
            return std::string();
        }
        // Must come before the allocation: it bounds the buffer by the bits actually received, not
        // by the length the sender claims.
        if (bits > in.GetNumberOfUnreadBits())
            return "RPC payload shorter than its length";
        // Rounds up to whole bytes, so 13 bits take 2. They are then written as 8 bits plus 5, and
        // passing false in both the read and the last write keeps the partial byte's bits in the
        // same position.
        std::vector<unsigned char> buffer((bits + 7) / 8);
        in.ReadBits(buffer.data(), bits, false);
        const size_t whole = bits / 8;
        message.payload.WriteBits(buffer.data(), whole * 8);
        if (bits % 8 != 0)
            message.payload.WriteBits(buffer.data() + whole, bits % 8, false);
        return std::string();
    }
}
