/*
 * Wraps POSIX sockets in small steps for connecting, waiting, transferring data and converting
 * addresses. A TCP connection starts on a non-blocking descriptor in BeginConnect and is polled to
 * its outcome in FinishConnect; Connect chains the two. Errno carries the reason for a failure
 * from one step to the next, and CheckError reads it, so nothing that may change errno belongs
 * between a system call and its check. UDP endpoints are resolved by ResolveDatagram, then either
 * bound by CreateUdpSocket or copied into the caller's buffer by PrepareUDPAddress. A Socket
 * object holds just its descriptor and the flags that Recv and Send add to their calls.
 */
#include "Runtime/Network/Sockets.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // A connect with a timeout of 0 still gives the kernel this long.
    const long kMinimumConnectWaitMicroseconds = 10;

    // Splits milliseconds into whole seconds and the rest in microseconds, since tv_usec must stay
    // below one million: 1500 ms becomes 1 s and 500000 us.
    timeval ToTimeval(long ms)
    {
        timeval tv;
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        return tv;
    }

    uint64_t WallNanoseconds()
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch()).count());
    }

    // select() on one descriptor, repeated after EINTR with the time left.
    bool WaitForDescriptor(int descriptor, long ms, bool forWrite)
    {
        // An fd_set has room for descriptors 0 to FD_SETSIZE - 1 only; FD_SET with any other
        // number would write outside it.
        if (descriptor < 0 || descriptor >= FD_SETSIZE)
            return false;
        const uint64_t start = WallNanoseconds();
        long remaining = ms;
        for (;;)
        {
            // The set and the timeout are rebuilt on each pass because select() overwrites both.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(descriptor, &set);
            timeval tv = ToTimeval(remaining);
            const int ready = select(descriptor + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
            if (ready < 0 && errno == EINTR)
            {
                // The time spent is measured from the first call, so repeated signals cannot
                // stretch the wait: with ms = 100 and a signal after 30 ms, the next pass waits
                // 70. Once the time is used up, remaining is 0 and select() just polls.
                const long spent = static_cast<long>((WallNanoseconds() - start) / 1000000u);
                remaining = ms - spent > 0 ? ms - spent : 0;
                continue;
            }
            // A timeout (0) and an error other than EINTR (-1) both come out as false, so a caller
            // cannot tell them apart from the result alone.
            return ready == 1;
        }
    }
}

// Takes over an existing descriptor: the destructor closes it, so the caller must not close it as
// well.
Socket::Socket(int descriptor) : m_SocketHandle(descriptor), m_SendRecvFlags(0)
{
    SetIgnoreSIGPIPE(true);
}

Socket::Socket(int domain, int type, int protocol) : m_SocketHandle(socket(domain, type, protocol)), m_SendRecvFlags(0)
{
    // On failure m_SocketHandle stays -1, which the destructor recognizes and does not close.
    if (CheckError(m_SocketHandle, "unable to create socket"))
        return;
    SetIgnoreSIGPIPE(true);
}

Socket::~Socket()
{
    if (m_SocketHandle != -1)
        Close(m_SocketHandle);
    m_SocketHandle = -1;
}

int Socket::Close(int descriptor) { return close(descriptor); }

bool Socket::SetBlocking(int descriptor, bool block)
{
    return fcntl(descriptor, F_SETFL, block ? 0 : O_NONBLOCK) != -1;
}

bool Socket::SetBlocking(bool block)
{
    if (SetBlocking(m_SocketHandle, block))
        return true;
    ErrorString("failed to set blocking mode");
    return false;
}

int Socket::SetSocketOption(int level, int option, void* value, unsigned size)
{
    return setsockopt(m_SocketHandle, level, option, value, size);
}

int Socket::SetSocketOption(int level, int option, bool value)
{
    int word = value ? 1 : 0;
    return SetSocketOption(level, option, &word, sizeof(word));
}

bool Socket::SetReuseAddress(bool reuse)
{
    return !CheckError(SetSocketOption(SOL_SOCKET, SO_REUSEADDR, reuse), "set reusable addr failed");
}

bool Socket::SetIgnoreSIGPIPE(bool)
{
    // This sets no option on the descriptor itself. The flag takes effect through Recv and Send,
    // which combine it with the caller's flags, so a plain send() on the same descriptor is not
    // covered.
    m_SendRecvFlags = MSG_NOSIGNAL;
    return true;
}

int Socket::GetError() { return errno; }
void Socket::SetError(int error) { errno = error; }
bool Socket::InterruptedError() { return errno == EINTR; }
bool Socket::WouldBlockError() { return errno == EINPROGRESS || errno == EAGAIN || errno == EINTR; }

