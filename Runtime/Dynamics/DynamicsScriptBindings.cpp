/*
 * Carries physics calls and results between scripts and the native engine. A directional query
 * first has its direction brought to unit length, then runs through a small template that supplies
 * the PhysicsManager and turns the native hits into managed records or arrays; overlap queries do
 * the same with colliders. Managed fields are reached through offsets in the shared
 * PhysicsScriptingClasses table, so the writers test its completeness flags before they touch
 * memory. Plain values are copied as bytes, while object references are stored through the
 * collector's write barrier. Contacts and controller hits are built as new managed objects from
 * recorded native data.
 */
#include "Runtime/Dynamics/DynamicsScriptBindings.h"
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/CharacterController.h"
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/PhysicsQuery.h"
#include "Runtime/Dynamics/CollisionReports.h"
#include "Runtime/Dynamics/PhysicsScriptingClasses.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Dynamics/WheelCollider.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingQueryScratch.h"
#include "Runtime/Utilities/LogAssert.h"

// On the 32-bit target the record matches the managed element byte for byte.
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(ContactPoint) == 36, "a contact point is 36 bytes on 32-bit targets");
#endif

// Turns an ID, such as those written into contact points, back into the collider's managed object.
// An ID of 0, an ID that finds no object and an ID of something other than a collider all give
// null without raising an exception.
ScriptingObjectPtr DynamicsScriptBindings::ColliderFromInstanceId(int instanceID, ScriptingExceptionRecord&)
{
    if (instanceID == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr || !object->IsDerivedFrom(Collider::GetClassIDStatic()))
        return nullptr;
    return Scripting::ScriptingWrapperFor(object);
}

namespace
{
    // Zero stands for no collider, and ColliderFromInstanceId maps it back to null.
    int InstanceIDOf(const Collider* collider) { return collider != nullptr ? collider->GetInstanceID() : 0; }

    // References go through the collector's barrier: it moves objects and
    // tracks stores into older ones.
    void SetReference(ScriptingObjectPtr object, size_t offset, ScriptingObjectPtr value)
    {
        mono_gc_wbarrier_set_field(reinterpret_cast<MonoObject*>(object), reinterpret_cast<char*>(object) + offset,
                                   reinterpret_cast<MonoObject*>(value));
    }
}

// Builds the managed collision as one of its two parties sees it, so the same native record can be
// converted once for each side with different results. The return is null when there is no record,
// when the class table is incomplete or when the object can't be created.
ScriptingObjectPtr ConvertContactToMono(const Collision* collision)
{
    if (collision == nullptr)
        return nullptr;
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (!classes.complete)
        return nullptr;
    // This flag decides everything that depends on the viewer. When false, the partner is owner1
    // and collider1, the velocity is negated and normals stay as stored. When true, the partner is
    // owner0 and collider0, the velocity stays and normals are negated. The two signs are opposite
    // on purpose, so a change to one must not be copied to the other.
    const bool secondSide = collision->side;
    ScriptingObjectPtr managed = scripting_object_new(classes.collision);
    if (managed == nullptr)
        return nullptr;
    char* base = reinterpret_cast<char*>(managed);
    memcpy(base + classes.collisionImpulse, &collision->impulse, sizeof(Vector3f));
    // A stored velocity of (0, -3, 0) reaches the first side as (0, 3, 0) and the second side as
    // it is. The impulse above is the same for both sides.
    const Vector3f relative = secondSide ? collision->relativeVelocity : -collision->relativeVelocity;
    memcpy(base + classes.collisionRelativeVelocity, &relative, sizeof(Vector3f));
    Rigidbody* partnerBody = secondSide ? collision->owner0 : collision->owner1;
    Collider* partnerCollider = secondSide ? collision->collider0 : collision->collider1;
    SetReference(managed, classes.collisionRigidbody, Scripting::ScriptingWrapperFor(partnerBody));
    SetReference(managed, classes.collisionCollider, Scripting::ScriptingWrapperFor(partnerCollider));

    // The recorded count is capped at kMaxContacts, so the loop below reads at most that many
    // entries even when the count is larger.
    const uint32_t count = collision->contactCount < static_cast<uint32_t>(Collision::kMaxContacts) ? collision->contactCount
                                                                                                  : static_cast<uint32_t>(Collision::kMaxContacts);
    const int elementSize = classes.contactPointElementSize;
    // The array is made even for a count of 0, so a collision without contact points carries an
    // empty array and not a null one.
    ScriptingArrayPtr contacts = scripting_array_new(classes.contactPoint, elementSize, count);
    for (uint32_t i = 0; i < count; i++)
    {
        const ContactPoint& point = collision->contacts[i];
        char* element = static_cast<char*>(scripting_array_element_ptr(contacts, static_cast<int>(i), elementSize));
        const Vector3f normal = secondSide ? -point.normal : point.normal;
        // Each contact names its colliders by instance ID, not by reference. The IDs are plain
        // integers, so memcpy is enough and no write barrier is needed inside the element.
        const int32_t own = InstanceIDOf(secondSide ? point.collider1 : point.collider0);
        const int32_t other = InstanceIDOf(secondSide ? point.collider0 : point.collider1);
        memcpy(element + classes.contactPosition, &point.point, sizeof(Vector3f));
        memcpy(element + classes.contactNormal, &normal, sizeof(Vector3f));
        memcpy(element + classes.contactThisCollider, &own, sizeof(int32_t));
        memcpy(element + classes.contactOtherCollider, &other, sizeof(int32_t));
        memcpy(element + classes.contactSeparation, &point.separation, sizeof(float));
    }
    // The array is itself a managed object, so linking it to the collision takes the barrier,
    // unlike the elements filled above.
    SetReference(managed, classes.collisionContacts, reinterpret_cast<ScriptingObjectPtr>(contacts));
    return managed;
}

