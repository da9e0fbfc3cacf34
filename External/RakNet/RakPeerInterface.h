#pragma once
// The transport kit's peer as the legacy multiplayer layer calls it: one
// UDP socket, connections to other peers, messages over ordering channels,
// remote procedure calls by name, unconnected pings.
//
// Limit: this peer speaks only to peers of this layer. It runs over the
// system's connection library (ENet 1.3: connections, channels, reliable
// and sequenced delivery, round-trip times, disconnection and time-out),
// with a handshake, password check, RPC framing, compressed integers
// (BitStream.h) and string encoding (StringCompressor.h) of its own. The
// kit's own peers, other kit versions and their services (master server,
// NAT facilitator, proxy, connection tester) do not understand it.
//
// The handshake: the connecting side sends the layer's first message on
// the new connection (protocol version, its GUID, the password); the
// accepting side answers with its GUID and the address it sees the other
// side at, or with a refusal. Only then does either side hand up a
// connection (14 to the connecting side, 17 to the accepting side); a
// refusal arrives as 23 (wrong password) or 18 (no free incoming
// connection), a connection that never completes as 15. A closed
// connection arrives as 19 when the other side said so, else as 20.
//
// Threads: the peer has no thread of its own. Sends are queued, and all
// network work (sending the queue, receiving, acknowledging, resending,
// time-outs) happens inside Receive, so a caller that wants traffic to
// move calls Receive often (the player does every frame). One thread at a
// time per peer.
//
// Received messages are outside data: every read checks what is left; a
// message shorter than what it announces is dropped (26 for a damaged RPC
// frame), and texts longer than their limits are refused.
#include <cstdint>
#include <string>
#include "External/RakNet/BitStream.h"
#include "External/RakNet/GetTime.h"
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/PacketPriority.h"
#include "External/RakNet/RakNetTypes.h"

namespace RakNet { class RakPeer; }
class RakPeerInterface;

// One received message. `data` holds `length` bytes, the first the
// message identifier; the peer that made it frees it (DeallocatePacket,
// which ignores what that peer did not hand out), or frees it when it is
// destroyed.
struct Packet
{
    SystemAddress systemAddress;
    RakNetGUID guid;
    unsigned int length = 0;
    unsigned int bitSize = 0;
    unsigned char* data = nullptr;
};

// Where the one socket listens: a port (0: any free port) and an IPv4
// literal (empty: every interface).
struct SocketDescriptor
{
    SocketDescriptor() = default;
    SocketDescriptor(unsigned short portNumber, const char* address);
    unsigned short port = 0;
    char hostAddress[32] = {};
};

// What a registered RPC function receives. `input` holds the payload's
// bits (numberOfBitsOfData of them, from the first byte's top bit).
struct RPCParameters
{
    unsigned char* input = nullptr;
    unsigned int numberOfBitsOfData = 0;
    SystemAddress sender;
    RakPeerInterface* recipient = nullptr;
    RakNet::Time remoteTimestamp = 0;
    const char* functionName = nullptr;
};
typedef void (*RPCFunction)(RPCParameters*);

// Text limits of what travels (characters, counting the terminator).
enum
{
    kMaxRPCNameLength = 256,
    kMaxPasswordLength = 256
};

// Something that looks at every message before the caller does; one that
// answers true from OnReceive keeps the message.
class PluginInterface
{
public:
    virtual ~PluginInterface() = default;
    virtual void OnAttach(RakPeerInterface*) {}
    virtual void OnDetach(RakPeerInterface*) {}
    virtual void Update(RakPeerInterface*) {}
    virtual bool OnReceive(RakPeerInterface*, Packet*) { return false; }
};

class RakPeerInterface
{
public:
    virtual ~RakPeerInterface() = default;

    // At most maxConnections connections, both ways. threadSleepTimer is
    // accepted for the kit's form; one socket descriptor is used.
    virtual bool Startup(unsigned short maxConnections, int threadSleepTimer, const SocketDescriptor* socketDescriptors,
                         unsigned socketDescriptorCount, int threadPriority = -99999) = 0;
    // Closes every connection (with notice when blockDuration > 0, waiting
    // up to that long for the notices to be acknowledged) and the socket.
    virtual void Shutdown(unsigned int blockDuration, unsigned char orderingChannel = 0,
                          PacketPriority disconnectionNotificationPriority = LOW_PRIORITY) = 0;
    virtual bool IsActive() const = 0;

