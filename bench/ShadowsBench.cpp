// Shadow maps on the recording null device (recording off), with the player
// started on the demo's game folder written with the Sun's shadows (one
// cascade here unless said) and its cube copied to 1,000 casters:
// - the player's frame (the render manager rendering its cameras: culling,
//   the camera's depth texture where the screen-space shadows need it, the
//   shadow maps prepared, rendered and collected into the screen-space mask,
//   the forward loop sorting and drawing) of the casters a few metres in
//   front of the camera, with the Sun's shadows on against the same frame
//   with them off;
// - the same over casters spread along the view so each falls into one
//   cascade, shadows off, then on with 1, 2 and 4 cascades (a cascade
//   count's shadow cost is its frame less the shadow-free one);
// - sorting 10,000 caster keys (and 1,000, a cascade's worth) with std::sort
//   against the 8-pass radix sort, keys of a varied scene (many materials
//   and meshes) and of one object's copies (only the depth varies, as in the
//   frames above).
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
#include <random>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Tools/korvi-gamefolder/DemoLights.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "bench/DemoPlayerStart.h"

namespace
{
    const int kCasters = 1000;
    const int kSortKeys = 10000;
    const char* const kCubeName = "Cube";
    const int kScreenWidth = 1024, kScreenHeight = 768;

    // Where the scene's cubes stand: all a few metres ahead, or spread along
    // the view so that each cascade has its own.
    enum Layout { kLayoutClustered, kLayoutSpread };

    struct World
    {
        bool started = false;
        bool ok = false;
        Camera* camera = nullptr;
        Light* sun = nullptr;
        // The scene's cube and its copies on its mesh and material.
        std::vector<GameObject*> cubes;
        int layout = -1;
    };
    World s_World;

    // The player on the demo's folder written with the Sun's shadows, its
    // cube copied to 1,000 casters.
    bool StartOnce()
    {
        if (s_World.started)
            return s_World.ok;
        s_World.started = true;
        if (!demo_player_start::StartNullDevicePlayer(demo_player_start::WriteDemoFolder("korvi-shadows-bench", "--shadows")))
            return false;
        GameObject* camera = demo_player_start::FindNamedGameObject(kFirstSceneCameraName);
        GameObject* sun = demo_player_start::FindNamedGameObject(kDemoSunName);
        GameObject* cube = demo_player_start::FindNamedGameObject(kCubeName);
        if (camera == nullptr || sun == nullptr || cube == nullptr || GetNullGfxDevice() == nullptr || GetRenderBufferManagerPtr() == nullptr)
            return false;
        s_World.camera = camera->QueryComponent<Camera>();
        s_World.sun = sun->QueryComponent<Light>();
        if (s_World.camera == nullptr || s_World.sun == nullptr)
            return false;
        GetNullGfxDevice()->SetRecording(false);
        // The screen-sized textures (the camera's depth texture, the
        // screen-space mask) at the demo's screen, as the player sizes it.
        GetScreenManager().SetResolutionImmediate(kScreenWidth, kScreenHeight, true, 0);
        // The null device reports what a device with depth textures and
        // shadow maps does, so both frames take the shadowed paths' choices.
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.videoMemoryMB = 512.0f;
        caps.supportsRenderTextures = true;
        caps.supportsDepthTexture = true;
        caps.supportsRenderToCubemap = true;
        caps.hasNativeShadowMap = true;
        for (int f : {0, 1, 3})
            caps.supportsRenderTextureFormat[f] = true;
        caps.maxRenderTextureSize = 4096;

        const MeshFilter& filter = *cube->QueryComponent<MeshFilter>();
        const MeshRenderer& renderer = *cube->QueryComponent<MeshRenderer>();
        const Vector3f scale = cube->GetComponentTransform().GetLocalScale();
        s_World.cubes.push_back(cube);
        for (int i = 1; i < kCasters; i++)
        {
            GameObject& copy = CreateGameObject(kCubeName, "Transform", "MeshFilter", "MeshRenderer", nullptr);
            copy.QueryComponent<MeshFilter>()->SetSharedMesh(filter.GetSharedMesh());
            MeshRenderer& copyRenderer = *copy.QueryComponent<MeshRenderer>();
            copyRenderer.SetMaterialCount(1);
            copyRenderer.SetMaterial(renderer.GetMaterial(0), 0);
            // Casters of the Sun's shadow, as the scene's cube is.
            copyRenderer.SetCastShadows(kShadowCastingOn);
            copyRenderer.SetReceiveShadows(true);
            copy.GetComponentTransform().SetLocalScale(scale);
            s_World.cubes.push_back(&copy);
        }
        s_World.ok = true;
        return true;
    }

