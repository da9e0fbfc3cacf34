// Two hosts on 127.0.0.1 under the poll reactor, driven by the test on a
// clock it moves: the handshake, every channel kind end to end with each
// datagram decoded from the protocol's byte tables, acknowledgement timing,
// timeouts and refusals, a relay registration, the socket's refusal, and
// the same exchange on the reactor's own thread.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETHost.h"
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"
#include "Testing/ZnetLoopback.h"

using namespace ZnetTest;

namespace
{
    // The values double as channel ids. ChannelConfig adds its channels in this same order, and
    // the tests pass these names to Send and compare them with the channel byte of a decoded
    // message, so the two lists have to change together.
    enum Channels
    {
        kReliable,
        kSequenced,
        kFragmented,
        kState,
        kUnreliable,
        kUnreliableSequenced,
        kChannelCount
    };

    ZNETConnectionConfig ChannelConfig()
    {
        ZNETConnectionConfig config = QuickConfig();
        config.AddChannel(kZNETReliable);
        config.AddChannel(kZNETReliableSequenced);
        config.AddChannel(kZNETReliableFragmented);
        config.AddChannel(kZNETStateUpdate);
        config.AddChannel(kZNETUnreliable);
        config.AddChannel(kZNETUnreliableSequenced);
        return config;
    }

    // With this profile the test calls Reactor::Run itself, so hosts are serviced exactly when the
    // test says so and the fake clock stands still during a pass.
    ZNETGlobalProfile PollProfile()
    {
        ZNETGlobalProfile profile;
        profile.ReactorModel = kPollReactor;
        return profile;
    }

    std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

    // A message as the decoder read it off the wire.
    struct WireMessage
    {
        uint8_t channel;
        bool combined;
        // Stays 0 on channels without reliable ids, because Decode starts from a zeroed record.
        // The wire check uses that to skip unreliable messages, real ids counting up from 1.
        uint16_t reliableId;
        // Left at 0 for fragmented messages, which carry the fragment triple in place of the
        // sequence byte.
        uint8_t sequence;
        uint8_t fragmentId, fragmentIndex, fragmentCount;
        std::vector<uint8_t> payload;
    };

    // Reads a datagram with the protocol's tables; the failure names what
    // is wrong. Data packets of a configuration with short acknowledgements.
    std::string Decode(const std::vector<uint8_t>& d, const ZNETConnectionConfig& config, std::vector<WireMessage>& out,
                       uint8_t* systemType = nullptr)
    {
        if (d.size() < 6)
            return "shorter than the packet header";
        // A zero in the first two bytes marks a system packet, whose type is the third byte. For
        // data packets systemType is left untouched, so a caller that starts it at 0 finds them
        // counted under 0.
        if (ZNET::ReadU16BE(d.data()) == 0)
        {
            const uint8_t type = d[2];
            if (systemType != nullptr)
                *systemType = type;
            // Total size by type: 1 is the connect request, 3 the disconnect and 4 the ping. A
            // system packet of another type or size is reported as a fault.
            const std::map<uint8_t, size_t> sizes = {{1, 19}, {3, 16}, {4, 27}};
            if (sizes.count(type) == 0 || sizes.at(type) != d.size())
                return "system packet " + std::to_string(type) + " of " + std::to_string(d.size()) + " bytes";
            if (type == 1 && (d[11] != 0 || d[12] != 1 || d[13] != 0 || d[14] != 1))
                return "connect request without the library version";
            if (type == 1)
            {
                // The CRC is computed from the config by the library's own class. A little-endian
                // read of the packet equals a big-endian read of crc's memory when the packet
                // holds those four bytes reversed: on a little-endian machine a CRC of 0x11223344
                // has to travel as 11 22 33 44.
                ZNET::ConnectionConfig internal(config);
                if (ZNET::ReadU32LE(&d[15]) != ZNET::ReadU32BE(reinterpret_cast<const uint8_t*>(&internal.crc)))
                    return "connect request with another configuration CRC";
            }
            // Session numbers are odd, and byte 6 holds the low bit. The index is in range because
            // the smallest system packet accepted above has 16 bytes.
            if ((d[6] & 1) != 1)
                return "even session";
            return "";
        }
        if (d.size() < 12)
            return "data packet without its acknowledgement block";
        if (d.size() == 6)
            return "a bare header";
        // Messages begin after the 6-byte header and 6 bytes of acknowledgement. A datagram of
        // exactly 12 bytes skips the loop and passes: it carries an acknowledgement and no
        // message.
        size_t at = 12;
        while (at < d.size())
        {
            // A message needs at least its channel byte and the two bytes of its length field.
            if (d.size() - at < 3)
                return "trailing bytes";
            WireMessage m = {};
            m.channel = d[at];
            if (m.channel >= config.GetChannelSize())
                return "unknown channel";
            const ZNET::QosDescriptor qos = ZNET::GetQosDescriptor(config.GetChannel(m.channel));
            // The top bit flags a combined message and the other 15 bits give the length, which
            // counts the message's own header. For example, 0x8010 is a combined message of 16
            // bytes.
            const uint16_t field = ZNET::ReadU16BE(&d[at + 1]);
            const uint16_t length = field & 0x7FFF;
            m.combined = (field & 0x8000) != 0;
            // This check protects the rest of the loop: the header reads below stay inside the
            // datagram, the payload range cannot run backwards, and at moves forward, so the loop
            // ends.
            if (length < qos.headerSize || at + length > d.size())
                return "message length " + std::to_string(length);
            size_t h = at + 3;
            // The optional header parts come in a fixed order: two bytes of reliable id, then
            // either the three fragment bytes or one sequence byte.
            if (qos.IsReliable())
            {
                m.reliableId = ZNET::ReadU16BE(&d[h]);
                h += 2;
            }
            if (qos.IsFragmented())
            {
                m.fragmentId = d[h];
                m.fragmentIndex = d[h + 1];
                m.fragmentCount = d[h + 2];
                // Fragment ids skip 0, and an index runs from 0 to one below the count.
                if (m.fragmentIndex >= m.fragmentCount || m.fragmentId == 0)
                    return "fragment triple";
            }
            else if (qos.IsSequenced() || qos.IsStateUpdate())
                m.sequence = d[h];
            // Compares the bytes just walked with the size in the channel's descriptor. Plain
            // reliable gives 3 + 2 = 5, reliable sequenced 3 + 2 + 1 = 6, and reliable fragmented
            // 3 + 2 + 3 = 8.
            if (h + (qos.IsFragmented() ? 3 : (qos.IsSequenced() || qos.IsStateUpdate()) ? 1 : 0) != at + qos.headerSize)
                return "header size";
            if (m.combined && config.GetChannel(m.channel) != kZNETReliable)
                return "combined message on a channel that is not plain reliable";
            m.payload.assign(d.begin() + long(at + qos.headerSize), d.begin() + long(at + length));
            out.push_back(m);
            at += length;
        }
        return "";
    }

