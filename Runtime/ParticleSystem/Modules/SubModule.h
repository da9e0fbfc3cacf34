#pragma once
// Sub-emitters: up to two other particle systems for each of three occasions
// (a particle's life, its collisions and its death). The module holds the six
// references and runs the birth emission; collision sub-emitters fire from the
// collision response and death ones from KillParticle. Every firing becomes a
// command the system plays back on the main thread after its update. The
// references' transfer needs the whole ParticleSystem (include its header).
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

class ParticleSystem;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;

class SubModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(SubModule)

    // The non-null systems of the two references of one occasion, in
    // reference order (out holds two); their number.
    int GetSubEmitterPtrsBirth(ParticleSystem** out) const;
    int GetSubEmitterPtrsCollision(ParticleSystem** out) const;
    int GetSubEmitterPtrsDeath(ParticleSystem** out) const;
    // Six entries of out set to null, then the non-null systems of all six
    // references in field order; their number.
    int GetSubEmitterPtrs(ParticleSystem** out) const;
    static bool IsUsingSubEmitter(const ParticleSystem* system) { return system != nullptr; }

    // Birth emission for the particles in [fromIndex, toIndex): each birth
    // sub-emitter emits at its own rate from the particle's age equal to its
    // start delay until delay + duration, carrying the fraction in the
    // particle's accumulator of its slot.
    void Update(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles, size_t fromIndex,
                size_t toIndex, float dt) const;

    PPtr<ParticleSystem> subEmitterBirth;
    PPtr<ParticleSystem> subEmitterBirth1;
    PPtr<ParticleSystem> subEmitterCollision;
    PPtr<ParticleSystem> subEmitterCollision1;
    PPtr<ParticleSystem> subEmitterDeath;
    PPtr<ParticleSystem> subEmitterDeath1;
};

template<class TransferFunction>
void SubModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(subEmitterBirth, "subEmitterBirth");
    transfer.Transfer(subEmitterBirth1, "subEmitterBirth1");
    transfer.Transfer(subEmitterCollision, "subEmitterCollision");
    transfer.Transfer(subEmitterCollision1, "subEmitterCollision1");
    transfer.Transfer(subEmitterDeath, "subEmitterDeath");
    transfer.Transfer(subEmitterDeath1, "subEmitterDeath1");
}
