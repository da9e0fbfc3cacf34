/*
 * Creates, loads, plays, stops and tears down particle systems and keeps their place in the
 * manager's list of active emitters. Play, KeepUpdating and AwakeFromLoad put a system on that
 * list; Pause, Deactivate and MainThreadCleanup take it off, with m_ManagerIndex holding its slot
 * in between. The playing, stopped and stopEmitting flags in the run-time state decide whether a
 * Play restarts the system or resumes it. The particle storage is reference counted together with
 * eight of the modules, so a geometry job can still read them after the system is gone. Setters
 * and stored reads raise invalidateProcedural, which a fresh start lowers again.
 */
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemPropertyBinding.h"
#include <algorithm>
#include <cmath>
#include <string>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticleSystem/ParticleSystemManager.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Storage reserved on entering the manager never exceeds this many particles.
    const size_t kMaxReservedParticles = 50000;
    // The object model's load mode after which only the base behaviour runs.
    const int kAwakeFromLoadBaseOnlyMode = 16;

    // Rounds up to a multiple of 64: 0 stays 0, 1 gives 64, 64 stays 64 and 65 gives 128. An n
    // within 63 of the largest size_t would wrap round; the caller here passes at most
    // kMaxReservedParticles.
    size_t RoundUpTo64(size_t n) { return (n + 63) & ~size_t(63); }

    template<class T>
    T* NewParticleModule()
    {
        return KORVI_NEW(T, kMemParticles)();
    }

    // The label has to match the one NewParticleModule allocated with, so objects made by that
    // helper are to be released under kMemParticles.
    template<class T>
    void DeleteParticleModule(T*& module)
    {
        KORVI_DELETE(module, kMemParticles);
    }
}

// A new system is on no list, which m_ManagerIndex shows as -1. The shape and emission modules are
// plain members and need no allocation here; everything allocated here is given back in
// ThreadedCleanup.
ParticleSystem::ParticleSystem(const MemLabelId& label, ObjectCreationMode mode)
    : Korvi::Component(label, mode),
      m_Particles(nullptr),
      m_ReadOnlyState(NewParticleModule<ParticleSystemReadOnlyState>()),
      m_State(NewParticleModule<ParticleSystemState>()),
      m_InitialModule(NewParticleModule<InitialModule>()),
      m_SizeModule(NewParticleModule<SizeModule>()),
      m_RotationModule(NewParticleModule<RotationModule>()),
      m_ColorModule(NewParticleModule<ColorModule>()),
      m_UVModule(NewParticleModule<UVModule>()),
      m_VelocityModule(NewParticleModule<VelocityModule>()),
      m_InheritVelocityModule(NewParticleModule<InheritVelocityModule>()),
      m_ForceModule(NewParticleModule<ForceModule>()),
      m_ExternalForcesModule(NewParticleModule<ExternalForcesModule>()),
      m_ClampVelocityModule(NewParticleModule<ClampVelocityModule>()),
      m_SizeBySpeedModule(NewParticleModule<SizeBySpeedModule>()),
      m_RotationBySpeedModule(NewParticleModule<RotationBySpeedModule>()),
      m_ColorBySpeedModule(NewParticleModule<ColorBySpeedModule>()),
      m_CollisionModule(NewParticleModule<CollisionModule>()),
      m_TriggerModule(NewParticleModule<TriggerModule>()),
      m_SubModule(NewParticleModule<SubModule>()),
      m_DeltaTime(1.0F),
      m_CachedCollisionQuality(0),
      m_RaycastInterval(0),
      m_FramesUntilRaycast(0),
      m_RayBudget(0),
      m_ManagerIndex(-1)
{
    m_Particles = NewParticleModule<ParticleSystemParticles>();
}

// Nothing here takes the system off the manager's list. MainThreadCleanup has to run first, or
// activeEmitters would keep a pointer to a destroyed system.
ParticleSystem::~ParticleSystem() { ThreadedCleanup(); }

// Ownership is split in two. The two states and the eight modules that geometry jobs do not read
// are deleted at once; the storage and the other eight go through the reference count.
void ParticleSystem::ThreadedCleanup()
{
    DeleteParticleModule(m_State);
    DeleteParticleModule(m_ReadOnlyState);
    DeleteParticleModule(m_VelocityModule);
    DeleteParticleModule(m_InheritVelocityModule);
    DeleteParticleModule(m_ForceModule);
    DeleteParticleModule(m_ExternalForcesModule);
    DeleteParticleModule(m_ClampVelocityModule);
    DeleteParticleModule(m_CollisionModule);
    DeleteParticleModule(m_TriggerModule);
    DeleteParticleModule(m_SubModule);
    // The storage and the modules geometry jobs read outlive the system
    // until the last job has released its reference.
    ReleaseParticleStorageReference(m_Particles, GetNonIncrementalModules());
    // From here the objects belong to whoever still holds a reference, or are already deleted, so
    // the system must forget them. The nulling has to follow the release, because
    // GetNonIncrementalModules reads these same members.
    m_Particles = nullptr;
    m_ColorModule = nullptr;
    m_ColorBySpeedModule = nullptr;
    m_InitialModule = nullptr;
    m_RotationModule = nullptr;
    m_RotationBySpeedModule = nullptr;
    m_SizeModule = nullptr;
    m_SizeBySpeedModule = nullptr;
    m_UVModule = nullptr;
}

