// The peer on 127.0.0.1 (port 0 each): the handshake with and without a
// password, ordered and sequenced delivery, round trips, disconnection and
// time-out, unconnected pings, and the RPC frame, byte for byte, directly
// and behind the relay identifiers; the NAT punch-through plug-in's request
// and which introductions it hands up. Every wait pumps the peers until a
// condition holds, under a generous deadline.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <enet/enet.h>
#include "External/RakNet/BitStreamTestSupport.h"
#include "External/RakNet/NatPunchthroughClient.h"
#include "External/RakNet/RPCMessage.h"
#include "External/RakNet/RakPeer.h"

namespace
{
    // A copy of one packet, so that the packet can go back to its peer at once while the test
    // still looks at what it held.
    struct Received
    {
        SystemAddress from;
        RakNetGUID guid;
        std::vector<unsigned char> data;
    };

    // A peer with a log of what it handed up, in arrival order. The helpers below search the whole
    // log, so a test that waits twice for the same identifier has to clear it in between.
    struct TestPeer
    {
        RakNet::RakPeer peer;
        std::vector<Received> got;
        // When set, RPC frames land in the log as bytes instead of being run, which lets a test
        // look at the frame itself.
        bool ignoreRPC = false;

        // The first number limits connections both ways, the second only those that others open.
        // The second needs its own call because a new peer's incoming limit is 0.
        bool Start(unsigned short connections = 4, unsigned short incoming = 4)
        {
            // Port 0 lets the system pick a free port, so tests that run side by side do not
            // collide. Port() reads back which one it was, and is meaningful only after Start.
            SocketDescriptor socket(0, "127.0.0.1");
            if (!peer.Startup(connections, 1, &socket, 1))
                return false;
            peer.SetMaximumIncomingConnections(incoming);
            return true;
        }
        unsigned short Port() const { return peer.GetInternalID().port; }
        SystemAddress Address() const { return peer.GetInternalID(); }
        // Does more than empty a queue: the peer has no thread, so these Receive calls are also
        // what sends, acknowledges and times out. A peer that is not drained stands still.
        void Drain()
        {
            while (Packet* p = ignoreRPC ? peer.ReceiveIgnoreRPC() : peer.Receive())
            {
                // Copies the bytes before the next line gives the packet back, after which its
                // data may no longer be read.
                got.push_back({p->systemAddress, p->guid, std::vector<unsigned char>(p->data, p->data + p->length)});
                peer.DeallocatePacket(p);
            }
        }
        bool Has(unsigned char id) const
        {
            for (const Received& r : got)
                if (!r.data.empty() && r.data[0] == id)
                    return true;
            return false;
        }
        size_t Count(unsigned char id) const
        {
            size_t n = 0;
            for (const Received& r : got)
                n += !r.data.empty() && r.data[0] == id;
            // Each message adds 0 or 1 above, since the whole comparison is converted from bool.
            return n;
        }
    };

    // The 32-bit numbers after each user message's identifier, in arrival
    // order.
    std::vector<uint32_t> Numbers(const TestPeer& peer)
    {
        std::vector<uint32_t> numbers;
        for (const Received& r : peer.got)
        {
            if (r.data[0] != ID_USER_PACKET_ENUM)
                continue;
            RakNet::BitStream in(r.data.data(), r.data.size());
            uint8_t id = 0;
            uint32_t value = 0;
            // A message too short for its number adds nothing, so the result can be smaller than
            // the count of user messages. Tests rely on this to mix bare markers with numbered
            // messages.
            if (in.Read(id) && in.Read(value))
                numbers.push_back(value);
        }
        return numbers;
    }

    // Equal neighbours fail as well, so 3, 5, 5 is rejected and a message delivered twice shows
    // up. An empty list passes, which is why callers also check that something arrived.
    bool StrictlyIncreasing(const std::vector<uint32_t>& numbers)
    {
        for (size_t i = 1; i < numbers.size(); i++)
            if (numbers[i] <= numbers[i - 1])
                return false;
        return true;
    }

    // Pumps every peer until the condition holds; false at the deadline.
    bool PumpUntil(std::initializer_list<TestPeer*> peers, const std::function<bool()>& condition)
    {
        // The steady clock does not jump when the system time is set, so the limit is 20 real
        // seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            // All listed peers run before the condition is tested, so it sees this round's
            // messages. Leaving a peer out of the list is how a test makes that side fall silent.
            for (TestPeer* p : peers)
                p->Drain();
            if (condition())
                return true;
            // Gives other threads a turn without a fixed sleep, which would be added to each
            // loopback round trip.
            std::this_thread::yield();
        }
        return false;
    }

    // Declared early because StartConnected calls it. The default argument stands here and must
    // not be repeated at the definition.
    bool ConnectPair(TestPeer& server, TestPeer& client, const char* password = nullptr);

    // Two started peers, connected both ways, with nothing received yet.
    bool StartConnected(TestPeer& server, TestPeer& client)
    {
        // ConnectPair returns once the client has its answer, which can be before the server hands
        // up its own notice. Without the second wait that notice could arrive after the logs are
        // cleared and upset a later count.
        if (!server.Start() || !client.Start() || !ConnectPair(server, client) ||
            !PumpUntil({&server, &client}, [&] { return server.Has(ID_NEW_INCOMING_CONNECTION); }))
            return false;
        server.got.clear();
        client.got.clear();
        return true;
    }

    bool ConnectPair(TestPeer& server, TestPeer& client, const char* password)
    {
        if (!client.peer.Connect("127.0.0.1", server.Port(), password, password ? static_cast<int>(strlen(password)) : 0))
            return false;
        // True means only that the attempt has ended, be it accepted, refused or failed, so the
        // caller checks which. An answer left in the client's log from an earlier attempt ends the
        // wait at once.
        return PumpUntil({&server, &client}, [&] {
            return client.Has(ID_CONNECTION_REQUEST_ACCEPTED) || client.Has(ID_INVALID_PASSWORD) ||
                   client.Has(ID_NO_FREE_INCOMING_CONNECTIONS) || client.Has(ID_CONNECTION_ATTEMPT_FAILED);
        });
    }
}

