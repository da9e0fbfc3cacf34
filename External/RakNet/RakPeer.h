/*
 * Wraps one ENet host as a RakPeerInterface. Everything hangs on m_Host: while it is null the peer
 * is inactive and Connect answers false, so Startup comes first. What ENet delivers passes through
 * the private handlers, which keep handshake traffic apart from user messages, and ends up as
 * packets that Receive and ReceiveIgnoreRPC hand to the caller, who gives them back through
 * DeallocatePacket. Connections, packets, registered functions and plug-ins are plain members
 * without a lock, so calls on one peer must not overlap.
 */
#pragma once
// The peer over the system's connection library; see RakPeerInterface.h.
// Declared here for the tests and the fuzz target, which feed received
// bytes straight into its receive path.
#include <deque>
#include <unordered_set>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "External/RakNet/RakPeerInterface.h"

// ENet names its types by typedef of these struct tags, so the tags must match its header exactly.
// Declaring them here keeps enet.h out of the files that include this one.
struct _ENetHost;
struct _ENetPeer;
struct _ENetEvent;

namespace RakNet
{
    class RakPeer : public RakPeerInterface
    {
    public:
        RakPeer();
        ~RakPeer() override;

        bool Startup(unsigned short maxConnections, int threadSleepTimer, const SocketDescriptor* socketDescriptors,
                     unsigned socketDescriptorCount, int threadPriority = -99999) override;
        void Shutdown(unsigned int blockDuration, unsigned char orderingChannel = 0,
                      PacketPriority disconnectionNotificationPriority = LOW_PRIORITY) override;
        bool IsActive() const override { return m_Host != nullptr; }
        bool Connect(const char* host, unsigned short remotePort, const char* passwordData, int passwordDataLength,
                     unsigned connectionSocketIndex = 0, unsigned sendConnectionAttemptCount = 12,
                     unsigned timeBetweenSendConnectionAttemptsMS = 500, uint32_t timeoutTime = 0) override;
        void CloseConnection(const SystemAddress& target, bool sendDisconnectionNotification, unsigned char orderingChannel = 0,
                             PacketPriority disconnectionNotificationPriority = LOW_PRIORITY) override;
        void SetTimeoutTime(uint32_t timeMS, const SystemAddress& target) override;
        bool IsConnected(const SystemAddress& address) const override;
        unsigned short NumberOfConnections() const override;
        bool GetConnectionList(SystemAddress* remoteSystems, unsigned short* numberOfSystems) const override;
        // Only stores the limit; lowering it closes no connection by itself.
        void SetMaximumIncomingConnections(unsigned short numberAllowed) override { m_MaxIncoming = numberAllowed; }
        unsigned short GetMaximumIncomingConnections() const override { return m_MaxIncoming; }
        void SetIncomingPassword(const char* passwordData, int passwordDataLength) override;
        void GetIncomingPassword(char* passwordData, int* passwordDataLength) override;

        bool Send(const char* data, int length, PacketPriority priority, PacketReliability reliability, char orderingChannel,
                  const SystemAddress& target, bool broadcast) override;
        bool Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability, char orderingChannel,
                  const SystemAddress& target, bool broadcast) override;
        Packet* Receive() override;
        Packet* ReceiveIgnoreRPC() override;
        void DeallocatePacket(Packet* packet) override;

        void RegisterAsRemoteProcedureCall(const char* uniqueID, RPCFunction functionPointer) override;
        void UnregisterAsRemoteProcedureCall(const char* uniqueID) override;
        bool RPC(const char* uniqueID, const BitStream* parameters, PacketPriority priority, PacketReliability reliability,
                 char orderingChannel, const SystemAddress& target, bool broadcast, const Time* includedTimestamp) override;
        bool RPC(unsigned char relayIdentifier, const SystemAddress* relayTarget, const char* uniqueID, const BitStream* parameters,
                 PacketPriority priority, PacketReliability reliability, char orderingChannel, const SystemAddress& target,
                 const Time* includedTimestamp) override;
        std::string HandleRPCPacket(const char* data, int length, const SystemAddress& sender) override;

