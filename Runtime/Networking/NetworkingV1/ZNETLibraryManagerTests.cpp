// The transport library under the poll reactor on 127.0.0.1 with a clock the
// test moves: host ids and their orders, refusals of topologies, sizes and
// settings, receiving across hosts, discovery without broadcast addresses,
// a discovery packet sent straight to a host, and the profiler's words.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <string>
#include <vector>
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Networking/NetworkingV1/ZNETLibraryManager.h"
#include "Runtime/Networking/NetworkingV1/ZNETManager.h"
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Testing/LogCapture.h"
#include "Testing/ZnetLoopback.h"

using namespace ZnetTest;

namespace
{
    // Under the poll model the reactor works inside Update, so a test decides exactly when packets
    // move.
    ZNETGlobalProfile PollLibrary()
    {
        ZNETGlobalProfile profile;
        profile.ReactorModel = kPollReactor;
        return profile;
    }

    ZNETConnectionConfig ManagerConfig()
    {
        ZNETConnectionConfig config = QuickConfig();
        config.AddChannel(kZNETReliable);
        return config;
    }

    // The order of the members matters, as they are built from top to bottom. The fake clock must
    // exist before the manager, and config before the topology that takes its address. Destruction
    // runs the other way, so the manager goes while the clock is still there.
    struct Library
    {
        Library() : config(ManagerConfig()), topology(&config, 4), manager(PollLibrary()) {}
        // Port 0 lets the system pick a free port, so tests don't collide; a test that needs the
        // number asks the host for it. The two last zeros leave the simulator off.
        int Add() { return manager.AddHost(topology, "127.0.0.1", 0, 0, 0); }
        void Run(int times = 1)
        {
            // Each round is one reactor turn followed by one step of the clock, so timers in the
            // library advance only as fast as the loop runs.
            for (int i = 0; i < times; i++)
            {
                manager.Update();
                clock.Advance(1);
            }
        }
        FakeClock clock;
        ZNETConnectionConfig config;
        ZNETHostTopology topology;
        ZNET::NetLibraryManager manager;
    };

    // Pops one event through a 256-byte buffer and trims bytes to the size received. The channel
    // is dropped, since no test here looks at it.
    int Pop(ZNET::NetLibraryManager& manager, int& host, uint16_t& connection, std::vector<uint8_t>& bytes, uint8_t& error)
    {
        uint8_t channel = 0;
        uint32_t size = 0;
        bytes.assign(256, 0);
        const int type = manager.PopData(host, connection, channel, bytes.data(), 256, size, error);
        bytes.resize(size);
        return type;
    }
}

TEST(ZnetManagerHosts, IdsAreReusedAndRemovalWaitsForTheAddOrder)
{
    Library lib;
    LogCapture log;
    const int first = lib.Add();
    const int second = lib.Add();
    EXPECT_EQ(0, first);
    EXPECT_EQ(1, second);
    // Removed before the reactor took the add order: gone once it has.
    EXPECT_TRUE(lib.manager.RemoveHost(second));
    // The host is already hidden from callers although its add order is still waiting.
    EXPECT_EQ(nullptr, lib.manager.CheckHost(second));
    EXPECT_NE(std::string::npos, CapturedConsole().find("host id {1} has been already deleted"));
    EXPECT_FALSE(lib.manager.RemoveHost(second));
    // The reactor takes the add, then the remove that follows it.
    lib.Run(2);
    // Host 0 is still there, so the result is true. This call collects a finished order, and the
    // next turns complete the removal that had to wait for the add.
    EXPECT_TRUE(lib.manager.DispatchHosts());
    lib.Run(2);
    EXPECT_EQ(1, lib.Add()) << "the freed id is taken again";
    // The table has two entries, ids 0 and 1, so 7 lies outside it. The same bound shows as "max
    // id {1}" here and as "less than {2}" in the message from Send.
    EXPECT_FALSE(lib.manager.RemoveHost(7));
    EXPECT_NE(std::string::npos, CapturedConsole().find("host id out of bound id {7} max id {1}"));
    uint8_t error = 0;
    const uint8_t byte = 1;
    EXPECT_FALSE(lib.manager.Send(9, 1, 0, &byte, 1, error));
    EXPECT_EQ(ZNET::kWrongHost, error);
    EXPECT_NE(std::string::npos, CapturedConsole().find("host id out of bound id {9} max id should be greater 0 and less than {2}"));
    EXPECT_EQ(-1, lib.manager.AddWsHost(lib.topology, "127.0.0.1", 0));

    // Sixteen at a time.
    for (int i = 2; i < ZNET::kMaxHosts; i++)
        EXPECT_EQ(i, lib.Add());
    // Ids 0 to 15 are taken now, so the next add has no slot and gets -1.
    EXPECT_EQ(-1, lib.Add());
    EXPECT_NE(std::string::npos, CapturedConsole().find("maximum hosts cannot exceed {16}"));
}

