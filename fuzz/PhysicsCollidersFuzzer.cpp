// A stored collider, physic material or mesh collider's mesh read through
// the streamed or the safe reader, then made in a scene (on a body or
// static) and stepped once on the simulation back-end. The first byte picks
// the class (bits 0-2: box, sphere, capsule, physic material, mesh collider
// with a concave mesh, mesh collider with a convex hull), the reader (bit 3:
// safe), the byte order (bit 4) and a body under the collider (bit 5); the
// rest is the object's bytes (for mesh colliders, the Mesh's). Nothing may
// read outside them, and nothing they say may reach the simulation
// non-finite: after the step the body and its transform are finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/MeshCollider.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "fuzz/FuzzPhysics.h"

namespace
{
    template<class T>
    T& ReadCollider(GameObject& gameObject, dynamic_array<uint8_t>& bytes, bool safe, bool swap)
    {
        return FuzzReadComponent<T>(gameObject, bytes, FuzzObjectTree<T>(), safe, swap);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce(kFuzzQuietNullDevice);
    if (size < 1)
        return 0;
    const int kind = data[0] & 7;
    const bool safe = (data[0] & 8) != 0;
    const bool swap = (data[0] & 16) != 0;
    const bool withBody = (data[0] & 32) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    PhysicsManager& manager = *FuzzSteppingPhysicsManager();

    if (kind == 3)
    {
        PhysicMaterial* material = NewFuzzObject<PhysicMaterial>();
        FuzzReadObject(*material, bytes, FuzzObjectTree<PhysicMaterial>(), safe, swap);
        material->AwakeFromLoad(kDidLoadFromDisk);
        if (!std::isfinite(material->GetDynamicFriction()) || material->GetDynamicFriction() < 0.0f ||
            !(material->GetBounciness() >= 0.0f && material->GetBounciness() <= 1.0f))
            abort();
        // A shape with the material, stepped under a falling body.
        GameObject& ground = CreateGameObject("Ground", "Transform", "BoxCollider", nullptr);
        ground.QueryComponent<Collider>()->SetMaterial(PPtr<PhysicMaterial>(material));
        GameObject& ball = CreateGameObject("Ball", "Transform", "SphereCollider", "Rigidbody", nullptr);
        ball.GetComponentTransform().SetPosition(Vector3f(0, 1.1f, 0));
        manager.FixedUpdate();
        FuzzCheckFinite(ball.GetComponentTransform().GetPosition());
        DestroyObjectHighLevel(&ball, true);
        DestroyObjectHighLevel(&ground, true);
        DestroySingleObject(material);
        return 0;
    }

    GameObject& gameObject = CreateGameObject("Fuzzed", "Transform", nullptr);
    Rigidbody* body = nullptr;
    if (withBody)
    {
        body = NewFuzzObject<Rigidbody>();
        GameObject::AddComponentInternal(gameObject, *body);
        body->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    Mesh* mesh = nullptr;
    Collider* collider = nullptr;
    switch (kind)
    {
        case 0: collider = &ReadCollider<BoxCollider>(gameObject, bytes, safe, swap); break;
        case 1: collider = &ReadCollider<SphereCollider>(gameObject, bytes, safe, swap); break;
        case 2: collider = &ReadCollider<CapsuleCollider>(gameObject, bytes, safe, swap); break;
        default:
        {
            mesh = NewFuzzObject<Mesh>();
            FuzzReadObject(*mesh, bytes, FuzzObjectTree<Mesh>(), safe, swap);
            mesh->AwakeFromLoad(kDidLoadFromDisk);
            MeshCollider* meshCollider = NewFuzzObject<MeshCollider>();
            GameObject::AddComponentInternal(gameObject, *meshCollider);
            meshCollider->SetConvex(kind >= 5);
            meshCollider->SetSharedMesh(PPtr<Mesh>(mesh));
            collider = meshCollider;
            break;
        }
    }
    collider->AwakeFromLoad(kDidLoadFromDisk);
    (void)collider->GetBounds();
    manager.FixedUpdate();
    FuzzCheckFinite(gameObject.GetComponentTransform().GetPosition());
    if (body != nullptr)
    {
        FuzzCheckFinite(body->GetPosition());
        FuzzCheckFinite(body->GetVelocity());
    }
    DestroyObjectHighLevel(&gameObject, true);
    if (mesh != nullptr)
        DestroySingleObject(mesh);
    return 0;
}
