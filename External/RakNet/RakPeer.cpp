/*
 * Runs a peer of the legacy multiplayer layer over one ENet host. Service pumps ENet events into
 * HandleEvent, which drives a hello, accept or refuse handshake on a channel of its own and queues
 * user messages and local notices in m_Packets. Receive drains that queue through the plug-ins and
 * the registered RPC functions and hands the rest to the caller, who returns each packet through
 * DeallocatePacket. Sends go straight to ENet's queues and need a connection in the kConnected
 * state. Startup must succeed before Connect, Send or Ping can work, and the caller must keep
 * polling, since polling is what moves traffic.
 */
#include "External/RakNet/RakPeer.h"
#include <enet/enet.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include "External/RakNet/RPCMessage.h"
#include "External/RakNet/RakSleep.h"
#include "External/RakNet/StringCompressor.h"

namespace RakNet
{
    namespace
    {
        // Channels of a connection: the 32 ordering channels, one for
        // reliable messages outside any order, one for the layer's own
        // handshake.
        const int kOrderingChannels = 32;
        // Kept apart from channels 0 to 31 so that a lost unordered message, which ENet holds its
        // own channel back for, does not delay the ordered ones.
        const int kUnorderedChannel = 32;
        // SendTo refuses channel numbers from 32 up, so a caller's message cannot land here.
        // HandleEvent tells handshake traffic from user traffic by this number alone.
        const int kSystemChannel = 33;
        // 32 ordering channels plus the two above. Both enet_host_create and enet_host_connect get
        // this count; with fewer channels, enet_peer_send would fail on channel 33 and no
        // handshake could finish.
        const int kChannelCount = 34;
        // The connect word that marks a connection of this layer.
        const enet_uint32 kConnectMagic = 0x4B56524Eu;
        // Disconnection words: the other side said so (19), or it refused.
        const enet_uint32 kDisconnectNotified = 1;
        // HandleEvent compares the word only with kDisconnectNotified, so on an established
        // connection this one reads as a loss.
        const enet_uint32 kDisconnectRefused = 2;
        // Sent in the hello. A side that receives another number treats the hello as damaged, so
        // raise it whenever the layout of a handshake message changes.
        const uint32_t kProtocolVersion = 1;
        // The first byte of a message on the system channel. A hello goes on with version, GUID
        // and password, an accept with the GUID and the address the accepting side sees, a refusal
        // with one reason byte.
        enum SystemMessage : uint8_t
        {
            kHello = 1,
            kAccept = 2,
            kRefuse = 3
        };
        // Unconnected datagrams: a tag no ENet header starts with (its flag
        // bits would ask for a compressor the hosts do not have), a kind,
        // the ping's time.
        const unsigned char kDatagramTag[4] = {0xFF, 'K', 'V', 'P'};
        // Asks for an answer; HandleUnconnected replies with a pong that carries the same time.
        const uint8_t kDatagramPing = 1;
        // Becomes an ID_PONG packet for the caller and is not answered, so two peers cannot bounce
        // datagrams for ever.
        const uint8_t kDatagramPong = 2;
        // 4 tag bytes, 1 kind byte and 8 time bytes: 13. HandleUnconnected accepts exactly this
        // length, which is what makes its fixed offsets valid.
        const size_t kDatagramLength = sizeof(kDatagramTag) + 1 + 8;

        // ENet's hook takes no context: it runs inside enet_host_service,
        // which only the servicing peer's own thread calls.
        thread_local RakPeer* t_ServicingPeer = nullptr;

        // ENet's set-up is global to the process while peers are many, so the once flag lets any
        // number of them start, even from different threads.
        void InitializeENet()
        {
            static std::once_flag s_Once;
            std::call_once(s_Once, [] { enet_initialize(); });
        }

        // ENet keeps the host in network byte order, as SystemAddress does, so the number is
        // copied without swapping.
        SystemAddress ToSystemAddress(const ENetAddress& address) { return SystemAddress(address.host, address.port); }

        ENetAddress ToENetAddress(const SystemAddress& address)
        {
            ENetAddress result;
            result.host = address.binaryAddress;
            result.port = address.port;
            return result;
        }

        // Joins two 32-bit random draws into one 64-bit value. All ones means "unassigned", so
        // that one result is replaced by 1.
        uint64_t MakeGuid()
        {
            std::random_device device;
            uint64_t value = (static_cast<uint64_t>(device()) << 32) | device();
            return value == ~uint64_t(0) ? 1 : value;
        }

        // The buffer must hold kDatagramLength bytes. The time is written highest byte first: i =
        // 0 shifts by 56 into out[5], i = 7 shifts by 0 into out[12]. HandleUnconnected reads it
        // back in the same order.
        void WriteDatagram(unsigned char* out, uint8_t kind, uint64_t time)
        {
            memcpy(out, kDatagramTag, sizeof(kDatagramTag));
            out[4] = kind;
            for (int i = 0; i < 8; i++)
                out[5 + i] = static_cast<unsigned char>(time >> (56 - 8 * i));
        }
    }

    // An outgoing connection moves from kConnecting through kAwaitingReply to kConnected, an
    // incoming one from kAwaitingHello to kConnected. User messages pass in either direction only
    // in kConnected, and the counting and listing methods see only that state.
    enum ConnectionState
    {
        kConnecting,    // ours, ENet not connected yet
        kAwaitingReply, // ours, hello sent
        kAwaitingHello, // theirs, no hello yet
        kConnected,
        kClosing        // closed or refused here; no more news up
    };

    // One remote side. m_Connections owns it through a unique_ptr, and the ENet peer's data field
    // points back at it. The object stays put on the heap when the vector grows or shifts, so that
    // pointer holds until Remove or Shutdown.
    struct RakPeer::Connection
    {
        // Null for a connection made by InjectMessage, so code that calls ENet has to check it
        // first.
        ENetPeer* peer = nullptr;
        SystemAddress address;
        // Unassigned until the hello or accept that carries it has been read.
        RakNetGUID guid;
        // This peer's own address as the other side sees it, taken from the accept. It stays
        // unassigned on incoming connections, which receive no accept.
        SystemAddress externalID;
        ConnectionState state = kConnecting;
        // Marks connections that count against m_MaxIncoming.
        bool incoming = false;
        // What Connect was given, held until the ENet link is up and the hello can be sent.
        std::string password;
        // 0 means no value of its own: m_TimeoutMS applies instead.
        uint32_t timeoutMS = 0;
        // When the layer's first message was awaited (theirs) or sent (ours).
        Time handshakeStart = 0;
    };

