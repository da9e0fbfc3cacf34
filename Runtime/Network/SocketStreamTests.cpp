// The socket streams over real loopback TCP connections: the end of a stream
// whose peer closed with bytes unread, the send ring's limits and growth,
// pumping without threads, the threaded stream's transfer in both directions
// and its destruction in every state (also run under ThreadSanitizer).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "Runtime/Network/BufferedSocketStream.h"
#include "Runtime/Network/ServerSocket.h"
#include "Runtime/Network/SocketStream.h"
#include "Runtime/Network/ThreadedSocketStream.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

namespace
{
    // Two ends of one loopback TCP connection (both blocking).
    struct LoopbackPair
    {
        int ours = -1;
        int peer = -1;
        LoopbackPair()
        {
            ServerSocket server;
            // Port 0 lets the kernel pick a free port, which GetPort then supplies. One thread can
            // do both ends, because the kernel completes the connection from the listen backlog
            // before Accept is called.
            EXPECT_TRUE(server.StartListening("127.0.0.1", 0, true));
            ours = Socket::Connect("127.0.0.1", static_cast<unsigned short>(server.GetPort()), 5000);
            EXPECT_GE(ours, 0);
            peer = server.Accept();
            EXPECT_GE(peer, 0);
            Socket::SetBlocking(ours, true);
        }
        ~LoopbackPair() { ClosePeer(); }
        void ClosePeer()
        {
            if (peer >= 0)
                close(peer);
            peer = -1;
        }
        // Takes the descriptor away from the pair: the stream owns it now.
        int Adopt()
        {
            const int descriptor = ours;
            ours = -1;
            return descriptor;
        }
    };

    // Makes test bytes that reveal misplaced blocks. i * 7 alone repeats every 256 bytes; the
    // shifted term adds one per 256, so byte 0 is 0 while byte 256 is 1792 + 1, which truncates to
    // 1.
    std::vector<char> Pattern(size_t size)
    {
        std::vector<char> bytes(size);
        for (size_t i = 0; i < size; i++)
            bytes[i] = static_cast<char>(i * 7 + (i >> 8));
        return bytes;
    }

