#include "Runtime/Dynamics/DynamicsScriptBindings.h"
#include <cmath>
#include <cstring>
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/CharacterController.h"
#include "Runtime/Dynamics/Cloth.h"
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
    const int elementSize = classes.raycastHitElementSize;
    ScriptingArrayPtr array = scripting_array_new(classes.raycastHit, elementSize, static_cast<uint32_t>(hits.size()));
    for (size_t i = 0; array != nullptr && i < hits.size(); i++)
        WriteRaycastHitToMono(hits[i], scripting_array_element_ptr(array, static_cast<int>(i), elementSize));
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
    output = CalculateRaycastTexcoord(collider.GetPtr(), barycentric, point, static_cast<uint32_t>(face), channel);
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

// --- Cloth ---

namespace
{
    const int kCapsuleColliderClassID = 136;

    ScriptingArrayPtr NewVector3Array(const dynamic_array<Vector3f>& values)
    {
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().vector3, sizeof(Vector3f), values.size());
        if (array != nullptr && !values.empty())
            memcpy(scripting_array_element_ptr(array, 0, sizeof(Vector3f)), values.data(), values.size() * sizeof(Vector3f));
        return array;
    }

    // The instance ID behind a managed collider reference: 0 for null or a
    // destroyed collider.
    template<class T>
    int32_t InstanceIDBehind(ScriptingObjectPtr managed)
    {
        const T* native = ScriptingObjectOfType<T>(managed).GetPtr();
        return native != nullptr ? native->GetInstanceID() : 0;
    }

    ScriptingObjectPtr ReadReference(const char* element, size_t offset)
    {
        ScriptingObjectPtr reference;
        memcpy(&reference, element + offset, sizeof(reference));
        return reference;
    }
}

ScriptingArrayPtr DynamicsScriptBindings::Cloth_GetVertices(Korvi::Cloth& self, ScriptingExceptionRecord&)
{
    return NewVector3Array(self.GetVertices());
}

ScriptingArrayPtr DynamicsScriptBindings::Cloth_GetNormals(Korvi::Cloth& self, ScriptingExceptionRecord&)
{
    return NewVector3Array(self.GetNormals());
}

ScriptingArrayPtr DynamicsScriptBindings::Cloth_GetCoefficients(Korvi::Cloth& self, ScriptingExceptionRecord& exception)
{
    // Looked up on each call: the record is rarely read.
    ScriptingClassPtr klass = OptionalType(kEngineAssemblyName, kEngineNameSpace, "ClothSkinningCoefficient");
    if (klass == nullptr || scripting_class_array_element_size(klass) != int(sizeof(Korvi::ClothConstrainCoefficients)))
    {
        exception.InvalidOperation("The engine assembly has no ClothSkinningCoefficient of two floats.");
        return nullptr;
    }
    const dynamic_array<Korvi::ClothConstrainCoefficients>& coefficients = self.GetCoefficients();
    ScriptingArrayPtr array = scripting_array_new(klass, sizeof(Korvi::ClothConstrainCoefficients), coefficients.size());
    if (array != nullptr && !coefficients.empty())
        memcpy(scripting_array_element_ptr(array, 0, sizeof(Korvi::ClothConstrainCoefficients)), coefficients.data(),
               coefficients.size() * sizeof(Korvi::ClothConstrainCoefficients));
    return array;
}

void DynamicsScriptBindings::Cloth_SetCoefficients(Korvi::Cloth& self, ScriptingArrayPtr value, ScriptingExceptionRecord&)
{
    const size_t length = value != nullptr ? size_t(scripting_array_length(value)) : 0;
    if (length != self.GetCoefficients().size())
    {
        ErrorStringObject("Number of coefficients must match number of vertices!", &self);
        return;
    }
    // The managed elements are the engine's records (two floats each); the
    // typed array guarantees their class.
    if (length > 0)
        self.SetCoefficients(static_cast<const Korvi::ClothConstrainCoefficients*>(
            scripting_array_element_ptr(value, 0, sizeof(Korvi::ClothConstrainCoefficients))));
}

