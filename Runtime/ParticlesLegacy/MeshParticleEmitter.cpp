/*
 * Gives newly emitted particles a start point and velocity taken from a mesh. SetupParticles reads
 * the mesh once per call through ReadMesh, picks a vertex or a point on a triangle for a particle
 * and hands it to MeshParticleSetup::FromPoint, which applies scale, rotation and velocity. The
 * draws here come from the shared gMeshParticleEmitterRand, so their order is part of the
 * behaviour: moving one changes the particles that follow for the same seed. InitializeClass hooks
 * up the reseeding and the mesh access, and CleanupClass undoes both.
 */
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Random/Random.h"
#include "Runtime/ParticleSystem/ParticleSystemStaticData.h"
#include "Runtime/ParticlesLegacy/EllipsoidParticleEmitter.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitterMesh.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    // The fixed seed makes the draws repeat from the same start after each single scene load.
    void ResetMeshEmitterRand() { gMeshParticleEmitterRand.SetSeed(4); }

    // The casts check nothing, so the component passed in must really be a MeshParticleEmitter.
    // Only the address of this struct is registered, hence its static lifetime.
    const MeshParticleEmitterMeshAccess kMeshAccess = {
        [](const Korvi::Component& emitter) { return static_cast<const MeshParticleEmitter&>(emitter).GetMesh(); },
        [](Korvi::Component& emitter, PPtr<Mesh> mesh) { static_cast<MeshParticleEmitter&>(emitter).SetMesh(mesh); }
    };
    const MeshParticleEmitterMeshAccess* gPreviousAccess = nullptr;

    // What one call reads of the mesh: strided channels, nothing copied, and
    // the triangles that may be picked (three vertex indices each, all
    // inside the vertex count and, for strips, pairwise different).
    struct MeshSource
    {
        StrideIterator<Vector3f> vertices;
        StrideIterator<Vector3f> normals;
        bool hasNormals = false;
        uint32_t vertexCount = 0;
        int topology = -1;
        // Borrowed from the mesh, so it is good only while the mesh data stays as it is.
        const uint16_t* indices = nullptr;
        // Stays 0 without an index buffer, so the scans in ReadMesh find no triangle.
        uint32_t indexCount = 0;
        // Triangle lists: the first index of each good triangle. Strips: the
        // position of the last index of each good triangle.
        dynamic_array<uint32_t> triangles{kMemTempAlloc};
    };

    bool ReadMesh(Mesh* mesh, bool wantTriangles, MeshSource& source)
    {
        // The first sub-mesh must have indices even when only vertices are wanted.
        if (mesh == nullptr || mesh->GetSubMeshCount() == 0 || mesh->GetSubMesh(0).indexCount == 0 || mesh->GetVertexCount() == 0)
            return false;
        source.vertices = mesh->GetVertexBegin();
        if (source.vertices.GetPointer() == nullptr)
            return false;
        source.normals = mesh->GetNormalBegin();
        source.hasNormals = source.normals.GetPointer() != nullptr;
        source.vertexCount = mesh->GetVertexCount();
        source.topology = mesh->GetSubMesh(0).topology;
        source.indices = mesh->GetSubMeshBuffer16(0);
        source.indexCount = source.indices != nullptr ? mesh->GetSubMesh(0).indexCount : 0;
        // Only triangle mode pays for the scan over the indices; the vertex modes leave triangles
        // empty.
        if (!wantTriangles)
            return true;
        const uint16_t* idx = source.indices;
        const uint32_t v = source.vertexCount;
        if (source.topology == kPrimitiveTriangles)
        {
            // Testing i + 2 keeps every triple whole: 7 indices give triangles at 0 and 3, and the
            // seventh is ignored.
            for (uint32_t i = 0; i + 2 < source.indexCount; i += 3)
                if (idx[i] < v && idx[i + 1] < v && idx[i + 2] < v)
                    source.triangles.push_back(i);
        }
        else if (source.topology == kPrimitiveTriangleStrip)
        {
            // The strip 0 1 2 2 3 gives one good triangle, at i = 2; the windows 1 2 2 and 2 2 3
            // repeat a vertex and drop out.
            for (uint32_t i = 2; i < source.indexCount; ++i)
            {
                const uint16_t a = idx[i - 2], b = idx[i - 1], c = idx[i];
                if (a < v && b < v && c < v && a != b && b != c && a != c)
                    source.triangles.push_back(i);
            }
        }
        return true;
    }
}

