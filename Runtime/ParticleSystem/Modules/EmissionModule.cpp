/*
 * Turns an emission rate and timed bursts into a whole number of particles per step, and queues
 * sub-emitter emissions as commands. The fractional remainder of the rate is carried in the
 * emission state, so that same state has to be passed from step to step. Birth emissions go
 * through the same routine as ordinary ones, while collision and death take a count from the first
 * burst slot. A queued command holds a copy of the state taken after the count was made, along
 * with the particle's world position and velocity.
 */
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The rate over a duration ending at cycle time end; nothing for a rate
    // at or below 0 (or NaN).
    float RateAmount(const MinMaxCurve& rate, float end, float duration, float length, float r)
    {
        // The curve is sampled once, at the end of the step, and treated as constant over the
        // duration. The cycle length is a divisor, so it must not be 0.
        const float value = Evaluate(rate, end / length, r);
        return value > 0.0F ? value * duration : 0.0F;
    }

    // 2^31 − 1 is not a float: compare against 2^31 and store the integer.
    const float kEmitCountLimit = 2147483648.0F;
    const uint32_t kMaxEmitCount = 0x7FFFFFFFu;
}

void EmissionModule::Emit(ParticleSystemEmissionState& state, uint32_t& total, uint32_t& fromRate, Rand& random,
                          const ParticleSystemEmissionData& data, const Vector3f& emitterVelocity, float fromT, float toT, float dt, float length)
{
    // Drawn before any branch, so the generator advances by this draw even when the rate has no
    // use for it.
    const float r = random.GetFloat();
    float amount;
    float from = 0.0F, to = 0.0F;
    const bool distance = data.type == ParticleSystemEmissionData::kEmissionTypeDistance;
    // Rate times time times speed is rate times distance: 10 per unit at speed 5 over 0.02 seconds
    // gives 1 particle.
    if (distance)
        amount = RateAmount(data.rate, toT, dt, length, r) * Magnitude(emitterVelocity);
    else
    {
        // Times below 0 count as 0, so a step lying wholly before the cycle's start has an empty
        // span and emits nothing from rate or bursts.
        from = std::max(fromT, 0.0F);
        to = std::max(toT, 0.0F);
        // A wrapped step is the sum of its two pieces. For a length of 5, from 4.9 to 0.1 at a
        // rate of 10, the start of the new cycle gives 1 and the tail of the old one gives 1.
        if (to < from)
            amount = RateAmount(data.rate, to, to, length, r) + RateAmount(data.rate, length, length - from, length, r);
        else
            amount = RateAmount(data.rate, to, to - from, length, r);
    }
    // The spacing is the reciprocal of this step's amount, 0.25 for an amount of 4; tiny amounts
    // fall back to 1 to keep the quotient bounded.
    state.particleSpacing = amount >= 0.0001F ? 1.0F / amount : 1.0F;
    float x = amount + state.toEmitAccumulator;
    // A count that does not fit (an unbounded rate, a teleport under distance
    // emission) saturates before the conversion; the particle limit applies later.
    uint32_t n = 0;
    // Written as a negated comparison so that NaN lands here too and is cleared instead of staying
    // in the accumulator for later steps.
    if (!(x >= 0.0F))
        state.toEmitAccumulator = 0.0F;
    else if (x >= kEmitCountLimit)
    {
        n = kMaxEmitCount;
        state.toEmitAccumulator = 0.0F;
    }
    else
    {
        // An amount of 0.4 on a remainder of 0.75 emits 1 and keeps about 0.15 for the next step.
        n = uint32_t(x);
        state.toEmitAccumulator = x - float(n);
    }
    total = fromRate = n;
    // Distance emission ends here: bursts are tied to cycle times, and from and to were not set
    // for this type.
    if (distance)
        return;
    const int bursts = std::min<int>(std::max<int>(data.burstCount, 0), ParticleSystemEmissionData::kMaxNumBursts);
    // Summed in 64 bits because the rate count and four bursts, each possibly near 2^31, would
    // overflow 32 bits before the final limit is applied.
    uint64_t sum = total;
    const auto addBurst = [&](int i) {
        const int lo = std::max(data.burstParticleCount[i], 0);
        const int hi = std::max(data.burstParticleCountMax[i], 0);
        sum += uint64_t(RangedRandom(random, lo, hi));
    };
    if (to < from)
    {
        // The new cycle's bursts are drawn before the old cycle's. Swapping the two loops would
        // hand different random numbers to the bursts.
        for (int i = 0; i < bursts; ++i)
            if (data.burstTime[i] >= 0.0F && data.burstTime[i] < to)
                addBurst(i);
        // The small margin past the length lets a burst set exactly at the cycle's end fire when
        // the cycle wraps.
        for (int i = 0; i < bursts; ++i)
            if (data.burstTime[i] >= from && data.burstTime[i] < length + 0.0001F)
                addBurst(i);
    }
    else
    {
        // The interval includes its start and excludes its end, so a burst on the boundary between
        // two steps fires in the later one and not in both.
        for (int i = 0; i < bursts; ++i)
            if (data.burstTime[i] >= from && data.burstTime[i] < to)
                addBurst(i);
    }
    total = uint32_t(std::min<uint64_t>(sum, kMaxEmitCount));
}

