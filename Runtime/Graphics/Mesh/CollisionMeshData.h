#pragma once
// The cooked physics meshes a mesh shares with the colliders that use it
// unscaled: one triangle and one convex mesh, from the stored baked bytes,
// from cooking while loading (the mesh's usage flags) or on first request.
// Once the geometry changes after cooking the record is stale for good;
// colliders that check it cook their own copy. Everything goes through the
// physics module (IPhysics); without one nothing is cooked or created.
// Main thread, except AwakeFromLoadThreaded on the loading thread before
// the mesh is integrated.
#include <cstdint>
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

class CollisionMeshData
{
public:
    // Usage flags of the mesh asking for cooking while loading.
    enum { kCookConvexOnLoad = 2, kCookTrianglesOnLoad = 4 };

    CollisionMeshData() : m_SharedConvexMesh(nullptr), m_SharedTriangleMesh(nullptr), m_VertexDataChanged(false) {}
    ~CollisionMeshData() { Cleanup(); }
    CollisionMeshData(const CollisionMeshData&) = delete;
    CollisionMeshData& operator=(const CollisionMeshData&) = delete;

    // Releases both handles; the stale mark stays.
    void Cleanup();
    void VertexDataHasChanged();
    bool IsStale() const { return m_VertexDataChanged; }
    // Cooked on first request; an existing handle is returned, stale or not.
    PhysicsModuleMesh* GetSharedNxMesh(Mesh& mesh);
    PhysicsModuleMesh* GetSharedNxConvexMesh(Mesh& mesh);
    PhysicsModuleMesh* GetSharedTriangleMeshIfPresent() const { return m_SharedTriangleMesh; }
    PhysicsModuleMesh* GetSharedConvexMeshIfPresent() const { return m_SharedConvexMesh; }
    void AwakeFromLoadThreaded(Mesh& mesh);
    void AwakeFromLoad() {}

    // m_BakedConvexCollisionMesh and m_BakedTriangleCollisionMesh: read into
    // the physics module's meshes; written empty (the player bakes nothing).
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        dynamic_array<uint8_t> convex(kMemTempAlloc), triangles(kMemTempAlloc);
        transfer.Transfer(convex, "m_BakedConvexCollisionMesh");
        transfer.Align();
        transfer.Transfer(triangles, "m_BakedTriangleCollisionMesh");
        transfer.Align();
        if (transfer.IsReading())
            CreateFromStreams(convex, triangles);
    }

private:
    void CreateFromStreams(const dynamic_array<uint8_t>& convex, const dynamic_array<uint8_t>& triangles);

    PhysicsModuleMesh* m_SharedConvexMesh;
    PhysicsModuleMesh* m_SharedTriangleMesh;
    bool m_VertexDataChanged;
};
