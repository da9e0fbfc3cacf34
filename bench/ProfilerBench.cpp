// The profiler's costs beside their floors, in one run:
// - a begin/end pair with no recorder on the thread against an empty loop
//   (the off case: one thread-local word and a test);
// - a recorded pair against two clock_gettime calls (the floor of a sample
//   that is timed at both ends);
// - serialising a frame of 100,000 samples against memcpy of the stream's bytes;
// - an allocate/free pair with allocation roots attributed (memory profiler
//   on, a root pushed) against the same pair with the memory profiler off;
// - sending that frame to a connected tool (serialised into the connection's
//   send ring, emptied by its writer thread and a draining thread between
//   sends, outside the timing) against serialising it alone;
// - a frame of 1,000 draws on the threaded client (its render thread on a
//   quiet null device) with the frame debugger capturing against the same
//   frame with it off.
// Ratios are read between neighbouring rows; run pinned (taskset) and
// interleaved (--benchmark_enable_random_interleaving) on a shared machine.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Profiler/PerformanceTools/FrameDebugger.h"
#include "Runtime/Profiler/ProfilerConnection.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "bench/AllocatorBenchStart.h"

namespace
{
    const ProfilerInformation kBenchMarker("Bench.Pair", kGroupOther);
    const int kPairsPerFrame = 100000;

    void BM_EmptyLoop(benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::ClobberMemory();
    }
    BENCHMARK(BM_EmptyLoop)->Iterations(10000000);

