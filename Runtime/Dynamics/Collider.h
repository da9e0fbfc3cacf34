#pragma once
// Collider (class 56, abstract): the base of every 3D collider component. A
// collider owns at most one kit shape (its user data: this collider). The
// shape lives on the actor of the nearest active Rigidbody on the collider's
// game object or up its parent chain, or, without one, on a static actor the
// collider makes for itself (user data null). The base sets the shape's
// flags, material, contact offset and filter words and keeps it in step
// with the Transform; the subclasses give the geometry.
//
// Filter words of a shape (simulation and query data):
// - word0: layer in bits 0-7, contact-report pair flags from bit 8;
// - word1 / word3: the collider's address, low and high 32 bits (high 0 on
//   32-bit targets), written by SelfPointerToWords;
// - word2 (simulation): 1 static actor, 2 dynamic actor, 4 continuous
//   detection, 8 continuous dynamic detection, 16 collisions disabled;
//   query data keeps 0 there (the vehicle tag uses bits 16-31).
//
// Conventions: main thread only, between simulation steps. Without a kit or
// a shape every setter stores its value (or, as the contact offset, does
// nothing) and getters answer stored or neutral values. Stored values are
// outside data: the subclasses clamp sizes before they reach the kit.
#include <vector>
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

class PhysicMaterial;
class Rigidbody;
class Transform;
struct RaycastHit;
class Ray;

