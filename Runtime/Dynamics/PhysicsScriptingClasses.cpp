#include "Runtime/Dynamics/PhysicsScriptingClasses.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    PhysicsScriptingClasses s_Classes = {};
    bool s_Filled = false;

    // A field's offset from the start of its object (references and the
    // vectors the native side writes); false when the class lacks it or it
    // has another size than the native value written into it.
    bool FieldOffset(ScriptingClassPtr klass, const char* name, size_t size, size_t& out)
    {
        MonoClassField* field = klass != nullptr ? mono_class_get_field_from_name(klass, name) : nullptr;
        if (field == nullptr)
            return false;
        int alignment = 0;
        const int fieldSize = mono_type_size(mono_field_get_type(field), &alignment);
        if (fieldSize != static_cast<int>(size))
            return false;
        out = mono_field_get_offset(field);
        return true;
    }

    // The same inside a value type's element: its offsets count the object
    // header of the boxed form, which an array element does not have.
    bool ElementFieldOffset(ScriptingClassPtr klass, const char* name, size_t size, size_t& out)
    {
        if (!FieldOffset(klass, name, size, out) || out < sizeof(MonoObject))
            return false;
        out -= sizeof(MonoObject);
        return true;
    }

    void FillPhysicsScriptingClasses()
    {
        PhysicsScriptingClasses c = {};
        c.collision = OptionalType(kEngineAssemblyName, kEngineNameSpace, "Collision");
        c.contactPoint = OptionalType(kEngineAssemblyName, kEngineNameSpace, "ContactPoint");
        c.raycastHit = OptionalType(kEngineAssemblyName, kEngineNameSpace, "RaycastHit");
        c.controllerColliderHit = OptionalType(kEngineAssemblyName, kEngineNameSpace, "ControllerColliderHit");
        c.wheelHit = OptionalType(kEngineAssemblyName, kEngineNameSpace, "WheelHit");
        const size_t reference = sizeof(void*);
        bool complete = c.collision != nullptr && c.contactPoint != nullptr;
        complete = complete && FieldOffset(c.collision, "m_Impulse", sizeof(Vector3f), c.collisionImpulse);
        complete = complete && FieldOffset(c.collision, "m_RelativeVelocity", sizeof(Vector3f), c.collisionRelativeVelocity);
        complete = complete && FieldOffset(c.collision, "m_Rigidbody", reference, c.collisionRigidbody);
        complete = complete && FieldOffset(c.collision, "m_Collider", reference, c.collisionCollider);
        complete = complete && FieldOffset(c.collision, "m_Contacts", reference, c.collisionContacts);
        complete = complete && ElementFieldOffset(c.contactPoint, "m_Point", sizeof(Vector3f), c.contactPosition);
        complete = complete && ElementFieldOffset(c.contactPoint, "m_Normal", sizeof(Vector3f), c.contactNormal);
        complete = complete && ElementFieldOffset(c.contactPoint, "m_ThisColliderInstanceID", sizeof(int32_t), c.contactThisCollider);
        complete = complete && ElementFieldOffset(c.contactPoint, "m_OtherColliderInstanceID", sizeof(int32_t), c.contactOtherCollider);
        complete = complete && ElementFieldOffset(c.contactPoint, "m_Separation", sizeof(float), c.contactSeparation);
        if (complete)
            c.contactPointElementSize = scripting_class_array_element_size(c.contactPoint);
        complete = complete && c.contactPointElementSize > 0;
        if (!complete && c.collision != nullptr)
            ErrorString("The engine assembly's Collision or ContactPoint lacks a field the physics module fills: collision messages carry no collision.");
        c.complete = complete;

        bool hit = c.raycastHit != nullptr;
        hit = hit && ElementFieldOffset(c.raycastHit, "m_Point", sizeof(Vector3f), c.hitPoint);
        hit = hit && ElementFieldOffset(c.raycastHit, "m_Normal", sizeof(Vector3f), c.hitNormal);
        hit = hit && ElementFieldOffset(c.raycastHit, "m_FaceID", sizeof(uint32_t), c.hitFaceID);
        hit = hit && ElementFieldOffset(c.raycastHit, "m_Distance", sizeof(float), c.hitDistance);
        hit = hit && ElementFieldOffset(c.raycastHit, "m_UV", 2 * sizeof(float), c.hitUV);
        hit = hit && ElementFieldOffset(c.raycastHit, "m_Collider", reference, c.hitCollider);
        if (hit)
            c.raycastHitElementSize = scripting_class_array_element_size(c.raycastHit);
        c.raycastHitComplete = hit && c.raycastHitElementSize > 0;

        bool controllerHit = c.controllerColliderHit != nullptr;
        controllerHit = controllerHit && FieldOffset(c.controllerColliderHit, "m_Controller", reference, c.controllerHitController);
        controllerHit = controllerHit && FieldOffset(c.controllerColliderHit, "m_Collider", reference, c.controllerHitCollider);
        controllerHit = controllerHit && FieldOffset(c.controllerColliderHit, "m_Point", sizeof(Vector3f), c.controllerHitPoint);
        controllerHit = controllerHit && FieldOffset(c.controllerColliderHit, "m_Normal", sizeof(Vector3f), c.controllerHitNormal);
        controllerHit = controllerHit && FieldOffset(c.controllerColliderHit, "m_MoveDirection", sizeof(Vector3f), c.controllerHitMoveDirection);
        controllerHit = controllerHit && FieldOffset(c.controllerColliderHit, "m_MoveLength", sizeof(float), c.controllerHitMoveLength);
        controllerHit = controllerHit && FieldOffset(c.controllerColliderHit, "m_Push", sizeof(int32_t), c.controllerHitPush);
        c.controllerHitComplete = controllerHit;

        bool wheel = c.wheelHit != nullptr;
        wheel = wheel && ElementFieldOffset(c.wheelHit, "m_Point", sizeof(Vector3f), c.wheelHitPoint);
        wheel = wheel && ElementFieldOffset(c.wheelHit, "m_Normal", sizeof(Vector3f), c.wheelHitNormal);
        wheel = wheel && ElementFieldOffset(c.wheelHit, "m_ForwardDir", sizeof(Vector3f), c.wheelHitForwardDir);
        wheel = wheel && ElementFieldOffset(c.wheelHit, "m_SidewaysDir", sizeof(Vector3f), c.wheelHitSidewaysDir);
        wheel = wheel && ElementFieldOffset(c.wheelHit, "m_Force", sizeof(float), c.wheelHitForce);
        wheel = wheel && ElementFieldOffset(c.wheelHit, "m_ForwardSlip", sizeof(float), c.wheelHitForwardSlip);
        wheel = wheel && ElementFieldOffset(c.wheelHit, "m_SidewaysSlip", sizeof(float), c.wheelHitSidewaysSlip);
        wheel = wheel && ElementFieldOffset(c.wheelHit, "m_Collider", reference, c.wheelHitCollider);
        c.wheelHitComplete = wheel;

        c.clothSphereColliderPair = OptionalType(kEngineAssemblyName, kEngineNameSpace, "ClothSphereColliderPair");
        bool pair = c.clothSphereColliderPair != nullptr;
        pair = pair && ElementFieldOffset(c.clothSphereColliderPair, "m_First", reference, c.pairFirst);
        pair = pair && ElementFieldOffset(c.clothSphereColliderPair, "m_Second", reference, c.pairSecond);
        if (pair)
            c.clothSphereColliderPairElementSize = scripting_class_array_element_size(c.clothSphereColliderPair);
        c.clothSphereColliderPairComplete = pair && c.clothSphereColliderPairElementSize > 0;
        s_Classes = c;
        // Before the engine assembly is loaded nothing is found: the next
        // use asks again instead of keeping the empty table until a reload.
        s_Filled = c.collision != nullptr;
    }

    void ClearPhysicsScriptingClasses()
    {
        s_Classes = PhysicsScriptingClasses();
        s_Filled = false;
    }
}

const PhysicsScriptingClasses& GetPhysicsScriptingClasses()
{
    static bool registered = false;
    if (!s_Filled && GetScriptingManagerPtr() != nullptr)
    {
        FillPhysicsScriptingClasses();
        if (!registered)
        {
            registered = true;
            SetupModuleScriptingClasses(FillPhysicsScriptingClasses, ClearPhysicsScriptingClasses);
        }
    }
    return s_Classes;
}
