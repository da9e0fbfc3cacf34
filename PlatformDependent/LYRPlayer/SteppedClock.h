#pragma once

// A clock whose time moves only when something sleeps on it: each sleep adds
// its seconds at once. A wait measured on it (the splash's seconds, a frame
// period) takes as many steps as on the wall clock and no time. The host
// hands one to the player for test runs (korvi-host --stepped-splash-clock);
// in-process tests set it directly.
struct SteppedClock
{
    double now = 0.0;
    static double Now(void* userData) { return static_cast<SteppedClock*>(userData)->now; }
    static void Sleep(void* userData, double seconds) { static_cast<SteppedClock*>(userData)->now += seconds; }
};