// --- Query results ---

void WriteRaycastHitToMono(const RaycastHit& hit, void* destination)
{
    // Fills one managed hit record wherever it lies. The offsets are valid only when
    // raycastHitComplete is set; without it, or without a destination, the function returns and
    // leaves the memory as it was.
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (!classes.raycastHitComplete || destination == nullptr)
        return;
    char* base = static_cast<char*>(destination);
    memcpy(base + classes.hitPoint, &hit.point, sizeof(Vector3f));
    memcpy(base + classes.hitNormal, &hit.normal, sizeof(Vector3f));
    memcpy(base + classes.hitFaceID, &hit.faceID, sizeof(uint32_t));
    memcpy(base + classes.hitDistance, &hit.distance, sizeof(float));
    memcpy(base + classes.hitUV, &hit.uv, 2 * sizeof(float));
    // The destination may lie in an array, a boxed value or a frame: the
    // generic barrier serves each.
    mono_gc_wbarrier_generic_store(base + classes.hitCollider, reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(hit.collider)));
}

// Works as WriteRaycastHitToMono does, but with the wheel record's own offsets and its own
// completeness flag. The collider is the only reference in the record, so it alone goes through
// the barrier.
void WriteWheelHitToMono(const WheelHit& hit, void* destination)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (!classes.wheelHitComplete || destination == nullptr)
        return;
    char* base = static_cast<char*>(destination);
    memcpy(base + classes.wheelHitPoint, &hit.point, sizeof(Vector3f));
    memcpy(base + classes.wheelHitNormal, &hit.normal, sizeof(Vector3f));
    memcpy(base + classes.wheelHitForwardDir, &hit.forwardDir, sizeof(Vector3f));
    memcpy(base + classes.wheelHitSidewaysDir, &hit.sidewaysDir, sizeof(Vector3f));
    memcpy(base + classes.wheelHitForce, &hit.force, sizeof(float));
    memcpy(base + classes.wheelHitForwardSlip, &hit.forwardSlip, sizeof(float));
    memcpy(base + classes.wheelHitSidewaysSlip, &hit.sidewaysSlip, sizeof(float));
    mono_gc_wbarrier_generic_store(base + classes.wheelHitCollider, reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(hit.collider)));
}

// The hit is taken into a native local first, since its collider is a native pointer where the
// script's record needs a managed reference. The script's record is written only after the wheel
// reports ground contact.
bool DynamicsScriptBindings::WheelCollider_GetGroundHit(WheelCollider& self, ScriptingWheelHit& hit, ScriptingExceptionRecord&)
{
    WheelHit native;
    if (!self.GetGroundHit(native))
        return false;
    WriteWheelHitToMono(native, &hit);
    return true;
}

