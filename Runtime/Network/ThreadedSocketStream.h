#pragma once
// A buffered socket stream whose rings are pumped by two threads of its own:
// "KorviSocketReader" fills the receive ring, "KorviSocketWriter" drains the
// send ring, so the owner only copies bytes in and out. Both run from
// construction until the socket is no longer connected; the destructor shuts
// the stream down (which releases both threads for good), joins them and only
// then frees the rings.
//
// The writer sleeps on the send ring's semaphore while there is nothing to
// send; the reader polls the socket in 10 ms slices and, with a full receive
// ring, sleeps at most 10 ms on the ring's writable semaphore.
#include "Runtime/Network/BufferedSocketStream.h"
#include "Runtime/Threads/Thread.h"

class ThreadedSocketStream : public BufferedSocketStream
{
public:
    ThreadedSocketStream(int descriptor, unsigned sendBufferSize, unsigned recvBufferSize);
    ~ThreadedSocketStream() override;

    // The threads move the bytes: Poll only reports the state.
    bool Poll(uint64_t) override { return IsConnected(); }

    static void* ReaderLoop(void* stream);
    static void* WriterLoop(void* stream);

private:
    Thread m_Reader;
    Thread m_Writer;
};
