// A host on 127.0.0.1 against a peer that writes its datagrams by hand: one
// crafted datagram per protocol warning, the malformed ones that close the
// connection, disconnect reasons, drop reports, fragments outside the
// reassembly context, broadcasts, and packets from someone else's address.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETHost.h"
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Testing/LogCapture.h"
#include "Testing/ZnetLoopback.h"

using namespace ZnetTest;

namespace
{
    typedef std::vector<uint8_t> Bytes;

    // Channel ids follow the order of the calls, and the crafted messages below carry them as
    // plain numbers, so a new channel belongs at the end.
    ZNETConnectionConfig EvilConfig()
    {
        ZNETConnectionConfig config = QuickConfig();
        config.AddChannel(kZNETReliable);            // 0
        config.AddChannel(kZNETReliableFragmented);  // 1
        config.AddChannel(kZNETUnreliable);          // 2
        return config;
    }

    // Appends in network byte order, high byte first: 0x1092 becomes 0x10, 0x92.
    void Put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
    void Put32(Bytes& b, uint32_t v) { Put16(b, uint16_t(v >> 16)); Put16(b, uint16_t(v)); }

    // The host under attack, driven directly by the test.
    struct Target
    {
        Target() : config(EvilConfig()), b(ZNETHostTopology(&config, 4), buses, 1) {}
        // One turn of the host at a single instant. Receiving comes before sending, so an answer
        // to a waiting datagram can leave in the same step, and the clock moves on 1 ms only after
        // the events are collected.
        void Step()
        {
            uint16_t budget = 100;
            b.host.UpdateReceive(budget);
            b.host.UpdateSend();
            for (Received r = b.Pop(); r.kind != kNothing; r = b.Pop())
                events.push_back(r);
            clock.Advance(1);
        }
        int Count(EventKind kind) const
        {
            return int(std::count_if(events.begin(), events.end(), [&](const Received& r) { return r.kind == kind; }));
        }
        FakeClock clock;
        ZNET::CommunicationBuses buses{2000, 1024, 1024};
        // Members are built in the order declared here, and the endpoint takes both the buses and
        // this configuration, so they have to stay above it.
        ZNETConnectionConfig config;
        Endpoint b;
        std::vector<Received> events;
    };

    // A peer that speaks the protocol byte by byte.
    struct EvilPeer
    {
        explicit EvilPeer(Target& target) : target(target) {}

        // Builds the 19-byte request. The leading zero connection id marks a system packet, and
        // the destination id is 0 because the host has not assigned a slot yet. Taking the packet
        // id at build time means that datagrams are numbered in the order they are made, not sent.
        Bytes ConnectRequest()
        {
            Bytes p = {0, 0, ZNET::kConnectRequest};
            Put16(p, ++packetId);
            p.insert(p.end(), session, session + 2);
            Put16(p, ownId);
            Put16(p, 0);
            Put32(p, 0x00010001);
            ZNET::ConnectionConfig internal(target.config);
            Bytes crc(4);
            // The CRC is kept in network byte order in memory; reading it big-endian and writing
            // it little-endian puts those four bytes on the wire in reverse.
            ZNET::WriteU32LE(crc.data(), ZNET::ReadU32BE(reinterpret_cast<const uint8_t*>(&internal.crc)));
            p.insert(p.end(), crc.begin(), crc.end());
            return p;
        }

        // Builds the 27-byte ping. Tests patch it by offset: sender id at 7, destination id at 9,
        // own time at 11, echoed time at 15, time held at 19, drop rate at 23. It echoes hostTime,
        // which Connect fills in.
        Bytes Ping(uint8_t dropRate = 0)
        {
            Bytes p = {0, 0, ZNET::kPing};
            Put16(p, ++packetId);
            p.insert(p.end(), session, session + 2);
            Put16(p, ownId);
            Put16(p, hostConnection);
            Put32(p, target.clock.Now());
            Put32(p, hostTime);
            Put32(p, 0);
            p.push_back(dropRate);
            p.push_back(0);
            // The host's session goes back with its two bytes swapped.
            p.push_back(hostSession[1]);
            p.push_back(hostSession[0]);
            return p;
        }

