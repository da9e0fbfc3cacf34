// The persistent manager: a written file of 10,000 small objects loaded on a
// loading thread (started once and kept, as the player keeps its loading
// thread, with the stack and temporary allocator the preload manager gives
// it) and integrated on the main thread, against two baselines:
// the bare work of the load in a plain loop (make each object, read its
// fields from its streamed bytes in memory, register it in the instance-ID
// table) and reading the same file's bytes (warm page cache: the file is read
// once before timing).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Threads/Posix/PlatformSemaphore.h"
#include "Runtime/Threads/Thread.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "bench/BareLoadBaseline.h"

namespace
{
    enum { kObjectCount = 10000 };

    class BenchLoadObject : public EditorExtension
    {
        REGISTER_DERIVED_CLASS(BenchLoadObject, EditorExtension, 323, false, false)
        DECLARE_OBJECT_SERIALIZE()
    public:
        BenchLoadObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
        int32_t m_Value = 0;
        float m_Weight = 0;
        core::string m_Name;
        PPtr<Object> m_Next;
    };
    template<class TransferFunction>
    void BenchLoadObject::Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Value, "m_Value");
        transfer.Transfer(m_Weight, "m_Weight");
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Next, "m_Next");
    }
    IMPLEMENT_OBJECT_SERIALIZE(BenchLoadObject)

    std::vector<StoredObjectRecord> s_Records;

    // Writes the file once per process (and keeps the objects' bytes for the
    // bare baseline); its path.
    const std::string& BenchFile()
    {
        static std::string s_Path;
        if (!s_Path.empty())
            return s_Path;
        RuntimeInitialize();
        InitializeAsyncReadManager();
        InitializeStdConverters();
        BenchLoadObject::RegisterClass();
        Object::IsDerivedFromImpl::Init();

        SerializedFileWriter writer;
        std::vector<BenchLoadObject*> sources;
        for (int i = 0; i < kObjectCount; i++)
            sources.push_back(static_cast<BenchLoadObject*>(
                Object::Produce(BenchLoadObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
        for (int i = 0; i < kObjectCount; i++)
        {
            sources[i]->m_Value = i;
            sources[i]->m_Weight = 0.5f * i;
            sources[i]->m_Name = "object name";
            sources[i]->m_Next = sources[(i + 1) % kObjectCount];
            writer.AddObject(*sources[i], i + 1);
        }
        char pattern[] = "/tmp/korvi-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        s_Path = std::string(pattern) + "/objects.assets";
        if (!writer.WriteToFile(s_Path))
            abort();
        StoreObjects(std::vector<Object*>(sources.begin(), sources.end()), s_Records);
        for (BenchLoadObject* source : sources)
            DestroySingleObject(source);
        static std::string s_Folder;
        s_Folder = pattern;
        atexit([] {
            unlink(s_Path.c_str());
            rmdir(s_Folder.c_str());
        });
        return s_Path;
    }

    // Waits for a load, performs it and says so; never ends (the process
    // ends with it waiting).
    class LoadingThread
    {
    public:
        LoadingThread()
        {
            m_Work.Create();
            m_Done.Create();
            m_Thread.SetName("BenchLoading");
            m_Thread.SetTempAllocatorSize(PreloadManager::kThreadTempAllocatorSize);
            if (m_Thread.Run(Entry, this, PreloadManager::kThreadStackSize) != 0)
                abort();
        }
        void Load(PersistentManager& manager, const core::string& path)
        {
            m_Manager = &manager;
            m_Path = &path;
            m_Work.Signal();
            m_Done.WaitForSignal();
        }

    private:
        static void* Entry(void* self)
        {
            LoadingThread& thread = *static_cast<LoadingThread*>(self);
            for (;;)
            {
                thread.m_Work.WaitForSignal();
                if (thread.m_Manager->LoadFileCompletelyThreaded(*thread.m_Path, nullptr, nullptr, -1, false, nullptr))
                    abort();
                thread.m_Done.Signal();
            }
            return nullptr;
        }

        Thread m_Thread;
        PlatformSemaphore m_Work, m_Done;
        PersistentManager* m_Manager = nullptr;
        const core::string* m_Path = nullptr;
    };

    // Unloads without marking the objects destroyed in their file.
    void UnloadLoaded()
    {
        dynamic_array<Object*> loaded(kMemTempAlloc);
        Object::FindObjectsOfType(BenchLoadObject::GetClassIDStatic(), loaded);
        for (Object* object : loaded)
            UnloadObject(object);
    }
}

// Opening, producing and reading every object on the loading thread, then
// registering and awaking them on the main thread. One manager serves every
// load, as the player's one does (a fresh manager per load would measure its
// tables' first use each time); after each load the file is closed and its
// objects' IDs forgotten, so that every load opens the file and names its
// objects anew, as a first load does.
static void BM_LoadThreadedAndIntegrate10000Objects(benchmark::State& state)
{
    const core::string path(BenchFile().c_str());
    static LoadingThread* s_Loading = new LoadingThread();
    static PathNamePersistentManager* s_Manager = new PathNamePersistentManager(0, 2);
    SetPersistentManager(s_Manager);
    for (auto _ : state)
    {
        s_Loading->Load(*s_Manager, path);
        s_Manager->IntegrateAllThreadedObjects();

        state.PauseTiming();
        if (Object::GetLoadedObjectCount() < kObjectCount)
            abort();
        UnloadLoaded();
        s_Manager->UnloadStream(path);
        s_Manager->RemoveObjectsFromPath(path);
        state.ResumeTiming();
    }
    SetPersistentManager(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjectCount);
}
BENCHMARK(BM_LoadThreadedAndIntegrate10000Objects)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same objects made, read from their bytes in memory with
// the streamed reader and registered, one after the other on this thread.
static void BM_BareMakeReadRegister10000Objects(benchmark::State& state)
{
    BenchFile();
    std::vector<Object*> made;
    for (auto _ : state)
    {
        MakeReadAndRegister(s_Records, made);

        state.PauseTiming();
        UnloadMade(made);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjectCount);
}
BENCHMARK(BM_BareMakeReadRegister10000Objects)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file's bytes read into memory.
static void BM_ReadFileBytes10000Objects(benchmark::State& state)
{
    const std::string& path = BenchFile();
    std::vector<char> bytes;
    for (auto _ : state)
    {
        FILE* file = fopen(path.c_str(), "rb");
        if (file == nullptr)
            abort();
        fseek(file, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(ftell(file)));
        fseek(file, 0, SEEK_SET);
        if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
            abort();
        fclose(file);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadFileBytes10000Objects)->Unit(benchmark::kMillisecond)->UseRealTime();
