#pragma once
// Finds out what connectivity this machine has (a reachable public
// address, or the kind of NAT it sits behind) by asking a connection-tester
// service from a peer of its own, and keeps the result as a status code:
// -2 error, -1 undetermined, 2 public address reachable or no NAT, 3 port
// blocked, 4 not a server, 5 port-restricted cone NAT, 6 symmetric NAT,
// 7 full-cone NAT, 8 address-restricted cone NAT. An error is kept for 60
// seconds before a new test may start.
//
// This player has no transport to run the tester's peer on (see
// NetworkManager.h): every test ends at the start with an error.
// Main thread.
#include <ctime>
#include "External/RakNet/RakNetTypes.h"

class ConnectionTester
{
public:
    enum
    {
        kError = -2,
        kUndetermined = -1,
        kNoTest = 0,
        kNATTypeTest = 1,
        kPublicAddressTest = 2
    };

    // An address of 0 is looked up as the default tester host.
    explicit ConnectionTester(const SystemAddress& address);

    int RunTest(bool forceNATTest);
    void SetAddress(const SystemAddress& address);
    void FinishTest(int status);
    void ReportTestSucceeded() { FinishTest(2); }
    int GetStatus() const { return m_Status; }
    const SystemAddress& GetAddress() const { return m_Address; }

private:
    int m_Status = kUndetermined;
    int m_Test = kNoTest;
    SystemAddress m_Address;
    time_t m_StartTime = 0;
};
