#pragma once
// The run-time state of a particle system: playback flags and clocks, the
// transform-derived matrices and scales, bounds, the per-frame sub-emitter
// command buffer and the emit-replay list of procedural mode. Never stored.
// Written on the main thread and by the system's own update job.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include "Runtime/Utilities/dynamic_array.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemWindZoneEntry;
class ParticleSystemParticles;
class ParticleSystem;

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
    // The share of particlesToEmit that came from the rate (0 for collision and death).
    uint32_t rateParticles;
    float deltaTime;
    float time;
    // 0 when recorded; every later sub-step adds its time.
    float timeAlive;
};

// One sub-emitter's emission settings, copied for one frame.
struct ParticleSystemSubEmitterData
{
    ParticleSystemSubEmitterData() = default;
    // Releases the sub system's shape mesh data when an emitter is set.
    ~ParticleSystemSubEmitterData();
    ParticleSystemSubEmitterData(const ParticleSystemSubEmitterData&) = delete;
    ParticleSystemSubEmitterData& operator=(const ParticleSystemSubEmitterData&) = delete;

    // Copies sub's emission data, marks sub as a sub-emitter that emits only
    // through commands, and acquires its shape mesh data.
    void Init(ParticleSystem* sub);

    ParticleSystemEmissionData emissionData;
    float lifetime = 0.0F;
    float startDelay = 0.0F;
    float duration = 0.0F;
    ParticleSystem* emitter = nullptr;
    // Scripts run between the set-up and the finish may destroy the sub
    // system: its ID tells whether emitter still points at it.
    int emitterInstanceID = 0;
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
    // Clears the emitter of every sub-emitter entry whose system has been
    // destroyed since the set-up (such an entry then emits nothing).
    void ForgetDestroyedSubEmitters();

    // Run-time only: every transfer stores and reads nothing.
    static const char* GetTypeString() { return "ParticleSystemState"; }
    template<class TransferFunction>
    void Transfer(TransferFunction&)
    {
    }

    float accumulatedDt = 0.0F;
    float delayT = 0.0F;
    bool playing = false;
    bool stopped = true;
    bool stopEmitting = false;
    bool isSubEmitter = false;
    bool supportsProcedural = true;
    bool invalidateProcedural = false;
    bool transformChangedPending = false;
    bool culled = false;
    bool needsInitialUpdate = true;
    int rayBudget = 0;
    // The particle at which the next budgeted block of collision rays starts.
    uint32_t nextRaycastParticle = 0;
    // The collision module's planes of this frame (planes type), from
    // kMemTempJobAlloc between its Allocate and FreeCache.
    struct CollisionPlane
    {
        Vector3f normal;
        float distance;
        int transformInstanceID;
    };
    CollisionPlane* collisionPlanes = nullptr;
    int numCollisionPlanes = 0;
    double cullTime = 0.0;
    double stopTime = 0.0;
    int numLoops = 0;
    Matrix4x4f localToWorld;
    Matrix4x4f worldToLocal;
    Vector3f emitterPosition = Vector3f::zero;
    Vector3f emitterVelocity = Vector3f::zero;
    Vector3f shapeScale = Vector3f::one;
    Vector3f matrixScale = Vector3f::one;
    MinMaxAABB bounds;
    float maxSize = 0.0F;
    float t = 0.0F;

    // Allocated in the begin phase from kMemTempAlloc, played and freed in
    // the finish (ClearSubEmitterCommandBuffer).
    SubEmitterEmitCommand* commands = nullptr;
    int commandCapacity = 0;
    int commandCount = 0;
    ParticleSystemSubEmitterData* subEmittersBirth = nullptr;
    ParticleSystemSubEmitterData* subEmittersCollision = nullptr;
    ParticleSystemSubEmitterData* subEmittersDeath = nullptr;
    int numBirthSubEmitters = 0;
    int numCollisionSubEmitters = 0;
    int numDeathSubEmitters = 0;
    // Commands that found the buffer full since the system was made; the
    // first drop is logged once.
    uint32_t droppedSubEmitterCommands = 0;

    // The wind zones of this frame (external forces), from kMemTempAlloc
    // between the begin phase and the finish.
    ParticleSystemWindZoneEntry* windCache = nullptr;
    int windCacheCount = 0;
    int windCacheCapacity = 0;
    float windCacheTime = 0.0F;

    dynamic_array<ParticleSystemEmitReplay> emitReplay;
    ParticleSystemEmissionState emissionState;
};

// Records one emission per death sub-emitter at the dying particle, then
// moves the last particle into its place and decrements count. Callers do not
// advance the index after a kill.
void KillParticle(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles,
                  size_t index, size_t& count);

// Which matrix takes a module's values into simulation space: none (identity,
// false) when both spaces agree, else localToWorld for a world-space
// simulation and worldToLocal for a local one (true).
bool GetTransformationMatrix(const Matrix4x4f*& out, bool simulationInWorld, bool moduleInWorld, const Matrix4x4f& localToWorld,
                             const Matrix4x4f& worldToLocal);
// The same with the opposite matrix in inverse (identity for both when the spaces agree).
bool GetTransformationMatrices(const Matrix4x4f*& out, const Matrix4x4f*& inverse, bool simulationInWorld, bool moduleInWorld,
                               const Matrix4x4f& localToWorld, const Matrix4x4f& worldToLocal);
// A process-wide counter from 4919: each call returns the next value.
int GetGlobalRandomSeed();
void ResetGlobalRandomSeed();
