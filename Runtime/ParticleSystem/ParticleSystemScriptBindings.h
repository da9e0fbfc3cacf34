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
}
