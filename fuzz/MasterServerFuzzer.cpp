// Replies of the master server (78 host lists, 79, 80, 200 row identifiers,
// 201 redirects, 202 texts, and the connection messages) through the
// master-server interface's dispatch, and replies of a connection tester
// (253 and 254, 108 NAT types) through the tester's, in process and
// without a socket: no peer is started, so nothing is sent.
//
// Input: byte 0 picks the receiver (bit 0: the tester, else the master
// server interface) and the side (bit 1: a server, else a client); then
// records of a big-endian 16-bit length and that many bytes, each handed
// on as one received message; a short last record takes what is left.
//
// No read may pass a message's end.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "External/RakNet/RakPeerInterface.h"
#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkManagerTestSupport.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const SystemAddress kService(0x0100007Fu, 23466);

    ConnectionTester& Tester()
    {
        static ConnectionTester* tester = nullptr;
        if (tester == nullptr)
            tester = new ConnectionTester(kService, &GetNetworkManager());
        return *tester;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FuzzStartEngineOnce();
    FuzzQuietLog();
    NetworkManager& network = GetNetworkManager();
    MasterServerInterface& master = GetMasterServerInterface();
    NetworkManagerTestAccess::Reset(network, (data[0] & 2) != 0 ? kServer : kClient);
    master.m_MasterServerAddress = kService;
    master.ClearHostList();
    const bool tester = (data[0] & 1) != 0;
    size_t offset = 1;
    while (offset < size)
    {
        size_t length = data[offset++];
        if (offset < size)
            length = (length << 8) | data[offset++];
        if (length > size - offset)
            length = size - offset;
        // A copy of its own, so a read past its end shows.
        std::vector<unsigned char> bytes(data + offset, data + offset + length);
        offset += length;
        Packet packet;
        packet.systemAddress = kService;
        packet.data = bytes.data();
        packet.length = static_cast<unsigned>(bytes.size());
        packet.bitSize = packet.length * 8;
        if (tester)
            Tester().ProcessPacket(packet);
        else
            master.ProcessPacket(packet);
    }
    return 0;
}
