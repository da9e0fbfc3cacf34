// The message layer over real loopback connections, with a fake tool on the
// other end: framing both ways, the peer's malformed input (wrong magic,
// oversized and stalled payloads), payloads that span ring blocks, the
// handler tables and their call order, and the bounded wait for finish. A
// clock injected into the connection lets the timeouts pass without waiting.
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <utility>
#include <vector>
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Network/ServerSocket.h"
#include "Testing/FakeEditorPeer.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

namespace
{
    const int kReceiveMs = 10000;

    // The smallest concrete GeneralConnection: IsServer is pure virtual and has to be defined, and
    // OnDisconnected keeps the guids in call order, repeats included, so a test can check both how
    // often and in what order connections went.
    class TestConnection : public GeneralConnection
    {
    public:
        bool IsServer() const override { return true; }
        void OnDisconnected(unsigned guid) override { disconnected.push_back(guid); }
        std::vector<unsigned> disconnected;
    };

    // A connection registered under guid whose other end the tool holds.
    void Connect(TestConnection& connection, unsigned guid, FakeEditorPeer& tool)
    {
        // Port 0 lets the system pick a free port, which GetPort then hands to the connecting
        // side, so no fixed port can collide with another process. Connecting before Accept works
        // on one thread because the kernel completes the handshake for a listening socket.
        ServerSocket server;
        ASSERT_TRUE(server.StartListening("127.0.0.1", 0, true));
        const int ours = Socket::Connect("127.0.0.1", static_cast<unsigned short>(server.GetPort()), 5000);
        // A failed ASSERT returns from this helper only, not from the test that called it; the
        // test runs on without the connection.
        ASSERT_GE(ours, 0);
        tool.Adopt(server.Accept());
        connection.RegisterConnection(guid, ours);
    }

    struct Received
    {
        unsigned guid;
        GeneralConnection::MessageID id;
        std::string payload;
    };
    // Handlers are plain function pointers and cannot carry a test object, so what they receive
    // goes into state shared by the whole process. SetUp empties it before each test.
    std::vector<Received>& Inbox()
    {
        static std::vector<Received> s_Inbox;
        return s_Inbox;
    }
    // A handler is not told the message id, so each instantiation brings its own. The recorded id
    // therefore names the handler that ran, which need not be the id on the wire.
    template<int kId>
    void Record(const void* data, unsigned size, unsigned guid)
    {
        // The payload is copied because data is valid only during the call.
        Inbox().push_back({guid, static_cast<GeneralConnection::MessageID>(kId), std::string(static_cast<const char*>(data), size)});
    }

    // Connects and disconnects share one list, so the order between the two kinds can be checked
    // as well.
    std::vector<std::pair<char, unsigned>>& Events()
    {
        static std::vector<std::pair<char, unsigned>> s_Events;
        return s_Events;
    }
    void Connected(unsigned guid) { Events().push_back({'+', guid}); }
    void Disconnected(unsigned guid) { Events().push_back({'-', guid}); }

    std::atomic<uint64_t> s_FakeNow(0);
    // Time stands still until a test advances s_FakeNow, which counts nanoseconds.
    uint64_t FakeClock() { return s_FakeNow.load(); }
    // Each reading is a second later than the one before.
    uint64_t RacingClock() { return s_FakeNow.fetch_add(1000000000u); }

    class GeneralConnectionFixture : public testing::Test
    {
    protected:
        void SetUp() override
        {
            Inbox().clear();
            Events().clear();
        }
        // The clock is static, so one left installed would carry over into the next test. This
        // also covers a test that an ASSERT ended early.
        void TearDown() override { GeneralConnection::SetClock(nullptr); }

        bool PollUntil(TestConnection& connection, size_t messages)
        {
            // One Poll may deliver several messages, so this accepts more than were asked for; a
            // caller that needs the exact number checks it afterwards.
            return WaitUntil([&] {
                connection.Poll();
                return Inbox().size() >= messages;
            });
        }
    };
}

TEST(PlayerConnectionGuid, TheLocalGuidIsTheFirstXorshiftOutputOfTheSeed)
{
    const struct
    {
        // Seed 0 must give a nonzero guid too, since guid 0 addresses all connections in
        // SendMessage.
        uint32_t seed;
        uint32_t guid;
    } cases[] = {{0, 1900725526u}, {1, 3690984874u}, {1700000000u, 789686376u}};
    for (const auto& c : cases)
        EXPECT_EQ(c.guid, GeneralConnection::MakeLocalGuid(c.seed)) << c.seed;
    EXPECT_EQ(1048832, GeneralConnection::ms_Version);
}

