#pragma once
// The hand-written bodies of the 3D physics script API (the generated
// thunks of artifacts/generated/common/modules/Physics/DynamicsBindings.table make
// the main-thread check and call them), and the managed form of a
// collision record that collision messages hand to scripts.
#include "Runtime/Dynamics/RaycastHitRecord.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"

#include <vector>
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Geometry/Ray.h"

class Collider;
class Rigidbody;
class PhysicMaterial;
struct Collision;
struct RaycastHit;
struct RecordedControllerColliderHit;
class CharacterController;
class WheelCollider;
struct WheelHit;

// The managed RaycastHit's memory as the bindings see it: opaque, written
// through the field offsets the runtime gives (they differ between word
// sizes), its collider reference through the collector's barrier.
struct ScriptingRaycastHit
{
    unsigned char bytes[1];
};

// The managed WheelHit's memory, opaque in the same way.
struct ScriptingWheelHit
{
    unsigned char bytes[1];
};

namespace DynamicsScriptBindings
{
    // WheelCollider.GetGroundHit: the wheel's ground contact into the
    // script's WheelHit (left untouched when it has none).
    bool WheelCollider_GetGroundHit(WheelCollider& self, ScriptingWheelHit& hit, ScriptingExceptionRecord& exception);
    // Physics.Raycast: the closest hit into the script's RaycastHit (left
    // untouched without one). The direction is normalised here; a zero or
    // non-finite one hits nothing.
    bool Physics_Internal_Raycast(const Vector3f& origin, const Vector3f& direction, ScriptingRaycastHit& hitInfo, float maxDistance,
                                  int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    // The scene queries of Physics. Every ray and cast takes its direction
    // through the unit rule: a length of at most Vector3f::epsilon (or a
    // non-finite one) runs no query and gives false, 0 or a new empty hit
    // array; any other is divided by its length. The single-hit forms null
    // the record's collider before anything else. The NonAlloc forms write
    // at most the array's length of elements (a null array has none) from
    // the front and leave the rest as they were; the engine fills a native
    // buffer first, so no native pointer ever sits in a managed slot.
    bool Physics_Internal_RaycastTest(const Vector3f& origin, const Vector3f& direction, float maxDistance, int layerMask,
                                      int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics_RaycastAll(const Vector3f& origin, const Vector3f& direction, float maxDistance, int layerMask,
                                         int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    int Physics_RaycastNonAlloc(const Vector3f& origin, const Vector3f& direction, ScriptingArrayPtr results, float maxDistance,
                                int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    bool Physics_Internal_CapsuleCast(const Vector3f& point1, const Vector3f& point2, float radius, const Vector3f& direction,
                                      ScriptingRaycastHit& hitInfo, float maxDistance, int layerMask, int queryTriggerInteraction,
                                      ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics_CapsuleCastAll(const Vector3f& point1, const Vector3f& point2, float radius, const Vector3f& direction,
                                             float maxDistance, int layerMask, int queryTriggerInteraction,
                                             ScriptingExceptionRecord& exception);
    int Physics_CapsuleCastNonAlloc(const Vector3f& point1, const Vector3f& point2, float radius, const Vector3f& direction,
                                    ScriptingArrayPtr results, float maxDistance, int layerMask, int queryTriggerInteraction,
                                    ScriptingExceptionRecord& exception);
    bool Physics_Internal_BoxCast(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation,
                                  const Vector3f& direction, ScriptingRaycastHit& hitInfo, float maxDistance, int layerMask,
                                  int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics_BoxCastAll(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction,
                                         const Quaternionf& orientation, float maxDistance, int layerMask, int queryTriggerInteraction,
                                         ScriptingExceptionRecord& exception);
    int Physics_BoxCastNonAlloc(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction, ScriptingArrayPtr results,
                                const Quaternionf& orientation, float maxDistance, int layerMask, int queryTriggerInteraction,
                                ScriptingExceptionRecord& exception);
    // Overlaps: the colliders as an array of the script class of Collider
    // (empty, never null, when nothing overlaps), or written into the
    // script's array from the front.
    ScriptingArrayPtr Physics_OverlapSphere(const Vector3f& position, float radius, int layerMask, int queryTriggerInteraction,
                                            ScriptingExceptionRecord& exception);
    int Physics_OverlapSphereNonAlloc(const Vector3f& position, float radius, ScriptingArrayPtr results, int layerMask,
                                      int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics_OverlapCapsule(const Vector3f& point0, const Vector3f& point1, float radius, int layerMask,
                                             int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    int Physics_OverlapCapsuleNonAlloc(const Vector3f& point0, const Vector3f& point1, float radius, ScriptingArrayPtr results,
                                       int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Physics_OverlapBox(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation,
                                         int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    int Physics_OverlapBoxNonAlloc(const Vector3f& center, const Vector3f& halfExtents, ScriptingArrayPtr results,
                                   const Quaternionf& orientation, int layerMask, int queryTriggerInteraction,
                                   ScriptingExceptionRecord& exception);
    bool Physics_CheckSphere(const Vector3f& position, float radius, int layerMask, int queryTriggerInteraction,
                             ScriptingExceptionRecord& exception);
    bool Physics_CheckCapsule(const Vector3f& start, const Vector3f& end, float radius, int layerMask, int queryTriggerInteraction,
                              ScriptingExceptionRecord& exception);
    bool Physics_CheckBox(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation, int layerMask,
                          int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    // Rigidbody.SweepTest and SweepTestAll: the hit's collider is null
    // first; a direction under the unit rule gives false or an empty array
    // before the body is unwrapped (a destroyed body raises nothing then).
    bool Rigidbody_SweepTest(ScriptingObjectPtr self, const Vector3f& direction, ScriptingRaycastHit& hitInfo, float maxDistance,
                             int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Rigidbody_SweepTestAll(ScriptingObjectPtr self, const Vector3f& direction, float maxDistance,
                                             int queryTriggerInteraction, ScriptingExceptionRecord& exception);
    // Rigidbody.ClosestPointOnBounds: the point only (the squared distance
    // stays here).
    void Rigidbody_ClosestPointOnBounds(Rigidbody& self, const Vector3f& position, Vector3f& value, ScriptingExceptionRecord& exception);
    // Collider.material: the collider's own copy of its material, made
    // (and stored in the collider) on first use; later calls return it.
    ScriptingObjectPtr Collider_GetMaterial(Collider& self, ScriptingExceptionRecord& exception);
    // Collider.ClosestPointOnBounds: the point only.
    void Collider_ClosestPointOnBounds(Collider& self, const Vector3f& position, Vector3f& value, ScriptingExceptionRecord& exception);
    // new PhysicMaterial(name): a material with its defaults and the name
    // (none for null), bound to the script's new object.
    void PhysicMaterial_Internal_CreateDynamicsMaterial(ScriptingObjectOfType<PhysicMaterial> mat, ICallString name,
                                                        ScriptingExceptionRecord& exception);
    // Physics.IgnoreCollision: both colliders unwrapped (a null or destroyed
    // one is the null-object exception, nothing changed) before the pair's
    // ignore state is set.
    void Physics_IgnoreCollision(ScriptingObjectOfType<Collider> collider1, ScriptingObjectOfType<Collider> collider2, bool ignore,
                                 ScriptingExceptionRecord& exception);
    // Collider.Raycast: the ray as given (no unit rule) against this one
    // collider; a hit's collider is the very managed object called on. A
    // null or destroyed collider is the null-object exception.
    bool Collider_Internal_Raycast(ScriptingObjectOfType<Collider> collider, const Ray& ray, ScriptingRaycastHit& hitInfo,
                                   float maxDistance, ScriptingExceptionRecord& exception);
    // RaycastHit.textureCoord and textureCoord2: the texture coordinate of
    // a hit, read from the script's own copy of the record. The collider is
    // the engine object the managed reference caches, without raising: a
    // null or destroyed one gives (0, 0), as does any face the mesh lacks.
    void RaycastHit_CalculateRaycastTexCoord(Vector2f& output, ScriptingObjectOfType<Collider> collider, const Vector2f& barycentric,
                                             const Vector3f& point, int face, int channel, ScriptingExceptionRecord& exception);
    // The collider with the instance ID as its managed object; null for 0,
    // a destroyed object or one that is no collider.
    ScriptingObjectPtr ColliderFromInstanceId(int instanceID, ScriptingExceptionRecord& exception);
}

// The managed "Collision" of the record, seen from the side its side flag
// names: the partner's body and collider, the impulse, the relative
// velocity (negated for side 0) and one "ContactPoint" per recorded point
// (normal negated for side 1; this side's collider first). Null for a null
// record or when the engine assembly lacks the classes.
ScriptingObjectPtr ConvertContactToMono(const Collision* collision);

// One wheel contact written into a script WheelHit at `destination`.
void WriteWheelHitToMono(const WheelHit& hit, void* destination);
// One native hit written into a script RaycastHit at `destination`.
void WriteRaycastHitToMono(const RaycastHit& hit, void* destination);
// A new script array of RaycastHit, one element per hit in order.
ScriptingArrayPtr ConvertNativeRaycastHitsToManaged(const std::vector<RaycastHit>& hits);
// Elements 0 .. count - 1 of a script RaycastHit array written from the
// native hits, field by field, each collider's managed object stored
// through the barrier; nothing for a null array or a class mismatch.
void WriteRaycastHitsToManaged(ScriptingArrayPtr array, const RaycastHit* hits, int count);
// The managed "ControllerColliderHit" of one recorded contact of the
// controller's move; null when the engine assembly lacks the class.
ScriptingObjectPtr ConvertControllerColliderHitToMono(CharacterController& controller, const RecordedControllerColliderHit& hit);