    void Arrange(Layout layout)
    {
        if (s_World.layout == layout)
            return;
        s_World.layout = layout;
        const Transform& view = s_World.camera->GetGameObject().GetComponentTransform();
        const Vector3f eye = view.GetPosition();
        const Vector3f forward = Normalize(view.TransformDirection(Vector3f(0, 0, 1)));
        const Vector3f right = Normalize(Cross(Vector3f(0, 1, 0), forward));
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int i = 0; i < kCasters; ++i)
        {
            // Clustered: 4 to 8 ahead; spread: 1 to 38 ahead, inside the shadow distance.
            const Vector3f position = layout == kLayoutClustered
                                          ? eye + forward * (6.0f + 2.0f * unit(random)) + right * (2.0f * unit(random)) + Vector3f(0, unit(random), 0)
                                          : eye + forward * (1.0f + 37.0f * float(i) / float(kCasters)) + right * (0.3f * unit(random));
            s_World.cubes[size_t(i)]->GetComponentTransform().SetPosition(position);
        }
    }

    // The player's frame: every camera culled, its depth texture where the
    // Sun's screen-space shadows need it, its shadow maps prepared and
    // rendered, and its forward loop, with the Sun's shadows on (with the
    // cascade count) or off (cascades 0).
    void Frame(benchmark::State& state, Layout layout, int cascades)
    {
        if (!StartOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        Arrange(layout);
        GetQualitySettings().SetShadowCascades(std::max(cascades, 1));
        s_World.sun->SetShadowType(cascades > 0 ? kShadowHard : kShadowNone);
        GfxDeviceNull& device = *GetNullGfxDevice();
        RenderManager& renderManager = GetRenderManager();
        // The first frame after a change makes the pool's textures.
        renderManager.RenderCameras();
        const int drawsBefore = device.GetDrawCount();
        for (auto _ : state)
            renderManager.RenderCameras();
        state.counters["draws"] = double(device.GetDrawCount() - drawsBefore) / double(state.iterations());
    }
    // Arg: cascades of the Sun's shadow, 0 without shadows (the baseline).
    void Frame_Clustered(benchmark::State& state) { Frame(state, kLayoutClustered, int(state.range(0))); }
    void Frame_Spread(benchmark::State& state) { Frame(state, kLayoutSpread, int(state.range(0))); }

    // Keys as a scene gives them: depth varying most, and the materials and
    // meshes of a varied scene (40 and 200) or of one object copied (1 and 1).
    std::vector<CompactCasterSortData> MakeKeys(int count, bool varied)
    {
        std::mt19937 random(11);
        const uint32_t materials = varied ? 40 : 1, meshes = varied ? 200 : 1;
        std::vector<CompactCasterSortData> keys;
        for (int i = 0; i < count; ++i)
            keys.push_back(CompactCasterSortData{
                MakeShadowCasterSortKey(varied && i % 17 == 0, uint32_t(random() % materials), false, uint32_t(random() % meshes), 0,
                                        float(random() % 1000) / 1000.0f),
                i, 0});
        return keys;
    }

    void Sort_StdSort(benchmark::State& state)
    {
        const std::vector<CompactCasterSortData> keys = MakeKeys(int(state.range(0)), state.range(1) != 0);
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
        const std::vector<CompactCasterSortData> keys = MakeKeys(int(state.range(0)), state.range(1) != 0);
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
BENCHMARK(Frame_Clustered)->Arg(0)->Arg(1);
BENCHMARK(Frame_Spread)->Arg(0)->Arg(1)->Arg(2)->Arg(4);
// Args: key count, and whether the keys are a varied scene's (else one object's copies).
BENCHMARK(Sort_StdSort)->Args({1000, 1})->Args({kSortKeys, 1})->Args({1000, 0})->Args({kSortKeys, 0});
BENCHMARK(Sort_Radix)->Args({1000, 1})->Args({kSortKeys, 1})->Args({1000, 0})->Args({kSortKeys, 0});