    // The pieces of a combined payload (1-byte prefixes at the default limit).
    std::vector<std::vector<uint8_t>> Pieces(const std::vector<uint8_t>& payload)
    {
        // Each piece is a length byte followed by that many bytes, so {2, 'r', '0', 3, 'r', '1',
        // '0'} yields "r0" and "r10". The prefixes have to add up to the payload's size.
        std::vector<std::vector<uint8_t>> pieces;
        for (size_t at = 0; at < payload.size();)
        {
            const size_t n = payload[at];
            pieces.emplace_back(payload.begin() + long(at + 1), payload.begin() + long(at + 1 + n));
            at += 1 + n;
        }
        return pieces;
    }

    // Host A connects to host B through a tap; one poll reactor drives both.
    struct Pair
    {
        explicit Pair(const ZNETConnectionConfig& configA, const ZNETConnectionConfig& configB)
            : a(ZNETHostTopology(&configA, 4), buses, 1), b(ZNETHostTopology(&configB, 4), buses, 2), tap(b.Port()), reactor(PollProfile())
        {
            // The two orders hand the hosts to the reactor, which is how Run gets to know them.
            // They are members so that the pointers given to AddOrder outlive the constructor.
            orderA.orderState = orderB.orderState = ZNET::kHostOrderAdd;
            orderA.host = &a.host;
            orderB.host = &b.host;
            reactor.AddOrder(&orderA);
            reactor.AddOrder(&orderB);
        }

        // One millisecond: both hosts run, the tap forwards, events are collected.
        void Step()
        {
            // The first run lets the hosts send, the pump carries those datagrams across, and the
            // second run lets the receiver read them in the same millisecond. What the second run
            // sends waits for the next step's pump. Events are popped before the clock moves, so
            // they belong to the time at which they arose.
            reactor.Run();
            tap.Pump();
            reactor.Run();
            for (Received r = a.Pop(); r.kind != kNothing; r = a.Pop())
                atA.push_back(r);
            for (Received r = b.Pop(); r.kind != kNothing; r = b.Pop())
                atB.push_back(r);
            clock.Advance(1);
        }

        template<typename Condition>
        bool StepUntil(Condition condition, int limitMs = 3000)
        {
            // The condition is tested before each step, so one that already holds costs no time.
            // The test after the loop gives credit for what the last step brought about. The limit
            // counts fake milliseconds, not real ones.
            for (int i = 0; i < limitMs; i++)
            {
                if (condition())
                    return true;
                Step();
            }
            return condition();
        }

        // Static so that the test on the reactor's own thread, which builds no Pair, can use it as
        // well.
        static bool Has(const std::vector<Received>& events, EventKind kind)
        {
            return std::any_of(events.begin(), events.end(), [&](const Received& r) { return r.kind == kind; });
        }

        bool Connect()
        {
            // A connects to the tap's port rather than B's, which is what puts the tap between the
            // two hosts and lets tests record or drop their datagrams.
            connectionA = a.Connect(tap.PortForA());
            return StepUntil([&] { return Has(atA, kConnect) && Has(atB, kConnect); });
        }

        // Members are constructed in this order, and it matters: both endpoints take the buses,
        // and the tap is built from b's port. The clock is passed to none of them, so it comes
        // first to be in place before the hosts exist.
        FakeClock clock;
        ZNET::CommunicationBuses buses{2000, 1024, 1024};
        Endpoint a;
        Endpoint b;
        WireTap tap;
        ZNET::Reactor reactor;
        ZNET::HostOrder orderA, orderB;
        uint16_t connectionA = 0;
        // Events pile up here for the life of the Pair. Has therefore also finds old ones, and
        // back() gives the latest.
        std::vector<Received> atA, atB;
    };

    // Keeps arrival order, which the tests rely on when they compare by index or join fragments.
    std::vector<Received> DataOn(const std::vector<Received>& events, uint8_t channel)
    {
        std::vector<Received> out;
        for (const Received& r : events)
            if (r.kind == kData && r.channelId == channel)
                out.push_back(r);
        return out;
    }

    // The reliable channel's messages as sent: combined ones split into their pieces.
    std::vector<std::string> ReliablePieces(const std::vector<Received>& events)
    {
        // How many messages share one combined event depends on when the send passes ran, so tests
        // compare the pieces instead of the events.
        std::vector<std::string> pieces;
        for (const Received& r : DataOn(events, kReliable))
        {
            if (!r.combined)
                pieces.push_back(std::string(r.bytes.begin(), r.bytes.end()));
            else
                for (const std::vector<uint8_t>& piece : Pieces(r.bytes))
                    pieces.push_back(std::string(piece.begin(), piece.end()));
        }
        return pieces;
    }
}

