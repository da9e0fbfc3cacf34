#pragma once
// One ICMP echo of an address, run on a thread of its own while scripts
// poll it. Shared between the script object and the ping thread: created
// with one reference, the thread takes a second for its run, and whoever
// releases last frees it. Time, done flag and address are guarded by the
// ping's mutex (the thread writes them while the main thread reads).
//
// The address comes from scripts and is handed to the system's ping
// program as an argument, never through a shell: only an IPv4 or IPv6
// literal or a host name of letters, digits, '.' and '-' (not starting
// with '-', so it cannot read as an option) is pinged; anything else
// finishes at once with time -1, as an unreachable host does.
#include <atomic>
#include <string>
#include "Runtime/Threads/Mutex.h"

class Ping
{
public:
    explicit Ping(const std::string& address);

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_seq_cst); }
    void Release();
    int GetRefCount() const { return m_RefCount.load(std::memory_order_seq_cst); }

    // Milliseconds of the round trip; -1 while unknown or when it failed.
    int GetTime();
    bool GetIsDone();
    std::string GetIP();
    // The ping thread's result.
    void SetTime(int milliseconds);
    void SetIsDone(bool done);

    // The runner of a ping: returns the round trip in milliseconds or -1.
    // Runs on the ping thread. Tests install a scripted one (null restores
    // the system program).
    typedef int (*Pinger)(const std::string& address);
    static void SetPinger(Pinger pinger);

private:
    ~Ping() {}

    std::atomic<int> m_RefCount;
    Mutex m_Mutex;
    std::string m_Address;
    int m_Time;
    bool m_IsDone;

    friend void RunPing(Ping* ping);
    friend void PingImpl(Ping* ping);
};

// Whether the text may be handed to the ping program (see above).
bool IsSafePingAddress(const std::string& address);
// The system program's summary: the first number after its last " = ", in
// whole milliseconds, or -1.
int ParsePingReplyMilliseconds(const std::string& output);

// How the system program is run: its path ("/bin/ping"), and how often and
// how long its exit is waited for (12 polls of 500 ms) before it is killed.
// Tests point the path at a program of their own and shorten the polls.
struct PingProgramSettings
{
    std::string path = "/bin/ping";
    int polls = 12;
    int pollIntervalMs = 500;
};
PingProgramSettings& GetPingProgramSettings();
// Runs the program for the ping's address and records time and done; the
// ping thread's body (releases the thread's reference at the end).
void PingImpl(Ping* ping);
// The ping thread's work: the round trip, then done, then its reference released.
void RunPing(Ping* ping);
