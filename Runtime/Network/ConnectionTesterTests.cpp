// The connection tester against an in-process tester service on
// 127.0.0.1 (port 0 each): the NAT types as status codes, the public-address
// test reaching the game server (or not), the cached status, the server
// check, the 60-second error wait and test timeout on an injected clock,
// and how each message of the tester's peer ends a test.
#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include "External/RakNet/ConnectionTesterService.h"
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkManagerTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // The clock type is a plain function pointer and cannot carry state, so the time the tests
    // move by hand lives in a global.
    time_t g_TesterNow = 5000;
    time_t TesterClock() { return g_TesterNow; }
    // Steers RunTest to the public-address test whatever network the test machine is on.
    bool TesterHasPublicAddress() { return true; }

    // The manager comes from CreateGameManager and is given back through DestroySingleObject, so
    // the smart pointer must not use plain delete.
    struct DestroyTesterManager
    {
        void operator()(NetworkManager* manager) const { DestroySingleObject(manager); }
    };
    typedef std::unique_ptr<NetworkManager, DestroyTesterManager> TesterManagerPtr;

    class ConnectionTesterTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            StartObjectSystemForTests();
            // The global outlives each test, so it is set back here; otherwise a test that moved
            // it to 5061 would shift the times of the next one.
            g_TesterNow = 5000;
            m_Network.reset(static_cast<NetworkManager*>(CreateGameManager(NetworkManager::GetClassIDStatic())));
            m_Network->SetListenAddress("127.0.0.1");
            // Manager and tester share one clock, so moving g_TesterNow moves the time for both.
            m_Network->SetConnectClock(&TesterClock);
            m_Network->SetDebugLevel(1);
            ASSERT_TRUE(m_Service.Start(0));
        }

        // Pumps the service, the manager and the tester until the condition
        // holds (bounded: a lost message fails the test instead of hanging).
        bool PumpUntil(ConnectionTester* tester, const std::function<bool()>& condition)
        {
            // Real time, not TesterClock: the injected clock stands still while pumping and would
            // never reach a deadline.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline)
            {
                m_Service.Update();
                m_Network->NetworkUpdate();
                // Null when the manager owns the tester under test; NetworkUpdate then does the
                // pumping.
                if (tester != nullptr)
                    tester->Update();
                if (condition())
                    return true;
                std::this_thread::yield();
            }
            return false;
        }

        TesterManagerPtr m_Network;
        ConnectionTesterService m_Service;
    };
}

TEST_F(ConnectionTesterTest, TheNATTypeTestMapsEachTypeToItsStatusAndShutsItsPeerDown)
{
    const struct
    {
        // Types 0 to 4 are valid and map to a status each; 5 is the first value past the table and
        // 255 the largest a byte can hold, and both must end as an error.
        uint8_t type;
        int status;
    } cases[] = {{0, 2}, {1, 7}, {2, 8}, {3, 5}, {4, 6}, {5, -2}, {255, -2}};
    for (const auto& c : cases)
    {
        m_Service.SetNATType(c.type);
        // A new tester for each type, so no status, error hold or open connection from the
        // previous case affects the next.
        ConnectionTester tester(m_Service.GetAddress(), m_Network.get(), &TesterClock);
        LogCapture capture;
        // The argument true forces the NAT-type test, so the result does not depend on whether the
        // test machine has a public address.
        ASSERT_EQ(tester.RunTest(true), ConnectionTester::kUndetermined) << capture.Text();
        EXPECT_EQ(tester.GetTest(), ConnectionTester::kNATTypeTest);
        ASSERT_TRUE(PumpUntil(&tester, [&] { return tester.GetStatus() != ConnectionTester::kUndetermined; }))
            << int(c.type) << ": " << capture.Text();
        EXPECT_EQ(tester.GetStatus(), c.status) << int(c.type);
        EXPECT_EQ(tester.GetTest(), ConnectionTester::kNoTest) << int(c.type);
        EXPECT_FALSE(tester.GetPeer()->IsActive()) << int(c.type);
        EXPECT_EQ(capture.Count("Starting NAT connection test."), 1u) << capture.Text();
        // Ties the text to the error: exactly once for the two invalid types and not at all for
        // the five valid ones.
        EXPECT_EQ(capture.Count("Connection Tester returned invalid NAT type."), c.status == -2 ? 1u : 0u) << capture.Text();
    }
}

