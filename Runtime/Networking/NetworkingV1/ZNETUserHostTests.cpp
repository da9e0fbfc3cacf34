// The main-thread half of a host against a peer whose main-thread side the
// test plays itself, through a wire tap, under the poll reactor on a clock
// the test moves: slot choice, message size limits, fragmentation,
// delivery into short buffers, the state-update channel and the statistics.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETUserHost.h"
#include "Testing/LogCapture.h"
#include "Testing/ZnetLoopback.h"

using namespace ZnetTest;

namespace
{
    // Runs a real user host and a test-driven peer in one process and checks what each reports
    // after the other acts. Apart from the slot test, which uses hosts alone, the tests share
    // UserPair: a message queued by A moves only when Step runs the reactor, passes through the
    // tap and is collected in atB, while traffic for A waits until PopA asks for it. A test first
    // checks opened, then calls Connect, which fills in the connection ids used afterwards.
    // Waiting is done by stepping a fake clock up to a limit, so a message that never arrives
    // fails the test instead of hanging it.
    enum UserHostChannels
    {
        // The values double as channel ids, so they must stay in the order of the AddChannel calls
        // below: kUhState is 2 because the state channel is added third.
        kUhReliable,
        kUhFragmented,
        kUhState,
        kUhUnreliable
    };

    ZNETConnectionConfig UserHostChannelConfig()
    {
        ZNETConnectionConfig config = QuickConfig();
        config.AddChannel(kZNETReliable);
        config.AddChannel(kZNETReliableFragmented);
        config.AddChannel(kZNETStateUpdate);
        config.AddChannel(kZNETUnreliable);
        return config;
    }

