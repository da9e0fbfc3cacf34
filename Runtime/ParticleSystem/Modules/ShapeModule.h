#pragma once
// Where new particles start and which way they head: a random point of a
// sphere, hemisphere, cone, box, circle or edge, or of a mesh given directly
// or through a (skinned) mesh renderer, with the shape's outward direction.
// Mesh shapes keep a table of the mesh's triangles (largest first) and hold
// the mesh's vertex data, and a skin for skinned renderers, only between
// AcquireMeshData and ReleaseMeshData on the main thread; Start, in the
// update job, reads only what was acquired.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/dynamic_array.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;
class ParticleSystem;
class MeshRenderer;
class SkinnedMeshRenderer;
class SharedMeshData;
struct SkinMeshInfo;

struct MeshTriangleData
{
    ColorRGBA32 color;
    float area;
    uint16_t indices[3];
};

// (cos φ, sin φ) with φ between 0 and 2π.
Vector2f RandomUnitVector2(Rand& rand);
// A point of the unit disc, uniform over its area.
Vector2f RandomPointInsideUnitCircle(Rand& rand);
// A point of the unit ball, uniform over its volume.
Vector3f RandomPointInsideUnitSphere(Rand& rand);

class ShapeModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(ShapeModule)
    enum ShapeType
    {
        kSphere = 0,
        kSphereShell = 1,
        kHemiSphere = 2,
        kHemiSphereShell = 3,
        kCone = 4,
        kBox = 5,
        kMesh = 6,
        kConeShell = 7,
        kConeVolume = 8,
        kConeVolumeShell = 9,
        kCircle = 10,
        kCircleEdge = 11,
        kSingleSidedEdge = 12,
        kMeshRenderer = 13,
        kSkinnedMeshRenderer = 14,
        kMaxShapeType = 14
    };
    enum PlacementMode { kVertex = 0, kEdge = 1, kTriangle = 2 };

    ShapeModule();
    ~ShapeModule() override;
    ShapeModule(const ShapeModule&) = delete;
    // Copies the stored settings (not enabled), the cached mesh, bounds and
    // triangle table; never the generator, the owner or the registration.
    ShapeModule& operator=(const ShapeModule& other);

    // Places the particles from first to the particle count.
    void Start(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
               const Matrix4x4f& emitterMatrix, size_t first, bool storeAxis);
    // bounds = the shape's box scaled, grown by its directions times speedRange.
    void CalculateProceduralBounds(MinMaxAABB& bounds, const Vector3f& scale, Vector2f speedRange) const;

    // Main thread, mesh types only, when nothing is held yet.
    void AcquireMeshData(const Matrix4x4f& worldToLocal);
    void ReleaseMeshData();
    void UpdateCachedMesh();
    // Rebuilds the triangle table from the cached mesh.
    void DidModifyMeshData();
    void DidDeleteMesh(ParticleSystem* system);
    void MainThreadCleanup();

    void CheckConsistency();
    void ResetSeed(const ParticleSystemReadOnlyState& readOnly);
    void AwakeFromLoad(ParticleSystem* system, const ParticleSystemReadOnlyState& readOnly);

    bool IsMeshType() const { return type == kMesh || type == kMeshRenderer || type == kSkinnedMeshRenderer; }
    bool HoldsMeshData() const { return meshData != nullptr; }

    int32_t type = kCone;
    float radius = 1.0F;
    float angle = 25.0F;
    float length = 5.0F;
    float boxX = 1.0F, boxY = 1.0F, boxZ = 1.0F;
    float arc = 360.0F;
    int32_t placementMode = kVertex;
    PPtr<Mesh> m_Mesh;
    PPtr<MeshRenderer> m_MeshRenderer;
    PPtr<SkinnedMeshRenderer> m_SkinnedMeshRenderer;
    int32_t m_MeshMaterialIndex = 0;
    float m_MeshNormalOffset = 0.0F;
    bool randomDirection = false;
    bool m_UseMeshMaterialIndex = false;
    bool m_UseMeshColors = true;

    Mesh* cachedMesh = nullptr;
    float totalArea = 0.0F;
    AABB cachedBounds;
    SharedMeshData* meshData = nullptr;
    dynamic_array<MeshTriangleData> triangles;
    Mesh::ObjectUserNode meshUser;
    ParticleSystem* owner = nullptr;
    SkinMeshInfo* skinInfo = nullptr;
    Rand random;

private:
    void StoreParticle(const ParticleSystemState& state, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix, size_t i,
                       Vector3f position, Vector3f direction, bool randomize, bool storeAxis);
    void StartMesh(const ParticleSystemState& state, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix, size_t first,
                   bool storeAxis);
    // Cones four particles at a time from first; answers where the
    // per-particle loop takes over (the last, incomplete group).
    size_t StartConeGroups(const ParticleSystemState& state, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
                           size_t first, float sinAngle, float cosAngle);
    void CopySettings(const ShapeModule& other);
};

template<class TransferFunction>
void ShapeModule::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TransferEnabled(transfer);
    transfer.Transfer(type, "type");
    transfer.Transfer(radius, "radius");
    transfer.Transfer(angle, "angle");
    transfer.Transfer(length, "length");
    transfer.Transfer(boxX, "boxX");
    transfer.Transfer(boxY, "boxY");
    transfer.Transfer(boxZ, "boxZ");
    transfer.Transfer(arc, "arc");
    transfer.Transfer(placementMode, "placementMode");
    transfer.Transfer(m_Mesh, "m_Mesh");
    transfer.Transfer(m_MeshRenderer, "m_MeshRenderer");
    transfer.Transfer(m_SkinnedMeshRenderer, "m_SkinnedMeshRenderer");
    transfer.Transfer(m_MeshMaterialIndex, "m_MeshMaterialIndex");
    transfer.Transfer(m_MeshNormalOffset, "m_MeshNormalOffset");
    transfer.Transfer(m_UseMeshMaterialIndex, "m_UseMeshMaterialIndex");
    transfer.Transfer(m_UseMeshColors, "m_UseMeshColors");
    transfer.Transfer(randomDirection, "randomDirection");
    transfer.Align();
    // The first form had no flag: its cones always took a random direction.
    if (transfer.IsReading() && transfer.IsOldVersion(1) && type == kCone)
        randomDirection = true;
}
