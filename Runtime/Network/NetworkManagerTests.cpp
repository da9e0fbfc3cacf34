// The network manager over the real peer on 127.0.0.1 (port 0 each, a
// listen address of 127.0.0.1): the return codes and texts of starting and
// connecting, answers about unknown players, the connection limit, the
// multi-address connect and its 5-second wait on an injected clock, the
// state-send walk, a server with two clients connecting and leaving, a
// client reaching a server by its GUID through the facilitator fake (and
// failing as reported when the facilitator cannot introduce them), and a
// message whose handler ends the peer; the fixed port 25010 in a private
// network namespace of its own.
// Several managers live in one process, each with its own peer.
#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakPeer.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/Serialize/SerializeTraitsGUID.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkManagerTestSupport.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/FakeNatFacilitator.h"
#include "Testing/LogCapture.h"
#include "Testing/PrivateNetworkNamespace.h"


namespace
{
    // Shared by the whole process, because a ConnectClock is a plain function pointer and cannot
    // carry a captured value. It moves just when a test assigns it, and a manager reads it after
    // SetConnectClock was given FakeClock. The deadline in UpdateUntil runs on the real clock and
    // is not affected.
    time_t g_Now = 1000;
    time_t FakeClock() { return g_Now; }

    struct DestroyManager
    {
        // A manager comes from CreateGameManager as an engine object, so it is given back through
        // DestroySingleObject and not through delete. A unique_ptr does not call its deleter for
        // null.
        void operator()(NetworkManager* manager) const { DestroySingleObject(manager); }
    };
    typedef std::unique_ptr<NetworkManager, DestroyManager> ManagerPtr;

    // Managers of their own, outside the manager context.
    ManagerPtr MakeManager()
    {
        // Has to come before the creation below. Tests that use several managers call it several
        // times in one process, so a repeated call has to be harmless.
        StartObjectSystemForTests();
        // The cast is unchecked: it holds because the class ID passed in is the one of
        // NetworkManager itself.
        ManagerPtr manager(static_cast<NetworkManager*>(CreateGameManager(NetworkManager::GetClassIDStatic())));
        // Set before the caller can start or connect, since the address is used when the socket is
        // bound. A test that wants every interface has to replace it before InitializeServer.
        manager->SetListenAddress("127.0.0.1");
        return manager;
    }

    // Messages are processed inside NetworkUpdate, so a manager left out of the list makes no
    // progress here. A round updates the listed managers first and checks the condition after, so
    // at least one update runs even if the condition already holds. The condition is called many
    // times and may do work of its own, such as draining a raw peer. False means that 20 real
    // seconds passed.
    bool UpdateUntil(std::initializer_list<NetworkManager*> managers, const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            for (NetworkManager* manager : managers)
                manager->NetworkUpdate();
            if (condition())
                return true;
            // Gives the processor away between rounds without a fixed sleep, so the wait ends soon
            // after the condition becomes true.
            std::this_thread::yield();
        }
        return false;
    }
}

// One manager holds a port while a second goes through the failing calls and then a connect that
// starts, which also shows that no failure leaves the second one unusable.
TEST(MultiplayerNetworkManager, StartingAndConnectingReturnTheirCodesAndTexts)
{
    ManagerPtr server = MakeManager();
    {
        // The inner scope ends this capture before the captures of the cases begin. Its text
        // serves just to explain a failed start.
        LogCapture capture;
        ASSERT_EQ(server->InitializeServer(4, 0, false), kConnectionOK) << capture.Text();
    }
    EXPECT_TRUE(server->IsServer());
    EXPECT_EQ(server->GetPlayerID(), 0);
    // The server asked for port 0, so the system chose a free one. The cases below need the real
    // number, both to collide with it and to connect to it.
    const int port = server->GetPort();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(server->MaySend(31)) << "a server may send every group";
    // The server draws from batch 0, whose range would begin at 0, yet the first ID handed out is
    // 1.
    EXPECT_EQ(server->AllocateViewID().ToString(), "AllocatedID: 1");

    ManagerPtr other = MakeManager();
    // The cases run in order on the same manager, so each failure must leave it disconnected for
    // the next. The client case passes the used port as its listen port and fails before any
    // connecting. The two host name cases get their peer started and fail on the address, because
    // only IPv4 literals are taken. The GUID case has no facilitator address set, which the text
    // shows as 0.0.0.0.
    const struct
    {
        const char* what;
        std::function<int()> call;
        int code;
        const char* text;
    } cases[] = {
        {"server on a used port", [&] { return other->InitializeServer(4, port, false); }, kFailedToCreatePeer,
         "Failed to initialize network interface. Is the listen port already in use?"},
        {"client on a used port", [&] { return other->Connect("127.0.0.1", port, port, ""); }, kFailedToCreatePeer,
         "Failed to initialize network connection before connecting."},
        {"a host name", [&] { return other->Connect("localhost", port, 0, ""); }, kIncorrectParameters,
         "Failed to connect. This is caused by an incorrect parameters, internal error or too many existing connections."},
        {"one of a list", [&] { return other->Connect(std::vector<std::string>{"localhost"}, port, 0, ""); }, kIncorrectParameters,
         "Failed to connect. This is caused by an incorrect parameters, internal error or too many existing connections."},
        {"an empty list", [&] { return other->Connect(std::vector<std::string>{}, port, 0, ""); }, kEmptyConnectTarget,
         "Empty host IP list given in Connect\n"},
        {"a GUID without a facilitator", [&] { return other->Connect(RakNetGUID(5), 0, ""); }, kFailedToCreatePeer,
         "Failed to connect to NAT facilitator at 0.0.0.0:50005\n"},
    };
    for (const auto& c : cases)
    {
        // A capture for each case, so that the count of 1 belongs to this call alone and a text
        // logged twice is noticed.
        LogCapture capture;
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(capture.Count(c.text), 1u) << c.what << ": " << capture.Text();
        EXPECT_EQ(other->GetPeerType(), kDisconnected) << c.what;
        EXPECT_FALSE(NetworkManagerTestAccess::PingingForConnect(*other)) << c.what;
    }
    LogCapture capture;
    // The OK code says that the attempt has begun, not that it succeeded. The peer type changes
    // when a later NetworkUpdate processes the server's answer, and no update runs here, so the
    // result does not depend on timing.
    EXPECT_EQ(other->Connect("127.0.0.1", port, 0, ""), kConnectionOK);
    EXPECT_EQ(other->GetPeerType(), kDisconnected) << "a client until the server initialises it";
    EXPECT_EQ(capture.Text(), "");
}

