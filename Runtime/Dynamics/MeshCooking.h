#pragma once
// Turning an engine Mesh into kit meshes: welded positions and triangle
// indices extracted from the mesh, an optional scale baked into them, cooked
// into a memory stream (MemoryStream.h) and made into a kit triangle or
// convex mesh. Also the cooked bytes for storage.
//
// Meshes are outside data: a mesh that is not readable, has non-finite
// positions, sub-meshes without indices or with indices past its vertices,
// or topologies other than triangles and strips gives one error naming the
// mesh and no kit mesh. Cooking takes its parameters per call, so the
// loading thread may cook while the main thread does. All temporary arrays
// use the temporary label.
#include <cstdint>
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Dynamics/MemoryStream.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class Matrix4x4f;

bool ExtractDataFromMesh(Mesh& mesh, dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap);
bool CreatePxStreamFromKorviMesh(Mesh* mesh, bool convex, const Matrix4x4f& transform, int transformType, MemoryStream& out);
// A kit triangle or convex mesh, or null.
PhysicsModuleMesh* CreatePxMeshFromKorviMesh(Mesh* mesh, bool convex, const Matrix4x4f& transform, int transformType);
// The cooked bytes, or an empty array on failure.
void BakePxMeshStreamFromKorviMesh(Mesh* mesh, bool convex, bool platform, dynamic_array<uint8_t>& out);

// Hands the physics module the cooking above, the registrations of the
// mesh collider and the cloth, the hit texture-coordinate reader, and the colliders the renderer bounds (the
// module and the colliders stand below the meshes and renderers). Called
// before the modules' classes and before the script calls are registered
// (either may come first); a second call changes nothing.
void InstallPhysicsMeshServices();