TEST(ZnetHost, EveryChannelKindArrivesAsSentAndEveryDatagramFollowsTheTables)
{
    const ZNETConnectionConfig config = ChannelConfig();
    Pair pair(config, config);
    ASSERT_TRUE(pair.Connect());
    const uint16_t id = pair.connectionA;
    // Twelve small reliable messages (combined, at most 10 joining the first),
    // three reorderable ones, a message of three fragments, three states of
    // which only the newest counts, and the unreliable kinds.
    for (int i = 0; i < 12; i++)
        ASSERT_TRUE(pair.a.Send(id, kReliable, Text("r" + std::to_string(i))));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(pair.a.Send(id, kSequenced, Text("s" + std::to_string(i))));
    // 1200 bytes give the three fragments expected below. The pattern i * 7 modulo 256 repeats
    // only every 256 bytes, so a swapped or missing fragment shows up in the joined result unless
    // it shifts the data by a multiple of 256.
    std::vector<uint8_t> large(1200);
    for (size_t i = 0; i < large.size(); i++)
        large[i] = uint8_t(i * 7);
    ASSERT_TRUE(pair.a.Send(id, kFragmented, large));
    // The three states are queued before either host runs again, so a newer one replaces an older
    // one that has not left yet and B sees just "state2".
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(pair.a.Send(id, kState, Text("state" + std::to_string(i))));
    ASSERT_TRUE(pair.a.Send(id, kUnreliable, Text("u")));
    ASSERT_TRUE(pair.a.Send(id, kUnreliableSequenced, Text("q1")));
    ASSERT_TRUE(pair.StepUntil([&] { return DataOn(pair.atB, kReliable).size() >= 2 && DataOn(pair.atB, kFragmented).size() == 3 &&
                                            DataOn(pair.atB, kSequenced).size() == 3 && DataOn(pair.atB, kState).size() == 1; }));
    // Runs on after the wanted messages are there, so that a duplicate or a second state would
    // have time to appear and break the exact counts below. It also gives the unreliable kinds,
    // which the wait does not mention, time to arrive.
    for (int i = 0; i < 100; i++)
        pair.Step();

    const std::vector<std::string> reliable = ReliablePieces(pair.atB);
    ASSERT_EQ(12u, reliable.size());
    for (int i = 0; i < 12; i++)
        EXPECT_EQ("r" + std::to_string(i), reliable[size_t(i)]);
    const std::vector<Received> sequenced = DataOn(pair.atB, kSequenced);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Text("s" + std::to_string(i)), sequenced[size_t(i)].bytes);
    // Fragments reach the user as separate events. Joining them in arrival order with no sorting
    // also proves that they were delivered in order.
    std::vector<uint8_t> joined;
    for (const Received& r : DataOn(pair.atB, kFragmented))
    {
        EXPECT_EQ(3, r.fragmentCount);
        joined.insert(joined.end(), r.bytes.begin(), r.bytes.end());
    }
    EXPECT_EQ(large, joined);
    ASSERT_EQ(1u, DataOn(pair.atB, kState).size());
    EXPECT_EQ(Text("state2"), DataOn(pair.atB, kState)[0].bytes);
    ASSERT_EQ(1u, DataOn(pair.atB, kUnreliable).size());
    EXPECT_EQ(Text("q1"), DataOn(pair.atB, kUnreliableSequenced).at(0).bytes);

    // The wire: every datagram as the tables say; reliable ids of new
    // messages count up from 1 in each direction, retransmissions repeat one.
    std::vector<WireMessage> towardsB;
    // Data packets are counted under key 0, since Decode sets the type for system packets only.
    std::map<uint8_t, int> systemTypes;
    for (const Datagram& datagram : pair.tap.seen)
    {
        std::vector<WireMessage> messages;
        uint8_t type = 0;
        const std::string fault = Decode(datagram.bytes, config, messages, &type);
        EXPECT_EQ("", fault) << (datagram.towardsB ? "A->B " : "B->A ") << datagram.bytes.size() << " bytes";
        systemTypes[type]++;
        if (datagram.towardsB)
            towardsB.insert(towardsB.end(), messages.begin(), messages.end());
    }
    EXPECT_EQ(1, systemTypes[1]);  // one connect request
    EXPECT_GT(systemTypes[4], 2);  // pings both ways
    uint16_t highest = 0;
    int combined = 0;
    for (const WireMessage& m : towardsB)
    {
        if (m.reliableId != 0)
        {
            // A new id may exceed the highest seen by one at most, while a retransmission repeats
            // a lower one. After 1, 2, 3 both 4 and 2 pass, but 5 would mean an id was skipped.
            // With highest starting at 0, the first id has to be 1.
            EXPECT_LE(m.reliableId, highest + 1);
            highest = std::max(highest, m.reliableId);
        }
        if (m.combined)
        {
            combined++;
            // Eleven is the first message plus at most ten that join it.
            EXPECT_LE(Pieces(m.payload).size(), 11u);
        }
    }
    EXPECT_GE(combined, 1);
    // Two for the twelve small ones (eleven combined, one alone), three
    // sequenced, three fragments.
    EXPECT_EQ(2 + 3 + 3, highest);
}

TEST(ZnetHost, ASilentPeerGetsTheConfiguredAttemptsThenTimeout)
{
    LogCapture log;
    FakeClock clock;
    ZNET::CommunicationBuses buses(2000, 1024, 1024);
    ZNETConnectionConfig config = ChannelConfig();
    Endpoint a(ZNETHostTopology(&config, 2), buses, 1);
    // This socket receives but sends no answer, so the connect attempts have to run out by
    // themselves.
    RawSocket silent;
    const uint16_t id = a.Connect(silent.Port());
    std::vector<uint32_t> requestTimes;
    Received last;
    uint16_t budget = 0;
    for (int ms = 0; ms < 1000 && last.kind != kDisconnect; ms++)
    {
        // UpdateReceive takes the budget by reference and lowers it with each datagram read, so it
        // is refilled for every pass.
        budget = 100;
        a.host.UpdateReceive(budget);
        a.host.UpdateSend();
        std::vector<uint8_t> bytes;
        while (silent.Receive(bytes))
        {
            EXPECT_EQ(19u, bytes.size());
            requestTimes.push_back(clock.Now());
        }
        for (Received r = a.Pop(); r.kind != kNothing; r = a.Pop())
            last = r;
        clock.Advance(1);
    }
    ASSERT_EQ(kDisconnect, last.kind);
    EXPECT_EQ(id, last.connectionId);
    EXPECT_EQ(ZNET::kTimeout, last.error);
    // Three requests go out, spaced by at least 50 ms, before the connection is given up. The
    // times are noted in the pass that sent them, because the socket is drained before the clock
    // advances.
    ASSERT_EQ(3u, requestTimes.size());
    EXPECT_GE(requestTimes[1] - requestTimes[0], 50u);
    EXPECT_GE(requestTimes[2] - requestTimes[1], 50u);
    EXPECT_NE(std::string::npos, log.Text().find("Log: cannot connect after 3 attempt address {127.0.0.1:" + std::to_string(silent.Port()) + "}\n"));
    // By the time the user has popped the disconnect event the slot can serve a new connection.
    EXPECT_EQ(ZNET::kStateFree, a.connections.User(id).state.load());
}