// Covers equal passwords, a shorter one, a missing one and one the server did not ask for. All
// mismatches must look the same to the client and leave no connection on either side.
TEST(RakNetPeer, AConnectionIsHandedUpOnlyAfterThePasswordMatches)
{
    struct Case
    {
        const char* serverPassword;
        const char* clientPassword;
        unsigned char clientSees;
    } cases[] = {
        {nullptr, nullptr, ID_CONNECTION_REQUEST_ACCEPTED},
        {"sesame", "sesame", ID_CONNECTION_REQUEST_ACCEPTED},
        {"sesame", "sesam", ID_INVALID_PASSWORD},
        {"sesame", nullptr, ID_INVALID_PASSWORD},
        {nullptr, "sesame", ID_INVALID_PASSWORD},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.serverPassword ? c.serverPassword : "-") + " / " + (c.clientPassword ? c.clientPassword : "-"));
        // New peers for each row, so the client's log holds the answer to this attempt alone.
        TestPeer server, client;
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(client.Start());
        // Set before the client connects, because the password is checked when the first message
        // comes in.
        if (c.serverPassword)
            server.peer.SetIncomingPassword(c.serverPassword, static_cast<int>(strlen(c.serverPassword)));
        ASSERT_TRUE(ConnectPair(server, client, c.clientPassword));
        ASSERT_EQ(client.got.size(), 1u);
        EXPECT_EQ(client.got[0].data, std::vector<unsigned char>{c.clientSees});
        if (c.clientSees == ID_CONNECTION_REQUEST_ACCEPTED)
        {
            // The client already has its answer here; the server's notice may still be on its way.
            ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return server.Has(ID_NEW_INCOMING_CONNECTION); }));
            // The GUIDs cross over in the handshake: each side's notice carries the other side's,
            // compared here with what that side calls its own.
            EXPECT_EQ(server.got[0].guid, client.peer.GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
            EXPECT_EQ(client.got[0].guid, server.peer.GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
            EXPECT_EQ(client.peer.GetExternalID(server.Address()), client.Address());
            EXPECT_EQ(server.peer.NumberOfConnections(), 1u);
            EXPECT_EQ(client.peer.NumberOfConnections(), 1u);
        }
        else
        {
            EXPECT_FALSE(server.Has(ID_NEW_INCOMING_CONNECTION));
            EXPECT_EQ(client.peer.NumberOfConnections(), 0u);
            EXPECT_EQ(server.peer.NumberOfConnections(), 0u);
        }
    }
}

// The server has room for four connections but accepts only one incoming, so the second client is
// turned away by the incoming limit and not by a lack of slots.
TEST(RakNetPeer, ConnectionsBeyondTheIncomingLimitAreRefusedAndAnAlreadyConnectedAddressSaysSo)
{
    TestPeer server, first, second;
    ASSERT_TRUE(server.Start(4, 1));
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(ConnectPair(server, first));
    EXPECT_TRUE(first.Has(ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(ConnectPair(server, second));
    EXPECT_TRUE(second.Has(ID_NO_FREE_INCOMING_CONNECTIONS));

    // Calls Connect directly because ConnectPair would return at once: the first client's log
    // still holds its earlier acceptance, and ID_ALREADY_CONNECTED is not among the answers it
    // waits for.
    ASSERT_TRUE(first.peer.Connect("127.0.0.1", server.Port(), nullptr, 0));
    ASSERT_TRUE(PumpUntil({&server, &first}, [&] { return first.Has(ID_ALREADY_CONNECTED); }));

    EXPECT_FALSE(first.peer.Connect("localhost", server.Port(), nullptr, 0)) << "names are never looked up";
    // Has no socket, so Connect must answer false straight away instead of reporting a failure
    // later through a message.
    RakNet::RakPeer stopped;
    EXPECT_FALSE(stopped.Connect("127.0.0.1", server.Port(), nullptr, 0));
    EXPECT_FALSE(stopped.IsActive());
}

// Sends queue without touching the network, so all 1000 messages wait at the client until the
// first pump and then go out in a burst.
TEST(RakNetPeer, ReliableOrderedMessagesArriveAllAndInOrder)
{
    TestPeer server, client;
    ASSERT_TRUE(StartConnected(server, client));
    const int kMessages = 1000;
    for (int i = 0; i < kMessages; i++)
    {
        RakNet::BitStream message;
        message.Write(static_cast<uint8_t>(ID_USER_PACKET_ENUM));
        message.Write(static_cast<uint32_t>(i));
        ASSERT_TRUE(client.peer.Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 3, server.Address(), false));
    }
    // Waits for the exact count; checking each number afterwards shows that none was lost, doubled
    // or moved.
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return server.Count(ID_USER_PACKET_ENUM) == kMessages; }));
    const std::vector<uint32_t> numbers = Numbers(server);
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kMessages));
    for (int i = 0; i < kMessages; i++)
        ASSERT_EQ(numbers[i], static_cast<uint32_t>(i));
    // 32 is the first channel past the allowed range.
    EXPECT_FALSE(client.peer.Send("x", 1, HIGH_PRIORITY, RELIABLE_ORDERED, 32, server.Address(), false)) << "channels 0-31";
    EXPECT_FALSE(client.peer.Send("x", 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, SystemAddress(0x0100007Fu, 1), false));
}

// Unreliable messages may be lost, so the test does not count them. What must hold is that the
// numbers that do arrive rise.
TEST(RakNetPeer, SequencedMessagesNeverArriveOlderThanOneAlreadyReceived)
{
    TestPeer server, client;
    ASSERT_TRUE(StartConnected(server, client));
    // A final reliable marker on the same channel tells when everything
    // that will arrive has arrived.
    for (uint32_t i = 0; i < 200; i++)
    {
        RakNet::BitStream message;
        message.Write(static_cast<uint8_t>(ID_USER_PACKET_ENUM));
        message.Write(i);
        ASSERT_TRUE(client.peer.Send(&message, HIGH_PRIORITY, UNRELIABLE_SEQUENCED, 1, server.Address(), false));
    }
    // One above the identifier of the numbered messages, so Numbers passes over it.
    const unsigned char marker = ID_USER_PACKET_ENUM + 1;
    ASSERT_TRUE(client.peer.Send(reinterpret_cast<const char*>(&marker), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 1, server.Address(), false));
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return server.Has(marker); }));
    const std::vector<uint32_t> numbers = Numbers(server);
    EXPECT_TRUE(StrictlyIncreasing(numbers));
    EXPECT_FALSE(numbers.empty()) << "some sequenced messages arrive on loopback";
}

namespace
{
    // A relay on 127.0.0.1 between one client and a server: what the server
    // sends goes straight on; the client's datagrams, once swapping is on,
    // go on in swapped pairs, so of each pair the later arrives first.
    struct SwappingRelay
    {
        // -1 means not open, which keeps the destructor from closing a descriptor that was never
        // obtained.
        int socket = -1;
        sockaddr_in server = {};
        sockaddr_in client = {};
        bool haveClient = false;
        bool swapping = false;
        // The earlier datagram of a pair, waiting for its partner. It has to be a copy, since the
        // receive buffer is overwritten by the next read.
        std::vector<unsigned char> held;

