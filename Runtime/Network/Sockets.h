#pragma once
// A thin layer over BSD sockets for the tools link and the transports.
//
// Conventions: a descriptor of -1 means none; times are milliseconds; every
// send and receive carries MSG_NOSIGNAL, so writing to a closed peer is an
// error result instead of SIGPIPE. Failures that matter are logged as errors
// with the source location ("Socket: %s, error: %s(%d)"); connection attempts
// carry a log identifier made from the peer's address, so a later success to
// the same peer removes the earlier errors from the console.
//
// Threads: no operation takes a lock. A socket is used by one thread at a
// time, except the stream sockets, whose reader and writer threads share the
// descriptor (see SocketStream.h). errno is per thread.
#include <sys/socket.h>
#include <netinet/in.h>
#include <cstdint>
#include <string>

class NonCopyable
{
protected:
    NonCopyable() {}
    ~NonCopyable() {}
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

// Where a send goes (sendto) when given; otherwise the send is connected.
struct SendUserData
{
    int flags = 0;
    const sockaddr* dstAddr = nullptr;
    socklen_t dstLen = 0;
};

// Where a receive reports its sender (recvfrom) when given.
struct RecvUserData
{
    int flags = 0;
    sockaddr* srcAddr = nullptr;
    socklen_t srcLen = 0;  // in: buffer length; out: address length
};

class Socket : private NonCopyable
{
public:
    explicit Socket(int descriptor);
    Socket(int domain, int type, int protocol);
    virtual ~Socket();

    static int Close(int descriptor);
    // Replaces the descriptor's status flags with O_NONBLOCK or 0.
    static bool SetBlocking(int descriptor, bool block);
    bool SetBlocking(bool block);
    int SetSocketOption(int level, int option, void* value, unsigned size);
    int SetSocketOption(int level, int option, bool value);
    bool SetReuseAddress(bool reuse);
    bool SetIgnoreSIGPIPE(bool ignore);

    static int GetError();
    static void SetError(int error);
    static bool InterruptedError();
    // EINPROGRESS, EAGAIN or EINTR.
    static bool WouldBlockError();

    bool WaitForAvailableRecvData(long timeoutMs) const;
    bool WaitForAvailableSendBuffer(long timeoutMs) const;
    // Finishes a non-blocking connect: 0 connected, -1 failed or not yet
    // (errno EINPROGRESS). A timeout of 0 waits 10 microseconds.
    static int PollAsyncConnection(int descriptor, long timeoutMs);
    // True when result is a failure other than ignoredErrno; logs message
    // (when not null) with identifier.
    static bool CheckError(long result, const char* message = nullptr, int ignoredErrno = 0, int identifier = 0);

    int Recv(void* buffer, unsigned size, RecvUserData* from = nullptr);
    int Send(const void* data, unsigned size, SendUserData* to = nullptr);

    // A connected, non-blocking IPv4 TCP descriptor or -1. timeoutMs -1
    // accepts a connection still in progress.
    static int Connect(const sockaddr* address, socklen_t length, long timeoutMs, bool silent = false, bool reportFailure = true);
    static int Connect(const char* ip, unsigned short port, long timeoutMs, bool silent = false, bool reportFailure = true);
    // The two halves of Connect, for a caller that must not wait: the
    // descriptor of a connection in progress (or made), or -1 (logged).
    static int BeginConnect(const sockaddr* address, socklen_t length, bool silent = false, bool reportFailure = true);
    // Waits at most waitMs: 1 connected (the peer's errors removed from the
    // console), 0 still in progress (unless giveUp), -1 failed (logged, closed).
    static int FinishConnect(int descriptor, const sockaddr* address, long waitMs, bool giveUp, bool silent = false, bool reportFailure = true);

    int GetSocketDescriptor() const { return m_SocketHandle; }

protected:
    int m_SocketHandle;
    int m_SendRecvFlags;
};

// An IPv4 socket address; address in network order (INADDR_ANY: any),
// port in host order.
sockaddr_in MakeIPv4Address(in_addr_t address, unsigned short port);
// The same for a dotted address (inet_addr: INADDR_NONE when it cannot parse).
sockaddr_in MakeIPv4Address(const char* ip, unsigned short port);

// Creates and binds a UDP socket for a local endpoint (null host: any),
// preferring a dual-stack IPv6 socket; the descriptor or -1, and the family used.
int CreateUdpSocket(const char* host, unsigned short port, int& family);
// The numeric address of host for family (IPv4 text becomes its mapped IPv6
// form for AF_INET6); the address length or -1.
int PrepareUDPAddress(const char* host, unsigned short port, sockaddr* out, unsigned outSize, int family, unsigned char unused = 0);
// "host:port", numeric; "xxxx:xx" when the look-up fails.
std::string ConvertAddressToString(const sockaddr* address, socklen_t length);
// The numeric host into host, the port into *port; returns the port (-1 on failure).
int ExtractAddress(const sockaddr* address, socklen_t length, char* host, int hostSize, int* port);
// The locally bound port in host order, 65535 when unknown.
int GetSocketPort(int descriptor);
// Not available on this platform: always -1.
int GetHostBroadcastAddresses(in_addr* out, int max);
const char* GetSocketErrorMsg(int error);
// The log identifier of a peer: CRC-32 over an IPv4 address's 4 address and
// 2 port bytes as stored; 0 for a null or non-IPv4 address.
int ComputeIdentifier(const sockaddr* address);
