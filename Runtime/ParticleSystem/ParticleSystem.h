#pragma once
// ParticleSystem (class 198): emits and simulates particles on its game
// object. It owns its particle storage, its constant settings, its run-time
// state and its eighteen modules, and is a member of the manager's active
// list while it needs updating.
//
// Frame: the player loop's particle begin slot runs BeginUpdateAll (per
// system preparation, then one update job per system), the finish SyncJobs
// runs at the first caller that reads particle data (a transform change,
// renderer culling, the render manager, the end phase), and the end slot
// runs EndUpdateAll, which drops systems with nothing left to do. Every
// function runs on the main thread except the update job (Update1), which
// touches only its own system. Jobs run inline on the scheduling thread.
//
// Script-facing calls check their ranges: negative counts and offsets are
// refused, counts are clamped to what exists.
#include <cstdint>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/ColorModule.h"
#include "Runtime/ParticleSystem/Modules/EmissionModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/ShapeModule.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"
#include "Runtime/ParticleSystem/Modules/TriggerModule.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

class Transform;
class Camera;
class BaseRenderer;
struct Job;
struct MessageData;

// The modules a geometry job reads while it writes a system's particles. They
// live as long as the system's particle storage: the last holder of a
// storage reference deletes them with it.
struct ParticleSystemNonIncrementalModules
{
    ColorModule* color = nullptr;
    ColorBySpeedModule* colorBySpeed = nullptr;
    InitialModule* initial = nullptr;
    RotationModule* rotation = nullptr;
    RotationBySpeedModule* rotationBySpeed = nullptr;
    SizeModule* size = nullptr;
    SizeBySpeedModule* sizeBySpeed = nullptr;
    UVModule* uv = nullptr;
};

// Gives back one reference on the storage; when it was the last, deletes the
// modules (null ones skipped) and the storage. True when it deleted them.
bool ReleaseParticleStorageReference(ParticleSystemParticles* particles, const ParticleSystemNonIncrementalModules& modules);

struct ParticleSystemParticlesTempData;

