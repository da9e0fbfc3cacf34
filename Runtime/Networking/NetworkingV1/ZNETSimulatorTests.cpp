// The simulator on its own (delay law, wheel timing, order, loss, the size
// limit) on a clock the test moves, then two user hosts on 127.0.0.1 with
// the simulator between them.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETSimulator.h"
#include "Runtime/Networking/NetworkingV1/ZNETTime.h"
#include "Runtime/Networking/NetworkingV1/ZNETUserHost.h"
#include "Testing/LogCapture.h"
#include "Testing/ZnetLoopback.h"

using namespace ZnetTest;

namespace
{
    // A connection record with simulator settings, as the user host leaves it.
    struct SimulatedConnection
    {
        // Both directions get the same delays, so one record serves the send, receive and ping
        // calls.
        SimulatedConnection(int32_t minDelay, int32_t averageDelay, float loss)
        {
            connection.connectionId = 3;
            // The simulator only copies this address into its records; the tests that use this
            // struct send nothing to it.
            const sockaddr_in to = Loopback(9);
            memcpy(&connection.address, &to, sizeof(to));
            connection.addressLength = sizeof(to);
            connection.simulatorParams.reset(new ZNET::ConnectionSimulatorParams(
                ZNETConnectionSimulatorConfig(minDelay, averageDelay, minDelay, averageDelay, loss)));
        }
        ZNET::NetConnection connection;
    };

    // Every packet the send wheel releases until limitMs, with its release time.
    std::vector<std::pair<uint32_t, uint8_t>> Drain(ZNET::NetworkSimulator& simulator, FakeClock& clock, uint32_t limitMs)
    {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        // The limit is inclusive: the wheel is polled at the starting time and after each of the
        // limitMs steps.
        for (uint32_t i = 0; i <= limitMs; i++)
        {
            while (ZNET::IntrusiveList* slot = simulator.GetSendPackets(clock.Now()))
            {
                // The list is a ring that ends at its own root. The walk leaves the packets
                // linked, since ReleasePackets must still find them to free them.
                for (ZNET::ListNode* node = slot->root.next; node != &slot->root; node = node->next)
                    out.emplace_back(clock.Now(), reinterpret_cast<ZNET::SimulatedPacket*>(node)->Data()[0]);
                // Comes after the reading, because it frees the records the loop above looks into.
                simulator.ReleasePackets(slot);
            }
            // Steps of 1 ms make the recorded release times exact to the millisecond.
            clock.Advance(1);
        }
        return out;
    }
}

// Recomputes each delay from the same random numbers the simulator uses. This relies on DrawDelay
// taking exactly one number per call; a second draw inside it would put the two sequences out of
// step.
TEST(ZnetSimulator, DelaysFollowTheExponentialLawCappedAtTheMaximum)
{
    FakeClock clock;
    ZNET::NetworkSimulator simulator(1500, 16, 10, 200);
    struct Case
    {
        // The pairs cover no randomness at all, a cap that is rarely reached, one reached often,
        // and one reached by nearly every draw.
        int32_t minDelay, averageDelay;
    } cases[] = {{10, 10}, {10, 40}, {20, 150}, {10, 5000}};
    for (const Case& c : cases)
    {
        // The first run only records the raw numbers. Seeding again with the same value below
        // replays them for DrawDelay.
        ZNET::SeedRand(1234);
        std::vector<uint32_t> draws;
        for (int i = 0; i < 200; i++)
            draws.push_back(ZNET::GetRand());
        ZNET::SeedRand(1234);
        bool capped = false;
        for (uint32_t raw : draws)
        {
            const double u = double(raw) / 4294967296.0;
            const double expected = std::min(200.0, c.minDelay + (c.averageDelay - c.minDelay) * -std::log(1.0 - u));
            const uint32_t got = simulator.DrawDelay(c.minDelay, c.averageDelay);
            // Both sides cut the fraction off, so they must agree to the millisecond.
            EXPECT_EQ(uint32_t(expected), got) << c.minDelay << "/" << c.averageDelay << " u " << u;
            EXPECT_GE(got, uint32_t(c.minDelay));
            EXPECT_LE(got, 200u);
            capped = capped || got == 200;
        }
        // An average of 150 reaches the cap when -ln(1 - u) is at least 180 / 130, about one draw
        // in four. An average of 40 needs 190 / 30, about one in 560, and the fixed seed has to
        // give none in its 200 draws.
        EXPECT_EQ(c.averageDelay >= 150, capped) << c.minDelay << "/" << c.averageDelay;
    }
}

