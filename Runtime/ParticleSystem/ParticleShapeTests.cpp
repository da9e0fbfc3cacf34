// The shape module: the limits after a read, the analytic shapes' positions
// and directions, the first stored form's cones, degenerate directions and
// the axis fall-backs, mesh tables (quads refused, one sub-mesh by material
// index, edges, a destroyed renderer, a mesh without sub-meshes) and the
// closed-form bounds of every shape type.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/Modules/ShapeModule.h"
#include "Runtime/ParticleSystem/ParticleModulesTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"

namespace
{
    // count particles at the origin heading +z with unit speed, as the
    // initial module leaves them.
    void ResetParticles(ParticleSystemParticles& p, size_t count)
    {
        // Every index is written after the resize, so a container that an earlier run has used
        // starts again from the same values. Only position, velocity and colour are reset; the
        // axis of rotation is left as it is.
        p.array_resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            p.position.assign(i, Vector3f::zero);
            p.velocity.assign(i, Vector3f::zAxis);
            p.color[i] = ColorRGBA32(255, 255, 255, 255);
        }
    }

    // Holds the states and particles that Start needs, so an analytic shape can be tried without a
    // ParticleSystem. The particles stay readable after Run. Run acquires no mesh data, so the
    // mesh tests below call the module themselves.
    struct ShapeRun
    {
        ParticleSystemReadOnlyState ro;
        ParticleSystemState state;
        ParticleSystemParticles particles;
        void Run(ShapeModule& shape, size_t count, bool storeAxis = false)
        {
            ResetParticles(particles, count);
            // The first index is 0, so the shape places the whole array and not just its newest
            // part.
            shape.Start(ro, state, particles, Matrix4x4f::identity, 0, storeAxis);
        }
    };

    // In radians about 0.5236, with sine 0.5 and cosine about 0.866. The cone test and the bounds
    // table both build their expected values from it.
    const float kAlpha30 = 30.0F * 3.14159265F / 180.0F;
}