        ~SwappingRelay()
        {
            if (socket >= 0)
                close(socket);
        }
        // Returns the port the client should connect to, in host byte order, or 0 when the socket
        // could not be opened or bound.
        unsigned short Open(unsigned short serverPort)
        {
            // The leading :: is needed because the member named socket hides the system function.
            socket = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in self = {};
            self.sin_family = AF_INET;
            self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&self), sizeof(self)) != 0)
                return 0;
            socklen_t length = sizeof(self);
            // The bind above asked for port 0. This call overwrites self with the address really
            // given, from which the returned port is read.
            getsockname(socket, reinterpret_cast<sockaddr*>(&self), &length);
            server.sin_family = AF_INET;
            server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            server.sin_port = htons(serverPort);
            return ntohs(self.sin_port);
        }
        void SendTo(const sockaddr_in& to, const unsigned char* data, size_t size)
        {
            sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
        // Passes on whatever is waiting and returns without blocking. PumpUntil knows only the
        // peers, so tests that use the relay call this themselves.
        void Pump()
        {
            // Larger than ENet's default datagram size, which stays below 1500 bytes, so none is
            // cut short.
            unsigned char buffer[2048];
            for (;;)
            {
                sockaddr_in from = {};
                // Set again for each read, because recvfrom replaces it with the length of the
                // address it stored.
                socklen_t length = sizeof(from);
                // The relay shares its thread with both peers. A blocking read would wait for a
                // datagram that neither of them could send.
                const ssize_t got = recvfrom(socket, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
                if (got <= 0)
                    return;
                const size_t size = static_cast<size_t>(got);
                // The sender's address tells the direction. Both sides of the comparison are in
                // network byte order, so nothing is converted.
                if (from.sin_port == server.sin_port && from.sin_addr.s_addr == server.sin_addr.s_addr)
                {
                    // Until the client has sent something, its address is unknown and there is
                    // nowhere to forward to.
                    if (haveClient)
                        SendTo(client, buffer, size);
                    continue;
                }
                client = from;
                haveClient = true;
                // Datagrams A, B, C, D go out as B, A, D, C: A is held, B goes out followed by A,
                // and the same again for C and D.
                if (!swapping)
                    SendTo(server, buffer, size);
                else if (held.empty())
                    held.assign(buffer, buffer + size);
                else
                {
                    SendTo(server, buffer, size);
                    SendTo(server, held.data(), held.size());
                    held.clear();
                }
            }
        }
    };
}

// Loopback alone rarely reorders datagrams, so the relay forces it. Once a newer message of a
// channel has been received, an older one arriving after it must be discarded.
TEST(RakNetPeer, ASequencedMessageOlderThanOneReceivedIsDropped)
{
    TestPeer server, client;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(client.Start());
    SwappingRelay relay;
    const unsigned short relayPort = relay.Open(server.Port());
    ASSERT_NE(relayPort, 0);
    // To the client the relay is the server. Sends must use this address, since the client has no
    // connection to the server's real one.
    const SystemAddress viaRelay(0x0100007Fu, relayPort);
    ASSERT_TRUE(client.peer.Connect("127.0.0.1", relayPort, nullptr, 0));
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] {
        // Runs inside the condition so that datagrams move between the peers in each round of the
        // wait.
        relay.Pump();
        return client.Has(ID_CONNECTION_REQUEST_ACCEPTED) && server.Has(ID_NEW_INCOMING_CONNECTION);
    }));
    server.got.clear();
    // Turned on only after the handshake, so that connecting does not depend on how its datagrams
    // pair up.
    relay.swapping = true;
    const uint32_t kSent = 100;
    for (uint32_t i = 0; i < kSent; i++)
    {
        RakNet::BitStream message;
        message.Write(static_cast<uint8_t>(ID_USER_PACKET_ENUM));
        message.Write(i);
        ASSERT_TRUE(client.peer.Send(&message, HIGH_PRIORITY, UNRELIABLE_SEQUENCED, 2, viaRelay, false));
        // One message a datagram: the peer sends what it queued here.
        client.Drain();
        // When messages 0 and 1 form a pair, the server gets 1 first and must then drop 0. Had
        // both gone out in one datagram, swapping datagrams would not change their order.
        relay.Pump();
    }
    // A datagram still held is not passed on after this. ENet repeats reliable data that is not
    // acknowledged, so the marker below still gets through.
    relay.swapping = false;
    const unsigned char marker = ID_USER_PACKET_ENUM + 1;
    ASSERT_TRUE(client.peer.Send(reinterpret_cast<const char*>(&marker), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 2, viaRelay, false));
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] {
        relay.Pump();
        return server.Has(marker);
    }));
    const std::vector<uint32_t> numbers = Numbers(server);
    EXPECT_TRUE(StrictlyIncreasing(numbers)) << "never older than one already received";
    EXPECT_FALSE(numbers.empty());
    // Less than, and not exactly half: the client's other datagrams, such as acknowledgements, go
    // through the relay too and can take a place in a pair.
    EXPECT_LT(numbers.size(), kSent) << "the older of each swapped pair is dropped";
}

TEST(RakNetPeer, RoundTripsAreMeasuredForConnectionsOnly)
{
    TestPeer server, client;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(client.Start());
    // -1 stands for no connection, since 0 is a possible round trip on loopback. For the same
    // reason the checks after connecting accept 0.
    EXPECT_EQ(client.peer.GetLastPing(server.Address()), -1);
    ASSERT_TRUE(ConnectPair(server, client));
    // The handshake's own acknowledgements have measured the connection.
    EXPECT_GE(client.peer.GetAveragePing(server.Address()), 0);
    EXPECT_GE(client.peer.GetLastPing(server.Address()), 0);
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return server.Has(ID_NEW_INCOMING_CONNECTION); }));
    // Each side measures for itself, so the server needs a value of its own.
    EXPECT_GE(server.peer.GetLastPing(client.Address()), 0);
    client.peer.CloseConnection(server.Address(), false);
    // Nothing was pumped since the close: the closing side forgets the connection within the call.
    EXPECT_EQ(client.peer.GetLastPing(server.Address()), -1) << "closed";
    EXPECT_EQ(client.peer.GetAveragePing(SystemAddress(0x0100007Fu, 9)), -1);
}

