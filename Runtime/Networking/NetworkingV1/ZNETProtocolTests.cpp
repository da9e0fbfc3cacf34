// The wire protocol's pieces that need no socket: channel kinds and their
// header sizes, serial comparison across the wrap, the replay check and the
// reliable window at their edges.
#include <gtest/gtest.h>
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Testing/LogCapture.h"

TEST(ZnetProtocol, EachChannelKindHasItsFlagsAndHeaderSize)
{
    const uint8_t header[] = {3, 6, 4, 5, 8, 6, 4, 6, 5};
    const uint8_t flags[] = {0, 2, 8, 1, 3, 9, 4, 5, 17};
    for (uint8_t q = 0; q < kZNETQosTypeCount; q++)
    {
        const ZNET::QosDescriptor d = ZNET::GetQosDescriptor(q);
        EXPECT_EQ(header[q], d.headerSize) << int(q);
        EXPECT_EQ(flags[q], d.flags) << int(q);
    }
    LogCapture log;
    EXPECT_EQ(3, ZNET::GetQosDescriptor(9).headerSize);
    EXPECT_NE(std::string::npos, log.Text().find("Error: wrong qos type: {9} Unreliable will use instead"));
    EXPECT_FALSE(ZNET::IsReliableQos(200));
}

TEST(ZnetProtocol, SerialComparisonIsModular)
{
    struct Case
    {
        uint32_t a, b;
        bool newer8, newer16, newer32;
    } cases[] = {
        {1, 0, true, true, true},
        {0, 1, false, false, false},
        {5, 5, false, false, false},
        {0, 255, true, false, false},
        {127, 0, true, true, true},
        {128, 0, false, true, true},
        {0, 0xFFFF, true, true, false},
        {0x8000, 0, false, false, true},
        {0x7FFF, 0, false, true, true},
        {0, 0xFFFFFFFFu, true, true, true},
        {0x80000000u, 0, false, false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.newer8, ZNET::ZnetGtrThen8(uint8_t(c.a), uint8_t(c.b))) << c.a << " " << c.b;
        EXPECT_EQ(c.newer16, ZNET::ZnetGtrThen16(uint16_t(c.a), uint16_t(c.b))) << c.a << " " << c.b;
        EXPECT_EQ(c.newer32, ZNET::ZnetGtrThen32(c.a, c.b)) << c.a << " " << c.b;
    }
    // Fragmented-message ids skip 0 and each is newer than the one before.
    uint8_t id = 254;
    const uint8_t expected[] = {255, 1, 2};
    for (uint8_t next : expected)
    {
        const uint8_t after = ZNET::NextFragmentedMessageId(id);
        EXPECT_EQ(next, after);
        EXPECT_TRUE(ZNET::ZnetGtrThen8(after, id));
        id = after;
    }
}

TEST(ZnetProtocol, TheReplayCheckCountsLostPacketsAndCatchesRepeats)
{
    ZNET::ReplayProtector replay;
    int lost = 0;
    EXPECT_FALSE(replay.IsPacketReplayed(7, lost));  // disabled: anything goes
    replay.InitPacketId(0xFFF0);
    struct Step
    {
        uint16_t id;
        bool replayed;
        int lost;
    } steps[] = {
        {0xFFF0, true, 0},   // the id that opened the connection
        {0xFFF1, false, 0},
        {0xFFF1, true, 0},   // the same packet again
        {0x0004, false, 18}, // across the wrap, 18 missed
        {0xFFF5, false, 0},  // one of the missed ones arrives late
        {0xFFF5, true, 0},   // and again: a late packet is recorded too
        {0x0024, false, 31}, // exactly 32 ahead clears the mask
        {0x0004, false, 0},  // 32 behind: beyond the mask, accepted
        // Far ahead (a gap longer than the mask): the ones between were
        // missed, and the window moves on, so repeats are still caught.
        {0x1000, false, 0x1000 - 0x0024 - 1},
        {0x1000, true, 0},
        {0x0FFF, false, 0},  // the one just before, late
        {0x0FFF, true, 0},
        {0x0024, false, 0},  // far behind the moved window: accepted
        {0x1001, false, 0},
        {0x8001, false, 0x7000 - 1}, // the farthest ahead still counted ahead
        {0x8001, true, 0},
    };
    for (const Step& s : steps)
    {
        EXPECT_EQ(s.replayed, replay.IsPacketReplayed(s.id, lost)) << std::hex << s.id;
        EXPECT_EQ(s.lost, lost) << std::hex << s.id;
    }
    EXPECT_EQ(0x8001, replay.GetNewest());
}