        bool Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections) override;
        int GetLastPing(const SystemAddress& address) const override;
        int GetAveragePing(const SystemAddress& address) const override;
        void SetOccasionalPing(bool doPing) override { m_OccasionalPing = doPing; }
        // Not part of RakPeerInterface, so it can be called on a RakPeer but not through the
        // interface pointer the factory returns.
        bool GetOccasionalPing() const { return m_OccasionalPing; }

        SystemAddress GetExternalID(const SystemAddress& target) const override;
        SystemAddress GetInternalID(const SystemAddress& systemAddress = SystemAddress()) const override;
        const RakNetGUID& GetGuidFromSystemAddress(const SystemAddress& address) const override;

        void InitializeSecurity(const char*, const char*, const char*, const char*) override { m_SecurityInitialized = true; }
        void DisableSecurity() override { m_SecurityInitialized = false; }
        bool IsSecurityInitialized() const override { return m_SecurityInitialized; }

        void AttachPlugin(PluginInterface* plugin) override;
        void DetachPlugin(PluginInterface* plugin) override;

        // The receive path, for tests and the fuzz target: a message that
        // arrived on a made connection from `from` (as if from the network:
        // its channel is the layer's own first-message channel when
        // `system`), and a raw datagram outside any connection.
        void InjectMessage(const SystemAddress& from, bool system, const unsigned char* data, size_t length);
        bool InjectDatagram(const SystemAddress& from, const unsigned char* data, size_t length);
        // Messages from connected peers dropped because they carried one of
        // the notices only this layer makes.
        size_t DroppedNoticeCount() const { return m_DroppedNotices; }

        // ENet's hook for datagrams that are not its own (unconnected pings).
        static int InterceptDatagram(_ENetHost* host, _ENetEvent* event);

    private:
        // Incomplete in this header. A unique_ptr can be destroyed only where its type is
        // complete, so the constructor and destructor must not be defined inline here.
        struct Connection;
        void Service();
        // ENet's own time-out does not end these: a remote host that still answers ENet's pings
        // stays connected there, even when it says nothing of the handshake.
        void EndStalledHandshakes();
        void HandleEvent(_ENetEvent& event);
        // The channel, not the first byte, decides between this and HandleUserMessage. A user
        // message that begins with the same byte as a handshake message is therefore not taken for
        // one.
        void HandleSystemMessage(Connection& connection, const unsigned char* data, size_t length);
        void HandleUserMessage(const SystemAddress& from, const RakNetGUID& guid, const unsigned char* data, size_t length);
        // Depends on the identifier alone. Behind a timestamp header the identifier to test is the
        // one after the time, or a notice could slip through by carrying a time.
        static bool IsLocalNotice(unsigned char identifier);
        bool HandleUnconnected(const SystemAddress& from, const unsigned char* data, size_t length);
        void SendSystem(Connection& connection, const BitStream& message);
        void Refuse(Connection& connection, unsigned char reason);
        void PushPacket(const SystemAddress& from, const RakNetGUID& guid, const unsigned char* data, size_t length);
        // For notices that are nothing but their identifier, such as an accepted or refused
        // connection, which arrive as one byte.
        void PushPacket(const SystemAddress& from, const RakNetGUID& guid, unsigned char identifier);
        Packet* NextPacket(bool runRPCs);
        static void FreePacket(Packet* packet);
        bool SendTo(Connection& connection, const unsigned char* data, size_t length, PacketReliability reliability, char channel);
        // The pointer is borrowed from m_Connections and dangles once that connection is removed.
        Connection* Find(const SystemAddress& address) const;
        void Remove(Connection* connection);
        void ApplyTimeout(Connection& connection, uint32_t timeMS);
        unsigned short CountIncoming() const;

        _ENetHost* m_Host = nullptr;
        // Held by pointer so that a Connection keeps its address when the vector grows or closes a
        // gap; a vector of values would move them under any pointer from Find.
        std::vector<std::unique_ptr<Connection>> m_Connections;
        std::deque<Packet*> m_Packets;
        // A packet counts as handed out by its address, which is how a pointer from elsewhere can
        // be told from this peer's own without reading through it.
        std::unordered_set<Packet*> m_HandedOut;
        // The key is a copy of the name, so the caller's string need not outlive the registration.
        std::map<std::string, RPCFunction> m_RPCs;
        // Borrowed, not owned: a plug-in must outlive the peer or be detached first. Attaching the
        // same one twice keeps a single entry.
        std::vector<PluginInterface*> m_Plugins;
        RakNetGUID m_Guid;
        SystemAddress m_InternalID;
        // Must equal what the connecting side sends. With none set here, a client that does send
        // one is refused too.
        std::string m_IncomingPassword;
        unsigned short m_MaxIncoming = 0;
        size_t m_DroppedNotices = 0;
        // Ten seconds until SetTimeoutTime changes it for all connections. It bounds an unfinished
        // handshake as well as a connection that has gone silent.
        uint32_t m_TimeoutMS = 10000;
        bool m_OccasionalPing = false;
        bool m_SecurityInitialized = false;
        bool m_ReplyOnlyWhenAccepting = false;
    };
}
