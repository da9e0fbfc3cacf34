#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const int kErrorRetrySeconds = 60;
}

ConnectionTester::ConnectionTester(const SystemAddress& address) : m_Address(address)
{
    ResolveAddress(m_Address, GetDefaultNetworkHosts().connectionTester.c_str(), "",
                   "Cannot resolve connection tester address, you must be connected to the internet before performing this or set "
                   "the address to something accessible to you.");
}

int ConnectionTester::RunTest(bool /*forceNATTest*/)
{
    if (m_Status == kError)
    {
        if (time(nullptr) - m_StartTime <= kErrorRetrySeconds)
            return kError;
        m_StartTime = time(nullptr);
        m_Status = kUndetermined;
    }
    else if (m_Status < kError)
        return m_Status;
    if (m_Test > kNoTest)
        return kUndetermined;
    // The tester's own peer would start here; there is no transport to
    // start it on.
    ErrorString("Failed to initialize network connection before NAT test.");
    m_Status = kError;
    m_StartTime = time(nullptr);
    return kError;
}

void ConnectionTester::SetAddress(const SystemAddress& address)
{
    m_Address = address;
    FinishTest(kUndetermined);
}

void ConnectionTester::FinishTest(int status)
{
    m_Status = status;
    m_Test = kNoTest;
}
