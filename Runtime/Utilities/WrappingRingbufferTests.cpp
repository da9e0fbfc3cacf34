// The byte ring: where a reservation lands (at the write position, wrapped
// to the start with an end marker, or refused) for each relation of the
// read and write positions and the wrap count; releases that follow the
// writer across the wrap; and a long mixed run checked against a model of
// the outstanding reservations (no overlap, contents intact, an empty ring
// always has room).
#include <gtest/gtest.h>
#include <deque>
#include <vector>
#include "Runtime/Utilities/WrappingRingbuffer.h"

namespace
{
    // The offsets and end states in the case tables are worked out for 64 bytes; another size
    // means recomputing them.
    const uint32_t kRingSize = 64;

    // 'a' reserves n bytes and expects them at offset (-1: refused); 'r' releases n.
    struct Op
    {
        char kind;
        uint32_t n;
        int offset;
    };

    struct Case
    {
        const char* what;
        std::vector<Op> ops;
        // State after the last op; steps in between are checked through their offsets alone.
        uint32_t read, write, wraps, end;
    };

    // Plays the ops in order on a fresh ring over a stack buffer. Because the test supplies the
    // memory, a reservation can be checked as an exact address, memory plus offset.
    void RunCase(const Case& c)
    {
        SCOPED_TRACE(c.what);
        alignas(16) uint8_t memory[kRingSize];
        WrappingRingbuffer ring(memory, kRingSize);
        for (size_t i = 0; i < c.ops.size(); i++)
        {
            const Op& op = c.ops[i];
            if (op.kind == 'r')
            {
                // The offset of an 'r' op is not read; the 0 in the tables is filler.
                ring.ReleaseReadPtr(op.n);
                continue;
            }
            uint8_t* p = ring.AcquireWritePtr(op.n);
            if (op.offset < 0)
                EXPECT_EQ(nullptr, p) << "op " << i;
            else
                EXPECT_EQ(memory + op.offset, p) << "op " << i;
        }
        EXPECT_EQ(c.read, ring.GetReadPosition());
        EXPECT_EQ(c.write, ring.GetWritePosition());
        EXPECT_EQ(c.wraps, ring.GetWrapCount());
        EXPECT_EQ(c.end, ring.GetEndMarker());
    }
}

TEST(WrappingRingbuffer, ReservationsLandAtTheWritePositionOrWrapWithAnEndMarker)
{
    // A wrap worked through: three 16-byte reservations put W at 48 and two releases put R at 32.
    // 24 bytes exceed the tail of 64 - 48 = 16 but fit before R, so they land at 0, with W = 24,
    // one wrap and the end marker at 48. From there 7 bytes reach 31 and are granted, while 8
    // would make W equal R and are refused.
    const Case cases[] = {
        {"empty ring", {{'a', 16, 0}}, 0, 16, 0, 0},
        {"the whole ring at once", {{'a', 64, 0}}, 0, 64, 0, 0},
        {"one byte more than the ring", {{'a', 65, -1}}, 0, 0, 0, 0},
        {"not wrapped, W > R: the tail holds it", {{'a', 16, 0}, {'a', 16, 16}, {'r', 16, 0}, {'a', 32, 32}}, 16, 64, 0, 0},
        {"not wrapped, W > R: the tail is short, the head before R holds it",
            {{'a', 16, 0}, {'a', 16, 16}, {'a', 16, 32}, {'r', 16, 0}, {'r', 16, 0}, {'a', 24, 0}}, 32, 24, 1, 48},
        {"not wrapped, W > R: neither tail nor head holds it",
            {{'a', 16, 0}, {'a', 16, 16}, {'a', 16, 32}, {'r', 16, 0}, {'a', 24, -1}}, 16, 48, 0, 0},
        {"not wrapped, W = R: an empty ring restarts at 0 for what the tail cannot hold",
            {{'a', 48, 0}, {'r', 48, 0}, {'a', 32, 0}}, 48, 32, 1, 48},
        {"not wrapped, W = R: what the tail holds stays at W", {{'a', 48, 0}, {'r', 48, 0}, {'a', 16, 48}}, 48, 64, 0, 0},
        {"wrapped, W < R: room up to one byte before R",
            {{'a', 16, 0}, {'a', 16, 16}, {'a', 16, 32}, {'r', 16, 0}, {'r', 16, 0}, {'a', 24, 0}, {'a', 7, 24}}, 32, 31, 1, 48},
        {"wrapped, W < R: W never catches up with R",
            {{'a', 16, 0}, {'a', 16, 16}, {'a', 16, 32}, {'r', 16, 0}, {'r', 16, 0}, {'a', 24, 0}, {'a', 8, -1}}, 32, 24, 1, 48},
        {"wrapped, W = R: full", {{'a', 48, 0}, {'r', 48, 0}, {'a', 48, 0}, {'a', 1, -1}}, 48, 48, 1, 48},
    };
    for (const Case& c : cases)
        RunCase(c);
}

