// The bit stream's layout (bit order, byte order, right-aligned fields),
// reads of a stream that is too short, and texts through the string
// compressor, including a received count that lies about its length.
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "External/RakNet/BitStream.h"
#include "External/RakNet/BitStreamTestSupport.h"
#include "External/RakNet/StringCompressor.h"

using RakNetTest::Bits;

// Two single bits, a 16-bit and an 8-bit number make 26 bits, which round up to 4 bytes: (26 + 7)
// / 8. The leading two bits keep both numbers off a byte boundary, so the expected text checks bit
// order and byte order at once.
TEST(BitStream, BitsGoOutMostSignificantFirstAndNumbersBigEndian)
{
    RakNet::BitStream stream;
    stream.Write1();
    stream.Write0();
    stream.Write(static_cast<uint16_t>(0x1234));
    stream.Write(static_cast<uint8_t>(0xA5));
    EXPECT_EQ("10" "0001001000110100" "10100101", Bits(stream));
    EXPECT_EQ(26u, stream.GetNumberOfBitsUsed());
    EXPECT_EQ(4u, stream.GetNumberOfBytesUsed());

    // Each variable starts with a value other than the expected one, so a read that reports
    // success without storing anything would show.
    bool one = false, zero = true;
    uint16_t word = 0;
    uint8_t byte = 0;
    ASSERT_TRUE(stream.Read(one) && stream.Read(zero) && stream.Read(word) && stream.Read(byte));
    EXPECT_TRUE(one);
    EXPECT_FALSE(zero);
    EXPECT_EQ(0x1234, word);
    EXPECT_EQ(0xA5, byte);
    EXPECT_EQ(0u, stream.GetNumberOfUnreadBits());
}

TEST(BitStream, RightAlignedFieldsTakeTheWholeBytesFirstThenTheLowBitsOfTheLast)
{
    RakNet::BitStream stream;
    const unsigned char id[] = {0x34, 0x12};  // 0x1234 as it lies in memory
    // 14 bits are one whole byte, 0x34, and 6 more: the low six of 0x12 (00010010), hence 010010.
    stream.WriteBits(id, 14);
    const unsigned char prefix = 0x0B;
    stream.WriteBits(&prefix, 4);
    EXPECT_EQ("00110100" "010010" "1011", Bits(stream));

    // Filled with ones beforehand, so the exact comparisons also prove that the unused high bits
    // come back as 0: left as they were, they would turn 0x12 into 0xD2.
    unsigned char readId[2] = {0xFF, 0xFF};
    unsigned char readPrefix = 0xFF;
    ASSERT_TRUE(stream.ReadBits(readId, 14));
    ASSERT_TRUE(stream.ReadBits(&readPrefix, 4));
    EXPECT_EQ(0x34, readId[0]);
    EXPECT_EQ(0x12, readId[1]);
    EXPECT_EQ(0x0B, readPrefix);
}

TEST(BitStream, AReadLongerThanWhatIsLeftFailsAndConsumesNothing)
{
    const unsigned char data[] = {0xDE, 0xAD, 0xBE};
    RakNet::BitStream stream(data, sizeof(data));
    uint32_t word = 7;
    EXPECT_FALSE(stream.Read(word));
    EXPECT_EQ(7u, word);
    EXPECT_EQ(0u, stream.GetReadOffset());
    unsigned char field[4] = {};
    // One bit more than the 24 there are.
    EXPECT_FALSE(stream.ReadBits(field, 25));
    uint16_t half = 0;
    // Getting the first two bytes here shows that neither failed read moved the offset.
    EXPECT_TRUE(stream.Read(half));
    EXPECT_EQ(0xDEAD, half);
    // The offset stops at 24, the end, so not even a single bit can be read afterwards.
    stream.SetReadOffset(1000);
    EXPECT_EQ(24u, stream.GetReadOffset());
    bool bit;
    EXPECT_FALSE(stream.Read(bit));
}

