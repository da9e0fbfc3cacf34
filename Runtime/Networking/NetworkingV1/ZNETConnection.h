/*
 * Holds what a host knows about each of its peers and hands it out by slot number. ConnectionArray
 * owns both records of a slot together with their channels. In the reactor record, ConnectionStats
 * paces sending, the acknowledgement window keeps reliable events until they are confirmed, and
 * BandwidthRegulator can limit the byte rate. NetConnection::Reset starts a peer afresh but leaves
 * the shared state word, the error byte, the send queue and the buses alone; those are changed
 * through SetState, SetError and AssignSentQueue.
 */
#pragma once
// One peer of a host. Its state is split between the reactor-side record
// (NetConnection, which the host updates while it sends and receives) and
// the main-thread record (UsrConnection, through which messages are queued
// and events taken); the two share only the state word and the error byte.
#include <sys/socket.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Networking/NetworkingV1/ZNETTimer.h"

namespace ZNET
{
    // Some of these values also arrive as the reason byte of a disconnect packet (4, 9 and 10, for
    // example), so renumbering them would change what peers understand.
    enum TransportError : uint8_t
    {
        kOk = 0,
        kWrongHost = 1,
        kWrongConnection = 2,
        kWrongChannel = 3,
        kNoResources = 4,
        kBadMessage = 5,
        kTimeout = 6,
        kMessageTooLong = 7,
        kWrongOperation = 8,
        kVersionMismatch = 9,
        kConfigurationMismatch = 10
    };

    // The shared state word.
    enum ConnectionState : uint32_t
    {
        // The values share bits: 4 is contained in 12 and in 20, and 8 in 12. Compare the whole
        // word, because a test for one bit matches several states.
        kStateReserved = 0,
        kStateFree = 1,
        kStateDisconnectRequested = 2,
        kStateClosed = 3,
        kStateConnectRequested = 4,
        kStateConnected = 8,
        kStateReported = 12,
        kStateIncoming = 20
    };

    // As with the connection state, 12 contains the bits of both 4 and 8, so these are compared as
    // whole values.
    enum RelayState : uint8_t
    {
        kRelayIdle = 1,
        kRelayLeaving = 2,
        kRelayFailed = 3,
        kRelayConnecting = 4,
        kRelayRegistered = 8,
        kRelayConnected = 12
    };

    // The members have no initial values of their own. The owner value-initialises the struct, and
    // Reset then sets those that must not start at zero.
    struct ConnectionStats
    {
        uint32_t smoothedRtt;
        uint32_t smallestRtt;
        uint32_t peerSendTime;
        uint32_t pingArrivalTime;
        // The arrival time less the peer's send time and half the round trip. It is taken over
        // only from a round trip that becomes the smallest so far, as that one has the least
        // queueing in it.
        uint32_t clockOffset;
        // This rate and the three after it are whole percentages. The first two are measured here,
        // and the peer's pair comes from its pings and is what AdaptSendInterval judges by.
        uint8_t dropRate;
        uint8_t lossRate;
        uint8_t peerDropRate;
        uint8_t peerLossRate;
        // Cleared with bytesDropped whenever a drop rate has been computed, so the rate covers the
        // time since the previous calculation and not the whole connection.
        uint32_t bytesReceived;
        uint32_t bytesDropped;
        uint8_t packetsSentSincePing;
        uint8_t packetsSentAtLastPing;
        uint32_t packetsReceivedWithLost;
        uint32_t packetsLost;
        uint32_t packetsLostTotal;
        uint8_t packetsReceivedSincePing;
        uint8_t packetsReceivedAtLastPing;
        uint32_t nextSendTime;
        uint32_t sendInterval;
        uint8_t youngPings;

        void Reset(uint32_t interval, uint32_t now);
        // At a ping: the drop rate from the byte counters, the loss rate once
        // more than 100 packets have been counted.
        void CalculateDropRate();
        // Reset sets youngPings to 32, so a new connection starts out with the reduced ping
        // timeout.
        bool IsPingTimeoutReduced() const { return youngPings > 0; }
        // The peer's rates from a ping: the interval grows on drops, else shrinks.
        void AdaptSendInterval(const ZNETConnectionProfile& profile);
        // The wait before a reliable message is sent again: one and a half AckDelay, 1.14 smoothed
        // round trips and two send intervals, but at most ResendTimeout.
        uint32_t RetransmissionTimeout(const ZNETConnectionProfile& profile) const;
    };

