// The reactor's parts: the single-producer queue (in order across threads,
// nodes recycled), the buses' reference counts and limits, the timer wheel
// (too-big timeouts, across the clock's wrap) and the reactor's models driven
// by the test on a clock the test sets.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Networking/NetworkingV1/ZNETReactor.h"
#include "Runtime/Networking/NetworkingV1/ZNETTime.h"
#include "Runtime/Networking/NetworkingV1/ZNETTimer.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"
#include "Testing/ZnetLoopback.h"

namespace
{
    using ZnetTest::FakeClock;

    struct FakeHost : ZNET::ReactorHost
    {
        std::atomic<int> receives{0};
        std::atomic<int> sends{0};
        uint16_t takes = 0;           // datagrams it "reads" per receive pass
        uint64_t receiveCostMs = 0;   // clock advance inside the pass
        bool closed = false;
        std::vector<uint16_t> budgetsSeen;
        void UpdateReceive(uint16_t& budget) override
        {
            receives++;
            // Recorded before the subtraction, so a test sees what the host was offered, not what
            // it left.
            budgetsSeen.push_back(budget);
            // Clamped because the budget is unsigned: 5 less 3 leaves 2, but 2 less 3 would wrap
            // to 65535 and give later hosts a huge budget.
            budget = budget > takes ? uint16_t(budget - takes) : 0;
            // Moving the fake clock within the pass makes the reactor measure I/O time without any
            // real waiting.
            ZnetTest::NowMs() += receiveCostMs;
        }
        void UpdateSend() override { sends++; }
        int GetSocketDescriptor() const override { return -1; }
        void CloseSocket() override { closed = true; }
    };

    // A global because SleepFunction is a plain function pointer and cannot carry captured state;
    // a test clears it before use.
    std::vector<uint32_t> g_Sleeps;  // what the fixed-rate model asked to sleep
    void RecordSleep(uint32_t ms) { g_Sleeps.push_back(ms); }

    ZNETGlobalProfile Model(uint8_t model, uint32_t awake = 10)
    {
        ZNETGlobalProfile profile;
        profile.ReactorModel = model;
        profile.ThreadAwakeTimeout = awake;
        return profile;
    }

    // Turns a number into a pointer that serves only as a label and must never be dereferenced.
    // Numbers start at 1, since 0 would be null, which the queue's consumer returns for empty.
    template<typename T>
    T* Item(uintptr_t n) { return reinterpret_cast<T*>(n); }
}