bool Socket::WaitForAvailableRecvData(long timeoutMs) const { return WaitForDescriptor(m_SocketHandle, timeoutMs, false); }
bool Socket::WaitForAvailableSendBuffer(long timeoutMs) const { return WaitForDescriptor(m_SocketHandle, timeoutMs, true); }

int Socket::PollAsyncConnection(int descriptor, long timeoutMs)
{
    if (descriptor < 0 || descriptor >= FD_SETSIZE)
        return -1;
    fd_set writeSet, errorSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    FD_SET(descriptor, &writeSet);
    FD_SET(descriptor, &errorSet);
    timeval tv = ToTimeval(timeoutMs);
    // ToTimeval(0) would make select() return at once, before even a loopback connection had a
    // chance to be reported.
    if (timeoutMs == 0)
        tv.tv_usec = kMinimumConnectWaitMicroseconds;
    const int ready = select(descriptor + 1, nullptr, &writeSet, &errorSet, &tv);
    if (ready == 1)
    {
        // A descriptor that select() reports may have connected or failed. SO_ERROR tells which: 0
        // means connected, anything else is the errno value of the failed attempt.
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return -1;
        // Puts the connection's own error where FinishConnect and CheckError look for it, for
        // example ECONNREFUSED when nothing listens on the port.
        errno = error;
        return error == 0 ? 0 : -1;
    }
    // select() does not set errno on a timeout. Setting it here lets FinishConnect tell an attempt
    // that is still running from one that failed.
    if (ready == 0)
        errno = EINPROGRESS;
    return -1;
}

// Passes errno through in a known state: 0 after a success, the original error after a failure.
// Only negative results count as failures, so a descriptor or a byte count can be handed in
// directly.
bool Socket::CheckError(long result, const char* message, int ignoredErrno, int identifier)
{
    if (result >= 0)
    {
        errno = 0;
        return false;
    }
    // Saved first because formatting and logging may change errno; it is put back before returning
    // so that the caller can still examine it.
    const int error = errno;
    if (error == ignoredErrno)
        return false;
    if (message != nullptr)
    {
        char text[512];
        snprintf(text, sizeof(text), "Socket: %s, error: %s(%d)", message, GetSocketErrorMsg(error), error);
        DebugStringToFile(text, 0, __FILE__, __LINE__, kError, 0, identifier);
    }
    errno = error;
    return true;
}

int Socket::Recv(void* buffer, unsigned size, RecvUserData* from)
{
    ssize_t result;
    // recvfrom() updates srcLen with the length of the sender's address, so a RecvUserData that is
    // used again needs srcLen reset to the buffer length first.
    if (from != nullptr && from->srcAddr != nullptr)
        result = recvfrom(m_SocketHandle, buffer, size, m_SendRecvFlags | from->flags, from->srcAddr, &from->srcLen);
    else
        result = recv(m_SocketHandle, buffer, size, m_SendRecvFlags | (from != nullptr ? from->flags : 0));
    // Without a message nothing is logged. The call still clears errno when data arrived or the
    // peer closed (result 0), so an old EAGAIN cannot mislead a later WouldBlockError.
    CheckError(result);
    return static_cast<int>(result);
}

int Socket::Send(const void* data, unsigned size, SendUserData* to)
{
    ssize_t result;
    if (to != nullptr && to->dstAddr != nullptr)
        result = sendto(m_SocketHandle, data, size, m_SendRecvFlags | to->flags, to->dstAddr, to->dstLen);
    else
        result = send(m_SocketHandle, data, size, m_SendRecvFlags | (to != nullptr ? to->flags : 0));
    CheckError(result);
    return static_cast<int>(result);
}

namespace
{
    // Ends a failed attempt for both BeginConnect and FinishConnect. It closes the descriptor, so
    // neither they nor their callers may use it afterwards.
    void ReportConnectFailure(int descriptor, int identifier, bool messages)
    {
        if (messages)
            DebugStringToFile("connect failed", 0, __FILE__, __LINE__, kError, 0, identifier);
        Socket::Close(descriptor);
    }
}