    // An optional token bucket (set for relay connections).
    class BandwidthRegulator
    {
    public:
        void Set(uint32_t now, uint32_t bytesPerSecond, float bucketFactor);
        // With a capacity of zero CanSend accepts everything, so this switches the limit off.
        void Reset() { m_Rate = 0; m_Capacity = 0; m_Tokens = 0; m_LastRefill = 0; }
        // Refills from the time elapsed, then takes the bytes if they fit. A refusal takes nothing
        // but still keeps the refill.
        bool CanSend(uint32_t now, uint32_t bytes);
        // Charges bytes without asking first. The count stops at zero, because 20 tokens less 28
        // would otherwise wrap to a huge unsigned balance.
        void AddPacketOverhead(uint32_t bytes) { m_Tokens = bytes >= m_Tokens ? 0 : m_Tokens - bytes; }
        uint32_t GetTokens() const { return m_Tokens; }

    private:
        uint32_t m_Rate = 0;
        uint32_t m_Capacity = 0;
        uint32_t m_Tokens = 0;
        uint32_t m_LastRefill = 0;
    };

    struct RelayNetworkUser
    {
        // All bits set stands for no id, which leaves zero usable as a real one.
        uint64_t networkId = ~0ull;
        uint64_t sourceId = ~0ull;
        uint16_t nodeId = 0;
        uint8_t relayState = kRelayIdle;
        uint8_t attemptsLeft = 0;
        uint16_t sourceNode = 0;
        uint16_t destinationNode = 0;
        uint32_t lastSendTime = 0;
        sockaddr_storage relayAddress;
        socklen_t relayAddressLength = 0;
        // The relay address and its length are left as they are, so only the ids, the state, the
        // attempts and the send time start over.
        void Reset(uint8_t attempts)
        {
            networkId = sourceId = ~0ull;
            nodeId = sourceNode = destinationNode = 0;
            relayState = kRelayIdle;
            attemptsLeft = attempts;
            lastSendTime = 0;
        }
    };

    struct FragmentedMessageContext
    {
        struct Entry
        {
            ZnetMemoryBuffer* buffer;
            const uint8_t* data;
            uint16_t length;
        };
        uint8_t outgoingId = 0;
        uint8_t assemblingId = 0;
        Entry entries[kMaxFragments];
        uint8_t received = 0;
        uint8_t expected = 0;
        // Entry has no initial values, so without this the unused entries would hold stray
        // pointers.
        FragmentedMessageContext() { memset(entries, 0, sizeof(entries)); }
    };

    struct UsrChannel
    {
        uint8_t channelId = 0;
        QosDescriptor qos = {};
        std::atomic<UserMessageEvent*> receivedState{nullptr};
        std::atomic<UserMessageEvent*> sendState{nullptr};
        // Allocated by ConnectionArray for channels whose quality of service is fragmented and
        // freed by it; null for the others.
        FragmentedMessageContext* fragments = nullptr;
    };

    struct NetChannel
    {
        uint8_t channelId = 0;
        QosDescriptor qos = {};
        // The main-thread channel with the same index in the same slot, not owned here.
        UsrChannel* user = nullptr;
        UserMessageEvent* reorder[kReorderWindowSlots];
        uint8_t reorderHead = 0;
        uint8_t reorderExpected = 1;
        uint8_t outgoingSequence = 0;
        uint8_t lastReceived = 0;       // sequence number, or the last completed fragmented message id
        uint8_t currentFragmented = 0;  // the fragmented message in progress (0: none)
        uint8_t currentFragmentCount = 0;
        uint8_t fragmentsExpected = 0;
        NetChannel() { memset(reorder, 0, sizeof(reorder)); }
    };

    struct UsrConnection
    {
        std::atomic<uint32_t> state{kStateFree};
        std::atomic<uint8_t> error{kOk};
        MessageQueue<UserMessageEvent> sendQueue;
        UsrChannel* channels = nullptr;
        uint8_t channelCount = 0;
        uint16_t connectionId = 0;
        sockaddr_storage address;
        socklen_t addressLength = 0;
        UsrConnection() { sendQueue.Init(255); }
    };