    // The byte at i is seed + 7i modulo 256, so seed 1 gives 1, 8, 15. As 7 is odd, the pattern
    // repeats only after 256 bytes; a piece that starts at offset 500 begins 172 further on than
    // the first piece, so pieces joined in the wrong order do not compare equal.
    std::vector<uint8_t> PatternBytes(size_t size, uint8_t seed)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; i++)
            bytes[i] = uint8_t(seed + i * 7);
        return bytes;
    }

    // An empty needle matches any haystack that is not empty, so callers pass real text.
    bool BytesContain(const std::vector<uint8_t>& haystack, const std::string& needle)
    {
        return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
    }

    struct PoppedEvent
    {
        int type;
        uint16_t connectionId;
        uint8_t channelId;
        uint8_t error;
        // Holds the payload only for a data event without an error. Otherwise the contents are
        // zeros and only the length has meaning: it is the size PopData reported.
        std::vector<uint8_t> bytes;
    };

    // User host A connects through a tap to the test-driven endpoint B.
    struct UserPair
    {
        // Members are initialised in the order they are declared, not in the order written here:
        // config must come before both topologies that take its address, and buses and outgoing
        // before the host that uses them.
        UserPair() : config(UserHostChannelConfig()), a(ZNETHostTopology(&config, 4), buses, &outgoing), b(ZNETHostTopology(&config, 4), buses, 2)
        {
            profile.ReactorModel = kPollReactor;
            reactor.reset(new ZNET::Reactor(profile));
            opened = a.Init("127.0.0.1", 0);
            // The tap needs the peer's port, so it can only be made once b exists. A later
            // connects to the tap's port instead of b's, which puts every datagram of the pair
            // within the tap's reach.
            tap.reset(new WireTap(b.Port()));
            // Both orders are marked as additions before the reactor gets them. A supplies its own
            // order, while the peer needs a separate one that points at its host.
            a.GetOrder().orderState = ZNET::kHostOrderAdd;
            orderB.orderState = ZNET::kHostOrderAdd;
            orderB.host = &b.host;
            reactor->AddOrder(&a.GetOrder());
            reactor->AddOrder(&orderB);
        }

        // The reactor runs on both sides of the pump, so a datagram sent in the first run can be
        // received in the second, within the same step. Only B's events are drained here; A's stay
        // queued until the test calls PopA.
        void Step()
        {
            reactor->Run();
            tap->Pump();
            reactor->Run();
            for (Received r = b.Pop(); r.kind != kNothing; r = b.Pop())
                atB.push_back(r);
            clock.Advance(1);
        }

        // A's next event into a buffer of size bytes.
        PoppedEvent PopA(uint32_t size = 65536)
        {
            // The zeroed error byte matters: PopData logs and clears a byte that is not OK on
            // entry, as the short-buffer test shows.
            PoppedEvent p = {};
            std::vector<uint8_t> buffer(size);
            uint32_t received = 0;
            p.type = a.PopData(p.connectionId, p.channelId, buffer.data(), size, received, p.error);
            // For a message that is too long, received is the size needed and exceeds the buffer,
            // so copying that many bytes would read past its end. A 20-byte message popped into 10
            // bytes therefore gives 20 zeros, which carry only the size.
            if (p.type == ZNET::kDataEvent && p.error == ZNET::kOk)
                p.bytes.assign(buffer.begin(), buffer.begin() + received);
            else
                p.bytes.resize(received);
            return p;
        }

        // The condition is tested before each step and once more after the last, so an event that
        // arrives in the final step still counts. It may run many times; one that pops events has
        // to remember what it saw, since a popped event does not come back.
        template<typename Condition>
        bool StepUntil(Condition condition, int limitMs = 2000)
        {
            for (int i = 0; i < limitMs; i++)
            {
                if (condition())
                    return true;
                Step();
            }
            return condition();
        }

        bool Connect()
        {
            uint8_t error = 0;
            // Zero is the failure value, as connection ids start from 1.
            connectionA = uint16_t(a.Connect("127.0.0.1", tap->PortForA(), 0, error));
            if (connectionA == 0 || error != 0)
                return false;
            bool aConnected = false;
            return StepUntil([&] {
                // Popping stops once A's connect event is seen, so whatever follows it stays
                // queued for the test. Events popped before it are discarded.
                if (!aConnected)
                {
                    PoppedEvent p = PopA();
                    aConnected = p.type == ZNET::kConnectEvent && p.connectionId == connectionA;
                }
                const bool bConnected = std::any_of(atB.begin(), atB.end(), [](const Received& r) { return r.kind == kConnect; });
                // The id is taken only while connectionB is 0. A test that connects again through
                // Connect must clear both connectionB and atB first, or the old id is kept.
                if (bConnected && connectionB == 0)
                    for (const Received& r : atB)
                        if (r.kind == kConnect)
                            connectionB = r.connectionId;
                return aConnected && bConnected;
            });
        }

        // A second connection of A to the same peer, once both sides report it.
        uint16_t ConnectAgain()
        {
            uint8_t error = 0;
            const uint16_t id = uint16_t(a.Connect("127.0.0.1", tap->PortForA(), 0, error));
            if (id == 0 || error != 0)
                return 0;
            bool aConnected = false;
            const bool both = StepUntil([&] {
                if (!aConnected)
                {
                    PoppedEvent p = PopA();
                    aConnected = p.type == ZNET::kConnectEvent && p.connectionId == id;
                }
                // The count of 2 includes the connect event of the first connection, so atB must
                // not be cleared between Connect and this call. connectionB keeps the first
                // connection's id.
                return aConnected && std::count_if(atB.begin(), atB.end(), [](const Received& r) { return r.kind == kConnect; }) == 2;
            });
            return both ? id : 0;
        }

        // Returns copies in the order they were popped, from every connection of B that used the
        // channel. Callers with two connections must separate them by connectionId.
        std::vector<Received> DataAtB(uint8_t channel) const
        {
            std::vector<Received> out;
            for (const Received& r : atB)
                if (r.kind == kData && r.channelId == channel)
                    out.push_back(r);
            return out;
        }

        FakeClock clock;
        ZNETConnectionConfig config;
        ZNET::CommunicationBuses buses{2000, 1024, 1024};
        // A's host counts its queued sends here.
        uint32_t outgoing = 0;
        ZNET::VirtualUserHost a;
        Endpoint b;
        ZNETGlobalProfile profile;
        std::unique_ptr<ZNET::Reactor> reactor;
        std::unique_ptr<WireTap> tap;
        ZNET::HostOrder orderB;
        // Keeps the result of Init for the test to assert, because fatal assertions cannot be used
        // in a constructor.
        bool opened = false;
        uint16_t connectionA = 0;
        uint16_t connectionB = 0;
        // Grows until a test clears it, so counts taken from it cover everything since the last
        // clear.
        std::vector<Received> atB;
    };
}

