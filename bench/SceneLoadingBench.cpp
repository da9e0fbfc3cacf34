// Scene loading: a written scene of 10,000 game objects with transforms
// loaded through LoadSceneOperation (loading thread, then integration at the
// default per-frame budget, one UpdatePreloading per frame) until the scene
// is integrated, against reading the same two files' bytes (warm page
// cache). The "frames" counter is the frames the load took.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/PreloadManager/LoadSceneOperation.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    enum { kGameObjectCount = 10000 };

    struct BenchFiles
    {
        std::string folder, scene, shared;
    };

    const BenchFiles& Files()
    {
        static BenchFiles s_Files;
        if (!s_Files.scene.empty())
            return s_Files;
        RuntimeInitialize();
        InitializeEngineNoGraphics();
        char pattern[] = "/tmp/korvi-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        s_Files.folder = pattern;
        s_Files.scene = s_Files.folder + "/level1";
        s_Files.shared = s_Files.folder + "/sharedassets1.assets";

        SerializedFileWriter scene;
        std::vector<GameObject*> made;
        for (int i = 0; i < kGameObjectCount; i++)
        {
            GameObject& go = CreateGameObject("Bench Object", "Transform", nullptr);
            scene.AddObject(go, 2 * i + 1);
            scene.AddObject(go.GetComponentTransform(), 2 * i + 2);
            made.push_back(&go);
        }
        PreloadData* preload =
            static_cast<PreloadData*>(Object::Produce(PreloadData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        SerializedFileWriter shared;
        shared.AddObject(*preload, 1);
        if (!scene.WriteToFile(s_Files.scene) || !shared.WriteToFile(s_Files.shared))
            abort();
        for (GameObject* go : made)
            DestroyObjectHighLevel(go, true);
        DestroySingleObject(preload);
        atexit([] {
            unlink(s_Files.scene.c_str());
            unlink(s_Files.shared.c_str());
            rmdir(s_Files.folder.c_str());
        });
        return s_Files;
    }
}

// paced: each frame lasts at least 1/60 s (the player's frame), so
// "frames" is the frame count of a load at the default budget; unpaced: the
// main thread steps the manager back to back (the load's own cost).
static void BM_LoadSceneOperation10000GameObjects(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    const std::chrono::nanoseconds kFrame(16666667);
    const BenchFiles& files = Files();
    RuntimeSceneManager& scenes = GetSceneManager();
    PreloadManager& preload = GetPreloadManager();
    int64_t frames = 0;
    for (auto _ : state)
    {
        KorviScene* scene = nullptr;
        LoadSceneOperation* operation = scenes.LoadSceneAsync("Assets/Bench.korvi", files.scene.c_str(), files.shared.c_str(),
                                                              KorviGUID(), -1, kLoadSceneAdditive, false, &scene);
        while (!operation->IsDone())
        {
            const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
            preload.UpdatePreloading();
            frames++;
            if (paced)
                std::this_thread::sleep_until(start + kFrame);
        }
        operation->Release();

        state.PauseTiming();
        if (scene->GetRootCount() != kGameObjectCount)
            abort();
        scene->UnloadSceneObjects();
        scene->SetLoadingState(KorviScene::kNotLoaded);
        scenes.RemoveScene(scene);
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kGameObjectCount);
}
BENCHMARK(BM_LoadSceneOperation10000GameObjects)->ArgName("paced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ReadSceneFileBytes10000GameObjects(benchmark::State& state)
{
    const BenchFiles& files = Files();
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
BENCHMARK(BM_ReadSceneFileBytes10000GameObjects)->Unit(benchmark::kMillisecond)->UseRealTime();
