// The tools link's costs, each beside its floor in the same run: sending
// 64 KiB messages through the general connection's threaded stream against a
// blocking send() loop on a plain loopback socket (bytes per second, the main
// thread's share included), and one Poll that dispatches 10,000 small
// received messages against parsing the same headers out of a flat buffer.
// Run pinned (taskset) and interleaved: the machine is shared.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Network/ServerSocket.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    const size_t kLargePayload = 64 * 1024;
    const int kSmallMessages = 10000;
    const size_t kSmallPayload = 16;

    class BenchConnection : public GeneralConnection
    {
    public:
        bool IsServer() const override { return true; }
    };

    void StartRuntime()
    {
        // The guard is needed because several benchmarks call this, and the library may enter one
        // benchmark function more than once while it settles the iteration count. The
        // initializations still run once per process.
        static bool s_Done = false;
        if (!s_Done)
        {
            RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
            s_Done = true;
        }
    }

    struct Pair
    {
        int ours = -1;
        int peer = -1;
        Pair()
        {
            // Port 0 lets the system pick a free port, which GetPort then reports. One thread can
            // do both ends because the kernel completes a loopback connect into the listen queue
            // before Accept takes it. Pair has no destructor, so whoever uses it ends the
            // descriptors.
            ServerSocket server;
            server.StartListening("127.0.0.1", 0, true);
            ours = Socket::Connect("127.0.0.1", static_cast<unsigned short>(server.GetPort()), 5000);
            peer = server.Accept();
            // The plain send() loop depends on this: on a non-blocking socket a full send buffer
            // would return -1 and end the loop early.
            Socket::SetBlocking(ours, true);
        }
    };

    // Reads everything the peer end receives until told to stop; counts bytes.
    struct Drain
    {
        // Declared before the thread because members are initialised in declaration order, so the
        // counter exists before the lambda first adds to it.
        std::atomic<uint64_t> bytes{0};
        std::thread thread;
        explicit Drain(int descriptor)
            : thread([this, descriptor] {
                  std::vector<char> buffer(256 * 1024);
                  for (;;)
                  {
                      const ssize_t got = recv(descriptor, buffer.data(), buffer.size(), 0);
                      // Zero means the other end has closed. The sending side therefore has to be
                      // shut down before the join, or the join would wait forever.
                      if (got <= 0)
                          return;
                      bytes += static_cast<uint64_t>(got);
                  }
              })
        {
        }
    };

    // There is no timeout: the value must be a byte total that really reaches the counter.
    void WaitFor(const std::atomic<uint64_t>& counter, uint64_t value)
    {
        while (counter.load() < value)
            std::this_thread::yield();
    }

    int s_Handled = 0;
    void CountMessage(const void*, unsigned, unsigned) { s_Handled++; }

    std::string SmallMessages()
    {
        std::string bytes;
        for (int i = 0; i < kSmallMessages; i++)
        {
            GeneralConnection::NetworkMessage header;
            header.InitializeMessage();
            header.SetID(GeneralConnection::kLogMessage);
            header.SetDataSize(kSmallPayload);
            bytes.append(reinterpret_cast<const char*>(&header), sizeof(header));
            // The filler letter cycles with the index, so message 27 carries sixteen 'b'
            // characters (27 % 26 = 1).
            bytes.append(kSmallPayload, static_cast<char>('a' + i % 26));
        }
        return bytes;
    }
}

static void BM_SendMessage64KiBThreadedStream(benchmark::State& state)
{
    StartRuntime();
    Pair pair;
    BenchConnection connection;
    connection.RegisterConnection(1, pair.ours);
    Drain drain(pair.peer);
    const std::vector<char> payload(kLargePayload, 'p');
    uint64_t sent = 0;
    for (auto _ : state)
    {
        connection.SendMessage(1, GeneralConnection::kFileTransferMessage, payload.data(), static_cast<unsigned>(payload.size()));
        // The drain counts raw stream bytes, so the header is added to the payload. Without it the
        // wait below would end before the last messages had arrived.
        sent += kLargePayload + sizeof(GeneralConnection::NetworkMessage);
    }
    // The bytes count once they have reached the peer, not when queued.
    WaitFor(drain.bytes, sent);
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    connection.DisconnectAll();
    close(pair.peer);
    drain.thread.join();
}
// Other threads share the work, so rates are taken from wall time and not from this thread's CPU
// time.
BENCHMARK(BM_SendMessage64KiBThreadedStream)->UseRealTime();

