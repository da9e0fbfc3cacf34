// Streamed binary read of a 1 MB array-of-POD object against memcpy of the
// same bytes; also an array of small structures read field by field; and
// reading the recursive type-tree form of old files at 100,000 and 1,000,000
// nodes, which must scale linearly.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

namespace
{
    // 1,048,576 bytes of array data, which makes 262,144 floats or 65,536 Vertex elements of 16
    // bytes, with no remainder in either case.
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

    // Read takes its input from here, so the writer's template argument and the "Base" name must
    // stay matched with the reader there. CompleteWriting comes before the return so that the
    // caller gets the finished stream.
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

    // T must have a values array with elements that can be overwritten byte by byte. The source is
    // filled and serialized once outside the loop, so the timing covers setting up the reader and
    // reading.
    template<class T>
    void Read(benchmark::State& state)
    {
        T source;
        source.values.resize_initialized(kBytes / sizeof(source.values[0]));
        // Element i gets the low byte of i in each of its bytes: 1 gives 0x01010101, and 256 gives
        // zero again. The values are not compared later, so odd float bit patterns do no harm.
        for (size_t i = 0; i < source.values.size(); i++)
            memset(static_cast<void*>(&source.values[i]), static_cast<int>(i), sizeof(source.values[0]));
        dynamic_array<uint8_t> bytes = Write(source);
        // Declared outside the loop, so from the second iteration on the read goes into an array
        // that already has its final size.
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
        // 1,048,580 bytes, 4 more than the array data alone. Both buffers are filled before the
        // loop, so first-touch page faults stay out of the timing.
        dynamic_array<uint8_t> source(kBytes + 4, 7, kMemDefault);
        dynamic_array<uint8_t> target(kBytes + 4, 0, kMemDefault);
        for (auto _ : state)
        {
            memcpy(target.data(), source.data(), source.size());
            benchmark::DoNotOptimize(target.data());
            // Makes the compiler assume that the copied bytes are observed; keeping just the
            // pointer alive would not be enough to keep the memcpy.
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
    }
}

namespace
{
    // Appends the value in the byte order of the host: 4999 (0x1387) becomes 87 13 00 00 on a
    // little-endian machine.
    void Put32(std::vector<uint8_t>& out, uint32_t value)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
        out.insert(out.end(), p, p + 4);
    }

    // One node of the version 5 recursive form.
    void PutNode(std::vector<uint8_t>& out, const char* type, const char* name, int32_t byteSize, int32_t index, uint32_t children)
    {
        // The + 1 keeps the terminating zero, which is what separates the two strings. A "float"
        // node named "m_Field7" takes 6 + 9 + 24 = 39 bytes.
        out.insert(out.end(), type, type + strlen(type) + 1);
        out.insert(out.end(), name, name + strlen(name) + 1);
        Put32(out, static_cast<uint32_t>(byteSize));
        Put32(out, static_cast<uint32_t>(index));
        Put32(out, 0);       // is-array
        Put32(out, 1);       // version
        Put32(out, 0x4000);  // meta flags
        // The count comes last and nothing marks the end of a node's children, so the caller must
        // write exactly this many child nodes next.
        Put32(out, children);
    }

    // A root, groups of up to 5000 fields (the per-node limit), and each
    // group's fields; 1000 distinct own field names are shared round-robin.
    std::vector<uint8_t> MakeRecursiveTree(size_t nodes)
    {
        const uint32_t kFieldsPerGroup = 4999;
        // Rounds up, counting each group node with its fields. For 100,000 nodes, (99,999 + 4,999)
        // / 5,000 gives 20 groups: 19 full ones and a last one with 4,998 fields. At least one
        // node is required, since nodes - 1 is unsigned.
        const size_t groups = (nodes - 1 + kFieldsPerGroup) / (kFieldsPerGroup + 1);
        std::vector<uint8_t> out;
        int32_t index = 0;
        PutNode(out, "Thing", "Base", -1, index++, static_cast<uint32_t>(groups));
        size_t left = nodes - 1;
        char name[32];
        for (size_t g = 0; g < groups; g++)
        {
            // Pays for the group node itself before its fields are counted. The rounding above
            // leaves at least one node for each group, so this cannot wrap.
            left--;
            const uint32_t fields = static_cast<uint32_t>(left < kFieldsPerGroup ? left : kFieldsPerGroup);
            snprintf(name, sizeof(name), "m_Group%zu", g);
            PutNode(out, "FieldGroup", name, -1, index++, fields);
            for (uint32_t f = 0; f < fields; f++)
            {
                // Uses index before the next line advances it. Group nodes use up an index too, so
                // the first field of the first group is m_Field2.
                snprintf(name, sizeof(name), "m_Field%u", static_cast<unsigned>(index % 1000));
                PutNode(out, f % 3 == 0 ? "float" : "int", name, 4, index++, 0);
            }
            left -= fields;
        }
        return out;
    }

    void BM_ReadRecursiveTypeTree(benchmark::State& state)
    {
        const size_t nodes = static_cast<size_t>(state.range(0));
        const std::vector<uint8_t> bytes = MakeRecursiveTree(nodes);
        for (auto _ : state)
        {
            TypeTree tree;
            // Set back to the first byte for each iteration, with a fresh tree to read into.
            const uint8_t* cursor = bytes.data();
            // The node count is compared as well, so a read that succeeds with a shorter tree is
            // reported instead of timed.
            if (!ReadTypeTree(tree, cursor, bytes.data() + bytes.size(), 5, false) || tree.GetNodeCount() != nodes)
            {
                state.SkipWithError("the tree did not read");
                break;
            }
            benchmark::DoNotOptimize(tree.GetNode(nodes - 1));
        }
        state.counters["nodes"] = static_cast<double>(nodes);
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nodes));
    }
}

// Linear scaling shows as about ten times the time for the second size, or the same items per
// second for both.
BENCHMARK(BM_ReadRecursiveTypeTree)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedBinaryReadFloatArray1MB);
BENCHMARK(BM_StreamedBinaryReadVertexArray1MB);
BENCHMARK(BM_MemcpySame1MB);