    // The GUID is drawn once per object, so it stays the same across Shutdown and a new Startup.
    RakPeer::RakPeer() : m_Guid(MakeGuid()) {}

    // Shutdown frees the packets still queued and the last loop those handed out. NextPacket takes
    // a packet off the queue before it enters m_HandedOut, so none is freed twice.
    RakPeer::~RakPeer()
    {
        Shutdown(0);
        for (PluginInterface* plugin : m_Plugins)
            plugin->OnDetach(this);
        // Messages handed out and never given back end with the peer that
        // made them: a caller whose peer went away while it held one (a
        // message's handler may end the peer) cannot give it back.
        for (Packet* packet : m_HandedOut)
            FreePacket(packet);
    }

    // Opens the ENet host on the first socket descriptor; further ones are not used. On a running
    // peer it returns true and changes nothing, so new settings need a Shutdown first.
    bool RakPeer::Startup(unsigned short maxConnections, int, const SocketDescriptor* socketDescriptors, unsigned socketDescriptorCount,
                          int)
    {
        if (m_Host != nullptr)
            return true;
        if (maxConnections == 0 || socketDescriptors == nullptr || socketDescriptorCount == 0)
            return false;
        InitializeENet();
        ENetAddress address;
        address.host = ENET_HOST_ANY;
        address.port = socketDescriptors[0].port;
        // A bind address must be a dotted IPv4 literal. One that does not parse fails the start
        // instead of falling back to all interfaces.
        if (socketDescriptors[0].hostAddress[0] != 0)
        {
            SystemAddress bound;
            if (!bound.SetBinaryAddress(socketDescriptors[0].hostAddress))
                return false;
            address.host = bound.binaryAddress;
        }
        // maxConnections is the number of ENet peer slots, shared by incoming and outgoing
        // connections. The two zeros leave the bandwidth unlimited.
        m_Host = enet_host_create(&address, maxConnections, kChannelCount, 0, 0);
        if (m_Host == nullptr)
            return false;
        // Lets the peer see each raw datagram before ENet parses it, which is how pings work
        // without a connection.
        m_Host->intercept = &RakPeer::InterceptDatagram;
        // Port 0 lets the system choose, so the real port is known only after binding and is read
        // back from the socket. The copy starts with the requested address in case that query
        // fails.
        ENetAddress actual = address;
        enet_socket_get_address(m_Host->socket, &actual);
        m_InternalID = ToSystemAddress(actual);
        return true;
    }

    // With a block duration of 0, a notice is sent once to each side and nothing is waited for.
    // Otherwise ENet is serviced until the notices are acknowledged or the time is up. Packets the
    // caller still holds stay valid afterwards.
    void RakPeer::Shutdown(unsigned int blockDuration, unsigned char, PacketPriority)
    {
        if (m_Host == nullptr)
            return;
        bool waiting = false;
        for (auto& connection : m_Connections)
        {
            if (connection->peer == nullptr)
                continue;
            if (blockDuration > 0)
            {
                enet_peer_disconnect(connection->peer, kDisconnectNotified);
                waiting = true;
            }
            else
                enet_peer_disconnect_now(connection->peer, kDisconnectNotified);
            // From here on HandleEvent drops what still arrives on the connection and queues no
            // notice when it ends.
            connection->state = kClosing;
        }
        // Bounded by the caller's block duration; ends as soon as every
        // notice is acknowledged.
        const Time end = GetTime() + blockDuration;
        ENetEvent event;
        // HandleEvent removes a connection when its disconnect event comes, which is what empties
        // the list and ends the loop early. The wait of 1 ms per round keeps it from spinning.
        while (waiting && GetTime() < end && !m_Connections.empty())
        {
            t_ServicingPeer = this;
            const int result = enet_host_service(m_Host, &event, 1);
            t_ServicingPeer = nullptr;
            if (result < 0)
                break;
            if (result > 0)
                HandleEvent(event);
        }
        // The back pointers are cut before the records they point to are freed by the clear below.
        for (auto& connection : m_Connections)
            if (connection->peer != nullptr)
                connection->peer->data = nullptr;
        m_Connections.clear();
        enet_host_destroy(m_Host);
        m_Host = nullptr;
        m_InternalID = SystemAddress();
        // Only packets nobody has received yet. Those in m_HandedOut belong to DeallocatePacket or
        // the destructor.
        for (Packet* packet : m_Packets)
            FreePacket(packet);
        m_Packets.clear();
    }

    // True means only that an attempt has begun; its outcome comes later as a packet such as
    // ID_CONNECTION_REQUEST_ACCEPTED or ID_CONNECTION_ATTEMPT_FAILED. The host must be a dotted
    // literal and the port not 0. For an address that already has a record, ID_ALREADY_CONNECTED
    // is queued and no second attempt is made.
    bool RakPeer::Connect(const char* host, unsigned short remotePort, const char* passwordData, int passwordDataLength, unsigned,
                          unsigned sendConnectionAttemptCount, unsigned timeBetweenSendConnectionAttemptsMS, uint32_t timeoutTime)
    {
        if (m_Host == nullptr || host == nullptr || passwordDataLength < 0 || passwordDataLength >= kMaxPasswordLength)
            return false;
        // The 0 is a placeholder that SetBinaryAddress overwrites; it leaves the port alone.
        SystemAddress target(0, remotePort);
        if (!target.SetBinaryAddress(host) || remotePort == 0)
            return false;
        if (Find(target) != nullptr)
        {
            PushPacket(target, UNASSIGNED_RAKNET_GUID, ID_ALREADY_CONNECTED);
            return true;
        }
        ENetAddress address = ToENetAddress(target);
        // The magic word travels with ENet's connect request, and the other side resets a
        // connection that comes without it. The result is null when all peer slots are taken.
        ENetPeer* peer = enet_host_connect(m_Host, &address, kChannelCount, kConnectMagic);
        if (peer == nullptr)
            return false;
        std::unique_ptr<Connection> connection(new Connection());
        connection->peer = peer;
        connection->address = target;
        connection->state = kConnecting;
        if (passwordData != nullptr && passwordDataLength > 0)
            connection->password.assign(passwordData, static_cast<size_t>(passwordDataLength));
        connection->timeoutMS = timeoutTime;
        // ENet schedules its own resends, so only the total span counts: 12 attempts 500 ms apart
        // give the connect 6000 ms. Zeros are raised to 1 so that the product is not wiped out.
        const uint32_t attempt = std::max(1u, sendConnectionAttemptCount) * std::max(1u, timeBetweenSendConnectionAttemptsMS);
        ApplyTimeout(*connection, attempt);
        // HandleEvent takes an ENet peer with null data for an incoming one, so this link is what
        // marks the connect event as ours.
        peer->data = connection.get();
        m_Connections.push_back(std::move(connection));
        return true;
    }

