// Shadow maps on the recording null device (recording off), with the player
// started on the demo's game folder and the demo's main camera:
// - a frame of 1,000 shadow casters in front of the camera drawn once with
//   their forward pass (the shadow-free frame), against the same frame with
//   one directional shadow map prepared (cascade set-up, caster parts,
//   matrices) and rendered (sorted caster walk into the map) before it;
// - the shadowed frame with 2 and 4 cascades over casters spread along the
//   view so each falls into one cascade, against 1 cascade;
// - sorting 10,000 caster keys (and 1,000, a cascade's worth) with std::sort
//   against the 8-pass radix sort.
// Quote every figure as a ratio against its baseline of the same run.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <random>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/BatchRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/ShadowMapJobHeader.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Camera/ShadowTestSupport.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/FakeShaderBuilder.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
    const int kCasters = 1000;
    const int kSortKeys = 10000;

    struct World
    {
        bool started = false;
        bool ok = false;
        Camera* camera = nullptr;
        Shader* shader = nullptr;
        std::vector<SharedMaterialData*> materials;
        // Node records of the two caster layouts (in front, spread along the view).
        std::vector<RenderNode> clustered, spread;
        std::deque<RenderNodeMaterialInfo> infos;
        std::deque<int32_t> subsets;
        MinMaxAABB receivers;
        ShadowCullData cameraData;
    };
    World s_World;
    int s_Draws = 0;

    // The stand-in programs of the bench shader, which the null device takes as they are.
    class BenchGpuProgram : public GpuProgram
    {
    };
    GpuProgram* BenchGpuProgramFactory(ShaderGpuProgramType, const dynamic_array<uint8_t>&, CreateGpuProgramOutput&)
    {
        return new BenchGpuProgram();
    }

    void CountDraw(const RenderNodeQueue&, uint32_t, const ChannelAssigns&, int)
    {
        ++s_Draws;
    }

    Camera* FindMainCamera()
    {
        dynamic_array<Object*> found(kMemTempAlloc);
        Object::FindObjectsOfType(GameObject::GetClassIDStatic(), found);
        for (Object* o : found)
            if (Camera* camera = static_cast<GameObject*>(o)->QueryComponent<Camera>())
                return camera;
        return nullptr;
    }

    RenderNode MakeNode(const Vector3f& position, int material)
    {
        RenderNode node;
        node.sharedData.transformInfo.worldAABB = AABB(position, Vector3f(0.5f, 0.5f, 0.5f));
        node.sharedData.transformInfo.worldMatrix.SetTranslate(position);
        node.sharedData.flags.SetShadowCastingMode(kShadowCastingOn);
        node.geometryID = 1 + material;
        node.materialCount = 1;
        node.lodFade = 0.0f;
        node.renderCallback = &CountDraw;
        s_World.infos.push_back(RenderNodeMaterialInfo{s_World.materials[size_t(material)], -1});
        s_World.subsets.push_back(0);
        node.materials = &s_World.infos.back();
        node.subsetIndices = &s_World.subsets.back();
        return node;
    }

    bool StartOnce()
    {
        if (s_World.started)
            return s_World.ok;
        s_World.started = true;
        char pattern[] = "/tmp/korvi-shadows-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        const std::string folder = pattern;
        const std::string command = std::string(KORVI_GAMEFOLDER_PROGRAM) + " '" + folder + "/app' '" + folder + "/persistent' --no-game-scripts > /dev/null";
        if (system(command.c_str()) != 0)
            return false;
        RuntimeInitialize();
        const core::string app = (folder + "/app").c_str();
        GetFileSystem().SetApplicationPath(app);
        if (!PlayerInitEngineNoGraphics(SelectDataFolder(), app) || !InitializeGfxDevice(0) || !PlayerInitEngineGraphics())
            return false;
        PlayerLoadFirstScene();
        s_World.camera = FindMainCamera();
        if (s_World.camera == nullptr || GetNullGfxDevice() == nullptr || GetRenderBufferManagerPtr() == nullptr)
            return false;
        GetNullGfxDevice()->SetRecording(false);
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.videoMemoryMB = 512.0f;
        caps.supportsRenderTextures = true;
        caps.supportsDepthTexture = true;
        caps.hasNativeShadowMap = true;
        for (int f : {0, 1, 3})
            caps.supportsRenderTextureFormat[f] = true;
        caps.maxRenderTextureSize = 4096;

        SetGpuProgramFactory(&BenchGpuProgramFactory);
        s_World.shader = static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        s_World.shader->SetScript(core::string(
            BuildFakeShaderText(FakeShaderWithLightModes("Bench/ShadowCaster", {Prismel::kLightModeForwardBase, Prismel::kLightModeShadowCaster}))
                .c_str()));
        for (int m = 0; m < 8; ++m)
        {
            SharedMaterialData* data = new SharedMaterialData();
            data->shader = s_World.shader;
            data->ownerInstanceID = 100 + m;
            s_World.materials.push_back(data);
        }

        SetupShadowCullData(*s_World.camera, nullptr, -1, nullptr, s_World.cameraData);
        const float shadowDistance = 40.0f;
        s_World.cameraData.shadowDistance = shadowDistance;
        s_World.camera->CalculateFrustumPlanes(s_World.cameraData.shadowCullPlanes, s_World.cameraData.shadowCasterViewMatrix, shadowDistance,
                                               s_World.cameraData.farPlaneOffset, true);
        const Vector3f eye = s_World.cameraData.cameraPosition, forward = s_World.cameraData.cameraForward;
        const Vector3f right = Normalize(Cross(Vector3f(0, 1, 0), forward));
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        s_World.receivers.Init();
        for (int i = 0; i < kCasters; ++i)
        {
            // Clustered: 4 to 8 ahead; spread: 1 to 38 ahead, so each cascade has its own.
            const Vector3f a = eye + forward * (6.0f + 2.0f * unit(random)) + right * (2.0f * unit(random)) + Vector3f(0, unit(random), 0);
            const Vector3f b = eye + forward * (1.0f + 37.0f * float(i) / float(kCasters)) + right * (0.3f * unit(random));
            s_World.clustered.push_back(MakeNode(a, i % 8));
            s_World.spread.push_back(MakeNode(b, i % 8));
            s_World.receivers.Encapsulate(a - Vector3f(0, 2, 0));
            s_World.receivers.Encapsulate(b - Vector3f(0, 2, 0));
        }
        s_World.ok = true;
        return true;
    }

    // The nodes copied into a queue as extraction would fill it (each holds a material reference).
    void FillQueue(RenderNodeQueue& queue, const std::vector<RenderNode>& nodes)
    {
        // Extraction writes every slot of a queue sized once.
        queue.ResizeWithoutFilling(unsigned(nodes.size()));
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            nodes[i].materials[0].sharedMaterialData->AddRef();
            new (&queue.GetNode(uint32_t(i))) RenderNode(nodes[i]);
        }
    }

    // The frame's own drawing: every node once with its forward pass.
    void DrawFrame(const RenderNodeQueue& queue)
    {
        RenderLoopStats stats;
        BatchRenderer batch(stats, queue, false, false);
        Prismel::Pass* pass = s_World.shader->GetRuntimeShader()->GetSubShader(0).GetPass(0);
        batch.ApplyShaderPass(*g_SharedPassContext, s_World.materials[0], s_World.shader, pass, 0, 0, false, nullptr);
        for (uint32_t n = 0; n < queue.GetRendererNodeCount(); ++n)
            batch.Add(BatchInstanceData{n, 0});
        batch.Flush();
    }

    ActiveLight Sun() { return MakeShadowTestSun(Normalize(Vector3f(0.3f, -1.0f, 0.4f)), Vector3f(0, 0, 1)); }

    void ShadowedFrame(const std::vector<RenderNode>& nodes, int cascades, const RenderNodeQueue& frame)
    {
        ShadowMapPrepareSettings settings;
        settings.qualityShadowResolution = 2;
        settings.cascades.cascades = cascades;
        settings.cascades.split2 = 0.25f;
        settings.cascades.tierCascades = true;
        static const ActiveLight s_Sun = Sun();
        ShadowMapJobHeader* header = CreateShadowMapJobHeader(s_World.cameraData, s_Sun, nullptr, s_World.receivers, settings, GetGraphicsCaps());
        if (header == nullptr)
            return;
        FillQueue(header->renderNodeQueue, nodes);
        ExecuteShadowMapPrepareJob(*header);
        RenderTexture* map = RenderShadowMaps(header, *g_SharedPassContext);
        DrawFrame(frame);
        if (map != nullptr)
            GetRenderBufferManager().ReleaseTempBuffer(map);
        header->Release();
    }

    void Frame_NoShadows(benchmark::State& state)
    {
        if (!StartOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        RenderNodeQueue frame(kMemTempAlloc);
        FillQueue(frame, s_World.clustered);
        s_Draws = 0;
        for (auto _ : state)
            DrawFrame(frame);
        state.counters["draws"] = double(s_Draws) / double(state.iterations());
        frame.Cleanup();
    }

    void Frame_Shadowed(benchmark::State& state, const std::vector<RenderNode>& nodes)
    {
        if (!StartOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        RenderNodeQueue frame(kMemTempAlloc);
        FillQueue(frame, nodes);
        const int cascades = int(state.range(0));
        s_Draws = 0;
        for (auto _ : state)
            ShadowedFrame(nodes, cascades, frame);
        state.counters["draws"] = double(s_Draws) / double(state.iterations());
        frame.Cleanup();
    }
    void Frame_ShadowedClustered(benchmark::State& state) { Frame_Shadowed(state, s_World.clustered); }
    void Frame_ShadowedSpread(benchmark::State& state) { Frame_Shadowed(state, s_World.spread); }

    std::vector<CompactCasterSortData> MakeKeys(int count)
    {
        // Keys as a scene gives them: few materials and meshes, depth varying most.
        std::mt19937 random(11);
        std::vector<CompactCasterSortData> keys;
        for (int i = 0; i < count; ++i)
            keys.push_back(CompactCasterSortData{
                MakeShadowCasterSortKey(i % 17 == 0, uint32_t(random() % 40), false, uint32_t(random() % 200), 0, float(random() % 1000) / 1000.0f),
                i, 0});
        return keys;
    }

    void Sort_StdSort(benchmark::State& state)
    {
        const std::vector<CompactCasterSortData> keys = MakeKeys(int(state.range(0)));
        std::vector<CompactCasterSortData> work(keys.size());
        for (auto _ : state)
        {
            std::copy(keys.begin(), keys.end(), work.begin());
            SortShadowCasters(work.data(), int(work.size()));
            benchmark::DoNotOptimize(work.data());
        }
    }

    void Sort_Radix(benchmark::State& state)
    {
        const std::vector<CompactCasterSortData> keys = MakeKeys(int(state.range(0)));
        std::vector<CompactCasterSortData> work(keys.size()), scratch(keys.size());
        for (auto _ : state)
        {
            std::copy(keys.begin(), keys.end(), work.begin());
            RadixSortShadowCasters(work.data(), int(work.size()), scratch.data());
            benchmark::DoNotOptimize(work.data());
        }
    }
}

// Baselines first, each subject right after its baseline.
BENCHMARK(Frame_NoShadows);
BENCHMARK(Frame_ShadowedClustered)->Arg(1);
BENCHMARK(Frame_ShadowedSpread)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(Sort_StdSort)->Arg(1000)->Arg(kSortKeys);
BENCHMARK(Sort_Radix)->Arg(1000)->Arg(kSortKeys);