// Returns a copy of the pointers, not of the modules. A holder of the copy can go on using it
// after ThreadedCleanup has nulled the members, as long as it also holds a storage reference.
ParticleSystemNonIncrementalModules ParticleSystem::GetNonIncrementalModules() const
{
    ParticleSystemNonIncrementalModules m;
    m.color = m_ColorModule;
    m.colorBySpeed = m_ColorBySpeedModule;
    m.initial = m_InitialModule;
    m.rotation = m_RotationModule;
    m.rotationBySpeed = m_RotationBySpeedModule;
    m.size = m_SizeModule;
    m.sizeBySpeed = m_SizeBySpeedModule;
    m.uv = m_UVModule;
    return m;
}

bool ReleaseParticleStorageReference(ParticleSystemParticles* particles, const ParticleSystemNonIncrementalModules& modules)
{
    // fetch_sub returns the count before the subtraction: with two holders the first sees 2 and
    // leaves, the second sees 1 and deletes. The acquire-release order makes the other holders'
    // earlier accesses complete before the deletion. With null storage the modules are not deleted
    // either.
    if (particles == nullptr || particles->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return false;
    // A module added to ParticleSystemNonIncrementalModules must be added to this array and to
    // GetNonIncrementalModules as well, or it leaks.
    ParticleSystemModule* owned[] = { modules.color, modules.colorBySpeed, modules.initial, modules.rotation, modules.rotationBySpeed,
                                      modules.size, modules.sizeBySpeed, modules.uv };
    for (ParticleSystemModule* module : owned)
        if (module != nullptr)
            KORVI_DELETE(module, kMemParticles);
    KORVI_DELETE(particles, kMemParticles);
    return true;
}

// The system leaves the list while its members are still intact, and the base class cleans up
// last.
void ParticleSystem::MainThreadCleanup()
{
    RemoveFromManager();
    m_ShapeModule.MainThreadCleanup();
    Super::MainThreadCleanup();
}

// ---- Class life cycle -----------------------------------------------------

void ParticleSystem::OnTransformChanged(void* receiver, int, MessageData& data)
{
    // A message without an integer parameter is passed on as change mask 0.
    static_cast<ParticleSystem*>(receiver)->TransformChanged(data.type == kMessageParameterInt ? data.GetInt() : 0);
}

void ParticleSystem::OnDidDeleteMesh(void* receiver, int, MessageData&)
{
    ParticleSystem& system = *static_cast<ParticleSystem*>(receiver);
    system.m_ShapeModule.DidDeleteMesh(&system);
}

void ParticleSystem::OnDidModifyMesh(void* receiver, int, MessageData&)
{
    static_cast<ParticleSystem*>(receiver)->m_ShapeModule.DidModifyMeshData();
}

void ParticleSystemCleanupAfterLoad()
{
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
}

void ParticleSystem::InitializeClass()
{
    // Other methods test this pointer for null: while there is no manager, systems join no list
    // and draw no new random seeds.
    gParticleSystemManager = KORVI_NEW(ParticleSystemManager, kMemParticles)(GetParticleSystemManagerSeed());
    ParticleSystemPropertyBinding::InitializeParticleSystemAnimationBindingInterface();
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &ParticleSystem::OnTransformChanged, kMessageParameterInt);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidDeleteMesh, &ParticleSystem::OnDidDeleteMesh, kMessageParameterNone);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyMesh, &ParticleSystem::OnDidModifyMesh, kMessageParameterNone);
    gPlayerLoopCallbacks.ParticlesBeginUpdateAll28 = &ParticleSystem::BeginUpdateAll;
    gPlayerLoopCallbacks.ParticlesEndUpdateAll35 = &ParticleSystem::EndUpdateAll;
    GlobalCallbacks::Get().didCompleteSceneLoad.Register(&ParticleSystemCleanupAfterLoad);
}

