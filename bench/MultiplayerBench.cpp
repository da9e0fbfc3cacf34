// The legacy layer's peer against the connection library it runs on, side
// by side in one run: 10^5 messages of 100 bytes, reliable and ordered,
// from one peer to another on 127.0.0.1 (sent in rounds of 1,000, each
// round pumped until all of it arrived), through two RakNet::RakPeer
// against two plain ENet hosts doing the same. The ratio of the two is the
// layer's cost (target at most 1.3). Run pinned and interleaved: the
// machine is shared.
//
// And one state-send tick of a server with 1,000 kind-1 views observing
// transforms, to one connected player: every view unchanged (nothing may
// go out) against every view moved (each sends its position). The counter
// bytes_per_tick is what the player received per tick; the unchanged tick
// should cost at most 0.2 times the moving one.
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <cstring>
#include <vector>
#include "External/RakNet/RakPeer.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkView.h"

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

    const int kViews = 1000;

    // A server with its views and one player that joined through the
    // client initialisation; made once, kept for every benchmark.
    struct SyncScene
    {
        RakNet::RakPeer client;
        std::vector<NetworkView*> views;
        NetworkManager* server = nullptr;
        float step = 0;

        SyncScene()
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            server = &GetNetworkManager();
            server->SetListenAddress("127.0.0.1");
            server->InitializeServer(4, 0, false);
            for (int i = 0; i < kViews; i++)
            {
                GameObject& object = CreateGameObject("Synchronised", "Transform", "NetworkView", nullptr);
                NetworkView& view = *object.QueryComponent<NetworkView>();
                view.SetStateSynchronization(NetworkView::kReliableDeltaCompressed);
                view.SetObserved(object.QueryComponentTransform());
                view.SetViewID(server->AllocateViewID());
                views.push_back(&view);
            }
            SocketDescriptor socket(0, "127.0.0.1");
            client.Startup(1, 1, &socket, 1);
            client.Connect("127.0.0.1", static_cast<unsigned short>(server->GetPort()), nullptr, 0);
            while (server->GetConnectionCount() == 0)
            {
                server->NetworkUpdate();
                while (Packet* p = client.Receive())
                {
                    if (p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED)
                    {
                        RakNet::BitStream request;
                        request.Write(static_cast<uint8_t>(kRequestClientInit));
                        request.Write(static_cast<uint32_t>(1));
                        client.Send(&request, HIGH_PRIORITY, RELIABLE_ORDERED, 0, p->systemAddress, false);
                    }
                    client.DeallocatePacket(p);
                }
            }
            // The initial states go out with the first tick.
            Tick();
        }
        void Tick()
        {
            for (NetworkView* view : views)
                view->SendToAllButOwner();
        }
        // Sends what the peer queued and takes what the player got.
        size_t Deliver()
        {
            if (Packet* p = server->GetPeer()->Receive())
                server->GetPeer()->DeallocatePacket(p);
            size_t bytes = 0;
            while (Packet* p = client.Receive())
            {
                bytes += p->length;
                client.DeallocatePacket(p);
            }
            return bytes;
        }
        void Move()
        {
            step += 0.01f;
            for (NetworkView* view : views)
                view->GetGameObjectPtr()->GetComponentTransform().SetLocalPosition(Vector3f(step, 0, 0));
        }
    };

    SyncScene& Scene()
    {
        static SyncScene* scene = new SyncScene();
        return *scene;
    }

    void SendTick(benchmark::State& state, bool moving)
    {
        SyncScene& scene = Scene();
        size_t bytes = 0;
        for (auto _ : state)
        {
            if (moving)
                scene.Move();
            scene.Tick();
            state.PauseTiming();
            bytes += scene.Deliver();
            state.ResumeTiming();
        }
        state.counters["bytes_per_tick"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    }

    void UnchangedViewsTick(benchmark::State& state) { SendTick(state, false); }
    void MovingViewsTick(benchmark::State& state) { SendTick(state, true); }
    BENCHMARK(UnchangedViewsTick)->Unit(benchmark::kMicrosecond);
    BENCHMARK(MovingViewsTick)->Unit(benchmark::kMicrosecond);
}