TEST(BitStream, SignedIntegersComeBackWithTheirSign)
{
    // Both extremes of each width are covered, along with -1, whose bits are all ones. A value
    // such as -300 travels as 0xFED4 and gets its sign back only through the cast to the 16-bit
    // signed type.
    const int32_t words[] = {0, -1, -123456, INT32_MIN, INT32_MAX};
    const int16_t halves[] = {0, -1, -300, INT16_MIN, INT16_MAX};
    RakNet::BitStream stream;
    stream.Write1();  // unaligned on purpose
    for (size_t i = 0; i < 5; i++)
    {
        stream.Write(words[i]);
        stream.Write(halves[i]);
    }
    bool skip;
    ASSERT_TRUE(stream.Read(skip));
    for (size_t i = 0; i < 5; i++)
    {
        int32_t word = 7;
        int16_t half = 7;
        ASSERT_TRUE(stream.Read(word) && stream.Read(half));
        EXPECT_EQ(words[i], word);
        EXPECT_EQ(halves[i], half);
    }
}

TEST(BitStream, FloatsAndDoublesTravelAsTheirBitPatterns)
{
    RakNet::BitStream stream;
    stream.Write1();  // unaligned on purpose
    stream.Write(-1.5f);
    stream.Write(1.0e300);
    bool skip;
    float f = 0;
    double d = 0;
    // Exact comparison is right here, without a tolerance: the bits are carried over unchanged and
    // nothing is rounded.
    ASSERT_TRUE(stream.Read(skip) && stream.Read(f) && stream.Read(d));
    EXPECT_EQ(-1.5f, f);
    EXPECT_EQ(1.0e300, d);
}

TEST(StringCompressor, TextsRoundTripAndALongerOneIsCutToTheLimit)
{
    RakNet::StringCompressor& compressor = *RakNet::StringCompressor::Instance();
    RakNet::BitStream stream;
    stream.Write1();
    // The limit counts one place more than the characters kept: 4096 lets 4095 through and 4 cuts
    // "abcdef" to "abc". A null text is written as an empty one. The reads below must follow the
    // same order and limits.
    compressor.EncodeString("hello", 4096, &stream);
    compressor.EncodeString(std::string(5000, 'x'), 4096, &stream);
    compressor.EncodeString(nullptr, 4096, &stream);
    compressor.EncodeString("abcdef", 4, &stream);
    bool skip;
    ASSERT_TRUE(stream.Read(skip));
    std::string text;
    ASSERT_TRUE(compressor.DecodeString(&text, 4096, &stream));
    EXPECT_EQ("hello", text);
    ASSERT_TRUE(compressor.DecodeString(&text, 4096, &stream));
    EXPECT_EQ(std::string(4095, 'x'), text);
    ASSERT_TRUE(compressor.DecodeString(&text, 4096, &stream));
    EXPECT_EQ("", text);
    ASSERT_TRUE(compressor.DecodeString(&text, 4, &stream));
    EXPECT_EQ("abc", text);
}

TEST(StringCompressor, AReceivedCountAboveTheLimitOrBeyondTheStreamReadsAsEmpty)
{
    RakNet::StringCompressor& compressor = *RakNet::StringCompressor::Instance();
    // Each row isolates a reason to refuse. In the second all 4096 bytes are present, so just the
    // limit can reject it; in the third the count is well under the limit, so just the missing
    // tenth byte can.
    const struct
    {
        uint32_t count;
        size_t bytesFollowing;
        int limit;
    } cases[] = {
        {0xFFFFFFFFu, 4, 4096},  // would allocate 4 GiB if trusted
        {4096, 4096, 4096},      // one more than the limit allows
        {10, 9, 4096},           // the stream ends first
    };
    for (const auto& c : cases)
    {
        RakNet::BitStream stream;
        stream.Write(c.count);
        const std::vector<unsigned char> bytes(c.bytesFollowing, 'a');
        stream.WriteBytes(bytes.data(), bytes.size());
        // Starts non-empty to show that a failed decode clears the text instead of leaving the old
        // one.
        std::string text = "before";
        EXPECT_FALSE(compressor.DecodeString(&text, c.limit, &stream)) << c.count;
        EXPECT_EQ("", text);
    }
}

