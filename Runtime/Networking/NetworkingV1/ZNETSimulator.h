#pragma once
// Delays and drops the packets of connections opened with simulator
// settings, for trying a game under a bad network: outgoing packets,
// incoming data packets and incoming pings each wait on a timing wheel whose
// tick is the host's smallest simulated delay. Reactor thread only.
#include <sys/socket.h>
#include <cstdint>
#include <memory>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETConnection.h"
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Utilities/MemoryPool.h"

namespace ZNET
{
    struct SimulatedPacket
    {
        ListNode link;
        sockaddr_storage address;
        socklen_t addressLength;
        uint16_t length;
        uint16_t connectionId;
        uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    };

    class NetworkSimulator
    {
    public:
        NetworkSimulator(uint16_t maxPacketLength, uint32_t recordsPerBlock, uint32_t minTimeout, uint32_t maxTimeout);
        ~NetworkSimulator();
        NetworkSimulator(const NetworkSimulator&) = delete;
        NetworkSimulator& operator=(const NetworkSimulator&) = delete;

        // Records per pool block: the packets the longest delay can hold
        // back on every connection at the fastest send rate.
        static uint32_t RecordsPerBlock(uint32_t maxTimeout, uint32_t totalConnections, uint32_t smallestUpdateInterval);

        // True when the simulator took the packet (delayed or lost).
        bool AddSendPacket(NetConnection& connection, const uint8_t* data, uint16_t length);
        bool AddReceivePacket(NetConnection& connection, const uint8_t* data, uint16_t length);
        bool AddPingPacket(NetConnection& connection, const uint8_t* data, uint16_t length);

        // The slot that has come due, or null; each due slot once.
        IntrusiveList* GetSendPackets(uint32_t now) { return m_Send.Due(now); }
        IntrusiveList* GetReceivePackets(uint32_t now) { return m_Receive.Due(now); }
        IntrusiveList* GetPingPackets(uint32_t now) { return m_Ping.Due(now); }
        void ReleasePackets(IntrusiveList* slot);

        // The delay of one packet for the given minimum and average, in ms.
        uint32_t DrawDelay(int32_t minDelay, int32_t averageDelay) const;
        uint32_t GetMinTimeout() const { return m_MinTimeout; }
        uint32_t GetMaxTimeout() const { return m_MaxTimeout; }

    private:
        struct Wheel
        {
            std::unique_ptr<IntrusiveList[]> storage;
            std::vector<IntrusiveList*> slots;
            uint32_t tick = 1;
            uint32_t current = 0;
            uint32_t nextTick = 0;
            uint32_t queued = 0;
            void Init(uint32_t minTimeout, uint32_t maxTimeout, uint32_t now);
            IntrusiveList* Due(uint32_t now);
            void Put(SimulatedPacket* packet, uint32_t now, uint32_t delay);
        };

        bool Take(Wheel& wheel, NetConnection& connection, const uint8_t* data, uint16_t length, bool outgoing);

        MemoryPool m_Pool;
        uint16_t m_MaxPacketLength;
        uint32_t m_MinTimeout;
        uint32_t m_MaxTimeout;
        Wheel m_Send;
        Wheel m_Receive;
        Wheel m_Ping;
    };
}
