#pragma once
// Waiting in tests for what another thread (or a process, or a server) does.
// A test waits on the condition it means, never for a fixed time: a loaded
// machine (CI with every core busy, the sanitizers, an emulated target) can
// be many times slower than an idle one. The limit is only there to end a
// hang with a failure that names the test; no working run comes near it.
#include <chrono>
#include <thread>

const double kTestHangSeconds = 120.0;

// Calls condition() until it returns true; false only when a hang reached
// the limit. The condition may do a step of work itself (a frame of the
// preload manager, say) before it checks.
template<class Condition>
bool WaitUntil(Condition condition, double hangSeconds = kTestHangSeconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(hangSeconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Leaves the core to the thread being waited for.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