TEST(ParticleShape, ConsistencyClampsEverySetting)
{
    struct Case { int type, placement; float radius, angle, arc, length; int expectType, expectPlacement; float expectRadius, expectAngle, expectArc, expectLength; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first row steps outside each limit and lands on the nearest one: angle 100 becomes 90,
    // arc 400 becomes 360, radius 0 becomes 0.01. In the second, a NaN has no nearest limit, as
    // every ordered comparison with it is false, so fixed values (1, 25, 360, 5) replace it. The
    // third lies within the limits and must come back unchanged.
    const Case cases[] = {
        {20, -1, 0.0F, 100.0F, 400.0F, -1.0F, 14, 0, 0.01F, 90.0F, 360.0F, 0.0F},
        {-3, 7, nan, nan, nan, nan, 0, 2, 1.0F, 25.0F, 360.0F, 5.0F},
        {5, 1, 2.0F, 10.0F, 90.0F, 3.0F, 5, 1, 2.0F, 10.0F, 90.0F, 3.0F},
    };
    for (const Case& c : cases)
    {
        ShapeModule m;
        m.type = c.type;
        m.placementMode = c.placement;
        m.radius = c.radius;
        m.angle = c.angle;
        m.arc = c.arc;
        m.length = c.length;
        // The same in all rows, the valid one too: a negative box size rises to 0 whatever the
        // other settings are.
        m.boxX = -2.0F;
        m.CheckConsistency();
        EXPECT_EQ(c.expectType, m.type) << c.type;
        EXPECT_EQ(c.expectPlacement, m.placementMode);
        EXPECT_EQ(c.expectRadius, m.radius);
        EXPECT_EQ(c.expectAngle, m.angle);
        EXPECT_EQ(c.expectArc, m.arc);
        EXPECT_EQ(c.expectLength, m.length);
        EXPECT_EQ(0.0F, m.boxX);
    }
}

TEST(ParticleShape, AFlatBoxEmitsAlongXHeadingZ)
{
    ShapeModule m;
    m.type = ShapeModule::kBox;
    m.boxX = 2.0F;
    // With no height or depth, y and z are products with 0, which is why they are compared exactly
    // below while x is only held to half the width, −1 to 1.
    m.boxY = m.boxZ = 0.0F;
    ShapeRun run;
    run.Run(m, 200);
    // Each starts at the opposite end, so the first position replaces both.
    float lo = 1.0F, hi = -1.0F;
    for (size_t i = 0; i < 200; ++i)
    {
        const Vector3f pos = run.particles.position.xyz(i);
        ASSERT_GE(pos.x, -1.0F);
        ASSERT_LE(pos.x, 1.0F);
        EXPECT_EQ(0.0F, pos.y);
        EXPECT_EQ(0.0F, pos.z);
        EXPECT_EQ(Vector3f::zAxis, run.particles.velocity.xyz(i));
        lo = std::min(lo, pos.x);
        hi = std::max(hi, pos.x);
    }
    // Shows that the whole width is used. If x is spread evenly, the last 0.1 at one end is 5% of
    // the width of 2, and 200 particles all miss it with a chance of 0.95^200, about 0.00004. Far
    // fewer particles would make the check hang on the seed.
    EXPECT_LT(lo, -0.9F);
    EXPECT_GT(hi, 0.9F);
}

TEST(ParticleShape, ConesKeepTheirOpeningAngleWithARandomDirection)
{
    struct Case { float angle; bool randomDirection; };
    for (const Case c : {Case{0.0F, false}, Case{0.0F, true}, Case{30.0F, false}, Case{30.0F, true}})
    {
        ShapeModule m;
        m.type = ShapeModule::kCone;
        m.angle = c.angle;
        m.radius = 2.0F;
        m.randomDirection = c.randomDirection;
        ShapeRun run;
        run.Run(m, 100);
        // kAlpha30 fits only the 30° cases, so a case with another angle needs its own cosine
        // here.
        const float cosAlpha = c.angle == 0.0F ? 1.0F : std::cos(kAlpha30);
        for (size_t i = 0; i < 100; ++i)
        {
            const Vector3f pos = run.particles.position.xyz(i);
            const Vector3f v = run.particles.velocity.xyz(i);
            EXPECT_EQ(0.0F, pos.z) << "the base disc";
            // Compares squares, 4 being the radius 2 squared, and so needs no root.
            EXPECT_LE(pos.x * pos.x + pos.y * pos.y, 4.0F + 1e-4F);
            // A point inside the circle tilts less than the rim: z from cos α to 1.
            EXPECT_GE(v.z, cosAlpha - 1e-5F) << c.angle << " " << c.randomDirection;
            // Holds with a random direction as well: a cone of 0° has no spread to pick from, so
            // each particle must still head straight along z.
            if (c.angle == 0.0F)
            {
                EXPECT_NEAR(1.0F, v.z, 1e-6F);
            }
            EXPECT_NEAR(1.0F, Magnitude(v), 1e-5F);
        }
    }
}

// Cones are stored four particles at a time; one particle per call takes
// the per-particle path. Both must give the same bits over whole groups,
// partial groups and offsets, for both cone forms, with and without a
// random direction, under a turned, scaled and moved emitter and a shape
// scale, from velocities of every speed (none among them).
TEST(ParticleShape, ConesStoredFourAtATimeEqualOneParticleAtATime)
{
    Matrix4x4f turned;
    // A rotation alone would keep lengths. The uneven scale with its mirrored z does not, so a
    // path that scaled, turned or normalised in another order would end in different bits.
    turned.SetTRS(Vector3f(1.0F, -2.0F, 3.0F), AxisAngleToQuaternionSafe(Normalize(Vector3f(1.0F, 2.0F, -0.5F)), 0.7F), Vector3f(2.0F, 0.5F, -1.5F));
    const Matrix4x4f* matrices[] = {&Matrix4x4f::identity, &turned};
    const Vector3f scales[] = {Vector3f::one, Vector3f(2.0F, 0.25F, -1.0F)};
    // Resizes to the end index but fills only from the start index on, so particles placed earlier
    // keep their results while the array grows one by one. The values depend on i alone, which
    // gives both arrays the same input.
    auto prepare = [](ParticleSystemParticles& p, size_t from, size_t to) {
        p.array_resize(to);
        for (size_t i = from; i < to; ++i)
        {
            p.position.assign(i, Vector3f(0.5F * float(i % 3), -0.25F, 1.0F));
            // Five speeds, −3, −1.25, 0.5, 2.25 and 4, with every seventh particle at rest. Index
            // 5 gets −3 and heads backwards; index 7 gets 0 and has no direction to take from its
            // velocity.
            const float speed = i % 7 == 0 ? 0.0F : float(i % 5) * 1.75F - 3.0F;
            p.velocity.assign(i, Vector3f(0.1F, -0.2F, 1.0F) * speed);
        }
    };
    // Compares bytes because == is too loose for this test: it calls 0 and −0 equal. It would also
    // reject two NaNs with the same bits.
    auto sameBits = [](float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; };
    for (int type : {int(ShapeModule::kCone), int(ShapeModule::kConeShell)})
        for (bool randomDirection : {false, true})
            for (const Matrix4x4f* matrix : matrices)
                for (const Vector3f& scale : scales)
                    for (size_t first : {size_t(0), size_t(2)})
                        for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(255), size_t(256), size_t(257), size_t(1000)})
                        {
                            // Starting at 2 with 0 or 1 particles would begin past the end of the
                            // array.
                            if (first > count)
                                continue;
                            ShapeModule grouped, single;
                            for (ShapeModule* m : {&grouped, &single})
                            {
                                m->type = type;
                                m->angle = 35.0F;
                                m->radius = 1.5F;
                                m->randomDirection = randomDirection;
                                // Both modules get the same seed, so the n-th draw is the same
                                // number on either path. It changes with the count, so different
                                // sizes do not all repeat one sequence.
                                m->random = Rand(1234u + uint32_t(count));
                            }
                            ParticleSystemReadOnlyState ro;
                            ParticleSystemState state;
                            state.shapeScale = scale;
                            ParticleSystemParticles a, b;
                            prepare(a, 0, count);
                            grouped.Start(ro, state, a, *matrix, first, false);
                            // The particles before the first index are filled but never started,
                            // so they must come out with their prepared values.
                            prepare(b, 0, first);
                            // Start is given a first index and no end, so it runs to the end of
                            // the array. Growing the array by one before each call leaves it just
                            // one particle. For first 2 and count 5 this makes three calls, with k
                            // 2, 3 and 4, against one grouped call over the same three.
                            for (size_t k = first; k < count; ++k)
                            {
                                prepare(b, k, k + 1);
                                single.Start(ro, state, b, *matrix, k, false);
                            }
                            ASSERT_EQ(a.array_size(), b.array_size());
                            // Starts at 0 and not at first, so a group that reached back over the
                            // particles before the first index would be noticed too.
                            for (size_t i = 0; i < count; ++i)
                                for (int axis = 0; axis < 3; ++axis)
                                {
                                    ASSERT_TRUE(sameBits(a.position.xyz(i)[axis], b.position.xyz(i)[axis]))
                                        << "position " << i << "." << axis << " type " << type << " count " << count << " first " << first;
                                    ASSERT_TRUE(sameBits(a.velocity.xyz(i)[axis], b.velocity.xyz(i)[axis]))
                                        << "velocity " << i << "." << axis << " type " << type << " count " << count << " first " << first;
                                }
                            // Equal positions do not show that the generators ended in the same
                            // place: a path could draw numbers for unused places of its last
                            // group. The next emission would then differ, so the next number of
                            // both is compared. With count 0 neither may have drawn any.
                            EXPECT_EQ(grouped.random.Get(), single.random.Get()) << "the same draws";
                        }
}