// With two special configurations, slots 1 and 2 are reserved and the three ordinary ones are 3 to
// 5. No reactor runs here, so attempts stay pending and keep their slots.
TEST(ZnetUserHost, SpecialConfigurationsKeepTheirSlotsAndOrdinaryConnectionsStartAfterThem)
{
    FakeClock clock;
    ZNETConnectionConfig config = UserHostChannelConfig();
    ZNETHostTopology topology(&config, 3);
    topology.AddSpecialConnectionConfig(config);
    topology.AddSpecialConnectionConfig(config);
    ZNET::CommunicationBuses buses(2000, 64, 64);
    ZNET::VirtualUserHost host(topology, buses);
    ASSERT_TRUE(host.Init("127.0.0.1", 0));

    LogCapture log;
    // The cases run in order on one host and depend on the slots taken before them: the last one
    // fails only because 3, 4 and 5 are all gone by then. A null logged text means the console is
    // not checked.
    struct Case
    {
        uint16_t exception;
        int slot;
        const char* logged;
    } cases[] = {
        {0, 3, nullptr},
        {0, 4, nullptr},
        {2, 2, nullptr},
        {2, 0, " Connection {2} has been already in use"},
        {1, 1, nullptr},
        {3, 0, "connection Id {3} greater then registered amount of connection exceptions"},
        {0, 5, nullptr},
        {0, 0, "No free connection"},
    };
    for (const Case& c : cases)
    {
        uint8_t error = 0;
        EXPECT_EQ(c.slot, host.Connect("127.0.0.1", 9, c.exception, error)) << "exception id " << c.exception;
        EXPECT_EQ(c.slot != 0 ? ZNET::kOk : ZNET::kNoResources, error) << "exception id " << c.exception;
        if (c.logged != nullptr)
            EXPECT_NE(std::string::npos, CapturedConsole().find(c.logged)) << CapturedConsole();
    }

    // A refused address gives the slot back.
    uint8_t error = 0;
    ZNET::VirtualUserHost other(topology, buses);
    ASSERT_TRUE(other.Init("127.0.0.1", 0));
    EXPECT_EQ(0, other.Connect("not an address", 9, 0, error));
    EXPECT_EQ(ZNET::kWrongOperation, error);
    EXPECT_EQ(0, other.Connect("", 9, 0, error));
    EXPECT_EQ(ZNET::kWrongOperation, error);
    // Had either refused address kept its slot, this would return 4 or 5 instead of 3.
    EXPECT_EQ(3, other.Connect("127.0.0.1", 9, 0, error));
    EXPECT_FALSE(other.IsConnectionCorrect(3)) << "connecting is not connected";
}

TEST(ZnetUserHost, MessagesReachThePeerWithinTheirChannelsLimits)
{
    UserPair pair;
    ASSERT_TRUE(pair.opened);
    ASSERT_TRUE(pair.Connect());
    EXPECT_TRUE(pair.a.IsConnectionCorrect(pair.connectionA));

    struct Case
    {
        uint8_t channel;
        size_t size;
        uint8_t error;
        std::vector<size_t> pieces;  // as the peer receives them
    } cases[] = {
        {kUhReliable, 1400, ZNET::kOk, {1400}},
        {kUhReliable, 1472, ZNET::kOk, {1472}},
        {kUhReliable, 1473, ZNET::kMessageTooLong, {}},
        {kUhUnreliable, 1473, ZNET::kMessageTooLong, {}},
        {kUhFragmented, 1200, ZNET::kOk, {500, 500, 200}},
        {kUhFragmented, 500, ZNET::kOk, {500}},
    };
    uint8_t seed = 1;
    for (const Case& c : cases)
    {
        // Clearing first makes the piece count below cover this message alone.
        pair.atB.clear();
        const std::vector<uint8_t> message = PatternBytes(c.size, seed++);
        uint8_t error = 0;
        const uint32_t before = pair.outgoing;
        EXPECT_EQ(c.error == ZNET::kOk, pair.a.Send(pair.connectionA, c.channel, message.data(), uint32_t(message.size()), error));
        EXPECT_EQ(c.error, error) << c.size << " bytes";
        // The counter rises by one for each message, not for each fragment: the 1200-byte message
        // adds 1 although it leaves in three pieces. A refused message leaves it unchanged.
        EXPECT_EQ(before + (c.error == ZNET::kOk ? 1 : 0), pair.outgoing);
        if (c.error != ZNET::kOk)
            continue;
        // This must be a fatal check, because the loop below indexes pieces by the number of
        // messages received.
        ASSERT_TRUE(pair.StepUntil([&] { return pair.DataAtB(c.channel).size() == c.pieces.size(); })) << c.size << " bytes";
        std::vector<uint8_t> joined;
        const std::vector<Received> got = pair.DataAtB(c.channel);
        for (size_t i = 0; i < got.size(); i++)
        {
            EXPECT_EQ(c.pieces[i], got[i].bytes.size()) << "piece " << i << " of " << c.size;
            if (c.pieces.size() > 1)
            {
                EXPECT_EQ(i, got[i].fragmentIndex);
                EXPECT_EQ(c.pieces.size(), got[i].fragmentCount);
            }
            joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
        }
        EXPECT_EQ(message, joined) << c.size << " bytes";
    }

    // Refusals that never reach the queue.
    uint8_t error = 0;
    const uint8_t byte = 0;
    // Three separate refusals: channel 9 where only 0 to 3 exist, a null pointer with a length of
    // 1, and an id on which no connection was made.
    EXPECT_FALSE(pair.a.Send(pair.connectionA, 9, &byte, 1, error));
    EXPECT_EQ(ZNET::kWrongChannel, error);
    EXPECT_FALSE(pair.a.Send(pair.connectionA, kUhReliable, nullptr, 1, error));
    EXPECT_EQ(ZNET::kWrongOperation, error);
    EXPECT_FALSE(pair.a.Send(pair.connectionA + 1, kUhReliable, &byte, 1, error));
    EXPECT_EQ(ZNET::kWrongConnection, error);
}