    struct NetConnection : TimedConnection
    {
        // Points into the paired UsrConnection, as error does, so that record must live at least
        // as long as this one is used.
        std::atomic<uint32_t>* state = nullptr;
        std::atomic<uint8_t>* error = nullptr;
        uint16_t peerConnectionId = 0;
        uint8_t peerSession[2] = {0, 0};
        NetChannel* channels = nullptr;
        uint8_t channelCount = 0;
        sockaddr_storage address;
        socklen_t addressLength = 0;
        uint32_t lastReceptionTime = 0;
        uint32_t lastPingScheduling = 0;
        ConnectionStats stats = {};
        uint16_t packetId = 0;
        uint8_t session[2] = {0, 0};
        ReliableWindow received;
        uint16_t reliableIdsSent = 0;
        uint32_t lastReliableSend = 0;
        // Acknowledgement-only packets still to send: set to 3 by ResetSendAckCounter and lowered
        // by one each time such a packet is due.
        uint8_t ackCounter = 0;
        ReplayProtector replay;
        uint8_t connectAttemptsLeft = 0;
        ZnetMemoryBuffer* packet = nullptr;
        uint16_t dataHeaderSize = kPacketHeaderSize;
        uint16_t relayOffset = 0;
        uint16_t packetOverhead = 0;
        UserMessageEvent* pending = nullptr;
        RelayNetworkUser relay;
        const ConnectionConfig* config = nullptr;
        uint8_t highestChannel = 0;
        MessageQueue<UserMessageEvent>* sendQueue = nullptr;
        EventBus* eventBus = nullptr;
        PacketBus* packetBus = nullptr;
        // The acknowledgement window: unacknowledged reliable events, oldest first.
        uint8_t ackCount = 0;
        uint8_t ackNewest = 63;
        // 32, or 64 with long acknowledgements. The arrays below have 64 entries in either case,
        // so the window limit is this value and not the array size.
        uint8_t ackCapacity = 32;
        UserMessageEvent* ackEvents[64];
        bool acked[64];
        BandwidthRegulator bandwidth;
        // Set when the connection was opened with simulator settings.
        std::unique_ptr<ConnectionSimulatorParams> simulatorParams;

        NetConnection() { memset(ackEvents, 0, sizeof(ackEvents)); memset(acked, 0, sizeof(acked)); }
        void Reset(uint32_t now);
        void AssignSentQueue(MessageQueue<UserMessageEvent>* queue, EventBus* events, PacketBus* packets)
        {
            sendQueue = queue;
            eventBus = events;
            packetBus = packets;
        }
        void ResetShiftsAndAckSize();
        void ResetSendAckCounter() { ackCounter = 3; }
        // An acknowledgement-only packet is due: counts it and notes the time.
        bool ShouldSendAckAndReduceAckCounter(uint32_t now);
        bool IsAckDue(uint32_t now) const;
        bool IsAckWindowFull() const { return ackCount >= ackCapacity; }
        // The acquire load pairs with the store in SetState: whoever sees a new state also sees
        // what the other thread wrote before setting it.
        uint32_t GetState() const { return state->load(std::memory_order_acquire); }
        void SetState(uint32_t value)
        {
            std::atomic_thread_fence(std::memory_order_seq_cst);
            state->store(value, std::memory_order_seq_cst);
        }
        void SetError(uint8_t value) { error->store(value, std::memory_order_seq_cst); }
        bool IsRelayed() const { return relay.relayState == kRelayConnected; }
    };

    // The slots of one host: slot 0 unused, then the special connections,
    // then the ordinary ones; each with its channels on both sides.
    class ConnectionArray
    {
    public:
        explicit ConnectionArray(const HostTopology& topology);
        ~ConnectionArray();
        // The array deletes raw pointers in its destructor, so a copy would free the same records
        // twice.
        ConnectionArray(const ConnectionArray&) = delete;
        ConnectionArray& operator=(const ConnectionArray&) = delete;
        uint16_t GetCount() const { return uint16_t(m_Usr.size()); }
        // The id isn't checked here or in Net; the caller must keep it below GetCount().
        UsrConnection& User(uint16_t id) { return *m_Usr[id]; }
        NetConnection& Net(uint16_t id) { return *m_Net[id]; }
        const HostTopology& Topology() const { return m_Topology; }

    private:
        const HostTopology& m_Topology;
        std::vector<UsrConnection*> m_Usr;
        std::vector<NetConnection*> m_Net;
        std::vector<UsrChannel*> m_UsrChannels;
        std::vector<NetChannel*> m_NetChannels;
    };
}
