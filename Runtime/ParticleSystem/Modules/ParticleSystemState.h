#pragma once
// The run-time state of a particle system: playback flags and clocks, the
// transform-derived matrices and scales, bounds, the per-frame sub-emitter
// command buffer and the emit-replay list of procedural mode. Never stored.
// Written on the main thread and by the system's own update job.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

struct ParticleSystemReadOnlyState;
class ParticleSystemParticles;

inline Vector3f MatrixTranslation(const Matrix4x4f& m) { return Vector3f(m[12], m[13], m[14]); }

struct ParticleSystemEmissionState
{
    void Clear()
    {
        particleSpacing = 0.0F;
        toEmitAccumulator = 0.0F;
    }
    // 1 ÷ particles emitted in the current step (1 below 0.0001 particles).
    float particleSpacing = 0.0F;
    // The fraction of a particle carried to the next step.
    float toEmitAccumulator = 0.0F;
};

struct SubEmitterEmitCommand
{
    enum Type { kBirth = 0, kCollision = 1, kDeath = 2 };
    ParticleSystemEmissionState emissionState;
    Vector3f position;
    Vector3f velocity;
    int32_t subEmitterType;
    int32_t subEmitterIndex;
    uint32_t particlesToEmit;
    uint32_t particlesToEmitContinuous;
    float deltaTime;
    float emissionTime;
    float age;
};

// One recorded emission of procedural mode.
struct ParticleSystemEmitReplay
{
    float emissionTime;
    float age;
    float emissionOffset;
    float spacing;
    uint32_t particleCount;
    uint32_t continuousCount;
};

struct ParticleSystemState
{
    ParticleSystemState();
    ~ParticleSystemState();
    ParticleSystemState(const ParticleSystemState&) = delete;
    ParticleSystemState& operator=(const ParticleSystemState&) = delete;

    // Playback time += dt (clamped to the duration when not looping; wrapped
    // with the loop count incremented when looping); queued commands age.
    void Tick(const ParticleSystemReadOnlyState& readOnly, float dt);
    // Frees this frame's command buffer and sub-emitter data.
    void ClearSubEmitterCommandBuffer();

    float accumulatedDt = 0.0F;
    float delayT = 0.0F;
    bool playing = false;
    bool stopped = true;
    bool stopEmitting = false;
    bool isSubEmitter = false;
    bool supportsProcedural = true;
    bool invalidateProcedural = false;
    bool scalingChangedByLoad = false;
    bool culled = false;
    bool needRestart = true;
    int rayBudget = 0;
    double cullTime = 0.0;
    double stopTime = 0.0;
    int numLoops = 0;
    Matrix4x4f localToWorld;
    Matrix4x4f worldToLocal;
    Vector3f emitterPosition = Vector3f::zero;
    Vector3f emitterVelocity = Vector3f::zero;
    Vector3f emitterScale = Vector3f::one;
    Vector3f particleScale = Vector3f::one;
    MinMaxAABB minMaxAABB;
    float maxSize = 0.0F;
    float t = 0.0F;

    // Allocated in the begin phase from kMemTempAlloc, played and freed in
    // the finish (ClearSubEmitterCommandBuffer).
    SubEmitterEmitCommand* commands = nullptr;
    int commandCapacity = 0;
    int commandCount = 0;
    int numBirthSubEmitters = 0;
    int numCollisionSubEmitters = 0;
    int numDeathSubEmitters = 0;

    dynamic_array<ParticleSystemEmitReplay> emitReplay;
    ParticleSystemEmissionState emissionState;
};

// Removes particle index by moving the last particle into its place and
// decrementing count (death sub-emitter commands are queued first when the
// system has death sub-emitters).
void KillParticle(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles,
                  size_t index, size_t& count);