TEST(MultiplayerNetworkManager, UnknownPlayersAnswerEmptyAndTheLimitCanTakeTheConnectionCount)
{
    ManagerPtr server = MakeManager();
    ASSERT_EQ(server->InitializeServer(8, 0, false), kConnectionOK);
    {
        LogCapture capture;
        // Index 7 is below the limit of 8 connections, but no player has it. The answers below are
        // the fallbacks for an index missing from the table: "0" for the GUID, port 0, an empty
        // address and a ping of -1.
        server->CloseConnection(7, true);
        EXPECT_EQ(capture.Count("Couldn't close connection because the player is not connected."), 1u);
    }
    EXPECT_EQ(server->GetGUID(7), "0");
    EXPECT_EQ(server->GetPort(7), 0);
    EXPECT_EQ(server->GetIPAddress(7), "");
    EXPECT_EQ(server->GetLastPing(7), -1);
    // The players are put straight into the table with ports 4001 to 4003, without transport
    // connections. That is enough here, because the connection count is the size of the table. The
    // address keeps its first octet in the low byte, so 0x0100007F reads as 127.0.0.1.
    for (int i = 1; i <= 3; i++)
        NetworkManagerTestAccess::AddPlayer(*server, i, SystemAddress(0x0100007Fu, static_cast<uint16_t>(4000 + i)));
    // A limit of -1 stands for the current connection count. With three players in the table it
    // becomes 3, and the transport's limit for incoming connections must follow, or the two would
    // disagree about who may still join.
    server->SetMaxConnections(-1);
    EXPECT_EQ(server->GetMaxConnections(), 3);
    EXPECT_EQ(server->GetPeer()->GetMaximumIncomingConnections(), 3);
    EXPECT_EQ(server->GetIPAddress(2), "127.0.0.1");
    EXPECT_EQ(server->GetPort(2), 4002);
    EXPECT_NE(server->GetGUID(), UNASSIGNED_RAKNET_GUID.ToString());
}

TEST(MultiplayerNetworkManager, AMultiAddressConnectGivesUpFiveSecondsWithoutAPong)
{
    ManagerPtr client = MakeManager();
    client->SetConnectClock(&FakeClock);
    // A port no one listens on: the pings go unanswered.
    ManagerPtr gone = MakeManager();
    // Binding port 0 and disconnecting again yields a port number that was free a moment ago and
    // now has no listener. A fixed number could belong to another program.
    ASSERT_EQ(gone->InitializeServer(1, 0, false), kConnectionOK);
    const int port = gone->GetPort();
    gone->Disconnect(0, true);
    // Must be set before Connect, which notes the start of the wait from this clock.
    g_Now = 1000;
    // The empty entry in the list does not fail the call, unlike the host name in the first test,
    // which returns kIncorrectParameters. The result is OK because the pings went out; giving up
    // is reported later by an update.
    ASSERT_EQ(client->Connect(std::vector<std::string>{"127.0.0.1", "", "127.0.0.1"}, port, 0, "pw"), kConnectionOK);
    EXPECT_TRUE(NetworkManagerTestAccess::PingingForConnect(*client));
    LogCapture capture;
    // The wait has to exceed five whole seconds: 1005 - 1000 = 5 keeps it going, while 1006 - 1000
    // = 6 ends it.
    g_Now = 1005;
    client->NetworkUpdate();
    EXPECT_TRUE(NetworkManagerTestAccess::PingingForConnect(*client)) << "five seconds are not over yet";
    g_Now = 1006;
    client->NetworkUpdate();
    EXPECT_FALSE(NetworkManagerTestAccess::PingingForConnect(*client));
    EXPECT_EQ(capture.Count("Unable to connect internally to NAT target(s), no response."), 1u) << capture.Text();
    // Once given up, the attempt is over. A further update must not log the text again, which
    // would happen if the pinging flag stayed set.
    client->NetworkUpdate();
    EXPECT_EQ(capture.Count("Unable to connect internally to NAT target(s), no response."), 1u);
}

// The count rises with the state sends made from NetworkUpdate. With an empty player table there
// is nobody to send to, so it has to stay at 0 however many updates run.
TEST(MultiplayerNetworkManager, NoStateIsSentWithoutPlayers)
{
    ManagerPtr server = MakeManager();
    ASSERT_EQ(server->InitializeServer(4, 0, false), kConnectionOK);
    server->m_Sendrate = 15.0f;
    for (int i = 0; i < 100; i++)
        server->NetworkUpdate();
    EXPECT_EQ(server->GetStateSendCount(), 0);
}

