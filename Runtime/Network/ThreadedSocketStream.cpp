/*
 * Moves bytes between a socket and the rings of a buffered stream on two threads. The constructor
 * hands the stream itself to both loops, and each loop tests m_IsConnected once per pass. A
 * shutdown is therefore noticed between passes, after any wait, fill or flush in progress has
 * returned.
 */
#include "Runtime/Network/ThreadedSocketStream.h"

namespace
{
    // The threads look at the socket in slices of this length, so they notice
    // a shutdown promptly.
    const long kSocketWaitMs = 10;
}

ThreadedSocketStream::ThreadedSocketStream(int descriptor, unsigned sendBufferSize, unsigned recvBufferSize)
    : BufferedSocketStream(descriptor, sendBufferSize, recvBufferSize, false)
{
    m_Reader.SetName("KorviSocketReader");
    m_Writer.SetName("KorviSocketWriter");
    m_Reader.Run(&ThreadedSocketStream::ReaderLoop, this);
    m_Writer.Run(&ThreadedSocketStream::WriterLoop, this);
}

ThreadedSocketStream::~ThreadedSocketStream()
{
    // Must precede the joins: the loops run while m_IsConnected holds, so joining first could
    // block forever.
    Shutdown();
    m_Reader.WaitForExit();
    m_Writer.WaitForExit();
}

void* ThreadedSocketStream::ReaderLoop(void* data)
{
    ThreadedSocketStream& stream = *static_cast<ThreadedSocketStream*>(data);
    while (stream.m_IsConnected.load())
    {
        if (stream.IsReceiveRingFull())
        {
            // This wait can end with the ring still full, so the ring is tested again before the
            // socket.
            stream.WaitForReceiveRoom();
            continue;
        }
        if (stream.WaitForAvailableRecvData(kSocketWaitMs))
            stream.FillRecvbuffer();
    }
    return nullptr;
}

void* ThreadedSocketStream::WriterLoop(void* data)
{
    ThreadedSocketStream& stream = *static_cast<ThreadedSocketStream*>(data);
    while (stream.m_IsConnected.load())
    {
        // Waking does not prove there are bytes, since a shutdown also ends this wait.
        if (stream.m_SendBuffer.GetUsed() == 0)
            stream.m_SendBuffer.WaitUntilReadable();
        if (stream.WaitForAvailableSendBuffer(kSocketWaitMs))
            stream.FlushSendbuffer();
    }
    return nullptr;
}
