#include "Runtime/Dynamics/DynamicsScriptBindings.h"
#include <cmath>
#include <cstddef>
#include <cstring>
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/CharacterController.h"
#include "Runtime/Dynamics/Collider.h"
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
#include "Runtime/Utilities/LogAssert.h"

// On the 32-bit target the record matches the managed element byte for byte.
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(ContactPoint) == 36, "a contact point is 36 bytes on 32-bit targets");
#endif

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
    int InstanceIDOf(const Collider* collider) { return collider != nullptr ? collider->GetInstanceID() : 0; }

    // References go through the collector's barrier: it moves objects and
    // tracks stores into older ones.
    void SetReference(ScriptingObjectPtr object, size_t offset, ScriptingObjectPtr value)
    {
        mono_gc_wbarrier_set_field(reinterpret_cast<MonoObject*>(object), reinterpret_cast<char*>(object) + offset,
                                   reinterpret_cast<MonoObject*>(value));
    }
}

ScriptingObjectPtr ConvertContactToMono(const Collision* collision)
{
    if (collision == nullptr)
        return nullptr;
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (!classes.complete)
        return nullptr;
    const bool secondSide = collision->side;
    ScriptingObjectPtr managed = scripting_object_new(classes.collision);
    if (managed == nullptr)
        return nullptr;
    char* base = reinterpret_cast<char*>(managed);
    memcpy(base + classes.collisionImpulse, &collision->impulse, sizeof(Vector3f));
    const Vector3f relative = secondSide ? collision->relativeVelocity : -collision->relativeVelocity;
    memcpy(base + classes.collisionRelativeVelocity, &relative, sizeof(Vector3f));
    Rigidbody* partnerBody = secondSide ? collision->owner0 : collision->owner1;
    Collider* partnerCollider = secondSide ? collision->collider0 : collision->collider1;
    SetReference(managed, classes.collisionRigidbody, Scripting::ScriptingWrapperFor(partnerBody));
    SetReference(managed, classes.collisionCollider, Scripting::ScriptingWrapperFor(partnerCollider));

    const uint32_t count = collision->contactCount < static_cast<uint32_t>(Collision::kMaxContacts) ? collision->contactCount
                                                                                                  : static_cast<uint32_t>(Collision::kMaxContacts);
    const int elementSize = classes.contactPointElementSize;
    ScriptingArrayPtr contacts = scripting_array_new(classes.contactPoint, elementSize, count);
    for (uint32_t i = 0; i < count; i++)
    {
        const ContactPoint& point = collision->contacts[i];
        char* element = static_cast<char*>(scripting_array_element_ptr(contacts, static_cast<int>(i), elementSize));
        const Vector3f normal = secondSide ? -point.normal : point.normal;
        const int32_t own = InstanceIDOf(secondSide ? point.collider1 : point.collider0);
        const int32_t other = InstanceIDOf(secondSide ? point.collider0 : point.collider1);
        memcpy(element + classes.contactPosition, &point.point, sizeof(Vector3f));
        memcpy(element + classes.contactNormal, &normal, sizeof(Vector3f));
        memcpy(element + classes.contactThisCollider, &own, sizeof(int32_t));
        memcpy(element + classes.contactOtherCollider, &other, sizeof(int32_t));
        memcpy(element + classes.contactSeparation, &point.separation, sizeof(float));
    }
    SetReference(managed, classes.collisionContacts, reinterpret_cast<ScriptingObjectPtr>(contacts));
    return managed;
}

// --- Query results ---

void WriteRaycastHitToMono(const RaycastHit& hit, void* destination)
{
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

bool DynamicsScriptBindings::WheelCollider_GetGroundHit(WheelCollider& self, ScriptingWheelHit& hit, ScriptingExceptionRecord&)
{
    WheelHit native;
    if (!self.GetGroundHit(native))
        return false;
    WriteWheelHitToMono(native, &hit);
    return true;
}

ScriptingArrayPtr ConvertNativeRaycastHitsToManaged(const std::vector<RaycastHit>& hits)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (!classes.raycastHitComplete)
        return nullptr;
    ScriptingArrayPtr array = scripting_array_new(classes.raycastHit, classes.raycastHitElementSize, static_cast<uint32_t>(hits.size()));
    // Each element is built whole, then stored with the barrier: the
    // wrapper a collider gets may be the collection's trigger.
    const bool mirrored = classes.raycastHitElementSize == static_cast<int>(sizeof(RaycastHitRecord)) &&
                          classes.hitCollider == offsetof(RaycastHitRecord, collider) && classes.hitUV == offsetof(RaycastHitRecord, uv);
    if (mirrored)
    {
        WriteScriptingStructArray<RaycastHitRecord>(array, 0, static_cast<int>(hits.size()), true, [&](RaycastHitRecord& record, int i) {
            const RaycastHit& hit = hits[static_cast<size_t>(i)];
            record.point = hit.point;
            record.normal = hit.normal;
            record.faceID = hit.faceID;
            record.distance = hit.distance;
            record.uv = hit.uv;
            record.collider = Scripting::ScriptingWrapperFor(hit.collider);
        });
        return array;
    }
    for (size_t i = 0; array != nullptr && i < hits.size(); i++)
        WriteRaycastHitToMono(hits[i], scripting_array_element_ptr(array, static_cast<int>(i), classes.raycastHitElementSize));
    return array;
}

bool DynamicsScriptBindings::Physics_Internal_Raycast(const Vector3f& origin, const Vector3f& direction, ScriptingRaycastHit& hitInfo,
                                                      float maxDistance, int layerMask, int queryTriggerInteraction, ScriptingExceptionRecord&)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    const float length = Magnitude(direction);
    if (manager == nullptr || !(length > Vector3f::epsilon) || !std::isfinite(length))
        return false;
    RaycastHit hit;
    if (!manager->Raycast(Ray(origin, direction / length), maxDistance, hit, layerMask, queryTriggerInteraction))
        return false;
    WriteRaycastHitToMono(hit, &hitInfo);
    return true;
}

void DynamicsScriptBindings::RaycastHit_CalculateRaycastTexCoord(Vector2f& output, ScriptingObjectOfType<Collider> collider,
                                                                 const Vector2f& barycentric, const Vector3f& point, int face, int channel,
                                                                 ScriptingExceptionRecord&)
{
    // The face index crosses as the managed int the record stores.
    output = RaycastTexcoordOfHit(collider.GetPtr(), barycentric, point, static_cast<uint32_t>(face), channel);
}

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
    const int32_t push = 0;
    memcpy(base + classes.controllerHitPush, &push, sizeof(int32_t));
    return managed;
}
