/*
 * Returns the seconds since its own first call, which gives 0.0 and fixes the origin that later
 * calls subtract.
 */
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include <atomic>
#include <sys/time.h>

namespace
{
    std::atomic<bool> s_ClockStarted(false);
    double s_ClockOrigin = 0.0;

    double WallClockSeconds()
    {
        timeval now;
        gettimeofday(&now, nullptr);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 1e-6;
    }
}

double GetTimeSinceStartup()
{
    const double now = WallClockSeconds();
    if (!s_ClockStarted.load(std::memory_order_acquire))
    {
        // The first call on the main thread at start-up records the origin.
        s_ClockOrigin = now;
        // Stored after the origin is written, so a thread that sees the flag set also sees the
        // finished origin.
        s_ClockStarted.store(true, std::memory_order_release);
        return 0.0;
    }
    return now - s_ClockOrigin;
}
