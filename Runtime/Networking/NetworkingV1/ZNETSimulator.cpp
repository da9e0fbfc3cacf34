/*
 * Holds packets back on timing wheels and loses some of them at random, so a connection behaves as
 * if its network were slow. A packet goes through Take, which draws loss and delay and copies it
 * into a pool record, and Put hangs that record in the slot for its due time. The caller polls the
 * wheel with Due, reads the slot it gets and then hands it to ReleasePackets, which frees the
 * records. The count of queued packets links these steps: Put raises it, ReleasePackets lowers it,
 * and an empty wheel restarts its clock.
 */
#include "Runtime/Networking/NetworkingV1/ZNETSimulator.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Runtime/Networking/NetworkingV1/ZNETTime.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ZNET
{
    // Header and payload share one record, rounded up to a multiple of 16: 150 bytes become 160.
    static size_t RecordSize(uint16_t maxPacketLength) { return (sizeof(SimulatedPacket) + maxPacketLength + 15) & ~size_t(15); }

    static size_t PoolBlockBytes(uint16_t maxPacketLength, uint32_t recordsPerBlock)
    {
        // For example, 10000 bytes of records give a block of 8192 + 4096 = 12288 bytes.
        const uint64_t bytes = uint64_t(recordsPerBlock) * RecordSize(maxPacketLength);
        // Rounded down to whole pages, plus one: never an empty block, and
        // never more than the address space can hold on a 32-bit player.
        const uint64_t block = (std::min<uint64_t>(bytes, 4ull << 20) & ~uint64_t(4095)) + 4096;
        // Matters for a count of 0, where the block would be 4096 bytes and a long packet's record
        // would not fit.
        return size_t(std::max<uint64_t>(block, RecordSize(maxPacketLength)));
    }

    uint32_t NetworkSimulator::RecordsPerBlock(uint32_t maxTimeout, uint32_t totalConnections, uint32_t smallestUpdateInterval)
    {
        // In 64 bits: a long timeout on many connections overflows 32.
        const uint64_t records = uint64_t(maxTimeout) * totalConnections / std::max<uint32_t>(1, smallestUpdateInterval);
        return uint32_t(std::min<uint64_t>(std::max<uint64_t>(records, 1), 0xFFFFFFFFu));
    }

    NetworkSimulator::NetworkSimulator(uint16_t maxPacketLength, uint32_t recordsPerBlock, uint32_t minTimeout, uint32_t maxTimeout)
        : m_Pool(false, "SimPacketPool", RecordSize(maxPacketLength), PoolBlockBytes(maxPacketLength, recordsPerBlock), kMemZnet),
          m_MaxPacketLength(maxPacketLength), m_MinTimeout(std::max<uint32_t>(1, minTimeout)), m_MaxTimeout(std::max(maxTimeout, m_MinTimeout))
    {
        // One reading serves the three wheels, so their ticks start together. The minimum is at
        // least 1 here, which Init needs because it divides by it.
        const uint32_t now = GetCurrentTimeStamp();
        m_Send.Init(m_MinTimeout, m_MaxTimeout, now);
        m_Receive.Init(m_MinTimeout, m_MaxTimeout, now);
        m_Ping.Init(m_MinTimeout, m_MaxTimeout, now);
    }

    NetworkSimulator::~NetworkSimulator()
    {
        // Packets still waiting live in pool records, so they go back together without a walk over
        // the slots.
        m_Pool.DeallocateAll();
    }

    // A minimum of 10 and a maximum of 200 give 21 slots, the first of them due one tick from now.
    void NetworkSimulator::Wheel::Init(uint32_t minTimeout, uint32_t maxTimeout, uint32_t now)
    {
        tick = minTimeout;
        // One allocation: the lists point at themselves and never move.
        storage.reset(new IntrusiveList[maxTimeout / minTimeout + 1]);
        slots.resize(maxTimeout / minTimeout + 1);
        for (size_t i = 0; i < slots.size(); i++)
            slots[i] = &storage[i];
        current = 0;
        nextTick = now + tick;
    }

    // Hands out one slot per call, perhaps an empty one, so a late caller repeats the call until
    // it gets null. The slot stays part of the wheel and its packets stay counted until
    // ReleasePackets. Release it before more packets are added: the slot furthest ahead is the one
    // just handed out.
    IntrusiveList* NetworkSimulator::Wheel::Due(uint32_t now)
    {
        if (queued == 0)
        {
            // Nothing waits: the wheel restarts from now instead of walking
            // through every tick of a long pause.
            nextTick = now + tick;
            return nullptr;
        }
        if (!ZnetTimeReached(now, nextTick))
            return nullptr;
        IntrusiveList* slot = slots[current];
        current = uint32_t((current + 1) % slots.size());
        nextTick += tick;
        return slot;
    }

    void NetworkSimulator::Wheel::Put(SimulatedPacket* packet, uint32_t now, uint32_t delay)
    {
        if (queued == 0)
            nextTick = now + tick;
        // The first slot due at or after now + delay (never early).
        const uint32_t due = now + delay;
        uint32_t ahead = 0;
        // With a tick of 50, nextTick 1050 and a due time of 1120, (70 + 49) / 50 gives 2 slots
        // ahead, which is 1150.
        if (ZnetGtrThen32(due, nextTick))
            ahead = (due - nextTick + tick - 1) / tick;
        // Without the cap a long delay would wrap round to a slot that is due soon.
        ahead = std::min<uint32_t>(ahead, uint32_t(slots.size() - 1));
        slots[(current + ahead) % slots.size()]->PushBack(&packet->link);
        queued++;
    }

    void NetworkSimulator::ReleasePackets(IntrusiveList* slot)
    {
        // A slot doesn't know its wheel, so the owner is found by the address range of its
        // storage. The right count must fall, because Due and Put act on it reaching 0.
        Wheel* wheels[] = {&m_Send, &m_Receive, &m_Ping};
        Wheel* owner = nullptr;
        for (Wheel* wheel : wheels)
            if (slot >= wheel->storage.get() && slot < wheel->storage.get() + wheel->slots.size())
                owner = wheel;
        while (ListNode* node = slot->PopFront())
        {
            // The cast works because link is the first member of SimulatedPacket.
            m_Pool.Deallocate(reinterpret_cast<SimulatedPacket*>(node));
            if (owner != nullptr && owner->queued > 0)
                owner->queued--;
        }
    }

    // Draws from an exponential law shifted by the minimum. With 10 and 40, u = 0.5 gives 10 + 30
    // * 0.693, cut to 30. Equal values give exactly the minimum, yet still use up one random
    // number.
    uint32_t NetworkSimulator::DrawDelay(int32_t minDelay, int32_t averageDelay) const
    {
        // U in [0, 1): 1 - U never reaches 0, and the cap applies before the
        // conversion, so no infinite or huge value is ever truncated.
        const double u = double(GetRand()) / 4294967296.0;
        const double excess = double(averageDelay) - double(minDelay);
        double delay = double(minDelay) + excess * -std::log(1.0 - u);
        if (!(delay < double(m_MaxTimeout)))
            delay = double(m_MaxTimeout);
        if (delay < 0)
            delay = 0;
        return uint32_t(delay);
    }

    bool NetworkSimulator::Take(Wheel& wheel, NetConnection& connection, const uint8_t* data, uint16_t length, bool outgoing)
    {
        if (length > m_MaxPacketLength)
        {
            printf_console("packet length to big; packet length {%d}, max length {%d}\n", int(length), int(m_MaxPacketLength));
            return false;
        }
        ConnectionSimulatorParams* params = connection.simulatorParams.get();
        if (params == nullptr)
            return false;
        const int32_t minDelay = outgoing ? params->SendMinDelay : params->ReceiveMinDelay;
        const int32_t averageDelay = outgoing ? params->SendAverageDelay : params->ReceiveAverageDelay;
        uint32_t& lastScheduled = outgoing ? params->lastSendTime : params->lastReceiveTime;
        // A lost packet returns true, so the caller must treat it as sent. The draw stays below
        // 100, so 0 percent loses nothing and 100 percent loses everything.
        if (double(GetRand()) / 4294967296.0 * 100.0 < double(params->PacketLossPercentage))
            return true;
        const uint32_t now = GetCurrentTimeStamp();
        uint32_t delay = DrawDelay(minDelay, averageDelay);
        if (delay < wheel.tick)
            return false;
        // No overtaking: a packet leaves no earlier than the one before it.
        if (lastScheduled != 0 && ZnetGtrThen32(lastScheduled, now + delay))
            delay = lastScheduled - now;
        lastScheduled = now + delay;
        // 0 means nothing was scheduled yet, so a due time that wraps to exactly 0 is stored as 1.
        if (lastScheduled == 0)
            lastScheduled = 1;
        SimulatedPacket* packet = static_cast<SimulatedPacket*>(m_Pool.Allocate());
        if (packet == nullptr)
            return false;
        // The pool hands out raw memory, so the link must be constructed before Put can queue it.
        // Address, id and payload are copied, so the record needs neither the connection nor the
        // caller's buffer later.
        new (&packet->link) ListNode();
        memcpy(&packet->address, &connection.address, sizeof(packet->address));
        packet->addressLength = connection.addressLength;
        packet->length = length;
        packet->connectionId = connection.connectionId;
        memcpy(packet->Data(), data, length);
        wheel.Put(packet, now, delay);
        return true;
    }

    bool NetworkSimulator::AddSendPacket(NetConnection& connection, const uint8_t* data, uint16_t length)
    {
        return Take(m_Send, connection, data, length, true);
    }

    bool NetworkSimulator::AddReceivePacket(NetConnection& connection, const uint8_t* data, uint16_t length)
    {
        return Take(m_Receive, connection, data, length, false);
    }

    bool NetworkSimulator::AddPingPacket(NetConnection& connection, const uint8_t* data, uint16_t length)
    {
        // Pings use the receive delays and share lastReceiveTime with data packets, so the two
        // kinds hold each other back although they wait on separate wheels.
        return Take(m_Ping, connection, data, length, false);
    }
}
