#pragma once
// Joint2D (class 230, abstract) and AnchoredJoint2D (class 229, abstract):
// the bases of the 2D joint components. A joint links the Rigidbody2D of its
// own game object (body A) to a connected Rigidbody2D or, without one, to
// the world's ground body (body B), through exactly one Box2D joint that the
// component owns: made when it becomes active and enabled, rebuilt when a
// setting changes that Box2D cannot change in place, destroyed when it is
// disabled, deactivated or destroyed. While a break limit is finite the joint
// is listed with the 2D physics manager, whose fixed step breaks it.
//
// Conventions:
// - Main thread only.
// - Settings are outside data: values pass ClampFinite (a non-finite value
//   keeps the old one, the default on load) before a definition is built.
// - Angles are degrees at the component, radians inside Box2D.
#include "External/Box2D/Box2D.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/LinkedList.h"

class Rigidbody2D;

class Joint2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(Joint2D, Behaviour, 230, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    Joint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~Joint2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(DeactivateOperation operation) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // The concrete type builds its Box2D joint.
    virtual void Create() = 0;
    // Destroys the Box2D joint; discard: forget state kept across
    // re-creations.
    virtual void Cleanup(bool discard);
    virtual bool SwapBodies() const { return false; }
    virtual bool UseConnectedBody() const { return true; }

    PPtr<Rigidbody2D> GetConnectedBody() const { return m_ConnectedRigidBody; }
    void SetConnectedBody(PPtr<Rigidbody2D> body);
    bool GetEnableCollision() const { return m_EnableCollision; }
    void SetEnableCollision(bool enable);
    float GetBreakForce() const { return m_BreakForce; }
    void SetBreakForce(float force);
    float GetBreakTorque() const { return m_BreakTorque; }
    void SetBreakTorque(float torque);
    // Zero without a Box2D joint or for a step below 0.0001 s.
    Vector2f GetReactionForce(float timeStep) const;
    float GetReactionTorque(float timeStep) const;

    void ReCreate(bool discard);
    // Listed for the break pass while either limit is finite.
    void AddBreakLimitsUpdate();
    bool IsListedForBreaking() const { return m_BreakNode.IsInList(); }
    b2Body* FetchBodyA() const;
    b2Body* FetchBodyB() const;
    void FinalizeCreateJoint(b2JointDef* definition);
    b2Joint* GetJoint() const { return m_Joint; }

    static void InitializeClass();
    static void CleanupClass();

protected:
    // The connected body when the reference resolves, else null.
    Rigidbody2D* GetConnectedRigidbody() const;
    Rigidbody2D* GetOwnRigidbody() const;
    // The common activity test: own object active, connected body (when
    // set) active.
    bool CanCreate() const;
    // The lossy world scale of the game object's transform (x, y).
    static Vector2f ScaleOf(const Korvi::Component* component);
    // A value in a field's range; non-finite keeps the old one.
    static float Clamped(float value, float low, float high, float old);

    PPtr<Rigidbody2D> m_ConnectedRigidBody;
    bool m_EnableCollision;
    float m_BreakForce;
    float m_BreakTorque;
    PPtr<Rigidbody2D> m_PreviousConnectedRigidBody;
    b2Joint* m_Joint;
    ListNode<Joint2D> m_BreakNode;
};

// The rest angle the hinge, slider and fixed joints keep across
// re-creations that do not discard it.
struct KeptReferenceAngle2D
{
    bool kept = false;
    float angle = 0.0f;  // radians

    // Before the Box2D joint goes: forget on discard, else keep its angle.
    void OnCleanup(bool discard, float liveAngle, bool hasJoint)
    {
        if (discard)
            kept = false;
        else if (hasJoint)
        {
            angle = liveAngle;
            kept = true;
        }
    }
    float ForCreate(const b2Body& a, const b2Body& b) const { return kept ? angle : b.GetAngle() - a.GetAngle(); }
};

// The limit state of a range (0 inactive, 1 at the lower end, 2 at the
// upper end, 3 equal ends): the library keeps none of its own any more, so
// it is worked out from the position as its solver does, within the slop.
inline int JointLimitState2D(bool enabled, float lower, float upper, float value, float slop)
{
    if (!enabled)
        return 0;
    if (upper - lower < 2.0f * slop)
        return 3;
    if (value <= lower + slop)
        return 1;
    if (value >= upper - slop)
        return 2;
    return 0;
}

class AnchoredJoint2D : public Joint2D
{
    REGISTER_DERIVED_CLASS(AnchoredJoint2D, Joint2D, 229, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AnchoredJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~AnchoredJoint2D() override;

    void Reset() override;
    void CheckConsistency() override;

    const Vector2f& GetAnchor() const { return m_Anchor; }
    virtual void SetAnchor(const Vector2f& anchor);
    const Vector2f& GetConnectedAnchor() const { return m_ConnectedAnchor; }
    virtual void SetConnectedAnchor(const Vector2f& anchor);
    bool GetAutoConfigureConnectedAnchor() const { return m_AutoConfigureConnectedAnchor; }
    void SetAutoConfigureConnectedAnchor(bool autoConfigure);

    // The two Box2D local anchors: the own anchor scaled, the connected one
    // scaled or placed where the own anchor is.
    void ConfigureAnchors(b2Vec2& localAnchorA, b2Vec2& localAnchorB);
    // The world distance between the two anchors.
    float ConfigureDistance(const b2Vec2& localAnchorA, const b2Vec2& localAnchorB) const;

protected:
    // The distance joint's length; rigid (frequency 0) holds it exactly, a
    // spring lets the length vary.
    static void SetDistanceForm(b2DistanceJoint& joint, float length, float frequencyHz);
    // The auto-distance of a creation, clamped to the distance's range.
    static float ClampDistance(float distance, float old) { return Clamped(distance, 0.005f, 1000000.0f, old); }

    bool m_AutoConfigureConnectedAnchor;
    Vector2f m_Anchor;
    Vector2f m_ConnectedAnchor;
};
