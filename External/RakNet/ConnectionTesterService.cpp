/*
 * Answers each received message by its first byte: a new connection is counted, a public-address
 * request leads to a connection back to the asker or a one-byte refusal, and a NAT-type request
 * gets the configured type. The counters and the last port let a caller see what was asked.
 */
#include "External/RakNet/ConnectionTesterService.h"

bool ConnectionTesterService::Start(unsigned short port)
{
    // Askers, and the game peers it connects back to.
    return Listen(port, 32);
}

void ConnectionTesterService::Handle(const Packet& packet)
{
    const SystemAddress from = packet.systemAddress;
    RakNet::BitStream in(packet.data, packet.length);
    uint8_t identifier = 0;
    in.Read(identifier);
    if (identifier == ID_NEW_INCOMING_CONNECTION)
        m_ConnectionsAccepted++;
    else if (identifier == kPublicAddressRequest)
    {
        int32_t gamePort = 0;
        m_PublicAddressRequests++;
        m_LastRequestedPort = in.Read(gamePort) ? gamePort : -1;
        // An unreadable port (-1) is refused like one outside 1 to 65535. The upper bound matters
        // for the cast below: 65536 would become port 0.
        if (m_LastRequestedPort < 0 || gamePort <= 0 || gamePort > 0xFFFF || !m_PortReachable)
        {
            const char blocked = static_cast<char>(kPortBlocked);
            m_Peer->Send(&blocked, 1, HIGH_PRIORITY, RELIABLE, 0, from, false);
        }
        else
            m_Peer->Connect(from.ToString(false).c_str(), static_cast<unsigned short>(gamePort), "", 0, 0, 12, 500);
    }
    else if (identifier == ID_NAT_TYPE_DETECTION_REQUEST)
    {
        m_NATTypeRequests++;
        const char result[2] = {static_cast<char>(ID_NAT_TYPE_DETECTION_RESULT), static_cast<char>(m_NATType)};
        m_Peer->Send(result, 2, HIGH_PRIORITY, RELIABLE, 0, from, false);
    }
}
