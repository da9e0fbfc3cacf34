// The transport's configuration records: their refusals, the acknowledgement
// mode a channel list implies, the configuration CRC both peers must share,
// the largest timeout and a topology's slot and table totals.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Testing/LogCapture.h"

namespace
{
    // The CRC field is held in network byte order, so its bytes are read big-endian here. That
    // gives the same number on hosts of either byte order, and it can be compared with a plain
    // literal.
    uint32_t HostOrderCrc(const ZNETConnectionConfig& config)
    {
        ZNET::ConnectionConfig internal(config);
        return ZNET::ReadU32BE(reinterpret_cast<const uint8_t*>(&internal.crc));
    }

    ZNETConnectionConfig WithChannel(uint8_t qos)
    {
        ZNETConnectionConfig config;
        config.AddChannel(qos);
        return config;
    }
}

TEST(ZnetConfig, PacketSizeBelowTheLargestHeaderIsRefused)
{
    LogCapture log;
    ZNETConnectionProfile profile;
    // 27 is one byte under the minimum: the setter returns false and leaves PacketSize as it was.
    // 28 is accepted below, so the limit is inclusive.
    EXPECT_FALSE(profile.SetPacketSize(27));
    EXPECT_EQ(1500, profile.PacketSize);
    EXPECT_NE(std::string::npos, log.Text().find("Packet size {27} is too small, min MTU {28}"));
    EXPECT_TRUE(profile.SetPacketSize(28));
    EXPECT_EQ(28, profile.PacketSize);
}

TEST(ZnetConfig, TheChannelListHoldsAtMost255Channels)
{
    LogCapture log;
    ZNETConnectionConfig config;
    EXPECT_EQ(0, config.AddChannel(kZNETUnreliable));
    // This adds 253 channels to the first one. The next add is therefore the 255th channel and
    // gets index 254, the last one available.
    for (int i = 1; i < 254; i++)
        config.AddChannel(kZNETUnreliable);
    EXPECT_EQ(254, config.AddChannel(kZNETReliable));
    // A refused add returns 0, which is also the index of the first channel. The return value
    // alone can't tell the two apart, hence the checks on the size and the log.
    EXPECT_EQ(0, config.AddChannel(kZNETReliable));
    EXPECT_EQ(255, config.GetChannelSize());
    EXPECT_NE(std::string::npos, log.Text().find("exceeded channel limit, maximum allowed channels is 255"));
    EXPECT_EQ(kZNETReliable, config.GetChannel(254));
    // Valid indexes run from 0 to 254. An index past the end logs a message and reads as 0 instead
    // of touching memory beyond the list.
    EXPECT_EQ(0, config.GetChannel(255));
    EXPECT_NE(std::string::npos, log.Text().find("Channel num out of range max channel {254} requested channel {255}"));
}

TEST(ZnetConfig, AckModeFollowsTheReliableChannelsAndTheLongFlag)
{
    // Without a reliable channel the mode stays 0 even when the long flag is set. With one, the
    // flag selects between mode 1 (short block, 12-byte header) and mode 2 (long block, 16-byte
    // header).
    struct Case
    {
        uint8_t first, second;
        bool longAcks;
        uint32_t ackMode;
        int headerSize;
    } cases[] = {
        {kZNETUnreliable, kZNETStateUpdate, true, 0, 6},
        {kZNETUnreliableSequenced, kZNETUnreliableFragmented, false, 0, 6},
        {kZNETUnreliable, kZNETReliable, false, 1, 12},
        {kZNETReliableSequenced, kZNETUnreliable, true, 2, 16},
        {kZNETAllCostDelivery, kZNETReliableStateUpdate, true, 2, 16},
    };
    for (const Case& c : cases)
    {
        ZNETConnectionConfig config;
        config.AddChannel(c.first);
        // The flag is set between the two channels, so the rows cover a reliable channel added
        // before it as well as after it. In the fourth row the reliable channel is already there
        // and its mode still ends as 2.
        config.SetAcks(c.longAcks);
        config.AddChannel(c.second);
        EXPECT_EQ(c.ackMode, config.AckMode) << int(c.first) << "/" << int(c.second);
        const int header = config.AckMode == 0 ? ZNET::kPacketHeaderSize
                           : config.AckMode == 1 ? ZNET::kShortAckHeaderSize : ZNET::kLongAckHeaderSize;
        EXPECT_EQ(c.headerSize, header);
        // A copy re-applies the long flag and keeps the mode.
        ZNETConnectionConfig copy(config);
        EXPECT_EQ(c.ackMode, copy.AckMode);
    }
    // Clearing the flag leaves a mode already set.
    ZNETConnectionConfig config;
    // Here the flag comes before any channel exists. It has to be remembered so that the reliable
    // channel added next selects mode 2.
    config.SetAcks(true);
    config.AddChannel(kZNETReliable);
    config.SetAcks(false);
    EXPECT_EQ(2u, config.AckMode);
}