void ParticleSystem::CleanupClass()
{
    if (gParticleSystemManager != nullptr)
        KORVI_DELETE(gParticleSystemManager, kMemParticles);
    // A system destroyed after this point finds no manager, and its RemoveFromManager returns at
    // once instead of reaching into a deleted list.
    gParticleSystemManager = nullptr;
    // The slot is emptied only if it still holds this class's function, so a callback that someone
    // else has put there stays in place.
    if (gPlayerLoopCallbacks.ParticlesBeginUpdateAll28 == &ParticleSystem::BeginUpdateAll)
        gPlayerLoopCallbacks.ParticlesBeginUpdateAll28 = nullptr;
    if (gPlayerLoopCallbacks.ParticlesEndUpdateAll35 == &ParticleSystem::EndUpdateAll)
        gPlayerLoopCallbacks.ParticlesEndUpdateAll35 = nullptr;
    GlobalCallbacks::Get().didCompleteSceneLoad.Unregister(&ParticleSystemCleanupAfterLoad);
    ParticleSystemPropertyBinding::CleanupParticleSystemAnimationBindingInterface();
}

void RegisterClass_ParticleSystem()
{
    RegisterInitializeClassCallback(ParticleSystem::GetClassIDStatic(), &ParticleSystem::RegisterClass, &ParticleSystem::InitializeClass,
                                    nullptr, &ParticleSystem::CleanupClass);
}

// ---- Manager membership ---------------------------------------------------

void ParticleSystem::AddToManager()
{
    // An index of 0 or more means the system is already listed, so repeated calls are harmless and
    // no system gets a second entry.
    if (m_ManagerIndex >= 0 || gParticleSystemManager == nullptr)
        return;
    dynamic_array<ParticleSystem*>& active = gParticleSystemManager->activeEmitters;
    active.push_back(this);
    m_ManagerIndex = int(active.size()) - 1;
    // Example: an estimate of 80 particles with a maximum of 1000 reserves 128, and with a maximum
    // of 50 it reserves 64. The rounding comes after the caps, so an estimate of 50000 or more, if
    // the system's maximum allows it, reserves 50048.
    m_Particles->array_reserve(RoundUpTo64(LimitParticleCount(std::min(CalculateMaxActiveParticles(), kMaxReservedParticles))));
}

// Removes in constant time by moving the last entry into the gap, so the list does not keep its
// order. Taking A out of A, B, C leaves C, B, with C's index now 0. A loop that removes the entry
// it stands on must look at the same index again.
void ParticleSystem::RemoveFromManager()
{
    if (m_ManagerIndex < 0 || gParticleSystemManager == nullptr)
        return;
    dynamic_array<ParticleSystem*>& active = gParticleSystemManager->activeEmitters;
    const size_t index = size_t(m_ManagerIndex);
    // The slot is given up only if it really holds this system; with a stale index the list is
    // left untouched and just the index is reset.
    if (index < active.size() && active[index] == this)
    {
        ParticleSystem* moved = active.back();
        active[index] = moved;
        moved->m_ManagerIndex = int(index);
        active.pop_back();
    }
    // This must stay after the swap. When the system is itself the last entry, moved is this, and
    // the swap has just written its old index back.
    m_ManagerIndex = -1;
}

// Estimates how many particles can be alive together: those emitted continuously over the longest
// lifetime at the highest rate, plus the largest group of bursts that overlap within one lifetime.
size_t ParticleSystem::CalculateMaxActiveParticles() const
{
    const float lifetime = m_InitialModule->startLifetime.FindMinMax().y;
    const float rate = m_EmissionModule.data.rate.FindMinMax().y;
    // The product is taken in double, where two finite floats cannot overflow. A lifetime of 2.5
    // and a rate of 3 give 7.5, rounded up to 8. A negative, infinite or NaN result counts as no
    // continuous particles.
    const double continuousValue = std::ceil(double(lifetime) * double(rate));
    // Sizes stay in 64 bits; a hostile product is held at the working limit.
    const uint64_t continuous = std::isfinite(continuousValue) && continuousValue > 0.0
                                    ? uint64_t(std::min(continuousValue, double(ParticleSystemParticles::kMaxWorkingParticles)))
                                    : 0;
    const ParticleSystemEmissionData& data = m_EmissionModule.data;
    // The stored count is held to the array length, so the loops below cannot read past the burst
    // arrays; a negative count runs no loop.
    const int bursts = std::min<int>(data.burstCount, ParticleSystemEmissionData::kMaxNumBursts);
    uint64_t largest = 0;
    // Each burst opens a window one lifetime long, and the fullest window wins. With lifetime 2
    // and bursts of 10, 20 and 30 at times 0, 1 and 3, the windows hold 30, 50 and 30, so the
    // result is 50.
    for (int i = 0; i < bursts; ++i)
    {
        uint64_t sum = std::max(data.burstParticleCount[i], data.burstParticleCountMax[i]);
        for (int j = i + 1; j < bursts; ++j)
        {
            // Leaving at the first burst outside the window relies on the bursts being in
            // ascending time order. A burst exactly one lifetime later still counts as
            // overlapping.
            if (data.burstTime[j] > data.burstTime[i] + lifetime)
                break;
            sum += std::max(data.burstParticleCount[j], data.burstParticleCountMax[j]);
        }
        largest = std::max(largest, sum);
    }
    return size_t(std::min<uint64_t>(continuous + largest, ParticleSystemParticles::kMaxWorkingParticles));
}