namespace
{
    // A connection under guid that records message 40, on a fake clock
    // standing at 1000, with the tool at its other end.
    void ConnectRecordingOnFakeClock(TestConnection& connection, unsigned guid, FakeEditorPeer& tool)
    {
        Inbox().clear();
        s_FakeNow = 1000;
        GeneralConnection::SetClock(&FakeClock);
        connection.RegisterMessageHandler(static_cast<GeneralConnection::MessageID>(40), &Record<40>);
        Connect(connection, guid, tool);
    }
}

// The typedef gives these tests a suite name of their own while they share the fixture.
typedef GeneralConnectionFixture PlayerConnectionMessages;

TEST_F(PlayerConnectionMessages, FramesAreDeliveredWholeEvenEmptyOrSpanningRingBlocksAndAWrongMagicSkipsEightBytes)
{
    TestConnection connection;
    connection.RegisterMessageHandler(static_cast<GeneralConnection::MessageID>(40), &Record<40>);
    connection.RegisterMessageHandler(static_cast<GeneralConnection::MessageID>(41), &Record<41>);
    FakeEditorPeer tool;
    Connect(connection, 5, tool);
    // 3000 bytes cannot lie contiguous in the ring's first blocks of 1024:
    // the payload is copied out, and must still arrive intact.
    std::string large(3000, '\0');
    // 13 is odd, so the pattern runs through all 256 byte values before it repeats (index 20 gives
    // 260, stored as 4), and a payload shifted by a few bytes would not compare equal.
    for (size_t i = 0; i < large.size(); i++)
        large[i] = static_cast<char>(i * 13);
    // The second header has the wrong magic and announces 5 bytes that never follow. Only its own
    // 8 bytes may be skipped: skipping 5 more would eat into the header of "abc" and lose the
    // framing. Id 77 has no handler, yet its "zz" must be consumed for the last message to be
    // found.
    std::string stream = FakeEditorPeer::Header(40, 0) + FakeEditorPeer::Header(41, 5, 0x1234) + FakeEditorPeer::Header(41, 3) + "abc" +
                         FakeEditorPeer::Header(40, static_cast<uint32_t>(large.size())) + large + FakeEditorPeer::Header(77, 2) + "zz" +
                         FakeEditorPeer::Header(41, 1) + "!";
    ASSERT_TRUE(tool.SendRaw(stream.data(), stream.size()));
    ASSERT_TRUE(PollUntil(connection, 4));
    // Of the six frames, the one with the wrong magic and the one with id 77 reach no handler,
    // which leaves four.
    ASSERT_EQ(4u, Inbox().size());
    EXPECT_EQ(40, Inbox()[0].id);
    EXPECT_EQ("", Inbox()[0].payload);
    EXPECT_EQ(41, Inbox()[1].id);
    EXPECT_EQ("abc", Inbox()[1].payload);
    EXPECT_EQ(large, Inbox()[2].payload);
    EXPECT_EQ("!", Inbox()[3].payload);  // the message without handler was dropped
    for (const Received& r : Inbox())
        EXPECT_EQ(5u, r.guid);
    // A wrong magic costs the peer the header, not the connection.
    EXPECT_NE(nullptr, connection.GetConnection(5));
}

TEST_F(PlayerConnectionMessages, APeerThatBreaksTheFramingIsDroppedWithoutItsMessage)
{
    const struct
    {
        const char* what;
        std::string bytes;
        bool stall;
    } cases[] = {
        {"a payload above 1 MiB", FakeEditorPeer::Header(40, 0xFFFFFFF0u) + "x", false},
        {"just above the cap", FakeEditorPeer::Header(40, 1024 * 1024 + 1), false},
        {"a payload that stalls", FakeEditorPeer::Header(40, 100) + std::string(10, 'p'), true},
    };
    for (const auto& c : cases)
    {
        TestConnection connection;
        FakeEditorPeer tool;
        ConnectRecordingOnFakeClock(connection, 9, tool);
        ASSERT_TRUE(tool.SendRaw(c.bytes.data(), c.bytes.size()));
        if (c.stall)
        {
            // Nothing happens while the rest may still come...
            ASSERT_TRUE(WaitUntil([&] { return connection.GetConnection(9)->GetStream().GetRecvBuffer().GetUsed() == 18; }));
            connection.Poll();  // takes the header
            s_FakeNow += 3999ull * 1000000u;
            connection.Poll();
            EXPECT_NE(nullptr, connection.GetConnection(9)) << c.what;
            // ... and the connection goes once 4000 ms have passed.
            s_FakeNow += 2ull * 1000000u;
        }
        ASSERT_TRUE(WaitUntil([&] {
            connection.Poll();
            return connection.GetConnection(9) == nullptr;
        })) << c.what;
        EXPECT_TRUE(Inbox().empty()) << c.what;
        EXPECT_EQ(std::vector<unsigned>{9}, connection.disconnected) << c.what;
        EXPECT_TRUE(tool.WaitForClose(kReceiveMs)) << c.what;
        GeneralConnection::SetClock(nullptr);
    }
}

