// Datagrams a transport peer sends, as a host reads them. The input is a
// sequence of datagrams, each a big-endian u16 whose low 15 bits give its
// length (bit 15: sent from another address than the peer's) followed by its
// bytes. They go straight into a host (poll model, no datagram crosses its
// socket) that has one established connection on slot 1 with a channel of
// every kind; after each one the host's send pass runs on a clock that moves
// a few milliseconds, and every event is read and released as the main
// thread would. Nothing may read or write outside a packet, a window or the
// fragment context; a closed connection is established again.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "Runtime/Networking/NetworkingV1/ZNETHost.h"
#include "Testing/ZnetLoopback.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const uint8_t kPeerSession[2] = {0x12, 0x35};
    const uint16_t kPeerPort = 9;  // nothing listens there: answers go nowhere

    struct FuzzHost
    {
        FuzzHost() : buses(2000, 256, 256), config(MakeConfig()), endpoint(ZNETHostTopology(&config, 2), buses, 1) {}

        static ZNETConnectionConfig MakeConfig()
        {
            ZNETConnectionConfig config = ZnetTest::QuickConfig();
            for (uint8_t qos = 0; qos < kZNETQosTypeCount; qos++)
                config.AddChannel(qos);
            config.FragmentSize = 100;
            return config;
        }

        // Slot 1 connected to the peer, as after its handshake.
        void Establish()
        {
            ZNET::NetConnection& net = endpoint.connections.Net(1);
            if (net.GetState() == ZNET::kStateReported)
                return;
            while (endpoint.Pop().kind != ZnetTest::kNothing)
            {
            }
            // Whatever the slot holds now (an incoming request took it, say) goes.
            endpoint.host.CleanupConnection(net);
            net.Reset(ZNET::GetCurrentTimeStamp());
            const sockaddr_in peer = ZnetTest::Loopback(kPeerPort);
            memcpy(&net.address, &peer, sizeof(peer));
            net.addressLength = sizeof(peer);
            net.peerConnectionId = 7;
            memcpy(net.peerSession, kPeerSession, 2);
            net.replay.InitPacketId(0);
            net.SetState(ZNET::kStateReported);
        }

        ZNET::CommunicationBuses buses;
        ZNETConnectionConfig config;
        ZnetTest::Endpoint endpoint;
    };

    FuzzHost& Host()
    {
        static FuzzHost* s_Host = nullptr;
        if (s_Host == nullptr)
        {
            ZNET::SetTransportClock(ZnetTest::FakeSeconds);
            ZNET::SeedRand(1);
            s_Host = new FuzzHost();
        }
        return *s_Host;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    FuzzHost& host = Host();
    host.Establish();
    const sockaddr_in peer = ZnetTest::Loopback(kPeerPort);
    const sockaddr_in other = ZnetTest::Loopback(kPeerPort + 1);
    size_t at = 0;
    while (size - at >= 2)
    {
        const uint16_t field = uint16_t((data[at] << 8) | data[at + 1]);
        at += 2;
        const size_t length = std::min<size_t>(field & 0x7FFF, size - at);
        const sockaddr_in& from = (field & 0x8000) ? other : peer;
        host.endpoint.host.InjectDatagram(data + at, uint16_t(length), reinterpret_cast<const sockaddr*>(&from), sizeof(from));
        at += length;
        ZnetTest::NowMs() += 3;
        host.endpoint.host.UpdateSend();
        while (host.endpoint.Pop().kind != ZnetTest::kNothing)
        {
        }
        host.Establish();
    }
    return 0;
}