// The two ways a connection ends for the side that did not close it: told by the other side, or
// noticed through silence.
TEST(RakNetPeer, ANotifiedCloseArrivesAs19AndASilentSideTimesOutAs20)
{
    TestPeer server, client;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(ConnectPair(server, client));
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return server.Has(ID_NEW_INCOMING_CONNECTION); }));
    server.peer.CloseConnection(client.Address(), true);
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return client.Has(ID_DISCONNECTION_NOTIFICATION); }));
    EXPECT_FALSE(server.Has(ID_DISCONNECTION_NOTIFICATION)) << "the closing side hears nothing";
    EXPECT_EQ(client.peer.NumberOfConnections(), 0u);

    // Both logs still hold the notices of the first connection, which would end the next two waits
    // before the second connection is made.
    server.got.clear();
    client.got.clear();
    // Given for all connections, so it also covers the one made on the next line. With the default
    // of ten seconds the loss would take far longer to show.
    server.peer.SetTimeoutTime(200, UNASSIGNED_SYSTEM_ADDRESS);
    ASSERT_TRUE(ConnectPair(server, client));
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return server.Has(ID_NEW_INCOMING_CONNECTION); }));
    client.peer.CloseConnection(server.Address(), false);
    // Only the server is pumped: the client has dropped the connection
    // without a word.
    ASSERT_TRUE(PumpUntil({&server}, [&] { return server.Has(ID_CONNECTION_LOST); }));
    EXPECT_EQ(server.peer.NumberOfConnections(), 0u);
}

namespace
{
    // A bare ENet host speaking to the layer's peer: its channels and the
    // connect data that marks the layer's connections.
    const size_t kLayerChannels = 34;
    // Passed as the data argument of enet_host_connect, which ENet delivers to the accepting host
    // with the connect event. It must equal the value the layer itself uses.
    const enet_uint32 kLayerConnectData = 0x4B56524Eu;

    // Connects and answers pings as ENet does by itself, but says nothing of the layer's
    // handshake. It owns its host and destroys it at the end.
    struct BareHost
    {
        // A null address gives a host that can only connect out; a real one lets it accept. There
        // is room for one peer, and the two zeros leave bandwidth unlimited.
        explicit BareHost(const ENetAddress* address) : host(enet_host_create(address, 1, kLayerChannels, 0, 0)) {}
        ~BareHost()
        {
            if (host != nullptr)
                enet_host_destroy(host);
        }
        // Services the host; true once the connection has ended.
        bool Dropped()
        {
            ENetEvent event;
            // A wait of 0 handles what is there and returns at once, so the loop ends when no
            // event is left. Like the layer's peers, this host does its work only when called.
            while (enet_host_service(host, &event, 0) > 0)
            {
                // Both flags stay set once true, so a test can still ask after the end whether
                // there was a connection at all.
                connected = connected || event.type == ENET_EVENT_TYPE_CONNECT;
                dropped = dropped || event.type == ENET_EVENT_TYPE_DISCONNECT;
                // A received packet belongs to the application, so it has to be destroyed here or
                // it would leak.
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            }
            return dropped;
        }
        ENetHost* host;
        bool connected = false;
        bool dropped = false;
    };
}

// A handshake that does not finish within the time-out ends: ENet keeps a
// side that answers its pings connected for ever, so a remote host that never
// says the layer's first message would hold a server's slot (enough of them,
// and nobody else can join), and a server that never answers it would leave
// the connect waiting for good.
TEST(RakNetPeer, AnIncomingConnectionThatNeverSaysItsFirstMessageIsDroppedAfterTheTimeOut)
{
    TestPeer server;
    ASSERT_TRUE(server.Start());
    // Applies to the handshake as well: the connection must be gone after about 300 milliseconds,
    // well inside the limit of PumpUntil.
    server.peer.SetTimeoutTime(300, UNASSIGNED_SYSTEM_ADDRESS);
    BareHost silent(nullptr);
    ASSERT_NE(nullptr, silent.host);
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = server.Port();
    // Only prepares the request; it goes out when Dropped services the host.
    ASSERT_NE(nullptr, enet_host_connect(silent.host, &address, kLayerChannels, kLayerConnectData));
    // Servicing the bare host in the condition keeps it answering ENet's pings. The end of the
    // connection therefore has to come from the unfinished handshake and not from a silent line.
    EXPECT_TRUE(PumpUntil({&server}, [&] { return silent.Dropped(); }));
    // Without this the test would also pass if the server had turned the request away before ENet
    // ever connected.
    EXPECT_TRUE(silent.connected);
    EXPECT_FALSE(server.Has(ID_NEW_INCOMING_CONNECTION));
}

// The same stall seen from the connecting side: ENet reports a connection, yet the caller must be
// told that the attempt failed.
TEST(RakNetPeer, AConnectThatTheOtherSideNeverAnswersFailsAs15AfterTheTimeOut)
{
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    BareHost silent(&address);
    ASSERT_NE(nullptr, silent.host);
    ENetAddress bound;
    // The host was created with port 0, so the port it got is read from its socket.
    ASSERT_EQ(0, enet_socket_get_address(silent.host->socket, &bound));
    TestPeer client;
    ASSERT_TRUE(client.Start());
    client.peer.SetTimeoutTime(300, UNASSIGNED_SYSTEM_ADDRESS);
    ASSERT_TRUE(client.peer.Connect("127.0.0.1", bound.port, nullptr, 0));
    EXPECT_TRUE(PumpUntil({&client}, [&] {
        // Called for its work, not its result: it lets ENet accept the connection and answer pings
        // while the layer's first message stays unanswered.
        silent.Dropped();
        return client.Has(ID_CONNECTION_ATTEMPT_FAILED);
    }));
    EXPECT_TRUE(silent.connected) << "ENet connected; the layer's first message went unanswered";
    EXPECT_EQ(0u, client.peer.NumberOfConnections());
}

TEST(RakNetPeer, AnAttemptWithNoOneListeningFailsAs15)
{
    TestPeer listener, client;
    ASSERT_TRUE(listener.Start());
    // Read while the peer still runs, because the port is known only from its open socket.
    const unsigned short port = listener.Port();
    // Closing the socket leaves a port that was free a moment ago and has nobody listening on it.
    listener.peer.Shutdown(0);
    ASSERT_TRUE(client.Start());
    // Two attempts 100 milliseconds apart give up after 200 milliseconds; the defaults of 12 and
    // 500 would take six seconds.
    ASSERT_TRUE(client.peer.Connect("127.0.0.1", port, nullptr, 0, 0, 2, 100));
    ASSERT_TRUE(PumpUntil({&client}, [&] { return client.Has(ID_CONNECTION_ATTEMPT_FAILED); }));
}

