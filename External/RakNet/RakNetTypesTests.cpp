// Addresses and GUIDs of the transport layer: the texts scripts and peers
// hand in (tables of accepted and refused forms) and the texts shown back.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <string>
#include "External/RakNet/RakNetTypes.h"

TEST(SystemAddress, OnlyDottedIPv4LiteralsBecomeAnAddressAndTheRestIsUnassigned)
{
    const struct
    {
        const char* text;
        bool accepted;
        const char* shown;
    } cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"192.168.1.20", true, "192.168.1.20"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.255", true, "255.255.255.255"},
        {"256.0.0.1", false, "255.255.255.255"},
        {"1.2.3", false, "255.255.255.255"},
        {"1.2.3.4.5", false, "255.255.255.255"},
        {"127.0.0.1:80", false, "255.255.255.255"},
        {"localhost", false, "255.255.255.255"},
        {" 127.0.0.1", false, "255.255.255.255"},
        {"0x7f.0.0.1", false, "255.255.255.255"},
        {"", false, "255.255.255.255"},
        {"1111111111111111111111", false, "255.255.255.255"},
    };
    for (const auto& c : cases)
    {
        SystemAddress address(0x01020304u, 7000);
        EXPECT_EQ(c.accepted, address.SetBinaryAddress(c.text)) << c.text;
        EXPECT_EQ(c.shown, address.ToString(false)) << c.text;
        EXPECT_EQ(7000, address.port) << "the port stays: " << c.text;
    }
    // Null is refused like a malformed text, and a default address still compares equal to the
    // unassigned constant afterwards.
    SystemAddress address;
    EXPECT_FALSE(address.SetBinaryAddress(nullptr));
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, address);
}

TEST(SystemAddress, TheNumberIsInNetworkOrderAndThePortIsShownOnlyWhenAsked)
{
    SystemAddress address;
    address.port = 25000;
    ASSERT_TRUE(address.SetBinaryAddress("10.1.2.3"));
    // The first number of the text is the first byte in memory: 10, 1, 2, 3 become 0x0A, 0x01,
    // 0x02, 0x03.
    EXPECT_EQ(htonl(0x0A010203u), address.binaryAddress);
    EXPECT_EQ("10.1.2.3:25000", address.ToString());
    EXPECT_EQ("10.1.2.3", address.ToString(false));
    EXPECT_EQ("255.255.255.255:65535", UNASSIGNED_SYSTEM_ADDRESS.ToString());
    // Equality covers the port too: the same number with port 25001 is another address.
    EXPECT_NE(address, SystemAddress(address.binaryAddress, 25001));
}

// 18446744073709551615 is the largest 64-bit value and parses, yet it equals what a refusal leaves
// behind, so callers must look at the return value. One more no longer fits and is refused.
TEST(RakNetGUID, OnlyPlainDecimalNumbersThatFitParseAndTheTextRoundTrips)
{
    const struct
    {
        const char* text;
        bool accepted;
        uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"12345678901234", true, 12345678901234ull},
        {"18446744073709551615", true, ~0ull},
        {"18446744073709551616", false, ~0ull},
        {"000000000000000000001", false, ~0ull},
        {"-1", false, ~0ull},
        {"+5", false, ~0ull},
        {"12 ", false, ~0ull},
        {"0x10", false, ~0ull},
        {"", false, ~0ull},
    };
    for (const auto& c : cases)
    {
        RakNetGUID guid(42);
        EXPECT_EQ(c.accepted, guid.FromString(c.text)) << c.text;
        EXPECT_EQ(c.value, guid.g) << c.text;
        EXPECT_EQ(0xFFFF, guid.systemIndex) << c.text;
        if (c.accepted)
        {
            EXPECT_EQ(std::to_string(c.value), guid.ToString());
        }
    }
    RakNetGUID guid(42);
    EXPECT_FALSE(guid.FromString(nullptr));
    EXPECT_EQ(UNASSIGNED_RAKNET_GUID, guid);
}
