// A stored 2D physics settings object or 2D body read into a live object
// through the streamed or the safe reader, then woken as a scene load wakes
// it and stepped once. The first byte picks the class (bit 0: settings,
// body), the stored version (bit 1: version 1, always through the safe
// reader), the reader (bit 2: safe) and the byte order (bit 3); the rest is
// the object's bytes. Nothing may read outside them, and nothing the bytes
// say may reach Box2D non-finite (its asserts would end the process): after
// the step every body pose and the tunables are finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "External/Box2D/Box2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DStoredForms.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "fuzz/FuzzPhysics.h"

namespace
{
    template<class Stored>
    const TypeTree& OldTree()
    {
        static TypeTree* s_Tree = nullptr;
        if (s_Tree == nullptr)
        {
            s_Tree = new TypeTree(kMemTypeTree);
            Stored stored;
            stored.version = 1;
            ProxyTransfer proxy(*s_Tree, 0, nullptr, 0);
            proxy.Transfer(stored, "Base");
        }
        return *s_Tree;
    }

    void CheckWorld()
    {
        const float tunables[] = {b2_velocityThreshold, b2_maxLinearCorrection, b2_maxAngularCorrection, b2_maxTranslation,
                                  b2_maxRotation, b2_polygonRadius, b2_baumgarte, b2_toiBaugarte, b2_timeToSleep,
                                  b2_linearSleepTolerance, b2_angularSleepTolerance};
        for (float t : tunables)
            FuzzCheckFinite(std::isfinite(t), "a tunable");
        b2World* world = GetPhysicsWorld2D();
        if (world == nullptr)
            abort();
        FuzzCheckFinite(std::isfinite(world->GetGravity().x) && std::isfinite(world->GetGravity().y), "the gravity");
        for (const b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
            FuzzCheckFinite(std::isfinite(body->GetPosition().x) && std::isfinite(body->GetPosition().y) && std::isfinite(body->GetAngle()),
                            "a body pose");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const bool body = (data[0] & 1) != 0;
    const bool old = (data[0] & 2) != 0;
    const bool safe = old || (data[0] & 4) != 0;
    const bool swap = (data[0] & 8) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    FuzzSteppingPhysicsManager();
    Physics2DManager* manager = GetPhysicsManager2D();
    if (manager == nullptr)
        abort();

    if (!body)
    {
        Physics2DSettings* stored = NewFuzzObject<Physics2DSettings>();
        const TypeTree& tree = old ? OldTree<Physics2DSettingsStored>() : FuzzObjectTree<Physics2DSettings>();
        FuzzReadObject(*stored, bytes, tree, safe, swap);
        stored->AwakeFromLoad(kDidLoadFromDisk);
        if (stored->GetLayerCollisionMatrix().size() != Physics2DSettings::kNumLayers)
            abort();
        if (stored->GetVelocityIterations() < 1 || stored->GetVelocityIterations() > Physics2DSettings::kMaxIterations)
            abort();
        (void)stored->GetIgnoreLayerCollision(3, 5);
        manager->FixedUpdate();
        CheckWorld();
        // The next input starts from the defaults again.
        stored->Reset();
        stored->UpdateBox2DGravity();
        DestroySingleObject(stored);
        return 0;
    }

    GameObject& gameObject = CreateGameObject("Fuzzed", "Transform", nullptr);
    const TypeTree& tree = old ? OldTree<Rigidbody2DStored>() : FuzzObjectTree<Rigidbody2D>();
    Rigidbody2D& rigidbody = FuzzReadComponent<Rigidbody2D>(gameObject, bytes, tree, safe, swap);
    rigidbody.AwakeFromLoad(kDidLoadFromDisk);
    manager->FixedUpdate();
    CheckWorld();
    FuzzCheckFinite(gameObject.GetComponentTransform().GetPosition());
    FuzzCheckFinite(gameObject.GetComponentTransform().GetRotation());
    DestroyObjectHighLevel(&gameObject, true);
    return 0;
}
