// Received bytes into the legacy layer's peer, in process and without a
// socket: the layer's first message on a new connection, messages on a
// made connection (RPC frames among them, run as Receive runs them),
// unconnected datagrams, and relayed RPCs as a relaying peer unpacks them
// (relay identifier, the 134 form's address, then the frame).
//
// Input: records of one kind byte (low 2 bits: 0 first message, 1 message,
// 2 datagram, 3 relayed RPC), one length byte and that many bytes; a short
// last record takes what is left.
//
// No read may pass a message's end; the registered function sees only
// payload bits the frame backs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "External/RakNet/RakPeer.h"

namespace
{
    void Touch(RPCParameters* parameters)
    {
        // Reads every payload byte the call says it has, so a wrong count
        // shows under the sanitizer.
        unsigned sum = 0;
        for (unsigned i = 0; i < (parameters->numberOfBitsOfData + 7) / 8; i++)
            sum += parameters->input[i];
        if (parameters->numberOfBitsOfData != 0 && parameters->input == nullptr)
            abort();
        (void)sum;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RakNet::RakPeer peer;
    peer.RegisterAsRemoteProcedureCall("F", &Touch);
    peer.RegisterAsRemoteProcedureCall("__RPCReceiveViewIDBatch", &Touch);
    const SystemAddress from(0x0100007Fu, 4000);
    size_t offset = 0;
    while (offset + 2 <= size)
    {
        const int kind = data[offset] & 3;
        size_t length = data[offset + 1];
        offset += 2;
        if (length > size - offset)
            length = size - offset;
        const unsigned char* bytes = data + offset;
        offset += length;
        switch (kind)
        {
        case 0:
            peer.InjectMessage(from, true, bytes, length);
            break;
        case 1:
            peer.InjectMessage(from, false, bytes, length);
            break;
        case 2:
            peer.InjectDatagram(from, bytes, length);
            break;
        default:
        {
            RakNet::BitStream in(bytes, length);
            uint8_t relay = 0;
            SystemAddress target;
            if (!in.Read(relay) || (relay == 134 && !in.Read(target)))
                break;
            const size_t skip = in.GetReadOffset() / 8;
            peer.HandleRPCPacket(reinterpret_cast<const char*>(bytes + skip), static_cast<int>(length - skip), from);
            break;
        }
        }
        while (Packet* packet = peer.Receive())
        {
            if (packet->length == 0 || packet->data == nullptr)
                abort();
            peer.DeallocatePacket(packet);
        }
    }
    return 0;
}
