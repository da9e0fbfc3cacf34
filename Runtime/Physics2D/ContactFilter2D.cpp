/*
 * Decides which fixture pairs may make contact and keeps the collider pairs told to ignore each
 * other. ShouldCollide goes from body types and enabled state through an effector mask or the
 * layer matrix to the ignored pairs, which it asks for through the Physics2DManager. The pair
 * table shares the listener's key, so (a, b) and (b, a) are one entry.
 */
#include "Runtime/Physics2D/ContactFilter2D.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"

namespace
{
    Collider2D* FilterColliderOf(b2Fixture* fixture) { return reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer); }
    bool FilterColliderEnabled(const Collider2D* collider) { return collider != nullptr && collider->GetEnabled(); }
    bool FilterUsesEffectorMask(const Collider2D& collider)
    {
        // An effector's mask counts only if the collider is used by an effector, one is found, and
        // it has its mask turned on.
        if (!collider.GetUsedByEffector())
            return false;
        const Effector2D* effector = Effector2D::GetColliderEffector(&collider);
        return effector != nullptr && effector->GetUseColliderMask();
    }
    int FilterLayerOf(const Collider2D& collider)
    {
        const GameObject* gameObject = collider.GetGameObjectPtr();
        // No game object means layer 0 here, so the matrix still applies.
        return gameObject != nullptr ? static_cast<int>(gameObject->GetLayer()) : 0;
    }
}

bool ContactFilter2D::ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB)
{
    // A solid kinematic fixture against a solid static one stops here; if either is a sensor, the
    // later rules decide.
    if (fixtureA->GetBody()->GetType() != b2_dynamicBody && fixtureB->GetBody()->GetType() != b2_dynamicBody && !fixtureA->IsSensor() &&
        !fixtureB->IsSensor())
        return false;
    Collider2D* a = FilterColliderOf(fixtureA);
    Collider2D* b = FilterColliderOf(fixtureB);
    // Fixtures made by the engine's own code without a collider collide.
    if (a == nullptr || b == nullptr)
        return true;
    if (!FilterColliderEnabled(a) || !FilterColliderEnabled(b))
        return false;
    if (FilterUsesEffectorMask(*a) || FilterUsesEffectorMask(*b))
    {
        // The effector's mask takes the layer matrix's place.
        if (!Effector2D::CheckEffectorColliderMask(a, b))
            return false;
    }
    else if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
    {
        const int layerA = FilterLayerOf(*a), layerB = FilterLayerOf(*b);
        // A layer outside 0 to 31 has no place in the matrix, so the pair passes this rule.
        if (layerA >= 0 && layerA < 32 && layerB >= 0 && layerB < 32 && settings->GetIgnoreLayerCollision(layerA, layerB))
            return false;
    }
    const Physics2DManager* manager = GetPhysicsManager2D();
    return manager == nullptr || !manager->GetIgnoreCollision(a, b);
}

IgnoredColliderPairs2D::IgnoredColliderPairs2D()
{
    ColliderPair2D deleted;
    // Must differ from the empty key, which has null pointers.
    deleted.first = deleted.second = reinterpret_cast<Collider2D*>(~uintptr_t(0));
    m_Pairs.set_empty_key(ColliderPair2D());
    m_Pairs.set_deleted_key(deleted);
}

IgnoredColliderPairs2D::~IgnoredColliderPairs2D() {}

void IgnoredColliderPairs2D::IgnoreCollision(Collider2D* a, Collider2D* b, bool ignore)
{
    if (a == nullptr || b == nullptr || a == b)
        return;
    const ColliderPair2D key = MakeColliderPair2D(a, b);
    // Ignoring a pair that is already ignored still recalculates both colliders.
    if (ignore)
        m_Pairs[key] = 1;
    else if (m_Pairs.erase(key) == 0)
        return;
    // The table is changed first, so filtering triggered from here sees the new state.
    key.first->RecalculateContacts();
    key.second->RecalculateContacts();
}

bool IgnoredColliderPairs2D::GetIgnoreCollision(const Collider2D* a, const Collider2D* b) const
{
    if (a == nullptr || b == nullptr || a == b || m_Pairs.empty())
        return false;
    return m_Pairs.find(MakeColliderPair2D(const_cast<Collider2D*>(a), const_cast<Collider2D*>(b))) != m_Pairs.end();
}

void IgnoredColliderPairs2D::DestroyColliderIgnoreCollisions(const Collider2D* collider)
{
    for (auto it = m_Pairs.begin(); it != m_Pairs.end();)
    {
        // Steps on before the erase, which only marks the slot.
        auto current = it++;
        if (current->first.Contains(collider))
            m_Pairs.erase(current);
    }
}
