#include "Runtime/Network/Ping.h"
#include <arpa/inet.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace
{
    const int kUnknownTime = -1;
    // A host name is at most this long (DNS).
    const size_t kMaxHostNameLength = 253;
    // Seconds the system program waits for the one reply.
    const char kPingDeadlineSeconds[] = "2";
    const char kPingProgram[] = "/bin/ping";

    // Runs the system program with the address as its last argument (no
    // shell) and reads its output.
    int SystemPing(const std::string& address)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return kUnknownTime;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        const char* argv[] = {kPingProgram, "-n", "-c", "1", "-w", kPingDeadlineSeconds, "--", address.c_str(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, kPingProgram, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        std::string output;
        if (spawned == 0)
        {
            char buffer[512];
            ssize_t got;
            // The program prints a few lines; more is not a reply worth keeping.
            while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0 && output.size() < 64 * 1024)
                output.append(buffer, static_cast<size_t>(got));
            int status = 0;
            waitpid(child, &status, 0);
        }
        close(pipeEnds[0]);
        return spawned == 0 ? ParsePingReplyMilliseconds(output) : kUnknownTime;
    }

    std::atomic<Ping::Pinger> s_Pinger(nullptr);
}

Ping::Ping(const std::string& address) : m_RefCount(1), m_Address(address), m_Time(kUnknownTime), m_IsDone(false) {}

void Ping::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
        delete this;
}

int Ping::GetTime()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Time;
}

bool Ping::GetIsDone()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_IsDone;
}

std::string Ping::GetIP()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Address;
}

void Ping::SetTime(int milliseconds)
{
    Mutex::AutoLock lock(m_Mutex);
    m_Time = milliseconds;
}

void Ping::SetIsDone(bool done)
{
    Mutex::AutoLock lock(m_Mutex);
    m_IsDone = done;
}

void Ping::SetPinger(Pinger pinger) { s_Pinger.store(pinger); }

bool IsSafePingAddress(const std::string& address)
{
    if (address.empty() || address.size() > kMaxHostNameLength)
        return false;
    unsigned char literal[16];
    if (inet_pton(AF_INET, address.c_str(), literal) == 1 || inet_pton(AF_INET6, address.c_str(), literal) == 1)
        return true;
    if (address[0] == '-')
        return false;
    for (char c : address)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    return true;
}

int ParsePingReplyMilliseconds(const std::string& output)
{
    const size_t at = output.find("time=");
    if (at == std::string::npos)
        return kUnknownTime;
    const char* start = output.c_str() + at + 5;
    char* end = nullptr;
    const double milliseconds = strtod(start, &end);
    if (end == start || !(milliseconds >= 0.0) || milliseconds > 1e9)
        return kUnknownTime;
    return static_cast<int>(milliseconds);
}

void RunPing(Ping* ping)
{
    const std::string address = ping->GetIP();
    int time = kUnknownTime;
    if (IsSafePingAddress(address))
    {
        Ping::Pinger pinger = s_Pinger.load();
        time = pinger != nullptr ? pinger(address) : SystemPing(address);
    }
    ping->SetTime(time);
    ping->SetIsDone(true);
    ping->Release();
}
