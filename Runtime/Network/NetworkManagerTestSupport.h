#pragma once
// What tests of the legacy layer set inside a network manager that only
// the layer's message steps would set: players in the table, the peer
// type, the send time and the view-ID batches.
#include <vector>
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkView.h"

struct NetworkManagerTestAccess
{
    static void AddPlayer(NetworkManager& manager, int index, const SystemAddress& address)
    {
        PlayerTable player;
        player.playerIndex = index;
        player.playerAddress = address;
        manager.m_Players.push_back(player);
    }
    static void SetInitIndex(NetworkManager& manager, int index, int initIndex)
    {
        if (PlayerTable* player = manager.GetPlayerEntry(index))
            player->initIndex = initIndex;
    }
    // No players, and the given peer type.
    static void Reset(NetworkManager& manager, int type)
    {
        manager.m_Players.clear();
        manager.m_PeerType = type;
    }
    static void SetOwner(NetworkView& view, const SystemAddress& owner) { view.m_OwnerAddress = owner; }
    // One received message handed on as the update would (a copy of its
    // own, so a read past its end shows under the sanitizer).
    static void Deliver(NetworkManager& manager, const unsigned char* data, size_t length, const SystemAddress& from)
    {
        std::vector<unsigned char> bytes(data, data + length);
        Packet packet;
        packet.systemAddress = from;
        packet.length = static_cast<unsigned>(bytes.size());
        packet.bitSize = packet.length * 8;
        packet.data = bytes.data();
        manager.ProcessPacket(packet);
    }
    static void SetPeerType(NetworkManager& manager, int type) { manager.m_PeerType = type; }
    static void SetServerAndFacilitator(NetworkManager& manager, const SystemAddress& server, const SystemAddress& facilitator)
    {
        manager.m_ServerAddress = server;
        manager.m_FacilitatorAddress = facilitator;
    }
    // The next update's send time has come, whatever the clock says.
    static void SendTimeHasCome(NetworkManager& manager) { manager.m_LastSendTime = -1000.0f; }
    // A server's batches outlive its disconnection (the next start or
    // client initialisation replaces them); tests start without any.
    static void ForgetViewIDBatches(NetworkManager& manager) { manager.m_NetworkViewIDAllocator.Clear(50, 100, 0, -1); }
    static bool PingingForConnect(const NetworkManager& manager) { return manager.m_PingingForConnect; }
    static ConnectionTester* Tester(NetworkManager& manager) { return manager.m_ConnTester; }
};

struct MasterServerInterfaceTestAccess
{
    static std::vector<HostData>& Hosts(MasterServerInterface& masterServer) { return masterServer.m_HostList; }
    static void SetRowID(MasterServerInterface& masterServer, int rowID) { masterServer.m_RowID = rowID; }
};