// Caps a request at the system's own maximum and at the working limit. A stored maximum of zero or
// less allows no particles at all. The stored value itself is not changed.
size_t ParticleSystem::LimitParticleCount(size_t requested) const
{
    const int32_t stored = m_InitialModule->maxNumParticles;
    size_t limit = stored > 0 ? size_t(stored) : 0;
    if (limit > ParticleSystemParticles::kMaxWorkingParticles)
    {
        // The flag is shared by all systems, so the warning appears once per run and names the
        // first system value that exceeded the limit.
        static bool s_Logged = false;
        if (!s_Logged)
        {
            s_Logged = true;
            WarningStringMsg("Particle system maximum of %d particles is above the working limit of %u; the limit is used",
                             int(stored), unsigned(ParticleSystemParticles::kMaxWorkingParticles));
        }
        limit = ParticleSystemParticles::kMaxWorkingParticles;
    }
    return std::min(requested, limit);
}

void ParticleSystem::KeepUpdating()
{
    if (!IsActive())
        return;
    // Back in the update, a culled system simulates the time from here on:
    // its renderer becoming visible must not catch that time up again.
    m_State->culled = false;
    // A system that is not playing, paused ones included, is set running with emission stopped:
    // the particles it holds are simulated, but it starts no emission of its own.
    if (!m_State->playing)
    {
        m_State->playing = true;
        m_State->stopEmitting = true;
    }
    AddToManager();
}

// ---- Playback ---------------------------------------------------------------

void ParticleSystem::Play(bool autoPrewarm)
{
    if (!IsActive())
        return;
    ParticleSystemState& state = *m_State;
    if (state.isSubEmitter)
    {
        // A sub-emitter skips the whole restart below: no new seed, delay or clock. It is marked
        // as playing and listed so that it gets updated, and a further call while it plays changes
        // nothing.
        if (!state.playing)
        {
            state.playing = true;
            state.stopped = true;
            AddToManager();
        }
        return;
    }
    state.stopEmitting = false;
    state.playing = true;
    state.needsInitialUpdate = true;
    // Stop sets this flag and Pause clears it. Play after Stop therefore starts from time zero,
    // even if old particles are still alive, while Play after Pause keeps the time, loop count,
    // emission state and seeds.
    if (state.stopped)
    {
        // The seed has to be drawn before the start delay and ResetSeeds below, which both work
        // from it. With autoRandomSeed off, every restart uses the same seed again.
        if (m_ReadOnlyState->autoRandomSeed && gParticleSystemManager != nullptr)
            m_ReadOnlyState->randomSeed = gParticleSystemManager->random.Get();
        // Prewarm and start delay exclude each other: a prewarmed system draws no delay here, even
        // when autoPrewarm is false.
        if (m_ReadOnlyState->prewarm)
        {
            if (autoPrewarm)
                AutoPrewarm();
        }
        else
            state.delayT = Evaluate(m_ReadOnlyState->startDelay, 0.0F, GenerateRandom(m_ReadOnlyState->randomSeed));
        state.playing = true;
        state.stopped = false;
        state.numLoops = 0;
        // Changes made through the setters are part of the settings this new run starts from, so
        // they no longer rule out closed-form evaluation.
        state.invalidateProcedural = false;
        state.t = 0.0F;
        state.supportsProcedural = DetermineSupportsProcedural();
        state.accumulatedDt = 0.0F;
        state.emissionState.Clear();
        ResetSeeds();
    }
    if (state.culled && CheckSupportsProcedural())
    {
        // This branch returns without joining the active list, so the matrices are refreshed here,
        // before the bounds go to the renderer.
        UpdateLocalToWorldMatrixAndScales(*this, state.localToWorld, state.shapeScale, state.matrixScale);
        Matrix4x4f::Invert_General3D(state.localToWorld, state.worldToLocal);
        // A culled system waits for its renderer to become visible: the
        // renderer must know where the system now is (it may have moved).
        if (GameObject* go = GetGameObjectPtr())
            if (ParticleSystemRenderer* renderer = go->QueryComponent<ParticleSystemRenderer>())
                renderer->Update(CalculateWorldBounds());
        Cull();
        return;
    }
    // Back in the update (a culled system without its closed form any
    // more): the time from here on is simulated, not caught up later.
    state.culled = false;
    AddToManager();
}

// Clearing stopped as well is what makes IsPaused true and lets the next Play resume instead of
// restart. The particles stay in storage.
void ParticleSystem::Pause()
{
    m_State->playing = false;
    m_State->stopped = false;
    RemoveFromManager();
}

