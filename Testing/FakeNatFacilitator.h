#pragma once
// An in-process NAT facilitator on 127.0.0.1 for tests of the legacy layer:
// a bare peer that keeps the GUIDs of the peers connected to it and
// answers NatPunchthroughClient's open request with the introduction of
// both sides, with a refusal to both when told to fail, or with 69 (and
// the target GUID) when the target is not connected. It moves only when
// Pump is called, so a test drives it beside its players.
#include <map>
#include <vector>
#include "External/RakNet/LoopbackServicePeer.h"

class FakeNatFacilitator : public LoopbackServicePeer
{
public:
    bool Start() { return Listen(0, 8); }
    // Refuse (66) instead of introducing (65) from now on.
    void SetFailing(bool failing) { m_Failing = failing; }
    // Open requests seen so far: (asker, target GUID).
    const std::vector<std::pair<SystemAddress, uint64_t>>& Requests() const { return m_Requests; }
    size_t ConnectedCount() const { return m_Guids.size(); }

private:
    void Handle(const Packet& packet) override
    {
        if (packet.length == 0)
            return;
        switch (packet.data[0])
        {
        case ID_NEW_INCOMING_CONNECTION:
            m_Guids[packet.guid.g] = packet.systemAddress;
            return;
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
            for (auto it = m_Guids.begin(); it != m_Guids.end(); ++it)
                if (it->second == packet.systemAddress)
                {
                    m_Guids.erase(it);
                    break;
                }
            return;
        case ID_NAT_PUNCHTHROUGH_REQUEST:
        {
            RakNet::BitStream in(packet.data, packet.length);
            uint8_t identifier = 0;
            uint64_t target = 0;
            if (!in.Read(identifier) || !in.Read(target))
                return;
            m_Requests.emplace_back(packet.systemAddress, target);
            const auto found = m_Guids.find(target);
            if (found == m_Guids.end())
            {
                RakNet::BitStream answer;
                answer.Write(static_cast<uint8_t>(ID_NAT_TARGET_NOT_CONNECTED));
                answer.Write(target);
                Send(answer, packet.systemAddress);
                return;
            }
            Introduce(packet.systemAddress, found->first, found->second, true);
            Introduce(found->second, packet.guid.g, packet.systemAddress, false);
            return;
        }
        default:
            return;
        }
    }

    void Introduce(const SystemAddress& to, uint64_t otherGuid, const SystemAddress& other, bool asked)
    {
        RakNet::BitStream message;
        message.Write(static_cast<uint8_t>(m_Failing ? ID_NAT_INTRODUCTION_REFUSED : ID_NAT_INTRODUCTION));
        message.Write(otherGuid);
        message.Write(other);
        message.Write(static_cast<uint8_t>(asked ? 1 : 0));
        Send(message, to);
    }

    std::map<uint64_t, SystemAddress> m_Guids;
    std::vector<std::pair<SystemAddress, uint64_t>> m_Requests;
    bool m_Failing = false;
};