        // Builds 16 bytes with the reason last. The packet id is a fixed 0, so a disconnect does
        // not use up a number.
        Bytes Disconnect(uint8_t reason)
        {
            Bytes p = {0, 0, ZNET::kDisconnect, 0, 0};
            p.insert(p.end(), session, session + 2);
            Put16(p, ownId);
            Put16(p, hostConnection);
            p.insert(p.end(), ZNET::LibraryVersion::kBytes, ZNET::LibraryVersion::kBytes + 4);
            p.push_back(reason);
            return p;
        }

        // A data packet: header and a short acknowledgement block, then the messages.
        Bytes Data(const Bytes& messages, uint16_t connection = 0, const uint8_t* withSession = nullptr)
        {
            // A nonzero connection id in the first two bytes makes this a user packet. The header
            // takes 6 bytes and the acknowledgements 6 more, so messages start at offset 12.
            Bytes p;
            // Passing 0 selects the slot the host assigned; another value aims at a slot of the
            // test's choice.
            Put16(p, connection != 0 ? connection : hostConnection);
            Put16(p, ++packetId);
            const uint8_t* s = withSession != nullptr ? withSession : session;
            p.insert(p.end(), s, s + 2);
            Put16(p, 0);
            Put32(p, 0xFFFFFFFFu);
            p.insert(p.end(), messages.begin(), messages.end());
            return p;
        }

        // A reliable message on channel 0 with the given id.
        static Bytes Reliable(uint16_t id, const std::string& text)
        {
            Bytes m = {0};
            // The length covers the whole message, its 5 header bytes included: "abc" gives 8.
            Put16(m, uint16_t(5 + text.size()));
            Put16(m, id);
            m.insert(m.end(), text.begin(), text.end());
            return m;
        }

        static Bytes Fragment(uint16_t reliableId, uint8_t messageId, uint8_t index, uint8_t count)
        {
            Bytes m = {1};
            // 8 header bytes (channel, length, reliable id, message id, index, count) and the 2
            // payload bytes pushed at the end.
            Put16(m, 8 + 2);
            Put16(m, reliableId);
            m.push_back(messageId);
            m.push_back(index);
            m.push_back(count);
            m.push_back('f');
            m.push_back('g');
            return m;
        }

        // Only puts the datagram on the socket; the host sees it at the next Target::Step.
        void Send(const Bytes& bytes) { socket.SendTo(target.b.Port(), bytes); }

        // Request, the host's answering ping, our ping back: connected.
        bool Connect()
        {
            // Counting from here rather than from zero lets the call work on a target that has
            // already reported a connection.
            const int before = target.Count(kConnect);
            Send(ConnectRequest());
            Bytes answer;
            for (int i = 0; i < 50 && answer.empty(); i++)
            {
                target.Step();
                Bytes got;
                while (socket.Receive(got))
                    if (got.size() == ZNET::kPingSize && got[2] == ZNET::kPing)
                        answer = got;
            }
            if (answer.empty())
                return false;
            // The host's ping carries its own session at 5, its slot at 7 and its clock at 11.
            // Later datagrams need all three, which is why the tests assert Connect before
            // crafting anything.
            hostSession[0] = answer[5];
            hostSession[1] = answer[6];
            hostConnection = ZNET::ReadU16BE(&answer[7]);
            hostTime = ZNET::ReadU32BE(&answer[11]);
            // The request alone does not produce the connect event; the host reports it after this
            // ping.
            Send(Ping());
            for (int i = 0; i < 50 && target.Count(kConnect) == before; i++)
                target.Step();
            return target.Count(kConnect) > before;
        }

        Target& target;
        RawSocket socket;
        uint16_t ownId = 7;
        uint8_t session[2] = {0x12, 0x35};
        // Incremented before use, so the request carries 101 and the ping that completes the
        // handshake 102.
        uint16_t packetId = 100;
        uint16_t hostConnection = 0;
        uint8_t hostSession[2] = {0, 0};
        uint32_t hostTime = 0;
    };

    // The warnings print ids in braces, as in {1}.
    std::string Id(uint16_t id) { return "{" + std::to_string(id) + "}"; }
}

