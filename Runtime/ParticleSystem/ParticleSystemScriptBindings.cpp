/*
 * Bridges script calls to native particle systems: copying particles in and out, emitting,
 * evaluating a particle's current size and colour, editing module settings and reading collision
 * and trigger events. Script handles are resolved to native objects first, and failures are
 * recorded in an exception record rather than thrown, so a caller has to return once a helper
 * hands back null. Paths that copy or replace a system's particles, emit, or change shape,
 * sub-emitter or burst settings wait for the particle jobs and then resolve the system again,
 * while the shape, sub-emitter and burst getters read at once. Script-supplied sizes are clamped
 * to the array's real length before native code touches its memory.
 */
#include "Runtime/ParticleSystem/ParticleSystemScriptBindings.h"
#include <algorithm>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The system once the frame's particle update has finished; null, with
    // the null-object exception recorded, for a destroyed one, which is
    // reported before anything is finished.
    ParticleSystem* SyncedSystem(ScriptingObjectOfType<ParticleSystem> system, ScriptingExceptionRecord& exception)
    {
        // Checked ahead of the wait so that a dead handle costs no job sync.
        if (system.GetPtr() == nullptr)
            return (void)exception.NullObject(), nullptr;
        ParticleSystem::SyncJobs(true);
        // The handle is resolved again after the wait instead of reusing a pointer obtained before
        // it, so callers get a pointer that was looked up once the jobs were done.
        ParticleSystem* resolved = system.GetPtr();
        if (resolved == nullptr)
            exception.NullObject();
        return resolved;
    }

    // Shared by both null checks in ModuleSetterSystem, so a script sees the same message whether
    // the system was missing before or after the wait.
    const char* const kNoModuleSystem = "Do not create your own module instances, get them from a ParticleSystem instance";

    // A module setter's system: null (the module text recorded) for a module
    // struct without one; the frame's update finished before anything changes.
    ParticleSystem* ModuleSetterSystem(ScriptingObjectOfType<ParticleSystem> system, ScriptingExceptionRecord& exception)
    {
        // A handle that resolves to null gets the module text whatever the cause, so a module
        // struct that outlived its system reports the same message as one that never had a system.
        if (system.GetPtr() == nullptr)
            return (void)exception.Null("%s", kNoModuleSystem), nullptr;
        ParticleSystem::SyncJobs(true);
        ParticleSystem* resolved = system.GetPtr();
        if (resolved == nullptr)
            exception.Null("%s", kNoModuleSystem);
        return resolved;
    }

    // Common body of the three shape reference setters. The member pointer picks which PPtr field
    // of the shape module is written, so the wait, the comparison and the refresh stay identical
    // for the mesh, the mesh renderer and the skinned mesh renderer.
    template<class T>
    void SetShapeReference(ScriptingObjectOfType<ParticleSystem> system, PPtr<T> ShapeModule::*slot, PPtr<T> value,
                           ScriptingExceptionRecord& exception)
    {
        ParticleSystem* s = ModuleSetterSystem(system, exception);
        if (s == nullptr)
            return;
        ShapeModule& shape = s->GetShapeModule();
        // The cached mesh is derived from these references, so it is rebuilt only when the
        // reference really changes; assigning the same object again skips that work.
        if (shape.*slot != value)
        {
            shape.*slot = value;
            shape.UpdateCachedMesh();
        }
        // Runs even when the reference was unchanged, as it sits outside the comparison.
        s->SetProceduralCheckStale();
    }
    // Reads without waiting for jobs and without an exception: a missing system simply yields
    // null, unlike GetSubEmitter, which records one.
    template<class T>
    ScriptingObjectPtr GetShapeReference(ScriptingObjectOfType<ParticleSystem> system, PPtr<T> ShapeModule::*slot)
    {
        ParticleSystem* s = system.GetPtr();
        return s != nullptr ? Scripting::ScriptingWrapperFor(s->GetShapeModule().*slot) : nullptr;
    }

    // The sub-emitter slot of the kind at index 0 or 1; null for any other index.
    PPtr<ParticleSystem>* SubEmitterSlot(SubModule& module, int kind, int index)
    {
        // Only index is checked here. The kind must already be 0, 1 or 2, which holds because the
        // public wrappers pass it as a constant.
        if (index != 0 && index != 1)
            return nullptr;
        // Rows are the kind (0 birth, 1 collision, 2 death) and columns the index, so kind 1 with
        // index 1 gives subEmitterCollision1. The wrappers' constants depend on this row order.
        PPtr<ParticleSystem>* const slots[3][2] = {{&module.subEmitterBirth, &module.subEmitterBirth1},
                                                    {&module.subEmitterCollision, &module.subEmitterCollision1},
                                                    {&module.subEmitterDeath, &module.subEmitterDeath1}};
        return slots[kind][index];
    }
    // Waits for the jobs before writing, since the slot belongs to the live module. An index other
    // than 0 or 1 leaves the module unchanged and records no exception.
    void SetSubEmitter(ScriptingObjectOfType<ParticleSystem> system, int kind, int index, ScriptingObjectOfType<ParticleSystem> subEmitter,
                       ScriptingExceptionRecord& exception)
    {
        if (SyncedSystem(system, exception) == nullptr)
            return;
        if (PPtr<ParticleSystem>* slot = SubEmitterSlot(system.GetPtr()->GetSubModule(), kind, index))
            *slot = static_cast<PPtr<ParticleSystem>>(subEmitter);
    }
    // Two different outcomes give null: a missing system also records an exception, while an index
    // without a slot does not.
    ScriptingObjectPtr GetSubEmitter(ScriptingObjectOfType<ParticleSystem> system, int kind, int index, ScriptingExceptionRecord& exception)
    {
        ParticleSystem* s = system.GetPtr();
        if (s == nullptr)
            return (void)exception.NullObject(), nullptr;
        PPtr<ParticleSystem>* slot = SubEmitterSlot(s->GetSubModule(), kind, index);
        return slot != nullptr ? Scripting::ScriptingWrapperFor(*slot) : nullptr;
    }

    // A type's trigger list as scripts see it: only a type whose action
    // records (inside, outside, enter, exit) has one.
    int TriggerListSize(ParticleSystem& system, int type)
    {
        // Rejected before the lookup below, because type comes from scripts and indexes a
        // four-element array.
        if (type < 0 || type > 3)
            return 0;
        const TriggerModule& trigger = system.GetTriggerModule();
        // The order fixes what a type number means: type 2 reads trigger.enter, for example. If
        // that action is anything but kCallback the size is 0, even if the engine holds particles
        // for it.
        const int actions[4] = {trigger.inside, trigger.outside, trigger.enter, trigger.exit};
        return actions[type] == TriggerModule::kCallback ? system.GetSafeTriggerParticlesSize(type) : 0;
    }

    // Gives native code direct access to the script array's memory, so ParticleSystemParticle has
    // to match the script struct's layout. The array must hold at least one element; callers check
    // for a positive count first.
    ParticleSystemParticle* FirstParticle(ScriptingArrayPtr particles)
    {
        return static_cast<ParticleSystemParticle*>(scripting_array_element_ptr(particles, 0, sizeof(ParticleSystemParticle)));
    }
}

