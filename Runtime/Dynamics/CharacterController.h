#pragma once
// CharacterController (class 143, sealed): a collider that moves its game
// object as an upright capsule sliding along walls, climbing steps up to its
// step offset and refusing slopes steeper than its limit, without being a
// simulated body. It wraps one capsule controller of the kit's controller
// manager (one per physics scene). After each move the transform takes the
// controller's position, the velocity is recorded, and every contact of the
// move is sent to the game object as "OnControllerColliderHit".
//
// Conventions: main thread only. Stored and script values are outside
// data: a non-finite displacement or speed moves nothing; setters clamp as
// their texts say.
#include <vector>
#include "External/PhysX/PxCharacterController.h"
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingTypes.h"

struct RootMotionData;
class CharacterController;

// The query filter of a controller's moves.
class ControllerContactFilter : public korvipx::PxQueryFilterCallback
{
public:
    korvipx::PxQueryHitType::Enum preFilter(const korvipx::PxFilterData& filterData, const korvipx::PxShape* shape,
                                            const korvipx::PxRigidActor* actor, korvipx::PxHitFlags& queryFlags) override;
    korvipx::PxQueryHitType::Enum postFilter(const korvipx::PxFilterData&, const korvipx::PxQueryHit&) override
    {
        return korvipx::PxQueryHitType::eBLOCK;
    }
    void setCharacterControllerShape(korvipx::PxShape* shape) { m_Shape = shape; }

private:
    korvipx::PxShape* m_Shape = nullptr;
};

// Whether two controllers collide (one instance for all).
class ControllerFilterCallback : public korvipx::PxControllerFilterCallback
{
public:
    bool filter(const korvipx::PxController& a, const korvipx::PxController& b) override;
};

struct RecordedControllerColliderHit
{
    Collider* collider = nullptr;
    Vector3f point = Vector3f::zero;
    Vector3f normal = Vector3f::zero;
    Vector3f moveDirection = Vector3f::zero;
    float moveLength = 0.0f;
};

// The contacts of the running move (one instance for all), kept only for
// game objects that handle "OnControllerColliderHit".
class ControllerHitReport : public korvipx::PxUserControllerHitReport
{
public:
    void onShapeHit(const korvipx::PxControllerShapeHit& hit) override;
    void onControllerHit(const korvipx::PxControllersHit& hit) override;
    void onObstacleHit(const korvipx::PxControllerObstacleHit&) override {}
    void onHit(const korvipx::PxControllerHit& hit, Collider* collider);
    std::vector<RecordedControllerColliderHit> m_Hits;
};

class CharacterController : public Collider
{
    REGISTER_DERIVED_CLASS(CharacterController, Collider, 143, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };

    CharacterController(const MemLabelId& label, ObjectCreationMode mode);
    ~CharacterController() override;

    static void InitializeClass();
    static void CleanupClass() {}
    // The kit controller manager of the current physics scene.
    static void CreateControllerManager();
    static void CleanupControllerManager();
    static void UpdateControllerManager();
    static korvipx::PxControllerManager* GetControllerManager();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SmartReset() override;

    // --- Collider family ---
    void Create(const Rigidbody* ignoreRigidbody) override;
    void Cleanup() override;
    void ScaleChanged() override;
    void TransformChanged(int changeMask) override;
    AABB GetBounds() const override;
    bool SupportsMaterial() const override { return false; }
    void SetIsTrigger(bool trigger) override;

    // --- Moves ---
    // The collision flags of the move (1 sides, 2 above, 4 below); 0 without
    // a kit controller.
    int Move(const Vector3f& displacement);
    bool SimpleMove(const Vector3f& speed);
    bool IsGrounded() const { return (m_CollisionFlags & korvipx::PxControllerCollisionFlag::eCOLLISION_DOWN) != 0; }
    void ApplyRootMotionBuiltin(RootMotionData* data);

    // --- Properties ---
    const Vector3f& GetVelocity() const { return m_Velocity; }
    int GetCollisionFlags() const { return static_cast<int>(m_CollisionFlags); }
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    float GetSlopeLimit() const { return m_SlopeLimit; }
    void SetSlopeLimit(float limit);
    float GetStepOffset() const { return m_StepOffset; }
    void SetStepOffset(float offset);
    float GetSkinWidth() const { return m_SkinWidth; }
    void SetSkinWidth(float width);
    float GetMinMoveDistance() const { return m_MinMoveDistance; }
    void SetMinMoveDistance(float distance);
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    bool GetDetectCollisions() const { return m_DetectCollisions; }
    void SetDetectCollisions(bool detect);
    bool GetEnableOverlapRecovery() const { return m_EnableOverlapRecovery; }
    void SetEnableOverlapRecovery(bool enable);
    float GetVerticalSpeed() const { return m_VerticalSpeed; }

    // (scaled radius, scaled cylinder height), each at least 1e-5.
    Vector2f GetGlobalExtents() const;
    Vector3f GetWorldCenterPosition() const;
    // Reports what makes the description invalid; false when something is.
    bool ArePropertiesValidExplainErrors();
    korvipx::PxCapsuleController* GetController() const { return m_Controller; }

private:
    korvipx::PxCapsuleController* m_Controller;
    ControllerContactFilter m_ContactFilter;
    float m_MinMoveDistance;
    float m_SkinWidth;
    float m_SlopeLimit;
    float m_StepOffset;
    float m_Height;
    float m_Radius;
    Vector3f m_Center;
    bool m_DetectCollisions;
    float m_VerticalSpeed;
    Vector3f m_Velocity;
    Vector3f m_LastGroundedMotion;
    uint32_t m_CollisionFlags;
    double m_TimeOfLastMove;
    bool m_EnableOverlapRecovery;
};

void RegisterClass_CharacterController();
