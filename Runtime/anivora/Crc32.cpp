/*
 * Hashes names through the shared CRC routines; a null name gives the same result as "".
 */
#include "Runtime/anivora/Crc32.h"
#include <cstring>
#include "Runtime/Utilities/CRC.h"

namespace anivora
{
    uint32_t crc32(const void* bytes, size_t length) { return CRCDone(CRCFeed(CRCBegin(), bytes, length)); }
    uint32_t crc32(const char* name) { return name == nullptr ? crc32("", 0) : crc32(name, std::strlen(name)); }
}