class Collider : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(Collider, Korvi::Component, 56, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Filter word bits (word2 of the simulation data).
    enum
    {
        kFilterStaticActor = 1,
        kFilterDynamicActor = 2,
        kFilterContinuous = 4,
        kFilterContinuousDynamic = 8,
        kFilterDisabled = 16
    };
    // Transform-changed mask bits the colliders read.
    enum
    {
        kPositionChanged = 1,
        kRotationChanged = 2,
        kScaleChanged = 8,
        kParentChanged = 0x80,
        // A change of the collider's own pose values (centre, direction).
        kColliderPoseChanged = static_cast<int>(0x80000000u)
    };

    Collider(const MemLabelId& label, ObjectCreationMode mode);
    ~Collider() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Also without a deactivation first, nothing in the kit or in other
    // colliders' lists keeps pointing at a destroyed collider.
    void MainThreadCleanup() override;
    void SupportedMessagesDidChange(int mask) override;
    void Deactivate(DeactivateOperation operation) override;

    // --- Virtual operations of the collider family ---
    virtual void SetEnabled(bool enabled);
    virtual bool SupportsMaterial() const { return true; }
    virtual bool SupportsTrigger() const { return true; }
    virtual void SetIsTrigger(bool trigger);
    virtual bool GetIsTrigger() const { return m_IsTrigger; }
    // The body whose actor holds the shape; null for a static actor or
    // without a shape.
    virtual Rigidbody* GetRigidbody() const;
    virtual AABB GetBounds() const;
    virtual void Create(const Rigidbody* ignoreRigidbody) = 0;
    virtual void ScaleChanged() = 0;
    virtual void Cleanup();
    virtual void ReCreate();
    virtual void CreatePhysXObjIfNeeded();
    virtual void GetPositionAndRotation(const Transform& transform, Matrix4x4f& out) const;
    virtual void TransformChanged(int changeMask);
    virtual void FetchPoseFromTransform();

    bool GetEnabled() const { return m_Enabled; }

    // --- Placement ---
    void FinalizeCreate(korvipx::PxGeometry& geometry, const Rigidbody* ignoreRigidbody);
    void CreateShapeInternal(korvipx::PxGeometry& geometry, korvipx::PxRigidActor& actor, int collisionDetectionMode, bool disableCollision);
    Rigidbody* FindNewAttachedRigidbody(const Rigidbody* ignoreRigidbody) const;
    void RecreateCollider(const Rigidbody* ignoreRigidbody);
    void CreateWithoutIgnoreAttach();
    bool HasActorRigidbody() const;
    void RigidbodyMassDistributionChanged();

    // --- Properties ---
    PPtr<PhysicMaterial> GetMaterial() const { return m_Material; }
    void SetMaterial(PPtr<PhysicMaterial> material);
    // The kit material of the referenced physic material; null when it
    // does not resolve (the kit's first material is used then).
    korvipx::PxMaterial* GetPxMaterial() const;
    float GetContactOffset() const { return m_ContactOffset; }
    void SetContactOffset(float offset);
    void SetupLayer();
    void SetDisableCollision(bool disable);
    korvipx::PxShape* GetShape() const { return m_Shape; }

    // --- Geometry and queries ---
    void ClosestPointOnBounds(const Vector3f& position, Vector3f& closest, float& sqrDistance) const;
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const;

    // --- Ignore list (sorted by address, no duplicates) ---
    void IgnoreCollision(Collider* other, bool ignore);
    bool ShouldIgnoreCollision(const Collider* other) const;
    const std::vector<Collider*>& GetIgnoredColliders() const { return m_IgnoredColliders; }

    // --- Helpers shared with the reports, queries and subclasses ---
    void SelfPointerToWords(korvipx::PxU32& low, korvipx::PxU32& high) const;
    static Collider* WordsToPointer(korvipx::PxU32 low, korvipx::PxU32 high);
    bool GetRelativePositionAndRotation(const Transform& bodyTransform, Matrix4x4f& out) const;
    void GetPositionAndRotationUtility(const Transform& transform, const Vector3f& localCenter, Matrix4x4f& out) const;
    void FetchPoseFromTransformUtility(const Vector3f& localCenter);
    static void SetShapeLocalPoseAndWakeUpActor(korvipx::PxShape& shape, korvipx::PxRigidActor& actor, const Matrix4x4f& matrix);
    static korvipx::PxTransform MatrixToPxTransform(const Matrix4x4f& matrix);
    static AABB getShapeWorldBounds(const korvipx::PxShape& shape);
    // The shape flags for the trigger switch, the geometry and the actor.
    korvipx::PxU8 ComputeShapeFlags(korvipx::PxU8 flags, korvipx::PxGeometryType::Enum type, korvipx::PxRigidActor& actor) const;
    // The contact-report pair flags asked for by the supported-message mask.
    static korvipx::PxU32 ContactReportFlags(int supportedMessages);
    Transform& GetComponentTransform() const;

    // The local bounds of the game object's renderers and its renderer's
    // static batch index, for SmartReset. The renderers stand above physics
    // and install these; without them nothing can be measured.
    typedef bool LocalBoundsFunction(GameObject& gameObject, AABB& out);
    typedef int StaticBatchIndexFunction(GameObject& gameObject);
    static void SetRendererCallbacks(LocalBoundsFunction* bounds, StaticBatchIndexFunction* staticBatchIndex);
    static bool CalculateLocalBounds(GameObject& gameObject, AABB& out);
    static int GetStaticBatchIndex(GameObject& gameObject);

protected:
    void ForgetEverywhere();

    // The primitives' transform change: re-attachment, a rebuild on a
    // scale change, the new pose, and the body's mass when it matters.
    void PrimitiveTransformChanged(int changeMask);
    // A primitive's size changed: a live shape takes the new geometry (as on
    // a scale change) and its body recomputes its mass.
    void PrimitiveSizeChanged();
    // A primitive's centre moved: a live shape takes the new pose.
    void PrimitiveCenterChanged();
    // A shape's scale and pose follow its transform; the body's mass is
    // recomputed when the collider is not on the body's own game object or a
    // change in the mask came.
    void FollowTransformChange(int changeMask, int massChangeMask);

    PPtr<PhysicMaterial> m_Material;
    korvipx::PxShape* m_Shape;
    bool m_IsTrigger;
    bool m_Enabled;
    std::vector<Collider*> m_IgnoredColliders;
    float m_ContactOffset;
};

// The attached rigid body of the collider, else the collider itself.
Korvi::Component& AttachedRigidbodyOrCollider(Collider& collider);
