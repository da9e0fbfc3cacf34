#pragma once
// Effector2D (class 248, abstract): the base of the components that change
// how the colliders of their game object act on other bodies. A collider
// takes part when its used-by-effector flag is set. The base replaces the
// layer matrix by the effector's collider mask in the contact filter, hears
// of every shape contact that begins, is pre-solved or ends on such a
// collider (from the contact listener, before the listener's own records),
// keeps the contacts of effectors that act per step, and joins the module's
// list of effectors updated after each simulation step.
//
// Conventions:
// - Main thread only; the contact hooks run inside the world's step.
// - A recorded contact is one the world reported begun and not yet ended,
//   so its Box2D pointers stay valid while it is recorded.
// - Settings are outside data: magnitudes, angles, densities and drags
//   pass ClampFinite (a non-finite value keeps the old one, the default on
//   load) before the subclasses use them.
#include <cstdint>
#include "External/Box2D/Box2D.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider2D;

// Where an area or point effector's force acts or comes from.
enum EffectorSelection2D
{
    kEffectorSelectionRigidbody = 0,
    kEffectorSelectionCollider = 1
};

class Effector2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(Effector2D, Behaviour, 248, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct EffectorContact
    {
        EffectorContact() {}
        // side false: the effector is fixture A's collider.
        EffectorContact(bool side, Collider2D* effector, Collider2D* target, b2Contact* c);

        b2Body* effectorBody = nullptr;
        Collider2D* effectorCollider = nullptr;
        b2Fixture* effectorFixture = nullptr;
        int32_t effectorChildIndex = 0;
        b2Body* targetBody = nullptr;
        Collider2D* targetCollider = nullptr;
        b2Fixture* targetFixture = nullptr;
        int32_t targetChildIndex = 0;
        b2Contact* contact = nullptr;
        bool effectorIsFixtureA = true;

        // The target shape's box in its body's transform, skin included.
        void GetTargetAABB(b2AABB* aabb) const;
        // Groups by target body, then target fixture.
        static bool PredecateContactGrouping(const EffectorContact& a, const EffectorContact& b);
    };

    Effector2D(const MemLabelId& label, ObjectCreationMode mode);
    ~Effector2D() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void MainThreadCleanup() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    virtual void BeginContactCallback(EffectorContact& contact) = 0;
    virtual void PreSolveContactCallback(EffectorContact& contact) = 0;
    virtual void ContactUpdateCallback(float deltaTime) = 0;
    virtual bool UseContactUpdate() const = 0;
    virtual bool IgnoreContacts() const { return false; }
    virtual bool RequiresCollider() const { return true; }
    virtual bool DesignedForTrigger() const = 0;
    virtual bool DesignedForNonTrigger() const = 0;
    virtual void RecalculateContacts();

    // Called by the contact listener first, for every world callback.
    static void BeginContact(b2Contact* contact);
    static void PreSolveContact(b2Contact* contact);
    static void EndContact(b2Contact* contact);
    // The contact filter's test in place of the layer matrix when either
    // collider's effector uses its collider mask.
    static bool CheckEffectorColliderMask(const Collider2D* a, const Collider2D* b);
    // The effector of the collider's game object (null without one).
    static Effector2D* GetColliderEffector(const Collider2D* collider);

    bool GetUseColliderMask() const { return m_UseColliderMask; }
    void SetUseColliderMask(bool use);
    int GetColliderMask() const { return static_cast<int>(m_ColliderMask.m_Bits); }
    void SetColliderMask(int mask);

    const dynamic_array<EffectorContact>& GetContacts() const { return m_Contacts; }
    bool IsEffectorActive() const;

    static void InitializeClass();
    static void CleanupClass();

protected:
    void RemoveContact(const b2Contact* contact);
    // The last entry of the group that starts at `start` (same target body).
    const EffectorContact* FindContactGroupEnd(const EffectorContact* start) const;
    void WakeAllContacts();
    void SortContacts();
    // The world rotation of the effector's game object about z, in radians.
    float GetEffectorRotationAngle() const;

    // Force at a world point, waking the body; drags as v·1/(1 + dt·d).
    static void ApplyForceAtPoint(b2Body& body, const b2Vec2& force, const b2Vec2& point);
    static void ApplyLinearDrag(b2Body& body, float drag, float deltaTime);
    static void ApplyAngularDrag(b2Body& body, float drag, float deltaTime);
    // A variation draw in [0, 1].
    float VariationDraw() { return m_Random.GetFloat(); }

    dynamic_array<EffectorContact> m_Contacts;
    Rand m_Random;
    bool m_UseColliderMask;
    BitField m_ColliderMask;

private:
    ListNode<Effector2D> m_UpdateNode;
};

// The range shared by the effectors' magnitudes and variations.
const float kEffectorMaxMagnitude = 1000000.0f;
const float kEffectorMaxAngle = 359.9999f;
