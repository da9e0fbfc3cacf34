/*
 * Carries the game's calls to a transport host and brings the host's events back, over one table
 * of connection slots. A connect call reserves a slot by compare-and-swap, fills it, then
 * publishes it through a state change. Sends copy the payload into pooled buffers and queue events
 * on the slot. PopData drains the received events, moves a slot from connected to reported and
 * from closed to free, and keeps a message that is not finished with in m_Current for the next
 * call. A multicast runs as start, send, finish, and blocks Send and PopData while it is open.
 */
#include "Runtime/Networking/NetworkingV1/ZNETUserHost.h"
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
    // Messages this long or longer need a fragmented channel whatever the
    // packet size: the wire's length field keeps its top bit for combining.
    enum { kUnfragmentedLimit = 32768 };

    // The random generation is stamped on outgoing events and given to the host in Init; PopData
    // drops received events that carry another value. The largest message is worked out in int and
    // floored at zero, because a packet size below kMaxHeaderSize would otherwise wrap to a large
    // uint16_t.
    VirtualUserHost::VirtualUserHost(const ZNETHostTopology& topology, CommunicationBuses& buses, uint32_t* outgoingCounter)
        : m_Topology(topology), m_Buses(buses), m_OutgoingCounter(outgoingCounter), m_Generation(GetRand()),
          m_LargestMessage(uint16_t(std::max<int>(0, int(m_Topology.largestPacket) - kMaxHeaderSize))),
          m_UserBuses(topology.ReceivedPoolSize, topology.SentMessagePoolSize)
    {
        memset(m_Multicast, 0, sizeof(m_Multicast));
        memset(m_MulticastLength, 0, sizeof(m_MulticastLength));
    }

    VirtualUserHost::~VirtualUserHost()
    {
        // The reactor no longer runs the host: what its connections still hold
        // (unacknowledged and queued messages, the packet being filled) and
        // the events not yet read go back to the library's shared buses, whose
        // limits would otherwise shrink with every removed host.
        if (m_Host && m_Connections)
            for (uint16_t id = 1; id < m_Connections->GetCount(); id++)
                m_Host->CleanupConnection(m_Connections->Net(id));
        // Popping hands the event over to this thread, so its buffer and the event itself are both
        // released here.
        while (UserMessageEvent* event = m_UserBuses.receivedEvents.ConsumerPopFront())
            ReleaseReceived(event);
        // The host first (its socket), then the tables.
        m_Host.reset();
        // The current message left the queue in an earlier PopData call, so the loop above did not
        // reach it. CleanupUserSide skips a broadcast, which makes this explicit release
        // necessary.
        ReleaseCurrent();
        // Unread states and collected fragments sit in the channels and not in the event queue, so
        // they are returned slot by slot while the table still exists.
        if (m_Connections)
            for (uint16_t id = 0; id < m_Connections->GetCount(); id++)
                CleanupUserSide(id);
        m_Connections.reset();
        // A multicast that was started and not finished still holds its prepared buffers.
        ReleaseMulticast();
    }

    // Builds the slot table before the host, which is then given that table. The result tells
    // whether the host is open; on false after this point the table and the host object both still
    // exist, and the destructor takes them down.
    bool VirtualUserHost::Init(const char* ip, uint16_t port)
    {
        // Slot 0 is not given to a peer, since FindFreeSlot uses 0 to mean failure. A total of 1
        // would therefore leave no slot to connect with.
        if (m_Topology.totalConnections <= 1)
        {
            ErrorStringMsg("Internal error: Max connections == 0");
            return false;
        }
        m_Connections.reset(new ConnectionArray(m_Topology));
        // The host links every slot to its queues and resets it.
        m_Host.reset(new Host(0, m_Topology, ip, port, m_UserBuses, m_Buses));
        // PopData compares each received event with this same value, so the host must have it
        // before events flow.
        m_Host->SetGeneration(m_Generation);
        m_Host->AssignConnections(*m_Connections);
        m_Order.host = m_Host.get();
        return m_Host->IsOpen();
    }

    // True only once PopData has returned the connect event: a slot that is connected but not yet
    // reported still answers false. The id is checked against the table before the slot is read.
    bool VirtualUserHost::IsConnectionCorrect(uint16_t connectionId) const
    {
        return m_Connections && connectionId >= 1 && connectionId < m_Connections->GetCount() &&
               m_Connections->User(connectionId).state.load(std::memory_order_acquire) == kStateReported;
    }

    // Reserves a slot and returns its id, or 0 when none can be had. Ids 1 to specialCount are
    // given out only when asked for by number; passing 0 searches the rest. With specialCount 2
    // and a table of 5 slots, that search tries 3 and then 4.
    uint16_t VirtualUserHost::FindFreeSlot(uint16_t exceptionConnectionId)
    {
        if (!m_Connections)
            return 0;
        const uint16_t special = m_Topology.specialCount;
        if (exceptionConnectionId != 0)
        {
            if (exceptionConnectionId > special)
            {
                ErrorStringMsg("connection Id {%d} greater then registered amount of connection exceptions", int(exceptionConnectionId));
                return 0;
            }
            uint32_t expected = kStateFree;
            // Test and claim are one atomic step from free to reserved, so two callers cannot both
            // win the slot, and one that is still closing is not taken.
            if (!m_Connections->User(exceptionConnectionId).state.compare_exchange_strong(expected, kStateReserved))
            {
                ErrorStringMsg(" Connection {%d} has been already in use", int(exceptionConnectionId));
                return 0;
            }
            return exceptionConnectionId;
        }
        for (uint16_t id = uint16_t(special + 1); id < m_Connections->GetCount(); id++)
        {
            // Set again on each pass, because a failed compare_exchange_strong overwrites expected
            // with the state it found.
            uint32_t expected = kStateFree;
            if (m_Connections->User(id).state.compare_exchange_strong(expected, kStateReserved))
                return id;
        }
        return 0;
    }

    // Resolves into the family of the host's own socket, falling back to IPv4 when there is no
    // host or its family is not AF_INET6. On failure length is left as it was.
    bool VirtualUserHost::ResolveAddress(const char* address, uint16_t port, sockaddr_storage& out, socklen_t& length)
    {
        const int family = m_Host && m_Host->GetSocketFamily() == AF_INET6 ? AF_INET6 : AF_INET;
        const int got = PrepareUDPAddress(address, port, reinterpret_cast<sockaddr*>(&out), sizeof(out), family);
        if (got <= 0)
            return false;
        length = socklen_t(got);
        return true;
    }

    // Any refusal by FindFreeSlot, a busy exception slot included, reaches the caller as
    // kNoResources. On success error is not touched, so the caller still has to set it.
    uint16_t VirtualUserHost::ClaimSlot(uint16_t exceptionConnectionId, uint8_t& error)
    {
        const uint16_t slot = FindFreeSlot(exceptionConnectionId);
        if (slot == 0)
        {
            ErrorStringMsg("No free connection");
            error = kNoResources;
        }
        return slot;
    }

    // Claims first and resolves second, so a full table is reported as kNoResources even if the
    // address is bad as well. On success the slot is reserved and the caller must go on to publish
    // it; on failure it is already free again.
    uint16_t VirtualUserHost::ClaimResolvedSlot(const char* address, uint16_t port, uint16_t exceptionConnectionId,
                                                sockaddr_storage& resolved, socklen_t& length, uint8_t& error)
    {
        const uint16_t slot = ClaimSlot(exceptionConnectionId, error);
        if (slot == 0)
            return 0;
        if (address == nullptr || !ResolveAddress(address, port, resolved, length))
        {
            // The slot goes back: nothing was published for it.
            m_Connections->User(slot).state.store(kStateFree);
            ErrorStringMsg("Wrong ip address {%s} or port {%d}", address != nullptr ? address : "", int(port));
            error = kWrongOperation;
            return 0;
        }
        return slot;
    }

    // Fills a reserved slot and publishes the connect request. The reservation keeps other connect
    // calls off the slot, so its fields can be written plainly. SetState has to stay last: whoever
    // sees the request must find the address, the simulator settings and the cleared error in
    // place.
    int VirtualUserHost::ConnectResolved(uint16_t slot, const sockaddr* address, socklen_t length, uint8_t& error,
                                         const ZNETConnectionSimulatorConfig* params)
    {
        NetConnection& net = m_Connections->Net(slot);
        // Slots are reused after a disconnect, so the network side is reset before the new peer's
        // address goes in.
        net.Reset(GetCurrentTimeStamp());
        memcpy(&net.address, address, std::min<size_t>(length, sizeof(net.address)));
        net.addressLength = length;
        net.ResetShiftsAndAckSize();
        // Attached while the slot is still reserved: the host reads it once the request is published.
        if (params != nullptr)
            net.simulatorParams.reset(new ConnectionSimulatorParams(*params));
        UsrConnection& usr = m_Connections->User(slot);
        memcpy(&usr.address, &net.address, sizeof(usr.address));
        usr.addressLength = length;
        // PopData hands this value out with the disconnect event, so a new connection has to start
        // from kOk.
        usr.error.store(kOk);
        error = kOk;
        net.SetState(kStateConnectRequested);
        return slot;
    }

    int VirtualUserHost::Connect(const char* address, uint16_t port, uint16_t exceptionConnectionId, uint8_t& error)
    {
        return ConnectTo(address, port, exceptionConnectionId, error, nullptr);
    }

    // A null params gives a plain connection; otherwise ConnectResolved builds the slot's own
    // settings object from it. A null or empty address is refused before a slot is claimed, so
    // that path has nothing to give back.
    int VirtualUserHost::ConnectTo(const char* address, uint16_t port, uint16_t exceptionConnectionId, uint8_t& error,
                                   const ZNETConnectionSimulatorConfig* params)
    {
        if (address == nullptr || address[0] == '\0')
        {
            ErrorStringMsg("Wrong ip address {} or port {%d}", int(port));
            error = kWrongOperation;
            return 0;
        }
        sockaddr_storage resolved = {};
        socklen_t length = 0;
        const uint16_t slot = ClaimResolvedSlot(address, port, exceptionConnectionId, resolved, length, error);
        if (slot == 0)
            return 0;
        return ConnectResolved(slot, reinterpret_cast<const sockaddr*>(&resolved), length, error, params);
    }

    // Connects to a ready binary address instead of text. The length must cover the structure that
    // the family calls for and still fit sockaddr_storage. Families other than IPv4 and IPv6 are
    // refused before a slot is claimed.
    int VirtualUserHost::ConnectSockAddr(const sockaddr* address, socklen_t length, uint16_t exceptionConnectionId, uint8_t& error)
    {
        const bool v4 = address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in);
        const bool v6 = address != nullptr && address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6);
        if ((!v4 && !v6) || length > sizeof(sockaddr_storage))
        {
            ErrorStringMsg("Invalid sockaddr object");
            error = kWrongOperation;
            return 0;
        }
        const uint16_t slot = ClaimSlot(exceptionConnectionId, error);
        if (slot == 0)
            return 0;
        return ConnectResolved(slot, address, length, error, nullptr);
    }

    // ConnectWithSimulator refuses a host that has no simulator, so this call belongs before it.
    // Without a host it does nothing.
    void VirtualUserHost::SetNetworkSimulator(uint32_t minTimeout, uint32_t maxTimeout)
    {
        if (m_Host)
            m_Host->SetNetworkSimulator(minTimeout, maxTimeout);
    }

    // Checks the four delays against the range of the host's simulator, both ends included, before
    // anything is claimed. With a range of 20 to 200 ms, delays of 20 and 200 pass while 19 and
    // 201 are refused. The simulator's wheel ticks at its smallest delay, so a shorter one could
    // not be kept apart.
    int VirtualUserHost::ConnectWithSimulator(const char* address, uint16_t port, uint16_t exceptionConnectionId, uint8_t& error,
                                              const ZNETConnectionSimulatorConfig& params)
    {
        NetworkSimulator* simulator = m_Host ? m_Host->GetNetworkSimulator() : nullptr;
        if (simulator == nullptr)
        {
            ErrorStringMsg("This host isn't configured to use simulator");
            error = kWrongOperation;
            return 0;
        }
        // Widened to signed 64 bits so the comparison with the uint32_t limits keeps its sign: a
        // delay of -1 stays below the minimum instead of turning into 4294967295.
        const int64_t delays[] = {params.SendMinDelay, params.SendAverageDelay, params.ReceiveMinDelay, params.ReceiveAverageDelay};
        for (int64_t delay : delays)
        {
            if (delay < int64_t(simulator->GetMinTimeout()))
            {
                ErrorStringMsg("minimal delay timeout for this host greater that one of timeout parameters for this connection");
                error = kWrongOperation;
                return 0;
            }
            if (delay > int64_t(simulator->GetMaxTimeout()))
            {
                ErrorStringMsg("maximum delay timeout for this host less that one of timeout parameters for this connection");
                error = kWrongOperation;
                return 0;
            }
        }
        // Equal values pass; only a minimum above its own average is refused.
        if (params.ReceiveMinDelay > params.ReceiveAverageDelay || params.SendMinDelay > params.SendAverageDelay)
        {
            ErrorStringMsg("minimum delay timeout should be less than average timeout");
            error = kWrongOperation;
            return 0;
        }
        return ConnectTo(address, port, exceptionConnectionId, error, &params);
    }

    // Connects to a peer through a relay. The resolved address is the relay's, and it is stored as
    // the connection's own address as well as in the relay record; the peer itself is named by
    // destinationNodeId. Otherwise it follows ConnectResolved: claim, fill, publish.
    int VirtualUserHost::ConnectToNetworkPeer(const char* relayAddress, uint16_t port, uint16_t exceptionConnectionId,
                                              uint16_t destinationNodeId, uint64_t network, uint64_t source, uint16_t node,
                                              uint32_t bytesPerSecond, float bucketFactor, uint8_t& error)
    {
        sockaddr_storage resolved = {};
        socklen_t length = 0;
        const uint16_t slot = ClaimResolvedSlot(relayAddress, port, exceptionConnectionId, resolved, length, error);
        if (slot == 0)
            return 0;
        NetConnection& net = m_Connections->Net(slot);
        const uint32_t now = GetCurrentTimeStamp();
        net.Reset(now);
        memcpy(&net.address, &resolved, length);
        net.addressLength = length;
        net.ResetShiftsAndAckSize();
        // The reset comes before the relay fields are written, since in the other order it could
        // drop them again.
        net.relay.Reset(net.config->profile.MaxConnectionAttempt);
        memcpy(&net.relay.relayAddress, &resolved, length);
        net.relay.relayAddressLength = length;
        net.bandwidth.Set(now, bytesPerSecond, bucketFactor);
        net.relay.networkId = network;
        net.relay.sourceId = source;
        net.relay.nodeId = node;
        net.relay.destinationNode = destinationNodeId;
        net.relay.relayState = kRelayConnecting;
        UsrConnection& usr = m_Connections->User(slot);
        memcpy(&usr.address, &resolved, length);
        usr.addressLength = length;
        usr.error.store(kOk);
        error = kOk;
        // Comes last, once the relay record, the bandwidth limit and both copies of the address
        // are complete.
        net.SetState(kStateConnectRequested);
        return slot;
    }

    // Only requests the disconnect, by moving the state on from reported. The slot is not freed
    // here: PopData does that when it finds the slot closed. A connection whose connect event has
    // not been popped yet is refused.
    bool VirtualUserHost::Disconnect(uint16_t connectionId, uint8_t& error)
    {
        if (!m_Connections || connectionId == 0 || connectionId >= m_Connections->GetCount())
        {
            error = kWrongConnection;
            return false;
        }
        std::atomic<uint32_t>& state = m_Connections->User(connectionId).state;
        uint32_t expected = kStateReported;
        if (state.load() != kStateReported)
        {
            error = kWrongConnection;
            return false;
        }
        // The state can change between the load above and this swap, for instance when the
        // connection closes by itself. The swap then fails, and the newer state is not overwritten
        // by the request.
        if (!state.compare_exchange_strong(expected, kStateDisconnectRequested))
        {
            ErrorStringMsg("Call disconnect on not connected connection");
            error = kWrongConnection;
            return false;
        }
        error = kOk;
        return true;
    }

    // Leaves error alone on success, so each caller sets kOk itself when its own work is done.
    // Connected here means reported: the game must have popped the connect event first.
    bool VirtualUserHost::CheckConnected(uint16_t connectionId, uint8_t& error) const
    {
        if (!m_Connections || connectionId == 0 || connectionId >= m_Connections->GetCount() ||
            m_Connections->User(connectionId).state.load(std::memory_order_acquire) != kStateReported)
        {
            error = kWrongConnection;
            return false;
        }
        return true;
    }

    // Copies the payload in behind kHeaderReserve unused bytes, so a header can go in front later
    // without moving the data. Null means either that payload and reserve exceed the bus's packet
    // size or that the pool gave no buffer. An empty message still takes a buffer. The caller owns
    // the result until an event carrying it is queued.
    ZnetMemoryBuffer* VirtualUserHost::NewSendBuffer(const uint8_t* data, uint32_t size)
    {
        if (size + kHeaderReserve > m_Buses.maxPacketSize)
            return nullptr;
        ZnetMemoryBuffer* buffer = m_Buses.sentMessages.ProducerAcquire();
        if (buffer == nullptr)
            return nullptr;
        if (size != 0)
            memcpy(buffer->Data() + kHeaderReserve, data, size);
        // The buffer's length counts the reserve and the event's length does not: a payload of 10
        // bytes gives 10 + kHeaderReserve here and 10 in the event.
        buffer->length = uint16_t(size + kHeaderReserve);
        return buffer;
    }

    // On null the buffer still belongs to the caller, who must release it. The callers pass a data
    // pointer that lies inside buffer, past the reserve, so it is good only while the buffer is
    // held.
    UserMessageEvent* VirtualUserHost::NewSendEvent(uint16_t connectionId, uint8_t channelId, ZnetMemoryBuffer* buffer,
                                                    const uint8_t* data, uint32_t size)
    {
        UserMessageEvent* event = m_UserBuses.sentEvents.ProducerAcquire();
        if (event == nullptr)
            return nullptr;
        event->buffer = buffer;
        event->data = const_cast<uint8_t*>(data);
        event->length = uint16_t(size);
        event->connectionId = connectionId;
        event->channelId = channelId;
        event->generation = m_Generation;
        return event;
    }

    // Takes over the event. On an ordinary channel it joins the send queue. On a state-update
    // channel it replaces the state still waiting there: three sends before the next send pass
    // leave one marker in the queue and only the third state to be sent.
    void VirtualUserHost::QueueEvent(UsrConnection& usr, UsrChannel& channel, UserMessageEvent* event)
    {
        if (channel.qos.IsStateUpdate())
        {
            // The newest state waits in the channel; only the first since the
            // last send pass puts a marker into the queue.
            UserMessageEvent* older = channel.sendState.exchange(event, std::memory_order_acq_rel);
            if (older != nullptr)
            {
                // The older state was never taken, so its marker is still queued and serves the
                // new one. The exchange made this thread the owner of the older event, which is
                // why both its buffer and the event can be released here.
                m_Buses.sentMessages.ProducerRelease(older->buffer);
                m_UserBuses.sentEvents.ProducerDiscard(older);
                return;
            }
            UserMessageEvent* marker = m_UserBuses.sentEvents.ProducerForceAcquire();
            if (marker == nullptr)
                return;
            // A marker carries no payload, only what is needed to find the channel whose sendState
            // is to be read.
            marker->connectionId = event->connectionId;
            marker->channelId = event->channelId;
            marker->generation = m_Generation;
            usr.sendQueue.ProducerPushBack(marker);
            return;
        }
        usr.sendQueue.ProducerPushBack(event);
    }

    // The number of events the slot's queue may still take. It is floored at zero because the
    // unsigned difference would wrap: with a limit of 128 and 130 queued the answer is 0.
    uint32_t VirtualUserHost::FreeQueueRoom(UsrConnection& usr) const
    {
        const int limit = m_Topology.ConfigOfSlot(usr.connectionId).profile.MaxSentMessageQueueSize;
        const int used = usr.sendQueue.GetSize();
        return used >= limit ? 0u : uint32_t(limit - used);
    }

    // The difference is taken as a signed number, so a pool with more events in flight than its
    // limit reads as having no room.
    uint32_t VirtualUserHost::FreeSentEvents() const
    {
        const int left = m_UserBuses.sentEvents.GetLimit() - m_UserBuses.sentEvents.GetInFlight();
        return left > 0 ? uint32_t(left) : 0u;
    }

    // Arguments, an open multicast, the connection state and a full queue are all checked before
    // anything is taken from the pools, so those refusals have nothing to undo. An unfragmented
    // channel queues one event, a fragmented one queues an event for each piece of FragmentSize
    // bytes. True means queued, not delivered.
    bool VirtualUserHost::Send(uint16_t connectionId, uint8_t channelId, const void* data, uint32_t size, uint8_t& error)
    {
        if (data == nullptr)
        {
            ErrorStringMsg("Data buffer is not initialized");
            error = kWrongOperation;
            return false;
        }
        if (!m_Connections || connectionId == 0 || connectionId >= m_Connections->GetCount())
        {
            error = kWrongChannel;
            return false;
        }
        UsrConnection& usr = m_Connections->User(connectionId);
        if (channelId >= usr.channelCount)
        {
            ErrorStringMsg("Wrong channelId {%d} for connectionId {%d}", int(channelId), int(connectionId));
            error = kWrongChannel;
            return false;
        }
        if (m_MulticastCount != 0)
        {
            ErrorStringMsg("Broadcast or group sending have not finished yet");
            error = kWrongOperation;
            return false;
        }
        if (!CheckConnected(connectionId, error))
            return false;
        const ZNETConnectionProfile& profile = m_Topology.ConfigOfSlot(connectionId).profile;
        // Covers the one event that any message needs; the fragmented branch checks the room for
        // all its pieces separately.
        if (usr.sendQueue.GetSize() >= int(profile.MaxSentMessageQueueSize))
        {
            error = kNoResources;
            return false;
        }
        UsrChannel& channel = usr.channels[channelId];
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // A profile whose packet is smaller than the largest header gives 0 here and not a wrapped
        // value, so just empty messages get through unfragmented.
        const uint32_t unfragmentedMax = uint32_t(std::max<int>(0, int(profile.PacketSize) - kMaxHeaderSize));
        if (!channel.qos.IsFragmented())
        {
            if (size > unfragmentedMax || size >= kUnfragmentedLimit)
            {
                ErrorStringMsg("Channel {%d} for connection {%d} does not support fragmented messages; MTU: {%d}, message length: {%d}, max length {%d} ",
                               int(channelId), int(connectionId), int(profile.PacketSize), int(size), int(unfragmentedMax));
                error = kMessageTooLong;
                return false;
            }
            ZnetMemoryBuffer* buffer = NewSendBuffer(bytes, size);
            if (buffer == nullptr)
            {
                ErrorStringMsg("No memory to allocate message with len {%d} ", int(size));
                error = kNoResources;
                return false;
            }
            UserMessageEvent* event = NewSendEvent(connectionId, channelId, buffer, buffer->Data() + kHeaderReserve, size);
            if (event == nullptr)
            {
                // No event carries the buffer yet, so it has to go back here or the shared pool
                // would lose it.
                m_Buses.sentMessages.ProducerRelease(buffer);
                ErrorStringMsg("No free outgoing events for connectionId {%d}, channelId {%d}", int(connectionId), int(channelId));
                error = kNoResources;
                return false;
            }
            QueueEvent(usr, channel, event);
        }
        else
        {
            const uint32_t piece = profile.FragmentSize;
            // Rounds up to whole pieces, and an empty message still counts as one. A size of 2500
            // with pieces of 1000 gives 3: 1000, 1000 and 500 bytes.
            const uint32_t count = size == 0 ? 1 : (size + piece - 1) / piece;
            // All or nothing, because the receiver completes a message only from the full set of
            // pieces. The kMaxFragments test also keeps the loops below inside the buffers array.
            if (count > FreeQueueRoom(usr) || count > kMaxFragments || count > FreeSentEvents())
            {
                error = kNoResources;
                return false;
            }
            ZnetMemoryBuffer* buffers[kMaxFragments];
            // Every buffer is filled before the first event is queued, so running out halfway can
            // be undone and no part of the message has left.
            for (uint32_t i = 0; i < count; i++)
            {
                const uint32_t from = i * piece;
                buffers[i] = NewSendBuffer(bytes + from, std::min(piece, size - from));
                if (buffers[i] == nullptr)
                {
                    for (uint32_t j = 0; j < i; j++)
                        m_Buses.sentMessages.ProducerRelease(buffers[j]);
                    ErrorStringMsg("no free memory for long message");
                    error = kMessageTooLong;
                    return false;
                }
            }
            // Taken after the last point where the message can be refused, so a refusal leaves no
            // gap in the ids. All pieces share this id; their index and the count tell them apart.
            channel.fragments->outgoingId = NextFragmentedMessageId(channel.fragments->outgoingId);
            for (uint32_t i = 0; i < count; i++)
            {
                const uint32_t from = i * piece;
                UserMessageEvent* event =
                    NewSendEvent(connectionId, channelId, buffers[i], buffers[i]->Data() + kHeaderReserve, std::min(piece, size - from));
                if (event == nullptr)
                    event = m_UserBuses.sentEvents.ProducerForceAcquire();  // counted free above
                // Written for both paths, since an event from ProducerForceAcquire has not been
                // through NewSendEvent.
                event->buffer = buffers[i];
                event->data = buffers[i]->Data() + kHeaderReserve;
                event->length = uint16_t(std::min(piece, size - from));
                event->connectionId = connectionId;
                event->channelId = channelId;
                event->generation = m_Generation;
                event->fragmentedMessageId = channel.fragments->outgoingId;
                event->fragmentIndex = uint8_t(i);
                event->fragmentCount = uint8_t(count);
                usr.sendQueue.ProducerPushBack(event);
            }
        }
        // Counts messages and not pieces: a message cut into 3 fragments adds one.
        if (m_OutgoingCounter != nullptr)
            (*m_OutgoingCounter)++;
        error = kOk;
        return true;
    }

    // Gives up the table's own hold on each prepared buffer. Events queued on shared buffers took
    // a reference each in SendMulticast, so those buffers outlive this call. A count of zero is
    // what marks that no multicast is open.
    void VirtualUserHost::ReleaseMulticast()
    {
        for (uint8_t i = 0; i < m_MulticastCount; i++)
        {
            m_Buses.sentMessages.ProducerRelease(m_Multicast[i]);
            m_Multicast[i] = nullptr;
        }
        m_MulticastCount = 0;
    }

    // Prepares the payload once, cut to the sizes of the default configuration, for SendMulticast
    // to queue on one connection after another. From a successful start until FinishSendMulticast,
    // Send, PopData and another start are refused. After a failure nothing stays prepared.
    bool VirtualUserHost::StartSendMulticast(uint8_t channelId, const void* data, uint32_t size, uint8_t& error)
    {
        if (m_MulticastCount != 0)
        {
            ErrorStringMsg("Previous multicast sending has not finished yet");
            error = kWrongOperation;
            return false;
        }
        const ConnectionConfig& config = m_Topology.defaultConfig;
        if (channelId >= config.channelCount)
        {
            ErrorStringMsg("Channel not exist");
            error = kWrongChannel;
            return false;
        }
        if (data == nullptr)
        {
            ErrorStringMsg("Data buffer is not initialized");
            error = kWrongOperation;
            return false;
        }
        const QosDescriptor qos = GetQosDescriptor(config.channels[channelId]);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        const uint32_t unfragmentedMax = uint32_t(std::max<int>(0, int(config.profile.PacketSize) - kMaxHeaderSize));
        // An unfragmented message is a single piece, and the size check below has already held it
        // to this length.
        const uint32_t piece = qos.IsFragmented() ? config.profile.FragmentSize : unfragmentedMax;
        // The prepared table holds 32 buffers: a longer fragmented message is refused.
        const uint32_t limit = qos.IsFragmented() ? piece * kMulticastBuffers : std::min<uint32_t>(unfragmentedMax, kUnfragmentedLimit - 1);
        // With fragments of 500 bytes the limit is 32 * 500 = 16000, and 16000 itself is accepted.
        // The error text names limit + 1 because it speaks of lengths less than that number.
        if (size > limit)
        {
            ErrorStringMsg("Multicast message is too long, maximum message length should be less then {%d}", int(limit + 1));
            error = kMessageTooLong;
            return false;
        }
        const uint32_t count = !qos.IsFragmented() || size == 0 ? 1 : (size + piece - 1) / piece;
        for (uint32_t i = 0; i < count; i++)
        {
            const uint32_t from = i * piece;
            const uint32_t length = std::min(piece, size - from);
            ZnetMemoryBuffer* buffer = NewSendBuffer(bytes + from, length);
            if (buffer == nullptr)
            {
                ReleaseMulticast();
                if (qos.IsFragmented())
                    ErrorStringMsg("no free memory for long message");
                else
                    ErrorStringMsg("No memory to allocate message with len {%d} ", int(size));
                error = kNoResources;
                return false;
            }
            m_Multicast[i] = buffer;
            m_MulticastLength[i] = uint16_t(length);
            // Raised with each buffer stored, so that ReleaseMulticast after a later failure gives
            // back exactly the buffers made so far.
            m_MulticastCount = uint8_t(i + 1);
        }
        m_MulticastChannel = channelId;
        error = kOk;
        return true;
    }

    // Queues the prepared message on one connection; it can be called for many connections between
    // start and finish. Special connections are refused because the message was cut to the default
    // configuration. Id 0 passes the first two checks and is turned away by CheckConnected.
    bool VirtualUserHost::SendMulticast(uint16_t connectionId, uint8_t& error)
    {
        if (connectionId >= 1 && connectionId <= m_Topology.specialCount)
        {
            ErrorStringMsg("Only default connection can be used for multicast or broadcast sending");
            error = kWrongConnection;
            return false;
        }
        if (!m_Connections || connectionId >= m_Connections->GetCount())
        {
            ErrorStringMsg("Connection Id is too large");
            error = kWrongConnection;
            return false;
        }
        if (m_MulticastCount == 0)
        {
            ErrorStringMsg("No multicast/brodacst messages were initialized");
            error = kWrongOperation;
            return false;
        }
        if (!CheckConnected(connectionId, error))
            return false;
        UsrConnection& usr = m_Connections->User(connectionId);
        UsrChannel& channel = usr.channels[m_MulticastChannel];
        if (channel.qos.IsFragmented())
        {
            // Asks for room for all pieces at once, so a full queue or event pool refuses the
            // message before its first piece is queued.
            if (m_MulticastCount > FreeQueueRoom(usr) || m_MulticastCount > kMaxFragments || m_MulticastCount > FreeSentEvents())
            {
                error = kNoResources;
                return false;
            }
        }
        else if (FreeSentEvents() == 0)
        {
            error = kNoResources;
            return false;
        }
        // A reliable message is sent again from its own buffer, header
        // included, and a combined one grows inside it: each connection gets
        // a copy, or one connection's reliable ids and pieces would be what
        // the others send. Other channels only read the shared buffer while
        // it is written into one packet.
        const bool ownCopies = channel.qos.IsReliable();
        ZnetMemoryBuffer* buffers[kMulticastBuffers];
        for (uint8_t i = 0; i < m_MulticastCount; i++)
        {
            buffers[i] = ownCopies ? NewSendBuffer(m_Multicast[i]->Data() + kHeaderReserve, m_MulticastLength[i]) : m_Multicast[i];
            // Null can come only from NewSendBuffer, as prepared entries below the count are set.
            // The release below therefore touches nothing but copies made in this call.
            if (buffers[i] == nullptr)
            {
                for (uint8_t j = 0; j < i; j++)
                    m_Buses.sentMessages.ProducerRelease(buffers[j]);
                ErrorStringMsg("No memory to allocate message with len {%d} ", int(m_MulticastLength[i]));
                error = kNoResources;
                return false;
            }
        }
        // The id is taken only once every piece has its buffer: an id the
        // peer never gets would hold up its in-order reliable fragments.
        if (channel.qos.IsFragmented())
            channel.fragments->outgoingId = NextFragmentedMessageId(channel.fragments->outgoingId);
        for (uint8_t i = 0; i < m_MulticastCount; i++)
        {
            UserMessageEvent* event = NewSendEvent(connectionId, m_MulticastChannel, buffers[i], buffers[i]->Data() + kHeaderReserve,
                                                   m_MulticastLength[i]);
            if (event == nullptr)
            {
                // Pieces before i already belong to queued events. From i on they still belong to
                // this call, but only if they are copies; shared buffers stay with the multicast
                // table.
                for (uint8_t j = i; ownCopies && j < m_MulticastCount; j++)
                    m_Buses.sentMessages.ProducerRelease(buffers[j]);
                error = kNoResources;
                return false;
            }
            // The event needs a reference of its own, because FinishSendMulticast drops the
            // table's. It is added before the push, after which the event is no longer in this
            // call's hands.
            if (!ownCopies)
                m_Buses.sentMessages.AddRef(m_Multicast[i]);
            if (channel.qos.IsFragmented())
            {
                event->fragmentedMessageId = channel.fragments->outgoingId;
                event->fragmentIndex = i;
                event->fragmentCount = m_MulticastCount;
                usr.sendQueue.ProducerPushBack(event);
            }
            else
            {
                QueueEvent(usr, channel, event);
            }
        }
        // Counts once for each connection served: one multicast sent to 10 connections adds 10.
        if (m_OutgoingCounter != nullptr)
            (*m_OutgoingCounter)++;
        error = kOk;
        return true;
    }

    // Has to follow each successful start, even if no connection took the message, because Send
    // and PopData stay blocked until the count is back to zero.
    bool VirtualUserHost::FinishSendMulticast(uint8_t& error)
    {
        if (m_MulticastCount == 0)
        {
            ErrorStringMsg("No Multicast operation was invoked");
            error = kWrongOperation;
            return false;
        }
        ReleaseMulticast();
        error = kOk;
        return true;
    }

    // The buffer goes first, as the event holds the only pointer to it here. The pointer is null
    // when PopData has passed the buffer on to a FragmentAssembler, and then just the event is
    // released.
    void VirtualUserHost::ReleaseReceived(UserMessageEvent* event)
    {
        if (event->buffer != nullptr)
            m_Buses.received.ConsumerRelease(event->buffer);
        m_UserBuses.receivedEvents.ConsumerRelease(event);
    }

    // Pointer and kind are cleared together, since the broadcast getters and DeliverCurrent go by
    // the kind. It may be called with no current message.
    void VirtualUserHost::ReleaseCurrent()
    {
        if (m_Current != nullptr)
            ReleaseReceived(m_Current);
        m_Current = nullptr;
        m_CurrentKind = kCurrentNone;
    }

    // Gives back what the user side of a slot still holds: the newest unread state, collected
    // fragments and the current message if it came from this connection. It must run before the
    // slot is marked free, or the next peer would inherit the leftovers.
    void VirtualUserHost::CleanupUserSide(uint16_t connectionId)
    {
        UsrConnection& usr = m_Connections->User(connectionId);
        for (uint8_t c = 0; c < usr.channelCount; c++)
        {
            UsrChannel& channel = usr.channels[c];
            // The exchange takes the waiting state out of the channel in one step, so it cannot be
            // released a second time.
            if (UserMessageEvent* state = channel.receivedState.exchange(nullptr, std::memory_order_acq_rel))
                ReleaseReceived(state);
            if (channel.fragments != nullptr)
            {
                FragmentAssembler(*channel.fragments, m_Buses.received).Discard();
                // The slot's next peer takes fragmented messages in order
                // from the first id on: continuing this peer's count, a
                // reliable one would never be taken and be resent for good.
                channel.fragments->outgoingId = 0;
            }
        }
        // A broadcast carries connection id 0 but belongs to no connection, so cleaning slot 0
        // leaves it in place.
        if (m_Current != nullptr && m_Current->connectionId == connectionId && m_CurrentKind != kCurrentBroadcast)
            ReleaseCurrent();
    }

    // Hands out m_Current, which must be set, in the way its kind asks for. False means a combined
    // message had nothing left and was released, so PopData goes on to the next event. A plain or
    // assembled message that does not fit returns true with kMessageTooLong and stays current, so
    // the game can call again with a larger buffer.
    bool VirtualUserHost::DeliverCurrent(uint16_t& connectionId, uint8_t& channelId, void* buffer, uint32_t bufferSize,
                                         uint32_t& receivedSize, uint8_t& error)
    {
        UserMessageEvent* event = m_Current;
        connectionId = event->connectionId;
        channelId = event->channelId;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        // One event can hold several messages. It stays current until the reader reports the end,
        // so successive PopData calls return them one at a time.
        if (m_CurrentKind == kCurrentCombined)
        {
            uint16_t got = 0;
            // The reader takes a 16-bit size, so larger buffers are capped at 65535; a plain cast
            // would turn 65536 into 0.
            const CombinedMessageReader::Result result =
                m_Combined.Next(out, uint16_t(std::min<uint32_t>(bufferSize, 0xFFFF)), got);
            if (result == CombinedMessageReader::kEnd)
            {
                ReleaseCurrent();
                return false;
            }
            receivedSize = got;
            if (result == CombinedMessageReader::kTooLong)
                error = kMessageTooLong;
            return true;
        }
        // PopData gave this event's buffer away, so the bytes come from the channel's collected
        // fragments and the event only names the connection and the channel.
        if (m_CurrentKind == kCurrentAssembled)
        {
            UsrChannel& channel = m_Connections->User(event->connectionId).channels[event->channelId];
            uint32_t length = 0;
            const TransportError result = FragmentAssembler(*channel.fragments, m_Buses.received).Read(out, bufferSize, length);
            receivedSize = length;
            if (result == kMessageTooLong)
            {
                error = kMessageTooLong;
                return true;
            }
            ReleaseCurrent();
            return true;
        }
        receivedSize = event->length;
        // receivedSize is already set at this point: a 300-byte message meeting a 256-byte buffer
        // returns 300 with kMessageTooLong, which tells the caller what the next call needs.
        if (event->length > bufferSize)
        {
            error = kMessageTooLong;
            return true;
        }
        if (event->length != 0)
            memcpy(out, event->data, event->length);
        ReleaseCurrent();
        return true;
    }

    // Returns one event for each call: first what is left in m_Current, then received events until
    // one yields something, and kNothingEvent once the queue is empty. The caller must pass error
    // as kOk. With a disconnect event, error carries the code stored for that connection.
    int VirtualUserHost::PopData(uint16_t& connectionId, uint8_t& channelId, void* buffer, uint32_t bufferSize, uint32_t& receivedSize,
                                 uint8_t& error)
    {
        if (error != kOk)
        {
            ErrorStringMsg("Before call Receive function, error should be set to OK");
            error = kOk;
        }
        receivedSize = 0;
        if (m_MulticastCount != 0)
        {
            ErrorStringMsg("Previous multicast sending has not finished yet");
            error = kWrongOperation;
            return kNothingEvent;
        }
        if (!m_Connections)
            return kNothingEvent;
        // A null buffer counts as no room, so a message with any bytes reports its size and
        // kMessageTooLong instead of being copied.
        if (buffer == nullptr)
            bufferSize = 0;
        if (m_Current != nullptr)
        {
            // A broadcast stays current just until the next call, so the game must read its
            // address and content before then. Unfinished data of this generation is delivered
            // ahead of the queue.
            if (m_CurrentKind != kCurrentBroadcast && m_Current->generation == m_Generation)
            {
                if (DeliverCurrent(connectionId, channelId, buffer, bufferSize, receivedSize, error))
                    return kDataEvent;
            }
            else
            {
                ReleaseCurrent();
            }
        }
        while (UserMessageEvent* event = m_UserBuses.receivedEvents.ConsumerPopFront())
        {
            // Dropped before any slot is looked up, because the id is used below as an index into
            // the table.
            if (event->generation != m_Generation || event->connectionId >= m_Connections->GetCount())
            {
                ReleaseReceived(event);
                continue;
            }
            // A system event says that a connection's state changed or, with connection id 0, that
            // a broadcast came in. All other channel ids carry messages.
            if (event->channelId == kSystemChannel)
            {
                if (event->connectionId == 0)
                {
                    m_Current = event;
                    m_CurrentKind = kCurrentBroadcast;
                    connectionId = 0;
                    channelId = 0;
                    return kBroadcastEvent;
                }
                const uint16_t id = event->connectionId;
                UsrConnection& usr = m_Connections->User(id);
                // The event does not say what changed; that is read from the state itself. If a
                // slot connected and closed before its first event was read, that event returns
                // the disconnect, and a second one that finds the slot free is skipped.
                const uint32_t state = usr.state.load(std::memory_order_acquire);
                ReleaseReceived(event);
                if (state == kStateConnected)
                {
                    // From here on CheckConnected accepts the id, which opens Send and the
                    // statistics to the game.
                    usr.state.store(kStateReported, std::memory_order_seq_cst);
                    connectionId = id;
                    return kConnectEvent;
                }
                if (state == kStateClosed)
                {
                    // Cleaning up and reading the error both come before the store of kStateFree.
                    // Once the slot is free a connect call may claim it, and a late cleanup would
                    // throw away the new connection's data.
                    CleanupUserSide(id);
                    connectionId = id;
                    error = usr.error.exchange(kOk);
                    usr.state.store(kStateFree, std::memory_order_seq_cst);
                    return kDisconnectEvent;
                }
                continue;
            }
            UsrConnection& usr = m_Connections->User(event->connectionId);
            if (event->channelId >= usr.channelCount)
            {
                ReleaseReceived(event);
                continue;
            }
            UsrChannel& channel = usr.channels[event->channelId];
            if (channel.qos.IsStateUpdate())
            {
                // A marker: the newest state waits in the channel.
                ReleaseReceived(event);
                // Null when an earlier marker has already fetched the newest state, which leaves
                // nothing for this one to deliver.
                event = channel.receivedState.exchange(nullptr, std::memory_order_acq_rel);
                if (event == nullptr)
                    continue;
            }
            if (channel.qos.IsFragmented())
            {
                // The buffer passes to the assembler. The event's pointer is cleared so that
                // ReleaseReceived below frees the event alone.
                ZnetMemoryBuffer* fragmentBuffer = event->buffer;
                event->buffer = nullptr;
                const FragmentAssembler::AddResult added = FragmentAssembler(*channel.fragments, m_Buses.received)
                                                               .Add(event->fragmentedMessageId, event->fragmentIndex,
                                                                    event->fragmentCount, fragmentBuffer, event->data, event->length);
                // A piece that does not complete a message yields nothing to the game. The event
                // of the piece that does complete it becomes current and stands for the whole
                // message.
                if (added != FragmentAssembler::kComplete)
                {
                    ReleaseReceived(event);
                    continue;
                }
                m_Current = event;
                m_CurrentKind = kCurrentAssembled;
            }
            else if (event->combined != 0)
            {
                m_Current = event;
                m_CurrentKind = kCurrentCombined;
                // The reader is set on the event's data, so the event stays current while its
                // messages are being read.
                m_Combined = CombinedMessageReader(event->data, event->length,
                                                   m_Topology.ConfigOfSlot(event->connectionId).profile.MaxCombinedReliableMessageSize);
            }
            else
            {
                m_Current = event;
                m_CurrentKind = kCurrentPlain;
            }
            // An event that yields no message, such as a combined one with nothing to read in it,
            // lets the loop go on to the next.
            if (DeliverCurrent(connectionId, channelId, buffer, bufferSize, receivedSize, error))
                return kDataEvent;
        }
        return kNothingEvent;
    }

    // Works only between the PopData call that returned kBroadcastEvent and the next one. The
    // address is the one stored with the received buffer, and port is filled in by the same call.
    void VirtualUserHost::GetBroadcastConnectionInfo(char* address, uint32_t addressSize, int& port, uint8_t& error)
    {
        if (m_Current == nullptr || m_CurrentKind != kCurrentBroadcast)
        {
            ErrorStringMsg("No diecovery message received");
            error = kWrongOperation;
            return;
        }
        const ZnetMemoryBuffer* buffer = m_Current->buffer;
        if (ExtractAddress(reinterpret_cast<const sockaddr*>(&buffer->address), buffer->addressLength, address, int(addressSize), &port) < 0)
        {
            error = kWrongOperation;
            return;
        }
        error = kOk;
    }

    // receivedSize is set before the room is checked, so a caller whose buffer is too small learns
    // the size it needs. The broadcast is not released here and can be read again.
    void VirtualUserHost::GetBroadcastConnectionMessage(void* buffer, uint32_t size, uint32_t& receivedSize, uint8_t& error)
    {
        if (m_Current == nullptr || m_CurrentKind != kCurrentBroadcast)
        {
            ErrorStringMsg("No diecovery message received");
            error = kWrongOperation;
            return;
        }
        receivedSize = m_Current->length;
        if (m_Current->length > size || (buffer == nullptr && m_Current->length != 0))
        {
            error = kMessageTooLong;
            return;
        }
        if (m_Current->length != 0)
            memcpy(buffer, m_Current->data, m_Current->length);
        error = kOk;
    }

    void VirtualUserHost::SetBroadcastCredentials(uint32_t key, uint32_t version, uint32_t subversion)
    {
        m_Credentials.Set(key, version, subversion);
        if (m_Host)
            m_Host->SetBroadcastCredentials(m_Credentials);
    }

    // Registers this host with a relay, one registration at a time: any state but idle is refused.
    // True means that the registration was started; its outcome comes later from PopRelayHostData.
    // The address is resolved into a local first, so a bad one leaves the relay state idle.
    bool VirtualUserHost::ConnectAsNetworkHost(const char* relayAddress, uint16_t port, uint64_t network, uint64_t source, uint16_t node,
                                               uint8_t& error)
    {
        if (!m_Host)
        {
            error = kWrongHost;
            return false;
        }
        RelayNetworkHost& relay = m_Host->GetRelayHost();
        if (relay.relayState != kRelayIdle)
        {
            ErrorStringMsg("Network host has been already existed state={%d}", int(relay.relayState));
            error = kNoResources;
            return false;
        }
        sockaddr_storage resolved = {};
        socklen_t length = 0;
        if (relayAddress == nullptr || !ResolveAddress(relayAddress, port, resolved, length))
        {
            ErrorStringMsg("Wrong ip address {%s} or port {%d}", relayAddress != nullptr ? relayAddress : "", int(port));
            error = kWrongOperation;
            return false;
        }
        m_Host->StartRelayRegistration(reinterpret_cast<const sockaddr*>(&resolved), length, network, source, node);
        error = kOk;
        return true;
    }

    // Only marks the host as leaving. It is allowed once PopRelayHostData has returned the connect
    // event, because that call is what moves the state from registered to connected.
    void VirtualUserHost::DisconnectNetworkHost(uint8_t& error)
    {
        RelayNetworkHost* relay = m_Host ? &m_Host->GetRelayHost() : nullptr;
        if (relay == nullptr || relay->relayState != kRelayConnected)
        {
            ErrorStringMsg("Host in the wrong state {%d}", relay != nullptr ? int(relay->relayState) : 0);
            error = kWrongOperation;
            return;
        }
        relay->relayState = kRelayLeaving;
        error = kOk;
    }

    // Turns the relay state into events: registered becomes connected and returns a connect event,
    // failed resets the record and returns a disconnect event. The state moves on with the event,
    // so a registration is reported once. Other states yield nothing.
    int VirtualUserHost::PopRelayHostData(uint8_t& error)
    {
        error = kOk;
        if (!m_Host)
            return kNothingEvent;
        RelayNetworkHost& relay = m_Host->GetRelayHost();
        if (relay.relayState == kRelayRegistered)
        {
            relay.relayState = kRelayConnected;
            return kConnectEvent;
        }
        if (relay.relayState == kRelayFailed)
        {
            relay.Reset(m_Topology.defaultConfig.profile.MaxConnectionAttempt);
            return kDisconnectEvent;
        }
        return kNothingEvent;
    }

    // For a connection made through a relay the address is the relay's, as ConnectToNetworkPeer
    // stored it, and the peer is told by network and destinationNode. Those two are set only on
    // success.
    void VirtualUserHost::GetConnectionInfo(uint16_t connectionId, char* address, uint32_t addressSize, int& port, uint64_t& network,
                                            uint16_t& destinationNode, uint8_t& error)
    {
        if (!CheckConnected(connectionId, error))
            return;
        const NetConnection& net = m_Connections->Net(connectionId);
        if (ExtractAddress(reinterpret_cast<const sockaddr*>(&net.address), net.addressLength, address, int(addressSize), &port) < 0)
        {
            error = kWrongOperation;
            return;
        }
        network = net.relay.networkId;
        destinationNode = net.relay.destinationNode;
        error = kOk;
    }

    // Returns 0 on failure too, so a caller has to look at error to tell that from a measured
    // value. The other statistics below work the same way.
    int VirtualUserHost::GetCurrentRtt(uint16_t connectionId, uint8_t& error)
    {
        if (!CheckConnected(connectionId, error))
            return 0;
        error = kOk;
        return int(m_Connections->Net(connectionId).stats.smoothedRtt);
    }

    int VirtualUserHost::GetNetworkLostPacketNum(uint16_t connectionId, uint8_t& error)
    {
        if (!CheckConnected(connectionId, error))
            return 0;
        error = kOk;
        return int(m_Connections->Net(connectionId).stats.packetsLostTotal);
    }

    int VirtualUserHost::GetPacketSentRate(uint16_t connectionId, uint8_t& error)
    {
        if (!CheckConnected(connectionId, error))
            return 0;
        error = kOk;
        // Held to at least 1, so that a PingTimeout of 0 does not divide by zero.
        const uint32_t interval = std::max<uint32_t>(1, m_Topology.ConfigOfSlot(connectionId).profile.PingTimeout);
        // Scales the packets of one ping interval to a second: 25 packets with a PingTimeout of
        // 500 ms give 50. The product is taken in 64 bits because it would pass 2^32 from 4294968
        // packets on.
        return int(uint64_t(m_Connections->Net(connectionId).stats.packetsSentAtLastPing) * 1000 / interval);
    }

    // Uses the same scaling as GetPacketSentRate, with the received count of the last ping
    // interval.
    int VirtualUserHost::GetPacketReceivedRate(uint16_t connectionId, uint8_t& error)
    {
        if (!CheckConnected(connectionId, error))
            return 0;
        error = kOk;
        const uint32_t interval = std::max<uint32_t>(1, m_Topology.ConfigOfSlot(connectionId).profile.PingTimeout);
        return int(uint64_t(m_Connections->Net(connectionId).stats.packetsReceivedAtLastPing) * 1000 / interval);
    }

    // How long ago the peer stamped remoteTime, in milliseconds. clockOffset moves that stamp onto
    // this host's clock: with a local time of 10500, a remoteTime of 4000 and an offset of 6200,
    // the delay is 10500 - 10200 = 300.
    int VirtualUserHost::GetRemoteDelayTimeMS(uint16_t connectionId, int remoteTime, uint8_t& error)
    {
        if (!CheckConnected(connectionId, error))
            return 0;
        const ConnectionStats& stats = m_Connections->Net(connectionId).stats;
        if (stats.smallestRtt == 0xFFFFFFFFu)
        {
            error = kWrongOperation;
            return 0;
        }
        error = kOk;
        // Times wrap after 49.7 days: the difference is read modulo 2^32.
        const uint32_t delay = GetCurrentTimeStamp() - (uint32_t(remoteTime) + stats.clockOffset);
        // A stamp that lands slightly ahead of the local clock gives a difference just below 2^32,
        // which read modulo 2^32 is negative, so 0 is returned in place of a huge delay.
        return ZnetGtrThen32(delay, 0) ? int(delay) : 0;
    }
}
