#pragma once
// The main-thread half of one transport endpoint: it owns the slot tables
// and the reactor-side host, takes slots for new connections, cuts outgoing
// messages into the events the reactor sends, and turns received events
// back into messages, connects and disconnects. Every operation reports
// through the TransportError byte its caller passes in.
#include <sys/socket.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include "Runtime/Networking/NetworkingV1/ZNETAssembly.h"
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Networking/NetworkingV1/ZNETConnection.h"
#include "Runtime/Networking/NetworkingV1/ZNETHost.h"
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Networking/NetworkingV1/ZNETReactor.h"

namespace ZNET
{
    // The order state of a user host towards the reactor.
    enum VirtualUserHostState
    {
        kUserHostCreated = 0,
        kUserHostAddOrdered = 1,
        kUserHostRemoveOrdered = 2,
        kUserHostActive = 3
    };

    // What a received broadcast must carry: the key (big-endian, then 32
    // zero bytes), version and subversion.
    struct LocalDiscoveryCredential : BroadcastCredentials
    {
        void Set(uint32_t key, uint32_t newVersion, uint32_t newSubversion)
        {
            memset(this->key, 0, sizeof(this->key));
            WriteU32BE(this->key, key);
            version = newVersion;
            subversion = newSubversion;
        }
    };

    enum PopDataResult
    {
        kDataEvent = 0,
        kConnectEvent = 1,
        kDisconnectEvent = 2,
        kNothingEvent = 3,
        kBroadcastEvent = 4
    };

    class VirtualUserHost
    {
    public:
        // outgoingCounter (may be null) counts every message sent.
        VirtualUserHost(const ZNETHostTopology& topology, CommunicationBuses& buses, uint32_t* outgoingCounter = nullptr);
        ~VirtualUserHost();
        VirtualUserHost(const VirtualUserHost&) = delete;
        VirtualUserHost& operator=(const VirtualUserHost&) = delete;

        bool Init(const char* ip, uint16_t port);

        int Connect(const char* address, uint16_t port, uint16_t exceptionConnectionId, uint8_t& error);
        int ConnectSockAddr(const sockaddr* address, socklen_t length, uint16_t exceptionConnectionId, uint8_t& error);
        int ConnectWithSimulator(const char* address, uint16_t port, uint16_t exceptionConnectionId, uint8_t& error,
                                 const ZNETConnectionSimulatorConfig& params);
        int ConnectToNetworkPeer(const char* relayAddress, uint16_t port, uint16_t exceptionConnectionId, uint16_t destinationNodeId,
                                 uint64_t network, uint64_t source, uint16_t node, uint32_t bytesPerSecond, float bucketFactor,
                                 uint8_t& error);
        bool Disconnect(uint16_t connectionId, uint8_t& error);

        bool Send(uint16_t connectionId, uint8_t channelId, const void* data, uint32_t size, uint8_t& error);
        bool StartSendMulticast(uint8_t channelId, const void* data, uint32_t size, uint8_t& error);
        bool SendMulticast(uint16_t connectionId, uint8_t& error);
        bool FinishSendMulticast(uint8_t& error);

        // One of PopDataResult.
        int PopData(uint16_t& connectionId, uint8_t& channelId, void* buffer, uint32_t bufferSize, uint32_t& receivedSize,
                    uint8_t& error);
        void GetBroadcastConnectionInfo(char* address, uint32_t addressSize, int& port, uint8_t& error);
        void GetBroadcastConnectionMessage(void* buffer, uint32_t size, uint32_t& receivedSize, uint8_t& error);
        void SetBroadcastCredentials(uint32_t key, uint32_t version, uint32_t subversion);

        bool ConnectAsNetworkHost(const char* relayAddress, uint16_t port, uint64_t network, uint64_t source, uint16_t node,
                                  uint8_t& error);
        void DisconnectNetworkHost(uint8_t& error);
        int PopRelayHostData(uint8_t& error);

        void GetConnectionInfo(uint16_t connectionId, char* address, uint32_t addressSize, int& port, uint64_t& network,
                               uint16_t& destinationNode, uint8_t& error);
        int GetCurrentRtt(uint16_t connectionId, uint8_t& error);
        int GetNetworkLostPacketNum(uint16_t connectionId, uint8_t& error);
        int GetPacketSentRate(uint16_t connectionId, uint8_t& error);
        int GetPacketReceivedRate(uint16_t connectionId, uint8_t& error);
        // The peer reports no rate of its own: the sent rate stands for it.
        int GetRemotePacketReceivedRate(uint16_t connectionId, uint8_t& error) { return GetPacketSentRate(connectionId, error); }
        int GetRemoteDelayTimeMS(uint16_t connectionId, int remoteTime, uint8_t& error);