TEST(ParticleShape, TheFirstFormTurnsRandomDirectionOnForCones)
{
    // The box is the counter-example: the same stored false must stay false for it under either
    // version.
    for (int type : {int(ShapeModule::kCone), int(ShapeModule::kBox)})
    {
        ShapeModule stored;
        stored.type = type;
        stored.randomDirection = false;
        ShapeModule old, current;
        // Version 1 is the first stored form and triggers the change for cones; the read with 0 on
        // the next line leaves the stored value alone.
        SafeReadAsVersion(stored, old, 1);
        SafeReadAsVersion(stored, current, 0);
        EXPECT_EQ(type == ShapeModule::kCone, old.randomDirection) << type;
        EXPECT_FALSE(current.randomDirection) << type;
    }
}

TEST(ParticleShape, AnalyticShapesPlaceInsideTheirVolumes)
{
    struct Case { int type; float maxRadius; bool onSurface; bool zNonNegative; };
    const Case cases[] = {
        {ShapeModule::kSphere, 2.0F, false, false},
        {ShapeModule::kSphereShell, 2.0F, true, false},
        {ShapeModule::kHemiSphere, 2.0F, false, true},
        {ShapeModule::kHemiSphereShell, 2.0F, true, true},
        {ShapeModule::kCircleEdge, 2.0F, true, true},
    };
    for (const Case& c : cases)
    {
        ShapeModule m;
        m.type = c.type;
        m.radius = 2.0F;
        ShapeRun run;
        run.Run(m, 100);
        for (size_t i = 0; i < 100; ++i)
        {
            const Vector3f pos = run.particles.position.xyz(i);
            const float r = Magnitude(pos);
            EXPECT_LE(r, c.maxRadius + 1e-4F) << c.type;
            if (c.onSurface)
            {
                EXPECT_NEAR(c.maxRadius, r, 1e-4F) << c.type;
            }
            if (c.zNonNegative)
            {
                EXPECT_GE(pos.z, 0.0F) << c.type;
            }
            // The velocity started with length 1, so a dot product of 1 with the unit vector from
            // the centre means that it points straight outward. The division needs a particle off
            // the centre, as r would otherwise be 0.
            EXPECT_NEAR(1.0F, Dot(run.particles.velocity.xyz(i), pos / r), 1e-4F) << "heading outward, type " << c.type;
        }
    }
}

