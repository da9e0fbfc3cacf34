/*
 * Keeps one registered pair of functions and uses it to hand a mesh to a game object's emitter
 * without including the emitter's type.
 */
#include "Runtime/ParticlesLegacy/MeshParticleEmitterMesh.h"
#include "Runtime/BaseClasses/GameObject.h"

namespace
{
    const MeshParticleEmitterMeshAccess* gAccess = nullptr;
}

// Only the pointer is kept, so the struct must outlive its registration.
const MeshParticleEmitterMeshAccess* SetMeshParticleEmitterMeshAccess(const MeshParticleEmitterMeshAccess* access)
{
    const MeshParticleEmitterMeshAccess* previous = gAccess;
    gAccess = access;
    return previous;
}

void AssignMeshToMeshParticleEmitter(GameObject& gameObject, PPtr<Mesh> mesh)
{
    const MeshParticleEmitterMeshAccess* access = gAccess;
    if (access == nullptr || access->getMesh == nullptr || access->setMesh == nullptr)
        return;
    Korvi::Component* emitter = gameObject.QueryComponentImplementation(kMeshParticleEmitterClassID);
    // An equal reference never reaches setMesh.
    if (emitter != nullptr && access->getMesh(*emitter) != mesh)
        access->setMesh(*emitter, mesh);
}
