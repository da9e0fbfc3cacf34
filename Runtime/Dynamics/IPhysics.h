#pragma once
// The 3D physics module as other subsystems reach it: one global interface
// pointer, null while the module is absent (callers then do without it).
// Handles are the physics kit's own meshes, height fields and streams,
// opaque outside the module: only stored and handed back.
//
// The interface has no destructor: the module owns its one instance and
// frees it itself. The defaults of an implementation that overrides only
// some slots answer neutrally. Main thread, except the two mesh creations,
// which the loading thread may call.
#include <cstddef>
#include <cstdint>
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Profiler/PhysicsStats.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class Matrix4x4f;
class Rigidbody;
class Collider;
class MeshCollider;
class CapsuleCollider;
struct Collision;
class ISkinnedCloth;
namespace korvipx
{
class PxHeightField;
struct PxHeightFieldDesc;
}

// Opaque: a PhysicsModuleMesh* is a kit triangle or convex mesh, a
// PhysicsModuleStream* a MemoryStream (MemoryStream.h).
typedef void PhysicsModuleMesh;
typedef void PhysicsModuleStream;
typedef void* PhysicsHeightFieldHandle;

class IPhysics
{
public:
    struct RigidBodyState
    {
        Vector3f position = Vector3f::zero;
        Quaternionf rotation = Quaternionf::identity();
        Vector3f velocity = Vector3f::zero;
        Vector3f avelocity = Vector3f::zero;
    };

    // 1, 2: position, rotation, velocity, angular velocity, in that order.
    virtual void SetRigidBodyState(Rigidbody&, const RigidBodyState&) {}
    virtual void GetRigidBodyState(Rigidbody&, RigidBodyState& state) { state = RigidBodyState(); }
    // 3, 4
    virtual Vector3f GetRigidBodyVelocity(Rigidbody&) { return Vector3f::zero; }
    virtual Vector3f GetGravity() { return Vector3f::zero; }
    // 5
    virtual void CapsuleColliderSetHeight(CapsuleCollider&, float) {}
    // 6: the managed "Collision" of a contact record; null without a runtime.
    virtual ScriptingObjectPtr ConvertContactToMono(Collision*) { return nullptr; }
    // 7, 8
    virtual int GetColliderMaterialInstanceID(Collider&) { return 0; }
    virtual int GetColliderSharedMeshInstanceID(MeshCollider&) { return 0; }
    // 9: cooks the mesh (convex or triangle form); null on failure.
    virtual PhysicsModuleMesh* CreateNxMeshFromKorviMesh(Mesh& mesh, bool convex, const Matrix4x4f& matrix, int transformType) = 0;
    // 10
    virtual void BakeNxMeshStreamFromKorviMesh(Mesh&, bool, bool, dynamic_array<uint8_t>&) {}
    // 11: the cloth's SetUpSkinnedBuffers (vertices, normals, tangents,
    // stride), then, when the flag is set, its ReadBackSkinnedBuffers.
    virtual void SetUpSkinnedBuffersOnSkinnedCloth(ISkinnedCloth&, void*, void*, void*, size_t, bool) {}
    // 12
    virtual void GetProfilerStats(PhysicsStats& stats) { stats = PhysicsStats(); }
    // 13: releases the kit height field (null: nothing).
    virtual void ReleaseHeightField(PhysicsHeightFieldHandle) {}
    // 14: a kit height field from the description (its samples are copied);
    // null without the kit or when the kit refuses it.
    virtual korvipx::PxHeightField* CreateNxHeightField(const korvipx::PxHeightFieldDesc&) { return nullptr; }
    // 15, 16
    virtual void ReleaseNxTriangleMesh(PhysicsModuleMesh* mesh) = 0;
    virtual void ReleaseNxConvexMesh(PhysicsModuleMesh* mesh) = 0;
    // 17: a mesh from cooked stream bytes (not taken over); null on failure.
    virtual PhysicsModuleMesh* CreateNxMeshFromNxStream(bool convex, const uint8_t* bytes, size_t size) = 0;
    // 18: deletes a MemoryStream made with KORVI_NEW under the physics label
    // (null: nothing).
    virtual void DeleteMemoryStream(PhysicsModuleStream*) {}
};
static_assert(sizeof(IPhysics::RigidBodyState) == 13 * sizeof(float), "13 floats");

IPhysics* GetIPhysics();
void SetIPhysics(IPhysics* physics);
