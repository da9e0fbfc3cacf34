#pragma once
// The hand-written bodies of the particle system's script calls whose
// arguments are particle arrays or particle records (the binding table
// artifacts/generated/common/modules/ParticleSystem/ParticleSystemBindings.table).
// Main thread; they record exceptions and return.
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace ParticleSystemScriptBindings
{
    // Copies the first min(array length, particle count) particles into the
    // array's elements; returns how many. A null array copies nothing.
    int GetParticles(ParticleSystem& self, ScriptingArrayPtr particles, ScriptingExceptionRecord& exception);
    // The particle's start size times the system's size-over-lifetime and
    // size-by-speed factors for it (the modules that are enabled).
    float GetCurrentSize(ScriptingObjectOfType<ParticleSystem> system, ParticleSystemParticle& particle, ScriptingExceptionRecord& exception);
}