// Through the manager: the service reaches this server's port (a new
// connection from the tester's address, status 2), or says it cannot (3);
// a finished test is then the cached answer, asked every frame without any
// traffic.
TEST_F(ConnectionTesterTest, ThePublicAddressTestAsksForTheServersPortAndTheResultIsCached)
{
    // The server must run first, or the public-address test would end at once with status 4. Port
    // 0 leaves the choice to the system, which is why the requested port is compared with GetPort
    // below.
    ASSERT_EQ(m_Network->InitializeServer(4, 0, false), kConnectionOK);
    m_Network->SetConnTesterAddress(m_Service.GetAddress());
    ConnectionTester* tester = NetworkManagerTestAccess::Tester(*m_Network);
    ASSERT_NE(tester, nullptr);
    tester->SetPublicAddressCheck(&TesterHasPublicAddress);
    for (bool reachable : {true, false})
    {
        m_Service.SetPortReachable(reachable);
        // The service lives through both passes and keeps counting, so each pass measures from its
        // own starting value.
        const int requests = m_Service.GetPublicAddressRequests();
        LogCapture capture;
        // In the second pass the result 2 of the first is already there; this call must still
        // answer undetermined, which shows that a new test has begun.
        ASSERT_EQ(m_Network->TestConnection(false, true), ConnectionTester::kUndetermined) << capture.Text();
        // No tester is passed because the manager pumps its own; the condition asks the manager
        // just as a game would each frame.
        ASSERT_TRUE(PumpUntil(nullptr, [&] { return m_Network->TestConnection(false, false) != ConnectionTester::kUndetermined; }))
            << capture.Text();
        EXPECT_EQ(m_Network->TestConnection(false, false), reachable ? 2 : 3);
        EXPECT_EQ(m_Service.GetPublicAddressRequests(), requests + 1);
        EXPECT_EQ(m_Service.GetLastRequestedPort(), m_Network->GetPort()) << "the port travels as a network-order int";
        EXPECT_EQ(capture.Count("Starting public address connection test."), 1u) << capture.Text();
        EXPECT_FALSE(tester->GetPeer()->IsActive());
        // To prove the port reachable the service connects to the game server itself, and that
        // connection must not be counted among the players.
        if (reachable)
            EXPECT_EQ(m_Network->GetConnectionCount(), 0) << "the tester's connection is no player";

        // Fifty frames of asking for the result must leave the service's request count at one more
        // than before the pass and the tester's peer inactive.
        for (int frame = 0; frame < 50; frame++)
        {
            m_Service.Update();
            m_Network->NetworkUpdate();
            ASSERT_EQ(m_Network->TestConnection(false, false), reachable ? 2 : 3);
        }
        EXPECT_EQ(m_Service.GetPublicAddressRequests(), requests + 1);
        EXPECT_EQ(m_Service.GetNATTypeRequests(), 0);
        EXPECT_FALSE(tester->GetPeer()->IsActive());
    }
}

TEST_F(ConnectionTesterTest, APublicAddressThatIsNotAServerIsFourAtOnce)
{
    ConnectionTester tester(m_Service.GetAddress(), m_Network.get(), &TesterClock);
    tester.SetPublicAddressCheck(&TesterHasPublicAddress);
    LogCapture capture;
    // The manager was not started as a server, so the answer must come from the call itself,
    // without any pumping.
    EXPECT_EQ(tester.RunTest(false), ConnectionTester::kNotAServer);
    EXPECT_EQ(tester.GetStatus(), ConnectionTester::kNotAServer);
    EXPECT_EQ(tester.GetTest(), ConnectionTester::kNoTest);
    EXPECT_FALSE(tester.GetPeer()->IsActive());
    // Gives the service the chance to accept a connection, had one been attempted; without these
    // updates the zero below would prove little.
    for (int frame = 0; frame < 20; frame++)
        m_Service.Update();
    EXPECT_EQ(m_Service.GetConnectionsAccepted(), 0);
    // Compares the whole log, so a "Connecting to" line or an error text would fail the test as
    // well.
    EXPECT_EQ(capture.Text(), "Starting public address connection test.\n");
}

// An error is kept for 60 seconds: asking again within them starts no test;
// after them the test runs again.
TEST_F(ConnectionTesterTest, AfterAnErrorTheNextTestWaitsSixtySeconds)
{
    // Type 9 lies outside the five known ones, a quick way to an error without waiting for a
    // timeout.
    m_Service.SetNATType(9);
    ConnectionTester tester(m_Service.GetAddress(), m_Network.get(), &TesterClock);
    ASSERT_EQ(tester.RunTest(true), ConnectionTester::kUndetermined);
    LogCapture capture;
    ASSERT_TRUE(PumpUntil(&tester, [&] { return tester.GetStatus() == ConnectionTester::kError; })) << capture.Text();
    // The clock stood at 5000 when the error came, so these are 0, 30 and 60 seconds into the
    // hold; 60 still belongs to it.
    for (time_t later : {0, 30, 60})
    {
        g_TesterNow = 5000 + later;
        EXPECT_EQ(tester.RunTest(true), ConnectionTester::kError) << later;
        EXPECT_FALSE(tester.GetPeer()->IsActive()) << later;
    }
    for (int frame = 0; frame < 20; frame++)
        m_Service.Update();
    // One request, the one that led to the error: the three refused calls must not have reached
    // the service.
    EXPECT_EQ(m_Service.GetNATTypeRequests(), 1);

    m_Service.SetNATType(1);
    // 61 seconds after the error, the first second at which a new test may start.
    g_TesterNow = 5061;
    EXPECT_EQ(tester.RunTest(true), ConnectionTester::kUndetermined);
    ASSERT_TRUE(PumpUntil(&tester, [&] { return tester.GetStatus() != ConnectionTester::kUndetermined; })) << capture.Text();
    // The service now answers type 1, so the old error has to give way to a real result.
    EXPECT_EQ(tester.GetStatus(), ConnectionTester::kFullConeNAT);
    EXPECT_EQ(m_Service.GetNATTypeRequests(), 2);
}