TEST(ZnetManagerHosts, RefusesTopologiesAndSettingsItCannotServe)
{
    Library lib;
    LogCapture log;
    // Each row departs from 4 connections, packets of 1500, fragments of 500, a timeout of 100 and
    // no simulator in one respect, so the logged text can be tied to that setting. The fragment of
    // 1465 is smaller than the packet of 1500 and still refused, so the limit lies below the
    // packet size itself. An hour is 3600000 ms, and the timeout row is one above it.
    struct Case
    {
        const char* name;
        uint16_t connections;
        uint16_t packetSize;
        uint16_t fragmentSize;
        uint32_t timeout;
        int minTimeout, maxTimeout;
        const char* logged;
    } cases[] = {
        {"no connection", 0, 1500, 500, 100, 0, 0, "Number of connections should be > 0 and < 65535"},
        {"65535 connections", 65535, 1500, 500, 100, 0, 0, "Number of connections should be > 0 and < 65535"},
        {"packets above the buffers", 4, 2001, 500, 100, 0, 0, "greater than the library's MaxPacketSize"},
        {"fragment beyond the packet", 4, 1500, 1465, 100, 0, 0, "FragmentSize {1465}"},
        {"timeout beyond an hour", 4, 1500, 500, 3600001, 0, 0, "Timeout {3600001} is too big"},
        {"simulator min above max", 4, 1500, 500, 100, 50, 20, "0 < minTimeout < maxTimeout "},
        {"simulator max without min", 4, 1500, 500, 100, 0, 20, "0 < minTimeout < maxTimeout "},
    };
    for (const Case& c : cases)
    {
        ZNETConnectionConfig config = ManagerConfig();
        config.PacketSize = c.packetSize;
        config.FragmentSize = c.fragmentSize;
        config.PingTimeout = c.timeout;
        // Built only after the config has its final values, because the topology is made from that
        // config.
        ZNETHostTopology topology(&config, c.connections);
        EXPECT_EQ(-1, lib.manager.AddHost(topology, "127.0.0.1", 0, c.minTimeout, c.maxTimeout)) << c.name;
        EXPECT_NE(std::string::npos, CapturedConsole().find(c.logged)) << c.name << ": " << CapturedConsole();
    }
    // Getting id 0 also proves that none of the refused topologies used up an id.
    EXPECT_EQ(0, lib.manager.AddHost(lib.topology, "127.0.0.1", 0, 20, 50)) << "a host with a simulator";
}