TEST(ZnetEvilPeer, EachCraftedDatagramIsDroppedWithItsWarningAndTheConnectionStays)
{
    Target target;
    EvilPeer peer(target);
    ASSERT_TRUE(peer.Connect());
    const uint16_t id = peer.hostConnection;
    const uint8_t wrongSession[2] = {0x22, 0x23};
    // 11 bytes: type, packet id, session and both connection ids, with none of the ping's own
    // fields.
    Bytes shortSystem = {0, 0, ZNET::kPing, 0, 1, 0x12, 0x35, 0, 7, 0, 0};
    Bytes shortConnect = peer.ConnectRequest();
    // Keeps a single byte beyond the first 11, out of 19.
    shortConnect.resize(12);
    Bytes shortDisconnect = peer.Disconnect(0);
    // Drops just the last byte, the reason.
    shortDisconnect.resize(15);
    Bytes toNoSlot = peer.Ping();
    toNoSlot[9] = 0;
    // Destination 99 lies far beyond a topology of 4 connections.
    toNoSlot[10] = 99;
    Bytes unknownType = peer.Ping();
    unknownType[2] = 8;
    Bytes pingOtherSession = peer.Ping();
    // Changes the first session byte, 0x12 in the peer's real session.
    pingOtherSession[5] = 0x22;
    Bytes shortPing = peer.Ping();
    // One byte short of the 27 a ping has, so the common header is intact and only the ping's own
    // length check can refuse it.
    shortPing.resize(26);
    // One built datagram sent twice keeps its packet id, so the second copy is a repeat of the
    // packet and not merely of the message.
    const Bytes twice = peer.Data(EvilPeer::Reliable(1, "one"));
    // The cases share one connection and their order matters. After reliable id 1, id 65500 lies
    // 37 behind and id 40 lies 39 ahead, both outside a window of 32. Id 36 is only 31 ahead of 5,
    // but the 32 ids ending at 36 start at 5, which would leave the missing 2, 3 and 4 behind. The
    // fragments then continue with ids 6 to 10.
    struct Case
    {
        std::vector<Bytes> datagrams;
        std::string warning;
    } cases[] = {
        {{{1, 2, 3, 4, 5}}, "Warning: Received packet has size less than Packet header, possible hack attack\n"},
        {{peer.Data(EvilPeer::Reliable(1, "x"), 99)}, "Warning: wrong connectionId in received user packet\n"},
        {{peer.Data(EvilPeer::Reliable(1, "x"), 0, wrongSession)}, "Warning: received user packet belongs to wrong session\n"},
        {{twice, twice}, "Warning: Packet has been already received, connection " + Id(id) + "\n"},
        {{shortSystem}, "Warning: received system packet has size less than system message header, possible hack attack\n"},
        {{shortConnect}, "Warning: received system packet has size less than system message header, possible hack attack\n"},
        {{shortDisconnect}, "Warning: received system packet has size less than system message header, possible hack attack\n"},
        {{toNoSlot}, "Warning: received system packet has wrong connection id\n"},
        {{unknownType}, "Warning: received unknown type of system request\n"},
        {{pingOtherSession}, "Warning: received system packet belongs to wrong session\n"},
        {{shortPing}, "Warning: malformed ping received\n"},
        {{peer.Data(EvilPeer::Reliable(65500, "old"))}, "Warning: receive reliable message older then window size\n"},
        {{peer.Data(EvilPeer::Reliable(40, "young"))}, "Warning: receive reliable message younger than window size last was {1} incoming is {40}\n"},
        {{peer.Data(EvilPeer::Reliable(5, "gap")), peer.Data(EvilPeer::Reliable(36, "far"))}, "Warning: not all old messages was acknowledged\n"},
        {{peer.Data(EvilPeer::Fragment(6, 1, 0, 0))}, "Warning: received fragment with wrong index {0} or count {0}"},
        {{peer.Data(EvilPeer::Fragment(7, 1, 0, 129))}, "Warning: received fragment with wrong index {0} or count {129}"},
        {{peer.Data(EvilPeer::Fragment(8, 1, 5, 5))}, "Warning: received fragment with wrong index {5} or count {5}"},
        {{peer.Data(EvilPeer::Fragment(9, 1, 0, 3)), peer.Data(EvilPeer::Fragment(10, 1, 1, 4))}, "Warning: received fragment with wrong index {1} or count {4}"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture per case, so the count of exactly one cannot include a warning from an
        // earlier case.
        LogCapture log;
        // All datagrams of a case are queued before the single step that handles them, in the
        // order listed.
        for (const Bytes& datagram : c.datagrams)
            peer.Send(datagram);
        target.Step();
        EXPECT_EQ(1u, log.Count(c.warning)) << c.warning << "\n" << log.Text();
    }
    // Delivered: "one" once, "gap" (id 5 after 1), the first fragment only.
    std::vector<std::string> data;
    for (const Received& r : target.events)
        if (r.kind == kData)
            data.push_back(std::to_string(r.channelId) + ":" + std::string(r.bytes.begin(), r.bytes.end()));
    // Channel and text are compared in order, so a refused message that leaked through would show
    // up as an extra entry.
    EXPECT_EQ((std::vector<std::string>{"0:one", "0:gap", "1:fg"}), data);
    EXPECT_EQ(0, target.Count(kDisconnect));
    // Dropping a datagram must leave the connection usable as well as unclosed, hence the look at
    // the state itself.
    EXPECT_EQ(ZNET::kStateReported, target.b.connections.User(id).state.load());
}

TEST(ZnetEvilPeer, OnlyTheStoredPeerSpeaksForItsConnection)
{
    Target target;
    EvilPeer peer(target);
    ASSERT_TRUE(peer.Connect());
    RawSocket other;
    LogCapture log;
    // Right slot, session and packet ids, wrong address: data, ping and
    // disconnect are all ignored.
    other.SendTo(target.b.Port(), peer.Data(EvilPeer::Reliable(1, "spoof")));
    // A reported drop rate of 90 would lengthen the send interval from 10 to 11 if the ping were
    // accepted, which is what the interval check below looks for.
    other.SendTo(target.b.Port(), peer.Ping(90));
    other.SendTo(target.b.Port(), peer.Disconnect(0));
    // A relay answer from a stranger, sent while the host has no relay request under way; the
    // relay state has to stay idle.
    Bytes relayAnswer = {0, 0, ZNET::kRelayConnection, 0, 0, 0, 0, 1, 0, 1};
    other.SendTo(target.b.Port(), relayAnswer);
    for (int i = 0; i < 5; i++)
        target.Step();
    EXPECT_EQ(0, target.Count(kData));
    EXPECT_EQ(0, target.Count(kDisconnect));
    EXPECT_EQ(10u, target.b.connections.Net(peer.hostConnection).stats.sendInterval);
    EXPECT_EQ(ZNET::kRelayIdle, target.b.host.GetRelayHost().relayState);
    // Unlike the malformed datagrams, packets from a foreign address are ignored without any log
    // line.
    EXPECT_EQ("", log.Text());
    // The genuine peer still gets through.
    peer.Send(peer.Data(EvilPeer::Reliable(1, "real")));
    target.Step();
    ASSERT_EQ(1, target.Count(kData));
    EXPECT_EQ("real", std::string(target.events.back().bytes.begin(), target.events.back().bytes.end()));
}

TEST(ZnetEvilPeer, AfterALongGapTheMissedPacketsAreCountedAndRepeatsStillCaught)
{
    Target target;
    EvilPeer peer(target);
    ASSERT_TRUE(peer.Connect());
    const ZNET::ConnectionStats& stats = target.b.connections.Net(peer.hostConnection).stats;
    // Copied as a number, while stats is a reference that follows the running total.
    const uint32_t lostBefore = stats.packetsLostTotal;
    // 40 packets never arrive, then one does, twice over.
    peer.packetId = uint16_t(peer.packetId + 40);
    const Bytes after = peer.Data(EvilPeer::Reliable(1, "after"));
    LogCapture log;
    peer.Send(after);
    target.Step();
    peer.Send(after);
    target.Step();
    // The following number, 144, shows that the window still accepts new packets after the jump
    // and the repeat.
    peer.Send(peer.Data(EvilPeer::Reliable(2, "next")));
    target.Step();
    EXPECT_EQ(lostBefore + 40u, stats.packetsLostTotal);
    EXPECT_EQ(1u, log.Count("Warning: Packet has been already received, connection " + Id(peer.hostConnection) + "\n")) << log.Text();
    // "after" once and "next" once; the repeated copy adds nothing.
    EXPECT_EQ(2, target.Count(kData));
}

// Each case damages one part of a message that would otherwise be valid: 8 bytes on channel 0 with
// reliable id 1. Byte 2 is the low byte of the length.
TEST(ZnetEvilPeer, MalformedMessagesCloseTheConnectionWithBadMessage)
{
    Bytes tooLong = EvilPeer::Reliable(1, "abc");
    // Claims 40 bytes where only 8 follow.
    tooLong[2] = 40;
    Bytes belowHeader = EvilPeer::Reliable(1, "abc");
    // Less than the 5 bytes of the message's own header.
    belowHeader[2] = 2;
    Bytes zero = EvilPeer::Reliable(1, "abc");
    // A length of zero would leave a reader that advances by it on the same message.
    zero[2] = 0;
    Bytes trailing = EvilPeer::Reliable(1, "abc");
    // The first message is whole, but the two bytes after it cannot hold even a channel and a
    // length.
    trailing.push_back(0);
    trailing.push_back(0);
    Bytes noChannel = EvilPeer::Reliable(1, "abc");
    // Channels 0 to 2 exist.
    noChannel[0] = 9;
    struct Case
    {
        Bytes messages;
        bool cutAcks;
        std::string warning;
    } cases[] = {
        {noChannel, false, "Warning: Received packet contains message for non-existing channel. Possible hack attack, connection will be closed. Connection {1}, channel {9}\n"},
        {tooLong, false, "Warning: this packet is not well formed. Possible hack attack, connection will be closed. Connection {1}\n"},
        {belowHeader, false, "Warning: this packet is not well formed. Possible hack attack, connection will be closed. Connection {1}\n"},
        {zero, false, "Warning: this packet is not well formed. Possible hack attack, connection will be closed. Connection {1}\n"},
        {trailing, false, "Warning: not well formed packet received; connection. Possible hack attack, connection will be closed. Connection {1}\n"},
        {Bytes(), true, "Warning: received packet too short to hold regular acks, connection {1} will be closed\n"},
    };
    for (const Case& c : cases)
    {
        // A new host for each case, since the previous connection has been closed.
        Target target;
        EvilPeer peer(target);
        ASSERT_TRUE(peer.Connect());
        // The expected warnings contain the id {1} as text, so the slot has to be checked before
        // they can be compared.
        ASSERT_EQ(1, peer.hostConnection);
        LogCapture log;
        Bytes datagram = peer.Data(c.messages);
        // Leaves the 6-byte header and 4 of the 6 acknowledgement bytes.
        if (c.cutAcks)
            datagram.resize(10);
        peer.Send(datagram);
        for (int i = 0; i < 3; i++)
            target.Step();
        EXPECT_EQ(1u, log.Count(c.warning)) << c.warning << log.Text();
        ASSERT_EQ(1, target.Count(kDisconnect)) << c.warning;
        EXPECT_EQ(ZNET::kBadMessage, target.events.back().error) << c.warning;
    }
}

// The reason byte decides both the error in the disconnect event and the log line. An unlisted
// reason such as 77 still closes the connection, but is reported as a bad message.
TEST(ZnetEvilPeer, DisconnectReasonsBecomeErrors)
{
    struct Case
    {
        uint8_t reason;
        uint8_t error;
        const char* log;
    } cases[] = {
        {0, ZNET::kOk, ""},
        {4, ZNET::kNoResources, "Log: Connected peer has not got free resources\n"},
        {9, ZNET::kVersionMismatch, "Log: Library version mismatch\n"},
        {10, ZNET::kConfigurationMismatch, "Log: Channel configuration mismatch\n"},
        {77, ZNET::kBadMessage, "Error: Hack attack in disconnect packet\n"},
    };
    for (const Case& c : cases)
    {
        Target target;
        EvilPeer peer(target);
        ASSERT_TRUE(peer.Connect());
        LogCapture log;
        peer.Send(peer.Disconnect(c.reason));
        target.Step();
        ASSERT_EQ(1, target.Count(kDisconnect)) << int(c.reason);
        EXPECT_EQ(c.error, target.events.back().error) << int(c.reason);
        // Compares the whole log, so reason 0 must be silent and the others must write nothing
        // besides their line.
        EXPECT_EQ(c.log, log.Text()) << int(c.reason);
    }
}

TEST(ZnetEvilPeer, SteadyDropReportsGrowTheIntervalUntilTheConnectionTimesOut)
{
    Target target;
    EvilPeer peer(target);
    ASSERT_TRUE(peer.Connect());
    // The reference stays valid past the disconnect, because ConnectionArray frees its connections
    // only in its destructor.
    ZNET::NetConnection& connection = target.b.connections.Net(peer.hostConnection);
    std::vector<uint32_t> intervals;
    // 60 is just a bound to end the test should the connection never close.
    for (int i = 0; i < 60 && target.Count(kDisconnect) == 0; i++)
    {
        // Reports a drop rate of 10, which is above the threshold, so every ping makes the
        // interval grow. Pings keep arriving throughout, so the timeout does not come from a
        // silent peer.
        peer.Send(peer.Ping(10));
        target.Step();
        intervals.push_back(connection.stats.sendInterval);
    }
    ASSERT_EQ(1, target.Count(kDisconnect));
    EXPECT_EQ(ZNET::kTimeout, target.events.back().error);
    // 10 x 1.125 per ping, truncated: past 300 after 33 reports.
    ASSERT_GE(intervals.size(), 3u);
    EXPECT_EQ(11u, intervals[0]);
    EXPECT_EQ(12u, intervals[1]);
    // Truncated at each step the interval runs 11, 12, 13, 14, 15, 16, 18, 20 and so on; the 32nd
    // report gives 289 and the 33rd 325.
    EXPECT_EQ(33u, intervals.size());
}

// Needs no connection: broadcasts are taken from a socket the host has never heard of. The port
// reported is the one written in the packet, not the one it was sent from.
TEST(ZnetEvilPeer, BroadcastsAreReportedWithTheAnnouncedPortOnly)
{
    Target target;
    LogCapture log;
    RawSocket sender;
    Bytes broadcast(ZNET::kBroadcastHeaderSize, 0);
    broadcast[2] = ZNET::kBroadcastDiscovery;
    // 0x1092 is 4096 + 146, which is 4242.
    broadcast[3] = 0x10;
    broadcast[4] = 0x92;  // port 4242
    Bytes shortOne(broadcast.begin(), broadcast.end() - 1);
    Bytes wrongKey = broadcast;
    // One changed credential byte is enough for a refusal, and this one is logged.
    wrongKey[5] = 1;
    Bytes good = broadcast;
    good.push_back('h');
    good.push_back('i');
    sender.SendTo(target.b.Port(), shortOne);
    target.Step();
    EXPECT_EQ("", log.Text());  // 48 bytes: ignored without a word
    sender.SendTo(target.b.Port(), wrongKey);
    target.Step();
    EXPECT_EQ(1u, log.Count("incoming broadcast packet has wrong credentials"));
    sender.SendTo(target.b.Port(), good);
    target.Step();
    // Also shows that the short broadcast and the one with wrong credentials produced no event.
    ASSERT_EQ(1, target.Count(kBroadcast));
    EXPECT_EQ(Bytes({'h', 'i'}), target.events.back().bytes);
    EXPECT_EQ(4242, target.events.back().port);
    EXPECT_NE(sender.Port(), target.events.back().port);
}

TEST(ZnetEvilPeer, PingsGiveTheRoundTripItsSmoothedValueAndTheClockOffset)
{
    Target target;
    EvilPeer peer(target);
    ASSERT_TRUE(peer.Connect());
    ZNET::ConnectionStats& stats = target.b.connections.Net(peer.hostConnection).stats;
    // As before any round trip (the handshake measured one of about 1 ms).
    stats.smallestRtt = 0xFFFFFFFFu;
    stats.smoothedRtt = 0;
    // Traced in whole numbers: round trip 32 gives 4 + 0 = 4; 80 gives 10 + 3 = 13, as 4 x 7 / 8
    // is cut to 3; 16 gives 2 + 11 = 13, as 13 x 7 / 8 is cut to 11.
    struct Round
    {
        uint32_t wait, held, peerClock;
        uint32_t smoothed, smallest;
    } rounds[] = {
        // rtt = arrival - echoed - held; smoothed = rtt / 8 + smoothed x 7 / 8.
        {40, 8, 5000, 4, 32},
        {100, 20, 6000, 13, 32},  // rtt 80: not the smallest, the offset stays
        {16, 0, 7000, 13, 16},
    };
    uint32_t offset = 0;
    for (const Round& r : rounds)
    {
        // The host's own ping, then our answer echoing its time.
        Bytes hostPing;
        for (int i = 0; i < 200 && hostPing.empty(); i++)
        {
            target.Step();
            Bytes got;
            while (peer.socket.Receive(got))
                if (got.size() == ZNET::kPingSize)
                    hostPing = got;
        }
        ASSERT_FALSE(hostPing.empty());
        const uint32_t sentAt = ZNET::ReadU32BE(&hostPing[11]);
        // Moves the clock to exactly sentAt + wait. The steps spent looking for the ping are
        // subtracted, and the difference is unsigned, so wait must not be shorter than the time
        // they took.
        target.clock.Advance(r.wait - (target.clock.Now() - sentAt));
        Bytes answer = peer.Ping();
        // Replaces the values Ping filled in with the round's own: the peer's clock, the echoed
        // time and how long the peer held it.
        ZNET::WriteU32BE(&answer[11], r.peerClock);
        ZNET::WriteU32BE(&answer[15], sentAt);
        ZNET::WriteU32BE(&answer[19], r.held);
        // Read before the step, which advances the clock once the ping has been handled.
        const uint32_t arrival = target.clock.Now();
        peer.Send(answer);
        target.Step();
        EXPECT_EQ(r.smoothed, stats.smoothedRtt) << r.wait;
        EXPECT_EQ(r.smallest, stats.smallestRtt) << r.wait;
        // True in the first and third rounds, where the round trip is the smallest so far. The
        // offset assumes that half of it was spent on the way here: 16 ms, then 8 ms.
        if (r.smallest == r.wait - r.held)
            offset = arrival - r.peerClock - (r.wait - r.held) / 2;
        EXPECT_EQ(offset, stats.clockOffset) << r.wait;
    }
}

// Until a ping of the peer's has arrived, a host's pings echo no time: its
// own clock is not the peer's, and echoed back as if it were, the peer would
// take the distance between the two clocks (two players started minutes
// apart) for its round trip and close the connection as timed out.
TEST(ZnetEvilPeer, PingsEchoNoTimeBeforeThePeersFirstPing)
{
    Target target;
    // The host has run a while before the peer comes.
    for (int i = 0; i < 100; i++)
    {
        // Brings the host's clock to 100,100 ms, so that echoing its own time could not pass for
        // the expected 0.
        target.clock.Advance(1000);
        target.Step();
    }
    EvilPeer peer(target);
    peer.Send(peer.ConnectRequest());
    // Steps until at least count pings have arrived, and gives up after 200 steps with fewer,
    // which is why the callers assert the size.
    auto nextPings = [&](size_t count) {
        std::vector<Bytes> pings;
        for (int i = 0; i < 200 && pings.size() < count; i++)
        {
            target.Step();
            Bytes got;
            while (peer.socket.Receive(got))
                if (got.size() == ZNET::kPingSize && got[2] == ZNET::kPing)
                    pings.push_back(got);
        }
        return pings;
    };
    // The answer to the request and the next one of the waiting connection.
    const std::vector<Bytes> before = nextPings(2);
    ASSERT_EQ(2u, before.size());
    for (const Bytes& ping : before)
    {
        EXPECT_EQ(0u, ZNET::ReadU32BE(&ping[15])) << "echoed time";
        EXPECT_EQ(0u, ZNET::ReadU32BE(&ping[19])) << "time held";
    }
    // Connect is not used because it answers the first ping at once; here the peer stays silent
    // for two, then takes the session and slot from the first by hand.
    peer.hostSession[0] = before[0][5];
    peer.hostSession[1] = before[0][6];
    peer.hostConnection = ZNET::ReadU16BE(&before[0][7]);
    Bytes ping = peer.Ping();
    // An arbitrary peer time far from the host's clock, so the echo can only come from this ping.
    ZNET::WriteU32BE(&ping[11], 777);
    peer.Send(ping);
    // Waiting pings were already drained, and a step receives before it sends, so the next ping is
    // one sent after ours was handled.
    const std::vector<Bytes> after = nextPings(1);
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(777u, ZNET::ReadU32BE(&after[0][15]));
}