static void BM_BlockingSendLoop64KiBPlainSocket(benchmark::State& state)
{
    StartRuntime();
    Pair pair;
    Drain drain(pair.peer);
    std::vector<char> message(kLargePayload + sizeof(GeneralConnection::NetworkMessage), 'p');
    uint64_t sent = 0;
    for (auto _ : state)
    {
        size_t done = 0;
        while (done < message.size())
        {
            // send() may accept only part of the message. If it takes 40000 bytes, the next call
            // starts at offset 40000. MSG_NOSIGNAL turns a closed peer into an error return in
            // place of SIGPIPE.
            const ssize_t wrote = send(pair.ours, message.data() + done, message.size() - done, MSG_NOSIGNAL);
            if (wrote <= 0)
                break;
            done += static_cast<size_t>(wrote);
        }
        sent += message.size();
    }
    WaitFor(drain.bytes, sent);
    state.SetBytesProcessed(static_cast<int64_t>(sent));
    close(pair.ours);
    close(pair.peer);
    drain.thread.join();
}
BENCHMARK(BM_BlockingSendLoop64KiBPlainSocket)->UseRealTime();

static void BM_Poll10kSmallMessages(benchmark::State& state)
{
    StartRuntime();
    Pair pair;
    BenchConnection connection;
    connection.RegisterMessageHandler(GeneralConnection::kLogMessage, &CountMessage);
    // The roles are swapped here: the connection owns the accepted end, and the benchmark writes
    // raw bytes into the other.
    connection.RegisterConnection(1, pair.peer);
    const std::string bytes = SmallMessages();
    GeneralConnection::Connection* link = connection.GetConnection(1);
    for (auto _ : state)
    {
        state.PauseTiming();
        size_t done = 0;
        while (done < bytes.size())
            done += static_cast<size_t>(send(pair.ours, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        // Waiting for the whole batch keeps socket transfer out of the timed part, so Poll finds
        // all 10,000 messages already buffered.
        while (link->GetStream().GetRecvBuffer().GetUsed() < bytes.size())
            std::this_thread::yield();
        s_Handled = 0;
        state.ResumeTiming();
        connection.Poll();
        benchmark::DoNotOptimize(s_Handled);
    }
    // The count is reset for each batch, so this reports the last one: 10,000 when every message
    // was dispatched.
    state.counters["handled"] = s_Handled;
    state.SetItemsProcessed(state.iterations() * kSmallMessages);
    close(pair.ours);
}
BENCHMARK(BM_Poll10kSmallMessages)->UseRealTime();

static void BM_ParseHeaders10kFlatBuffer(benchmark::State& state)
{
    const std::string bytes = SmallMessages();
    for (auto _ : state)
    {
        s_Handled = 0;
        size_t at = 0;
        while (at + sizeof(GeneralConnection::NetworkMessage) <= bytes.size())
        {
            GeneralConnection::NetworkMessage header;
            // Copied out because the offset need not be aligned for the header type.
            memcpy(&header, bytes.data() + at, sizeof(header));
            at += sizeof(header);
            // The loop condition keeps the offset within the buffer even after the header is
            // skipped, so the unsigned subtraction cannot wrap. A payload that runs past the end
            // stops the parse.
            if (!header.CheckMessageValidity() || header.GetDataSize() > bytes.size() - at)
                break;
            CountMessage(bytes.data() + at, header.GetDataSize(), 1);
            at += header.GetDataSize();
        }
        benchmark::DoNotOptimize(s_Handled);
    }
    state.SetItemsProcessed(state.iterations() * kSmallMessages);
}
BENCHMARK(BM_ParseHeaders10kFlatBuffer);
