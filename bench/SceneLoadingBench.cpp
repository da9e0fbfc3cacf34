// Scene loading: a written scene of game objects with transforms (1,000,
// 10,000 or 100,000) loaded through LoadSceneOperation (loading thread, then
// integration at the default per-frame budget, one UpdatePreloading per
// frame) until the scene is integrated, against two baselines of the same
// size: the bare work of the load in a plain loop (make each object, read its
// fields from its streamed bytes in memory, register it in the instance-ID
// table) and reading the two files' bytes (warm page cache). The "frames"
// counter is the frames the load took; items are objects made (a game
// object and its transform count two).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/BatchDelete.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/PreloadManager/LoadSceneOperation.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "bench/BareLoadBaseline.h"

namespace
{
    struct BenchFiles
    {
        std::string folder, scene, shared;
        // The same objects' bytes for the bare baseline.
        std::vector<StoredObjectRecord> records;
    };

    // One written scene per size, kept for the process.
    const BenchFiles& Files(int gameObjectCount)
    {
        static std::map<int, BenchFiles> s_BySize;
        BenchFiles& s_Files = s_BySize[gameObjectCount];
        if (!s_Files.scene.empty())
            return s_Files;
        static bool s_Started = false;
        if (!s_Started)
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            s_Started = true;
        }
        char pattern[] = "/tmp/korvi-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        s_Files.folder = pattern;
        s_Files.scene = s_Files.folder + "/level1";
        s_Files.shared = s_Files.folder + "/sharedassets1.assets";

        SerializedFileWriter scene;
        std::vector<GameObject*> made;
        std::vector<Object*> stored;
        for (int i = 0; i < gameObjectCount; i++)
        {
            GameObject& go = CreateGameObject("Bench Object", "Transform", nullptr);
            scene.AddObject(go, 2 * i + 1);
            scene.AddObject(go.GetComponentTransform(), 2 * i + 2);
            made.push_back(&go);
            stored.push_back(&go);
            stored.push_back(&go.GetComponentTransform());
        }
        StoreObjects(stored, s_Files.records);
        PreloadData* preload =
            static_cast<PreloadData*>(Object::Produce(PreloadData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        SerializedFileWriter shared;
        shared.AddObject(*preload, 1);
        if (!scene.WriteToFile(s_Files.scene) || !shared.WriteToFile(s_Files.shared))
            abort();
        for (GameObject* go : made)
            DestroyObjectHighLevel(go, true);
        DestroySingleObject(preload);
        if (s_BySize.size() == 1)
            atexit([] {
                for (const std::pair<const int, BenchFiles>& entry : s_BySize)
                {
                    unlink(entry.second.scene.c_str());
                    unlink(entry.second.shared.c_str());
                    rmdir(entry.second.folder.c_str());
                }
            });
        return s_Files;
    }
}

// paced: each frame lasts at least 1/60 s (the player's frame), so
// "frames" is the frame count of a load at the default budget; unpaced: the
// main thread steps the manager back to back (the load's own cost).
// "slicedStepMaxMs" is the longest frame step that did not complete the load
// (each is to stay within the frame's budget, "budgetMs", the loading
// thread's priority's), "finalStepMaxMs" the longest completing one.
static void BM_LoadSceneOperation(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool paced = state.range(1) != 0;
    const std::chrono::nanoseconds kFrame(16666667);
    const BenchFiles& files = Files(count);
    RuntimeSceneManager& scenes = GetSceneManager();
    PreloadManager& preload = GetPreloadManager();
    int64_t frames = 0;
    // The longest frame step before the one that completes the load (the
    // time-sliced steps) and the longest completing step (the scene's
    // integration, which is not sliced).
    double longestSlicedStep = 0;
    double longestFinalStep = 0;
    for (auto _ : state)
    {
        KorviScene* scene = nullptr;
        LoadSceneOperation* operation = scenes.LoadSceneAsync("Assets/Bench.korvi", files.scene.c_str(), files.shared.c_str(),
                                                              KorviGUID(), -1, kLoadSceneAdditive, false, &scene);
        while (!operation->IsDone())
        {
            const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
            preload.UpdatePreloading();
            const double step = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            double& longest = operation->IsDone() ? longestFinalStep : longestSlicedStep;
            longest = std::max(longest, step);
            frames++;
            if (paced)
                std::this_thread::sleep_until(start + kFrame);
        }
        operation->Release();

        state.PauseTiming();
        if (scene->GetRootCount() != count)
            abort();
        scene->UnloadSceneObjects();
        scene->SetLoadingState(KorviScene::kNotLoaded);
        scenes.RemoveScene(scene);
        // The unloaded objects are freed on the deletion thread: let it
        // finish, so that the next load is not measured against it.
        while (HasBatchDeleteObjects())
            std::this_thread::yield();
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["budgetMs"] = preload.GetTimeSliceTimeout();
    state.counters["slicedStepMaxMs"] = longestSlicedStep;
    state.counters["finalStepMaxMs"] = longestFinalStep;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * count);
}
BENCHMARK(BM_LoadSceneOperation)
    ->ArgNames({"gameObjects", "paced"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The baseline: the same objects made, read from their bytes in memory with
// the streamed reader and registered, one after the other on this thread.
static void BM_BareMakeReadRegister(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    BenchFiles& files = const_cast<BenchFiles&>(Files(count));
    std::vector<Object*> made;
    made.reserve(files.records.size());
    for (auto _ : state)
    {
        MakeReadAndRegister(files.records, made);

        state.PauseTiming();
        UnloadMade(made);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * count);
}
BENCHMARK(BM_BareMakeReadRegister)->ArgName("gameObjects")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ReadSceneFileBytes(benchmark::State& state)
{
    const BenchFiles& files = Files(static_cast<int>(state.range(0)));
    std::vector<char> bytes;
    size_t total = 0;
    for (auto _ : state)
    {
        total = 0;
        for (const std::string* path : {&files.scene, &files.shared})
        {
            FILE* file = fopen(path->c_str(), "rb");
            if (file == nullptr)
                abort();
            fseek(file, 0, SEEK_END);
            bytes.resize(static_cast<size_t>(ftell(file)));
            fseek(file, 0, SEEK_SET);
            if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
                abort();
            fclose(file);
            benchmark::DoNotOptimize(bytes.data());
            total += bytes.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}
BENCHMARK(BM_ReadSceneFileBytes)->ArgName("gameObjects")->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