// Writes hits from the front of the array by one of two routes. If the managed element matches
// RaycastHitRecord in size and in the two offsets compared, its fields are assigned by name;
// otherwise each value goes to its offset from the class table. Both routes must fill the same
// fields, so a field added to one belongs in the other too.
void WriteRaycastHitsToManaged(ScriptingArrayPtr array, const RaycastHit* hits, int count)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (array == nullptr || count <= 0 || !classes.raycastHitComplete)
        return;
    // Each element is built whole, then stored with the barrier: the
    // wrapper a collider gets may be the collection's trigger.
    const bool mirrored = classes.raycastHitElementSize == static_cast<int>(sizeof(RaycastHitRecord)) &&
                          classes.hitCollider == offsetof(RaycastHitRecord, collider) && classes.hitUV == offsetof(RaycastHitRecord, uv);
    // The size alone would not prove a match, because two layouts of equal size can order their
    // fields differently; hence the offsets of collider and uv are compared as well.
    if (mirrored)
    {
        WriteScriptingStructArray<RaycastHitRecord>(array, 0, count, true, [&](RaycastHitRecord& record, int i) {
            const RaycastHit& hit = hits[i];
            record.point = hit.point;
            record.normal = hit.normal;
            record.faceID = hit.faceID;
            record.distance = hit.distance;
            record.uv = hit.uv;
            record.collider = Scripting::ScriptingWrapperFor(hit.collider);
        });
        return;
    }
    // This route stops at the smaller of the two lengths: 5 hits for an array of 3 fill 3
    // elements.
    const int length = scripting_array_length(array);
    for (int i = 0; i < count && i < length; i++)
        WriteRaycastHitToMono(hits[i], scripting_array_element_ptr(array, i, classes.raycastHitElementSize));
}

// The array is exactly as long as the list of hits. An empty list gives an empty array, because
// the writer returns at once for a count of 0; null comes back when the class table is incomplete.
ScriptingArrayPtr ConvertNativeRaycastHitsToManaged(const std::vector<RaycastHit>& hits)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (!classes.raycastHitComplete)
        return nullptr;
    ScriptingArrayPtr array = scripting_array_new(classes.raycastHit, classes.raycastHitElementSize, hits.size());
    WriteRaycastHitsToManaged(array, hits.data(), static_cast<int>(hits.size()));
    return array;
}