void EmissionModule::ResetSeed(const ParticleSystemReadOnlyState& readOnly) { random.SetSeed(readOnly.randomSeed); }

void EmissionModule::CheckConsistency()
{
    ParticleSettingClamp clamp("EmissionModule");
    data.rate.SetScalar(clamp(data.rate.GetScalar(), 0.0F, FLT_MAX, 0.0F));
    // The count is limited before the loop, which uses it to index the fixed burst arrays.
    data.burstCount = std::min<int32_t>(std::max<int32_t>(data.burstCount, 0), ParticleSystemEmissionData::kMaxNumBursts);
    for (int i = 0; i < data.burstCount; ++i)
    {
        data.burstTime[i] = clamp(data.burstTime[i], 0.0F, FLT_MAX, 0.0F);
        // Negative counts would overflow the signed span of the ranged draw.
        data.burstParticleCount[i] = std::max(data.burstParticleCount[i], 0);
        // Relies on the minimum having just been corrected: a pair of 20 and 5 becomes 20 and 20,
        // and -3 and -5 becomes 0 and 0.
        data.burstParticleCountMax[i] = std::max(data.burstParticleCountMax[i], data.burstParticleCount[i]);
    }
}

void CalculatePositionAndVelocity(Vector3f& position, Vector3f& velocity, const ParticleSystemReadOnlyState& readOnly,
                                  const ParticleSystemState& state, const ParticleSystemParticles& particles, unsigned index)
{
    position = particles.position.xyz(index);
    velocity = particles.velocity.xyz(index) + particles.animatedVelocity.xyz(index);
    if (readOnly.moveWithTransform)
    {
        // The position takes the full transform, while the velocity is transformed as a direction,
        // without the translation.
        position = state.localToWorld.MultiplyPoint3(position);
        velocity = state.localToWorld.MultiplyVector3(velocity);
    }
}

void RecordEmit(ParticleSystemEmissionState& emissionState, const ParticleSystemSubEmitterData& sub, const ParticleSystemReadOnlyState& readOnly,
                ParticleSystemState& state, const ParticleSystemParticles& particles, ParticleSystemSubType type, int subIndex,
                unsigned particleIndex, float time, float deltaTime, float length)
{
    Vector3f position, velocity;
    CalculatePositionAndVelocity(position, velocity, readOnly, state, particles, particleIndex);
    uint32_t count = 0, fromRate = 0;
    if (sub.emitter == nullptr)
        return;
    // Draws come from the target emitter's own generator, so the order in which emissions are
    // recorded affects the counts they get.
    Rand& random = sub.emitter->GetEmissionModule().random;
    const ParticleSystemEmissionData& data = sub.emissionData;
    if (type != kParticleSystemSubTypeBirth)
    {
        if (data.burstCount <= 0)
            return;
        count = uint32_t(RangedRandom(random, std::max(data.burstParticleCount[0], 0), std::max(data.burstParticleCountMax[0], 0)));
    }
    else
        EmissionModule::Emit(emissionState, count, fromRate, random, data, velocity, std::max(time - deltaTime, 0.0F), time, deltaTime, length);
    // Checked after Emit, so a birth step too short for a whole particle still leaves its fraction
    // in the emission state.
    if (count == 0)
        return;
    if (state.commandCount >= state.commandCapacity)
    {
        // The buffer is sized for the frame in advance; a drop keeps memory
        // bounded but means the estimate was short, so it is reported once.
        if (state.droppedSubEmitterCommands++ == 0)
            WarningStringMsg("Particle sub-emitter commands beyond the frame's capacity of %d are dropped", state.commandCapacity);
        return;
    }
    SubEmitterEmitCommand& command = state.commands[state.commandCount++];
    command.emissionState = emissionState;
    command.position = position;
    command.velocity = velocity;
    command.subEmitterType = type;
    command.subEmitterIndex = subIndex;
    command.particlesToEmit = count;
    command.rateParticles = fromRate;
    command.deltaTime = deltaTime;
    command.time = time;
    command.timeAlive = 0.0F;
}
