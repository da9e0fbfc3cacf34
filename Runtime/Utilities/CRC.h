#pragma once
// The ordinary CRC-32 (reflected polynomial 0xEDB88320), fed in pieces:
//     uint32_t crc = CRCBegin();
//     crc = CRCFeed(crc, bytes, length);   // as often as needed
//     uint32_t result = CRCDone(crc);
#include <cstddef>
#include <cstdint>

inline uint32_t CRCBegin() { return 0xFFFFFFFFu; }
uint32_t CRCFeed(uint32_t crc, const void* bytes, size_t length);
inline uint32_t CRCDone(uint32_t crc) { return ~crc; }

// Feeds UTF-16 code units that are all ASCII as their one-byte UTF-8 form,
// without a copy (script strings hashed by name on every call). Answers
// false, leaving crc unspecified, at the first unit of 0x80 or above: the
// caller then hashes the proper UTF-8 bytes.
bool CRCFeedASCIIUnits(uint32_t& crc, const uint16_t* units, size_t length);
