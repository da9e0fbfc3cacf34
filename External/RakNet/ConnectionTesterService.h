#pragma once
// An in-process connection-tester service on this layer's peer, for tests
// and tools on 127.0.0.1: it answers a public-address request (253 and a
// port, a big-endian 32-bit int) by connecting back to the asker's address
// on that port, or with 254 when told the port is blocked, and a NAT-type
// request with 108 and the type it is told to report. Nothing leaves the
// loopback interface: it listens on 127.0.0.1 and connects only to
// addresses it was asked from.
//
// The caller pumps it (Update) as it pumps the peers under test.
#include <cstdint>
#include "External/RakNet/LoopbackServicePeer.h"

class ConnectionTesterService : public LoopbackServicePeer
{
public:
    enum { kPublicAddressRequest = 253, kPortBlocked = 254 };

    // Listens on 127.0.0.1:port (0: any free port).
    bool Start(unsigned short port);

    void SetPortReachable(bool reachable) { m_PortReachable = reachable; }
    // Any byte, also one outside the kit's 0-4, to test the asker.
    void SetNATType(uint8_t type) { m_NATType = type; }
    int GetPublicAddressRequests() const { return m_PublicAddressRequests; }
    int GetNATTypeRequests() const { return m_NATTypeRequests; }
    int GetConnectionsAccepted() const { return m_ConnectionsAccepted; }
    // The port of the last public-address request, as read (-1: unreadable).
    int GetLastRequestedPort() const { return m_LastRequestedPort; }

private:
    void Handle(const Packet& packet) override;

    bool m_PortReachable = true;
    uint8_t m_NATType = 0;
    int m_PublicAddressRequests = 0;
    int m_NATTypeRequests = 0;
    int m_ConnectionsAccepted = 0;
    int m_LastRequestedPort = 0;
};
