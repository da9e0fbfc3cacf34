// Shadow maps on the recording null device (recording off), with the player
// started on the demo's game folder and the demo's main camera:
// - a frame of 1,000 shadow casters in front of the camera drawn once with
//   their forward pass (the shadow-free frame), against the same frame with
//   one directional shadow map prepared (caster extraction into its queue,
//   cascade set-up, caster parts, matrices) and rendered (sorted caster walk
//   into the map) before it; both also with the frame's own extraction of
//   its 1,000 nodes (the shadowed frame's map extracts its casters so);
// - the shadowed frame with 2 and 4 cascades over casters spread along the
//   view so each falls into one cascade, against 1 cascade;
// - sorting 10,000 caster keys (and 1,000, a cascade's worth) with std::sort
//   against the 8-pass radix sort.
// And on Mesa's software GL (llvmpipe, EGL surfaceless), the demo's frame
// with its shadow (the game folder written with --shadows, without scripts,
// at the demo's 1024 x 768, one cascade: one 2048 x 2048 map of the lit cube,
// the camera's depth texture, the screen-space mask and the ground sampling
// it), through the render manager as the player renders it, ending in a
// one-pixel read-back: with the device at ES 3.x (format 3, compared by the
// sampler) against the player's ES 2.0 level (format 1, compared by hand in
// the mask's shader), and each against the same frame with the Sun's
// shadows off. A device's level is fixed from the player's start, so each
// level's player runs in a child process started before anything else
// (these benchmarks run first), rendering a frame whenever asked through a
// pipe; "draws" is the device's draw count per frame, "mapSize" and
// "mapFormat" the map's side and render-texture format after the last frame.
// Quote every figure as a ratio against its baseline of the same run.
#include <benchmark/benchmark.h>
#include <SDL/SDL.h>
#include <sys/types.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <random>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/BatchRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/ShadowMapJobHeader.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Camera/ShadowTestSupport.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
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
#include "Tools/korvi-gamefolder/DemoLights.h"
#include "bench/DemoPlayerStart.h"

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
        if (!demo_player_start::StartNullDevicePlayer(demo_player_start::WriteDemoFolder("korvi-shadows-bench")))
            return false;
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

    // With extract set, each frame also fills its own queue from the nodes
    // and empties it, as the camera's extraction does (the shadowed frame
    // extracts its casters that way in either case); without, the queue is
    // filled once and the frame is its forward draws alone.
    void Frame(benchmark::State& state, const std::vector<RenderNode>& nodes, int cascades, bool extract)
    {
        if (!StartOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        RenderNodeQueue frame(kMemTempAlloc);
        if (!extract)
            FillQueue(frame, nodes);
        s_Draws = 0;
        for (auto _ : state)
        {
            if (extract)
                FillQueue(frame, nodes);
            if (cascades > 0)
                ShadowedFrame(nodes, cascades, frame);
            else
                DrawFrame(frame);
            if (extract)
                frame.Cleanup();
        }
        state.counters["draws"] = double(s_Draws) / double(state.iterations());
        frame.Cleanup();
    }
    // Arg: whether the frame extracts its own queue.
    void Frame_NoShadows(benchmark::State& state) { Frame(state, s_World.clustered, 0, state.range(0) != 0); }
    // Args: cascades, and whether the frame extracts its own queue.
    void Frame_ShadowedClustered(benchmark::State& state) { Frame(state, s_World.clustered, int(state.range(0)), state.range(1) != 0); }
    void Frame_ShadowedSpread(benchmark::State& state) { Frame(state, s_World.spread, int(state.range(0)), state.range(1) != 0); }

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

namespace
{
    // --- the demo's frame on Mesa, one player process per device level
    const int kMesaScreenWidth = 1024, kMesaScreenHeight = 768;
    enum MesaLevel { kMesaES2, kMesaES3, kMesaLevelCount };
    enum MesaCommand : char { kCommandFrame = 'f', kCommandShadowsOn = 'h', kCommandShadowsOff = 'n' };

    struct MesaPlayer
    {
        pid_t pid = -1;
        int toPlayer = -1, fromPlayer = -1;
        bool ok = false;
        // What the child's device reports: its level and the native shadow-map format.
        int32_t level = 0, nativeShadowMap = 0;
    };
    MesaPlayer s_MesaPlayers[kMesaLevelCount];
    // A frame's draw calls and its shadow map (size 0 without one).
    struct FrameReply
    {
        int32_t draws = 0, mapSize = 0, mapFormat = -1;
    };
    bool s_MesaStarted = false;

    GfxDevice* CreateES3Device(GfxDeviceRenderer, unsigned int)
    {
        GfxDeviceGLES* device = KORVI_NEW_ALIGNED(GfxDeviceGLES, kMemGfxDevice, 16)();
        if (!device->Init(kGfxLevelES3))
        {
            KORVI_DELETE(device, kMemGfxDevice);
            return nullptr;
        }
        // The tool writes the built-in shaders and most of the demo's at the
        // ES 2.0 level only: this device takes those too (GLSL ES 1.00 runs
        // on ES 3.x); a shader with both levels gives it the ES 3.x one.
        GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
        if (gles.shaderRendererTagCount < GraphicsCapsGLES::kMaxRendererTags)
            gles.shaderRendererTags[gles.shaderRendererTagCount++] = "gles ";
        return device;
    }

    bool WriteAll(int fd, const void* data, size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0)
        {
            const ssize_t n = write(fd, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }

    bool ReadAll(int fd, void* data, size_t size)
    {
        char* p = static_cast<char*>(data);
        while (size > 0)
        {
            const ssize_t n = read(fd, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }

    // The child: the player on the folder at the level, then one reply per
    // command until the pipe closes. Never returns.
    [[noreturn]] void ServeMesaFrames(const std::string& folder, MesaLevel level, int in, int out)
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("EGL_PLATFORM", "surfaceless", 1);
        unsetenv("DISPLAY");
        unsetenv("MESA_GLES_VERSION_OVERRIDE");
        RuntimeInitialize();
        const core::string app = (folder + "/app").c_str();
        GetFileSystem().SetApplicationPath(app);
        bool ok = PlayerInitEngineNoGraphics(SelectDataFolder(), app) && SDL_Init(SDL_INIT_VIDEO) == 0;
        if (ok)
        {
            ContextGLES::RegisterDisplayContext();
            RegisterGLESGfxDeviceFactory();
            if (level == kMesaES3)
                SetGLESGfxDeviceFactory(&CreateES3Device);
            ok = InitializeGfxDevice(kGfxCreateFlagDirect) != nullptr && PlayerInitEngineGraphics();
        }
        GfxDeviceGLES* device = nullptr;
        Light* sun = nullptr;
        if (ok)
        {
            // As the player does after its start: the screen takes the window's size.
            GetScreenManager().SetResolutionImmediate(kMesaScreenWidth, kMesaScreenHeight, true, 0);
            PlayerLoadFirstScene();
            device = dynamic_cast<GfxDeviceGLES*>(&GetRealGfxDevice());
            Transform* sunTransform = FindActiveTransformWithPath(kDemoSunName);
            sun = sunTransform != nullptr ? sunTransform->GetGameObject().QueryComponent<Light>() : nullptr;
            // One map.
            GetQualitySettings().SetShadowCascades(1);
            ok = device != nullptr && sun != nullptr;
        }
        const int32_t ready[3] = {ok ? 1 : 0, device != nullptr ? int32_t(device->GetApi().GetLevel()) : 0,
                                  GetGraphicsCaps().SupportsRenderTextureFormat(RenderTexture::kFormatShadowMap) ? 1 : 0};
        WriteAll(out, ready, sizeof(ready));
        char command = 0;
        while (ok && ReadAll(in, &command, 1))
        {
            FrameReply reply;
            if (command == kCommandFrame)
            {
                device->ResetFrameStats();
                device->BeginFrameStats();
                device->BeginFrame();
                GetRenderManager().RenderCameras();
                uint8_t pixel[4];
                device->GetApi().glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
                device->EndFrame();
                reply.draws = device->GetFrameStats().GetDrawStats().calls;
                // The frame's shadow map went back to the pool: the largest square depth texture there.
                for (const RenderBufferManager::Entry& entry : GetRenderBufferManager().GetFreeBuffers())
                {
                    const RenderTextureParameters& p = entry.parameters;
                    if ((p.colorFormat == RenderTexture::kFormatShadowMap || p.colorFormat == RenderTexture::kFormatDepth) &&
                        p.width == p.height && p.width > reply.mapSize)
                    {
                        reply.mapSize = p.width;
                        reply.mapFormat = p.colorFormat;
                    }
                }
            }
            else
                sun->SetShadowType(command == kCommandShadowsOn ? kShadowHard : kShadowNone);
            if (!WriteAll(out, &reply, sizeof(reply)))
                break;
        }
        _exit(0);
    }

    // Writes the demo's folder and starts a player per level, before this
    // process starts anything of its own (a child of a process with threads
    // could inherit their locks).
    bool StartMesaPlayersOnce()
    {
        if (s_MesaStarted)
            return s_MesaPlayers[kMesaES2].ok && s_MesaPlayers[kMesaES3].ok;
        s_MesaStarted = true;
        if (s_World.started)
            return false;
        const std::string folder = demo_player_start::WriteDemoFolder(
            "korvi-shadows-mesa-bench", "--shadows --screen " + std::to_string(kMesaScreenWidth) + "x" + std::to_string(kMesaScreenHeight));
        if (folder.empty())
            return false;
        for (int level = 0; level < kMesaLevelCount; level++)
        {
            int down[2], up[2];
            if (pipe(down) != 0 || pipe(up) != 0)
                return false;
            MesaPlayer& player = s_MesaPlayers[level];
            player.pid = fork();
            if (player.pid < 0)
                return false;
            if (player.pid == 0)
            {
                close(down[1]);
                close(up[0]);
                for (int other = 0; other < level; other++)
                {
                    close(s_MesaPlayers[other].toPlayer);
                    close(s_MesaPlayers[other].fromPlayer);
                }
                ServeMesaFrames(folder, MesaLevel(level), down[0], up[1]);
            }
            close(down[0]);
            close(up[1]);
            player.toPlayer = down[1];
            player.fromPlayer = up[0];
            int32_t ready[3] = {0, 0, 0};
            player.ok = ReadAll(player.fromPlayer, ready, sizeof(ready)) && ready[0] == 1;
            player.level = ready[1];
            player.nativeShadowMap = ready[2];
        }
        return s_MesaPlayers[kMesaES2].ok && s_MesaPlayers[kMesaES3].ok;
    }

    bool Ask(MesaPlayer& player, char command, FrameReply& reply)
    {
        return WriteAll(player.toPlayer, &command, 1) && ReadAll(player.fromPlayer, &reply, sizeof(reply));
    }

    void DemoFrameOnMesa(benchmark::State& state, MesaLevel level, bool shadows)
    {
        if (!StartMesaPlayersOnce())
        {
            state.SkipWithError("the demo's players did not start on Mesa at both levels (the Mesa frames run first)");
            return;
        }
        MesaPlayer& player = s_MesaPlayers[level];
        FrameReply reply;
        if (!Ask(player, shadows ? kCommandShadowsOn : kCommandShadowsOff, reply) || !Ask(player, kCommandFrame, reply))
        {
            state.SkipWithError("the player process stopped answering");
            return;
        }
        int64_t total = 0;
        for (auto _ : state)
        {
            if (!Ask(player, kCommandFrame, reply))
            {
                state.SkipWithError("the player process stopped answering");
                return;
            }
            total += reply.draws;
        }
        state.counters["draws"] = double(total) / double(std::max<int64_t>(state.iterations(), 1));
        state.counters["level"] = double(player.level);
        state.counters["nativeShadowMap"] = double(player.nativeShadowMap);
        // Of the last frame (the pool keeps a released map for 15 frames; the shadows-off run comes first).
        state.counters["mapSize"] = double(reply.mapSize);
        state.counters["mapFormat"] = double(reply.mapFormat);
    }
    void DemoFrameOnMesa_ES2(benchmark::State& state) { DemoFrameOnMesa(state, kMesaES2, state.range(0) != 0); }
    void DemoFrameOnMesa_ES3(benchmark::State& state) { DemoFrameOnMesa(state, kMesaES3, state.range(0) != 0); }
}

// The Mesa frames first: their players start before this process starts its own.
// Arg 0: the Sun's shadows off (each level's baseline), 1: on.
BENCHMARK(DemoFrameOnMesa_ES2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DemoFrameOnMesa_ES3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Baselines first, each subject right after its baseline.
BENCHMARK(Frame_NoShadows)->Arg(0)->Arg(1);
BENCHMARK(Frame_ShadowedClustered)->Args({1, 0})->Args({1, 1});
BENCHMARK(Frame_ShadowedSpread)->Args({1, 0})->Args({2, 0})->Args({4, 0});
BENCHMARK(Sort_StdSort)->Arg(1000)->Arg(kSortKeys);
BENCHMARK(Sort_Radix)->Arg(1000)->Arg(kSortKeys);
