/*
 * Runs real transport hosts over loopback sockets, with the test deciding when time, datagrams and
 * main-thread work move on. Messages go in through Endpoint::Send, which takes buffers from the
 * shared buses and puts events on a connection's send queue. What the host receives comes out
 * through Endpoint::Pop, which also advances the connection's state and makes a closed slot free
 * for the next Connect. While a FakeClock lives, transport time changes only through one
 * process-wide counter. Datagrams routed through a WireTap wait in its sockets until the test
 * calls Pump.
 */
#pragma once
// What the transport's tests and its fuzz target share: a clock the test
// moves, an endpoint that plays the main thread's part for one host (taking
// slots, queueing messages, reading events), a wire tap that forwards
// datagrams between two hosts on 127.0.0.1 (and may drop or record them),
// and a raw socket for crafted datagrams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Networking/NetworkingV1/ZNETConnection.h"
#include "Runtime/Networking/NetworkingV1/ZNETHost.h"
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Networking/NetworkingV1/ZNETReactor.h"
#include "Runtime/Networking/NetworkingV1/ZNETTime.h"

namespace ZnetTest
{
    // A static inside an inline function is one object for the whole program, so all files that
    // include this header share the same time. It is atomic because another thread may read it
    // while the test moves it.
    inline std::atomic<uint64_t>& NowMs()
    {
        static std::atomic<uint64_t> s_Now{1000};
        return s_Now;
    }
    // A quarter millisecond in: the transport truncates seconds x 1000, and
    // 1.011 x 1000 is 1010.99... in binary floating point.
    inline double FakeSeconds() { return (double(NowMs().load()) + 0.25) / 1000.0; }

    // The transport clock for one test; the player's comes back afterwards.
    struct FakeClock
    {
        // Use one FakeClock at a time: instances share the counter, and the first destructor to
        // run takes the fake clock away from the others too.
        explicit FakeClock(uint64_t startMs = 1000)
        {
            // The time is set before the clock is installed, so the transport's first reading is
            // already startMs and not what an earlier test left behind.
            NowMs() = startMs;
            ZNET::SetTransportClock(FakeSeconds);
        }
        ~FakeClock() { ZNET::SetTransportClock(nullptr); }
        void Advance(uint64_t ms) { NowMs() += ms; }
        // Cut to 32 bits, so it wraps to 0 after 4294967295 ms; compare such times by their
        // difference.
        uint32_t Now() const { return uint32_t(NowMs().load()); }
    };