class ParticleSystem : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(ParticleSystem, Korvi::Component, 198, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kParticleSystemVersion = 4 };
    enum { kParticleSystemRendererClassID = 199 };
    // Clear flags: bit 0 also recomputes the bounds.
    enum { kClearUpdateBounds = 1 };

    ParticleSystem(const MemLabelId& label, ObjectCreationMode mode);
    ~ParticleSystem() override;

    static void InitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void SmartReset() override;
    void Deactivate(DeactivateOperation operation) override;

    // Manager membership.
    void AddToManager();
    void RemoveFromManager();
    int GetManagerIndex() const { return m_ManagerIndex; }
    void SetManagerIndex(int index) { m_ManagerIndex = index; }
    size_t CalculateMaxActiveParticles() const;
    size_t LimitParticleCount(size_t requested) const;
    void KeepUpdating();

    // Playback.
    void Play(bool autoPrewarm = true);
    void Pause();
    void Stop();
    void Clear(int flags = kClearUpdateBounds);
    bool IsPlaying() const { return m_State->playing; }
    bool IsPaused() const { return !m_State->playing && !m_State->stopped; }
    bool IsStopped() const { return !m_State->playing && m_State->stopped; }
    bool IsAlive() const { return !IsStopped() || GetParticleCount() > 0; }
    size_t GetParticleCount() const { return m_Particles->array_size(); }
    ParticleSystemParticles& GetParticles() { return *m_Particles; }
    const ParticleSystemParticles& GetParticles() const { return *m_Particles; }
    void ResetSeeds();
    // Advances the system by time at once (prewarm, catch-up, scripts).
    void Simulate(float time, bool restart, bool fixedTimeStep);
    void AutoPrewarm();

    // Storage features the modules need; called by each update job and by
    // Emit on an empty system.
    void AllocateParticleArrays();
    void AllocateAllStructuresOfArrays();

    // The update phases.
    static void BeginUpdateAll();
    static void EndUpdateAll();
    static void SyncJobs(bool syncRenderJobs = true);
    static void AssignRayBudgets();
    static bool CompareJobs(const Job& lhs, const Job& rhs);
    static void UpdateFunction(void* system);
    static void Update(ParticleSystem& system, float dt, bool fixedTimeStep, bool procedural, int rayBudget);
    static void Update0(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, float dt,
                        bool fixedTimeStep);
    static void Update1(ParticleSystem& system, ParticleSystemParticles& particles, float dt, bool fixedTimeStep, bool procedural,
                        int rayBudget);
    static void Update1Incremental(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                                   ParticleSystemParticles& particles, float stepDt, bool procedural);
    static void UpdateModulesIncremental(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                                         ParticleSystemParticles& particles, size_t fromIndex, float dt, size_t* killCounter);
    static void UpdateModulesPreSimulationIncremental(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly,
                                                      const ParticleSystemState& state, ParticleSystemParticles& particles, size_t from,
                                                      size_t to, float dt);
    static void UpdateModulesPostSimulationIncremental(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly,
                                                       ParticleSystemState& state, ParticleSystemParticles& particles, size_t fromIndex,
                                                       float dt);
    static void SimulateParticles(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                                  ParticleSystemParticles& particles, size_t fromIndex, float dt, size_t* killCounter);
    static void Update2(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                        bool fixedTimeStep);
    static float SubStep(bool fixedTimeStep, float dt);

    // Geometry jobs.
    static void RendererCullingOutputReady(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& cullingMatrix);
    static void OnGeometryJobsScheduled(unsigned int fence);
    ParticleSystemNonIncrementalModules GetNonIncrementalModules() const;
    // Fills the per-draw colours, sizes and sheet frames of a geometry job.
    static void UpdateModulesNonIncremental(const ParticleSystemNonIncrementalModules& modules, const ParticleSystemParticles& particles,
                                            ParticleSystemParticlesTempData& out);
    static void SyncRenderJobs();

    // Emission.
    static uint32_t EmitFromModules(const ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly,
                                    ParticleSystemEmissionState& emissionState, uint32_t& numContinuous, const Vector3f& emitterVelocity,
                                    float t0, float t1, float dt);
    // Makes room for amount particles (reduced to what the limit allows);
    // returns the four-aligned index of the first new one.
    size_t AddNewParticles(ParticleSystemParticles& particles, size_t& amount, size_t& previousCount) const;
    static void CopyParticlesToUnalignedDst(ParticleSystemParticles& particles, size_t alignedFirst, size_t first, size_t amount);
    static void StartParticles(ParticleSystem& system, ParticleSystemParticles& particles, float t0, float t1, float dt,
                               uint32_t continuous, size_t amount, float frameOffset);
    static void StartParticlesProcedural(ParticleSystem& system, ParticleSystemParticles& particles, float t0, float t1, float dt,
                                         uint32_t continuous, size_t amount, float frameOffset);
    static void StartModules(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                             const ParticleSystemEmissionState& emissionState, const Vector3f& emitterVelocity,
                             const Matrix4x4f& emitterMatrix, ParticleSystemParticles& particles, size_t first, float dt, float t,
                             uint32_t continuous, float frameOffset, size_t& killCounter);
    static void StartVelocity(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemParticles& particles,
                              size_t first, const Vector3f& emitterVelocity, float t, bool applyStartSpeed);
    // Script emission.
    void Emit(int count);
    void EmitParticleExternal(const ParticleSystemParticle& particle);
    // count copies of the template, the values it does not supply drawn as
    // the system's own births draw them; count is capped at the system's
    // particle limit before anything is allocated.
    void EmitParticlesExternal(const ParticleSystemEmitParams& params, int count);
    void SetParticlesExternal(const ParticleSystemParticle* particles, int count);
    // Copies at most count particles (clamped to the particle count);
    // returns how many were copied.
    int GetParticlesExternal(ParticleSystemParticle* out, int count);
    int GetSafeCollisionEventSize() const { return int(m_Particles->collisionEvents.events.size()); }
    // The collision events of one game object (the first run of one
    // receiver on it), at most count.
    int GetCollisionEventsExternal(int instanceID, MonoParticleCollisionEvent* out, int count) const;
    int GetSafeTriggerParticlesSize(int type) const;
    int GetTriggerParticlesExternal(int type, ParticleSystemParticle* out, int count);
    void SetTriggerParticlesExternal(int type, const ParticleSystemParticle* particles, int offset, int count);

    // Main thread after the update: the collision messages (when enabled),
    // the trigger message with its removals, then the trigger lists emptied.
    // A handler may destroy the system: callers look it up again afterwards.
    static void SendCollisionMessages(ParticleSystem& system);

    // Sub-emitters.
    static int SetupSubEmitters(ParticleSystem& system, ParticleSystemState& state);
    static int CalculateMaximumSubEmitterEmitCount(ParticleSystem& system, ParticleSystemState& state, float dt, bool fixedTimeStep,
                                                   int subEmitterCount);
    float CalculateSubEmitterMaximumLifeTime(float lifetime, int depth) const;
    static void PlaybackSubEmitterCommandBuffer(ParticleSystem& system, ParticleSystemState& state, bool fixedTimeStep);
    // Emits one queued command into a child system.
    static void Emit(ParticleSystem& child, const SubEmitterEmitCommand& command);
    // Rotation toward the velocity (identity when it has no direction), at position.
    static Matrix4x4f SubEmitterEmitterMatrix(const Vector3f& position, const Vector3f& velocity);
    // The sub-emitter module's non-null children in field order (birth,
    // collision, death); the rest of out null.
    int GetSubEmitterPtrs(ParticleSystem** out, int capacity) const;

    // Prewarm, procedural mode, bounds and culling.
    bool DetermineSupportsProcedural() const;
    bool CheckSupportsProcedural() const;
    static void UpdateProcedural(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                                 ParticleSystemParticles& particles);
    bool ComputePrewarmStartParameters(float& prewarmTime, float time);
    static void UpdateBounds(const ParticleSystem& system, ParticleSystemParticles& particles, ParticleSystemState& state);
    AABB CalculateWorldBounds() const;
    static void UpdateLocalToWorldMatrixAndScales(const ParticleSystem& system, Matrix4x4f& localToWorld, Vector3f& emitterScale,
                                                  Vector3f& particleScale);
    void TransformChanged(int changeMask);
    void Cull();
    void RendererBecameInvisible();
    void RendererBecameVisible();
    float CalculateRequiredCatchupTime(float seconds) const;

    // Hierarchy helpers.
    Transform* GetTransformPtr() const;
    ParticleSystem* GetRootSystem();
    static void SetPlayOnAwakeDirectChildren(ParticleSystem& system, bool value);

    // Script-facing properties.
    float GetStartDelay() const { return m_ReadOnlyState->startDelay.GetScalar(); }
    void SetStartDelay(float value) { m_ReadOnlyState->startDelay.SetScalar(value); }
    bool GetLoop() const { return m_ReadOnlyState->looping; }
    void SetLoop(bool value) { m_ReadOnlyState->looping = value; }
    bool GetPlayOnAwake() const { return m_ReadOnlyState->playOnAwake; }
    void SetPlayOnAwake(bool value);
    int GetSimulationSpace() const { return m_ReadOnlyState->moveWithTransform ? 0 : 1; }
    void SetSimulationSpace(int space) { m_ReadOnlyState->moveWithTransform = space == 0; }
    int GetScalingMode() const { return m_ReadOnlyState->scalingMode; }
    void SetScalingMode(int mode) { m_ReadOnlyState->scalingMode = mode; }
    float GetSecPosition() const { return m_State->t; }
    void SetSecPosition(float t) { m_State->t = t; }
    float GetPlaybackSpeed() const { return m_ReadOnlyState->speed; }
    void SetPlaybackSpeed(float speed) { m_ReadOnlyState->speed = speed; }
    float GetLengthInSec() const { return m_ReadOnlyState->lengthInSec; }
    bool GetAutoRandomSeed() const { return m_ReadOnlyState->autoRandomSeed; }
    void SetAutoRandomSeed(bool value) { m_ReadOnlyState->autoRandomSeed = value; }
    uint32_t GetRandomSeed() const { return m_ReadOnlyState->randomSeed; }
    void SetRandomSeed(uint32_t seed);
    bool GetEnableEmission() const { return m_EmissionModule.GetEnabled(); }
    void SetEnableEmission(bool value);
    float GetEmissionRate() const { return m_EmissionModule.data.rate.GetScalar(); }
    void SetEmissionRate(float value);
    float GetStartSpeed() const { return m_InitialModule->startSpeed.GetScalar(); }
    void SetStartSpeed(float value);
    float GetStartSize() const { return m_InitialModule->startSize.GetScalar(); }
    void SetStartSize(float value) { m_InitialModule->startSize.SetScalar(value); }
    ColorRGBAf GetStartColor() const { return m_InitialModule->startColor.maxColor.ToColorRGBAf(); }
    void SetStartColor(const ColorRGBAf& color)
    {
        m_InitialModule->startColor.maxColor = ColorRGBA32(color);
        m_InitialModule->startColor.minMaxState = kMMGColor;
    }
    float GetStartRotation() const { return m_InitialModule->startRotation.GetScalar(); }
    void SetStartRotation(float value) { m_InitialModule->startRotation.SetScalar(value); }
    Vector3f GetStartRotation3D() const;
    void SetStartRotation3D(const Vector3f& value);
    float GetStartLifeTime() const { return m_InitialModule->startLifetime.GetScalar(); }
    void SetStartLifeTime(float value);
    float GetGravityModifier() const { return m_InitialModule->gravityModifier; }
    void SetGravityModifier(float value);
    int GetMaxNumParticles() const { return m_InitialModule->maxNumParticles; }
    void SetMaxNumParticles(int value) { m_InitialModule->maxNumParticles = value; }
    void GetNumTiles(int& x, int& y) const;
    // Keeps the system off closed-form evaluation until it next starts anew.
    void SetProceduralCheckStale() { m_State->invalidateProcedural = true; }
    bool GetIsDistanceEmitter() const { return m_EmissionModule.data.type == ParticleSystemEmissionData::kEmissionTypeDistance; }

    // Module and state access for the modules, renderer and tests.
    ParticleSystemReadOnlyState& GetReadOnlyState() { return *m_ReadOnlyState; }
    const ParticleSystemReadOnlyState& GetReadOnlyState() const { return *m_ReadOnlyState; }
    ParticleSystemState& GetState() { return *m_State; }
    const ParticleSystemState& GetState() const { return *m_State; }
    InitialModule& GetInitialModule() { return *m_InitialModule; }
    ShapeModule& GetShapeModule() { return m_ShapeModule; }
    EmissionModule& GetEmissionModule() { return m_EmissionModule; }
    const EmissionModule& GetEmissionModule() const { return m_EmissionModule; }
    SizeModule& GetSizeModule() { return *m_SizeModule; }
    RotationModule& GetRotationModule() { return *m_RotationModule; }
    ColorModule& GetColorModule() { return *m_ColorModule; }
    UVModule& GetUVModule() { return *m_UVModule; }
    VelocityModule& GetVelocityModule() { return *m_VelocityModule; }
    InheritVelocityModule& GetInheritVelocityModule() { return *m_InheritVelocityModule; }
    ForceModule& GetForceModule() { return *m_ForceModule; }
    ExternalForcesModule& GetExternalForcesModule() { return *m_ExternalForcesModule; }
    ClampVelocityModule& GetClampVelocityModule() { return *m_ClampVelocityModule; }
    SizeBySpeedModule& GetSizeBySpeedModule() { return *m_SizeBySpeedModule; }
    RotationBySpeedModule& GetRotationBySpeedModule() { return *m_RotationBySpeedModule; }
    ColorBySpeedModule& GetColorBySpeedModule() { return *m_ColorBySpeedModule; }
    CollisionModule& GetCollisionModule() { return *m_CollisionModule; }
    const CollisionModule& GetCollisionModule() const { return *m_CollisionModule; }
    TriggerModule& GetTriggerModule() { return *m_TriggerModule; }
    const TriggerModule& GetTriggerModule() const { return *m_TriggerModule; }
    SubModule& GetSubModule() { return *m_SubModule; }
    const SubModule& GetSubModule() const { return *m_SubModule; }
    float GetFrameDelta() const { return m_DeltaTime; }
    int GetRayBudget() const { return m_RayBudget; }
    int GetFramesUntilRaycast() const { return m_FramesUntilRaycast; }