namespace ParticleSystemScriptBindings
{
    // Fills the caller's array from its start and returns how many particles the engine reports as
    // copied. The array is never grown: one of 100 elements for a system with 250 particles asks
    // for 100.
    int GetParticles(ScriptingObjectPtr self, ScriptingArrayPtr particles, ScriptingExceptionRecord& exception)
    {
        ParticleSystem* system = SyncedSystem(ScriptingObjectOfType<ParticleSystem>(self), exception);
        if (system == nullptr)
            return 0;
        const int length = scripting_array_length_safe(particles);
        // Compared in 64 bits so that the particle count is not narrowed before the minimum is
        // taken; the result fits an int because length does.
        const int count = int(std::min<int64_t>(length, int64_t(system->GetParticleCount())));
        if (count <= 0)
            return 0;
        return system->GetParticlesExternal(FirstParticle(particles), count);
    }

    void SetParticles(ScriptingObjectPtr self, ScriptingArrayPtr particles, int size, ScriptingExceptionRecord& exception)
    {
        ParticleSystem* system = SyncedSystem(ScriptingObjectOfType<ParticleSystem>(self), exception);
        if (system == nullptr)
            return;
        const int length = scripting_array_length_safe(particles);
        // A negative or oversized size means the whole array. With a length of 10, sizes -1 and 50
        // both become 10, while 4 stays 4.
        const int count = size < 0 || size > length ? length : size;
        // A count of zero still reaches the system, with a null pointer, because element 0 of an
        // empty array must not be addressed.
        system->SetParticlesExternal(count > 0 ? FirstParticle(particles) : nullptr, count);
    }

