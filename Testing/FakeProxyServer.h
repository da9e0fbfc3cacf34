#pragma once
// An in-process proxy server on 127.0.0.1 for tests of the legacy layer: a
// bare peer that relays between a server and the clients that reach it
// through the proxy, as the layer's messages lay it out:
//   136 from a server: answered with 136, the proxy version and the relay
//       port (0: none available);
//   132 from a client: the client is relayed to the server it names, which
//       gets 135, the client's address, 131, the proxy version and the
//       client's protocol version;
//   133 from a client: what follows goes to its server behind 135 and the
//       client's address; a client that leaves is reported the same way
//       with 19;
//   134 from a server: what follows the target address goes to that
//       client as it is.
// Everything it receives is kept (sender and bytes) for byte-for-byte
// checks. It moves only when Pump is called.
#include <map>
#include <vector>
#include "External/RakNet/LoopbackServicePeer.h"

class FakeProxyServer : public LoopbackServicePeer
{
public:
    struct Received
    {
        SystemAddress from;
        std::vector<unsigned char> data;
    };

    bool Start(int32_t version = 2, uint16_t relayPort = 40000)
    {
        m_Version = version;
        m_RelayPort = relayPort;
        return Listen(0, 8);
    }
    std::vector<Received>& Got() { return m_Got; }
    // The first message received with that identifier, or null.
    const Received* First(unsigned char identifier) const
    {
        for (const Received& r : m_Got)
            if (!r.data.empty() && r.data[0] == identifier)
                return &r;
        return nullptr;
    }

private:
    void Handle(const Packet& packet) override
    {
        m_Got.push_back({packet.systemAddress, std::vector<unsigned char>(packet.data, packet.data + packet.length)});
        if (packet.length == 0)
            return;
        RakNet::BitStream in(packet.data, packet.length);
        uint8_t identifier = 0;
        in.Read(identifier);
        switch (identifier)
        {
        case 136:
        {
            RakNet::BitStream answer;
            answer.Write(static_cast<uint8_t>(136));
            answer.Write(m_Version);
            answer.Write(m_RelayPort);
            Send(answer, packet.systemAddress);
            return;
        }
        case 132:
        {
            uint32_t protocol = 0;
            SystemAddress server;
            if (!in.Read(protocol) || !in.Read(server))
                return;
            m_ServerOf[packet.systemAddress] = server;
            RakNet::BitStream relayed = Relayed(packet.systemAddress);
            relayed.Write(static_cast<uint8_t>(131));
            relayed.Write(m_Version);
            relayed.Write(protocol);
            Send(relayed, server);
            return;
        }
        case 133:
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
        {
            const auto server = m_ServerOf.find(packet.systemAddress);
            if (server == m_ServerOf.end())
                return;
            const SystemAddress to = server->second;
            RakNet::BitStream relayed = Relayed(packet.systemAddress);
            if (identifier == 133)
                relayed.WriteBytes(packet.data + 1, packet.length - 1);
            else
            {
                relayed.Write(static_cast<uint8_t>(ID_DISCONNECTION_NOTIFICATION));
                m_ServerOf.erase(server);
            }
            Send(relayed, to);
            return;
        }
        case 134:
        {
            SystemAddress client;
            if (!in.Read(client) || m_ServerOf.count(client) == 0)
                return;
            RakNet::BitStream inner;
            inner.WriteBytes(packet.data + 7, packet.length - 7);
            Send(inner, client);
            return;
        }
        default:
            return;
        }
    }

    static RakNet::BitStream Relayed(const SystemAddress& client)
    {
        RakNet::BitStream relayed;
        relayed.Write(static_cast<uint8_t>(135));
        relayed.Write(client);
        return relayed;
    }
    struct AddressLess
    {
        bool operator()(const SystemAddress& a, const SystemAddress& b) const
        {
            return a.binaryAddress != b.binaryAddress ? a.binaryAddress < b.binaryAddress : a.port < b.port;
        }
    };
    std::vector<Received> m_Got;
    std::map<SystemAddress, SystemAddress, AddressLess> m_ServerOf;
    int32_t m_Version = 2;
    uint16_t m_RelayPort = 40000;
};
