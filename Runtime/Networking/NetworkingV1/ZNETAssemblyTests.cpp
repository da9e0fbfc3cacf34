// The main thread's side of fragments and combined messages: reassembly
// within the 128-entry context (refusing what would leave it), a message
// kept for a larger buffer, and pieces that do not hold together.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETAssembly.h"
#include "Testing/LogCapture.h"

namespace
{
    struct Fragments
    {
        ZNET::PacketBus bus{"ReceivedMessagesBus", 300, 64};
        ZNET::FragmentedMessageContext context;
        ZNET::FragmentAssembler assembler{context, bus};
        // A fragment in a buffer of its own, as the reactor hands it over.
        ZNET::FragmentAssembler::AddResult Add(uint8_t id, uint8_t index, uint8_t count, const std::string& text)
        {
            ZNET::ZnetMemoryBuffer* buffer = bus.ProducerAcquire();
            memcpy(buffer->Data(), text.data(), text.size());
            return assembler.Add(id, index, count, buffer, buffer->Data(), uint16_t(text.size()));
        }
        std::string Read(uint32_t size = 1000)
        {
            std::vector<uint8_t> out(size + 1);
            uint32_t length = 0;
            if (assembler.Read(out.data(), size, length) != ZNET::kOk)
                return "too long:" + std::to_string(length);
            return std::string(out.begin(), out.begin() + length);
        }
    };
}

TEST(ZnetAssembly, FragmentsCompleteInIndexOrderAndOnlyInsideTheContext)
{
    typedef ZNET::FragmentAssembler A;
    LogCapture log;
    Fragments f;
    struct Step
    {
        uint8_t id, index, count;
        const char* text;
        A::AddResult result;
    } steps[] = {
        {7, 0, 0, "x", A::kDropped},     // count 0 never completes
        {7, 0, 129, "x", A::kDropped},   // more than the context holds
        {7, 130, 200, "x", A::kDropped}, // an index past the 128 entries
        {7, 3, 3, "x", A::kDropped},     // index not below count
        {7, 2, 3, "c", A::kStored},
        {7, 2, 3, "C", A::kDropped},     // already stored
        {7, 0, 4, "x", A::kDropped},     // another count for the same message
        {6, 0, 1, "old", A::kDropped},   // older than the one in assembly
        {7, 0, 3, "a", A::kStored},
        {7, 1, 3, "b", A::kComplete},
    };
    for (const Step& s : steps)
        EXPECT_EQ(s.result, f.Add(s.id, s.index, s.count, s.text)) << int(s.id) << " " << int(s.index) << "/" << int(s.count);
    EXPECT_EQ(5u, log.Count("Warning: received fragment with wrong index"));
    EXPECT_EQ("too long:3", f.Read(2));  // stays for a larger buffer
    EXPECT_EQ("abc", f.Read());
    EXPECT_EQ(0, f.bus.GetInFlight());  // every buffer given back
    // A single fragment completes at once; a newer id drops the older one.
    EXPECT_EQ(A::kStored, f.Add(254, 0, 2, "p"));
    EXPECT_EQ(A::kComplete, f.Add(1, 0, 1, "n"));  // 1 is newer than 254
    EXPECT_EQ("n", f.Read());
    EXPECT_EQ(0, f.bus.GetInFlight());
    // A full context of 128.
    for (int i = 127; i >= 0; i--)
        EXPECT_EQ(i == 0 ? A::kComplete : A::kStored, f.Add(9, uint8_t(i), 128, std::string(1, char('A' + i % 26))));
    EXPECT_EQ(128u, f.Read().size());
}

TEST(ZnetAssembly, CombinedPiecesEndWhereTheyStopHoldingTogether)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint16_t maxCombined;
        std::vector<std::string> pieces;
    } cases[] = {
        {{2, 'a', 'b', 0, 1, 'c'}, 100, {"ab", "", "c"}},
        {{0, 2, 'a', 'b', 0, 1, 'c'}, 300, {"ab", "c"}},
        {{2, 'a', 'b', 5, 'c'}, 100, {"ab"}},  // claims more than is left
        {{0, 2, 'a', 'b', 0}, 300, {"ab"}},    // half a prefix
    };
    for (const Case& c : cases)
    {
        ZNET::CombinedMessageReader reader(c.bytes.data(), uint16_t(c.bytes.size()), c.maxCombined);
        std::vector<std::string> pieces;
        uint8_t out[16];
        uint16_t got = 0;
        while (reader.Next(out, sizeof(out), got) == ZNET::CombinedMessageReader::kPiece)
            pieces.push_back(std::string(out, out + got));
        EXPECT_EQ(c.pieces, pieces) << c.maxCombined;
    }
    // A piece larger than the buffer stays for the next call.
    const std::vector<uint8_t> bytes = {3, 'x', 'y', 'z'};
    ZNET::CombinedMessageReader reader(bytes.data(), 4, 100);
    uint8_t out[3];
    uint16_t got = 0;
    EXPECT_EQ(ZNET::CombinedMessageReader::kTooLong, reader.Next(out, 2, got));
    EXPECT_EQ(3, got);
    EXPECT_EQ(ZNET::CombinedMessageReader::kPiece, reader.Next(out, 3, got));
    EXPECT_EQ(std::string("xyz"), std::string(out, out + 3));
    EXPECT_EQ(ZNET::CombinedMessageReader::kEnd, reader.Next(out, 3, got));
}
