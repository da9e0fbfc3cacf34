#pragma once
// The transport's configuration: the records scripts fill field by field
// (connection profile and configuration, host profile and topology, global
// profile, simulator settings) and the internal forms a host is built from,
// which add what both peers must agree on (the configuration CRC) and the
// totals that size a host's tables.
#include <cstdint>
#include <vector>

// Timeouts above this are refused when a host is added: they would make the
// timer wheel's slot count and the largest timeout unreasonably large.
enum { kZNETMaxTimeoutMs = 3600000 };

struct ZNETConnectionProfile
{
    uint16_t PacketSize = 1500;
    uint16_t FragmentSize = 500;
    uint32_t ResendTimeout = 1200;
    uint32_t DisconnectTimeout = 2000;
    uint32_t ConnectTimeout = 2000;
    uint32_t PingTimeout = 500;
    uint32_t ReducedPingTimeout = 100;
    uint32_t RelayConnectTimeout = 5000;
    uint32_t RelayPingTimeout = 5000;
    uint32_t AllCostTimeout = 20;
    uint32_t AckMode = 0;
    uint8_t IsAcksLong = 0;
    uint8_t UsePlatformSpecificProtocols = 0;
    uint8_t NetworkDropThreshold = 5;
    uint8_t OverflowDropThreshold = 5;
    uint8_t MaxConnectionAttempt = 10;
    uint32_t AckDelay = 33;
    uint32_t MinUpdateTimeout = 10;
    uint16_t MaxCombinedReliableMessageSize = 100;
    uint16_t MaxCombinedReliableMessageCount = 10;
    uint16_t MaxSentMessageQueueSize = 1024;
    uint16_t WebSocketReceiveBufferMaxSize = 0;

    // False (and an error) below the largest per-packet header.
    bool SetPacketSize(uint16_t size);
};

struct ZNETConnectionConfig : ZNETConnectionProfile
{
    ZNETConnectionConfig() {}
    ZNETConnectionConfig(const ZNETConnectionConfig& other);
    ZNETConnectionConfig& operator=(const ZNETConnectionConfig& other);

    // The new channel's id; 0 (and an error) when 255 channels exist.
    uint8_t AddChannel(uint8_t qos);
    uint8_t GetChannel(uint8_t id) const;
    uint8_t GetChannelSize() const { return static_cast<uint8_t>(m_Channels.size()); }
    void SetAcks(bool isLong);
    const std::vector<uint8_t>& GetChannels() const { return m_Channels; }

private:
    std::vector<uint8_t> m_Channels;
};

struct ZNETHostProfile
{
    explicit ZNETHostProfile(uint16_t maxDefaultConnections = 0) : MaxDefaultConnections(maxDefaultConnections) {}
    uint16_t MaxDefaultConnections;
    uint16_t ReceivedPoolSize = 1024;
    uint16_t SentMessagePoolSize = 1024;
    float MessagePoolSizeGrowthFactor = 0.75f;
};

struct ZNETHostTopology : ZNETHostProfile
{
    ZNETHostTopology(const ZNETConnectionConfig* defaultConfig, uint16_t maxDefaultConnections);
    // The number of special configurations, which is the new one's id.
    uint16_t AddSpecialConnectionConfig(const ZNETConnectionConfig& config);

    ZNETConnectionConfig DefaultConfig;
    std::vector<ZNETConnectionConfig> SpecialConfigs;
};

enum ZNETReactorModel
{
    kSelectReactor = 0,
    kFixRateReactor = 1,
    kPollReactor = 2
};

struct ZNETGlobalProfile
{
    uint32_t ThreadAwakeTimeout = 10;
    uint8_t ReactorModel = kSelectReactor;
    uint16_t ReactorMaximumReceivedMessages = 1024;
    uint16_t ReactorMaximumSentMessages = 1024;
    uint16_t MaxPacketSize = 2000;
};

struct ZNETConnectionSimulatorConfig
{
    ZNETConnectionSimulatorConfig(int32_t sendMinDelay, int32_t sendAverageDelay, int32_t receiveMinDelay,
                                  int32_t receiveAverageDelay, float packetLossPercentage)
        : SendMinDelay(sendMinDelay), SendAverageDelay(sendAverageDelay), ReceiveMinDelay(receiveMinDelay),
          ReceiveAverageDelay(receiveAverageDelay), PacketLossPercentage(packetLossPercentage) {}
    int32_t SendMinDelay;
    int32_t SendAverageDelay;
    int32_t ReceiveMinDelay;
    int32_t ReceiveAverageDelay;
    float PacketLossPercentage;
};

namespace ZNET
{
    struct ConnectionConfig
    {
        explicit ConnectionConfig(const ZNETConnectionConfig& config);

        void InitCRC32();
        void CalculateMaxTimeout();
        // Whether a host may be built on this configuration (fragment size
        // within the packet, timeouts bounded); the first fault is logged.
        bool Validate() const;

        ZNETConnectionProfile profile;
        std::vector<uint8_t> channels;
        uint8_t channelCount;
        uint32_t crc;  // network byte order
        uint32_t maxTimeout;
    };

    struct HostTopology
    {
        explicit HostTopology(const ZNETHostTopology& topology);
        void CalculateThresholdValues();
        const ConnectionConfig& ConfigOfSlot(uint16_t slot) const
        {
            return slot >= 1 && slot <= specialCount ? specialConfigs[slot - 1] : defaultConfig;
        }
        bool Validate() const;

        ZNETHostProfile profile;
        ConnectionConfig defaultConfig;
        uint16_t specialCount;
        std::vector<ConnectionConfig> specialConfigs;

        uint16_t totalConnections;
        uint32_t totalChannels;
        uint32_t largestTimeout;
        uint16_t largestPacket;
        uint16_t smallestUpdateInterval;
    };

    typedef ZNETGlobalProfile GlobalConfig;

    struct ConnectionSimulatorParams : ZNETConnectionSimulatorConfig
    {
        explicit ConnectionSimulatorParams(const ZNETConnectionSimulatorConfig& config)
            : ZNETConnectionSimulatorConfig(config) {}
        uint32_t lastSendTime = 0;
        uint32_t lastReceiveTime = 0;
    };
}
