// A stored physics manager, rigid body or constant force read into a live
// object through the streamed or the safe reader, then woken as a scene
// load wakes it and stepped once on the simulation back-end. The first byte
// picks the class (bits 0-1: manager, body, constant force, body of the old
// version), the reader (bit 2: safe) and the byte order (bit 3); the rest is
// the object's bytes. Nothing may read outside them, and nothing the bytes
// say may reach the simulation non-finite: after the step every body pose
// is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/ConstantForce.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/RigidbodyStoredVersion1.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "fuzz/FuzzPhysics.h"

namespace
{
    const TypeTree& OldBodyTree()
    {
        static TypeTree* s_Tree = nullptr;
        if (s_Tree == nullptr)
        {
            s_Tree = new TypeTree(kMemTypeTree);
            RigidbodyStoredVersion1 body;
            ProxyTransfer proxy(*s_Tree, 0, nullptr, 0);
            proxy.Transfer(body, "Base");
        }
        return *s_Tree;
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
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    PhysicsManager& manager = *FuzzSteppingPhysicsManager();

    if (kind == 0)
    {
        PhysicsManager* stored = NewFuzzObject<PhysicsManager>();
        FuzzReadObject(*stored, bytes, FuzzObjectTree<PhysicsManager>(), safe, swap);
        stored->AwakeFromLoad(kDidLoadFromDisk);
        FuzzCheckFinite(stored->GetGravity());
        if (stored->GetLayerCollisionMatrix().size() != PhysicsManager::kNumLayers)
            abort();
        (void)stored->GetIgnoreCollision(3, 5);
        DestroySingleObject(stored);
        manager.AwakeFromLoad(kDidLoadFromDisk);
        return 0;
    }

    // A body (and on request its constant force) on a fresh game object.
    GameObject& gameObject = CreateGameObject("Fuzzed", "Transform", nullptr);
    Rigidbody* body = NewFuzzObject<Rigidbody>();
    GameObject::AddComponentInternal(gameObject, *body);
    ConstantForce* force = nullptr;
    if (kind == 2)
    {
        force = NewFuzzObject<ConstantForce>();
        GameObject::AddComponentInternal(gameObject, *force);
        FuzzReadObject(*force, bytes, FuzzObjectTree<ConstantForce>(), safe, swap);
    }
    else
    {
        const TypeTree& tree = kind == 3 ? OldBodyTree() : FuzzObjectTree<Rigidbody>();
        FuzzReadObject(*body, bytes, tree, safe || kind == 3, swap);
    }
    body->AwakeFromLoad(kDidLoadFromDisk);
    if (force != nullptr)
        force->FixedUpdate();
    manager.FixedUpdate();
    FuzzCheckFinite(body->GetPosition());
    FuzzCheckFinite(body->GetVelocity());
    FuzzCheckFinite(gameObject.GetComponentTransform().GetPosition());
    DestroyObjectHighLevel(&gameObject, true);
    return 0;
}
