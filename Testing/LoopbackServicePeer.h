#pragma once
// What the in-process services of the legacy layer's tests (the NAT
// facilitator and proxy server fakes) share: a bare peer listening on
// 127.0.0.1 (any free port) for a few connections, which hands each
// received message to the service when the test pumps it.
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakPeer.h"

class LoopbackServicePeer
{
public:
    virtual ~LoopbackServicePeer() = default;
    SystemAddress Address() const { return m_Peer.GetInternalID(); }
    RakNet::RakPeer& Peer() { return m_Peer; }

    void Pump()
    {
        while (Packet* packet = m_Peer.Receive())
        {
            Handle(*packet);
            m_Peer.DeallocatePacket(packet);
        }
    }

protected:
    bool Listen()
    {
        SocketDescriptor socket(0, "127.0.0.1");
        if (!m_Peer.Startup(8, 1, &socket, 1))
            return false;
        m_Peer.SetMaximumIncomingConnections(8);
        return true;
    }
    void Send(const RakNet::BitStream& message, const SystemAddress& to)
    {
        m_Peer.Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
    }
    virtual void Handle(const Packet& packet) = 0;

    RakNet::RakPeer m_Peer;
};
