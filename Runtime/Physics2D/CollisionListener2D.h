#pragma once
// The contact listener of the 2D world: one collision record per pair of
// colliders that touch, kept from Box2D's begin, pre-solve and end
// callbacks, and the report pass after each fixed step that turns the
// records into the collision and trigger messages of both sides.
//
// Conventions:
// - Main thread only; the callbacks run inside the step.
// - Records hold plain pointers: a collider or body that goes away drops
//   its records first (DestroyColliderCollisions, DestroyRigidbodyCollisions),
//   and the report pass runs with immediate destruction disabled.
#include <cstdint>
#include <sparsehash/dense_hash_map>
#include "External/Box2D/Box2D.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider2D;
class Rigidbody2D;

struct Collision2D
{
    enum ContactMode
    {
        kContactRemoved = 0,
        kContactEnter = 1,
        kContactExit = 2,
        kContactEnterExit = 3,
        kContactStay = 4,
        kContactRecreated = 5
    };

    Rigidbody2D* rigidbody = nullptr;
    Rigidbody2D* otherRigidbody = nullptr;
    Collider2D* collider = nullptr;
    Collider2D* otherCollider = nullptr;
    int32_t contactCount = 0;
    int32_t touchCount = 0;
    b2WorldManifold worldManifold;
    Vector2f relativeVelocity = Vector2f(0.0f, 0.0f);
    int32_t contactMode = kContactRemoved;
    // Set while the record is delivered to the `collider` side.
    bool reportFlipped = false;
    bool isTrigger = false;
    bool enterReported = false;
    bool contactEnabled = false;
};

// A pair of colliders, the smaller instance ID first. The IDs are kept
// beside the pointers so that hashing never reads a collider.
struct ColliderPair2D
{
    Collider2D* first = nullptr;
    Collider2D* second = nullptr;
    int32_t firstID = 0;
    int32_t secondID = 0;
    bool operator==(const ColliderPair2D& other) const { return first == other.first && second == other.second; }
    bool Contains(const Collider2D* collider) const { return first == collider || second == collider; }
};

ColliderPair2D MakeColliderPair2D(Collider2D* a, Collider2D* b);

// A new managed Collision2D of the record as the side it is delivered to
// sees it (the `collider` side while reportFlipped is set); null without the
// record or when the engine assembly lacks the class or one of its fields.
ScriptingObjectPtr ConvertCollision2DToScripting(const Collision2D* collision);

// In line: every contact callback looks its pair up at least once.
struct ColliderPairHashFunctor2D
{
    size_t operator()(const ColliderPair2D& pair) const
    {
        const uint32_t a = static_cast<uint32_t>(pair.firstID), b = static_cast<uint32_t>(pair.secondID);
        uint32_t h = a + 0x7ED55D16u + (a << 12);
        h = h ^ 0xC761C23Cu ^ b ^ (h >> 19);
        const uint32_t g = h + (h << 5);
        return static_cast<size_t>((g + 0xE9F8CC1Du) ^ ((g + 0x165667B1u) << 9));
    }
};

class CollisionListener2D : public b2ContactListener
{
public:
    typedef google::dense_hash_map<ColliderPair2D, Collision2D, ColliderPairHashFunctor2D> CollisionMap;

    CollisionListener2D();
    ~CollisionListener2D() override;

    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact* contact) override;
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;

    void ReportCollisions();
    void SetColliderCollisions(Collider2D* collider, Collision2D::ContactMode mode);
    void DestroyColliderCollisions(Collider2D* collider);
    void DestroyRigidbodyCollisions(Rigidbody2D* rigidbody);
    bool IsTouching(const Collider2D* a, const Collider2D* b) const;
    bool IsTouchingLayers(const Collider2D* collider, int layerMask) const;

    static void InvalidateColliderCollisions(dynamic_array<Collision2D>& reports, const Collider2D* collider);
    static bool ShouldIgnoreContact(const int32_t& mode);

    const CollisionMap& GetCollisions() const { return m_Collisions; }
    // Forgets every record (a new world).
    void Clear();

private:
    // The record of the two fixtures' colliders; null without one.
    Collision2D* FindRecord(Collider2D* a, Collider2D* b);

    CollisionMap m_Collisions;
    dynamic_array<Collision2D> m_Reports;
    // The mode of each report entry when the pass began, which picks its
    // message.
    dynamic_array<int32_t> m_ReportModes;
};
