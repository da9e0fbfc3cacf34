// A stored ParticleSystem read into a fresh component through the streamed
// or the safe reader, joined to a game object, woken as a scene load wakes
// it, played, taken through two begin/end updates and a script Emit.
//
// The first byte is the mode: bit 0 the other byte order; bit 1 the safe
// reader (else the streamed one); bit 7 a stored tree follows and is read
// instead (older versions of the form come this way). The rest is the
// system's bytes.
//
// The player runs what the file asks for, however long (a particle limit of
// millions, a prewarm over a lifetime of hours, a playback speed that asks
// for years of catch-up each frame): here the limit is held at 4096, prewarm
// is off, the speed at most 10 and the duration at least 0.01 s, so that each
// input stays short. Whatever the
// bytes, nothing reads or writes outside the channels, the count never
// passes the limit and no live particle has a NaN age.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemManager.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const int kFuzzParticleLimit = 4096;
    float FuzzFrameDelta() { return 0.02f; }

    void CheckParticles(const ParticleSystem& system)
    {
        const ParticleSystemParticles& p = system.GetParticles();
        if (p.array_size() > size_t(kFuzzParticleLimit) + 3)
            abort();
        for (size_t i = 0; i < p.array_size(); ++i)
            if (std::isnan(p.agePercent[i]))
                abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce(kFuzzQuietNullDevice) != nullptr &&
                                  (GameObject::InitializeMessageHandlers(), SetIsWorldPlaying(true), true);
    if (!s_Started || gParticleSystemManager == nullptr)
        return 0;
    FuzzTreeInput input;
    if (!input.Read(data, size, FuzzObjectTree<ParticleSystem>()))
        return 0;
    const bool safe = input.Safe();
    SetParticleFrameDeltaSourceForTests(&FuzzFrameDelta);

    ParticleSystem* system = NewFuzzObject<ParticleSystem>();
    FuzzReadObject(*system, input.bytes, *input.tree, safe, input.swap);
    system->SetMaxNumParticles(std::min(std::max(system->GetMaxNumParticles(), 0), kFuzzParticleLimit));
    ParticleSystemReadOnlyState& readOnly = system->GetReadOnlyState();
    readOnly.prewarm = false;
    if (!(readOnly.speed <= 10.0f))
        readOnly.speed = 10.0f;
    if (!(readOnly.lengthInSec >= 0.01f))
        readOnly.lengthInSec = 0.01f;
    GameObject& gameObject = CreateGameObject("Fuzz", "Transform", nullptr);
    GameObject::AddComponentInternal(gameObject, *system);
    system->AwakeFromLoad(kDidLoadFromDisk);
    system->Play();
    for (int frame = 0; frame < 2; ++frame)
    {
        ParticleSystem::BeginUpdateAll();
        ParticleSystem::EndUpdateAll();
        CheckParticles(*system);
    }
    system->Emit(int(input.bytes.size() % 64) + 1);
    CheckParticles(*system);
    DestroyObjectHighLevel(&gameObject, true);
    SetParticleFrameDeltaSourceForTests(nullptr);
    if (!gParticleSystemManager->activeEmitters.empty())
        abort();
    return 0;
}