TEST(MultiplayerNetworkManager, AServerAndTwoClientsConnectAndLeaveWithTheTransportsEvents)
{
    ManagerPtr server = MakeManager();
    ManagerPtr first = MakeManager();
    ManagerPtr second = MakeManager();
    ManagerPtr wrong = MakeManager();
    // Set before the server starts, and InitializeServer must not drop it, since the refusal of
    // the fourth manager depends on it.
    server->SetIncomingPassword("pw");
    ASSERT_EQ(server->InitializeServer(4, 0, false), kConnectionOK);
    EXPECT_TRUE(server->IsPasswordProtected()) << "a server keeps its password";
    const int port = server->GetPort();
    LogCapture capture;
    ASSERT_EQ(first->Connect("127.0.0.1", port, 0, "pw"), kConnectionOK);
    // The list form pings its addresses first and connects after an answer, so this test covers
    // both ways to connect against the same server.
    ASSERT_EQ(second->Connect(std::vector<std::string>{"127.0.0.1"}, port, 0, "pw"), kConnectionOK);
    ASSERT_EQ(wrong->Connect("127.0.0.1", port, 0, "nope"), kConnectionOK);
    // Each client asks for its initialisation and gets its player ID; the
    // one with the wrong password is told why.
    ASSERT_TRUE(UpdateUntil({server.get(), first.get(), second.get(), wrong.get()}, [&] {
        // The conditions are awaited together because the order in which the clients finish is
        // open. The refused manager is in the update list too: the reason for its refusal arrives
        // as a message and is logged when its own update processes it.
        return first->IsClient() && second->IsClient() && server->GetConnectionCount() == 2 &&
               capture.Count("The remote system is using a password and has refused our connection because we did not set the correct password.") == 1;
    })) << capture.Text();
    // Counts transport connections, not table entries. The refused client must not remain as a
    // third one.
    EXPECT_EQ(server->GetPeer()->NumberOfConnections(), 2u);
    // Which client is listed first depends on arrival, so the sum is checked: 1 + 2 = 3 either
    // way.
    EXPECT_EQ(first->GetPlayerID() + second->GetPlayerID(), 3) << "players 1 and 2";
    EXPECT_EQ(first->GetConnectionCount(), 1) << "a client's table holds the server";
    // Nothing translates ports on the loopback interface, so the port seen from outside must equal
    // the one the client bound.
    EXPECT_EQ(first->GetPeer()->GetExternalID(UNASSIGNED_SYSTEM_ADDRESS).port, first->GetPort());
    first->Disconnect(0, true);
    second->Disconnect(0, true);
    // The server learns of the departures from messages, so it needs updates of its own. The two
    // clients have already disconnected and are left out.
    ASSERT_TRUE(UpdateUntil({server.get()}, [&] { return server->GetConnectionCount() == 0; })) << capture.Text();
    // The count is the length of the vector of flags, not the number of flags set. Two players
    // made it two long, and their leaving clears flags without shortening it, so a later player
    // can take the lowest free index again.
    EXPECT_EQ(server->GetInitIndexCount(), 2u) << "the freed init indices stay for the next players";
    EXPECT_EQ(server->GetPeer()->NumberOfConnections(), 0u);
    // With true for resetParameters the password goes as well, which is why the server no longer
    // counts as protected below. The port reads 0 because no running peer is left to ask.
    server->Disconnect(0, true);
    EXPECT_EQ(server->GetPeerType(), kDisconnected);
    EXPECT_EQ(server->GetPort(), 0);
    EXPECT_FALSE(server->IsPasswordProtected());
}

namespace
{
    using MultiplayerStoredFormTest = ObjectStoredFormTest;
    // Together with the byte orders this gives four runs: with and without type trees, each in
    // little and big endian.
    const bool kTrees[] = {false, true};
    const bool kByteOrders[] = {false, true};

    // The manager's stored layout, with values of any kind.
    struct StoredNetworkManager
    {
        int debugLevel = 0;
        float sendRate = 15.0f;
        NetworkManager::AssetToPrefab assetToPrefab;
        // Names and order have to match the manager's own stored fields. The data is written under
        // the manager's class ID and type name and then read by the real manager, so a renamed or
        // moved field here would no longer reach the setting it is meant to test.
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(debugLevel, "m_DebugLevel");
            transfer.Transfer(sendRate, "m_Sendrate");
            transfer.Transfer(assetToPrefab, "m_AssetToPrefab");
        }
    };
}

TEST_F(MultiplayerStoredFormTest, TheManagersSettingsAndPrefabMapRoundTrip)
{
    NetworkManager& source = Make<NetworkManager>();
    source.SetDebugLevel(2);
    source.SetSendRate(30.0f);
    NetworkManager::AssetToPrefab map;
    // The larger key goes in first on purpose. NetworkAssetGUIDLess compares the first word first,
    // so (1,9,9,9) sorts before (2,0,0,0) although its other words are larger. An order by the
    // last word, or by insertion, would put the wrong key at begin().
    map[KorviGUID(2, 0, 0, 0)] = PPtr<GameObject>();
    map[KorviGUID(1, 9, 9, 9)] = PPtr<GameObject>();
    source.SetAssetToPrefab(map);
    for (bool trees : kTrees)
        for (bool bigEndian : kByteOrders)
        {
            SCOPED_TRACE(testing::Message() << (trees ? "safe" : "streamed") << (bigEndian ? " big" : " little"));
            // The source is not changed by the loop, so each of the four combinations starts from
            // the same values and a difference points to one format.
            NetworkManager& read = RoundTrip(source, trees, bigEndian);
            EXPECT_EQ(2, read.GetDebugLevel());
            EXPECT_EQ(30.0f, read.GetSendRate());
            ASSERT_EQ(2u, read.GetAssetToPrefab().size());
            EXPECT_EQ(1u, read.GetAssetToPrefab().begin()->first.data[0]) << "ordered by the first word first";
            EXPECT_EQ(9u, read.GetAssetToPrefab().begin()->first.data[3]);
        }
}

