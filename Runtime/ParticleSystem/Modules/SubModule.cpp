/*
 * Collects the sub-emitters that are set for each occasion and runs the emission that follows
 * particles through their life. The lookups all go through one helper that skips null references.
 * Update works from the birth data already prepared in the state: it finds how far each particle
 * is into the sub-emitter's active window and passes that time to RecordEmit with the particle's
 * own accumulator.
 */
#include "Runtime/ParticleSystem/Modules/SubModule.h"
#include <algorithm>
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
    // Packs the results, so a place in out is not a slot number: with only the second reference
    // set, that system lands in out[0] and the answer is 1.
    int Dereference(const PPtr<ParticleSystem>* const* refs, int count, ParticleSystem** out)
    {
        int n = 0;
        for (int i = 0; i < count; ++i)
            if (ParticleSystem* system = *refs[i])
                out[n++] = system;
        return n;
    }
}

int SubModule::GetSubEmitterPtrsBirth(ParticleSystem** out) const
{
    const PPtr<ParticleSystem>* const refs[] = {&subEmitterBirth, &subEmitterBirth1};
    return Dereference(refs, 2, out);
}

int SubModule::GetSubEmitterPtrsCollision(ParticleSystem** out) const
{
    const PPtr<ParticleSystem>* const refs[] = {&subEmitterCollision, &subEmitterCollision1};
    return Dereference(refs, 2, out);
}

int SubModule::GetSubEmitterPtrsDeath(ParticleSystem** out) const
{
    const PPtr<ParticleSystem>* const refs[] = {&subEmitterDeath, &subEmitterDeath1};
    return Dereference(refs, 2, out);
}

int SubModule::GetSubEmitterPtrs(ParticleSystem** out) const
{
    std::fill(out, out + 6, nullptr);
    const PPtr<ParticleSystem>* const refs[] = {&subEmitterBirth,     &subEmitterBirth1, &subEmitterCollision,
                                                &subEmitterCollision1, &subEmitterDeath,  &subEmitterDeath1};
    return Dereference(refs, 6, out);
}

void SubModule::Update(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles,
                       size_t fromIndex, size_t toIndex, float dt) const
{
    if (fromIndex >= toIndex || state.subEmittersBirth == nullptr)
        return;
    // Both arrays limit the slots: two sub-emitters with one accumulator array run slot 0 only.
    const int slots = std::min(state.numBirthSubEmitters, std::min(particles.numEmitAccumulators, 2));
    for (int i = 0; i < slots; ++i)
    {
        const ParticleSystemSubEmitterData& sub = state.subEmittersBirth[i];
        float* accumulator = particles.emitAccumulator[i].data();
        for (size_t k = fromIndex; k < toIndex; ++k)
        {
            // Age in seconds since the start delay. At 25 percent of a 4 second life (inverse
            // 0.25), 0.25 / 0.25 is 1 second; a delay of 0.4 leaves 0.6.
            const float t = particles.agePercent[k] * 0.01F / particles.invStartLifetime[k] - sub.startDelay;
            // Written as a negated test so that a NaN time is skipped too.
            if (!(t >= 0.0F && t < sub.duration))
                continue;
            ParticleSystemEmissionState emission;
            // The emission state is fresh for each particle, so the accumulator has to be loaded
            // before the call and stored after it, or fractions of a particle would be lost
            // between steps.
            emission.toEmitAccumulator = accumulator[k];
            RecordEmit(emission, sub, readOnly, state, particles, kParticleSystemSubTypeBirth, i, unsigned(k), t, dt, sub.duration);
            accumulator[k] = emission.toEmitAccumulator;
        }
    }
}
