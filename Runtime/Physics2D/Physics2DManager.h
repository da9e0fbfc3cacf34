#pragma once
// The 2D physics module's spine. Physics2DManager implements IPhysics2D and
// keeps the lists the components fill: bodies by transform depth (64 lists;
// depth 63 and deeper share the last), effectors that update per step,
// joints with a finite break limit and the interpolated bodies' movement
// states. Physics2DState owns the one Box2D world with its static ground
// body, contact listener and contact filter.
//
// Conventions:
// - Main thread only; Box2D's callbacks run inside the step on this thread.
// - The manager exists from the module's initialise callback to its cleanup;
//   the state from Physics2DSettings' class initialisation to its cleanup.
//   Outside those GetPhysicsManager2D, GetPhysicsWorld2D and
//   GetPhysicsGroundBody2D return null, and every caller treats null as
//   "module absent"; the player-loop slots are filled and emptied with the
//   state.
#include <cstdint>
#include "External/Box2D/Box2D.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/ContactFilter2D.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider2D;
class Rigidbody2D;
class Effector2D;
class Joint2D;

class Physics2DManager : public IPhysics2D
{
public:
    enum { kDepthLists = 64 };

    Physics2DManager();
    ~Physics2DManager() override;

    void FixedUpdate() override;
    void DynamicUpdate() override;
    ScriptingObjectPtr ConvertCollision2DToScripting(Collision2D* collision) override;
    bool Raycast(const Ray& ray, float distance, uint32_t mask, InterfaceRaycastHit& hit) override;
    GameObject* GetGameObjectForRaycastHit(const InterfaceRaycastHit& hit) override;
    int BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results, uint32_t layerMask,
                       int limit) override;
    int BatchOverlapInit(Object* const* components, const Object** colliders, int count) override;
    void BatchOverlap(dynamic_array<BatchedOverlap>& segments, const Object* const* colliders, int count) override;
    void GetProfilerStats(Physics2DStats& stats) override;

    // The queries. Filters come as (layer mask, minimum depth, maximum
    // depth, collider to ignore); the All forms clear `hits` and return the
    // hit count, the single forms copy up to `maximum` of the first hits. An
    // infinite distance travels 100,000 units, and each fraction is then
    // the distance travelled.
    int RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance, uint32_t mask, float minDepth, float maxDepth,
                   const Collider2D* ignore, bool startInColliders, dynamic_array<RaycastHit2D>& hits);
    int Raycast(const Vector2f& origin, const Vector2f& direction, float distance, uint32_t mask, float minDepth, float maxDepth,
                const Collider2D* ignore, bool startInColliders, RaycastHit2D* hits, int maximum);
    int LinecastAll(const Vector2f& start, const Vector2f& end, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore,
                    bool startInColliders, dynamic_array<RaycastHit2D>& hits);
    int Linecast(const Vector2f& start, const Vector2f& end, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore,
                 bool startInColliders, RaycastHit2D* hits, int maximum);
    int CircleCastAll(const Vector2f& origin, float radius, const Vector2f& direction, float distance, uint32_t mask, float minDepth, float maxDepth,
                      const Collider2D* ignore, bool ignoreSiblings, dynamic_array<RaycastHit2D>& hits);
    int CircleCast(const Vector2f& origin, float radius, const Vector2f& direction, float distance, uint32_t mask, float minDepth, float maxDepth,
                   const Collider2D* ignore, bool ignoreSiblings, RaycastHit2D* hits, int maximum);
    // angle in degrees.
    int BoxCastAll(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction, float distance, uint32_t mask,
                   float minDepth, float maxDepth, const Collider2D* ignore, bool ignoreSiblings, dynamic_array<RaycastHit2D>& hits);
    int BoxCast(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction, float distance, uint32_t mask, float minDepth,
                float maxDepth, const Collider2D* ignore, bool ignoreSiblings, RaycastHit2D* hits, int maximum);
    // Appends to hits (the collider's own shapes swept from its body).
    int ColliderCastAll(const Collider2D* collider, const Vector2f& direction, float distance, uint32_t mask, bool ignoreSiblings,
                        dynamic_array<RaycastHit2D>& hits);
    int ColliderCast(const Collider2D* collider, const Vector2f& direction, float distance, uint32_t mask, bool ignoreSiblings, RaycastHit2D* hits,
                     int maximum);
    // A 3D ray through the colliders' planes, nearest plane first.
    int GetRayIntersectionAll(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t mask, const Collider2D* ignore,
                              dynamic_array<RaycastHit2D>& hits);
    int GetRayIntersection(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t mask, const Collider2D* ignore,
                           RaycastHit2D* hits, int maximum);
    // Colliders by ascending z; the single forms answer the lowest.
    int OverlapPointAll(const Vector2f& point, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore,
                        dynamic_array<Collider2D*>& colliders);
    Collider2D* OverlapPoint(const Vector2f& point, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore);
    int OverlapBoxAll(const Vector2f& centre, const Vector2f& size, float angle, uint32_t mask, float minDepth, float maxDepth,
                      const Collider2D* ignore, dynamic_array<Collider2D*>& colliders);
    Collider2D* OverlapBox(const Vector2f& centre, const Vector2f& size, float angle, uint32_t mask, float minDepth, float maxDepth,
                           const Collider2D* ignore);
    int OverlapCircleAll(const Vector2f& centre, float radius, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore,
                         dynamic_array<Collider2D*>& colliders);
    Collider2D* OverlapCircle(const Vector2f& centre, float radius, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore);

    // Files the body at the end of the list of its transform depth.
    void AddRigidbodyUpdates(Rigidbody2D& body);
    void RemoveRigidbodyUpdates(Rigidbody2D& body);
    void AddEffectorUpdates(ListElement& effector);
    void RemoveEffectorUpdates(ListElement& effector);
    void AddJointBreakLimitUpdates(ListElement& joint);
    void RemoveJointBreakLimitUpdates(ListElement& joint);
    // kTransformChanged on or off for every collider class.
    void SetTransformMessageEnabled(bool enabled);
    bool IsTransformMessageEnabled() const { return m_TransformMessageEnabled; }

    void IgnoreLayerCollision(int layerA, int layerB, bool ignore);
    bool GetIgnoreLayerCollision(int layerA, int layerB) const;
    void SetLayerCollisionMask(int layer, uint32_t mask);
    uint32_t GetLayerCollisionMask(int layer) const;

    // What the joint-break pass asks of a joint; installed by the joints.
    struct JointBreakInterface
    {
        Object* (*joint)(ListElement& element) = nullptr;
        float (*breakForce)(ListElement& element) = nullptr;
        float (*breakTorque)(ListElement& element) = nullptr;
        b2Vec2 (*reactionForce)(ListElement& element, float inverseDeltaTime) = nullptr;
        float (*reactionTorque)(ListElement& element, float inverseDeltaTime) = nullptr;
    };
    static void SetJointBreakInterface(const JointBreakInterface& joints);
    // What the effector pass asks of an effector; installed by the effectors.
    struct EffectorInterface
    {
        bool (*hasContacts)(ListElement& element) = nullptr;
        void (*contactUpdate)(ListElement& element, float deltaTime) = nullptr;
    };
    static void SetEffectorInterface(const EffectorInterface& effectors);
    // The report pass of the contact listener; installed with the colliders.
    static void SetReportCollisions(void (*report)());

    // The contact listener's records (nothing without the world's state).
    void SetColliderCollisions(Collider2D* collider, Collision2D::ContactMode mode);
    void DestroyColliderCollisions(Collider2D* collider);
    void DestroyRigidbodyCollisions(Rigidbody2D* rigidbody);
    bool IsTouching(const Collider2D* a, const Collider2D* b) const;
    bool IsTouchingLayers(const Collider2D* collider, int layerMask) const;

    // Collider pairs that never collide (the contact filter's last rule).
    void IgnoreCollision(Collider2D* a, Collider2D* b, bool ignore) { m_IgnoredPairs.IgnoreCollision(a, b, ignore); }
    bool GetIgnoreCollision(const Collider2D* a, const Collider2D* b) const { return m_IgnoredPairs.GetIgnoreCollision(a, b); }
    void DestroyColliderIgnoreCollisions(const Collider2D* collider) { m_IgnoredPairs.DestroyColliderIgnoreCollisions(collider); }

    List<ListNode<Rigidbody2D>>& GetRigidbodyUpdates(int depth) { return m_RigidbodyUpdates[depth]; }
    List<ListNode<Rigidbody2D>>& GetInterpolationList() { return m_Interpolation; }
    const dynamic_array<ClassIDType>& GetColliderClasses() const { return m_ColliderClasses; }
    bool GetRigidbodyListsChanged() const { return m_RigidbodyListsChanged; }
    // The interpolation list is rebuilt at the next write phase (a body's
    // part in it changed without a change of the update lists).
    void SetRigidbodyListsChanged() { m_RigidbodyListsChanged = true; }

