#pragma once
// The hand-written bodies of the legacy particle script API, whose export
// function is generated from
// artifacts/generated/common/modules/ParticlesLegacy/ParticlesLegacyBindings.table.
// The frame has checked the thread (off the main thread every call is
// refused) and unwrapped the component before these run.
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class ParticleEmitter;
class ParticleAnimator;
class ParticleRenderer;

// The argument record of ParticleEmitter.Emit3: floats only, so it crosses
// as a plain copy.
struct MonoInternalEmitParticleArguments
{
    Vector3f pos;
    Vector3f velocity;
    float size;
    float energy;
    float color[4];
    float rotation;
    float angularVelocity;
};
static_assert(sizeof(MonoInternalEmitParticleArguments) == 56, "14 floats");

namespace ParticlesLegacyScriptBindings
{
    // particles: a new "Particle" array of the live particles; set: all
    // particles replaced (null: none left).
    ScriptingArrayPtr GetParticles(ParticleEmitter& self, ScriptingExceptionRecord& exception);
    void SetParticles(ParticleEmitter& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    // Emit(count): from the emitter's current place; a count of 0 or less does nothing.
    void Emit2(ParticleEmitter& self, int count, ScriptingExceptionRecord& exception);
    // Emit(position, velocity, size, energy, colour, rotation, angular velocity).
    void Emit3(ParticleEmitter& self, MonoInternalEmitParticleArguments& args, ScriptingExceptionRecord& exception);
    // One frame of the given length; a negative or non-finite one does nothing.
    void Simulate(ParticleEmitter& self, float deltaTime, ScriptingExceptionRecord& exception);

    // colorAnimation: five Colors; the setter takes exactly five (else
    // " Array needs to contain exactly 5 Colors for colorAnimation." and
    // nothing changes; null raises NullReferenceException).
    ScriptingArrayPtr GetColorAnimation(ParticleAnimator& self, ScriptingExceptionRecord& exception);
    void SetColorAnimation(ParticleAnimator& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);

    // uvTiles: a copy of the frames (empty without); the setter copies any
    // number (null raises NullReferenceException).
    ScriptingArrayPtr GetUVTiles(ParticleRenderer& self, ScriptingExceptionRecord& exception);
    void SetUVTiles(ParticleRenderer& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
}
