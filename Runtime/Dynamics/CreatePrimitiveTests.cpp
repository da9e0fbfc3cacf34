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
    struct { int type; const char* name; int colliderClass; } cases[] = {
        {0, "Sphere", 135}, {1, "Capsule", 136}, {2, "Cylinder", 136}, {3, "Cube", 65}, {4, "Plane", 64}, {5, "Quad", 64}};
    for (auto& c : cases)
    {
        GameObject* gameObject = CreatePrimitive(c.type);
        ASSERT_NE(gameObject, nullptr);
        m_Objects.push_back(gameObject);
        EXPECT_STREQ(gameObject->GetName(), c.name);
        EXPECT_NE(gameObject->QueryComponent<MeshFilter>(), nullptr);
        MeshRenderer* renderer = gameObject->QueryComponent<MeshRenderer>();
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->GetMaterial(0).GetInstanceID(), PPtr<Material>(Material::GetDefaultDiffuseMaterial()).GetInstanceID());
        Collider* collider = gameObject->QueryComponent<Collider>();
        ASSERT_NE(collider, nullptr) << c.name;
        EXPECT_EQ(collider->GetClassID(), c.colliderClass);
        if (c.colliderClass == 136)
            EXPECT_EQ(static_cast<CapsuleCollider*>(collider)->GetHeight(), 2.0f);
    }
    GameObject* named = CreatePrimitive("Crate", kPrimitiveCube);
    ASSERT_NE(named, nullptr);
    m_Objects.push_back(named);
    EXPECT_STREQ(named->GetName(), "Crate");

    dynamic_array<Object*> before(kMemTempAlloc), after(kMemTempAlloc);
    Object::FindObjectsOfType(GameObject::GetClassIDStatic(), before);
    EXPECT_EQ(CreatePrimitive(6), nullptr);
    EXPECT_EQ(CreatePrimitive("Nothing", -1), nullptr);
    Object::FindObjectsOfType(GameObject::GetClassIDStatic(), after);
    EXPECT_EQ(before.size(), after.size());
}
} // namespace