    void BM_MarkerPairOff(benchmark::State& state)
    {
        StartAllocatorBenchMemory(false);
        for (auto _ : state)
        {
            profiler_begin_object(&kBenchMarker, nullptr);
            profiler_end();
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MarkerPairOff)->Iterations(10000000);

    void BM_TwoClockReads(benchmark::State& state)
    {
        timespec a, b;
        for (auto _ : state)
        {
            clock_gettime(CLOCK_REALTIME, &a);
            clock_gettime(CLOCK_REALTIME, &b);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
        }
    }
    BENCHMARK(BM_TwoClockReads)->Iterations(10000000);

    void BM_MarkerPairOn(benchmark::State& state)
    {
        StartAllocatorBenchMemory(false);
        KorviProfiler::Initialize();
        KorviProfiler* profiler = KorviProfiler::Get();
        profiler->SetMaxProfilerSamples(kPairsPerFrame + 16);
        profiler->SetEnabled(true);
        KorviProfiler::StartNewFrame(kModePlaying);
        int inFrame = 0;
        for (auto _ : state)
        {
            profiler_begin_object(&kBenchMarker, nullptr);
            profiler_end();
            if (++inFrame == kPairsPerFrame)
            {
                state.PauseTiming();
                KorviProfiler::RecordPreviousFrame(kModePlaying);
                KorviProfiler::StartNewFrame(kModePlaying);
                inFrame = 0;
                state.ResumeTiming();
            }
        }
        KorviProfiler::RecordPreviousFrame(kModePlaying);
        KorviProfiler::Cleanup();
    }
    BENCHMARK(BM_MarkerPairOn)->Iterations(10000000);

    // A frame as a recorded main thread leaves it: nested samples of a few markers.
    void FillFrame(ProfilerFrameData& frame, int samples)
    {
        static const ProfilerInformation kMarkers[] = {{"Camera.Render", kGroupRendering}, {"BehaviourUpdate", kGroupPlayerLoop},
                                                       {"Physics.Simulate", kGroupPhysics}, {"GUI.Repaint", kGroupGUI}};
        ProfilerFrameData::ThreadData& thread = frame.threads[0];
        thread.threadName = "Main Thread";
        thread.samples.resize(samples);
        thread.samples[0] = ProfilerSample{0, 16000.0f, nullptr, (samples - 1) / 2};
        for (int i = 1; i < samples; ++i)
            thread.samples[i] = ProfilerSample{static_cast<uint64_t>(i), 1.5f, &kMarkers[i % 4], i % 2 == 1 ? 1 : 0};
    }

    void BM_SerializeFrame100k(benchmark::State& state)
    {
        ProfilerFrameData frame(1, 1);
        FillFrame(frame, 100000);
        ProfilerWords words;
        for (auto _ : state)
        {
            words.clear();
            KorviProfiler::SerializeFrameData(frame, words);
            benchmark::DoNotOptimize(words.data());
        }
        state.counters["words"] = static_cast<double>(words.size());
        state.SetBytesProcessed(state.iterations() * words.size() * 4);
    }
    BENCHMARK(BM_SerializeFrame100k);

    void BM_MemcpyFrameBytes100k(benchmark::State& state)
    {
        ProfilerFrameData frame(1, 1);
        FillFrame(frame, 100000);
        ProfilerWords words;
        KorviProfiler::SerializeFrameData(frame, words);
        std::vector<int32_t> copy(words.size());
        for (auto _ : state)
        {
            memcpy(copy.data(), words.data(), words.size() * 4);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * words.size() * 4);
    }
    BENCHMARK(BM_MemcpyFrameBytes100k);

    class BenchConnection : public GeneralConnection
    {
    public:
        bool IsServer() const override { return true; }
    };

    // The serialised frame goes into the connection's send ring; a thread
    // reads the other end of the socket so the ring keeps draining.
    void BM_SendFrameToTool100k(benchmark::State& state)
    {
        ProfilerFrameData frame(1, 1);
        FillFrame(frame, 100000);
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        {
            state.SkipWithError("no socket pair");
            return;
        }
        std::atomic<bool> done(false);
        std::thread drain([&] {
            std::vector<char> buffer(1 << 20);
            while (recv(ends[1], buffer.data(), buffer.size(), 0) > 0)
                if (done.load())
                    break;
        });
        {
            BenchConnection connection;
            connection.RegisterConnection(1, ends[0]);
            ProfilerConnection::Initialize(connection);
            ProfilerConnection::HandleConnectionMessage(1);
            for (auto _ : state)
            {
                ProfilerConnection::Get()->SendFrameDataToEditor(frame);
                // Each send meets an empty ring: what is timed is the
                // serialisation and the copy into it, never a skipped frame.
                state.PauseTiming();
                while (connection.HasBytesToSend())
                    std::this_thread::yield();
                state.ResumeTiming();
            }
            done.store(true);
            ProfilerConnection::Cleanup();
            connection.WaitForFinish();
            connection.DisconnectAll();
        }
        shutdown(ends[1], SHUT_RDWR);
        drain.join();
        close(ends[1]);
    }
    BENCHMARK(BM_SendFrameToTool100k);

    GfxDevice* CreateQuietNullDevice(GfxDeviceRenderer, unsigned int)
    {
        GfxDeviceNull* device = KORVI_NEW(GfxDeviceNull, kMemGfxDevice)();
        device->SetRecording(false);
        return device;
    }

    template<bool kCapturing>
    void BM_FrameOfThousandDraws(benchmark::State& state)
    {
        static bool s_Started = false;
        if (!s_Started)
        {
            s_Started = true;
            RuntimeInitialize();
        }
        SetGLESGfxDeviceFactory(&CreateQuietNullDevice);
        GfxDeviceClient* client = static_cast<GfxDeviceClient*>(CreateThreadedClientGfxDevice(kGfxRendererOpenGLES20, kGfxCreateFlagThreaded));
        if (kCapturing)
            FrameDebugger::SetEnabled(true, 1);
        for (auto _ : state)
        {
            client->BeginGameViewRendering();
            client->BeginProfileEvent("Camera.Render");
            for (int draw = 0; draw < 1000; ++draw)
            {
                client->SetNextDrawCallInfo(draw + 1, 0, 0);
                client->DrawNullGeometry(kPrimitiveTriangles, 36, 1);
            }
            client->EndProfileEvent();
            client->EndGameViewRendering();
            client->FinishRendering();
        }
        FrameDebugger::SetEnabled(false, -1);
        state.SetItemsProcessed(state.iterations() * 1000);
        KORVI_DELETE(client, kMemGfxDevice);
        SetGLESGfxDeviceFactory(nullptr);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
    BENCHMARK_TEMPLATE(BM_FrameOfThousandDraws, false)->Name("BM_FrameOfThousandDraws/DebuggerOff")->Unit(benchmark::kMicrosecond)->UseRealTime();
    BENCHMARK_TEMPLATE(BM_FrameOfThousandDraws, true)->Name("BM_FrameOfThousandDraws/DebuggerCapturing")->Unit(benchmark::kMicrosecond)->UseRealTime();

    struct Owner { int value; };

    template<bool kProfiled>
    void BM_AllocateFree(benchmark::State& state)
    {
        StartAllocatorBenchMemory(kProfiled);
        Owner* owner = nullptr;
        if (kProfiled)
            // A root current on the thread, as while an object is built.
            owner = new (kMemDefault, 16, "Bench", "Owner", __FILE__, __LINE__) Owner();
        for (auto _ : state)
        {
            void* p = malloc_internal(64, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__);
            benchmark::DoNotOptimize(p);
            free_alloc_internal(p, kMemString);
        }
        if (owner)
        {
            pop_allocation_root();
            KORVI_DELETE(owner, kMemDefault);
        }
    }
    BENCHMARK_TEMPLATE(BM_AllocateFree, false)->Name("BM_AllocateFree/ProfilerOff")->Iterations(1000000);
    BENCHMARK_TEMPLATE(BM_AllocateFree, true)->Name("BM_AllocateFree/ProfilerOn")->Iterations(1000000);
}
