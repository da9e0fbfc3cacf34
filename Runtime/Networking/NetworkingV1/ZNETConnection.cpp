/*
 * Holds the per-connection side of a host: link statistics, send pacing, acknowledgement
 * bookkeeping and the table of connections. ConnectionArray builds a user record and a network
 * record for each slot and joins them by pointers, so both sides see one state and one error, then
 * runs NetConnection::Reset once the configuration is in place. Elapsed times are unsigned
 * differences, which stay right when the clock wraps.
 */
#include "Runtime/Networking/NetworkingV1/ZNETConnection.h"
#include <algorithm>
#include "Runtime/Networking/NetworkingV1/ZNETTime.h"

namespace ZNET
{
    void ConnectionStats::Reset(uint32_t interval, uint32_t now)
    {
        *this = ConnectionStats();
        // The largest value stands for no sample yet, so a first measured round trip comes out
        // smaller.
        smallestRtt = 0xFFFFFFFFu;
        sendInterval = interval;
        nextSendTime = now;
        // No ping of the peer's yet: pings echo time 0 until one arrives (a
        // time of this side's clock would be taken by the peer for one of
        // its own, and the distance between the clocks for the round trip).
        peerSendTime = 0;
        pingArrivalTime = now;
        youngPings = 32;
    }

    // Turns the byte counters into a percentage and starts a new period: 20 bytes dropped against
    // 400 received give 5. With nothing received the rate is 0, and the packet counters are left
    // to build up.
    void ConnectionStats::CalculateDropRate()
    {
        if (bytesReceived == 0)
        {
            dropRate = 0;
            return;
        }
        dropRate = uint8_t(std::min(100.0f, float(bytesDropped) / float(bytesReceived) * 100.0f));
        bytesReceived = bytesDropped = 0;
        // Up to 100 packets the previous loss rate stands and the counts carry over to the next
        // call.
        if (packetsReceivedWithLost > 100)
        {
            lossRate = uint8_t(std::min(100.0f, float(packetsLost) / float(packetsReceivedWithLost) * 100.0f));
            packetsReceivedWithLost = packetsLost = 0;
        }
    }

    // Reacts to the rates the peer reported. Above either threshold (equal is not enough) the
    // interval grows by an eighth, otherwise it shrinks by an eighth, down to MinUpdateTimeout: 80
    // becomes 90 or 70.
    void ConnectionStats::AdaptSendInterval(const ZNETConnectionProfile& profile)
    {
        if (peerDropRate > profile.OverflowDropThreshold || peerLossRate > profile.NetworkDropThreshold)
        {
            const uint64_t grown = uint64_t(double(sendInterval) * 1.125);
            // Truncation would freeze short intervals: 7 x 1.125 is 7.875, which is 7 again, so 7
            // doubles to 14. From 8 upward an eighth is at least 1.
            const uint64_t next = grown == sendInterval ? uint64_t(sendInterval) * 2 : grown;
            sendInterval = uint32_t(std::min<uint64_t>(next, 0xFFFFFFFFu));
        }
        else
        {
            sendInterval = std::max<uint32_t>(uint32_t(double(sendInterval) * 0.875), profile.MinUpdateTimeout);
        }
    }

    // With AckDelay 33, a smoothed round trip of 100 and an interval of 10 this is 49.5 + 114 +
    // 20, so 183 ms; ResendTimeout is the ceiling.
    uint32_t ConnectionStats::RetransmissionTimeout(const ZNETConnectionProfile& profile) const
    {
        const double rto = profile.AckDelay * 1.5 + smoothedRtt * 1.14 + 2.0 * sendInterval;
        return rto >= double(profile.ResendTimeout) ? profile.ResendTimeout : uint32_t(rto);
    }

    void BandwidthRegulator::Set(uint32_t now, uint32_t bytesPerSecond, float bucketFactor)
    {
        if (bucketFactor < 1.0f)
            bucketFactor = 1.0f;
        m_Rate = bytesPerSecond;
        m_Capacity = uint32_t(std::min(double(bytesPerSecond) * bucketFactor, 4294967295.0));
        m_Tokens = m_Capacity;
        m_LastRefill = now;
    }

    bool BandwidthRegulator::CanSend(uint32_t now, uint32_t bytes)
    {
        // Zero capacity means no limit, so setting a rate of 0 lifts the limit.
        if (m_Capacity == 0)
            return true;
        // The product needs 64 bits: 10,000,000 bytes per second over 500 ms is 5,000,000,000
        // before the division.
        const uint64_t grown = uint64_t(m_Tokens) + uint64_t(m_Rate) * uint32_t(now - m_LastRefill) / 1000;
        m_Tokens = uint32_t(std::min<uint64_t>(grown, m_Capacity));
        m_LastRefill = now;
        if (m_Tokens < bytes)
            return false;
        m_Tokens -= bytes;
        return true;
    }

