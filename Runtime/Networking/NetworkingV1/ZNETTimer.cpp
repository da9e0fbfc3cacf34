#include "Runtime/Networking/NetworkingV1/ZNETTimer.h"
#include <algorithm>
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ZNET
{
    static_assert(offsetof(UserMessageEvent, link) == 0, "an event is found from its timer link");
    static_assert(offsetof(TimedConnection, timerLink) == 0, "a connection is found from its timer link");

    TimingWheel::TimingWheel(uint32_t tickMs, uint32_t spanMs) : m_Tick(tickMs == 0 ? 1 : tickMs), m_Current(0)
    {
        // 64-bit: a span near 2^32 must not wrap into a small wheel.
        const uint64_t count = uint64_t(spanMs) / m_Tick + 1;
        m_Slots = std::vector<TimerSlot>(static_cast<size_t>(count));
    }

    // Rounds down to whole ticks, but at least one: with a tick of 10, 35 ms is 3 slots ahead.
    int TimingWheel::GetTimeoutSlot(uint32_t ms) const
    {
        uint64_t n = ms / m_Tick;
        if (n < 1)
            n = 1;
        // A full turn would wrap back to the current slot and fire far too soon.
        if (n >= m_Slots.size())
            return -1;
        return int((m_Current + n) % m_Slots.size());
    }

    Timer::Timer(uint32_t tickMs, uint32_t spanMs, uint32_t now) : TimingWheel(tickMs, spanMs), m_NextTick(now) {}

    size_t Timer::SlotFor(uint32_t ms, const char* tooBigFormat)
    {
        const int slot = GetTimeoutSlot(ms);
        if (slot >= 0)
            return size_t(slot);
        // A delay beyond the wheel is logged and shortened, not dropped.
        ErrorStringMsg(tooBigFormat, int(ms));
        return size_t(GetLastSlot());
    }

    bool Timer::AddRTOTimer(UserMessageEvent* event, uint32_t ms)
    {
        if (event->link.IsLinked())
        {
            ErrorString("Event has already in the list");
            return false;
        }
        m_Slots[SlotFor(ms, "Requested timeout for RTO timer is too big: {%d}")].rto.PushBack(&event->link);
        return true;
    }

    bool Timer::AddConnectingTimer(TimedConnection* connection, uint32_t ms, uint32_t now)
    {
        // Connecting and ping timers share timerLink, so a connection must leave one list before
        // it can join the other.
        if (connection->timerLink.IsLinked())
        {
            ErrorStringMsg("AddConnection: Connection {%d} has already in the list", int(connection->connectionId));
            return false;
        }
        connection->timerDue = now + ms;
        m_Slots[SlotFor(ms, "Requested timeout for connecting request is to big: {%d}")].connecting.PushBack(&connection->timerLink);
        return true;
    }

    bool Timer::AddPingTimer(TimedConnection* connection, uint32_t ms, uint32_t now)
    {
        if (connection->timerLink.IsLinked())
        {
            ErrorStringMsg("AddPing: Connection {%d} has already in the list", int(connection->connectionId));
            return false;
        }
        connection->timerDue = now + ms;
        m_Slots[SlotFor(ms, "Requested timeout for ping is to big: {%d}")].ping.PushBack(&connection->timerLink);
        return true;
    }

    TimerSlot* Timer::TakeDueSlot(uint32_t now)
    {
        if (!ZnetTimeReached(now, m_NextTick))
            return nullptr;
        // Every tick whose time has come by now, this one included: more than
        // one after a stall (a paused player, a long frame, the clock jumping).
        const uint64_t dueTicks = uint64_t(uint32_t(now - m_NextTick)) / m_Tick + 1;
        const size_t count = m_Slots.size();
        TimerSlot* slot = &m_Slots[m_Current];
        // The slots passed over are gathered into this one, so each timer
        // fires once however many of its periods were missed, and the wheel
        // moves on to now, so a timer restarted when it fires counts its
        // period from now instead of replaying the missed ones in this pass.
        const size_t passed = size_t(std::min<uint64_t>(dueTicks, count));
        for (size_t i = 1; i < passed; i++)
        {
            TimerSlot& skipped = m_Slots[(m_Current + i) % count];
            skipped.rto.MoveAllTo(slot->rto);
            skipped.ping.MoveAllTo(slot->ping);
            skipped.connecting.MoveAllTo(slot->connecting);
        }
        m_Current = size_t((m_Current + dueTicks) % count);
        m_NextTick += uint32_t(dueTicks * m_Tick);
        return slot;
    }
}