// Ends emission but lets living particles finish: with particles left, playing stays set and the
// system stays listed. With none left, Clear ends playback at once, which works because
// stopEmitting is already set by then.
void ParticleSystem::Stop()
{
    m_State->stopped = true;
    m_State->stopEmitting = true;
    if (TimeManager* time = GetTimeManagerPtr())
        m_State->stopTime = time->GetCurTime();
    if (GetParticleCount() == 0)
        Clear(kClearUpdateBounds | 2);
}

void ParticleSystem::Clear(int flags)
{
    m_Particles->array_resize(0);
    m_Particles->triggerEvents.Clear();
    dynamic_bitset& bits = m_Particles->triggerEvents.particleBits;
    if (bits.size() > 0)
        bits.resize(0);
    m_State->emitReplay.clear();
    m_State->cullTime = 0.0;
    m_State->stopTime = 0.0;
    // With emission stopped and the storage empty there is nothing left to play. A system that is
    // still emitting keeps playing and fills up again.
    if (m_State->stopEmitting)
        m_State->playing = false;
    // Has to come after the storage is emptied, so that the bounds are those of a system without
    // particles.
    if (flags & kClearUpdateBounds)
        UpdateBounds(*this, *m_Particles, *m_State);
}

void ParticleSystem::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    // Running jobs must be finished before the storage they work on is emptied below.
    SyncJobs(true);
    Stop();
    // Bit 0 is not set, so the bounds are not recomputed. Stop has set stopEmitting, so this call
    // also ends playback when particles were still alive.
    Clear(2);
    RemoveFromManager();
}

void ParticleSystem::ResetSeeds()
{
    // One list serves the whole walk through the sub-emitters, so a child shared by two parents is
    // also reset once.
    dynamic_array<const ParticleSystem*> visited(kMemTempAlloc);
    ResetSeedsVisited(visited);
}

void ParticleSystem::ResetSeedsVisited(dynamic_array<const ParticleSystem*>& visited)
{
    // A chain of sub-emitters may lead back to a system already reset in
    // this call (A emits B, B emits A): each is reset once.
    if (std::find(visited.begin(), visited.end(), this) != visited.end())
        return;
    // The system must be entered before its children are visited, or a cycle would recurse without
    // end.
    visited.push_back(this);
    m_InitialModule->ResetSeed(*m_ReadOnlyState);
    m_EmissionModule.ResetSeed(*m_ReadOnlyState);
    m_ShapeModule.ResetSeed(*m_ReadOnlyState);
    m_CollisionModule->ResetSeed(*m_ReadOnlyState);
    ParticleSystem* children[6];
    const int count = GetSubEmitterPtrs(children, 6);
    for (int i = 0; i < count; ++i)
        if (children[i] != nullptr)
            children[i]->ResetSeedsVisited(visited);
}

// ---- Load and reset -------------------------------------------------------

void ParticleSystem::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // In this mode neither the seeds nor playback are touched.
    if (int(mode) == kAwakeFromLoadBaseOnlyMode)
        return;
    m_InitialModule->AwakeFromLoad(*m_ReadOnlyState);
    m_EmissionModule.AwakeFromLoad(*m_ReadOnlyState);
    m_ShapeModule.AwakeFromLoad(this, *m_ReadOnlyState);
    // The modules above are set up even for an inactive system; the matrices and playback are
    // handled only for an active one, and not in the default load mode.
    if (IsActive() && mode != kDefaultAwakeFromLoad)
    {
        // Done before Play, so that a system which starts here begins from its current transform.
        UpdateLocalToWorldMatrixAndScales(*this, m_State->localToWorld, m_State->shapeScale, m_State->matrixScale);
        Matrix4x4f::Invert_General3D(m_State->localToWorld, m_State->worldToLocal);
        m_State->invalidateProcedural = false;
        m_State->maxSize = 0.0F;
        if (IsWorldPlaying() && m_ReadOnlyState->playOnAwake)
            Play(true);
        // Also lists a system that held particles or was playing before the load. If Play has
        // already listed it, this call does nothing.
        if (GetParticleCount() > 0 || IsPlaying())
            AddToManager();
    }
}

