// The legacy layer's peer against the connection library it runs on, side
// by side in one run: 10^5 messages of 100 bytes, reliable and ordered,
// from one peer to another on 127.0.0.1 (sent in rounds of 1,000, each
// round pumped until all of it arrived), through two RakNet::RakPeer
// against two plain ENet hosts doing the same. The ratio of the two is the
// layer's cost (target at most 1.3). Run pinned and interleaved: the
// machine is shared.
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <cstring>
#include <vector>
#include "External/RakNet/RakPeer.h"

namespace
{
    const int kMessages = 100000;
    const int kRound = 1000;
    const size_t kSize = 100;

    void LayerMessages(benchmark::State& state)
    {
        RakNet::RakPeer sender, receiver;
        SocketDescriptor socket(0, "127.0.0.1");
        receiver.Startup(4, 1, &socket, 1);
        receiver.SetMaximumIncomingConnections(4);
        sender.Startup(4, 1, &socket, 1);
        const SystemAddress to = receiver.GetInternalID();
        sender.Connect("127.0.0.1", to.port, nullptr, 0);
        bool up = false;
        while (!up)
        {
            if (Packet* p = sender.Receive())
            {
                up = p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED;
                sender.DeallocatePacket(p);
            }
            if (Packet* p = receiver.Receive())
                receiver.DeallocatePacket(p);
        }
        std::vector<char> message(kSize, 0x55);
        message[0] = static_cast<char>(ID_USER_PACKET_ENUM);
        for (auto _ : state)
        {
            for (int sent = 0; sent < kMessages; sent += kRound)
            {
                for (int i = 0; i < kRound; i++)
                    sender.Send(message.data(), static_cast<int>(kSize), HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
                int received = 0;
                while (received < kRound)
                {
                    if (Packet* p = sender.Receive())
                        sender.DeallocatePacket(p);
                    while (Packet* p = receiver.Receive())
                    {
                        received += p->data[0] == ID_USER_PACKET_ENUM;
                        receiver.DeallocatePacket(p);
                    }
                }
            }
        }
        state.SetItemsProcessed(state.iterations() * kMessages);
    }
    BENCHMARK(LayerMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

    void PlainENetMessages(benchmark::State& state)
    {
        enet_initialize();
        ENetAddress address;
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        ENetHost* receiver = enet_host_create(&address, 4, 34, 0, 0);
        ENetHost* sender = enet_host_create(&address, 4, 34, 0, 0);
        ENetAddress to;
        enet_socket_get_address(receiver->socket, &to);
        ENetPeer* peer = enet_host_connect(sender, &to, 34, 0);
        ENetEvent event;
        bool up = false;
        while (!up)
        {
            if (enet_host_service(sender, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
                up = true;
            enet_host_service(receiver, &event, 0);
        }
        std::vector<unsigned char> message(kSize, 0x55);
        for (auto _ : state)
        {
            for (int sent = 0; sent < kMessages; sent += kRound)
            {
                for (int i = 0; i < kRound; i++)
                    enet_peer_send(peer, 0, enet_packet_create(message.data(), kSize, ENET_PACKET_FLAG_RELIABLE));
                int received = 0;
                while (received < kRound)
                {
                    while (enet_host_service(sender, &event, 0) > 0)
                        if (event.type == ENET_EVENT_TYPE_RECEIVE)
                            enet_packet_destroy(event.packet);
                    enet_host_flush(sender);
                    while (enet_host_service(receiver, &event, 0) > 0)
                        if (event.type == ENET_EVENT_TYPE_RECEIVE)
                        {
                            received++;
                            enet_packet_destroy(event.packet);
                        }
                    enet_host_flush(receiver);
                }
            }
        }
        state.SetItemsProcessed(state.iterations() * kMessages);
        enet_host_destroy(sender);
        enet_host_destroy(receiver);
    }
    BENCHMARK(PlainENetMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
}
