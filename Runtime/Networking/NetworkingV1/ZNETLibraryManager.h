/*
 * Declares the class that opens sockets as numbered hosts, connects them and exchanges messages
 * over them. Adding or removing a host takes two steps: the call leaves an order, and the reactor
 * carries it out on a later turn, so a host can be gone for callers while it still exists inside.
 * Under the poll model Update gives the reactor its turn, and DispatchHosts then collects what it
 * finished. Calls on a host name it by id and report failure through an error reference, while
 * incoming traffic comes out of PopData one event at a time.
 */
#pragma once
// The transport library: the global configuration, the packet buses, the
// reactor and the user hosts by id. It checks host ids, hands add and
// remove orders to the reactor and collects their results, picks the host
// whose event a receive call returns, runs broadcast discovery and keeps the
// packet counts the profiler shows. Main thread only; the reactor adds to
// the incoming message counter.
#include <sys/socket.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>
#include "Runtime/Network/UdpSocket.h"
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Networking/NetworkingV1/ZNETReactor.h"
#include "Runtime/Networking/NetworkingV1/ZNETUserHost.h"

namespace ZNET
{
    // Host ids run from 0 to kMaxHosts - 1, so 15 at most, and kWebSocketHostId (65534) can never
    // be mistaken for one. A message of 65528 bytes is one too long.
    enum
    {
        kMaxHosts = 16,
        kMaxMessageSize = 65527,
        kWebSocketHostId = 0xFFFE,
        kMaxBroadcastAddresses = 16,
        kPacketStatTypes = 255
    };

    // The discovery sender: its own broadcast-enabled socket and the packet
    // the reactor sends to every broadcast address at the interval.
    class LocalBroadcastDiscoveryHost : public BroadcastSender
    {
    public:
        // A socket refuses to send to a broadcast address unless its broadcast option is set.
        LocalBroadcastDiscoveryHost() : m_Socket(true) {}
        bool Open();
        void Prepare(uint16_t hostPort, const LocalDiscoveryCredential& credentials, const uint8_t* data, uint16_t size);
        void SendTo(const void* address, int addressLength) override;
        uint16_t discoveryPort = 0;

    private:
        UdpSocket m_Socket;
        std::vector<uint8_t> m_Packet;
    };

    class NetLibraryManager
    {
    public:
        explicit NetLibraryManager(const ZNETGlobalProfile& profile);
        ~NetLibraryManager();
        // A copy would hold the same raw host pointers in its lists as the original.
        NetLibraryManager(const NetLibraryManager&) = delete;
        NetLibraryManager& operator=(const NetLibraryManager&) = delete;

        bool IsInitialized() const { return m_Initialized; }
        // Returns the new id, or -1 with a logged reason. Both timeouts 0 means no simulator;
        // otherwise 0 < minTimeout < maxTimeout must hold, so 20 and 50 pass while 0 and 20 fail.
        int AddHost(const ZNETHostTopology& topology, const char* ip, uint16_t port, int minTimeout, int maxTimeout);
        int AddWsHost(const ZNETHostTopology& topology, const char* ip, uint16_t port);
        // From here on CheckHost returns null for the id, even if the reactor has not yet taken
        // the host's add order. The id can be given out again only after the remove has gone
        // through.
        bool RemoveHost(int hostId);
        VirtualUserHost* CheckHost(int hostId, bool forbidWebSocket = true) const;
        // Collects one order result and re-issues waiting orders; false when no host is left.
        bool DispatchHosts();

        // Returns the event type and fills hostId with the host it came from. Having nothing to
        // report is kNothingEvent with error kOk, not a failure.
        int PopData(int& hostId, uint16_t& connectionId, uint8_t& channelId, void* buffer, uint32_t size, uint32_t& receivedSize,
                    uint8_t& error);
        int PopDataFromHost(int hostId, uint16_t& connectionId, uint8_t& channelId, void* buffer, uint32_t size, uint32_t& receivedSize,
                            uint8_t& error);
        // An accepted message raises the outgoing count by one; one refused for its size leaves it
        // unchanged.
        bool Send(int hostId, uint16_t connectionId, uint8_t channelId, const void* data, uint32_t size, uint8_t& error);
        // Takes the data once and checks its size here; SendMulticast then names only a
        // connection, so it depends on a successful start before it.
        bool StartSendMulticast(int hostId, uint8_t channelId, const void* data, uint32_t size, uint8_t& error);
        bool SendMulticast(int hostId, uint16_t connectionId, uint8_t& error);
        bool FinishSendMulticast(int hostId, uint8_t& error);

