// Mesh stored-form throughput: reading a stored vertex-data record of 100,000
// vertices (the mesh's own 65,535-vertex limit is checked on load, so whole
// meshes are measured at that size) against a plain memcpy of the same bytes,
// and decompressing a compressed mesh. Bytes per second are of the stored form.
// Drawing: 10,000 GetMeshBuffers with their declaration lookups per frame
// against a std::unordered_map lookup of the same keys; 10,000 dynamic chunks
// of 4 vertices per frame against memcpy of the same bytes into one
// preallocated buffer (both on the recording null device, recording off);
// uploading a 65,535-vertex mesh on Mesa against glBufferData of the same bytes.
// Measured on the shared machine (load 7-10, medians of 5): GetMeshBuffers
// 1.6x the hash-map lookup (target at most 2x; it answers from the mesh's
// kept answer, without which it is about 5x). The chunks (load 5-11, one
// core, medians of 10 interleaved repetitions, three rounds, the code before
// in processes alternating with it): 4.1-4.7x the memcpy through the
// streaming buffer's own class, 4.9-5.3x through the pointer-handing form
// the engine's drawing code calls and 5.4-6.4x through the base interface
// (before 6.3-7.7x, 6.8-8.6x and 8.3-10.4x); target at most 3x, not
// reached, and below what a chunk's state and checks cost on their own:
// memcpy plus only the stores of the state a chunk must leave is 2.3-2.5x,
// with the least of its checks 3.4-3.6x
// (BM_ChunkStateStoresOnly10k). No allocation once warm. Chunk records are
// kept by the null device's instance only, so these chunks write none.
// Renderer nodes and sprite batches: see their section before the last.
// Deformation and editing: see the section at the end.
#include <benchmark/benchmark.h>
#include <cstring>
#include <SDL/SDL.h>
#include <cstdlib>
#include <unordered_map>
#include <vector>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Mesh/GenericDynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "bench/EngineAllocationCount.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Mesh/SpriteRendererGeometryJob.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include <string>
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

namespace
{
    const uint32_t kAllButSecondUV = kVertexChannelMaskAll & ~(1u << kShaderChannelTexCoord1) & ~(1u << kShaderChannelTexCoord2) &
        ~(1u << kShaderChannelTexCoord3);

    void StartEngine()
    {
        static bool s_Started = false;
        if (s_Started)
            return;
        s_Started = true;
        RuntimeInitialize();
        InitializeEngineNoGraphics();
    }

    void FillVertices(VertexData& data)
    {
        const uint32_t n = data.GetVertexCount();
        StrideIterator<Vector3f> v = data.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        StrideIterator<Vector3f> normal = data.MakeStrideIterator<Vector3f>(kShaderChannelNormal);
        StrideIterator<Vector2f> uv = data.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0);
        StrideIterator<Vector4f> t = data.MakeStrideIterator<Vector4f>(kShaderChannelTangent);
        StrideIterator<ColorRGBA32> c = data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor);
        for (uint32_t i = 0; i < n; i++)
        {
            const float a = i * 0.001F;
            v[i] = Vector3f(std::sin(a) * 10, std::cos(a) * 10, a);
            normal[i] = Normalize(Vector3f(std::sin(a), std::cos(a), 0.5F));
            uv[i] = Vector2f(std::fmod(a, 1.0F), std::fmod(a * 3, 1.0F));
            t[i] = Vector4f(Normalize(Vector3f(std::cos(a), -std::sin(a), 0.1F)), (i & 1) ? 1.0F : -1.0F);
            c[i] = ColorRGBA32(uint8_t(i), uint8_t(i >> 8), 128, 255);
        }
    }

    template<class T>
    dynamic_array<uint8_t> Write(T& value)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        writer.Transfer(value, "Base");
        cache.CompleteWriting();
        return bytes;
    }

    dynamic_array<uint8_t> WriteMesh(Mesh& mesh)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        mesh.VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
        return bytes;
    }

    Mesh* MakeBigMesh(uint32_t n)
    {
        StartEngine();
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->ResizeVertices(n, kAllButSecondUV);
        FillVertices(mesh->GetWritableVertexData());
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        for (uint32_t i = 0; i + 2 < n; i++)
        {
            indices.push_back(uint16_t(i));
            indices.push_back(uint16_t(i + 1));
            indices.push_back(uint16_t(i + 2));
        }
        mesh->SetIndexBuffer(indices.data(), static_cast<uint32_t>(indices.size()));
        mesh->GetWritableSubMeshes()[0].indexCount = static_cast<uint32_t>(indices.size());
        mesh->GetWritableSubMeshes()[0].vertexCount = n;
        return mesh;
    }
}