TEST_F(PlayerConnectionMessages, ThePeersLastMessageBeforeClosingIsStillDelivered)
{
    TestConnection connection;
    connection.RegisterMessageHandler(static_cast<GeneralConnection::MessageID>(40), &Record<40>);
    connection.RegisterDisconnectionHandler(&Disconnected);
    FakeEditorPeer tool;
    Connect(connection, 2, tool);
    ASSERT_TRUE(tool.SendMessage(40, "last words"));
    tool.Close();
    // Each pass either finds the message still on its way or delivers it; the
    // connection may only go once it has been delivered.
    ASSERT_TRUE(WaitUntil([&] {
        connection.Poll();
        // EXPECT rather than ASSERT, because ASSERT returns void and this lambda returns a bool.
        EXPECT_TRUE(connection.GetConnection(2) != nullptr || Inbox().size() == 1);
        return connection.GetConnection(2) == nullptr;
    }));
    ASSERT_EQ(1u, Inbox().size());
    EXPECT_EQ("last words", Inbox()[0].payload);
    EXPECT_EQ(nullptr, connection.GetConnection(2));
    EXPECT_EQ((std::vector<std::pair<char, unsigned>>{{'-', 2}}), Events());
}

TEST_F(PlayerConnectionMessages, APeerThatClosesMidMessageIsDroppedAtOnceAfterItsWholeMessages)
{
    const struct
    {
        const char* what;
        std::string bytes;
        size_t delivered;
    } cases[] = {
        {"part of a header", std::string("\x8f\x4e\x28", 3), 0},
        {"a header and part of its payload", FakeEditorPeer::Header(40, 100) + std::string(10, 'p'), 0},
        {"a whole message, then part of a header", FakeEditorPeer::Header(40, 2) + "ok" + std::string(5, '\x8f'), 1},
    };
    for (const auto& c : cases)
    {
        // The clock stands still: no payload timeout may be what drops it.
        TestConnection connection;
        FakeEditorPeer tool;
        ConnectRecordingOnFakeClock(connection, 4, tool);
        ASSERT_TRUE(tool.SendRaw(c.bytes.data(), c.bytes.size()));
        tool.Close();
        // The socket is gone with the bytes left unread: nothing more can come.
        ThreadedSocketStream& stream = connection.GetConnection(4)->GetStream();
        ASSERT_TRUE(WaitUntil([&] { return stream.IsArtificiallyConnected() || !stream.IsConnected(); })) << c.what;
        connection.Poll();
        EXPECT_EQ(nullptr, connection.GetConnection(4)) << c.what;
        EXPECT_FALSE(connection.HasConnections()) << c.what;
        EXPECT_EQ(std::vector<unsigned>{4}, connection.disconnected) << c.what;
        ASSERT_EQ(c.delivered, Inbox().size()) << c.what;
        if (c.delivered == 1)
        {
            EXPECT_EQ("ok", Inbox()[0].payload);
        }
        GeneralConnection::SetClock(nullptr);
    }
}