TEST(ZnetManagerTraffic, ReceivesFromEveryHostInTurnAndChecksSizes)
{
    Library lib;
    const int a = lib.Add();
    const int b = lib.Add();
    lib.Run(2);
    int host = -1;
    uint16_t connection = 0;
    std::vector<uint8_t> bytes;
    // Starts at a value other than kOk, so the check below passes only if the call writes the
    // error itself.
    uint8_t error = 9;
    EXPECT_EQ(ZNET::kNothingEvent, Pop(lib.manager, host, connection, bytes, error));
    EXPECT_EQ(ZNET::kOk, error) << "nothing is not an error";

    // The host was added with port 0, so its real port has to be read back before anyone can
    // connect to it.
    const uint16_t portB = uint16_t(lib.manager.CheckHost(b)->GetHost()->GetPort());
    const int id = lib.manager.Connect(a, "127.0.0.1", portB, 0, error);
    ASSERT_NE(0, id);
    std::vector<int> connectedHosts;
    // A connection raises one event on each side, so the loop waits for two. The limit of 500
    // rounds turns a lost handshake into a failed test instead of an endless loop.
    for (int i = 0; i < 500 && connectedHosts.size() < 2; i++)
    {
        lib.Run();
        // Drains the queued connect events before the next turn and stops at the first event of
        // another type.
        while (Pop(lib.manager, host, connection, bytes, error) == ZNET::kConnectEvent)
            connectedHosts.push_back(host);
    }
    ASSERT_EQ(2u, connectedHosts.size());
    // One event belongs to the caller and one to the host it called, not two to the same host.
    EXPECT_NE(connectedHosts[0], connectedHosts[1]);

    LogCapture log;
    // Covers an empty message, one a byte above the limit of 65527, and a small valid one.
    struct Case
    {
        uint32_t size;
        uint8_t error;
        const char* logged;
    } cases[] = {
        {0, ZNET::kBadMessage, "Cannot send message of 0 bytes length"},
        {65528, ZNET::kMessageTooLong, "Max message size cannot be greater than 65527"},
        {5, ZNET::kOk, nullptr},
    };
    // As long as the largest size tried, so the pointer and size passed always describe real
    // memory.
    std::vector<uint8_t> message(65528, 'h');
    const uint32_t outgoing = lib.manager.GetCurrentOutgoingMessageAmount();
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.error == ZNET::kOk, lib.manager.Send(a, uint16_t(id), 0, message.data(), c.size, error)) << c.size;
        EXPECT_EQ(c.error, error) << c.size;
        if (c.logged != nullptr)
            EXPECT_NE(std::string::npos, CapturedConsole().find(c.logged)) << c.size;
        // Only refused sizes go on to the multicast check: the start fails, so no multicast is
        // left open that would need finishing.
        if (c.error != ZNET::kOk)
        {
            EXPECT_FALSE(lib.manager.StartSendMulticast(a, 0, message.data(), c.size, error));
            EXPECT_EQ(c.error, error) << "multicast of " << c.size;
        }
    }
    // Three sends were tried, but only the one of 5 bytes was accepted, so the count grows by one.
    EXPECT_EQ(outgoing + 1, lib.manager.GetCurrentOutgoingMessageAmount());
    // Read before the reactor runs again, so the message sent above has not been counted yet.
    const uint32_t incoming = lib.manager.GetCurrentIncomingMessageAmount();
    int type = ZNET::kNothingEvent;
    for (int i = 0; i < 500 && type != ZNET::kDataEvent; i++)
    {
        lib.Run();
        type = Pop(lib.manager, host, connection, bytes, error);
    }
    ASSERT_EQ(ZNET::kDataEvent, type);
    EXPECT_EQ(b, host);
    EXPECT_EQ("hhhhh", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(incoming + 1, lib.manager.GetCurrentIncomingMessageAmount());

    // Hosts removed with messages queued, unacknowledged and unread give
    // every buffer back to the library.
    for (int i = 0; i < 5; i++)
        lib.manager.Send(a, uint16_t(id), 0, message.data(), 300, error);
    lib.Run(3);
    // Sent after the last turn, so this message has not reached the reactor when the host is
    // removed, while earlier ones had their chance to leave.
    lib.manager.Send(a, uint16_t(id), 0, message.data(), 300, error);
    // Makes sure some buffers are really in use; without this the zero checks at the end would
    // prove nothing.
    EXPECT_GT(lib.manager.GetBuses().sentMessages.GetInFlight() + lib.manager.GetBuses().received.GetInFlight(), 0);
    EXPECT_TRUE(lib.manager.RemoveHost(a));
    EXPECT_TRUE(lib.manager.RemoveHost(b));
    // Each round collects at most one order result and then gives the reactor a turn, so two hosts
    // need several rounds. The loop ends as soon as no host is left, or after ten rounds.
    for (int i = 0; i < 10 && lib.manager.DispatchHosts(); i++)
        lib.Run();
    EXPECT_FALSE(lib.manager.DispatchHosts()) << "both hosts gone";
    // The counts must return to exactly 0: a message kept for resending or never read by the test
    // would show up here as a buffer still out.
    EXPECT_EQ(0, lib.manager.GetBuses().sentMessages.GetInFlight());
    EXPECT_EQ(0, lib.manager.GetBuses().sentPackets.GetInFlight());
    EXPECT_EQ(0, lib.manager.GetBuses().received.GetInFlight());
}

