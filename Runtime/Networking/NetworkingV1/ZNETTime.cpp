#include "Runtime/Networking/NetworkingV1/ZNETTime.h"
#include <sys/random.h>
#include <atomic>
#include <ctime>
#include <mutex>
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"

namespace ZNET
{
    static std::atomic<TransportClock> s_Clock{nullptr};

    void SetTransportClock(TransportClock clock) { s_Clock.store(clock, std::memory_order_release); }

    double GetTransportSeconds()
    {
        const TransportClock clock = s_Clock.load(std::memory_order_acquire);
        return clock != nullptr ? clock() : GetTimeSinceStartup();
    }

    uint32_t GetCurrentTimeStamp()
    {
        const double ms = GetTransportSeconds() * 1000.0;
        return ms <= 0 ? 0u : static_cast<uint32_t>(static_cast<uint64_t>(ms));
    }

    namespace
    {
        // Both the reactor and the main thread draw (sessions, generations).
        std::mutex s_RandLock;
        bool s_RandSeeded = false;
        uint32_t s_X, s_Y, s_Z, s_W;

        void SeedLocked(uint32_t seed)
        {
            s_X = seed;
            s_Y = s_X * 1812433253u + 1;
            s_Z = s_Y * 1812433253u + 1;
            s_W = s_Z * 1812433253u + 1;
            s_RandSeeded = true;
        }
    }

    void SeedRand(uint32_t seed)
    {
        std::lock_guard<std::mutex> lock(s_RandLock);
        SeedLocked(seed);
    }

    uint32_t GetRand()
    {
        std::lock_guard<std::mutex> lock(s_RandLock);
        if (!s_RandSeeded)
        {
            // Seeded from the system's entropy, not the clock: two hosts
            // started in the same second must not share packet ids and
            // sessions, and an observer must not be able to compute them.
            uint32_t state[4] = {0, 0, 0, 0};
            if (getrandom(state, sizeof(state), 0) != sizeof(state))
                state[0] = static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(clock());
            SeedLocked(state[0]);
            s_Y ^= state[1];
            s_Z ^= state[2];
            s_W ^= state[3];
            if ((s_X | s_Y | s_Z | s_W) == 0)
                s_W = 1;  // the all-zero state would only ever yield zeros
        }
        const uint32_t t = s_X ^ (s_X << 11);
        s_X = s_Y;
        s_Y = s_Z;
        s_Z = s_W;
        s_W = s_W ^ (s_W >> 19) ^ t ^ (t >> 8);
        return s_W;
    }
}
