#pragma once
// A connected TCP socket seen as a byte stream, with helpers that send or
// receive everything. BufferedSocketStream and ThreadedSocketStream put rings
// (and threads) between the caller and the socket; see their headers.
//
// Results: Send/Recv return the byte count, 0 (Recv: the peer closed) or -1
// (an error; WouldBlockError() tells a retry from a failure). A receive or
// send error other than would-block shuts the stream down (OnSocketError);
// callers see it through IsConnected().
#include <atomic>
#include <cstdint>
#include "Runtime/Network/Sockets.h"

class SocketStream : public Socket
{
public:
    // Adopts the descriptor, connected, in the given blocking mode.
    SocketStream(int descriptor, bool block);
    virtual ~SocketStream();

    virtual int Send(const void* data, unsigned size);
    virtual int Recv(void* buffer, unsigned size);
    virtual bool IsBlocking() const { return m_IsBlocking.load(); }
    virtual bool IsConnected() const { return m_IsConnected.load(); }
    virtual bool IsArtificiallyConnected() const { return false; }
    virtual bool WouldBlockError() { return Socket::WouldBlockError(); }
    virtual bool InterruptedError() { return Socket::InterruptedError(); }
    virtual bool Shutdown();
    virtual bool CanSendNonblocking(unsigned size) { (void)size; return true; }
    virtual bool Poll(uint64_t timeoutMs) { (void)timeoutMs; return m_IsConnected.load(); }
    virtual void OnSocketError() { Shutdown(); }

    // All bytes, or false when the stream went away (or, with a positive
    // timeout, the socket stayed unwritable that long).
    bool SendAll(const void* data, unsigned size, long timeoutMs = 0);
    // Exactly size bytes, or false (peer closed, error, timeout).
    bool RecvAll(void* buffer, unsigned size, long timeoutMs = 0);

protected:
    std::atomic<bool> m_IsBlocking;
    std::atomic<bool> m_IsConnected;
};