TEST(ZnetUserHost, AMessageLongerThanTheBufferStaysForTheNextCall)
{
    UserPair pair;
    ASSERT_TRUE(pair.opened);
    ASSERT_TRUE(pair.Connect());
    const std::vector<uint8_t> plain = PatternBytes(20, 3);
    const std::vector<uint8_t> fragmented = PatternBytes(1200, 9);
    ASSERT_TRUE(pair.b.Send(pair.connectionB, kUhReliable, plain));
    ASSERT_TRUE(pair.b.Send(pair.connectionB, kUhFragmented, fragmented));

    struct Case
    {
        const std::vector<uint8_t>* message;
        uint8_t channel;
    } cases[] = {{&plain, kUhReliable}, {&fragmented, kUhFragmented}};
    for (const Case& c : cases)
    {
        PoppedEvent p = {};
        // The loop ends at the first event of any kind, here the refusal itself. The fragmented
        // message reports 1200 rather than 500, so A offers it only once it is whole.
        ASSERT_TRUE(pair.StepUntil([&] {
            p = pair.PopA(10);
            return p.type != ZNET::kNothingEvent;
        }));
        EXPECT_EQ(ZNET::kDataEvent, p.type);
        EXPECT_EQ(ZNET::kMessageTooLong, p.error);
        EXPECT_EQ(c.message->size(), p.bytes.size()) << "the size it needs";
        // A buffer of exactly the reported size must be enough, which shows that the size is not
        // rounded or short.
        PoppedEvent whole = pair.PopA(uint32_t(c.message->size()));
        EXPECT_EQ(ZNET::kDataEvent, whole.type);
        EXPECT_EQ(ZNET::kOk, whole.error);
        EXPECT_EQ(c.channel, whole.channelId);
        EXPECT_EQ(pair.connectionA, whole.connectionId);
        EXPECT_EQ(*c.message, whole.bytes);
    }
    EXPECT_EQ(ZNET::kNothingEvent, pair.PopA().type);

    // An error byte left set by the caller is logged and cleared.
    LogCapture log;
    uint8_t error = ZNET::kTimeout;
    uint16_t connection = 0;
    uint8_t channel = 0;
    uint32_t size = 0;
    uint8_t buffer[4];
    EXPECT_EQ(ZNET::kNothingEvent, pair.a.PopData(connection, channel, buffer, sizeof(buffer), size, error));
    EXPECT_EQ(ZNET::kOk, error);
    EXPECT_NE(std::string::npos, CapturedConsole().find("Before call Receive function, error should be set to OK"));
}