namespace
{
    // The unit rule of every script ray and cast: false (run no query) for
    // a length of at most Vector3f::epsilon or a non-finite one. The length
    // is taken in double, so a huge but finite direction still has one.
    bool UnitDirection(const Vector3f& direction, Vector3f& unit)
    {
        // A direction of (1e30, 0, 0) shows the need for double: its square, 1e60, is beyond the
        // range of a float, yet here the length comes out as 1e30 and the unit vector as (1, 0,
        // 0).
        const double x = direction.x, y = direction.y, z = direction.z;
        const double length = std::sqrt(x * x + y * y + z * z);
        // The comparison is written in the negative so that a NaN length fails it too, since NaN
        // is not greater than anything. An infinite length passes that part and is stopped by
        // isfinite.
        if (!(length > static_cast<double>(Vector3f::epsilon)) || !std::isfinite(length))
            return false;
        // The division is also done in double and only the quotient is narrowed: (0, 3, 4) has
        // length 5 and becomes (0, 0.6, 0.8).
        unit = Vector3f(static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length));
        return true;
    }


    // Only the reference is reset; the numbers in the record keep what the script last had there.
    // Storing null goes through the barrier like any other reference store.
    void ClearHitCollider(ScriptingRaycastHit& hitInfo)
    {
        const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
        if (classes.raycastHitComplete)
            mono_gc_wbarrier_generic_store(hitInfo.bytes + classes.hitCollider, nullptr);
    }

    // A single-hit query: the script record's collider is null first (a
    // miss leaves no old collider behind), the hit written on success.
    template<class Query>
    bool SingleHit(ScriptingRaycastHit& hitInfo, const Vector3f& direction, Query&& query)
    {
        // This comes before the tests for the manager and the direction, so those early returns
        // also leave the script with a null collider.
        ClearHitCollider(hitInfo);
        PhysicsManager* manager = GetPhysicsManagerPtr();
        Vector3f unit;
        if (manager == nullptr || !UnitDirection(direction, unit))
            return false;
        RaycastHit hit;
        // The callback gets the manager and the unit direction and captures the rest of its
        // arguments from the binding. The managed record is written only if it reports a hit.
        if (!query(*manager, unit, hit))
            return false;
        WriteRaycastHitToMono(hit, &hitInfo);
        return true;
    }

    // Runs a query that returns all its hits and converts them to a new managed array. The list is
    // converted straight away, so no managed code runs between the query and the copy of its
    // results by this binding.
    template<class Query>
    ScriptingArrayPtr AllHits(const Vector3f& direction, Query&& query)
    {
        PhysicsManager* manager = GetPhysicsManagerPtr();
        Vector3f unit;
        // With no manager or no usable direction the script gets an empty array, so a loop over
        // the result needs no null test for these cases.
        if (manager == nullptr || !UnitDirection(direction, unit))
            return ConvertNativeRaycastHitsToManaged(std::vector<RaycastHit>());
        return ConvertNativeRaycastHitsToManaged(query(*manager, unit));
    }

    // Fills an array owned by the script and returns the number of hits. The array's length is the
    // limit given to the query: an array of 8 asks for at most 8 hits, however many colliders lie
    // along the path.
    template<class Query>
    int NonAllocHits(const Vector3f& direction, ScriptingArrayPtr results, Query&& query)
    {
        PhysicsManager* manager = GetPhysicsManagerPtr();
        Vector3f unit;
        if (manager == nullptr || results == nullptr || !UnitDirection(direction, unit))
            return 0;
        // The query can't write into the script's array directly, because a native RaycastHit
        // holds a Collider pointer where the managed record holds a reference. The hits land in
        // this scratch buffer and are converted afterwards.
        QueryScratch<RaycastHit> scratch(scripting_array_length(results));
        // An array of length 0 has no room for a result, so the query is not run at all.
        if (scratch.Capacity() == 0)
            return 0;
        // The count goes through the clamp before it is used, because it decides how many scratch
        // entries the writer reads and what number the script sees.
        const int count = ClampQueryCount(query(*manager, unit, scratch.Items(), scratch.Capacity()), scratch.Capacity());
        WriteRaycastHitsToManaged(results, scratch.Items(), count);
        return count;
    }

    // A null manager or list leaves the vector empty and so leads to an empty array. The pointers
    // are copied one by one because a vector of Collider pointers can't be passed as a vector of
    // Object pointers, though each pointer converts.
    ScriptingArrayPtr ColliderArray(PhysicsManager* manager, const std::vector<Collider*>* colliders)
    {
        std::vector<Object*> objects;
        if (manager != nullptr && colliders != nullptr)
            objects.assign(colliders->begin(), colliders->end());
        return CreateScriptingArrayFromKorviObjects(objects, Collider::GetClassIDStatic());
    }

    // The overlapping colliders' managed objects into the script's array
    // from the front. An array of a narrower collider class (C# arrays are
    // covariant) gets null where a collider is not of that class.
    template<class Query>
    int NonAllocColliders(ScriptingArrayPtr results, Query&& query)
    {
        // Unlike NonAllocHits there is no direction to test, as an overlap has none. A missing
        // manager or array counts as zero colliders found.
        PhysicsManager* manager = GetPhysicsManagerPtr();
        if (manager == nullptr || results == nullptr)
            return 0;
        QueryScratch<Collider*> scratch(scripting_array_length(results));
        if (scratch.Capacity() == 0)
            return 0;
        const int count = ClampQueryCount(query(*manager, scratch.Items(), scratch.Capacity()), scratch.Capacity());
        // The script gets the writer's own return value, not the count that the query reported.
        return WriteKorviObjectsToScriptingArray(results, scratch.Items(), count);
    }
}

// Shows the pattern of the single-hit bindings: the lambda captures the shape and filters, and
// SingleHit supplies the manager, the unit direction and the native hit. Since the direction has
// length 1 by then, maxDistance is a true distance: direction (0, 0, 10) with maxDistance 5
// reaches 5 units, not 50.
bool DynamicsScriptBindings::Physics_Internal_Raycast(const Vector3f& origin, const Vector3f& direction, ScriptingRaycastHit& hitInfo,
                                                      float maxDistance, int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    return SingleHit(hitInfo, direction, [&](PhysicsManager& manager, const Vector3f& unit, RaycastHit& hit) {
        return manager.Raycast(Ray(origin, unit), maxDistance, hit, layerMask, queryTriggerInteraction);
    });
}

