// Where the two concrete emitters start their particles: the ellipsoid's
// shell and tangent velocity, the mesh emitter's vertex walk, scale,
// triangle picks and the meshes it must refuse. Each emitter sits at the
// origin with no start velocity; the frame delta is tiny, so positions are
// where the shapes put them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/ParticlesLegacy/ParticlesLegacyTestSupport.h"

using ParticlesLegacyShapeTest = ParticlesLegacyTest;

// Emits 400 particles per case and looks at the smallest and largest distance from the centre, as
// a share of the radius. A range of 0.125 empties an eighth of the volume, so nothing may lie
// inside radius 0.5; a range of 1 leaves just the surface.
TEST_F(ParticlesLegacyShapeTest, TheMinimumRangeEmptiesTheInnerShell)
{
    struct Case { float minRange, minRadius; };
    // The inner share of the volume: its radius is the cube root.
    const Case cases[] = {{1.0F, 1.0F}, {0.125F, 0.5F}, {0.0F, 0.0F}};
    for (const Case& c : cases)
    {
        EllipsoidParticleEmitter& e = MakeEmitter("Shell");
        e.m_Ellipsoid = Vector3f(2.0F, 2.0F, 2.0F);
        e.m_MinEmitterRange = c.minRange;
        e.Emit(400u, 1.0F);
        // Both start outside the possible range of 0 to 1, so the first particle replaces them.
        float smallest = 10.0F, largest = 0.0F;
        for (const Particle& p : e.GetParticles())
        {
            // The three radii are equal, so one division turns the distance into a share of the
            // radius.
            const float r = Magnitude(p.position) / 2.0F;
            smallest = std::min(smallest, r);
            largest = std::max(largest, r);
        }
        EXPECT_GE(smallest, c.minRadius - 1e-4F) << c.minRange;
        EXPECT_LE(largest, 1.0F + 1e-4F) << c.minRange;
        // A lower bound of 0 proves nothing by itself, so this case also asks for a particle near
        // the centre. The ball inside 0.3 holds 0.027 of the volume, about 11 of 400 evenly spread
        // points.
        if (c.minRange == 0.0F)
            EXPECT_LT(smallest, 0.3F) << "the whole ellipsoid is filled";
    }
}

TEST_F(ParticlesLegacyShapeTest, TangentZPushesStraightAwayFromTheCentre)
{
    EllipsoidParticleEmitter& e = MakeEmitter("Tangent");
    e.m_Ellipsoid = Vector3f(1.0F, 1.0F, 1.0F);
    // Keeps the particles off the centre, where the position would have no direction to normalize.
    e.m_MinEmitterRange = 0.5F;
    e.tangentVelocity = Vector3f(0.0F, 0.0F, 1.0F);
    e.Emit(50u, 1.0F);
    for (const Particle& p : e.GetParticles())
    {
        EXPECT_NEAR(1.0F, Magnitude(p.velocity), 1e-4F);
        // The velocity has length 1, so a dot product of 1 with the unit direction means that both
        // point the same way: outwards, not just along the same line.
        EXPECT_NEAR(1.0F, Dot(Normalize(p.position), p.velocity), 1e-3F) << "radial";
    }
}

TEST_F(ParticlesLegacyShapeTest, APointEllipsoidSpawnsOnTheEmitterWithNoTangent)
{
    EllipsoidParticleEmitter& e = MakeEmitter("Point");
    // Large enough to show at once if it were applied. A particle on the centre has no outward
    // direction to build a tangent from, so its velocity has to stay exactly zero.
    e.tangentVelocity = Vector3f(5.0F, 5.0F, 5.0F);
    e.Emit(10u, 1.0F);
    for (const Particle& p : e.GetParticles())
    {
        EXPECT_NEAR(0.0F, Magnitude(p.position), 1e-3F);
        EXPECT_EQ(Vector3f::zero, p.velocity);
        EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), p.color);
    }
}

