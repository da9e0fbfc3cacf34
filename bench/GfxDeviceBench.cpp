// The device layer's hot paths on the recording null device: committed
// vertex-declaration lookups from several threads, immediate drawing, many
// small meshes drawn one by one, and the threaded client's command and bulk
// throughput.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <vector>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Threads/CpuRelax.h"
#include "Runtime/Threads/Thread.h"
#include "bench/BenchMainWithCsvCounters.h"

namespace
{
    class BenchDeclCache : public VertexDeclarationCache
    {
    public:
        ~BenchDeclCache() override { Clear(); }

    protected:
        VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo&) override { return reinterpret_cast<VertexDeclaration*>(new int(0)); }
        void DestroyVertexDeclaration(VertexDeclaration* decl) override { delete reinterpret_cast<int*>(decl); }
    };

    void StartRuntimeOnce()
    {
        static bool started = false;
        if (!started)
        {
            started = true;
            RuntimeInitialize();
        }
    }

    BenchDeclCache* s_Cache = nullptr;
    VertexChannelsInfo s_Layouts[16];

    void SetUpCache(const benchmark::State& state)
    {
        if (state.thread_index() != 0)
            return;
        StartRuntimeOnce();
        s_Cache = new BenchDeclCache();
        for (int i = 0; i < 16; i++)
        {
            s_Layouts[i].channels[0].dimension = 3;
            s_Layouts[i].channels[1].offset = static_cast<uint8_t>(i);
            s_Cache->GetVertexDecl(s_Layouts[i]);
        }
        s_Cache->Commit();
    }

    void TearDownCache(const benchmark::State& state)
    {
        if (state.thread_index() != 0)
            return;
        delete s_Cache;
        s_Cache = nullptr;
    }
}

