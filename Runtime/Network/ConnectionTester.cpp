/*
 * Runs one connectivity test at a time over a peer separate from the game's. RunTest chooses
 * between the NAT-type and the public-address test, starts the peer and begins connecting; the
 * request itself goes out from StartTest once the connection stands. Update must be called
 * regularly, since it enforces the time limit and feeds received packets to ProcessPacket, which
 * starts or ends the test. Every ending goes through FinishTest, which records the status, clears
 * the running test and shuts the peer down.
 */
#include "Runtime/Network/ConnectionTester.h"
#include "External/RakNet/NatTypeDetectionClient.h"
#include "External/RakNet/RakPeerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Used twice: as the limit for a running test and as the time an error is held before a new
    // test may start.
    const int kTesterTestSeconds = 60;
    const int kTesterShutdownMs = 200;
    // Twelve attempts 500 ms apart give up after about 6 seconds, well inside the 60-second limit,
    // so an unreachable tester is normally reported as a failed connection and not as a timeout.
    const unsigned kTesterConnectAttempts = 12;
    const unsigned kTesterConnectInterval = 500;
    const unsigned char kTesterPublicAddressRequest = 253;
    const unsigned char kTesterPortBlockedReply = 254;

    // The kit's NAT types 0-4 as status codes.
    const int kStatusOfNATType[] = {ConnectionTester::kPublicAddressReachable, ConnectionTester::kFullConeNAT,
                                    ConnectionTester::kAddressRestrictedNAT, ConnectionTester::kPortRestrictedNAT,
                                    ConnectionTester::kSymmetricNAT};
}

// Creates the peer but does not start it; RunTest does that when a test needs it. The detection
// plugin is attached here once and stays attached through later startups and shutdowns.
ConnectionTester::ConnectionTester(const SystemAddress& address, NetworkManager* network, Clock clock)
    : m_Peer(RakNetworkFactory::GetRakPeerInterface()), m_Address(address), m_NatTypeDetection(new NatTypeDetectionClient()),
      m_Network(network), m_Clock(clock), m_HasPublicAddress(&CheckForPublicAddress)
{
    ResolveAddress(m_Address, GetDefaultNetworkHosts().connectionTester.c_str(), "",
                   "Cannot resolve connection tester address, you must be connected to the internet before performing this or set "
                   "the address to something accessible to you.");
    m_Peer->AttachPlugin(m_NatTypeDetection);
}

ConnectionTester::~ConnectionTester()
{
    // The peer refers to the plugin while it is attached, so it is detached first and deleted only
    // after the peer is gone.
    m_Peer->DetachPlugin(m_NatTypeDetection);
    RakNetworkFactory::DestroyRakPeerInterface(m_Peer);
    delete m_NatTypeDetection;
}

// Without a given manager the lookup happens on each call, so no pointer to the context's manager
// is kept.
NetworkManager& ConnectionTester::Network() const
{
    return m_Network != nullptr ? *m_Network : GetNetworkManager();
}

int ConnectionTester::Fail()
{
    FinishTest(kError);
    // m_StartTime changes its meaning here: during a test it is the test's start, after an error
    // the moment from which the 60-second hold counts.
    m_StartTime = Now();
    return kError;
}

int ConnectionTester::RunTest(bool forceNATTest)
{
    if (m_Status == kError)
    {
        // The bound is inclusive: an error at 5000 is still returned at 5060, and 5061 is the
        // first second that allows a new test.
        if (Now() - m_StartTime <= kTesterTestSeconds)
            return kError;
        m_StartTime = Now();
        m_Status = kUndetermined;
    }
    else if (m_Status < kError)
        return m_Status;
    // A test is under way, so the call leaves the peer and the start time alone; asking again each
    // frame cannot restart the test or extend its limit.
    if (m_Test > kNoTest)
        return kUndetermined;

    if (!m_Peer->IsActive())
    {
        // Port 0 lets the system pick a free port, so this peer does not compete with the game
        // peer for one.
        SocketDescriptor socket(0, "");
        if (!m_Peer->Startup(2, 1, &socket, 1))
        {
            ErrorString("Failed to initialize network connection before NAT test.");
            return Fail();
        }
    }
    // Taken before connecting, so the time spent on the connection counts towards the test's 60
    // seconds.
    m_StartTime = Now();
    NetworkManager& network = Network();
    const bool connected = m_Peer->IsConnected(m_Address);
    // Without a public address there is nothing to reach from outside, so the kind of NAT is
    // tested instead; forceNATTest chooses that test even on a machine that has one.
    if (!m_HasPublicAddress() || forceNATTest)
    {
        if (!connected)
        {
            network.NetworkInfo(nullptr, "Connecting to connection tester at %s", m_Address.ToString().c_str());
            if (!ConnectToTester())
            {
                ErrorString("Failed to connect to connection tester during NAT test.");
                return Fail();
            }
        }
        return BeginTest(kNATTypeTest, connected);
    }
    network.NetworkInfo(nullptr, "Starting public address connection test.");
    // The public-address test asks the service to reach the game server's port, so it needs a
    // running server. The peer was already started above, and FinishTest shuts it down again.
    if (!network.IsServer())
    {
        FinishTest(kNotAServer);
        return kNotAServer;
    }
    if (!connected && !ConnectToTester())
    {
        ErrorString("Failed to connect the connection tester.");
        return Fail();
    }
    return BeginTest(kPublicAddressTest, connected);
}