TEST(ZnetManagerDiscovery, NoBroadcastAddressesButADiscoveryPacketStillArrives)
{
    Library lib;
    LogCapture log;
    const int a = lib.Add();
    lib.Run(2);
    uint8_t error = 0;
    // The arguments are acceptable, so the refusal comes from the missing broadcast addresses and
    // gives kWrongOperation.
    EXPECT_FALSE(lib.manager.StartBroadcastDiscovery(a, 47777, 1, 2, 3, "hi", 2, 100, error));
    EXPECT_EQ(ZNET::kWrongOperation, error);
    EXPECT_NE(std::string::npos, CapturedConsole().find("By some reason host doesn't have broadcast addreses"));
    // Port 65535 fails the parameter check, which logs a different reason from the missing
    // addresses.
    EXPECT_FALSE(lib.manager.StartBroadcastDiscovery(a, 0xFFFF, 1, 2, 3, "hi", 2, 100, error));
    EXPECT_NE(std::string::npos, CapturedConsole().find("check parameters, all parameters should be > 0"));
    EXPECT_FALSE(lib.manager.IsBroadcastDiscoveryRunning());
    // Stopping when nothing runs only logs a message.
    lib.manager.StopBroadcastDiscovery();
    EXPECT_NE(std::string::npos, CapturedConsole().find("Broadcasting socket doesn't exist"));

    // The packet a discovering host sends, unicast to this one.
    lib.manager.SetBroadcastCredentials(a, 0x01020304, 7, 8, error);
    // Builds the header by hand, in big-endian order: the type at byte 2, the port at 3-4, the key
    // at 5-8, the version at 41-44 and the subversion at 45-48. Port 41234 is 0xA112, so bytes 3
    // and 4 become A1 and 12. The payload follows directly after the header.
    std::vector<uint8_t> packet(ZNET::kBroadcastHeaderSize, 0);
    packet[2] = ZNET::kBroadcastDiscovery;
    ZNET::WriteU16BE(&packet[3], 41234);
    ZNET::WriteU32BE(&packet[5], 0x01020304);
    ZNET::WriteU32BE(&packet[41], 7);
    ZNET::WriteU32BE(&packet[45], 8);
    const std::string payload = "game:5";
    packet.insert(packet.end(), payload.begin(), payload.end());
    RawSocket peer;
    peer.SendTo(uint16_t(lib.manager.CheckHost(a)->GetHost()->GetPort()), packet);
    int host = -1;
    uint16_t connection = 9;
    std::vector<uint8_t> bytes;
    int type = ZNET::kNothingEvent;
    // Stops at the first event of whatever type, and the assertion after it then demands a
    // broadcast event.
    for (int i = 0; i < 200 && type == ZNET::kNothingEvent; i++)
    {
        lib.Run();
        type = Pop(lib.manager, host, connection, bytes, error);
    }
    ASSERT_EQ(ZNET::kBroadcastEvent, type);
    EXPECT_EQ(a, host);
    char address[64];
    int port = 0;
    lib.manager.GetBroadcastConnectionInfo(a, address, sizeof(address), port, error);
    EXPECT_EQ(ZNET::kOk, error);
    EXPECT_STREQ("127.0.0.1", address);
    EXPECT_EQ(41234, port) << "the announced port, not the sender's";
    char message[16];
    uint32_t size = 0;
    // The payload "game:5" has 6 bytes and cannot fit in 3. The second call succeeds with a larger
    // buffer, which shows that the failed read did not consume the message.
    lib.manager.GetBroadcastConnectionMessage(a, message, 3, size, error);
    EXPECT_EQ(ZNET::kMessageTooLong, error);
    lib.manager.GetBroadcastConnectionMessage(a, message, sizeof(message), size, error);
    EXPECT_EQ(ZNET::kOk, error);
    // Uses the returned size, because the buffer need not end in a zero byte.
    EXPECT_EQ(payload, std::string(message, size));
}