TEST_F(MultiplayerStoredFormTest, StoredValuesTheLayerCannotUseReadAsTheDefaults)
{
    // Each field is judged on its own: with level 2 and a NaN rate the level stays 2 and the rate
    // alone becomes 15. NaN and infinity need rows of their own, because NaN makes every ordered
    // comparison false and infinity is greater than 0, so a plain test for a rate of zero or less
    // would let both through.
    struct Case
    {
        int debugLevel;
        float sendRate;
        int readLevel;
        float readRate;
    } cases[] = {
        {1, 60.0f, 1, 60.0f},
        {3, -1.0f, 0, 15.0f},
        {-1, 0.0f, 0, 15.0f},
        {2, std::numeric_limits<float>::quiet_NaN(), 2, 15.0f},
        {0, std::numeric_limits<float>::infinity(), 0, 15.0f},
    };
    for (const Case& c : cases)
    {
        StoredNetworkManager stored;
        stored.debugLevel = c.debugLevel;
        stored.sendRate = c.sendRate;
        NetworkManager& read = ReadBack<NetworkManager>(WriteValue(NetworkManager::GetClassIDStatic(), stored, "NetworkManager"));
        // Called by hand as the last step of a load from disk, before the settings are compared.
        read.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(c.readLevel, read.GetDebugLevel()) << c.debugLevel;
        EXPECT_EQ(c.readRate, read.GetSendRate()) << c.sendRate;
    }
}

// The demo's fixed port, on every interface of a namespace where only
// 127.0.0.1 exists: a server there takes a client on 127.0.0.1:25010, and
// a second server on the same port is refused with its text.
TEST(MultiplayerNetworkManagerFreshProcessTest, AServerOnTheFixedPortTakesAClientAndASecondServerIsRefused)
{
    // Has to come before any socket is made, because a socket belongs to the network namespace in
    // which it was created. Inside the private one, port 25010 cannot be taken by another program.
    // Where no namespace can be entered, the test is skipped.
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    ManagerPtr server = MakeManager();
    server->SetListenAddress("");
    ASSERT_EQ(server->InitializeServer(4, 25010, false), kConnectionOK);
    EXPECT_EQ(server->GetPort(), 25010);
    ManagerPtr second = MakeManager();
    second->SetListenAddress("");
    {
        LogCapture capture;
        // The first server is still running and holds the port, so this start has to fail. The
        // client further down then shows that the failed attempt did not disturb the first server.
        EXPECT_EQ(second->InitializeServer(4, 25010, false), kFailedToCreatePeer);
        EXPECT_EQ(capture.Count("Failed to initialize network interface. Is the listen port already in use?"), 1u);
    }
    ManagerPtr client = MakeManager();
    LogCapture capture;
    ASSERT_EQ(client->Connect("127.0.0.1", 25010, 0, ""), kConnectionOK);
    ASSERT_TRUE(UpdateUntil({server.get(), client.get()}, [&] { return client->IsClient() && server->GetConnectionCount() == 1; }))
        << capture.Text();
}

namespace
{
    // Copies the bytes in use, so two messages can be compared as vectors and the copy no longer
    // depends on the stream.
    std::vector<unsigned char> Bytes(const RakNet::BitStream& stream)
    {
        return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
    }
}

