#pragma once
// Rigidbody2D (class 50, sealed): the component that makes a game object a
// simulated 2D body. It owns one Box2D body (user data: this component),
// dynamic or kinematic, from Create (its game object active) to Cleanup.
// The 2D manager steps the world, writes the body's pose to the transform
// (parents first) and interpolates it between steps through the embedded
// movement state.
//
// Conventions:
// - Main thread only, between steps.
// - Angles are degrees at this interface, radians inside Box2D.
// - Without a body a setter only stores its field (where it has one) and a
//   getter answers the stated fallback; SetCenterOfMass, SetInertia,
//   SetPosition, SetRotation and the moves are dropped.
// - A non-finite argument keeps the old value with one warning naming the
//   component; finite values are clamped to the stated ranges.
#include "External/Box2D/Box2D.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/RootMotionData.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics2D/RigidbodyMovementState2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Transform;

enum RigidbodyInterpolation2D
{
    kNoInterpolation2D = 0,
    kInterpolate2D = 1,
    kExtrapolate2D = 2
};

enum RigidbodySleepMode2D
{
    kNeverSleep2D = 0,
    kStartAwake2D = 1,
    kStartAsleep2D = 2
};

enum RigidbodyConstraints2D
{
    kFreezePositionX2D = 1,
    kFreezePositionY2D = 2,
    kFreezeRotation2D = 4
};

enum ForceMode2D
{
    kForce2D = 0,
    kImpulse2D = 1
};