TEST(ZnetHost, ConfigurationsMustAgreeOnWhatTheCrcCovers)
{
    // Each row changes one setting on B's side alone. AckDelay concerns only how one side behaves
    // and stays outside the CRC, while ReducedPingTimeout and the channel list are covered by it.
    // The lambdas capture nothing, so they convert to plain function pointers.
    struct Case
    {
        const char* name;
        void (*change)(ZNETConnectionConfig&);
        bool connects;
    } cases[] = {
        {"AckDelay", [](ZNETConnectionConfig& c) { c.AckDelay = 60; }, true},
        {"ReducedPingTimeout", [](ZNETConnectionConfig& c) { c.ReducedPingTimeout = 21; }, false},
        {"channel list", [](ZNETConnectionConfig& c) { c.AddChannel(kZNETReliable); }, false},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each row keeps the message of an earlier mismatch from satisfying a
        // later row.
        LogCapture log;
        ZNETConnectionConfig other = ChannelConfig();
        c.change(other);
        Pair pair(ChannelConfig(), other);
        // Pair::Connect is not used because it waits for a connect event on both sides, which a
        // refused connection does not produce.
        pair.connectionA = pair.a.Connect(pair.tap.PortForA());
        ASSERT_TRUE(pair.StepUntil([&] { return Pair::Has(pair.atA, kConnect) || Pair::Has(pair.atA, kDisconnect); })) << c.name;
        EXPECT_EQ(c.connects, Pair::Has(pair.atA, kConnect)) << c.name;
        if (!c.connects)
        {
            EXPECT_EQ(ZNET::kConfigurationMismatch, pair.atA.back().error) << c.name;
            EXPECT_NE(std::string::npos, log.Text().find("Log: Channel configuration mismatch\n")) << c.name;
            // The refusal stays below the user's level on B: A is told of the mismatch, but B's
            // user sees no connection.
            EXPECT_FALSE(Pair::Has(pair.atB, kConnect)) << c.name;
            // The refused slot is free again.
            for (uint16_t id = 1; id < pair.b.connections.GetCount(); id++)
                EXPECT_EQ(ZNET::kStateFree, pair.b.connections.User(id).state.load()) << c.name;
        }
    }
}

TEST(ZnetHost, AcknowledgementOnlyPacketsFollowReliableTrafficOnly)
{
    Pair pair(ChannelConfig(), ChannelConfig());
    ASSERT_TRUE(pair.Connect());
    std::vector<uint32_t> ackOnlyTimes;
    // The drop hook serves as a probe here. It returns false, so nothing is lost, and it notes
    // when B sends a data packet of bare header and acknowledgement: 12 bytes with a nonzero first
    // word. It is installed after Connect, so the handshake is not counted.
    pair.tap.drop = [&](const Datagram& d) {
        if (!d.towardsB && d.bytes.size() == 12 && ZNET::ReadU16BE(d.bytes.data()) != 0)
            ackOnlyTimes.push_back(pair.clock.Now());
        return false;
    };
    // Half a second without user messages. Pings keep the connection open but call for no
    // acknowledgement packet.
    for (int i = 0; i < 500; i++)
        pair.Step();
    EXPECT_TRUE(ackOnlyTimes.empty());
    ASSERT_TRUE(pair.a.Send(pair.connectionA, kReliable, Text("hello")));
    ASSERT_TRUE(pair.StepUntil([&] { return !DataOn(pair.atB, kReliable).empty(); }));
    for (int i = 0; i < 1000; i++)
        pair.Step();
    ASSERT_GE(ackOnlyTimes.size(), 1u);
    // One reliable message may be acknowledged more than once, but the repeats stop within the
    // following second and lie at least 34 ms apart.
    EXPECT_LE(ackOnlyTimes.size(), 3u);
    for (size_t i = 1; i < ackOnlyTimes.size(); i++)
        EXPECT_GT(ackOnlyTimes[i] - ackOnlyTimes[i - 1], 33u);
    EXPECT_EQ(1u, DataOn(pair.atB, kReliable).size());
}

TEST(ZnetHost, SilenceAfterTheHandshakeClosesOnThePingTimer)
{
    LogCapture log;
    Pair pair(ChannelConfig(), ChannelConfig());
    ASSERT_TRUE(pair.Connect());
    pair.tap.drop = [](const Datagram&) { return true; };
    // Lets the hosts read what had been forwarded before the drop hook was set. After this step
    // nothing more can arrive, so the time read next is final.
    pair.Step();
    const uint32_t lastHeard = pair.a.connections.Net(pair.connectionA).lastReceptionTime;
    ASSERT_TRUE(pair.StepUntil([&] { return Pair::Has(pair.atA, kDisconnect); }, 2000));
    // The step that delivered the event has already advanced the clock, so this is one millisecond
    // late. The last 2 ms of the upper bound, 332 ms in total, leave room for it.
    const uint32_t closedAt = pair.clock.Now();
    // The first ping timer (20 ms, on a 10 ms wheel) after 300 ms of silence.
    EXPECT_GT(closedAt - lastHeard, 300u);
    EXPECT_LE(closedAt - lastHeard, 300u + 20u + 10u + 2u);
    EXPECT_EQ(ZNET::kTimeout, pair.atA.back().error);
    EXPECT_NE(std::string::npos, log.Text().find("has been disconnected by timeout; address {127.0.0.1:"));
}