    // Used first with the span of a connect attempt and again, with the lasting time-out, once the
    // handshake is done.
    void RakPeer::ApplyTimeout(Connection& connection, uint32_t timeMS)
    {
        // ENet only notices a silent side while something waits for an
        // acknowledgement, so idle connections ping often enough to find
        // out within the time-out.
        if (connection.peer == nullptr)
            return;
        // Minimum and maximum are equal, so the elapsed time decides and the limit of 32 has no
        // say of its own.
        enet_peer_timeout(connection.peer, 32, timeMS, timeMS);
        // A quarter of the time-out, held between 10 ms and ENet's default interval of 500 ms:
        // 1000 gives 250, 10000 gives 500 instead of 2500, and 20 gives 10 instead of 5.
        enet_peer_ping_interval(connection.peer, std::max(10u, std::min<uint32_t>(ENET_PEER_PING_INTERVAL, timeMS / 4)));
    }

    // Closes from this side, so no notice is queued here in either case. An unknown address is
    // ignored.
    void RakPeer::CloseConnection(const SystemAddress& target, bool sendDisconnectionNotification, unsigned char, PacketPriority)
    {
        Connection* connection = Find(target);
        if (connection == nullptr)
            return;
        if (connection->peer == nullptr)
            Remove(connection);
        else if (sendDisconnectionNotification)
        {
            // The record stays so that the coming disconnect event finds it. Until then kClosing
            // makes IsConnected false, refuses sends and drops what still arrives.
            enet_peer_disconnect(connection->peer, kDisconnectNotified);
            connection->state = kClosing;
        }
        else
        {
            // A reset tells the other side nothing, so it learns of the end through its own
            // time-out. No event follows for this peer either, so the record is removed at once.
            enet_peer_reset(connection->peer);
            Remove(connection);
        }
    }

    // The unassigned address stands for the default and all connected peers. A connection still in
    // its handshake keeps the limit ENet has for the attempt and takes the lasting one when it
    // becomes kConnected.
    void RakPeer::SetTimeoutTime(uint32_t timeMS, const SystemAddress& target)
    {
        if (target == UNASSIGNED_SYSTEM_ADDRESS)
        {
            m_TimeoutMS = timeMS;
            for (auto& connection : m_Connections)
                if (connection->state == kConnected)
                    ApplyTimeout(*connection, timeMS);
            return;
        }
        if (Connection* connection = Find(target))
        {
            connection->timeoutMS = timeMS;
            if (connection->state == kConnected)
                ApplyTimeout(*connection, timeMS);
        }
    }

    // Finds a connection in whatever state it is, so callers that need a live one check the state
    // themselves. The pointer is good until Remove or Shutdown.
    RakPeer::Connection* RakPeer::Find(const SystemAddress& address) const
    {
        for (const auto& connection : m_Connections)
            if (connection->address == address)
                return connection.get();
        return nullptr;
    }

    // Destroys the connection, so the caller's pointer or reference dangles afterwards. ENet uses
    // its peer slots again; data left behind would make HandleEvent take a later newcomer in that
    // slot for the old connection.
    void RakPeer::Remove(Connection* connection)
    {
        if (connection->peer != nullptr)
            connection->peer->data = nullptr;
        m_Connections.erase(std::remove_if(m_Connections.begin(), m_Connections.end(),
                                           [connection](const std::unique_ptr<Connection>& c) { return c.get() == connection; }),
                            m_Connections.end());
    }

    bool RakPeer::IsConnected(const SystemAddress& address) const
    {
        const Connection* connection = Find(address);
        return connection != nullptr && connection->state == kConnected;
    }

    unsigned short RakPeer::NumberOfConnections() const
    {
        unsigned short count = 0;
        for (const auto& connection : m_Connections)
            if (connection->state == kConnected)
                count++;
        return count;
    }

    // Outgoing connections and those still waiting for their hello take no place. Both the hello
    // check and the ping answer compare this with m_MaxIncoming.
    unsigned short RakPeer::CountIncoming() const
    {
        unsigned short count = 0;
        for (const auto& connection : m_Connections)
            if (connection->state == kConnected && connection->incoming)
                count++;
        return count;
    }

    // The count goes in as the array's capacity and comes out as the number of connected systems,
    // which can be larger. With room for 2 and 3 connected, two addresses are written and 3 is
    // returned. A null array just asks for the number.
    bool RakPeer::GetConnectionList(SystemAddress* remoteSystems, unsigned short* numberOfSystems) const
    {
        if (numberOfSystems == nullptr)
            return false;
        unsigned short count = 0;
        for (const auto& connection : m_Connections)
        {
            if (connection->state != kConnected)
                continue;
            if (remoteSystems != nullptr && count < *numberOfSystems)
                remoteSystems[count] = connection->address;
            count++;
        }
        *numberOfSystems = count;
        return true;
    }

    // Null or a length of 0 or less clears the password. A longer one is cut to kMaxPasswordLength
    // - 1 bytes, the most that Connect accepts on the other side.
    void RakPeer::SetIncomingPassword(const char* passwordData, int passwordDataLength)
    {
        if (passwordData == nullptr || passwordDataLength <= 0)
            m_IncomingPassword.clear();
        else
            m_IncomingPassword.assign(passwordData, std::min<size_t>(static_cast<size_t>(passwordDataLength), kMaxPasswordLength - 1));
    }

    // The length goes in as the buffer's size and comes out as the password's full length, even
    // when fewer bytes fitted: a buffer of 4 and a password of 6 copy 4 and report 6. No
    // terminator is written.
    void RakPeer::GetIncomingPassword(char* passwordData, int* passwordDataLength)
    {
        if (passwordDataLength == nullptr)
            return;
        const int length = static_cast<int>(m_IncomingPassword.size());
        if (passwordData != nullptr && *passwordDataLength > 0)
            memcpy(passwordData, m_IncomingPassword.data(), static_cast<size_t>(std::min(*passwordDataLength, length)));
        *passwordDataLength = length;
    }

