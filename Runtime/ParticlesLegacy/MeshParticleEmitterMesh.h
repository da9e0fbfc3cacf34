#pragma once
// The mesh reference of a legacy mesh particle emitter (class 87, or a class
// derived from it), which the MeshFilter of the same game object sets
// directly. The emitter owns how its reference is read and written and
// registers both here; until it does, no emitter component exists and the
// filter hands nothing over. Main thread.
#include "Runtime/BaseClasses/PPtr.h"

class GameObject;
class Mesh;
namespace Korvi { class Component; }

enum { kMeshParticleEmitterClassID = 87 };

struct MeshParticleEmitterMeshAccess
{
    PPtr<Mesh> (*getMesh)(const Korvi::Component& emitter);
    void (*setMesh)(Korvi::Component& emitter, PPtr<Mesh> mesh);
};
// Null (the default) until the emitter is built; whoever sets it puts the old one back.
const MeshParticleEmitterMeshAccess* SetMeshParticleEmitterMeshAccess(const MeshParticleEmitterMeshAccess* access);

// The game object's emitter gets mesh when its reference differs; nothing
// without an emitter or without registered access.
void AssignMeshToMeshParticleEmitter(GameObject& gameObject, PPtr<Mesh> mesh);
