// Command buffers and one-frame renderers on the recording null device
// (recording off), with the demo's cube mesh and material (the game folder
// written by the game-folder tool, the player started on it as it starts):
// - 10,000 draw-mesh commands recorded, flattened into a node queue and
//   executed, against 10,000 direct DrawUtil::DrawMesh calls with the same
//   pass applied once (target: at most 1.5 times the direct draws);
// - 10,000 AddMeshIntermediateRenderer requests per frame from the pool,
//   then the list cleared, against new/delete of the same objects from the
//   heap with the same initialisation, list and clearing (target: at least
//   3 times faster).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "bench/DemoPlayerStart.h"

namespace
{
    const int kCount = 10000;

    struct Player
    {
        bool started = false;
        Mesh* mesh = nullptr;
        Material* material = nullptr;
        std::vector<Matrix4x4f> matrices;
    };
    Player s_Player;

    bool StartPlayerOnce()
    {
        if (s_Player.started)
            return s_Player.mesh != nullptr && s_Player.material != nullptr;
        s_Player.started = true;
        if (!demo_player_start::StartNullDevicePlayer(demo_player_start::WriteDemoFolder("korvi-commandbuffer-bench")))
            return false;
        GameObject* cube = demo_player_start::FindNamedGameObject("Cube");
        if (cube == nullptr || GetNullGfxDevice() == nullptr)
            return false;
        s_Player.mesh = cube->QueryComponent<MeshFilter>()->GetSharedMesh();
        s_Player.material = dynamic_pptr_cast<Material*>(InstanceIDToObject(cube->QueryComponent<MeshRenderer>()->GetMaterial(0).GetInstanceID()));
        GetNullGfxDevice()->SetRecording(false);
        s_Player.matrices.resize(kCount);
        for (int i = 0; i < kCount; i++)
            s_Player.matrices[size_t(i)].SetTranslate(Vector3f(float(i % 100), float(i / 100), 50.0f));
        return s_Player.mesh != nullptr && s_Player.material != nullptr;
    }

    void CommandBufferDrawMeshes(benchmark::State& state)
    {
        if (!StartPlayerOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        GfxDeviceNull& device = *GetNullGfxDevice();
        const int drawsBefore = device.GetDrawCount();
        for (auto _ : state)
        {
            RenderingCommandBuffer* buffer = new RenderingCommandBuffer();
            for (int i = 0; i < kCount; i++)
                buffer->AddDrawMesh(s_Player.matrices[size_t(i)], s_Player.mesh, s_Player.material, 0, 0, nullptr);
            RenderNodeQueue queue(kMemTempAlloc);
            buffer->FlattenCommandBuffer(*g_SharedPassContext, queue);
            buffer->ExecuteCommandBuffer(*g_SharedPassContext, queue);
            buffer->Cleanup();
            queue.Cleanup();
            buffer->Release();
        }
        state.counters["draws"] = double(device.GetDrawCount() - drawsBefore) / double(state.iterations());
    }

    void DirectDrawMeshes(benchmark::State& state)
    {
        if (!StartPlayerOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        GfxDeviceNull& device = *GetNullGfxDevice();
        Shader* shader = s_Player.material->GetShader();
        Prismel::SubShader& subShader = shader->GetRuntimeShader()->GetActiveSubShader();
        const int drawsBefore = device.GetDrawCount();
        for (auto _ : state)
        {
            SharedMaterialData* data = s_Player.material->AcquireSharedMaterialData();
            const ChannelAssigns* channels =
                ApplyMaterialPassAndKeywordsWithCache(*data, *g_SharedPassContext, shader, subShader.GetPass(0), 0, true, nullptr, nullptr);
            if (channels != nullptr)
                for (int i = 0; i < kCount; i++)
                    DrawUtil::DrawMesh(*channels, *s_Player.mesh, s_Player.matrices[size_t(i)], 0);
            data->Release();
        }
        state.counters["draws"] = double(device.GetDrawCount() - drawsBefore) / double(state.iterations());
    }

    void PooledIntermediateRenderers(benchmark::State& state)
    {
        if (!StartPlayerOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        const PPtr<Material> material(s_Player.material->GetInstanceID());
        for (auto _ : state)
        {
            for (int i = 0; i < kCount; i++)
                AddMeshIntermediateRenderer(s_Player.matrices[size_t(i)], s_Player.mesh, material, 0, kShadowCastingOff, false, 0, nullptr);
            GetRendererScene().ClearIntermediateRenderers();
        }
    }

    // The same class from the general heap: the class's operator new and
    // delete are replaced by the global ones, and the virtual destructor the
    // list calls frees through them.
    struct HeapMeshIntermediateRenderer : MeshIntermediateRenderer
    {
        static void* operator new(size_t size) { return ::operator new(size); }
        static void operator delete(void* block) { ::operator delete(block); }
    };

    void HeapIntermediateRenderers(benchmark::State& state)
    {
        if (!StartPlayerOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        const PPtr<Material> material(s_Player.material->GetInstanceID());
        // What AddMeshIntermediateRenderer does with its pooled renderer:
        // the same initialisation, into the same list, cleared the same way.
        for (auto _ : state)
        {
            for (int i = 0; i < kCount; i++)
            {
                HeapMeshIntermediateRenderer* renderer = new HeapMeshIntermediateRenderer();
                renderer->Initialize(s_Player.matrices[size_t(i)], s_Player.mesh, s_Player.mesh->GetLocalAABB(), material, 0, kShadowCastingOff,
                                     false, 0);
                AddIntermediateRenderer(renderer, nullptr);
            }
            GetRendererScene().ClearIntermediateRenderers();
        }
    }
}

BENCHMARK(CommandBufferDrawMeshes)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectDrawMeshes)->Unit(benchmark::kMillisecond);
BENCHMARK(PooledIntermediateRenderers)->Unit(benchmark::kMillisecond);
BENCHMARK(HeapIntermediateRenderers)->Unit(benchmark::kMillisecond);