TEST(ZnetHost, ADisconnectIsSentOnceAndReportedOnBothSides)
{
    Pair pair(ChannelConfig(), ChannelConfig());
    ASSERT_TRUE(pair.Connect());
    pair.a.Disconnect(pair.connectionA);
    ASSERT_TRUE(pair.StepUntil([&] { return Pair::Has(pair.atA, kDisconnect) && Pair::Has(pair.atB, kDisconnect); }));
    EXPECT_EQ(ZNET::kOk, pair.atB.back().error);
    // No user message is sent in this test, so a 16-byte datagram with 3 in its third byte is a
    // disconnect. Both directions are counted: B must not answer with a disconnect of its own.
    int disconnects = 0;
    for (const Datagram& d : pair.tap.seen)
        if (d.bytes.size() == 16 && d.bytes[2] == 3)
        {
            disconnects++;
            EXPECT_EQ(0, d.bytes[15]);
            EXPECT_EQ(0, memcmp(&d.bytes[11], ZNET::LibraryVersion::kBytes, 4));
        }
    EXPECT_EQ(1, disconnects);
}

TEST(ZnetConnectionStats, SendIntervalRetransmissionTimeoutAndRoundTrip)
{
    ZNETConnectionProfile profile;
    ZNET::ConnectionStats stats = {};
    stats.Reset(10, 0);
    // Reported drops above the threshold: x 1.125 per ping, 1 ms doubles.
    stats.peerDropRate = 10;
    // Every value is computed from the previous truncated one: 10 x 1.125 = 11.25 gives 11, 11 x
    // 1.125 = 12.375 gives 12, and 20 x 1.125 = 22.5 gives 22.
    const uint32_t growth[] = {11, 12, 13, 14, 15, 16, 18, 20, 22};
    for (uint32_t expected : growth)
    {
        stats.AdaptSendInterval(profile);
        EXPECT_EQ(expected, stats.sendInterval);
    }
    stats.sendInterval = 1;
    stats.AdaptSendInterval(profile);
    EXPECT_EQ(2u, stats.sendInterval);
    // No drops: x 0.875, never below MinUpdateTimeout.
    stats.peerDropRate = 5;
    stats.sendInterval = 100;
    stats.AdaptSendInterval(profile);
    EXPECT_EQ(87u, stats.sendInterval);
    // 11 x 0.875 = 9.625 would truncate to 9, and the minimum lifts it to 10.
    stats.sendInterval = 11;
    stats.AdaptSendInterval(profile);
    EXPECT_EQ(10u, stats.sendInterval);
    // peerDropRate is still 5, which lowered the interval above, so a loss rate of 6 is enough by
    // itself to make it grow from 10 to 11.
    stats.peerLossRate = 6;
    stats.AdaptSendInterval(profile);
    EXPECT_EQ(11u, stats.sendInterval);

    struct Case
    {
        // Without a measured round trip the timeout is still 69 ms rather than 0, so a new
        // connection does not resend at once.
        uint32_t srtt, interval, rto;
    } cases[] = {{0, 10, 69}, {100, 10, 183}, {1000, 10, 1200}, {37, 13, 117}};
    for (const Case& c : cases)
    {
        stats.smoothedRtt = c.srtt;
        stats.sendInterval = c.interval;
        EXPECT_EQ(c.rto, stats.RetransmissionTimeout(profile)) << c.srtt;
    }

    // The drop rate from the byte counters; no bytes, no computation.
    stats.bytesReceived = 1000;
    // The rate is a truncated percentage of the bytes received: 105 x 100 / 1000 = 10.5 gives 10.
    // The call then clears the byte counter for the next period.
    stats.bytesDropped = 105;
    stats.CalculateDropRate();
    EXPECT_EQ(10, stats.dropRate);
    EXPECT_EQ(0u, stats.bytesReceived);
    stats.CalculateDropRate();
    // With no bytes since the last call the rate drops to 0 instead of keeping the old 10.
    EXPECT_EQ(0, stats.dropRate);
    stats.bytesReceived = 10;
    stats.packetsReceivedWithLost = 100;
    stats.packetsLost = 50;
    stats.CalculateDropRate();
    EXPECT_EQ(0, stats.lossRate);  // not more than 100 counted yet
    stats.bytesReceived = 10;
    // packetsLost still holds 50, because the call above did not have enough packets to compute a
    // rate and left the count alone. Now 50 x 100 / 200 = 25.
    stats.packetsReceivedWithLost = 200;
    stats.CalculateDropRate();
    EXPECT_EQ(25, stats.lossRate);
}

TEST(ZnetBandwidth, TokensRefillAtTheRateUpToTheBucket)
{
    ZNET::BandwidthRegulator regulator;
    EXPECT_TRUE(regulator.CanSend(0, 1000000));  // no limit set
    // The first argument is the current time. A limit of 1000 bytes per second refills one token
    // per millisecond, and the bucket starts full. A factor of 0.5 taken literally would not leave
    // room for the 600 bytes sent next.
    regulator.Set(1000, 1000, 0.5f);            // a factor below 1 counts as 1
    EXPECT_TRUE(regulator.CanSend(1000, 600));
    // 400 tokens are left. The refusal takes none of them, otherwise the refill of 200 could not
    // make up the 600 needed at time 1200.
    EXPECT_FALSE(regulator.CanSend(1000, 600));
    EXPECT_TRUE(regulator.CanSend(1200, 600));  // 400 + 200 refilled
    // Overhead is charged after the fact and may exceed what is left. The count stops at 0 instead
    // of wrapping to a huge unsigned value.
    regulator.AddPacketOverhead(5000);
    EXPECT_EQ(0u, regulator.GetTokens());
    regulator.Set(0xFFFFFF00u, 1000, 1.0f);
    // Empties the bucket just before the clock wraps. From 0xFFFFFF00 to 0x100 the unsigned
    // difference is 512, so exactly 512 tokens come back and one more byte is refused.
    EXPECT_TRUE(regulator.CanSend(0xFFFFFF00u, 1000));
    EXPECT_TRUE(regulator.CanSend(0x100u, 512));  // 512 ms later, across the clock's wrap
    EXPECT_FALSE(regulator.CanSend(0x100u, 1));
}

