// The state packer: every value written in full and read back, delta
// compression against a base (unchanged within the threshold, changed,
// missing from a short base), bools without change bits, and received
// streams that run short or carry a text that does not decode.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "External/RakNet/BitStream.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Network/BitstreamPacker.h"
#include "Runtime/Network/NetworkTestSupport.h"

namespace
{
    using State = NetworkTest::PackedState;

    // Compares field by field, so a failed check names the field that differs instead of only
    // saying that two states are unequal.
    void ExpectSame(const State& a, const State& b)
    {
        EXPECT_EQ(a.flag, b.flag);
        EXPECT_EQ(a.byte, b.byte);
        EXPECT_EQ(a.word, b.word);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.value, b.value);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.rotation, b.rotation);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.text, b.text);
    }

    // A state with each field at zero, false, unassigned or empty. Receivers start from it, so a
    // value the reader failed to deliver shows up as a mismatch with the non-zero defaults of a
    // fresh State.
    State Empty()
    {
        State state;
        state.flag = false;
        state.byte = 0;
        state.word = 0;
        state.number = 0;
        state.value = 0;
        state.position = Vector3f(0, 0, 0);
        // Four zeros, not the identity rotation (0, 0, 0, 1): this is what a quaternion missing
        // from a delta base counts as.
        state.rotation = Quaternionf(0, 0, 0, 0);
        state.id = NetworkViewID();
        state.text.clear();
        return state;
    }
}

TEST(BitstreamPacker, EveryValueWrittenInFullReadsBackTheSame)
{
    RakNet::BitStream stream;
    State sent;
    BitstreamPacker writer(stream, false);
    EXPECT_TRUE(writer.IsWriting());
    sent.Serialize(writer);
    EXPECT_TRUE(writer.HasWrittenData());

    State received = Empty();
    BitstreamPacker reader(stream, true);
    EXPECT_TRUE(reader.IsReading());
    received.Serialize(reader);
    EXPECT_TRUE(reader.HasReadOK());
    ExpectSame(sent, received);
    // No bits left over means the reader consumed exactly the widths the writer produced; a value
    // read too narrow would leave a remainder here.
    EXPECT_EQ(0u, stream.GetNumberOfUnreadBits());
}

TEST(BitstreamPacker, ADeltaSendWritesOnlyWhatMovedBeyondItsThresholdAndTheBaseKeepsTheOldValue)
{
    // Filled by the block below, whose own stream is thrown away: only the new state matters, and
    // it becomes the base of the second send.
    std::vector<char> base;
    {
        RakNet::BitStream first;
        State state;
        BitstreamPacker packer(first, &base, nullptr, 0, false);
        state.Serialize(packer);
    }
    State moved;
    moved.value = 1.505f;                  // within 0.01: unchanged
    moved.position = Vector3f(1.02f, 2, 3);  // beyond: sent
    RakNet::BitStream stream;
    std::vector<char> next;
    BitstreamPacker packer(stream, &next, base.data(), static_cast<int>(base.size()), false);
    moved.Serialize(packer);
    EXPECT_TRUE(packer.HasWrittenData());
    // bool (its own bit, no change), byte 0, word 0, number 0, float 0,
    // vector 1 + 96 bits, quaternion 0, view ID 0, text 0.
    EXPECT_EQ("1" "0" "0" "0" "0" "1", NetworkTest::Bits(stream).substr(0, 6));
    // 105 bits in all: the bool, five change bits up to and including the vector's, its three
    // 32-bit floats, then three zero change bits.
    EXPECT_EQ(1u + 5 + 96 + 3, stream.GetNumberOfBitsUsed());
    float keptValue;
    // Offset 8 skips the bool (1), the byte (1), the short (2) and the unsigned int (4). The copy
    // goes through memcpy because the state is a plain char buffer, not a float object.
    memcpy(&keptValue, next.data() + 1 + 1 + 2 + 4, sizeof(keptValue));
    EXPECT_EQ(1.5f, keptValue) << "the base keeps the value the receiver holds";

    // The receiver, with the same base, ends with the same state.
    State received = Empty();
    std::vector<char> receivedBase;
    BitstreamPacker reader(stream, &receivedBase, base.data(), static_cast<int>(base.size()), true);
    received.Serialize(reader);
    EXPECT_TRUE(reader.HasReadOK());
    State expected = moved;
    // The sender's 1.505 never travelled; the receiver takes 1.5 from its base, so that is the
    // value it must end with.
    expected.value = 1.5f;
    ExpectSame(expected, received);
    // Both ends must hold byte-identical new states. If they differed, the next delta would be
    // computed against one base and applied to another.
    EXPECT_EQ(next, receivedBase);
}