// Each thread makes 10^6 committed lookups per iteration.
static void BM_CommittedGetVertexDecl(benchmark::State& state)
{
    for (auto _ : state)
    {
        VertexDeclaration* last = nullptr;
        for (int i = 0; i < 1000000; i++)
            last = s_Cache->GetVertexDecl(s_Layouts[i & 15]);
        benchmark::DoNotOptimize(last);
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_CommittedGetVertexDecl)->Threads(4)->Setup(SetUpCache)->Teardown(TearDownCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 meshes of 24 vertices as single draws: the cost dynamic batching saves.
static void BM_ThousandMeshesSingleDraws(benchmark::State& state)
{
    StartRuntimeOnce();
    GfxDeviceNull device;
    device.SetRecording(false);
    VertexStreamSource stream = device.GetDefaultVertexBuffer(0, 24);
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    DrawBuffersRange range;
    range.vertexCount = 24;
    range.indexCount = 36;
    for (auto _ : state)
    {
        for (int mesh = 0; mesh < 1000; mesh++)
        {
            Matrix4x4f world;
            world.SetTranslate(Vector3f(static_cast<float>(mesh), 0, 0));
            device.SetWorldMatrix(world);
            device.BeforeDrawCall();
            device.DrawBuffers(nullptr, &stream, 1, &range, 1, nullptr, channels);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ThousandMeshesSingleDraws)->Unit(benchmark::kMicrosecond);

// A frame of immediate geometry: 24,000 vertices (one draw per 768).
static void BM_ImmediateVertices(benchmark::State& state)
{
    StartRuntimeOnce();
    GfxDeviceNull device;
    device.SetRecording(false);
    for (auto _ : state)
    {
        device.ImmediateBegin(kPrimitiveTriangles, nullptr);
        for (int i = 0; i < 24000; i++)
            device.ImmediateVertex(static_cast<float>(i), 1.0f, 2.0f);
        device.ImmediateEnd();
        device.GetDynamicVBO().SwapBuffers(0);
    }
    state.SetItemsProcessed(state.iterations() * 24000);
}
BENCHMARK(BM_ImmediateVertices)->Unit(benchmark::kMicrosecond);

// Preparing the values of a program with 20 uniforms and 4 textures.
static void BM_PrepareValues20Uniforms4Textures(benchmark::State& state)
{
    StartRuntimeOnce();
    InitializeBuiltinShaderParamNames();
    GpuProgramParameters params;
    ShaderPropertySheet local(kMemShader), global(kMemShader);
    char name[32];
    for (int i = 0; i < 20; i++)
    {
        snprintf(name, sizeof(name), "_Uniform%d", i);
        const Vector4f value(static_cast<float>(i), 1, 2, 3);
        if (i % 5 == 0)
        {
            params.AddMatrixParam(name, i, 1, 0, 4, 4, -1, nullptr);
            Matrix4x4f m;
            m.SetIdentity();
            global.SetMatrix(Prismel::FastPropertyName(name), m);
        }
        else
        {
            params.AddVectorParam(name, i, 1, 0, i % 2 ? 4 : 1, -1, nullptr);
            (i % 3 ? local : global).SetVector(Prismel::FastPropertyName(name), value);
        }
    }
    for (int t = 0; t < 4; t++)
    {
        snprintf(name, sizeof(name), "_Tex%d", t);
        params.AddTextureParam(name, 20 + t, t, kTexDim2D, nullptr);
        local.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName(name), TextureID(t + 1), kTexDim2D);
    }
    params.UpdateParamBufferSize();
    dynamic_array<uint8_t> out(kMemTempAlloc);
    for (auto _ : state)
    {
        out.resize_uninitialized(0);
        params.PrepareValues(&local, &global, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PrepareValues20Uniforms4Textures);

// The threaded device against direct calls: the same mix of small commands
// (a world matrix, a blend state, a one-range draw) recorded on this thread
// and replayed on the render thread onto a null device, and a large texture
// upload streamed through the ring against a plain memcpy of its bytes.
namespace
{
    // A null device that records neither calls nor draw ranges.
    GfxDevice* CreateQuietNullDevice(GfxDeviceRenderer renderer, unsigned int flags)
    {
        (void)renderer;
        (void)flags;
        GfxDeviceNull* device = KORVI_NEW(GfxDeviceNull, kMemGfxDevice)();
        device->SetRecording(false);
        return device;
    }

    const int kMixedCommandCount = 1000000;

    // Stands for the game's own work between device calls: a dependent chain
    // the compiler cannot drop or shorten.
    uint32_t GameWork(uint32_t seed, int steps)
    {
        for (int i = 0; i < steps; i++)
            seed = seed * 1664525u + 1013904223u;
        return seed;
    }

    // What the mixed commands use, made on the device that runs them.
    struct MixedCommandState
    {
        const DeviceBlendState* blend = nullptr;
        GfxBuffer* vb = nullptr;
        VertexStreamSource stream;
        DrawBuffersRange range;
        ChannelAssigns channels;
        Matrix4x4f world = Matrix4x4f::identity;

        explicit MixedCommandState(GfxDevice& device)
        {
            GfxBlendState blendDesc;
            blend = device.CreateBlendState(blendDesc);
            vb = device.CreateVertexBuffer();
            std::vector<uint8_t> vertices(24 * 12, 0);
            device.UpdateBuffer(vb, kGfxBufferModeDynamic, kGfxBufferLabelDefault, static_cast<unsigned int>(vertices.size()), vertices.data(), 0);
            stream.buffer = vb;
            stream.stride = 12;
            range.vertexCount = 24;
        }
    };

    // Command i of the mix: a world matrix, a blend state and a one-range draw in turn.
    inline __attribute__((always_inline)) void IssueMixedCommand(GfxDevice& device, int i, Matrix4x4f& world, const DeviceBlendState* blend,
        const VertexStreamSource& stream, const DrawBuffersRange& range, const ChannelAssigns& channels)
    {
        switch (i % 3)
        {
            case 0:
                world.Get(0, 3) = static_cast<float>(i);
                device.SetWorldMatrix(world);
                break;
            case 1:
                device.SetBlendState(blend);
                break;
            default:
                device.DrawBuffers(nullptr, &stream, 1, &range, 1, nullptr, channels);
                break;
        }
    }

    void RunMixedCommands(GfxDevice& device, int gameWorkSteps = 0)
    {
        const MixedCommandState made(device);
        const DeviceBlendState* blend = made.blend;
        const VertexStreamSource stream = made.stream;
        const DrawBuffersRange range = made.range;
        const ChannelAssigns channels = made.channels;
        Matrix4x4f world = made.world;
        uint32_t game = 1;
        for (int i = 0; i < kMixedCommandCount; i++)
        {
            if (gameWorkSteps > 0)
                game = GameWork(game, gameWorkSteps);
            IssueMixedCommand(device, i, world, blend, stream, range, channels);
        }
        device.DeleteBuffer(made.vb);
        benchmark::DoNotOptimize(game);
    }
}

namespace
{
    // The mixed commands on a device the factory makes, called directly,
    // with gameWorkSteps of game work before each command.
    void RunMixedCommandsDirectBench(benchmark::State& state, GfxDeviceFactory factory, int gameWorkSteps)
    {
        StartRuntimeOnce();
        GfxDevice* device = factory(kGfxRendererNull, 0);
        for (auto _ : state)
            RunMixedCommands(*device, gameWorkSteps);
        state.counters["ns/command"] = benchmark::Counter(static_cast<double>(state.iterations()) * kMixedCommandCount,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        KORVI_DELETE(device, kMemGfxDevice);
    }

    // The same through a threaded client whose render thread runs a device
    // the factory makes.
    void RunMixedCommandsThreadedBench(benchmark::State& state, GfxDeviceFactory factory, int gameWorkSteps)
    {
        StartRuntimeOnce();
        SetGLESGfxDeviceFactory(factory);
        GfxDeviceClient* client = static_cast<GfxDeviceClient*>(CreateThreadedClientGfxDevice(kGfxRendererOpenGLES20, kGfxCreateFlagThreaded));
        ThreadedStreamBuffer& ring = *client->GetCurrentCommandQueue();
        const double waitBefore = ring.GetWriteWaitSeconds();
        const double readWaitBefore = ring.GetReadWaitSeconds();
        for (auto _ : state)
        {
            RunMixedCommands(*client, gameWorkSteps);
            // Counted until the render thread has replayed every command.
            client->FinishRendering();
        }
        const double commands = static_cast<double>(state.iterations()) * kMixedCommandCount;
        state.counters["ns/command"] = benchmark::Counter(commands, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // Per 10^6 commands: the time the recording thread sat blocked on a full ring.
        state.counters["writer_wait_ms"] = benchmark::Counter((ring.GetWriteWaitSeconds() - waitBefore) * 1e3, benchmark::Counter::kAvgIterations);
        // And the time the render thread slept for commands (both asleep at
        // once means each waits for the other to wake up).
        state.counters["render_wait_ms"] = benchmark::Counter((ring.GetReadWaitSeconds() - readWaitBefore) * 1e3, benchmark::Counter::kAvgIterations);
        KORVI_DELETE(client, kMemGfxDevice);
        SetGLESGfxDeviceFactory(nullptr);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
}

static void BM_MixedCommandsDirect(benchmark::State& state)
{
    RunMixedCommandsDirectBench(state, &CreateQuietNullDevice, 0);
}
BENCHMARK(BM_MixedCommandsDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_MixedCommandsThreaded(benchmark::State& state)
{
    RunMixedCommandsThreadedBench(state, &CreateQuietNullDevice, 0);
}
BENCHMARK(BM_MixedCommandsThreaded)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same commands from a main thread that also does game work between them
// (arg: steps of work per command), directly and threaded. Once the render
// thread keeps up, the recording thread should never wait.
static void BM_MixedCommandsWithGameWorkDirect(benchmark::State& state)
{
    RunMixedCommandsDirectBench(state, &CreateQuietNullDevice, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_MixedCommandsWithGameWorkDirect)->Arg(0)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_MixedCommandsWithGameWorkThreaded(benchmark::State& state)
{
    RunMixedCommandsThreadedBench(state, &CreateQuietNullDevice, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_MixedCommandsWithGameWorkThreaded)->Arg(0)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the threaded figure: the mixed commands' bytes, as the
// stream lays them out (68, 16 and 48 bytes for a matrix, a blend state
// and a draw that repeats the layout of the draw before it), through a plain ring of the device ring's size between the
// recording thread and a reader thread that loads every word. The writer
// publishes every 4 KiB; the reader stays 64 KiB behind the writer until
// the writer ends its run (so it never takes the lines being written), looks
// at the writer's position every 32 pauses and gives the room back every 128
// items. No device call and no decoding: what moving those lines from one
// core to the other costs on its own.
namespace
{
    const uint32_t kMixedCommandBytes[3] = { 68, 16, 48 };
    const uint64_t kPlainRingBatchBytes = 4096;
    const uint64_t kPlainRingReaderLag = 64 * 1024;
    const int kPlainRingPausesPerLook = 32;

    struct MixedBytesRing
    {
        std::vector<char> bytes;
        alignas(64) std::atomic<uint64_t> written{ 0 };
        alignas(64) std::atomic<uint64_t> read{ 0 };
        // Where the writer's current run ends once it has ended it: the
        // reader then reads up to it without keeping its distance.
        alignas(64) std::atomic<uint64_t> runEnd{ 0 };
        std::atomic<bool> stop{ false };
        uint64_t sum = 0;
    };

    // The ring size is a power of two, so a position's offset is a mask away.
    static_assert((kGfxCommandQueueSize & (kGfxCommandQueueSize - 1)) == 0, "the plain ring masks positions");
    const uint64_t kMixedBytesRingMask = kGfxCommandQueueSize - 1;

    // Items never straddle the ring end: one that would starts at the ring start.
    inline uint64_t MixedBytesSlot(uint64_t position, uint32_t size)
    {
        const uint64_t offset = position & kMixedBytesRingMask;
        return offset + size > kGfxCommandQueueSize ? position + (kGfxCommandQueueSize - offset) : position;
    }

    void* MixedBytesReaderEntry(void* userData)
    {
        MixedBytesRing* ring = static_cast<MixedBytesRing*>(userData);
        uint64_t position = 0, writtenSeen = 0, sum = 0;
        for (uint64_t item = 0;; item++)
        {
            const uint32_t itemSize = kMixedCommandBytes[item % 3];
            const uint64_t slot = MixedBytesSlot(position, itemSize);
            const uint64_t need = slot + itemSize;
            if (writtenSeen < need)
            {
                // Caught up: everything read goes back before the wait.
                ring->read.store(position, std::memory_order_release);
                for (;;)
                {
                    writtenSeen = ring->written.load(std::memory_order_acquire);
                    if (writtenSeen >= need + kPlainRingReaderLag || (writtenSeen >= need && ring->runEnd.load(std::memory_order_acquire) >= need))
                        break;
                    if (ring->stop.load(std::memory_order_relaxed))
                    {
                        ring->sum = sum;
                        return nullptr;
                    }
                    for (int pause = 0; pause < kPlainRingPausesPerLook; pause++)
                        CpuRelax();
                }
                // What the reader takes without looking again.
                if (writtenSeen < need + kPlainRingReaderLag)
                    writtenSeen = need;
                else
                    writtenSeen -= kPlainRingReaderLag;
            }
            const char* source = ring->bytes.data() + (slot & kMixedBytesRingMask);
            for (uint32_t i = 0; i + 8 <= itemSize; i += 8)
            {
                uint64_t word;
                memcpy(&word, source + i, sizeof(word));
                sum += word;
            }
            position = slot + itemSize;
            if (item % 128 == 127)
                ring->read.store(position, std::memory_order_release);
        }
    }
}

static void BM_MixedCommandBytesThroughPlainRing(benchmark::State& state)
{
    MixedBytesRing ring;
    ring.bytes.assign(kGfxCommandQueueSize, 0);
    const uint64_t size = ring.bytes.size();
    char payload[128] = {};
    uint64_t position = 0, published = 0, readSeen = 0, item = 0;
    Thread reader;
    reader.Run(MixedBytesReaderEntry, &ring);
    for (auto _ : state)
    {
        for (int i = 0; i < kMixedCommandCount; i++, item++)
        {
            const uint32_t itemSize = kMixedCommandBytes[item % 3];
            const uint64_t slot = MixedBytesSlot(position, itemSize);
            while (slot + itemSize - readSeen > size)
            {
                readSeen = ring.read.load(std::memory_order_acquire);
                if (slot + itemSize - readSeen > size)
                    CpuRelax();
            }
            payload[0] = static_cast<char>(i);
            char* destination = ring.bytes.data() + (slot & kMixedBytesRingMask);
            switch (item % 3)
            {
                case 0: memcpy(destination, payload, 68); break;
                case 1: memcpy(destination, payload, 16); break;
                default: memcpy(destination, payload, 48); break;
            }
            position = slot + itemSize;
            if (position - published >= kPlainRingBatchBytes)
            {
                ring.written.store(position, std::memory_order_release);
                published = position;
            }
        }
        // Counted until the reader has every byte, as the threaded figure
        // is counted until the render thread has replayed every command.
        ring.written.store(position, std::memory_order_release);
        ring.runEnd.store(position, std::memory_order_release);
        published = position;
        while ((readSeen = ring.read.load(std::memory_order_acquire)) != position)
            CpuRelax();
    }
    ring.stop.store(true, std::memory_order_relaxed);
    reader.WaitForExit(false);
    state.counters["ns/command"] = benchmark::Counter(static_cast<double>(state.iterations()) * kMixedCommandCount,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(ring.sum);
}
BENCHMARK(BM_MixedCommandBytesThroughPlainRing)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace
{
    const size_t kUploadBytes = 16u * 1024 * 1024;
}

static void BM_StreamedTextureUpload16MiB(benchmark::State& state)
{
    StartRuntimeOnce();
    SetGLESGfxDeviceFactory(&CreateQuietNullDevice);
    GfxDeviceClient* client = static_cast<GfxDeviceClient*>(CreateThreadedClientGfxDevice(kGfxRendererOpenGLES20, kGfxCreateFlagThreaded));
    std::vector<uint8_t> pixels(kUploadBytes);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<uint8_t>(i * 13);
    for (auto _ : state)
    {
        client->UploadTexture2D(TextureID(1), kTexDim2D, pixels.data(), static_cast<int>(pixels.size()), 2048, 2048, 4, 1, 0, 0, kTexColorSpaceLinear);
        client->FinishRendering();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kUploadBytes));
    KORVI_DELETE(client, kMemGfxDevice);
    SetGLESGfxDeviceFactory(nullptr);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}
BENCHMARK(BM_StreamedTextureUpload16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Memcpy16MiB(benchmark::State& state)
{
    std::vector<uint8_t> source(kUploadBytes, 7), destination(kUploadBytes);
    for (auto _ : state)
    {
        memcpy(destination.data(), source.data(), kUploadBytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kUploadBytes));
}
BENCHMARK(BM_Memcpy16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 meshes of 24 vertices through RenderMultipleMeshes: dynamically
// batched (arg 1) against each drawn alone through its node (arg 0).
namespace
{
    void DrawBenchNode(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subset)
    {
        (void)subset;
        const RenderNode& node = queue.GetNode(nodeIndex);
        MeshBuffers buffers;
        static_cast<const MeshRenderingData*>(node.rendererData)->ExtractMeshBuffers(channels.GetSourceMap(), buffers, false, false);
        const SubMesh& sm = static_cast<const MeshRenderingData*>(node.rendererData)->GetSharedMeshData()->m_SubMeshes[0];
        DrawBuffersRange range;
        range.indexCount = sm.indexCount;
        range.vertexCount = sm.vertexCount;
        GfxDevice& device = GetGfxDevice();
        device.BeforeDrawCall();
        device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl, channels);
    }
}

static void BM_ThousandMeshesRenderMultiple(benchmark::State& state)
{
    StartRuntimeOnce();
    GfxDeviceNull device;
    device.SetRecording(false);
    SetGfxDevice(&device);
    const uint32_t channelsMask = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTexCoord0);
    SharedMeshData* mesh = KORVI_NEW(SharedMeshData, kMemVertexData)();
    mesh->m_VertexData.Resize(24, channelsMask, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    mesh->m_IndexBuffer.resize_initialized(36 * 2, 0);
    uint16_t* indices = reinterpret_cast<uint16_t*>(mesh->m_IndexBuffer.data());
    for (int i = 0; i < 36; i++)
        indices[i] = static_cast<uint16_t>(i % 24);
    SubMesh sm;
    sm.indexCount = 36;
    sm.vertexCount = 24;
    mesh->m_SubMeshes.push_back(sm);
    MeshBuffers buffers;
    buffers.indexBuffer = device.CreateIndexBuffer();
    buffers.vertexStreams[0] = device.GetDefaultVertexBuffer(0, 24);
    buffers.vertexStreamCount = 1;
    MeshRenderingData rendering(mesh, &buffers);
    RenderNodeQueue queue;
    std::vector<RenderMultipleItem> items;
    for (int i = 0; i < 1000; i++)
    {
        RenderNode node;
        node.sharedData.flags.SetRendererType(kRendererMesh);
        node.rendererData = &rendering;
        node.sharedData.transformInfo.worldMatrix.SetTranslate(Vector3f(static_cast<float>(i), 0, 0));
        node.renderCallback = &DrawBenchNode;
        items.push_back(RenderMultipleItem{ queue.AddNode(node), 0 });
    }
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    channels.Bind(kShaderChannelNormal, 1);
    channels.Bind(kShaderChannelTexCoord0, 2);
    RenderMultipleData data;
    data.items = items.data();
    data.count = 1000;
    data.allowDynamicBatching = state.range(0) != 0;
    for (auto _ : state)
    {
        RenderMultipleMeshes(queue, data, channels);
        device.GetDynamicVBO().SwapBuffers(0);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["device_draws_per_frame"] = benchmark::Counter(
        static_cast<double>(device.GetDrawCount() + device.GetDynamicVBO().GetDrawCount()), benchmark::Counter::kAvgIterations);
    SetGfxDevice(nullptr);
    device.DeleteBuffer(buffers.indexBuffer);
    mesh->Release(kMemVertexData);
}
BENCHMARK(BM_ThousandMeshesRenderMultiple)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The two sides of the threaded figure apart, on one thread: the client
// records 2,000 of the mixed commands into its ring, then a worker without
// a thread of its own replays them (one RunCommand call each), and so on;
// no line moves between cores. ns/command is the whole, client_ns and
// worker_ns its two parts.
static void BM_MixedCommandsRecordThenReplayOneThread(benchmark::State& state)
{
    StartRuntimeOnce();
    SetGLESGfxDeviceFactory(&CreateQuietNullDevice);
    {
        GfxDeviceClient client(true, kGfxCreateFlagNoRealDevice, kGfxCommandQueueSize);
        GfxDeviceWorker* worker = CreateGfxDeviceWorker(kGfxMaxDisplayListDepth, client.GetCurrentCommandQueue());
        client.SetRealGfxDevice(worker->Startup(kGfxRendererOpenGLES20, false, false));
        ThreadedStreamBuffer& ring = *client.GetCurrentCommandQueue();
        // The reader here never waits for a writer to get ahead: the writer
        // is this thread.
        ring.SetReadResumeSpace(0);
        const auto replayAll = [&]()
        {
            client.SubmitCommands();
            while (ring.HasDataToRead())
                worker->RunCommand(ring);
            ring.ReadReleaseData();
        };
        MixedCommandState made(client);
        replayAll();
        const int kChunk = 2000;
        double recordSeconds = 0, replaySeconds = 0;
        for (auto _ : state)
        {
            for (int i = 0; i < kMixedCommandCount;)
            {
                const auto start = std::chrono::steady_clock::now();
                for (int end = i + kChunk; i < end; i++)
                    IssueMixedCommand(client, i, made.world, made.blend, made.stream, made.range, made.channels);
                client.SubmitCommands();
                const auto recorded = std::chrono::steady_clock::now();
                for (int c = 0; c < kChunk; c++)
                    worker->RunCommand(ring);
                ring.ReadReleaseData();
                const auto replayed = std::chrono::steady_clock::now();
                recordSeconds += std::chrono::duration<double>(recorded - start).count();
                replaySeconds += std::chrono::duration<double>(replayed - recorded).count();
            }
        }
        const double commands = static_cast<double>(state.iterations()) * kMixedCommandCount;
        state.counters["ns/command"] = benchmark::Counter(commands, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["client_ns"] = recordSeconds * 1e9 / commands;
        state.counters["worker_ns"] = replaySeconds * 1e9 / commands;
        client.DeleteBuffer(made.vb);
        replayAll();
        // The worker goes after the client: it destroys the real device.
        KORVI_DELETE(worker, kMemGfxDevice);
    }
    SetGLESGfxDeviceFactory(nullptr);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}
BENCHMARK(BM_MixedCommandsRecordThenReplayOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs report different counters (see BenchMainWithCsvCounters.h).
KORVI_BENCHMARK_MAIN_WITH_CSV_COUNTERS()