// Sends ten numbered packets per case, drains the wheel and compares each release with its sending
// time. The end of the test covers the packets the simulator refuses.
TEST(ZnetSimulator, PacketsLeaveAfterTheirDelayInTheOrderTheyCame)
{
    // Declared outside the loop because the console is checked at the very end.
    LogCapture log;
    struct Case
    {
        int32_t minDelay, averageDelay;
        float loss;
        size_t released;
        bool exact;
    } cases[] = {
        {50, 50, 0, 10, true},       // every packet exactly the minimum
        {50, 300, 0, 10, false},     // random delays, still in order
        {50, 50, 100, 0, false},     // all lost
    };
    for (const Case& c : cases)
    {
        FakeClock clock;
        ZNET::SeedRand(77);
        // A tick of 50 and a maximum of 500 make a wheel of 11 slots.
        ZNET::NetworkSimulator simulator(1500, 16, 50, 500);
        SimulatedConnection sim(c.minDelay, c.averageDelay, c.loss);
        std::vector<uint32_t> sentAt;
        for (uint8_t i = 0; i < 10; i++)
        {
            // The first byte carries the packet's number, which Drain reports back.
            const uint8_t packet[8] = {i};
            EXPECT_TRUE(simulator.AddSendPacket(sim.connection, packet, sizeof(packet))) << "taken, delayed or lost";
            sentAt.push_back(clock.Now());
            // In the exact case the clock stands still, so all ten packets land in the slot due 50
            // ms after the first one. Moving the clock between them would add a wait for the tick
            // to some delays.
            clock.Advance(c.exact ? 0 : 3);
        }
        // 1200 ms is well past the longest delay plus one tick, so a packet missing from the
        // result was lost, not late.
        const std::vector<std::pair<uint32_t, uint8_t>> out = Drain(simulator, clock, 1200);
        // Must stop the test on a mismatch, as the loop below pairs release i with sending time i.
        ASSERT_EQ(c.released, out.size()) << c.averageDelay << " loss " << c.loss;
        for (size_t i = 0; i < out.size(); i++)
        {
            EXPECT_EQ(i, out[i].second) << "no overtaking";
            const uint32_t delay = out[i].first - sentAt[i];
            EXPECT_GE(delay, uint32_t(c.minDelay));
            // The cap of 500, plus up to one tick of 50 spent waiting for the slot to come due.
            EXPECT_LE(delay, 500u + 50u);
            if (c.exact)
                EXPECT_EQ(uint32_t(c.minDelay), delay);
        }
    }

    // Under one tick, and without settings, the caller sends at once.
    FakeClock clock;
    // The limit of 100 is one byte less than the array below, which is sent whole to test the size
    // check.
    ZNET::NetworkSimulator simulator(100, 16, 50, 500);
    SimulatedConnection fast(10, 10, 0);
    const uint8_t packet[101] = {};
    // A delay of 10 is below the tick of 50, so the packet is not taken.
    EXPECT_FALSE(simulator.AddSendPacket(fast.connection, packet, 8));
    ZNET::NetConnection plain;
    EXPECT_FALSE(simulator.AddReceivePacket(plain, packet, 8));
    // 60 ms is above the tick and nothing is lost, so only the length can be the reason for the
    // refusal.
    SimulatedConnection slow(60, 60, 0);
    EXPECT_FALSE(simulator.AddPingPacket(slow.connection, packet, sizeof(packet)));
    // The log shows that the size check refused the packet, which the false result alone would not
    // tell.
    EXPECT_NE(std::string::npos, CapturedConsole().find("packet length to big; packet length {101}, max length {100}"));
}