        // After Init, before the host is added: connections opened with
        // simulator settings get delays between the two timeouts.
        void SetNetworkSimulator(uint32_t minTimeout, uint32_t maxTimeout);

        int GetId() const { return m_Id; }
        void SetId(int id) { m_Id = id; }
        int GetIntState() const { return m_State.load(std::memory_order_acquire); }
        void SetIntState(int state)
        {
            std::atomic_thread_fence(std::memory_order_seq_cst);
            m_State.store(state, std::memory_order_seq_cst);
        }
        bool IsBeingRemoved() const { return m_BeingRemoved; }
        void SetBeingRemoved(bool removed) { m_BeingRemoved = removed; }
        Host* GetHost() { return m_Host.get(); }
        HostOrder& GetOrder() { return m_Order; }
        const HostTopology& GetTopology() const { return m_Topology; }
        uint32_t GetGeneration() const { return m_Generation; }
        uint16_t GetConnectionCount() const { return m_Connections ? m_Connections->GetCount() : 0; }
        bool IsConnectionCorrect(uint16_t connectionId) const;
        // A free slot claimed (free to reserved), or 0.
        uint16_t FindFreeSlot(uint16_t exceptionConnectionId);

        static uint16_t MaxHeaderSize() { return kMaxHeaderSize; }
        static uint16_t MaxSystemPacketSize() { return kMaxSystemPacketSize; }

    private:
        enum { kMulticastBuffers = 32, kHeaderReserve = 8 };
        enum CurrentKind
        {
            kCurrentNone,
            kCurrentPlain,
            kCurrentCombined,
            kCurrentAssembled,
            kCurrentBroadcast
        };

        int ConnectTo(const char* address, uint16_t port, uint16_t exceptionConnectionId, uint8_t& error,
                      const ZNETConnectionSimulatorConfig* params);
        int ConnectResolved(uint16_t slot, const sockaddr* address, socklen_t length, uint8_t& error,
                            const ZNETConnectionSimulatorConfig* params);
        uint16_t ClaimSlot(uint16_t exceptionConnectionId, uint8_t& error);
        // A claimed slot and the resolved peer address, or 0 (the slot freed again).
        uint16_t ClaimResolvedSlot(const char* address, uint16_t port, uint16_t exceptionConnectionId, sockaddr_storage& resolved,
                                   socklen_t& length, uint8_t& error);
        bool ResolveAddress(const char* address, uint16_t port, sockaddr_storage& out, socklen_t& length);
        bool CheckConnected(uint16_t connectionId, uint8_t& error) const;
        ZnetMemoryBuffer* NewSendBuffer(const uint8_t* data, uint32_t size);
        UserMessageEvent* NewSendEvent(uint16_t connectionId, uint8_t channelId, ZnetMemoryBuffer* buffer, const uint8_t* data,
                                       uint32_t size);
        // Queues one event; a state-update channel keeps only the newest.
        void QueueEvent(UsrConnection& usr, UsrChannel& channel, UserMessageEvent* event);
        uint32_t FreeQueueRoom(UsrConnection& usr) const;
        uint32_t FreeSentEvents() const;
        void ReleaseReceived(UserMessageEvent* event);
        void ReleaseCurrent();
        // Delivers the current data event; false when it has nothing more.
        bool DeliverCurrent(uint16_t& connectionId, uint8_t& channelId, void* buffer, uint32_t bufferSize, uint32_t& receivedSize,
                            uint8_t& error);
        void CleanupUserSide(uint16_t connectionId);
        void ReleaseMulticast();

        HostTopology m_Topology;
        CommunicationBuses& m_Buses;
        uint32_t* m_OutgoingCounter;
        int m_Id = -1;
        std::atomic<int> m_State{kUserHostCreated};
        bool m_BeingRemoved = false;
        uint32_t m_Generation;
        uint16_t m_LargestMessage;
        UserHostBuses m_UserBuses;
        std::unique_ptr<ConnectionArray> m_Connections;
        std::unique_ptr<Host> m_Host;
        HostOrder m_Order;

        UserMessageEvent* m_Current = nullptr;
        CurrentKind m_CurrentKind = kCurrentNone;
        CombinedMessageReader m_Combined{nullptr, 0, 0};

        ZnetMemoryBuffer* m_Multicast[kMulticastBuffers];
        uint16_t m_MulticastLength[kMulticastBuffers];
        uint8_t m_MulticastCount = 0;
        uint8_t m_MulticastChannel = 0;

        LocalDiscoveryCredential m_Credentials;
    };
}