TEST_F(PlayerConnectionMessages, SentMessagesAreFramedLittleEndianAndGoToOneOrAllConnections)
{
    TestConnection connection;
    FakeEditorPeer first, second;
    Connect(connection, 1, first);
    Connect(connection, 2, second);
    connection.SendMessage(0, GeneralConnection::kLogMessage, "hi", 2);
    // No payload: null with size 0 sends the header alone.
    connection.SendMessage(2, GeneralConnection::kApplicationQuitMessage, nullptr, 0);
    // Id 99 is not in the table, so the call has to return without sending.
    connection.SendMessage(99, GeneralConnection::kLogMessage, "nobody", 6);
    // Sending switches forwarding off for the sending thread; it must be on again once the calls
    // have returned.
    EXPECT_TRUE(connection.IsLogForwardingEnabled());
    FakeEditorPeer::Message message;
    ASSERT_TRUE(first.Receive(message, kReceiveMs));
    EXPECT_EQ(100, message.id);
    EXPECT_EQ("hi", message.payload);
    ASSERT_TRUE(second.Receive(message, kReceiveMs));
    EXPECT_EQ("hi", message.payload);
    ASSERT_TRUE(second.Receive(message, kReceiveMs));
    EXPECT_EQ(301, message.id);
    EXPECT_EQ("", message.payload);
    // The exact bytes of a header.
    TestConnection single;
    FakeEditorPeer tool;
    Connect(single, 3, tool);
    single.SendMessage(3, GeneralConnection::kFileTransferMessage, "\x01\x02\x03", 3);
    ASSERT_TRUE(tool.Receive(message, kReceiveMs));
    // 20111 is 0x4E8F, hence 8F 4E; id 200 is C8 00 and size 3 is 03 00 00 00. The length 8 is
    // given because the literal contains zero bytes.
    const std::string expected = std::string("\x8F\x4E\xC8\x00\x03\x00\x00\x00", 8) + "\x01\x02\x03";
    EXPECT_EQ(expected, FakeEditorPeer::Header(message.id, static_cast<uint32_t>(message.payload.size())) + message.payload);
}

TEST_F(PlayerConnectionMessages, WithoutConnectionsNothingIsSentAndTheForwardingFlagIsRestored)
{
    TestConnection connection;
    // Both states are tried, since a send that simply switched forwarding on at its end would pass
    // with true alone.
    const bool states[] = {true, false};
    for (bool state : states)
    {
        connection.SetLogForwardingEnabled(state);
        connection.SendMessage(0, GeneralConnection::kLogMessage, "x", 1);
        EXPECT_EQ(state, connection.IsLogForwardingEnabled());
        EXPECT_FALSE(connection.HasBytesToSend());
    }
}

TEST_F(PlayerConnectionMessages, AProfileFrameThatDoesNotFitIsSkippedAndOthersAreNot)
{
    TestConnection connection;
    FakeEditorPeer tool;
    Connect(connection, 1, tool);
    // With the 8-byte header this comes to kRingSize + 1, the smallest frame that cannot fit even
    // an empty ring.
    const std::string frame(GeneralConnection::kRingSize - 7, 'f');
    LogCapture capture;
    connection.SendMessage(1, GeneralConnection::kProfileDataMessage, frame.data(), static_cast<unsigned>(frame.size()));
    EXPECT_NE(std::string::npos, capture.Text().find("Skipping profile frame. Receiver can not keep up with the amount of data sent"));
    connection.SendMessage(1, GeneralConnection::kProfileDataMessage, "ok", 2);
    FakeEditorPeer::Message message;
    // The first thing the tool receives is the small frame, so not even the header of the skipped
    // one was written.
    ASSERT_TRUE(tool.Receive(message, kReceiveMs));
    EXPECT_EQ(32, message.id);
    EXPECT_EQ("ok", message.payload);
}

TEST_F(PlayerConnectionMessages, WaitForFinishGivesUpOnAToolThatStoppedReading)
{
    s_FakeNow = 0;
    // Readings go 0 s, 1 s, 2 s and so on, so the 5000 ms limit is passed after a handful of them,
    // however little real time has gone by.
    GeneralConnection::SetClock(&RacingClock);
    TestConnection connection;
    FakeEditorPeer tool;
    Connect(connection, 1, tool);
    // More than the socket buffers hold: the rest stays in the ring.
    const std::string bulk(6 * 1024 * 1024, 'b');
    // 6 MiB plus the header fits the 8 MiB ring, so the message is accepted whole although the
    // tool never reads.
    connection.SendMessage(1, GeneralConnection::kFileTransferMessage, bulk.data(), static_cast<unsigned>(bulk.size()));
    ASSERT_TRUE(connection.HasBytesToSend());
    LogCapture capture;
    connection.WaitForFinish();
    // The wait is logged once, not on each pass.
    EXPECT_EQ(1u, capture.Count("Waiting for finish\n"));
    EXPECT_FALSE(connection.HasConnections());
    EXPECT_EQ(std::vector<unsigned>{1}, connection.disconnected);
}

typedef GeneralConnectionFixture PlayerConnectionHandlers;