TEST(BitstreamPacker, NothingChangedWritesOnlyZeroBitsAndReportsNoData)
{
    std::vector<char> base;
    RakNet::BitStream first;
    State state;
    BitstreamPacker initial(first, &base, nullptr, 0, false);
    state.Serialize(initial);
    // A null base of size 0 makes each previous value count as zero, so this first send also
    // produces the full base used below.
    EXPECT_TRUE(initial.HasWrittenData()) << "against an empty base every non-zero value is new";

    RakNet::BitStream stream;
    std::vector<char> next;
    BitstreamPacker packer(stream, &next, base.data(), static_cast<int>(base.size()), false);
    state.Serialize(packer);
    // The bool's bit is on the stream and the flag still stays false, so the flag cannot be read
    // as "the stream is empty".
    EXPECT_FALSE(packer.HasWrittenData());
    // Nine bits: the bool's value, then one zero change bit each for byte, word, number, float,
    // vector, quaternion, view ID and text.
    EXPECT_EQ("1" "00000000", NetworkTest::Bits(stream));
    EXPECT_EQ(base, next);
}

TEST(BitstreamPacker, AShortBaseCountsItsMissingValuesAsZero)
{
    // The word would need bytes 2 and 3, but the base ends after byte 2, so its previous value is
    // 0.
    const char shortBase[3] = {1, 0x42, 0};  // bool and byte only, the word cut
    State state = Empty();
    state.word = 5;
    RakNet::BitStream stream;
    std::vector<char> next;
    BitstreamPacker packer(stream, &next, shortBase, sizeof(shortBase), false);
    packer.Serialize(state.flag);
    packer.Serialize(state.byte);
    packer.Serialize(state.word);
    packer.Serialize(state.number);
    // The flag goes out as plain 0 although the base holds 1. The byte moved from 0x42 to 0:
    // change bit and 8 bits. The word moved from 0 to 5: change bit and 16 bits. The number is 0
    // against a missing 0: a single zero bit.
    EXPECT_EQ("0" "1" "00000000" "1" "0000000000000101" "0", NetworkTest::Bits(stream));
    EXPECT_TRUE(packer.HasWrittenData());
}

TEST(BitstreamPacker, AShortReceivedStreamClearsOkAndKeepsTheValuesItCouldNotRead)
{
    RakNet::BitStream stream;
    // Eight bits in total: enough for the byte, while the unsigned int after it needs 32 and the
    // vector 96.
    stream.Write(static_cast<uint8_t>(9));
    BitstreamPacker reader(stream, true);
    unsigned char byte = 0;
    unsigned int number = 1234;
    Vector3f position(7, 8, 9);
    reader.Serialize(byte);
    reader.Serialize(number);
    reader.Serialize(position, 0);
    EXPECT_FALSE(reader.HasReadOK());
    EXPECT_EQ(9, byte);
    // A failed read must not leave a half-read or zeroed value behind, so the caller's 1234 has to
    // survive.
    EXPECT_EQ(1234u, number);
    EXPECT_EQ(Vector3f(7, 8, 9), position);
}

TEST(BitstreamPacker, AReceivedTextThatDoesNotDecodeReadsEmptyOrAsTheBase)
{
    RakNet::BitStream stream;
    // Only the length is written, with no text after it.
    stream.Write(static_cast<uint32_t>(5000));  // above the limit of 4,095 bytes
    std::string text = "kept";
    BitstreamPacker reader(stream, true);
    reader.Serialize(text);
    EXPECT_EQ("", text);
    EXPECT_FALSE(reader.HasReadOK());

    std::vector<char> base;
    {
        RakNet::BitStream first;
        std::string sent = "base";
        BitstreamPacker writer(first, &base, nullptr, 0, false);
        writer.Serialize(sent);
    }
    RakNet::BitStream changed;
    // Change bit 1 announces a new text, then the largest 32-bit length follows. In delta mode a
    // refused text falls back to the previous value, here "base", where the full read above gave
    // an empty one.
    changed.Write1();
    changed.Write(static_cast<uint32_t>(0xFFFFFFFFu));
    std::vector<char> next;
    BitstreamPacker deltaReader(changed, &next, base.data(), static_cast<int>(base.size()), true);
    std::string received;
    deltaReader.Serialize(received);
    EXPECT_EQ("base", received);
    EXPECT_FALSE(deltaReader.HasReadOK());
}
