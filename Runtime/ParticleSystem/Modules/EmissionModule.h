#pragma once
// How many particles a system emits per step: a rate (per second over time,
// or per unit of emitter movement over distance) and up to four bursts at
// fixed times of the playback clock.
#include <cstdint>
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemEmissionState;

struct ParticleSystemEmissionData
{
    enum { kEmissionTypeTime = 0, kEmissionTypeDistance = 1, kMaxNumBursts = 4 };
    int32_t type = kEmissionTypeTime;
    MinMaxCurve rate{10.0F};
    float burstTime[kMaxNumBursts] = {};
    uint16_t burstParticleCount[kMaxNumBursts] = {};
    uint16_t burstParticleCountMax[kMaxNumBursts] = {};
    uint8_t burstCount = 0;
};

class EmissionModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(EmissionModule)
    EmissionModule() : ParticleSystemModule(true) {}

    // Particles to start in the window (t0, t1] of a step of dt seconds
    // (continuous share into continuous, then the bursts whose time falls in
    // the window, which wraps at length when t1 < t0).
    static uint32_t Emit(ParticleSystemEmissionState& state, uint32_t& continuous, Rand& random, const ParticleSystemEmissionData& data,
                         const Vector3f& emitterVelocity, float t0, float t1, float dt, float length);

    void ResetSeed(const ParticleSystemReadOnlyState& readOnly);
    void AwakeFromLoad(const ParticleSystemReadOnlyState& readOnly) { ResetSeed(readOnly); }
    void CheckConsistency();

    ParticleSystemEmissionData data;
    Rand random;
};

template<class TransferFunction>
void EmissionModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(data.type, "m_Type");
    transfer.Transfer(data.rate, "rate");
    const char* const timeNames[] = {"time0", "time1", "time2", "time3"};
    const char* const countNames[] = {"cnt0", "cnt1", "cnt2", "cnt3"};
    const char* const maxNames[] = {"cntmax0", "cntmax1", "cntmax2", "cntmax3"};
    for (int i = 0; i < ParticleSystemEmissionData::kMaxNumBursts; ++i)
    {
        transfer.Transfer(data.burstTime[i], timeNames[i]);
        transfer.Transfer(data.burstParticleCount[i], countNames[i]);
        transfer.Transfer(data.burstParticleCountMax[i], maxNames[i]);
    }
    transfer.Transfer(data.burstCount, "m_BurstCount");
    transfer.Align();
}
