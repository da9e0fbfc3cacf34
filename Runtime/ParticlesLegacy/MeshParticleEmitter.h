#pragma once
// MeshParticleEmitter (class 87): legacy particles start on the vertices of
// a mesh (in order or at random) or anywhere on its first sub-mesh's
// triangles, scaled by the emitter's world scale and pushed along the
// surface normal. Without a usable mesh particles start at the emitter.
//
// The mesh is outside data: triangles naming a vertex past the vertex count
// and degenerate strip triangles are never picked; a mesh without one good
// triangle is treated as unusable. The mesh filter of the same game object
// sets m_Mesh through the access this class registers.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"

class Mesh;

class MeshParticleEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS(MeshParticleEmitter, ParticleEmitter, 87, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshParticleEmitter(const MemLabelId& label, ObjectCreationMode mode);
    ~MeshParticleEmitter() override;

    static void InitializeClass();
    static void CleanupClass();
    void Reset() override;

    PPtr<Mesh> GetMesh() const { return m_Mesh; }
    void SetMesh(PPtr<Mesh> mesh) { m_Mesh = mesh; }

    bool m_InterpolateTriangles = false;
    bool m_Systematic = false;
    float m_MinNormalVelocity = 0.0F;
    float m_MaxNormalVelocity = 0.0F;
    // The next vertex of the systematic walk; not stored.
    int vertexIndex = 0;

protected:
    void SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset, const Matrix3x3f& rotation,
                        int firstIndex) override;

private:
    PPtr<Mesh> m_Mesh;
};

// A point uniform inside the ellipsoid of the given half-axes.
Vector3f RandomPointInsideEllipsoid(Rand& rand, const Vector3f& radii);
// Barycentric weights (a, b, c), uniform over a triangle.
void RandomBarycentricCoord(Rand& rand, float& a, float& b, float& c);

void RegisterClass_MeshParticleEmitter();