// Owns the meshes its tests build, so a test can hand out references and pointers to them until it
// ends without deleting anything itself.
class ParticleShapeMesh : public ParticleSystemTest
{
protected:
    // The meshes go before the base class does its own clean-up, and the list is emptied so that
    // no dangling pointer stays in it.
    void TearDown() override
    {
        for (Mesh* mesh : m_Meshes)
            DestroySingleObject(mesh);
        m_Meshes.clear();
        ParticleSystemTest::TearDown();
    }
    // Vertices and one index list per sub-mesh, all of one topology.
    Mesh& MakeMesh(std::initializer_list<Vector3f> vertices, std::initializer_list<std::vector<uint16_t>> subMeshes,
                   int topology = kPrimitiveTriangles, bool normals = true)
    {
        Mesh* mesh = NewMesh();
        m_Meshes.push_back(mesh);
        std::vector<Vector3f> v(vertices);
        mesh->SetVertices(v.data(), v.size());
        if (normals)
        {
            // All normals point along +z, whatever the triangle's winding or plane. Without them
            // the mesh gives a shape no direction, which the zero-normal test relies on.
            std::vector<Vector3f> n(v.size(), Vector3f::zAxis);
            mesh->SetNormals(n.data(), n.size());
        }
        // The count has to be set first, since each index list is then stored by its sub-mesh
        // number. An empty list gives 0 and the loop does not run, which leaves a mesh with
        // vertices and no sub-mesh.
        mesh->SetSubMeshCount(uint32_t(subMeshes.size()), false);
        uint32_t s = 0;
        for (const std::vector<uint16_t>& indices : subMeshes)
            mesh->SetIndices(indices.data(), indices.size(), s++, topology);
        return *mesh;
    }
    // Points the system's own shape module at the mesh and lets AwakeFromLoad build the triangle
    // table. Settings that shape the table, such as the material index, must be set before this
    // call. The reference returned is to the same module on every call for one system.
    ShapeModule& MeshShape(ParticleSystem& system, Mesh& mesh)
    {
        ShapeModule& m = system.GetShapeModule();
        m.type = ShapeModule::kMesh;
        m.m_Mesh = PPtr<Mesh>(&mesh);
        m.AwakeFromLoad(&system, system.GetReadOnlyState());
        return m;
    }
    std::vector<Mesh*> m_Meshes;
};

TEST_F(ParticleShapeMesh, TrianglesAreSortedLargestFirstAndQuadsClearTheCache)
{
    ParticleSystem& system = Make();
    // The small triangle is listed first, so the order in the table must come from sorting. Legs
    // of 1 give the area 0.5 and legs of 4 give 8, together 8.5.
    Mesh& mesh = MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(4, 0, 0), Vector3f(0, 4, 0)},
                          {{0, 1, 2, 0, 3, 4}});
    ShapeModule& m = MeshShape(system, mesh);
    ASSERT_EQ(2u, m.triangles.size());
    EXPECT_FLOAT_EQ(8.0F, m.triangles[0].area);
    EXPECT_FLOAT_EQ(0.5F, m.triangles[1].area);
    EXPECT_FLOAT_EQ(8.5F, m.totalArea);

    Mesh& quads = MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)}, {{0, 1, 2, 3}}, kPrimitiveQuads);
    // The same module as m, which still held two triangles: the empty table shows that a refused
    // mesh also removes what the previous one left.
    ShapeModule& q = MeshShape(system, quads);
    EXPECT_EQ(nullptr, q.cachedMesh);
    EXPECT_TRUE(q.triangles.empty());
    q.AcquireMeshData(Matrix4x4f::identity);
    ParticleSystemParticles p;
    ResetParticles(p, 4);
    q.Start(system.GetReadOnlyState(), system.GetState(), p, Matrix4x4f::identity, 0, false);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Vector3f::zero, p.position.xyz(i)) << "no particle is moved";
    q.ReleaseMeshData();
}

TEST_F(ParticleShapeMesh, TheMaterialIndexPicksOneSubMesh)
{
    ParticleSystem& system = Make();
    Mesh& mesh = MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(5, 5, 5), Vector3f(6, 5, 5), Vector3f(5, 6, 5)},
                          {{0, 1, 2}, {3, 4, 5}});
    ShapeModule& m = system.GetShapeModule();
    // Set before MeshShape, because the table is built there and holds only the chosen sub-mesh's
    // triangles.
    m.m_UseMeshMaterialIndex = true;
    m.m_MeshMaterialIndex = 1;
    m.placementMode = ShapeModule::kTriangle;
    MeshShape(system, mesh);
    ASSERT_EQ(1u, m.triangles.size());
    // Indices stay those of the whole mesh: the second sub-mesh begins at vertex 3, not at 0
    // again.
    EXPECT_EQ(3, m.triangles[0].indices[0]);
    // Mesh data is held from here to ReleaseMeshData, and Start has to run in between. The checks
    // come after the release because they read only the particles.
    m.AcquireMeshData(Matrix4x4f::identity);
    ParticleSystemParticles p;
    ResetParticles(p, 50);
    m.Start(system.GetReadOnlyState(), system.GetState(), p, Matrix4x4f::identity, 0, false);
    m.ReleaseMeshData();
    for (size_t i = 0; i < 50; ++i)
    {
        EXPECT_NEAR(5.0F, p.position.z[i], 1e-5F) << "only sub-mesh 1's triangle";
        EXPECT_GE(p.position.x[i], 5.0F - 1e-5F);
    }
}