// Defaults are assigned into the existing objects instead of allocating new ones, so pointers
// handed out earlier, such as those from GetNonIncrementalModules, stay valid. The particles and
// the run-time state are not reset.
void ParticleSystem::SmartReset()
{
    Super::SmartReset();
    AddParticleSystemRenderer();
    *m_ReadOnlyState = ParticleSystemReadOnlyState();
    *m_InitialModule = InitialModule();
    m_ShapeModule = ShapeModule();
    m_EmissionModule = EmissionModule();
    *m_SizeModule = SizeModule();
    *m_RotationModule = RotationModule();
    *m_ColorModule = ColorModule();
    *m_UVModule = UVModule();
    *m_VelocityModule = VelocityModule();
    *m_InheritVelocityModule = InheritVelocityModule();
    *m_ForceModule = ForceModule();
    *m_ExternalForcesModule = ExternalForcesModule();
    *m_ClampVelocityModule = ClampVelocityModule();
    *m_SizeBySpeedModule = SizeBySpeedModule();
    *m_RotationBySpeedModule = RotationBySpeedModule();
    *m_ColorBySpeedModule = ColorBySpeedModule();
    *m_CollisionModule = CollisionModule();
    *m_TriggerModule = TriggerModule();
    *m_SubModule = SubModule();
    // Must follow the reset of the read-only state, which would overwrite the new seed.
    if (gParticleSystemManager != nullptr)
        m_ReadOnlyState->randomSeed = gParticleSystemManager->random.Get();
}

void ParticleSystem::AddParticleSystemRenderer()
{
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || go->QueryComponentImplementation(kParticleSystemRendererClassID) != nullptr)
        return;
    // Until the renderer class is built it has no factory: there is nothing
    // to add, which is not an error of this system.
    const RTTI* rtti = Object::ClassIDToRTTI(kParticleSystemRendererClassID);
    if (rtti == nullptr || rtti->factory == nullptr)
        return;
    std::string error;
    // A failure is reported against this system, which carries on without a renderer.
    if (AddComponent(*go, kParticleSystemRendererClassID, nullptr, &error) == nullptr)
        ErrorStringObject(error.c_str(), this);
}

// ---- Storage features -----------------------------------------------------

void ParticleSystem::AllocateParticleArrays()
{
    // Matches the optional particle arrays to the enabled modules. 3D size and 3D rotation are
    // switched on and off as needed; rotational speed and initial velocity, once on, are not
    // switched off here. The tests on p limit the switching-on calls to features that are still
    // off.
    ParticleSystemParticles& p = *m_Particles;
    bool wants3DRotation = false, wants3DSize = false;
    if (m_InitialModule->GetEnabled())
    {
        wants3DRotation = m_InitialModule->rotation3D;
        wants3DSize = m_InitialModule->size3D;
    }
    const bool rotation = m_RotationModule->GetEnabled(), rotationBySpeed = m_RotationBySpeedModule->GetEnabled();
    wants3DRotation = wants3DRotation || (rotation && m_RotationModule->separateAxes) ||
                      (rotationBySpeed && m_RotationBySpeedModule->separateAxes);
    wants3DSize = wants3DSize || (m_SizeModule->GetEnabled() && m_SizeModule->separateAxes) ||
                  (m_SizeBySpeedModule->GetEnabled() && m_SizeBySpeedModule->separateAxes);
    if (wants3DRotation && !p.uses3DRotation)
        p.SetUses3DRotation();
    if (wants3DSize && !p.uses3DSize)
        p.SetUses3DSize();
    if ((rotation || rotationBySpeed) && !p.usesRotationalSpeed)
        p.SetUsesRotationalSpeed();
    if (m_InheritVelocityModule->NeedsInitialVelocity() && !p.usesInitialVelocity)
        p.SetUsesInitialVelocity();
    if (!wants3DSize)
        p.ClearUses3DSize();
    if (!wants3DRotation)
        p.ClearUses3DRotation();
}

// Switches on optional arrays whatever the modules need. The script-facing copies call it first,
// so that these fields have storage behind them.
void ParticleSystem::AllocateAllStructuresOfArrays()
{
    if (!m_Particles->usesAxisOfRotation)
        m_Particles->SetUsesAxisOfRotation();
    m_Particles->SetUsesEmitAccumulator(2);
}

// ---- Hierarchy and properties ---------------------------------------------

Transform* ParticleSystem::GetTransformPtr() const
{
    GameObject* go = GetGameObjectPtr();
    return go != nullptr ? go->QueryComponent<Transform>() : nullptr;
}

// Climbs while each parent has a particle system and stops at the first that has none. If A and C
// have systems but B between them has not, the root of C is C itself. The result is never null.
ParticleSystem* ParticleSystem::GetRootSystem()
{
    ParticleSystem* root = this;
    Transform* transform = GetTransformPtr();
    while (transform != nullptr && transform->GetParent() != nullptr)
    {
        transform = transform->GetParent();
        ParticleSystem* parent = transform->GetGameObject().QueryComponent<ParticleSystem>();
        if (parent == nullptr)
            break;
        root = parent;
    }
    return root;
}

// Goes down only through children that have a particle system themselves; a child without one ends
// its branch. This mirrors GetRootSystem, so SetPlayOnAwake reaches the same connected group from
// any of its members.
void ParticleSystem::SetPlayOnAwakeDirectChildren(ParticleSystem& system, bool value)
{
    system.m_ReadOnlyState->playOnAwake = value;
    Transform* transform = system.GetTransformPtr();
    if (transform == nullptr)
        return;
    for (int i = 0; i < transform->GetChildrenCount(); ++i)
        if (ParticleSystem* child = transform->GetChild(i).GetGameObject().QueryComponent<ParticleSystem>())
            SetPlayOnAwakeDirectChildren(*child, value);
}

