#pragma once
// Gives up the thread for at least the given milliseconds; 0 only yields.
void RakSleep(unsigned int ms);