bool ConnectionTester::ConnectToTester()
{
    // A service address of 0 is a default host that was not set (or did
    // not resolve): nothing to connect to.
    if (m_Address.binaryAddress == 0 || m_Address == UNASSIGNED_SYSTEM_ADDRESS)
        return false;
    // True only means that the attempt has begun; its outcome arrives later as a packet and is
    // handled in ProcessPacket.
    return m_Peer->Connect(m_Address.ToString(false).c_str(), m_Address.port, nullptr, 0, 0, kTesterConnectAttempts, kTesterConnectInterval);
}

int ConnectionTester::BeginTest(int test, bool connected)
{
    // Must be set before StartTest, which picks the request to send by this value and sends
    // nothing when it is kNoTest.
    m_Test = test;
    m_Status = kUndetermined;
    // Already connected: no acceptance will come to start it.
    if (connected)
        StartTest();
    return kUndetermined;
}

void ConnectionTester::StartTest()
{
    NetworkManager& network = Network();
    if (m_Test == kNATTypeTest)
    {
        network.NetworkInfo(nullptr, "Starting NAT connection test.");
        m_NatTypeDetection->DetectNATType(m_Address);
    }
    else if (m_Test == kPublicAddressTest)
    {
        // The game peer's port, not the one this tester's peer uses: the service is to try the
        // server that players would join.
        const int port = network.GetPort();
        RakNet::BitStream request;
        // The request is five bytes: the message number 253 and the port as a 32-bit integer.
        request.Write(static_cast<uint8_t>(kTesterPublicAddressRequest));
        request.Write(static_cast<int32_t>(port));
        m_Peer->Send(&request, HIGH_PRIORITY, RELIABLE, 0, m_Address, false);
        network.NetworkInfo(nullptr, "Connection Tester requesting test on external IP and port %d", port);
    }
}

int ConnectionTester::Update()
{
    // Strictly more than 60: a test begun at 5000 is still alive at 5060 and fails at 5061. This
    // comes before the packets, so an answer still waiting at that moment is not looked at.
    if (m_Test > kNoTest && Now() - m_StartTime > kTesterTestSeconds)
    {
        ErrorString("Timeout during connection test");
        return Fail();
    }
    if (!m_Peer->IsActive() || m_Test == kNoTest)
        return m_Status;
    // A step may shut the peer down; what it had waiting goes with it.
    while (m_Peer->IsActive())
    {
        Packet* packet = m_Peer->Receive();
        if (packet == nullptr)
            break;
        ProcessPacket(*packet);
        m_Peer->DeallocatePacket(packet);
    }
    return m_Status;
}

void ConnectionTester::ProcessPacket(const Packet& packet)
{
    // Keeps the read of the first byte below within the packet.
    if (packet.length == 0 || packet.data == nullptr)
        return;
    NetworkManager& network = Network();
    const std::string from = packet.systemAddress.ToString();
    switch (packet.data[0])
    {
    case ID_CONNECTION_REQUEST_ACCEPTED:
        StartTest();
        return;
    case ID_ALREADY_CONNECTED:
        // The connection already stands, so no acceptance will follow; the request is sent from
        // here instead.
        network.NetworkInfo(nullptr, "Already connected to connection tester, attempting to trigger new test.");
        StartTest();
        return;
    case ID_CONNECTION_ATTEMPT_FAILED:
        network.NetworkInfo(nullptr, "Failed to connect to connection tester at %s", from.c_str());
        Fail();
        return;
    case ID_NO_FREE_INCOMING_CONNECTIONS:
        ErrorString("The connection tester is not accepting new connections, test finished.");
        Fail();
        return;
    case ID_DISCONNECTION_NOTIFICATION:
        network.NetworkInfo(nullptr, "Disconnected from connection tester.");
        Fail();
        return;
    case ID_CONNECTION_LOST:
        ErrorString("Lost connection to connection tester.");
        Fail();
        return;
    case ID_CONNECTION_BANNED:
        network.NetworkInfo(nullptr, "The connection tester has banned this connection.");
        Fail();
        return;
    case kTesterPortBlockedReply:
        FinishTest(kPortBlocked);
        return;
    case ID_NAT_TYPE_DETECTION_RESULT:
    {
        // The type is the second byte; a reply without one is as invalid
        // as a type outside the kit's five.
        const unsigned type = packet.length >= 2 ? packet.data[1] : 0xFFu;
        if (type >= sizeof(kStatusOfNATType) / sizeof(kStatusOfNATType[0]))
        {
            ErrorString("Connection Tester returned invalid NAT type.");
            Fail();
            return;
        }
        // The type is an index into the table: 3 gives kPortRestrictedNAT, status 5, and 1 gives
        // kFullConeNAT, status 7.
        FinishTest(kStatusOfNATType[type]);
        return;
    }
    default:
        // An unknown message is only logged; the test goes on until a known answer or the time
        // limit ends it.
        network.NetworkInfo(nullptr, "Received invalid message type %d from connection tester at %s", packet.data[0], from.c_str());
        return;
    }
}

// A result belongs to the tester that gave it, so a new address discards it along with any running
// test, error hold included.
void ConnectionTester::SetAddress(const SystemAddress& address)
{
    m_Address = address;
    FinishTest(kUndetermined);
}

void ConnectionTester::FinishTest(int status)
{
    m_Status = status;
    m_Test = kNoTest;
    // The peer may never have been started, for example when SetAddress comes before the first
    // test. Shutdown may block for up to 200 ms to let queued messages out.
    if (m_Peer->IsActive())
        m_Peer->Shutdown(kTesterShutdownMs, 0, LOW_PRIORITY);
}