TEST(WrappingRingbuffer, ReleasesFollowTheWriterAcrossTheWrap)
{
    // Leaves R = 32, W = 24, one wrap and the end marker at 48, so 16 bytes remain to be read
    // before the marker and 24 after it.
    const std::vector<Op> wrapped = {{'a', 16, 0}, {'a', 16, 16}, {'a', 16, 32}, {'r', 16, 0}, {'r', 16, 0}, {'a', 24, 0}};
    // Appends to a copy, so each case starts from the same wrapped state.
    auto with = [&](std::vector<Op> more) {
        std::vector<Op> ops = wrapped;
        ops.insert(ops.end(), more.begin(), more.end());
        return ops;
    };
    // Releasing 40 from R = 32 moves R by 16, to the marker at 48, and drops the rest. A further
    // release of 24 counts from 0, makes R = 24 and takes the wrap count back to 0, while the
    // marker keeps its old value of 48.
    const Case cases[] = {
        {"not wrapped: never past W", {{'a', 16, 0}, {'r', 32, 0}}, 16, 16, 0, 0},
        {"wrapped: up to the end marker", with({{'r', 16, 0}}), 48, 24, 1, 48},
        {"wrapped: a release stops at the end marker", with({{'r', 40, 0}}), 48, 24, 1, 48},
        {"wrapped: at the end marker the reader continues from 0", with({{'r', 16, 0}, {'r', 24, 0}}), 24, 24, 0, 48},
        {"after the reader wrapped the writer goes on at W", with({{'r', 16, 0}, {'r', 24, 0}, {'a', 40, 24}}), 24, 64, 0, 48},
    };
    for (const Case& c : cases)
        RunCase(c);
}

TEST(WrappingRingbuffer, OwnedMemoryIsAPowerOfTwo)
{
    // 100 is rounded up to 128, and the last check reserves all 128 bytes at once.
    WrappingRingbuffer ring(kMemDefault, 100);
    EXPECT_EQ(128u, ring.GetSize());
    ASSERT_NE(nullptr, ring.GetData());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(ring.GetData()) % 16);
    EXPECT_EQ(ring.GetData(), ring.AcquireWritePtr(128));
}

TEST(WrappingRingbuffer, MixedTrafficNeverOverlapsOrLosesData)
{
    const uint32_t size = 256;
    WrappingRingbuffer ring(kMemDefault, size);
    struct Reservation { uint8_t* p; uint32_t n; uint8_t tag; };
    // Oldest reservation first. The ring frees space by advancing one read position, so releases
    // have to come in the order of the reservations.
    std::deque<Reservation> outstanding;
    // A fixed seed makes every run repeat the same sequence, so a reported step can be reproduced.
    uint32_t state = 12345;
    // The low bits of such a generator repeat after short periods, so the shift drops the lowest
    // eight.
    auto next = [&]() { state = state * 1103515245u + 12345u; return (state >> 8) & 0xFFFF; };
    uint8_t tag = 0;
    int refused = 0;
    for (int step = 0; step < 20000; step++)
    {
        // With something outstanding, about two steps in three reserve, which pushes the ring
        // towards full.
        const bool reserve = outstanding.empty() || next() % 3 != 0;
        if (!reserve)
        {
            const Reservation r = outstanding.front();
            outstanding.pop_front();
            for (uint32_t i = 0; i < r.n; i++)
                ASSERT_EQ(r.tag, r.p[i]) << "step " << step << ": overwritten before release";
            ring.ReleaseReadPtr(r.n);
            continue;
        }
        // 1 to 90 bytes, well below the 256 of the ring, so a refusal is legitimate only while
        // something is outstanding.
        const uint32_t n = 1 + next() % 90;
        uint8_t* p = ring.AcquireWritePtr(n);
        if (p == nullptr)
        {
            ASSERT_FALSE(outstanding.empty()) << "step " << step << ": an empty ring refused " << n << " bytes";
            refused++;
            continue;
        }
        ASSERT_GE(p, ring.GetData());
        ASSERT_LE(p + n, ring.GetData() + size);
        // Both ranges are half-open: the new one must end at or before the start of the old one,
        // or begin at or after its end.
        for (const Reservation& o : outstanding)
            ASSERT_TRUE(p + n <= o.p || o.p + o.n <= p) << "step " << step << ": overlaps an outstanding reservation";
        tag++;
        for (uint32_t i = 0; i < n; i++)
            p[i] = tag;
        outstanding.push_back({p, n, tag});
    }
    // Without a refusal the run would not have exercised the full ring.
    EXPECT_GT(refused, 0) << "the run filled the ring";
}