namespace
{
    // Fills the mesh with four unit vertices and equal normals. Vertices 0, 1 and 2 lie in the
    // plane x + y + z = 1, while vertex 3 has the sum -1, so the triangle test can tell from a
    // position whether a point came from triangle (0, 1, 2).
    void FourVertexMesh(Mesh& mesh, const uint16_t* indices, size_t count, int topology)
    {
        const Vector3f v[4] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(-1, 0, 0)};
        const Vector3f n[4] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(-1, 0, 0)};
        mesh.SetVertices(v, 4);
        mesh.SetNormals(n, 4);
        // The submesh has to exist before the indices are written into submesh 0.
        mesh.SetSubMeshCount(1, false);
        mesh.SetIndices(indices, count, 0, topology, false);
    }

    // The object must already have a MeshParticleEmitter, as the query's result is used without a
    // check. The caller owns the mesh and keeps it alive while the emitter uses it.
    MeshParticleEmitter& MakeMeshEmitter(ParticlesLegacyTest& test, GameObject& go, Mesh& mesh)
    {
        (void)test;
        MeshParticleEmitter& e = *go.QueryComponent<MeshParticleEmitter>();
        e.SetMesh(PPtr<Mesh>(&mesh));
        // Equal minimum and maximum take the chance out of the particles' lifetime.
        e.SetMinEnergy(1.0F);
        e.SetMaxEnergy(1.0F);
        return e;
    }
}

TEST_F(ParticlesLegacyShapeTest, TheSystematicWalkVisitsEveryVertexInTurnAcrossEmissions)
{
    MeshHolder mesh;
    const uint16_t tris[] = {0, 1, 2, 0, 2, 3};
    FourVertexMesh(*mesh, tris, 6, kPrimitiveTriangles);
    MeshParticleEmitter& e = MakeMeshEmitter(*this, Make("Walk", "MeshParticleEmitter"), *mesh);
    e.m_Systematic = true;
    // With no time passing the particles stay on their vertices, which allows exact comparison
    // below.
    Delta() = 0.0F;
    // Six particles on four vertices take 0, 1, 2, 3, 0, 1. The separate emission after it must go
    // on with vertex 2, so the walk's place has to survive between calls.
    e.Emit(6u, 1.0F);
    e.Emit(1u, 1.0F);
    const Vector3f expected[] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(-1, 0, 0),
                                 Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)};
    ASSERT_EQ(7, e.GetParticleCount());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(expected[i], e.GetParticles()[size_t(i)].position) << i;
    // An index past the end restarts at vertex 0. Wrapping it would give 9 % 4 = 1 and the
    // position (0, 1, 0) instead.
    e.vertexIndex = 9;
    e.Emit(1u, 1.0F);
    EXPECT_EQ(Vector3f(1, 0, 0), e.GetParticles()[7].position) << "past the vertices the walk restarts";
}

TEST_F(ParticlesLegacyShapeTest, WorldScaleScalesTheVertexAlongTheRotatedAxis)
{
    MeshHolder mesh;
    const uint16_t tris[] = {0, 1, 2};
    FourVertexMesh(*mesh, tris, 3, kPrimitiveTriangles);
    GameObject& go = Make("Scaled", "MeshParticleEmitter");
    Transform& t = go.GetComponentTransform();
    t.SetLocalScale(Vector3f(2.0F, 2.0F, 2.0F));
    // Vertex 0 is (1, 0, 0): scaled by 2 it becomes (2, 0, 0), and the quarter turn about z takes
    // it to (0, 2, 0).
    t.SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 0, 1), 3.14159265F * 0.5F));
    MeshParticleEmitter& e = MakeMeshEmitter(*this, go, *mesh);
    e.m_Systematic = true;
    Delta() = 0.0F;
    e.Emit(1u, 1.0F);
    const Vector3f p = e.GetParticles()[0].position;
    EXPECT_NEAR(0.0F, p.x, 1e-5F);
    EXPECT_NEAR(2.0F, p.y, 1e-5F) << "x turned onto y, twice as far";
}

