#pragma once
// A socket stream with a growing send ring and a growing receive ring between
// the caller and the socket: sending copies into the send ring and never
// blocks the caller; received bytes wait in the receive ring. Without threads
// the owner pumps the rings with Poll; ThreadedSocketStream pumps them with
// a reader and a writer thread.
//
// When the peer closes (or a socket error happens) while received bytes are
// unread, the stream stays "artificially connected" until they have been
// read; the Recv that finds the ring empty then shuts it down completely.
//
// Threads: each ring has one producer and one consumer (main thread into the
// send ring, writer out of it; reader into the receive ring, main thread out
// of it). The flags are atomic; the mutex is held only by Poll.
#include <atomic>
#include "Runtime/Network/RingbufferNotification.h"
#include "Runtime/Network/SocketStream.h"
#include "Runtime/Threads/Mutex.h"

class BufferedSocketStream : public SocketStream
{
public:
    enum { kInitialRingSize = 1024 };

    BufferedSocketStream(int descriptor, unsigned sendBufferSize, unsigned recvBufferSize, bool block = false);
    ~BufferedSocketStream() override;

    // Copies as much as the send ring takes (0 when full, -1 when not connected).
    int Send(const void* data, unsigned size) override;
    // Copies out of the receive ring: the count, -1 when empty (would block),
    // 0 at the end of the stream.
    int Recv(void* buffer, unsigned size) override;
    bool IsBlocking() const override { return false; }
    bool IsConnected() const override;
    bool IsArtificiallyConnected() const override { return m_IsArtificiallyConnected.load(); }
    bool WouldBlockError() override { return IsConnected(); }
    bool Shutdown() override;
    bool CanSendNonblocking(unsigned size) override;
    // Pumps both rings for at most timeoutMs; returns the connected state.
    bool Poll(uint64_t timeoutMs) override;
    void OnSocketError() override;

    // One socket receive into the receive ring: true when bytes arrived.
    bool FillRecvbuffer();
    // One socket send out of the send ring: false when the send failed.
    bool FlushSendbuffer();

    bool IsReceiveRingFull() const;
    // Sleeps at most 10 ms until the receive ring's reader makes room.
    void WaitForReceiveRoom();

    NotifyingGrowingRingbuffer& GetSendBuffer() { return m_SendBuffer; }
    NotifyingGrowingRingbuffer& GetRecvBuffer() { return m_RecvBuffer; }

protected:
    std::atomic<bool> m_IsArtificiallyConnected;
    NotifyingGrowingRingbuffer m_SendBuffer;
    NotifyingGrowingRingbuffer m_RecvBuffer;
    Mutex m_PollMutex;
};
