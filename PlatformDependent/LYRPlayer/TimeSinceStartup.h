#pragma once
// The player's wall clock: seconds since the first call (which returns 0),
// from the system time in seconds and microseconds. Any thread.
double GetTimeSinceStartup();
