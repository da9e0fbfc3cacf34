/*
 * Carries particles, colours and texture frames between script arrays and the native legacy
 * particle components. Getters make a new array through one shared helper, which compares the
 * managed element's size with the native type, and then fill it in place, so a script changes a
 * copy and has to assign it back. Setters pass a pointer into the script's array straight to the
 * component. Failures are put into the exception record and the function returns early, leaving
 * the component as it was.
 */
#include "Runtime/ParticlesLegacy/ParticlesLegacyScriptBindings.h"
#include <cmath>
#include <cstring>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace
{
    // A script array of element class klass whose elements are the native
    // type T byte for byte; null (with an exception) when the assembly's
    // class is missing or of another size.
    template<class T>
    ScriptingArrayPtr NewPlainArray(ScriptingClassPtr klass, const char* name, size_t length, ScriptingExceptionRecord& exception)
    {
        // Elements are copied as raw bytes, so a managed class of another size would shift each
        // element after the first and could run past the array's end.
        if (klass == nullptr || scripting_class_array_element_size(klass) != int(sizeof(T)))
        {
            exception.InvalidOperation("The engine assembly has no %s of %d bytes.", name, int(sizeof(T)));
            return nullptr;
        }
        return scripting_array_new(klass, int(sizeof(T)), length);
    }

    // Points at element 0, so callers make sure that the array is not empty before they ask.
    template<class T>
    T* Elements(ScriptingArrayPtr array)
    {
        return static_cast<T*>(scripting_array_element_ptr(array, 0, int(sizeof(T))));
    }
}

ScriptingArrayPtr ParticlesLegacyScriptBindings::GetParticles(ParticleEmitter& self, ScriptingExceptionRecord& exception)
{
    // Read once, so that the array's length and the number of particles copied into it agree.
    const int count = self.GetParticleCount();
    ScriptingArrayPtr array = NewPlainArray<SimpleParticle>(GetParticlesLegacyScriptingClasses().particle, "Particle", size_t(count), exception);
    if (array != nullptr && count > 0)
        self.ReadParticles(Elements<SimpleParticle>(array), 0, count);
    return array;
}

void ParticlesLegacyScriptBindings::SetParticles(ParticleEmitter& self, ScriptingArrayPtr value, ScriptingExceptionRecord&)
{
    // The safe form lets a null array through here, which then counts as no particles; the other
    // two array setters raise an exception for null instead.
    const int length = scripting_array_length_safe(value);
    // The typed array holds "Particle" elements, the 60-byte record.
    self.WriteParticles(length > 0 ? Elements<SimpleParticle>(value) : nullptr, length);
}

void ParticlesLegacyScriptBindings::Emit2(ParticleEmitter& self, int count, ScriptingExceptionRecord&)
{
    // Also keeps the conversion to unsigned below from turning a negative count into a huge one.
    if (count <= 0)
        return;
    // Must come before Emit: it drops the emitter's earlier position, so the new particles start
    // where the emitter is now.
    self.ResetEmitterPos();
    self.Emit(unsigned(count), 0.0F);
}

void ParticlesLegacyScriptBindings::Emit3(ParticleEmitter& self, MonoInternalEmitParticleArguments& args, ScriptingExceptionRecord&)
{
    // The script sends colour channels as floats, while a particle stores a byte for each.
    const ColorRGBA32 color(NormalizedToByte(args.color[0]), NormalizedToByte(args.color[1]), NormalizedToByte(args.color[2]),
                            NormalizedToByte(args.color[3]));
    self.Emit(args.pos, args.velocity, args.size, args.energy, color, args.rotation, args.angularVelocity);
}

void ParticlesLegacyScriptBindings::Simulate(ParticleEmitter& self, float deltaTime, ScriptingExceptionRecord&)
{
    self.UpdateParticleSystem(deltaTime);
}

ScriptingArrayPtr ParticlesLegacyScriptBindings::GetColorAnimation(ParticleAnimator& self, ScriptingExceptionRecord& exception)
{
    ScriptingArrayPtr array = NewPlainArray<ColorRGBAf>(GetCoreScriptingClasses().color, "Color", ParticleAnimator::kColorKeys, exception);
    if (array != nullptr)
        self.GetColorAnimation(Elements<ColorRGBAf>(array));
    return array;
}

void ParticlesLegacyScriptBindings::SetColorAnimation(ParticleAnimator& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    if (value == nullptr)
    {
        exception.Null("%s", "");
        return;
    }
    // The animator's setter gets a pointer without a length and reads five colours, so a shorter
    // array would be read past its end. The null check has to come first, because this length call
    // needs an array.
    if (scripting_array_length(value) != ParticleAnimator::kColorKeys)
    {
        exception.Korvi("%s", " Array needs to contain exactly 5 Colors for colorAnimation.");
        return;
    }
    self.SetColorAnimation(Elements<ColorRGBAf>(value));
}

ScriptingArrayPtr ParticlesLegacyScriptBindings::GetUVTiles(ParticleRenderer& self, ScriptingExceptionRecord& exception)
{
    const int count = self.GetUVFrameCount();
    ScriptingArrayPtr array = NewPlainArray<Rectf>(GetCoreScriptingClasses().rect, "Rect", size_t(count), exception);
    // Without frames there is nothing to copy and the script gets an empty array, not null.
    if (array != nullptr && count > 0)
        std::memcpy(Elements<Rectf>(array), self.GetUVFrames(), sizeof(Rectf) * size_t(count));
    return array;
}

void ParticlesLegacyScriptBindings::SetUVTiles(ParticleRenderer& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    if (value == nullptr)
    {
        exception.Null("%s", "");
        return;
    }
    const int length = scripting_array_length(value);
    // An empty array removes the frames, and the renderer shows the whole texture again.
    self.SetUVFrames(length > 0 ? Elements<Rectf>(value) : nullptr, length);
}
