#pragma once
// The 3D physics module: RegisterModule_Physics hands the module manager its
// classes (in the module's fixed order), its script bindings and its
// initialise and cleanup callbacks. InitializePhysicsModule publishes the
// IPhysics service (SetIPhysics); CleanupPhysicsModule frees it and installs
// null. Main thread only.
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Utilities/dynamic_array.h"

void InitializePhysicsModule();
void CleanupPhysicsModule();
// Generated from the physics binding table.
void ExportDynamicsBindings();
// The cloth's script calls join the meshes' side with the cloth, above the
// module: that side installs their export, which the module's bindings
// callback runs right after ExportDynamicsBindings (null: none).
typedef void PhysicsBindingsExportFunction();
void SetPhysicsClothBindingsExport(PhysicsBindingsExportFunction* exportCloth);

// The class IDs the module's class registration registered, in the order
// it registered them (empty before it ran).
const dynamic_array<ClassIDType>& GetPhysicsModuleClassIDs();

// The mesh collider and the cloth need the meshes and skinned renderers,
// which stand above physics: the meshes' side hands the module their
// registration functions before the modules' classes are registered, and
// the module registers them at their places in its order. Without them
// (null) the two classes are not registered.
void SetPhysicsMeshClassRegistrations(ClassCallbackFunction* registerMeshCollider, ClassCallbackFunction* registerCloth);

// Mesh cooking needs the meshes, which stand above physics: the meshes'
// side installs it (null functions: nothing is cooked, the slots answer
// null or empty). The same for the mesh collider's shared mesh.
class Mesh;
class Matrix4x4f;
class MeshCollider;
typedef PhysicsModuleMesh* PhysicsCookMeshFunction(Mesh& mesh, bool convex, const Matrix4x4f& transform, int transformType);
typedef void PhysicsBakeMeshFunction(Mesh& mesh, bool convex, bool platform, dynamic_array<uint8_t>& out);
typedef int PhysicsMeshColliderMeshIDFunction(MeshCollider& collider);
void SetPhysicsMeshFunctions(PhysicsCookMeshFunction* cook, PhysicsBakeMeshFunction* bake, PhysicsMeshColliderMeshIDFunction* sharedMeshID);
