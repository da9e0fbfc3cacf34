// A stored ParticleSystemRenderer read into a fresh component through the
// streamed or the safe reader, given meshes made from the input, its mesh
// caches rebuilt, its particles' geometry made for one camera and drawn into
// the null device's dynamic vertex buffer.
//
// Layout: byte 0 is the mode (bit 0 the other byte order; bit 1 the safe
// reader, else the streamed one; bit 2 an orthographic camera; bits 3-5, when
// not 0, the render mode plus 1 in place of the stored one, so that every
// writer is reached from any stored bytes); byte 1 the number of mesh bytes that
// follow byte 3; byte 2 the particle count; byte 3 which of the four mesh
// slots get the made meshes (their stored references resolve to nothing
// here). Then the mesh bytes, then the renderer's bytes.
//
// Whatever the bytes, nothing reads or writes outside the chunk, the
// particles or the meshes, and every job gives its references back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemManager.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    struct ByteCursor
    {
        const uint8_t* at;
        const uint8_t* end;
        uint8_t Next() { return at < end ? *at++ : 0; }
        float Float() { return (float(Next()) - 128.0f) / 16.0f; }
    };

    // A mesh of up to 40 vertices and 60 indices, a list or a strip.
    Mesh* MakeFuzzMesh(ByteCursor& bytes)
    {
        Mesh* mesh = NewFuzzObject<Mesh>();
        mesh->Reset();
        const uint32_t vertices = 3 + bytes.Next() % 38;
        std::vector<Vector3f> points(vertices);
        for (Vector3f& p : points)
            p = Vector3f(bytes.Float(), bytes.Float(), bytes.Float());
        mesh->SetVertices(points.data(), points.size());
        const bool strip = (bytes.Next() & 1) != 0;
        const uint32_t count = strip ? 3 + bytes.Next() % 58 : 3 * (1 + bytes.Next() % 20);
        std::vector<uint32_t> indices(count);
        for (uint32_t& i : indices)
            i = bytes.Next() % vertices;
        mesh->SetIndices(indices.data(), indices.size(), 0, strip ? kPrimitiveTriangleStrip : kPrimitiveTriangles);
        return mesh;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static GfxDeviceNull* s_Device = FuzzStartEngineOnce(kFuzzQuietNullDevice);
    static const bool s_Started = s_Device != nullptr && (GameObject::InitializeMessageHandlers(), SetIsWorldPlaying(true), true);
    if (!s_Started || gParticleSystemManager == nullptr || size < 4)
        return 0;
    const uint8_t mode = data[0];
    const size_t meshBytes = std::min<size_t>(data[1], size - 4);
    const size_t particleCount = data[2];
    const uint8_t slots = data[3];
    ByteCursor meshCursor{ data + 4, data + 4 + meshBytes };
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 4 + meshBytes, data + size);

    ParticleSystemRenderer* renderer = NewFuzzObject<ParticleSystemRenderer>();
    FuzzReadObject(*renderer, bytes, FuzzObjectTree<ParticleSystemRenderer>(), (mode & 2) != 0, (mode & 1) != 0);
    Mesh* meshes[2] = { MakeFuzzMesh(meshCursor), MakeFuzzMesh(meshCursor) };
    for (int slot = 0; slot < 4; ++slot)
        renderer->SetMesh(slot, (slots >> slot) & 1 ? PPtr<Mesh>(meshes[(slots >> (slot + 4)) & 1]) : PPtr<Mesh>());

    GameObject& gameObject = CreateGameObject("Fuzz", "Transform", "ParticleSystem", nullptr);
    GameObject::AddComponentInternal(gameObject, *renderer);
    if (const int forced = (mode >> 3) & 7)
        renderer->GetDataForEdit().renderMode = uint16_t(forced - 1);
    renderer->CheckConsistency();
    renderer->AwakeFromLoad(kDidLoadFromDisk);
    ParticleSystem& system = *gameObject.QueryComponent<ParticleSystem>();
    ParticleSystemParticles& particles = system.GetParticles();
    particles.array_resize(particleCount);
    ByteCursor particleCursor{ data + 4, data + size };
    for (size_t i = 0; i < particleCount; ++i)
    {
        particles.position.assign(i, Vector3f(particleCursor.Float(), particleCursor.Float(), 5.0f + particleCursor.Float()));
        particles.velocity.assign(i, Vector3f(particleCursor.Float(), particleCursor.Float(), particleCursor.Float()));
        particles.size[0][i] = particleCursor.Float();
        particles.rotation[2][i] = particleCursor.Float();
        particles.color[i] = ColorRGBA32(particleCursor.Next(), 200, 100, 255);
        particles.agePercent[i] = float(particleCursor.Next() % 101);
        particles.randomSeed[i] = particleCursor.Next() * 0x01010101u;
    }

    GameObject& cameraObject = CreateGameObject("Eye", "Transform", "Camera", nullptr);
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    camera.SetOrthographic((mode & 4) != 0);
    DynamicVBO::NextFrame();
    BaseRenderer* visible = renderer;
    ParticleSystem::RendererCullingOutputReady(&visible, 1, camera, camera.GetWorldToCameraMatrix());
    if (particles.referenceCount.load() != 1)
        abort();

    RenderNodeQueue queue;
    RenderNodeQueue::Node node;
    ParticleSystemGeometryResult result = renderer->GetGeometryResult();
    node.rendererData = &result;
    RenderMultipleItem item{ queue.AddNode(node), 0 };
    RenderMultipleData multiple;
    multiple.items = &item;
    multiple.count = 1;
    ChannelAssigns channels;
    ParticleSystemRenderer::RenderMultiple(queue, multiple, channels);
    queue.Cleanup();

    DestroyObjectHighLevel(&cameraObject, true);
    DestroyObjectHighLevel(&gameObject, true);
    for (Mesh* mesh : meshes)
        DestroySingleObject(mesh);
    return 0;
}
