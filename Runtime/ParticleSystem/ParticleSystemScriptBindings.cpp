#include "Runtime/ParticleSystem/ParticleSystemScriptBindings.h"
#include <algorithm>
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace ParticleSystemScriptBindings
{
    int GetParticles(ParticleSystem& self, ScriptingArrayPtr particles, ScriptingExceptionRecord&)
    {
        ParticleSystem::SyncJobs(true);
        const int length = particles != nullptr ? scripting_array_length(particles) : 0;
        const int count = std::min<int64_t>(length, int64_t(self.GetParticleCount()));
        if (count <= 0)
            return 0;
        auto* first = static_cast<ParticleSystemParticle*>(scripting_array_element_ptr(particles, 0, sizeof(ParticleSystemParticle)));
        return self.GetParticlesExternal(first, count);
    }

    float GetCurrentSize(ScriptingObjectOfType<ParticleSystem> system, ParticleSystemParticle& particle, ScriptingExceptionRecord& exception)
    {
        ParticleSystem* s = system.GetPtr();
        if (s == nullptr)
            return (void)exception.NullObject(), 0.0F;
        Vector3f size(particle.startSize.x, particle.startSize.x, particle.startSize.x);
        if (s->GetSizeModule().GetEnabled())
            s->GetSizeModule().UpdateSingle(particle, false, size);
        if (s->GetSizeBySpeedModule().GetEnabled())
            s->GetSizeBySpeedModule().UpdateSingle(particle, false, size);
        return size.x;
    }
}
