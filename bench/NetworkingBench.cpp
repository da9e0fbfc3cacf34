// The transport's queue between the main thread and the reactor, beside its
// baseline in the same run: 10^7 pointers moved from a producer thread to
// the benchmark's thread through the single-producer single-consumer
// MessageQueue, against a std::mutex with a std::deque doing the same. The
// queue's node allocations after its warm-up are reported
// ("allocations_after_warmup", expected 0: nodes are recycled). Run pinned
// (taskset -c 2,3) and interleaved: the machine is shared.
//
// Then whole messages between two user hosts on 127.0.0.1 under the poll
// reactor (the benchmark's thread runs it): 10^5 messages of 100 bytes on a
// reliable channel, and 10^5 on an unreliable one (delivered ones counted,
// "delivered"), against the floor of a plain sendto/recvfrom loop moving
// the same 100-byte datagrams between two sockets, and against the Debian
// ENet library moving the same messages between two of its hosts on
// 127.0.0.1 in the same thread (reliable, and unsequenced-unreliable), the
// baseline the transport is held to (at most twice its time).
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETLibraryManager.h"
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    const uintptr_t kItems = 10000000;

    void StartRuntime()
    {
        static bool s_Done = false;
        if (!s_Done)
        {
            RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
            s_Done = true;
        }
    }

    int* Item(uintptr_t n) { return reinterpret_cast<int*>(n); }

    // One round: every item across, in order; returns the last one seen.
    uintptr_t MoveThroughQueue(ZNET::MessageQueue<int>& queue)
    {
        std::thread producer([&] {
            for (uintptr_t i = 1; i <= kItems; i++)
                queue.ProducerPushBack(Item(i));
        });
        uintptr_t received = 0;
        while (received < kItems)
            if (int* item = queue.ConsumerPopFront())
                received = reinterpret_cast<uintptr_t>(item);
        producer.join();
        return received;
    }

    void BM_ZnetMessageQueue(benchmark::State& state)
    {
        StartRuntime();
        ZNET::MessageQueue<int> queue;
        queue.Init(255);
        // Warm-up: the queue grows to a backlog larger than the producer's
        // lead in a round (a few hundred thousand items here), then one round.
        for (uintptr_t i = 1; i <= kItems / 4; i++)
            queue.ProducerPushBack(Item(i));
        while (queue.ConsumerPopFront() != nullptr)
        {
        }
        MoveThroughQueue(queue);
        const unsigned warmNodes = queue.GetNodeCount();
        for (auto _ : state)
            benchmark::DoNotOptimize(MoveThroughQueue(queue));
        state.counters["allocations_after_warmup"] = double(queue.GetNodeCount() - warmNodes);
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kItems));
    }
    BENCHMARK(BM_ZnetMessageQueue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    void BM_MutexDequeBaseline(benchmark::State& state)
    {
        for (auto _ : state)
        {
            std::mutex lock;
            std::deque<int*> queue;
            std::thread producer([&] {
                for (uintptr_t i = 1; i <= kItems; i++)
                {
                    std::lock_guard<std::mutex> guard(lock);
                    queue.push_back(Item(i));
                }
            });
            uintptr_t received = 0;
            while (received < kItems)
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!queue.empty())
                {
                    received = reinterpret_cast<uintptr_t>(queue.front());
                    queue.pop_front();
                }
            }
            producer.join();
            benchmark::DoNotOptimize(received);
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kItems));
    }
    BENCHMARK(BM_MutexDequeBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    const int kMessages = 100000;
    const uint32_t kMessageBytes = 100;

    ZNETConnectionConfig BenchConfig()
    {
        ZNETConnectionConfig config;
        config.AckDelay = 1;
        config.MinUpdateTimeout = 1;
        config.MaxSentMessageQueueSize = 4096;
        config.AddChannel(kZNETReliable);
        config.AddChannel(kZNETUnreliable);
        return config;
    }

    // Both hosts connected; returns the sender's connection id, or 0.
    uint16_t ConnectPair(ZNET::NetLibraryManager& library, int a, int b)
    {
        uint8_t error = 0;
        const uint16_t port = uint16_t(library.CheckHost(b)->GetHost()->GetPort());
        const int id = library.Connect(a, "127.0.0.1", port, 0, error);
        int connected = 0;
        std::vector<uint8_t> buffer(2048);
        for (int i = 0; i < 2000000 && connected < 2; i++)
        {
            library.Update();
            int host = 0;
            uint16_t connection = 0;
            uint8_t channel = 0;
            uint32_t size = 0;
            while (library.PopData(host, connection, channel, buffer.data(), uint32_t(buffer.size()), size, error) == ZNET::kConnectEvent)
                connected++;
        }
        return connected == 2 ? uint16_t(id) : 0;
    }

    void TransportMessages(benchmark::State& state, uint8_t channel)
    {
        StartRuntime();
        ZNETGlobalProfile profile;
        profile.ReactorModel = kPollReactor;
        profile.ThreadAwakeTimeout = 0;
        profile.ReactorMaximumReceivedMessages = 4096;
        profile.ReactorMaximumSentMessages = 4096;
        ZNET::NetLibraryManager library(profile);
        const ZNETConnectionConfig config = BenchConfig();
        ZNETHostTopology topology(&config, 2);
        topology.ReceivedPoolSize = topology.SentMessagePoolSize = 4096;
        const int a = library.AddHost(topology, "127.0.0.1", 0, 0, 0);
        const int b = library.AddHost(topology, "127.0.0.1", 0, 0, 0);
        const uint16_t connection = ConnectPair(library, a, b);
        if (connection == 0)
        {
            state.SkipWithError("the hosts did not connect");
            return;
        }
        std::vector<uint8_t> message(kMessageBytes, 0x42);
        std::vector<uint8_t> buffer(2048);
        int64_t delivered = 0;
        for (auto _ : state)
        {
            int sent = 0;
            int received = 0;
            int idle = 0;
            // The unreliable run ends once nothing has arrived for a while after the last send.
            while (received < kMessages && idle < 20000)
            {
                uint8_t error = 0;
                // At most 2048 in flight: the buffers and queues hold 4096,
                // and a refused send would only log.
                for (int burst = 0; burst < 64 && sent < kMessages && sent - received < 2048; burst++)
                {
                    if (!library.Send(a, connection, channel, message.data(), kMessageBytes, error))
                        break;
                    sent++;
                }
                library.Update();
                int host = 0;
                uint16_t from = 0;
                uint8_t fromChannel = 0;
                uint32_t size = 0;
                bool got = false;
                while (library.PopData(host, from, fromChannel, buffer.data(), uint32_t(buffer.size()), size, error) == ZNET::kDataEvent)
                {
                    received++;
                    got = true;
                }
                idle = got || sent < kMessages ? 0 : idle + 1;
            }
            delivered += received;
        }
        state.counters["delivered"] = double(delivered) / double(state.iterations()) / kMessages;
        state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    }

    void BM_ZnetReliableMessages(benchmark::State& state) { TransportMessages(state, 0); }
    BENCHMARK(BM_ZnetReliableMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    void BM_ZnetUnreliableMessages(benchmark::State& state) { TransportMessages(state, 1); }
    BENCHMARK(BM_ZnetUnreliableMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    // ENet: two hosts on 127.0.0.1 in this thread, a connection between
    // them, the messages sent in the same bursts of at most 2048 in flight
    // and both hosts serviced without waiting until all arrived (or, for
    // the unreliable run, nothing more arrives).
    void EnetMessages(benchmark::State& state, bool reliable)
    {
        static const bool initialized = enet_initialize() == 0;
        if (!initialized)
        {
            state.SkipWithError("ENet did not initialise");
            return;
        }
        ENetAddress address = {};
        enet_address_set_host(&address, "127.0.0.1");
        address.port = 0;
        ENetHost* server = enet_host_create(&address, 2, 2, 0, 0);
        ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
        if (server == nullptr || client == nullptr || server->address.port == 0)
        {
            state.SkipWithError("the ENet hosts did not start");
            return;
        }
        ENetAddress target = {};
        enet_address_set_host(&target, "127.0.0.1");
        target.port = server->address.port;
        ENetPeer* peer = enet_host_connect(client, &target, 2, 0);
        ENetEvent event;
        int connected = 0;
        for (int i = 0; i < 2000000 && connected < 2; i++)
        {
            while (enet_host_service(client, &event, 0) > 0)
                connected += event.type == ENET_EVENT_TYPE_CONNECT ? 1 : 0;
            while (enet_host_service(server, &event, 0) > 0)
                connected += event.type == ENET_EVENT_TYPE_CONNECT ? 1 : 0;
        }
        if (connected < 2)
        {
            state.SkipWithError("the ENet hosts did not connect");
            return;
        }
        const enet_uint32 flags = reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED;
        const enet_uint8 channel = reliable ? 0 : 1;
        std::vector<uint8_t> message(kMessageBytes, 0x42);
        int64_t delivered = 0;
        for (auto _ : state)
        {
            int sent = 0;
            int received = 0;
            int idle = 0;
            while (received < kMessages && idle < 20000)
            {
                for (int burst = 0; burst < 64 && sent < kMessages && sent - received < 2048; burst++)
                {
                    if (enet_peer_send(peer, channel, enet_packet_create(message.data(), kMessageBytes, flags)) != 0)
                        break;
                    sent++;
                }
                bool got = false;
                while (enet_host_service(client, &event, 0) > 0)
                    if (event.type == ENET_EVENT_TYPE_RECEIVE)
                        enet_packet_destroy(event.packet);
                while (enet_host_service(server, &event, 0) > 0)
                    if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    {
                        received++;
                        got = true;
                        enet_packet_destroy(event.packet);
                    }
                idle = got || sent < kMessages ? 0 : idle + 1;
            }
            delivered += received;
        }
        enet_peer_reset(peer);
        enet_host_destroy(client);
        enet_host_destroy(server);
        state.counters["delivered"] = double(delivered) / double(state.iterations()) / kMessages;
        state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    }

    void BM_EnetReliableMessages(benchmark::State& state) { EnetMessages(state, true); }
    BENCHMARK(BM_EnetReliableMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    void BM_EnetUnreliableMessages(benchmark::State& state) { EnetMessages(state, false); }
    BENCHMARK(BM_EnetUnreliableMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    // The floor: the same datagrams through two plain sockets, each sent and
    // read back at once (nothing queues, nothing is lost).
    void BM_RawSendtoRecvfromFloor(benchmark::State& state)
    {
        const int from = socket(AF_INET, SOCK_DGRAM, 0);
        const int to = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(to, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(to, reinterpret_cast<sockaddr*>(&address), &length);
        uint8_t message[kMessageBytes] = {};
        uint8_t buffer[2048];
        for (auto _ : state)
        {
            for (int i = 0; i < kMessages; i++)
            {
                sendto(from, message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
                benchmark::DoNotOptimize(recvfrom(to, buffer, sizeof(buffer), 0, nullptr, nullptr));
            }
        }
        close(from);
        close(to);
        state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    }
    BENCHMARK(BM_RawSendtoRecvfromFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}