int Socket::BeginConnect(const sockaddr* address, socklen_t length, bool silent, bool reportFailure)
{
    const int identifier = ComputeIdentifier(address);
    const int descriptor = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (CheckError(descriptor, silent ? nullptr : "failed to create socket"))
        return -1;
    // Must come before connect(): it is the non-blocking mode that makes connect() return with
    // EINPROGRESS instead of waiting for the peer.
    if (!SetBlocking(descriptor, false) && !silent)
        ErrorString("unable to set blocking mode");
    const bool messages = reportFailure && !silent;
    // EINPROGRESS is the normal answer here and is passed as the ignored error, so only a real
    // failure enters the branch. Such a failure logs two lines, the reason from CheckError and a
    // plain one from ReportConnectFailure, both with the peer's identifier.
    if (CheckError(connect(descriptor, address, length), messages ? "connect failed" : nullptr, EINPROGRESS, identifier))
    {
        ReportConnectFailure(descriptor, identifier, messages);
        return -1;
    }
    return descriptor;
}

int Socket::FinishConnect(int descriptor, const sockaddr* address, long waitMs, bool giveUp, bool silent, bool reportFailure)
{
    const int identifier = ComputeIdentifier(address);
    if (PollAsyncConnection(descriptor, waitMs) == 0)
    {
        RemoveErrorWithIdentifierFromConsole(identifier);
        return 1;
    }
    // The descriptor stays open on this path, and the caller may call again with it. With giveUp
    // set, a connection still in progress is handled as a failure below.
    if (errno == EINPROGRESS && !giveUp)
        return 0;
    const bool messages = reportFailure && !silent;
    // The -1 forces the failure branch, so the errno left by PollAsyncConnection ends up in the
    // log line.
    CheckError(-1, messages ? "connect failed" : nullptr, 0, identifier);
    ReportConnectFailure(descriptor, identifier, messages);
    return -1;
}

int Socket::Connect(const sockaddr* address, socklen_t length, long timeoutMs, bool silent, bool reportFailure)
{
    const int descriptor = BeginConnect(address, length, silent, reportFailure);
    if (descriptor < 0)
        return -1;
    // No polling in this case: the caller gets the descriptor without learning whether the peer
    // has answered.
    if (timeoutMs == -1)
    {
        RemoveErrorWithIdentifierFromConsole(ComputeIdentifier(address));
        return descriptor;
    }
    // With giveUp true the result is 1 or -1, never 0, and on -1 FinishConnect has already closed
    // the descriptor.
    return FinishConnect(descriptor, address, timeoutMs, true, silent, reportFailure) == 1 ? descriptor : -1;
}

sockaddr_in MakeIPv4Address(in_addr_t address, unsigned short port)
{
    sockaddr_in result;
    // Clears the padding in sin_zero too, so no stray stack bytes are left in the structure.
    memset(&result, 0, sizeof(result));
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = htons(port);
    return result;
}

sockaddr_in MakeIPv4Address(const char* ip, unsigned short port)
{
    return MakeIPv4Address(inet_addr(ip != nullptr ? ip : ""), port);
}

int Socket::Connect(const char* ip, unsigned short port, long timeoutMs, bool silent, bool reportFailure)
{
    const sockaddr_in address = MakeIPv4Address(ip, port);
    return Connect(reinterpret_cast<const sockaddr*>(&address), sizeof(address), timeoutMs, silent, reportFailure);
}

namespace
{
    // Creates, switches to dual stack (IPv6) and binds one resolved entry.
    // Returns the descriptor, -1 to try the next entry, -2 to stop (bind failed).
    int BindEntry(const addrinfo* entry)
    {
        // SOCK_CLOEXEC keeps the descriptor from leaking into programs that this process starts.
        const int descriptor = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (descriptor < 0)
            return -1;
        if (entry->ai_family == AF_INET6)
        {
            int off = 0;
            // Has to happen before bind(), since the V6ONLY setting cannot be changed on a bound
            // socket. With it off, IPv4 peers appear with mapped addresses such as
            // ::ffff:127.0.0.1.
            if (setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0)
            {
                printf_console("Cannot switch socket in dual mode");
                close(descriptor);
                return -1;
            }
        }
        if (bind(descriptor, entry->ai_addr, entry->ai_addrlen) != 0)
        {
            printf_console("Socket: bind failed, error: Only one usage of each socket address (protocol/network address/port) is normally permitted.\n");
            close(descriptor);
            return -2;
        }
        return descriptor;
    }
}

namespace
{
    // getaddrinfo for a datagram endpoint, the port formatted with "%hu".
    int ResolveDatagram(const char* host, unsigned short port, int flags, int family, addrinfo** found)
    {
        // The longest port text is "65535", five digits and a terminator, so it fits.
        char service[8];
        snprintf(service, sizeof(service), "%hu", port);
        addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_flags = flags;
        hints.ai_family = family;
        hints.ai_socktype = SOCK_DGRAM;
        *found = nullptr;
        return getaddrinfo(host, service, &hints, found);
    }
}

