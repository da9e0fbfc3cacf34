// A stored legacy particle component read into a fresh one through the
// streamed or the safe reader, joined to a game object with the other
// legacy components at their defaults, woken as a scene load wakes it, taken
// through one frame of the emitters' update (emission, animator, collider,
// renderer) and drawn into a recording dynamic vertex buffer in every
// render mode.
//
// The first byte is the mode: bit 0 the other byte order; bit 1 the safe
// reader (else the streamed one); bits 2-4 the class read (0 ellipsoid
// emitter, 1 mesh emitter, 2 animator, 3 renderer, 4 world collider; others
// as 0); bit 7 a stored tree follows and is read instead (older versions of
// the forms come this way). The rest is the component's bytes.
//
// Whatever the bytes, no emitter passes the particle limit, the drawn
// chunk is never written past its end (ASan) and an emitter leaves the
// active list when it is destroyed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticlesLegacy/EllipsoidParticleEmitter.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "Testing/RecordingDynamicVBO.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    float FuzzFrameDelta() { return 0.05f; }

    template<class T>
    Korvi::Component* ReadComponent(FuzzTreeInput& input, bool safe)
    {
        T* component = NewFuzzObject<T>();
        FuzzReadObject(*component, input.bytes, *input.tree, safe, input.swap);
        return component;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr &&
                                  (GameObject::InitializeMessageHandlers(), SetIsWorldPlaying(true), true);
    if (!s_Started || size < 1)
        return 0;
    const int kind = (data[0] >> 2) & 7;
    FuzzTreeInput input;
    bool read = false;
    switch (kind)
    {
        case 1: read = input.Read(data, size, FuzzObjectTree<MeshParticleEmitter>()); break;
        case 2: read = input.Read(data, size, FuzzObjectTree<ParticleAnimator>()); break;
        case 3: read = input.Read(data, size, FuzzObjectTree<ParticleRenderer>()); break;
        case 4: read = input.Read(data, size, FuzzObjectTree<WorldParticleCollider>()); break;
        default: read = input.Read(data, size, FuzzObjectTree<EllipsoidParticleEmitter>()); break;
    }
    if (!read)
        return 0;
    const bool safe = input.Safe();
    SetLegacyParticleFrameDeltaSourceForTests(&FuzzFrameDelta);

    Korvi::Component* component = nullptr;
    switch (kind)
    {
        case 1: component = ReadComponent<MeshParticleEmitter>(input, safe); break;
        case 2: component = ReadComponent<ParticleAnimator>(input, safe); break;
        case 3: component = ReadComponent<ParticleRenderer>(input, safe); break;
        case 4: component = ReadComponent<WorldParticleCollider>(input, safe); break;
        default: component = ReadComponent<EllipsoidParticleEmitter>(input, safe); break;
    }
    // The read one, then the others a game object of the demo carries.
    GameObject& gameObject = CreateGameObject("Fuzz", "Transform", nullptr);
    GameObject::AddComponentInternal(gameObject, *component);
    if (kind > 1)
        AddComponents(gameObject, "EllipsoidParticleEmitter", nullptr);
    if (kind != 2)
        AddComponents(gameObject, "ParticleAnimator", nullptr);
    if (kind != 3)
        AddComponents(gameObject, "ParticleRenderer", nullptr);
    if (kind != 4)
        AddComponents(gameObject, "WorldParticleCollider", nullptr);
    component->AwakeFromLoad(kDidLoadFromDisk);
    ParticleEmitter* emitter = gameObject.QueryComponent<ParticleEmitter>();
    ParticleRenderer* renderer = gameObject.QueryComponent<ParticleRenderer>();
    if (emitter == nullptr || renderer == nullptr)
        abort();
    ParticleEmitter::UpdateAllParticleSystems(FuzzFrameDelta());
    if (emitter->GetParticleCount() > int(kMaxLegacyParticles))
        abort();
    renderer->UpdateRenderer();
    AABB bounds;
    renderer->GetWorldAABB(bounds);

    RecordingDynamicVBO vbo;
    ChannelAssigns channels;
    LegacyParticleRenderData render;
    renderer->FillRenderData(nullptr, *emitter, render);
    for (int mode = -1; mode <= 6; ++mode)
    {
        render.renderMode = mode;
        DrawLegacyParticles(vbo, render, channels, nullptr);
    }
    for (const RecordingDynamicVBO::Chunk& chunk : vbo.chunks)
        if (chunk.releasedVertices > chunk.maxVertices)
            abort();

    const int emitterID = emitter->GetInstanceID();
    DestroyObjectHighLevel(&gameObject, true);
    SetLegacyParticleFrameDeltaSourceForTests(nullptr);
    for (ParticleEmitterList::iterator i = gActiveEmitters.begin(); i != gActiveEmitters.end(); ++i)
        if ((*i)->GetInstanceID() == emitterID)
            abort();
    return 0;
}