TEST(RakNetPeer, AnUnconnectedPingIsAnsweredWithAPongCarryingItsTime)
{
    TestPeer server, pinger;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(pinger.Start());
    // Taken before the ping, so the time that comes back cannot be smaller unless it was damaged
    // on the way.
    const RakNet::Time before = RakNet::GetTime();
    ASSERT_TRUE(pinger.peer.Ping("127.0.0.1", server.Port(), false));
    ASSERT_TRUE(PumpUntil({&server, &pinger}, [&] { return pinger.Has(ID_PONG); }));
    // One byte of identifier and eight of time.
    ASSERT_EQ(pinger.got[0].data.size(), 9u);
    uint64_t time = 0;
    // Puts the time together from its highest byte down: bytes 1 and 2 in a row give 0x0102.
    for (int i = 1; i < 9; i++)
        time = (time << 8) | pinger.got[0].data[i];
    EXPECT_GE(time, before);
    EXPECT_EQ(pinger.got[0].from, server.Address());
    // The server answers the ping inside its own Receive and hands nothing up.
    EXPECT_FALSE(server.Has(ID_PONG));
    EXPECT_FALSE(pinger.peer.Ping("example.com", server.Port(), false));
}

// Compares the messages bit by bit, as the fields after the RPC identifier do not start on byte
// boundaries.
TEST(RakNetPeer, TheRelayedRPCGoesOutAsRelayIdentifierAddressAndTheRPCFrame)
{
    TestPeer proxy, server;
    ASSERT_TRUE(proxy.Start());
    ASSERT_TRUE(server.Start());
    // The proxy takes messages as they come, as a relay would, and does not run any RPC itself.
    proxy.ignoreRPC = true;
    ASSERT_TRUE(ConnectPair(proxy, server));
    ASSERT_TRUE(PumpUntil({&proxy, &server}, [&] { return proxy.Has(ID_NEW_INCOMING_CONNECTION); }));
    proxy.got.clear();
    // Starts with port 5 and no address; the next line fills in the address and leaves the port
    // alone.
    SystemAddress client(0, 5);
    ASSERT_TRUE(client.SetBinaryAddress("1.2.3.4"));
    RakNet::BitStream payload;
    payload.Write(static_cast<uint8_t>(0x5A));
    // Eight different bytes, so a wrong byte order would show in the expected bits.
    const RakNet::Time time = 0x0102030405060708ull;
    ASSERT_TRUE(server.peer.RPC(134, &client, "ab", &payload, HIGH_PRIORITY, RELIABLE_ORDERED, 0, proxy.Address(), &time));
    ASSERT_TRUE(server.peer.RPC(133, nullptr, "ab", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, proxy.Address(), &time));
    ASSERT_TRUE(PumpUntil({&proxy, &server}, [&] { return proxy.got.size() == 2; }));

    // In order: 27, the eight time bytes, 11, a 1 bit for a name sent as text, the name's length 2
    // in 32 bits, the letters a (0x61) and b (0x62), and a 0 bit.
    const std::string rpcFrame = std::string("00011011") + "00000001" "00000010" "00000011" "00000100" "00000101" "00000110" "00000111" "00001000" +
                                 "00001011" + "1" + "00000000000000000000000000000010" "01100001" "01100010" + "0";
    RakNet::BitStream specific(proxy.got[0].data.data(), proxy.got[0].data.size());
    const std::string specificBits = std::string("10000110") + "11111110" "11111101" "11111100" "11111011" "00000000" "00000101" + rpcFrame +
                                     "11100001000" + "0" + "01011010";
    // Messages travel as whole bytes, so the last one may end in padding. These 206 bits take 26
    // bytes, leaving two over; the bits are compared up to there and the byte count separately.
    EXPECT_EQ(RakNetTest::Bits(specific).substr(0, specificBits.size()), specificBits);
    EXPECT_EQ(specific.GetNumberOfBytesUsed(), (specificBits.size() + 7) / 8);
    RakNet::BitStream all(proxy.got[1].data.data(), proxy.got[1].data.size());
    // No target address follows 133, and with no payload the length is 0, written as 111 and eight
    // 0 bits. That makes 161 bits in 21 bytes.
    const std::string allBits = std::string("10000101") + rpcFrame + "11100000000" + "0" + "11100000000";
    EXPECT_EQ(RakNetTest::Bits(all).substr(0, allBits.size()), allBits);
    EXPECT_EQ(all.GetNumberOfBytesUsed(), (allBits.size() + 7) / 8);
}

namespace
{
    // Owns copies of what an RPC function was given, so the test can look at it after the call has
    // returned.
    struct Call
    {
        std::string name;
        std::vector<unsigned char> input;
        unsigned bits = 0;
        SystemAddress sender;
        RakNet::Time timestamp = 0;
    };
    // Global because an RPCFunction is a plain function pointer and cannot carry a test's own
    // state. Tests that use it clear it first.
    std::vector<Call> g_Calls;
    void Record(RPCParameters* p)
    {
        Call call;
        call.name = p->functionName;
        call.bits = p->numberOfBitsOfData;
        // An RPC without a payload may come with a null input. Otherwise the bits are rounded up
        // to bytes: 17 bits copy three.
        if (p->input)
            call.input.assign(p->input, p->input + (p->numberOfBitsOfData + 7) / 8);
        call.sender = p->sender;
        call.timestamp = p->remoteTimestamp;
        g_Calls.push_back(call);
    }
}

TEST(RakNetPeer, RPCsRunOnReceiveByNameWithTheirPayloadAndTimestamp)
{
    g_Calls.clear();
    TestPeer server, client;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(client.Start());
    server.peer.RegisterAsRemoteProcedureCall("Hello", &Record);
    ASSERT_TRUE(ConnectPair(server, client));
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return server.Has(ID_NEW_INCOMING_CONNECTION); }));
    RakNet::BitStream payload;
    // One bit ahead of the 16-bit value shifts it off the byte boundary, so the test shows that
    // payloads are carried by the bit.
    payload.Write1();
    payload.Write(static_cast<uint16_t>(0xABCD));
    const RakNet::Time time = 4242;
    ASSERT_TRUE(client.peer.RPC("Hello", &payload, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server.Address(), false, &time));
    ASSERT_TRUE(client.peer.RPC("Nobody", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server.Address(), false, nullptr));
    // Two outcomes are awaited: the registered function has run, and the name nobody registered
    // has come up as a damaged packet.
    ASSERT_TRUE(PumpUntil({&server, &client}, [&] { return g_Calls.size() == 1 && server.Has(ID_MODIFIED_PACKET); }));
    EXPECT_EQ(g_Calls[0].name, "Hello");
    EXPECT_EQ(g_Calls[0].bits, 17u);
    // A 1 bit followed by 0xABCD is 11010101 11100110 1. Filled up with zeros, that gives D5, E6
    // and 80.
    EXPECT_EQ(g_Calls[0].input, (std::vector<unsigned char>{0xD5, 0xE6, 0x80}));
    EXPECT_EQ(g_Calls[0].timestamp, 4242u);
    EXPECT_EQ(g_Calls[0].sender, client.Address());
    EXPECT_FALSE(server.Has(ID_RPC)) << "run, not handed up";
}

