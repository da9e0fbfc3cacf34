#pragma once
// How many particles a system emits per step: a rate (per second over time,
// or per unit of emitter movement over distance) and up to four bursts at
// fixed times of the cycle. The same routine decides what a sub-emitter
// receives; RecordEmit queues that as a command for the main thread.
#include <cstdint>
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemEmissionState;
struct ParticleSystemState;
struct ParticleSystemSubEmitterData;
class ParticleSystemParticles;

struct ParticleSystemEmissionData
{
    enum { kEmissionTypeTime = 0, kEmissionTypeDistance = 1, kMaxNumBursts = 4 };
    int32_t type = kEmissionTypeTime;
    MinMaxCurve rate{10.0F};
    float burstTime[kMaxNumBursts] = {};
    int32_t burstParticleCount[kMaxNumBursts] = {30, 30, 30, 30};
    int32_t burstParticleCountMax[kMaxNumBursts] = {30, 30, 30, 30};
    // Bursts in use, 0 to 4.
    int32_t burstCount = 0;
    // The slots in use as far as there are slots: damaged data may hold any count.
    int32_t BurstsInUse() const { return burstCount < 0 ? 0 : (burstCount > kMaxNumBursts ? int32_t(kMaxNumBursts) : burstCount); }
};

enum ParticleSystemSubType
{
    kParticleSystemSubTypeBirth = 0,
    kParticleSystemSubTypeCollision = 1,
    kParticleSystemSubTypeDeath = 2
};

class EmissionModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(EmissionModule)
    EmissionModule() : ParticleSystemModule(true) {}

    // The particles of the step from fromT to toT (cycle times; toT < fromT
    // when the cycle wrapped) of a cycle of length seconds: total with the
    // bursts, fromRate from the rate alone. One float is drawn first on every call.
    static void Emit(ParticleSystemEmissionState& state, uint32_t& total, uint32_t& fromRate, Rand& random,
                     const ParticleSystemEmissionData& data, const Vector3f& emitterVelocity, float fromT, float toT, float dt, float length);

    void ResetSeed(const ParticleSystemReadOnlyState& readOnly);
    void AwakeFromLoad(const ParticleSystemReadOnlyState& readOnly) { ResetSeed(readOnly); }
    // Rate scalar at least 0; the burst count 0 to 4; each burst in use gets
    // a time of at least 0, a minimum of at least 0 and a maximum of at least
    // the minimum.
    void CheckConsistency();

    ParticleSystemEmissionData data;
    Rand random;
};

// The particle's position and velocity (with its animated velocity), in world
// space: converted with localToWorld when the system simulates locally.
void CalculatePositionAndVelocity(Vector3f& position, Vector3f& velocity, const ParticleSystemReadOnlyState& readOnly,
                                  const ParticleSystemState& state, const ParticleSystemParticles& particles, unsigned index);
// Queues one sub-emitter emission for particle particleIndex: birth through
// Emit over the step ending at time, collision and death one draw over the
// first burst (nothing without bursts). A full command buffer drops it; the
// drops are counted and the first is logged.
void RecordEmit(ParticleSystemEmissionState& emissionState, const ParticleSystemSubEmitterData& sub, const ParticleSystemReadOnlyState& readOnly,
                ParticleSystemState& state, const ParticleSystemParticles& particles, ParticleSystemSubType type, int subIndex,
                unsigned particleIndex, float time, float deltaTime, float length);

template<class TransferFunction>
void EmissionModule::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TransferEnabled(transfer);
    transfer.Transfer(data.type, "m_Type");
    transfer.Transfer(data.rate, "rate");
    const char* const countNames[] = {"cnt0", "cnt1", "cnt2", "cnt3"};
    const char* const maxNames[] = {"cntmax0", "cntmax1", "cntmax2", "cntmax3"};
    const char* const timeNames[] = {"time0", "time1", "time2", "time3"};
    for (int i = 0; i < ParticleSystemEmissionData::kMaxNumBursts; ++i)
        transfer.Transfer(data.burstParticleCount[i], countNames[i]);
    // The first form had one count per burst.
    const bool singleCount = transfer.IsVersionSmallerOrEqual(1);
    for (int i = 0; i < ParticleSystemEmissionData::kMaxNumBursts; ++i)
    {
        if (singleCount)
            data.burstParticleCountMax[i] = data.burstParticleCount[i];
        else
            transfer.Transfer(data.burstParticleCountMax[i], maxNames[i]);
    }
    for (int i = 0; i < ParticleSystemEmissionData::kMaxNumBursts; ++i)
        transfer.Transfer(data.burstTime[i], timeNames[i]);
    transfer.Transfer(data.burstCount, "m_BurstCount");
    transfer.Align();
}