TEST(ZnetConfig, TheCrcCoversTheListedFieldsOnly)
{
    EXPECT_EQ(0x99194583u, HostOrderCrc(WithChannel(kZNETReliable)));
    EXPECT_EQ(0xB2679F3Cu, HostOrderCrc(WithChannel(kZNETUnreliable)));
    ZNETConnectionConfig reducedPing = WithChannel(kZNETReliable);
    // Only this timeout differs from the first config, and the CRC changes with it, so both peers
    // must agree on its value.
    reducedPing.ReducedPingTimeout = 101;
    EXPECT_EQ(0x3771D412u, HostOrderCrc(reducedPing));
    ZNETConnectionConfig uncovered = WithChannel(kZNETReliable);
    // These four settings may differ between two peers without a configuration mismatch, because
    // the CRC comes out the same as for the untouched config.
    uncovered.AckDelay = 200;
    uncovered.MinUpdateTimeout = 3;
    uncovered.MaxConnectionAttempt = 2;
    uncovered.MaxCombinedReliableMessageSize = 300;
    EXPECT_EQ(0x99194583u, HostOrderCrc(uncovered));
    // Stored in network order: the first byte in memory is the high byte.
    ZNET::ConnectionConfig internal(WithChannel(kZNETReliable));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&internal.crc);
    EXPECT_EQ(0x99, bytes[0]);
    EXPECT_EQ(0x83, bytes[3]);
}

TEST(ZnetConfig, MaxTimeoutIsTheLargestTimeoutPlusTheUpdateInterval)
{
    LogCapture log;
    ZNETConnectionConfig config = WithChannel(kZNETReliable);
    config.RelayPingTimeout = 7000;
    // Zero is replaced by 10 before the sum is made: the largest timeout, 7000, plus 10 gives
    // 7010.
    config.MinUpdateTimeout = 0;
    ZNET::ConnectionConfig internal(config);
    EXPECT_EQ(10u, internal.profile.MinUpdateTimeout);
    EXPECT_EQ(7010u, internal.maxTimeout);
    EXPECT_NE(std::string::npos, log.Text().find("MinUpdateTimeout should be >0. Default value 10ms will be used instead."));
    // A timeout near the top of the range saturates instead of wrapping.
    config.DisconnectTimeout = 0xFFFFFFF0u;
    // In 32 bits 0xFFFFFFF0 + 100 would wrap to 84, a tiny timeout, so the sum is held at the
    // maximum.
    config.MinUpdateTimeout = 100;
    EXPECT_EQ(0xFFFFFFFFu, ZNET::ConnectionConfig(config).maxTimeout);
}