TEST(ZnetSimulator, RecordsPerBlockDoNotOverflow)
{
    // 3,600,000 x 65,534 does not fit in 32 bits.
    EXPECT_EQ(0xFFFFFFFFu, ZNET::NetworkSimulator::RecordsPerBlock(3600000, 65534, 1));
    // The product, 20,000,000,000, is too large for 32 bits although the result fits, so the
    // multiplication itself must be done in 64.
    EXPECT_EQ(2000000000u, ZNET::NetworkSimulator::RecordsPerBlock(2000000, 10000, 10));
    EXPECT_EQ(500u * 4 / 10, ZNET::NetworkSimulator::RecordsPerBlock(500, 4, 10));
    FakeClock clock;
    // The largest count still builds a usable pool.
    ZNET::NetworkSimulator simulator(2000, 0xFFFFFFFFu, 1, 20000);
    // With a tick of 1 the 5 ms delay is long enough to be queued, so the packet really takes a
    // record from the pool.
    SimulatedConnection sim(5, 5, 0);
    const uint8_t packet[16] = {42};
    EXPECT_TRUE(simulator.AddSendPacket(sim.connection, packet, sizeof(packet)));
    // Ten milliseconds are enough for the 5 ms delay, and the packet must come out once.
    EXPECT_EQ(1u, Drain(simulator, clock, 10).size());
}

namespace
{
    ZNETConnectionConfig SimulatedConfig()
    {
        ZNETConnectionConfig config = QuickConfig();
        config.AddChannel(kZNETReliable);
        return config;
    }
}

