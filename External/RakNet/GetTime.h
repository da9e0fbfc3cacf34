#pragma once
// The transport kit's clock: milliseconds of a monotonic clock, the time
// base of message timestamps.
#include <cstdint>

namespace RakNet
{
    typedef uint64_t Time;
    Time GetTime();
}