TEST(ZnetConfig, ATopologyCountsSlotZeroTheSpecialAndTheDefaultConnections)
{
    ZNETConnectionConfig ordinary;
    ordinary.AddChannel(kZNETReliable);
    ordinary.AddChannel(kZNETUnreliable);
    ZNETConnectionConfig special;
    special.AddChannel(kZNETUnreliable);
    special.PacketSize = 1800;
    special.MinUpdateTimeout = 4;
    special.ConnectTimeout = 9000;
    // Four ordinary connections, one special one and slot 0 make the six slots expected below.
    ZNETHostTopology topology(&ordinary, 4);
    EXPECT_EQ(1, topology.AddSpecialConnectionConfig(special));
    ZNET::HostTopology internal(topology);
    EXPECT_EQ(6, internal.totalConnections);
    // Slot 0 and slots 2 to 5 carry the ordinary config's two channels each and slot 1 carries the
    // special one's single channel: 5 x 2 + 1 = 11.
    EXPECT_EQ(5u * 2 + 1, internal.totalChannels);
    // The host-wide limits are the extremes over both configs, and here the special config
    // supplies each of them. Its timeout is 9000 + 4 = 9004.
    EXPECT_EQ(1800, internal.largestPacket);
    EXPECT_EQ(4, internal.smallestUpdateInterval);
    EXPECT_EQ(9004u, internal.largestTimeout);
    EXPECT_EQ(1, internal.ConfigOfSlot(1).channelCount);
    for (uint16_t slot = 2; slot <= 5; slot++)
        EXPECT_EQ(2, internal.ConfigOfSlot(slot).channelCount);
    EXPECT_EQ(1024, topology.ReceivedPoolSize);
    EXPECT_EQ(1024, topology.SentMessagePoolSize);
    EXPECT_FLOAT_EQ(0.75f, topology.MessagePoolSizeGrowthFactor);
}

TEST(ZnetConfig, AHostRefusesFragmentSizesAndTimeoutsOutsideTheirLimits)
{
    // The rows sit on both sides of each limit. The largest fragment is the packet size less 36
    // bytes (1500 gives 1464, 100 gives 64), a zero fragment size is refused, and the ping timeout
    // may be at most 3600000.
    struct Case
    {
        uint16_t packetSize, fragmentSize;
        uint32_t pingTimeout;
        bool valid;
    } cases[] = {
        {1500, 500, 500, true},
        {1500, 0, 500, false},
        {1500, 1464, 500, true},
        {1500, 1465, 500, false},
        {100, 64, 500, true},
        {100, 65, 500, false},
        {1500, 500, 3600000, true},
        {1500, 500, 3600001, false},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        ZNETConnectionConfig config = WithChannel(kZNETReliableFragmented);
        config.PacketSize = c.packetSize;
        config.FragmentSize = c.fragmentSize;
        config.PingTimeout = c.pingTimeout;
        ZNETHostTopology topology(&config, 2);
        EXPECT_EQ(c.valid, ZNET::HostTopology(topology).Validate())
            << c.packetSize << " " << c.fragmentSize << " " << c.pingTimeout;
    }
}

TEST(ZnetConfig, GlobalAndSimulatorDefaults)
{
    ZNETGlobalProfile global;
    EXPECT_EQ(10u, global.ThreadAwakeTimeout);
    EXPECT_EQ(0, global.ReactorModel);
    EXPECT_EQ(1024, global.ReactorMaximumReceivedMessages);
    EXPECT_EQ(1024, global.ReactorMaximumSentMessages);
    EXPECT_EQ(2000, global.MaxPacketSize);
    // The five arguments all differ, so a value copied into the wrong field would show up in the
    // checks.
    ZNET::ConnectionSimulatorParams params(ZNETConnectionSimulatorConfig(1, 2, 3, 4, 5.5f));
    EXPECT_EQ(3, params.ReceiveMinDelay);
    EXPECT_FLOAT_EQ(5.5f, params.PacketLossPercentage);
    EXPECT_EQ(0u, params.lastSendTime);
    EXPECT_EQ(0u, params.lastReceiveTime);
}
