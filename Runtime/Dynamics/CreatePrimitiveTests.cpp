// Primitives as scripts make them: the name, the three components, the
// collider's fix-up (capsule height 2, boxes and meshes fitted to the
// renderer) and the default material; type 6 makes nothing.
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/MeshCollider.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Misc/CreatePrimitive.h"
#include "Runtime/Shaders/Material.h"

namespace
{
using CreatePrimitiveTest = PhysicsTest;

TEST_F(CreatePrimitiveTest, EachTypeGetsItsNameColliderAndRenderer)
{
    // Cylinder expects the same collider class ID as Capsule, 136, so both go through the height
    // check below.
    struct { int type; const char* name; int colliderClass; } cases[] = {
        {0, "Sphere", 135}, {1, "Capsule", 136}, {2, "Cylinder", 136}, {3, "Cube", 65}, {4, "Plane", 64}, {5, "Quad", 64}};
    for (auto& c : cases)
    {
        GameObject* gameObject = CreatePrimitive(c.type);
        ASSERT_NE(gameObject, nullptr);
        // Recorded before the remaining checks, because a failing ASSERT returns from the test at
        // once and would leave the object off the list.
        m_Objects.push_back(gameObject);
        EXPECT_STREQ(gameObject->GetName(), c.name);
        EXPECT_NE(gameObject->QueryComponent<MeshFilter>(), nullptr);
        MeshRenderer* renderer = gameObject->QueryComponent<MeshRenderer>();
        ASSERT_NE(renderer, nullptr);
        // Comparing instance IDs proves that the renderer refers to the default material itself
        // and not to a copy with equal settings.
        EXPECT_EQ(renderer->GetMaterial(0).GetInstanceID(), PPtr<Material>(Material::GetDefaultDiffuseMaterial()).GetInstanceID());
        Collider* collider = gameObject->QueryComponent<Collider>();
        ASSERT_NE(collider, nullptr) << c.name;
        EXPECT_EQ(collider->GetClassID(), c.colliderClass);
        if (c.colliderClass == 136)
        {
            EXPECT_EQ(static_cast<CapsuleCollider*>(collider)->GetHeight(), 2.0f);
        }
    }
    // A name given by the caller replaces the type's own, which would be Cube here.
    GameObject* named = CreatePrimitive("Crate", kPrimitiveCube);
    ASSERT_NE(named, nullptr);
    m_Objects.push_back(named);
    EXPECT_STREQ(named->GetName(), "Crate");

    // Equal object counts around the two refused types, 6 and -1, show that no half-built game
    // object is left behind.
    dynamic_array<Object*> before(kMemTempAlloc), after(kMemTempAlloc);
    Object::FindObjectsOfType(GameObject::GetClassIDStatic(), before);
    EXPECT_EQ(CreatePrimitive(6), nullptr);
    EXPECT_EQ(CreatePrimitive("Nothing", -1), nullptr);
    Object::FindObjectsOfType(GameObject::GetClassIDStatic(), after);
    EXPECT_EQ(before.size(), after.size());
}
} // namespace

// The built-in meshes the game-folder tool generates for the sphere,
// capsule, cylinder and plane primitives: the sizes their colliders assume,
// every index inside the vertices, and faces wound as the cube's are (the
// plain cross product of two edges points outwards), so closed shapes
// enclose a positive volume close to the analytic one.
#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"

namespace
{
// Measures each generated mesh in two ways: its bounds against the expected box, and the sum of
// its triangles' signed volumes against the analytic value.
TEST(BuiltinPrimitiveMeshes, HaveTheCollidersSizesAndFaceOutwards)
{
    const float pi = 3.14159265f;
    struct Case
    {
        BuiltinPrimitiveGeometry geometry;
        Vector3f min, max;
        float volume;  // 0 for the open plane
    };
    // With radius 0.5 the sphere holds about 0.524. The capsule adds that to a middle cylinder of
    // height 1 (0.785) for 1.309, and the cylinder of height 2 holds 1.571.
    const Case cases[] = {
        {MakeBuiltinSphereGeometry(), Vector3f(-0.5f, -0.5f, -0.5f), Vector3f(0.5f, 0.5f, 0.5f), 4.0f / 3.0f * pi * 0.125f},
        {MakeBuiltinCapsuleGeometry(), Vector3f(-0.5f, -1, -0.5f), Vector3f(0.5f, 1, 0.5f), pi * 0.25f + 4.0f / 3.0f * pi * 0.125f},
        {MakeBuiltinCylinderGeometry(), Vector3f(-0.5f, -1, -0.5f), Vector3f(0.5f, 1, 0.5f), pi * 0.25f * 2.0f},
        {MakeBuiltinPlaneGeometry(), Vector3f(-5, 0, -5), Vector3f(5, 0, 5), 0.0f},
    };
    for (const Case& c : cases)
    {
        const BuiltinPrimitiveGeometry& g = c.geometry;
        ASSERT_FALSE(g.indices.empty()) << g.name;
        ASSERT_EQ(g.indices.size() % 3, 0u) << g.name;
        Vector3f lo = g.positions[0], hi = g.positions[0];
        for (const Vector3f& p : g.positions)
        {
            lo = Vector3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = Vector3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        for (int axis = 0; axis < 3; axis++)
        {
            EXPECT_NEAR(lo[axis], c.min[axis], 1e-5f) << g.name << " axis " << axis;
            EXPECT_NEAR(hi[axis], c.max[axis], 1e-5f) << g.name << " axis " << axis;
        }
        float volume = 0.0f;
        for (size_t t = 0; t < g.indices.size(); t += 3)
        {
            // These must be ASSERTs: the next statement uses the three indices to read positions,
            // so the test has to stop at a bad one.
            ASSERT_LT(g.indices[t], g.positions.size()) << g.name;
            ASSERT_LT(g.indices[t + 1], g.positions.size()) << g.name;
            ASSERT_LT(g.indices[t + 2], g.positions.size()) << g.name;
            const Vector3f a = g.positions[g.indices[t]], b = g.positions[g.indices[t + 1]], d = g.positions[g.indices[t + 2]];
            // For a = (0,0,0), b = (0,0,1), d = (1,0,0) this gives (0,1,0), a face looking up.
            const Vector3f normal = Cross(b - a, d - a);
            // This is the signed volume of the tetrahedron from the origin to the triangle. Over a
            // closed surface the parts outside cancel, and a mesh wound inwards would sum to a
            // negative number.
            volume += Dot(a, normal) / 6.0f;
            // An open sheet encloses nothing, so its winding is checked triangle by triangle
            // instead.
            if (c.volume == 0.0f)
            {
                EXPECT_GT(normal.y, 0.0f) << g.name << " faces up";
            }
        }
        if (c.volume > 0.0f)
        {
            // Flat facets only approximate curved surfaces, hence the 5 percent: the sphere passes
            // between about 0.497 and 0.550.
            EXPECT_NEAR(volume, c.volume, c.volume * 0.05f) << g.name << " encloses its volume, faces outwards";
        }
    }
}
} // namespace
