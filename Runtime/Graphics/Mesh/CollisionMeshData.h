#pragma once
// Physics meshes a mesh keeps for the physics layer. The player never bakes
// them: a written mesh stores two empty baked arrays.
#include <cstdint>
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class CollisionMeshData
{
public:
    CollisionMeshData() : m_BakedConvex(kMemPhysics), m_BakedTriangles(kMemPhysics) {}

    const dynamic_array<uint8_t>& GetBakedConvexCollisionMesh() const { return m_BakedConvex; }
    const dynamic_array<uint8_t>& GetBakedTriangleCollisionMesh() const { return m_BakedTriangles; }
    void Cleanup() { m_BakedConvex.clear(); m_BakedTriangles.clear(); }

    // Fields m_BakedConvexCollisionMesh and m_BakedTriangleCollisionMesh.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        dynamic_array<uint8_t> convex(kMemTempAlloc), triangles(kMemTempAlloc);
        transfer.Transfer(convex, "m_BakedConvexCollisionMesh");
        transfer.Align();
        transfer.Transfer(triangles, "m_BakedTriangleCollisionMesh");
        transfer.Align();
        if (transfer.IsReading())
        {
            m_BakedConvex.assign(convex.begin(), convex.end());
            m_BakedTriangles.assign(triangles.begin(), triangles.end());
        }
    }

private:
    dynamic_array<uint8_t> m_BakedConvex;
    dynamic_array<uint8_t> m_BakedTriangles;
};