TEST(ZnetUserHost, AStateChannelSendsOnlyTheNewestStateOfAPass)
{
    UserPair pair;
    ASSERT_TRUE(pair.opened);
    ASSERT_TRUE(pair.Connect());
    // Forgets the handshake traffic, so the search below covers only datagrams sent from here on.
    pair.tap->seen.clear();
    // All five sends come before any step, so the reactor finds them waiting together. Stepping in
    // between would let older states go out on their own.
    for (int i = 1; i <= 5; i++)
    {
        const std::string text = "state-" + std::to_string(i);
        uint8_t error = 0;
        ASSERT_TRUE(pair.a.Send(pair.connectionA, kUhState, text.data(), uint32_t(text.size()), error));
    }
    ASSERT_TRUE(pair.StepUntil([&] { return !pair.DataAtB(kUhState).empty(); }));
    const std::vector<uint8_t> newest = pair.DataAtB(kUhState)[0].bytes;
    EXPECT_EQ("state-5", std::string(newest.begin(), newest.end()));
    // Looking at the wire and not only at B shows that older states were never sent, rather than
    // sent and discarded by the receiver. Single digits keep one text from being part of another.
    for (int i = 1; i <= 5; i++)
    {
        const std::string text = "state-" + std::to_string(i);
        const bool onWire = std::any_of(pair.tap->seen.begin(), pair.tap->seen.end(),
                                        [&](const Datagram& d) { return d.towardsB && BytesContain(d.bytes, text); });
        EXPECT_EQ(i == 5, onWire) << text;
    }
}

// The calls must go in the order start, one send for each connection, finish. The refusals in
// between check that a misplaced call returns an error and leaves the prepared message usable,
// since its bytes still arrive intact at the end.
TEST(ZnetUserHost, MulticastQueuesOnePreparedMessageToEachConnection)
{
    UserPair pair;
    ASSERT_TRUE(pair.opened);
    ASSERT_TRUE(pair.Connect());
    const std::vector<uint8_t> message = PatternBytes(1200, 5);
    uint8_t error = 0;
    EXPECT_FALSE(pair.a.SendMulticast(pair.connectionA, error));
    EXPECT_EQ(ZNET::kWrongOperation, error) << "nothing prepared";
    ASSERT_TRUE(pair.a.StartSendMulticast(kUhFragmented, message.data(), uint32_t(message.size()), error));
    EXPECT_FALSE(pair.a.StartSendMulticast(kUhFragmented, message.data(), 1, error));
    EXPECT_EQ(ZNET::kWrongOperation, error) << "one at a time";
    uint8_t byte = 0;
    EXPECT_FALSE(pair.a.Send(pair.connectionA, kUhReliable, &byte, 1, error));
    EXPECT_EQ(ZNET::kWrongOperation, error);
    // Receiving stays allowed while a multicast is open; only an ordinary Send is refused.
    EXPECT_EQ(ZNET::kNothingEvent, pair.PopA().type);
    EXPECT_TRUE(pair.a.SendMulticast(pair.connectionA, error));
    // The connection count is the first id out of range. Refusing it does not end the multicast,
    // so the finish below still succeeds.
    EXPECT_FALSE(pair.a.SendMulticast(uint16_t(pair.a.GetConnectionCount()), error));
    EXPECT_EQ(ZNET::kWrongConnection, error);
    EXPECT_TRUE(pair.a.FinishSendMulticast(error));
    EXPECT_FALSE(pair.a.FinishSendMulticast(error));
    EXPECT_EQ(ZNET::kWrongOperation, error);
    ASSERT_TRUE(pair.StepUntil([&] { return pair.DataAtB(kUhFragmented).size() == 3; }));
    std::vector<uint8_t> joined;
    for (const Received& r : pair.DataAtB(kUhFragmented))
        joined.insert(joined.end(), r.bytes.begin(), r.bytes.end());
    EXPECT_EQ(message, joined);

    // More fragments than the prepared table holds is refused up front.
    const std::vector<uint8_t> huge = PatternBytes(500 * 32 + 1, 1);
    // The size is 16001 bytes: 32 fragments of 500 hold 16000, and the last byte would need a
    // thirty-third.
    EXPECT_FALSE(pair.a.StartSendMulticast(kUhFragmented, huge.data(), uint32_t(huge.size()), error));
    EXPECT_EQ(ZNET::kMessageTooLong, error);
}