// Each way a frame can be wrong has its own text, and none of them may reach the registered
// function.
TEST(RakNetPeer, TheRPCHandlerSaysWhyAFrameIsRefused)
{
    g_Calls.clear();
    // Not started: decoding a frame and calling its function needs no socket.
    RakNet::RakPeer peer;
    peer.RegisterAsRemoteProcedureCall("Known", &Record);
    // The limit of 256 counts the terminator, so 255 characters is the longest name that passes
    // and this one is the first too long.
    const std::string longName(256, 'n');
    peer.RegisterAsRemoteProcedureCall(longName.c_str(), &Record);
    RakNet::BitStream tooLong;
    EXPECT_FALSE(RakNet::WriteRPCMessage(tooLong, longName.c_str(), nullptr, nullptr));
    // A refused name must leave the stream untouched, or the caller would hold half a frame.
    EXPECT_EQ(tooLong.GetNumberOfBitsUsed(), 0u);
    EXPECT_FALSE(peer.RPC(longName.c_str(), nullptr, HIGH_PRIORITY, RELIABLE, 0, UNASSIGNED_SYSTEM_ADDRESS, true, nullptr));

    auto frame = [](const char* name, const RakNet::BitStream* payload) {
        RakNet::BitStream out;
        RakNet::WriteRPCMessage(out, name, payload, nullptr);
        return std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
    };
    // 32 bytes, so that cutting four off the end takes real payload and not just padding bits.
    RakNet::BitStream bigPayload;
    for (int i = 0; i < 8; i++)
        bigPayload.Write(static_cast<uint32_t>(i));
    std::vector<unsigned char> cut = frame("Known", &bigPayload);
    // The length field still announces the full payload, which is now longer than what is left.
    cut.resize(cut.size() - 4);
    // A name of 256 bytes in the frame's own encoding: count, then bytes.
    RakNet::BitStream longFrame;
    // Built by hand because WriteRPCMessage refuses such a name. The 1 bit says that the name
    // follows as text.
    longFrame.Write(static_cast<uint8_t>(ID_RPC));
    longFrame.Write1();
    longFrame.Write(static_cast<uint32_t>(256));
    longFrame.WriteBytes(longName.data(), 256);
    std::vector<unsigned char> longBytes(longFrame.GetData(), longFrame.GetData() + longFrame.GetNumberOfBytesUsed());
    // The first bit after the identifier is 0, which marks a name sent as an index.
    const std::vector<unsigned char> byIndex = {ID_RPC, 0x00, 0x00};
    const std::vector<unsigned char> notRPC = {ID_USER_PACKET_ENUM};
    // A timestamp header needs eight bytes of time after its identifier, and only two follow.
    const std::vector<unsigned char> shortTimestamp = {ID_TIMESTAMP, 1, 2};
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* error;
    } cases[] = {
        {"unregistered", frame("Other", nullptr), "RPC function Other is not registered"},
        {"a name over the limit", longBytes, "RPC name is damaged or too long"},
        {"payload cut", cut, "RPC payload shorter than its length"},
        {"name index", byIndex, "RPC sent by name index, which this peer does not use"},
        {"not an RPC", notRPC, "Not an RPC message"},
        {"short timestamp", shortTimestamp, "RPC message too short for its timestamp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peer.HandleRPCPacket(reinterpret_cast<const char*>(c.bytes.data()), static_cast<int>(c.bytes.size()),
                                       UNASSIGNED_SYSTEM_ADDRESS),
                  c.error)
            << c.what;
    EXPECT_TRUE(g_Calls.empty());
    const std::vector<unsigned char> good = frame("Known", nullptr);
    // The empty text means the function has run, which the next check confirms.
    EXPECT_EQ(peer.HandleRPCPacket(reinterpret_cast<const char*>(good.data()), static_cast<int>(good.size()), UNASSIGNED_SYSTEM_ADDRESS), "");
    ASSERT_EQ(g_Calls.size(), 1u);
    EXPECT_EQ(g_Calls[0].bits, 0u);
    peer.UnregisterAsRemoteProcedureCall("Known");
    // The same bytes that worked a moment ago are refused, so unregistering takes effect at once.
    EXPECT_EQ(peer.HandleRPCPacket(reinterpret_cast<const char*>(good.data()), static_cast<int>(good.size()), UNASSIGNED_SYSTEM_ADDRESS),
              "RPC function Known is not registered");
}

TEST(RakNetPeer, SettingsAndPluginsAreKept)
{
    // Counts the calls, because repeated attaching and detaching must reach the plug-in only once
    // each.
    struct CountingPlugin : PluginInterface
    {
        int attached = 0, detached = 0;
        void OnAttach(RakPeerInterface*) override { attached++; }
        void OnDetach(RakPeerInterface*) override { detached++; }
    } plugin;
    RakPeerInterface* peer = RakNetworkFactory::GetRakPeerInterface();
    peer->AttachPlugin(&plugin);
    peer->AttachPlugin(&plugin);
    peer->DetachPlugin(&plugin);
    peer->DetachPlugin(&plugin);
    EXPECT_EQ(plugin.attached, 1);
    EXPECT_EQ(plugin.detached, 1);
    peer->SetIncomingPassword("abc", 3);
    char text[8] = {};
    // Goes in as the room in the buffer and comes back as the password's length. No terminator is
    // counted, so the text below ends properly only because the buffer starts zeroed.
    int length = sizeof(text);
    peer->GetIncomingPassword(text, &length);
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(text, "abc");
    peer->InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(peer->IsSecurityInitialized());
    peer->DisableSecurity();
    EXPECT_FALSE(peer->IsSecurityInitialized());
    // The peer was not started, so its GUID is there from construction on.
    EXPECT_NE(peer->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS), UNASSIGNED_RAKNET_GUID);
    RakNetworkFactory::DestroyRakPeerInterface(peer);
}

