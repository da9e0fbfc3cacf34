// The address services: which addresses count as private, this machine's
// addresses, and the look-up of a default host, which never happens for an
// address that is set or a host that is not named.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <string>
#include "Runtime/Network/NetworkUtility.h"
#include "Testing/LogCapture.h"

namespace
{
    // inet_pton stores the bytes in network byte order, the form CompareToPrivateRange and
    // SystemAddress take. Its result is not checked here, so text must be a valid dotted address.
    uint32_t Address(const char* text)
    {
        in_addr address;
        inet_pton(AF_INET, text, &address);
        return address.s_addr;
    }

    bool IsDotted(const std::string& text)
    {
        in_addr address;
        return inet_pton(AF_INET, text.c_str(), &address) == 1;
    }
}

TEST(NetworkUtility, PrivateLinkLocalAndLoopbackAddressesAreNotPublic)
{
    const struct
    {
        const char* address;
        int result;
    } cases[] = {
        {"10.0.0.1", 0},        {"10.0.0.0", 1},       {"10.255.255.254", 0}, {"172.16.0.1", 0},  {"172.31.255.254", 0},
        {"172.32.0.1", 1},      {"172.31.255.255", 1}, {"192.168.1.1", 0},    {"169.254.3.4", 0}, {"127.0.0.1", 0},
        {"127.0.0.2", 1},       {"8.8.8.8", 1},        {"192.169.0.1", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, CompareToPrivateRange(Address(c.address))) << c.address;
}

TEST(NetworkUtility, TheMachinesAddressesAreDottedAndLeaveLoopbackOut)
{
    char addresses[kMaxIPs][kIPTextLength];
    const int count = GetIPs(addresses);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, kMaxIPs);
    for (int i = 0; i < count; i++)
    {
        EXPECT_TRUE(IsDotted(addresses[i])) << addresses[i];
        EXPECT_STRNE("127.0.0.1", addresses[i]);
    }
    EXPECT_TRUE(IsDotted(GetLocalIP())) << GetLocalIP();
    if (count == 0)
    {
        EXPECT_FALSE(CheckForPublicAddress());
    }
}

TEST(NetworkUtility, ADefaultHostIsLookedUpOnlyForAnUnsetAddressAndOnlyWhenNamed)
{
    LogCapture capture;
    SystemAddress set(Address("10.1.2.3"), 500);
    ResolveAddress(set, "localhost", "", "not used");
    EXPECT_EQ("10.1.2.3:500", set.ToString());

    SystemAddress unset(0, 600);
    ResolveAddress(unset, "", "", "No default host for this service.");
    EXPECT_EQ(0u, unset.binaryAddress);
    EXPECT_NE(std::string::npos, capture.Text().find("No default host for this service.")) << capture.Text();

    // The failed attempt left the address at 0, so the same object can be resolved now; its port
    // 600 must survive.
    ResolveAddress(unset, "localhost", "", "not found");
    EXPECT_EQ("127.0.0.1:600", unset.ToString());
    EXPECT_TRUE(GetDefaultNetworkHosts().masterServer.empty()) << "this player names no default service";
}
