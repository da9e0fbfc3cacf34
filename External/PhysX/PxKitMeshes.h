#pragma once
// The layer's mesh objects and its own cooked stream format.
//
// Stream: "KPXM" tag, a 32-bit format version, a 32-bit kind (1 convex,
// 2 triangle mesh), then counts and arrays, all little-endian fixed-width.
// A stream that is not ours, is truncated, or claims more than it holds is
// refused before anything is allocated for it.
#include <vector>
#include "External/PhysX/PxKitInternal.h"

namespace korvipx
{
namespace kit
{
constexpr PxU32 kStreamTag = 0x4D58504Bu;  // "KPXM"
constexpr PxU32 kStreamVersion = 1;
constexpr PxU32 kStreamConvex = 1;
constexpr PxU32 kStreamTriangles = 2;
// A triangle mesh cooked without its table of source triangles.
constexpr PxU32 kStreamTrianglesWithoutRemap = 3;
// More hull vertices than this are never stored.
constexpr PxU32 kMaxHullVertices = 256;

class KitConvexMesh final : public PxConvexMesh
{
public:
    PxU32 getNbVertices() const override { return PxU32(m_Vertices.size()); }
    const PxVec3* getVertices() const override { return m_Vertices.data(); }
    PxBounds3 getLocalBounds() const override { return m_Bounds; }
    void release() override { Untrack(this); KIT_RECORD("PxConvexMesh::release()"); kit::Delete(this); }
    std::vector<PxVec3, Allocator<PxVec3>> m_Vertices;
    PxBounds3 m_Bounds;
};

class KitTriangleMesh final : public PxTriangleMesh
{
public:
    PxU32 getNbVertices() const override { return PxU32(m_Vertices.size()); }
    const PxVec3* getVertices() const override { return m_Vertices.data(); }
    PxU32 getNbTriangles() const override { return PxU32(m_Indices.size() / 3); }
    const void* getTriangles() const override { return m_Indices.data(); }
    PxU8 getTriangleMeshFlags() const override { return PxTriangleMeshFlag::eHAS_16BIT_TRIANGLE_INDICES; }
    const PxU32* getTrianglesRemap() const override { return m_Remap.empty() ? nullptr : m_Remap.data(); }
    PxBounds3 getLocalBounds() const override { return m_Bounds; }
    void release() override;
    std::vector<PxVec3, Allocator<PxVec3>> m_Vertices;
    std::vector<PxU16, Allocator<PxU16>> m_Indices;
    std::vector<PxU32, Allocator<PxU32>> m_Remap;
    PxBounds3 m_Bounds;
    // The simulation's view of the arrays, built once on first use.
    void* m_Simulation = nullptr;
};

PxConvexMesh* ReadConvexMesh(PxInputStream& stream);
PxTriangleMesh* ReadTriangleMesh(PxInputStream& stream);
PxBounds3 BoundsOf(const PxVec3* v, size_t n);
} // namespace kit
} // namespace korvipx
