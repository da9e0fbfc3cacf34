#pragma once
// The 3D physics module as other subsystems reach it: one global interface
// pointer, null while the module is absent (callers then do without it).
// Handles are the physics kit's own meshes, opaque outside the module.
#include <cstddef>
#include <cstdint>

class Mesh;
class Matrix4x4f;

typedef void* PhysicsMeshHandle;

class IPhysics
{
public:
    virtual ~IPhysics() {}
    // Cooks the mesh (convex or triangle form); null on failure.
    virtual PhysicsMeshHandle CreateNxMeshFromKorviMesh(Mesh& mesh, bool convex, const Matrix4x4f& matrix, int transformType) = 0;
    // A mesh from cooked stream bytes; null on failure.
    virtual PhysicsMeshHandle CreateNxMeshFromNxStream(bool convex, const uint8_t* bytes, size_t size) = 0;
    virtual void ReleaseNxTriangleMesh(PhysicsMeshHandle mesh) = 0;
    virtual void ReleaseNxConvexMesh(PhysicsMeshHandle mesh) = 0;
};

IPhysics* GetIPhysics();
void SetIPhysics(IPhysics* physics);