TEST(RakNetPeer, AFirstMessageWithAPasswordOverTheLimitOrCutShortMakesNoConnection)
{
    // Builds the first message of the handshake by hand: kind, protocol version, a 64-bit GUID,
    // the password's length in 32 bits and its bytes. For a password of two bytes that is 19
    // bytes; the cut version announces two and holds one.
    auto hello = [](const std::string& password, bool cut) {
        RakNet::BitStream message;
        message.Write(static_cast<uint8_t>(1));
        message.Write(static_cast<uint32_t>(1));
        message.Write(static_cast<uint64_t>(77));
        message.Write(static_cast<uint32_t>(password.size()));
        message.WriteBytes(password.data(), password.size());
        std::vector<unsigned char> bytes(message.GetData(), message.GetData() + message.GetNumberOfBytesUsed());
        if (cut)
            bytes.resize(bytes.size() - 1);
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        bool connects;
    } cases[] = {
        {"the right password", hello("pw", false), true},
        {"a password of 256 bytes", hello(std::string(256, 'p'), false), false},
        {"cut short", hello("pw", true), false},
        {"only the kind", std::vector<unsigned char>{1}, false},
    };
    for (const Case& c : cases)
    {
        // Not started: injected messages need no network, so each row tests only how the bytes are
        // read.
        RakNet::RakPeer peer;
        peer.SetIncomingPassword("pw", 2);
        const SystemAddress from(0x0100007Fu, 4000);
        peer.InjectMessage(from, true, c.bytes.data(), c.bytes.size());
        Packet* packet = peer.Receive();
        // The null check comes first because a refused message leaves Receive with nothing to
        // return.
        EXPECT_EQ(c.connects, packet != nullptr && packet->data[0] == ID_NEW_INCOMING_CONNECTION) << c.what;
        peer.DeallocatePacket(packet);
        // Nothing of a connection that was not made is handed up.
        const unsigned char message[] = {ID_USER_PACKET_ENUM, 1};
        // Sent as a user message from the same address. It arrives only if the first message
        // really made a connection.
        peer.InjectMessage(from, false, message, sizeof(message));
        packet = peer.Receive();
        EXPECT_EQ(c.connects, packet != nullptr) << c.what;
        peer.DeallocatePacket(packet);
    }
}

TEST(RakNetPeer, ARemotePeerCannotSendTheLayersOwnNoticesButEverythingItSendsByDesignArrives)
{
    // Each identifier as a connected remote peer's message, alone and behind
    // a timestamp header (the network manager reads the identifier after it).
    struct Case
    {
        unsigned char id;
        bool delivered;
    } cases[] = {
        // Only the local layer makes these: from the wire they would fake a
        // connection, a close or a loss, a refusal, a damaged packet, a pong,
        // or a punch-through outcome.
        {ID_INTERNAL_PING, false},
        {ID_CONNECTION_REQUEST_ACCEPTED, false},
        {ID_CONNECTION_ATTEMPT_FAILED, false},
        {ID_ALREADY_CONNECTED, false},
        {ID_NEW_INCOMING_CONNECTION, false},
        {ID_NO_FREE_INCOMING_CONNECTIONS, false},
        {ID_DISCONNECTION_NOTIFICATION, false},
        {ID_CONNECTION_LOST, false},
        {ID_RSA_PUBLIC_KEY_MISMATCH, false},
        {ID_CONNECTION_BANNED, false},
        {ID_INVALID_PASSWORD, false},
        {ID_MODIFIED_PACKET, false},
        {ID_PONG, false},
        {ID_NAT_PUNCHTHROUGH_FAILED, false},
        {ID_NAT_PUNCHTHROUGH_SUCCEEDED, false},
        // Sent over a connection by design: RPCs, the facilitator's and the
        // master server's and the tester's messages and their requests, and
        // the engine's own.
        {ID_RPC, true},
        {ID_NAT_PUNCHTHROUGH_REQUEST, true},
        {ID_NAT_INTRODUCTION, true},
        {ID_NAT_INTRODUCTION_REFUSED, true},
        {ID_NAT_TARGET_NOT_CONNECTED, true},
        {ID_NAT_CONNECTION_TO_TARGET_LOST, true},
        {ID_DATABASE_QUERY_REPLY, true},
        {ID_DATABASE_UNKNOWN_TABLE, true},
        {ID_DATABASE_INCORRECT_PASSWORD, true},
        {ID_NAT_TYPE_DETECTION_REQUEST, true},
        {ID_NAT_TYPE_DETECTION_RESULT, true},
        {ID_USER_PACKET_ENUM, true},
        {ID_USER_PACKET_ENUM + 8, true},
        {255, true},
    };
    TestPeer server, client;
    ASSERT_TRUE(StartConnected(server, client));
    // Both ways: a client faking a player's loss to the server, a server
    // faking a close to the client.
    for (int direction = 0; direction < 2; direction++)
    {
        TestPeer& from = direction == 0 ? client : server;
        TestPeer& to = direction == 0 ? server : client;
        SCOPED_TRACE(direction == 0 ? "client to server" : "server to client");
        // Without this the RPC identifier followed by 0x5A would be taken as a frame and run,
        // instead of showing up in the log.
        to.ignoreRPC = true;
        to.got.clear();
        const SystemAddress target = direction == 0 ? server.Address() : client.Address();
        size_t expectedDrops = 0;
        for (const Case& c : cases)
        {
            const char plain[] = {static_cast<char>(c.id), 0x5A};
            // The timestamp identifier, eight bytes of time with the value 42, then at index 9 the
            // identifier under test and one byte of content.
            char stamped[11] = {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 42, static_cast<char>(c.id), 0x5A};
            ASSERT_TRUE(from.peer.Send(plain, sizeof(plain), HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, false));
            ASSERT_TRUE(from.peer.Send(stamped, sizeof(stamped), HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, false));
            // Each notice is sent twice, plain and stamped. With 15 such rows, 30 drops are
            // expected in each direction.
            expectedDrops += c.delivered ? 0 : 2;
        }
        // A last message on the same ordered channel: once it is in,
        // everything before it has been handled.
        RakNet::BitStream last;
        last.Write(static_cast<uint8_t>(ID_USER_PACKET_ENUM));
        last.Write(static_cast<uint32_t>(0xC0FFEE));
        ASSERT_TRUE(from.peer.Send(&last, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, false));
        ASSERT_TRUE(PumpUntil({&server, &client}, [&] {
            // The case messages that carry the user identifier have one byte after it, too few for
            // a number, so they cannot be mistaken for this end mark.
            const std::vector<uint32_t> numbers = Numbers(to);
            return std::find(numbers.begin(), numbers.end(), 0xC0FFEEu) != numbers.end();
        }));
        // Compares whole messages, so what is delivered must arrive exactly once with its content
        // unchanged.
        for (const Case& c : cases)
        {
            const std::vector<unsigned char> plain{c.id, 0x5A};
            const std::vector<unsigned char> stamped{ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 42, c.id, 0x5A};
            size_t plainSeen = 0, stampedSeen = 0;
            for (const Received& r : to.got)
            {
                plainSeen += r.data == plain;
                stampedSeen += r.data == stamped;
            }
            EXPECT_EQ(plainSeen, c.delivered ? 1u : 0u) << "identifier " << int(c.id);
            EXPECT_EQ(stampedSeen, c.delivered ? 1u : 0u) << "identifier " << int(c.id) << " behind a timestamp";
        }
        // The receiving peer differs between the two directions, so its count starts from 0 each
        // time.
        EXPECT_EQ(to.peer.DroppedNoticeCount(), expectedDrops);
        EXPECT_TRUE(to.peer.IsConnected(from.Address())) << "the sender is not cut off for it";
        EXPECT_EQ(to.peer.NumberOfConnections(), 1u);
    }
}

