// The Cloth calls of the script API. The cloth component lives with the
// skinned meshes it moves, in the graphics area, so its bodies are a unit of
// that area rather than of the physics module's bindings.
#include "Runtime/Dynamics/ClothScriptBindings.h"
#include <cstring>
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/PhysicsScriptingClasses.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Copies cloth data between the native component and managed arrays. Getters build a new array
    // from what the cloth holds. Setters check the array, turn managed colliders into instance IDs
    // in a temporary list and pass that list to the cloth in one call, so a rejected array leaves
    // the cloth as it was. Collider pairs are read and written at byte offsets taken from the
    // physics class table, because their record layout belongs to the managed side.
    const int kCapsuleColliderClassID = 136;

    // A failed allocation comes back as null, and an empty list gives a real array of length zero.
    ScriptingArrayPtr NewVector3Array(const dynamic_array<Vector3f>& values)
    {
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().vector3, sizeof(Vector3f), values.size());
        // Element 0 has an address to ask for only when the list has entries. A raw copy is enough
        // because vectors hold no managed references, so no write barrier is needed.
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
        // ID 0 makes the PPtr built from it an empty reference, so both setters keep a slot for an
        // element that has no collider.
        return native != nullptr ? native->GetInstanceID() : 0;
    }

    // The cloth a collider-array setter changes: null, with the exception
    // raised, for a null array or a cloth that is gone.
    Korvi::Cloth* ClothToTakeColliders(ScriptingObjectPtr self, ScriptingArrayPtr value, const char* nullArrayMessage,
                                       ScriptingExceptionRecord& exception)
    {
        if (value == nullptr)
        {
            // The message goes in as an argument of "%s", so a percent sign in it is not taken as
            // a format.
            exception.Null("%s", nullArrayMessage);
            return nullptr;
        }
        Korvi::Cloth* cloth = ScriptingObjectOfType<Korvi::Cloth>(self).GetPtr();
        if (cloth == nullptr)
            exception.NullObject();
        // Callers just return on null, since the exception is already recorded by then.
        return cloth;
    }

    // Reads a managed reference out of a record stored inline in an array. The offset counts bytes
    // from the start of that element.
    ScriptingObjectPtr ReadReference(const char* element, size_t offset)
    {
        ScriptingObjectPtr reference;
        memcpy(&reference, element + offset, sizeof(reference));
        return reference;
    }
}

ScriptingArrayPtr ClothScriptBindings::Cloth_GetVertices(Korvi::Cloth& self, ScriptingExceptionRecord&)
{
    return NewVector3Array(self.GetVertices());
}

ScriptingArrayPtr ClothScriptBindings::Cloth_GetNormals(Korvi::Cloth& self, ScriptingExceptionRecord&)
{
    return NewVector3Array(self.GetNormals());
}

ScriptingArrayPtr ClothScriptBindings::Cloth_GetCoefficients(Korvi::Cloth& self, ScriptingExceptionRecord& exception)
{
    // Looked up on each call: the record is rarely read.
    ScriptingClassPtr klass = OptionalType(kEngineAssemblyName, kEngineNameSpace, "ClothSkinningCoefficient");
    // The copy below moves whole native records, so the managed element must have the same size. A
    // managed record of three floats, 12 bytes, would be refused against the native 8.
    if (klass == nullptr || scripting_class_array_element_size(klass) != int(sizeof(Korvi::ClothConstrainCoefficients)))
    {
        exception.InvalidOperation("The engine assembly has no ClothSkinningCoefficient of two floats.");
        return nullptr;
    }
    const dynamic_array<Korvi::ClothConstrainCoefficients>& coefficients = self.GetCoefficients();
    ScriptingArrayPtr array = scripting_array_new(klass, sizeof(Korvi::ClothConstrainCoefficients), coefficients.size());
    // As with the vectors, the records hold plain floats, so one block copy fills the array.
    if (array != nullptr && !coefficients.empty())
        memcpy(scripting_array_element_ptr(array, 0, sizeof(Korvi::ClothConstrainCoefficients)), coefficients.data(),
               coefficients.size() * sizeof(Korvi::ClothConstrainCoefficients));
    return array;
}