TEST(ZnetProtocol, TheReliableWindowAcceptsInsideItsWidthOnly)
{
    typedef ZNET::ReliableWindow W;
    struct Case
    {
        uint8_t width;
        uint16_t newest;
        uint64_t mask;
        uint16_t id;
        W::Result result;
        uint16_t newestAfter;
        uint64_t maskAfter;
    } cases[] = {
        // The first id of a connection: newest 0, all bits set.
        {32, 0, ~0ull, 1, W::kAccepted, 1, 0xFFFFFFFFull},
        {32, 100, 0xFFFFFFFFull, 68, W::kTooOld, 100, 0xFFFFFFFFull},  // 32 behind
        {32, 100, 1, 100, W::kAlreadyReceived, 100, 1},
        {32, 100, 0xFFFFFFFDull, 99, W::kAccepted, 100, 0xFFFFFFFFull},  // a gap filled
        {32, 100, 0xFFFFFFFFull, 132, W::kAccepted, 132, 1},             // 32 ahead, all old bits set
        {32, 100, 0x7FFFFFFFull, 132, W::kOldNotAcknowledged, 100, 0x7FFFFFFFull},
        {32, 100, 0xFFFFFFFFull, 133, W::kTooYoung, 100, 0xFFFFFFFFull},
        {32, 100, 0xFFFFFFF0ull, 104, W::kAccepted, 104, 0xFFFFFF01ull},
        {32, 100, 0xEFFFFFFFull, 104, W::kOldNotAcknowledged, 100, 0xEFFFFFFFull},  // bit 28 would fall out unseen
        {32, 100, 0xEFFFFFFFull, 103, W::kAccepted, 103, 0x7FFFFFF9ull},
        {64, 100, ~0ull, 37, W::kAlreadyReceived, 100, ~0ull},  // 63 behind
        {64, 100, ~(1ull << 63), 37, W::kAccepted, 100, ~0ull},
        {64, 100, ~0ull, 36, W::kTooOld, 100, ~0ull},
        {64, 65530, ~0ull, 58, W::kAccepted, 58, 1},  // 64 ahead across the wrap
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        W window;
        window.Reset(c.width);
        window.newest = c.newest;
        window.mask = c.mask;
        bool ackReset = false;
        EXPECT_EQ(c.result, window.Check(c.id, false, ackReset)) << c.newest << " " << c.id;
        EXPECT_EQ(c.result, window.Check(c.id, true, ackReset)) << c.newest << " " << c.id;
        EXPECT_EQ(c.newestAfter, window.newest) << c.newest << " " << c.id;
        EXPECT_EQ(c.maskAfter, window.mask) << c.newest << " " << c.id;
        if (c.result == W::kTooOld)
        {
            EXPECT_EQ(2u, log.Count("Warning: receive reliable message older then window size\n"));
        }
        if (c.result == W::kOldNotAcknowledged)
        {
            EXPECT_EQ(2u, log.Count("Warning: not all old messages was acknowledged\n"));
        }
    }
    // A check that is not recorded changes nothing: the second check of an
    // id delivered once says "already received".
    W window;
    window.Reset(32);
    bool ackReset = false;
    EXPECT_EQ(W::kAccepted, window.Check(1, false, ackReset));
    EXPECT_EQ(W::kAccepted, window.Check(1, true, ackReset));
    EXPECT_TRUE(ackReset);
    EXPECT_EQ(W::kAlreadyReceived, window.Check(1, false, ackReset));
}

TEST(ZnetProtocol, FragmentTriplesOutsideTheContextAreInvalid)
{
    struct Case
    {
        uint8_t index, count;
        bool valid;
    } cases[] = {{0, 1, true}, {0, 0, false}, {127, 128, true}, {128, 128, false}, {0, 129, false}, {5, 5, false}, {255, 255, false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, ZNET::IsFragmentTripleValid(c.index, c.count)) << int(c.index) << "/" << int(c.count);
}

TEST(ZnetProtocol, TheLibraryVersionMatchesInEitherByteOrder)
{
    const uint8_t request[] = {0x00, 0x01, 0x00, 0x01};
    const uint8_t stored[] = {0x01, 0x00, 0x01, 0x00};
    const uint8_t other[] = {0x02, 0x00, 0x01, 0x00};
    EXPECT_TRUE(ZNET::LibraryVersion::Matches(request));
    EXPECT_TRUE(ZNET::LibraryVersion::Matches(stored));
    EXPECT_FALSE(ZNET::LibraryVersion::Matches(other));
}
