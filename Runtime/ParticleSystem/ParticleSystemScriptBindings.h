#pragma once
// The hand-written bodies of the particle system's script calls whose
// arguments are particle arrays or particle records (the binding table
// artifacts/generated/common/modules/ParticleSystem/ParticleSystemBindings.table).
// Main thread; they record exceptions and return. The system's own members
// raise for a destroyed system before they finish the frame's particle
// update, and look the system up again after it (its messages may destroy it).
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

class Mesh;
class MeshRenderer;
class SkinnedMeshRenderer;
class ParticleSystemRenderer;

// One burst as scripts pass it in arrays: the time and the two counts' low 16 bits.
struct ParticleSystemScriptBurst
{
    float time;
    uint16_t minCount;
    uint16_t maxCount;
};

namespace ParticleSystemScriptBindings
{
    // Copies the first min(array length, particle count) particles into the
    // array's elements; returns how many. A null array copies nothing.
    int GetParticles(ScriptingObjectPtr self, ScriptingArrayPtr particles, ScriptingExceptionRecord& exception);
    // Replaces the particles by the array's first size elements (the whole
    // array when size is negative or above its length).
    void SetParticles(ScriptingObjectPtr self, ScriptingArrayPtr particles, int size, ScriptingExceptionRecord& exception);
    // count particles through the system's own birth path.
    void Emit(ScriptingObjectOfType<ParticleSystem> self, int count, ScriptingExceptionRecord& exception);
    // One particle as given, its remaining lifetime lowered to its start
    // lifetime in the caller's record first.
    void EmitOld(ScriptingObjectPtr self, ParticleSystemParticle& particle, ScriptingExceptionRecord& exception);
    // count copies of the template, completed as its flags say.
    void EmitWithParams(ScriptingObjectPtr self, ParticleSystemEmitParams& emitParams, int count, ScriptingExceptionRecord& exception);
    // The particle's start size times the system's size-over-lifetime and
    // size-by-speed factors for it (the modules that are enabled).
    float GetCurrentSize(ScriptingObjectOfType<ParticleSystem> system, ParticleSystemParticle& particle, ScriptingExceptionRecord& exception);
    // The same on three axes; y and z follow x in a system without 3D sizes.
    void GetCurrentSize3D(ScriptingObjectOfType<ParticleSystem> system, ParticleSystemParticle& particle, Vector3f& size,
                          ScriptingExceptionRecord& exception);
    // The particle's start colour times the system's colour-over-lifetime
    // and colour-by-speed colours for it.
    void GetCurrentColor(ScriptingObjectOfType<ParticleSystem> system, ParticleSystemParticle& particle, ColorRGBA32& color,
                         ScriptingExceptionRecord& exception);