void ClothScriptBindings::Cloth_SetCoefficients(Korvi::Cloth& self, ScriptingArrayPtr value, ScriptingExceptionRecord&)
{
    // Null counts as length 0. It is refused by a cloth with coefficients, but passes the check on
    // a cloth that has none and then sets nothing.
    const size_t length = value != nullptr ? size_t(scripting_array_length(value)) : 0;
    // SetCoefficients receives a pointer without a length, so this comparison is what keeps it
    // from reading past the end of the managed array.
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

ScriptingArrayPtr ClothScriptBindings::Cloth_GetCapsuleColliders(Korvi::Cloth& self, ScriptingExceptionRecord&)
{
    std::vector<Object*> colliders;
    colliders.reserve(self.GetCapsuleColliders().size());
    // A reference that no longer resolves is pushed as null instead of being skipped, so index i
    // in the result matches index i in the cloth's list.
    for (const PPtr<CapsuleCollider>& reference : self.GetCapsuleColliders())
        colliders.push_back(dynamic_pptr_cast<CapsuleCollider*>(reference));
    return CreateScriptingArrayFromKorviObjects(colliders, kCapsuleColliderClassID);
}

// Takes the managed self, not a Cloth reference as the getters do, so that the array can be
// checked before the cloth is resolved.
void ClothScriptBindings::Cloth_SetCapsuleColliders(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    Korvi::Cloth* cloth = ClothToTakeColliders(self, value, "capsuleColliders array is null", exception);
    if (cloth == nullptr)
        return;
    const int length = scripting_array_length(value);
    dynamic_array<PPtr<CapsuleCollider>> colliders(kMemTempAlloc);
    colliders.reserve(size_t(length));
    // Positions are kept: an array of A, null, B is stored as three references, the middle one
    // with ID 0.
    for (int i = 0; i < length; i++)
        colliders.push_back(PPtr<CapsuleCollider>(InstanceIDBehind<CapsuleCollider>(GetScriptingArrayObjectElement(value, i))));
    cloth->SetCapsuleColliders(colliders);
}

ScriptingArrayPtr ClothScriptBindings::Cloth_GetSphereColliders(Korvi::Cloth& self, ScriptingExceptionRecord& exception)
{
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    // The class, element size and offsets used below count on this flag, so it is tested before
    // any of them is read.
    if (!classes.clothSphereColliderPairComplete)
    {
        exception.InvalidOperation("The engine assembly has no ClothSphereColliderPair record.");
        return nullptr;
    }
    const dynamic_array<Korvi::ClothSphereColliderPair>& pairs = self.GetSphereColliders();
    const int elementSize = classes.clothSphereColliderPairElementSize;
    ScriptingArrayPtr array = scripting_array_new(classes.clothSphereColliderPair, elementSize, pairs.size());
    // The array test sits in the loop condition, so a failed allocation skips the loop and null is
    // returned.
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

void ClothScriptBindings::Cloth_SetSphereColliders(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
{
    Korvi::Cloth* cloth = ClothToTakeColliders(self, value, "sphereColliders array is null", exception);
    if (cloth == nullptr)
        return;
    const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
    // Tested after the array and the cloth, so a null array raises its own exception even when the
    // record class is incomplete.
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
        // The pairs lie inline as value records, so the address advances by the managed element
        // size and the two references are then read from inside the record.
        const char* element = static_cast<const char*>(scripting_array_element_ptr(value, i, elementSize));
        // Each half is resolved separately. A pair with a live first sphere and a destroyed second
        // one is stored with the first ID and 0.
        pairs.push_back(Korvi::ClothSphereColliderPair(PPtr<SphereCollider>(InstanceIDBehind<SphereCollider>(ReadReference(element, classes.pairFirst))),
                                                       PPtr<SphereCollider>(InstanceIDBehind<SphereCollider>(ReadReference(element, classes.pairSecond)))));
    }
    cloth->SetSphereColliders(pairs);
}