    void Emit(ScriptingObjectOfType<ParticleSystem> self, int count, ScriptingExceptionRecord& exception)
    {
        if (ParticleSystem* system = SyncedSystem(self, exception))
            system->Emit(count);
    }

    void EmitOld(ScriptingObjectPtr self, ParticleSystemParticle& particle, ScriptingExceptionRecord& exception)
    {
        ParticleSystem* system = SyncedSystem(ScriptingObjectOfType<ParticleSystem>(self), exception);
        if (system == nullptr)
            return;
        // Keeps the particle from having more life left than it started with: 8 remaining of a
        // start lifetime of 5 becomes 5. The particle is a reference, so the caller's copy changes
        // too.
        particle.remainingLifetime = std::min(particle.remainingLifetime, particle.startLifetime);
        system->EmitParticleExternal(particle);
    }

    void EmitWithParams(ScriptingObjectPtr self, ParticleSystemEmitParams& emitParams, int count, ScriptingExceptionRecord& exception)
    {
        if (ParticleSystem* system = SyncedSystem(ScriptingObjectOfType<ParticleSystem>(self), exception))
            system->EmitParticlesExternal(emitParams, count);
    }

    // Runs the three-axis evaluation and keeps x, which equals y and z for a system that does not
    // use 3D sizes.
    float GetCurrentSize(ScriptingObjectOfType<ParticleSystem> system, ParticleSystemParticle& particle, ScriptingExceptionRecord& exception)
    {
        Vector3f size;
        GetCurrentSize3D(system, particle, size, exception);
        return size.x;
    }

    void GetCurrentSize3D(ScriptingObjectOfType<ParticleSystem> system, ParticleSystemParticle& particle, Vector3f& size,
                          ScriptingExceptionRecord& exception)
    {
        ParticleSystem* s = system.GetPtr();
        if (s == nullptr)
            return (void)exception.NullObject();
        // The start size is the base, and each enabled module then modifies size in place. The
        // size module runs before the by-speed one, so the latter works on the former's result.
        size = particle.startSize;
        if (s->GetSizeModule().GetEnabled())
            s->GetSizeModule().UpdateSingle(particle, true, size);
        if (s->GetSizeBySpeedModule().GetEnabled())
            s->GetSizeBySpeedModule().UpdateSingle(particle, true, size);
        // Without 3D sizes only x counts, so the other axes are overwritten: (2, 5, 7) comes out
        // as (2, 2, 2). This has to follow both modules, or their y and z results would survive.
        if (!s->GetParticles().uses3DSize)
            size.y = size.z = size.x;
    }

    void GetCurrentColor(ScriptingObjectOfType<ParticleSystem> system, ParticleSystemParticle& particle, ColorRGBA32& color,
                         ScriptingExceptionRecord& exception)
    {
        ParticleSystem* s = system.GetPtr();
        if (s == nullptr)
            return (void)exception.NullObject();
        // Same scheme as the size evaluation: begin with the particle's own colour, then let the
        // enabled modules adjust it in place, the by-speed one last.
        color = particle.color;
        if (s->GetColorModule().GetEnabled())
            s->GetColorModule().UpdateSingle(particle, color);
        if (s->GetColorBySpeedModule().GetEnabled())
            s->GetColorBySpeedModule().UpdateSingle(particle, color);
    }

    void Shape_SetBox(ScriptingObjectOfType<ParticleSystem> system, Vector3f& box, ScriptingExceptionRecord& exception)
    {
        ParticleSystem* s = ModuleSetterSystem(system, exception);
        if (s == nullptr)
            return;
        ShapeModule& shape = s->GetShapeModule();
        shape.boxX = box.x;
        shape.boxY = box.y;
        shape.boxZ = box.z;
        // The box was changed directly in the module, so the system has to be told that its
        // earlier procedural check no longer holds.
        s->SetProceduralCheckStale();
    }

    void Shape_GetBox(ScriptingObjectOfType<ParticleSystem> system, Vector3f& box, ScriptingExceptionRecord&)
    {
        ParticleSystem* s = system.GetPtr();
        // A missing system reads as a zero box, with no exception recorded.
        box = s != nullptr ? Vector3f(s->GetShapeModule().boxX, s->GetShapeModule().boxY, s->GetShapeModule().boxZ) : Vector3f::zero;
    }