TEST_F(ParticleShapeMesh, EdgeModeUsesAllThreeEdges)
{
    ParticleSystem& system = Make();
    Mesh& mesh = MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {{0, 1, 2}});
    ShapeModule& m = system.GetShapeModule();
    m.placementMode = ShapeModule::kEdge;
    MeshShape(system, mesh);
    m.AcquireMeshData(Matrix4x4f::identity);
    ParticleSystemParticles p;
    ResetParticles(p, 300);
    m.Start(system.GetReadOnlyState(), system.GetState(), p, Matrix4x4f::identity, 0, false);
    m.ReleaseMeshData();
    bool seen[3] = {};
    for (size_t i = 0; i < 300; ++i)
    {
        const float x = p.position.x[i], y = p.position.y[i];
        // onY means on the y axis, so x is 0, and onX the reverse. For the third edge x + y is 1,
        // as at (0.3, 0.7). A corner belongs to two edges: (1, 0) sets both onX and onHypotenuse.
        const bool onY = std::fabs(x) < 1e-5F, onX = std::fabs(y) < 1e-5F, onHypotenuse = std::fabs(x + y - 1.0F) < 1e-5F;
        EXPECT_TRUE(onX || onY || onHypotenuse) << x << " " << y;
        seen[0] |= onX;
        seen[1] |= onY;
        seen[2] |= onHypotenuse;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST_F(ParticleShapeMesh, ZeroNormalsLeaveNoVelocityAndTheAxisFallsBack)
{
    ParticleSystem& system = Make();
    // Two equal vertices give the triangle no area, yet vertex placement must still reach both
    // points. One lies off the z axis and one on it, which leads to the two different axes below.
    Mesh& mesh = MakeMesh({Vector3f(0, 3, 0), Vector3f(0, 0, 2), Vector3f(0, 0, 2)}, {{0, 1, 2}}, kPrimitiveTriangles, false);
    ShapeModule& m = system.GetShapeModule();
    m.placementMode = ShapeModule::kVertex;
    MeshShape(system, mesh);
    m.AcquireMeshData(Matrix4x4f::identity);
    ParticleSystemParticles p;
    // Switched on before the resize, so that the axis array has its 60 entries when Start writes
    // to it.
    p.SetUsesAxisOfRotation();
    ResetParticles(p, 60);
    m.Start(system.GetReadOnlyState(), system.GetState(), p, Matrix4x4f::identity, 0, true);
    m.ReleaseMeshData();
    bool sawPosition = false, sawUp = false;
    for (size_t i = 0; i < 60; ++i)
    {
        EXPECT_EQ(Vector3f::zero, p.velocity.xyz(i));
        const Vector3f axis = p.axisOfRotation.xyz(i);
        // The vertices have y 3 or 0, so 1 tells them apart. For (0, 3, 0) the cross product with
        // z is (−3, 0, 0), normalised to (−1, 0, 0). For (0, 0, 2) it is zero and cannot be
        // normalised, so the y axis is used.
        if (p.position.y[i] > 1.0F)
        {
            EXPECT_EQ(Vector3f(-1.0F, 0.0F, 0.0F), axis) << "z × the position (0, 3, 0)";
            sawPosition = true;
        }
        else
        {
            EXPECT_EQ(Vector3f::yAxis, axis) << "a position on the z axis gives no axis either";
            sawUp = true;
        }
    }
    EXPECT_TRUE(sawPosition && sawUp);
}

TEST_F(ParticleShapeMesh, ADestroyedRendererClearsTheCacheAndParticlesStayAtTheEmitter)
{
    ParticleSystem& system = Make();
    Mesh& mesh = MakeMesh({Vector3f(1, 1, 1), Vector3f(2, 1, 1), Vector3f(1, 2, 1)}, {{0, 1, 2}});
    GameObject& go = CreateGameObject("Renderer", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    go.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(&mesh));
    ShapeModule& m = system.GetShapeModule();
    m.type = ShapeModule::kMeshRenderer;
    m.m_MeshRenderer = PPtr<MeshRenderer>(go.QueryComponent<MeshRenderer>());
    m.AwakeFromLoad(&system, system.GetReadOnlyState());
    ASSERT_EQ(&mesh, m.cachedMesh);
    ASSERT_EQ(1u, m.triangles.size());
    // Only the object with the renderer goes; the mesh belongs to the fixture and lives on. The
    // cache must therefore be dropped because the renderer is lost, not because the mesh is.
    DestroyObjectHighLevel(&go);
    m.AcquireMeshData(Matrix4x4f::identity);
    EXPECT_EQ(nullptr, m.cachedMesh);
    EXPECT_FALSE(m.HoldsMeshData());
    ParticleSystemParticles p;
    ResetParticles(p, 3);
    m.Start(system.GetReadOnlyState(), system.GetState(), p, Matrix4x4f::identity, 0, false);
    // Every vertex has coordinates of at least 1, so a particle at zero cannot have been placed on
    // the mesh.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Vector3f::zero, p.position.xyz(i));
}

TEST_F(ParticleShapeMesh, AMeshRendererElsewhereEmitsOnItsOwnPlaceInBothSpaces)
{
    // The renderer's mesh lies where its object is: the system's matrices
    // come from the renderer's transform, so particles start on the mesh
    // (world space) or in its space (local space), not around the system.
    Mesh& mesh = MakeMesh({Vector3f(1, 1, 1), Vector3f(2, 1, 1), Vector3f(1, 2, 1)}, {{0, 1, 2}});
    GameObject& go = CreateGameObject("Elsewhere", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_Objects.push_back(&go);
    go.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(&mesh));
    // The vertices have x 1 or 2, so on the moved object they lie at x 11 or 12, the range checked
    // below.
    go.GetComponentTransform().SetPosition(Vector3f(10.0F, 0.0F, 0.0F));
    for (int space = 0; space < 2; ++space)
    {
        ParticleSystem& system = Make(space == 0 ? "LocalOnRenderer" : "WorldOnRenderer");
        system.SetSimulationSpace(space);
        ShapeModule& m = system.GetShapeModule();
        m.type = ShapeModule::kMeshRenderer;
        m.placementMode = ShapeModule::kVertex;
        m.m_MeshRenderer = PPtr<MeshRenderer>(go.QueryComponent<MeshRenderer>());
        m.AwakeFromLoad(&system, system.GetReadOnlyState());
        // Goes through the system and not straight to Start, so the matrix is the one the system
        // picks for this shape.
        system.Emit(6);
        ASSERT_EQ(6u, system.GetParticleCount());
        // Local-space particles are drawn through the system's matrix.
        Matrix4x4f localToWorld;
        Vector3f emitterScale, particleScale;
        ParticleSystem::UpdateLocalToWorldMatrixAndScales(system, localToWorld, emitterScale, particleScale);
        for (size_t i = 0; i < 6; ++i)
        {
            Vector3f p = system.GetParticles().position.xyz(i);
            // In local space the stored x is 1 or 2 and needs the matrix to reach 11 or 12. In
            // world space it is already there, and applying the matrix would move it twice.
            if (space == 0)
                p = localToWorld.MultiplyPoint3(p);
            EXPECT_TRUE(p.x >= 11.0F - 1e-4F && p.x <= 12.0F + 1e-4F) << (space == 0 ? "local" : "world") << " space: x " << p.x;
        }
        system.Stop();
        system.Clear();
        // Takes this pass's system out of the manager before the next pass makes its own.
        system.RemoveFromManager();
    }
}

TEST_F(ParticleShapeMesh, RendererMaterialsColourTheirSubMeshesColorFirstThenTint)
{
    ParticleSystem& system = Make();
    // The areas are 0.5, 4.5 and 0.5. The third sub-mesh is the first one wound the other way, and
    // there is no third material for it.
    Mesh& mesh = MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(0, 3, 0)},
                          {{0, 1, 2}, {3, 4, 5}, {0, 2, 1}});
    GameObject& go = CreateGameObject("Painted", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    go.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(&mesh));
    Material* both = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    Material* tintOnly = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    both->SetColor(Prismel::FastPropertyName("_Color"), ColorRGBAf(1, 0, 0, 1));
    both->SetColor(Prismel::FastPropertyName("_TintColor"), ColorRGBAf(0, 1, 0, 1));
    tintOnly->SetColor(Prismel::FastPropertyName("_TintColor"), ColorRGBAf(0, 0, 1, 1));
    MeshRenderer& renderer = *go.QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(2);
    renderer.SetMaterial(PPtr<Material>(both), 0);
    renderer.SetMaterial(PPtr<Material>(tintOnly), 1);
    ShapeModule& m = system.GetShapeModule();
    m.type = ShapeModule::kMeshRenderer;
    m.m_MeshRenderer = PPtr<MeshRenderer>(&renderer);
    m.AwakeFromLoad(&system, system.GetReadOnlyState());
    ASSERT_EQ(3u, m.triangles.size());
    // Largest first: sub-mesh 1's triangle, then the two unit ones.
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255), m.triangles[0].color) << "no _Color: the tint";
    // The last two triangles have equal areas, so their order is left open and the colours are
    // looked for in either place.
    bool sawRed = false, sawWhite = false;
    for (size_t k = 1; k < 3; ++k)
    {
        sawRed |= m.triangles[k].color == ColorRGBA32(255, 0, 0, 255);
        sawWhite |= m.triangles[k].color == ColorRGBA32(255, 255, 255, 255);
    }
    EXPECT_TRUE(sawRed) << "_Color wins over _TintColor";
    EXPECT_TRUE(sawWhite) << "a sub-mesh past the materials stays white";
    m.m_UseMeshColors = false;
    // The colours are stored in the table, so the changed flag shows only once the table is built
    // again.
    m.DidModifyMeshData();
    for (const MeshTriangleData& t : m.triangles)
        EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), t.color) << "without mesh colours the materials are not read";
    // The module lets go first, then the renderer goes, and last the materials it points to.
    m.MainThreadCleanup();
    DestroyObjectHighLevel(&go);
    DestroySingleObject(both);
    DestroySingleObject(tintOnly);
}