ScriptingArrayPtr DynamicsScriptBindings::Cloth_GetCapsuleColliders(Korvi::Cloth& self, ScriptingExceptionRecord&)
{
    std::vector<Object*> colliders;
    colliders.reserve(self.GetCapsuleColliders().size());
    for (const PPtr<CapsuleCollider>& reference : self.GetCapsuleColliders())
        colliders.push_back(dynamic_pptr_cast<CapsuleCollider*>(reference));
    return CreateScriptingArrayFromKorviObjects(colliders, kCapsuleColliderClassID);
}

void DynamicsScriptBindings::Cloth_SetCapsuleColliders(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    if (value == nullptr)
    {
        exception.Null("capsuleColliders array is null");
        return;
    }
    Korvi::Cloth* cloth = ScriptingObjectOfType<Korvi::Cloth>(self).GetPtr();
    if (cloth == nullptr)
    {
        exception.NullObject();
        return;
    }
    const int length = scripting_array_length(value);
    dynamic_array<PPtr<CapsuleCollider>> colliders(kMemTempAlloc);
    colliders.reserve(size_t(length));
    for (int i = 0; i < length; i++)
        colliders.push_back(PPtr<CapsuleCollider>(InstanceIDBehind<CapsuleCollider>(GetScriptingArrayObjectElement(value, i))));
    cloth->SetCapsuleColliders(colliders);
}

ScriptingArrayPtr DynamicsScriptBindings::Cloth_GetSphereColliders(Korvi::Cloth& self, ScriptingExceptionRecord& exception)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (!classes.clothSphereColliderPairComplete)
    {
        exception.InvalidOperation("The engine assembly has no ClothSphereColliderPair record.");
        return nullptr;
    }
    const dynamic_array<Korvi::ClothSphereColliderPair>& pairs = self.GetSphereColliders();
    const int elementSize = classes.clothSphereColliderPairElementSize;
    ScriptingArrayPtr array = scripting_array_new(classes.clothSphereColliderPair, elementSize, pairs.size());
    for (size_t i = 0; array != nullptr && i < pairs.size(); i++)
    {
        char* element = static_cast<char*>(scripting_array_element_ptr(array, int(i), elementSize));
        // References stored into a heap array: through the collector's barrier.
        mono_gc_wbarrier_generic_store(element + classes.pairFirst,
                                       reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(dynamic_pptr_cast<SphereCollider*>(pairs[i].first))));
        mono_gc_wbarrier_generic_store(element + classes.pairSecond,
                                       reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(dynamic_pptr_cast<SphereCollider*>(pairs[i].second))));
    }
    return array;
}

void DynamicsScriptBindings::Cloth_SetSphereColliders(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    if (value == nullptr)
    {
        exception.Null("sphereColliders array is null");
        return;
    }
    Korvi::Cloth* cloth = ScriptingObjectOfType<Korvi::Cloth>(self).GetPtr();
    if (cloth == nullptr)
    {
        exception.NullObject();
        return;
    }
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    if (!classes.clothSphereColliderPairComplete)
    {
        exception.InvalidOperation("The engine assembly has no ClothSphereColliderPair record.");
        return;
    }
    const int length = scripting_array_length(value);
    const int elementSize = classes.clothSphereColliderPairElementSize;
    dynamic_array<Korvi::ClothSphereColliderPair> pairs(kMemTempAlloc);
    pairs.reserve(size_t(length));
    for (int i = 0; i < length; i++)
    {
        const char* element = static_cast<const char*>(scripting_array_element_ptr(value, i, elementSize));
        pairs.push_back(Korvi::ClothSphereColliderPair(PPtr<SphereCollider>(InstanceIDBehind<SphereCollider>(ReadReference(element, classes.pairFirst))),
                                                       PPtr<SphereCollider>(InstanceIDBehind<SphereCollider>(ReadReference(element, classes.pairSecond)))));
    }
    cloth->SetSphereColliders(pairs);
}