Vector3f RandomPointInsideEllipsoid(Rand& rand, const Vector3f& radii)
{
    // A uniform height z with a uniform angle gives a uniform direction on the unit sphere; z =
    // 0.6 leaves a circle of radius r = 0.8.
    const float z = RangedRandom(rand, -1.0F, 1.0F);
    const float angle = RangedRandom(rand, 0.0F, kRandomTwoPi);
    const float r = std::sqrt(1.0F - z * z);
    // Volume grows with the cube of the radius, hence the cube root: a draw of 0.125 gives k =
    // 0.5, so one eighth of the points fall in the inner half, which holds one eighth of the
    // volume.
    const float k = std::pow(rand.GetFloat(), 1.0F / 3.0F);
    return Vector3f(r * std::cos(angle) * k * radii.x, r * std::sin(angle) * k * radii.y, z * k * radii.z);
}

void RandomBarycentricCoord(Rand& rand, float& a, float& b, float& c)
{
    a = rand.GetFloat();
    b = rand.GetFloat();
    // The two draws cover a square; the half beyond the diagonal is folded back onto the triangle.
    // For example 0.7 and 0.6 become 0.3 and 0.4, leaving c = 0.3. Without the fold c would be
    // negative and the point outside.
    if (a + b > 1.0F)
    {
        a = 1.0F - a;
        b = 1.0F - b;
    }
    c = 1.0F - a - b;
}

MeshParticleEmitter::MeshParticleEmitter(const MemLabelId& label, ObjectCreationMode mode) : Super(label, mode)
{
}

MeshParticleEmitter::~MeshParticleEmitter()
{
}

// vertexIndex keeps its value here; SetupParticles restarts it when it no longer fits the mesh.
void MeshParticleEmitter::Reset()
{
    Super::Reset();
    m_InterpolateTriangles = false;
    m_Systematic = false;
    m_MinNormalVelocity = 0.0F;
    m_MaxNormalVelocity = 0.0F;
    m_Mesh = PPtr<Mesh>();
}

void MeshParticleEmitter::InitializeClass()
{
    GlobalCallbacks::Get().didLoadSingleScene.Register(&ResetMeshEmitterRand);
    gPreviousAccess = SetMeshParticleEmitterMeshAccess(&kMeshAccess);
}

void MeshParticleEmitter::CleanupClass()
{
    GlobalCallbacks::Get().didLoadSingleScene.Unregister(&ResetMeshEmitterRand);
    SetMeshParticleEmitterMeshAccess(gPreviousAccess);
}

template<class TransferFunction>
void MeshParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_InterpolateTriangles, "m_InterpolateTriangles");
    transfer.Transfer(m_Systematic, "m_Systematic");
    // Pads after the two bools so that the floats start aligned. This call and the field order are
    // part of the stored layout.
    transfer.Align();
    transfer.Transfer(m_MinNormalVelocity, "m_MinNormalVelocity");
    transfer.Transfer(m_MaxNormalVelocity, "m_MaxNormalVelocity");
    transfer.Transfer(m_Mesh, "m_Mesh");
}

IMPLEMENT_OBJECT_SERIALIZE(MeshParticleEmitter)

namespace
{
    // One particle from a point v of the mesh with normal nv (zero without normals).
    struct MeshParticleSetup
    {
        // The setup holds references to the caller's arguments, so it must not outlive the
        // SetupParticles call that builds it.
        const MeshParticleEmitter& emitter;
        const Vector3f& velocityOffset;
        const Matrix3x3f& rotation;
        Matrix3x3f scale;
        Matrix3x3f normalMatrix;
        float deltaTime;

        // energyDrawn: a triangle pick drew the energy before the triangle.
        void FromPoint(Particle& p, const Vector3f& v, const Vector3f* nv, bool energyDrawn = false) const
        {
            Rand& rand = gMeshParticleEmitterRand;
            if (!energyDrawn)
                emitter.InitParticleEnergy(rand, p, deltaTime);
            const Vector3f scaled = scale.MultiplyVector3(v);
            // Normalizing after the matrix makes the drawn value below a speed, whatever the
            // scale. A zero normal simply removes the push along the surface.
            const Vector3f n = nv != nullptr ? NormalizeFast(normalMatrix.MultiplyVector3(*nv)) : Vector3f::zero;
            // Has to come before the mesh offset, which is added to the position it sets.
            SetupParticlePosition(emitter, rand, p, velocityOffset, deltaTime);
            p.position += rotation.MultiplyVector3(scaled);
            // The speed is drawn even when the normal is zero, so meshes with and without normals
            // use up the same number of draws.
            p.velocity = velocityOffset + n * RangedRandom(rand, emitter.m_MinNormalVelocity, emitter.m_MaxNormalVelocity);
            // The random velocity is picked in the emitter's axes and then rotated, unlike
            // velocityOffset, which is added as it comes.
            p.velocity += rotation.MultiplyVector3(RandomPointInsideEllipsoid(rand, emitter.rndVelocity));
            SetupParticleLook(emitter, rand, p);
        }
    };
}