int CreateUdpSocket(const char* host, unsigned short port, int& family)
{
    addrinfo* found = nullptr;
    const int status = ResolveDatagram(host, port, AI_PASSIVE, AF_UNSPEC, &found);
    if (status != 0)
    {
        printf_console("getaddrinfo: %s\n", gai_strerror(status));
        return -1;
    }
    int descriptor = -1;
    const addrinfo* used = nullptr;
    // The IPv6 entries first: a dual-stack socket serves both families.
    for (int pass = 0; pass < 2 && used == nullptr; pass++)
    {
        // Pass 0 skips all but the IPv6 entries; pass 1 tries the whole list and is reached only
        // when pass 0 bound nothing.
        for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
        {
            if (pass == 0 && entry->ai_family != AF_INET6)
                continue;
            descriptor = BindEntry(entry);
            // A failed bind ends the search instead of falling back to another entry, so the
            // caller does not end up with an IPv4-only socket because the IPv6 bind failed.
            if (descriptor == -2)
            {
                freeaddrinfo(found);
                return -1;
            }
            if (descriptor >= 0)
            {
                used = entry;
                break;
            }
        }
    }
    if (used == nullptr)
    {
        freeaddrinfo(found);
        printf_console("Error: cannot bind socket\n");
        return -1;
    }
    // Copied before the list is freed, because used points into it.
    family = used->ai_family;
    freeaddrinfo(found);
    return descriptor;
}

int PrepareUDPAddress(const char* host, unsigned short port, sockaddr* out, unsigned outSize, int family, unsigned char)
{
    if (host == nullptr)
        return -1;
    if (family != AF_INET && family != AF_INET6)
    {
        printf_console("invalid address {%s} or port {%d}\n", host, static_cast<int>(port));
        return -1;
    }
    addrinfo* found = nullptr;
    // AI_NUMERICHOST keeps this from starting a name look-up, so a host name is refused at once
    // instead of blocking on DNS.
    int status = ResolveDatagram(host, port, AI_NUMERICHOST, family, &found);
    if (status != 0 && family == AF_INET6)
    {
        char mapped[46];
        snprintf(mapped, sizeof(mapped), "::FFFF:%s", host);
        status = ResolveDatagram(mapped, port, AI_NUMERICHOST, family, &found);
    }
    if (status != 0)
    {
        printf_console("getaddrinfo: %s\n", gai_strerror(status));
        return -1;
    }
    // The caller's buffer must hold the address: a short one is refused, not overrun.
    if (found->ai_addrlen > outSize)
    {
        freeaddrinfo(found);
        return -1;
    }
    memset(out, 0, outSize);
    memcpy(out, found->ai_addr, found->ai_addrlen);
    const int length = static_cast<int>(found->ai_addrlen);
    freeaddrinfo(found);
    return length;
}

std::string ConvertAddressToString(const sockaddr* address, socklen_t length)
{
    char host[1024];
    char service[20];
    const int status = getnameinfo(address, length, host, sizeof(host), service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV);
    if (status != 0)
    {
        printf_console("getnameinfo: %s\n", gai_strerror(status));
        return "xxxx:xx";
    }
    return std::string(host) + ":" + service;
}

int ExtractAddress(const sockaddr* address, socklen_t length, char* host, int hostSize, int* port)
{
    char service[20];
    const int status = getnameinfo(address, length, host, static_cast<socklen_t>(hostSize), service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV);
    if (status != 0)
    {
        printf_console("getnameinfo: %s\n", gai_strerror(status));
        *port = -1;
        return -1;
    }
    *port = atoi(service);
    return *port;
}

int GetSocketPort(int descriptor)
{
    sockaddr_storage address;
    socklen_t length = sizeof(address);
    // The way to learn the port after binding to port 0, where the kernel picks one.
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0xFFFF;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

int GetHostBroadcastAddresses(in_addr*, int) { return -1; }

const char* GetSocketErrorMsg(int error) { return strerror(error); }

int ComputeIdentifier(const sockaddr* address)
{
    if (address == nullptr || address->sa_family != AF_INET)
        return 0;
    const sockaddr_in* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
    uint32_t crc = CRCBegin();
    crc = CRCFeed(crc, &ipv4->sin_addr.s_addr, 4);
    crc = CRCFeed(crc, &ipv4->sin_port, 2);
    return static_cast<int>(CRCDone(crc));
}
