/*
 * Converts the system's monotonic clock to whole milliseconds: 2 s and 345,678,901 ns give 2345.
 */
#include "External/RakNet/GetTime.h"
#include <time.h>

namespace RakNet
{
    Time GetTime()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<Time>(now.tv_sec) * 1000u + static_cast<Time>(now.tv_nsec / 1000000);
    }
}
