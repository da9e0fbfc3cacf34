// A stored 2D collider (box, circle, edge or polygon) or 2D physics material
// read through the streamed or the safe reader. A collider is read onto a
// game object with a 2D body, woken as a scene load wakes it, with the
// body, then stepped once; a polygon's paths also go straight through its
// convex decomposition. The first byte picks the class (bits 0-1: box,
// circle, edge, material; bit 4 turns edge into polygon), the reader (bit
// 2: safe) and the byte order (bit 3); the rest is the object's bytes. Nothing may read outside them, and nothing
// the bytes say may reach Box2D unchecked (its asserts would end the
// process): after the step every body pose is finite, and a material's
// values are within their clamps.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "External/Box2D/Box2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/EdgeCollider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "fuzz/FuzzPhysics.h"

namespace
{
    template<class T>
    Collider2D& ReadCollider(GameObject& gameObject, dynamic_array<uint8_t>& bytes, bool safe, bool swap)
    {
        return FuzzReadComponent<T>(gameObject, bytes, FuzzObjectTree<T>(), safe, swap);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const int kind = data[0] & 3;
    const bool safe = (data[0] & 4) != 0;
    const bool swap = (data[0] & 8) != 0;
    const bool polygon = kind == 2 && (data[0] & 16) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    FuzzSteppingPhysicsManager();
    Physics2DManager* manager = GetPhysicsManager2D();
    if (manager == nullptr)
        abort();

    if (kind == 3)
    {
        PhysicsMaterial2D* material = NewFuzzObject<PhysicsMaterial2D>();
        FuzzReadObject(*material, bytes, FuzzObjectTree<PhysicsMaterial2D>(), safe, swap);
        material->AwakeFromLoad(kDidLoadFromDisk);
        const float values[] = {material->GetFriction(), material->GetBounciness()};
        for (float v : values)
            if (!(v >= 0.0f && v <= PhysicsMaterial2D::kMaxValue))
                abort();
        DestroySingleObject(material);
        return 0;
    }

    GameObject& gameObject = CreateGameObject("Fuzzed", "Transform", "Rigidbody2D", nullptr);
    Collider2D& collider = kind == 0   ? ReadCollider<BoxCollider2D>(gameObject, bytes, safe, swap)
                           : kind == 1 ? ReadCollider<CircleCollider2D>(gameObject, bytes, safe, swap)
                           : polygon   ? ReadCollider<PolygonCollider2D>(gameObject, bytes, safe, swap)
                                       : ReadCollider<EdgeCollider2D>(gameObject, bytes, safe, swap);
    if (polygon && static_cast<PolygonCollider2D&>(collider).GetPoly().GetTotalPointCount() <= PolygonCollider2D::kMaxPoints)
    {
        dynamic_array<b2PolygonShape> block(kMemTempAlloc);
        dynamic_array<b2Shape*> shapes(kMemTempAlloc);
        Matrix4x4f identity;
        identity.SetIdentity();
        static_cast<PolygonCollider2D&>(collider).ExtractConvexShapes(block, shapes, identity);
        if (shapes.size() != block.size())
            abort();
    }
    collider.AwakeFromLoad(kDidLoadFromDisk);
    gameObject.QueryComponent<Rigidbody2D>()->AwakeFromLoad(kDidLoadFromDisk);
    manager->FixedUpdate();
    if (b2World* world = GetPhysicsWorld2D())
        for (const b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
            FuzzCheckFinite(std::isfinite(body->GetPosition().x) && std::isfinite(body->GetPosition().y) && std::isfinite(body->GetAngle()),
                            "a body pose");
    for (const b2Fixture* fixture : collider.GetFixtures())
        if (fixture->GetShape()->m_radius < 0.0f || !std::isfinite(fixture->GetShape()->m_radius))
            abort();
    DestroyObjectHighLevel(&gameObject, true);
    return 0;
}
