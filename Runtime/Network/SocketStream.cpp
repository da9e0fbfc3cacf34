/*
 * Wraps a descriptor as a stream that notices its own end. A failure other than would-block, or a
 * zero-byte receive, goes through OnSocketError to Shutdown, which clears the connected flag.
 * SendAll and RecvAll loop over the virtual calls, so a derived stream's own Send, Recv and Poll
 * serve them.
 */
#include "Runtime/Network/SocketStream.h"
#include <sys/socket.h>
#include <cerrno>
#include "Runtime/Utilities/LogAssert.h"

SocketStream::SocketStream(int descriptor, bool block) : Socket(descriptor), m_IsBlocking(block), m_IsConnected(true)
{
    if (!Socket::SetBlocking(descriptor, block))
    {
        ErrorString("Unable to set blocking mode for socket stream, shutting down socket!");
        Shutdown();
    }
}

SocketStream::~SocketStream() {}

int SocketStream::Send(const void* data, unsigned size)
{
    if (size == 0)
        return 0;
    const int sent = Socket::Send(data, size);
    if (sent < 0 && !Socket::WouldBlockError())
        OnSocketError();
    return sent;
}

int SocketStream::Recv(void* buffer, unsigned size)
{
    // An empty request must not reach the code below, where a result of 0 means that the peer
    // closed.
    if (size == 0)
        return 0;
    const int got = Socket::Recv(buffer, size);
    if (got == 0 || (got < 0 && !Socket::WouldBlockError()))
        OnSocketError();
    return got;
}

bool SocketStream::Shutdown()
{
    if (!m_IsConnected.load())
        return true;
    // The flag drops even if shutdown fails, so a repeated call returns true without touching the
    // socket.
    const bool failed = CheckError(shutdown(m_SocketHandle, SHUT_RDWR), "failed to shutdown stream", ENOTCONN);
    m_IsConnected.store(false);
    return !failed;
}

bool SocketStream::SendAll(const void* data, unsigned size, long timeoutMs)
{
    const char* bytes = static_cast<const char*>(data);
    unsigned remaining = size;
    // An artificially connected stream takes no more sends. RecvAll leaves this test out, so bytes
    // that already arrived can still be read.
    while (remaining > 0 && IsConnected() && !IsArtificiallyConnected())
    {
        if (timeoutMs > 0 && !WaitForAvailableSendBuffer(timeoutMs))
            return false;
        const int sent = Send(bytes, remaining);
        if (sent > 0)
        {
            bytes += sent;
            remaining -= static_cast<unsigned>(sent);
            continue;
        }
        if (WouldBlockError())
        {
            if (!Poll(1) || IsArtificiallyConnected())
                return false;
        }
        else if (sent < 0)
            return false;
    }
    return remaining == 0;
}

bool SocketStream::RecvAll(void* buffer, unsigned size, long timeoutMs)
{
    char* bytes = static_cast<char*>(buffer);
    unsigned remaining = size;
    while (remaining > 0 && IsConnected())
    {
        if (timeoutMs > 0 && !WaitForAvailableRecvData(timeoutMs))
            return false;
        const int got = Recv(bytes, remaining);
        if (got > 0)
        {
            bytes += got;
            remaining -= static_cast<unsigned>(got);
            continue;
        }
        if (got == 0)
            return false;
        if (!WouldBlockError() || !Poll(1))
            return false;
    }
    return remaining == 0;
}