static void BM_VertexDataRead100k(benchmark::State& state)
{
    VertexData data;
    data.Resize(100000, kAllButSecondUV, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    FillVertices(data);
    dynamic_array<uint8_t> bytes = Write(data);
    for (auto _ : state)
    {
        VertexData read;
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        reader.Transfer(read, "Base");
        cache.End();
        benchmark::DoNotOptimize(read.GetDataPtr());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VertexDataRead100k);

static void BM_MemcpyVertexBytes100k(benchmark::State& state)
{
    VertexData data;
    data.Resize(100000, kAllButSecondUV, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
    dynamic_array<uint8_t> bytes = Write(data);
    for (auto _ : state)
    {
        // The reader's own work includes a fresh block, so the copy gets one
        // too (uncleared: the reader does not clear what it reads into).
        uint8_t* block = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(kMemVertexData, bytes.size() + kVertexDataSpareBytes, kVertexDataAlignment));
        memcpy(block, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(block);
        KORVI_FREE(kMemVertexData, block);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MemcpyVertexBytes100k);

static void BM_MeshRead65535(benchmark::State& state)
{
    Mesh* source = MakeBigMesh(65535);
    dynamic_array<uint8_t> bytes = WriteMesh(*source);
    for (auto _ : state)
    {
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        mesh->VirtualRedirectTransfer(reader);
        cache.End();
        benchmark::DoNotOptimize(mesh->GetVertexCount());
        DestroySingleObject(mesh);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    DestroySingleObject(source);
}
BENCHMARK(BM_MeshRead65535);

static void BM_MemcpyMeshBytes65535(benchmark::State& state)
{
    Mesh* source = MakeBigMesh(65535);
    dynamic_array<uint8_t> bytes = WriteMesh(*source);
    dynamic_array<uint8_t> copy(kMemTempAlloc);
    copy.resize_uninitialized(bytes.size());
    for (auto _ : state)
    {
        memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    DestroySingleObject(source);
}
BENCHMARK(BM_MemcpyMeshBytes65535);

static void BM_Decompress65535(benchmark::State& state)
{
    Mesh* source = MakeBigMesh(65535);
    CompressedMesh record;
    record.Compress(*source, CompressedMesh::GetQuality(static_cast<int>(state.range(0))));
    const int64_t packed = int64_t(Write(record).size());
    for (auto _ : state)
    {
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        benchmark::DoNotOptimize(record.Decompress(*mesh));
        DestroySingleObject(mesh);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * packed);
    state.counters["packed_bytes"] = double(packed);
    state.counters["vertices_per_s"] = benchmark::Counter(double(state.iterations()) * 65535, benchmark::Counter::kIsRate);
    DestroySingleObject(source);
}
BENCHMARK(BM_Decompress65535)->Arg(1)->Arg(3);

namespace
{
    const int kDrawsPerFrame = 10000;
    const int kMeshesDrawn = 100;

    GfxDeviceNull& NullDevice()
    {
        static GfxDeviceNull* s_Device = nullptr;
        if (s_Device == nullptr)
        {
            s_Device = new GfxDeviceNull();
            s_Device->SetRecording(false);
        }
        SetGfxDevice(s_Device);
        return *s_Device;
    }

    Mesh* MakeSmallMesh(uint32_t channels)
    {
        StartEngine();
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->ResizeVertices(24, channels);
        const uint16_t indices[6] = { 0, 1, 2, 2, 1, 3 };
        mesh->SetIndexBuffer(indices, 6);
        mesh->GetWritableSubMeshes()[0].indexCount = 6;
        mesh->GetWritableSubMeshes()[0].vertexCount = 24;
        return mesh;
    }
}

// 100 meshes in four layouts, each drawn 100 times a frame by a shader reading
// position, normal, colour and one texture coordinate.
static void BM_GetMeshBuffers10k(benchmark::State& state)
{
    NullDevice();
    const uint32_t layouts[4] = { 0x0B, 0x0F, 0x8B, 0x09 };
    std::vector<Mesh*> meshes;
    for (int m = 0; m < kMeshesDrawn; m++)
        meshes.push_back(MakeSmallMesh(layouts[m % 4]));
    const uint32_t shaderChannels = 0x0F;
    for (auto _ : state)
    {
        for (int d = 0; d < kDrawsPerFrame; d++)
        {
            MeshBuffers buffers;
            benchmark::DoNotOptimize(meshes[d % kMeshesDrawn]->GetMeshBuffers(buffers, shaderChannels));
            benchmark::DoNotOptimize(buffers.vertexDecl);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerFrame);
    for (Mesh* mesh : meshes)
        DestroySingleObject(mesh);
}
BENCHMARK(BM_GetMeshBuffers10k);

// The same keys, (format id << 32) | mask, looked up in a hash map.
static void BM_UnorderedMapDeclarationLookup10k(benchmark::State& state)
{
    std::unordered_map<uint64_t, void*> map;
    std::vector<uint64_t> keys;
    for (int m = 0; m < kMeshesDrawn; m++)
        keys.push_back((uint64_t(m % 4 + 1) << 32) | 0x0F);
    for (uint64_t key : keys)
        map[key] = &map;
    for (auto _ : state)
        for (int d = 0; d < kDrawsPerFrame; d++)
            benchmark::DoNotOptimize(map.find(keys[d % kMeshesDrawn])->second);
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerFrame);
}
BENCHMARK(BM_UnorderedMapDeclarationLookup10k);

namespace
{
    struct ChunkVertex
    {
        float x, y, z;
        uint32_t colour;
        float u, v;
    };
    const ChunkVertex kQuadVertices[4] = { { 0, 0, 0, ~0u, 0, 0 }, { 1, 0, 0, ~0u, 1, 0 }, { 1, 1, 0, ~0u, 1, 1 }, { 0, 1, 0, ~0u, 0, 1 } };
}

// A frame of 10,000 chunks of 4 vertices, each written, released and (with
// the frame) swapped; buffers made in the first frame are reused after it.
// Calls reach the chunk operations through the type the caller holds; with
// kPointersForm through the GetChunk form that also hands out the pointers,
// which the engine's drawing code calls.
template<class VBO, bool kPointersForm = false>
static void RunChunkFrames(benchmark::State& state, GenericDynamicVBO& owner, VBO& vbo)
{
    size_t buffersAfterWarmUp = 0;
    uint64_t frames = 0;
    const auto frame = [&]() {
        for (int c = 0; c < kDrawsPerFrame; c++)
        {
            DynamicVBOChunkHandle handle;
            void* vertices = nullptr;
            void* indices = nullptr;
            const bool ok = kPointersForm ? vbo.GetChunk(sizeof(ChunkVertex), 4, 0, kPrimitiveTriangleStrip, &vertices, &indices, &handle)
                                          : vbo.GetChunk(sizeof(ChunkVertex), 4, 0, kPrimitiveTriangleStrip, &handle);
            if (!ok)
            {
                state.SkipWithError("chunk refused");
                return;
            }
            memcpy(kPointersForm ? vertices : handle.vbPtr, kQuadVertices, sizeof(kQuadVertices));
            vbo.ReleaseChunk(handle, 4, 0);
        }
        vbo.SwapBuffers(static_cast<uint16_t>(DynamicVBO::GetFrameIndex()));
        DynamicVBO::NextFrame();
    };
    for (auto _ : state)
    {
        frame();
        if (++frames == 1)
            buffersAfterWarmUp = owner.GetVertexBufferCount();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerFrame);
    state.counters["buffers_made_after_warm_up"] = double(owner.GetVertexBufferCount() - buffersAfterWarmUp);
    // Blocks the engine hands out per frame once warmed up (chunks should need none).
    const int kCountedFrames = 4;
    EngineAllocationCount count;
    count.Start();
    for (int f = 0; f < kCountedFrames; ++f)
        frame();
    state.counters["allocations_per_frame"] = double(count.Stop()) / kCountedFrames;
}

// Through the streaming buffer's own class (its short chunk path inlined).
static void BM_DynamicVBOChunks10k(benchmark::State& state)
{
    GenericDynamicVBO vbo(NullDevice(), kGfxBufferModeStream, kDynamicVBOMinVertexBytes, kDynamicVBOMinIndexBytes);
    RunChunkFrames(state, vbo, vbo);
}
BENCHMARK(BM_DynamicVBOChunks10k);

// Through the base interface, as the engine's drawing code reaches the
// device's dynamic buffer: two virtual calls a chunk.
static void BM_DynamicVBOChunks10kThroughBase(benchmark::State& state)
{
    GenericDynamicVBO vbo(NullDevice(), kGfxBufferModeStream, kDynamicVBOMinVertexBytes, kDynamicVBOMinIndexBytes);
    DynamicVBO* base = &vbo;
    // The compiler may no longer know which class base points at.
    benchmark::DoNotOptimize(base);
    RunChunkFrames(state, vbo, *base);
}
BENCHMARK(BM_DynamicVBOChunks10kThroughBase);

// Through the base interface's pointer-handing GetChunk form, as the
// engine's drawing and batching call it (and the virtual ReleaseChunk).
static void BM_DynamicVBOChunks10kThroughBasePointersForm(benchmark::State& state)
{
    GenericDynamicVBO vbo(NullDevice(), kGfxBufferModeStream, kDynamicVBOMinVertexBytes, kDynamicVBOMinIndexBytes);
    DynamicVBO* base = &vbo;
    benchmark::DoNotOptimize(base);
    RunChunkFrames<DynamicVBO, true>(state, vbo, *base);
}
BENCHMARK(BM_DynamicVBOChunks10kThroughBasePointersForm);

// The least a chunk can cost whatever the code around it: memcpy of the same
// bytes plus only the state a chunk has to leave, in as few stores as it
// takes (the caller's new handle; the handle's pointers, id and frame word;
// the chunk's entry as the streaming buffer writes it; its counts and
// released mark at the release; one word for the next position and id,
// written at both), with no lookup and no call. Without kChecks nothing is
// checked; with it, each check a chunk has to make is one load and compare
// against state in memory, as the least of them (the new handle; the
// frame's reservation of ids; the stride the position is aligned to; lost
// buffers and the frame as one word, as if they lay side by side; the room
// left, the byte limit folded into it; at the release the handle, its frame
// and the reserved count). Nothing else of the chunk path is there: no
// quads, no modes, no other thread's ids, no way out but an error.
template<bool kChecks>
static void BM_ChunkStateStoresOnly10k(benchmark::State& state)
{
    struct Stream
    {
        uint64_t head = 0;
        uint64_t open = 0;
        uint64_t frameAndGeneration = 1;
        uint32_t idEnd = kDrawsPerFrame;
        uint32_t alignedTo = sizeof(ChunkVertex);
        uint32_t writeEnd = sizeof(kQuadVertices) * kDrawsPerFrame + 1;
        uint8_t* vertices = nullptr;
        GenericDynamicVBOChunk* entries = nullptr;
    };
    std::vector<uint8_t> buffer(sizeof(kQuadVertices) * kDrawsPerFrame);
    std::vector<GenericDynamicVBOChunk> entries(kDrawsPerFrame);
    Stream stream;
    stream.vertices = buffer.data();
    stream.entries = entries.data();
    Stream* const s = &stream;
    // Kept in memory, as an instance's state is across its callers' copies.
    benchmark::DoNotOptimize(s);
    // What the frame index and the lost-buffer count read as.
    uint64_t frameAndGeneration = 1;
    benchmark::DoNotOptimize(&frameAndGeneration);
    GfxBuffer* const vertexBuffer = reinterpret_cast<GfxBuffer*>(buffer.data());
    const uint32_t stride = sizeof(ChunkVertex), vertices = 4;
    for (auto _ : state)
    {
        for (int c = 0; c < kDrawsPerFrame; c++)
        {
            DynamicVBOChunkHandle handle;
            // Held by the caller, as the chunk's callers hold theirs.
            benchmark::DoNotOptimize(&handle);
            const uint64_t head = s->head;
            const uint32_t position = static_cast<uint32_t>(head);
            const uint32_t id = static_cast<uint32_t>(head >> 32);
            if (kChecks &&
                (handle.id >= 0 || frameAndGeneration != s->frameAndGeneration || id >= s->idEnd || stride != s->alignedTo ||
                    static_cast<uint64_t>(position) + stride * vertices >= s->writeEnd))
            {
                state.SkipWithError("checked out");
                return;
            }
            handle.vbPtr = s->vertices + position;
            const uint64_t idAndFrame = DynamicVBOChunkHandle::PackIdAndFrame(static_cast<int32_t>(id), 1);
            handle.SetIdAndFrame(idAndFrame);
            if (kChecks)
                s->open = idAndFrame;
            s->head = position | static_cast<uint64_t>(id + 1) << 32;
            GenericDynamicVBOChunk::WritePlaced(s->entries + id, stride, vertices, 0, kPrimitiveTriangleStrip, vertexBuffer, position, nullptr, 0, 1);
            memcpy(handle.vbPtr, kQuadVertices, sizeof(kQuadVertices));
            if (kChecks && (handle.IdAndFrame() != s->open || frameAndGeneration != s->frameAndGeneration ||
                               GenericDynamicVBOChunk::VerticesOf(s->entries[id].Counts()) < vertices))
            {
                state.SkipWithError("checked out");
                return;
            }
            GenericDynamicVBOChunk& entry = s->entries[id];
            entry.SetCounts(GenericDynamicVBOChunk::PackCounts(vertices, 0));
            entry.released = true;
            s->head = (position + vertices * stride) | static_cast<uint64_t>(id + 1) << 32;
        }
        s->head = 0;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerFrame);
}
BENCHMARK_TEMPLATE(BM_ChunkStateStoresOnly10k, false);
BENCHMARK_TEMPLATE(BM_ChunkStateStoresOnly10k, true);

static void BM_MemcpyChunks10k(benchmark::State& state)
{
    std::vector<uint8_t> buffer(sizeof(kQuadVertices) * kDrawsPerFrame);
    for (auto _ : state)
    {
        for (int c = 0; c < kDrawsPerFrame; c++)
            memcpy(buffer.data() + c * sizeof(kQuadVertices), kQuadVertices, sizeof(kQuadVertices));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerFrame);
}
BENCHMARK(BM_MemcpyChunks10k);

namespace
{
    GfxDeviceGLES* GLESDevice()
    {
        static GfxDeviceGLES* s_Device = nullptr;
        static bool s_Tried = false;
        if (!s_Tried)
        {
            s_Tried = true;
            setenv("SDL_VIDEODRIVER", "dummy", 0);
            setenv("EGL_PLATFORM", "surfaceless", 0);
            StartEngine();
            if (SDL_Init(SDL_INIT_VIDEO) != 0 || !ContextGLES::Create())
                return nullptr;
            ContextGLES::RegisterDisplayContext();
            s_Device = static_cast<GfxDeviceGLES*>(CreateGLESGfxDevice(kGfxRendererOpenGLES20));
        }
        if (s_Device != nullptr)
            SetGfxDevice(s_Device);
        return s_Device;
    }
}

// A 65,535-vertex mesh marked changed and uploaded again, each time.
static void BM_MeshUploadGLES65535(benchmark::State& state)
{
    if (GLESDevice() == nullptr)
    {
        state.SkipWithError("no GLES context");
        return;
    }
    Mesh* mesh = MakeBigMesh(65535);
    MeshBuffers buffers;
    mesh->GetMeshBuffers(buffers, mesh->GetVertexData().GetChannelMask());
    for (auto _ : state)
    {
        mesh->GetWritableVertexData();
        mesh->SetIndexBuffer(reinterpret_cast<const uint16_t*>(mesh->GetIndexBuffer().data()), mesh->GetTotalIndexCount());
        mesh->CreateMeshIfNeeded();
        GLESDevice()->GetApi().glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(mesh->GetVertexData().GetDataSize()) + int64_t(mesh->GetIndexBuffer().size())));
    DestroySingleObject(mesh);
}
BENCHMARK(BM_MeshUploadGLES65535);

// The same vertex and index bytes through glBufferData into two GL buffers.
static void BM_GlBufferData65535(benchmark::State& state)
{
    GfxDeviceGLES* device = GLESDevice();
    if (device == nullptr)
    {
        state.SkipWithError("no GLES context");
        return;
    }
    Mesh* mesh = MakeBigMesh(65535);
    ApiGLES& api = device->GetApi();
    GLuint names[2];
    api.glGenBuffers(2, names);
    const VertexData& data = mesh->GetVertexData();
    for (auto _ : state)
    {
        api.glBindBuffer(GL_ARRAY_BUFFER, names[0]);
        api.glBufferData(GL_ARRAY_BUFFER, data.GetDataSize(), data.GetDataPtr(), GL_STATIC_DRAW);
        api.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, names[1]);
        api.glBufferData(GL_ELEMENT_ARRAY_BUFFER, mesh->GetIndexBuffer().size(), mesh->GetIndexBuffer().data(), GL_STATIC_DRAW);
        api.glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(data.GetDataSize()) + int64_t(mesh->GetIndexBuffer().size())));
    api.glDeleteBuffers(2, names);
    DestroySingleObject(mesh);
}
BENCHMARK(BM_GlBufferData65535);

// ---------------------------------------------------------------- renderer nodes and sprite batches
// 10,000 quad sprites of one material drawn per frame on the quiet recording
// null device: as one batch (geometry jobs into one dynamic chunk per draw)
// against the same nodes drawn one by one, each with its own world matrix
// and chunk; draws per frame are counted. And 1,000
// MeshRenderer::AddAsRenderNode per frame against a plain loop filling the
// same 1,000 nodes (a copy of one node, its material reference and mesh
// rendering data) without the renderer.
namespace
{
    const int kBenchSprites = 10000;
    const int kBenchMeshRenderers = 1000;

    // Nodes with only what sprite drawing reads; they share one quad.
    struct SpriteBenchNodes
    {
        SharedSpriteRenderData* quad = new SharedSpriteRenderData();
        std::vector<SpriteRenderNodeData> data;
        std::vector<RenderMultipleItem> items;
        RenderNodeQueue queue{ kMemDefault };

        SpriteBenchNodes()
        {
            const SpriteVertex corners[4] = { { Vector3f(-0.5f, -0.5f, 0), Vector2f(0, 0) }, { Vector3f(0.5f, -0.5f, 0), Vector2f(1, 0) },
                                              { Vector3f(0.5f, 0.5f, 0), Vector2f(1, 1) }, { Vector3f(-0.5f, 0.5f, 0), Vector2f(0, 1) } };
            const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
            quad->vertices.assign(corners, corners + 4);
            quad->indices.assign(indices, indices + 6);
            data.resize(kBenchSprites, SpriteRenderNodeData{ quad, 0, 0, ColorRGBAf(1, 1, 1, 1) });
            for (int i = 0; i < kBenchSprites; i++)
            {
                RenderNode node;
                node.rendererData = &data[size_t(i)];
                node.sharedData.transformInfo.worldMatrix.SetTranslate(Vector3f(float(i % 100), float(i / 100), 0));
                items.push_back(RenderMultipleItem{ queue.AddNode(node), 0 });
            }
        }
        ~SpriteBenchNodes()
        {
            queue.Cleanup();
            quad->Release();
        }
    };

    ChannelAssigns SpriteBenchChannels()
    {
        ChannelAssigns channels;
        channels.Bind(kShaderChannelVertex, 0);
        return channels;
    }

    GfxDeviceNull& SpriteBenchDevice()
    {
        GfxDeviceNull& device = NullDevice();
        static const bool s_Formats = (InitializeMeshVertexFormatManager(), true);
        (void)s_Formats;
        return device;
    }

    void EndSpriteBenchFrame(GfxDeviceNull& device)
    {
        device.EndGeometryJobFrame();
        device.SwapDynamicVBOBuffers(DynamicVBO::GetFrameIndex());
        DynamicVBO::NextFrame();
    }
}

static void BM_SpritesBatched10k(benchmark::State& state)
{
    GfxDeviceNull& device = SpriteBenchDevice();
    SpriteBenchNodes nodes;
    const ChannelAssigns channels = SpriteBenchChannels();
    RenderMultipleData batch;
    batch.items = nodes.items.data();
    batch.count = uint32_t(nodes.items.size());
    const int drawsBefore = device.GetDrawCount();
    for (auto _ : state)
    {
        SpriteRenderer_RenderMultiple(nodes.queue, batch, channels);
        EndSpriteBenchFrame(device);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBenchSprites);
    state.counters["draws_per_frame"] = double(device.GetDrawCount() - drawsBefore) / double(state.iterations());
}
BENCHMARK(BM_SpritesBatched10k);

static void BM_SpritesOneByOne10k(benchmark::State& state)
{
    GfxDeviceNull& device = SpriteBenchDevice();
    SpriteBenchNodes nodes;
    const ChannelAssigns channels = SpriteBenchChannels();
    const int drawsBefore = device.GetDrawCount();
    for (auto _ : state)
    {
        for (const RenderMultipleItem& item : nodes.items)
        {
            // As the render loop does for a node drawn alone.
            device.SetWorldMatrix(nodes.queue.GetNode(item.nodeIndex).GetWorldMatrix());
            SpriteRenderer_Render(nodes.queue, item.nodeIndex, channels, 0);
        }
        EndSpriteBenchFrame(device);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBenchSprites);
    state.counters["draws_per_frame"] = double(device.GetDrawCount() - drawsBefore) / double(state.iterations());
}
BENCHMARK(BM_SpritesOneByOne10k);

namespace
{
    // A one-pass shader with a runtime form, as every shader a built game
    // loads has, so its materials' properties are built once, as in a scene.
    // Made once for the program: its programs' code is no real device's, and
    // the device logs that when it compiles them.
    Shader& BenchShader()
    {
        static Shader* s_Shader = []
        {
            Shader* shader = static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            shader->SetScript(core::string("Shader \"Bench/Mesh\" { Properties { _Color (\"C\", Color) = (1,1,1,1) } SubShader { Pass { "
                                           "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }"));
            return shader;
        }();
        return *s_Shader;
    }

    // 1,000 game objects with a filter on one small mesh and a renderer with
    // one material on a shader that has its runtime form.
    struct MeshRendererBenchScene
    {
        Mesh* mesh = MakeSmallMesh(0x0F);
        Material* material = Material::CreateMaterial(BenchShader(), 0);
        std::vector<GameObject*> objects;
        std::vector<MeshRenderer*> renderers;

        MeshRendererBenchScene()
        {
            for (int i = 0; i < kBenchMeshRenderers; i++)
            {
                GameObject& gameObject = CreateGameObject("Bench", "Transform", "MeshFilter", "MeshRenderer", nullptr);
                gameObject.GetComponentTransform().SetPosition(Vector3f(float(i), 0, 0));
                gameObject.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
                MeshRenderer* renderer = gameObject.QueryComponent<MeshRenderer>();
                renderer->SetMaterialCount(1);
                renderer->SetMaterial(PPtr<Material>(material), 0);
                objects.push_back(&gameObject);
                renderers.push_back(renderer);
            }
            Renderer::UpdateAllRenderersInternal(true);
        }
        ~MeshRendererBenchScene()
        {
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject);
            DestroySingleObject(material);
            DestroySingleObject(mesh);
        }
    };
}

static void BM_MeshRendererAddAsRenderNode1k(benchmark::State& state)
{
    SpriteBenchDevice();
    MeshRendererBenchScene scene;
    const SharedMaterialData* built = scene.material->GetSharedMaterialData();
    if (built == nullptr || !built->PropertiesValid())
        state.SkipWithError("the bench material has no built properties");
    RenderNodeQueue queue(kMemDefault);
    for (auto _ : state)
    {
        queue.Resize(kBenchMeshRenderers);
        PerThreadPageAllocator allocator(queue.GetPageAllocator());
        for (int i = 0; i < kBenchMeshRenderers; i++)
        {
            const DeprecatedSourceData source = { scene.renderers[size_t(i)], -1.0f, i, &allocator };
            benchmark::DoNotOptimize(scene.renderers[size_t(i)]->AddAsRenderNode(queue, source));
        }
        queue.Cleanup();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBenchMeshRenderers);
}
BENCHMARK(BM_MeshRendererAddAsRenderNode1k);

static void BM_MeshNodesFilledInAPlainLoop1k(benchmark::State& state)
{
    SpriteBenchDevice();
    MeshRendererBenchScene scene;
    RenderNodeQueue queue(kMemDefault);
    // What AddAsRenderNode writes, taken once per renderer.
    std::vector<RenderNode> templates(kBenchMeshRenderers);
    {
        queue.Resize(kBenchMeshRenderers);
        PerThreadPageAllocator allocator(queue.GetPageAllocator());
        for (int i = 0; i < kBenchMeshRenderers; i++)
        {
            const DeprecatedSourceData source = { scene.renderers[size_t(i)], -1.0f, i, &allocator };
            if (scene.renderers[size_t(i)]->AddAsRenderNode(queue, source) != i)
                state.SkipWithError("no node");
            templates[size_t(i)] = queue.GetNode(uint32_t(i));
            templates[size_t(i)].materials = nullptr;
            templates[size_t(i)].rendererData = nullptr;
        }
    }
    const RenderNodeMaterialInfo material = queue.GetNode(0).materials[0];
    queue.Cleanup();
    for (auto _ : state)
    {
        queue.Resize(kBenchMeshRenderers);
        PerThreadPageAllocator allocator(queue.GetPageAllocator());
        for (int i = 0; i < kBenchMeshRenderers; i++)
        {
            RenderNode& node = queue.GetNode(uint32_t(i));
            node = templates[size_t(i)];
            RenderNodeMaterialInfo* materials = allocator.Allocate<RenderNodeMaterialInfo>();
            *materials = material;
            if (material.sharedMaterialData != nullptr)
                material.sharedMaterialData->AddRef();
            node.materials = materials;
            MeshRenderingData* data = allocator.Allocate<MeshRenderingData>();
            new (data) MeshRenderingData();
            data->Init(*scene.mesh, nullptr, scene.renderers[size_t(i)]->GetInstanceID());
            node.rendererData = data;
        }
        benchmark::DoNotOptimize(queue.GetNodes());
        queue.Cleanup();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBenchMeshRenderers);
}
BENCHMARK(BM_MeshNodesFilledInAPlainLoop1k);

// ---------------------------------------------------------------- deformation and editing
// Skinning 100,000 packed position/normal/tangent vertices with 1, 2 and 4
// bones through the four-float path against the scalar reference; SetVertices
// of 65,535 points against memcpy of the same bytes; applying 10 blend-shape
// channels (each moving every vertex) against a plain loop over the same deltas.

namespace
{
    const int kSkinVertices = 100000;

    struct SkinBenchData
    {
        std::vector<float> source, destination;
        std::vector<int32_t> one;
        std::vector<BoneInfluence2> two;
        std::vector<BoneInfluence> four;
        Matrix4x4f poses[8];
        SkinBenchData() : source(size_t(kSkinVertices) * 10), destination(size_t(kSkinVertices) * 10 + 4)
        {
            for (size_t i = 0; i < source.size(); i++)
                source[i] = std::sin(float(i) * 0.01F);
            for (int b = 0; b < 8; b++)
            {
                poses[b].SetIdentity();
                poses[b].Get(0, 3) = float(b);
                poses[b].Get(1, 0) = 0.1F * b;
            }
            for (int v = 0; v < kSkinVertices; v++)
            {
                one.push_back(v % 8);
                BoneInfluence2 b2;
                b2.weight[0] = 0.4F;
                b2.weight[1] = 0.6F;
                b2.boneIndex[0] = v % 8;
                b2.boneIndex[1] = (v + 3) % 8;
                two.push_back(b2);
                BoneInfluence b4;
                for (int k = 0; k < 4; k++)
                {
                    b4.weight[k] = 0.25F;
                    b4.boneIndex[k] = (v + k) % 8;
                }
                four.push_back(b4);
            }
        }
        SkinMeshInfo* Record(int bones)
        {
            SkinMeshInfo* info = SkinMeshInfo::Allocate(8, 0, false);
            memcpy(info->cachedPose, poses, sizeof(poses));
            info->bonesPerVertex = bones;
            info->influences = bones == 1 ? static_cast<const void*>(one.data())
                             : bones == 2 ? static_cast<const void*>(two.data()) : static_cast<const void*>(four.data());
            info->source = source.data();
            info->destination = destination.data();
            info->sourceStride = info->destinationStride = 40;
            info->normalOffset = 12;
            info->tangentOffset = 24;
            info->skinNormals = info->skinTangents = true;
            info->vertexCount = kSkinVertices;
            info->freeAfterJob = false;
            return info;
        }
    };

    SkinBenchData& SkinData()
    {
        static SkinBenchData* s_Data = new SkinBenchData();
        return *s_Data;
    }
}

// Arguments: bones per vertex, vertices. The 100,000 vertices (4 MB each
// way) come from memory; the first 4,000 (160 KB each way) stay in the
// cache between iterations and show the arithmetic alone.
static void BM_Skin(benchmark::State& state, void (*skin)(SkinMeshInfo&))
{
    SkinMeshInfo* info = SkinData().Record(int(state.range(0)));
    info->vertexCount = int(state.range(1));
    for (auto _ : state)
    {
        skin(*info);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * info->vertexCount);
    SkinMeshInfo::Deallocate(info);
}
static void SkinOptimizedKernels(SkinMeshInfo& info) { SkinMeshOptimizedMobile(info); }
static void SkinBenchArguments(benchmark::internal::Benchmark* b)
{
    for (int vertices : {kSkinVertices, 4000})
        for (int bones : {1, 2, 4})
            b->Args({bones, vertices});
}
BENCHMARK_CAPTURE(BM_Skin, MathLib, &SkinMeshMathLib)->Apply(SkinBenchArguments);
BENCHMARK_CAPTURE(BM_Skin, GenericReference, &SkinMesh)->Apply(SkinBenchArguments);
BENCHMARK_CAPTURE(BM_Skin, OptimizedKernels, &SkinOptimizedKernels)->Apply(SkinBenchArguments);

static void BM_SetVertices65535(benchmark::State& state)
{
    StartEngine();
    std::vector<Vector3f> points(kMeshMaxVertexCount);
    for (size_t i = 0; i < points.size(); i++)
        points[i] = Vector3f(float(i), 1, 2);
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetVertices(points.data(), points.size());
    for (auto _ : state)
    {
        mesh->SetVertices(points.data(), points.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(points.size() * sizeof(Vector3f)));
    DestroySingleObject(mesh);
}
BENCHMARK(BM_SetVertices65535);

static void BM_MemcpyVertices65535(benchmark::State& state)
{
    std::vector<Vector3f> points(kMeshMaxVertexCount, Vector3f(1, 2, 3)), to(kMeshMaxVertexCount);
    for (auto _ : state)
    {
        memcpy(to.data(), points.data(), points.size() * sizeof(Vector3f));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(points.size() * sizeof(Vector3f)));
}
BENCHMARK(BM_MemcpyVertices65535);

namespace
{
    const int kShapeVertices = 10000, kShapeChannels = 10;

    struct ShapeBenchData
    {
        BlendShapeData shapes;
        std::vector<float> source, destination;
        std::vector<float> weights;
        ShapeBenchData() : source(size_t(kShapeVertices) * 6, 1.0F), destination(source.size()), weights(kShapeChannels, 50.0F)
        {
            std::vector<Vector3f> dv(kShapeVertices), dn(kShapeVertices);
            for (int c = 0; c < kShapeChannels; c++)
            {
                for (int v = 0; v < kShapeVertices; v++)
                {
                    dv[v] = Vector3f(0.01F * c, 0.001F * v, 0.5F);
                    dn[v] = Vector3f(0, 0.1F, 0);
                }
                BlendShapeChannel channel;
                InitializeChannel(("c" + std::to_string(c)).c_str(), c, 1, channel);
                shapes.channels.push_back(channel);
                BlendShape frame;
                SetBlendShapeVertices(dv.data(), dn.data(), nullptr, shapes.vertices, frame, kShapeVertices);
                shapes.shapes.push_back(frame);
                shapes.fullWeights.push_back(100.0F);
            }
        }
    };
}

static void BM_ApplyBlendShapes10Channels(benchmark::State& state)
{
    ShapeBenchData data;
    SkinMeshInfo* info = SkinMeshInfo::Allocate(0, kShapeChannels, false);
    memcpy(info->blendShapeWeights, data.weights.data(), kShapeChannels * sizeof(float));
    info->source = data.source.data();
    info->sourceStride = info->destinationStride = 24;
    info->normalOffset = 12;
    info->skinNormals = true;
    info->vertexCount = kShapeVertices;
    info->blendShapeData = &data.shapes;
    for (auto _ : state)
    {
        ApplyBlendShapes(*info, data.destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kShapeVertices * kShapeChannels);
    SkinMeshInfo::Deallocate(info);
}
BENCHMARK(BM_ApplyBlendShapes10Channels);

static void BM_PlainLoopBlendShapes10Channels(benchmark::State& state)
{
    ShapeBenchData data;
    for (auto _ : state)
    {
        memcpy(data.destination.data(), data.source.data(), data.source.size() * sizeof(float));
        for (int c = 0; c < kShapeChannels; c++)
        {
            const float w = data.weights[c] / 100.0F;
            const BlendShape& frame = data.shapes.shapes[c];
            for (uint32_t r = frame.firstVertex; r < frame.firstVertex + frame.vertexCount; r++)
            {
                const BlendShapeVertex& d = data.shapes.vertices[r];
                float* v = data.destination.data() + size_t(d.index) * 6;
                v[0] += w * d.vertex.x; v[1] += w * d.vertex.y; v[2] += w * d.vertex.z;
                v[3] += w * d.normal.x; v[4] += w * d.normal.y; v[5] += w * d.normal.z;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kShapeVertices * kShapeChannels);
}
BENCHMARK(BM_PlainLoopBlendShapes10Channels);

// The skinning pass over 200 visible skinned renderers of 2,000 vertices
// (two bones each, CPU jobs into each renderer's own buffer on the null
// device, recording off) against DeformSkinnedMesh called directly on the
// same mesh and poses into 200 preallocated destinations.
namespace
{
    const int kBenchSkinnedRenderers = 200;
    const int kBenchSkinnedVertices = 2000;

    Mesh* MakeBenchSkinnedMesh()
    {
        StartEngine();
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        std::vector<Vector3f> positions(kBenchSkinnedVertices), normals(kBenchSkinnedVertices, Vector3f(0, 0, 1));
        std::vector<BoneInfluence> influences(kBenchSkinnedVertices);
        std::vector<uint16_t> indices;
        for (int v = 0; v < kBenchSkinnedVertices; v++)
        {
            positions[size_t(v)] = Vector3f(float(v % 40), float(v / 40), 0);
            influences[size_t(v)].weight[0] = 0.75f;
            influences[size_t(v)].weight[1] = 0.25f;
            influences[size_t(v)].boneIndex[1] = 1;
            if (v + 2 < kBenchSkinnedVertices)
                indices.insert(indices.end(), { uint16_t(v), uint16_t(v + 1), uint16_t(v + 2) });
        }
        mesh->SetVertices(positions.data(), positions.size());
        mesh->SetNormals(normals.data(), normals.size());
        mesh->SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles);
        mesh->SetBoneWeights(influences.data(), influences.size());
        Matrix4x4f poses[2];
        poses[0].SetIdentity();
        poses[1].SetIdentity();
        mesh->SetBindposes(poses, 2);
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
        return mesh;
    }

    struct SkinnedBenchScene
    {
        Mesh* mesh = MakeBenchSkinnedMesh();
        // The renderers' game objects; each takes its two bones with it.
        std::vector<GameObject*> objects;
        std::vector<SkinnedMeshRenderer*> renderers;

        SkinnedBenchScene()
        {
            SkinnedMeshRenderer::InitializeClass();
            for (int i = 0; i < kBenchSkinnedRenderers; i++)
            {
                GameObject& gameObject = CreateGameObject("Skinned", "Transform", "SkinnedMeshRenderer", nullptr);
                dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
                for (int b = 0; b < 2; b++)
                {
                    GameObject& bone = CreateGameObject("Bone", "Transform", nullptr);
                    bone.GetComponentTransform().SetParent(&gameObject.GetComponentTransform());
                    bone.GetComponentTransform().SetLocalPosition(Vector3f(0, float(b), 0));
                    bones.push_back(PPtr<Transform>(&bone.GetComponentTransform()));
                }
                SkinnedMeshRenderer* renderer = gameObject.QueryComponent<SkinnedMeshRenderer>();
                renderer->Setup(mesh, bones);
                renderer->SetQuality(2);
                renderer->BecameVisible();
                objects.push_back(&gameObject);
                renderers.push_back(renderer);
            }
            Renderer::UpdateAllRenderersInternal(true);
        }
        ~SkinnedBenchScene()
        {
            for (size_t i = objects.size(); i > 0; i--)
                DestroyObjectHighLevel(objects[i - 1]);
            DestroySingleObject(mesh);
        }
    };
}

static void BM_SkinningPass200x2000(benchmark::State& state)
{
    GfxDeviceNull& device = SpriteBenchDevice();
    SkinnedBenchScene scene;
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
    for (auto _ : state)
    {
        SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
        device.EndGeometryJobFrame();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBenchSkinnedRenderers * kBenchSkinnedVertices);
    // Blocks the engine hands out per frame once warmed up (the pass should need none).
    const int kCountedFrames = 10;
    EngineAllocationCount count;
    count.Start();
    for (int frame = 0; frame < kCountedFrames; ++frame)
    {
        SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
        device.EndGeometryJobFrame();
    }
    state.counters["allocations_per_frame"] = double(count.Stop()) / kCountedFrames;
}
BENCHMARK(BM_SkinningPass200x2000);

static void BM_DeformSkinnedMeshDirect200x2000(benchmark::State& state)
{
    SpriteBenchDevice();
    SkinnedBenchScene scene;
    Mesh& mesh = *scene.mesh;
    const VertexData& data = mesh.GetVertexData();
    const int stride = data.GetStream(0).stride;
    std::vector<uint8_t> destinations(size_t(kBenchSkinnedRenderers) * size_t(stride) * kBenchSkinnedVertices);
    Matrix4x4f root;
    root.SetIdentity();
    for (auto _ : state)
    {
        for (int r = 0; r < kBenchSkinnedRenderers; r++)
        {
            SkinMeshInfo* info = SkinMeshInfo::Allocate(2, 0, false);
            info->bonesPerVertex = 2;
            info->influences = mesh.GetSkinInfluence(2);
            info->vertexCount = kBenchSkinnedVertices;
            info->source = data.GetDataPtr() + data.GetStream(0).offset;
            info->destination = destinations.data() + size_t(r) * size_t(stride) * kBenchSkinnedVertices;
            info->sourceStride = info->destinationStride = stride;
            info->skinNormals = true;
            info->normalOffset = data.GetChannel(kShaderChannelNormal).offset;
            scene.renderers[size_t(r)]->CalculateSkinningMatrices(root, info->cachedPose, 2);
            DeformSkinnedMesh(*info);
            SkinMeshInfo::Deallocate(info);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBenchSkinnedRenderers * kBenchSkinnedVertices);
}
BENCHMARK(BM_DeformSkinnedMeshDirect200x2000);

// Sprite outlines and atlases: the outline (MakeShape) and the triangulation
// (Decompose) of a 1024 x 1024 sprite with noisy alpha, and the same outline
// contours through our tessellation layer and through GLU's tessellator side
// by side; packing 200 textures of mixed sizes into one 2048 x 2048 atlas
// (the "fill" counter: the inputs' summed area over the atlas's).
#include <random>
#include "External/libtess2/tesselator.h"
#include "Runtime/Geometry/SpriteMeshGenerator.h"
#include "Runtime/Geometry/TextureAtlas.h"
#include "Runtime/Graphics/Texture2D.h"
#if KORVI_HAVE_GLU
#include "External/libtess2/GluTriangulation.h"
#endif

namespace
{
    const int kNoisySpriteSize = 1024;

    // Large blobs with ragged edges and a few islands and holes.
    const std::vector<ColorRGBA32>& NoisySprite()
    {
        static std::vector<ColorRGBA32> s_Pixels;
        if (!s_Pixels.empty())
            return s_Pixels;
        std::mt19937 random(17);
        std::uniform_real_distribution<float> jitter(-0.25F, 0.25F);
        s_Pixels.resize(size_t(kNoisySpriteSize) * kNoisySpriteSize);
        for (int y = 0; y < kNoisySpriteSize; y++)
            for (int x = 0; x < kNoisySpriteSize; x++)
            {
                const float f = std::sin(x * 0.011F) * std::cos(y * 0.013F) + 0.5F * std::sin((x + y) * 0.031F) + jitter(random);
                s_Pixels[size_t(y) * kNoisySpriteSize + x] = ColorRGBA32(255, 255, 255, f > 0.1F ? 255 : 0);
            }
        return s_Pixels;
    }

    void TraceNoisySprite(SpriteMeshGenerator& g)
    {
        const std::vector<ColorRGBA32>& pixels = NoisySprite();
        g.MakeShape(pixels.data(), pixels.size(), kNoisySpriteSize, kNoisySpriteSize, 0.5F, 0, true, 1, 1.0F, 1);
    }

    // The contours Decompose hands to the tessellator.
    const std::vector<std::vector<float>>& NoisySpriteContours()
    {
        static std::vector<std::vector<float>> s_Contours;
        if (!s_Contours.empty())
            return s_Contours;
        SpriteMeshGenerator g;
        TraceNoisySprite(g);
        for (size_t i = 0; i < g.GetPaths().size(); i++)
        {
            const SpriteMeshGenerator::path p = g.GetOptimizedPath(i);
            std::vector<float> c;
            for (const SpriteMeshGenerator::vertex& v : p.m_Path)
            {
                c.push_back(v.p.x);
                c.push_back(v.p.y);
            }
            s_Contours.push_back(c);
        }
        return s_Contours;
    }
}

static void BM_SpriteOutlineNoisy1024(benchmark::State& state)
{
    NoisySprite();
    size_t paths = 0;
    for (auto _ : state)
    {
        SpriteMeshGenerator g;
        TraceNoisySprite(g);
        paths = g.GetPaths().size();
        benchmark::DoNotOptimize(paths);
    }
    state.counters["paths"] = double(paths);
}
BENCHMARK(BM_SpriteOutlineNoisy1024)->Unit(benchmark::kMillisecond);

static void BM_SpriteDecomposeNoisy1024(benchmark::State& state)
{
    SpriteMeshGenerator g;
    TraceNoisySprite(g);
    dynamic_array<Vector2f> vertices(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    for (auto _ : state)
    {
        g.Decompose(vertices, indices, true);
        benchmark::DoNotOptimize(indices.data());
    }
    state.counters["vertices"] = double(vertices.size());
    state.counters["triangles"] = double(indices.size() / 3);
}
BENCHMARK(BM_SpriteDecomposeNoisy1024)->Unit(benchmark::kMillisecond);

static void BM_TessellateSpriteContours_OurLayer(benchmark::State& state)
{
    const std::vector<std::vector<float>>& contours = NoisySpriteContours();
    int triangles = 0;
    for (auto _ : state)
    {
        TESStesselator* tess = tessNewTess(nullptr);
        for (const std::vector<float>& c : contours)
            tessAddContour(tess, 2, c.data(), int(2 * sizeof(float)), int(c.size() / 2));
        tessTesselate(tess, TESS_WINDING_NONZERO, TESS_POLYGONS, 3, 2, nullptr);
        triangles = tessGetElementCount(tess);
        tessDeleteTess(tess);
    }
    state.counters["contours"] = double(contours.size());
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_TessellateSpriteContours_OurLayer)->Unit(benchmark::kMillisecond);

#if KORVI_HAVE_GLU
static void BM_TessellateSpriteContours_Glu(benchmark::State& state)
{
    const std::vector<std::vector<float>>& contours = NoisySpriteContours();
    size_t triangles = 0;
    for (auto _ : state)
    {
        GluTriangulation glu;
        glu.Run(contours, GLU_TESS_WINDING_NONZERO);
        triangles = glu.triangles.size() / 3;
    }
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_TessellateSpriteContours_Glu)->Unit(benchmark::kMillisecond);
#endif

static void BM_PackAtlas200MixedTextures(benchmark::State& state)
{
    StartEngine();
    static std::vector<Texture2D*> s_Textures;
    static int64_t s_Area = 0;
    if (s_Textures.empty())
    {
        std::mt19937 random(5);
        const int sides[] = {16, 32, 48, 64, 96, 128, 192, 256};
        for (int i = 0; i < 200; i++)
        {
            const int w = sides[random() % 8], h = sides[random() % 8];
            Texture2D* t = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            t->InitTexture(w, h, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1);
            s_Textures.push_back(t);
            s_Area += int64_t(w) * h;
        }
    }
    Texture2D* atlas = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<Rectf> rects(s_Textures.size());
    bool packed = false;
    for (auto _ : state)
        packed = PackTextureAtlas(atlas, 2048, int(s_Textures.size()), s_Textures.data(), rects.data(), 0, 0);
    state.counters["fill"] = packed ? double(s_Area) / (double(atlas->GetDataWidth()) * atlas->GetDataHeight()) : 0.0;
    DestroySingleObject(atlas);
}
BENCHMARK(BM_PackAtlas200MixedTextures)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- mesh processing
// RadixSorter on 1,000,000 random unsigned keys (a fresh sorter each time,
// so no ranks carry over) against std::stable_sort of an index array by the
// same keys: both produce the ranks. The vertex-cache optimiser on a shuffled
// 100 x 100 quad grid (20,000 triangles) through OptimizeIndexBuffers, with
// the resulting ACMR (16-entry FIFO) as a counter, beside meshoptimizer's
// meshopt_optimizeVertexCache on the same list where installed. Welding
// 65,535 vertices of which half duplicate the other half against a
// std::sort-and-scan weld of the same positions.
// Measured on the shared machine (load 25-28; medians of 5 repetitions,
// interleaved): the radix sorter 3.7x as fast as std::stable_sort (target at
// least 2x); the optimiser's ACMR 1.37x meshoptimizer's (0.864 against 0.629,
// from 3.0 shuffled; target at most 1.15x, which the greedy FIFO choice does
// not reach) in about 380x its time; the weld 0.88x the sort-and-scan's time
// (target at most 1.5x).
#include <algorithm>
#include "Runtime/Graphics/Mesh/MeshOptimizer.h"
#include "Runtime/Graphics/Mesh/RadixSort.h"
#include "Runtime/Graphics/Mesh/WeldVertices.h"
#if KORVI_HAVE_MESHOPT_ORACLE
#include <meshoptimizer.h>
#endif

namespace
{
    const std::vector<uint32_t>& MillionKeys()
    {
        static std::vector<uint32_t> s_Keys;
        if (s_Keys.empty())
        {
            std::mt19937 random(1);
            s_Keys.resize(1000000);
            for (uint32_t& k : s_Keys)
                k = random();
        }
        return s_Keys;
    }

    const uint32_t kGridSide = 100;

    const std::vector<uint32_t>& ShuffledGridTriangles()
    {
        static std::vector<uint32_t> s_Indices;
        if (s_Indices.empty())
        {
            std::vector<std::array<uint32_t, 3>> triangles;
            for (uint32_t y = 0; y < kGridSide; y++)
                for (uint32_t x = 0; x < kGridSide; x++)
                {
                    const uint32_t a = y * (kGridSide + 1) + x, b = a + 1, c = a + kGridSide + 1, d = c + 1;
                    triangles.push_back({a, c, b});
                    triangles.push_back({b, c, d});
                }
            std::mt19937 random(2);
            std::shuffle(triangles.begin(), triangles.end(), random);
            for (const std::array<uint32_t, 3>& t : triangles)
                s_Indices.insert(s_Indices.end(), t.begin(), t.end());
        }
        return s_Indices;
    }

    double FifoAcmr(const uint32_t* indices, size_t count, uint32_t vertexCount)
    {
        std::vector<uint32_t> stamp(vertexCount, 0);
        uint32_t time = 16, misses = 0;
        for (size_t i = 0; i < count; i++)
        {
            // A vertex is cached while fewer than 16 misses happened since it entered.
            if (time - stamp[indices[i]] < 16)
                continue;
            stamp[indices[i]] = time++;
            misses++;
        }
        return double(misses) / double(count / 3);
    }

    const std::vector<Vector3f>& WeldPositions()
    {
        static std::vector<Vector3f> s_Points;
        if (s_Points.empty())
        {
            std::mt19937 random(3);
            const uint32_t n = 65535, unique = (n + 1) / 2;
            for (uint32_t i = 0; i < unique; i++)
                s_Points.push_back(Vector3f(float(random() % 1000) * 0.01F, float(random() % 1000) * 0.01F, float(random() % 1000) * 0.01F));
            while (s_Points.size() < n)
                s_Points.push_back(s_Points[random() % unique]);
            std::shuffle(s_Points.begin(), s_Points.end(), random);
        }
        return s_Points;
    }
}

static void BM_RadixSorter1MUnsigned(benchmark::State& state)
{
    const std::vector<uint32_t>& keys = MillionKeys();
    for (auto _ : state)
    {
        RadixSorter sorter;
        benchmark::DoNotOptimize(sorter.Sort(keys.data(), uint32_t(keys.size())).GetRanks());
    }
}
BENCHMARK(BM_RadixSorter1MUnsigned)->Unit(benchmark::kMillisecond);

static void BM_StableSortIndices1MUnsigned(benchmark::State& state)
{
    const std::vector<uint32_t>& keys = MillionKeys();
    std::vector<uint32_t> ranks(keys.size());
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < ranks.size(); i++)
            ranks[i] = i;
        std::stable_sort(ranks.begin(), ranks.end(), [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        benchmark::DoNotOptimize(ranks.data());
    }
}
BENCHMARK(BM_StableSortIndices1MUnsigned)->Unit(benchmark::kMillisecond);

static void BM_OptimizeIndexBuffers20kTriangles(benchmark::State& state)
{
    StartEngine();
    const std::vector<uint32_t>& shuffled = ShuffledGridTriangles();
    const uint32_t vertexCount = (kGridSide + 1) * (kGridSide + 1);
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<Vector3f> points(vertexCount, Vector3f::zero);
    mesh->SetVertices(points.data(), points.size());
    dynamic_array<uint32_t> result(kMemTempAlloc);
    for (auto _ : state)
    {
        state.PauseTiming();
        mesh->SetIndices(shuffled.data(), shuffled.size(), 0, kPrimitiveTriangles);
        state.ResumeTiming();
        OptimizeIndexBuffers(*mesh);
    }
    mesh->GetTriangles(result, 0);
    state.counters["acmr_before"] = FifoAcmr(shuffled.data(), shuffled.size(), vertexCount);
    state.counters["acmr"] = FifoAcmr(result.data(), result.size(), vertexCount);
    DestroySingleObject(mesh);
}
BENCHMARK(BM_OptimizeIndexBuffers20kTriangles)->Unit(benchmark::kMillisecond);

#if KORVI_HAVE_MESHOPT_ORACLE
static void BM_MeshoptOptimizeVertexCache20kTriangles(benchmark::State& state)
{
    const std::vector<uint32_t>& shuffled = ShuffledGridTriangles();
    const uint32_t vertexCount = (kGridSide + 1) * (kGridSide + 1);
    std::vector<uint32_t> result(shuffled.size());
    for (auto _ : state)
    {
        meshopt_optimizeVertexCache(result.data(), shuffled.data(), shuffled.size(), vertexCount);
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["acmr"] = FifoAcmr(result.data(), result.size(), vertexCount);
}
BENCHMARK(BM_MeshoptOptimizeVertexCache20kTriangles)->Unit(benchmark::kMillisecond);
#endif

static void BM_WeldVertices65535HalfDuplicates(benchmark::State& state)
{
    const std::vector<Vector3f>& points = WeldPositions();
    WeldVerticesInput input;
    WeldVerticesChannel positions;
    positions.format = kChannelFormatFloat;
    positions.dimension = 3;
    positions.data = reinterpret_cast<const uint8_t*>(points.data());
    positions.stride = sizeof(Vector3f);
    input.channels.push_back(positions);
    input.vertexCount = uint32_t(points.size());
    WeldVerticesOutput output;
    for (auto _ : state)
    {
        WeldVertices(input, output);
        benchmark::DoNotOptimize(output.remap.data());
    }
    state.counters["kept"] = double(output.vertices.size());
}
BENCHMARK(BM_WeldVertices65535HalfDuplicates)->Unit(benchmark::kMillisecond);

static void BM_SortAndScanWeld65535HalfDuplicates(benchmark::State& state)
{
    const std::vector<Vector3f>& points = WeldPositions();
    const uint32_t n = uint32_t(points.size());
    std::vector<uint32_t> order(n), remap(n), kept;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < n; i++)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&points](uint32_t a, uint32_t b) {
            const Vector3f& p = points[a];
            const Vector3f& q = points[b];
            return p.x < q.x || (p.x == q.x && (p.y < q.y || (p.y == q.y && (p.z < q.z || (p.z == q.z && a < b)))));
        });
        kept.clear();
        for (uint32_t i = 0; i < n; i++)
        {
            if (i == 0 || !(points[order[i]] == points[order[i - 1]]))
                kept.push_back(order[i]);
            remap[order[i]] = uint32_t(kept.size() - 1);
        }
        benchmark::DoNotOptimize(remap.data());
    }
    state.counters["kept"] = double(kept.size());
}
BENCHMARK(BM_SortAndScanWeld65535HalfDuplicates)->Unit(benchmark::kMillisecond);