// There is no hit record to clear or fill, so this binding does without SingleHit and repeats its
// tests for the manager and the direction.
bool DynamicsScriptBindings::Physics_Internal_RaycastTest(const Vector3f& origin, const Vector3f& direction, float maxDistance,
                                                          int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    Vector3f unit;
    if (manager == nullptr || !UnitDirection(direction, unit))
        return false;
    return manager->RaycastTest(Ray(origin, unit), maxDistance, layerMask, queryTriggerInteraction);
}

ScriptingArrayPtr DynamicsScriptBindings::Physics_RaycastAll(const Vector3f& origin, const Vector3f& direction, float maxDistance,
                                                             int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    // The return type is spelled out so that the lambda passes on a reference; a deduced type
    // would copy the whole vector of hits. The other lambdas given to AllHits do so for the same
    // reason.
    return AllHits(direction, [&](PhysicsManager& manager, const Vector3f& unit) -> const std::vector<RaycastHit>& {
        return manager.RaycastAll(Ray(origin, unit), maxDistance, layerMask, queryTriggerInteraction);
    });
}

int DynamicsScriptBindings::Physics_RaycastNonAlloc(const Vector3f& origin, const Vector3f& direction, ScriptingArrayPtr results,
                                                    float maxDistance, int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    return NonAllocHits(direction, results, [&](PhysicsManager& manager, const Vector3f& unit, RaycastHit* hits, int capacity) {
        return manager.RaycastNonAlloc(Ray(origin, unit), hits, capacity, maxDistance, layerMask, queryTriggerInteraction);
    });
}

// Only the sweep direction is normalised. The two points and the radius reach the manager as the
// script gave them.
bool DynamicsScriptBindings::Physics_Internal_CapsuleCast(const Vector3f& point1, const Vector3f& point2, float radius,
                                                          const Vector3f& direction, ScriptingRaycastHit& hitInfo, float maxDistance,
                                                          int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    return SingleHit(hitInfo, direction, [&](PhysicsManager& manager, const Vector3f& unit, RaycastHit& hit) {
        return manager.CapsuleCast(point1, point2, radius, unit, maxDistance, hit, layerMask, queryTriggerInteraction);
    });
}

ScriptingArrayPtr DynamicsScriptBindings::Physics_CapsuleCastAll(const Vector3f& point1, const Vector3f& point2, float radius,
                                                                 const Vector3f& direction, float maxDistance, int layerMask,
                                                                 int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    return AllHits(direction, [&](PhysicsManager& manager, const Vector3f& unit) -> const std::vector<RaycastHit>& {
        return manager.CapsuleCastAll(point1, point2, radius, unit, maxDistance, layerMask, queryTriggerInteraction);
    });
}

// The script passes one array, which NonAllocHits splits into a scratch pointer and its capacity
// for the manager.
int DynamicsScriptBindings::Physics_CapsuleCastNonAlloc(const Vector3f& point1, const Vector3f& point2, float radius,
                                                        const Vector3f& direction, ScriptingArrayPtr results, float maxDistance,
                                                        int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    return NonAllocHits(direction, results, [&](PhysicsManager& manager, const Vector3f& unit, RaycastHit* hits, int capacity) {
        return manager.CapsuleCastNonAlloc(point1, point2, radius, unit, hits, capacity, maxDistance, layerMask, queryTriggerInteraction);
    });
}

// Mind the argument order: scripts pass the orientation before the direction, while the manager's
// BoxCast takes the unit direction first. The other two box casts receive the direction first from
// the script as well.
bool DynamicsScriptBindings::Physics_Internal_BoxCast(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation,
                                                      const Vector3f& direction, ScriptingRaycastHit& hitInfo, float maxDistance,
                                                      int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    return SingleHit(hitInfo, direction, [&](PhysicsManager& manager, const Vector3f& unit, RaycastHit& hit) {
        return manager.BoxCast(center, halfExtents, unit, orientation, maxDistance, hit, layerMask, queryTriggerInteraction);
    });
}

