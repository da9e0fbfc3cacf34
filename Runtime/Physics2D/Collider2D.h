#pragma once
// Collider2D (class 53, abstract): the base of the 2D colliders. It picks
// the Box2D body its shapes belong to (its own Rigidbody2D, an ancestor's,
// else the world's static ground body), turns the shapes a subclass builds
// in that body's frame into fixtures with the material, density and trigger
// flag, and keeps them in step with transform, layer and property changes.
//
// Conventions:
// - Main thread only, between steps.
// - Every fixture's user data is its collider; all fixtures of a collider
//   are on one body.
// - Shape sizes, offsets and points are outside data: they are clamped and
//   validated before Box2D sees them; a shape that cannot be built leaves no
//   fixture and shape state 1.
#include "External/Box2D/Box2D.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/dynamic_array.h"

class PhysicsMaterial2D;
class Polygon2D;
class Rigidbody2D;
class Transform;

struct RaycastHit2D;
class Collider2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(Collider2D, Behaviour, 53, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 1 };
    enum ShapeState
    {
        kShapeCreated = 0,
        kShapeInvalid = 1,
        kShapePartial = 2
    };
    static constexpr float kMaxDensity = 1000000.0f;
    // No shape point lies farther than 1000000 from the world's origin:
    // beyond it Box2D's distance and time-of-impact routines lose their
    // precision and the library's asserts end the process.
    static constexpr float kMaxPointDistanceSquared = 1e12f;

    Collider2D(const MemLabelId& label, ObjectCreationMode mode);
    ~Collider2D() override;

    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Deactivate(DeactivateOperation operation) override;
    void MainThreadCleanup() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Each subclass builds its shapes in the chosen body's frame and hands
    // them to FinalizeCreate.
    virtual void CreateInternal(Rigidbody2D* ignore) = 0;
    virtual void SetPolygon2D(Polygon2D*) {}

    void RecreateCollider(bool keepContacts, Rigidbody2D* ignore);
    void Cleanup(bool keepContacts);
    // shapes null: one fixture from the definition (with a mass update);
    // else one fixture per shape.
    void FinalizeCreate(const Matrix4x4f& matrix, b2FixtureDef& def, b2Body* body, const dynamic_array<b2Shape*>* shapes);
    void CalculateColliderTransformation(b2Body** outBody, Matrix4x4f& outMatrix, Rigidbody2D* ignore) const;

    const Vector2f& GetOffset() const { return m_Offset; }
    void SetOffset(const Vector2f& offset);
    bool GetIsTrigger() const { return m_IsTrigger; }
    void SetIsTrigger(bool trigger);
    PPtr<PhysicsMaterial2D> GetMaterial() const { return m_Material; }
    void SetMaterial(PPtr<PhysicsMaterial2D> material);
    float GetDensity() const { return m_Density; }
    void SetDensity(float density);
    bool GetUsedByEffector() const { return m_UsedByEffector; }
    void SetUsedByEffector(bool used) { m_UsedByEffector = used; }

    // The body of the fixtures when it is not static; with search, else the
    // game object's own Rigidbody2D, else the nearest ancestor's.
    Rigidbody2D* GetAttachedRigidbody(bool search) const;
    b2Body* GetAttachedBody() const { return m_Fixtures.empty() ? nullptr : m_Fixtures[0]->GetBody(); }
    const dynamic_array<b2Fixture*>& GetFixtures() const { return m_Fixtures; }
    int GetShapeState() const { return m_ShapeState; }
    AABB GetBounds() const;
    bool OverlapPoint(const Vector2f& point) const;
    bool IsTouching(const Collider2D* other) const;
    bool IsTouchingLayers(int layerMask) const;
    // A ray from the collider's offset point that never meets the collider
    // itself, and a sweep of its own shapes (skipping its body's other
    // colliders with ignoreSiblings), against the layers its layer collides
    // with: the first maximum hits into hits, answering their number.
    int Raycast(const Vector2f& direction, float distance, int layerMask, float minDepth, float maxDepth, RaycastHit2D* hits,
                int maximum) const;
    int Cast(const Vector2f& direction, float distance, bool ignoreSiblings, RaycastHit2D* hits, int maximum) const;

    // The friction and bounciness the fixtures take: the collider's
    // material, else the settings' default material, else 0.4 and 0; the
    // material used (null for the fallback).
    PhysicsMaterial2D* GetColliderMaterialState(float& friction, float& bounciness) const;
    void UpdateColliderMaterialState();
    void UpdateColliderDensityState(Rigidbody2D* body);
    void WakeAllBodyContacts();
    void RecalculateContacts();
    void TransformChanged(int mask);
    void LayerChanged();

    Transform& GetTransform() const;

protected:
    void SetShapeState(int state) { m_ShapeState = state; }
    bool IsLive() const;

    PPtr<PhysicsMaterial2D> m_Material;
    Vector2f m_Offset;
    float m_Density;
    bool m_IsTrigger;
    bool m_UsedByEffector;

private:
    Vector3f CurrentBodyScale(const b2Body* body) const;

    int m_ShapeState;
    dynamic_array<b2Fixture*> m_Fixtures;
    Matrix4x4f m_CreationTransform;
    Vector3f m_CreationBodyScale;
};

namespace PhysicsUtility2D
{
    // The turn about z alone of a rotation (z and w negated first when w is
    // negative).
    Quaternionf ZRotFromFullRot(const Quaternionf& rotation);
    // The points of a convex polygon Box2D accepts, in place: welded,
    // wrapped into their convex hull (3 to 8 points), no edge or area below
    // the library's limits. False (count 0) when they do not make one.
    bool ValidatePolygonShape(b2Vec2* points, int& count);
}
