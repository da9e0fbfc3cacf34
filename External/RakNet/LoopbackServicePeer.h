#pragma once
// What this layer's in-process services on 127.0.0.1 share (the connection
// tester and master server services, and the tests' NAT facilitator and
// proxy fakes): a peer of their own listening on the loopback interface,
// pumped by the caller (Update), which hands each waiting message to the
// service and frees it.
#include "External/RakNet/BitStream.h"
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakPeerInterface.h"

class LoopbackServicePeer
{
public:
    LoopbackServicePeer() : m_Peer(RakNetworkFactory::GetRakPeerInterface()) {}
    virtual ~LoopbackServicePeer() { RakNetworkFactory::DestroyRakPeerInterface(m_Peer); }
    LoopbackServicePeer(const LoopbackServicePeer&) = delete;
    LoopbackServicePeer& operator=(const LoopbackServicePeer&) = delete;

    SystemAddress GetAddress() const { return m_Peer->GetInternalID(); }
    RakPeerInterface* GetPeer() const { return m_Peer; }
    // Every waiting message.
    void Update()
    {
        while (Packet* packet = m_Peer->Receive())
        {
            Handle(*packet);
            m_Peer->DeallocatePacket(packet);
        }
    }

protected:
    // Listens on 127.0.0.1:port (0: any free port) for up to connections peers.
    bool Listen(unsigned short port, unsigned short connections)
    {
        SocketDescriptor socket(port, "127.0.0.1");
        if (!m_Peer->Startup(connections, 1, &socket, 1))
            return false;
        m_Peer->SetMaximumIncomingConnections(connections);
        return true;
    }
    void Send(const RakNet::BitStream& message, const SystemAddress& to)
    {
        m_Peer->Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
    }
    virtual void Handle(const Packet& packet) = 0;

    RakPeerInterface* const m_Peer;
};
