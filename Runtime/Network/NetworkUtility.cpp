#include "Runtime/Network/NetworkUtility.h"
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    // A documentation address (TEST-NET-1): connecting a UDP socket to it
    // only asks the routing table which local address would be used.
    const char kRouteProbeAddress[] = "192.0.2.1";
    const uint16_t kRouteProbePort = 80;

    bool InRange(uint32_t address, uint32_t first, uint32_t last) { return address >= first && address <= last; }
}

// Returns how many rows were filled, at most kMaxIPs; the rows after them stay empty strings.
int GetIPs(char addresses[kMaxIPs][kIPTextLength])
{
    // The array parameter is really a pointer, so the size is spelled out; sizeof(addresses) would
    // cover only the pointer.
    memset(addresses, 0, sizeof(char) * kMaxIPs * kIPTextLength);
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
    {
        printf_console("Error getting interface addresses");
        return 0;
    }
    int count = 0;
    for (ifaddrs* entry = interfaces; entry != nullptr && count < kMaxIPs; entry = entry->ifa_next)
    {
        // An interface can have no address at all, so the null test must come before sa_family is
        // read.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr)
        {
            printf_console("%s: inet_ntop failed!\n", entry->ifa_name);
            continue;
        }
        if (strcmp(text, "127.0.0.1") == 0)
            continue;
        memcpy(addresses[count], text, strlen(text) + 1);
        count++;
    }
    freeifaddrs(interfaces);
    return count;
}

bool NetworkInitialize() { return true; }
void NetworkCleanup() {}
int GetInternetReachability() { return 2; }
std::string GetHostName() { return GetLocalIP(); }

std::string InAddrToIP(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) == nullptr)
        return std::string();
    return text;
}

std::string GetLocalIP()
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
    {
        printf_console("GetLocalIP: Error setting socket");
        return "0.0.0.0";
    }
    sockaddr_in probe;
    memset(&probe, 0, sizeof(probe));
    probe.sin_family = AF_INET;
    probe.sin_port = htons(kRouteProbePort);
    inet_pton(AF_INET, kRouteProbeAddress, &probe.sin_addr);
    std::string result;
    if (connect(sock, reinterpret_cast<const sockaddr*>(&probe), sizeof(probe)) != 0)
        printf_console("GetLocalIP: Error during connect");
    else
    {
        sockaddr_in local;
        socklen_t length = sizeof(local);
        char text[INET_ADDRSTRLEN];
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) == nullptr)
            printf_console("GetLocalIP: Error using getsockname");
        else
            result = text;
    }
    close(sock);
    // Still empty when any probe step after opening the socket failed, for example with no route;
    // the first listed interface address then stands in.
    if (!result.empty())
        return result;
    char addresses[kMaxIPs][kIPTextLength];
    return GetIPs(addresses) > 0 ? std::string(addresses[0]) : std::string("0.0.0.0");
}

int CompareToPrivateRange(uint32_t address)
{
    const uint32_t host = ntohl(address);
    if (InRange(host, 0x0A000001u, 0x0AFFFFFEu) || InRange(host, 0xAC100001u, 0xAC1FFFFEu) ||
        InRange(host, 0xC0A80001u, 0xC0A8FFFEu) || InRange(host, 0xA9FE0001u, 0xA9FEFFFEu) || host == 0x7F000001u)
        return 0;
    return 1;
}

// Judges only the last address GetIPs listed; with none listed the answer is false.
bool CheckForPublicAddress()
{
    char addresses[kMaxIPs][kIPTextLength];
    const int count = GetIPs(addresses);
    if (count == 0)
        return false;
    in_addr last;
    if (inet_pton(AF_INET, addresses[count - 1], &last) != 1)
        return false;
    return CompareToPrivateRange(last.s_addr) != 0;
}

std::string DNSLookup(const char* hostName)
{
    if (hostName == nullptr || hostName[0] == '\0')
        return std::string();
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &found) != 0 || found == nullptr)
        return std::string();
    char text[INET_ADDRSTRLEN];
    std::string result;
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof(text)) != nullptr)
        result = text;
    freeaddrinfo(found);
    return result;
}

// An address that is already set is kept without a lookup. A failed lookup leaves it zero, so a
// later call tries again.
void ResolveAddress(SystemAddress& address, const char* host, const char* /*secondHost*/, const char* errorText)
{
    if (address.binaryAddress != 0)
        return;
    const std::string found = DNSLookup(host);
    // Parsing goes into a temporary, so a failure leaves the caller's address untouched.
    SystemAddress resolved(0, address.port);
    if (found.empty() || !resolved.SetBinaryAddress(found.c_str()))
    {
        ErrorString(errorText);
        return;
    }
    address.binaryAddress = resolved.binaryAddress;
}

// Created on the first call and shared: a change made through the reference is seen by every later
// caller.
DefaultNetworkHosts& GetDefaultNetworkHosts()
{
    static DefaultNetworkHosts s_Hosts;
    return s_Hosts;
}

namespace
{
    // These wrappers fit the parameterless functions to the void* callback signature; the bool
    // result is dropped.
    void NetworkInitializeCallback(void*) { NetworkInitialize(); }
    void NetworkCleanupCallback(void*) { NetworkCleanup(); }
    RegisterRuntimeInitializeAndCleanup s_NetworkCallbacks(NetworkInitializeCallback, NetworkCleanupCallback);
}
