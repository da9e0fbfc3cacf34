// A stored 2D effector (area, point, platform, surface or buoyancy) or
// constant force, read through the streamed or the safe reader onto a game
// object whose box collider (used by the effector) rides a 2D body, with a
// second body overlapping it so that contacts begin; both are woken as a
// scene load wakes them and the world is stepped twice (contacts begin in
// the first step, the effector acts after each). The first byte picks the
// class (bits 0-2: area, point, platform, surface, buoyancy, constant force;
// 6 and 7 are area again), the reader (bit 3: safe), the byte order (bit 4)
// and whether the collider is a trigger (bit 5); the rest is the object's
// bytes. Nothing may read outside them, and nothing the bytes say may reach
// Box2D unchecked (its asserts would end the process): after the steps
// every body pose and velocity is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "External/Box2D/Box2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Physics2D/AreaEffector2D.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/BuoyancyEffector2D.h"
#include "Runtime/Physics2D/ConstantForce2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/PlatformEffector2D.h"
#include "Runtime/Physics2D/PointEffector2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/SurfaceEffector2D.h"
#include "fuzz/FuzzPhysics.h"

namespace
{
    template<class T>
    Behaviour& ReadBehaviour(GameObject& gameObject, dynamic_array<uint8_t>& bytes, bool safe, bool swap)
    {
        return FuzzReadComponent<T>(gameObject, bytes, FuzzObjectTree<T>(), safe, swap);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const int kind = data[0] & 7;
    const bool safe = (data[0] & 8) != 0;
    const bool swap = (data[0] & 16) != 0;
    const bool trigger = (data[0] & 32) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    FuzzSteppingPhysicsManager();
    Physics2DManager* manager = GetPhysicsManager2D();
    if (manager == nullptr)
        abort();

    GameObject& gameObject = CreateGameObject("Fuzzed", "Transform", "Rigidbody2D", "BoxCollider2D", nullptr);
    BoxCollider2D& box = *gameObject.QueryComponent<BoxCollider2D>();
    box.SetUsedByEffector(true);
    box.SetIsTrigger(trigger);
    Behaviour& read = kind == 1   ? ReadBehaviour<PointEffector2D>(gameObject, bytes, safe, swap)
                      : kind == 2 ? ReadBehaviour<PlatformEffector2D>(gameObject, bytes, safe, swap)
                      : kind == 3 ? ReadBehaviour<SurfaceEffector2D>(gameObject, bytes, safe, swap)
                      : kind == 4 ? ReadBehaviour<BuoyancyEffector2D>(gameObject, bytes, safe, swap)
                      : kind == 5 ? ReadBehaviour<ConstantForce2D>(gameObject, bytes, safe, swap)
                                  : ReadBehaviour<AreaEffector2D>(gameObject, bytes, safe, swap);
    GameObject& other = CreateGameObject("Other", "Transform", "Rigidbody2D", "CircleCollider2D", nullptr);
    other.GetComponentTransform().SetPosition(Vector3f(0.2f, 0.3f, 0.0f));
    box.AwakeFromLoad(kDidLoadFromDisk);
    gameObject.QueryComponent<Rigidbody2D>()->AwakeFromLoad(kDidLoadFromDisk);
    read.AwakeFromLoad(kDidLoadFromDisk);
    for (int step = 0; step < 2; step++)
    {
        if (kind == 5)
            read.FixedUpdate();
        manager->FixedUpdate();
    }
    if (b2World* world = GetPhysicsWorld2D())
        for (const b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
        {
            FuzzCheckFinite(std::isfinite(body->GetPosition().x) && std::isfinite(body->GetPosition().y) && std::isfinite(body->GetAngle()),
                            "a body pose");
            FuzzCheckFinite(std::isfinite(body->GetLinearVelocity().x) && std::isfinite(body->GetLinearVelocity().y) &&
                                std::isfinite(body->GetAngularVelocity()),
                            "a body velocity");
        }
    DestroyObjectHighLevel(&other, true);
    DestroyObjectHighLevel(&gameObject, true);
    return 0;
}
