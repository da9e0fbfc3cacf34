// Streamed binary read of a 1 MB array-of-POD object against memcpy of the
// same bytes; also an array of small structures read field by field.
#include <benchmark/benchmark.h>
#include <cstring>
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

namespace
{
    const size_t kBytes = 1 << 20;

    struct FloatArrayObject
    {
        static const char* GetTypeString() { return "FloatArrayObject"; }
        dynamic_array<float> values{kMemDefault};
        template<class T> void Transfer(T& transfer) { transfer.Transfer(values, "values"); }
    };

    struct Vertex
    {
        static const char* GetTypeString() { return "Vertex"; }
        float x = 0, y = 0, z = 0, w = 0;
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(x, "x"); transfer.Transfer(y, "y"); transfer.Transfer(z, "z"); transfer.Transfer(w, "w");
        }
    };
    struct VertexArrayObject
    {
        static const char* GetTypeString() { return "VertexArrayObject"; }
        dynamic_array<Vertex> values{kMemDefault};
        template<class T> void Transfer(T& transfer) { transfer.Transfer(values, "values"); }
    };

    template<class T>
    dynamic_array<uint8_t> Write(T& object)
    {
        dynamic_array<uint8_t> bytes(kMemDefault);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        writer.Transfer(object, "Base");
        cache.CompleteWriting();
        return bytes;
    }

    template<class T>
    void Read(benchmark::State& state)
    {
        T source;
        source.values.resize_initialized(kBytes / sizeof(source.values[0]));
        for (size_t i = 0; i < source.values.size(); i++)
            memset(static_cast<void*>(&source.values[i]), static_cast<int>(i), sizeof(source.values[0]));
        dynamic_array<uint8_t> bytes = Write(source);
        T target;
        for (auto _ : state)
        {
            MemoryCacheReader cacher(bytes);
            StreamedBinaryRead<false> reader;
            CachedReader& cache = reader.Init(0);
            cache.InitRead(cacher, 0, bytes.size());
            reader.Transfer(target, "Base");
            cache.End();
            benchmark::DoNotOptimize(target.values.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    }

    void BM_StreamedBinaryReadFloatArray1MB(benchmark::State& state) { Read<FloatArrayObject>(state); }
    void BM_StreamedBinaryReadVertexArray1MB(benchmark::State& state) { Read<VertexArrayObject>(state); }

    void BM_MemcpySame1MB(benchmark::State& state)
    {
        dynamic_array<uint8_t> source(kBytes + 4, 7, kMemDefault);
        dynamic_array<uint8_t> target(kBytes + 4, 0, kMemDefault);
        for (auto _ : state)
        {
            memcpy(target.data(), source.data(), source.size());
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
    }
}

BENCHMARK(BM_StreamedBinaryReadFloatArray1MB);
BENCHMARK(BM_StreamedBinaryReadVertexArray1MB);
BENCHMARK(BM_MemcpySame1MB);