// The mesh's own setter refuses indices past its vertices; stored data can
// still bring them, so those cases write the index list unchecked.
TEST_F(ParticlesLegacyShapeTest, TrianglePicksNeverUseBadOrDegenerateTriangles)
{
    struct Case { const char* what; std::vector<uint16_t> indices; int topology; bool atEmitter; };
    // The strip 0 0 1 1 2 2 breaks into (0, 0, 1), (0, 1, 1), (1, 1, 2) and (1, 2, 2), which all
    // repeat a vertex. The strip 0 0 1 2 2 holds (0, 1, 2) between two such triangles, and the
    // picks must all land there.
    const Case cases[] = {
        {"list", {0, 1, 2}, kPrimitiveTriangles, false},
        {"list with a bad triangle", {0, 1, 2, 0, 1, 999}, kPrimitiveTriangles, false},
        {"list of only bad triangles", {0, 1, 999}, kPrimitiveTriangles, true},
        {"degenerate strip", {0, 0, 1, 1, 2, 2}, kPrimitiveTriangleStrip, true},
        {"strip with one good triangle", {0, 0, 1, 2, 2}, kPrimitiveTriangleStrip, false},
    };
    for (const Case& c : cases)
    {
        MeshHolder mesh;
        // 999 is the one index in the table past the four vertices, so its presence selects the
        // unchecked way of writing.
        const bool bad = std::find(c.indices.begin(), c.indices.end(), uint16_t(999)) != c.indices.end();
        const uint16_t good[] = {0, 1, 2};
        FourVertexMesh(*mesh, good, 3, c.topology);
        if (bad)
        {
            // As a damaged file would bring it: the list's range resized, then written unchecked.
            ASSERT_TRUE(mesh->SetIndicesComplex(nullptr, c.indices.size(), 0, c.topology, kIndicesSource16Bit | kIndicesReserveOnly));
            // The range was reserved for exactly this many indices, so the copy fills it and goes
            // no further. The cast is needed because the accessor hands out a read-only pointer.
            std::memcpy(const_cast<uint16_t*>(mesh->GetSubMeshBuffer16(0)), c.indices.data(), c.indices.size() * sizeof(uint16_t));
        }
        else
            FourVertexMesh(*mesh, c.indices.data(), c.indices.size(), c.topology);
        MeshParticleEmitter& e = MakeMeshEmitter(*this, Make(c.what, "MeshParticleEmitter"), *mesh);
        e.m_InterpolateTriangles = true;
        Delta() = 0.0F;
        e.Emit(40u, 1.0F);
        // Refusing a triangle must not cost a particle: when no usable one is left, the 40
        // particles start at the emitter instead.
        ASSERT_EQ(40, e.GetParticleCount()) << c.what;
        for (const Particle& p : e.GetParticles())
        {
            // Triangle (0, 1, 2) lies in the plane x + y + z = 1.
            if (c.atEmitter)
                EXPECT_EQ(Vector3f::zero, p.position) << c.what;
            else
                EXPECT_NEAR(1.0F, p.position.x + p.position.y + p.position.z, 1e-5F) << c.what;
            EXPECT_GT(p.energy, 0.0F) << c.what;
        }
        // The emitter goes before its mesh holder leaves the scope at the end of this pass.
        DestroyObjectHighLevel(&e.GetGameObject());
    }
}

TEST_F(ParticlesLegacyShapeTest, WithoutAMeshParticlesStartAtTheEmitter)
{
    GameObject& go = Make("NoMesh", "MeshParticleEmitter");
    // Away from the origin, so that starting at the emitter differs from starting at zero.
    go.GetComponentTransform().SetPosition(Vector3f(3.0F, 0.0F, 0.0F));
    MeshParticleEmitter& e = *go.QueryComponent<MeshParticleEmitter>();
    Delta() = 0.0F;
    e.Emit(5u, 1.0F);
    ASSERT_EQ(5, e.GetParticleCount());
    for (const Particle& p : e.GetParticles())
        EXPECT_EQ(Vector3f(3.0F, 0.0F, 0.0F), p.position);
}

TEST_F(ParticlesLegacyShapeTest, RandomPointsAndWeightsStayInsideTheirShapes)
{
    // A fixed seed gives the same points on each run, so a failure can be repeated.
    Rand rand(7);
    for (int i = 0; i < 1000; ++i)
    {
        const Vector3f p = RandomPointInsideEllipsoid(rand, Vector3f(1.0F, 2.0F, 3.0F));
        // The ellipsoid's equation with radii 1, 2 and 3: the squares are divided by 1, 4 and 9,
        // and the sum is at most 1 inside.
        EXPECT_LE(p.x * p.x + p.y * p.y / 4.0F + p.z * p.z / 9.0F, 1.0F + 1e-5F);
        float a, b, c;
        RandomBarycentricCoord(rand, a, b, c);
        EXPECT_GE(a, 0.0F);
        EXPECT_GE(b, 0.0F);
        // The third weight may fall below zero by a rounding error; the first two get no such
        // allowance.
        EXPECT_GE(c, -1e-6F);
        EXPECT_NEAR(1.0F, a + b + c, 1e-6F);
    }
}