ScriptingArrayPtr DynamicsScriptBindings::Physics_BoxCastAll(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction,
                                                             const Quaternionf& orientation, float maxDistance, int layerMask,
                                                             int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    return AllHits(direction, [&](PhysicsManager& manager, const Vector3f& unit) -> const std::vector<RaycastHit>& {
        return manager.BoxCastAll(center, halfExtents, unit, orientation, maxDistance, layerMask, queryTriggerInteraction);
    });
}

// The script's array sits between direction and orientation here, and the manager takes the buffer
// and its capacity at the same place.
int DynamicsScriptBindings::Physics_BoxCastNonAlloc(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction,
                                                    ScriptingArrayPtr results, const Quaternionf& orientation, float maxDistance,
                                                    int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    return NonAllocHits(direction, results, [&](PhysicsManager& manager, const Vector3f& unit, RaycastHit* hits, int capacity) {
        return manager.BoxCastNonAlloc(center, halfExtents, unit, hits, capacity, orientation, maxDistance, layerMask,
                                       queryTriggerInteraction);
    });
}

ScriptingArrayPtr DynamicsScriptBindings::Physics_OverlapSphere(const Vector3f& position, float radius, int layerMask,
                                                                int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // The manager is tested before the call, and the address of its list is passed so that a null
    // pointer can stand for having no manager. ColliderArray then answers with an empty array. The
    // capsule and box versions work alike.
    return ColliderArray(manager, manager != nullptr ? &manager->OverlapSphere(position, radius, layerMask, queryTriggerInteraction) : nullptr);
}

int DynamicsScriptBindings::Physics_OverlapSphereNonAlloc(const Vector3f& position, float radius, ScriptingArrayPtr results, int layerMask,
                                                          int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    return NonAllocColliders(results, [&](PhysicsManager& manager, Collider** colliders, int capacity) {
        return manager.OverlapSphereNonAlloc(position, radius, colliders, capacity, layerMask, queryTriggerInteraction);
    });
}

ScriptingArrayPtr DynamicsScriptBindings::Physics_OverlapCapsule(const Vector3f& point0, const Vector3f& point1, float radius, int layerMask,
                                                                 int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return ColliderArray(manager,
                         manager != nullptr ? &manager->OverlapCapsule(point0, point1, radius, layerMask, queryTriggerInteraction) : nullptr);
}

int DynamicsScriptBindings::Physics_OverlapCapsuleNonAlloc(const Vector3f& point0, const Vector3f& point1, float radius,
                                                           ScriptingArrayPtr results, int layerMask, int queryTriggerInteraction,
                                                           ScriptingExceptionRecord&)
{
    return NonAllocColliders(results, [&](PhysicsManager& manager, Collider** colliders, int capacity) {
        return manager.OverlapCapsuleNonAlloc(point0, point1, radius, colliders, capacity, layerMask, queryTriggerInteraction);
    });
}

ScriptingArrayPtr DynamicsScriptBindings::Physics_OverlapBox(const Vector3f& center, const Vector3f& halfExtents,
                                                             const Quaternionf& orientation, int layerMask, int queryTriggerInteraction,
                                                             ScriptingExceptionRecord&)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return ColliderArray(
        manager, manager != nullptr ? &manager->OverlapBox(center, halfExtents, orientation, layerMask, queryTriggerInteraction) : nullptr);
}

int DynamicsScriptBindings::Physics_OverlapBoxNonAlloc(const Vector3f& center, const Vector3f& halfExtents, ScriptingArrayPtr results,
                                                       const Quaternionf& orientation, int layerMask, int queryTriggerInteraction,
                                                       ScriptingExceptionRecord&)
{
    // The manager wants the orientation ahead of the buffer, whereas the script signature has the
    // array ahead of the orientation.
    return NonAllocColliders(results, [&](PhysicsManager& manager, Collider** colliders, int capacity) {
        return manager.OverlapBoxNonAlloc(center, halfExtents, orientation, colliders, capacity, layerMask, queryTriggerInteraction);
    });
}

// The three Check bindings answer only whether something overlaps, so they build no list. Without
// a manager the second operand is not evaluated and the answer is false.
bool DynamicsScriptBindings::Physics_CheckSphere(const Vector3f& position, float radius, int layerMask, int queryTriggerInteraction,
                                                 ScriptingExceptionRecord&)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return manager != nullptr && manager->SphereTest(position, radius, layerMask, queryTriggerInteraction);
}

