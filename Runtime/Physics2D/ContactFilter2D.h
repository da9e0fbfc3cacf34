#pragma once
// The 2D world's contact filter and the table of collider pairs scripts
// told to ignore each other. Box2D asks the filter whenever the broad phase
// pairs two fixtures or a fixture is re-filtered. Main thread only.
#include <cstdint>
#include <sparsehash/dense_hash_map>
#include "External/Box2D/Box2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"

class Collider2D;

class ContactFilter2D : public b2ContactFilter
{
public:
    // In order, the first rule that decides ends it: two fixtures of which
    // neither is on a dynamic body nor a sensor never collide; a disabled
    // collider never does; the layer matrix (fixture A's row); the ignored
    // pairs.
    bool ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) override;
};

// The pairs, keyed as the contact records are (smaller instance ID first).
class IgnoredColliderPairs2D
{
public:
    IgnoredColliderPairs2D();
    ~IgnoredColliderPairs2D();
    // Nothing for null or identical colliders; unignoring a pair never
    // ignored recalculates nothing.
    void IgnoreCollision(Collider2D* a, Collider2D* b, bool ignore);
    bool GetIgnoreCollision(const Collider2D* a, const Collider2D* b) const;
    void DestroyColliderIgnoreCollisions(const Collider2D* collider);

private:
    google::dense_hash_map<ColliderPair2D, uint32_t, ColliderPairHashFunctor2D> m_Pairs;
};
