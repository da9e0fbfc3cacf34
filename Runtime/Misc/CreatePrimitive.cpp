/*
 * Makes one of six ready game objects from a table row picked by the primitive type. The short
 * overload supplies the row's name and calls the long one, which creates the object with a
 * Transform, adds the mesh filter, collider and renderer by class name, and then fills in
 * whichever of them exist. The mesh is assigned before the collider is adjusted.
 */
#include "Runtime/Misc/CreatePrimitive.h"
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"

namespace
{
    struct PrimitiveRow
    {
        const char* name;
        const char* collider;
        const char* mesh;
    };
    // Indexed directly by PrimitiveType, so the rows must stay in the order of the enum: type 3
    // has to find Cube. Cylinder shares CapsuleCollider with Capsule.
    const PrimitiveRow kPrimitives[] = {
        {"Sphere", "SphereCollider", "New-Sphere.fbx"},
        {"Capsule", "CapsuleCollider", "New-Capsule.fbx"},
        {"Cylinder", "CapsuleCollider", "New-Cylinder.fbx"},
        {"Cube", "BoxCollider", "Cube.fbx"},
        {"Plane", "MeshCollider", "New-Plane.fbx"},
        {"Quad", "MeshCollider", "Quad.fbx"},
    };
    const int kPrimitiveCount = sizeof(kPrimitives) / sizeof(kPrimitives[0]);
    const float kPrimitiveCapsuleHeight = 2.0f;
}

GameObject* CreatePrimitive(int type)
{
    if (type < 0 || type >= kPrimitiveCount)
        return nullptr;
    return CreatePrimitive(kPrimitives[type].name, type);
}

GameObject* CreatePrimitive(const char* name, int type)
{
    // Checked again because callers can reach this overload directly with their own name.
    if (type < 0 || type >= kPrimitiveCount)
        return nullptr;
    const PrimitiveRow& row = kPrimitives[type];
    GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
    // A class this build lacks (or cannot make) is left out: the object is
    // still named and placed.
    for (const char* component : {"MeshFilter", row.collider, "MeshRenderer"})
    {
        // The text is dropped: a failed add is tolerated, and the queries below skip a component
        // that is not there.
        std::string error;
        if (Object::StringToClassID(component) != -1)
            AddComponent(gameObject, component, &error);
    }

    Mesh* mesh = static_cast<Mesh*>(GetBuiltinResourceManager().GetResource(Mesh::GetClassIDStatic(), row.mesh));
    if (MeshFilter* filter = gameObject.QueryComponent<MeshFilter>())
        filter->SetSharedMesh(PPtr<Mesh>(mesh));
    // Adding the collider already ran its SmartReset once, before the filter had a mesh; the box
    // and mesh colliders run it again now that the mesh is set.
    if (Collider* collider = gameObject.QueryComponent<Collider>())
    {
        // The cast below rests on the table: these two types are the rows that name
        // CapsuleCollider. A new row with that collider has to be added to this test to get the
        // height.
        if (type == kPrimitiveCapsule || type == kPrimitiveCylinder)
        {
            if (IPhysics* physics = GetIPhysics())
                physics->CapsuleColliderSetHeight(*static_cast<CapsuleCollider*>(collider), kPrimitiveCapsuleHeight);
        }
        else if (type != kPrimitiveSphere)
            collider->SmartReset();
    }
    if (MeshRenderer* renderer = gameObject.QueryComponent<MeshRenderer>())
        renderer->SetMaterial(PPtr<Material>(Material::GetDefaultDiffuseMaterial()), 0);
    return &gameObject;
}