TEST(MultiplayerMessages, ShortOrStrayMessagesChangeNothingAndAreReportedAsUnhandled)
{
    // This manager is never started. The messages are handed directly to ProcessPacket, so the
    // test needs no sockets and can claim any sender address.
    ManagerPtr manager = MakeManager();
    const SystemAddress from(0x0100007Fu, 4000);
    const SystemAddress proxy(0x0200007Fu, 10746);
    // The words after the identifier are version, server ID, player ID, batch size, number of
    // batches and the batches. Here the size is 0 with one batch, 7, and a size of 0 would give
    // batches without any IDs.
    RakNet::BitStream batchZero;
    batchZero.Write(static_cast<uint8_t>(kClientInit));
    for (uint32_t value : {1u, 0u, 1u, 0u, 1u, 7u})
        batchZero.Write(value);
    // The count claims 1000 batches, 4000 bytes, while one batch of 4 bytes follows. The count
    // must be checked against what is left in the message before anything is read or allocated by
    // it.
    RakNet::BitStream tooManyBatches;
    tooManyBatches.Write(static_cast<uint8_t>(kClientInit));
    for (uint32_t value : {1u, 0u, 1u, 50u, 1000u, 7u})
        tooManyBatches.Write(value);
    // The relay header takes 7 bytes, as the header-only case below shows, and the inner timestamp
    // takes 9 more: its identifier and 8 bytes of time. The inner identifier, 200, is therefore at
    // index 7 + 9 = 16.
    std::vector<unsigned char> timestampedRelay = {kRelayedFromClient, 0x80, 0xFF, 0xFF, 0xFE, 0x0F, 0xA0, ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 0, 200};
    // Proxy version 1 and relay port 40000: only the proxy in use answers
    // a server's request, and only a server asks.
    const std::vector<unsigned char> proxyReply = {kProxyServerInit, 0, 0, 0, 1, 0x9C, 0x40};
    // A rejected message should differ from an acceptable one in a single point, so the proxy
    // replies vary the sender, the proxy switch and the role one at a time. The two 129 cases use
    // a disconnected peer, so that the batch numbers and not the role cause the rejection.
    const struct
    {
        const char* what;
        int peerType;
        bool useProxy;
        std::vector<unsigned char> bytes;
        SystemAddress from;
        const char* text;
    } cases[] = {
        {"nine bytes after a timestamp", kServer, false, {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1}, from, "Unhandled message 27 from 127.0.0.1:4000"},
        {"a 73 without its bit", kClient, false, {ID_NAT_PUNCHTHROUGH_FAILED}, from, "Unhandled message 73 from 127.0.0.1:4000"},
        {"a 74 without its second byte", kClient, false, {ID_NAT_PUNCHTHROUGH_SUCCEEDED}, from, "Unhandled message 74 from 127.0.0.1:4000"},
        {"a 135 from anyone but the proxy", kServer, true, timestampedRelay, from, "Unhandled message 135 from 127.0.0.1:4000"},
        {"a 135 while the proxy is off", kServer, false, timestampedRelay, proxy, "Unhandled message 135 from 127.0.0.2:10746"},
        {"a 135 of its header only", kServer, true, {kRelayedFromClient, 0x80, 0xFF, 0xFF, 0xFE, 0x0F, 0xA0}, proxy, "Unhandled message 135 from 127.0.0.2:10746"},
        {"a 135 cut in its inner timestamp", kServer, true, {kRelayedFromClient, 0x80, 0xFF, 0xFF, 0xFE, 0x0F, 0xA0, ID_TIMESTAMP, 0}, proxy,
         "Unhandled message 135 from 127.0.0.2:10746"},
        {"a timestamped relayed message dispatches on byte 16", kServer, true, timestampedRelay, proxy,
         "Unhandled relayed message 200 from 127.0.0.1:4000"},
        {"a 129 with batch size 0", kDisconnected, false, Bytes(batchZero), UNASSIGNED_SYSTEM_ADDRESS, "Unhandled message 129 from"},
        {"a 129 with more batches than bytes", kDisconnected, false, Bytes(tooManyBatches), UNASSIGNED_SYSTEM_ADDRESS, "Unhandled message 129 from"},
        {"a 131 on a client", kClient, false, {kRequestClientInit, 0, 0, 0, 1}, from, "Unhandled message 131 from 127.0.0.1:4000"},
        {"a 130 cut in its view ID", kServer, false, {kRemoveRPCs, 0xFF, 0xFF, 0xFF, 0xFF}, from, "Unhandled message 130 from 127.0.0.1:4000"},
        {"an incoming connection on a client", kClient, false, {ID_NEW_INCOMING_CONNECTION}, from, "New incoming connection but not a server."},
        {"a stranger leaving", kServer, false, {ID_DISCONNECTION_NOTIFICATION}, from, "A client which was not in the connected player list disconnected. ???"},
        {"a proxy reply from anyone but the proxy", kServer, true, proxyReply, from, "Unhandled message 136 from 127.0.0.1:4000"},
        {"a proxy reply while the proxy is off", kServer, false, proxyReply, proxy, "Unhandled message 136 from 127.0.0.2:10746"},
        {"a proxy reply on a client", kClient, true, proxyReply, proxy, "Unhandled message 136 from 127.0.0.2:10746"},
        // A facilitator's answers from a peer that is not the facilitator.
        {"a 69 from anyone but the facilitator", kClient, false, {ID_NAT_TARGET_NOT_CONNECTED, 0x39, 0x30, 0, 0, 0, 0, 0, 0}, from,
         "Unhandled message 69 from 127.0.0.1:4000"},
        {"a 71 from anyone but the facilitator", kServer, false, {ID_NAT_CONNECTION_TO_TARGET_LOST, 0x39, 0x30, 0, 0, 0, 0, 0, 0}, from,
         "Unhandled message 71 from 127.0.0.1:4000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the players and sets the role again for each case, so that a case which did
        // change something cannot influence the next one.
        NetworkManagerTestAccess::Reset(*manager, c.peerType);
        manager->m_UseProxy = c.useProxy;
        manager->m_ProxyAddress = proxy;
        LogCapture capture;
        NetworkManagerTestAccess::Deliver(*manager, c.bytes.data(), c.bytes.size(), c.from);
        EXPECT_EQ(capture.Count(c.text), 1u) << capture.Text();
        EXPECT_EQ(manager->GetPeerType(), c.peerType) << "nothing changed";
        EXPECT_EQ(manager->GetConnectionCount(), 0);
        // Matches a part common to the texts about the relay port, whether it was taken or
        // refused. Together with the port staying 0 it shows that the reply was not acted on at
        // all.
        EXPECT_EQ(capture.Count("relay service from proxy server"), 0u) << "no relay port taken or refused";
        EXPECT_EQ(manager->m_RelayPort, 0);
    }
    manager->m_UseProxy = false;
}

TEST(MultiplayerMessages, AClientLosesItsServerOnlyWhenTheServerGoes)
{
    // A client that reached its server through NAT punch-through keeps its
    // facilitator connection; the facilitator going away leaves the game.
    ManagerPtr manager = MakeManager();
    const SystemAddress server(0x0100007Fu, 25000);
    const SystemAddress facilitator(0x0300007Fu, 50005);
    const struct
    {
        const char* what;
        unsigned char identifier;
        SystemAddress from;
        bool serverLost;
    } cases[] = {
        {"the facilitator's connection lost", ID_CONNECTION_LOST, facilitator, false},
        {"the facilitator's disconnection", ID_DISCONNECTION_NOTIFICATION, facilitator, false},
        {"the server's connection lost", ID_CONNECTION_LOST, server, true},
        {"the server's disconnection", ID_DISCONNECTION_NOTIFICATION, server, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Rebuilt for each case, because losing the server empties the table and sets the peer
        // type to disconnected. The server is entered as player 0, the entry a connected client
        // has.
        NetworkManagerTestAccess::Reset(*manager, kClient);
        NetworkManagerTestAccess::AddPlayer(*manager, 0, server);
        NetworkManagerTestAccess::SetServerAndFacilitator(*manager, server, facilitator);
        LogCapture capture;
        // The message is a single identifier byte, so the sender's address is all that tells a
        // lost server from a lost facilitator.
        NetworkManagerTestAccess::Deliver(*manager, &c.identifier, 1, c.from);
        EXPECT_EQ(capture.Count("The server has disconnected from the client."), c.serverLost ? 1u : 0u) << capture.Text();
        EXPECT_EQ(manager->GetPeerType(), c.serverLost ? kDisconnected : kClient);
        EXPECT_EQ(manager->GetConnectionCount(), c.serverLost ? 0 : 1);
    }
}

TEST(MultiplayerMessages, APlayerAskingAgainForItsInitialisationStaysOnePlayer)
{
    // A second 131 from a connected player, directly or through the proxy,
    // would list it twice: the copy outlives its leaving, keeps an init
    // index and takes sends and view-ID batches nobody uses.
    ManagerPtr manager = MakeManager();
    const SystemAddress client(0x0100007Fu, 4000);
    const SystemAddress proxy(0x0200007Fu, 10746);
    // The same request arrives once from the player itself and once from the proxy, with the
    // player's address in the relay header. Both must lead to the same table entry.
    const struct
    {
        const char* what;
        bool useProxy;
        std::vector<unsigned char> bytes;
        SystemAddress from;
    } cases[] = {
        {"direct", false, {kRequestClientInit, 0, 0, 0, 1}, client},
        {"relayed", true, {kRelayedFromClient, 0x80, 0xFF, 0xFF, 0xFE, 0x0F, 0xA0, kRequestClientInit, 0, 0, 0, 1, 0, 0, 0, 1}, proxy},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        NetworkManagerTestAccess::Reset(*manager, kServer);
        NetworkManagerTestAccess::AddPlayer(*manager, 1, client);
        manager->m_UseProxy = c.useProxy;
        manager->m_ProxyAddress = proxy;
        LogCapture capture;
        NetworkManagerTestAccess::Deliver(*manager, c.bytes.data(), c.bytes.size(), c.from);
        // The relayed case must name the player at port 4000 and not the proxy at 10746, which
        // shows that the inner message is processed under the address in its header.
        EXPECT_EQ(capture.Count("Unhandled message 131 from 127.0.0.1:4000"), 1u) << capture.Text();
        EXPECT_EQ(manager->GetConnectionCount(), 1);
        EXPECT_EQ(manager->GetIndexFromSystemAddress(client), 1) << "the player keeps its index";
    }
    manager->m_UseProxy = false;
}

TEST(MultiplayerMessages, TheClientInitialisationCarriesTheServersIDTheNewIDAndEnoughBatches)
{
    // The number of batches is the minimum divided by the batch size of 50, rounded up, and at
    // least one: 100 gives 2, 1 gives 1 and 0 still gives 1. A client without a batch could not
    // allocate a view ID.
    const struct
    {
        int minimum;
        uint32_t batches;
    } cases[] = {{100, 2}, {1, 1}, {0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.minimum);
        // A new server for each case, because batches outlive a disconnection. With a fresh
        // allocator the client's batches start at 1 each time. The minimum is set before the
        // start.
        ManagerPtr server = MakeManager();
        server->SetMinimumAllocatableViewIDs(c.minimum);
        ASSERT_EQ(server->InitializeServer(4, 0, false), kConnectionOK);
        // A raw transport peer takes the place of a client manager, which would consume the reply
        // before its bytes could be compared.
        RakNet::RakPeer client;
        SocketDescriptor socket(0, "127.0.0.1");
        ASSERT_TRUE(client.Startup(1, 1, &socket, 1));
        ASSERT_TRUE(client.Connect("127.0.0.1", static_cast<unsigned short>(server->GetPort()), nullptr, 0, 0, 12, 500));
        std::vector<unsigned char> reply;
        bool asked = false;
        ASSERT_TRUE(UpdateUntil({server.get()}, [&] {
            // Runs after each server update and empties the raw peer's queue. The request can go
            // out only after the connection was accepted, and the flag keeps it to one, since a
            // repeated request from a listed player is rejected.
            while (Packet* packet = client.Receive())
            {
                if (packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED && !asked)
                {
                    RakNet::BitStream request;
                    request.Write(static_cast<uint8_t>(kRequestClientInit));
                    request.Write(static_cast<uint32_t>(1));
                    asked = client.Send(&request, HIGH_PRIORITY, RELIABLE_ORDERED, 0, packet->systemAddress, false);
                }
                // Copied before the packet is released below, because its data goes with it.
                if (packet->data[0] == kClientInit)
                    reply.assign(packet->data, packet->data + packet->length);
                client.DeallocatePacket(packet);
            }
            return !reply.empty();
        }));
        // Built with the same stream class, so byte order and widths match the transport's. The
        // length is 1 + 5 * 4 + 4 * n bytes: 29 for two batches and 25 for one.
        RakNet::BitStream golden;
        golden.Write(static_cast<uint8_t>(kClientInit));
        golden.Write(static_cast<uint32_t>(1));
        golden.Write(static_cast<int32_t>(0));
        golden.Write(static_cast<int32_t>(1));
        golden.Write(static_cast<uint32_t>(50));
        golden.Write(c.batches);
        for (uint32_t i = 0; i < c.batches; i++)
            golden.Write(i + 1);
        EXPECT_EQ(reply, Bytes(golden)) << "129, version 1, server 0, player 1, batch size 50, n, the batches after the server's own";
        EXPECT_EQ(server->GetConnectionCount(), 1);
        client.Shutdown(0);
        server->Disconnect(0, true);
    }
}

TEST(MultiplayerMessages, AClientAsksForItsInitialisationAndSendsRemoveRPCsAsLaidOut)
{
    RakNet::RakPeer server;
    SocketDescriptor socket(0, "127.0.0.1");
    ASSERT_TRUE(server.Startup(2, 1, &socket, 1));
    // Startup alone does not admit anyone: a RakNet peer accepts no incoming connections until
    // this limit is raised.
    server.SetMaximumIncomingConnections(2);
    ManagerPtr client = MakeManager();
    ASSERT_EQ(client->Connect("127.0.0.1", server.GetInternalID().port, 0, ""), kConnectionOK);
    std::vector<std::vector<unsigned char>> got;
    SystemAddress from;
    // Keeps messages from identifier 127 upwards, the engine's own, and drops the transport's
    // events. The list grows across calls, so the argument is the total awaited and not the number
    // of new messages. It also notes the sender, which the answer below needs as its target.
    auto pump = [&](size_t count) {
        return UpdateUntil({client.get()}, [&] {
            while (Packet* packet = server.Receive())
            {
                if (packet->data[0] >= kStateUpdate)
                {
                    got.emplace_back(packet->data, packet->data + packet->length);
                    from = packet->systemAddress;
                }
                server.DeallocatePacket(packet);
            }
            return got.size() >= count;
        });
    };
    ASSERT_TRUE(pump(1));
    EXPECT_EQ(got[0], (std::vector<unsigned char>{kRequestClientInit, 0, 0, 0, 1})) << "131 and version 1";
    // The server's answer: player 3, one batch (7) of 50.
    RakNet::BitStream init;
    init.Write(static_cast<uint8_t>(kClientInit));
    for (uint32_t value : {1u, 0u, 3u, 50u, 1u, 7u})
        init.Write(value);
    ASSERT_TRUE(server.Send(&init, HIGH_PRIORITY, RELIABLE_ORDERED, 0, from, false));
    // The raw peer sends from inside its receive.
    ASSERT_TRUE(UpdateUntil({client.get()}, [&] {
        // Engine messages that arrive during this loop are released without being recorded. The
        // call under test is therefore made afterwards, so that its message becomes the second
        // entry.
        while (Packet* packet = server.Receive())
            server.DeallocatePacket(packet);
        return client->IsClient();
    }));
    EXPECT_EQ(client->GetPlayerID(), 3);
    // Batch 7 of 50 IDs each starts at 7 * 50 = 350, so the client must take its range from the
    // batch number it was sent.
    EXPECT_EQ(client->AllocateViewID().ToString(), "AllocatedID: 350") << "the first ID of batch 7";
    client->RemoveRPCs(-1, NetworkViewID::GetUnassigned(), 0xFFFFFFFFu);
    ASSERT_TRUE(pump(2));
    RakNet::BitStream golden;
    golden.Write(static_cast<uint8_t>(kRemoveRPCs));
    golden.Write(static_cast<int32_t>(-1));
    // The view ID writes itself, so the expected bytes follow its own encoding and do not repeat
    // that layout here.
    NetworkViewID::GetUnassigned().Write(golden);
    golden.Write(0xFFFFFFFFu);
    EXPECT_EQ(got[1], Bytes(golden)) << "130, player -1, the unassigned view ID, the mask";
    client->Disconnect(0, true);
    server.Shutdown(0);
}

namespace
{
    // A server and a client that both use the facilitator fake.
    struct NatPlayers
    {
        // Declared first and therefore destroyed last, so the facilitator still exists while the
        // two managers are taken down.
        FakeNatFacilitator facilitator;
        ManagerPtr server = MakeManager();
        ManagerPtr client = MakeManager();
        // On success the server is listening with NAT on and the facilitator counts one
        // connection, the server's. The client only knows the address so far; it connects to the
        // facilitator during its Connect by GUID.
        bool Start()
        {
            if (!facilitator.Start())
                return false;
            for (NetworkManager* manager : {server.get(), client.get()})
            {
                // The call returns a reference, so the assignment sets the manager's address.
                // False avoids the lookup of a default host. It has to happen before
                // InitializeServer, which uses the address when NAT is on.
                manager->GetFacilitatorAddress(false) = facilitator.GetAddress();
                // Level 1 switches on the info lines, and the tests count some of these to follow
                // the progress.
                manager->SetDebugLevel(1);
            }
            return server->InitializeServer(4, 0, true) == kConnectionOK &&
                   Update([&] { return facilitator.ConnectedCount() == 1; });
        }
        bool Update(const std::function<bool()>& condition)
        {
            // The fake has no thread of its own in this setup: it is driven once per round, after
            // both managers and before the condition. Waiting with UpdateUntil directly would
            // leave it standing still.
            return UpdateUntil({server.get(), client.get()}, [&] {
                facilitator.Update();
                return condition();
            });
        }
        // For the unassigned address the peer answers with its own GUID.
        RakNetGUID ServerGuid() const { return server->GetPeer()->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS); }
        RakNetGUID ClientGuid() const { return client->GetPeer()->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS); }
    };
}