struct RaycastHit2D;
class Collider2D;
class Rigidbody2D : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(Rigidbody2D, Korvi::Component, 50, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    static constexpr float kMinMass = 0.0001f;
    static constexpr float kMaxMass = 1000000.0f;
    static constexpr float kMaxDrag = 1000000.0f;
    static constexpr float kMaxGravityScale = 1000000.0f;
    static constexpr float kMaxPosition = 1000000.0f;

    Rigidbody2D(const MemLabelId& label, ObjectCreationMode mode);
    ~Rigidbody2D() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Deactivate(DeactivateOperation operation) override;
    void MainThreadCleanup() override;

    void Create();
    void Cleanup(DeactivateOperation operation);
    void TransformChanged(int mask);
    void LayerChanged();
    void ApplyRootMotionBuiltin(RootMotionData* data);

    // The engine's mass rule, run by the Box2D layer for every mass reset
    // of a body owned by a component.
    static void ResetMassData(b2Body& body);

    b2Body* GetBody() const { return m_Body; }
    RigidbodyMovementState2D& GetMovementState() { return m_MovementState; }
    ListNode<Rigidbody2D>& GetBodyUpdateNode() { return m_BodyUpdateNode; }
    Transform& GetTransform() const;

    float GetMass() const { return m_Mass; }
    void SetMass(float mass);
    bool GetUseAutoMass() const { return m_UseAutoMass; }
    void SetUseAutoMass(bool automatic);
    Vector2f GetCenterOfMass() const;
    Vector2f GetWorldCenterOfMass() const;
    void SetCenterOfMass(const Vector2f& center);
    float GetInertia() const;
    void SetInertia(float inertia);
    float GetDrag() const { return m_LinearDrag; }
    void SetDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetAngularDrag(float drag);
    float GetGravityScale() const { return m_GravityScale; }
    void SetGravityScale(float scale);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetIsKinematic(bool kinematic);
    int GetInterpolation() const { return m_Interpolate; }
    void SetInterpolation(int mode);
    int GetSleepMode() const { return m_SleepingMode; }
    void SetSleepMode(int mode);
    int GetCollisionDetectionMode() const { return m_CollisionDetection; }
    void SetCollisionDetectionMode(int mode);
    void SetSleeping(bool sleeping);
    bool IsSleeping() const;
    void SetSimulated(bool simulated);
    bool GetSimulated() const;
    int GetConstraints() const { return m_Constraints; }
    void SetConstraints(int constraints);
    void SetFreezeRotation(bool freeze);

    Vector2f GetPosition() const;
    void SetPosition(const Vector2f& position);
    float GetRotation() const;
    void SetRotation(float degrees);
    void MovePosition(const Vector2f& position);
    void MoveRotation(float degrees);
    Vector2f GetVelocity() const;
    void SetVelocity(const Vector2f& velocity);
    float GetAngularVelocity() const;
    void SetAngularVelocity(float degrees);

    void AddForce(const Vector2f& force, int mode);
    void AddForceAtPosition(const Vector2f& force, const Vector2f& position, int mode);
    void AddRelativeForce(const Vector2f& force, int mode);
    void AddTorque(float torque, int mode);

    Vector2f GetPoint(const Vector2f& worldPoint) const;
    Vector2f GetRelativePoint(const Vector2f& localPoint) const;
    Vector2f GetVector(const Vector2f& worldVector) const;
    Vector2f GetRelativeVector(const Vector2f& localVector) const;
    Vector2f GetPointVelocity(const Vector2f& worldPoint) const;
    Vector2f GetRelativePointVelocity(const Vector2f& localPoint) const;

    // The colliders whose fixtures are on the body (each once), appended;
    // the number appended.
    int GetAttachedColliders(dynamic_array<Object*>& out) const;
    // Over the body's attached colliders: whether any touches the other
    // collider (false for null) or a collider on the mask's layers, and
    // whether any holds the world point.
    bool IsTouching(const Collider2D* other) const;
    bool IsTouchingLayers(int layerMask) const;
    bool OverlapPoint(const Vector2f& point) const;
    // Every attached collider swept from the body along direction for
    // distance, against the layers the body's layer collides with and never
    // its own colliders: the nearest hit of each collider met, by fraction,
    // the first maximum of them into hits. Answers the number written.
    int Cast(const Vector2f& direction, float distance, RaycastHit2D* hits, int maximum) const;
    // The game object's own active body, else the nearest ancestor's (never
    // the ignored one); null without.
    static Rigidbody2D* FindRigidbody(const GameObject* gameObject, const Rigidbody2D* ignore);

    void RecalculateContacts();
    void InformCollidersOfNewBody();
    void RecreateJoints();
    void CorrectBodyState();
    // Fixed rotation, then the freeze-x / freeze-y joints rebuilt (only
    // destroyed with destroyOnly).
    void UpdateConstraints(bool destroyOnly);
    b2Joint* GetFreezeJoint(int axis) const { return axis == 0 ? m_FreezeXJoint : m_FreezeYJoint; }

    // What a body asks of the colliders on its fixtures and the joints on
    // it; installed by those components (unset: nothing to ask).
    struct ComponentHooks
    {
        void (*recreateCollider)(Object& collider, bool keepContacts, Rigidbody2D* exclude) = nullptr;
        void (*cleanupCollider)(Object& collider) = nullptr;
        void (*recalculateColliderContacts)(Object& collider) = nullptr;
        // The collider's fixtures take the density the body's auto-mass
        // switch gives them.
        void (*updateColliderDensity)(Object& collider, Rigidbody2D& body) = nullptr;
        void (*destroyBodyCollisions)(Rigidbody2D& body) = nullptr;
        void (*recreateJoint)(Object& joint, bool flush) = nullptr;
        void (*cleanupJoint)(Object& joint, bool destroying) = nullptr;
    };
    static void SetComponentHooks(const ComponentHooks& hooks);
    static const ComponentHooks& GetComponentHooks();

private:
    b2Joint* CreateConstraintJoint(b2Body& body, const b2Vec2& axis);
    void ReanchorFreezeJoints();
    void PushStoredSettings();
    bool Warn(float value, const char* what);

    float m_Mass;
    float m_LinearDrag;
    float m_AngularDrag;
    float m_GravityScale;
    bool m_IsKinematic;
    bool m_UseAutoMass;
    int32_t m_Constraints;
    uint8_t m_Interpolate;
    uint8_t m_SleepingMode;
    uint8_t m_CollisionDetection;
    bool m_CenterOfMassOverride;
    bool m_InertiaOverride;
    Vector2f m_CenterOfMass;
    float m_Inertia;
    // Side by side: what the write-back reads of every body.
    ListNode<Rigidbody2D> m_BodyUpdateNode;
    b2Body* m_Body;
    RigidbodyMovementState2D m_MovementState;
    b2Joint* m_FreezeXJoint;
    b2Joint* m_FreezeYJoint;
};