TEST(BitStream, CompressedIntegersTakeOneBitPerLeadingZeroHighByte)
{
    // The values sit where the number of leading flags changes. 0x1234 has two zero high bytes:
    // flags 1, 1, then 0 to end the run, then 0x12 and 0x34, 19 bits in all. 0x7F has three zero
    // high bytes, so no closing 0 is written and the low byte follows at once.
    struct Case
    {
        uint32_t value;
        const char* bits;
    } cases[] = {
        {0u, "11100000000"},
        {0x7Fu, "11101111111"},
        {0x1234u, "1100001001000110100"},
        {0x00010000u, "10" "00000001" "00000000" "00000000"},
        {0x01000000u, "0" "00000001" "00000000" "00000000" "00000000"},
        {0xFFFFFFFFu, "0" "11111111" "11111111" "11111111" "11111111"},
    };
    for (const Case& c : cases)
    {
        RakNet::BitStream stream;
        stream.WriteCompressed(c.value);
        EXPECT_EQ(Bits(stream), c.bits) << c.value;
        uint32_t back = 0;
        ASSERT_TRUE(stream.ReadCompressed(back));
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
    }
}

TEST(BitStream, AShortCompressedIntegerFailsAndLeavesTheReadOffset)
{
    RakNet::BitStream whole;
    whole.WriteCompressed(0x1234u);
    // Tries each length from 0 to 18 of the 19 bits, so the stream ends once at every point within
    // the flags and within the two bytes.
    for (size_t cut = 0; cut < whole.GetNumberOfBitsUsed(); cut++)
    {
        RakNet::BitStream shortStream;
        std::vector<unsigned char> bytes(whole.GetData(), whole.GetData() + whole.GetNumberOfBytesUsed());
        // Left-aligned, because a partial last byte must give its high bits, where the stream
        // keeps its earliest ones. With a cut of 3 the first byte, 11000010, gives 110;
        // right-aligned it would give 010.
        shortStream.WriteBits(bytes.data(), cut, false);
        uint32_t value = 7;
        EXPECT_FALSE(shortStream.ReadCompressed(value)) << cut;
        EXPECT_EQ(value, 7u);
        // The offset must be back at 0 even when some flags or a whole byte could be read before
        // the bits ran out.
        EXPECT_EQ(shortStream.GetReadOffset(), 0u);
    }
}

TEST(BitStream, AnAddressGoesOutAsItsComplementedBytesThenThePort)
{
    SystemAddress address(0, 5);
    ASSERT_TRUE(address.SetBinaryAddress("1.2.3.4"));
    RakNet::BitStream stream;
    stream.Write0();
    stream.Write(address);
    // 1, 2, 3 and 4 are complemented to 0xFE, 0xFD, 0xFC and 0xFB, while the port 5 goes out as it
    // is. The first 0 is the bit that puts the address off a byte boundary.
    EXPECT_EQ(Bits(stream), "0" "11111110" "11111101" "11111100" "11111011" "00000000" "00000101");
    bool first = true;
    SystemAddress back;
    ASSERT_TRUE(stream.Read(first));
    ASSERT_TRUE(stream.Read(back));
    EXPECT_EQ(back, address);
    SystemAddress untouched;
    stream.ResetReadPointer();
    // The stream holds 49 bits, so skipping 2 leaves 47, one too few for an address.
    ASSERT_TRUE(stream.IgnoreBits(2));
    EXPECT_FALSE(stream.Read(untouched)) << "47 bits left";
    EXPECT_EQ(untouched, UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_FALSE(stream.IgnoreBits(48));
    EXPECT_EQ(stream.GetReadOffset(), 2u);
}

// The inner stream has 9 bits, not a whole number of bytes. The outer one ends up with exactly 10,
// which shows that the unused bits of the inner stream's last byte are not copied.
TEST(BitStream, AnotherStreamIsAppendedBitForBit)
{
    RakNet::BitStream inner;
    inner.Write1();
    inner.Write(static_cast<uint8_t>(0x81));
    RakNet::BitStream outer;
    outer.Write0();
    outer.Write(inner);
    EXPECT_EQ(Bits(outer), "0" "1" "10000001");
}