    // Takes the port in host byte order. Port 0 lets the kernel choose a free one when the address
    // is bound.
    inline sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // A non-blocking UDP socket on 127.0.0.1 and an ephemeral port.
    class RawSocket
    {
    public:
        RawSocket()
        {
            m_Fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in address = Loopback(0);
            bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            // getsockname reads length as the room available before it writes the real size, so it
            // must be set first. The call is what reveals the port the kernel chose.
            socklen_t length = sizeof(address);
            getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length);
            m_Port = ntohs(address.sin_port);
        }
        ~RawSocket() { close(m_Fd); }
        // The destructor closes the descriptor, so a copy would close it a second time, perhaps
        // after the number had been given to another socket.
        RawSocket(const RawSocket&) = delete;
        RawSocket& operator=(const RawSocket&) = delete;
        uint16_t Port() const { return m_Port; }
        void SendTo(uint16_t port, const std::vector<uint8_t>& bytes)
        {
            sockaddr_in to = Loopback(port);
            sendto(m_Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
        // One datagram, or false when none is waiting.
        bool Receive(std::vector<uint8_t>& bytes, uint16_t* fromPort = nullptr)
        {
            // Larger than the biggest UDP payload, so no datagram is cut short.
            uint8_t buffer[65536];
            sockaddr_in from = {};
            socklen_t length = sizeof(from);
            const ssize_t got = recvfrom(m_Fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // A negative result covers an empty queue as well as a real socket error. An empty
            // datagram gives 0 and still counts as received, with bytes left empty.
            if (got < 0)
                return false;
            bytes.assign(buffer, buffer + got);
            if (fromPort != nullptr)
                *fromPort = ntohs(from.sin_port);
            return true;
        }

    private:
        int m_Fd;
        uint16_t m_Port;
    };

    // A datagram as the tap saw it: which way it went.
    struct Datagram
    {
        bool towardsB;
        std::vector<uint8_t> bytes;
    };

    // Stands between host A and host B: A talks to the tap's A-side port,
    // which forwards from its B-side socket to B, and back. Every datagram
    // is recorded; a filter may drop it.
    class WireTap
    {
    public:
        explicit WireTap(uint16_t portOfB) : m_PortOfB(portOfB) {}
        uint16_t PortForA() const { return m_FacingA.Port(); }
        // Returns true to drop the datagram. While no filter is set, all of them are forwarded.
        std::function<bool(const Datagram&)> drop;
        // Holds dropped datagrams as well, in the order Pump took them. It grows until the test
        // clears it.
        std::vector<Datagram> seen;

        // Drains both sockets without blocking, A's side first. A reply that a host sends because
        // of this call needs a later Pump.
        void Pump()
        {
            std::vector<uint8_t> bytes;
            uint16_t from = 0;
            while (m_FacingA.Receive(bytes, &from))
            {
                // A's port is learned from its latest datagram. Until A has sent one, datagrams
                // from B have nowhere to go: they are read and discarded without reaching seen or
                // the filter.
                m_PortOfA = from;
                Forward(true, bytes);
            }
            while (m_FacingB.Receive(bytes))
                if (m_PortOfA != 0)
                    Forward(false, bytes);
        }

    private:
        void Forward(bool towardsB, const std::vector<uint8_t>& bytes)
        {
            // Recorded before the filter decides. The filter gets this local copy, so it may
            // change seen without pulling the datagram from under itself.
            Datagram datagram{towardsB, bytes};
            seen.push_back(datagram);
            if (drop && drop(datagram))
                return;
            if (towardsB)
                m_FacingB.SendTo(m_PortOfB, bytes);
            else
                m_FacingA.SendTo(m_PortOfA, bytes);
        }

        RawSocket m_FacingA;
        RawSocket m_FacingB;
        uint16_t m_PortOfB;
        uint16_t m_PortOfA = 0;
    };

    enum EventKind
    {
        kNothing,
        kData,
        kConnect,
        kDisconnect,
        kBroadcast
    };

    // Which fields mean something depends on kind: error belongs to a disconnect, port to a
    // broadcast, and the fragment fields and combined to data.
    struct Received
    {
        EventKind kind = kNothing;
        uint16_t connectionId = 0;
        uint8_t channelId = 0;
        uint8_t error = 0;
        bool combined = false;
        uint8_t fragmentedMessageId = 0, fragmentIndex = 0, fragmentCount = 0;
        uint16_t port = 0;  // a broadcast's: where its sender can be reached
        std::vector<uint8_t> bytes;
    };

    // One host with the main thread's side played by the test.
    class Endpoint
    {
    public:
        // The connections and the host are given the member topology, not the caller's argument,
        // which may be gone after the constructor. The shared buses are held by reference and must
        // outlive the endpoint.
        Endpoint(const ZNETHostTopology& topology, ZNET::CommunicationBuses& buses, uint32_t hostId, const char* ip = "127.0.0.1",
                 uint16_t port = 0)
            : topology(topology), userBuses(topology.ReceivedPoolSize, topology.SentMessagePoolSize), connections(this->topology),
              host(hostId, this->topology, ip, port, userBuses, buses), m_Buses(buses)
        {
            host.AssignConnections(connections);
        }

        uint16_t Port() const { return uint16_t(host.GetPort()); }

        // Takes a free ordinary slot and asks for a connection to port.
        uint16_t Connect(uint16_t port)
        {
            // Skips slot 0 and the special slots: with a specialCount of 2 the first id tried is
            // 3. As no search starts below 1, a result of 0 can mean that no slot was free.
            for (uint16_t id = uint16_t(topology.specialCount + 1); id < connections.GetCount(); id++)
            {
                // Set anew for each slot, because a failed exchange overwrites it with the state
                // it found.
                uint32_t expected = ZNET::kStateFree;
                if (!connections.User(id).state.compare_exchange_strong(expected, ZNET::kStateReserved))
                    continue;
                ZNET::NetConnection& net = connections.Net(id);
                sockaddr_in to = Loopback(port);
                memcpy(&net.address, &to, sizeof(to));
                net.addressLength = sizeof(to);
                // The request is made last, when the address is complete: the state is what tells
                // the host's side that the slot is ready to be read.
                net.SetState(ZNET::kStateConnectRequested);
                return id;
            }
            return 0;
        }

        // Only asks. The slot stays taken until Pop meets its system event in kStateClosed.
        void Disconnect(uint16_t id) { connections.Net(id).SetState(ZNET::kStateDisconnectRequested); }

        // Queues one message; fragmented channels cut it by FragmentSize.
        bool Send(uint16_t id, uint8_t channelId, const std::vector<uint8_t>& bytes)
        {
            ZNET::UsrConnection& usr = connections.User(id);
            ZNET::UsrChannel& channel = usr.channels[channelId];
            const ZNET::ConnectionConfig& config = topology.ConfigOfSlot(id);
            if (channel.qos.IsFragmented())
            {
                const size_t piece = config.profile.FragmentSize;
                // Rounds up, and an empty message still sends one piece. With a FragmentSize of
                // 500, 1200 bytes give (1200 + 499) / 500 = 3 pieces of 500, 500 and 200 bytes.
                const size_t count = bytes.empty() ? 1 : (bytes.size() + piece - 1) / piece;
                if (count > ZNET::kMaxFragments)
                    return false;
                // Advanced once per message, so all its pieces carry the same id and differ in
                // fragmentIndex.
                channel.fragments->outgoingId = ZNET::NextFragmentedMessageId(channel.fragments->outgoingId);
                for (size_t i = 0; i < count; i++)
                {
                    const size_t from = i * piece;
                    const size_t size = std::min(piece, bytes.size() - from);
                    ZNET::UserMessageEvent* event = NewEvent(id, channelId, bytes.data() + from, size);
                    if (event == nullptr)
                        return false;
                    event->fragmentedMessageId = channel.fragments->outgoingId;
                    event->fragmentIndex = uint8_t(i);
                    event->fragmentCount = uint8_t(count);
                    usr.sendQueue.ProducerPushBack(event);
                }
                return true;
            }
            ZNET::UserMessageEvent* event = NewEvent(id, channelId, bytes.data(), bytes.size());
            if (event == nullptr)
                return false;
            if (channel.qos.IsStateUpdate())
            {
                // The newest state waits in the slot; the first of a run queues a marker.
                ZNET::UserMessageEvent* older = channel.sendState.exchange(event);
                // An older state still in the slot means its marker is still queued and will now
                // lead to the new event. Three sends before the host looks leave one marker and
                // the third state. The exchange hands the older event to one side alone, so
                // releasing it here cannot clash with the host taking it.
                if (older != nullptr)
                {
                    m_Buses.sentMessages.ProducerRelease(older->buffer);
                    userBuses.sentEvents.ProducerDiscard(older);
                    return true;
                }
                ZNET::UserMessageEvent* marker = userBuses.sentEvents.ProducerForceAcquire();
                marker->connectionId = id;
                marker->channelId = channelId;
                return usr.sendQueue.ProducerPushBack(marker);
            }
            return usr.sendQueue.ProducerPushBack(event);
        }

        // The next event for the main thread, released at once.
        Received Pop()
        {
            // Stays kNothing when the queue is empty, but also when a state marker finds its slot
            // already emptied; the ids are then filled in. A loop that stops at kNothing may
            // therefore leave events behind.
            Received out;
            ZNET::UserMessageEvent* event = userBuses.receivedEvents.ConsumerPopFront();
            if (event == nullptr)
                return out;
            out.connectionId = event->connectionId;
            out.channelId = event->channelId;
            if (event->channelId == ZNET::kSystemChannel)
            {
                // Connection 0 on the system channel marks a broadcast. For other ids the event
                // says only that something changed, and the slot's state tells what.
                if (event->connectionId == 0)
                {
                    out.kind = kBroadcast;
                    out.bytes.assign(event->data, event->data + event->length);
                    out.port = ntohs(reinterpret_cast<const sockaddr_in*>(&event->buffer->address)->sin_port);
                }
                else
                {
                    ZNET::UsrConnection& usr = connections.User(event->connectionId);
                    // Read once, so the kind reported and the next state rest on the same value.
                    const uint32_t state = usr.state.load();
                    if (state == ZNET::kStateConnected)
                    {
                        out.kind = kConnect;
                        // From here on, a later system event for this slot no longer finds
                        // kStateConnected and is reported as a disconnect.
                        usr.state.store(ZNET::kStateReported);
                    }
                    else
                    {
                        out.kind = kDisconnect;
                        // Taking the error also resets it, so the slot's next connection does not
                        // inherit it.
                        out.error = usr.error.exchange(ZNET::kOk);
                        if (state == ZNET::kStateClosed)
                            usr.state.store(ZNET::kStateFree);
                    }
                }
                Release(event);
                return out;
            }
            ZNET::UsrChannel& channel = connections.User(event->connectionId).channels[event->channelId];
            if (channel.qos.IsStateUpdate())
            {
                Release(event);  // a marker: the newest state waits in the slot
                // Emptying the slot passes ownership of the event to this call, which must release
                // it below. The marker was a separate event and has already gone back.
                event = channel.receivedState.exchange(nullptr);
                if (event == nullptr)
                    return out;
            }
            out.kind = kData;
            out.combined = event->combined != 0;
            out.fragmentedMessageId = event->fragmentedMessageId;
            out.fragmentIndex = event->fragmentIndex;
            out.fragmentCount = event->fragmentCount;
            // The bytes are copied before Release, since the pool may hand the buffer out again
            // right after it.
            out.bytes.assign(event->data, event->data + event->length);
            Release(event);
            return out;
        }

        // The declaration order matters: topology is built before the members that are given it,
        // and the host is destroyed before the connections and queues it works on.
        ZNET::HostTopology topology;
        ZNET::UserHostBuses userBuses;
        ZNET::ConnectionArray connections;
        ZNET::Host host;

    private:
        // Returns null when either pool is empty. The caller owns the event until it is queued or
        // put in a slot; size must fit the buffer behind the reserved 8 bytes and fit 16 bits.
        ZNET::UserMessageEvent* NewEvent(uint16_t id, uint8_t channelId, const uint8_t* data, size_t size)
        {
            ZNET::ZnetMemoryBuffer* buffer = m_Buses.sentMessages.ProducerAcquire();
            if (buffer == nullptr)
                return nullptr;
            ZNET::UserMessageEvent* event = userBuses.sentEvents.ProducerAcquire();
            if (event == nullptr)
            {
                // The buffer is already taken by now, so it goes back; otherwise each failure here
                // would shrink the shared pool by one.
                m_Buses.sentMessages.ProducerRelease(buffer);
                return nullptr;
            }
            event->buffer = buffer;
            event->data = buffer->Data() + 8;  // room for the largest message header
            // An empty vector may give a null data pointer, which memcpy must not receive even for
            // zero bytes.
            if (size != 0)
                memcpy(event->data, data, size);
            event->length = uint16_t(size);
            event->connectionId = id;
            event->channelId = channelId;
            return event;
        }

        void Release(ZNET::UserMessageEvent* event)
        {
            // The buffer goes back first, as its pointer is read from the event. Buffers belong to
            // the shared buses, events to this host's own pool.
            if (event->buffer != nullptr)
                m_Buses.received.ConsumerRelease(event->buffer);
            userBuses.receivedEvents.ConsumerRelease(event);
        }

        ZNET::CommunicationBuses& m_Buses;
    };

    // A configuration with timeouts short enough for tests.
    inline ZNETConnectionConfig QuickConfig()
    {
        // Fields not set here keep their defaults. Six PingTimeout periods of 50 fit into the
        // DisconnectTimeout of 300, which leaves room for lost pings.
        ZNETConnectionConfig config;
        config.ConnectTimeout = 50;
        config.DisconnectTimeout = 300;
        config.PingTimeout = 50;
        config.ReducedPingTimeout = 20;
        config.ResendTimeout = 100;
        config.MaxConnectionAttempt = 3;
        return config;
    }
}
