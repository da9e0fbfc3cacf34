/*
 * Moves bytes between a caller and a socket through two rings. Send copies into the send ring and
 * FlushSendbuffer passes its content to the socket; FillRecvbuffer takes bytes from the socket
 * into the receive ring and Recv hands them out. Poll alternates the two socket steps under a
 * mutex until nothing moves or the time is up. After a socket error the stream stays readable
 * while received bytes remain, and the Recv that finds the ring empty completes the shutdown.
 */
#include "Runtime/Network/BufferedSocketStream.h"
#include <algorithm>
#include <chrono>
#include <cstring>
#include "Runtime/Allocator/MemLabels.h"

namespace
{
    // How long a reader thread with a full receive ring sleeps before it looks again.
    const int kFullRingWaitMs = 10;

    // Steady clock, so a change of the system time cannot stretch or cut short Poll's timeout.
    uint64_t NowNanoseconds()
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch()).count());
    }
}

BufferedSocketStream::BufferedSocketStream(int descriptor, unsigned sendBufferSize, unsigned recvBufferSize, bool block)
    : SocketStream(descriptor, block),
      m_IsArtificiallyConnected(false),
      m_SendBuffer(kMemNetwork, kInitialRingSize, sendBufferSize),
      m_RecvBuffer(kMemNetwork, kInitialRingSize, recvBufferSize)
{
}

BufferedSocketStream::~BufferedSocketStream() {}

// After a socket error the stream counts as connected only while bytes are unread, so this can
// turn false before Recv has cleared the flag.
bool BufferedSocketStream::IsConnected() const
{
    return m_IsConnected.load() || (m_IsArtificiallyConnected.load() && m_RecvBuffer.GetUsed() > 0);
}

// Takes at most the area the ring offers in one piece, so the count may be below size: an area of
// 100 and a size of 300 give 100, and the caller must send the other 200 again.
int BufferedSocketStream::Send(const void* data, unsigned size)
{
    if (!m_IsConnected.load())
        return -1;
    uint32_t area = 0;
    void* where = m_SendBuffer.WritePtr(area);
    const uint32_t n = std::min<uint32_t>(area, size);
    if (n == 0)
        return 0;
    memcpy(where, data, n);
    // Only after the copy: this hands the bytes to the ring's consumer, which could otherwise send
    // memory not yet filled.
    m_SendBuffer.WritePtrUpdate(where, n);
    return static_cast<int>(n);
}

int BufferedSocketStream::Recv(void* buffer, unsigned size)
{
    if (!m_IsConnected.load() && !m_IsArtificiallyConnected.load())
        return 0;
    uint32_t area = 0;
    const void* where = m_RecvBuffer.ReadPtr(area);
    const uint32_t n = std::min<uint32_t>(area, size);
    if (n > 0)
    {
        memcpy(buffer, where, n);
        m_RecvBuffer.ReadPtrUpdate(where, n);
        return static_cast<int>(n);
    }
    if (m_IsArtificiallyConnected.load())
    {
        // Everything received before the socket went away has been read.
        Shutdown();
        return 0;
    }
    return -1;
}

// Measures against the ring's maximum, not its present allocation: with a maximum of 8192 and 1000
// bytes used, up to 7192 count as sendable.
bool BufferedSocketStream::CanSendNonblocking(unsigned size)
{
    return m_SendBuffer.GetMaximumSize() - m_SendBuffer.GetUsed() >= size;
}

bool BufferedSocketStream::FillRecvbuffer()
{
    // IsBlocking is virtual and false in this class, so the waits here and in FlushSendbuffer
    // apply to a derived class that overrides it.
    if (IsReceiveRingFull())
    {
        // A blocking stream waits (boundedly) for the ring's reader to make room.
        if (IsBlocking())
            WaitForReceiveRoom();
        return false;
    }
    uint32_t area = 0;
    void* where = m_RecvBuffer.WritePtr(area);
    if (area == 0)
        return false;
    // The qualified call reads the socket; plain Recv would be this class's override and take
    // bytes out of the very ring being filled.
    const int got = SocketStream::Recv(where, area);
    if (got <= 0)
        return false;
    m_RecvBuffer.WritePtrUpdate(where, static_cast<uint32_t>(got));
    return true;
}

bool BufferedSocketStream::IsReceiveRingFull() const
{
    return m_RecvBuffer.GetMaximumSize() - m_RecvBuffer.GetUsed() == 0;
}

void BufferedSocketStream::WaitForReceiveRoom()
{
    m_RecvBuffer.WaitUntilWritable(kFullRingWaitMs);
}

bool BufferedSocketStream::FlushSendbuffer()
{
    uint32_t area = 0;
    const void* where = m_SendBuffer.ReadPtr(area);
    if (area == 0)
    {
        if (IsBlocking())
            m_SendBuffer.WaitUntilReadable();
        return false;
    }
    const int sent = SocketStream::Send(where, area);
    if (sent < 0)
        return false;
    // Releases only what the socket accepted; after a partial send the rest stays at the front of
    // the ring for the next flush.
    m_SendBuffer.ReadPtrUpdate(where, static_cast<uint32_t>(sent));
    return true;
}

bool BufferedSocketStream::Poll(uint64_t timeoutMs)
{
    if (!m_IsConnected.load())
        return false;
    Mutex::AutoLock lock(m_PollMutex);
    const uint64_t start = NowNanoseconds();
    // The time is checked before each pass, so a timeout of 0 moves nothing and just reports the
    // state.
    while (NowNanoseconds() - start < timeoutMs * 1000000u)
    {
        // Both steps run into locals first; joined in one condition, a successful flush could skip
        // the receive.
        const bool sent = FlushSendbuffer();
        const bool received = FillRecvbuffer();
        if ((!sent && !received) || !m_IsConnected.load())
            break;
    }
    return m_IsConnected.load();
}

void BufferedSocketStream::OnSocketError()
{
    // Set before the socket is closed, so IsConnected does not drop to false in between while
    // bytes are unread. The base class's Shutdown is called because this class's own would clear
    // the flag again.
    m_IsArtificiallyConnected.store(m_RecvBuffer.GetUsed() > 0);
    SocketStream::Shutdown();
}

bool BufferedSocketStream::Shutdown()
{
    const bool result = SocketStream::Shutdown();
    // Gives up bytes still in the receive ring: with the socket closed and this flag off, Recv
    // returns 0 without looking at the ring.
    m_IsArtificiallyConnected.store(false);
    // For good: a thread that arms a semaphore after this must not sleep on it.
    m_SendBuffer.ReleaseBlockedThreads(true);
    m_RecvBuffer.ReleaseBlockedThreads(true);
    return result;
}
