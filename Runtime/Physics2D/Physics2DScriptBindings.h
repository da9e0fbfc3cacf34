#pragma once
// The hand-written bodies of the 2D physics script API (the generated thunks
// of artifacts/generated/common/modules/Physics2D/Physics2DBindings.table
// make the main-thread check and call them). Each answers what the engine
// operation answers and never raises: script values reach the 2D manager
// and components, which refuse non-finite ones.
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class Collider2D;
class EdgeCollider2D;
class Joint2D;
class PhysicsMaterial2D;
class PolygonCollider2D;
class Rigidbody2D;

// The managed RaycastHit2D's memory as the bindings see it: opaque, written
// through the field offsets the loaded assembly gives, its collider through
// the collector's barrier.
struct ScriptingRaycastHit2D
{
    unsigned char bytes[1];
};

// The managed RaycastHit2D as a native mirror in its field order; 36 bytes
// on the 32-bit target (the reference widens it to 40 on 64-bit).
struct RaycastHit2DRecord
{
    Vector2f centroid;
    Vector2f point;
    Vector2f normal;
    float distance;
    float fraction;
    ScriptingObjectPtr collider;
};

namespace Physics2DScriptBindings
{
    // The casts. The single forms write the first hit into the script's
    // record and leave it exactly as passed without one; the All forms give
    // a new array (empty, never null, without hits); the NonAlloc forms let
    // the engine fill a native buffer of the array's length (none for null)
    // and write the hits from the front, answering their number. No
    // collider is ignored, and the start of a line or ray counts only as
    // queriesStartInColliders says.
    void Physics2D_Internal_Linecast(const Vector2f& start, const Vector2f& end, int layerMask, float minDepth, float maxDepth,
                                     ScriptingRaycastHit2D& raycastHit, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics2D_LinecastAll(const Vector2f& start, const Vector2f& end, int layerMask, float minDepth, float maxDepth,
                                            ScriptingExceptionRecord& exception);
    int Physics2D_LinecastNonAlloc(const Vector2f& start, const Vector2f& end, ScriptingArrayPtr results, int layerMask, float minDepth,
                                   float maxDepth, ScriptingExceptionRecord& exception);
    void Physics2D_Internal_Raycast(const Vector2f& origin, const Vector2f& direction, float distance, int layerMask, float minDepth,
                                    float maxDepth, ScriptingRaycastHit2D& raycastHit, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics2D_RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance, int layerMask, float minDepth,
                                           float maxDepth, ScriptingExceptionRecord& exception);
    int Physics2D_RaycastNonAlloc(const Vector2f& origin, const Vector2f& direction, ScriptingArrayPtr results, float distance,
                                  int layerMask, float minDepth, float maxDepth, ScriptingExceptionRecord& exception);
    void Physics2D_Internal_CircleCast(const Vector2f& origin, float radius, const Vector2f& direction, float distance, int layerMask,
                                       float minDepth, float maxDepth, ScriptingRaycastHit2D& raycastHit, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics2D_CircleCastAll(const Vector2f& origin, float radius, const Vector2f& direction, float distance, int layerMask,
                                              float minDepth, float maxDepth, ScriptingExceptionRecord& exception);
    int Physics2D_CircleCastNonAlloc(const Vector2f& origin, float radius, const Vector2f& direction, ScriptingArrayPtr results,
                                     float distance, int layerMask, float minDepth, float maxDepth, ScriptingExceptionRecord& exception);
    void Physics2D_Internal_BoxCast(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction, float distance,
                                    int layerMask, float minDepth, float maxDepth, ScriptingRaycastHit2D& raycastHit,
                                    ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics2D_BoxCastAll(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction,
                                           float distance, int layerMask, float minDepth, float maxDepth, ScriptingExceptionRecord& exception);
    int Physics2D_BoxCastNonAlloc(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction,
                                  ScriptingArrayPtr results, float distance, int layerMask, float minDepth, float maxDepth,
                                  ScriptingExceptionRecord& exception);
    void Physics2D_Internal_GetRayIntersection(Ray& ray, float distance, int layerMask, ScriptingRaycastHit2D& raycastHit,
                                               ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics2D_GetRayIntersectionAll(Ray& ray, float distance, int layerMask, ScriptingExceptionRecord& exception);
    int Physics2D_GetRayIntersectionNonAlloc(Ray& ray, ScriptingArrayPtr results, float distance, int layerMask,
                                             ScriptingExceptionRecord& exception);
    // The overlaps: the single forms the lowest collider's managed object
    // (null for none); the All forms a new Collider2D array (empty, never
    // null); the NonAlloc forms run the All query into a temporary native
    // list and write min(found, length) elements from the front, leaving the
    // rest. An area is the box between its corners, at angle 0.
    ScriptingObjectPtr Physics2D_OverlapPoint(const Vector2f& point, int layerMask, float minDepth, float maxDepth,
                                              ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics2D_OverlapPointAll(const Vector2f& point, int layerMask, float minDepth, float maxDepth,
                                                ScriptingExceptionRecord& exception);
    int Physics2D_OverlapPointNonAlloc(const Vector2f& point, ScriptingArrayPtr results, int layerMask, float minDepth, float maxDepth,
                                       ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Physics2D_OverlapCircle(const Vector2f& point, float radius, int layerMask, float minDepth, float maxDepth,
                                               ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics2D_OverlapCircleAll(const Vector2f& point, float radius, int layerMask, float minDepth, float maxDepth,
                                                 ScriptingExceptionRecord& exception);
    int Physics2D_OverlapCircleNonAlloc(const Vector2f& point, float radius, ScriptingArrayPtr results, int layerMask, float minDepth,
                                        float maxDepth, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Physics2D_OverlapBox(const Vector2f& point, const Vector2f& size, float angle, int layerMask, float minDepth,
                                            float maxDepth, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics2D_OverlapBoxAll(const Vector2f& point, const Vector2f& size, float angle, int layerMask, float minDepth,
                                              float maxDepth, ScriptingExceptionRecord& exception);
    int Physics2D_OverlapBoxNonAlloc(const Vector2f& point, const Vector2f& size, float angle, ScriptingArrayPtr results, int layerMask,
                                     float minDepth, float maxDepth, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Physics2D_OverlapArea(const Vector2f& pointA, const Vector2f& pointB, int layerMask, float minDepth, float maxDepth,
                                             ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics2D_OverlapAreaAll(const Vector2f& pointA, const Vector2f& pointB, int layerMask, float minDepth,
                                               float maxDepth, ScriptingExceptionRecord& exception);
    int Physics2D_OverlapAreaNonAlloc(const Vector2f& pointA, const Vector2f& pointB, ScriptingArrayPtr results, int layerMask,
                                      float minDepth, float maxDepth, ScriptingExceptionRecord& exception);
    // Rigidbody2D.Cast: every attached collider swept, the hits written into
    // the script's array as the NonAlloc queries write theirs.
    int Rigidbody2D_Cast(Rigidbody2D& self, Vector2f& direction, ScriptingArrayPtr results, float distance,
                         ScriptingExceptionRecord& exception);
    // The body's point and vector transforms (world to body space and back)
    // and point velocities; a null or destroyed body is the null-object
    // exception, the out vector left as it was.
    void Rigidbody2D_GetPoint(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& point, Vector2f& value, ScriptingExceptionRecord& exception);
    void Rigidbody2D_GetRelativePoint(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& relativePoint, Vector2f& value,
                                      ScriptingExceptionRecord& exception);
    void Rigidbody2D_GetVector(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& vector, Vector2f& value, ScriptingExceptionRecord& exception);
    void Rigidbody2D_GetRelativeVector(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& relativeVector, Vector2f& value,
                                       ScriptingExceptionRecord& exception);
    void Rigidbody2D_GetPointVelocity(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& point, Vector2f& value,
                                      ScriptingExceptionRecord& exception);
    void Rigidbody2D_GetRelativePointVelocity(ScriptingObjectOfType<Rigidbody2D> rigidbody, Vector2f& relativePoint, Vector2f& value,
                                              ScriptingExceptionRecord& exception);

    // Collider2D: the shared material (loaded on demand; null for none) and
    // its setter (null clears it); the collider's own ray and sweep with the
    // hits written as the NonAlloc queries write theirs.
    ScriptingObjectPtr Collider2D_GetSharedMaterial(Collider2D& self, ScriptingExceptionRecord& exception);
    void Collider2D_SetSharedMaterial(Collider2D& self, ScriptingObjectOfType<PhysicsMaterial2D> value, ScriptingExceptionRecord& exception);
    int Collider2D_Raycast(Collider2D& self, Vector2f& direction, ScriptingArrayPtr results, float distance, int layerMask, float minDepth,
                           float maxDepth, ScriptingExceptionRecord& exception);
    int Collider2D_Cast(Collider2D& self, Vector2f& direction, ScriptingArrayPtr results, float distance, bool ignoreSiblingColliders,
                        ScriptingExceptionRecord& exception);
    // Point lists as new Vector2 arrays (empty for none); an edge
    // collider's new points (fewer than two, or null, are logged and the
    // old ones kept); a polygon's paths, a bad index the argument
    // exception with the index.
    ScriptingArrayPtr EdgeCollider2D_GetPoints(EdgeCollider2D& self, ScriptingExceptionRecord& exception);
    void EdgeCollider2D_SetPoints(EdgeCollider2D& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr PolygonCollider2D_GetPoints(PolygonCollider2D& self, ScriptingExceptionRecord& exception);
    void PolygonCollider2D_SetPoints(PolygonCollider2D& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr PolygonCollider2D_GetPath(PolygonCollider2D& self, int index, ScriptingExceptionRecord& exception);
    void PolygonCollider2D_SetPath(PolygonCollider2D& self, int index, ScriptingArrayPtr points, ScriptingExceptionRecord& exception);
    void PolygonCollider2D_SetPathCount(PolygonCollider2D& self, int value, ScriptingExceptionRecord& exception);
    // A regular polygon of sides sides, scaled and offset; fewer than three
    // sides or a scale axis not above 0 (NaN too) is logged before the
    // collider is unwrapped.
    void PolygonCollider2D_CreatePrimitive(ScriptingObjectPtr self, int sides, Vector2f& scale, Vector2f& offset,
                                           ScriptingExceptionRecord& exception);

    // The collision filters: colliders by GetPtr (null or destroyed passes
    // as null: the manager ignores the pair and answers false), layers
    // outside 0 .. 31 logged by the settings (the masks' getter answers -1).
    void Physics2D_IgnoreCollision(ScriptingObjectOfType<Collider2D> collider1, ScriptingObjectOfType<Collider2D> collider2, bool ignore,
                                   ScriptingExceptionRecord& exception);
    bool Physics2D_GetIgnoreCollision(ScriptingObjectOfType<Collider2D> collider1, ScriptingObjectOfType<Collider2D> collider2,
                                      ScriptingExceptionRecord& exception);
    void Physics2D_IgnoreLayerCollision(int layer1, int layer2, bool ignore, ScriptingExceptionRecord& exception);
    bool Physics2D_GetIgnoreLayerCollision(int layer1, int layer2, ScriptingExceptionRecord& exception);
    void Physics2D_SetLayerCollisionMask(int layer, int layerMask, ScriptingExceptionRecord& exception);
    int Physics2D_GetLayerCollisionMask(int layer, ScriptingExceptionRecord& exception);
    bool Physics2D_IsTouching(ScriptingObjectOfType<Collider2D> collider1, ScriptingObjectOfType<Collider2D> collider2,
                              ScriptingExceptionRecord& exception);
    bool Physics2D_IsTouchingLayers(ScriptingObjectOfType<Collider2D> collider, int layerMask, ScriptingExceptionRecord& exception);

    // Joint2D's reaction force over the time step ((0, 0) below 0.0001 or
    // out of the simulation); a null or destroyed joint is the null-object
    // exception.
    void Joint2D_GetReactionForce(ScriptingObjectOfType<Joint2D> joint, float timeStep, Vector2f& value, ScriptingExceptionRecord& exception);

    // new PhysicsMaterial2D(name): a material with its defaults (friction
    // 0.4, bounciness 0) and the name (none for null), bound to the
    // script's new object.
    void PhysicsMaterial2D_Internal_Create(ScriptingObjectOfType<PhysicsMaterial2D> mat, ICallString name, ScriptingExceptionRecord& exception);

    // The box an area's corners span: centre between them, size their
    // distance on each axis (whichever corner comes first).
    void AreaToBox(const Vector2f& pointA, const Vector2f& pointB, Vector2f& centre, Vector2f& size);
}