    // host is an IPv4 literal (never looked up). The attempt gives up (15)
    // after attempts × interval milliseconds; timeoutTime, when not 0, is
    // the time-out of the connection once made (else SetTimeoutTime's).
    virtual bool Connect(const char* host, unsigned short remotePort, const char* passwordData, int passwordDataLength,
                         unsigned connectionSocketIndex = 0, unsigned sendConnectionAttemptCount = 12,
                         unsigned timeBetweenSendConnectionAttemptsMS = 500, uint32_t timeoutTime = 0) = 0;
    virtual void CloseConnection(const SystemAddress& target, bool sendDisconnectionNotification, unsigned char orderingChannel = 0,
                                 PacketPriority disconnectionNotificationPriority = LOW_PRIORITY) = 0;
    // How long an unanswered connection lasts before 20 (milliseconds;
    // UNASSIGNED_SYSTEM_ADDRESS: every connection, also later ones).
    virtual void SetTimeoutTime(uint32_t timeMS, const SystemAddress& target) = 0;
    virtual bool IsConnected(const SystemAddress& address) const = 0;
    virtual unsigned short NumberOfConnections() const = 0;
    // Fills at most *numberOfSystems addresses, then sets it to the count.
    virtual bool GetConnectionList(SystemAddress* remoteSystems, unsigned short* numberOfSystems) const = 0;
    virtual void SetMaximumIncomingConnections(unsigned short numberAllowed) = 0;
    virtual unsigned short GetMaximumIncomingConnections() const = 0;
    virtual void SetIncomingPassword(const char* passwordData, int passwordDataLength) = 0;
    // Copies at most *passwordDataLength bytes, then sets it to the length.
    virtual void GetIncomingPassword(char* passwordData, int* passwordDataLength) = 0;

    // Send to one connection, or with broadcast to every connection but
    // that one (UNASSIGNED_SYSTEM_ADDRESS: to all). Ordering channels 0-31.
    virtual bool Send(const char* data, int length, PacketPriority priority, PacketReliability reliability, char orderingChannel,
                      const SystemAddress& target, bool broadcast) = 0;
    virtual bool Send(const RakNet::BitStream* bitStream, PacketPriority priority, PacketReliability reliability, char orderingChannel,
                      const SystemAddress& target, bool broadcast) = 0;
    // The next message; RPC messages are run (their functions called) and
    // not handed up. Null when nothing is waiting.
    virtual Packet* Receive() = 0;
    // As Receive, but RPC messages are handed up as they came (11, or 27
    // and a time before the 11) for HandleRPCPacket.
    virtual Packet* ReceiveIgnoreRPC() = 0;
    virtual void DeallocatePacket(Packet* packet) = 0;

    // RPCs by name (at most kMaxRPCNameLength - 1 bytes).
    virtual void RegisterAsRemoteProcedureCall(const char* uniqueID, RPCFunction functionPointer) = 0;
    virtual void UnregisterAsRemoteProcedureCall(const char* uniqueID) = 0;
    // With includedTimestamp the message carries that time (27, 64 bits)
    // before the 11; the callee sees it as remoteTimestamp.
    virtual bool RPC(const char* uniqueID, const RakNet::BitStream* parameters, PacketPriority priority, PacketReliability reliability,
                     char orderingChannel, const SystemAddress& target, bool broadcast, const RakNet::Time* includedTimestamp) = 0;
    // The relay addition: the same RPC message, put behind the relay
    // identifier and, when relayTarget is given, that address (complemented
    // IPv4, port), and sent to the relaying peer `target`.
    virtual bool RPC(unsigned char relayIdentifier, const SystemAddress* relayTarget, const char* uniqueID,
                     const RakNet::BitStream* parameters, PacketPriority priority, PacketReliability reliability, char orderingChannel,
                     const SystemAddress& target, const RakNet::Time* includedTimestamp) = 0;
    // Decodes an RPC message (from its 27 or 11 on) and calls its function
    // as if it came from sender. The empty text on success, else why not.
    virtual std::string HandleRPCPacket(const char* data, int length, const SystemAddress& sender) = 0;

    // An unconnected ping; its answer arrives as 28.
    virtual bool Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections) = 0;
    // Round trips of a connection in milliseconds; -1 when not connected.
    virtual int GetLastPing(const SystemAddress& address) const = 0;
    virtual int GetAveragePing(const SystemAddress& address) const = 0;
    virtual void SetOccasionalPing(bool doPing) = 0;

    // This peer's address as `target` sees it (from the handshake).
    virtual SystemAddress GetExternalID(const SystemAddress& target) const = 0;
    // The socket's own address (with the port it got).
    virtual SystemAddress GetInternalID(const SystemAddress& systemAddress = SystemAddress()) const = 0;
    // The GUID of a connection; UNASSIGNED_SYSTEM_ADDRESS: this peer's own.
    virtual const RakNetGUID& GetGuidFromSystemAddress(const SystemAddress& address) const = 0;

    // Recorded only: connections carry no cipher.
    virtual void InitializeSecurity(const char* publicKeyE, const char* publicKeyN, const char* privateKeyP, const char* privateKeyQ) = 0;
    virtual void DisableSecurity() = 0;
    virtual bool IsSecurityInitialized() const = 0;

    virtual void AttachPlugin(PluginInterface* plugin) = 0;
    virtual void DetachPlugin(PluginInterface* plugin) = 0;
};

class RakNetworkFactory
{
public:
    static RakPeerInterface* GetRakPeerInterface();
    static void DestroyRakPeerInterface(RakPeerInterface* peer);
};
