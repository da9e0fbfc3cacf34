#pragma once
// Turning an engine Mesh into kit meshes: welded positions and triangle
// indices extracted from the mesh, an optional scale baked into them, cooked
// into a memory stream and made into a kit triangle or convex mesh. Also the
// cooked bytes for storage, and MemoryStream, the kit stream over memory.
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
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class Matrix4x4f;

// Borrowed (over given bytes: capacity = size, nothing freed) or owned (a
// null pointer: a buffer of the size, file label, grown by writes).
class MemoryStream : public korvipx::PxOutputStream, public korvipx::PxInputStream
{
public:
    MemoryStream(uint8_t* data, uint32_t size);
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // Borrowed streams read up to their capacity; owned ones up to what was
    // written (the rest of their buffer holds nothing yet).
    korvipx::PxU32 read(void* dest, korvipx::PxU32 count) override;
    // Grows by max(4096, 2 * count) for writes above 4096 bytes, else by
    // 4096; 0 (nothing written) when the size would pass 32 bits.
    korvipx::PxU32 write(const void* src, korvipx::PxU32 count) override;

    uint8_t* GetData() const { return m_Data; }
    uint32_t GetLength() const { return m_Length; }
    uint32_t GetCapacity() const { return m_Capacity; }
    bool OwnsData() const { return m_Owned; }

private:
    bool m_Owned;
    uint32_t m_Position;
    uint32_t m_Length;
    uint32_t m_Capacity;
    uint8_t* m_Data;
};

bool ExtractDataFromMesh(Mesh& mesh, dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap);
bool CreatePxStreamFromKorviMesh(Mesh* mesh, bool convex, const Matrix4x4f& transform, int transformType, MemoryStream& out);
// A kit triangle or convex mesh, or null.
PhysicsMeshHandle CreatePxMeshFromKorviMesh(Mesh* mesh, bool convex, const Matrix4x4f& transform, int transformType);
// The cooked bytes, or an empty array on failure.
void BakePxMeshStreamFromKorviMesh(Mesh* mesh, bool convex, bool platform, dynamic_array<uint8_t>& out);

// Hands the cooking above to the physics module, and the renderer bounds to
// the colliders (both stand below the meshes and renderers).
void InstallPhysicsMeshServices();
