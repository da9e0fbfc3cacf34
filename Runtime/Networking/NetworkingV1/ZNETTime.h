#pragma once
// The transport's clock and random numbers, each with a seam for tests: the
// clock is 32-bit milliseconds since start-up (it wraps after 49.7 days, so
// times are compared modulo 2^32), the generator one process-wide xorshift128.
#include <cstdint>

namespace ZNET
{
    typedef double (*TransportClock)();  // seconds since start-up

    // Null restores the player's clock (GetTimeSinceStartup).
    void SetTransportClock(TransportClock clock);
    double GetTransportSeconds();
    uint32_t GetCurrentTimeStamp();

    uint32_t GetRand();
    inline uint32_t GetRandNotZero() { return GetRand() | 1u; }
    // Restarts the generator from a seed (the first use seeds it from the
    // system's entropy): two runs with the same seed draw the same values.
    void SeedRand(uint32_t seed);
}
