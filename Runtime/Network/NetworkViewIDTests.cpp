// View identifiers: their text, their compressed wire forms bit for bit at
// the edges of each form, values no form can carry, and reads of received
// streams that are too short or use the reserved form.
#include <gtest/gtest.h>
#include <string>
#include "External/RakNet/BitStream.h"
#include "Runtime/Network/NetworkViewID.h"
#include "Runtime/Network/NetworkTestSupport.h"

TEST(NetworkViewID, TheTextShowsTheSceneIDAndPrefixOrOnlyTheAllocatedID)
{
    EXPECT_EQ("SceneID: 5 Level Prefix: 2", NetworkTest::SceneID(5, 2).ToString());
    EXPECT_EQ("AllocatedID: 7", NetworkTest::AllocatedID(7, 9).ToString());
    EXPECT_EQ("AllocatedID: 0", NetworkViewID::GetUnassigned().ToString());
    EXPECT_EQ(NetworkViewID(), NetworkViewID::GetUnassigned());
    EXPECT_NE(NetworkTest::SceneID(5, 2), NetworkTest::SceneID(5, 3));
    EXPECT_NE(NetworkTest::SceneID(5, 0), NetworkTest::AllocatedID(5));
}

TEST(NetworkViewID, EachValueTakesTheSmallestFormThatHoldsIt)
{
    const struct
    {
        NetworkViewID id;
        const char* bits;
    } cases[] = {
        // allocated: 0, 1, ID in 14 bits (the low byte first, then the high 6 bits)
        {NetworkTest::AllocatedID(16383), "01" "11111111" "111111"},
        {NetworkTest::AllocatedID(0x1234), "01" "00110100" "010010"},
        // allocated: 1, 0, 1, ID in 29 bits
        {NetworkTest::AllocatedID(16384), "101" "00000000" "01000000" "00000000" "00000"},
        {NetworkTest::AllocatedID((1u << 29) - 1), "101" "11111111" "11111111" "11111111" "11111"},
        // scene: 0, 0, prefix in 4 bits, ID in 10 bits
        {NetworkTest::SceneID(1023, 15), "00" "1111" "11111111" "11"},
        // scene: 1, 0, 0, prefix in 15 bits, ID in 14 bits
        {NetworkTest::SceneID(1023, 16), "100" "00010000" "0000000" "11111111" "000011"},
        {NetworkTest::SceneID(16383, 32767), "100" "11111111" "1111111" "11111111" "111111"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id.ToString());
        RakNet::BitStream stream;
        c.id.Write(stream);
        EXPECT_EQ(c.bits, NetworkTest::Bits(stream));
        NetworkViewID read = NetworkTest::SceneID(99, 99);
        ASSERT_TRUE(read.Read(stream));
        EXPECT_EQ(c.id, read);
        EXPECT_EQ(0u, stream.GetNumberOfUnreadBits());
    }
}

TEST(NetworkViewID, ValuesNoFormCarriesWriteNothingAndAnyOtherKindIsASceneID)
{
    for (const NetworkViewID& id : {NetworkTest::AllocatedID(1u << 29), NetworkTest::SceneID(16384, 0), NetworkTest::SceneID(5, 32768)})
    {
        RakNet::BitStream stream;
        id.Write(stream);
        EXPECT_EQ(0u, stream.GetNumberOfBitsUsed()) << id.ToString();
    }
    NetworkViewID odd = NetworkTest::SceneID(3, 1);
    odd.m_Type = 7;
    RakNet::BitStream stream;
    odd.Write(stream);
    NetworkViewID read;
    ASSERT_TRUE(read.Read(stream));
    EXPECT_EQ(NetworkTest::SceneID(3, 1), read);
}

TEST(NetworkViewID, AReceivedStreamTooShortForItsFormGivesTheUnassignedID)
{
    const struct
    {
        std::string bits;
        bool ok;
        NetworkViewID expected;
    } cases[] = {
        {"010000000000000", false, NetworkViewID()},                       // 15 bits
        {"1010000000000000", false, NetworkViewID()},                      // a long form cut at 16 bits
        {"101" + std::string(28, '0'), false, NetworkViewID()},            // one bit short
        {"11" + std::string(61, '0'), false, NetworkViewID()},             // the reserved form needs 62 more bits
        {"11" "0" + std::string(61, '1'), true, NetworkTest::SceneID(0, 0)},               // reserved: scene when its bit is 0
        {"11" "1" + std::string(61, '0'), true, NetworkTest::AllocatedID(0)},
    };
    for (const auto& c : cases)
    {
        RakNet::BitStream stream = NetworkTest::StreamOfBits(c.bits);
        NetworkViewID read = NetworkTest::AllocatedID(42, 1);
        EXPECT_EQ(c.ok, read.Read(stream)) << c.bits;
        EXPECT_EQ(c.expected, read) << c.bits;
    }
}
