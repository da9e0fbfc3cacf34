#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include <algorithm>
#include <cmath>
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"

namespace
{
    bool InWindow(float time, float t0, float t1)
    {
        // The first step of a playback starts at exactly 0 and takes a burst at 0.
        if (t0 <= t1)
            return (time > t0 || (t0 == 0.0F && time == 0.0F)) && time <= t1;
        return time > t0 || time <= t1;
    }
}

uint32_t EmissionModule::Emit(ParticleSystemEmissionState& state, uint32_t& continuous, Rand& random, const ParticleSystemEmissionData& data,
                              const Vector3f& emitterVelocity, float t0, float t1, float dt, float length)
{
    const float nt = length > 0.0F ? t1 / length : 0.0F;
    float perStep = Evaluate(data.rate, nt, random.GetFloat()) * dt;
    if (data.type == ParticleSystemEmissionData::kEmissionTypeDistance)
        perStep *= Magnitude(emitterVelocity);
    if (!std::isfinite(perStep) || perStep < 0.0F)
        perStep = 0.0F;
    state.particleSpacing = perStep < 0.0001F ? 1.0F : 1.0F / perStep;
    const float toEmit = state.toEmitAccumulator + perStep;
    const float whole = std::floor(std::min(toEmit, float(1u << 24)));
    state.toEmitAccumulator = toEmit - whole;
    continuous = uint32_t(whole);
    uint32_t total = continuous;
    const int bursts = std::min<int>(data.burstCount, ParticleSystemEmissionData::kMaxNumBursts);
    for (int i = 0; i < bursts; ++i)
    {
        if (!InWindow(data.burstTime[i], t0, t1))
            continue;
        const int lo = data.burstParticleCount[i], hi = data.burstParticleCountMax[i];
        total += uint32_t(lo < hi ? RangedRandom(random, lo, hi + 1) : lo);
    }
    return total;
}

void EmissionModule::ResetSeed(const ParticleSystemReadOnlyState& readOnly) { random.SetSeed(readOnly.randomSeed + 1u); }

void EmissionModule::CheckConsistency() {}
