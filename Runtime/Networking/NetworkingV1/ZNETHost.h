#pragma once
// The reactor-side half of one transport endpoint: its UDP socket, the
// connection records of its slots, the timer wheel, the queues that sort
// incoming system packets and its registration with a relay server. All of
// it runs inside UpdateReceive and UpdateSend on the reactor's thread.
#include <sys/socket.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>
#include "Runtime/Network/UdpSocket.h"
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Networking/NetworkingV1/ZNETConnection.h"
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Networking/NetworkingV1/ZNETReactor.h"
#include "Runtime/Networking/NetworkingV1/ZNETSimulator.h"
#include "Runtime/Networking/NetworkingV1/ZNETTimer.h"

namespace ZNET
{
    // Queued system packets of one kind, handled after the datagrams are read.
    class PresortIncomingMessages
    {
    public:
        struct Entry
        {
            NetConnection* connection;
            ZnetMemoryBuffer* buffer;
            const uint8_t* data;
            uint16_t length;
        };
        explicit PresortIncomingMessages(size_t capacity) : m_Capacity(capacity) { m_Entries.reserve(capacity); }
        bool Push(const Entry& entry)
        {
            if (m_Entries.size() >= m_Capacity)
                return false;
            m_Entries.push_back(entry);
            return true;
        }
        std::vector<Entry>& Entries() { return m_Entries; }
        void Clear() { m_Entries.clear(); }
        size_t GetCapacity() const { return m_Capacity; }

    private:
        size_t m_Capacity;
        std::vector<Entry> m_Entries;
    };

    // The host's own registration with a relay server.
    struct RelayNetworkHost : RelayNetworkUser
    {
        uint16_t hostNodeId = 0;
    };

    // What a broadcast must carry to be reported (the user host's settings).
    struct BroadcastCredentials
    {
        uint8_t key[36];  // the key word and the 32 bytes after it
        uint32_t version = 0;
        uint32_t subversion = 0;
        BroadcastCredentials() { memset(key, 0, sizeof(key)); }
    };

    class Host : public ReactorHost
    {
    public:
        Host(uint32_t hostId, const HostTopology& topology, const char* ip, uint16_t port, UserHostBuses& userBuses,
             CommunicationBuses& buses);
        ~Host() override;
        Host(const Host&) = delete;
        Host& operator=(const Host&) = delete;

        bool IsOpen() const { return m_Socket != nullptr && m_Socket->IsOpen(); }
        void AssignConnections(ConnectionArray& connections);
        void UpdateReceive(uint16_t& budget) override;
        void UpdateSend() override;
        int GetSocketDescriptor() const override { return IsOpen() ? m_Socket->GetSocketDescriptor() : -1; }
        void CloseSocket() override;
        int GetPort() const;
        // AF_INET or AF_INET6: the family peer addresses are resolved for.
        int GetSocketFamily() const { return m_Family; }
        // Main thread, before the host is serviced: delays between the two
        // timeouts for connections opened with simulator settings.
        void SetNetworkSimulator(uint32_t minTimeout, uint32_t maxTimeout);
        NetworkSimulator* GetNetworkSimulator() { return m_Simulator.get(); }
        void SetGeneration(uint32_t generation) { m_Generation = generation; }
        void SetBroadcastCredentials(const BroadcastCredentials& credentials) { m_Credentials = credentials; }
        RelayNetworkHost& GetRelayHost() { return m_Relay; }
        // Main thread, before the host is serviced: register with a relay.
        void StartRelayRegistration(const sockaddr* relay, socklen_t length, uint64_t networkId, uint64_t sourceId, uint16_t nodeId);
        uint32_t GetIncomingMessageCount() const { return m_IncomingMessages.load(std::memory_order_relaxed); }
        // One datagram as if read from the socket (the fuzz target feeds these).
        void InjectDatagram(const uint8_t* data, uint16_t length, const sockaddr* from, socklen_t fromLength);

