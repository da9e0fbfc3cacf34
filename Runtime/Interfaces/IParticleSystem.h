#pragma once
// The particle module as other subsystems call it (GetIParticleSystem; null
// when the module is absent). Main thread only.
#include "Runtime/Interfaces/ModuleInterfaces.h"

class IParticleSystem
{
public:
    virtual ~IParticleSystem() {}
    // Finishes the outstanding particle update and waits for the particle
    // geometry jobs; callers that read renderer bounds call it first.
    virtual void SyncJobs() = 0;
};