TEST_F(ParticleShapeMesh, AMeshWithoutSubMeshesIsNotCached)
{
    ParticleSystem& system = Make();
    Mesh& mesh = MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {});
    ASSERT_EQ(0u, mesh.GetSubMeshCount());
    // Set before the mesh is cached, so the index is already there when the empty mesh is looked
    // at. Limiting it to the sub-mesh count less one would turn 3 into −1.
    system.GetShapeModule().m_MeshMaterialIndex = 3;
    ShapeModule& m = MeshShape(system, mesh);
    EXPECT_EQ(nullptr, m.cachedMesh);
    EXPECT_TRUE(m.triangles.empty());
    m.CheckConsistency();
    EXPECT_EQ(3, m.m_MeshMaterialIndex) << "never clamped to −1";
}

TEST_F(ParticleShapeMesh, AcquireAndReleaseCountTheSharedData)
{
    ParticleSystem& system = Make();
    Mesh& mesh = MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {{0, 1, 2}});
    ShapeModule& m = MeshShape(system, mesh);
    m.AcquireMeshData(Matrix4x4f::identity);
    ASSERT_TRUE(m.HoldsMeshData());
    const SharedMeshData* held = m.meshData;
    m.AcquireMeshData(Matrix4x4f::identity);
    EXPECT_EQ(held, m.meshData) << "a second acquire while holding takes nothing more";
    // One release undoes both acquires, because the second took no further hold. Callers may thus
    // repeat an acquire without counting their calls.
    m.ReleaseMeshData();
    EXPECT_FALSE(m.HoldsMeshData());
    // Only the type changes, with no new AwakeFromLoad, so the type itself must keep
    // AcquireMeshData from taking the mesh again.
    m.type = ShapeModule::kBox;
    m.AcquireMeshData(Matrix4x4f::identity);
    EXPECT_FALSE(m.HoldsMeshData()) << "analytic shapes hold nothing";
}