// The spawned thread is the sole producer and the test's own thread the sole consumer, the only
// sharing the queue allows. With a single spare node, the producer has to allocate or recycle
// nodes while the consumer is running.
TEST(ZnetQueue, AMillionItemsCrossTwoThreadsInOrder)
{
    ZNET::MessageQueue<int> queue;
    ASSERT_TRUE(queue.Init(1));
    const uintptr_t kItems = 1000000;
    std::thread producer([&] {
        for (uintptr_t i = 1; i <= kItems; i++)
            ASSERT_TRUE(queue.ProducerPushBack(Item<int>(i)));
    });
    uintptr_t expected = 1;
    bool inOrder = true;
    while (expected <= kItems)
    {
        int* item = queue.ConsumerPopFront();
        // Null only means the producer has not published the next item yet, so the loop polls
        // again; it ends on the count of items, not on an empty queue.
        if (item == nullptr)
            continue;
        // Folded into one flag, so a wrong order gives one failure after the join instead of up to
        // a million.
        inOrder = inOrder && reinterpret_cast<uintptr_t>(item) == expected;
        expected++;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(nullptr, queue.ConsumerPopFront());
    EXPECT_EQ(0, queue.GetSize());
}

// The producer may reuse the nodes before the one the consumer's head points at. The consumer
// frees nothing: moving its head forward is what hands nodes back.
TEST(ZnetQueue, NodesThePassedConsumerLeftAreReused)
{
    ZNET::MessageQueue<int> queue;
    ASSERT_TRUE(queue.Init(16));
    // 16 spares and the dummy.
    EXPECT_EQ(17u, queue.GetNodeCount());
    for (int round = 0; round < 100; round++)
    {
        // Each round uses up 16 free nodes. After the 16 pops the head rests on the last node
        // pushed, which leaves the other 16 of the 17 free for the next round, so no round has to
        // allocate.
        for (uintptr_t i = 1; i <= 16; i++)
            queue.ProducerPushBack(Item<int>(i));
        EXPECT_EQ(16, queue.GetSize());
        for (uintptr_t i = 1; i <= 16; i++)
            EXPECT_EQ(i, reinterpret_cast<uintptr_t>(queue.ConsumerPopFront()));
    }
    // 16 in flight at most: the spares plus one node the consumer still stands on.
    EXPECT_LE(queue.GetNodeCount(), 18u);
    // Nothing is popped here: 16 pushes take the free nodes and the other 24 allocate, giving 17 +
    // 24 = 41, that is 40 queued items and the node under the head.
    for (uintptr_t i = 1; i <= 40; i++)
        queue.ProducerPushBack(Item<int>(i));
    EXPECT_GE(queue.GetNodeCount(), 41u);
}

// For packet buffers the in-flight count covers acquired buffers, queued or not: it rises in the
// acquire and falls when the last reference goes, whichever side drops it.
TEST(ZnetBus, ABufferReturnsWithItsLastReferenceFromEitherSide)
{
    ZNET::PacketBus bus("SentPacketBus", 2, 1500);
    ZNET::ZnetMemoryBuffer* first = bus.ProducerAcquire();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1500, first->capacity);
    EXPECT_EQ(0, first->length);
    first->Data()[1499] = 7;  // the whole capacity is writable
    ZNET::ZnetMemoryBuffer* second = bus.ProducerAcquire();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(nullptr, bus.ProducerAcquire());  // the limit
    // The forced acquire ignores the limit and takes the count to 3; its release brings it back to
    // 2 and returns the block straight to the pool.
    ZNET::ZnetMemoryBuffer* forced = bus.ProducerForceAcquire();
    ASSERT_NE(nullptr, forced);
    bus.ProducerRelease(forced);

    // Two events hold the first buffer: the producer's release keeps it,
    // the consumer's last release sends it back through the free queue.
    bus.AddRef(first);
    // Three references now: the producer's own and one for each event. The releases below take
    // them to 2, 1 and 0, and the in-flight count moves only at 0.
    bus.AddRef(first);
    bus.ProducerRelease(first);
    EXPECT_EQ(2, bus.GetInFlight());
    bus.ConsumerRelease(first);
    EXPECT_EQ(2, bus.GetInFlight());
    bus.ConsumerRelease(first);
    EXPECT_EQ(1, bus.GetInFlight());
    // The free queue is tried before the pool, so the same block comes back, constructed anew with
    // a count of one.
    ZNET::ZnetMemoryBuffer* reused = bus.ProducerAcquire();
    EXPECT_EQ(first, reused);
    EXPECT_EQ(1, reused->refCount.load());
    bus.ProducerRelease(reused);
    bus.ProducerRelease(second);
    EXPECT_EQ(0, bus.GetInFlight());
}

// Events are counted differently from buffers: the push adds to the in-flight count and the pop
// subtracts, so an event that is acquired but not queued does not count towards the limit.
TEST(ZnetBus, EventsAreZeroedAndCountedWhileQueued)
{
    ZNET::EventBus bus("ReceivedEventBus", 2);
    ZNET::UserMessageEvent* a = bus.ProducerAcquire();
    // These fields are made non-zero so that the zeros read after reuse prove that acquiring
    // clears the record.
    a->length = 9;
    a->channelId = 3;
    ASSERT_TRUE(bus.ProducerPushBack(a));
    ZNET::UserMessageEvent* b = bus.ProducerAcquire();
    bus.ProducerPushBack(b);
    EXPECT_EQ(2, bus.GetInFlight());
    EXPECT_EQ(nullptr, bus.ProducerAcquire());
    EXPECT_EQ(a, bus.ConsumerPopFront());
    EXPECT_EQ(1, bus.GetInFlight());
    bus.ConsumerRelease(a);
    ZNET::UserMessageEvent* again = bus.ProducerAcquire();
    EXPECT_EQ(a, again);
    EXPECT_EQ(0, again->length);
    EXPECT_EQ(0, again->channelId);
    EXPECT_FALSE(again->link.IsLinked());
    // This event was never queued and so never counted; discarding it returns it to the pool and
    // leaves the in-flight count alone.
    bus.ProducerDiscard(again);
    bus.ConsumerRelease(bus.ConsumerPopFront());
}

