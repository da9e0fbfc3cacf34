/*
 * Owns up to two cooked physics meshes and fills each from baked bytes, during loading or on
 * request. A null handle means that kind does not exist yet, and every path that creates or
 * releases one goes through the current physics module.
 */
#include "Runtime/Graphics/Mesh/CollisionMeshData.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Matrix4x4.h"

void CollisionMeshData::Cleanup()
{
    IPhysics* physics = GetIPhysics();
    if (m_SharedTriangleMesh != nullptr)
    {
        if (physics != nullptr)
            physics->ReleaseNxTriangleMesh(m_SharedTriangleMesh);
        // Clearing the handle lets Cleanup run again, as the destructor does after an explicit
        // call, without a second release.
        m_SharedTriangleMesh = nullptr;
    }
    if (m_SharedConvexMesh != nullptr)
    {
        if (physics != nullptr)
            physics->ReleaseNxConvexMesh(m_SharedConvexMesh);
        m_SharedConvexMesh = nullptr;
    }
}

void CollisionMeshData::VertexDataHasChanged()
{
    // With nothing cooked there is nothing to outdate: a later cook reads the geometry as it is
    // then.
    if (m_SharedTriangleMesh != nullptr || m_SharedConvexMesh != nullptr)
        m_VertexDataChanged = true;
}

namespace
{
    PhysicsModuleMesh* Cook(Mesh& mesh, bool convex)
    {
        IPhysics* physics = GetIPhysics();
        if (physics == nullptr)
            return nullptr;
        Matrix4x4f identity;
        identity.SetIdentity();
        return physics->CreateNxMeshFromKorviMesh(mesh, convex, identity, 0);
    }
}

PhysicsModuleMesh* CollisionMeshData::GetSharedNxMesh(Mesh& mesh)
{
    // A failed cook leaves the handle null, so the next request tries again.
    if (m_SharedTriangleMesh == nullptr)
        m_SharedTriangleMesh = Cook(mesh, false);
    return m_SharedTriangleMesh;
}

PhysicsModuleMesh* CollisionMeshData::GetSharedNxConvexMesh(Mesh& mesh)
{
    if (m_SharedConvexMesh == nullptr)
        m_SharedConvexMesh = Cook(mesh, true);
    return m_SharedConvexMesh;
}

void CollisionMeshData::AwakeFromLoadThreaded(Mesh& mesh)
{
    // The null test keeps a mesh already created from baked bytes from being cooked over.
    if (m_SharedTriangleMesh == nullptr && (mesh.GetMeshUsageFlags() & kCookTrianglesOnLoad))
        m_SharedTriangleMesh = Cook(mesh, false);
    if (m_SharedConvexMesh == nullptr && (mesh.GetMeshUsageFlags() & kCookConvexOnLoad))
        m_SharedConvexMesh = Cook(mesh, true);
}

void CollisionMeshData::CreateFromStreams(const dynamic_array<uint8_t>& convex, const dynamic_array<uint8_t>& triangles)
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return;
    // A record read again replaces what the earlier read made.
    if (!convex.empty())
    {
        if (m_SharedConvexMesh != nullptr)
            physics->ReleaseNxConvexMesh(m_SharedConvexMesh);
        m_SharedConvexMesh = physics->CreateNxMeshFromNxStream(true, convex.data(), convex.size());
    }
    // An empty array leaves the handle of its kind untouched, so the two kinds are replaced
    // independently.
    if (!triangles.empty())
    {
        if (m_SharedTriangleMesh != nullptr)
            physics->ReleaseNxTriangleMesh(m_SharedTriangleMesh);
        m_SharedTriangleMesh = physics->CreateNxMeshFromNxStream(false, triangles.data(), triangles.size());
    }
}