TEST(ZnetHost, ASocketThatCannotBeOpenedNamesTheAddress)
{
    ZNET::CommunicationBuses buses(2000, 16, 16);
    ZNETConnectionConfig config = ChannelConfig();
    Endpoint first(ZNETHostTopology(&config, 1), buses, 1, nullptr, 0);
    ASSERT_TRUE(first.host.IsOpen());
    const uint16_t port = first.Port();
    Endpoint second(ZNETHostTopology(&config, 1), buses, 2, "127.0.0.1", 0);
    const uint16_t taken = second.Port();
    // Each row asks for the address and port of a socket that is still open. A null ip is shown as
    // * in the message.
    struct Case
    {
        const char* ip;
        uint16_t port;
        std::string text;
    } cases[] = {
        {nullptr, port, "Cannot open socket on ip {*} and port {" + std::to_string(port) + "}; check please your network, most probably port has been already occupied"},
        {"127.0.0.1", taken, "Cannot open socket on ip {127.0.0.1} and port {" + std::to_string(taken) + "}"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        Endpoint failed(ZNETHostTopology(&config, 1), buses, 3, c.ip, c.port);
        // Construction goes through even though the socket failed. The host stays closed and
        // reports -1 as its descriptor, so callers have to ask IsOpen.
        EXPECT_FALSE(failed.host.IsOpen());
        EXPECT_EQ(-1, failed.host.GetSocketDescriptor());
        EXPECT_NE(std::string::npos, log.Text().find(c.text)) << log.Text();
    }
}

TEST(ZnetHost, WithoutFreeBuffersDatagramsAreStillReadAndDropped)
{
    LogCapture log;
    FakeClock clock;
    ZNET::CommunicationBuses buses(2000, 2, 16);
    ZNETConnectionConfig config = ChannelConfig();
    Endpoint b(ZNETHostTopology(&config, 2), buses, 1);
    // Takes both receive buffers of the pool, leaving the host none for what it reads.
    ZNET::ZnetMemoryBuffer* held[2] = {buses.received.ProducerAcquire(), buses.received.ProducerAcquire()};
    ASSERT_NE(nullptr, held[1]);
    RawSocket sender;
    // The first two bytes address slot 99, which a host with two connections does not have. A
    // datagram that gets as far as being processed therefore leaves a warning in the log.
    const std::vector<uint8_t> unknownSlot = {0, 99, 0, 1, 0, 1};
    for (int i = 0; i < 3; i++)
        sender.SendTo(b.Port(), unknownSlot);
    uint16_t budget = 100;
    b.host.UpdateReceive(budget);
    // Three datagrams cost three units of budget although none could be kept. If they stayed in
    // the socket it would remain readable, and a reactor waiting on it would wake again at once.
    EXPECT_EQ(97, budget);
    EXPECT_GE(log.Count("Error: insufficient buffers number for received messages\n"), 3u);
    // They were dropped before anyone looked at their contents. The same datagram sent again once
    // buffers are free does produce the warning, as the end of the test checks.
    EXPECT_EQ(0u, log.Count("wrong connectionId"));
    buses.received.ProducerRelease(held[0]);
    buses.received.ProducerRelease(held[1]);
    budget = 100;
    b.host.UpdateReceive(budget);
    EXPECT_EQ(100, budget);  // nothing was left in the socket
    sender.SendTo(b.Port(), unknownSlot);
    b.host.UpdateReceive(budget);
    EXPECT_EQ(1u, log.Count("Warning: wrong connectionId in received user packet\n"));
}

TEST(ZnetHost, ARetransmissionThatDoesNotFitIsRetriedNotLost)
{
    ZNETConnectionConfig config = ChannelConfig();
    Pair pair(config, config);
    ASSERT_TRUE(pair.Connect());
    bool dropping = true;
    // Loses A's data packets but lets system packets through, so pings keep the connection alive
    // meanwhile. The flag is captured by reference and can be switched off later.
    pair.tap.drop = [&](const Datagram& d) { return dropping && d.towardsB && ZNET::ReadU16BE(d.bytes.data()) != 0; };
    const std::vector<uint8_t> first(800, 'a'), second(800, 'b');
    ASSERT_TRUE(pair.a.Send(pair.connectionA, kReliable, first));
    ASSERT_TRUE(pair.a.Send(pair.connectionA, kReliable, second));
    // The reactor-side record may be read and changed here because the poll reactor runs on the
    // test's own thread.
    ZNET::NetConnection& connection = pair.a.connections.Net(pair.connectionA);
    // Two messages await acknowledgement and no packet is being filled, so both have been sent
    // once and lost.
    ASSERT_TRUE(pair.StepUntil([&] { return connection.ackCount == 2 && connection.packet == nullptr; }));
    // No send pass for a while: both retransmissions come due while the
    // first one waits in the packet being filled, where the second cannot fit.
    connection.stats.nextSendTime = pair.clock.Now() + 400;
    dropping = false;
    ASSERT_TRUE(pair.StepUntil([&] { return DataOn(pair.atB, kReliable).size() == 2; }, 2000));
    EXPECT_EQ(first, DataOn(pair.atB, kReliable)[0].bytes);
    EXPECT_EQ(second, DataOn(pair.atB, kReliable)[1].bytes);
}

TEST(ZnetHost, AfterAClockJumpEachTimerFiresOnceAndKeepsItsPeriodFromNow)
{
    // The reactor stalled (the player paused, a long frame, the clock jumping
    // ahead): the timers missed many periods. A long disconnect timeout keeps
    // the connection open across the jump.
    ZNETConnectionConfig config = ChannelConfig();
    config.DisconnectTimeout = 200000;
    Pair pair(config, config);
    ASSERT_TRUE(pair.Connect());
    ZNET::NetConnection& connection = pair.a.connections.Net(pair.connectionA);
    // Past the young pings: the period is PingTimeout from here on.
    ASSERT_TRUE(pair.StepUntil([&] { return connection.stats.youngPings == 0; }, 3000));
    // Lets a ping timer that was still set with the shorter young period expire, so that the one
    // running at the jump uses PingTimeout.
    for (int i = 0; i < 200; i++)
        pair.Step();
    // A reliable message B never acknowledges, so its retransmission timer runs.
    pair.tap.drop = [](const Datagram& d) { return d.towardsB && ZNET::ReadU16BE(d.bytes.data()) != 0; };
    const std::vector<uint8_t> message = Text("resend me once");
    ASSERT_TRUE(pair.a.Send(pair.connectionA, kReliable, message));
    // The message has left once and is still unacknowledged, so its retransmission timer is
    // pending when the clock jumps.
    ASSERT_TRUE(pair.StepUntil([&] { return connection.ackCount == 1 && connection.packet == nullptr; }));

    // Counts A's pings and A's copies of the message in the datagrams seen since `from`.
    auto count = [&](size_t from, size_t& pings, size_t& copies) {
        // The results go out by reference because the ASSERT below requires a function returning
        // void. A failure there leaves this lambda only, not the test.
        pings = copies = 0;
        for (size_t i = from; i < pair.tap.seen.size(); i++)
        {
            const Datagram& d = pair.tap.seen[i];
            if (!d.towardsB)
                continue;
            std::vector<WireMessage> messages;
            uint8_t type = 0;
            ASSERT_EQ("", Decode(d.bytes, config, messages, &type));
            if (ZNET::ReadU16BE(d.bytes.data()) == 0 && type == 4)
                pings++;
            for (const WireMessage& m : messages)
                if (m.channel == kReliable && m.payload == message)
                    copies++;
        }
    };

    // The jump of 100 s stays below the disconnect timeout of 200 s, so the silence does not close
    // the connection.
    pair.clock.Advance(100000);
    const uint32_t jumpedTo = pair.clock.Now();
    const size_t before = pair.tap.seen.size();
    // One run at the new time instead of Step, which would run the reactor twice and move the
    // clock. The pump then records what was sent. Datagrams the hook drops are recorded too, or
    // the retransmission could not be counted.
    pair.reactor.Run();
    pair.tap.Pump();
    size_t pings = 0, copies = 0;
    count(before, pings, copies);
    // One ping and one retransmission, as if their time had just come.
    EXPECT_EQ(1u, pings);
    EXPECT_EQ(1u, copies);

    // Then each keeps its period from now: the next ping one PingTimeout on
    // (give or take a wheel tick), not replaying the periods missed.
    std::vector<uint32_t> pingTimes;
    size_t seenUpTo = pair.tap.seen.size();
    for (int ms = 0; ms < 300; ms++)
    {
        pair.clock.Advance(1);
        pair.reactor.Run();
        pair.tap.Pump();
        // Only the pings matter from here on. The message may be resent again in this span, so
        // copies is not checked.
        count(seenUpTo, pings, copies);
        for (size_t i = 0; i < pings; i++)
            pingTimes.push_back(pair.clock.Now());
        seenUpTo = pair.tap.seen.size();
    }
    ASSERT_GE(pingTimes.size(), 2u);
    EXPECT_GE(pingTimes[0] - jumpedTo, config.PingTimeout);
    EXPECT_LE(pingTimes[0] - jumpedTo, config.PingTimeout + 2 * config.MinUpdateTimeout);
    for (size_t i = 1; i < pingTimes.size(); i++)
    {
        EXPECT_GE(pingTimes[i] - pingTimes[i - 1], config.PingTimeout);
        EXPECT_LE(pingTimes[i] - pingTimes[i - 1], config.PingTimeout + 2 * config.MinUpdateTimeout);
    }
}

TEST(ZnetHost, RelayRegistrationAnswersOnlyFromTheRelayAndLeavesOnce)
{
    FakeClock clock;
    ZNET::CommunicationBuses buses(2000, 64, 64);
    ZNETConnectionConfig config = ChannelConfig();
    config.RelayConnectTimeout = 100;
    config.RelayPingTimeout = 100;
    Endpoint b(ZNETHostTopology(&config, 2), buses, 1);
    RawSocket relay, stranger;
    const sockaddr_in relayAddress = Loopback(relay.Port());
    b.host.StartRelayRegistration(reinterpret_cast<const sockaddr*>(&relayAddress), sizeof(relayAddress), 0x1122334455667788ull,
                                  0x0102030405060708ull, 5);
    // One pass of the host without a reactor: read first, then send, so an answer is handled
    // before the timers of the send half decide what goes out.
    auto pass = [&] {
        uint16_t budget = 100;
        b.host.UpdateReceive(budget);
        b.host.UpdateSend();
    };
    pass();
    std::vector<uint8_t> got;
    ASSERT_TRUE(relay.Receive(got));
    // The two 64-bit ids travel least significant byte first, so 0x1122334455667788 begins with
    // 0x88, while node id 5 is written as 0, 5.
    const std::vector<uint8_t> registration = {0, 0, 5, 0x00, 0x01, 0x01, 0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                               0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x05, 0x00, 0x00};
    EXPECT_EQ(registration, got);
    const std::vector<uint8_t> answer = {0, 0, 5, 0, 0, 0, 0x01, 0x02, 0x01, 0x02};
    // The same bytes from another port must not register the host, which is why the state is
    // checked before the relay itself answers.
    stranger.SendTo(b.Port(), answer);
    pass();
    EXPECT_EQ(ZNET::kRelayConnecting, b.host.GetRelayHost().relayState);
    relay.SendTo(b.Port(), answer);
    pass();
    EXPECT_EQ(ZNET::kRelayRegistered, b.host.GetRelayHost().relayState);
    EXPECT_EQ(0x0102, b.host.GetRelayHost().hostNodeId);
    // One millisecond past RelayPingTimeout, so the next pass sends a ping carrying the node id
    // that the relay assigned.
    clock.Advance(101);
    pass();
    ASSERT_TRUE(relay.Receive(got));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 7, 0x01, 0x02}), got);
    b.host.GetRelayHost().relayState = ZNET::kRelayLeaving;
    // Five passes over half a second give the host the chance to repeat the leave or go on
    // pinging. Neither may happen: the relay is then found to have one datagram, the leave.
    for (int i = 0; i < 5; i++)
    {
        pass();
        clock.Advance(101);
    }
    int leaves = 0;
    while (relay.Receive(got))
    {
        EXPECT_EQ((std::vector<uint8_t>{0, 0, 6, 0x01, 0x02}), got);
        leaves++;
    }
    EXPECT_EQ(1, leaves);
    EXPECT_EQ(ZNET::kRelayFailed, b.host.GetRelayHost().relayState);
}