    // TCP keeps no message boundaries, so one recv may return only part of the data; the loop goes
    // on until size bytes are in, and fails on a close or an error.
    bool ReadExactly(int descriptor, char* buffer, size_t size)
    {
        size_t done = 0;
        while (done < size)
        {
            const ssize_t got = recv(descriptor, buffer + done, size - done, 0);
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

    const unsigned kMiB = 1024 * 1024;
}

TEST(SocketStream, APeerThatClosesWithBytesUnreadLeavesThemReadableThenTheStreamEnds)
{
    LoopbackPair pair;
    ThreadedSocketStream stream(pair.Adopt(), kMiB, kMiB);
    const std::vector<char> bytes = Pattern(100);
    ASSERT_EQ(100, send(pair.peer, bytes.data(), bytes.size(), 0));
    pair.ClosePeer();
    // Waits until the stream has noticed the close while the 100 bytes are still queued. From here
    // it counts as connected only for the sake of those bytes: the first Recv returns them, the
    // next returns 0 and both states end.
    ASSERT_TRUE(WaitUntil([&] { return stream.IsArtificiallyConnected(); }));
    EXPECT_TRUE(stream.IsConnected());
    char buffer[1000];
    ASSERT_EQ(100, stream.Recv(buffer, sizeof(buffer)));
    EXPECT_EQ(0, memcmp(buffer, bytes.data(), 100));
    EXPECT_EQ(0, stream.Recv(buffer, sizeof(buffer)));
    EXPECT_FALSE(stream.IsConnected());
    EXPECT_FALSE(stream.IsArtificiallyConnected());
}

TEST(SocketStream, AFullSendRingTakesNothingAndSaysSoExactly)
{
    LoopbackPair pair;
    const unsigned maximum = 3000;
    BufferedSocketStream stream(pair.Adopt(), maximum, 1024);
    const std::vector<char> bytes = Pattern(maximum);
    unsigned used = 0;
    // The ring takes at most its contiguous free region per call.
    while (used < maximum)
    {
        const int taken = stream.Send(bytes.data() + used, maximum - used);
        ASSERT_GT(taken, 0) << used;
        used += static_cast<unsigned>(taken);
        // Probes both sides of the limit after each send. With 1024 bytes used, 1976 are free, so
        // 1976 must be accepted while 1977 and the full 3000 must be refused. Once the ring is
        // full, only a size of 0 still fits.
        for (unsigned n : {0u, 1u, maximum - used, maximum - used + 1, maximum})
            EXPECT_EQ(maximum - used >= n, stream.CanSendNonblocking(n)) << "used " << used << ", n " << n;
    }
    EXPECT_EQ(0, stream.Send(bytes.data(), 1));
    EXPECT_EQ(maximum, stream.GetSendBuffer().GetUsed());
}

TEST(SocketStream, TheRingGrowsByDoublingAndFreesBlocksOnceDrained)
{
    LoopbackPair pair;
    BufferedSocketStream stream(pair.Adopt(), 8 * kMiB, 1024);
    const std::vector<char> bytes = Pattern(3000);
    unsigned sent = 0;
    std::vector<int> calls;
    while (sent < bytes.size())
    {
        const int taken = stream.Send(bytes.data() + sent, static_cast<unsigned>(bytes.size()) - sent);
        ASSERT_GT(taken, 0);
        calls.push_back(taken);
        sent += static_cast<unsigned>(taken);
    }
    // The first two calls each fill a 1024-byte block and the third takes the remaining 952 of
    // 3000. Capacity goes from 1024 to 2048 to 4096, so the third block holds 2048 bytes, and it
    // is the one that remains after draining.
    EXPECT_EQ((std::vector<int>{1024, 1024, 952}), calls);
    NotifyingGrowingRingbuffer& ring = stream.GetSendBuffer();
    EXPECT_EQ(3, ring.CountLinks());
    EXPECT_EQ(4096u, ring.GetTotalCapacity());
    std::string drained;
    // The test plays the consumer itself. ReadPtr reports one contiguous area at a time, and an
    // area of 0 means the ring is empty; each area must be committed with ReadPtrUpdate before the
    // next is asked for.
    for (;;)
    {
        uint32_t area = 0;
        const void* where = ring.ReadPtr(area);
        if (area == 0)
            break;
        drained.append(static_cast<const char*>(where), area);
        ring.ReadPtrUpdate(where, area);
    }
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), drained);
    EXPECT_EQ(1, ring.CountLinks());
    EXPECT_EQ(2048u, ring.GetTotalCapacity());
}

TEST(SocketStream, PollWithoutTimeMovesNothingAndPollWithTimePumpsBothRings)
{
    LoopbackPair pair;
    BufferedSocketStream stream(pair.Adopt(), kMiB, kMiB);
    ASSERT_EQ(5, stream.Send("hello", 5));
    ASSERT_EQ(3, send(pair.peer, "abc", 3, 0));
    // With no time to spend, Poll only reports the connection: the five bytes stay in the send
    // ring and the peer's three stay in the socket.
    EXPECT_TRUE(stream.Poll(0));
    EXPECT_EQ(5u, stream.GetSendBuffer().GetUsed());
    EXPECT_EQ(0u, stream.GetRecvBuffer().GetUsed());
    // Repeated because loopback delivery takes a moment, and one short Poll may come before the
    // peer's bytes do.
    ASSERT_TRUE(WaitUntil([&] {
        stream.Poll(10);
        return stream.GetSendBuffer().GetUsed() == 0 && stream.GetRecvBuffer().GetUsed() == 3;
    }));
    char received[5];
    ASSERT_TRUE(ReadExactly(pair.peer, received, 5));
    EXPECT_EQ(0, memcmp(received, "hello", 5));
    char buffer[8];
    EXPECT_EQ(3, stream.Recv(buffer, sizeof(buffer)));
    // The peer is still open, so an empty ring gives -1 with would-block set, whereas 0 would mean
    // the end of the stream.
    EXPECT_EQ(-1, stream.Recv(buffer, sizeof(buffer)));  // would block
    EXPECT_TRUE(stream.WouldBlockError());
}