TEST(RakNetNatPunchthroughClient, OnlyTheAskedFacilitatorsIntroductionOfTheTargetIsHandedUpAs74)
{
    // The plug-in outlives the peer it is attached to.
    NatPunchthroughClient client;
    TestPeer facilitator, stranger, asker;
    ASSERT_TRUE(facilitator.Start() && stranger.Start() && asker.Start());
    // A request needs both an attached peer and a connection to the facilitator; the two refusals
    // here take away one after the other.
    EXPECT_FALSE(client.OpenNAT(RakNetGUID(777), facilitator.Address())) << "not attached";
    asker.peer.AttachPlugin(&client);
    EXPECT_FALSE(client.OpenNAT(RakNetGUID(777), facilitator.Address())) << "not connected to the facilitator";
    ASSERT_TRUE(ConnectPair(facilitator, asker));
    ASSERT_TRUE(ConnectPair(stranger, asker));
    // The asker's log already holds the facilitator's acceptance, so the second ConnectPair
    // returns at once. This wait is what gives the connection to the stranger time to form.
    ASSERT_TRUE(PumpUntil({&facilitator, &stranger, &asker}, [&] {
        return facilitator.Has(ID_NEW_INCOMING_CONNECTION) && stranger.Has(ID_NEW_INCOMING_CONNECTION);
    }));
    ASSERT_TRUE(client.OpenNAT(RakNetGUID(777), facilitator.Address()));
    ASSERT_TRUE(PumpUntil({&facilitator, &asker}, [&] { return facilitator.Has(ID_NAT_PUNCHTHROUGH_REQUEST); }));
    // The request is its identifier and the target's GUID as eight bytes, highest first: 777 is 3
    // × 256 + 9, hence the closing 3 and 9.
    for (const Received& r : facilitator.got)
        if (r.data[0] == ID_NAT_PUNCHTHROUGH_REQUEST)
            EXPECT_EQ(r.data, (std::vector<unsigned char>{ID_NAT_PUNCHTHROUGH_REQUEST, 0, 0, 0, 0, 0, 0, 3, 9})) << "64, the target GUID";
    asker.got.clear();

    // The two addresses tell the results apart: only the right introduction names the first, and
    // the ones to be ignored name the other.
    const SystemAddress target(0x0100007Fu, 4242), other(0x0100007Fu, 4343);
    // The last byte says whether the receiving side is the one that asked.
    auto introduction = [](unsigned char identifier, uint64_t guid, const SystemAddress& address, uint8_t asked) {
        RakNet::BitStream message;
        message.Write(static_cast<uint8_t>(identifier));
        message.Write(guid);
        message.Write(address);
        message.Write(asked);
        return message;
    };
    // Ends after one byte, where a GUID of eight is expected.
    RakNet::BitStream shortIntroduction;
    shortIntroduction.Write(static_cast<uint8_t>(ID_NAT_INTRODUCTION));
    shortIntroduction.Write(static_cast<uint8_t>(1));
    RakNet::BitStream marker;
    marker.Write(static_cast<uint8_t>(ID_USER_PACKET_ENUM));
    const SystemAddress askerAddress = asker.Address();
    // Order matters within one sender, since its messages share an ordered channel: the accepted
    // introduction must come after the wrong ones and before the repeated one. Between the two
    // senders there is no order, so each ends with a marker of its own.
    const struct
    {
        TestPeer* from;
        RakNet::BitStream message;
    } sent[] = {
        {&stranger, introduction(ID_NAT_INTRODUCTION, 777, other, 1)},     // not the facilitator asked
        {&facilitator, introduction(ID_NAT_INTRODUCTION, 778, other, 1)},  // not the target asked for
        {&facilitator, shortIntroduction},
        {&facilitator, introduction(ID_NAT_INTRODUCTION, 777, target, 1)},  // the answer
        {&facilitator, introduction(ID_NAT_INTRODUCTION, 777, other, 1)},   // nothing is asked any more
        {&stranger, introduction(ID_NAT_INTRODUCTION_REFUSED, 5, other, 0)},  // someone failed to reach this peer
        {&facilitator, marker},
        {&stranger, marker},
    };
    for (const auto& s : sent)
        ASSERT_TRUE(s.from->peer.Send(&s.message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, askerAddress, false));
    ASSERT_TRUE(PumpUntil({&facilitator, &stranger, &asker}, [&] { return asker.Count(ID_USER_PACKET_ENUM) == 2; }));
    // One success, one failure and the two markers. The other four introductions must leave
    // nothing in the log.
    ASSERT_EQ(asker.got.size(), 4u);
    EXPECT_EQ(asker.Count(ID_NAT_PUNCHTHROUGH_SUCCEEDED), 1u);
    EXPECT_EQ(asker.Count(ID_NAT_PUNCHTHROUGH_FAILED), 1u);
    for (const Received& r : asker.got)
        if (r.data[0] == ID_NAT_PUNCHTHROUGH_SUCCEEDED)
        {
            EXPECT_EQ(r.data, (std::vector<unsigned char>{ID_NAT_PUNCHTHROUGH_SUCCEEDED, 1})) << "this side asked";
            // The notice comes up under the introduced target's address and GUID, not those of the
            // facilitator that sent it, so the caller can go on to connect to it.
            EXPECT_EQ(r.from, target);
            EXPECT_EQ(r.guid.g, 777u);
        }
        else if (r.data[0] == ID_NAT_PUNCHTHROUGH_FAILED)
        {
            EXPECT_EQ(r.data, (std::vector<unsigned char>{ID_NAT_PUNCHTHROUGH_FAILED, 0})) << "a 0 bit: the other side asked";
            EXPECT_EQ(r.from, other);
            EXPECT_EQ(r.guid.g, 5u);
        }
}
