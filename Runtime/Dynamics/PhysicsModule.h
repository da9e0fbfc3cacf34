#pragma once
// The 3D physics module: RegisterModule_Physics hands the module manager its
// classes (in the module's fixed order), its script bindings and its
// initialise and cleanup callbacks. InitializePhysicsModule publishes the
// IPhysics service (SetIPhysics); CleanupPhysicsModule frees it and installs
// null. Main thread only.
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Utilities/dynamic_array.h"

void InitializePhysicsModule();
void CleanupPhysicsModule();
// Generated from the physics binding table.
void ExportDynamicsBindings();

// The class IDs the module registers, in registration order (the classes
// not built yet take their places as they arrive).
const dynamic_array<ClassIDType>& GetPhysicsModuleClassIDs();

// Mesh cooking needs the meshes, which stand above physics: the meshes'
// side installs it (null functions: nothing is cooked, the slots answer
// null or empty). The same for the mesh collider's shared mesh.
class Mesh;
class Matrix4x4f;
class MeshCollider;
typedef void* PhysicsCookedMesh;
typedef PhysicsCookedMesh PhysicsCookMeshFunction(Mesh& mesh, bool convex, const Matrix4x4f& transform, int transformType);
typedef void PhysicsBakeMeshFunction(Mesh& mesh, bool convex, bool platform, dynamic_array<uint8_t>& out);
typedef int PhysicsMeshColliderMeshIDFunction(MeshCollider& collider);
void SetPhysicsMeshFunctions(PhysicsCookMeshFunction* cook, PhysicsBakeMeshFunction* bake, PhysicsMeshColliderMeshIDFunction* sharedMeshID);