TEST(ParticleShape, ProceduralBoundsOfEveryType)
{
    // radius 1, angle 30°, length 2, box (2, 4, 6); scale (1, 1, 1); speeds (0, 0):
    // the shape box alone; then speeds (1, 2) grow it by the direction box.
    const float s = std::sin(kAlpha30), c = std::cos(kAlpha30);
    // Half-width of a cone volume's far end: the radius 1 plus the length 2 times sine 0.5 gives
    // 2. Its height is 2 times the cosine, about 1.732.
    const float d = 1.0F + 2.0F * s;
    // lo and hi bound the shape at scale 1. dlo and dhi bound the directions a particle can take,
    // for a speed of 1.
    struct Case { int type; Vector3f lo, hi, dlo, dhi; };
    // One row for each type from 0 to 14, the range CheckConsistency allows; a new type needs its
    // row here. The box of type 5 spans half its size each way and heads only along +z. Rows 6, 13
    // and 14 expect a single point that spreads equally in all directions.
    const Case cases[] = {
        {0, Vector3f(-1, -1, -1), Vector3f(1, 1, 1), Vector3f(-1, -1, -1), Vector3f(1, 1, 1)},
        {1, Vector3f(-1, -1, -1), Vector3f(1, 1, 1), Vector3f(-1, -1, -1), Vector3f(1, 1, 1)},
        {2, Vector3f(-1, -1, 0), Vector3f(1, 1, 1), Vector3f(-1, -1, 0), Vector3f(1, 1, 1)},
        {3, Vector3f(-1, -1, 0), Vector3f(1, 1, 1), Vector3f(-1, -1, 0), Vector3f(1, 1, 1)},
        {4, Vector3f(-1, -1, 0), Vector3f(1, 1, 0), Vector3f(-s, -s, 0), Vector3f(s, s, 1)},
        {5, Vector3f(-1, -2, -3), Vector3f(1, 2, 3), Vector3f(0, 0, 0), Vector3f(0, 0, 1)},
        {6, Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(-1, -1, -1), Vector3f(1, 1, 1)},
        {7, Vector3f(-1, -1, 0), Vector3f(1, 1, 0), Vector3f(-s, -s, 0), Vector3f(s, s, 1)},
        {8, Vector3f(-d, -d, 0), Vector3f(d, d, 2 * c), Vector3f(-s, -s, 0), Vector3f(s, s, 1)},
        {9, Vector3f(-d, -d, 0), Vector3f(d, d, 2 * c), Vector3f(-s, -s, 0), Vector3f(s, s, 1)},
        {10, Vector3f(-1, -1, -0.1F), Vector3f(1, 1, 0.1F), Vector3f(-1, -1, -1), Vector3f(1, 1, 1)},
        {11, Vector3f(-1, -1, -0.1F), Vector3f(1, 1, 0.1F), Vector3f(-1, -1, -1), Vector3f(1, 1, 1)},
        {12, Vector3f(-1, -0.1F, -0.1F), Vector3f(1, 0.1F, 0.1F), Vector3f(0, 0, 0), Vector3f(0, 1, 0)},
        {13, Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(-1, -1, -1), Vector3f(1, 1, 1)},
        {14, Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(-1, -1, -1), Vector3f(1, 1, 1)},
    };
    for (const Case& k : cases)
    {
        // The radius is not set, so the rows depend on its default being 1.
        ShapeModule m;
        m.type = k.type;
        m.angle = 30.0F;
        m.length = 2.0F;
        m.boxX = 2.0F;
        m.boxY = 4.0F;
        m.boxZ = 6.0F;
        MinMaxAABB still;
        m.CalculateProceduralBounds(still, Vector3f::one, Vector2f(0.0F, 0.0F));
        EXPECT_TRUE(CompareApproximately(k.lo, still.GetMin(), 1e-5F)) << k.type;
        EXPECT_TRUE(CompareApproximately(k.hi, still.GetMax(), 1e-5F)) << k.type;
        MinMaxAABB moving;
        m.CalculateProceduralBounds(moving, Vector3f(2.0F, 2.0F, 2.0F), Vector2f(1.0F, 2.0F));
        const Vector3f lo2 = k.lo * 2.0F, hi2 = k.hi * 2.0F;
        // The scale 2 applies to the shape but not to the directions, which grow with the higher
        // speed, 2. For type 4 x begins at −2 and reaches −2 + 2 · −0.5 = −3, and its top z goes
        // from 0 to 2. No lo or dlo in the table is above 0 and no hi or dhi below, so the middle
        // term decides in every row.
        const Vector3f expectLo(std::min(lo2.x, std::min(lo2.x + 2 * k.dlo.x, k.dlo.x)), std::min(lo2.y, std::min(lo2.y + 2 * k.dlo.y, k.dlo.y)),
                                std::min(lo2.z, std::min(lo2.z + 2 * k.dlo.z, k.dlo.z)));
        const Vector3f expectHi(std::max(hi2.x, std::max(hi2.x + 2 * k.dhi.x, k.dhi.x)), std::max(hi2.y, std::max(hi2.y + 2 * k.dhi.y, k.dhi.y)),
                                std::max(hi2.z, std::max(hi2.z + 2 * k.dhi.z, k.dhi.z)));
        EXPECT_TRUE(CompareApproximately(expectLo, moving.GetMin(), 1e-5F)) << k.type;
        EXPECT_TRUE(CompareApproximately(expectHi, moving.GetMax(), 1e-5F)) << k.type;
    }
    ShapeModule random;
    random.type = ShapeModule::kBox;
    random.randomDirection = true;
    MinMaxAABB b;
    // The box keeps its default size, half a unit each way. Speed −3 counts as 3, so every axis
    // reaches −0.5 − 3 = −3.5. With its fixed direction the box would grow along z alone.
    random.CalculateProceduralBounds(b, Vector3f::one, Vector2f(-3.0F, -3.0F));
    EXPECT_TRUE(CompareApproximately(Vector3f(-3.5F, -3.5F, -3.5F), b.GetMin(), 1e-5F)) << "random directions: all ways, speeds made positive";
}
