// Downloading a 64 MiB body from a loopback server: through WWW, and through
// the curl program writing it to /dev/null, as the yardstick.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include "Runtime/Export/WWW/WWW.h"
#include "Testing/LoopbackHttpServer.h"

namespace
{
    const size_t kWWWBenchBodySize = 64u << 20;

    LoopbackHttpServer& BenchServer()
    {
        // Made on first use and kept through a pointer that is not deleted, so the server stays up
        // until the process ends. The route is added before Start, so the first request finds it.
        static LoopbackHttpServer* s_Server = [] {
            LoopbackHttpServer* server = new LoopbackHttpServer();
            // Static, so the handler can use it without a capture and no request has to build the
            // 64 MiB again.
            static const std::string body(kWWWBenchBodySize, 'x');
            server->AddRoute("/big", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) { c.Respond(200, "OK", body); });
            server->Start();
            return server;
        }();
        return *s_Server;
    }

    void BM_WWWDownload64MiB(benchmark::State& state)
    {
        const std::string url = BenchServer().URL("/big");
        for (auto _ : state)
        {
            WWW* www = WWW::Create(url.c_str(), nullptr, 0, WWWHeaders());
            // SkipWithError does not leave the loop body, so Release still runs after a short
            // download.
            if (www->GetSize() != kWWWBenchBodySize)
                state.SkipWithError("short download");
            www->Release();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWWWBenchBodySize));
    }
    BENCHMARK(BM_WWWDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

    void BM_CurlToDevNull64MiB(benchmark::State& state)
    {
        const std::string command = "curl -s -o /dev/null '" + BenchServer().URL("/big") + "'";
        for (auto _ : state)
            if (system(command.c_str()) != 0)
                state.SkipWithError("curl failed");
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWWWBenchBodySize));
    }
    // Wall time is needed here: curl runs as a child process, whose CPU time the benchmark's own
    // clock leaves out.
    BENCHMARK(BM_CurlToDevNull64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
}
