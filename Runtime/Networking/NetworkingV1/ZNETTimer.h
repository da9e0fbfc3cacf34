#pragma once
// A host's timer wheel: one slot per tick over the span of its largest
// timeout, each slot with three lists (retransmissions, pings, connects).
#include <cstdint>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"

namespace ZNET
{
    // What a connection brings to the wheel: its link and when it is due.
    struct TimedConnection
    {
        ListNode timerLink;
        uint32_t timerDue = 0;
        uint16_t connectionId = 0;
        bool HasRunningTimer() const { return timerLink.IsLinked(); }
    };

    struct TimerSlot
    {
        IntrusiveList rto;
        IntrusiveList ping;
        IntrusiveList connecting;
    };

    class TimingWheel
    {
    public:
        TimingWheel(uint32_t tickMs, uint32_t spanMs);
        // The slot ms from now, or -1 when ms lies beyond the span.
        int GetTimeoutSlot(uint32_t ms) const;
        int GetLastSlot() const { return int((m_Current + m_Slots.size() - 1) % m_Slots.size()); }
        size_t GetSlotCount() const { return m_Slots.size(); }
        uint32_t GetTick() const { return m_Tick; }

    protected:
        std::vector<TimerSlot> m_Slots;
        uint32_t m_Tick;
        size_t m_Current;
    };

    class Timer : public TimingWheel
    {
    public:
        Timer(uint32_t tickMs, uint32_t spanMs, uint32_t now);
        bool AddRTOTimer(UserMessageEvent* event, uint32_t ms);
        bool AddConnectingTimer(TimedConnection* connection, uint32_t ms, uint32_t now);
        bool AddPingTimer(TimedConnection* connection, uint32_t ms, uint32_t now);
        static void Remove(ListNode* link) { IntrusiveList::Remove(link); }

        // The first slot is due at once. The slot whose time has come (its lists to be emptied by the
        // caller), advancing the wheel; null while the next tick lies ahead. After a stall it holds
        // every timer due by now, each once, and the wheel has moved on to now.
        TimerSlot* TakeDueSlot(uint32_t now);

    private:
        size_t SlotFor(uint32_t ms, const char* tooBigFormat);
        uint32_t m_NextTick;
    };

    inline UserMessageEvent* EventOfLink(ListNode* link) { return reinterpret_cast<UserMessageEvent*>(link); }
    inline TimedConnection* ConnectionOfLink(ListNode* link) { return reinterpret_cast<TimedConnection*>(link); }
}