// A timeout maps to its whole number of 10 ms ticks, at least 1: 25 ms gives slot 2 and 9 ms still
// gives slot 1. 2020 ms would need slot 202, past the last one, 201, and yields -1.
TEST(ZnetTimer, SlotsWithinTheSpanAndTheLastSlotBeyondIt)
{
    ZNET::TimingWheel wheel(10, 2010);
    EXPECT_EQ(202u, wheel.GetSlotCount());
    struct Case
    {
        uint32_t ms;
        int slot;
    } cases[] = {{0, 1}, {9, 1}, {10, 1}, {25, 2}, {2010, 201}, {2020, -1}, {0xFFFFFFFFu, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.slot, wheel.GetTimeoutSlot(c.ms)) << c.ms;
    EXPECT_EQ(201, wheel.GetLastSlot());

    LogCapture log;
    ZNET::Timer timer(10, 2010, 0);
    ZNET::TimedConnection connection;
    connection.connectionId = 3;
    // A timeout beyond the span is still accepted: it is logged and put in the last slot, so 5000
    // ms fires at 2010 ms.
    EXPECT_TRUE(timer.AddConnectingTimer(&connection, 5000, 0));
    EXPECT_NE(std::string::npos, log.Text().find("Requested timeout for connecting request is to big: {5000}"));
    // Refused although the connection waits for a connecting timer, not a ping: it can be in one
    // timer list at a time.
    EXPECT_FALSE(timer.AddPingTimer(&connection, 10, 0));
    EXPECT_NE(std::string::npos, log.Text().find("AddPing: Connection {3} has already in the list"));
    ZNET::UserMessageEvent event = {};
    EXPECT_TRUE(timer.AddRTOTimer(&event, 20));
    EXPECT_FALSE(timer.AddRTOTimer(&event, 20));
    EXPECT_NE(std::string::npos, log.Text().find("Event has already in the list"));
    // The too-big one fires with the last slot, 201 ticks on.
    int firedAt = -1;
    for (uint32_t tick = 1; tick <= 202 && firedAt < 0; tick++)
        while (ZNET::TimerSlot* slot = timer.TakeDueSlot(tick * 10))
            if (!slot->connecting.Empty())
                firedAt = int(tick);
    EXPECT_EQ(201, firedAt);
    // A wheel of a span near 2^32 ms does not wrap into a small one.
    EXPECT_EQ(uint64_t(0xFFFFFFFFu) / 1000000 + 1, ZNET::TimingWheel(1000000, 0xFFFFFFFFu).GetSlotCount());
}

// The clock starts 36 ms before it wraps to 0, so the ping's due time of start + 50 is the small
// number 14. Comparing times by plain size would fire it at once.
TEST(ZnetTimer, TimersFireOnTimeAcrossTheClockWrap)
{
    const uint32_t start = 0xFFFFFFFFu - 35;
    ZNET::Timer timer(10, 500, start);
    ZNET::TimedConnection ping;
    ASSERT_TRUE(timer.AddPingTimer(&ping, 50, start));
    EXPECT_EQ(uint32_t(start + 50), ping.timerDue);
    int fired = -1;
    uint32_t now = start;
    int taken = 0;
    for (int step = 0; step < 100 && fired < 0; step++)
    {
        now += 1;
        while (ZNET::TimerSlot* slot = timer.TakeDueSlot(now))
        {
            taken++;
            if (!slot->ping.Empty())
                fired = step + 1;
        }
    }
    // One slot per 10 ms, no burst at the wrap; the ping 5 slots on.
    EXPECT_EQ(50, fired);
    EXPECT_EQ(6, taken);
}

TEST(ZnetTimer, AfterAStallEachTimerIsTakenOnceAndTheWheelMovesOnToNow)
{
    // Stalls shorter and far longer than the span: timers restarted when
    // they fire (as the host does) come out once in the pass after the stall,
    // their next time counts from then, and one not yet due keeps its time.
    struct Case
    {
        uint32_t stallMs;
        bool laterOneWaits;
    };
    const Case cases[] = {{300, true}, {100000, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stallMs);
        ZNET::Timer timer(10, 2010, 0);
        ZNET::TimedConnection ping, later;
        ZNET::UserMessageEvent resend = {};
        ASSERT_TRUE(timer.AddPingTimer(&ping, 50, 0));
        ASSERT_TRUE(timer.AddRTOTimer(&resend, 20));
        ASSERT_TRUE(timer.AddConnectingTimer(&later, 1000, 0));
        int pings = 0, resends = 0, connects = 0;
        uint32_t lastPing = 0, connectAt = 0;
        // Drains every due slot at one moment, as a host's update would. Timers are added again
        // while the loop runs, so the loop ends only if a restarted timer is not due again at the
        // same now.
        auto pass = [&](uint32_t now) {
            while (ZNET::TimerSlot* slot = timer.TakeDueSlot(now))
            {
                ZNET::IntrusiveList fired;
                // The one local list serves all three kinds in turn, so each is emptied before the
                // next is moved in; leftovers would be counted as the wrong kind.
                slot->ping.MoveAllTo(fired);
                while (fired.PopFront() != nullptr)
                {
                    pings++;
                    lastPing = now;
                    timer.AddPingTimer(&ping, 50, now);
                }
                slot->rto.MoveAllTo(fired);
                while (fired.PopFront() != nullptr)
                {
                    resends++;
                    timer.AddRTOTimer(&resend, 20);
                }
                slot->connecting.MoveAllTo(fired);
                while (fired.PopFront() != nullptr)
                {
                    connects++;
                    connectAt = now;
                }
            }
        };
        const uint32_t resumed = c.stallMs;
        pass(resumed);
        EXPECT_EQ(1, pings);
        EXPECT_EQ(1, resends);
        // After 300 ms the 1000 ms timer must still wait; after 100000 ms it is overdue and fires
        // in this same pass.
        EXPECT_EQ(c.laterOneWaits ? 0 : 1, connects);
        for (uint32_t now = resumed + 1; now <= resumed + 1000; now++)
        {
            const int before = pings;
            pass(now);
            if (pings == 2 && before == 1)
            {
                EXPECT_GE(lastPing - resumed, 50u);
                EXPECT_LE(lastPing - resumed, 50u + 2 * 10u);
            }
        }
        // One ping per period and one resend per 20 ms from the resumption on.
        EXPECT_GE(pings, 1 + 1000 / 70);
        EXPECT_LE(pings, 1 + 1000 / 50);
        EXPECT_LE(resends, 1 + 1000 / 20);
        if (c.laterOneWaits)
        {
            EXPECT_EQ(1, connects);
            EXPECT_GE(connectAt, 1000u);
            EXPECT_LE(connectAt, 1000u + 10u);
        }
    }
}

TEST(ZnetReactor, AnUnknownModelIsSelectAndAnUnknownOrderIsDropped)
{
    EXPECT_EQ(kSelectReactor, ZNET::Reactor(Model(5)).GetModel());
    EXPECT_EQ(kFixRateReactor, ZNET::Reactor(Model(1)).GetModel());
    FakeClock clock(1000);
    ZNET::Reactor reactor(Model(kPollReactor));
    LogCapture log;
    FakeHost host;
    ZNET::HostOrder wrong;
    wrong.orderState = 7;
    wrong.host = &host;
    reactor.AddOrder(&wrong);
    reactor.Run();
    EXPECT_NE(std::string::npos, log.Text().find("Host is in the wrong state 7"));
    // A dropped order yields no result, so a caller waiting for this one to come back would never
    // see it.
    EXPECT_EQ(nullptr, reactor.GetOrderResult());
    EXPECT_EQ(0u, reactor.GetHostCount());
}

TEST(ZnetReactor, PollReceivesEveryRunAndSendsAtTheWakeUpRate)
{
    FakeClock clock(1000);
    ZNETGlobalProfile profile = Model(kPollReactor);
    profile.ReactorMaximumReceivedMessages = 5;
    ZNET::Reactor reactor(profile);
    EXPECT_FALSE(reactor.StartThread());
    FakeHost a, b;
    a.takes = 3;
    // The third order names a host already present: it is still answered, but the host is not
    // added twice, so the count below is 2.
    ZNET::HostOrder addA{ZNET::kHostOrderAdd, &a}, addB{ZNET::kHostOrderAdd, &b}, addAgain{ZNET::kHostOrderAdd, &a};
    reactor.AddOrder(&addA);
    reactor.AddOrder(&addB);
    reactor.AddOrder(&addAgain);
    reactor.Run();
    EXPECT_EQ(&addA, reactor.GetOrderResult());
    EXPECT_EQ(&addB, reactor.GetOrderResult());
    EXPECT_EQ(&addAgain, reactor.GetOrderResult());
    EXPECT_EQ(2u, reactor.GetHostCount());
    // The budget is shared: the second host gets what the first left.
    ASSERT_EQ(1u, b.budgetsSeen.size());
    EXPECT_EQ(5, a.budgetsSeen[0]);
    EXPECT_EQ(2, b.budgetsSeen[0]);
    EXPECT_EQ(0, a.sends.load());
    clock.Advance(10);
    reactor.Run();
    EXPECT_EQ(0, a.sends.load());  // not more than the wake-up interval yet
    // Sending needs strictly more than 10 ms: nothing at 1000 or 1010, the first send at 1011.
    // Receiving happened in all three runs.
    clock.Advance(1);
    reactor.Run();
    EXPECT_EQ(1, a.sends.load());
    EXPECT_EQ(1, b.sends.load());
    EXPECT_EQ(3, a.receives.load());

    ZNET::HostOrder removeA{ZNET::kHostOrderRemove, &a};
    reactor.AddOrder(&removeA);
    reactor.Run();
    EXPECT_EQ(&removeA, reactor.GetOrderResult());
    EXPECT_TRUE(a.closed);
    EXPECT_EQ(1u, reactor.GetHostCount());
}

// The sleep is the interval less the smoothed I/O time, where each run adds 5 percent of its own
// cost to 95 percent of the previous value. RecordSleep returns at once, so the test does not
// wait.
TEST(ZnetReactor, FixRateSleepsWhatTheSmoothedIOTimeLeaves)
{
    FakeClock clock(1000);
    ZNET::Reactor reactor(Model(kFixRateReactor, 10));
    g_Sleeps.clear();
    reactor.SetSleepFunction(RecordSleep);
    FakeHost host;
    ZNET::HostOrder add{ZNET::kHostOrderAdd, &host};
    reactor.AddOrder(&add);
    host.receiveCostMs = 200;  // io = 0.05 x 200 = 10 ms: nothing left to sleep
    reactor.Run();
    EXPECT_DOUBLE_EQ(10.0, reactor.GetIOTimeMs());
    EXPECT_TRUE(g_Sleeps.empty());
    host.receiveCostMs = 400;  // a run longer than the interval: no sleep
    reactor.Run();
    // 20 + 9.5 = 29.5 ms, the value the idle runs below decay from.
    EXPECT_NEAR(0.05 * 400 + 0.95 * 10.0, reactor.GetIOTimeMs(), 1e-9);
    EXPECT_TRUE(g_Sleeps.empty());
    host.receiveCostMs = 0;
    for (int i = 0; i < 40; i++)
        reactor.Run();
    const double io = reactor.GetIOTimeMs();
    EXPECT_NEAR(29.5 * 0.128512, io, 0.01);  // 29.5 x 0.95^40
    ASSERT_FALSE(g_Sleeps.empty());
    // About 3.79 ms of I/O time remains, so 6.21 is cut to a sleep of 6 whole milliseconds.
    EXPECT_EQ(uint32_t(10.0 - io), g_Sleeps.back());
    // This model sends in every run, with no wake-up check: 2 costly runs and 40 idle ones.
    EXPECT_EQ(42, host.sends.load());
}

// Runs on a real thread and without the fake clock, so it waits for conditions instead of
// advancing time. A started thread begins suspended, and orders stay queued until Resume().
TEST(ZnetReactor, TheThreadRunsOnlyWhileResumed)
{
    ZNET::Reactor reactor(Model(kSelectReactor, 1));
    ASSERT_TRUE(reactor.StartThread());
    FakeHost host;
    ZNET::HostOrder add{ZNET::kHostOrderAdd, &host};
    reactor.AddOrder(&add);
    ASSERT_TRUE(WaitUntil([&] { return reactor.IsWaiting(); }));
    EXPECT_EQ(nullptr, reactor.GetOrderResult());  // not run while suspended
    reactor.Resume();
    ASSERT_TRUE(WaitUntil([&] { return host.sends.load() >= 2; }));
    reactor.Suspend();
    // Suspend() alone does not show that the current run has ended; the send count is a stable
    // baseline only once the thread is waiting.
    ASSERT_TRUE(WaitUntil([&] { return reactor.IsWaiting(); }));
    const int sends = host.sends.load();
    EXPECT_EQ(&add, reactor.GetOrderResult());
    EXPECT_TRUE(reactor.IsWaiting());
    EXPECT_EQ(sends, host.sends.load());
    reactor.Resume();
    ASSERT_TRUE(WaitUntil([&] { return host.sends.load() > sends; }));
    // Stopped while host and add still exist: declared after the reactor, they are destroyed
    // before it, and a running thread would still call into the host.
    reactor.Stop();
}