// A service that never answers: the test ends after 60 seconds, and the
// manager keeps the error.
TEST_F(ConnectionTesterTest, ATestWithoutAnAnswerTimesOutAfterSixtySeconds)
{
    m_Network->SetConnTesterAddress(m_Service.GetAddress());
    // From here on the service is not updated, so no answer arrives and only the clock can end the
    // test.
    ASSERT_EQ(m_Network->TestConnection(true, true), ConnectionTester::kUndetermined);
    LogCapture capture;
    // The limit is exceeded only after more than 60 seconds, so the test must still be running at
    // exactly 60.
    for (time_t later : {1, 59, 60})
    {
        g_TesterNow = 5000 + later;
        m_Network->NetworkUpdate();
        EXPECT_EQ(m_Network->TestConnection(true, false), ConnectionTester::kUndetermined) << later;
    }
    // The capture began after the test was started, so the connecting message is not in it and a
    // timeout reported too early would show.
    EXPECT_EQ(capture.Text(), "");
    g_TesterNow = 5061;
    m_Network->NetworkUpdate();
    EXPECT_EQ(capture.Count("Timeout during connection test"), 1u) << capture.Text();
    EXPECT_EQ(m_Network->TestConnection(true, false), ConnectionTester::kError);
    // A timeout must release the peer like any other ending, otherwise it would stay open behind
    // the stored error.
    EXPECT_FALSE(NetworkManagerTestAccess::Tester(*m_Network)->GetPeer()->IsActive());
}

TEST_F(ConnectionTesterTest, EachMessageOfTheTestersPeerEndsOrStartsTheTestWithItsText)
{
    const struct
    {
        // The raw bytes of one message, its number first. The detection result appears once
        // without a type byte, which is an error, and once as type 3 with a spare third byte that
        // is ignored, giving status 5.
        std::vector<unsigned char> message;
        int status;
        const char* text;
    } cases[] = {
        {{ID_CONNECTION_ATTEMPT_FAILED}, -2, "Failed to connect to connection tester at 127.0.0.1:9"},
        {{ID_NO_FREE_INCOMING_CONNECTIONS}, -2, "The connection tester is not accepting new connections, test finished."},
        {{ID_DISCONNECTION_NOTIFICATION}, -2, "Disconnected from connection tester."},
        {{ID_CONNECTION_LOST}, -2, "Lost connection to connection tester."},
        {{ID_CONNECTION_BANNED}, -2, "The connection tester has banned this connection."},
        {{254}, 3, ""},
        {{ID_NAT_TYPE_DETECTION_RESULT}, -2, "Connection Tester returned invalid NAT type."},
        {{ID_NAT_TYPE_DETECTION_RESULT, 3, 7}, 5, ""},
        {{ID_CONNECTION_REQUEST_ACCEPTED}, -1, "Starting NAT connection test."},
        {{ID_ALREADY_CONNECTED}, -1,
         "Already connected to connection tester, attempting to trigger new test."},
        {{99, 1}, -1, "Received invalid message type 99 from connection tester at 127.0.0.1:9"},
    };
    for (const auto& c : cases)
    {
        ConnectionTester tester(m_Service.GetAddress(), m_Network.get(), &TesterClock);
        // Each message meets a running NAT-type test, which is why an accepted connection logs the
        // start of that test and not of the public-address one.
        ASSERT_EQ(tester.RunTest(true), ConnectionTester::kUndetermined);
        std::vector<unsigned char> bytes = c.message;
        Packet packet;
        packet.systemAddress.SetBinaryAddress("127.0.0.1");
        packet.systemAddress.port = 9;
        packet.data = bytes.data();
        packet.length = static_cast<unsigned>(bytes.size());
        LogCapture capture;
        tester.ProcessPacket(packet);
        EXPECT_EQ(tester.GetStatus(), c.status) << int(c.message[0]);
        // An empty text means the message must be handled without logging anything, as for a
        // blocked port or a valid NAT type.
        if (*c.text == 0)
            EXPECT_EQ(capture.Text(), "") << int(c.message[0]);
        else
            EXPECT_EQ(capture.Count(c.text), 1u) << int(c.message[0]) << ": " << capture.Text();
        // A test is over exactly when its status has left -1: the two connection messages and the
        // unknown number 99 must leave it running.
        EXPECT_EQ(tester.GetTest() == ConnectionTester::kNoTest, c.status != -1) << int(c.message[0]);
    }
}