    void Shape_SetMesh(ScriptingObjectOfType<ParticleSystem> system, ScriptingObjectOfType<Mesh> mesh, ScriptingExceptionRecord& exception)
    {
        SetShapeReference(system, &ShapeModule::m_Mesh, static_cast<PPtr<Mesh>>(mesh), exception);
    }
    ScriptingObjectPtr Shape_GetMesh(ScriptingObjectOfType<ParticleSystem> system, ScriptingExceptionRecord&)
    {
        return GetShapeReference(system, &ShapeModule::m_Mesh);
    }
    void Shape_SetMeshRenderer(ScriptingObjectOfType<ParticleSystem> system, ScriptingObjectOfType<MeshRenderer> renderer,
                               ScriptingExceptionRecord& exception)
    {
        SetShapeReference(system, &ShapeModule::m_MeshRenderer, static_cast<PPtr<MeshRenderer>>(renderer), exception);
    }
    ScriptingObjectPtr Shape_GetMeshRenderer(ScriptingObjectOfType<ParticleSystem> system, ScriptingExceptionRecord&)
    {
        return GetShapeReference(system, &ShapeModule::m_MeshRenderer);
    }
    void Shape_SetSkinnedMeshRenderer(ScriptingObjectOfType<ParticleSystem> system, ScriptingObjectOfType<SkinnedMeshRenderer> renderer,
                                      ScriptingExceptionRecord& exception)
    {
        SetShapeReference(system, &ShapeModule::m_SkinnedMeshRenderer, static_cast<PPtr<SkinnedMeshRenderer>>(renderer), exception);
    }
    ScriptingObjectPtr Shape_GetSkinnedMeshRenderer(ScriptingObjectOfType<ParticleSystem> system, ScriptingExceptionRecord&)
    {
        return GetShapeReference(system, &ShapeModule::m_SkinnedMeshRenderer);
    }

    void SubEmitters_SetBirth(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingObjectOfType<ParticleSystem> subEmitter,
                              ScriptingExceptionRecord& exception)
    {
        SetSubEmitter(system, 0, index, subEmitter, exception);
    }
    ScriptingObjectPtr SubEmitters_GetBirth(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingExceptionRecord& exception)
    {
        return GetSubEmitter(system, 0, index, exception);
    }
    void SubEmitters_SetCollision(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingObjectOfType<ParticleSystem> subEmitter,
                                  ScriptingExceptionRecord& exception)
    {
        SetSubEmitter(system, 1, index, subEmitter, exception);
    }
    ScriptingObjectPtr SubEmitters_GetCollision(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingExceptionRecord& exception)
    {
        return GetSubEmitter(system, 1, index, exception);
    }
    void SubEmitters_SetDeath(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingObjectOfType<ParticleSystem> subEmitter,
                              ScriptingExceptionRecord& exception)
    {
        SetSubEmitter(system, 2, index, subEmitter, exception);
    }
    ScriptingObjectPtr SubEmitters_GetDeath(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingExceptionRecord& exception)
    {
        return GetSubEmitter(system, 2, index, exception);
    }

    // Replaces the system's burst list with the leading entries of the script array. A missing
    // system is ignored silently here, unlike in the shape setters.
    void Emission_SetBursts(ScriptingObjectOfType<ParticleSystem> system, ScriptingArrayPtr bursts, int size, ScriptingExceptionRecord&)
    {
        if (system.GetPtr() == nullptr)
            return;
        const int length = scripting_array_length_safe(bursts);
        // Size falls back to the full length when negative or too large, and the result is capped
        // at kMaxNumBursts, the bound for the native burst arrays. With a length of 5, size 3
        // gives 3 and size 9 gives 5, provided the cap allows it.
        const int n = std::min<int>(size >= 0 && size <= length ? size : length, ParticleSystemEmissionData::kMaxNumBursts);
        ParticleSystem::SyncJobs(true);
        ParticleSystem* s = system.GetPtr();
        if (s == nullptr)
            return;
        ParticleSystemEmissionData& data = s->GetEmissionModule().data;
        for (int i = 0; i < n; ++i)
        {
            // The element is read in place as ParticleSystemScriptBurst, whose layout and size
            // must therefore match the script struct.
            const auto& burst = *static_cast<const ParticleSystemScriptBurst*>(scripting_array_element_ptr(bursts, i, sizeof(ParticleSystemScriptBurst)));
            data.burstTime[i] = burst.time;
            data.burstParticleCount[i] = burst.minCount;
            data.burstParticleCountMax[i] = burst.maxCount;
        }
        // Entries from n upwards keep their old values; this count is what takes them out of use.
        data.burstCount = n;
        s->SetProceduralCheckStale();
    }

