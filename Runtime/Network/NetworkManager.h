#pragma once
// The legacy network layer's manager, as far as the script API needs it
// so far: starting pings.
class Ping;

class NetworkManager
{
public:
    // Takes a reference to the ping for its thread and runs it there; the
    // thread releases it when done.
    static void PingWrapper(Ping* ping);
};
