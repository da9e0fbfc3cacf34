#pragma once
// Small services of the legacy multiplayer layer: this machine's IPv4
// addresses, the address it sends from, private and public addresses, and
// the look-up of the default service hosts.
//
// The default hosts (master server, NAT facilitator, proxy, connection
// tester) are settings: this player names none, so they are empty until a
// tool or test sets them, and an empty name is never looked up. Addresses
// typed into scripts are never looked up either (see SystemAddress).
#include <cstdint>
#include <string>
#include "External/RakNet/RakNetTypes.h"

enum
{
    kMaxIPs = 10,
    kIPTextLength = 16
};

// Up to kMaxIPs dotted IPv4 addresses of the interfaces that are up,
// loopback left out, each in kIPTextLength characters; returns how many.
int GetIPs(char addresses[kMaxIPs][kIPTextLength]);
// The networking module's start-up and clean-up (nothing to do on this platform).
bool NetworkInitialize();
void NetworkCleanup();
// Always 2: reachable through the local network.
int GetInternetReachability();
// The same text as GetLocalIP: the player names itself by its address.
std::string GetHostName();
// The dotted text of an IPv4 socket address.
std::string InAddrToIP(const struct sockaddr_in& address);
// The address outgoing traffic leaves from (a UDP socket connected, without
// sending, to a fixed documentation address); else the first of GetIPs, or
// "0.0.0.0".
std::string GetLocalIP();
// 0 for private, link-local and loopback addresses, 1 otherwise; address in
// network byte order.
int CompareToPrivateRange(uint32_t address);
// Whether the last address GetIPs lists is public (false without any).
bool CheckForPublicAddress();
// The dotted IPv4 address of a host name, or "" when it has none.
std::string DNSLookup(const char* hostName);
// An address of 0 becomes host's address (the port stays); when host is
// empty or has no address, errorText is logged as an error. secondHost is
// not used.
void ResolveAddress(SystemAddress& address, const char* host, const char* secondHost, const char* errorText);

struct DefaultNetworkHosts
{
    std::string masterServer;
    std::string facilitator;
    std::string proxy;
    std::string connectionTester;
};
DefaultNetworkHosts& GetDefaultNetworkHosts();