    // Maps a reliability to ENet's flags and channel and queues one message. It is refused unless
    // the connection is kConnected and the channel lies in 0 to 31, even for kinds that do not use
    // the channel.
    bool RakPeer::SendTo(Connection& connection, const unsigned char* data, size_t length, PacketReliability reliability, char channel)
    {
        // char is signed on one target and unsigned on the other: the same channels are refused on both.
        const int channelNumber = static_cast<signed char>(channel);
        if (connection.state != kConnected || connection.peer == nullptr || channelNumber < 0 || channelNumber >= kOrderingChannels)
            return false;
        enet_uint32 flags = 0;
        enet_uint8 enetChannel = static_cast<enet_uint8>(channel);
        switch (reliability)
        {
        case UNRELIABLE:
            // ENet would otherwise drop a late unreliable packet on the channel; unsequenced ones
            // are delivered in whatever order they come.
            flags = ENET_PACKET_FLAG_UNSEQUENCED;
            break;
        case UNRELIABLE_SEQUENCED:
            // Without flags ENet numbers unreliable packets per channel and discards one older
            // than the last delivered, which is the sequenced behaviour.
            flags = 0;
            break;
        case RELIABLE:
            flags = ENET_PACKET_FLAG_RELIABLE;
            // ENet delivers reliable packets in order within a channel, so these leave the
            // caller's channel in order not to hold its ordered messages up.
            enetChannel = kUnorderedChannel;
            break;
        case RELIABLE_ORDERED:
        case RELIABLE_SEQUENCED:
            // A reliable sequenced message is delivered in order: stronger
            // than asked, never weaker.
            flags = ENET_PACKET_FLAG_RELIABLE;
            break;
        }
        // ENet copies the bytes, so the caller's buffer is free for reuse as soon as this returns.
        ENetPacket* packet = enet_packet_create(data, length, flags);
        if (packet == nullptr)
            return false;
        // ENet owns the packet only once the send succeeds; on failure it has to be destroyed here
        // or it leaks.
        if (enet_peer_send(connection.peer, enetChannel, packet) != 0)
        {
            enet_packet_destroy(packet);
            return false;
        }
        return true;
    }

    // Without broadcast, target is the receiver. With broadcast it is the one system left out, and
    // the unassigned address leaves out nobody. The result is true when at least one connection
    // took the message.
    bool RakPeer::Send(const char* data, int length, PacketPriority, PacketReliability reliability, char orderingChannel,
                       const SystemAddress& target, bool broadcast)
    {
        if (m_Host == nullptr || data == nullptr || length <= 0)
            return false;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
        if (!broadcast)
        {
            Connection* connection = Find(target);
            return connection != nullptr && SendTo(*connection, bytes, static_cast<size_t>(length), reliability, orderingChannel);
        }
        // The |= below still calls SendTo after an earlier success; a short-circuiting || would
        // stop at the first receiver.
        bool any = false;
        for (auto& connection : m_Connections)
            if (connection->address != target && connection->state == kConnected)
                any |= SendTo(*connection, bytes, static_cast<size_t>(length), reliability, orderingChannel);
        return any;
    }

