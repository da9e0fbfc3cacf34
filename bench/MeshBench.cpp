// Mesh stored-form throughput: reading a stored vertex-data record of 100,000
// vertices (the mesh's own 65,535-vertex limit is checked on load, so whole
// meshes are measured at that size) against a plain memcpy of the same bytes,
// and decompressing a compressed mesh. Bytes per second are of the stored form.
#include <benchmark/benchmark.h>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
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
        // The reader's own work includes a fresh block, so the copy gets one too.
        uint8_t* block = VertexData::AllocateMemory(bytes.size());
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