        // Returns the connection id, with 0 for failure. The connection is usable once its connect
        // event has been popped.
        int Connect(int hostId, const char* address, uint16_t port, uint16_t exceptionConnectionId, uint8_t& error);
        int ConnectSockAddr(int hostId, const sockaddr* address, socklen_t length, uint16_t exceptionConnectionId, uint8_t& error);
        int ConnectWithSimulator(int hostId, const char* address, uint16_t port, uint16_t exceptionConnectionId, uint8_t& error,
                                 const ZNETConnectionSimulatorConfig* params);
        int ConnectToNetworkPeer(int hostId, const char* relayAddress, uint16_t port, uint16_t exceptionConnectionId,
                                 uint16_t destinationNodeId, uint64_t network, uint64_t source, uint16_t node, uint32_t bytesPerSecond,
                                 float bucketFactor, uint8_t& error);
        bool Disconnect(int hostId, uint16_t connectionId, uint8_t& error);
        bool ConnectAsNetworkHost(int hostId, const char* relayAddress, uint16_t port, uint64_t network, uint64_t source, uint16_t node,
                                  uint8_t& error);
        void DisconnectNetworkHost(int hostId, uint8_t& error);
        int PopRelayHostData(int hostId, uint8_t& error);
        void GetConnectionInfo(int hostId, uint16_t connectionId, char* address, uint32_t addressSize, int& port, uint64_t& network,
                               uint16_t& destinationNode, uint8_t& error);
        void GetBroadcastConnectionInfo(int hostId, char* address, uint32_t addressSize, int& port, uint8_t& error);
        // A buffer that is too small gives kMessageTooLong and keeps the message, so the caller
        // can retry with a larger one.
        void GetBroadcastConnectionMessage(int hostId, void* buffer, uint32_t size, uint32_t& receivedSize, uint8_t& error);
        void SetBroadcastCredentials(int hostId, uint32_t key, uint32_t version, uint32_t subversion, uint8_t& error);

        int GetCurrentRtt(int hostId, uint16_t connectionId, uint8_t& error);
        int GetNetworkLostPacketNum(int hostId, uint16_t connectionId, uint8_t& error);
        int GetPacketSentRate(int hostId, uint16_t connectionId, uint8_t& error);
        int GetPacketReceivedRate(int hostId, uint16_t connectionId, uint8_t& error);
        int GetRemotePacketReceivedRate(int hostId, uint16_t connectionId, uint8_t& error);
        int GetRemoteDelayTimeMS(int hostId, uint16_t connectionId, int remoteTime, uint8_t& error);

        // The 64-bit signed parameters can carry values outside the uint32_t range, so a negative
        // key is still visible to the parameter check.
        bool StartBroadcastDiscovery(int hostId, int port, int64_t key, int64_t version, int64_t subversion, const void* data, uint32_t size,
                                     uint32_t intervalMs, uint8_t& error);
        void StopBroadcastDiscovery();
        bool IsBroadcastDiscoveryRunning() const;

        // Valid types are 0 to 254; type 255 is already beyond the tables and is ignored.
        void SetPacketStat(int direction, int messageType, int count);
        uint32_t GetCurrentIncomingMessageAmount() const;
        uint32_t GetCurrentOutgoingMessageAmount() const { return m_OutgoingMessages; }
        int GetNetIOTimeuS() const;
        uint32_t GetNetworkTimestamp() const;
        // Meant for kPollReactor only; under another model it logs an error.
        void Update();

        // The profiler's blocks: operation words 0-10, message words 2-7, 9-11.
        void GetOperationStats(int32_t* words, int count) const;
        void GetMessageStats(int32_t* words, int count);

        Reactor& GetReactor() { return *m_Reactor; }
        const CommunicationBuses& GetBuses() const { return m_Buses; }
        const GlobalConfig& GetConfig() const { return m_Config; }

    private:
        void DestroyHost(VirtualUserHost* host);
        static void RemoveFrom(std::vector<VirtualUserHost*>& list, VirtualUserHost* host);
        bool CheckSize(uint32_t size, uint8_t& error) const;

        GlobalConfig m_Config;
        bool m_Initialized = false;
        // Members are destroyed in reverse order, so the buses declared here outlive the reactor.
        CommunicationBuses m_Buses;
        std::unique_ptr<Reactor> m_Reactor;
        // These lists hold raw pointers, so clearing or destroying them frees no host.
        std::vector<VirtualUserHost*> m_Hosts;  // by id; null: free
        std::vector<VirtualUserHost*> m_ToAdd;
        std::vector<VirtualUserHost*> m_ToRemove;
        std::vector<VirtualUserHost*> m_Active;
        size_t m_Cursor = 0;
        bool m_Suspended = true;
        int32_t m_IncomingPackets[kPacketStatTypes];
        int32_t m_OutgoingPackets[kPacketStatTypes];
        uint32_t m_IncomingOfRemovedHosts = 0;
        uint32_t m_OutgoingMessages = 0;
        in_addr m_BroadcastAddresses[kMaxBroadcastAddresses];
        // Starts at -1, which no real count can be, so it differs from a count of 0 addresses.
        int m_BroadcastAddressCount = -1;
        std::unique_ptr<LocalBroadcastDiscoveryHost> m_Broadcast;
    };
}
