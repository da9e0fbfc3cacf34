/*
 * Drives one UDP socket for a table of connections, turning datagrams into events for the main
 * thread and queued events into datagrams. Incoming packets with a leading id of 0 are system
 * packets, whose connects, disconnects and pings wait in presort lists until the read pass ends;
 * others are checked against their connection and cut into messages. Outgoing work starts with due
 * timers, after which reported connections fill packets whose headers and acks are written last.
 * Buffers are reference counted and events are pooled, so a path that drops one must give back
 * what it holds. AssignConnections must run before connection traffic can flow.
 */
#include "Runtime/Networking/NetworkingV1/ZNETHost.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <algorithm>
#include <cstring>
#include <string>
#include "Runtime/Network/Sockets.h"
#include "Runtime/Networking/NetworkingV1/ZNETTime.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ZNET
{
    // Compares port and address field by field for IPv4 and IPv6, so padding, flow labels and
    // scope ids don't make one peer look like two. A zero length means no address is stored, and
    // that matches nothing, not even another empty address.
    bool SameAddress(const sockaddr* a, socklen_t aLength, const sockaddr* b, socklen_t bLength)
    {
        if (aLength == 0 || bLength == 0 || a->sa_family != b->sa_family)
            return false;
        if (a->sa_family == AF_INET)
        {
            const sockaddr_in* x = reinterpret_cast<const sockaddr_in*>(a);
            const sockaddr_in* y = reinterpret_cast<const sockaddr_in*>(b);
            return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
        }
        if (a->sa_family == AF_INET6)
        {
            const sockaddr_in6* x = reinterpret_cast<const sockaddr_in6*>(a);
            const sockaddr_in6* y = reinterpret_cast<const sockaddr_in6*>(b);
            return x->sin6_port == y->sin6_port && memcmp(&x->sin6_addr, &y->sin6_addr, sizeof(in6_addr)) == 0;
        }
        // Other families have no field-wise rule here, so both the length and the raw bytes must
        // agree.
        return aLength == bLength && memcmp(a, b, aLength) == 0;
    }

    static std::string AddressText(const NetConnection& connection)
    {
        return ConvertAddressToString(reinterpret_cast<const sockaddr*>(&connection.address), connection.addressLength);
    }

    // The largest message header of any channel kind: sent events keep this
    // much room before their payload.
    enum { kMessageHeaderRoom = 8 };

    // When the socket cannot be opened the constructor returns with m_Socket still null, and the
    // host object exists without a socket. The spare buffer is built before that point, so the
    // destructor can destroy it in either case.
    Host::Host(uint32_t hostId, const HostTopology& topology, const char* ip, uint16_t port, UserHostBuses& userBuses,
               CommunicationBuses& buses)
        : m_HostId(hostId), m_Topology(topology), m_ReceivedEvents(userBuses.receivedEvents), m_SentEvents(userBuses.sentEvents),
          m_Buses(buses),
          // Never more than a buffer holds, whatever the topology says.
          m_LargestPacket(std::min(topology.largestPacket, buses.maxPacketSize)),
          m_Timer(topology.smallestUpdateInterval, topology.largestTimeout, GetCurrentTimeStamp()), m_ConnectRequests(50),
          m_Disconnects(50), m_Pings(200), m_RelayConnectTimeout(topology.defaultConfig.profile.RelayConnectTimeout),
          m_RelayPingTimeout(topology.defaultConfig.profile.RelayPingTimeout)
    {
        m_Relay.Reset(topology.defaultConfig.profile.MaxConnectionAttempt);
        // One block holds the buffer header and, behind it, maxPacketSize bytes of payload.
        // m_Spare points into this block, so resizing the block later would leave the pointer
        // dangling.
        m_SpareBlock.resize(sizeof(ZnetMemoryBuffer) + buses.maxPacketSize);
        m_Spare = new (m_SpareBlock.data()) ZnetMemoryBuffer();
        m_Spare->capacity = buses.maxPacketSize;
        int family = 0;
        // An empty string is handled like null: no address is passed on, and the error text shows
        // it as "*".
        const char* address = ip != nullptr && ip[0] != '\0' ? ip : nullptr;
        const int descriptor = CreateUdpSocket(address, port, family);
        if (descriptor < 0)
        {
            ErrorStringMsg("Cannot open socket on ip {%s} and port {%d}; check please your network, most probably port has been already occupied",
                           address != nullptr ? address : "*", int(port));
            return;
        }
        m_Socket.reset(new UdpSocket(descriptor));
        m_Family = family;
    }

    // m_Spare was made with placement new inside m_SpareBlock, so its destructor is called by hand
    // here, and its memory goes when the block member is destroyed.
    Host::~Host()
    {
        CloseSocket();
        m_Spare->~ZnetMemoryBuffer();
    }

    // Closes the socket but keeps the UdpSocket object, so m_Socket stays non-null afterwards. The
    // null check covers a host whose socket failed to open.
    void Host::CloseSocket()
    {
        if (m_Socket != nullptr)
            m_Socket->Close();
    }

    // Asks the descriptor for its port and does not repeat the number given to the constructor.
    // The result is -1 while the socket is not open.
    int Host::GetPort() const { return IsOpen() ? GetSocketPort(m_Socket->GetSocketDescriptor()) : -1; }

    // Ties each connection's network half to the send queue in its user half, to the received
    // events and to the packet pool, then resets it. Id 0 is skipped because a leading 0 on the
    // wire marks a system packet. Until this has run, UpdateSend returns at once and packets
    // naming a connection are refused.
    void Host::AssignConnections(ConnectionArray& connections)
    {
        m_Connections = &connections;
        const uint32_t now = GetCurrentTimeStamp();
        for (uint16_t id = 1; id < connections.GetCount(); id++)
        {
            UsrConnection& usr = connections.User(id);
            NetConnection& net = connections.Net(id);
            net.AssignSentQueue(&usr.sendQueue, &m_ReceivedEvents, &m_Buses.sentPackets);
            net.Reset(now);
        }
    }

    // Arms the registration that UpdateRelayRegistration carries out; nothing is sent here. The
    // last send time is set back by the timeout plus one because that method waits while the
    // elapsed time is <= the timeout: with a timeout of 2000 the elapsed time is already 2001, so
    // it sends at once. Unsigned subtraction keeps this right even when the clock is close to 0.
    void Host::StartRelayRegistration(const sockaddr* relay, socklen_t length, uint64_t networkId, uint64_t sourceId, uint16_t nodeId)
    {
        memcpy(&m_Relay.relayAddress, relay, std::min<size_t>(length, sizeof(m_Relay.relayAddress)));
        m_Relay.relayAddressLength = length;
        m_Relay.networkId = networkId;
        m_Relay.sourceId = sourceId;
        m_Relay.nodeId = nodeId;
        m_Relay.attemptsLeft = m_Topology.defaultConfig.profile.MaxConnectionAttempt;
        // The first registration goes out on the next pass.
        m_Relay.lastSendTime = GetCurrentTimeStamp() - m_RelayConnectTimeout - 1;
        // Set last, once the address, ids and attempt count that the connecting state uses are in
        // place.
        m_Relay.relayState = kRelayConnecting;
    }

    // Turns an id into a connection, with null for 0, for an id past the table and before the
    // table is assigned. Callers take null as a reason to drop what they were handling.
    NetConnection* Host::FindConnection(uint16_t id)
    {
        if (m_Connections == nullptr || id == 0 || id >= m_Connections->GetCount())
            return nullptr;
        return &m_Connections->Net(id);
    }

    // A relayed peer's datagrams arrive from the relay's address, so for such a connection the
    // sender is compared with the relay and not with the address stored in the connection.
    bool Host::IsFromPeer(const NetConnection& connection, const ZnetMemoryBuffer* buffer) const
    {
        const sockaddr* from = reinterpret_cast<const sockaddr*>(&buffer->address);
        if (connection.IsRelayed())
            return IsFromRelay(buffer);
        return SameAddress(from, buffer->addressLength, reinterpret_cast<const sockaddr*>(&connection.address), connection.addressLength);
    }

    // SameAddress refuses a zero length, so while relayAddressLength is 0 no sender passes as the
    // relay.
    bool Host::IsFromRelay(const ZnetMemoryBuffer* buffer) const
    {
        return SameAddress(reinterpret_cast<const sockaddr*>(&buffer->address), buffer->addressLength,
                           reinterpret_cast<const sockaddr*>(&m_Relay.relayAddress), m_Relay.relayAddressLength);
    }

    // The limit for a whole packet, headers included: callers subtract packet->length, which
    // already starts at dataHeaderSize. With a PacketSize of 1400 and buffers of 1500 the result
    // is 1400; with buffers of 1200 it is 1200.
    uint16_t Host::MaxPayloadOf(const NetConnection& connection) const
    {
        return std::min<uint16_t>(connection.config->profile.PacketSize, m_Buses.maxPacketSize);
    }

    // ---- receiving ----

    void Host::UpdateReceive(uint16_t& budget)
    {
        const uint32_t now = GetCurrentTimeStamp();
        // The budget is passed by reference and drops by one per datagram read, so the caller sees
        // what is left. The loop also ends when Recv returns 0 or less.
        while (IsOpen() && budget > 0)
        {
            // The buffer is taken before reading so that Recv can write straight into it, and
            // message events can later point into the same memory without a copy.
            ZnetMemoryBuffer* buffer = m_Buses.received.ProducerAcquire();
            if (buffer == nullptr)
            {
                // Drained into the spare buffer so that the socket never fills.
                printf_console("Error: insufficient buffers number for received messages\n");
                socklen_t length = sizeof(m_Spare->address);
                // This datagram is lost, but it still costs budget, so a flood during a buffer
                // shortage cannot hold the loop longer than a normal pass.
                const int got = m_Socket->Recv(m_Spare->Data(), m_LargestPacket, reinterpret_cast<sockaddr*>(&m_Spare->address), &length);
                if (got <= 0)
                    break;
                budget--;
                continue;
            }
            buffer->addressLength = sizeof(buffer->address);
            const int got = m_Socket->Recv(buffer->Data(), m_LargestPacket, reinterpret_cast<sockaddr*>(&buffer->address), &buffer->addressLength);
            if (got <= 0)
            {
                // Nothing was read, so the buffer goes straight back; leaving without this would
                // lose one buffer per pass.
                m_Buses.received.ProducerRelease(buffer);
                break;
            }
            budget--;
            buffer->length = uint16_t(got);
            ProcessPacket(buffer, now);
            // Drops just the loop's own reference. Events and presorted entries that still need
            // the bytes have added references of their own in ProcessPacket, so the buffer lives
            // on for them.
            m_Buses.received.ProducerRelease(buffer);
        }
        // Delayed packets are released before HandlePresorted, so delayed pings that fall due are
        // handled in this same pass.
        if (m_Simulator != nullptr)
            ReleaseSimulatedReceived(now);
        HandlePresorted(now);
    }

    // Feeds a datagram through the same path as one read from the socket, without touching the
    // socket, the budget or the release of delayed packets. Data longer than m_LargestPacket is
    // cut, and the datagram is dropped silently when no buffer is free.
    void Host::InjectDatagram(const uint8_t* data, uint16_t length, const sockaddr* from, socklen_t fromLength)
    {
        ZnetMemoryBuffer* buffer = m_Buses.received.ProducerAcquire();
        if (buffer == nullptr)
            return;
        buffer->length = std::min(length, m_LargestPacket);
        memcpy(buffer->Data(), data, buffer->length);
        buffer->addressLength = std::min<socklen_t>(fromLength, sizeof(buffer->address));
        memcpy(&buffer->address, from, buffer->addressLength);
        const uint32_t now = GetCurrentTimeStamp();
        ProcessPacket(buffer, now);
        m_Buses.received.ProducerRelease(buffer);
        HandlePresorted(now);
    }

    // Works through connects, then disconnects, then pings. A ping that arrived along with its
    // connection's disconnect therefore finds the connection closed, and HandlePing ignores it.
    // Each entry owns one buffer reference, given back right after its handler; clearing the lists
    // keeps it from being given back twice.
    void Host::HandlePresorted(uint32_t now)
    {
        for (const PresortIncomingMessages::Entry& entry : m_ConnectRequests.Entries())
        {
            HandleConnectRequest(entry, now);
            m_Buses.received.ProducerRelease(entry.buffer);
        }
        m_ConnectRequests.Clear();
        for (const PresortIncomingMessages::Entry& entry : m_Disconnects.Entries())
        {
            HandleDisconnect(entry);
            m_Buses.received.ProducerRelease(entry.buffer);
        }
        m_Disconnects.Clear();
        for (const PresortIncomingMessages::Entry& entry : m_Pings.Entries())
        {
            HandlePing(entry, now);
            m_Buses.received.ProducerRelease(entry.buffer);
        }
        m_Pings.Clear();
    }

    // Replaces a simulator set earlier. The number of records per block follows from the longest
    // delay, the connection count and the shortest update interval.
    void Host::SetNetworkSimulator(uint32_t minTimeout, uint32_t maxTimeout)
    {
        const uint32_t records = NetworkSimulator::RecordsPerBlock(maxTimeout, m_Topology.totalConnections, m_Topology.smallestUpdateInterval);
        m_Simulator.reset(new NetworkSimulator(m_LargestPacket, records, minTimeout, maxTimeout));
    }

    // A copy of a delayed datagram in a fresh receive buffer; null when none is free.
    static ZnetMemoryBuffer* CopyToReceived(PacketBus& bus, SimulatedPacket& packet)
    {
        ZnetMemoryBuffer* buffer = bus.ProducerAcquire();
        if (buffer == nullptr)
            return nullptr;
        // The bytes are copied because the simulator's packet goes back with its slot, while
        // events made from the copy may live until the main thread has read them.
        memcpy(buffer->Data(), packet.Data(), packet.length);
        buffer->length = packet.length;
        memcpy(&buffer->address, &packet.address, sizeof(buffer->address));
        buffer->addressLength = packet.addressLength;
        return buffer;
    }

    // Pings and other packets come back by different routes. Pings passed their checks before
    // being delayed, so they go directly into m_Pings; the rest run through ProcessPacket from the
    // start.
    void Host::ReleaseSimulatedReceived(uint32_t now)
    {
        while (IntrusiveList* slot = m_Simulator->GetPingPackets(now))
        {
            // The list is circular with the root as its end mark. Nodes stay linked during the
            // walk, and ReleasePackets returns the whole slot afterwards, which is why a bare
            // continue is enough to skip one.
            for (ListNode* node = slot->root.next; node != &slot->root; node = node->next)
            {
                SimulatedPacket& packet = *reinterpret_cast<SimulatedPacket*>(node);
                // The receiver's id sits in bytes 9 and 10, so 11 bytes are needed to read it. A
                // shorter packet gives 0, for which FindConnection returns null.
                const uint16_t receiver = packet.length >= 11 ? ReadU16BE(packet.Data() + 9) : 0;
                NetConnection* connection = FindConnection(receiver);
                if (connection == nullptr)
                    continue;
                // The connection may have closed while the ping was held back, so its state is
                // looked at again.
                const uint32_t state = connection->GetState();
                if (state == kStateDisconnectRequested || state == kStateClosed)
                    continue;
                ZnetMemoryBuffer* buffer = CopyToReceived(m_Buses.received, packet);
                if (buffer == nullptr)
                    continue;
                // A successful push hands the copy's single reference to the entry, and
                // HandlePresorted releases it. Only a refused push is released here.
                if (!m_Pings.Push({connection, buffer, buffer->Data(), buffer->length}))
                    m_Buses.received.ProducerRelease(buffer);
            }
            m_Simulator->ReleasePackets(slot);
        }
        while (IntrusiveList* slot = m_Simulator->GetReceivePackets(now))
        {
            for (ListNode* node = slot->root.next; node != &slot->root; node = node->next)
            {
                ZnetMemoryBuffer* buffer = CopyToReceived(m_Buses.received, *reinterpret_cast<SimulatedPacket*>(node));
                if (buffer == nullptr)
                    continue;
                // The last argument marks the packet as already delayed; without it the simulator
                // could take the same packet again and again.
                ProcessPacket(buffer, now, true);
                m_Buses.received.ProducerRelease(buffer);
            }
            m_Simulator->ReleasePackets(slot);
        }
    }

    // Each held packet carries its own bytes and destination, so it is sent without looking at the
    // connection, which may have closed since.
    void Host::ReleaseSimulatedSent(uint32_t now)
    {
        while (IntrusiveList* slot = m_Simulator->GetSendPackets(now))
        {
            for (ListNode* node = slot->root.next; node != &slot->root; node = node->next)
            {
                SimulatedPacket& packet = *reinterpret_cast<SimulatedPacket*>(node);
                SendDatagram(packet.Data(), packet.length, reinterpret_cast<const sockaddr*>(&packet.address), packet.addressLength);
            }
            m_Simulator->ReleasePackets(slot);
        }
    }

    // Checks run from general to specific: size, id, state, sender, session, replay. A packet
    // failing one of these is dropped and the connection stays as it was. Once past them the
    // packet counts as the peer's own, and bad framing from then on closes the connection.
    void Host::ProcessPacket(ZnetMemoryBuffer* buffer, uint32_t now, bool delayed)
    {
        const uint8_t* data = buffer->Data();
        const uint16_t length = buffer->length;
        if (length < kPacketHeaderSize)
        {
            printf_console("Warning: Received packet has size less than Packet header, possible hack attack\n");
            return;
        }
        const uint16_t id = ReadU16BE(data);
        // Connection ids start at 1, which leaves 0 free to mark system packets.
        if (id == 0)
        {
            ProcessSystemPacket(buffer, now);
            return;
        }
        if (m_Connections == nullptr || id >= m_Connections->GetCount())
        {
            printf_console("Warning: wrong connectionId in received user packet\n");
            return;
        }
        NetConnection& connection = m_Connections->Net(id);
        // The delay is applied before the replay check and the statistics, so both see the packet
        // at its simulated arrival time. When the simulator declines it, the packet is processed
        // at once.
        if (!delayed && m_Simulator != nullptr && m_Simulator->AddReceivePacket(connection, data, length))
            return;
        const uint32_t state = connection.GetState();
        if (state != kStateConnected && state != kStateReported && state != kStateIncoming)
            return;
        // Only the stored peer (or its relay) may speak for the connection.
        if (!IsFromPeer(connection, buffer))
            return;
        if (memcmp(data + 4, connection.peerSession, 2) != 0)
        {
            printf_console("Warning: received user packet belongs to wrong session\n");
            return;
        }
        const uint16_t packetId = ReadU16BE(data + 2);
        // A user packet can complete the handshake as well as a ping can: if the peer's ping was
        // lost, its first data packet moves the connection to connected, and its id becomes the
        // starting point for replay checks.
        if (state == kStateIncoming)
            NotifyIncommingConnection(connection, packetId);
        else
        {
            int lost = 0;
            if (connection.replay.IsPacketReplayed(packetId, lost))
            {
                printf_console("Warning: Packet has been already received, connection {%d}\n", int(id));
                return;
            }
            // The lost count is how many ids were skipped before this one. If 2 were skipped,
            // received-with-lost grows by 3 and lost by 2, so the ratio of the two gives the loss
            // rate.
            connection.stats.packetsReceivedWithLost += uint32_t(1 + lost);
            connection.stats.packetsLost += uint32_t(lost);
            connection.stats.packetsLostTotal += uint32_t(lost);
        }
        connection.stats.packetsReceivedSincePing++;
        connection.lastReceptionTime = now;

        if (length > uint32_t(m_LargestPacket) + kPacketHeaderSize)
        {
            printf_console("Warning: received not well-formed packet, connection {%d} will be closed\n", int(id));
            connection.SetError(kBadMessage);
            CloseConnection(connection);
            return;
        }
        uint16_t at = kPacketHeaderSize;
        const uint32_t ackMode = connection.config->profile.AckMode;
        if (ackMode != 0)
        {
            // The block is a 2-byte newest id plus a mask of 4 or 8 bytes, hence 6 or 10.
            const uint16_t block = ackMode == 1 ? 6 : 10;
            if (length - at < block)
            {
                printf_console("Warning: received packet too short to hold regular acks, connection {%d} will be closed\n", int(id));
                connection.SetError(kBadMessage);
                CloseConnection(connection);
                return;
            }
            const uint16_t newest = ReadU16BE(data + at);
            // The byte orders differ on purpose of the wire format: the 32-bit mask is big-endian
            // and the 64-bit mask little-endian, just as SendRegularPacket writes them.
            const uint64_t mask = ackMode == 1 ? ReadU32BE(data + at + 2) : ReadU64LE(data + at + 2);
            ProcessAcks(connection, newest, mask);
            at = uint16_t(at + block);
        }
        while (at < length)
        {
            // Three bytes, the channel id and the length field, must be present before either can
            // be read.
            if (length - at < 3)
            {
                printf_console("Warning: not well formed packet received; connection. Possible hack attack, connection will be closed. Connection {%d}\n", int(id));
                connection.SetError(kBadMessage);
                CloseConnection(connection);
                return;
            }
            // Read here without a check, but the cursor moves by it only after ProcessMessage has
            // accepted the length. The mask strips the combined flag, which shares the same 16
            // bits.
            const uint16_t messageLength = ReadU16BE(data + at + 1) & kLengthMask;
            if (!ProcessMessage(connection, buffer, data + at, uint16_t(length - at), now))
                return;  // the connection was closed
            at = uint16_t(at + messageLength);
        }
    }

    // Handles one message of a packet. It returns false only after closing the connection;
    // duplicates, late messages and messages dropped for lack of events return true, so the rest
    // of the packet is still read. The layout is channel id, 2-byte length, a 2-byte id on
    // reliable channels, then a fragment triple or one sequence byte where the channel kind has
    // them.
    bool Host::ProcessMessage(NetConnection& connection, ZnetMemoryBuffer* buffer, const uint8_t* message, uint16_t remaining, uint32_t)
    {
        const uint8_t channelId = message[0];
        const uint16_t lengthField = ReadU16BE(message + 1);
        const uint16_t length = lengthField & kLengthMask;
        // The channelCount test covers a connection without channels, where channel 0 could still
        // pass the comparison with highestChannel.
        if (channelId > connection.highestChannel || connection.channelCount == 0)
        {
            printf_console("Warning: Received packet contains message for non-existing channel. Possible hack attack, connection will be closed. Connection {%d}, channel {%d}\n",
                           int(connection.connectionId), int(channelId));
            connection.SetError(kBadMessage);
            CloseConnection(connection);
            return false;
        }
        NetChannel& channel = connection.channels[channelId];
        // Lengths are checked before the message is skipped or read: one
        // shorter than its header would not move the cursor.
        if (length > remaining || length < channel.qos.headerSize)
        {
            printf_console("Warning: this packet is not well formed. Possible hack attack, connection will be closed. Connection {%d}\n",
                           int(connection.connectionId));
            connection.SetError(kBadMessage);
            CloseConnection(connection);
            return false;
        }
        connection.stats.bytesReceived += length;
        UserMessageEvent* event = nullptr;
        // Above this many events in flight, new messages are dropped. This happens before a
        // reliable id is looked at, so the id is not acknowledged and the peer will send the
        // message again.
        if (m_ReceivedEvents.GetInFlight() <= m_Topology.profile.ReceivedPoolSize)
            event = NewReceivedEvent(connection, channelId);
        if (event == nullptr)
        {
            connection.stats.bytesDropped += length;
            return true;
        }
        // The event points into the packet's buffer and holds no reference yet. That is added at
        // the point where the event is really kept, so discards before then must not release the
        // buffer.
        event->buffer = buffer;
        event->data = const_cast<uint8_t*>(message) + channel.qos.headerSize;
        event->length = uint16_t(length - channel.qos.headerSize);
        event->combined = (lengthField & kCombinedFlag) ? 1 : 0;

        const QosDescriptor& qos = channel.qos;
        uint16_t reliableId = 0;
        bool ackReset = false;
        if (qos.IsReliable())
        {
            reliableId = ReadU16BE(message + 3);
            // Passing false only tests the id. It is recorded at the end of the method, once it is
            // known whether the message was kept; a message refused in between stays
            // unacknowledged and is sent again.
            const ReliableWindow::Result check = connection.received.Check(reliableId, false, ackReset);
            if (ackReset)
                connection.ResetSendAckCounter();
            if (check != ReliableWindow::kAccepted)
            {
                DiscardReceivedEvent(event);
                return true;
            }
        }
        // The kind-specific fields follow the 3-byte start, or begin at byte 5 when a reliable id
        // comes first.
        const uint8_t* fields = message + 3 + (qos.IsReliable() ? 2 : 0);
        bool record = true;
        bool deliver = true;
        if (qos.IsFragmented())
        {
            event->fragmentedMessageId = fields[0];
            event->fragmentIndex = fields[1];
            event->fragmentCount = fields[2];
            // Message id 0 is refused because currentFragmented uses 0 for no message in progress.
            if (!IsFragmentTripleValid(event->fragmentIndex, event->fragmentCount) || event->fragmentedMessageId == 0)
            {
                printf_console("Warning: received fragment with wrong index {%d} or count {%d}, connection {%d}\n",
                               int(event->fragmentIndex), int(event->fragmentCount), int(connection.connectionId));
                deliver = false;
                record = true;  // never valid: retransmitting it would not help
            }
            else if (qos.IsReliable())
            {
                // Reliable fragments are taken for one message at a time. With none in progress,
                // only the id following lastReceived may open one, and whichever of its fragments
                // arrives first does so and fixes the count. Fragments of other messages are
                // neither delivered nor recorded, so they come again later. Unreliable fragments
                // skip this and need just a valid triple.
                if (channel.currentFragmented == 0)
                {
                    if (event->fragmentedMessageId != NextFragmentedMessageId(channel.lastReceived))
                        deliver = record = false;
                    else
                    {
                        channel.currentFragmented = event->fragmentedMessageId;
                        channel.fragmentsExpected = event->fragmentCount;
                        channel.currentFragmentCount = event->fragmentCount;
                    }
                }
                else if (event->fragmentedMessageId != channel.currentFragmented)
                    deliver = record = false;
                else if (event->fragmentCount != channel.currentFragmentCount)
                {
                    printf_console("Warning: received fragment with wrong index {%d} or count {%d}, connection {%d}\n",
                                   int(event->fragmentIndex), int(event->fragmentCount), int(connection.connectionId));
                    // The record flag stays true here: a fragment whose count contradicts the
                    // first one is acknowledged and dropped, since sending it again would bring
                    // the same count.
                    deliver = false;
                }
                if (deliver)
                {
                    // Duplicates were filtered by the id check above, so each pass here is a new
                    // fragment. For a count of 3 this goes 2, 1, 0; at 0 the message becomes
                    // lastReceived and the next id may open.
                    channel.fragmentsExpected--;
                    if (channel.fragmentsExpected == 0)
                    {
                        channel.lastReceived = channel.currentFragmented;
                        channel.currentFragmented = 0;
                    }
                }
            }
            if (!deliver)
            {
                DiscardReceivedEvent(event);
                event = nullptr;
            }
        }
        else if (qos.IsStateUpdate())
        {
            const uint8_t sequence = fields[0];
            // Only a newer state is worth delivering. The sender increments before writing, so its
            // first sequence is 1 and beats the 0 that cleanup leaves in lastReceived. On a
            // reliable channel a late state is still recorded, so it is not sent again.
            if (ZnetGtrThen8(sequence, channel.lastReceived))
            {
                channel.lastReceived = sequence;
                DeliverStateUpdateEvent(connection, channel, event);
            }
            else
                DiscardReceivedEvent(event);
            // The event now belongs to the state slot or the pool, so the general push below must
            // not see it.
            event = nullptr;
        }
        else if (qos.IsSequenced() && !qos.IsReliable())
        {
            // An unreliable sequenced message that arrives late is dropped for good; gaps are
            // simply accepted.
            const uint8_t sequence = fields[0];
            if (ZnetGtrThen8(sequence, channel.lastReceived))
                channel.lastReceived = sequence;
            else
            {
                DiscardReceivedEvent(event);
                event = nullptr;
            }
        }
        else if (qos.IsSequenced())
        {
            const uint8_t sequence = fields[0];
            // The distance is computed in 8 bits, so it survives the wrap: expecting 254, sequence
            // 1 is 3 ahead and goes 3 slots past the head. A sequence one behind gives 255.
            const uint8_t d = uint8_t(sequence - channel.reorderExpected);
            const uint8_t slot = uint8_t((channel.reorderHead + d) % kReorderWindowSlots);
            // Out of the window or in a taken slot, the message is dropped without being recorded,
            // so the peer keeps sending it until there is a place for it.
            if (d >= kReorderWindowSlots || channel.reorder[slot] != nullptr)
            {
                DiscardReceivedEvent(event);
                record = false;
            }
            else
            {
                // The event may wait here long after the packet loop has let go of the buffer, so
                // it takes its reference when it is stored, not when it is delivered.
                m_Buses.received.AddRef(buffer);
                channel.reorder[slot] = event;
                // Delivers the unbroken run starting at the head. Expecting 1, message 2 is stored
                // one slot ahead and nothing goes out; when 1 arrives, both go out in order and 3
                // is expected. Head and expected sequence must advance together, as the slot of a
                // message is worked out from both.
                while (UserMessageEvent* next = channel.reorder[channel.reorderHead])
                {
                    channel.reorder[channel.reorderHead] = nullptr;
                    m_ReceivedEvents.ProducerPushBack(next);
                    m_IncomingMessages.fetch_add(1, std::memory_order_relaxed);
                    channel.reorderHead = uint8_t((channel.reorderHead + 1) % kReorderWindowSlots);
                    channel.reorderExpected++;
                }
            }
            event = nullptr;
        }
        if (event != nullptr)
        {
            // The reference is taken before the push, because the main thread may consume the
            // event as soon as it is queued.
            m_Buses.received.AddRef(buffer);
            m_ReceivedEvents.ProducerPushBack(event);
            m_IncomingMessages.fetch_add(1, std::memory_order_relaxed);
        }
        // Now the id enters the window and will be acknowledged. Messages refused for order or
        // space skip this and depend on the peer's retransmission.
        if (qos.IsReliable() && record)
            connection.received.Check(reliableId, true, ackReset);
        return true;
    }

    // Passes state through a one-place slot per channel instead of the queue, so a slow reader
    // gets the latest value and not a backlog. The event goes into the slot with its buffer
    // reference, and ownership moves with the exchange.
    void Host::DeliverStateUpdateEvent(NetConnection& connection, NetChannel& channel, UserMessageEvent* event)
    {
        // The main thread reads the newest: an older one waiting is replaced,
        // and only the first puts a marker into the queue.
        m_Buses.received.AddRef(event->buffer);
        // The release half publishes the event's fields to the reader, and the acquire half makes
        // the fields of the event taken back readable here. Whoever gets a non-null pointer from
        // the slot owns that event.
        UserMessageEvent* older = channel.user->receivedState.exchange(event, std::memory_order_acq_rel);
        if (older != nullptr)
        {
            // The reader had not collected this one, so its marker is still queued and will lead
            // to the newer event. The discarded event had its own buffer reference, hence true.
            DiscardReceivedEvent(older, true);
            return;
        }
        // The marker carries ids but no payload; it tells the reader which channel's slot to look
        // in.
        UserMessageEvent* marker = NewReceivedEvent(connection, channel.channelId);
        if (marker == nullptr)
            marker = m_ReceivedEvents.ProducerForceAcquire();
        if (marker == nullptr)
            return;
        // Written again because a marker from the forced acquire did not pass through
        // NewReceivedEvent.
        marker->hostId = m_HostId;
        marker->generation = m_Generation;
        marker->connectionId = connection.connectionId;
        marker->channelId = channel.channelId;
        m_ReceivedEvents.ProducerPushBack(marker);
        m_IncomingMessages.fetch_add(1, std::memory_order_relaxed);
    }

    // Takes an event from the pool and stamps it with this host, its generation and the
    // connection. Null means the pool refused, and callers must cope with that.
    UserMessageEvent* Host::NewReceivedEvent(NetConnection& connection, uint8_t channelId)
    {
        UserMessageEvent* event = m_ReceivedEvents.ProducerAcquire();
        if (event == nullptr)
            return nullptr;
        event->hostId = m_HostId;
        event->generation = m_Generation;
        event->connectionId = connection.connectionId;
        event->channelId = channelId;
        return event;
    }

    // holdsBuffer says whether the event took a reference of its own. Passing true too early would
    // release the reference that the packet loop still uses; passing false too late would keep the
    // buffer from returning to its pool.
    void Host::DiscardReceivedEvent(UserMessageEvent* event, bool holdsBuffer)
    {
        if (holdsBuffer && event->buffer != nullptr)
            m_Buses.received.ProducerRelease(event->buffer);
        m_ReceivedEvents.ProducerDiscard(event);
    }

    // Bit k of the mask acknowledges id newest - k. Sent ids live in a ring of 64 slots with the
    // latest at ackNewest, so an id is found by how far it lies behind the last one sent. With 10
    // sent, newest 8 and mask 101 in binary, ids 8 and 6 are acknowledged, at 2 and 4 slots behind
    // ackNewest.
    void Host::ProcessAcks(NetConnection& connection, uint16_t newest, uint64_t mask)
    {
        const uint16_t i = uint16_t(connection.reliableIdsSent - newest);
        // The subtraction is unsigned, so an ack for an id not yet sent is caught as well: with 10
        // sent, newest 11 gives 65535.
        if (i > 512)
        {
            printf_console("Warning: Incoming message has out of window acknowledged id; connection {%d} ack Id {%d} out Id {%d}\n",
                           int(connection.connectionId), int(newest), int(connection.reliableIdsSent));
            return;
        }
        for (unsigned k = 0; k < 64; k++)
        {
            if (!((mask >> k) & 1))
                continue;
            const unsigned behind = i + k;
            // Older ids have already left the window, and higher bits only reach further back, so
            // the loop can stop.
            if (behind >= connection.ackCount)
                break;
            // Adding 64 first keeps the result from going below zero: ackNewest 1 and 3 behind
            // gives 62.
            const uint8_t slot = uint8_t((connection.ackNewest + 64 - behind) % 64);
            if (connection.acked[slot])
                continue;
            connection.acked[slot] = true;
            if (UserMessageEvent* event = connection.ackEvents[slot])
            {
                // The event must leave the retransmission timer before it returns to the pool, or
                // the timer list would run through an event already in use elsewhere.
                Timer::Remove(&event->link);
                ReleaseSentEvent(event);
                connection.ackEvents[slot] = nullptr;
            }
        }
        // The window shrinks only from its oldest end. With three ids open and the two newer ones
        // acknowledged, the count stays 3; once the oldest is acknowledged too, it drops to 0. The
        // flags are cleared on the way so that the slots can be reused.
        while (connection.ackCount > 0)
        {
            const uint8_t oldest = uint8_t((connection.ackNewest + 64 - (connection.ackCount - 1)) % 64);
            if (!connection.acked[oldest])
                break;
            connection.acked[oldest] = false;
            connection.ackCount--;
        }
    }

    // Sorts packets with leading id 0 by the type in byte 2. Broadcast and relay messages have
    // layouts of their own and leave first. Connects, disconnects and pings share the header
    // written by WriteSystemHeader; they are checked here and acted on later in HandlePresorted.
    void Host::ProcessSystemPacket(ZnetMemoryBuffer* buffer, uint32_t now)
    {
        const uint8_t* data = buffer->Data();
        const uint16_t length = buffer->length;
        const uint8_t type = data[2];
        if (type == kBroadcastDiscovery)
        {
            ProcessBroadcast(buffer);
            return;
        }
        if (type == kRelayConnection || type == kRelayDisconnection)
        {
            ProcessRelayPacket(buffer, now);
            return;
        }
        // These minimum sizes let the handlers read at fixed offsets, such as the reason at byte
        // 15 of a disconnect. A ping gets 0 here because its exact size is tested in its own
        // branch.
        const uint16_t fullLength = type == kConnectRequest ? kConnectRequestSize
                                    : type == kRelayConnectRequest ? kRelayConnectRequestSize
                                    : type == kDisconnect ? kDisconnectSize : 0;
        if (!(length == 10 || length >= 12) || length < fullLength)
        {
            printf_console("Warning: received system packet has size less than system message header, possible hack attack\n");
            return;
        }
        const uint16_t receiver = ReadU16BE(data + 9);
        if (m_Connections == nullptr || receiver >= m_Connections->GetCount())
        {
            printf_console("Warning: received system packet has wrong connection id\n");
            return;
        }
        // Receiver id 0 is allowed this far because a peer asking to connect does not know an id
        // on this side yet. Disconnects and pings are turned away without a connection.
        NetConnection* connection = receiver != 0 ? &m_Connections->Net(receiver) : nullptr;
        if (connection != nullptr)
        {
            const uint32_t state = connection->GetState();
            if (state == kStateDisconnectRequested || state == kStateClosed || state == kStateFree || state == kStateReserved)
                return;
            // Two zero bytes mean that the peer's session is not known yet, as on a side still
            // waiting for the first answer. Once known, it has to match.
            if ((connection->peerSession[0] | connection->peerSession[1]) != 0 && memcmp(data + 5, connection->peerSession, 2) != 0)
            {
                printf_console("Warning: received system packet belongs to wrong session\n");
                return;
            }
        }
        PresortIncomingMessages::Entry entry = {connection, buffer, data, length};
        if (type == kConnectRequest || type == kRelayConnectRequest)
        {
            // The entry points into the buffer, so it needs a reference to outlive this call. When
            // the list is full the push fails, no reference is added, and the peer's repeat gets
            // another chance.
            if (m_ConnectRequests.Push(entry))
                m_Buses.received.AddRef(buffer);
            return;
        }
        if (type == kDisconnect)
        {
            // Only the stored peer, or the relay for a relayed connection, may close the
            // connection.
            if (connection == nullptr || !IsFromPeer(*connection, buffer))
                return;
            if (m_Disconnects.Push(entry))
                m_Buses.received.AddRef(buffer);
            return;
        }
        if (type == kPing)
        {
            if (connection == nullptr || !IsFromPeer(*connection, buffer))
                return;
            int lost = 0;
            // Pings and data packets take their ids from the same counter, so they go through the
            // same replay window and ping ids do not show up as losses.
            if (connection->replay.IsPacketReplayed(ReadU16BE(data + 3), lost))
            {
                printf_console("Warning: Packet has been already received, connection {%d}\n", int(receiver));
                return;
            }
            connection->lastReceptionTime = now;
            connection->stats.packetsReceivedWithLost += uint32_t(1 + lost);
            connection->stats.packetsLost += uint32_t(lost);
            if (length != kPingSize)
            {
                printf_console("Warning: malformed ping received\n");
                return;
            }
            // A delayed ping is held by the simulator and returns through
            // ReleaseSimulatedReceived, so the buffer needs no extra reference here.
            if (m_Simulator != nullptr && m_Simulator->AddPingPacket(*connection, data, length))
                return;
            if (m_Pings.Push(entry))
                m_Buses.received.AddRef(buffer);
            return;
        }
        printf_console("Warning: received unknown type of system request\n");
    }

    // Hands a discovery broadcast to the main thread as a system-channel event with connection id
    // 0. The key, version and subversion must match this host's credentials. The event's data
    // starts right after the broadcast header, inside the received buffer.
    void Host::ProcessBroadcast(ZnetMemoryBuffer* buffer)
    {
        const uint8_t* data = buffer->Data();
        if (buffer->length < kBroadcastHeaderSize)
            return;
        if (memcmp(data + 5, m_Credentials.key, sizeof(m_Credentials.key)) != 0 ||
            ReadU32BE(data + 41) != m_Credentials.version || ReadU32BE(data + 45) != m_Credentials.subversion)
        {
            printf_console("incoming broadcast packet has wrong credentials\n");
            return;
        }
        UserMessageEvent* event = m_ReceivedEvents.ProducerAcquire();
        if (event == nullptr)
            return;
        // The receiver learns where to connect: the sender's IP, its announced port.
        const uint16_t announced = ReadU16BE(data + 3);
        // The port is replaced before the event is queued, while the buffer is still read by this
        // thread alone. The announced value was decoded to host order, so it is turned back to
        // network order for the address.
        if (buffer->address.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&buffer->address)->sin_port = htons(announced);
        else if (buffer->address.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&buffer->address)->sin6_port = htons(announced);
        event->hostId = m_HostId;
        event->generation = m_Generation;
        event->connectionId = 0;
        event->channelId = kSystemChannel;
        event->buffer = buffer;
        event->data = buffer->Data() + kBroadcastHeaderSize;
        event->length = uint16_t(buffer->length - kBroadcastHeaderSize);
        m_Buses.received.AddRef(buffer);
        m_ReceivedEvents.ProducerPushBack(event);
    }

    // Handles the relay's closing notice and its answers to connection requests. Connection id 0
    // in an answer stands for the host's own registration; other ids name a connection that asked
    // for relay access. An answer holds the error in byte 3, the id in bytes 4 and 5, and two node
    // ids after that.
    void Host::ProcessRelayPacket(ZnetMemoryBuffer* buffer, uint32_t now)
    {
        (void)now;
        // Relay answers count only from the relay server itself.
        if (!IsFromRelay(buffer))
            return;
        const uint8_t* data = buffer->Data();
        const uint16_t length = buffer->length;
        if (data[2] == kRelayDisconnection)
        {
            if (length != kRelayCloseSize)
            {
                printf_console("Log: malformed disconnection packet from relay come in\n");
                return;
            }
            // A repeated notice, or one for a host that is not registered, changes nothing.
            if (m_Relay.relayState != kRelayRegistered && m_Relay.relayState != kRelayConnected)
            {
                printf_console("Log: host has been already disconnected\n");
                return;
            }
            const uint64_t network = ReadU64LE(data + 3);
            if (network == m_Relay.networkId)
                m_Relay.relayState = kRelayFailed;
            else
                printf_console("Log: disconnection packet for network {%llX} doesn't match host network {%llX}\n",
                               (unsigned long long)network, (unsigned long long)m_Relay.networkId);
            return;
        }
        if (length != kRelayAnswerSize)
        {
            printf_console("Log: malformed connection packet from relay come in\n");
            return;
        }
        const uint8_t errorCode = data[3];
        const uint16_t connectionId = ReadU16BE(data + 4);
        const uint16_t first = ReadU16BE(data + 6);
        const uint16_t second = ReadU16BE(data + 8);
        if (connectionId == 0)
        {
            // Answers to repeated registrations may come after the first one settled the matter,
            // so they are ignored outside the connecting state.
            if (m_Relay.relayState != kRelayConnecting)
                return;
            if (errorCode != 0)
            {
                printf_console("Error: host connection request failed with error code {%d}\n", int(errorCode));
                m_Relay.relayState = kRelayFailed;
            }
            else if (first != second)
            {
                printf_console("Error: host connection request failed host nodeid assignment\n");
                m_Relay.relayState = kRelayFailed;
            }
            else
            {
                // For the host itself the two node ids must be equal, and that value is then used
                // in keep-alive and leave messages.
                m_Relay.hostNodeId = first;
                m_Relay.relayState = kRelayRegistered;
            }
            return;
        }
        if (m_Connections == nullptr || connectionId >= m_Connections->GetCount())
        {
            printf_console("Log: malformed connection packet from relay come in, connection id is not in the allowed range\n");
            return;
        }
        NetConnection& connection = m_Connections->Net(connectionId);
        if (errorCode != 0)
        {
            printf_console("Error: relay connection request for connection {%d} failed with error code {%d}\n", int(connectionId), int(errorCode));
            // The refusal is reported as a timeout, which gives it the same outcome as a relay
            // that did not answer.
            connection.SetError(kTimeout);
            CloseConnection(connection);
            return;
        }
        if (connection.relay.relayState == kRelayConnecting)
        {
            connection.relay.sourceNode = second;
            // A destination set beforehand is kept; otherwise the node named by the relay is used.
            if (connection.relay.destinationNode == 0)
                connection.relay.destinationNode = first;
            connection.relay.relayState = kRelayConnected;
            // With the retry timer gone, UpdateSend sees a requested connection without a timer
            // and calls DoConnect, which now takes the peer branch because the relay stage is
            // finished.
            Timer::Remove(&connection.timerLink);
        }
        else if (connection.relay.relayState != kRelayConnected)
            printf_console("Error: receive relay packet for connection {%d} which in the wrong state {%d}\n", int(connectionId),
                           int(connection.relay.relayState));
    }

    // Answers a peer that wants to connect. A request already known is matched first, then a free
    // slot is claimed, and version and configuration are compared. If they agree, the slot is
    // filled in, pinged and marked incoming; the connect event is raised later, when the peer's
    // first ping or data packet arrives.
    void Host::HandleConnectRequest(const PresortIncomingMessages::Entry& entry, uint32_t now)
    {
        const uint8_t* data = entry.data;
        const bool viaRelay = data[2] == kRelayConnectRequest;
        if (viaRelay && !IsFromRelay(entry.buffer))
            return;
        const uint16_t peerId = ReadU16BE(data + 7);
        const sockaddr* from = reinterpret_cast<const sockaddr*>(&entry.buffer->address);
        // A repeated request (our answer was lost) is answered again from the
        // slot it already has, not given a second one.
        for (uint16_t id = uint16_t(m_Topology.specialCount + 1); id < m_Connections->GetCount(); id++)
        {
            // A match needs the peer's id, its session and its address. An incoming slot answers
            // with another ping; a connected one stays silent, as the peer has already been heard.
            NetConnection& existing = m_Connections->Net(id);
            const uint32_t state = existing.GetState();
            if ((state == kStateIncoming || state == kStateConnected || state == kStateReported) && existing.peerConnectionId == peerId &&
                memcmp(existing.peerSession, data + 5, 2) == 0 &&
                SameAddress(from, entry.buffer->addressLength, reinterpret_cast<const sockaddr*>(&existing.address), existing.addressLength))
            {
                if (state == kStateIncoming)
                    SendPing(existing, now);
                return;
            }
        }
        NetConnection* slot = nullptr;
        for (uint16_t id = uint16_t(m_Topology.specialCount + 1); id < m_Connections->GetCount(); id++)
        {
            uint32_t expected = kStateFree;
            // The state is shared with another thread, so the slot is claimed with a
            // compare-and-swap: if someone else took it first, the search moves on. Ids up to
            // specialCount are not given to incoming peers.
            if (m_Connections->User(id).state.compare_exchange_strong(expected, kStateReserved, std::memory_order_seq_cst))
            {
                slot = &m_Connections->Net(id);
                break;
            }
        }
        if (slot == nullptr)
        {
            printf_console("Warning: no free slot for incoming connection\n");
            return;
        }
        NetConnection& connection = *slot;
        // Comes before the session is used below, so that a refusal or a ping is sent with the
        // state of this use of the slot and not the last one.
        connection.Reset(now);
        const bool versionOk = LibraryVersion::Matches(data + 11);
        // The CRC is read from memory as big-endian, as SendConnectToPeer does before writing it
        // little-endian. On a little-endian machine 0x11223344 becomes 0x44332211 on both sides
        // and matches. The second comparison below also accepts a peer that sends the bytes in the
        // other order.
        const uint32_t ownCrc = ReadU32BE(reinterpret_cast<const uint8_t*>(&connection.config->crc));
        const uint32_t crcField = ReadU32LE(data + 15);
        const bool crcOk = crcField == ownCrc || ReadU32BE(data + 15) == ownCrc;
        RelayNetworkUser requestRelay;
        if (viaRelay)
        {
            // The peer's source node is this side's destination and the other way round.
            requestRelay.sourceNode = ReadU16BE(data + 21);
            requestRelay.destinationNode = ReadU16BE(data + 19);
            requestRelay.networkId = ReadU64LE(data + 23);
            requestRelay.relayState = kRelayConnected;
        }
        if (!versionOk || !crcOk)
        {
            // With both mismatched, the configuration is the reason sent. The connection's own
            // relay fields are not filled in yet, so the refusal travels by the address and nodes
            // of the request.
            const uint8_t reason = !crcOk ? kConfigurationMismatch : kVersionMismatch;
            SendDisconnect(from, entry.buffer->addressLength, viaRelay ? &requestRelay : nullptr, connection.connectionId, peerId,
                           connection.session, reason);
            connection.SetState(kStateFree);
            return;
        }
        // Messages left over from the slot's previous use must not go to the new peer.
        DiscardSendQueue(connection);
        connection.lastReceptionTime = now;
        memcpy(&connection.address, from, std::min<size_t>(entry.buffer->addressLength, sizeof(connection.address)));
        connection.addressLength = entry.buffer->addressLength;
        connection.ResetShiftsAndAckSize();
        if (viaRelay)
        {
            connection.relay.sourceNode = requestRelay.sourceNode;
            connection.relay.destinationNode = requestRelay.destinationNode;
            connection.relay.networkId = requestRelay.networkId;
            connection.relay.relayState = kRelayConnected;
        }
        // The peer's id and session must be stored before SendPing, which writes both; the peer
        // finds its connection by the id and checks the echoed session.
        connection.peerConnectionId = peerId;
        memcpy(connection.peerSession, data + 5, 2);
        SendPing(connection, now);
        if (!connection.HasRunningTimer())
            m_Timer.AddPingTimer(&connection, connection.config->profile.MinUpdateTimeout, now);
        // Set last, so that others see the incoming state only after the fields are filled in.
        connection.SetState(kStateIncoming);
    }

    // Turns the reason byte into an error and closes the connection. 0 is an ordinary close and
    // sets no error; an unknown value is treated as a bad message.
    void Host::HandleDisconnect(const PresortIncomingMessages::Entry& entry)
    {
        NetConnection& connection = *entry.connection;
        const uint8_t reason = entry.data[15];
        switch (reason)
        {
            case 0:
                break;
            case kNoResources:
                printf_console("Log: Connected peer has not got free resources\n");
                connection.SetError(kNoResources);
                break;
            case kVersionMismatch:
                printf_console("Log: Library version mismatch\n");
                connection.SetError(kVersionMismatch);
                break;
            case kConfigurationMismatch:
                printf_console("Log: Channel configuration mismatch\n");
                connection.SetError(kConfigurationMismatch);
                break;
            default:
                printf_console("Error: Hack attack in disconnect packet\n");
                connection.SetError(kBadMessage);
                break;
        }
        const uint32_t state = connection.GetState();
        // An earlier entry of this pass may have closed the connection already; closing again
        // would queue a second disconnect event.
        if (state == kStateClosed || state == kStateFree)
            return;
        CloseConnection(connection);
    }

    // Does two jobs: it completes the handshake on a connection still being set up, and it updates
    // round trip, clock offset and send interval from the times in the ping.
    void Host::HandlePing(const PresortIncomingMessages::Entry& entry, uint32_t now)
    {
        NetConnection& connection = *entry.connection;
        // A correct echo shows that the peer has seen this side's session. For session bytes A1 B2
        // the ping must carry B2 at 25 and A1 at 26, as SendPing writes them.
        const uint8_t* data = entry.data;
        // The echoed session comes with its two bytes reversed.
        if (data[25] != connection.session[1] || data[26] != connection.session[0])
            return;
        const uint32_t state = connection.GetState();
        if (state == kStateClosed || state == kStateFree || state == kStateReserved)
            return;
        if (state == kStateConnectRequested || state == kStateIncoming)
        {
            // The connection has one timer link, used for connecting and for pings alike, so it is
            // taken out of the old list before a ping timer is added.
            Timer::Remove(&connection.timerLink);
            // On the connecting side, this first ping is where the peer's id and session are
            // learned. They are stored before the answer below, which needs both.
            if (connection.peerConnectionId == 0)
                connection.peerConnectionId = ReadU16BE(data + 7);
            if ((connection.peerSession[0] | connection.peerSession[1]) == 0)
                memcpy(connection.peerSession, data + 5, 2);
            // The answer echoes this ping's time.
            connection.stats.peerSendTime = ReadU32BE(data + 11);
            connection.stats.pingArrivalTime = now;
            SendPing(connection, now);
            m_Timer.AddPingTimer(&connection, connection.config->profile.ReducedPingTimeout, now);
            NotifyIncommingConnection(connection, ReadU16BE(data + 3));
        }
        ConnectionStats& stats = connection.stats;
        stats.peerSendTime = ReadU32BE(data + 11);
        stats.pingArrivalTime = now;
        const uint32_t echoed = ReadU32BE(data + 15);
        const uint32_t held = ReadU32BE(data + 19);
        // An echo of 0 means the peer had not received a ping yet, so there is no round trip to
        // measure.
        if (echoed != 0)
        {
            // The time the peer held the ping is taken off. Sent at 900, back at 1000 and held for
            // 60 gives 100 raw and a round trip of 40. If the held time exceeds the raw time, 0 is
            // used instead of a huge unsigned number.
            const uint32_t raw = now - echoed;
            const uint32_t rtt = raw > held ? raw - held : 0;
            // The shortest round trip leaves the least doubt about the one-way delay, so the
            // offset is taken from it, and <= lets a later equal sample refresh it. With now 1000,
            // peer time 700 and a round trip of 40, the offset is 280.
            if (rtt <= stats.smallestRtt)
            {
                stats.smallestRtt = rtt;
                stats.clockOffset = now - stats.peerSendTime - rtt / 2;
            }
            // An eighth of the new sample goes in: a smoothed 80 and a new 40 give 75.
            stats.smoothedRtt = uint32_t(rtt * 0.125 + stats.smoothedRtt * 0.875);
        }
        stats.peerDropRate = data[23];
        stats.peerLossRate = data[24];
        stats.AdaptSendInterval(connection.config->profile);
        // If the adapted interval has grown past the disconnect timeout, the link is given up as
        // timed out.
        if (stats.sendInterval > connection.config->profile.DisconnectTimeout)
        {
            connection.SetError(kTimeout);
            CloseConnection(connection);
        }
    }

    // Moves a connection to connected and tells the main thread. The relay header size is added to
    // running totals, so this must happen once per connection; the callers ensure it by calling
    // from the requested and incoming states only, which this method ends.
    void Host::NotifyIncommingConnection(NetConnection& connection, uint16_t packetId)
    {
        if (connection.IsRelayed())
        {
            connection.dataHeaderSize = uint16_t(connection.dataHeaderSize + kRelayHeaderSize);
            connection.relayOffset = kRelayHeaderSize;
            connection.packetOverhead = uint16_t(connection.packetOverhead + kRelayHeaderSize);
        }
        connection.replay.InitPacketId(packetId);
        connection.SetState(kStateConnected);
        // Queued after the state change, so that a reader of the event already finds the
        // connection connected.
        QueueSystemEvent(connection);
    }

    // Queues the same kind of event for a connect and for a disconnect: just ids and the system
    // channel, with nothing in it to say which of the two happened.
    void Host::QueueSystemEvent(NetConnection& connection)
    {
        // Connects and disconnects must reach the main thread: never refused by the limit.
        UserMessageEvent* event = m_ReceivedEvents.ProducerForceAcquire();
        if (event == nullptr)
            return;
        event->hostId = m_HostId;
        event->generation = m_Generation;
        event->connectionId = connection.connectionId;
        event->channelId = kSystemChannel;
        m_ReceivedEvents.ProducerPushBack(event);
    }

    // ---- sending ----

    bool Host::SendDatagram(const uint8_t* data, uint16_t length, const sockaddr* to, socklen_t toLength)
    {
        // A partial send counts as a failure. There is no retry here: reliable messages come back
        // through their timers, and connects and pings through theirs.
        if (!IsOpen() || m_Socket->Send(data, length, to, toLength) != int(length))
        {
            printf_console("Error: sent failed\n");
            return false;
        }
        return true;
    }

    // Sends a system packet to the peer directly, or to the relay behind a header naming the
    // source and destination nodes. The local buffer is sized by kMaxSystemPacketSize, so length
    // must not exceed that.
    bool Host::SendSystemPacket(NetConnection& connection, uint8_t* packet, uint16_t length)
    {
        if (connection.IsRelayed())
        {
            uint8_t relayed[kMaxSystemPacketSize + kRelayHeaderSize + 8];
            WriteU16BE(relayed, connection.relay.sourceNode);
            WriteU16BE(relayed + 2, connection.relay.destinationNode);
            memcpy(relayed + kRelayHeaderSize, packet, length);
            return SendDatagram(relayed, uint16_t(length + kRelayHeaderSize), reinterpret_cast<const sockaddr*>(&m_Relay.relayAddress),
                                m_Relay.relayAddressLength);
        }
        return SendDatagram(packet, length, reinterpret_cast<const sockaddr*>(&connection.address), connection.addressLength);
    }

    // Writes the common start of system packets. The two zero bytes are the id that makes the
    // receiver take the system branch. Own and peer ids are from the sender's side, so the
    // receiver finds its own connection id at offset 9.
    static void WriteSystemHeader(uint8_t* p, uint8_t type, uint16_t packetId, const uint8_t* session, uint16_t ownId, uint16_t peerId)
    {
        p[0] = p[1] = 0;
        p[2] = type;
        WriteU16BE(p + 3, packetId);
        memcpy(p + 5, session, 2);
        WriteU16BE(p + 7, ownId);
        WriteU16BE(p + 9, peerId);
    }

    // The 27-byte relay connection message: the host's registration (connection 0) or one connection's.
    static void WriteRelayConnectionMessage(uint8_t* packet, const RelayNetworkUser& relay, uint16_t connectionId)
    {
        packet[0] = packet[1] = 0;
        packet[2] = kRelayConnection;
        memcpy(packet + 3, kRelayVersion, 4);
        // The two 64-bit ids are little-endian while the 16-bit fields after them are big-endian.
        // ProcessRelayPacket reads the network id the same way.
        WriteU64LE(packet + 7, relay.networkId);
        WriteU64LE(packet + 15, relay.sourceId);
        WriteU16BE(packet + 23, relay.nodeId);
        WriteU16BE(packet + 25, connectionId);
    }

    // Sends one connect request and arms the timer that leads back here for the next. The attempt
    // count is tested before sending, so with 3 attempts three requests go out, and the fourth
    // call closes the connection with a timeout.
    void Host::SendConnectToPeer(NetConnection& connection, uint32_t now)
    {
        if (connection.connectAttemptsLeft == 0)
        {
            printf_console("Log: cannot connect after %d attempt address {%s}\n", int(connection.config->profile.MaxConnectionAttempt),
                           AddressText(connection).c_str());
            connection.SetError(kTimeout);
            CloseConnection(connection);
            return;
        }
        connection.connectAttemptsLeft--;
        uint8_t packet[kRelayConnectRequestSize];
        const bool relayed = connection.relay.relayState == kRelayConnected;
        connection.packetId++;
        WriteSystemHeader(packet, relayed ? kRelayConnectRequest : kConnectRequest, connection.packetId, connection.session,
                          connection.connectionId, connection.peerConnectionId);
        WriteU32BE(packet + 11, LibraryVersion::AsLittleEndian());
        // The CRC is read and written in the way HandleConnectRequest expects it.
        WriteU32LE(packet + 15, ReadU32BE(reinterpret_cast<const uint8_t*>(&connection.config->crc)));
        uint16_t length = kConnectRequestSize;
        if (relayed)
        {
            // These are this side's nodes as it sees them; the receiver swaps the two when it
            // fills in its own relay data.
            WriteU16BE(packet + 19, connection.relay.sourceNode);
            WriteU16BE(packet + 21, connection.relay.destinationNode);
            WriteU64LE(packet + 23, connection.relay.networkId);
            length = kRelayConnectRequestSize;
        }
        SendSystemPacket(connection, packet, length);
        m_Timer.AddConnectingTimer(&connection, connection.config->profile.ConnectTimeout, now);
    }

    // Asks the relay to set up this connection, with an attempt count separate from that for the
    // peer. The message goes out without the relay node header, since this side's source node is
    // learned from the answer.
    void Host::SendConnectToRelay(NetConnection& connection, uint32_t now)
    {
        if (connection.relay.attemptsLeft == 0)
        {
            printf_console("Log: cannot connect to relay server after %d attempt to address {%s}\n",
                           int(connection.config->profile.MaxConnectionAttempt), AddressText(connection).c_str());
            connection.SetError(kTimeout);
            CloseConnection(connection);
            return;
        }
        connection.relay.attemptsLeft--;
        uint8_t packet[kRelayRegistrationSize];
        WriteRelayConnectionMessage(packet, connection.relay, connection.connectionId);
        SendDatagram(packet, kRelayRegistrationSize, reinterpret_cast<const sockaddr*>(&m_Relay.relayAddress), m_Relay.relayAddressLength);
        connection.relay.lastSendTime = now;
        m_Timer.AddConnectingTimer(&connection, connection.config->profile.RelayConnectTimeout, now);
    }

    // A relayed connection passes through here in two stages: first the relay until it answers,
    // then the peer. Both UpdateSend and the connecting timer come this way, so a retry repeats
    // the stage that is still open.
    void Host::DoConnect(NetConnection& connection, uint32_t now)
    {
        if (connection.relay.relayState == kRelayConnecting)
            SendConnectToRelay(connection, now);
        else
            SendConnectToPeer(connection, now);
    }

    // Builds the ping that keeps the connection alive, measures the round trip and proves that the
    // peer's session was received. It returns the peer's last send time together with how long
    // that was held here.
    void Host::SendPing(NetConnection& connection, uint32_t now)
    {
        ConnectionStats& stats = connection.stats;
        // Runs before the interval counters are moved and cleared further down, so it still sees
        // the numbers of the interval now ending.
        stats.CalculateDropRate();
        uint8_t packet[kPingSize];
        connection.packetId++;
        WriteSystemHeader(packet, kPing, connection.packetId, connection.session, connection.connectionId, connection.peerConnectionId);
        WriteU32BE(packet + 11, now);
        WriteU32BE(packet + 15, stats.peerSendTime);
        // A ping that arrived at 500 and is answered at 560 was held for 60. With nothing received
        // yet the field is 0, and so is the echoed time, which the peer skips.
        WriteU32BE(packet + 19, stats.peerSendTime != 0 ? now - stats.pingArrivalTime : 0);
        packet[23] = stats.dropRate;
        packet[24] = stats.lossRate;
        packet[25] = connection.peerSession[1];
        packet[26] = connection.peerSession[0];
        stats.packetsReceivedAtLastPing = stats.packetsReceivedSincePing;
        stats.packetsReceivedSincePing = 0;
        stats.packetsSentAtLastPing = stats.packetsSentSincePing;
        stats.packetsSentSincePing = 0;
        connection.lastPingScheduling = now;
        SendSystemPacket(connection, packet, kPingSize);
    }

    // Must run before CloseConnection, which resets the connection and moves it out of the state
    // tested here. A connection in another state sends nothing.
    void Host::SendDisconnect(NetConnection& connection)
    {
        const uint32_t state = connection.GetState();
        if (state != kStateDisconnectRequested)
        {
            printf_console("Log: call disconnect for connection which not in proper state; connection {%d}, state {%d}\n",
                           int(connection.connectionId), int(state));
            return;
        }
        SendDisconnect(reinterpret_cast<const sockaddr*>(&connection.address), connection.addressLength,
                       connection.IsRelayed() ? &connection.relay : nullptr, connection.connectionId, connection.peerConnectionId,
                       connection.session, 0);
    }

    // Takes address, ids and relay separately, so that a request can also be refused before its
    // connection is filled in. The packet id is 0 because disconnects are not put through the
    // replay check.
    void Host::SendDisconnect(const sockaddr* address, socklen_t length, const RelayNetworkUser* relay, uint16_t ownId,
                              uint16_t peerId, const uint8_t* session, uint8_t reason)
    {
        uint8_t packet[kRelayHeaderSize + kDisconnectSize];
        // The message is built behind room for the relay header, so the relayed form needs no
        // second copy; the direct form starts past that room.
        uint8_t* p = packet + kRelayHeaderSize;
        WriteSystemHeader(p, kDisconnect, 0, session, ownId, peerId);
        memcpy(p + 11, LibraryVersion::kBytes, 4);
        p[15] = reason;
        if (relay != nullptr)
        {
            WriteU16BE(packet, relay->sourceNode);
            WriteU16BE(packet + 2, relay->destinationNode);
            SendDatagram(packet, kRelayHeaderSize + kDisconnectSize, reinterpret_cast<const sockaddr*>(&m_Relay.relayAddress),
                         m_Relay.relayAddressLength);
            return;
        }
        SendDatagram(p, kDisconnectSize, address, length);
    }

    // The buffer goes first, because once the event is back in its pool its fields may belong to
    // someone else.
    void Host::ReleaseSentEvent(UserMessageEvent* event)
    {
        // Sent events and their buffers go back to the main thread's pools.
        if (event->buffer != nullptr)
            m_Buses.sentMessages.ConsumerRelease(event->buffer);
        m_SentEvents.ConsumerRelease(event);
    }

    void Host::DiscardSendQueue(NetConnection& connection)
    {
        // The pending event was popped from this queue but not sent, so it has to be dropped along
        // with the rest.
        if (connection.pending != nullptr)
        {
            ReleaseSentEvent(connection.pending);
            connection.pending = nullptr;
        }
        while (UserMessageEvent* event = connection.sendQueue->ConsumerPopFront())
            ReleaseSentEvent(event);
    }

    // Gives back everything the connection holds for sending and reordering: the open packet,
    // timers, unacknowledged events, unsent states, parked messages and the queue. It leaves the
    // connection state alone; CloseConnection sets that.
    void Host::CleanupConnection(NetConnection& connection)
    {
        if (connection.packet != nullptr)
        {
            m_Buses.sentPackets.ProducerRelease(connection.packet);
            connection.packet = nullptr;
        }
        Timer::Remove(&connection.timerLink);
        for (uint8_t slot = 0; slot < 64; slot++)
        {
            if (UserMessageEvent* event = connection.ackEvents[slot])
            {
                // Unlinked before release, for the same reason as in ProcessAcks.
                Timer::Remove(&event->link);
                ReleaseSentEvent(event);
            }
            connection.ackEvents[slot] = nullptr;
            connection.acked[slot] = false;
        }
        connection.ackCount = 0;
        for (uint8_t c = 0; c < connection.channelCount; c++)
        {
            NetChannel& channel = connection.channels[c];
            // Taken by exchange, as the other thread may be putting a new state into the slot at
            // this moment.
            if (UserMessageEvent* state = channel.user->sendState.exchange(nullptr, std::memory_order_acq_rel))
                ReleaseSentEvent(state);
            for (UserMessageEvent*& stored : channel.reorder)
                if (stored != nullptr)
                {
                    // Parked messages took a buffer reference when they were stored, so it is
                    // released with them.
                    DiscardReceivedEvent(stored, true);
                    stored = nullptr;
                }
            channel.reorderHead = 0;
            // Starts at 1 because the sender's counter starts at 0 and is incremented before use.
            channel.reorderExpected = 1;
            channel.outgoingSequence = 0;
            channel.lastReceived = 0;
            channel.currentFragmented = 0;
            channel.currentFragmentCount = 0;
            channel.fragmentsExpected = 0;
        }
        DiscardSendQueue(connection);
    }

    // The order matters: resources are returned while the connection still points to them, then
    // the fields are reset, then the closed state is set, and the event comes last so that its
    // reader finds that state. Callers should stop working on the current packet afterwards.
    void Host::CloseConnection(NetConnection& connection)
    {
        CleanupConnection(connection);
        connection.Reset(GetCurrentTimeStamp());
        connection.SetState(kStateClosed);
        QueueSystemEvent(connection);
    }

    // Makes sure that a packet is open. One already open is kept, which lets retransmissions from
    // RunTimers and new messages from SendPass share a packet. A new one starts at dataHeaderSize,
    // leaving room for headers that SendRegularPacket fills in.
    bool Host::TakeSendPacket(NetConnection& connection)
    {
        if (connection.packet != nullptr)
            return true;
        connection.packet = m_Buses.sentPackets.ProducerAcquire();
        if (connection.packet == nullptr)
            return false;
        connection.packet->length = connection.dataHeaderSize;
        return true;
    }

    // Fills in the headers and sends the open packet. Doing this at the end means the ack block
    // carries the newest ids received up to now.
    void Host::SendRegularPacket(NetConnection& connection)
    {
        ZnetMemoryBuffer* packet = connection.packet;
        if (packet == nullptr)
            return;
        connection.bandwidth.AddPacketOverhead(connection.dataHeaderSize);
        uint8_t* p = packet->Data();
        if (connection.relayOffset != 0)
        {
            WriteU16BE(p, connection.relay.sourceNode);
            WriteU16BE(p + 2, connection.relay.destinationNode);
        }
        // For a relayed connection the normal header begins after the node header; otherwise the
        // offset is 0 and both pointers are the same.
        uint8_t* h = p + connection.relayOffset;
        connection.packetId++;
        WriteU16BE(h, connection.peerConnectionId);
        WriteU16BE(h + 2, connection.packetId);
        memcpy(h + 4, connection.session, 2);
        const uint32_t ackMode = connection.config->profile.AckMode;
        if (ackMode != 0)
        {
            WriteU16BE(h + 6, connection.received.newest);
            if (ackMode == 1)
                WriteU32BE(h + 8, uint32_t(connection.received.mask));
            else
                WriteU64LE(h + 8, connection.received.mask);
        }
        connection.stats.packetsSentSincePing++;
        // Relayed packets do not go through the simulator. For direct ones, a true result means
        // the simulator has taken the packet and will send it later.
        if (connection.relayOffset != 0)
            SendDatagram(p, packet->length, reinterpret_cast<const sockaddr*>(&m_Relay.relayAddress), m_Relay.relayAddressLength);
        else if (m_Simulator == nullptr || !m_Simulator->AddSendPacket(connection, p, packet->length))
            SendDatagram(p, packet->length, reinterpret_cast<const sockaddr*>(&connection.address), connection.addressLength);
        // The packet is released whether or not the send succeeded; lost reliable messages still
        // sit in the ack ring and will be sent again.
        m_Buses.sentPackets.ProducerRelease(packet);
        connection.packet = nullptr;
    }

    bool Host::CheckAndSendRegularPacket(NetConnection& connection, uint32_t now)
    {
        // A packet longer than its headers holds at least one message and goes out regardless.
        // Otherwise a packet is sent only when an ack is due, and it then consists of headers
        // alone.
        const bool holdsMessage = connection.packet != nullptr && connection.packet->length > connection.dataHeaderSize;
        if (!holdsMessage && !connection.ShouldSendAckAndReduceAckCounter(now))
            return false;
        if (!TakeSendPacket(connection))
        {
            printf_console("Error: Cannot allocate new packet for sending\n");
            return false;
        }
        SendRegularPacket(connection);
        return true;
    }

    // Writes the header into the bytes directly before the payload, so header and payload can be
    // copied in one go. The longest form is 3 + 2 + 3 = 8 bytes, the room reserved there. It also
    // draws the reliable id and sequence, so it runs once per event; a retransmission reuses the
    // header as written.
    static void WriteMessageHeader(NetConnection& connection, NetChannel& channel, UserMessageEvent* event)
    {
        const QosDescriptor& qos = channel.qos;
        uint8_t* h = event->data - qos.headerSize;
        h[0] = channel.channelId;
        const uint16_t total = uint16_t(qos.headerSize + event->length);
        // The length covers header and payload, so a 5-byte header with 20 bytes gives 25. The top
        // of the same field carries the combined flag.
        WriteU16BE(h + 1, uint16_t((total & kLengthMask) | (event->combined ? kCombinedFlag : 0)));
        uint8_t* at = h + 3;
        if (qos.IsReliable())
        {
            connection.reliableIdsSent++;
            WriteU16BE(at, connection.reliableIdsSent);
            at += 2;
        }
        if (qos.IsFragmented())
        {
            at[0] = event->fragmentedMessageId;
            at[1] = event->fragmentIndex;
            at[2] = event->fragmentCount;
        }
        else if (qos.IsSequenced() || qos.IsStateUpdate())
        {
            channel.outgoingSequence++;
            at[0] = channel.outgoingSequence;
        }
    }

    // All-cost channels use their fixed timeout; the others get one derived from the measured
    // round trip.
    void Host::StartRetransmissionTimer(NetConnection& connection, UserMessageEvent* event)
    {
        const NetChannel& channel = connection.channels[event->channelId];
        const ZNETConnectionProfile& profile = connection.config->profile;
        const uint32_t timeout = channel.qos.IsAllCost() ? profile.AllCostTimeout : connection.stats.RetransmissionTimeout(profile);
        m_Timer.AddRTOTimer(event, timeout);
    }

    // Packs following messages of the same channel into the first one, each piece led by its
    // length in 1 or 2 bytes. The result travels as a single message with one reliable id. The
    // caller has already emptied connection.pending, so it is free to take the message that does
    // not fit.
    void Host::AddCombinedMessageEvent(NetConnection& connection, UserMessageEvent* first, uint32_t now)
    {
        (void)now;
        const ZNETConnectionProfile& profile = connection.config->profile;
        NetChannel& channel = connection.channels[first->channelId];
        const uint16_t header = channel.qos.headerSize;
        const uint16_t prefix = profile.MaxCombinedReliableMessageSize <= 255 ? 1 : 2;
        const uint16_t room = uint16_t(MaxPayloadOf(connection) - connection.packet->length);
        // A popped event cannot go back to the front of the queue; if unused, it becomes pending
        // and is the next one sent.
        UserMessageEvent* candidate = connection.sendQueue->ConsumerPopFront();
        // Tests that combining can pay off before the first message is altered. With a 5-byte
        // header, 1-byte prefixes and messages of 20 and 30 bytes, 5 + 20 + 5 + 30 + 2 = 62 bytes
        // must be free.
        if (candidate == nullptr || candidate->channelId != first->channelId ||
            room < uint32_t(header + first->length) + header + candidate->length + 2 * prefix)
        {
            connection.pending = candidate;
            return;
        }
        // The first message becomes the first piece: its payload moves back
        // by one prefix, which takes its length.
        memmove(first->data + prefix, first->data, first->length);
        if (prefix == 1)
            first->data[0] = uint8_t(first->length);
        else
            WriteU16BE(first->data, first->length);
        first->length = uint16_t(first->length + prefix);
        // Pieces are appended where the buffer has room; it holds a whole packet.
        const uint16_t bufferRoom = uint16_t(first->buffer->capacity - (first->data - first->buffer->Data()));
        // Counts the appended pieces; the first message is not included.
        unsigned added = 0;
        while (candidate != nullptr && candidate->channelId == first->channelId &&
               uint32_t(header + candidate->length) <= profile.MaxCombinedReliableMessageSize &&
               uint32_t(header + first->length) + candidate->length + prefix <= room &&
               uint32_t(first->length) + candidate->length + prefix <= bufferRoom && added < profile.MaxCombinedReliableMessageCount)
        {
            uint8_t* at = first->data + first->length;
            if (prefix == 1)
                at[0] = uint8_t(candidate->length);
            else
                WriteU16BE(at, candidate->length);
            memcpy(at + prefix, candidate->data, candidate->length);
            // In the same example the first message grew from 20 to 21 by its prefix, and now
            // becomes 21 + 1 + 30 = 52.
            first->length = uint16_t(first->length + prefix + candidate->length);
            // The bytes were copied, so the piece is done with; from here on the first event alone
            // stands for it in the ack ring.
            ReleaseSentEvent(candidate);
            added++;
            candidate = connection.sendQueue->ConsumerPopFront();
        }
        connection.pending = candidate;
        // Set even if no piece was added, because the first payload already starts with a length
        // prefix.
        first->combined = 1;
    }

    // Tries to put one event into the open packet. kWritten means the event is dealt with, which
    // includes being dropped; with kStopped and kNoRoom it waits in pending. kStopped is a limit
    // on sending as such, kNoRoom only a full packet.
    Host::WriteResult Host::AddEventPayloadToPacket(NetConnection& connection, UserMessageEvent* event, uint32_t now)
    {
        if (event->channelId >= connection.channelCount)
        {
            ReleaseSentEvent(event);
            return kWritten;
        }
        NetChannel& channel = connection.channels[event->channelId];
        const QosDescriptor& qos = channel.qos;
        const ZNETConnectionProfile& profile = connection.config->profile;
        if (qos.IsStateUpdate())
        {
            // The queued event is mainly a marker here, and the newest state is fetched from the
            // slot. An event that has a payload itself was fetched earlier and then left pending:
            // it is sent if nothing newer exists and released otherwise. An empty marker with an
            // empty slot has nothing to send.
            UserMessageEvent* newest = channel.user->sendState.exchange(nullptr, std::memory_order_acq_rel);
            if (newest != nullptr)
            {
                if (newest != event)
                    ReleaseSentEvent(event);
                event = newest;
            }
            else if (event->length == 0 && event->buffer == nullptr)
            {
                ReleaseSentEvent(event);
                return kWritten;
            }
        }
        const uint32_t size = uint32_t(qos.headerSize) + event->length;
        if (!connection.bandwidth.CanSend(now, size))
        {
            connection.pending = event;
            return kStopped;
        }
        // A reliable message needs a place in the ack ring. Sending one more than fits would
        // overwrite an event that is still waiting for its ack.
        if (qos.IsReliable() && connection.IsAckWindowFull())
        {
            connection.pending = event;
            return kStopped;
        }
        if (size > uint32_t(MaxPayloadOf(connection) - connection.packet->length))
        {
            connection.pending = event;
            return kNoRoom;
        }
        // Combining comes after the limit checks, so an event put back into pending has not been
        // altered and cannot be given a prefix twice.
        if (qos.type == kZNETReliable && size <= profile.MaxCombinedReliableMessageSize)
            AddCombinedMessageEvent(connection, event, now);
        // RunTimers starts from the event alone and finds the connection through this id.
        event->connectionId = connection.connectionId;
        WriteMessageHeader(connection, channel, event);
        const uint16_t total = uint16_t(qos.headerSize + event->length);
        memcpy(connection.packet->Data() + connection.packet->length, event->data - qos.headerSize, total);
        connection.packet->length = uint16_t(connection.packet->length + total);
        if (qos.IsReliable())
        {
            connection.lastReliableSend = now;
            // The ring position moves by one for each reliable id drawn in WriteMessageHeader.
            // ProcessAcks relies on the two staying in step, with ackNewest belonging to
            // reliableIdsSent; after slot 63 comes 0.
            connection.ackNewest = uint8_t((connection.ackNewest + 1) % 64);
            // The ring now owns the event until it is acknowledged or the connection is cleaned
            // up. Unreliable events are released right away below.
            connection.ackEvents[connection.ackNewest] = event;
            connection.acked[connection.ackNewest] = false;
            connection.ackCount++;
            StartRetransmissionTimer(connection, event);
        }
        else
            ReleaseSentEvent(event);
        return kWritten;
    }

    // Fills and sends at most one packet for a connection when its send time has come. Messages
    // that do not fit wait for a later pass.
    void Host::SendPass(NetConnection& connection, uint32_t now)
    {
        ConnectionStats& stats = connection.stats;
        if (!ZnetTimeReached(now, stats.nextSendTime))
            return;
        // Advances from the planned time and not from now, so a late pass does not shift the
        // rhythm: planned for 100 with an interval of 10, the next is 110 even if this runs at
        // 104.
        stats.nextSendTime += stats.sendInterval;
        if (!TakeSendPacket(connection))
        {
            printf_console("Error: Cannot allocate new packet for sending\n");
            return;
        }
        for (;;)
        {
            // The pending event was popped earlier than anything still in the queue, so taking it
            // first keeps the messages in order.
            UserMessageEvent* event = connection.pending;
            connection.pending = nullptr;
            if (event == nullptr)
                event = connection.sendQueue->ConsumerPopFront();
            if (event == nullptr)
                break;
            const WriteResult result = AddEventPayloadToPacket(connection, event, now);
            if (result == kStopped)
            {
                // What was packed before the limit was reached still goes out, and so does an ack
                // that is due.
                CheckAndSendRegularPacket(connection, now);
                return;
            }
            if (result == kNoRoom)
            {
                SendRegularPacket(connection);
                return;
            }
        }
        // An empty packet that was not needed for an ack goes back to the pool, so quiet
        // connections do not tie up packets.
        if (!CheckAndSendRegularPacket(connection, now) && connection.packet != nullptr &&
            connection.packet->length <= connection.dataHeaderSize)
        {
            m_Buses.sentPackets.ProducerRelease(connection.packet);
            connection.packet = nullptr;
        }
    }

    // Works off the timer slots that are due: connect retries, pings and retransmissions.
    // Retransmitted messages are only copied into the connection's open packet here; the packet
    // leaves when SendPass or a full packet sends it.
    void Host::RunTimers(uint32_t now)
    {
        while (TimerSlot* slot = m_Timer.TakeDueSlot(now))
        {
            // The lists are moved out first because the handlers add new timers while the loops
            // run, and those must not end up in a list being emptied.
            IntrusiveList connecting, pings, rto;
            slot->connecting.MoveAllTo(connecting);
            slot->ping.MoveAllTo(pings);
            slot->rto.MoveAllTo(rto);
            while (ListNode* link = connecting.PopFront())
            {
                NetConnection& connection = *static_cast<NetConnection*>(ConnectionOfLink(link));
                if (connection.GetState() == kStateConnectRequested)
                    DoConnect(connection, now);
            }
            while (ListNode* link = pings.PopFront())
            {
                NetConnection& connection = *static_cast<NetConnection*>(ConnectionOfLink(link));
                const uint32_t state = connection.GetState();
                if (state != kStateConnectRequested && state != kStateConnected && state != kStateReported && state != kStateIncoming)
                    continue;
                const ZNETConnectionProfile& profile = connection.config->profile;
                // Two signs end a connection: nothing received within the disconnect timeout, or a
                // smoothed round trip longer than that timeout.
                if (ZnetGtrThen32(now, connection.lastReceptionTime + profile.DisconnectTimeout) ||
                    connection.stats.smoothedRtt > profile.DisconnectTimeout)
                {
                    printf_console("Log: connection {%d} has been disconnected by timeout; address {%s}\n", int(connection.connectionId),
                                   AddressText(connection).c_str());
                    connection.SetError(kTimeout);
                    CloseConnection(connection);
                    continue;
                }
                SendPing(connection, now);
                uint32_t next = profile.PingTimeout;
                // Connections that are incoming, or have early pings left to send, use the shorter
                // interval so that handshake and round trip settle quickly.
                if (state == kStateIncoming)
                    next = profile.ReducedPingTimeout;
                else if (connection.stats.youngPings > 0)
                {
                    connection.stats.youngPings--;
                    next = profile.ReducedPingTimeout;
                }
                // Popping took the connection out of the timer, so without this no further ping
                // would be sent and the timeout would no longer be tested.
                m_Timer.AddPingTimer(&connection, next, now);
            }
            while (ListNode* link = rto.PopFront())
            {
                UserMessageEvent* event = EventOfLink(link);
                NetConnection* connection = FindConnection(event->connectionId);
                if (connection == nullptr)
                    continue;
                const uint32_t state = connection->GetState();
                if (state == kStateDisconnectRequested || state == kStateClosed || state == kStateFree)
                    continue;
                const NetChannel& channel = connection->channels[event->channelId];
                const uint16_t total = uint16_t(channel.qos.headerSize + event->length);
                if (!TakeSendPacket(*connection))
                {
                    printf_console("Error: no free messages for send packet\n");
                    // The event was already unlinked, so it must get a timer again or it would not
                    // be resent. The short wait is used because nothing was actually sent.
                    m_Timer.AddRTOTimer(event, connection->config->profile.MinUpdateTimeout);
                    continue;
                }
                if (total > MaxPayloadOf(*connection) - connection->packet->length)
                {
                    // The packet is full for now; the message tries again after the shortest
                    // interval.
                    m_Timer.AddRTOTimer(event, connection->config->profile.MinUpdateTimeout);
                    continue;
                }
                // The bytes before the payload still hold the header from the first send, so the
                // message keeps its reliable id and the receiver can recognize a duplicate.
                memcpy(connection->packet->Data() + connection->packet->length, event->data - channel.qos.headerSize, total);
                connection->packet->length = uint16_t(connection->packet->length + total);
                StartRetransmissionTimer(*connection, event);
            }
        }
    }

    // One step of the host's own registration per call. ProcessRelayPacket moves it from
    // connecting to registered; this method sends the repeats, the keep-alives and the leave
    // message.
    void Host::UpdateRelayRegistration(uint32_t now)
    {
        const sockaddr* relay = reinterpret_cast<const sockaddr*>(&m_Relay.relayAddress);
        switch (m_Relay.relayState)
        {
            case kRelayConnecting:
            {
                // Subtracting unsigned times gives the elapsed time even after the clock has
                // wrapped around.
                if (uint32_t(now - m_Relay.lastSendTime) <= m_RelayConnectTimeout)
                    return;
                if (m_Relay.attemptsLeft == 0)
                {
                    m_Relay.relayState = kRelayFailed;
                    printf_console("Cannot connect to relay server after {%d} attempt\n", int(m_Topology.defaultConfig.profile.MaxConnectionAttempt));
                    return;
                }
                m_Relay.attemptsLeft--;
                uint8_t packet[kRelayRegistrationSize];
                WriteRelayConnectionMessage(packet, m_Relay, 0);
                SendDatagram(packet, kRelayRegistrationSize, relay, m_Relay.relayAddressLength);
                m_Relay.lastSendTime = now;
                return;
            }
            case kRelayRegistered:
            case kRelayConnected:
            {
                // Keep-alives share lastSendTime with the registration, so the first one is due a
                // full interval after the last registration message.
                if (uint32_t(now - m_Relay.lastSendTime) <= m_RelayPingTimeout)
                    return;
                uint8_t packet[kRelayKeepAliveSize] = {0, 0, kRelayKeepAlive, 0, 0};
                WriteU16BE(packet + 3, m_Relay.hostNodeId);
                SendDatagram(packet, kRelayKeepAliveSize, relay, m_Relay.relayAddressLength);
                m_Relay.lastSendTime = now;
                return;
            }
            case kRelayLeaving:
            {
                // The leave message names the node the relay assigned; without one there is
                // nothing to leave. The state then changes to failed, so it is sent once.
                if (m_Relay.hostNodeId != 0)
                {
                    uint8_t packet[kRelayLeaveSize] = {0, 0, kRelayDisconnection, 0, 0};
                    WriteU16BE(packet + 3, m_Relay.hostNodeId);
                    SendDatagram(packet, kRelayLeaveSize, relay, m_Relay.relayAddressLength);
                }
                m_Relay.relayState = kRelayFailed;
                return;
            }
            default:
                return;
        }
    }

    // One send pass. Timers run before the connections are visited, so messages due again get into
    // the packets ahead of new ones.
    void Host::UpdateSend()
    {
        if (m_Connections == nullptr)
            return;
        uint32_t now = GetCurrentTimeStamp();
        if (m_Simulator != nullptr)
            ReleaseSimulatedSent(now);
        RunTimers(now);
        UpdateRelayRegistration(now);
        const uint16_t count = m_Connections->GetCount();
        for (uint16_t visited = 1; visited < count; visited++)
        {
            // Steps through ids 1 to count - 1, wrapping past 0. With a count of 4 and the cursor
            // at 2 the order is 3, 1, 2.
            m_SendCursor = uint16_t(m_SendCursor + 1 >= count ? 1 : m_SendCursor + 1);
            NetConnection& connection = m_Connections->Net(m_SendCursor);
            const uint32_t state = connection.GetState();
            if (state == kStateDisconnectRequested)
            {
                // The notice goes out before closing, since closing resets the connection it is
                // built from.
                SendDisconnect(connection);
                CloseConnection(connection);
            }
            else if (state == kStateConnectRequested && !connection.HasRunningTimer())
            {
                // A requested connection without a timer is either new or has just finished its
                // relay stage. Messages left in the queue are dropped before the request goes out.
                DiscardSendQueue(connection);
                DoConnect(connection, now);
            }
            else if (state == kStateReported)
            {
                // Data is sent in the reported state only; a connection that is connected but not
                // yet reported just gets its pings.
                SendPass(connection, now);
                // A pass can take a while, so the clock is read again for the connections that
                // follow.
                now = GetCurrentTimeStamp();
            }
        }
    }
}