TEST(ZnetRandom, TheGeneratorIsSeededOnceAndSessionsAreOdd)
{
    // The generator of the description, written out here.
    uint32_t x = 12345, y = x * 1812433253u + 1, z = y * 1812433253u + 1, w = z * 1812433253u + 1;
    ZNET::SeedRand(12345);
    for (int i = 0; i < 6; i++)
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        // The xorshift step on four 32-bit words. The new w is the output, and the arithmetic
        // relies on unsigned wraparound.
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        EXPECT_EQ(w, ZNET::GetRand()) << i;
    }
    // An odd number cannot be 0, which is how the result is kept nonzero.
    EXPECT_EQ(1u, ZNET::GetRandNotZero() & 1);
    // Two connection records reset one after the other differ and are odd.
    ZNET::NetConnection first, second;
    // Both records get the same argument, so a difference between their sessions has to come from
    // the generator. The low byte of the big-endian session is session[1].
    first.Reset(0);
    second.Reset(0);
    EXPECT_EQ(1, first.session[1] & 1);
    EXPECT_EQ(1, second.session[1] & 1);
    EXPECT_NE(ZNET::ReadU16BE(first.session), ZNET::ReadU16BE(second.session));
}

TEST(ZnetHost, TheSameExchangeRunsOnTheReactorThread)
{
    // The player's clock and the "ZNET" thread; the test thread plays the
    // main thread (slots, sends, events) and forwards through the tap.
    ZNET::CommunicationBuses buses(2000, 1024, 1024);
    const ZNETConnectionConfig config = ChannelConfig();
    Endpoint a(ZNETHostTopology(&config, 4), buses, 1);
    Endpoint b(ZNETHostTopology(&config, 4), buses, 2);
    WireTap tap(b.Port());
    ZNETGlobalProfile profile;
    profile.ReactorModel = kSelectReactor;
    profile.ThreadAwakeTimeout = 2;
    ZNET::Reactor reactor(profile);
    ZNET::HostOrder addA{ZNET::kHostOrderAdd, &a.host}, addB{ZNET::kHostOrderAdd, &b.host};
    reactor.AddOrder(&addA);
    reactor.AddOrder(&addB);
    ASSERT_TRUE(reactor.StartThread());
    reactor.Resume();
    std::vector<Received> atA, atB;
    // The main thread's share of the work. No Run is called here, since the reactor thread
    // services the hosts at the same time.
    auto pump = [&] {
        tap.Pump();
        for (Received r = a.Pop(); r.kind != kNothing; r = a.Pop())
            atA.push_back(r);
        for (Received r = b.Pop(); r.kind != kNothing; r = b.Pop())
            atB.push_back(r);
    };
    const uint16_t id = a.Connect(tap.PortForA());
    // The pump has to be part of the condition: nothing else forwards datagrams, so without it the
    // handshake would not get past the tap. Time is real in this test, so it waits instead of
    // stepping.
    ASSERT_TRUE(WaitUntil([&] { pump(); return Pair::Has(atA, kConnect) && Pair::Has(atB, kConnect); }));
    for (int i = 0; i < 30; i++)
        ASSERT_TRUE(a.Send(id, kReliable, Text("m" + std::to_string(i))));
    std::vector<uint8_t> large(1400);
    for (size_t i = 0; i < large.size(); i++)
        large[i] = uint8_t(i * 13);
    ASSERT_TRUE(a.Send(id, kFragmented, large));
    ASSERT_TRUE(a.Send(id, kSequenced, Text("seq")));
    auto reliablePieces = [&] { return ReliablePieces(atB); };
    // The reactor thread may send while the messages are still being queued, so how they combine
    // varies from run to run. The wait counts the 30 pieces rather than events.
    ASSERT_TRUE(WaitUntil([&] { pump(); return reliablePieces().size() == 30 && DataOn(atB, kFragmented).size() == 3 &&
                                                DataOn(atB, kSequenced).size() == 1; }));
    const std::vector<std::string> pieces = reliablePieces();
    for (int i = 0; i < 30; i++)
        EXPECT_EQ("m" + std::to_string(i), pieces[size_t(i)]);
    std::vector<uint8_t> joined;
    for (const Received& r : DataOn(atB, kFragmented))
        joined.insert(joined.end(), r.bytes.begin(), r.bytes.end());
    EXPECT_EQ(large, joined);
    a.Disconnect(id);
    ASSERT_TRUE(WaitUntil([&] { pump(); return Pair::Has(atB, kDisconnect); }));
    // Ends the servicing of both hosts while they still exist.
    reactor.Stop();
    for (const Datagram& datagram : tap.seen)
    {
        std::vector<WireMessage> messages;
        EXPECT_EQ("", Decode(datagram.bytes, config, messages)) << datagram.bytes.size() << " bytes";
    }
}
