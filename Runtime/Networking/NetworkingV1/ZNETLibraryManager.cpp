/*
 * Manages a set of network hosts by integer id and passes calls on to the host behind an id, while
 * a reactor does the socket work. Adding or removing a host is asynchronous: an order goes to the
 * reactor, and DispatchHosts later collects the result and moves the host to its next state.
 * AddHost, RemoveHost and the two pop methods run that step themselves, so the application must
 * keep calling them for pending changes to finish. Local discovery uses one separate broadcast
 * sender, which shares an atomic state with the reactor.
 */
#include "Runtime/Networking/NetworkingV1/ZNETLibraryManager.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <algorithm>
#include <cstring>
#include "Runtime/Network/Sockets.h"
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Runtime/Networking/NetworkingV1/ZNETTime.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ZNET
{
    // The caller keeps the sender only if this returns true. StartBroadcastDiscovery drops one
    // that failed halfway, so a later call starts again with a new socket.
    bool LocalBroadcastDiscoveryHost::Open()
    {
        if (!m_Socket.Open(nullptr, 0))
        {
            ErrorStringMsg("Cannot open broadcasting socket");
            return false;
        }
        if (!m_Socket.SetBroadcast())
        {
            ErrorStringMsg("Cannot set broadcast option for socket");
            return false;
        }
        return true;
    }

    // Builds the whole datagram once, so SendTo can repeat it for each address without assembling
    // it again. Call it only while the sender is idle, because assign may reallocate the buffer
    // that SendTo reads.
    void LocalBroadcastDiscoveryHost::Prepare(uint16_t hostPort, const LocalDiscoveryCredential& credentials, const uint8_t* data,
                                              uint16_t size)
    {
        // The zero fill matters: bytes 0 and 1 are not written below and go out as zero. The fixed
        // fields are the type at 2, the port at 3, the key at 5, the version at 41 and the
        // subversion at 45, with the payload after the header.
        m_Packet.assign(kBroadcastHeaderSize + size, 0);
        m_Packet[2] = kBroadcastDiscovery;
        WriteU16BE(&m_Packet[3], hostPort);
        memcpy(&m_Packet[5], credentials.key, sizeof(credentials.key));
        WriteU32BE(&m_Packet[41], credentials.version);
        WriteU32BE(&m_Packet[45], credentials.subversion);
        // An empty payload may come with a null data pointer, which must not reach memcpy.
        if (size != 0)
            memcpy(&m_Packet[kBroadcastHeaderSize], data, size);
    }

    void LocalBroadcastDiscoveryHost::SendTo(const void* address, int addressLength)
    {
        sockaddr_in to;
        // Only IPv4 addresses of 4 bytes are accepted; another length is dropped without an error.
        if (addressLength != int(sizeof(in_addr)))
            return;
        memset(&to, 0, sizeof(to));
        to.sin_family = AF_INET;
        // The port is kept in host byte order in discoveryPort and converted on each send. The
        // address bytes are copied unchanged, so they must already be in network order.
        to.sin_port = htons(discoveryPort);
        memcpy(&to.sin_addr, address, sizeof(in_addr));
        m_Socket.Send(m_Packet.data(), unsigned(m_Packet.size()), reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

    NetLibraryManager::NetLibraryManager(const ZNETGlobalProfile& profile)
        : m_Config(profile), m_Buses(profile.MaxPacketSize, profile.ReactorMaximumReceivedMessages, profile.ReactorMaximumSentMessages)
    {
        memset(m_IncomingPackets, 0, sizeof(m_IncomingPackets));
        memset(m_OutgoingPackets, 0, sizeof(m_OutgoingPackets));
        // StartBroadcastDiscovery relies on this count and refuses to run when it is zero or
        // negative.
        m_BroadcastAddressCount = GetHostBroadcastAddresses(m_BroadcastAddresses, kMaxBroadcastAddresses);
        m_Reactor.reset(new Reactor(m_Config));
        // With the poll model no thread is started, and the application drives the reactor through
        // Update.
        if (m_Reactor->GetModel() != kPollReactor)
            m_Reactor->StartThread();
        m_Initialized = true;
    }

    NetLibraryManager::~NetLibraryManager()
    {
        // The thread first: nothing may run a host while it is destroyed.
        m_Reactor.reset();
        for (VirtualUserHost* host : m_Hosts)
            delete host;
        // The reactor was given a raw pointer to this sender, so the sender must outlive it.
        m_Broadcast.reset();
    }

    // Turns an id into a host, or null if the id is out of range, its slot is empty or its removal
    // has begun. A host whose add order is still pending passes. The pointer stays owned by
    // m_Hosts and may be deleted by the next DispatchHosts, so look it up after that call and do
    // not keep it.
    VirtualUserHost* NetLibraryManager::CheckHost(int hostId, bool forbidWebSocket) const
    {
        if (hostId == kWebSocketHostId)
        {
            // The web socket id yields null in either case; the flag only decides whether that is
            // logged.
            if (forbidWebSocket)
                ErrorStringMsg("web socket host doesn't exist");
            return nullptr;
        }
        if (hostId < 0 || size_t(hostId) >= m_Hosts.size())
        {
            ErrorStringMsg("host id out of bound id {%d} max id should be greater 0 and less than {%d}", hostId, int(m_Hosts.size()));
            return nullptr;
        }
        VirtualUserHost* host = m_Hosts[size_t(hostId)];
        if (host == nullptr || host->IsBeingRemoved())
        {
            ErrorStringMsg("host id {%d} has been already deleted", hostId);
            return nullptr;
        }
        return host;
    }

    // Does nothing if the host is not in the list, so callers need not check first. The order of
    // the remaining entries is kept.
    void NetLibraryManager::RemoveFrom(std::vector<VirtualUserHost*>& list, VirtualUserHost* host)
    {
        list.erase(std::remove(list.begin(), list.end(), host), list.end());
    }

    // Takes the host out of each list before deleting it, so no stale pointer stays behind. Call
    // it only when the reactor has no order of this host: either the add was never accepted or the
    // remove result has come back.
    void NetLibraryManager::DestroyHost(VirtualUserHost* host)
    {
        RemoveFrom(m_ToAdd, host);
        RemoveFrom(m_ToRemove, host);
        std::vector<VirtualUserHost*>::iterator active = std::find(m_Active.begin(), m_Active.end(), host);
        if (active != m_Active.end())
        {
            const size_t at = size_t(active - m_Active.begin());
            m_Active.erase(active);
            // Keeps the cursor on the same host after the entries shift down. With A, B, C active
            // and the cursor at 2, erasing A moves it to 1, which is still C.
            if (m_Cursor > at)
                m_Cursor--;
        }
        if (m_Cursor >= m_Active.size())
            m_Cursor = 0;
        // The slot is emptied, not erased, because ids are indexes into m_Hosts and erasing would
        // renumber the hosts behind it. It also lets DispatchHosts call this method while it
        // iterates over m_Hosts.
        if (host->GetId() >= 0 && size_t(host->GetId()) < m_Hosts.size())
            m_Hosts[size_t(host->GetId())] = nullptr;
        // The count is saved before the host goes, so that GetCurrentIncomingMessageAmount does
        // not drop when a host is removed.
        if (host->GetHost() != nullptr)
            m_IncomingOfRemovedHosts += host->GetHost()->GetIncomingMessageCount();
        delete host;
    }

    // Advances the life cycle of the hosts in three steps: collect finished orders, suspend the
    // reactor if no host is left, then send the orders still waiting. Returns false only when
    // there is no host at all. It can delete hosts, so pointers obtained earlier must not be used
    // afterwards.
    bool NetLibraryManager::DispatchHosts()
    {
        // Every result waiting: one per call would leave orders behind when
        // several hosts were added between two calls.
        while (HostOrder* result = m_Reactor->GetOrderResult())
        {
            for (VirtualUserHost* host : m_Hosts)
            {
                // The order is a member of its host, so its address identifies the host it belongs
                // to.
                if (host == nullptr || &host->GetOrder() != result)
                    continue;
                if (host->GetIntState() == kUserHostAddOrdered)
                {
                    host->SetIntState(kUserHostActive);
                    RemoveFrom(m_ToAdd, host);
                    // RemoveHost may have been called while the add was pending. Such a host never
                    // becomes active; it waits in m_ToRemove, and the loop below can send its
                    // remove order in this same call.
                    if (!host->IsBeingRemoved())
                        m_Active.push_back(host);
                }
                else if (host->GetIntState() == kUserHostRemoveOrdered)
                {
                    DestroyHost(host);
                }
                // Needed after DestroyHost, since neither the host nor its order exists any
                // longer.
                break;
            }
        }
        bool any = !m_Active.empty() || !m_ToAdd.empty() || !m_ToRemove.empty();
        // The lists alone are not enough: a host whose remove order is out is in none of them but
        // still occupies its slot, and the reactor must keep running to finish it.
        for (VirtualUserHost* host : m_Hosts)
            any = any || host != nullptr;
        if (!any)
        {
            if (!m_Suspended && m_Reactor->GetModel() != kPollReactor)
                m_Reactor->Suspend();
            // Set for the poll model too, where Suspend is not called; AddHost clears it again in
            // both cases.
            m_Suspended = true;
            return false;
        }
        for (VirtualUserHost* host : m_ToAdd)
        {
            if (host->GetIntState() != kUserHostCreated)
                continue;
            host->GetOrder().orderState = kHostOrderAdd;
            host->SetIntState(kUserHostAddOrdered);
            // If the reactor does not take the order, the state goes back to kUserHostCreated, so
            // the next dispatch tries again.
            if (!m_Reactor->AddOrder(&host->GetOrder()))
                host->SetIntState(kUserHostCreated);
        }
        for (size_t i = 0; i < m_ToRemove.size();)
        {
            VirtualUserHost* host = m_ToRemove[i];
            // Each host has a single order object, so it must not be rewritten for removal until
            // the reactor has handed back the earlier order.
            if (host->GetIntState() == kUserHostAddOrdered || host->GetIntState() == kUserHostRemoveOrdered)
            {
                i++;
                continue;
            }
            host->GetOrder().orderState = kHostOrderRemove;
            host->SetIntState(kUserHostRemoveOrdered);
            if (!m_Reactor->AddOrder(&host->GetOrder()))
            {
                host->SetIntState(kUserHostActive);
                i++;
                continue;
            }
            RemoveFrom(m_Active, host);
            if (m_Cursor >= m_Active.size())
                m_Cursor = 0;
            // The index is not advanced here, because erasing moves the next host into position i.
            m_ToRemove.erase(m_ToRemove.begin() + long(i));
        }
        return true;
    }

    // Checks everything before creating the host and returns its id, or -1 on failure. The id is
    // valid at once, but the host becomes active only when a dispatch collects the add result;
    // until then PopDataFromHost reports kNothingEvent for it.
    int NetLibraryManager::AddHost(const ZNETHostTopology& topology, const char* ip, uint16_t port, int minTimeout, int maxTimeout)
    {
        // The sum is made in 32 bits so it cannot wrap: 65000 default and 600 special connections
        // give 65600 and are refused, where 16 bits would leave 64.
        const uint32_t connections = uint32_t(topology.MaxDefaultConnections) + uint32_t(topology.SpecialConfigs.size());
        if (connections == 0 || connections >= 65535)
        {
            ErrorStringMsg("Number of connections should be > 0 and < 65535");
            return -1;
        }
        // Collects finished removals first, so their slots do not count towards kMaxHosts.
        DispatchHosts();
        size_t count = 0;
        for (VirtualUserHost* host : m_Hosts)
            count += host != nullptr ? 1 : 0;
        if (count >= kMaxHosts)
        {
            ErrorStringMsg("maximum hosts cannot exceed {%d}", int(kMaxHosts));
            return -1;
        }
        // A topology that would receive into buffers smaller than its packets,
        // or cut fragments the packets cannot hold, is refused here.
        ZNET::HostTopology internal(topology);
        if (internal.largestPacket > m_Config.MaxPacketSize)
        {
            ErrorStringMsg("Topology packet size {%d} is greater than the library's MaxPacketSize {%d}", int(internal.largestPacket),
                           int(m_Config.MaxPacketSize));
            return -1;
        }
        if (!internal.Validate())
            return -1;
        // Both values must be zero, which leaves the simulator off, or both positive with the
        // minimum not above the maximum. So 50 and 50 pass, while 0 and 100 are refused.
        if ((minTimeout == 0) != (maxTimeout == 0) || minTimeout < 0 || maxTimeout < 0 || minTimeout > maxTimeout ||
            maxTimeout > int(kZNETMaxTimeoutMs))
        {
            ErrorStringMsg("network simulation timeout parameters are wrong; it should be: 0 < minTimeout < maxTimeout ");
            return -1;
        }
        // The unique_ptr frees the host if Init fails. Ownership passes to m_Hosts only after the
        // slot exists, so an exception from push_back does not leak it.
        std::unique_ptr<VirtualUserHost> host(new VirtualUserHost(topology, m_Buses, &m_OutgoingMessages));
        if (!host->Init(ip, port))
            return -1;
        if (minTimeout != 0)
            host->SetNetworkSimulator(uint32_t(minTimeout), uint32_t(maxTimeout));
        size_t id = 0;
        // Takes the lowest empty slot, so the id of a removed host is used again: with slots 0 and
        // 2 occupied, the new host gets 1.
        while (id < m_Hosts.size() && m_Hosts[id] != nullptr)
            id++;
        if (id == m_Hosts.size())
            m_Hosts.push_back(nullptr);
        VirtualUserHost* added = host.release();
        m_Hosts[id] = added;
        added->SetId(int(id));
        const bool wasIdle = m_Active.empty();
        added->GetOrder().orderState = kHostOrderAdd;
        added->SetIntState(kUserHostAddOrdered);
        if (!m_Reactor->AddOrder(&added->GetOrder()))
        {
            // The host stays in kUserHostCreated and in m_ToAdd, from where DispatchHosts sends
            // the order again.
            added->SetIntState(kUserHostCreated);
            m_ToAdd.push_back(added);
        }
        else
        {
            m_ToAdd.push_back(added);  // until its result arrives
        }
        if (wasIdle && m_Suspended)
        {
            if (m_Reactor->GetModel() != kPollReactor)
                m_Reactor->Resume();
            m_Suspended = false;
        }
        DispatchHosts();
        return int(id);
    }

    int NetLibraryManager::AddWsHost(const ZNETHostTopology&, const char*, uint16_t)
    {
        ErrorStringMsg("web socket server has not been supported for this platform");
        return -1;
    }

    // Starts a removal and returns true once it is accepted, which can be well before the host is
    // deleted. How far it gets at once depends on the state the host is in.
    bool NetLibraryManager::RemoveHost(int hostId)
    {
        DispatchHosts();
        if (hostId < 0 || m_Hosts.empty())
        {
            ErrorStringMsg("host id out of bound id {%d} no host exists", hostId);
            return false;
        }
        if (size_t(hostId) >= m_Hosts.size())
        {
            ErrorStringMsg("host id out of bound id {%d} max id {%d}", hostId, int(m_Hosts.size()) - 1);
            return false;
        }
        VirtualUserHost* host = m_Hosts[size_t(hostId)];
        // A host whose remove order is already out is let through, so that the switch below can
        // give it the more precise message.
        if (host == nullptr || (host->IsBeingRemoved() && host->GetIntState() != kUserHostRemoveOrdered))
        {
            ErrorStringMsg("host id {%d} has been already deleted", hostId);
            return false;
        }
        switch (host->GetIntState())
        {
            case kUserHostCreated:
                // The reactor never accepted an order for this host, so it can be deleted
                // directly.
                DestroyHost(host);
                break;
            case kUserHostAddOrdered:
                // The add order is still with the reactor. The host is only marked and queued, and
                // DispatchHosts orders its removal after the add result arrives.
                host->SetBeingRemoved(true);
                m_ToRemove.push_back(host);
                break;
            case kUserHostRemoveOrdered:
                ErrorStringMsg("host id {%d} has been already in removed queue, wait for notification please", hostId);
                return false;
            default:
                host->SetBeingRemoved(true);
                // Leaves the active list before the order is sent, so PopData no longer reads from
                // a host the reactor is taking down.
                RemoveFrom(m_Active, host);
                if (m_Cursor >= m_Active.size())
                    m_Cursor = 0;
                host->GetOrder().orderState = kHostOrderRemove;
                host->SetIntState(kUserHostRemoveOrdered);
                if (!m_Reactor->AddOrder(&host->GetOrder()))
                {
                    host->SetIntState(kUserHostActive);
                    // The order was not accepted, so the host is queued and DispatchHosts retries.
                    // The removal mark stays set, and CheckHost already treats the host as
                    // deleted.
                    m_ToRemove.push_back(host);
                }
                break;
        }
        DispatchHosts();
        return true;
    }

    // Returns the next event of any active host, visiting them in turn so that a busy host cannot
    // starve the others. If there is no event, hostId is left unchanged.
    int NetLibraryManager::PopData(int& hostId, uint16_t& connectionId, uint8_t& channelId, void* buffer, uint32_t size,
                                   uint32_t& receivedSize, uint8_t& error)
    {
        error = kOk;
        receivedSize = 0;
        if (!DispatchHosts() || m_Active.empty())
            return kNothingEvent;
        const size_t count = m_Active.size();
        for (size_t visited = 0; visited < count; visited++)
        {
            // With three hosts and the cursor at 2, the order is 2, 0, 1. If host 0 delivers, the
            // cursor becomes 1 and the next call starts there.
            const size_t at = (m_Cursor + visited) % count;
            VirtualUserHost* host = m_Active[at];
            uint8_t hostError = kOk;
            const int type = host->PopData(connectionId, channelId, buffer, size, receivedSize, hostError);
            if (type != kNothingEvent)
            {
                hostId = host->GetId();
                error = hostError;
                m_Cursor = (at + 1) % count;
                return type;
            }
        }
        return kNothingEvent;
    }

    int NetLibraryManager::PopDataFromHost(int hostId, uint16_t& connectionId, uint8_t& channelId, void* buffer, uint32_t size,
                                           uint32_t& receivedSize, uint8_t& error)
    {
        error = kOk;
        receivedSize = 0;
        DispatchHosts();
        VirtualUserHost* host = CheckHost(hostId);
        if (host == nullptr)
        {
            error = kWrongHost;
            return kNothingEvent;
        }
        // An add order may still be pending. That is not an error, there is just nothing to read
        // yet.
        if (host->GetIntState() != kUserHostActive)
            return kNothingEvent;
        return host->PopData(connectionId, channelId, buffer, size, receivedSize, error);
    }

    // Accepts sizes from 1 to kMaxMessageSize inclusive and writes error only on failure. The send
    // methods call it before the host lookup, so a bad size is reported even when the id is wrong
    // too.
    bool NetLibraryManager::CheckSize(uint32_t size, uint8_t& error) const
    {
        if (size == 0)
        {
            ErrorStringMsg("Cannot send message of 0 bytes length");
            error = kBadMessage;
            return false;
        }
        if (size > kMaxMessageSize)
        {
            ErrorStringMsg("Max message size cannot be greater than %d", int(kMaxMessageSize));
            error = kMessageTooLong;
            return false;
        }
        return true;
    }

// Declares a local named host and leaves the method if the lookup fails, so it needs a parameter
// named error in scope. Void methods pass an empty failure value. On success error is not touched
// and is left to the call that follows.
#define ZNET_CHECKED_HOST(hostId, failure)       \
    VirtualUserHost* host = CheckHost(hostId);   \
    if (host == nullptr)                         \
    {                                            \
        error = kWrongHost;                      \
        return failure;                          \
    }

    bool NetLibraryManager::Send(int hostId, uint16_t connectionId, uint8_t channelId, const void* data, uint32_t size, uint8_t& error)
    {
        if (!CheckSize(size, error))
            return false;
        ZNET_CHECKED_HOST(hostId, false)
        return host->Send(connectionId, channelId, data, size, error);
    }

    // The message and its size are given and checked once here; SendMulticast then names one
    // connection per call, and FinishSendMulticast ends the sequence.
    bool NetLibraryManager::StartSendMulticast(int hostId, uint8_t channelId, const void* data, uint32_t size, uint8_t& error)
    {
        if (!CheckSize(size, error))
            return false;
        ZNET_CHECKED_HOST(hostId, false)
        return host->StartSendMulticast(channelId, data, size, error);
    }

    bool NetLibraryManager::SendMulticast(int hostId, uint16_t connectionId, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, false)
        return host->SendMulticast(connectionId, error);
    }

    bool NetLibraryManager::FinishSendMulticast(int hostId, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, false)
        return host->FinishSendMulticast(error);
    }

    int NetLibraryManager::Connect(int hostId, const char* address, uint16_t port, uint16_t exceptionConnectionId, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, 0)
        return host->Connect(address, port, exceptionConnectionId, error);
    }

    int NetLibraryManager::ConnectSockAddr(int hostId, const sockaddr* address, socklen_t length, uint16_t exceptionConnectionId,
                                           uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, 0)
        return host->ConnectSockAddr(address, length, exceptionConnectionId, error);
    }

    int NetLibraryManager::ConnectWithSimulator(int hostId, const char* address, uint16_t port, uint16_t exceptionConnectionId,
                                                uint8_t& error, const ZNETConnectionSimulatorConfig* params)
    {
        // Tested before the host lookup because params is dereferenced in the call below.
        if (params == nullptr)
        {
            ErrorStringMsg("bad configuration parameters");
            error = kWrongOperation;
            return 0;
        }
        ZNET_CHECKED_HOST(hostId, 0)
        return host->ConnectWithSimulator(address, port, exceptionConnectionId, error, *params);
    }

    int NetLibraryManager::ConnectToNetworkPeer(int hostId, const char* relayAddress, uint16_t port, uint16_t exceptionConnectionId,
                                                uint16_t destinationNodeId, uint64_t network, uint64_t source, uint16_t node,
                                                uint32_t bytesPerSecond, float bucketFactor, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, 0)
        return host->ConnectToNetworkPeer(relayAddress, port, exceptionConnectionId, destinationNodeId, network, source, node,
                                          bytesPerSecond, bucketFactor, error);
    }

    bool NetLibraryManager::Disconnect(int hostId, uint16_t connectionId, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, false)
        return host->Disconnect(connectionId, error);
    }

    bool NetLibraryManager::ConnectAsNetworkHost(int hostId, const char* relayAddress, uint16_t port, uint64_t network, uint64_t source,
                                                 uint16_t node, uint8_t& error)
    {
        VirtualUserHost* host = CheckHost(hostId);
        if (host == nullptr)
        {
            ErrorStringMsg("Host doesn't exist");
            error = kWrongChannel;
            return false;
        }
        return host->ConnectAsNetworkHost(relayAddress, port, network, source, node, error);
    }

    void NetLibraryManager::DisconnectNetworkHost(int hostId, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, )
        host->DisconnectNetworkHost(error);
    }

    int NetLibraryManager::PopRelayHostData(int hostId, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, kNothingEvent)
        return host->PopRelayHostData(error);
    }

    void NetLibraryManager::GetConnectionInfo(int hostId, uint16_t connectionId, char* address, uint32_t addressSize, int& port,
                                              uint64_t& network, uint16_t& destinationNode, uint8_t& error)
    {
        // Answered before the lookup, so this id gives kWrongOperation and not kWrongHost.
        if (hostId == kWebSocketHostId)
        {
            error = kWrongOperation;
            return;
        }
        ZNET_CHECKED_HOST(hostId, )
        host->GetConnectionInfo(connectionId, address, addressSize, port, network, destinationNode, error);
    }

    void NetLibraryManager::GetBroadcastConnectionInfo(int hostId, char* address, uint32_t addressSize, int& port, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, )
        host->GetBroadcastConnectionInfo(address, addressSize, port, error);
    }

    void NetLibraryManager::GetBroadcastConnectionMessage(int hostId, void* buffer, uint32_t size, uint32_t& receivedSize, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, )
        host->GetBroadcastConnectionMessage(buffer, size, receivedSize, error);
    }

    void NetLibraryManager::SetBroadcastCredentials(int hostId, uint32_t key, uint32_t version, uint32_t subversion, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, )
        host->SetBroadcastCredentials(key, version, subversion);
        // The host call returns no status, so success is reported here.
        error = kOk;
    }

