/*
 * Measures the round trip to an address by running the ping program as a child process and reading
 * the time out of what it prints. RunPing chooses between an installed pinger and PingImpl, and
 * both routes check the address before using it. However a run ends, Finish is called once to
 * store the time, raise the done flag and give up the running thread's reference, so the ping must
 * not be touched afterwards.
 */
#include "Runtime/Network/Ping.h"
#include <arpa/inet.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include "Runtime/Utilities/LogAssert.h"

extern char** environ;

namespace
{
    const int kUnknownTime = -1;
    // A host name is at most this long (DNS).
    const size_t kMaxHostNameLength = 253;
    // The address is copied at most this long, and the pipe read this much at a time.
    const size_t kMaxAddressCopy = 256;
    const size_t kPipeReadSize = 256;
    // The program prints a few lines; more is not an answer worth keeping.
    const size_t kMaxOutput = 64 * 1024;

    std::atomic<Ping::Pinger> s_Pinger(nullptr);

    // Reads until the pipe is empty or closed. Output past the cap is still read and thrown away,
    // because a full pipe would leave the child no room to write.
    void DrainPipe(int descriptor, std::string& output)
    {
        char buffer[kPipeReadSize];
        ssize_t got;
        while ((got = read(descriptor, buffer, sizeof(buffer))) > 0)
            if (output.size() < kMaxOutput)
                output.append(buffer, static_cast<size_t>(got));
    }

    void Finish(Ping* ping, int time)
    {
        // The time goes in before the flag, so a poller that sees done also reads the final time.
        // Release comes last because it may delete the ping.
        ping->SetTime(time);
        ping->SetIsDone(true);
        ping->Release();
    }
}

PingProgramSettings& GetPingProgramSettings()
{
    static PingProgramSettings s_Settings;
    return s_Settings;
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
    // Literals are tried first because the ':' of an IPv6 address would fail the character check
    // below.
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
    // For "min/avg/max = 14.8/15.2/16.0 ms" the scan starts at " = ", %*s skips the "=", %f reads
    // 14.8 and the result is 14. The negated comparison also refuses NaN, and the upper bound
    // keeps the cast within int.
    const size_t at = output.rfind(" = ");
    if (at == std::string::npos)
        return kUnknownTime;
    float milliseconds = 0.0f;
    if (sscanf(output.c_str() + at, "%*s%f", &milliseconds) != 1 || !(milliseconds >= 0.0f) || milliseconds > 1e9f)
        return kUnknownTime;
    return static_cast<int>(milliseconds);
}

void PingImpl(Ping* ping)
{
    ping->SetTime(kUnknownTime);
    ping->SetIsDone(false);
    // Cutting at 256 still leaves an overlong address above the 253 limit, so it is refused and
    // not pinged in a shortened form.
    std::string address = ping->GetIP().substr(0, kMaxAddressCopy);
    // Refused addresses end as an unreachable host does.
    if (!IsSafePingAddress(address))
        return Finish(ping, kUnknownTime);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
    {
        ErrorStringMsg("Error creating pipe! (%s, %i)", strerror(errno), errno);
        return Finish(ping, kUnknownTime);
    }
    if (fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK) != 0 || fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK) != 0)
        ErrorStringMsg("Unable to set non-blocking pipe! (%s, %i)", strerror(errno), errno);

    // posix_spawn, not fork: the child of a threaded player may run nothing
    // but exec, and a failed exec must not run the parent's exit handlers.
    const PingProgramSettings settings = GetPingProgramSettings();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams of the child go into the one pipe, so its error text is caught too.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    const char* argv[] = {settings.path.c_str(), "-qc", "1", address.c_str(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, settings.path.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0)
    {
        // posix_spawn returns its error code, so the message uses that value and not errno.
        ErrorStringMsg("Error spawning child process '%s'! (%s, %i)", settings.path.c_str(), strerror(spawned), spawned);
        close(pipeEnds[0]);
        return Finish(ping, kUnknownTime);
    }

    std::string output;
    int status = 0;
    bool exited = false;
    // waitpid gives 0 while the child runs and its pid once it has been reaped. With the default
    // settings the wait lasts about 12 * 500 ms = 6 s.
    for (int poll = 0; poll < settings.polls && !exited; poll++)
    {
        exited = waitpid(child, &status, WNOHANG) == child;
        if (exited)
            break;
        DrainPipe(pipeEnds[0], output);
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.pollIntervalMs));
    }
    // Catches a child that exited during the last sleep. The drain after it picks up what was
    // written since the last pass.
    if (!exited)
        exited = waitpid(child, &status, WNOHANG) == child;
    DrainPipe(pipeEnds[0], output);
    close(pipeEnds[0]);
    bool killed = false;
    if (!exited)
    {
        kill(child, SIGKILL);
        // Reaped at once: a killed child left unwaited would stay a zombie.
        waitpid(child, &status, 0);
        killed = true;
    }

    int time = kUnknownTime;
    if (killed || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ErrorString(output.c_str());
    else
    {
        time = ParsePingReplyMilliseconds(output);
        if (time == kUnknownTime)
            ErrorStringMsg("Error parsing ping output!\n%s", output.c_str());
    }
    Finish(ping, time);
}

void RunPing(Ping* ping)
{
    Ping::Pinger pinger = s_Pinger.load();
    // PingImpl finishes the ping itself, so returning here keeps the reference from being released
    // twice.
    if (pinger == nullptr)
        return PingImpl(ping);
    const std::string address = ping->GetIP();
    Finish(ping, IsSafePingAddress(address) ? pinger(address) : kUnknownTime);
}
