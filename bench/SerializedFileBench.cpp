// The safe read against the streamed read of the same 1 MB object (a float
// array and an array of small structures, both stored in today's layout),
// the safe read of those structures in a changed layout (field by field),
// and opening a written file of 10,000
// small objects and producing them all against only reading the file's
// bytes.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/File.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    const size_t kBytes = 1 << 20;
    const int kSmallObjects = 10000;

    // The values member is what ReadStreamed and ReadSafe look at after a read, so each array type
    // used with them needs one by that name.
    struct FloatArray
    {
        DECLARE_SERIALIZE(FloatArray)
        dynamic_array<float> values{kMemDefault};
    };
    template<class TransferFunction>
    void FloatArray::Transfer(TransferFunction& transfer) { transfer.Transfer(values, "values"); }

    // The three fields take 4 + 4 + 1 = 9 bytes, padded to 12 in memory by the alignment of
    // int32_t and float.
    struct Particle
    {
        DECLARE_SERIALIZE(Particle)
        int32_t id = 0;
        float size = 0;
        uint8_t flags = 0;
    };
    template<class TransferFunction>
    void Particle::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(id, "id");
        transfer.Transfer(size, "size");
        transfer.Transfer(flags, "flags");
        // Pads the stream after the single flags byte, so that an element takes 12 bytes there as
        // it does in memory.
        transfer.Align();
    }
    struct ParticleArray
    {
        DECLARE_SERIALIZE(ParticleArray)
        dynamic_array<Particle> values{kMemDefault};
    };
    template<class TransferFunction>
    void ParticleArray::Transfer(TransferFunction& transfer) { transfer.Transfer(values, "values"); }

    // The same structures in a later layout (a field added): no longer
    // streamable, so every field is looked up by name.
    struct ParticleV2
    {
        // Returns the stored type's name, not this struct's own, so that what differs from the
        // stored tree is the added field and not the type name.
        static const char* GetTypeString() { return "Particle"; }
        template<class TransferFunction> void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(id, "id");
            transfer.Transfer(size, "size");
            transfer.Transfer(flags, "flags");
            transfer.Align();
            // The source is written from Particle, so the stored tree has no field of this name.
            transfer.Transfer(added, "added");
        }
        int32_t id = 0;
        float size = 0;
        uint8_t flags = 0;
        int32_t added = 0;
    };
    // Target type for the changed-layout read. Like its element, it carries the stored type's
    // name.
    struct ParticleArrayV2
    {
        static const char* GetTypeString() { return "ParticleArray"; }
        template<class TransferFunction> void Transfer(TransferFunction& transfer) { transfer.Transfer(values, "values"); }
        dynamic_array<ParticleV2> values{kMemDefault};
    };

    class BenchSmallObject : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(BenchSmallObject, EditorExtension, 318, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        BenchSmallObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
        int32_t m_Value = 0;
        float m_Weight = 0;
        core::string m_Name;
    };
    template<class TransferFunction>
    void BenchSmallObject::Transfer(TransferFunction& transfer)
    {
        // The base class goes first, and the same template serves writing and reading. With no
        // type tree in the file, the order of these calls is what defines the layout.
        Super::Transfer(transfer);
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Weight, "m_Weight");
        transfer.Transfer(m_Name, "m_Name");
    }
    IMPLEMENT_OBJECT_SERIALIZE(BenchSmallObject)

    void StartRuntimeOnce()
    {
        // ReadSafe and SmallObjectFile both call this, in whatever order the benchmarks are run or
        // filtered, so the flag lets the first call do the work and the rest return at once.
        // BenchSmallObject has to be registered before Object::Produce is asked for it by class
        // ID.
        static bool s_Started = false;
        if (s_Started)
            return;
        s_Started = true;
        RuntimeInitialize();
        InitializeAsyncReadManager();
        InitializeStdConverters();
        BenchSmallObject::RegisterClass();
        Object::IsDerivedFromImpl::Init();
    }

    // The bytes and the type tree come from one call on the same value, so they describe the same
    // layout. The streamed read uses just the bytes; the safe read needs both.
    template<class T>
    struct StoredObject
    {
        dynamic_array<uint8_t> bytes{kMemDefault};
        TypeTree tree{kMemDefault};
        explicit StoredObject(T& value) { WriteValueAndTree(value, T::GetTypeString(), 0, bytes, tree); }
    };

    template<class T>
    void ReadStreamed(benchmark::State& state, T& source)
    {
        StoredObject<T> stored(source);
        for (auto _ : state)
        {
            // Built anew in each iteration, so allocating and freeing the array is part of the
            // time. ReadSafe does the same, which keeps the two comparable.
            T object;
            MemoryCacheReader cacher(stored.bytes);
            StreamedBinaryRead<false> reader;
            CachedReader& cache = reader.Init(0);
            cache.InitRead(cacher, 0, stored.bytes.size());
            reader.Transfer(object, "Base");
            cache.End();
            benchmark::DoNotOptimize(object.values.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stored.bytes.size()));
    }

    // T is the type that is stored and Read the type that is read back. They are the same unless
    // the caller names a second type, which makes the reader match the stored tree against a
    // different layout.
    template<class T, class Read = T>
    void ReadSafe(benchmark::State& state, T& source)
    {
        StartRuntimeOnce();
        StoredObject<T> stored(source);
        for (auto _ : state)
        {
            Read object;
            MemoryCacheReader cacher(stored.bytes);
            SafeBinaryRead reader;
            // Gets the root of the stored tree, which describes the bytes as they were written,
            // while the Transfer call below describes the target.
            CachedReader& cache = reader.Init(stored.tree.Root(), 0, stored.bytes.size(), 0, kMemDefault);
            cache.InitRead(cacher, 0, stored.bytes.size());
            reader.Transfer(object, "Base");
            cache.End();
            benchmark::DoNotOptimize(object.values.data());
        }
        // Counts stored bytes, not the size of the target, so the rates of the changed and
        // unchanged layouts can be compared directly.
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stored.bytes.size()));
    }

    // Filled on the first call and then shared, so the streamed and the safe benchmark read equal
    // data. It holds 262,144 floats, each equal to its index; that is below 2^24, so each is
    // exact.
    FloatArray& FloatSource()
    {
        static FloatArray s_Source;
        if (s_Source.values.empty())
            for (size_t i = 0; i < kBytes / sizeof(float); i++)
                s_Source.values.push_back(static_cast<float>(i));
        return s_Source;
    }
    // Built once, like FloatSource. 1,048,576 / 12 gives 87,381 elements, or 1,048,572 bytes, 4
    // short of the full size.
    ParticleArray& ParticleSource()
    {
        static ParticleArray s_Source;
        if (s_Source.values.empty())
            for (size_t i = 0; i < kBytes / 12; i++)
            {
                Particle p;
                p.id = static_cast<int32_t>(i);
                p.size = 0.5f;
                p.flags = 1;
                s_Source.values.push_back(p);
            }
        return s_Source;
    }

    void BM_StreamedRead_1MB_Floats(benchmark::State& state) { ReadStreamed(state, FloatSource()); }
    void BM_SafeRead_1MB_Floats(benchmark::State& state) { ReadSafe(state, FloatSource()); }
    void BM_StreamedRead_1MB_Structures(benchmark::State& state) { ReadStreamed(state, ParticleSource()); }
    void BM_SafeRead_1MB_Structures(benchmark::State& state) { ReadSafe(state, ParticleSource()); }
    BENCHMARK(BM_StreamedRead_1MB_Floats);
    BENCHMARK(BM_SafeRead_1MB_Floats);
    BENCHMARK(BM_StreamedRead_1MB_Structures);
    void BM_SafeRead_1MB_Structures_ChangedLayout(benchmark::State& state)
    {
        // Both types are spelled out because the second cannot be deduced from the arguments.
        ReadSafe<ParticleArray, ParticleArrayV2>(state, ParticleSource());
    }
    BENCHMARK(BM_SafeRead_1MB_Structures);
    BENCHMARK(BM_SafeRead_1MB_Structures_ChangedLayout);

    // A built game's file: no type trees, so every object streams.
    const std::string& SmallObjectFile()
    {
        // Doubles as the sign that the file exists: it stays empty until the first call, and later
        // calls return the same file.
        static std::string s_Path;
        if (!s_Path.empty())
            return s_Path;
        StartRuntimeOnce();
        // A writable array and not a pointer to a literal, because mkstemp replaces the X
        // characters in place. It also creates the file, which reserves the name; the descriptor
        // is closed since the writer works by path.
        char pattern[] = "/tmp/korvi-bench-XXXXXX";
        const int fd = mkstemp(pattern);
        close(fd);
        s_Path = pattern;
        SerializedFileWriter::Settings settings;
        settings.typeTrees = false;
        SerializedFileWriter writer(settings);
        std::vector<Object*> objects;
        for (int i = 0; i < kSmallObjects; i++)
        {
            BenchSmallObject* object = static_cast<BenchSmallObject*>(
                Object::Produce(BenchSmallObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            object->m_Value = i;
            object->m_Weight = 0.25f * i;
            object->m_Name = "small object";
            // File IDs run from 1 to 10,000, so no object gets 0.
            writer.AddObject(*object, i + 1);
            objects.push_back(object);
        }
        writer.WriteToFile(s_Path);
        // The objects are kept alive until the file is written, and destroyed before any timing
        // starts.
        for (Object* object : objects)
            DestroySingleObject(object);
        // Registered after s_Path was constructed. Exit handlers and static destructors run in
        // reverse order, so the string still exists when the file is removed. Being static, it
        // needs no capture.
        atexit([] { unlink(s_Path.c_str()); });
        return s_Path;
    }

    void BM_OpenAndProduce_10000_SmallObjects(benchmark::State& state)
    {
        // Fetched before the loop, so creating the file on the first call is not timed.
        const core::string path(SmallObjectFile().c_str());
        std::vector<Object*> produced;
        // Room for a full round, so push_back does not reallocate while the clock runs; clear()
        // below keeps the capacity.
        produced.reserve(kSmallObjects);
        for (auto _ : state)
        {
            SerializedFile* file = SerializedFile::Create();
            ResourceImageGroup group;
            if (file->InitializeRead(path, group, 7168, 2, 0) != SerializedFile::kReadOK)
            {
                state.SkipWithError("the file did not open");
                // The break skips the release at the end of the loop body, so the file has to be
                // released here.
                file->Release();
                break;
            }
            dynamic_array<int64_t> ids(kMemTempAlloc);
            file->GetAllFileIDs(ids);
            for (size_t i = 0; i < ids.size(); i++)
            {
                ClassIDType classID;
                LocalSerializedObjectIdentifier script;
                int label;
                // The class ID must be known first: Produce needs it to create the empty object
                // that ReadObject then fills.
                file->GetProduceData(ids[i], classID, script, label);
                Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
                file->ReadObject(ids[i], kCreateObjectDefault, true, nullptr, nullptr, *object);
                produced.push_back(object);
            }
            // Released while the clock runs, so closing the file counts towards the result. The
            // produced objects are still in use after this.
            file->Release();
            // Destroying 10,000 objects is not part of opening and producing, so it is kept out of
            // the time. It still has to happen in each round, or objects would pile up over the
            // iterations.
            state.PauseTiming();
            for (Object* object : produced)
                DestroySingleObject(object);
            // Without this the next round would destroy the same pointers again.
            produced.clear();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSmallObjects);
    }
    BENCHMARK(BM_OpenAndProduce_10000_SmallObjects)->Unit(benchmark::kMillisecond);

    void BM_ReadFileBytesOnly_10000_SmallObjects(benchmark::State& state)
    {
        const core::string path(SmallObjectFile().c_str());
        for (auto _ : state)
        {
            // A new buffer for each iteration, so its allocation is timed along with the read. The
            // result is the floor for the benchmark above, which gets its objects from the same
            // file.
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            ReadBufferFromFile(bytes, path);
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    BENCHMARK(BM_ReadFileBytesOnly_10000_SmallObjects)->Unit(benchmark::kMillisecond);
}