void ParticleSystem::SetPlayOnAwake(bool value) { SetPlayOnAwakeDirectChildren(*GetRootSystem(), value); }

void ParticleSystem::SetRandomSeed(uint32_t seed)
{
    // Without this, the next Play of a stopped system would replace the given seed with a random
    // one. The seed reaches the modules when ResetSeeds next runs.
    m_ReadOnlyState->autoRandomSeed = false;
    m_ReadOnlyState->randomSeed = seed;
}

void ParticleSystem::SetEnableEmission(bool value)
{
    // Particles already born used the old setting, so closed-form evaluation from the new one
    // would not reproduce them. The rate, speed, lifetime and gravity setters below raise the flag
    // for the same reason.
    m_State->invalidateProcedural = true;
    m_EmissionModule.SetEnabled(value);
}

void ParticleSystem::SetEmissionRate(float value)
{
    m_State->invalidateProcedural = true;
    m_EmissionModule.data.rate.SetScalar(value);
}

void ParticleSystem::SetStartSpeed(float value)
{
    m_State->invalidateProcedural = true;
    m_InitialModule->startSpeed.SetScalar(value);
}

void ParticleSystem::SetStartLifeTime(float value)
{
    m_State->invalidateProcedural = true;
    m_InitialModule->startLifetime.SetScalar(value);
}

void ParticleSystem::SetGravityModifier(float value)
{
    m_State->invalidateProcedural = true;
    m_InitialModule->gravityModifier = value;
}

// The z angle lives in startRotation, the same value that GetStartRotation returns; x and y have
// curves of their own.
Vector3f ParticleSystem::GetStartRotation3D() const
{
    return Vector3f(m_InitialModule->startRotationX.GetScalar(), m_InitialModule->startRotationY.GetScalar(),
                    m_InitialModule->startRotation.GetScalar());
}

// Does not switch on rotation3D, which is what makes the initial module ask for 3D rotation
// storage.
void ParticleSystem::SetStartRotation3D(const Vector3f& value)
{
    m_InitialModule->startRotationX.SetScalar(value.x);
    m_InitialModule->startRotationY.SetScalar(value.y);
    m_InitialModule->startRotation.SetScalar(value.z);
}

void ParticleSystem::GetNumTiles(int& x, int& y) const
{
    x = m_UVModule->tilesX;
    y = m_UVModule->tilesY;
}

// ---- Particle and event access for scripts --------------------------------

int ParticleSystem::GetParticlesExternal(ParticleSystemParticle* out, int count)
{
    if (count <= 0 || out == nullptr)
        return 0;
    AllocateAllStructuresOfArrays();
    const size_t n = std::min(size_t(count), GetParticleCount());
    m_Particles->CopyToArrayAOS(out, n, 0);
    return int(n);
}

int ParticleSystem::GetCollisionEventsExternal(int instanceID, MonoParticleCollisionEvent* out, int count) const
{
    return m_Particles->collisionEvents.GetEvents(instanceID, out, count);
}

int ParticleSystem::GetSafeTriggerParticlesSize(int type) const
{
    // The range of type is tested before it is used as an index. A disabled trigger module reports
    // 0 even if its lists still hold entries.
    if (type < 0 || type >= TriggerEvents::kEventTypeCount || !m_TriggerModule->GetEnabled())
        return 0;
    return int(m_Particles->triggerEvents.lists[type].size());
}

int ParticleSystem::GetTriggerParticlesExternal(int type, ParticleSystemParticle* out, int count)
{
    // This also rejects a type outside the range, so GetEvents receives a valid list index.
    if (GetSafeTriggerParticlesSize(type) <= 0)
        return 0;
    return m_Particles->triggerEvents.GetEvents(type, *m_Particles, out, count);
}

void ParticleSystem::SetTriggerParticlesExternal(int type, const ParticleSystemParticle* particles, int offset, int count)
{
    if (type < 0 || type >= TriggerEvents::kEventTypeCount || offset < 0 || count < 0 || particles == nullptr)
        return;
    AllocateAllStructuresOfArrays();
    const bool recording = m_Particles->usesTriggerEvents;
    // Switched off for the copies below and then put back to its earlier value. The loop ends with
    // break, not return, so that the restoring line is reached.
    m_Particles->usesTriggerEvents = false;
    const dynamic_array<uint32_t>& list = m_Particles->triggerEvents.lists[type];
    for (int i = 0; i < count; ++i)
    {
        const size_t at = size_t(offset) + size_t(i);
        // The sum is formed in size_t, so a large offset and count cannot overflow an int. With
        // offset 3, count 4 and a list of 5, entries 3 and 4 are written, then the error is logged
        // and the rest is dropped.
        if (at >= list.size())
        {
            ErrorStringObject("Assigning trigger particles to the wrong event type!", this);
            break;
        }
        // A list left from an earlier step may name a particle that died since.
        if (list[at] < GetParticleCount())
            m_Particles->CopyFromArrayAOS(particles + i, 1, list[at]);
    }
    m_Particles->usesTriggerEvents = recording;
}

