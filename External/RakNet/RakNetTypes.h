#pragma once
// The transport kit's address and GUID values, as the legacy multiplayer
// layer keeps and shows them.
//
// SystemAddress: an IPv4 address as a 32-bit number in network byte order
// and a port. The unassigned address is all ones (no one's address); an
// address of 0 is what the engine's settings use for "the default host,
// resolved when needed".
//
// RakNetGUID: a 64-bit identifier of a peer and the index of its system in
// the peer's table (0xFFFF when none). Its text is the identifier in
// decimal; the unassigned GUID is all ones.
//
// Texts handed in (addresses and GUIDs typed into scripts or received from
// peers) are outside input: they are parsed strictly, never resolved
// through the name service, and a text that does not parse leaves the value
// unassigned and says so.
#include <cstdint>
#include <string>

struct SystemAddress
{
    uint32_t binaryAddress;
    uint16_t port;

    SystemAddress() : binaryAddress(0xFFFFFFFFu), port(0xFFFF) {}
    SystemAddress(uint32_t address, uint16_t portNumber) : binaryAddress(address), port(portNumber) {}

    // A dotted IPv4 literal ("192.168.0.7": four decimal parts of 0-255).
    // Anything else (null, empty, a host name, a port suffix) makes the
    // address unassigned and returns false; the port stays.
    bool SetBinaryAddress(const char* text);
    // The dotted text, with ":<port>" when asked.
    std::string ToString(bool writePort = true) const;

    bool operator==(const SystemAddress& other) const { return binaryAddress == other.binaryAddress && port == other.port; }
    bool operator!=(const SystemAddress& other) const { return !(*this == other); }
};

struct RakNetGUID
{
    uint64_t g;
    uint16_t systemIndex;

    RakNetGUID() : g(~uint64_t(0)), systemIndex(0xFFFF) {}
    explicit RakNetGUID(uint64_t value) : g(value), systemIndex(0xFFFF) {}

    // One to twenty decimal digits whose value fits in 64 bits, nothing
    // else (no sign, blanks or suffix). Anything else makes the GUID
    // unassigned and returns false. The system index is not touched.
    bool FromString(const char* text);
    std::string ToString() const;

    bool operator==(const RakNetGUID& other) const { return g == other.g; }
    bool operator!=(const RakNetGUID& other) const { return g != other.g; }
};

extern const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;
extern const RakNetGUID UNASSIGNED_RAKNET_GUID;