// Runs two hosts on one reactor, stepped by hand one millisecond at a time. Three connects with
// bad settings must fail first; then a valid one carries five messages, or times out when every
// packet is lost.
TEST(ZnetSimulator, HostsDeliverThroughTheSimulatorWithTheConfiguredDelay)
{
    struct Case
    {
        float loss;
        bool delivered;
    } cases[] = {{0, true}, {100, false}};
    for (const Case& c : cases)
    {
        FakeClock clock;
        ZNETConnectionConfig config = SimulatedConfig();
        ZNET::CommunicationBuses buses(2000, 1024, 1024);
        ZNET::VirtualUserHost a(ZNETHostTopology(&config, 2), buses);
        ZNET::VirtualUserHost b(ZNETHostTopology(&config, 2), buses);
        // Port 0 lets the system pick a free one, which is why the connects below ask b for its
        // port.
        ASSERT_TRUE(a.Init("127.0.0.1", 0));
        ASSERT_TRUE(b.Init("127.0.0.1", 0));
        // Only a gets a simulator, with a tick of 20. A message from a to b is therefore delayed
        // once, on a's send wheel.
        a.SetNetworkSimulator(20, 400);
        ZNETGlobalProfile profile;
        profile.ReactorModel = kPollReactor;
        ZNET::Reactor reactor(profile);
        a.GetOrder().orderState = b.GetOrder().orderState = ZNET::kHostOrderAdd;
        reactor.AddOrder(&a.GetOrder());
        reactor.AddOrder(&b.GetOrder());

        uint8_t error = 0;
        LogCapture log;
        EXPECT_EQ(0, a.ConnectWithSimulator("127.0.0.1", uint16_t(b.GetHost()->GetPort()), 0, error,
                                            ZNETConnectionSimulatorConfig(10, 40, 40, 40, 0)));
        EXPECT_EQ(ZNET::kWrongOperation, error) << "below the host's minimum";
        // The first pair of delays is valid and the second has its minimum above its average, so
        // this fails only if both pairs are checked.
        EXPECT_EQ(0, a.ConnectWithSimulator("127.0.0.1", uint16_t(b.GetHost()->GetPort()), 0, error,
                                            ZNETConnectionSimulatorConfig(40, 40, 60, 40, 0)));
        EXPECT_NE(std::string::npos, CapturedConsole().find("minimum delay timeout should be less than average timeout"));
        // b never had SetNetworkSimulator called, so the delays themselves are fine and the host
        // is the reason for the refusal.
        EXPECT_EQ(0, b.ConnectWithSimulator("127.0.0.1", 9, 0, error, ZNETConnectionSimulatorConfig(40, 40, 40, 40, 0)));
        EXPECT_NE(std::string::npos, CapturedConsole().find("This host isn't configured to use simulator"));
        // Equal minimum and average make the delay a fixed 40 ms, two ticks of the wheel, so the
        // arrival times can be bounded.
        const uint16_t id = uint16_t(a.ConnectWithSimulator("127.0.0.1", uint16_t(b.GetHost()->GetPort()), 0, error,
                                                            ZNETConnectionSimulatorConfig(40, 40, 40, 40, c.loss)));
        ASSERT_NE(0, id);

        // Clears the error before each call and trims the buffer to the reported size, so nothing
        // from an earlier event is left over.
        auto pop = [](ZNET::VirtualUserHost& host, std::vector<uint8_t>& bytes, uint16_t& connection, uint8_t& popError) {
            uint8_t channel = 0;
            uint32_t size = 0;
            bytes.resize(64);
            popError = 0;
            const int type = host.PopData(connection, channel, bytes.data(), 64, size, popError);
            bytes.resize(size);
            return type;
        };
        bool connectedA = false, connectedB = false, disconnectedA = false;
        uint16_t idAtB = 0;
        std::vector<std::pair<uint32_t, uint8_t>> arrivals;
        std::vector<uint32_t> sentAt;
        uint8_t disconnectError = 0;
        // Ends early on five arrivals or a disconnect; the 3000 steps only keep a failing run from
        // going on for ever.
        for (int ms = 0; ms < 3000 && !disconnectedA && arrivals.size() < 5; ms++)
        {
            // Runs before the events are read, so what the reactor delivers in this step is
            // stamped with this step's time.
            reactor.Run();
            std::vector<uint8_t> bytes;
            uint16_t connection = 0;
            uint8_t popError = 0;
            for (int type; (type = pop(a, bytes, connection, popError)) != ZNET::kNothingEvent;)
            {
                connectedA = connectedA || type == ZNET::kConnectEvent;
                if (type == ZNET::kDisconnectEvent)
                {
                    disconnectedA = true;
                    disconnectError = popError;
                }
            }
            for (int type; (type = pop(b, bytes, connection, popError)) != ZNET::kNothingEvent;)
            {
                if (type == ZNET::kConnectEvent)
                {
                    connectedB = true;
                    idAtB = connection;
                }
                if (type == ZNET::kDataEvent && bytes.size() == 1)
                    arrivals.emplace_back(clock.Now(), bytes[0]);
            }
            // Once both sides are up, one message every 7 ms.
            if (connectedA && connectedB && sentAt.size() < 5 && ms % 7 == 0)
            {
                // The byte is the message's index. A refused Send records no time and the same
                // index is tried again later, which keeps sentAt[i] matched to message i.
                const uint8_t byte = uint8_t(sentAt.size());
                if (a.Send(id, 0, &byte, 1, error))
                    sentAt.push_back(clock.Now());
            }
            clock.Advance(1);
        }
        (void)idAtB;
        if (c.delivered)
        {
            // Stops here if a message is missing, before the loop uses the arrivals as indexes
            // into sentAt.
            ASSERT_EQ(5u, arrivals.size());
            for (size_t i = 0; i < arrivals.size(); i++)
            {
                EXPECT_EQ(i, arrivals[i].second) << "in order";
                const uint32_t delay = arrivals[i].first - sentAt[i];
                EXPECT_GE(delay, 40u) << "message " << i;
                // The wheel's tick, the reactor's send rate and the connection's send interval on top.
                EXPECT_LE(delay, 40u + 20u + profile.ThreadAwakeTimeout + config.MinUpdateTimeout) << "message " << i;
            }
        }
        else
        {
            // The simulator reports lost packets as taken, so a notices nothing until its
            // connection attempt times out, and no message is ever sent.
            EXPECT_TRUE(arrivals.empty());
            EXPECT_TRUE(disconnectedA) << "the connection times out";
            EXPECT_EQ(ZNET::kTimeout, disconnectError);
        }
    }
}