// One prepared message on a reliable channel goes to two connections whose
// reliable counters differ: each connection's copy must keep its own header
// when it is sent again, and combining it with what follows on one
// connection must not change what the other sends.
TEST(ZnetUserHost, AReliableMulticastKeepsEachConnectionsCopyWhenResentOrCombined)
{
    struct Case
    {
        const char* name;
        bool loseFirstSends;
        bool followWithMessage;
    };
    const Case cases[] = {
        {"lost once on both connections", true, false},
        {"combined with a later message", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UserPair pair;
        ASSERT_TRUE(pair.opened);
        ASSERT_TRUE(pair.Connect());
        const uint16_t second = pair.ConnectAgain();
        ASSERT_NE(0, second);
        uint8_t error = 0;
        // Sent on the first connection only, this moves its reliable counter ahead of the
        // second's, so the two copies of the multicast need different headers.
        const std::string before = "first-only";
        ASSERT_TRUE(pair.a.Send(pair.connectionA, kUhReliable, before.data(), uint32_t(before.size()), error));
        ASSERT_TRUE(pair.StepUntil([&] { return pair.DataAtB(kUhReliable).size() == 1; }));
        // B numbers its connections itself, so its id for the first one is learned from a message
        // known to have used it.
        const uint16_t firstAtB = pair.DataAtB(kUhReliable)[0].connectionId;

        const std::string text = "to-every-connection";
        int lost = 0;
        // Drops the first two datagrams towards B that carry the text and lets later ones through,
        // so the message can only arrive by being sent again.
        if (c.loseFirstSends)
            pair.tap->drop = [&](const Datagram& d) {
                const bool drop = lost < 2 && d.towardsB && BytesContain(d.bytes, text);
                lost += drop ? 1 : 0;
                return drop;
            };
        ASSERT_TRUE(pair.a.StartSendMulticast(kUhReliable, text.data(), uint32_t(text.size()), error));
        ASSERT_TRUE(pair.a.SendMulticast(pair.connectionA, error));
        ASSERT_TRUE(pair.a.SendMulticast(second, error));
        ASSERT_TRUE(pair.a.FinishSendMulticast(error));
        const std::string after = "after";
        // These are queued before the next step, so they wait together with the multicast and can
        // share a datagram with it.
        if (c.followWithMessage)
            for (uint16_t id : {pair.connectionA, second})
                ASSERT_TRUE(pair.a.Send(id, kUhReliable, after.data(), uint32_t(after.size()), error));
        // The peer's test side does not split combined messages: their
        // pieces arrive with their length prefixes, so each connection's
        // messages are searched as one text.
        std::string firstAll, secondAll;
        // Rebuilds both texts from nothing on every poll, because atB still holds what earlier
        // polls have already gathered.
        auto gather = [&] {
            firstAll.clear();
            secondAll.clear();
            for (const Received& r : pair.DataAtB(kUhReliable))
                (r.connectionId == firstAtB ? firstAll : secondAll).append(r.bytes.begin(), r.bytes.end());
        };
        auto holds = [](const std::string& all, const std::string& part) { return all.find(part) != std::string::npos; };
        EXPECT_TRUE(pair.StepUntil([&] {
            gather();
            return holds(firstAll, text) && holds(secondAll, text) &&
                   (!c.followWithMessage || (holds(firstAll, after) && holds(secondAll, after)));
        })) << firstAll << " / " << secondAll;
        // Confirms that the losses really took place; without it the case could pass with nothing
        // dropped.
        if (c.loseFirstSends)
            EXPECT_EQ(2, lost);
        // The early message must show up on its own connection only, which also proves that the
        // two texts were separated correctly.
        EXPECT_TRUE(holds(firstAll, before));
        EXPECT_FALSE(holds(secondAll, before));
    }
}

// A slot used again after a disconnect starts its fragmented messages from
// the first id, as the new peer's receiver expects; a reliable fragmented
// message with any other id is never taken and is resent for good.
TEST(ZnetUserHost, AFragmentedChannelOfASlotUsedAgainStartsFromTheFirstMessageId)
{
    UserPair pair;
    ASSERT_TRUE(pair.opened);
    // The second round checks the reuse. Its 700 bytes travel as 500 and 200, and the id must be 1
    // again instead of continuing from the first round.
    for (int round = 0; round < 2; round++)
    {
        SCOPED_TRACE(round);
        pair.atB.clear();
        ASSERT_TRUE(pair.Connect());
        const std::vector<uint8_t> message = PatternBytes(700, uint8_t(round + 3));
        uint8_t error = 0;
        ASSERT_TRUE(pair.a.Send(pair.connectionA, kUhFragmented, message.data(), uint32_t(message.size()), error));
        ASSERT_TRUE(pair.StepUntil([&] { return pair.DataAtB(kUhFragmented).size() == 2; }));
        EXPECT_EQ(1, pair.DataAtB(kUhFragmented)[0].fragmentedMessageId);
        ASSERT_TRUE(pair.a.Disconnect(pair.connectionA, error));
        bool aReported = false;
        ASSERT_TRUE(pair.StepUntil([&] {
            // Once the disconnect has been seen, the short circuit stops further popping and the
            // flag stays set while B's side catches up.
            aReported = aReported || pair.PopA().type == ZNET::kDisconnectEvent;
            return aReported && std::any_of(pair.atB.begin(), pair.atB.end(), [](const Received& r) { return r.kind == kDisconnect; });
        }));
        // Lets the next Connect pick up the peer's new id.
        pair.connectionB = 0;
    }
}

TEST(ZnetUserHost, DisconnectAndStatisticsNeedAConnectedConnection)
{
    UserPair pair;
    ASSERT_TRUE(pair.opened);
    uint8_t error = 0;
    // Before any connection exists, a query returns 0 and sets the error, so only the error byte
    // tells this from a measured value of 0.
    EXPECT_EQ(0, pair.a.GetCurrentRtt(3, error));
    EXPECT_EQ(ZNET::kWrongConnection, error);
    EXPECT_FALSE(pair.a.Disconnect(3, error));
    EXPECT_EQ(ZNET::kWrongConnection, error);
    ASSERT_TRUE(pair.Connect());

    // Traffic both ways through a few ping intervals.
    for (int i = 0; i < 20; i++)
    {
        uint8_t byte = uint8_t(i);
        pair.a.Send(pair.connectionA, kUhUnreliable, &byte, 1, error);
        pair.b.Send(pair.connectionB, kUhUnreliable, std::vector<uint8_t>(1, byte));
        for (int j = 0; j < 20; j++)
        {
            pair.Step();
            // Step does not empty A's queue, so the received messages are taken out here.
            while (pair.PopA().type != ZNET::kNothingEvent)
            {
            }
        }
    }
    const int sent = pair.a.GetPacketSentRate(pair.connectionA, error);
    EXPECT_EQ(ZNET::kOk, error);
    EXPECT_GT(sent, 0);
    // The tap drops nothing in this test, so the rate the peer reports back must equal the rate A
    // sent at.
    EXPECT_EQ(sent, pair.a.GetRemotePacketReceivedRate(pair.connectionA, error));
    EXPECT_GT(pair.a.GetPacketReceivedRate(pair.connectionA, error), 0);
    char address[64];
    int port = 0;
    uint64_t network = 0;
    uint16_t node = 7;
    pair.a.GetConnectionInfo(pair.connectionA, address, sizeof(address), port, network, node, error);
    EXPECT_EQ(ZNET::kOk, error);
    EXPECT_STREQ("127.0.0.1", address);
    // A sees the tap as its peer, so the tap's port is expected and not B's own.
    EXPECT_EQ(pair.tap->PortForA(), port);

    EXPECT_TRUE(pair.a.Disconnect(pair.connectionA, error));
    // The second call is refused before any step has run: the connection stops counting as
    // connected at the call, not when its disconnect event is popped.
    EXPECT_FALSE(pair.a.Disconnect(pair.connectionA, error));
    EXPECT_EQ(ZNET::kWrongConnection, error);
    PoppedEvent p = {};
    ASSERT_TRUE(pair.StepUntil([&] {
        p = pair.PopA();
        return p.type == ZNET::kDisconnectEvent;
    }));
    EXPECT_EQ(pair.connectionA, p.connectionId);
    EXPECT_FALSE(pair.a.IsConnectionCorrect(pair.connectionA));
    // The slot is free again.
    EXPECT_EQ(pair.connectionA, pair.a.Connect("127.0.0.1", pair.tap->PortForA(), 0, error));
}
