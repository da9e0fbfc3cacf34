// A stored 2D joint (distance, spring, hinge, slider, wheel, friction,
// fixed, relative or target) read through the streamed or the safe reader
// onto a game object with a 2D body, connected to a second body, woken as a
// scene load wakes it, and the world stepped once. The first byte picks the
// class (0-8; larger values wrap), the reader (bit 4: safe) and the byte
// order (bit 5); for the safe reader the second byte says how old the
// stored tree is: its version (bits 0-1: 1 to 4), the collide flag under
// its former name (bit 2) and the suspension's axis stored as the old
// vector field (bit 3). The rest is the object's bytes. Nothing may read
// outside them, and nothing they say may reach Box2D unchecked (its asserts
// would end the process): after the step every body pose and velocity is
// finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "External/Box2D/Box2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Physics2D/DistanceJoint2D.h"
#include "Runtime/Physics2D/FixedJoint2D.h"
#include "Runtime/Physics2D/FrictionJoint2D.h"
#include "Runtime/Physics2D/HingeJoint2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/RelativeJoint2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/SliderJoint2D.h"
#include "Runtime/Physics2D/SpringJoint2D.h"
#include "Runtime/Physics2D/TargetJoint2D.h"
#include "Runtime/Physics2D/WheelJoint2D.h"
#include "fuzz/FuzzPhysics.h"

namespace
{
    // The current tree made older: another version, former names.
    TypeTree OlderTree(const TypeTree& current, int form)
    {
        TypeTree tree(current);
        tree.GetMutableNode(tree.Root()).m_Version = static_cast<int16_t>(1 + (form & 3));
        for (size_t i = 0; i < tree.GetNodeCount(); i++)
        {
            TypeTreeIterator node(&tree, i);
            const char* name = tree.GetString(tree.GetNode(i).m_NameStrOffset);
            if ((form & 4) != 0 && std::strcmp(name, "m_EnableCollision") == 0)
                tree.AssignNameString(node, "m_CollideConnected");
            else if ((form & 8) != 0 && std::strcmp(name, "m_Angle") == 0 && !node.Father().IsNull() &&
                     std::strcmp(tree.GetString(tree.GetNode(node.Father().GetIndex()).m_NameStrOffset), "m_Suspension") == 0)
            {
                tree.AssignNameString(node, "m_LocalAxis");
                tree.AssignTypeString(node, "Vector2f");
            }
        }
        return tree;
    }

    template<class T>
    Joint2D& ReadJoint(GameObject& gameObject, dynamic_array<uint8_t>& bytes, bool safe, bool swap, int form)
    {
        const TypeTree tree = OlderTree(FuzzObjectTree<T>(), form);
        return FuzzReadComponent<T>(gameObject, bytes, tree, safe, swap);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 2)
        return 0;
    const int kind = (data[0] & 15) % 9;
    const bool safe = (data[0] & 16) != 0;
    const bool swap = (data[0] & 32) != 0;
    const int form = data[1];
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 2, data + size);
    FuzzSteppingPhysicsManager();
    Physics2DManager* manager = GetPhysicsManager2D();
    if (manager == nullptr)
        abort();

    GameObject& other = CreateGameObject("Other", "Transform", "Rigidbody2D", nullptr);
    other.GetComponentTransform().SetPosition(Vector3f(1.0f, 0.5f, 0.0f));
    GameObject& gameObject = CreateGameObject("Fuzzed", "Transform", "Rigidbody2D", nullptr);
    Joint2D& joint = kind == 0   ? ReadJoint<DistanceJoint2D>(gameObject, bytes, safe, swap, form)
                     : kind == 1 ? ReadJoint<SpringJoint2D>(gameObject, bytes, safe, swap, form)
                     : kind == 2 ? ReadJoint<HingeJoint2D>(gameObject, bytes, safe, swap, form)
                     : kind == 3 ? ReadJoint<SliderJoint2D>(gameObject, bytes, safe, swap, form)
                     : kind == 4 ? ReadJoint<WheelJoint2D>(gameObject, bytes, safe, swap, form)
                     : kind == 5 ? ReadJoint<FrictionJoint2D>(gameObject, bytes, safe, swap, form)
                     : kind == 6 ? ReadJoint<FixedJoint2D>(gameObject, bytes, safe, swap, form)
                     : kind == 7 ? ReadJoint<RelativeJoint2D>(gameObject, bytes, safe, swap, form)
                                 : ReadJoint<TargetJoint2D>(gameObject, bytes, safe, swap, form);
    // The stored reference resolves to nothing here; the connected body is
    // set as a loaded scene's reference would be.
    if (joint.UseConnectedBody())
        joint.SetConnectedBody(other.QueryComponent<Rigidbody2D>());
    gameObject.QueryComponent<Rigidbody2D>()->AwakeFromLoad(kDidLoadFromDisk);
    joint.AwakeFromLoad(kDidLoadFromDisk);
    manager->FixedUpdate();
    if (b2World* world = GetPhysicsWorld2D())
        for (const b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
        {
            FuzzCheckFinite(std::isfinite(body->GetPosition().x) && std::isfinite(body->GetPosition().y) && std::isfinite(body->GetAngle()),
                            "a body pose");
            FuzzCheckFinite(std::isfinite(body->GetLinearVelocity().x) && std::isfinite(body->GetLinearVelocity().y) &&
                                std::isfinite(body->GetAngularVelocity()),
                            "a body velocity");
        }
    DestroyObjectHighLevel(&gameObject, true);
    DestroyObjectHighLevel(&other, true);
    return 0;
}