    // Copies as many bursts as both sides can hold and returns that number: 3 in use with an array
    // of 2 gives 2. Array elements past it are left alone.
    int Emission_GetBursts(ScriptingObjectOfType<ParticleSystem> system, ScriptingArrayPtr bursts, ScriptingExceptionRecord&)
    {
        const ParticleSystem* s = system.GetPtr();
        if (s == nullptr)
            return 0;
        const ParticleSystemEmissionData& data = s->GetEmissionModule().data;
        const int n = std::min(scripting_array_length_safe(bursts), int(data.BurstsInUse()));
        for (int i = 0; i < n; ++i)
        {
            auto& burst = *static_cast<ParticleSystemScriptBurst*>(scripting_array_element_ptr(bursts, i, sizeof(ParticleSystemScriptBurst)));
            burst.time = data.burstTime[i];
            // The script struct stores its counts in 16 bits, so the native values are narrowed on
            // the way out.
            burst.minCount = uint16_t(data.burstParticleCount[i]);
            burst.maxCount = uint16_t(data.burstParticleCountMax[i]);
        }
        return n;
    }

    // Replaces slot 0 only; meshes in the other slots stay. The cached mesh is refreshed after the
    // change so that it reflects the new slot.
    void Renderer_SetMesh(ParticleSystemRenderer& self, ScriptingObjectOfType<Mesh> mesh, ScriptingExceptionRecord&)
    {
        self.SetMesh(0, static_cast<PPtr<Mesh>>(mesh));
        self.UpdateCachedMesh();
    }

    int Renderer_GetMeshes(ParticleSystemRenderer& self, ScriptingArrayPtr meshes, ScriptingExceptionRecord&)
    {
        const int n = std::min(scripting_array_length_safe(meshes), self.GetMeshCount());
        // Array index and mesh slot stay aligned: a slot without a mesh is skipped, and its array
        // element keeps what it held before.
        for (int i = 0; i < n; ++i)
            if (Mesh* mesh = self.GetMesh(i))
                SetScriptingArrayObjectElement(meshes, i, Scripting::ScriptingWrapperFor(mesh));
        return n;
    }

    // Makes the renderer's mesh list match the array, taking at most kParticleSystemMaxMeshes
    // entries.
    void Renderer_SetMeshes(ParticleSystemRenderer& self, ScriptingArrayPtr meshes, int size, ScriptingExceptionRecord&)
    {
        const int length = scripting_array_length_safe(meshes);
        const int n = std::min(size < 0 || size > length ? length : size, int(kParticleSystemMaxMeshes));
        // Visits every slot, not just the first n, so that meshes from a longer earlier list are
        // cleared. The i < n test also keeps the array read within bounds: with n at 2, slots 2
        // and up receive an empty reference.
        for (int i = 0; i < kParticleSystemMaxMeshes; ++i)
            self.SetMesh(i, i < n ? static_cast<PPtr<Mesh>>(ScriptingObjectOfType<Mesh>(GetScriptingArrayObjectElement(meshes, i))) : PPtr<Mesh>());
        // Done once after the loop, so the cache is built from the finished set of slots.
        self.UpdateCachedMesh();
    }

    // Takes no GameObject, so the size is for the system as a whole and not for one collision
    // partner.
    int Events_GetSafeCollisionEventSize(ScriptingObjectOfType<ParticleSystem> ps, ScriptingExceptionRecord&)
    {
        return ps.GetReference().GetSafeCollisionEventSize();
    }

    int Events_GetCollisionEventsDeprecated(ScriptingObjectOfType<ParticleSystem> ps, ScriptingObjectOfType<GameObject> go,
                                            ScriptingArrayPtr collisionEvents, ScriptingExceptionRecord&)
    {
        const ParticleSystem& system = ps.GetReference();
        const int id = go.GetReference().GetInstanceID();
        const int length = scripting_array_length_safe(collisionEvents);
        // An empty array has no element 0 to point at, so this returns before the address is
        // taken.
        if (length == 0)
            return 0;
        auto* first = static_cast<MonoParticleCollisionEvent*>(scripting_array_element_ptr(collisionEvents, 0, sizeof(MonoParticleCollisionEvent)));
        return system.GetCollisionEventsExternal(id, first, length);
    }