private:
    void UpdateTransforms();
    void UpdateJointBreakLimits(float deltaTime);
    void UpdateEffectors(float deltaTime);

    List<ListNode<Rigidbody2D>> m_RigidbodyUpdates[kDepthLists];
    List<ListElement> m_EffectorUpdates;
    List<ListElement> m_JointBreakUpdates;
    List<ListNode<Rigidbody2D>> m_Interpolation;
    dynamic_array<ClassIDType> m_ColliderClasses;
    IgnoredColliderPairs2D m_IgnoredPairs;
    bool m_TransformMessageEnabled;
    bool m_RigidbodyListsChanged;
};

class Physics2DState
{
public:
    void Initialize();
    void CreateWorld(const Vector2f& gravity);
    void DestroyWorld();
    // A new world with the settings' gravity, only when the old one holds
    // nothing but a bare ground body.
    void RecreateWorld();
    void Cleanup();

    Physics2DManager* m_Manager = nullptr;
    b2World* m_World = nullptr;
    b2Body* m_GroundBody = nullptr;
    CollisionListener2D m_Listener;
    ContactFilter2D m_Filter;
};

// The module's manager: made and published (SetIPhysics2D) by the module's
// initialise callback, freed (interface null) by its cleanup.
Physics2DManager* CreatePhysicsManager2D();
void DestroyPhysicsManager2D();

void InitializePhysicsManager2D();
void CleanupPhysicsManager2D();
void RecreatePhysicsWorld2D();
Physics2DManager* GetPhysicsManager2D();
b2World* GetPhysicsWorld2D();
b2Body* GetPhysicsGroundBody2D();
CollisionListener2D* GetCollisionListener2D();
