#pragma once
// Trigger tests each particle against up to six trigger shapes (3D or 2D
// colliders chosen by reference) and, for each of four conditions (inside,
// outside, entering, exiting), ignores it, kills the particle, or lists it for
// scripts ("OnParticleTrigger" is sent after the update). The test is swept
// from the particle's previous position, so a thin shape crossed within one
// step counts as inside.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;

class TriggerModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(TriggerModule)
    enum Action { kIgnore = 0, kKill = 1, kCallback = 2 };
    static const int kMaxShapes = 6;

    // radiusScale ≥ 0.01.
    void CheckConsistency();
    void Update(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles, size_t fromIndex,
                float dt) const;
    // Only entering and exiting need to know who was inside last step.
    bool NeedsInsideBits() const { return enter == kCallback || exit == kCallback || exit == kKill; }

    int inside = kKill;
    int outside = kIgnore;
    int enter = kIgnore;
    int exit = kIgnore;
    float radiusScale = 1.0F;
    PPtr<Korvi::Component> collisionShapes[kMaxShapes];
};

template<class TransferFunction>
void TriggerModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    const char* const names[kMaxShapes] = {"collisionShape0", "collisionShape1", "collisionShape2",
                                           "collisionShape3", "collisionShape4", "collisionShape5"};
    for (int i = 0; i < kMaxShapes; ++i)
        transfer.Transfer(collisionShapes[i], names[i]);
    transfer.Transfer(inside, "inside");
    transfer.Transfer(outside, "outside");
    transfer.Transfer(enter, "enter");
    transfer.Transfer(exit, "exit");
    transfer.Transfer(radiusScale, "radiusScale");
}