TEST(ZnetManagerStatistics, WordsComeFromThePacketCountsOfTheirTypes)
{
    Library lib;
    // Each direction and type gets its own number, so a word read from the wrong place gives a
    // wrong value.
    for (int type = 0; type < 40; type++)
    {
        lib.manager.SetPacketStat(0, type, 100 + type);
        lib.manager.SetPacketStat(1, type, 1000 + type);
    }
    lib.manager.SetPacketStat(0, 255, 5);  // beyond the table: ignored
    // Filled with -7, a value no count here has, so words the call leaves alone can be recognised.
    int32_t operation[19];
    for (int32_t& w : operation)
        w = -7;
    lib.manager.GetOperationStats(operation, 19);
    // A word is the sum of both directions for the type with the same number: word 4 is 104 + 1004
    // = 1108, which is 1100 + 2 * 4. Words 11 to 18 must stay untouched.
    for (int k = 0; k < 19; k++)
        EXPECT_EQ(k <= 10 ? 1100 + 2 * k : -7, operation[k]) << "word " << k;

    int32_t message[20];
    for (int32_t& w : message)
        w = -7;
    lib.manager.GetMessageStats(message, 20);
    // Words 3 and 4 hold direction 0 of types 28 and 29 (100 + 28 = 128). Words 6 and 7 hold
    // direction 1 of the same types, and words 10 and 11 direction 1 of types 30 and 31. The -7
    // entries are words that must not be written.
    const std::vector<std::pair<int, int32_t>> expected = {{3, 128}, {4, 129}, {6, 1028}, {7, 1029}, {10, 1030}, {11, 1031},
                                                          {0, -7}, {1, -7}, {8, -7}, {12, -7}, {19, -7}};
    for (const auto& e : expected)
        EXPECT_EQ(e.second, message[e.first]) << "word " << e.first;
}

TEST(ZnetManagerUpdate, RunsOnlyUnderThePollModel)
{
    FakeClock clock;
    LogCapture log;
    ZNETGlobalProfile threaded;
    threaded.ReactorModel = kSelectReactor;
    ZNET::NetLibraryManager manager(threaded);
    manager.Update();
    EXPECT_NE(std::string::npos, CapturedConsole().find("This function should be called with kPollReactor model only"));
    // The fake clock has not moved, so the library's timestamp must equal it exactly.
    EXPECT_EQ(clock.Now(), manager.GetNetworkTimestamp());
}

TEST(ZnetManagerModule, StartingPublishesTheInterfaceAndTheTransportSlot)
{
    // The manager is a global, so this test depends on no earlier one having left it started.
    ASSERT_EQ(nullptr, ZNETManager::GetIfStarted());
    EXPECT_FALSE(ZNETManager::IsStarted());
    ZNETGlobalProfile profile = PollLibrary();
    ZNETManager::InitializeClass(&profile);
    ZNETManager* started = ZNETManager::GetIfStarted();
    ASSERT_NE(nullptr, started);
    EXPECT_TRUE(ZNETManager::IsStarted());
    EXPECT_EQ(static_cast<INetwork*>(started), GetINetwork());
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.ZNETTransportUpdate27);
    EXPECT_FALSE(ZNET::ScriptingUpdater::HasMethod()) << "no managed transport is loaded";
    // The null profile is not used, because the manager already runs; the poll model checked below
    // is still the one from the first start.
    ZNETManager::InitializeClass(nullptr);
    EXPECT_EQ(started, ZNETManager::GetIfStarted()) << "a second start changes nothing";
    EXPECT_EQ(kPollReactor, started->Library().GetConfig().ReactorModel);

    // The profiler reads the words through the interface.
    started->Library().SetPacketStat(0, 28, 12);
    started->Library().SetPacketStat(1, 3, 4);
    NetworkOperationStats operations = {};
    NetworkMessageStats messages = {};
    // The type of the struct passed selects which block is filled.
    GetINetwork()->GetProfilerStats(operations);
    GetINetwork()->GetProfilerStats(messages);
    EXPECT_EQ(4, operations.words[3]);
    EXPECT_EQ(12, messages.words[3]);
    // The slot runs harmlessly without the managed method.
    gPlayerLoopCallbacks.ZNETTransportUpdate27();

    // Takes back everything the start published, so later tests find the globals empty.
    ZNETManager::Cleanup();
    EXPECT_EQ(nullptr, ZNETManager::GetIfStarted());
    EXPECT_EQ(nullptr, GetINetwork());
    EXPECT_EQ(nullptr, gPlayerLoopCallbacks.ZNETTransportUpdate27);
    // A second cleanup with nothing started must do no harm.
    ZNETManager::Cleanup();
}
