/*
 * Turns the settings filled in by callers into the checked, self-contained form a host is built
 * from. Channels and special configurations are gathered in the outer records first; the ZNET
 * structures then copy them and derive the CRC, the largest timeout and the table totals once, in
 * their constructors. Later changes to the outer records do not reach those copies. Construction
 * succeeds even with unusable values, so Validate has to be asked before the totals are relied on.
 */
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include <algorithm>
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"

bool ZNETConnectionProfile::SetPacketSize(uint16_t size)
{
    // PacketSize is a public field, so this check covers only callers that come through here;
    // Validate tests the size again through the fragment limit.
    if (size < ZNET::kMaxHeaderSize)
    {
        ErrorStringMsg("Packet size {%d} is too small, min MTU {%d}", int(size), int(ZNET::kMaxHeaderSize));
        return false;
    }
    PacketSize = size;
    return true;
}

ZNETConnectionConfig::ZNETConnectionConfig(const ZNETConnectionConfig& other)
    : ZNETConnectionProfile(other), m_Channels(other.m_Channels)
{
    // IsAcksLong can be written directly, leaving AckMode behind. If it was set to 1 after a
    // reliable channel had made AckMode 1, the copy gets AckMode 2 here. With IsAcksLong at 0 the
    // copied AckMode stands.
    SetAcks(IsAcksLong != 0);
}

ZNETConnectionConfig& ZNETConnectionConfig::operator=(const ZNETConnectionConfig& other)
{
    static_cast<ZNETConnectionProfile&>(*this) = other;
    m_Channels = other.m_Channels;
    SetAcks(IsAcksLong != 0);
    return *this;
}

uint8_t ZNETConnectionConfig::AddChannel(uint8_t qos)
{
    // Keeps the count within the uint8_t of GetChannelSize, where 256 channels would read as 0.
    // Ids therefore run from 0 to 254.
    if (m_Channels.size() >= 255)
    {
        ErrorString("exceeded channel limit, maximum allowed channels is 255");
        return 0;
    }
    m_Channels.push_back(qos);
    // An unreliable channel leaves AckMode alone, so it stays 0 in a default configuration until
    // the first reliable channel is added.
    if (ZNET::IsReliableQos(qos))
        AckMode = IsAcksLong ? 2 : 1;
    return static_cast<uint8_t>(m_Channels.size() - 1);
}

uint8_t ZNETConnectionConfig::GetChannel(uint8_t id) const
{
    if (id >= m_Channels.size())
    {
        ErrorStringMsg("Channel num out of range max channel {%d} requested channel {%d}", int(m_Channels.size()) - 1, int(id));
        return 0;
    }
    return m_Channels[id];
}

void ZNETConnectionConfig::SetAcks(bool isLong)
{
    IsAcksLong = isLong ? 1 : 0;
    if (!isLong)
        return;
    // One reliable channel is enough. If none exists yet, AddChannel picks mode 2 later from
    // IsAcksLong.
    for (uint8_t qos : m_Channels)
        if (ZNET::IsReliableQos(qos))
        {
            AckMode = 2;
            return;
        }
}

ZNETHostTopology::ZNETHostTopology(const ZNETConnectionConfig* defaultConfig, uint16_t maxDefaultConnections)
    : ZNETHostProfile(maxDefaultConnections)
{
    // A null pointer leaves the default-constructed configuration, which has no channels.
    if (defaultConfig != nullptr)
        DefaultConfig = *defaultConfig;
}

uint16_t ZNETHostTopology::AddSpecialConnectionConfig(const ZNETConnectionConfig& config)
{
    if (SpecialConfigs.size() >= 65535)
    {
        ErrorString("exceeded special config limit, maximum allowed channels is 65535");
        return static_cast<uint16_t>(SpecialConfigs.size());
    }
    SpecialConfigs.push_back(config);
    // Ids start at 1, matching ConfigOfSlot, which reads slot n from specialConfigs[n - 1] and
    // gives slot 0 the default configuration.
    return static_cast<uint16_t>(SpecialConfigs.size());
}

namespace ZNET
{
    ConnectionConfig::ConnectionConfig(const ZNETConnectionConfig& config)
        : profile(config), channels(config.GetChannels()), channelCount(config.GetChannelSize()), crc(0), maxTimeout(0)
    {
        // Only the internal copy is corrected, and this must happen before CalculateMaxTimeout,
        // which adds MinUpdateTimeout.
        if (profile.MinUpdateTimeout == 0)
        {
            ErrorString("MinUpdateTimeout should be >0. Default value 10ms will be used instead.");
            profile.MinUpdateTimeout = 10;
        }
        InitCRC32();
        CalculateMaxTimeout();
    }

