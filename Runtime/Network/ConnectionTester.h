#pragma once
// Finds out what connectivity this machine has (a reachable public
// address, or the kind of NAT it sits behind) by asking a connection-tester
// service from a peer of its own, and keeps the result as a status code:
// -2 error, -1 undetermined, 2 public address reachable or no NAT, 3 port
// blocked, 4 not a server, 5 port-restricted cone NAT, 6 symmetric NAT,
// 7 full-cone NAT, 8 address-restricted cone NAT. An error is kept for 60
// seconds before a new test may start; a test not finished in 60 seconds
// ends as an error.
//
// The service speaks our transport layer (External/RakNet): it answers the
// public-address request (253 and the game peer's port) with 254 when it
// cannot reach that port, or connects to the game peer, which the network
// manager reports back through ReportTestSucceeded; the NAT-type test is
// the layer's NatTypeDetectionClient, answered with 108.
// Main thread.
#include <ctime>
#include "External/RakNet/RakNetTypes.h"

class NatTypeDetectionClient;
class NetworkManager;
class RakPeerInterface;
struct Packet;

class ConnectionTester
{
public:
    enum
    {
        kError = -2,
        kUndetermined = -1,
        kPublicAddressReachable = 2,
        kPortBlocked = 3,
        kNotAServer = 4,
        kPortRestrictedNAT = 5,
        kSymmetricNAT = 6,
        kFullConeNAT = 7,
        kAddressRestrictedNAT = 8
    };
    enum
    {
        kNoTest = 0,
        kNATTypeTest = 1,
        kPublicAddressTest = 2
    };
    // Seconds, as C time() gives them.
    typedef time_t (*Clock)();
    // Whether this machine has a public address.
    typedef bool (*PublicAddressCheck)();

    // An address of 0 is looked up as the default tester host. The network
    // manager is the game peer's (null: the one of the manager context);
    // a null clock is time().
    explicit ConnectionTester(const SystemAddress& address, NetworkManager* network = nullptr, Clock clock = nullptr);
    ~ConnectionTester();
    ConnectionTester(const ConnectionTester&) = delete;
    ConnectionTester& operator=(const ConnectionTester&) = delete;

    int RunTest(bool forceNATTest);
    // The connection to the service is made: sends the running test's request.
    void StartTest();
    // Once a frame: the timeout, then every message of the tester's peer.
    int Update();
    // One message of the tester's own peer.
    void ProcessPacket(const Packet& packet);
    void FinishTest(int status);
    void ReportTestSucceeded() { FinishTest(kPublicAddressReachable); }
    void SetAddress(const SystemAddress& address);
    int GetStatus() const { return m_Status; }
    int GetTest() const { return m_Test; }
    const SystemAddress& GetAddress() const { return m_Address; }
    RakPeerInterface* GetPeer() const { return m_Peer; }
    void SetPublicAddressCheck(PublicAddressCheck check) { m_HasPublicAddress = check; }

private:
    time_t Now() const { return m_Clock != nullptr ? m_Clock() : time(nullptr); }
    NetworkManager& Network() const;
    // An error: the status, and the time it began (for the 60-second wait).
    int Fail();
    bool ConnectToTester();
    // The test now waits for its answer (-1).
    int BeginTest(int test, bool connected);

    int m_Status = kUndetermined;
    int m_Test = kNoTest;
    RakPeerInterface* m_Peer = nullptr;
    SystemAddress m_Address;
    NatTypeDetectionClient* m_NatTypeDetection = nullptr;
    time_t m_StartTime = 0;
    NetworkManager* m_Network = nullptr;
    Clock m_Clock = nullptr;
    PublicAddressCheck m_HasPublicAddress = nullptr;
};