// Generates a forwarding method with the same name as the host's. A wrong host returns 0, which
// can also be a real value, so callers must check error.
#define ZNET_STATISTIC(NAME)                                                               \
    int NetLibraryManager::NAME(int hostId, uint16_t connectionId, uint8_t& error)         \
    {                                                                                      \
        ZNET_CHECKED_HOST(hostId, 0)                                                       \
        return host->NAME(connectionId, error);                                            \
    }
    ZNET_STATISTIC(GetCurrentRtt)
    ZNET_STATISTIC(GetNetworkLostPacketNum)
    ZNET_STATISTIC(GetPacketSentRate)
    ZNET_STATISTIC(GetPacketReceivedRate)
    ZNET_STATISTIC(GetRemotePacketReceivedRate)
#undef ZNET_STATISTIC

    int NetLibraryManager::GetRemoteDelayTimeMS(int hostId, uint16_t connectionId, int remoteTime, uint8_t& error)
    {
        ZNET_CHECKED_HOST(hostId, 0)
        return host->GetRemoteDelayTimeMS(connectionId, remoteTime, error);
    }

    // Validates the request, creates the sender on first use, fills in the packet and then lets
    // the reactor start sending. The sender is kept and reused by later calls, but only once its
    // state is idle again.
    bool NetLibraryManager::StartBroadcastDiscovery(int hostId, int port, int64_t key, int64_t version, int64_t subversion, const void* data,
                                                    uint32_t size, uint32_t intervalMs, uint8_t& error)
    {
        // The 64-bit parameters let values outside the unsigned 32-bit range be refused instead of
        // wrapped: -1 fails here, though as uint32_t it would be 4294967295. Ports 1 to 65534
        // pass, and zero is allowed for the other three.
        if (port <= 0 || port >= 0xFFFF || key < 0 || version < 0 || subversion < 0 || key > 0xFFFFFFFFll || version > 0xFFFFFFFFll ||
            subversion > 0xFFFFFFFFll)
        {
            ErrorStringMsg("check parameters, all parameters should be > 0 and broadcastPort < 0xFFFF, key, version, subversion < 0xFFFFFFFF");
            error = kWrongOperation;
            return false;
        }
        ZNET_CHECKED_HOST(hostId, false)
        if (m_BroadcastAddressCount <= 0)
        {
            ErrorStringMsg("By some reason host doesn't have broadcast addreses");
            error = kWrongOperation;
            return false;
        }
        // The clamp to 0 covers a MaxPacketSize smaller than the header, where a negative
        // difference would turn into a huge unsigned limit.
        if (size > uint32_t(std::max<int>(0, int(m_Config.MaxPacketSize) - kBroadcastHeaderSize)) || (size != 0 && data == nullptr))
        {
            ErrorStringMsg("Broadcast message is too long to be sent");
            error = kMessageTooLong;
            return false;
        }
        if (!m_Broadcast)
        {
            std::unique_ptr<LocalBroadcastDiscoveryHost> sender(new LocalBroadcastDiscoveryHost());
            if (!sender->Open())
            {
                error = kNoResources;
                return false;
            }
            m_Broadcast = std::move(sender);
            // Registered once, when the sender is created. The reactor gets raw pointers to the
            // sender and the address table, both owned by this object.
            m_Reactor->SetBroadcastDiscovery(m_Broadcast.get(), m_BroadcastAddresses, int(sizeof(in_addr)), m_BroadcastAddressCount);
        }
        else if (m_Broadcast->state.load(std::memory_order_acquire) != BroadcastSender::kIdle)
        {
            ErrorStringMsg("Broadcast discovery has been already running. Stop discovery first before repeat this call");
            error = kWrongOperation;
            return false;
        }
        LocalDiscoveryCredential credentials;
        credentials.Set(uint32_t(key), uint32_t(version), uint32_t(subversion));
        m_Broadcast->Prepare(uint16_t(host->GetHost()->GetPort()), credentials, static_cast<const uint8_t*>(data), uint16_t(size));
        m_Broadcast->discoveryPort = uint16_t(port);
        m_Broadcast->interval = intervalMs;
        // Dated one interval back, so the first packet is due at once: at time 5000 with an
        // interval of 1000 this stores 4000.
        m_Broadcast->lastSendTime = GetCurrentTimeStamp() - intervalMs;
        // Must come last. The release store makes the packet, port and timing visible to a thread
        // that reads the running state with acquire.
        m_Broadcast->state.store(BroadcastSender::kRunning, std::memory_order_release);
        error = kOk;
        return true;
    }

    // Only requests the stop; IsBroadcastDiscoveryRunning stays true until the state is idle, and
    // a new start is refused until then.
    void NetLibraryManager::StopBroadcastDiscovery()
    {
        if (!m_Broadcast)
        {
            ErrorStringMsg("Broadcasting socket doesn't exist");
            return;
        }
        int running = BroadcastSender::kRunning;
        // Changes the state only if it is running. A plain store could turn an idle sender into a
        // stopping one, and StartBroadcastDiscovery would then refuse it.
        m_Broadcast->state.compare_exchange_strong(running, BroadcastSender::kStopping);
    }

    bool NetLibraryManager::IsBroadcastDiscoveryRunning() const
    {
        return m_Broadcast && m_Broadcast->state.load(std::memory_order_acquire) != BroadcastSender::kIdle;
    }

    // Replaces the stored count, it does not add to it. Direction 0 is incoming and 1 outgoing;
    // other directions and types out of range are ignored.
    void NetLibraryManager::SetPacketStat(int direction, int messageType, int count)
    {
        if (messageType < 0 || messageType >= kPacketStatTypes)
            return;
        if (direction == 0)
            m_IncomingPackets[messageType] = count;
        else if (direction == 1)
            m_OutgoingPackets[messageType] = count;
    }

    uint32_t NetLibraryManager::GetCurrentIncomingMessageAmount() const
    {
        // Starts from the messages of deleted hosts: if one was removed after 40 messages and a
        // live one has 2, the result is 42.
        uint32_t total = m_IncomingOfRemovedHosts;
        for (VirtualUserHost* host : m_Hosts)
            if (host != nullptr && host->GetHost() != nullptr)
                total += host->GetHost()->GetIncomingMessageCount();
        return total;
    }

    // Converts milliseconds to microseconds and cuts off the fraction, so 1.5 ms gives 1500.
    int NetLibraryManager::GetNetIOTimeuS() const { return int(m_Reactor->GetIOTimeMs() * 1000.0); }

    uint32_t NetLibraryManager::GetNetworkTimestamp() const { return GetCurrentTimeStamp(); }

    // Runs the reactor on the calling thread. The other models have their own thread for this, so
    // the call is refused there.
    void NetLibraryManager::Update()
    {
        if (m_Reactor->GetModel() != kPollReactor)
        {
            ErrorStringMsg("This function should be called with kPollReactor model only");
            return;
        }
        m_Reactor->Run();
    }

    // Writes at most 11 words, fewer if count is smaller, each the sum of both directions for one
    // message type.
    void NetLibraryManager::GetOperationStats(int32_t* words, int count) const
    {
        for (int k = 0; k <= 10 && k < count; k++)
            words[k] = m_IncomingPackets[k] + m_OutgoingPackets[k];
    }

    void NetLibraryManager::GetMessageStats(int32_t* words, int count)
    {
        // The highest index written is 11, so a shorter array is left untouched. Words 0, 1 and 8
        // are not written, and words 2, 5 and 9 keep their old values when no host is available.
        if (count < 12)
            return;
        words[3] = m_IncomingPackets[28];
        words[4] = m_IncomingPackets[29];
        words[6] = m_OutgoingPackets[28];
        words[7] = m_OutgoingPackets[29];
        words[10] = m_OutgoingPackets[30];
        words[11] = m_OutgoingPackets[31];
        // Each read overwrites the last: the words hold the last host's connection 9.
        for (VirtualUserHost* host : m_Hosts)
        {
            if (host == nullptr || host->IsBeingRemoved())
                continue;
            for (uint16_t id = 0; id < 10; id++)
            {
                uint8_t error = kOk;
                words[2] = host->GetPacketReceivedRate(id, error);
                words[5] = host->GetPacketSentRate(id, error);
                words[9] = host->GetCurrentRtt(id, error);
            }
        }
    }
}