TEST(MultiplayerNatPunchthrough, AClientReachesAServerByItsGuidThroughTheFacilitator)
{
    NatPlayers players;
    // Begins before Start, because the server's line about the facilitator may be logged while
    // Start is still waiting.
    LogCapture capture;
    ASSERT_TRUE(players.Start()) << capture.Text();
    const std::string connected = "Connected to facilitator at " + players.facilitator.GetAddress().ToString() + "\n";
    // The facilitator can count the connection before the server has processed its acceptance, so
    // the server's own line is awaited before a client asks for an introduction.
    ASSERT_TRUE(players.Update([&] { return capture.Count(connected) == 1; })) << capture.Text();
    ASSERT_EQ(players.client->Connect(players.ServerGuid(), 0, ""), kConnectionOK);
    ASSERT_TRUE(players.Update([&] { return players.client->IsClient() && players.server->GetConnectionCount() == 1; })) << capture.Text();
    ASSERT_EQ(players.facilitator.Requests().size(), 1u);
    EXPECT_EQ(players.facilitator.Requests()[0].second, players.ServerGuid().g) << "the client asked for the server";
    const std::string facilitator = players.facilitator.GetAddress().ToString();
    const std::string server = "127.0.0.1:" + std::to_string(players.server->GetPort());
    const std::string client = "127.0.0.1:" + std::to_string(players.client->GetPort());
    // The first two lines are the client's and the third is the server's. Both managers log in one
    // process, so one capture holds them, and the ports tell the two sides apart.
    for (const std::string& line : {"Doing NAT punch through to " + players.ServerGuid().ToString() + " using " + facilitator + "\n",
                                    "Successfully performed NAT punchthrough to " + server + "\n",
                                    "Successfully accepted NAT punchthrough connection from " + client + "\n"})
        EXPECT_EQ(capture.Count(line), 1u) << line << capture.Text();
    EXPECT_EQ(players.client->GetPlayerID(), 1);
    EXPECT_TRUE(players.client->GetPeer()->IsConnected(players.facilitator.GetAddress())) << "the facilitator stays connected";
}