bool DynamicsScriptBindings::Physics_CheckCapsule(const Vector3f& start, const Vector3f& end, float radius, int layerMask,
                                                  int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return manager != nullptr && manager->CapsuleTest(start, end, radius, layerMask, queryTriggerInteraction);
}

bool DynamicsScriptBindings::Physics_CheckBox(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation,
                                              int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return manager != nullptr && manager->BoxTest(center, halfExtents, orientation, layerMask, queryTriggerInteraction);
}

// Sweeps the body itself, so it asks the Rigidbody and not the manager and can't use SingleHit.
// The body arrives as a managed object and is resolved here, after the direction test: a zero
// direction returns false even when the native body is gone, and only a usable direction leads to
// the null exception.
bool DynamicsScriptBindings::Rigidbody_SweepTest(ScriptingObjectPtr self, const Vector3f& direction, ScriptingRaycastHit& hitInfo,
                                                  float maxDistance, int queryTriggerInteraction, ScriptingExceptionRecord& exception)
{
    ClearHitCollider(hitInfo);
    Vector3f unit;
    if (!UnitDirection(direction, unit))
        return false;
    Rigidbody* body = ScriptingObjectOfType<Rigidbody>(self).GetPtr();
    // NullObject records the exception and also supplies the value returned.
    if (body == nullptr)
        return exception.NullObject();
    RaycastHit hit;
    if (!body->SweepTest(unit, maxDistance, queryTriggerInteraction, hit))
        return false;
    WriteRaycastHitToMono(hit, &hitInfo);
    return true;
}

// The two failures differ for the script: an unusable direction gives an empty array, while a
// missing body raises the null exception. As in the single sweep, the direction is judged first.
ScriptingArrayPtr DynamicsScriptBindings::Rigidbody_SweepTestAll(ScriptingObjectPtr self, const Vector3f& direction, float maxDistance,
                                                                 int queryTriggerInteraction, ScriptingExceptionRecord& exception)
{
    Vector3f unit;
    if (!UnitDirection(direction, unit))
        return ConvertNativeRaycastHitsToManaged(std::vector<RaycastHit>());
    Rigidbody* body = ScriptingObjectOfType<Rigidbody>(self).GetPtr();
    if (body == nullptr)
    {
        exception.NullObject();
        return nullptr;
    }
    return ConvertNativeRaycastHitsToManaged(body->SweepTestAll(unit, maxDistance, queryTriggerInteraction));
}

// The native call also yields the squared distance, which this binding drops; the script receives
// only the point, written straight into value.
void DynamicsScriptBindings::Rigidbody_ClosestPointOnBounds(Rigidbody& self, const Vector3f& position, Vector3f& value,
                                                            ScriptingExceptionRecord&)
{
    float sqrDistance = 0.0f;
    self.ClosestPointOnBounds(position, value, sqrDistance);
}

// Reading the material this way can change the collider. If GetInstantiatedMaterial hands back a
// different material from the one in use, that one is assigned to the collider, so the object
// returned to the script is also the one the collider uses.
ScriptingObjectPtr DynamicsScriptBindings::Collider_GetMaterial(Collider& self, ScriptingExceptionRecord&)
{
    PhysicMaterial* shared = self.GetMaterial();
    PhysicMaterial* own = PhysicMaterial::GetInstantiatedMaterial(shared, self);
    // When both pointers are equal the collider already has the right material, and assigning it
    // again is skipped.
    if (own != shared)
        self.SetMaterial(PPtr<PhysicMaterial>(own));
    return Scripting::ScriptingWrapperFor(own);
}

void DynamicsScriptBindings::Collider_ClosestPointOnBounds(Collider& self, const Vector3f& position, Vector3f& value, ScriptingExceptionRecord&)
{
    float sqrDistance = 0.0f;
    self.ClosestPointOnBounds(position, value, sqrDistance);
}