void MeshParticleEmitter::SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset,
                                         const Matrix3x3f& rotation, int firstIndex)
{
    const float deltaTime = FrameDelta();
    MeshParticleSetup setup{*this, velocityOffset, rotation, GetGameObject().GetComponentTransform().GetWorldScale(),
                            Matrix3x3f(), deltaTime};
    // Normals need the inverse transpose of rotation times scale to stay perpendicular to a
    // stretched surface. With no rotation and scale (2, 1, 1), the normal (1, 1, 0) becomes (0.5,
    // 1, 0) before it is normalized. Built once here because it is the same for the whole batch.
    setup.normalMatrix = rotation;
    setup.normalMatrix *= setup.scale;
    setup.normalMatrix.InvertTranspose();

    Rand& rand = gMeshParticleEmitterRand;
    MeshSource source;
    // The systematic walk wins when both flags are set.
    const bool wantTriangles = !m_Systematic && m_InterpolateTriangles;
    const bool usable = ReadMesh(dynamic_pptr_cast<Mesh*>(m_Mesh), wantTriangles, source) &&
                        (!wantTriangles || !source.triangles.empty() ||
                         (source.topology != kPrimitiveTriangles && source.topology != kPrimitiveTriangleStrip));
    auto vertexAt = [&](uint32_t i) { return source.vertices[i]; };
    // Particles before firstIndex are already alive and stay untouched.
    for (size_t k = size_t(firstIndex); k < particles.size(); ++k)
    {
        Particle& p = particles[k];
        if (!usable)
            setup.FromPoint(p, Vector3f::zero, nullptr);
        else if (m_Systematic)
        {
            if (source.vertexCount == 0)
                continue;
            // The walk carries on from the previous call, and the mesh may have been exchanged for
            // a smaller one since. With 3 vertices the order is 0, 1, 2, 0.
            if (vertexIndex < 0 || uint32_t(vertexIndex) >= source.vertexCount)
                vertexIndex = 0;
            const uint32_t v = uint32_t(vertexIndex);
            setup.FromPoint(p, vertexAt(v), source.hasNormals ? &source.normals[v] : nullptr);
            vertexIndex = int((v + 1) % source.vertexCount);
        }
        else if (m_InterpolateTriangles)
        {
            if (source.topology != kPrimitiveTriangles && source.topology != kPrimitiveTriangleStrip)
                continue;
            // Energy is drawn before the triangle, and the true passed to FromPoint below keeps it
            // from being drawn again.
            InitParticleEnergy(rand, p, deltaTime);
            uint32_t i0, i1, i2;
            if (source.topology == kPrimitiveTriangles)
            {
                // The list cannot be empty here, as usable has ruled that out. The lookup relies
                // on the integer RangedRandom leaving out its upper bound.
                const uint32_t first = source.triangles[size_t(RangedRandom(rand, 0, int(source.triangles.size())))];
                i0 = source.indices[first];
                i1 = source.indices[first + 1];
                i2 = source.indices[first + 2];
            }
            else
            {
                // A position in the strip, moved forward to the next good
                // triangle (past the end: the first one).
                const uint32_t at = uint32_t(RangedRandom(rand, 2, int(source.indexCount)));
                // The positions in triangles ascend, so the first one not below at is the next
                // good triangle. With 8 indices and good triangles at 2, 3 and 7, the draws 4 to 7
                // all pick 7, so a triangle after a gap is chosen more often.
                size_t pick = 0;
                while (pick < source.triangles.size() && source.triangles[pick] < at)
                    ++pick;
                if (pick == source.triangles.size())
                    pick = 0;
                const uint32_t last = source.triangles[pick];
                i0 = source.indices[last - 2];
                i1 = source.indices[last - 1];
                i2 = source.indices[last];
            }
            float a, b, c;
            RandomBarycentricCoord(rand, a, b, c);
            // The same weights blend positions and normals, so the normal belongs to the chosen
            // point. The blend may be shorter than 1; FromPoint normalizes it.
            const Vector3f v = vertexAt(i0) * a + vertexAt(i1) * b + vertexAt(i2) * c;
            const Vector3f nv = source.hasNormals ? source.normals[i0] * a + source.normals[i1] * b + source.normals[i2] * c
                                                  : Vector3f::zero;
            setup.FromPoint(p, v, source.hasNormals ? &nv : nullptr, true);
        }
        else
        {
            if (source.vertexCount == 0)
                continue;
            const uint32_t v = uint32_t(RangedRandom(rand, 0, int(source.vertexCount)));
            setup.FromPoint(p, vertexAt(v), source.hasNormals ? &source.normals[v] : nullptr);
        }
        // Uses the final position, so it must follow FromPoint.
        AddToBounds(p.position);
    }
}

void RegisterClass_MeshParticleEmitter()
{
    RegisterInitializeClassCallback(MeshParticleEmitter::GetClassIDStatic(), &MeshParticleEmitter::RegisterClass,
                                    &MeshParticleEmitter::InitializeClass, nullptr, &MeshParticleEmitter::CleanupClass);
}