TEST(MultiplayerNatPunchthrough, AnUnknownTargetOrARefusedIntroductionFailsOnBothSidesAsReported)
{
    const struct
    {
        const char* what;
        bool unknownTarget;
        bool failing;
    } cases[] = {{"the target is not at the facilitator", true, false}, {"the facilitator refuses", false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // New players and a new facilitator for each case, so that neither connections nor the
        // failing switch carry over.
        NatPlayers players;
        LogCapture capture;
        ASSERT_TRUE(players.Start()) << capture.Text();
        // Set after Start, so the server is properly connected and just the introduction is
        // refused.
        players.facilitator.SetFailing(c.failing);
        const RakNetGUID target = c.unknownTarget ? RakNetGUID(12345) : players.ServerGuid();
        // Returns OK even though the introduction will fail, because the refusal arrives later as
        // a message. An unknown target is reported by the client alone, while a refused attempt is
        // reported once on each side.
        ASSERT_EQ(players.client->Connect(target, 0, ""), kConnectionOK);
        const std::string facilitator = players.facilitator.GetAddress().ToString();
        const std::vector<std::string> lines =
            c.unknownTarget ? std::vector<std::string>{"NAT target 12345 not connected to NAT facilitator " + facilitator + "\n"}
                            : std::vector<std::string>{"Initiating NAT punchthrough attempt to target " + players.ServerGuid().ToString() + " failed\n",
                                                       "Receiving NAT punchthrough attempt from target " + players.ClientGuid().ToString() + " failed\n"};
        ASSERT_TRUE(players.Update([&] {
            for (const std::string& line : lines)
                if (capture.Count(line) != 1)
                    return false;
            return true;
        })) << capture.Text();
        EXPECT_FALSE(players.client->IsClient());
        EXPECT_EQ(players.server->GetConnectionCount(), 0);
        // The transport still has one connection while the player table is empty: the facilitator
        // is a connection but not a player.
        EXPECT_EQ(players.server->GetPeer()->NumberOfConnections(), 1u) << "only the facilitator";
    }
}

namespace
{
    // An RPC handler is a plain function pointer and cannot capture the manager, so it reaches it
    // through this global. It must be set before the RPC can arrive.
    NetworkManager* g_EndingManager = nullptr;
    // Runs while NetworkUpdate is still processing the packet that carried the call, so the peer
    // that owns this packet is destroyed under the caller. The update has to notice this and
    // neither release the packet nor receive again.
    void EndThePeer(RPCParameters*) { g_EndingManager->MainThreadCleanup(); }
}

TEST(MultiplayerMessages, AMessageWhoseHandlerEndsThePeerIsNotFreedOnItAfterwards)
{
    ManagerPtr server = MakeManager();
    ASSERT_EQ(server->InitializeServer(4, 0, false), kConnectionOK);
    g_EndingManager = server.get();
    server->GetPeer()->RegisterAsRemoteProcedureCall("EndThePeer", &EndThePeer);
    RakNet::RakPeer client;
    SocketDescriptor socket(0, "127.0.0.1");
    ASSERT_TRUE(client.Startup(1, 1, &socket, 1));
    ASSERT_TRUE(client.Connect("127.0.0.1", static_cast<unsigned short>(server->GetPort()), nullptr, 0));
    auto pump = [&](const std::function<bool()>& condition) {
        return UpdateUntil({server.get()}, [&] {
            while (Packet* packet = client.Receive())
                client.DeallocatePacket(packet);
            return condition();
        });
    };
    // The RPC and the messages below are addressed to the server and need a finished connection,
    // or their sends would fail.
    ASSERT_TRUE(pump([&] { return server->GetPeer()->NumberOfConnections() == 1; }));
    // The RPC, then messages still waiting behind it when the peer ends.
    RakNet::BitStream empty, stray;
    stray.Write(static_cast<uint8_t>(ID_USER_PACKET_ENUM + 100));
    const SystemAddress to(server->GetPeer()->GetInternalID());
    // The RPC and the three messages share priority, reliability and ordering channel 0, so the
    // RPC is delivered first and the others are still behind it when the peer ends.
    ASSERT_TRUE(client.RPC("EndThePeer", &empty, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false, nullptr));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(client.Send(&stray, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false));
    ASSERT_TRUE(pump([&] { return server->GetPeer() == nullptr; }));
    // A further update without a peer has to return without touching one.
    server->NetworkUpdate();
    // Cleared while the manager still exists, so the global does not keep a pointer to a destroyed
    // object.
    g_EndingManager = nullptr;
    client.Shutdown(0);
}