    // Derives sizes from the acknowledgement mode and the address family, and forgets all
    // acknowledgements, so config and address must be set before it runs.
    void NetConnection::ResetShiftsAndAckSize()
    {
        const uint32_t mode = config != nullptr ? config->profile.AckMode : 0;
        dataHeaderSize = mode == 0 ? kPacketHeaderSize : mode == 1 ? kShortAckHeaderSize : kLongAckHeaderSize;
        relayOffset = 0;
        // UDP and IPv4 (IPv6) headers on top of ours.
        packetOverhead = uint16_t(dataHeaderSize + 8 + (address.ss_family == AF_INET6 ? 40 : 20));
        ackCapacity = mode == 2 ? 64 : 32;
        ackCount = 0;
        ackNewest = 63;
        memset(ackEvents, 0, sizeof(ackEvents));
        memset(acked, 0, sizeof(acked));
        received.Reset(ackCapacity);
    }

    void NetConnection::Reset(uint32_t now)
    {
        const uint8_t attempts = config != nullptr ? config->profile.MaxConnectionAttempt : 0;
        connectAttemptsLeft = attempts;
        relay.Reset(attempts);
        stats.Reset(config != nullptr ? config->profile.MinUpdateTimeout : 10, now);
        memset(&address, 0, sizeof(address));
        addressLength = 0;
        // Follows the clearing of the address, so the overhead counts an IPv4 header here.
        ResetShiftsAndAckSize();
        packet = nullptr;
        pending = nullptr;
        lastReceptionTime = now - 1500;
        lastPingScheduling = now;
        peerConnectionId = 0;
        replay.Reset();
        packetId = uint16_t(GetRand());
        const uint16_t own = uint16_t(GetRandNotZero());
        WriteU16BE(session, own);
        peerSession[0] = peerSession[1] = 0;
        reliableIdsSent = 0;
        lastReliableSend = now;
        ackCounter = 0;
        bandwidth.Reset();
        simulatorParams.reset();
    }

    bool NetConnection::IsAckDue(uint32_t now) const
    {
        const uint32_t delay = config != nullptr ? config->profile.AckDelay : 0;
        return ackCounter != 0 && uint32_t(now - lastReliableSend) > delay;
    }

    // A true answer uses up one owed acknowledgement and restarts the delay; IsAckDue asks the
    // same without side effects.
    bool NetConnection::ShouldSendAckAndReduceAckCounter(uint32_t now)
    {
        if (!IsAckDue(now))
            return false;
        ackCounter--;
        lastReliableSend = now;
        return true;
    }

    ConnectionArray::ConnectionArray(const HostTopology& topology) : m_Topology(topology)
    {
        const uint16_t count = topology.totalConnections;
        m_Usr.resize(count);
        m_Net.resize(count);
        for (uint16_t id = 0; id < count; id++)
        {
            const ConnectionConfig& config = topology.ConfigOfSlot(id);
            UsrConnection* usr = new UsrConnection();
            NetConnection* net = new NetConnection();
            usr->connectionId = id;
            net->connectionId = id;
            net->state = &usr->state;
            net->error = &usr->error;
            // Points into the caller's topology, which must therefore outlive this array and keep
            // its special configurations in place.
            net->config = &config;
            usr->channelCount = net->channelCount = config.channelCount;
            net->highestChannel = config.channelCount == 0 ? 0 : uint8_t(config.channelCount - 1);
            if (config.channelCount != 0)
            {
                usr->channels = new UsrChannel[config.channelCount];
                net->channels = new NetChannel[config.channelCount];
                m_UsrChannels.push_back(usr->channels);
                m_NetChannels.push_back(net->channels);
            }
            for (uint8_t c = 0; c < config.channelCount; c++)
            {
                UsrChannel& u = usr->channels[c];
                NetChannel& n = net->channels[c];
                u.channelId = n.channelId = c;
                u.qos = n.qos = GetQosDescriptor(config.channels[c]);
                n.user = &u;
                if (u.qos.IsFragmented())
                    u.fragments = new FragmentedMessageContext();
            }
            // Comes after config is set, because Reset reads the attempts, the interval and the
            // header size from it.
            net->Reset(0);
            m_Usr[id] = usr;
            m_Net[id] = net;
        }
    }

    ConnectionArray::~ConnectionArray()
    {
        for (size_t id = 0; id < m_Usr.size(); id++)
        {
            // Fragment contexts go first: they are reached through the connections and channel
            // arrays freed after them.
            for (uint8_t c = 0; c < m_Usr[id]->channelCount; c++)
                delete m_Usr[id]->channels[c].fragments;
            delete m_Usr[id];
            delete m_Net[id];
        }
        for (UsrChannel* channels : m_UsrChannels)
            delete[] channels;
        for (NetChannel* channels : m_NetChannels)
            delete[] channels;
    }
}
