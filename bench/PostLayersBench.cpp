// The camera's post layers on the null device.
//
// "HaloManagerRenderHalos": 1,000 halos in front of the camera through
// HaloManager::RenderHalos (geometry jobs of 64 halos, one chunk, one draw).
// "PlainHaloStripLoop": the baseline, a plain loop that writes the same
// 21-vertex strips (same basis, colour and positions) into one chunk and
// draws it once. The figure is the ratio of the two (target at most 1.5).
// "FlaresWithAlternatingTextures": 100 flares whose textures alternate,
// through FlareManager::RenderFlares; the "draws" counter is the check (one
// draw per texture run: 100).
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/PostLayerGeometry.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/GraphicsSettingsShaderServices.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    constexpr int kHalos = 1000;
    constexpr int kFlares = 100;

    // Programs the null device takes without compiling anything.
    class BenchGpuProgram : public GpuProgram
    {
    };
    // Ignores every argument and hands back a new empty program, so the placeholder texts in the
    // shader below never need to be real shader code.
    GpuProgram* BenchProgramFactory(ShaderGpuProgramType, const dynamic_array<uint8_t>&, CreateGpuProgramOutput&)
    {
        return new BenchGpuProgram();
    }

    // One subshader with one pass is enough: the plain loop selects pass 0 by number, and both
    // built-in slots set up in the scene point at this shader.
    const char* kOnePassShader =
        "Shader \"Bench/PostLayer\" { SubShader { Pass { "
        "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }";

    // The state all three benchmarks share. The halos live in this object, while the flares are
    // added to the global FlareManager, and the view matrix is a copy taken once, so every
    // iteration sees the same picture.
    struct PostLayerScene
    {
        // The order matters: the engine and the device come first, and the program factory is in
        // place before the shader text is parsed, so programs made from it come from
        // BenchProgramFactory.
        PostLayerScene()
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            device = new GfxDeviceNull();
            // With recording off, the timings leave out the null device's own record keeping.
            device->SetRecording(false);
            SetGfxDevice(device);
            // The benchmarks dereference this pointer without a test, so it must exist before the
            // first one runs.
            if (g_SharedPassContext == nullptr)
                ShaderPassContextInitialize();
            GetScreenManager().SetResolutionImmediate(1280, 720, true, 60);
            SetGpuProgramFactory(&BenchProgramFactory);
            InstallGraphicsSettingsShaderServices();
            GraphicsSettings* graphics = GetGraphicsSettingsPtr();
            // An existing settings object is reused; otherwise one is made and installed as the
            // manager. Either way the local pointer is valid for the shader slots below.
            if (graphics == nullptr)
            {
                graphics = static_cast<GraphicsSettings*>(Object::Produce(GraphicsSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                graphics->Reset();
                SetManagerPtrInContext(ManagerContext::kGraphicsSettings, graphics);
            }
            shader = static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            shader->SetScript(core::string(kOnePassShader));
            // Halos, flares and the plain loop's material all use the same shader, so a difference
            // between the halo rows does not come from different passes.
            graphics->GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader = PPtr<Shader>(shader);
            graphics->GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Shader = PPtr<Shader>(shader);
            material = Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags);

            GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
            camera = cameraObject.QueryComponent<Camera>();
            GetRenderManager().SetCurrentCamera(camera);
            view = camera->GetWorldToCameraMatrix();
            // Lays the halos out as 40 columns by 25 rows, with depth cycling through 30 to 36.
            // Halo 85, for example, lands at x = 5 - 20 = -15, y = 2 - 12 = -10, z = 30 + 1 = 31.
            for (int i = 0; i < kHalos; ++i)
            {
                const int handle = halos.AddHalo();
                halos.UpdateHalo(handle, Vector3f(float(i % 40) - 20.0f, float(i / 40) - 12.0f, 30.0f + float(i % 7)),
                                 ColorRGBA32(200, 180, 160, 255), 1.5f, 1, nullptr);
            }
            // Two flare assets, each with a texture of its own, so that switching asset also means
            // switching texture.
            for (int t = 0; t < 2; ++t)
            {
                Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                texture->Reset();
                texture->InitTexture(64, 64, kTexFormatRGBA32, Texture2D::kNoMipmap, 1);
                Flare* flare = static_cast<Flare*>(Object::Produce(Flare::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                flare->Reset();
                flare->SetTexture(texture);
                flare->SetUseFog(false);
                flare->GetElements().resize(4);
                flareAssets[t] = flare;
            }
            FlareManager& flares = GetFlareManager();
            flares.AddCamera(*camera);
            for (int i = 0; i < kFlares; ++i)
            {
                // The parity of i picks the asset, so neighbours in the order of adding never
                // share a texture. Flare 37 uses asset 1 and sits at x = 7 - 5 = 2, y = 3 - 5 =
                // -2.
                const int handle = flares.AddFlare();
                flares.UpdateFlare(handle, PPtr<Flare>(flareAssets[i % 2]), Vector3f(float(i % 10) - 5.0f, float(i / 10) - 5.0f, 40.0f), false,
                                   1.0f, ColorRGBAf(1, 1, 1, 1), 3.0f, 1, 6);
            }
        }
        GfxDeviceNull* device = nullptr;
        Shader* shader = nullptr;
        Material* material = nullptr;
        Camera* camera = nullptr;
        Matrix4x4f view;
        HaloManager halos;
        Flare* flareAssets[2] = {};
    };

    // Left to the process's end: the engine is not shut down here.
    PostLayerScene& Scene()
    {
        // Built on the first call, which each benchmark makes before its timed loop, so the setup
        // is not measured. It is never deleted, so no destructor runs at exit.
        static PostLayerScene* s_Scene = new PostLayerScene();
        return *s_Scene;
    }

    void HaloManagerRenderHalos(benchmark::State& state)
    {
        PostLayerScene& scene = Scene();
        for (auto _ : state)
        {
            DynamicVBO::NextFrame();
            scene.halos.RenderHalos(nullptr, *g_SharedPassContext, scene.view);
            // This call is inside the timed loop, so its cost counts towards the manager's figure.
            // The plain loop starts no geometry jobs and has no counterpart.
            scene.device->EndGeometryJobFrame();
        }
        state.SetItemsProcessed(state.iterations() * kHalos);
    }

    void PlainHaloStripLoop(benchmark::State& state)
    {
        PostLayerScene& scene = Scene();
        const dynamic_array<HaloManager::Halo>& halos = scene.halos.GetHalos();
        Matrix4x4f cameraToWorld;
        // The last column of the inverted view matrix is the camera's world position. The view is
        // fixed, so this is worked out once, outside the timing.
        Matrix4x4f::Invert_General3D(scene.view, cameraToWorld);
        const Vector3f cameraPosition(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
        for (auto _ : state)
        {
            DynamicVBO::NextFrame();
            GfxDevice& device = GetGfxDevice();
            DynamicVBO& vbo = device.GetDynamicVBO();
            DynamicVBOChunkHandle chunk;
            void* vb = nullptr;
            void* ib = nullptr;
            // Reserves room for the worst case, every halo visible: 1,000 * 21 = 21,000 vertices
            // and no indices. Without a chunk there is nowhere to write, so the iteration draws
            // nothing.
            if (!vbo.GetChunk(sizeof(PostLayerVertex), uint32_t(halos.size()) * 21, 0, kPrimitiveTriangleStrip, &vb, &ib, &chunk))
                continue;
            PostLayerVertex* out = static_cast<PostLayerVertex*>(vb);
            uint32_t written = 0;
            for (const HaloManager::Halo& h : halos)
            {
                // Only the view-space depth is needed, so just the third row of the matrix is
                // applied.
                const float z = scene.view.Get(2, 0) * h.position.x + scene.view.Get(2, 1) * h.position.y + scene.view.Get(2, 2) * h.position.z +
                                scene.view.Get(2, 3);
                // View space looks down negative z, so a halo is kept only if its centre is at
                // least its own size ahead. With size 1.5, z = -30 passes and z = -1 is skipped.
                // The negated test also skips a NaN depth.
                if (!(z <= -h.size))
                    continue;
                const ColorRGBA32 color = CalculateHaloColor(h.color, h.size, z, false);
                Vector3f x, y, f;
                CameraFacingBasis(cameraPosition - h.position, x, y, f);
                const float s = h.size;
                const Vector3f& p = h.position;
                // The centre vertex is shifted along f by a third of the size and takes the middle
                // of the texture.
                const PostLayerVertex c = { p - f * (0.333f * s), color, 0.5f, 0.5f };
                // Walks round the edge of a square with sides of 2 * s. The ninth point repeats
                // the first to close the fan.
                const Vector3f ring[9] = { p - x * s, p - x * s - y * s, p - y * s, p + x * s - y * s, p + x * s,
                                           p + x * s + y * s, p + y * s, p - x * s + y * s, p - x * s };
                // Must stay in the same order as ring: -x gives u = 0 and +x gives u = 1, and
                // likewise y for v. Thus ring[1] takes (0, 0) and ring[5], the opposite corner,
                // takes (1, 1).
                const float uv[9][2] = { { 0, 0.5f }, { 0, 0 }, { 0.5f, 0 }, { 1, 0 }, { 1, 0.5f }, { 1, 1 }, { 0.5f, 1 }, { 0, 1 }, { 0, 0.5f } };
                *out++ = c;
                // Draws a fan as a strip by returning to the centre before each ring point. The
                // eight triangles with area are ring[r], centre, ring[r + 1]; the others repeat
                // the centre and collapse. The two extra centres at the end let the strip jump to
                // the next halo without a visible triangle.
                for (int r = 0; r < 9; ++r)
                {
                    *out++ = c;
                    *out++ = PostLayerVertex{ ring[r], color, uv[r][0], uv[r][1] };
                }
                *out++ = c;
                *out++ = c;
                // 1 + 9 * 2 + 2 = 21, the same figure the reservation uses; the two must change
                // together or the writes could run past the chunk.
                written += 21;
            }
            // Passes the number actually written, which is lower than the reservation when halos
            // were skipped.
            vbo.ReleaseChunk(chunk, written, 0);
            // A null result means the pass gave no channels to draw with, so the draw is left out.
            // Otherwise one call draws all the strips.
            if (const ChannelAssigns* channels = scene.material->SetPassSlow(0, *g_SharedPassContext, 0))
                DrawPostLayerVertices(chunk, *channels, 0, written, false);
        }
        state.SetItemsProcessed(state.iterations() * kHalos);
    }

    void FlaresWithAlternatingTextures(benchmark::State& state)
    {
        PostLayerScene& scene = Scene();
        int draws = 0;
        for (auto _ : state)
        {
            DynamicVBO::NextFrame();
            // The draw count is a running total, so the draws of one iteration are the difference
            // around RenderFlares. Each iteration overwrites the last, and the counter reports the
            // final one.
            const int before = scene.device->GetDynamicVBO().GetDrawCount();
            GetFlareManager().RenderFlares(scene.view);
            draws = scene.device->GetDynamicVBO().GetDrawCount() - before;
            scene.device->EndGeometryJobFrame();
        }
        state.counters["draws"] = double(draws);
        state.SetItemsProcessed(state.iterations() * kFlares);
    }
}

BENCHMARK(HaloManagerRenderHalos)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainHaloStripLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(FlaresWithAlternatingTextures)->Unit(benchmark::kMicrosecond);