        // Connection operations (reactor thread).
        void SendConnectToPeer(NetConnection& connection, uint32_t now);
        void SendConnectToRelay(NetConnection& connection, uint32_t now);
        void DoConnect(NetConnection& connection, uint32_t now);
        void SendPing(NetConnection& connection, uint32_t now);
        void SendDisconnect(NetConnection& connection);
        void SendDisconnect(const sockaddr* address, socklen_t length, const RelayNetworkUser* relay, uint16_t ownId,
                            uint16_t peerId, const uint8_t* session, uint8_t reason);
        void CloseConnection(NetConnection& connection);
        void CleanupConnection(NetConnection& connection);
        void NotifyIncommingConnection(NetConnection& connection, uint16_t packetId);
        void DeliverStateUpdateEvent(NetConnection& connection, NetChannel& channel, UserMessageEvent* event);
        void SendRegularPacket(NetConnection& connection);
        bool CheckAndSendRegularPacket(NetConnection& connection, uint32_t now);
        enum WriteResult
        {
            kWritten,
            kStopped,
            kNoRoom
        };
        WriteResult AddEventPayloadToPacket(NetConnection& connection, UserMessageEvent* event, uint32_t now);
        void AddCombinedMessageEvent(NetConnection& connection, UserMessageEvent* first, uint32_t now);

    private:
        // delayed: handed back by the simulator, which already took it once.
        void ProcessPacket(ZnetMemoryBuffer* buffer, uint32_t now, bool delayed = false);
        void ReleaseSimulatedReceived(uint32_t now);
        void ReleaseSimulatedSent(uint32_t now);
        void HandlePresorted(uint32_t now);
        void ProcessSystemPacket(ZnetMemoryBuffer* buffer, uint32_t now);
        void ProcessRelayPacket(ZnetMemoryBuffer* buffer, uint32_t now);
        void ProcessBroadcast(ZnetMemoryBuffer* buffer);
        void ProcessAcks(NetConnection& connection, uint16_t newest, uint64_t mask);
        bool ProcessMessage(NetConnection& connection, ZnetMemoryBuffer* buffer, const uint8_t* message, uint16_t length, uint32_t now);
        void HandleConnectRequest(const PresortIncomingMessages::Entry& entry, uint32_t now);
        void HandleDisconnect(const PresortIncomingMessages::Entry& entry);
        void HandlePing(const PresortIncomingMessages::Entry& entry, uint32_t now);
        void RunTimers(uint32_t now);
        void UpdateRelayRegistration(uint32_t now);
        void SendPass(NetConnection& connection, uint32_t now);
        void ConnectedNow(NetConnection& connection, uint16_t packetId);

        bool TakeSendPacket(NetConnection& connection);
        bool SendDatagram(const uint8_t* data, uint16_t length, const sockaddr* to, socklen_t toLength);
        bool SendSystemPacket(NetConnection& connection, uint8_t* packet, uint16_t length);
        void QueueSystemEvent(NetConnection& connection);
        UserMessageEvent* NewReceivedEvent(NetConnection& connection, uint8_t channelId);
        // holdsBuffer: the event took a reference on its buffer (queued or stored).
        void DiscardReceivedEvent(UserMessageEvent* event, bool holdsBuffer = false);
        void ReleaseSentEvent(UserMessageEvent* event);
        void DiscardSendQueue(NetConnection& connection);
        void StartRetransmissionTimer(NetConnection& connection, UserMessageEvent* event);
        bool IsFromPeer(const NetConnection& connection, const ZnetMemoryBuffer* buffer) const;
        bool IsFromRelay(const ZnetMemoryBuffer* buffer) const;
        NetConnection* FindConnection(uint16_t id);
        uint16_t MaxPayloadOf(const NetConnection& connection) const;

        uint32_t m_HostId;
        uint32_t m_Generation = 0;
        const HostTopology& m_Topology;
        EventBus& m_ReceivedEvents;
        EventBus& m_SentEvents;
        CommunicationBuses& m_Buses;
        ConnectionArray* m_Connections = nullptr;
        uint16_t m_LargestPacket;
        std::unique_ptr<UdpSocket> m_Socket;
        Timer m_Timer;
        PresortIncomingMessages m_ConnectRequests;
        PresortIncomingMessages m_Disconnects;
        PresortIncomingMessages m_Pings;
        uint16_t m_SendCursor = 0;
        RelayNetworkHost m_Relay;
        uint32_t m_RelayConnectTimeout;
        uint32_t m_RelayPingTimeout;
        std::unique_ptr<NetworkSimulator> m_Simulator;
        ZnetMemoryBuffer* m_Spare;
        std::vector<uint8_t> m_SpareBlock;
        BroadcastCredentials m_Credentials;
        // Read by the main thread for the library's message counter.
        std::atomic<uint32_t> m_IncomingMessages{0};
        int m_Family = 0;
    };

    bool SameAddress(const sockaddr* a, socklen_t aLength, const sockaddr* b, socklen_t bLength);
}