TEST_F(PlayerConnectionHandlers, ConnectionHandlersHearExistingConnectionsInIdOrderAndReRegistrationAsAChange)
{
    TestConnection connection;
    FakeEditorPeer a, b, c;
    Connect(connection, 7, a);
    Connect(connection, 3, b);
    connection.RegisterConnectionHandler(&Connected);
    connection.RegisterDisconnectionHandler(&Disconnected);
    // Registering reports the existing connections at once, 3 before 7 although 7 came first.
    // Registering the disconnection handler reports nothing.
    EXPECT_EQ((std::vector<std::pair<char, unsigned>>{{'+', 3}, {'+', 7}}), Events());
    Events().clear();
    // Reusing id 3 drops the old connection before the new one is announced, and tool b sees its
    // socket close.
    Connect(connection, 3, c);
    EXPECT_EQ((std::vector<std::pair<char, unsigned>>{{'-', 3}, {'+', 3}}), Events());
    EXPECT_TRUE(b.WaitForClose(kReceiveMs));
    Events().clear();
    connection.UnregisterDisconnectionHandler(&Disconnected);
    // Unregistering a disconnection handler tells it that each remaining connection has gone,
    // though both stay open.
    EXPECT_EQ((std::vector<std::pair<char, unsigned>>{{'-', 3}, {'-', 7}}), Events());
    Events().clear();
    connection.UnregisterConnectionHandler(&Connected);
    connection.DisconnectAll();
    EXPECT_TRUE(Events().empty());
    // The first 3 is the replaced connection; 3 and 7 come from DisconnectAll. Unregistering the
    // handler added nothing here.
    EXPECT_EQ((std::vector<unsigned>{3, 3, 7}), connection.disconnected);
}

TEST_F(PlayerConnectionHandlers, ARegisteredTwiceMessageHandlerIsReplacedAndAMissingOneIsReported)
{
    TestConnection connection;
    const auto id = static_cast<GeneralConnection::MessageID>(40);
    {
        LogCapture capture;
        connection.RegisterMessageHandler(id, &Record<40>);
        connection.RegisterMessageHandler(id, &Record<41>);
        EXPECT_EQ(1u, capture.Count("MessageHandler already registered"));
    }
    FakeEditorPeer tool;
    Connect(connection, 1, tool);
    ASSERT_TRUE(tool.SendMessage(40, "n"));
    ASSERT_TRUE(PollUntil(connection, 1));
    EXPECT_EQ(41, Inbox()[0].id);  // the newer handler
    LogCapture capture;
    // Removal goes by id alone: null is not the registered handler, yet the entry goes without a
    // complaint, and only the second call finds nothing.
    connection.UnregisterMessageHandler(id, nullptr);
    EXPECT_EQ(0u, capture.Count("MessageHandler not registered"));
    connection.UnregisterMessageHandler(id, nullptr);
    EXPECT_EQ(1u, capture.Count("MessageHandler not registered"));
}

TEST(PlayerConnectionAnnouncement, AnAnnouncementParsesOnlyWithAllItsFields)
{
    GeneralConnection::MulticastInfo info;
    char text[512];
    snprintf(text, sizeof(text), "[IP] 10.1.2.3 [Port] 55278 [Flags] 3 [Guid] 42 [EditorId] 123 [Version] %d [Id] Linux(host) [Debug] 1",
             GeneralConnection::ms_Version);
    ASSERT_TRUE(info.Parse(text, nullptr));
    EXPECT_EQ("10.1.2.3", info.m_IP);
    EXPECT_EQ(55278u, info.m_Port);
    EXPECT_EQ(3u, info.m_Flags);
    EXPECT_EQ(42u, info.m_Guid);
    EXPECT_EQ(123u, info.m_EditorGuid);
    EXPECT_EQ("Linux(host)", info.m_Identifier);
    EXPECT_TRUE(info.m_IsSameVersion);
    EXPECT_FALSE(info.m_IsLocalhost);
    sockaddr_in source = FakeEditorPeer::Loopback(1);
    ASSERT_TRUE(info.Parse(text, &source));
    EXPECT_EQ("127.0.0.1", info.m_IP);
    EXPECT_TRUE(info.m_IsLocalhost);
    // Only three of the eight fields are present. info still holds the previous result, which a
    // failed parse must clear rather than leave behind.
    EXPECT_FALSE(info.Parse("[IP] 10.1.2.3 [Port] 55278 [Flags] 3", nullptr));
    EXPECT_EQ("", info.m_IP);
    EXPECT_FALSE(info.m_IsSameVersion);
}
