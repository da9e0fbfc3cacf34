#include "Runtime/ParticleSystem/ParticleSystemScriptBindings.h"
#include <algorithm>
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace
{
    // The system once the frame's particle update has finished; null, with
    // the null-object exception recorded, for a destroyed one, which is
    // reported before anything is finished.
    ParticleSystem* SyncedSystem(ScriptingObjectOfType<ParticleSystem> system, ScriptingExceptionRecord& exception)
    {
        if (system.GetPtr() == nullptr)
            return (void)exception.NullObject(), nullptr;
        ParticleSystem::SyncJobs(true);
        ParticleSystem* resolved = system.GetPtr();
        if (resolved == nullptr)
            exception.NullObject();
        return resolved;
    }

    ParticleSystemParticle* FirstParticle(ScriptingArrayPtr particles)
    {
        return static_cast<ParticleSystemParticle*>(scripting_array_element_ptr(particles, 0, sizeof(ParticleSystemParticle)));
    }
}

namespace ParticleSystemScriptBindings
{
    int GetParticles(ScriptingObjectPtr self, ScriptingArrayPtr particles, ScriptingExceptionRecord& exception)
    {
        ParticleSystem* system = SyncedSystem(ScriptingObjectOfType<ParticleSystem>(self), exception);
        if (system == nullptr)
            return 0;
        const int length = scripting_array_length_safe(particles);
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
        const int count = size < 0 || size > length ? length : size;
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
        particle.remainingLifetime = std::min(particle.remainingLifetime, particle.startLifetime);
        system->EmitParticleExternal(particle);
    }

    void EmitWithParams(ScriptingObjectPtr self, ParticleSystemEmitParams& emitParams, int count, ScriptingExceptionRecord& exception)
    {
        if (ParticleSystem* system = SyncedSystem(ScriptingObjectOfType<ParticleSystem>(self), exception))
            system->EmitParticlesExternal(emitParams, count);
    }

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
        size = particle.startSize;
        if (s->GetSizeModule().GetEnabled())
            s->GetSizeModule().UpdateSingle(particle, true, size);
        if (s->GetSizeBySpeedModule().GetEnabled())
            s->GetSizeBySpeedModule().UpdateSingle(particle, true, size);
        if (!s->GetParticles().uses3DSize)
            size.y = size.z = size.x;
    }

    void GetCurrentColor(ScriptingObjectOfType<ParticleSystem> system, ParticleSystemParticle& particle, ColorRGBA32& color,
                         ScriptingExceptionRecord& exception)
    {
        ParticleSystem* s = system.GetPtr();
        if (s == nullptr)
            return (void)exception.NullObject();
        color = particle.color;
        if (s->GetColorModule().GetEnabled())
            s->GetColorModule().UpdateSingle(particle, color);
        if (s->GetColorBySpeedModule().GetEnabled())
            s->GetColorBySpeedModule().UpdateSingle(particle, color);
    }
}