// ---- Stored form ------------------------------------------------------------

template<class TransferFunction>
void ParticleSystem::Transfer(TransferFunction& transfer)
{
    // Taken before the read overwrites it, so that AfterStoredRead can tell whether the mode
    // changed.
    const int32_t scalingModeBefore = m_ReadOnlyState->scalingMode;
    Super::Transfer(transfer);
    transfer.SetVersion(kParticleSystemVersion);
    m_ReadOnlyState->Transfer(transfer);
    // Each check directly follows its own read, so stored values are corrected before later code
    // uses them. The names and the order of these transfers are part of the stored form and must
    // not be changed casually.
    m_ReadOnlyState->CheckConsistency();
    transfer.Transfer(*m_InitialModule, "InitialModule");
    m_InitialModule->CheckConsistency();
    transfer.Transfer(m_ShapeModule, "ShapeModule");
    m_ShapeModule.CheckConsistency();
    transfer.Transfer(m_EmissionModule, "EmissionModule");
    m_EmissionModule.CheckConsistency();
    transfer.Transfer(*m_SizeModule, "SizeModule");
    transfer.Transfer(*m_RotationModule, "RotationModule");
    transfer.Transfer(*m_ColorModule, "ColorModule");
    transfer.Transfer(*m_UVModule, "UVModule");
    m_UVModule->CheckConsistency();
    transfer.Transfer(*m_VelocityModule, "VelocityModule");
    transfer.Transfer(*m_InheritVelocityModule, "InheritVelocityModule");
    m_InheritVelocityModule->CheckConsistency();
    transfer.Transfer(*m_ForceModule, "ForceModule");
    transfer.Transfer(*m_ExternalForcesModule, "ExternalForcesModule");
    transfer.Transfer(*m_ClampVelocityModule, "ClampVelocityModule");
    m_ClampVelocityModule->CheckConsistency();
    transfer.Transfer(*m_SizeBySpeedModule, "SizeBySpeedModule");
    m_SizeBySpeedModule->CheckConsistency();
    transfer.Transfer(*m_RotationBySpeedModule, "RotationBySpeedModule");
    m_RotationBySpeedModule->CheckConsistency();
    transfer.Transfer(*m_ColorBySpeedModule, "ColorBySpeedModule");
    m_ColorBySpeedModule->CheckConsistency();
    transfer.Transfer(*m_CollisionModule, "CollisionModule");
    m_CollisionModule->CheckConsistency();
    transfer.Transfer(*m_TriggerModule, "TriggerModule");
    m_TriggerModule->CheckConsistency();
    transfer.Transfer(*m_SubModule, "SubModule");
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        // The first forms kept the inherited velocity in the initial module.
        if (transfer.IsVersionSmallerOrEqual(1) && m_InitialModule->inheritVelocity > 0.0F)
        {
            // Must run after the InheritVelocityModule transfer, which would otherwise overwrite
            // it. Old data with an inheritVelocity of 0.5 ends up with the module enabled, in
            // initial mode, with a constant of 0.5.
            m_InheritVelocityModule->SetEnabled(true);
            m_InheritVelocityModule->m_Mode = InheritVelocityModule::kInitial;
            m_InheritVelocityModule->m_Curve.SetScalar(m_InitialModule->inheritVelocity);
        }
    }
    if constexpr (std::is_same<TransferFunction, StreamedBinaryRead<false>>::value ||
                  std::is_same<TransferFunction, StreamedBinaryRead<true>>::value ||
                  std::is_same<TransferFunction, SafeBinaryRead>::value)
        AfterStoredRead(scalingModeBefore);
}

void ParticleSystem::AfterStoredRead(int32_t scalingModeBefore)
{
    m_State->supportsProcedural = DetermineSupportsProcedural();
    // The read may have replaced settings in the middle of a run, so closed-form evaluation is
    // held off until Play restarts the system or AwakeFromLoad clears the flag.
    m_State->invalidateProcedural = true;
    // The scales kept in the run-time state depend on the scaling mode, so a new mode is treated
    // like a moved transform.
    if (m_ReadOnlyState->scalingMode != scalingModeBefore)
        m_State->transformChangedPending = true;
}

IMPLEMENT_OBJECT_SERIALIZE(ParticleSystem)