TEST(SocketStream, ThreadedStreamsCarryMegabytesBothWays)
{
    LoopbackPair pair;
    ThreadedSocketStream stream(pair.Adopt(), 256 * 1024, 256 * 1024);
    // Three MiB is twelve times the size of either 256 KiB ring, so the transfer cannot succeed by
    // buffering alone; both directions have to keep moving.
    const std::vector<char> out = Pattern(3 * kMiB);
    std::vector<char> echoed(out.size());
    // The peer reads everything before it answers, so the send ring fills
    // (and SendAll waits for the writer thread) while the peer is busy.
    std::thread peer([&] {
        ASSERT_TRUE(ReadExactly(pair.peer, echoed.data(), echoed.size()));
        size_t done = 0;
        while (done < echoed.size())
        {
            // MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising
            // SIGPIPE, which would end the whole test process.
            const ssize_t wrote = send(pair.peer, echoed.data() + done, echoed.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(wrote, 0);
            done += static_cast<size_t>(wrote);
        }
    });
    EXPECT_TRUE(stream.SendAll(out.data(), static_cast<unsigned>(out.size())));
    std::vector<char> back(out.size());
    EXPECT_TRUE(stream.RecvAll(back.data(), static_cast<unsigned>(back.size())));
    // The peer thread uses echoed and pair by reference, so it has to finish before they go out of
    // scope.
    peer.join();
    EXPECT_TRUE(out == back);
}

// Brings a fresh threaded stream into each state in turn and then destroys it. No time is
// measured: a destructor that waits forever shows up as a test that never ends.
TEST(SocketStream, AThreadedStreamIsDestroyedPromptlyInEveryState)
{
    const char* states[] = {"idle", "peer closed", "shut down", "send ring full, peer not reading", "receive ring full", "bytes unread"};
    for (const char* state : states)
    {
        LoopbackPair pair;
        std::unique_ptr<ThreadedSocketStream> stream(new ThreadedSocketStream(pair.Adopt(), 64 * 1024, 4096));
        const std::string name = state;
        if (name == "peer closed")
        {
            pair.ClosePeer();
            // Nothing was sent, so no unread bytes hold the stream open and IsConnected itself
            // turns false, unlike in the test where 100 bytes were left.
            ASSERT_TRUE(WaitUntil([&] { return !stream->IsConnected(); }));
        }
        else if (name == "shut down")
            stream->Shutdown();
        else if (name == "send ring full, peer not reading")
        {
            const std::vector<char> bytes = Pattern(64 * 1024);
            // Fills the socket's buffers, then the ring, without waiting.
            while (stream->CanSendNonblocking(1))
                stream->Send(bytes.data(), static_cast<unsigned>(bytes.size()));
        }
        else if (name == "receive ring full" || name == "bytes unread")
        {
            const std::vector<char> bytes = Pattern(name == "bytes unread" ? 100 : 8192);
            ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(pair.peer, bytes.data(), bytes.size(), 0));
            // The receive ring holds 4096 bytes, so of the 8192 sent it fills up and the rest has
            // nowhere to go when the stream is destroyed. The 100-byte case leaves room to spare.
            const unsigned expected = name == "bytes unread" ? 100u : 4096u;
            ASSERT_TRUE(WaitUntil([&] { return stream->GetRecvBuffer().GetUsed() == expected; })) << state;
        }
        // Apart from the closed case, the peer's end is still open here, so destruction cannot
        // rely on the peer hanging up.
        stream.reset();
        SUCCEED() << state;
    }
}

TEST(SocketStream, ADescriptorWhoseModeCannotBeSetIsShutDownAtOnce)
{
    // The capture has to exist before the stream, since the message is logged by the constructor.
    // Descriptor -1 is never valid, so setting its mode is sure to fail.
    LogCapture capture;
    SocketStream stream(-1, true);
    EXPECT_FALSE(stream.IsConnected());
    EXPECT_NE(std::string::npos, capture.Text().find("Unable to set blocking mode for socket stream, shutting down socket!")) << capture.Text();
}