private:
    static void OnTransformChanged(void* receiver, int messageIndex, MessageData& data);
    static void OnDidDeleteMesh(void* receiver, int messageIndex, MessageData& data);
    static void OnDidModifyMesh(void* receiver, int messageIndex, MessageData& data);
    void ThreadedCleanup();
    void AddParticleSystemRenderer();
    void AfterStoredRead(int32_t scalingModeBefore);
    void ResetSeedsVisited(dynamic_array<const ParticleSystem*>& visited);
    float SubEmitterLifeTimeVisited(float lifetime, dynamic_array<const ParticleSystem*>& visited) const;
    static bool SystemWannaRayCast(const ParticleSystem& system);

    ParticleSystemParticles* m_Particles;
    ParticleSystemReadOnlyState* m_ReadOnlyState;
    ParticleSystemState* m_State;
    InitialModule* m_InitialModule;
    ShapeModule m_ShapeModule;
    EmissionModule m_EmissionModule;
    SizeModule* m_SizeModule;
    RotationModule* m_RotationModule;
    ColorModule* m_ColorModule;
    UVModule* m_UVModule;
    VelocityModule* m_VelocityModule;
    InheritVelocityModule* m_InheritVelocityModule;
    ForceModule* m_ForceModule;
    ExternalForcesModule* m_ExternalForcesModule;
    ClampVelocityModule* m_ClampVelocityModule;
    SizeBySpeedModule* m_SizeBySpeedModule;
    RotationBySpeedModule* m_RotationBySpeedModule;
    ColorBySpeedModule* m_ColorBySpeedModule;
    CollisionModule* m_CollisionModule;
    TriggerModule* m_TriggerModule;
    SubModule* m_SubModule;
    float m_DeltaTime;
    int m_CachedCollisionQuality;
    int m_RaycastInterval;
    int m_FramesUntilRaycast;
    int m_RayBudget;
    int m_ManagerIndex;

    friend struct ParticleSystemTestAccess;
};

// The after-load cleanup: one complete particle update outside the frame.
void ParticleSystemCleanupAfterLoad();
void RegisterClass_ParticleSystem();