void DynamicsScriptBindings::PhysicMaterial_Internal_CreateDynamicsMaterial(ScriptingObjectOfType<PhysicMaterial> mat, ICallString name,
                                                                            ScriptingExceptionRecord&)
{
    // A null managed string becomes an empty name. The text is held in a local string so that its
    // characters stay valid while the lambda below uses c_str().
    const std::string text = name.IsNull() ? std::string() : name.AsUTF8().str();
    CreateObjectFromScript<PhysicMaterial>(mat.GetScriptingObject(), kScriptCreatedSmartReset,
                                           [&](PhysicMaterial& material) { material.SetName(text.c_str()); });
}

// Both colliders are resolved before anything is changed, so if either is null the exception is
// raised and the pair's setting stays as it was.
void DynamicsScriptBindings::Physics_IgnoreCollision(ScriptingObjectOfType<Collider> collider1, ScriptingObjectOfType<Collider> collider2,
                                                     bool ignore, ScriptingExceptionRecord& exception)
{
    Collider* first = collider1.GetPtr();
    Collider* second = collider2.GetPtr();
    if (first == nullptr || second == nullptr)
    {
        exception.NullObject();
        return;
    }
    GetPhysicsManager().IgnoreCollision(*first, *second, ignore);
}

// Tests the ray against this one collider, not the whole scene, so neither the manager nor a layer
// mask is involved. The collider is resolved first; for a null one the exception is raised before
// the script's hit record is touched.
bool DynamicsScriptBindings::Collider_Internal_Raycast(ScriptingObjectOfType<Collider> collider, const Ray& ray,
                                                       ScriptingRaycastHit& hitInfo, float maxDistance, ScriptingExceptionRecord& exception)
{
    Collider* self = collider.GetPtr();
    if (self == nullptr)
        return exception.NullObject();
    ClearHitCollider(hitInfo);
    RaycastHit hit;
    if (!self->Raycast(ray, maxDistance, hit))
        return false;
    // The hit names this collider by the very managed object called on.
    WriteRaycastHitToMono(hit, &hitInfo);
    // The writer above has already stored a wrapper found from the native collider; this second
    // store replaces it with the object the script used for the call. The flag is tested again
    // because the offset means nothing without it.
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (classes.raycastHitComplete)
        mono_gc_wbarrier_generic_store(hitInfo.bytes + classes.hitCollider, reinterpret_cast<MonoObject*>(collider.GetScriptingObject()));
    return true;
}

// The cast keeps the bits of the face index, so -1 from the script becomes 4294967295, the same
// four bytes that WriteRaycastHitToMono copies out of the unsigned faceID.
void DynamicsScriptBindings::RaycastHit_CalculateRaycastTexCoord(Vector2f& output, ScriptingObjectOfType<Collider> collider,
                                                                 const Vector2f& barycentric, const Vector3f& point, int face, int channel,
                                                                 ScriptingExceptionRecord&)
{
    // The face index crosses as the managed int the record stores.
    output = RaycastTexcoordOfHit(collider.GetPtr(), barycentric, point, static_cast<uint32_t>(face), channel);
}

// Turns a recorded controller contact into the managed object for scripts. Both references are
// stored through the barrier and the rest as bytes. Callers must expect null, which comes back
// when the class table lacks this type or the object can't be created.
ScriptingObjectPtr ConvertControllerColliderHitToMono(CharacterController& controller, const RecordedControllerColliderHit& hit)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (!classes.controllerHitComplete)
        return nullptr;
    ScriptingObjectPtr managed = scripting_object_new(classes.controllerColliderHit);
    if (managed == nullptr)
        return nullptr;
    char* base = reinterpret_cast<char*>(managed);
    SetReference(managed, classes.controllerHitController, Scripting::ScriptingWrapperFor(&controller));
    SetReference(managed, classes.controllerHitCollider, Scripting::ScriptingWrapperFor(hit.collider));
    memcpy(base + classes.controllerHitPoint, &hit.point, sizeof(Vector3f));
    memcpy(base + classes.controllerHitNormal, &hit.normal, sizeof(Vector3f));
    memcpy(base + classes.controllerHitMoveDirection, &hit.moveDirection, sizeof(Vector3f));
    memcpy(base + classes.controllerHitMoveLength, &hit.moveLength, sizeof(float));
    // Each new object leaves with push at 0; the recorded hit has no part in it.
    const int32_t push = 0;
    memcpy(base + classes.controllerHitPush, &push, sizeof(int32_t));
    return managed;
}