    // List variant of the call above: it sizes the script list itself, then lets the engine write
    // into the list's backing array. The return value is the engine's own count for this
    // GameObject, while the list's count is set from the system-wide size.
    int Events_GetCollisionEvents(ScriptingObjectOfType<ParticleSystem> ps, ScriptingObjectOfType<GameObject> go, ScriptingObjectPtr collisionEvents,
                                  ScriptingExceptionRecord&)
    {
        const ParticleSystem& system = ps.GetReference();
        const int size = system.GetSafeCollisionEventSize();
        ScriptingArrayPtr items = PrepareScriptingListItems(collisionEvents, GetParticleSystemScriptingClasses().particleCollisionEvent, size);
        if (items == nullptr)
            return 0;
        // Set ahead of the size check so that a list reused from an earlier call ends up empty
        // when there are no events.
        SetScriptingListCount(collisionEvents, size);
        const int id = go.GetReference().GetInstanceID();
        if (size == 0)
            return 0;
        auto* first = static_cast<MonoParticleCollisionEvent*>(scripting_array_element_ptr(items, 0, sizeof(MonoParticleCollisionEvent)));
        // The backing array can be longer than the list, so both limits apply: a size of 5 in an
        // array of 16 allows 5 events.
        return system.GetCollisionEventsExternal(id, first, std::min(size, scripting_array_length_safe(items)));
    }

    int Events_GetSafeTriggerParticlesSize(ScriptingObjectOfType<ParticleSystem> ps, int type, ScriptingExceptionRecord&)
    {
        return TriggerListSize(ps.GetReference(), type);
    }

    // Follows the same steps as the collision list. A type whose action is not a callback, or one
    // outside 0 to 3, has size 0, so the script list is emptied and 0 is returned.
    int Events_GetTriggerParticles(ScriptingObjectOfType<ParticleSystem> ps, int type, ScriptingObjectPtr particles, ScriptingExceptionRecord&)
    {
        ParticleSystem& system = ps.GetReference();
        const int size = TriggerListSize(system, type);
        ScriptingArrayPtr items = PrepareScriptingListItems(particles, GetParticleSystemScriptingClasses().particleSystemParticle, size);
        if (items == nullptr)
            return 0;
        SetScriptingListCount(particles, size);
        const int room = std::min(size, scripting_array_length_safe(items));
        return room > 0 ? system.GetTriggerParticlesExternal(type, FirstParticle(items), room) : 0;
    }

    // Writes particles from the script list back to the engine's trigger list. Reading begins at
    // the list's first element; offset is not applied to the source but handed to the engine.
    void Events_SetTriggerParticles(ScriptingObjectOfType<ParticleSystem> ps, int type, ScriptingObjectPtr particles, int offset, int count,
                                    ScriptingExceptionRecord&)
    {
        ParticleSystem& system = ps.GetReference();
        int listed = 0;
        ScriptingArrayPtr items = GetScriptingListItems(particles, listed);
        // Bounded by the list's own count rather than the backing array's length, so unused
        // capacity is not read. A count of 10 with 4 listed gives 4, and a count of -3 gives 0.
        const int n = std::max(0, std::min(count, listed));
        // Comes before the type check, so a request with nothing to write ends quietly even for an
        // invalid type or offset.
        if (n == 0)
            return;
        // A type without a list, or an entry before the first, is refused as
        // the engine refuses an entry beyond the list: with its error, writing nothing.
        if (type < 0 || type > 3 || offset < 0)
            return ErrorStringObject("Assigning trigger particles to the wrong event type!", &system);
        system.SetTriggerParticlesExternal(type, FirstParticle(items), offset, n);
    }

    ScriptingObjectPtr Events_InstanceIDToCollider(int instanceID, ScriptingExceptionRecord&)
    {
        // The class is looked up by name, which spares this code a collider header, and the static
        // keeps the result so the lookup happens on the first call only.
        static const ClassIDType colliderClass = Object::StringToClassID("Collider");
        Object* object = instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
        // The ID may belong to some other kind of object, so the class is checked before a wrapper
        // is handed out; a mismatch gives null just as an ID with no object does.
        return object != nullptr && object->IsDerivedFrom(colliderClass) ? Scripting::ScriptingWrapperFor(object) : nullptr;
    }

    // Broader than the collider lookup above: whatever derives from Component is accepted.
    ScriptingObjectPtr Events_InstanceIDToColliderComponent(int instanceID, ScriptingExceptionRecord&)
    {
        Object* object = instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
        return object != nullptr && object->IsDerivedFrom(Korvi::Component::GetClassIDStatic()) ? Scripting::ScriptingWrapperFor(object) : nullptr;
    }
}
