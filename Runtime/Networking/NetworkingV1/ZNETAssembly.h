#pragma once
// What the main thread does with received pieces: it reassembles fragmented
// messages in their channel's context and reads combined reliable messages
// piece by piece.
#include <cstdint>
#include "Runtime/Networking/NetworkingV1/ZNETConnection.h"
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"

namespace ZNET
{
    // Reassembly in one fragmented channel's context; every stored fragment
    // holds one reference on its packet buffer, given back to bus.
    class FragmentAssembler
    {
    public:
        FragmentAssembler(FragmentedMessageContext& context, PacketBus& bus) : m_Context(context), m_Bus(bus) {}

        enum AddResult
        {
            kStored,
            kDropped,
            kComplete
        };
        // Takes the buffer reference whatever the result.
        AddResult Add(uint8_t messageId, uint8_t index, uint8_t count, ZnetMemoryBuffer* buffer, const uint8_t* data, uint16_t length);
        // The complete message in index order; kMessageTooLong keeps it for a
        // call with a larger buffer.
        TransportError Read(uint8_t* out, uint32_t size, uint32_t& length);
        void Discard();

    private:
        FragmentedMessageContext& m_Context;
        PacketBus& m_Bus;
    };

    // The pieces of one combined message: each a length prefix (1 byte, or
    // a big-endian u16 when MaxCombinedReliableMessageSize exceeds 255) and its bytes.
    class CombinedMessageReader
    {
    public:
        CombinedMessageReader(const uint8_t* data, uint16_t length, uint16_t maxCombinedSize)
            : m_Data(data), m_Left(length), m_Prefix(maxCombinedSize <= 255 ? 1 : 2) {}
        enum Result
        {
            kPiece,
            kTooLong,  // the piece stays for a larger buffer
            kEnd       // nothing left, or the rest did not hold together
        };
        Result Next(uint8_t* out, uint16_t size, uint16_t& got);

    private:
        const uint8_t* m_Data;
        uint16_t m_Left;
        uint8_t m_Prefix;
    };
}