    // Both peers must feed the same fields in the same order and widths, or equal configurations
    // would give different values. Numbers are written big-endian first, so the host's byte order
    // does not matter. AckDelay, MinUpdateTimeout, the drop thresholds and the combined-message
    // and queue limits are left out, so peers may differ in them.
    void ConnectionConfig::InitCRC32()
    {
        uint32_t c = CRCBegin();
        if (!channels.empty())
            c = CRCFeed(c, channels.data(), channels.size());
        uint8_t sizes[4];
        WriteU16BE(sizes, profile.PacketSize);
        WriteU16BE(sizes + 2, profile.FragmentSize);
        c = CRCFeed(c, sizes, sizeof(sizes));
        const uint32_t timeouts[8] = {profile.ResendTimeout, profile.DisconnectTimeout, profile.ConnectTimeout,
                                      profile.PingTimeout, profile.ReducedPingTimeout, profile.RelayConnectTimeout,
                                      profile.RelayPingTimeout, profile.AllCostTimeout};
        for (uint32_t t : timeouts)
        {
            uint8_t bytes[4];
            WriteU32BE(bytes, t);
            c = CRCFeed(c, bytes, 4);
        }
        const uint8_t tail[3] = {uint8_t(profile.AckMode), profile.IsAcksLong, profile.UsePlatformSpecificProtocols};
        c = CRCFeed(c, tail, 3);
        // Kept in network order, as the peer receives it.
        uint8_t network[4];
        WriteU32BE(network, CRCDone(c));
        // Copying the bytes fixes their order in memory, not the integer's value: a CRC of
        // 0x11223344 is stored as 11 22 33 44, which a little-endian host reads as 0x44332211.
        // Convert it before using it as a number.
        memcpy(&crc, network, 4);
    }

    void ConnectionConfig::CalculateMaxTimeout()
    {
        // With the default profile the largest is 5000, and adding MinUpdateTimeout of 10 gives
        // 5010.
        const uint32_t largest = std::max({profile.ConnectTimeout, profile.ResendTimeout, profile.PingTimeout,
                                           profile.ReducedPingTimeout, profile.RelayConnectTimeout,
                                           profile.RelayPingTimeout, profile.AllCostTimeout, profile.DisconnectTimeout});
        // Saturates instead of wrapping; such a configuration fails Validate.
        const uint64_t sum = uint64_t(largest) + profile.MinUpdateTimeout;
        maxTimeout = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
    }

    bool ConnectionConfig::Validate() const
    {
        // Signed arithmetic lets a tiny PacketSize give a negative limit, which refuses every
        // FragmentSize; unsigned arithmetic would wrap to a huge one.
        const int largestFragment = int(profile.PacketSize) - kMaxHeaderSize - 8;
        if (profile.FragmentSize < 1 || int(profile.FragmentSize) > largestFragment)
        {
            ErrorStringMsg("FragmentSize {%d} must lie between 1 and {%d} (PacketSize - %d)", int(profile.FragmentSize),
                           largestFragment, int(kMaxHeaderSize) + 8);
            return false;
        }
        // Covers AckDelay and MinUpdateTimeout as well, which the CRC omits. Once all ten pass,
        // maxTimeout is at most 7200000: the largest timeout plus MinUpdateTimeout.
        const uint32_t timeouts[10] = {profile.ResendTimeout, profile.DisconnectTimeout, profile.ConnectTimeout,
                                       profile.PingTimeout, profile.ReducedPingTimeout, profile.RelayConnectTimeout,
                                       profile.RelayPingTimeout, profile.AllCostTimeout, profile.AckDelay,
                                       profile.MinUpdateTimeout};
        for (uint32_t t : timeouts)
            if (t > kZNETMaxTimeoutMs)
            {
                ErrorStringMsg("Timeout {%u} is too big, maximum {%d} ms", t, int(kZNETMaxTimeoutMs));
                return false;
            }
        return true;
    }

    HostTopology::HostTopology(const ZNETHostTopology& topology)
        : profile(topology), defaultConfig(topology.DefaultConfig),
          specialCount(static_cast<uint16_t>(topology.SpecialConfigs.size())), totalConnections(0), totalChannels(0),
          largestTimeout(0), largestPacket(0), smallestUpdateInterval(0)
    {
        specialConfigs.reserve(specialCount);
        for (const ZNETConnectionConfig& special : topology.SpecialConfigs)
            specialConfigs.emplace_back(special);
        // Comes last because it reads defaultConfig and the finished specialConfigs.
        CalculateThresholdValues();
    }

    void HostTopology::CalculateThresholdValues()
    {
        // One connection is added to the default and special ones: 10 default and 2 special make
        // 13. The cast wraps at 65536, which is why Validate repeats the sum in 32 bits.
        totalConnections = static_cast<uint16_t>(profile.MaxDefaultConnections + specialCount + 1);
        // The added connection counts with the default channels: 10 default connections with 3
        // channels give 33, before each special configuration adds its own.
        totalChannels = (uint32_t(profile.MaxDefaultConnections) + 1) * defaultConfig.channelCount;
        largestTimeout = defaultConfig.maxTimeout;
        largestPacket = defaultConfig.profile.PacketSize;
        // Clamped before narrowing: 70000 becomes 65535, where a bare cast would give 4464.
        smallestUpdateInterval = static_cast<uint16_t>(std::min<uint32_t>(defaultConfig.profile.MinUpdateTimeout, 0xFFFF));
        for (const ConnectionConfig& special : specialConfigs)
        {
            totalChannels += special.channelCount;
            largestTimeout = std::max(largestTimeout, special.maxTimeout);
            largestPacket = std::max(largestPacket, special.profile.PacketSize);
            smallestUpdateInterval = static_cast<uint16_t>(
                std::min<uint32_t>(smallestUpdateInterval, special.profile.MinUpdateTimeout));
        }
    }

    bool HostTopology::Validate() const
    {
        // A sum of exactly 65535 still passes. The checks stop at the first failure, so later
        // configurations are not examined or logged.
        if (uint32_t(profile.MaxDefaultConnections) + specialCount + 1 > 0xFFFF)
        {
            ErrorString("Host topology has too many connections");
            return false;
        }
        if (!defaultConfig.Validate())
            return false;
        for (const ConnectionConfig& special : specialConfigs)
            if (!special.Validate())
                return false;
        return true;
    }
}