    // The module members that a generated body cannot say. They take the
    // system first; a module struct made by a script has none: value setters
    // raise the module text, getters answer zero or null.
    void Shape_SetBox(ScriptingObjectOfType<ParticleSystem> system, Vector3f& box, ScriptingExceptionRecord& exception);
    void Shape_GetBox(ScriptingObjectOfType<ParticleSystem> system, Vector3f& box, ScriptingExceptionRecord& exception);
    // The emission mesh is resolved again only when the reference changed.
    void Shape_SetMesh(ScriptingObjectOfType<ParticleSystem> system, ScriptingObjectOfType<Mesh> mesh, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Shape_GetMesh(ScriptingObjectOfType<ParticleSystem> system, ScriptingExceptionRecord& exception);
    void Shape_SetMeshRenderer(ScriptingObjectOfType<ParticleSystem> system, ScriptingObjectOfType<MeshRenderer> renderer,
                               ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Shape_GetMeshRenderer(ScriptingObjectOfType<ParticleSystem> system, ScriptingExceptionRecord& exception);
    void Shape_SetSkinnedMeshRenderer(ScriptingObjectOfType<ParticleSystem> system, ScriptingObjectOfType<SkinnedMeshRenderer> renderer,
                                      ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Shape_GetSkinnedMeshRenderer(ScriptingObjectOfType<ParticleSystem> system, ScriptingExceptionRecord& exception);
    // Index 0 or 1 of the kind's pair of slots; any other index reaches no
    // slot (the setter stores nothing, the getter answers null). The system
    // raises the ordinary null-object exception.
    void SubEmitters_SetBirth(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingObjectOfType<ParticleSystem> subEmitter,
                              ScriptingExceptionRecord& exception);
    ScriptingObjectPtr SubEmitters_GetBirth(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingExceptionRecord& exception);
    void SubEmitters_SetCollision(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingObjectOfType<ParticleSystem> subEmitter,
                                  ScriptingExceptionRecord& exception);
    ScriptingObjectPtr SubEmitters_GetCollision(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingExceptionRecord& exception);
    void SubEmitters_SetDeath(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingObjectOfType<ParticleSystem> subEmitter,
                              ScriptingExceptionRecord& exception);
    ScriptingObjectPtr SubEmitters_GetDeath(ScriptingObjectOfType<ParticleSystem> system, int index, ScriptingExceptionRecord& exception);
    // n = size when 0 <= size <= length, else length; at most the four slots.
    // Nothing at all for a module struct without a system.
    void Emission_SetBursts(ScriptingObjectOfType<ParticleSystem> system, ScriptingArrayPtr bursts, int size, ScriptingExceptionRecord& exception);
    // min(length, bursts in use) elements from the front; answers how many.
    int Emission_GetBursts(ScriptingObjectOfType<ParticleSystem> system, ScriptingArrayPtr bursts, ScriptingExceptionRecord& exception);

    // The renderer's mesh slots; every change rebuilds the list it draws.
    void Renderer_SetMesh(ParticleSystemRenderer& self, ScriptingObjectOfType<Mesh> mesh, ScriptingExceptionRecord& exception);
    // n = min(length, meshes set); element i takes slot i's mesh for i < n,
    // an empty slot leaves its element; answers n.
    int Renderer_GetMeshes(ParticleSystemRenderer& self, ScriptingArrayPtr meshes, ScriptingExceptionRecord& exception);
    // The first n elements (n = the size, or the length when the size is
    // negative or beyond it; at most four) into the slots, the rest emptied.
    void Renderer_SetMeshes(ParticleSystemRenderer& self, ScriptingArrayPtr meshes, int size, ScriptingExceptionRecord& exception);

    // The trigger and collision lists as the last finished update left them.
    // List arguments are a script's List<T>: its array kept when long enough,
    // else replaced; its count set; its version advanced.
    int Events_GetSafeCollisionEventSize(ScriptingObjectOfType<ParticleSystem> ps, ScriptingExceptionRecord& exception);
    int Events_GetCollisionEventsDeprecated(ScriptingObjectOfType<ParticleSystem> ps, ScriptingObjectOfType<GameObject> go,
                                            ScriptingArrayPtr collisionEvents, ScriptingExceptionRecord& exception);
    // The list's count is the system's total; the events of the game object
    // come first, and their number is the answer.
    int Events_GetCollisionEvents(ScriptingObjectOfType<ParticleSystem> ps, ScriptingObjectOfType<GameObject> go, ScriptingObjectPtr collisionEvents,
                                  ScriptingExceptionRecord& exception);
    // 0 for a type outside 0..3 or one whose action does not record.
    int Events_GetSafeTriggerParticlesSize(ScriptingObjectOfType<ParticleSystem> ps, int type, ScriptingExceptionRecord& exception);
    int Events_GetTriggerParticles(ScriptingObjectOfType<ParticleSystem> ps, int type, ScriptingObjectPtr particles, ScriptingExceptionRecord& exception);
    // n = [0, min(count, the list's count, its array's length)] particles back
    // over entries offset.. of the type's event list; a type outside 0..3
    // counts as an empty list (the engine's wrong-type error).
    void Events_SetTriggerParticles(ScriptingObjectOfType<ParticleSystem> ps, int type, ScriptingObjectPtr particles, int offset, int count,
                                    ScriptingExceptionRecord& exception);
    // The object with the ID when it is a collider, else null.
    ScriptingObjectPtr Events_InstanceIDToCollider(int instanceID, ScriptingExceptionRecord& exception);
    // The object with the ID when it is a component, else null.
    ScriptingObjectPtr Events_InstanceIDToColliderComponent(int instanceID, ScriptingExceptionRecord& exception);
}