    // Whole bytes are sent, so the exact bit count is lost: the receiver's bitSize is the byte
    // count times 8. A message that needs it must carry it, as the RPC frame does for its payload.
    bool RakPeer::Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability, char orderingChannel,
                       const SystemAddress& target, bool broadcast)
    {
        if (bitStream == nullptr)
            return false;
        return Send(reinterpret_cast<const char*>(bitStream->GetData()), static_cast<int>(bitStream->GetNumberOfBytesUsed()), priority,
                    reliability, orderingChannel, target, broadcast);
    }

    // Handshake messages go out before the connection is kConnected, so they cannot pass through
    // SendTo. A connection without an ENet peer sends nothing.
    void RakPeer::SendSystem(Connection& connection, const BitStream& message)
    {
        if (connection.peer == nullptr)
            return;
        ENetPacket* packet = enet_packet_create(message.GetData(), message.GetNumberOfBytesUsed(), ENET_PACKET_FLAG_RELIABLE);
        if (packet != nullptr && enet_peer_send(connection.peer, kSystemChannel, packet) != 0)
            enet_packet_destroy(packet);
    }

    // Tells a newcomer why it is turned away and then closes. Nothing is queued for the local
    // caller.
    void RakPeer::Refuse(Connection& connection, unsigned char reason)
    {
        BitStream refusal;
        refusal.Write(static_cast<uint8_t>(kRefuse));
        refusal.Write(static_cast<uint8_t>(reason));
        SendSystem(connection, refusal);
        // The delayed form waits until the queued refusal has been delivered; a plain disconnect
        // would discard it and the other side would not learn the reason.
        if (connection.peer != nullptr)
            enet_peer_disconnect_later(connection.peer, kDisconnectRefused);
        connection.state = kClosing;
    }

    // Copies the bytes, so the ENet packet or stack buffer they come from may go away afterwards.
    // The queue owns the new packet until NextPacket takes it off.
    void RakPeer::PushPacket(const SystemAddress& from, const RakNetGUID& guid, const unsigned char* data, size_t length)
    {
        Packet* packet = new Packet();
        packet->systemAddress = from;
        packet->guid = guid;
        packet->length = static_cast<unsigned int>(length);
        packet->bitSize = static_cast<unsigned int>(length * 8);
        packet->data = new unsigned char[length];
        memcpy(packet->data, data, length);
        m_Packets.push_back(packet);
    }

    // For notices that consist of the identifier alone.
    void RakPeer::PushPacket(const SystemAddress& from, const RakNetGUID& guid, unsigned char identifier)
    {
        PushPacket(from, guid, &identifier, 1);
    }

    // The counterpart of the new and new[] in PushPacket and NextPacket; a packet built anywhere
    // else in this class has to be allocated the same way.
    void RakPeer::FreePacket(Packet* packet)
    {
        delete[] packet->data;
        delete packet;
    }

    // The erase is both the check and the removal. A second call for the same packet, or a pointer
    // from elsewhere, finds nothing in the set and is not dereferenced.
    void RakPeer::DeallocatePacket(Packet* packet)
    {
        // Only what this peer handed out and was not given back yet.
        if (packet == nullptr || m_HandedOut.erase(packet) == 0)
            return;
        FreePacket(packet);
    }

    // Each kind counts only in the state that waits for it, so a repeated hello or an unasked
    // accept has no effect. The connection may be destroyed in here, so a caller must not use its
    // reference afterwards.
    void RakPeer::HandleSystemMessage(Connection& connection, const unsigned char* data, size_t length)
    {
        BitStream in(data, length);
        uint8_t kind = 0;
        if (!in.Read(kind))
            return;
        if (kind == kHello && connection.state == kAwaitingHello)
        {
            uint32_t version = 0;
            uint64_t guid = 0;
            std::string password;
            // The reads run in the order the hello was written and stop at the first that fails,
            // so the version is compared only when all of it was there.
            if (!in.Read(version) || !in.Read(guid) || !StringCompressor::Instance()->DecodeString(&password, kMaxPasswordLength, &in) ||
                version != kProtocolVersion)
            {
                // The notice is queued before Remove because the address is read from the
                // connection that Remove frees.
                PushPacket(connection.address, UNASSIGNED_RAKNET_GUID, ID_MODIFIED_PACKET);
                enet_peer_reset(connection.peer);
                Remove(&connection);
                return;
            }
            // Checked before the free places, so a side with a wrong password does not learn
            // whether the server is full.
            if (password != m_IncomingPassword)
            {
                Refuse(connection, ID_INVALID_PASSWORD);
                return;
            }
            // This connection is not kConnected yet and so is not in the count: with a maximum of
            // 4, the fourth gets in at a count of 3 and the fifth is refused at 4.
            if (CountIncoming() >= m_MaxIncoming)
            {
                Refuse(connection, ID_NO_FREE_INCOMING_CONNECTIONS);
                return;
            }
            connection.guid = RakNetGUID(guid);
            connection.state = kConnected;
            // Replaces the handshake's limit by the connection's own time-out or, when that is 0,
            // the peer's default.
            ApplyTimeout(connection, connection.timeoutMS != 0 ? connection.timeoutMS : m_TimeoutMS);
            BitStream accept;
            accept.Write(static_cast<uint8_t>(kAccept));
            accept.Write(static_cast<uint64_t>(m_Guid.g));
            // The address as it looks from here, which the other side stores as its externalID.
            accept.Write(connection.address);
            SendSystem(connection, accept);
            PushPacket(connection.address, connection.guid, ID_NEW_INCOMING_CONNECTION);
            return;
        }
        if (kind == kAccept && connection.state == kAwaitingReply)
        {
            uint64_t guid = 0;
            SystemAddress external;
            // After a damaged accept the connection stays in kAwaitingReply, so
            // EndStalledHandshakes ends it when the time-out has passed.
            if (!in.Read(guid) || !in.Read(external))
            {
                PushPacket(connection.address, UNASSIGNED_RAKNET_GUID, ID_MODIFIED_PACKET);
                return;
            }
            connection.guid = RakNetGUID(guid);
            connection.externalID = external;
            connection.state = kConnected;
            ApplyTimeout(connection, connection.timeoutMS != 0 ? connection.timeoutMS : m_TimeoutMS);
            PushPacket(connection.address, connection.guid, ID_CONNECTION_REQUEST_ACCEPTED);
            return;
        }
        if (kind == kRefuse && connection.state == kAwaitingReply)
        {
            uint8_t reason = 0;
            // Only the two reasons that Refuse is called with are passed on. An absent or
            // different byte becomes a plain failed attempt, so the remote side cannot pick an
            // arbitrary notice for the local caller.
            if (!in.Read(reason) || (reason != ID_INVALID_PASSWORD && reason != ID_NO_FREE_INCOMING_CONNECTIONS))
                reason = ID_CONNECTION_ATTEMPT_FAILED;
            PushPacket(connection.address, UNASSIGNED_RAKNET_GUID, reason);
            // The reset also spares the caller a second notice, as no disconnect event follows for
            // this peer.
            enet_peer_reset(connection.peer);
            Remove(&connection);
        }
        // Anything else is out of turn and dropped.
    }

    // A notice newly made by this layer has to be listed here as well, or HandleUserMessage would
    // let a remote side send it.
    bool RakPeer::IsLocalNotice(unsigned char identifier)
    {
        switch (identifier)
        {
        case ID_INTERNAL_PING:
        case ID_CONNECTION_REQUEST_ACCEPTED:
        case ID_CONNECTION_ATTEMPT_FAILED:
        case ID_ALREADY_CONNECTED:
        case ID_NEW_INCOMING_CONNECTION:
        case ID_NO_FREE_INCOMING_CONNECTIONS:
        case ID_DISCONNECTION_NOTIFICATION:
        case ID_CONNECTION_LOST:
        case ID_RSA_PUBLIC_KEY_MISMATCH:
        case ID_CONNECTION_BANNED:
        case ID_INVALID_PASSWORD:
        case ID_MODIFIED_PACKET:
        case ID_PONG:
        // The punch-through plug-in makes these from the facilitator's
        // introductions (65, 66), which do come over the wire.
        case ID_NAT_PUNCHTHROUGH_FAILED:
        case ID_NAT_PUNCHTHROUGH_SUCCEEDED:
            return true;
        default:
            return false;
        }
    }

    // A timestamped message is the identifier in byte 0, the 64-bit time in bytes 1 to 8 and the
    // real identifier in byte 9, hence the test for a length above 9 before that byte is read.
    void RakPeer::HandleUserMessage(const SystemAddress& from, const RakNetGUID& guid, const unsigned char* data, size_t length)
    {
        if (length == 0)
            return;
        // The connection, close and loss notices, refusals, damaged-packet
        // reports, pongs and punch-through outcomes are made only here, by
        // this layer: from a remote peer they would be a forgery (a client
        // making the server drop another player, a server making a client
        // believe it was closed). Behind a timestamp the network manager
        // reads the identifier after it, so that one is checked too.
        // Everything a remote side sends by design still goes through.
        if (IsLocalNotice(data[0]) || (data[0] == ID_TIMESTAMP && length > 9 && IsLocalNotice(data[9])))
        {
            m_DroppedNotices++;
            return;
        }
        PushPacket(from, guid, data, length);
    }

    // Turns one ENet event into state changes and queued packets. Service and the waiting loop in
    // Shutdown both call it.
    void RakPeer::HandleEvent(ENetEvent& event)
    {
        Connection* connection = event.peer != nullptr ? static_cast<Connection*>(event.peer->data) : nullptr;
        switch (event.type)
        {
        case ENET_EVENT_TYPE_CONNECT:
            if (connection == nullptr)
            {
                // Theirs: wait for the layer's first message.
                if (event.data != kConnectMagic)
                {
                    // No record exists yet, so a connection without the magic word leaves no trace
                    // and no notice.
                    enet_peer_reset(event.peer);
                    return;
                }
                std::unique_ptr<Connection> incoming(new Connection());
                incoming->peer = event.peer;
                incoming->address = ToSystemAddress(event.peer->address);
                incoming->incoming = true;
                incoming->state = kAwaitingHello;
                // Starts the clock that EndStalledHandshakes checks; without it a silent newcomer
                // could not be timed.
                incoming->handshakeStart = GetTime();
                ApplyTimeout(*incoming, m_TimeoutMS);
                event.peer->data = incoming.get();
                m_Connections.push_back(std::move(incoming));
                return;
            }
            // The ENet link is up, but the connection counts as connected only after the accept.
            // The hello's fields must keep the order and widths HandleSystemMessage reads.
            if (connection->state == kConnecting)
            {
                BitStream hello;
                hello.Write(static_cast<uint8_t>(kHello));
                hello.Write(kProtocolVersion);
                hello.Write(static_cast<uint64_t>(m_Guid.g));
                StringCompressor::Instance()->EncodeString(connection->password, kMaxPasswordLength, &hello);
                SendSystem(*connection, hello);
                connection->state = kAwaitingReply;
                connection->handshakeStart = GetTime();
            }
            return;
        case ENET_EVENT_TYPE_RECEIVE:
            if (connection != nullptr && connection->state != kClosing)
            {
                // User messages that come before the handshake is done are dropped.
                // HandleSystemMessage may free the connection, so only the event is touched after
                // it.
                if (event.channelID == kSystemChannel)
                    HandleSystemMessage(*connection, event.packet->data, event.packet->dataLength);
                else if (connection->state == kConnected)
                    HandleUserMessage(connection->address, connection->guid, event.packet->data, event.packet->dataLength);
            }
            // A received packet belongs to the receiver of the event, so it is destroyed on every
            // path, including the ones that drop it.
            enet_packet_destroy(event.packet);
            return;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (connection == nullptr)
                return;
            // A side that closed on purpose sends kDisconnectNotified; any other word, as after a
            // time-out, reads as a loss. A connection in kAwaitingHello or kClosing ends without a
            // notice, as the caller was not told of it or closed it.
            if (connection->state == kConnected)
                PushPacket(connection->address, connection->guid,
                           event.data == kDisconnectNotified ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST);
            else if (connection->state == kConnecting || connection->state == kAwaitingReply)
                PushPacket(connection->address, UNASSIGNED_RAKNET_GUID, ID_CONNECTION_ATTEMPT_FAILED);
            Remove(connection);
            return;
        case ENET_EVENT_TYPE_NONE:
            return;
        }
    }

    // One round of work: plug-ins, then ENet's events, then overdue handshakes, then sending. It
    // does nothing before Startup.
    void RakPeer::Service()
    {
        if (m_Host == nullptr)
            return;
        for (PluginInterface* plugin : m_Plugins)
            plugin->Update(this);
        ENetEvent event;
        // Bounded per call, so a flood cannot hold the caller's frame.
        for (int i = 0; i < 4096; i++)
        {
            // Set only around the call, so that InterceptDatagram can find the peer whose host is
            // being serviced.
            t_ServicingPeer = this;
            const int result = enet_host_service(m_Host, &event, 0);
            t_ServicingPeer = nullptr;
            if (result <= 0)
                break;
            HandleEvent(event);
            if (m_Host == nullptr)
                return;
        }
        EndStalledHandshakes();
        // Sends what handling the events has just queued, such as an accept, now instead of at the
        // next round.
        enet_host_flush(m_Host);
    }

    void RakPeer::EndStalledHandshakes()
    {
        // ENet keeps a side that answers its pings connected for ever: a
        // remote host that never says the layer's first message would hold
        // its slot (enough of them, and nobody else could join), and a
        // connect that the other side never answers would wait for good.
        // A handshake gets the connection's time-out.
        const Time now = GetTime();
        // Remove closes the gap in the vector, so the index advances only past a connection that
        // stays; advancing after a removal would skip the next one.
        for (size_t i = 0; i < m_Connections.size();)
        {
            Connection& connection = *m_Connections[i];
            const bool waiting = connection.state == kAwaitingHello || connection.state == kAwaitingReply;
            const uint32_t limit = connection.timeoutMS != 0 ? connection.timeoutMS : m_TimeoutMS;
            // With a limit of 10000 and a start at 5000, the handshake still stands at 15000 and
            // ends at 15001.
            if (!waiting || connection.peer == nullptr || now - connection.handshakeStart <= limit)
            {
                i++;
                continue;
            }
            // Only our own attempt is reported; the caller was never told of an incoming one.
            if (connection.state == kAwaitingReply)
                PushPacket(connection.address, UNASSIGNED_RAKNET_GUID, ID_CONNECTION_ATTEMPT_FAILED);
            // This form raises no disconnect event later, so the record is removed right here.
            enet_peer_disconnect_now(connection.peer, kDisconnectRefused);
            Remove(&connection);
        }
    }

    // Loops until there is a packet the caller should see, or returns null when the queue is
    // empty. What it returns stays in m_HandedOut until DeallocatePacket.
    Packet* RakPeer::NextPacket(bool runRPCs)
    {
        // ENet is serviced only when the queue has run dry, so a backlog is handed over before new
        // events are taken in.
        if (m_Packets.empty())
            Service();
        while (!m_Packets.empty())
        {
            // Off the queue before any plug-in or RPC function runs: a Shutdown from inside one
            // frees the queue and must not free this packet too.
            Packet* packet = m_Packets.front();
            m_Packets.pop_front();
            bool kept = false;
            // Plug-ins are asked in the order they were attached, and the first to return true
            // ends the round. The packet is then freed below, so such a plug-in has to copy what
            // it wants to keep.
            for (PluginInterface* plugin : m_Plugins)
                if (plugin->OnReceive(this, packet))
                {
                    kept = true;
                    break;
                }
            if (kept)
            {
                FreePacket(packet);
                continue;
            }
            // The RPC identifier stands in byte 0 or, behind a timestamp, in byte 9.
            const bool isRPC = packet->length > 0 &&
                               (packet->data[0] == ID_RPC || (packet->data[0] == ID_TIMESTAMP && packet->length > 9 && packet->data[9] == ID_RPC));
            if (runRPCs && isRPC)
            {
                const std::string error = HandleRPCPacket(reinterpret_cast<const char*>(packet->data), static_cast<int>(packet->length),
                                                          packet->systemAddress);
                // Copied out because the packet is freed before a report is built from them.
                const SystemAddress from = packet->systemAddress;
                const RakNetGUID guid = packet->guid;
                FreePacket(packet);
                if (!error.empty())
                {
                    // A damaged frame or an unregistered name reaches the caller as a one-byte
                    // ID_MODIFIED_PACKET in the call's place. The error text itself goes no
                    // further.
                    unsigned char damaged = ID_MODIFIED_PACKET;
                    Packet* report = new Packet();
                    report->systemAddress = from;
                    report->guid = guid;
                    report->length = 1;
                    report->bitSize = 8;
                    report->data = new unsigned char[1]{damaged};
                    m_HandedOut.insert(report);
                    return report;
                }
                continue;
            }
            m_HandedOut.insert(packet);
            return packet;
        }
        return nullptr;
    }

    // Runs RPC messages on the way, so registered functions are called inside this call and on its
    // thread.
    Packet* RakPeer::Receive() { return NextPacket(true); }
    // Hands RPC messages out like any other packet, for a caller that passes them to
    // HandleRPCPacket itself.
    Packet* RakPeer::ReceiveIgnoreRPC() { return NextPacket(false); }

    // A name must be shorter than kMaxRPCNameLength; strnlen stops at that limit, so a longer text
    // is not read to its end. Registering a name again replaces its function.
    void RakPeer::RegisterAsRemoteProcedureCall(const char* uniqueID, RPCFunction functionPointer)
    {
        // A name that could never arrive is not kept.
        if (uniqueID == nullptr || uniqueID[0] == 0 || functionPointer == nullptr ||
            strnlen(uniqueID, kMaxRPCNameLength) >= static_cast<size_t>(kMaxRPCNameLength))
            return;
        m_RPCs[uniqueID] = functionPointer;
    }

    void RakPeer::UnregisterAsRemoteProcedureCall(const char* uniqueID)
    {
        if (uniqueID != nullptr)
            m_RPCs.erase(uniqueID);
    }

    // Builds the frame first, so a name that WriteRPCMessage refuses sends nothing.
    bool RakPeer::RPC(const char* uniqueID, const BitStream* parameters, PacketPriority priority, PacketReliability reliability,
                      char orderingChannel, const SystemAddress& target, bool broadcast, const Time* includedTimestamp)
    {
        BitStream message;
        if (!WriteRPCMessage(message, uniqueID, parameters, includedTimestamp))
            return false;
        return Send(&message, priority, reliability, orderingChannel, target, broadcast);
    }

    // Wraps the RPC frame for a relay: the relay identifier, the final target's address if one is
    // given, then the frame. Nothing marks a left-out address, so the reader has to know from the
    // identifier whether one follows. It goes to one system, never as a broadcast.
    bool RakPeer::RPC(unsigned char relayIdentifier, const SystemAddress* relayTarget, const char* uniqueID, const BitStream* parameters,
                      PacketPriority priority, PacketReliability reliability, char orderingChannel, const SystemAddress& target,
                      const Time* includedTimestamp)
    {
        BitStream message;
        message.Write(static_cast<uint8_t>(relayIdentifier));
        if (relayTarget != nullptr)
        {
            message.Write(*relayTarget);
        }
        BitStream call;
        if (!WriteRPCMessage(call, uniqueID, parameters, includedTimestamp))
            return false;
        message.Write(call);
        return Send(&message, priority, reliability, orderingChannel, target, false);
    }

    // Decodes a frame and calls the registered function before returning. The empty text means the
    // function ran; anything else says why it did not.
    std::string RakPeer::HandleRPCPacket(const char* data, int length, const SystemAddress& sender)
    {
        if (data == nullptr || length <= 0)
            return "Empty RPC message";
        RPCMessage message;
        std::string error = ReadRPCMessage(reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(length), message);
        if (!error.empty())
            return error;
        std::map<std::string, RPCFunction>::const_iterator function = m_RPCs.find(message.name);
        if (function == m_RPCs.end())
            return "RPC function " + message.name + " is not registered";
        RPCParameters parameters;
        // The input points into the local message, so a function must copy what it needs beyond
        // its return. A payload of no bits gives null, and the length is in bits, not bytes.
        parameters.input = message.payload.GetNumberOfBitsUsed() != 0 ? const_cast<unsigned char*>(message.payload.GetData()) : nullptr;
        parameters.numberOfBitsOfData = static_cast<unsigned int>(message.payload.GetNumberOfBitsUsed());
        parameters.sender = sender;
        parameters.recipient = this;
        // 0 stands for a call without a timestamp.
        parameters.remoteTimestamp = message.hasTimestamp ? message.timestamp : 0;
        parameters.functionName = message.name.c_str();
        function->second(&parameters);
        return std::string();
    }

    // Needs no connection, only a running host and a dotted literal. True means the datagram left;
    // an answer comes later as an ID_PONG packet.
    bool RakPeer::Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections)
    {
        m_ReplyOnlyWhenAccepting = onlyReplyOnAcceptingConnections;
        SystemAddress target(0, remotePort);
        if (m_Host == nullptr || host == nullptr || !target.SetBinaryAddress(host))
            return false;
        unsigned char datagram[kDatagramLength];
        WriteDatagram(datagram, kDatagramPing, GetTime());
        ENetAddress address = ToENetAddress(target);
        ENetBuffer buffer;
        buffer.data = datagram;
        buffer.dataLength = sizeof(datagram);
        // Written straight to the socket, past ENet's queues, so it does not wait for Service. The
        // call returns the bytes sent, and 13 means the whole datagram went out.
        return enet_socket_send(m_Host->socket, &address, &buffer, 1) == static_cast<int>(sizeof(datagram));
    }

    // Returns true when the datagram was one of this layer's, even if it is left unanswered, so
    // that ENet does not try to parse it.
    bool RakPeer::HandleUnconnected(const SystemAddress& from, const unsigned char* data, size_t length)
    {
        if (length != kDatagramLength || memcmp(data, kDatagramTag, sizeof(kDatagramTag)) != 0)
            return false;
        uint64_t time = 0;
        // Undoes WriteDatagram: the highest byte comes first, and each step shifts the earlier
        // ones up by 8 bits.
        for (int i = 0; i < 8; i++)
            time = (time << 8) | data[5 + i];
        if (data[4] == kDatagramPing)
        {
            // A full server swallows the ping, so to the sender it looks like no host at all.
            if (m_ReplyOnlyWhenAccepting && CountIncoming() >= m_MaxIncoming)
                return true;
            unsigned char pong[kDatagramLength];
            // The pinger's own time goes back unchanged, so it can take the difference on its own
            // clock and the two clocks need not agree.
            WriteDatagram(pong, kDatagramPong, time);
            if (m_Host != nullptr)
            {
                ENetAddress address = ToENetAddress(from);
                ENetBuffer buffer;
                buffer.data = pong;
                buffer.dataLength = sizeof(pong);
                enet_socket_send(m_Host->socket, &address, &buffer, 1);
            }
        }
        else if (data[4] == kDatagramPong)
        {
            unsigned char message[9];
            message[0] = ID_PONG;
            // Bytes 5 to 12 of the datagram become bytes 1 to 8 of the packet, still highest byte
            // first, behind the ID_PONG identifier.
            memcpy(message + 1, data + 5, 8);
            PushPacket(from, UNASSIGNED_RAKNET_GUID, message, sizeof(message));
        }
        return true;
    }

    // 1 tells ENet the datagram is dealt with, 0 lets ENet process it as usual. Without a
    // servicing peer that owns this very host, the datagram is left to ENet.
    int RakPeer::InterceptDatagram(ENetHost* host, ENetEvent*)
    {
        RakPeer* peer = t_ServicingPeer;
        if (peer == nullptr || peer->m_Host != host)
            return 0;
        return peer->HandleUnconnected(ToSystemAddress(host->receivedAddress), host->receivedData, host->receivedDataLength) ? 1 : 0;
    }

    // Feeds in a message as if it had come from the address. An unknown address gets a new record
    // in kAwaitingHello, so a user message is dropped until a valid hello has been injected with
    // system set.
    void RakPeer::InjectMessage(const SystemAddress& from, bool system, const unsigned char* data, size_t length)
    {
        Connection* connection = Find(from);
        if (connection == nullptr)
        {
            // A connection with no ENet peer behind it: the fuzz target and
            // tests stand in for the other side.
            std::unique_ptr<Connection> made(new Connection());
            made->address = from;
            made->incoming = true;
            made->state = kAwaitingHello;
            connection = made.get();
            m_Connections.push_back(std::move(made));
        }
        if (system)
        {
            if (connection->peer == nullptr && connection->state == kAwaitingHello)
            {
                // Without an ENet peer, nothing can be sent back: only the
                // first message's checks run.
                BitStream in(data, length);
                uint8_t kind = 0;
                uint32_t version = 0;
                uint64_t guid = 0;
                std::string password;
                // The fields and checks of the hello in HandleSystemMessage, except for the count
                // of incoming places. A failed check leaves the connection waiting, so another
                // hello can follow.
                if (in.Read(kind) && kind == kHello && in.Read(version) && in.Read(guid) &&
                    StringCompressor::Instance()->DecodeString(&password, kMaxPasswordLength, &in) && version == kProtocolVersion &&
                    password == m_IncomingPassword)
                {
                    connection->guid = RakNetGUID(guid);
                    connection->state = kConnected;
                    PushPacket(from, connection->guid, ID_NEW_INCOMING_CONNECTION);
                }
            }
            else if (connection->peer != nullptr)
                HandleSystemMessage(*connection, data, length);
            return;
        }
        if (connection->state == kConnected)
            HandleUserMessage(from, connection->guid, data, length);
    }

    // Lets a ping or pong be tried without a socket; a ping is answered only when a host is
    // running.
    bool RakPeer::InjectDatagram(const SystemAddress& from, const unsigned char* data, size_t length)
    {
        return HandleUnconnected(from, data, length);
    }

    // With the unassigned address, the first connected system that reported an address for this
    // peer answers. Only connections made by Connect get such a report, so a peer that only
    // accepts has none.
    SystemAddress RakPeer::GetExternalID(const SystemAddress& target) const
    {
        for (const auto& connection : m_Connections)
            if (connection->state == kConnected && connection->externalID != UNASSIGNED_SYSTEM_ADDRESS &&
                (target == UNASSIGNED_SYSTEM_ADDRESS || connection->address == target))
                return connection->externalID;
        return UNASSIGNED_SYSTEM_ADDRESS;
    }

    // The bound address Startup read from the socket, whatever the argument; unassigned again
    // after Shutdown.
    SystemAddress RakPeer::GetInternalID(const SystemAddress&) const { return m_InternalID; }

    // The unassigned address asks for this peer's own GUID. The reference may point into the
    // connection, so copy it before the connection can be removed.
    const RakNetGUID& RakPeer::GetGuidFromSystemAddress(const SystemAddress& address) const
    {
        if (address == UNASSIGNED_SYSTEM_ADDRESS)
            return m_Guid;
        const Connection* connection = Find(address);
        return connection != nullptr && connection->state == kConnected ? connection->guid : UNASSIGNED_RAKNET_GUID;
    }

    // The latest round trip in milliseconds as ENet measured it, or -1 without a live connection.
    int RakPeer::GetLastPing(const SystemAddress& address) const
    {
        const Connection* connection = Find(address);
        if (connection == nullptr || connection->state != kConnected || connection->peer == nullptr)
            return -1;
        return static_cast<int>(connection->peer->lastRoundTripTime);
    }

    // ENet's smoothed mean, which moves more slowly than the latest value.
    int RakPeer::GetAveragePing(const SystemAddress& address) const
    {
        const Connection* connection = Find(address);
        if (connection == nullptr || connection->state != kConnected || connection->peer == nullptr)
            return -1;
        return static_cast<int>(connection->peer->roundTripTime);
    }

    // The peer does not own its plug-ins: each must live until it is detached or the peer is
    // destroyed. A second attach of the same one is ignored, so it gets one call per round and one
    // OnDetach.
    void RakPeer::AttachPlugin(PluginInterface* plugin)
    {
        if (plugin == nullptr || std::find(m_Plugins.begin(), m_Plugins.end(), plugin) != m_Plugins.end())
            return;
        m_Plugins.push_back(plugin);
        plugin->OnAttach(this);
    }

    void RakPeer::DetachPlugin(PluginInterface* plugin)
    {
        std::vector<PluginInterface*>::iterator found = std::find(m_Plugins.begin(), m_Plugins.end(), plugin);
        if (found == m_Plugins.end())
            return;
        // Taken out before OnDetach runs, so the plug-in is no longer listed during its own
        // callback.
        m_Plugins.erase(found);
        plugin->OnDetach(this);
    }
}

SocketDescriptor::SocketDescriptor(unsigned short portNumber, const char* address) : port(portNumber)
{
    // A longer address is cut to fit and the last byte of the array is not written. Null leaves
    // the array as it was initialised.
    if (address != nullptr)
        strncpy(hostAddress, address, sizeof(hostAddress) - 1);
}

// The caller owns the new peer and ends it with DestroyRakPeerInterface.
RakPeerInterface* RakNetworkFactory::GetRakPeerInterface() { return new RakNet::RakPeer(); }

// The peer's destructor shuts it down without waiting. Null is allowed, as delete ignores it.
void RakNetworkFactory::DestroyRakPeerInterface(RakPeerInterface* peer) { delete peer; }

// 0 gives up the rest of the time slice without a set pause; any other value waits at least that
// many milliseconds.
void RakSleep(unsigned int ms)
{
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
